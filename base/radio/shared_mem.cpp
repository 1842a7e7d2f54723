/*
 * Shares statistics and telemetry between processes through named POSIX shared memory, and does
 * the arithmetic on some of the records kept there. The typed open functions all lead to
 * shared_mem_segment_open, which creates or finds the segment, checks owner and mode, sets or
 * checks its size and maps it; the typed close functions unmap with the same size constant. The
 * lower half works on memory that is already mapped: it turns the interval counters of the receive
 * statistics into rates, quality and score, writes the reset image of the link statistics and
 * packs router events into 16-bit slots. These functions take no lock, so callers that share a
 * record must agree on who writes it.
 */
#include <zarn/shared_mem.h>

#include <zarn/base.h>
#include "core/byte_order.h"
#include <zarn/config.h>

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

// ---------------------------------------------------------------------------------------
// Opening and closing

// A segment we may use (see the header): a writer's is its own and closed to others; a reader
// takes its own, root's, and as root the install directory owner's, when no other account can
// write them.
static bool _segment_is_trusted(const struct stat* st, int readOnly)
{
   // The mask 077 refuses a segment with any group or other bit: 0600 passes, while 0640 leaves
   // 040 and fails.
   if ( !readOnly )
      return st->st_uid == geteuid() && 0 == (st->st_mode & 077);
   // A reader tolerates being readable by others but not writable: 0644 passes, 0664 leaves 020
   // and fails. This comes before the owner tests, so it binds root's segments too.
   if ( 0 != (st->st_mode & 022) )
      return false;
   if ( st->st_uid == geteuid() || 0 == st->st_uid )
      return true;
   struct stat dir;
   // The directory examined is the current one, so the answer for root depends on the working
   // directory of the process at the time of the call.
   return 0 == geteuid() && 0 == stat(".", &dir) && st->st_uid == dir.st_uid;
}

// Common exit for a failed open: closes the descriptor if there is one, leaves the segment in a
// state that shared_mem_segment_close accepts, and returns 0 so callers can return its result
// directly. The error is passed in because errno may change before this point. fileSize is left
// alone, so a size found earlier stays readable.
static int _segment_fail(t_shared_mem_segment* segment, int fd, int error)
{
   if ( fd >= 0 )
      close(fd);
   segment->fd = -1;
   segment->mapping = NULL;
   segment->error = error;
   return 0;
}

// Creates the segment afresh for this account, owner-only whatever the umask; -1 when the name
// is taken (errno EEXIST) or on failure.
static int _segment_create(const char* name)
{
   // O_EXCL makes the test for the name and the creation one step, so a descriptor from here
   // always belongs to a new segment. After a failure nothing else runs, so errno reaches the
   // caller, which needs it to recognise EEXIST.
   int fd = shm_open(name, O_CREAT | O_EXCL | O_RDWR, 0600);
   if ( fd >= 0 )
      fchmod(fd, 0600);
   return fd;
}

