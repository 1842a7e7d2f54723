#include "link_latency.h"

#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <pcap/pcap.h>
#include <poll.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

#include <zarn/hardware.h>
#include <zarn/radiolink.h>
#include <zarn/encr.h>
#include <zarn/radiopackets2.h>
#include "link_sides.h"

namespace air {

static uint64_t NowNs()
{
   struct timespec t;
   clock_gettime(CLOCK_MONOTONIC, &t);
   return (uint64_t)t.tv_sec * 1000000000ull + (uint64_t)t.tv_nsec;
}

int OpenBlockTimerCapture(const char* name, int port, std::string* error)
{
   int index = hardware_get_nic_index_by_name(name);
   hw_nic_info_t* pNIC = hardware_get_nic_info(index);
   if ( NULL == pNIC )
   {
      *error = std::string(name) + " is not in the interface list";
      return -1;
   }
   char szErrbuf[PCAP_ERRBUF_SIZE];
   szErrbuf[0] = 0;
   pcap_t* pCapture = pcap_open_live(name, 2350, 0, -1, szErrbuf);
   if ( NULL == pCapture )
   {
      *error = szErrbuf;
      return -1;
   }
   struct bpf_program program;
   if ( pcap_setnonblock(pCapture, 1, szErrbuf) < 0 || pcap_setdirection(pCapture, PCAP_D_IN) < 0 ||
        pcap_compile(pCapture, &program, radio_get_port_filter_text(port), 1, 0) < 0 )
   {
      *error = pcap_geterr(pCapture);
      pcap_close(pCapture);
      return -1;
   }
   int set = pcap_setfilter(pCapture, &program);
   // The handle keeps its own copy of the filter, so the program can be freed before the result is
   // looked at.
   pcap_freecode(&program);
   if ( set < 0 )
   {
      *error = pcap_geterr(pCapture);
      pcap_close(pCapture);
      return -1;
   }
   // The record is filled in only after every step succeeded, so a failed open leaves it as it
   // was.
   hardware_nic_set_capture_handle(pNIC, pCapture);
   pNIC->captureSelectableFd = pcap_get_selectable_fd(pCapture);
   pNIC->openedForRead = 1;
   return index;
}

std::string LinkSpeedText(const char* name)
{
   int s = socket(AF_INET, SOCK_DGRAM, 0);
   if ( s < 0 )
      return "link speed unknown";
   struct ethtool_cmd cmd;
   memset(&cmd, 0, sizeof(cmd));
   cmd.cmd = ETHTOOL_GSET;
   struct ifreq ifr;
   memset(&ifr, 0, sizeof(ifr));
   strncpy(ifr.ifr_name, name, IFNAMSIZ - 1);
   ifr.ifr_data = (char*)&cmd;
   int r = ioctl(s, SIOCETHTOOL, &ifr);
   close(s);
   // cmd was cleared before the call, so a failed ioctl that wrote nothing yields speed 0 here.
   uint32_t speed = ethtool_cmd_speed(&cmd);
   if ( r != 0 || 0 == speed || (uint32_t)SPEED_UNKNOWN == speed )
      return "no link speed";
   return "link speed " + std::to_string(speed) + " Mb/s";
}

// libpcap's counts of a capture: ps_recv every frame its filter passed (the kernel counts those
// the full buffer dropped in it too), ps_drop those dropped.
static struct pcap_stat CaptureCounts(int nicIndex)
{
   pcap_t* pCapture = (pcap_t*)hardware_nic_get_capture_handle(hardware_get_nic_info(nicIndex));
   struct pcap_stat st;
   memset(&st, 0, sizeof(st));
   if ( NULL == pCapture || pcap_stats(pCapture, &st) != 0 )
      memset(&st, 0, sizeof(st));
   return st;
}

static uint32_t CaptureDrops(int nicIndex)
{
   return CaptureCounts(nicIndex).ps_drop;
}

// Waits (1 ms steps) until done() holds.
template <typename Done> static void WaitUntil(Done done)
{
   while ( !done() )
      usleep(1000);
}

static double Percentile(const std::vector<double>& sorted, double fraction)
{
   if ( sorted.empty() )
      return 0;
   // Nearest rank, rounded up, on ascending values: for 10 values, 0.50 gives 5.999999, so rank 5
   // and sorted[4]; 0.99 gives 10.899999, so rank 10, the largest.
   size_t rank = (size_t)(fraction * (double)sorted.size() + 0.999999);
   if ( rank < 1 )
      rank = 1;
   if ( rank > sorted.size() )
      rank = sorted.size();
   return sorted[rank - 1];
}

LatencyResult MeasureCaptureLatency(int txFd, const std::vector<int>& rxIndexes, const LatencyParams& params)
{
   LatencyResult result;
   const int count = params.frames;
   // Frames are built before the run; the sender thread only writes them, so the library's
   // framing state is never touched from two threads.
   std::vector<std::vector<uint8_t>> frames(count);
   for ( int i = 0; i < count; i++ )
   {
      std::vector<uint8_t> p = MakePacket((uint32_t)i, params.packetLength);
      frames[i].resize(p.size() + RADIO_MAX_FRAME_HEADERS_LENGTH + RADIO_AUTH_PACKET_OVERHEAD);
      frames[i].resize(radio_build_packet(frames[i].data(), p.data(), (int)p.size(), params.port, 0));
   }
   std::unique_ptr<std::atomic<uint64_t>[]> sentAt(new std::atomic<uint64_t>[count]);
   for ( int i = 0; i < count; i++ )
      sentAt[i].store(0);

   std::vector<uint32_t> dropsBefore;
   for ( int nic : rxIndexes )
      dropsBefore.push_back(CaptureDrops(nic));
   std::vector<std::vector<double>> latencies(rxIndexes.size());
   std::vector<std::vector<uint8_t>> seen(rxIndexes.size(), std::vector<uint8_t>(count, 0));
   std::atomic<int> sent{0};
   std::atomic<bool> sending{true};
   const uint64_t periodNs = 1000000000ull / (uint64_t)(params.framesPerSecond > 0 ? params.framesPerSecond : 1);
   const uint64_t startNs = NowNs() + 20000000ull;
   // A pause counted in frames: from frame pauseFrom the sender sends the pause's frames only
   // while the receiver does not read (stage 1), and the frames after them once it reads again
   // (stage 2).
   const int pauseFrames = params.pauseFrames > 0 ? params.pauseFrames : 0;
   const int pauseFrom = pauseFrames > 0 ? std::min(count, params.framesPerSecond / 2) : count;
   std::atomic<int> pauseStage{0};

   std::thread sender([&] {
      prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
      uint64_t baseNs = startNs;
      int baseIndex = 0;
      for ( int i = 0; i < count; i++ )
      {
         if ( pauseFrames > 0 && (i == pauseFrom || i == pauseFrom + pauseFrames) )
         {
            const int stage = (i == pauseFrom) ? 1 : 2;
            WaitUntil([&] { return pauseStage.load() >= stage; });
            // The pace goes on from here, without a burst for the time spent waiting.
            baseNs = NowNs();
            baseIndex = i;
         }
         uint64_t due = baseNs + (uint64_t)(i - baseIndex) * periodNs;
         struct timespec t = {(time_t)(due / 1000000000ull), (long)(due % 1000000000ull)};
         clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, NULL);
         sentAt[i].store(NowNs(), std::memory_order_release);
         if ( write_packet_to_radio(txFd, frames[i].data(), (int)frames[i].size()) )
            sent++;
      }
      result.sendSeconds = (double)(NowNs() - startNs) / 1e9;
      sending = false;
   });

