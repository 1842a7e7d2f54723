// Every named segment of the catalogue: exact name, exact size, the write-opens that reset.
// Runs in a private /dev/shm (see CMakeLists.txt), so the production names are safe to use.
#include <zarn/shared_mem.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "other_user.h"

namespace {

// Size of the segment as its file in /dev/shm, or -1 if there is none. The catalogue has names
// with and without a leading slash, and both lead to the same kind of path.
off_t segmentSize(const char* name)
{
   struct stat st;
   std::string path = std::string("/dev/shm/") + (name[0] == '/' ? name + 1 : name);
   if ( 0 != stat(path.c_str(), &st) )
      return -1;
   return st.st_size;
}

// One row of the catalogue. The open functions return different pointer types, so handles travel
// as void* and close casts them back to the type its function takes.
struct Segment
{
   const char* name;
   off_t size;
   std::function<void*()> openWrite;
   std::function<void*()> openRead;
   std::function<void(void*)> close;
};

// For the segments whose close function takes a byte pointer; those with a struct type write out
// their own cast.
#define BYTES(fn) [](void* h) { fn((uint8_t*)h); }

// Takes each segment through its life: absent, created by the writer, seen by a reader, closed.
// The order matters, since the first checks hold only until openWrite has run, and they need a
// /dev/shm in which the segment doesn't exist yet.
TEST(Segments, NamesAndSizes)
{
   // Sizes are written as plain numbers, not as the header's constants, so a change of layout
   // shows up here even if constant and code change together. Where one open function serves both
   // sides, 0 opens for writing and 1 for reading.
   const Segment segments[] = {
      {"/SYSTEM_SHARED_MEM_STATION_RX_STATS", 2214, [] { return (void*)shared_mem_rx_port_stats_open(0); },
       [] { return (void*)shared_mem_rx_port_stats_open(1); },
       [](void* h) { shared_mem_rx_port_stats_close((t_shared_mem_rx_port_stats*)h); }},
      {"/SYSTEM_SHARED_MEM_STATION_LINKS_STATS", 62, [] { return (void*)shared_mem_links_stats_open_write(); },
       [] { return (void*)shared_mem_links_stats_open_read(); }, BYTES(shared_mem_links_stats_close)},
      {"/SYSTEM_SHARED_MEM_STATION_VIDEO_DECODE_STATS", 69, [] { return (void*)shared_mem_video_decode_stats_open(0); },
       [] { return (void*)shared_mem_video_decode_stats_open(1); }, BYTES(shared_mem_video_decode_stats_close)},
      {"/SYSTEM_SHARED_MEM_STATION_VIDEO_DECODE_STATS_HISTORY", 1303,
       [] { return (void*)shared_mem_video_decode_stats_history_open(0); },
       [] { return (void*)shared_mem_video_decode_stats_history_open(1); },
       BYTES(shared_mem_video_decode_stats_history_close)},
      {"/SYSTEM_SHARED_MEM_STATION_ROUTER_PACKETS_STATS_HISTORY", 4004,
       [] { return (void*)shared_mem_router_packets_stats_history_open_write(); },
       [] { return (void*)shared_mem_router_packets_stats_history_open_read(); },
       [](void* h) { shared_mem_router_packets_stats_history_close((t_shared_mem_router_packets_stats_history*)h); }},
      {"/SYSTEM_SHARED_MEM_STATION_VIDEO_RETRANMISSIONS_STATS", 1025,
       [] { return (void*)shared_mem_video_retransmissions_stats_open_for_write(); },
       [] { return (void*)shared_mem_video_retransmissions_stats_open_for_read(); },
       BYTES(shared_mem_video_retransmissions_stats_close)},
      {"/SYSTEM_SHARED_MEM_ZARN_TELEMETRY", 65, [] { return (void*)shared_mem_zarn_telemetry_open_for_write(); },
       [] { return (void*)shared_mem_zarn_telemetry_open_for_read(); }, BYTES(shared_mem_zarn_telemetry_close)},
      {"/SYSTEM_SHARED_MEM_FC_TELEMETRY", 84, [] { return (void*)shared_mem_fc_telemetry_open(0); },
       [] { return (void*)shared_mem_fc_telemetry_open(1); }, BYTES(shared_mem_fc_telemetry_close)},
      {"/SYSTEM_SHARED_MEM_FC_EXTRA_TELEMETRY", 102, [] { return (void*)shared_mem_fc_extra_telemetry_open(0); },
       [] { return (void*)shared_mem_fc_extra_telemetry_open(1); }, BYTES(shared_mem_fc_extra_telemetry_close)},
      {"/SYSTEM_SHARED_MEM_FC_RC_CHANNELS", 28, [] { return (void*)shared_mem_fc_rc_channels_open_for_write(); },
       [] { return (void*)shared_mem_fc_rc_channels_open_for_read(); }, BYTES(shared_mem_fc_rc_channels_close)},
      {"R_SHARED_MEM_VEHICLE_RC_DOWNLOAD_INFO", 101, [] { return (void*)shared_mem_rc_downstream_info_open_write(); },
       [] { return (void*)shared_mem_rc_downstream_info_open_read(); }, BYTES(shared_mem_rc_downstream_info_close)},
      {"R_SHARED_MEM_RC_UPSTREAM_FRAME", 29, [] { return (void*)shared_mem_rc_upstream_frame_open_write(); },
       [] { return (void*)shared_mem_rc_upstream_frame_open_read(); }, BYTES(shared_mem_rc_upstream_frame_close)},
   };
   for ( const Segment& s : segments )
   {
      SCOPED_TRACE(s.name);
      EXPECT_EQ(nullptr, s.openRead()); // no writer yet
      EXPECT_EQ(-1, segmentSize(s.name));
      void* w = s.openWrite();
      ASSERT_NE(nullptr, w);
      EXPECT_EQ(s.size, segmentSize(s.name));
      // For a size of 2214 this is byte 2213. It is volatile so that the store really happens
      // before the reader's mapping is looked at.
      volatile uint8_t* last = (uint8_t*)w + s.size - 1; // the whole size is mapped
      *last = 0x5C;
      void* r = s.openRead();
      ASSERT_NE(nullptr, r);
      EXPECT_EQ(0x5C, ((uint8_t*)r)[s.size - 1]);
      s.close(r);
      s.close(w);
      // Closing a null handle must do nothing, as callers may pass on what a failed open returned.
      s.close(nullptr);
   }
}

// Needs a /dev/shm in which no writer has made the rx stats segment yet; otherwise the open
// succeeds and nothing is logged.
TEST(Segments, ReaderBeforeWriterLogsTheSoftError)
{
   // The logs go to a folder relative to the working directory. The result is ignored because the
   // folder may already be there.
   mkdir("logs", 0755);
   EXPECT_EQ(nullptr, shared_mem_rx_port_stats_open(1));
   std::ifstream in("logs/log_errors_soft.txt");
   // The extra parentheses around the first iterator keep this from being read as a function
   // declaration.
   std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
   EXPECT_NE(std::string::npos, text.find("SOFT_ERROR: Failed to open shared memory: "
                                          "/SYSTEM_SHARED_MEM_STATION_RX_STATS, error: No such file or directory"))
      << text;
}

// Reopens both segments for writing after changing them. The links segment must come back in its
// reset state, while the rx counter must survive, so a restarted writer goes on from the old
// numbers.
TEST(Segments, LinksWriteOpenResetsRxWriteOpenDoesNot)
{
   uint8_t* links = shared_mem_links_stats_open_write();
   ASSERT_NE(nullptr, links);
   // A pattern over the whole segment, so that any byte the reset misses shows in the comparison.
   memset(links, 0x33, SHARED_MEM_LINKS_STATS_SIZE);
   shared_mem_links_stats_close(links);
   links = shared_mem_links_stats_open_write();
   ASSERT_NE(nullptr, links);
   uint8_t image[SHARED_MEM_LINKS_STATS_SIZE];
   // The expected content comes from the reset function itself, run on a local buffer, so it need
   // not be all zeros.
   shared_mem_links_stats_reset(image);
   EXPECT_EQ(0, memcmp(image, links, sizeof(image)));
   shared_mem_links_stats_close(links);

   t_shared_mem_rx_port_stats* rx = shared_mem_rx_port_stats_open(0);
   ASSERT_NE(nullptr, rx);
   rx->interfaces[2].totalGoodPackets = 1234;
   shared_mem_rx_port_stats_close(rx);
   rx = shared_mem_rx_port_stats_open(0);
   ASSERT_NE(nullptr, rx);
   EXPECT_EQ(1234u, rx->interfaces[2].totalGoodPackets);
   shared_mem_rx_port_stats_close(rx);
}

// The whole soft error log as text; empty if the file doesn't exist.
std::string softErrors()
{
   std::ifstream in("logs/log_errors_soft.txt");
   return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The whole system log as text; empty if the file doesn't exist. Its size serves as a mark from
// which to search for newer lines.
std::string systemLog()
{
   std::ifstream in("logs/log_system.txt");
   return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A segment that another account made first (with any mode), or one that is open to others,
// would share live RC data with that account, which could also cut it short under the writer's
// mapping (SIGBUS). Root's writer removes it and creates its own (logged), so no account can
// keep root's writers from their segments; any other writer refuses it.
TEST(Segments, WriterTakesOnlyItsOwnOwnerOnlySegment)
{
   mkdir("logs", 0755);
   const char* kName = "R_SHARED_MEM_RC_UPSTREAM_FRAME";
   const std::string kPath = std::string("/dev/shm/") + kName;
   // madeByOther says who creates the segment, writerIsOther who then opens it for writing; the
   // side that isn't the other account is root, so the test has to run as root.
   struct Case
   {
      const char* name;
      bool madeByOther;
      mode_t mode;
      bool writerIsOther;
      bool taken; // the writer gets a segment of its own
   } cases[] = {
      {"another account's, open to all; root writes", true, 0666, false, true},
      {"another account's, owner-only; root writes", true, 0600, false, true},
      {"root's, open to all; root writes", false, 0666, false, true},
      {"root's, open to all; another account writes", false, 0666, true, false},
      {"its own, open to all; another account writes", true, 0666, true, false},
   };
   for ( const Case& c : cases )
   {
      SCOPED_TRACE(c.name);
      // Removes what the last case left, as the O_EXCL below fails on an existing name.
      shm_unlink(kName);
      // Plants a segment of the right size with the case's mode and returns 0 on success, so the
      // result reads the same whether it ran here or through other_user::run.
      auto make = [&] {
         int fd = shm_open(kName, O_CREAT | O_EXCL | O_RDWR, c.mode);
         // The mode given to shm_open is cut by the umask (0666 with umask 022 becomes 0644), so
         // fchmod sets it exactly.
         int ok = (fd >= 0 && 0 == fchmod(fd, c.mode) && 0 == ftruncate(fd, SHARED_MEM_RC_UPSTREAM_FRAME_SIZE));
         // A mark in the first byte: a writer that kept this segment would later show 'F' instead
         // of 0.
         if ( ok )
            ok = (1 == write(fd, "F", 1));
         close(fd);
         return ok ? 0 : 1;
      };
      ASSERT_EQ(0, c.madeByOther ? other_user::run(make) : make());
      if ( c.writerIsOther )
      {
         // The callback returns 0 when the open gave null, so 0 here means the writer refused.
         EXPECT_EQ(0, other_user::run([] { return nullptr == shared_mem_rc_upstream_frame_open_write() ? 0 : 1; }));
         struct stat st;
         ASSERT_EQ(0, stat(kPath.c_str(), &st));
         EXPECT_EQ(c.mode, st.st_mode & 0777) << "left as it was";
         // The checks below are for root's writer, which replaces the segment.
         continue;
      }
      // The log grows from case to case; searching from this offset finds only a message written
      // by this case.
      size_t logBefore = systemLog().size();
      uint8_t* frame = shared_mem_rc_upstream_frame_open_write();
      ASSERT_NE(nullptr, frame);
      struct stat st;
      ASSERT_EQ(0, stat(kPath.c_str(), &st));
      EXPECT_EQ(0u, st.st_uid);
      EXPECT_EQ(0600u, st.st_mode & 0777);
      EXPECT_EQ(0, frame[0]) << "a fresh segment, not the planted content";
      char expected[96];
      // Names the account that made the removed segment, not the writer, and the old mode as three
      // octal digits: 0666 appears as 666.
      snprintf(expected, sizeof(expected), "Removed shared memory %s of account %d with mode %03o", kName,
               c.madeByOther ? (int)other_user::kUid : 0, (unsigned)c.mode);
      EXPECT_NE(std::string::npos, systemLog().find(expected, logBefore)) << systemLog().substr(logBefore);
      // The new segment must be closed to the other account, which gets no descriptor even for
      // reading.
      EXPECT_EQ(0, other_user::run([&] { return shm_open(kName, O_RDONLY, 0) < 0 ? 0 : 1; }));
      shared_mem_rc_upstream_frame_close(frame);
   }
   shm_unlink(kName);

   // Our own segment: owner-only, whatever the umask; another account can neither open nor cut it.
   mode_t old = umask(0);
   uint8_t* frame = shared_mem_rc_upstream_frame_open_write();
   umask(old);
   ASSERT_NE(nullptr, frame);
   struct stat st;
   ASSERT_EQ(0, stat((std::string("/dev/shm/") + kName).c_str(), &st));
   EXPECT_EQ(0600u, st.st_mode & 0777);
   EXPECT_EQ(0, other_user::run([&] {
                int fd = shm_open(kName, O_RDONLY, 0);
                int cut = truncate((std::string("/dev/shm/") + kName).c_str(), 0);
                return (fd < 0 && cut < 0) ? 0 : 1;
             }));
   // If the cut had worked, this access would hit a mapping with no memory behind it and raise
   // SIGBUS.
   frame[0] = 7;
   EXPECT_EQ(7, frame[0]);
   shared_mem_rc_upstream_frame_close(frame);
}

// Root's readers take segments that no account but the owner can write, of root and of the
// install directory's owner (the account the system may run as); no other account's.
TEST(Segments, RootReaderTakesRootsAndTheInstallOwnersSegments)
{
   mkdir("logs", 0755);
   const char* kName = "R_SHARED_MEM_RC_UPSTREAM_FRAME";
   struct stat home;
   // Remembers who owns the working directory, which stands for the install directory here, so
   // that each case can give it back.
   ASSERT_EQ(0, stat(".", &home));
   struct Case
   {
      const char* name;
      bool madeByOther;
      // Two rows differ only in installDirOfOther: the other account's 0644 segment is refused
      // when the directory isn't its own and taken when it is. Write permission for group or
      // others gets a segment refused whoever owns it, as with root's 0666 and the directory
      // owner's 0664.
      mode_t mode;
      bool installDirOfOther;
      bool taken;
   } cases[] = {
      {"root's", false, 0644, false, true},
      {"root's, writable by others", false, 0666, false, false},
      {"another account's", true, 0644, false, false},
      {"the install directory owner's", true, 0644, true, true},
      {"the install directory owner's, owner-only", true, 0600, true, true},
      {"the install directory owner's, writable by its group", true, 0664, true, false},
   };
   for ( const Case& c : cases )
   {
      SCOPED_TRACE(c.name);
      shm_unlink(kName);
      auto make = [&] {
         int fd = shm_open(kName, O_CREAT | O_EXCL | O_RDWR, c.mode);
         int ok = (fd >= 0 && 0 == fchmod(fd, c.mode) && 0 == ftruncate(fd, SHARED_MEM_RC_UPSTREAM_FRAME_SIZE));
         close(fd);
         return ok ? 0 : 1;
      };
      ASSERT_EQ(0, c.madeByOther ? other_user::run(make) : make());
      // A group of -1 leaves the directory's group as it is.
      ASSERT_EQ(0, chown(".", c.installDirOfOther ? other_user::kUid : home.st_uid, (gid_t)-1));
      uint8_t* frame = shared_mem_rc_upstream_frame_open_read();
      // The owner is restored straight after the open and before the result is checked, so a
      // failed expectation doesn't leave the directory with the other account.
      ASSERT_EQ(0, chown(".", home.st_uid, (gid_t)-1));
      EXPECT_EQ(c.taken, nullptr != frame);
      // frame is null in the refused cases, which close accepts.
      shared_mem_rc_upstream_frame_close(frame);
   }
   shm_unlink(kName);
}

// A segment shorter than its layout (cut to 0, or made short) gives a null handle and a soft error
// to readers, never a mapping that faults at the first access.
TEST(Segments, ShortSegmentGivesNullNotSigbus)
{
   mkdir("logs", 0755);
   // The layout is 29 bytes, so the sizes tried are 0 and 28, the second only one byte too few.
   for ( off_t size : {(off_t)0, (off_t)(SHARED_MEM_RC_UPSTREAM_FRAME_SIZE - 1)} )
   {
      SCOPED_TRACE(size);
      // Made owner-only by the same account, so that the size is the only thing wrong with it.
      int fd = shm_open("R_SHARED_MEM_RC_UPSTREAM_FRAME", O_CREAT | O_RDWR, 0600);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(0, ftruncate(fd, size));
      // The segment lives on under its name after the descriptor is closed.
      close(fd);
      EXPECT_EQ(nullptr, shared_mem_rc_upstream_frame_open_read());
      EXPECT_NE(std::string::npos, softErrors().find("Shared memory R_SHARED_MEM_RC_UPSTREAM_FRAME is smaller"));
      // The writer sets the size again and both work.
      uint8_t* w = shared_mem_rc_upstream_frame_open_write();
      ASSERT_NE(nullptr, w);
      uint8_t* r = shared_mem_rc_upstream_frame_open_read();
      ASSERT_NE(nullptr, r);
      // Byte 28 lies outside both short sizes, so it is there only because the writer has set the
      // full size again.
      w[SHARED_MEM_RC_UPSTREAM_FRAME_SIZE - 1] = 0x5a;
      EXPECT_EQ(0x5a, r[SHARED_MEM_RC_UPSTREAM_FRAME_SIZE - 1]);
      shared_mem_rc_upstream_frame_close(r);
      shared_mem_rc_upstream_frame_close(w);
      // The next size starts from a new segment, not from the one the writer has just repaired.
      shm_unlink("R_SHARED_MEM_RC_UPSTREAM_FRAME");
   }
}

} // namespace