// Returns 1 with mapping and descriptor both owned by the segment, or 0 with the reason in
// segment->error. The order matters: owner and mode are checked before ftruncate, so a refused
// segment is never resized, and the size is checked before mmap.
int shared_mem_segment_open(const char* name, int size, int readOnly, t_shared_mem_segment* segment)
{
   if ( NULL == segment )
      return 0;
   // Stays -1 on failures that come before the size is known.
   segment->fileSize = -1;
   if ( NULL == name || size <= 0 )
      return _segment_fail(segment, -1, EINVAL);
   int fd = -1;
   // A reader never creates: without O_CREAT a missing name fails and the mode argument has no
   // effect.
   if ( readOnly )
      fd = shm_open(name, O_RDONLY, 0600);
   else
   {
      // Created by us, or an existing one checked below.
      fd = _segment_create(name);
      // Only a taken name leads to the second open. That one has no O_CREAT, so if the name
      // disappears in between, the open fails instead of creating a segment by another route.
      if ( fd < 0 && EEXIST == errno )
         fd = shm_open(name, O_RDWR, 0600);
   }
   if ( fd < 0 )
   {
      // Saved first, because the logging call may change errno.
      int error = errno;
      log_softerror_and_alarm("Failed to open shared memory: %s, error: %s", name, strerror(error));
      return _segment_fail(segment, -1, error);
   }
   struct stat st;
   // The check uses the open descriptor, not the name, so it describes the very segment that will
   // be mapped even if the name is given to another one meanwhile.
   bool trusted = (0 == fstat(fd, &st)) && _segment_is_trusted(&st, readOnly);
   // Root's writer takes the name back: the segment found (another account's, or one open to
   // others) is removed, and readers that still map it keep only that old one. Another account
   // that creates the name again in between only makes the open fail.
   if ( !trusted && !readOnly && 0 == geteuid() )
   {
      // Copied because the fstat on the new segment overwrites st, and the log line reports the
      // owner and mode of the removed one.
      const struct stat found = st;
      close(fd);
      shm_unlink(name);
      fd = _segment_create(name);
      // If creation failed, fd is -1 and the tests after it are skipped; _segment_fail then gets a
      // negative descriptor, which it does not close.
      trusted = (fd >= 0) && (0 == fstat(fd, &st)) && _segment_is_trusted(&st, readOnly);
      if ( trusted )
         log_line("Removed shared memory %s of account %d with mode %03o (not ours alone) and created our own.", name,
                  (int)found.st_uid, (unsigned)(found.st_mode & 0777));
   }
   if ( !trusted )
   {
      log_softerror_and_alarm("Refusing shared memory %s: it belongs to another account or is open to others.", name);
      return _segment_fail(segment, fd, EPERM);
   }
   // Setting the size keeps the content a segment already has.
   if ( !readOnly && ftruncate(fd, size) < 0 )
   {
      int error = errno;
      log_softerror_and_alarm("Failed to init (ftruncate) shared memory for writing: %s", name);
      return _segment_fail(segment, fd, error);
   }
   // A mapping beyond the segment's end would kill us (SIGBUS) at the first access.
   if ( 0 != fstat(fd, &st) || st.st_size < size )
   {
      log_softerror_and_alarm("Shared memory %s is smaller (%lld bytes) than its layout (%d bytes).", name,
                              (long long)st.st_size, size);
      // Lets the caller compare the size found with the one it asked for when the error is
      // EMSGSIZE.
      segment->fileSize = (long long)st.st_size;
      return _segment_fail(segment, fd, EMSGSIZE);
   }
   // A reader may find a segment larger than the size it asked for; only the first size bytes are
   // mapped. For a writer the two are equal after ftruncate.
   segment->fileSize = (long long)st.st_size;
   // MAP_SHARED makes a writer's stores visible to the other processes. A reader's pages are
   // read-only, so a store through its pointer faults.
   void* mapping = mmap(NULL, (size_t)size, readOnly ? PROT_READ : (PROT_READ | PROT_WRITE), MAP_SHARED, fd, 0);
   if ( MAP_FAILED == mapping )
   {
      int error = errno;
      log_softerror_and_alarm("Failed to map shared memory: %s", name);
      return _segment_fail(segment, fd, error);
   }
   segment->mapping = mapping;
   segment->fd = fd;
   segment->error = 0;
   return 1;
}

// size must be the one given at opening, since the segment does not record it. Mapping and
// descriptor are cleared afterwards, so a second close does nothing; error and fileSize keep their
// values.
void shared_mem_segment_close(t_shared_mem_segment* segment, int size)
{
   if ( NULL == segment )
      return;
   if ( NULL != segment->mapping )
      munmap(segment->mapping, (size_t)size);
   if ( segment->fd >= 0 )
      close(segment->fd);
   segment->mapping = NULL;
   segment->fd = -1;
}

// Short form for callers that need only the pointer: the error code is dropped and each failure
// becomes NULL. The caller must later unmap with the same size.
void* open_shared_mem(const char* name, int size, int readOnly)
{
   t_shared_mem_segment segment;
   if ( !shared_mem_segment_open(name, size, readOnly, &segment) )
      return NULL;
   // The mapping keeps the segment; the descriptor is not needed any more.
   close(segment.fd);
   return segment.mapping;
}

void* open_shared_mem_for_write(const char* name, int size)
{
   return open_shared_mem(name, size, 0);
}

void* open_shared_mem_for_read(const char* name, int size)
{
   return open_shared_mem(name, size, 1);
}