   std::vector<struct pollfd> fds;
   for ( int nic : rxIndexes )
      fds.push_back({hardware_get_nic_info(nic)->captureSelectableFd, POLLIN, 0});
   uint64_t lastFrameNs = NowNs();
   uint64_t pauseNs = (uint64_t)params.pauseMs * 1000000ull;
   uint64_t nextPauseNs = startNs + 500000000ull;
   std::vector<int> received(rxIndexes.size(), 0);
   std::vector<uint32_t> pauseQueued(rxIndexes.size(), 0);
   for ( ;; )
   {
      if ( pauseNs > 0 && NowNs() >= nextPauseNs )
      {
         usleep((useconds_t)(pauseNs / 1000));
         nextPauseNs += (uint64_t)params.pausePeriodMs * 1000000ull;
      }
      for ( size_t c = 0; c < rxIndexes.size(); c++ )
      {
         for ( ;; )
         {
            int length = 0;
            uint8_t* pPacket = radio_process_wlan_data_in(rxIndexes[c], &length);
            uint64_t now = NowNs();
            if ( NULL == pPacket )
               break;
            lastFrameNs = now;
            if ( packet_process_and_check(rxIndexes[c], pPacket, length, NULL, NULL) <= 0 )
               continue;
            uint32_t index;
            memcpy(&index, pPacket + 6, sizeof(index));
            if ( index >= (uint32_t)count || seen[c][index] )
               continue;
            seen[c][index] = 1;
            received[c]++;
            uint64_t at = sentAt[index].load(std::memory_order_acquire);
            if ( at > 0 && now > at )
               latencies[c].push_back((double)(now - at) / 1000.0);
         }
      }
      bool all = true, beforePause = true;
      for ( int r : received )
      {
         all = all && (r >= count);
         beforePause = beforePause && (r >= pauseFrom);
      }
      if ( all )
         break;
      // A busy machine may hold the channel's thread back for a while: wait long enough.
      const bool idle = NowNs() - lastFrameNs > 2000000000ull;
      if ( !sending && idle )
         break;
      // The pause in frames, once every frame before it is in (none waits in the buffer) or some
      // never come: not reading while the sender sends the pause's frames, until every capture
      // has taken them all in (or dropped them: the buffer was too small), or neither the sender
      // nor a capture moved for 2 s.
      if ( 0 == pauseStage.load() && pauseFrom < count && (beforePause || idle) )
      {
         std::vector<struct pcap_stat> at;
         for ( int nic : rxIndexes )
            at.push_back(CaptureCounts(nic));
         std::vector<uint32_t> counted(rxIndexes.size(), 0);
         int sentSeen = sent.load();
         uint64_t lastGrowthNs = NowNs();
         pauseStage = 1;
         WaitUntil([&] {
            // Progress of the sender or of a capture: the wait is given up only when neither
            // moved for 2 s.
            if ( sent.load() != sentSeen )
            {
               sentSeen = sent.load();
               lastGrowthNs = NowNs();
            }
            bool allIn = true;
            for ( size_t c = 0; c < rxIndexes.size(); c++ )
            {
               struct pcap_stat now = CaptureCounts(rxIndexes[c]);
               uint32_t n = now.ps_recv - at[c].ps_recv;
               if ( n != counted[c] )
                  lastGrowthNs = NowNs();
               counted[c] = n;
               pauseQueued[c] = n - (now.ps_drop - at[c].ps_drop);
               allIn = allIn && (n >= (uint32_t)pauseFrames);
            }
            return allIn || NowNs() - lastGrowthNs > 2000000000ull;
         });
         pauseStage = 2;
         lastFrameNs = NowNs();
         continue;
      }
      poll(fds.data(), fds.size(), 10);
   }
   sender.join();

   result.sent = sent.load();
   for ( size_t c = 0; c < rxIndexes.size(); c++ )
   {
      CaptureFigures f;
      f.received = received[c];
      f.captureDrops = CaptureDrops(rxIndexes[c]) - dropsBefore[c];
      f.pauseQueued = pauseQueued[c];
      std::sort(latencies[c].begin(), latencies[c].end());
      f.p50Us = Percentile(latencies[c], 0.50);
      f.p99Us = Percentile(latencies[c], 0.99);
      f.maxUs = latencies[c].empty() ? 0 : latencies[c].back();
      result.captures.push_back(f);
   }
   return result;
}

} // namespace air