// Accepts NULL, so the result of a failed open can be passed on without a test.
static void _close_shared_mem(void* handle, int size)
{
   if ( NULL != handle )
      munmap(handle, (size_t)size);
}

uint8_t* shared_mem_process_stats_open_read(const char* name)
{
   return (uint8_t*)open_shared_mem(name, SHARED_MEM_PROCESS_STATS_SIZE, 1);
}

// Zeroes the record because opening keeps what an earlier writer left. Readers that already map
// the segment see the zeros as well.
uint8_t* shared_mem_process_stats_open_write(const char* name)
{
   uint8_t* handle = (uint8_t*)open_shared_mem(name, SHARED_MEM_PROCESS_STATS_SIZE, 0);
   if ( NULL != handle )
      memset(handle, 0, SHARED_MEM_PROCESS_STATS_SIZE);
   return handle;
}

void shared_mem_process_stats_close(const char* name, uint8_t* handle)
{
   (void)name;
   _close_shared_mem(handle, SHARED_MEM_PROCESS_STATS_SIZE);
}

// Opening for writing does not reset the record. A new segment is all zero, so its interfacesCount
// is 0 and shared_mem_update_rx_port_stats does nothing until the record is set up.
t_shared_mem_rx_port_stats* shared_mem_rx_port_stats_open(int readOnly)
{
   return (t_shared_mem_rx_port_stats*)open_shared_mem(SHARED_MEM_RX_PORT_STATS_NAME, SHARED_MEM_RX_PORT_STATS_SIZE,
                                                       readOnly);
}

void shared_mem_rx_port_stats_close(t_shared_mem_rx_port_stats* handle)
{
   _close_shared_mem(handle, SHARED_MEM_RX_PORT_STATS_SIZE);
}

// Each open for writing puts the record back to its reset image. The reset ignores NULL, so a
// failed open needs no test here.
uint8_t* shared_mem_links_stats_open_write()
{
   uint8_t* handle = (uint8_t*)open_shared_mem(SHARED_MEM_LINKS_STATS_NAME, SHARED_MEM_LINKS_STATS_SIZE, 0);
   shared_mem_links_stats_reset(handle);
   return handle;
}

uint8_t* shared_mem_links_stats_open_read()
{
   return (uint8_t*)open_shared_mem(SHARED_MEM_LINKS_STATS_NAME, SHARED_MEM_LINKS_STATS_SIZE, 1);
}

void shared_mem_links_stats_close(uint8_t* handle)
{
   _close_shared_mem(handle, SHARED_MEM_LINKS_STATS_SIZE);
}

// The segments whose layouts belong to the link programs: fixed name and size only.
#define SHM_BYTES_SEGMENT(fn_open, fn_close, NAME)                                                                     \
   uint8_t* fn_open(int readOnly)                                                                                      \
   {                                                                                                                   \
      return (uint8_t*)open_shared_mem(SHARED_MEM_##NAME##_NAME, SHARED_MEM_##NAME##_SIZE, readOnly);                  \
   }                                                                                                                   \
   void fn_close(uint8_t* handle)                                                                                      \
   {                                                                                                                   \
      _close_shared_mem(handle, SHARED_MEM_##NAME##_SIZE);                                                             \
   }

// Variant with separate read and write functions in place of a readOnly argument. NAME is pasted
// into both constants: ZARN_TELEMETRY gives SHARED_MEM_ZARN_TELEMETRY_NAME and
// SHARED_MEM_ZARN_TELEMETRY_SIZE, so open and close cannot disagree on the size. Opening for
// writing does not clear the content.
#define SHM_BYTES_SEGMENT_RW(fn_read, fn_write, fn_close, NAME)                                                        \
   uint8_t* fn_read()                                                                                                  \
   {                                                                                                                   \
      return (uint8_t*)open_shared_mem(SHARED_MEM_##NAME##_NAME, SHARED_MEM_##NAME##_SIZE, 1);                         \
   }                                                                                                                   \
   uint8_t* fn_write()                                                                                                 \
   {                                                                                                                   \
      return (uint8_t*)open_shared_mem(SHARED_MEM_##NAME##_NAME, SHARED_MEM_##NAME##_SIZE, 0);                         \
   }                                                                                                                   \
   void fn_close(uint8_t* handle)                                                                                      \
   {                                                                                                                   \
      _close_shared_mem(handle, SHARED_MEM_##NAME##_SIZE);                                                             \
   }

SHM_BYTES_SEGMENT(shared_mem_video_decode_stats_open, shared_mem_video_decode_stats_close, VIDEO_DECODE_STATS)
SHM_BYTES_SEGMENT(shared_mem_video_decode_stats_history_open, shared_mem_video_decode_stats_history_close,
                  VIDEO_DECODE_STATS_HISTORY)
SHM_BYTES_SEGMENT(shared_mem_fc_telemetry_open, shared_mem_fc_telemetry_close, FC_TELEMETRY)
SHM_BYTES_SEGMENT(shared_mem_fc_extra_telemetry_open, shared_mem_fc_extra_telemetry_close, FC_EXTRA_TELEMETRY)

SHM_BYTES_SEGMENT_RW(shared_mem_video_retransmissions_stats_open_for_read,
                     shared_mem_video_retransmissions_stats_open_for_write,
                     shared_mem_video_retransmissions_stats_close, VIDEO_RETRANSMISSIONS_STATS)
SHM_BYTES_SEGMENT_RW(shared_mem_zarn_telemetry_open_for_read, shared_mem_zarn_telemetry_open_for_write,
                     shared_mem_zarn_telemetry_close, ZARN_TELEMETRY)
SHM_BYTES_SEGMENT_RW(shared_mem_fc_rc_channels_open_for_read, shared_mem_fc_rc_channels_open_for_write,
                     shared_mem_fc_rc_channels_close, FC_RC_CHANNELS)
SHM_BYTES_SEGMENT_RW(shared_mem_rc_downstream_info_open_read, shared_mem_rc_downstream_info_open_write,
                     shared_mem_rc_downstream_info_close, RC_DOWNSTREAM_INFO)
SHM_BYTES_SEGMENT_RW(shared_mem_rc_upstream_frame_open_read, shared_mem_rc_upstream_frame_open_write,
                     shared_mem_rc_upstream_frame_close, RC_UPSTREAM_FRAME)

t_shared_mem_router_packets_stats_history* shared_mem_router_packets_stats_history_open_read()
{
   return (t_shared_mem_router_packets_stats_history*)open_shared_mem(SHARED_MEM_ROUTER_PACKETS_STATS_HISTORY_NAME,
                                                                      SHARED_MEM_ROUTER_PACKETS_STATS_HISTORY_SIZE, 1);
}

// The history is not cleared here: currentSlot and the slots of an earlier writer remain, and the
// add functions step on from them.
t_shared_mem_router_packets_stats_history* shared_mem_router_packets_stats_history_open_write()
{
   return (t_shared_mem_router_packets_stats_history*)open_shared_mem(SHARED_MEM_ROUTER_PACKETS_STATS_HISTORY_NAME,
                                                                      SHARED_MEM_ROUTER_PACKETS_STATS_HISTORY_SIZE, 0);
}

void shared_mem_router_packets_stats_history_close(t_shared_mem_router_packets_stats_history* handle)
{
   _close_shared_mem(handle, SHARED_MEM_ROUTER_PACKETS_STATS_HISTORY_SIZE);
}

// ---------------------------------------------------------------------------------------
// Receive statistics

static void _rx_interface_stats_reset(t_rx_interface_stats* entry)
{
   memset(entry, 0, sizeof(*entry));
   // Below the -100 limit used by the score, so an interface that has received nothing ranks as
   // one without signal.
   entry->lastDbm = -128;
   // The update skips a stream that holds this marker, so no stream number is taken from an index
   // that was never received.
   for ( int s = 0; s < RX_PORT_STATS_STREAMS; s++ )
      entry->lastPacketIndex[s] = RX_PORT_STATS_NO_PACKET_INDEX;
}

// Puts the record into its starting state. The count is 0, so updates return at once until the
// caller sets the number of interfaces.
void shared_mem_rx_port_stats_reset(t_shared_mem_rx_port_stats* stats)
{
   if ( NULL == stats )
      return;
   stats->interfacesCount = 0;
   stats->updateIntervalMs = 200;
   // Rates are computed only inside an update that is due. With updates at 200, 400 and 600 ms,
   // the first rate round falls at 600 ms and divides by 600, not 500.
   stats->rateIntervalMs = 500;
   stats->lastRateComputeTime = get_current_timestamp_ms();
   stats->lastUpdateTime = get_current_timestamp_ms();
   for ( int s = 0; s < RX_PORT_STATS_STREAMS; s++ )
   {
      stats->streamLastTime[s] = get_current_timestamp_ms();
      stats->streamMaxDataRate[s] = 0;
      stats->streamMaxBitsWithHeaders[s] = 0;
      stats->streamMaxPayloadBits[s] = 0;
   }
   // Resets every entry, not just those in use, so raising interfacesCount later finds no old
   // values.
   for ( int i = 0; i < RX_PORT_STATS_INTERFACES; i++ )
      _rx_interface_stats_reset(&stats->interfaces[i]);
}

// Moves every history one slot on (the oldest drops out), puts the interval's counts into
// slot 0 and recomputes the three maxima.
static void _rx_history_push(t_rx_interface_stats* e, uint32_t good, uint32_t lost, uint32_t bad)
{
   // Runs from the oldest slot down, so each value is copied before its own slot is overwritten.
   for ( int k = RX_PORT_STATS_HISTORY_SLOTS - 1; k > 0; k-- )
   {
      e->historyGood[k] = e->historyGood[k - 1];
      e->historyLost[k] = e->historyLost[k - 1];
      e->historyBad[k] = e->historyBad[k - 1];
   }
   e->historyGood[0] = (uint16_t)(good & 0xFFFF);
   e->historyLost[0] = (uint16_t)(lost & 0xFFFF);
   e->historyBad[0] = (uint16_t)(bad & 0xFFFF);
   for ( int k = 0; k < RX_PORT_STATS_HISTORY_SLOTS; k++ )
   {
      if ( e->historyGood[k] > e->historyMax[0] )
         e->historyMax[0] = e->historyGood[k];
      if ( e->historyLost[k] > e->historyMax[1] )
         e->historyMax[1] = e->historyLost[k];
      if ( e->historyBad[k] > e->historyMax[2] )
         e->historyMax[2] = e->historyBad[k];
   }
}

// Closes one statistics interval. It may be called as often as the caller likes: it returns 0
// while updateIntervalMs has not passed and 1 when the figures were renewed. skipHistory leaves
// the history slots as they are but still renews the rest.
int shared_mem_update_rx_port_stats(t_shared_mem_rx_port_stats* stats, uint32_t nowMs, int skipHistory)
{
   if ( NULL == stats || 0 == stats->interfacesCount )
      return 0;

   // A clock that went back is clamped, so the differences below never wrap.
   if ( stats->lastUpdateTime > nowMs )
      stats->lastUpdateTime = nowMs;
   if ( stats->lastRateComputeTime > nowMs )
      stats->lastRateComputeTime = nowMs;

   if ( nowMs - stats->lastUpdateTime < stats->updateIntervalMs )
      return 0;

   // Every entry of the record is used: the NIC list holds as many adapters as there are entries.
   if ( stats->interfacesCount > RX_PORT_STATS_INTERFACES )
      stats->interfacesCount = RX_PORT_STATS_INTERFACES;
   // Read after the clamp above, so the loops below stay inside the interfaces array even if the
   // record holds a larger count.
   int count = (int)stats->interfacesCount;

   // Must be taken before lastUpdateTime moves to now; the packet rates below divide by it.
   uint32_t dtUpdate = nowMs - stats->lastUpdateTime;
   stats->lastUpdateTime = nowMs;

   // The test for a positive interval also guarantees that dt is at least 1, so the divisions
   // below never divide by zero.
   if ( stats->rateIntervalMs > 0 && nowMs - stats->lastRateComputeTime >= stats->rateIntervalMs )
   {
      uint32_t dt = nowMs - stats->lastRateComputeTime;
      stats->lastRateComputeTime = nowMs;
      for ( int i = 0; i < count; i++ )
      {
         t_rx_interface_stats* e = &stats->interfaces[i];
         for ( int s = 0; s < RX_PORT_STATS_STREAMS; s++ )
         {
            // The division comes first, so the result is a whole multiple of 1000: 62500 bytes in
            // 500 ms give 500000 / 500 * 1000 = 1000000 bits per second. The byte counters then
            // start again from zero.
            e->bitsPerSecondWithHeaders[s] = (e->intervalBytesWithHeaders[s] * 8u / dt) * 1000u;
            e->payloadBitsPerSecond[s] = (e->intervalPayloadBytes[s] * 8u / dt) * 1000u;
            e->intervalBytesWithHeaders[s] = 0;
            e->intervalPayloadBytes[s] = 0;
         }
         // Whole-number average per millisecond since the last rate round, with the fraction
         // dropped.
         e->extraSumPerMs = e->intervalExtraSum / dt;
         e->auxSumPerMs = e->intervalAuxSum / dt;
         e->intervalExtraSum = 0;
         e->intervalAuxSum = 0;
      }
   }

   // The maxima across interfaces are rebuilt in each update, so they can fall again.
   // streamLastTime is not cleared, as it should only move forward.
   for ( int s = 0; s < RX_PORT_STATS_STREAMS; s++ )
   {
      stats->streamMaxDataRate[s] = 0;
      stats->streamMaxBitsWithHeaders[s] = 0;
      stats->streamMaxPayloadBits[s] = 0;
   }

   for ( int i = 0; i < count; i++ )
   {
      t_rx_interface_stats* e = &stats->interfaces[i];
      for ( int s = 0; s < RX_PORT_STATS_STREAMS; s++ )
      {
         uint32_t index = e->lastPacketIndex[s];
         if ( RX_PORT_STATS_NO_PACKET_INDEX == index )
            continue;
         // The top 8 bits of a packet index hold its stream number: 0x02000010 gives 2. Numbers
         // above 3 are ignored, which keeps the array index in range.
         uint32_t t = index >> 24;
         if ( t <= 3 && stats->streamMaxDataRate[t] < e->lastDataRate )
            stats->streamMaxDataRate[t] = e->lastDataRate;
      }
      for ( int s = 0; s < RX_PORT_STATS_STREAMS; s++ )
      {
         if ( stats->streamLastTime[s] < e->streamLastTime[s] )
            stats->streamLastTime[s] = e->streamLastTime[s];
         if ( stats->streamMaxBitsWithHeaders[s] < e->bitsPerSecondWithHeaders[s] )
            stats->streamMaxBitsWithHeaders[s] = e->bitsPerSecondWithHeaders[s];
         if ( stats->streamMaxPayloadBits[s] < e->payloadBitsPerSecond[s] )
            stats->streamMaxPayloadBits[s] = e->payloadBitsPerSecond[s];
      }

      // The counters are copied once, used for all figures below and cleared at the end of the
      // loop body.
      uint32_t good = e->intervalGood;
      uint32_t lost = e->intervalLost;
      uint32_t bad = e->intervalBad;
      e->lastIntervalGood = good;
      e->lastIntervalLost = lost;
      e->lastIntervalBad = bad;
      e->lastIntervalMaxLostRun = e->intervalMaxLostRun;

      // Signed, as the counts may make the quality negative (then it shows 0).
      e->rxQualityPercent = 0;
      // With no good or lost packets the total is 0; the quality then stays 0 and the division is
      // skipped.
      int64_t total = (int64_t)good + (int64_t)lost;
      if ( total > 0 )
      {
         // Bad packets lower the quality but are not part of the total: 90 good, 10 lost and 5 bad
         // give (90 - 5 - 10) * 100 / 100 = 75. With 10 good and 30 lost the value is -50, which
         // shows as 0.
         int64_t q = ((int64_t)good - (int64_t)bad - (int64_t)lost) * 100 / total;
         if ( q >= 0 )
            e->rxQualityPercent = (uint32_t)(q > 100 ? 100 : q);
      }

      // An update interval of 0 allows two updates in the same millisecond; the previous packet
      // rates are then kept. Otherwise 50 good packets in 200 ms give 250 per second.
      if ( dtUpdate > 0 )
      {
         e->goodPacketsPerSecond = good * 1000u / dtUpdate;
         e->goodMinusBadPacketsPerSecond = (good - bad) * 1000u / dtUpdate;
      }

      // The signal's magnitude is subtracted; no signal at all (below -100 dBm) sinks the score.
      int64_t score = (int64_t)e->rxQualityPercent;
      // Handles both signs of the stored value: -60 and 60 each take 60 off the score.
      if ( e->lastDbm > 0 )
         score -= e->lastDbm;
      else
         score += e->lastDbm;
      if ( e->lastDbm < -100 )
         score -= 10000;
      // Quality 75 at -60 dBm with 90 good and 10 lost packets gives 75 - 60 + 80 = 95. The raw
      // counts make a busier interface score higher at equal quality.
      score += (int64_t)e->lastIntervalGood - (int64_t)e->lastIntervalLost;
      e->linkScore = (int32_t)score;

      // _rx_history_push only ever raises the maxima, so without this a peak would remain after it
      // had dropped out of the slots.
      e->historyMax[0] = e->historyMax[1] = e->historyMax[2] = 0;
      if ( !skipHistory )
      {
         _rx_history_push(e, good, lost, bad);
      }

      // Only the packet counters start again here. The byte counters and sums belong to the rate
      // interval and are cleared in the rate round.
      e->intervalGood = 0;
      e->intervalLost = 0;
      e->intervalBad = 0;
      e->intervalMaxLostRun = 0;
   }
   return 1;
}

// ---------------------------------------------------------------------------------------
// Link statistics reset image

// The record is the link programs'; the library writes only its reset image: zero, except
// two int32 fields at -128, eight bytes at 0xFF and one uint16 at 1000.
enum : size_t
{
   // The written ranges are bytes 0-3, 5-8, 10-17 and 26-27. They do not overlap, and everything
   // between them stays zero. Offset 5 is not a multiple of four, so that field must not be
   // written through an int32_t pointer.
   kLinksStatsInt32AOffset = 0, // int32, -128
   kLinksStatsInt32BOffset = 5, // int32, -128
   kLinksStatsFFBytesOffset = 10,
   kLinksStatsFFBytesCount = 8,
   kLinksStatsUint16Offset = 26, // uint16, 1000
};
const int32_t kLinksStatsInt32Reset = -128;
const uint16_t kLinksStatsUint16Reset = 1000;

void shared_mem_links_stats_reset(uint8_t* segment)
{
   if ( NULL == segment )
      return;
   // Has to come first, as it would wipe the fields set below.
   memset(segment, 0, SHARED_MEM_LINKS_STATS_SIZE);
   // As an unsigned value -128 is 0xFFFFFF80, stored little-endian as the bytes 80 FF FF FF.
   store_le32(segment + kLinksStatsInt32AOffset, (uint32_t)kLinksStatsInt32Reset);
   store_le32(segment + kLinksStatsInt32BOffset, (uint32_t)kLinksStatsInt32Reset);
   memset(segment + kLinksStatsFFBytesOffset, 0xFF, kLinksStatsFFBytesCount);
   store_le16(segment + kLinksStatsUint16Offset, kLinksStatsUint16Reset);
}

// ---------------------------------------------------------------------------------------
// Router packet history

static int _router_history_rate_index(int dataRate)
{
   const int* rates = getDataRates();
   int count = getDataRatesCount();
   // Stops after seven rates because the result must fit in three bits and 7 is kept for a rate
   // that was not found. If a rate is listed twice, the first position counts.
   for ( int i = 0; i < count && i < 7; i++ )
   {
      if ( rates[i] == dataRate )
         return i;
   }
   return 7;
}

// Adds one to the counter of 'width' bits at 'shift', stopping at its largest value.
static uint16_t _slot_count(uint16_t slot, int shift, int width)
{
   // The largest value of the field, 7 for three bits and 3 for two. Counting past it would carry
   // into the neighbouring field.
   uint16_t maxValue = (uint16_t)((1u << width) - 1);
   uint16_t value = (uint16_t)((slot >> shift) & maxValue);
   if ( value < maxValue )
      value++;
   // Clears the field and puts the new value in its place: slot 0x0018 with shift 3 and width 3
   // holds 3, becomes 4, and gives 0x0020.
   return (uint16_t)((slot & ~(maxValue << shift)) | (value << shift));
}

// Replaces the rate index in bits 13-15 and keeps the counters in bits 0-12. Index 2 is stored as
// 0x4000, and an unlisted rate as 0xE000.
static uint16_t _slot_rate(uint16_t slot, int dataRate)
{
   return (uint16_t)((slot & 0x1FFF) | (_router_history_rate_index(dataRate) << 13));
}

// Steps currentSlot forward to slotIndex, clearing both tables at every slot stepped onto.
// A currentSlot outside 0-999 (a damaged segment) steps onto slot 0 first.
static void _router_history_step_to(t_shared_mem_router_packets_stats_history* history, int slotIndex)
{
   // The callers check slotIndex first; a value outside the ring would never be reached and the
   // loop would not end. From 998 to 1 it clears 999, 0 and 1. The same slot clears nothing, so
   // counts add up. Going back one slot walks round the ring and clears all the others.
   while ( history->currentSlot != (uint32_t)slotIndex )
   {
      uint32_t next = history->currentSlot + 1;
      if ( history->currentSlot >= ROUTER_HISTORY_SLOTS - 1 )
         next = 0;
      history->currentSlot = next;
      // Both tables share currentSlot, so they are cleared together; otherwise the table not being
      // written would keep counts from the previous lap.
      history->rxSlots[next] = 0;
      history->txSlots[next] = 0;
   }
}

// Records one event in a slot. The counts are only tested for being positive, so a call adds at
// most one to each counter, however large the argument. Bits: count3 0-2, count4 3-5, flag7 6,
// count5 7-8, count6 9-10, count8 11-12, rate index 13-15. In an empty slot, count3 = 2, count4 =
// 1 and an unlisted positive rate give 1 + 8 + 0xE000 = 0xE009.
void add_detailed_history_rx_packets(t_shared_mem_router_packets_stats_history* history, int slotIndex, int count3,
                                     int count4, int count5, int count6, int flag7, int count8, int dataRate9)
{
   if ( NULL == history || slotIndex < 0 || slotIndex >= ROUTER_HISTORY_SLOTS )
      return;
   _router_history_step_to(history, slotIndex);
   uint16_t slot = history->rxSlots[slotIndex];
   if ( count3 > 0 )
      slot = _slot_count(slot, 0, 3);
   if ( count4 > 0 )
      slot = _slot_count(slot, 3, 3);
   if ( flag7 > 0 )
      slot |= (uint16_t)(1 << 6);
   if ( count5 > 0 )
      slot = _slot_count(slot, 7, 2);
   if ( count6 > 0 )
      slot = _slot_count(slot, 9, 2);
   if ( count8 > 0 )
      slot = _slot_count(slot, 11, 2);
   // The rate is stored only along with count4, and the latest one replaces the one before.
   if ( count4 > 0 && dataRate9 > 0 )
      slot = _slot_rate(slot, dataRate9);
   history->rxSlots[slotIndex] = slot;
}

// Works like the receive side but with its own layout, so the two tables must be decoded
// differently: count3 0-2, count4 3-5, count5 6-7, count6 8-10, count7 11-12, rate index 13-15.
void add_detailed_history_tx_packets(t_shared_mem_router_packets_stats_history* history, int slotIndex, int count3,
                                     int count4, int count5, int count6, int count7, int dataRate8)
{
   if ( NULL == history || slotIndex < 0 || slotIndex >= ROUTER_HISTORY_SLOTS )
      return;
   _router_history_step_to(history, slotIndex);
   uint16_t slot = history->txSlots[slotIndex];
   if ( count3 > 0 )
      slot = _slot_count(slot, 0, 3);
   if ( count4 > 0 )
      slot = _slot_count(slot, 3, 3);
   if ( count5 > 0 )
      slot = _slot_count(slot, 6, 2);
   if ( count6 > 0 )
      slot = _slot_count(slot, 8, 3);
   if ( count7 > 0 )
      slot = _slot_count(slot, 11, 2);
   // Here the rate goes with count3, not count4 as on the receive side.
   if ( count3 > 0 && dataRate8 > 0 )
      slot = _slot_rate(slot, dataRate8);
   history->txSlots[slotIndex] = slot;
}
