// Radio link benchmarks.
//  - packet_process_and_check per packet against base_compute_crc32 over the same bytes: the
//    check should cost little more than its CRC (this project's target: at most 1.2 times).
//  - Frames per second received over the virtual air: batches of frames injected on one TAP
//    adapter, carried by the channel emulator, captured and checked on the other; a batch
//    counts only when every frame of it arrived.
//  - An empty read: radio_process_wlan_data_in on a capture with nothing waiting, and the log
//    bytes it writes (none).
//  - The authenticated mode: a packet framed and checked plain against the same packet
//    sealed and opened, in alternating blocks of the same run (each packet gets the next
//    index, as a replayed one would be refused), the same against the bare AEAD of the same
//    payload, and the key derivation from a pass phrase.
// The ratios are printed after the benchmark table.
//
// With --latency it measures the receive path over the virtual air instead (see
// RunLatency): one-way capture latency, and the rate a receiver that pauses 100 ms every
// second takes without loss, for the link's capture and for a block-timer capture side by
// side in the same run; then, per capture buffer size, the memory of a capture and the
// longest pause it survives at 2 000, 5 000 and 20 000 frames/s. --frames N sets the frames
// per latency rate (5000 by default); --no-realtime keeps ordinary scheduling.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sched.h>
#include <sodium.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "air_channel.h"
#include <zarn/base.h>
#include <zarn/encr.h>
#include <zarn/hardware.h>
#include <zarn/radiolink.h>
#include <zarn/radiopackets2.h>
#include <zarn/shared_mem.h>
#include "link_latency.h"
#include "link_sides.h"
#include "nic_file.h"

namespace {

t_shared_mem_rx_port_stats g_Stats;
std::string g_Dir;

std::vector<uint8_t> CheckedPacket(int size)
{
   std::vector<uint8_t> p = air::MakePacket(0x01000010u, size, 3);
   packet_compute_crc(p.data(), size);
   return p;
}

void BM_Crc32(benchmark::State& state)
{
   std::vector<uint8_t> p = CheckedPacket((int)state.range(0));
   for ( auto _ : state )
      benchmark::DoNotOptimize(base_compute_crc32(p.data() + 4, (int)p.size() - 4));
   state.SetBytesProcessed(state.iterations() * (int64_t)p.size());
}

void BM_PacketProcessAndCheck(benchmark::State& state)
{
   std::vector<uint8_t> p = CheckedPacket((int)state.range(0));
   int crcOk = 0;
   for ( auto _ : state )
      benchmark::DoNotOptimize(packet_process_and_check(1, p.data(), (int)p.size(), &g_Stats, &crcOk));
   if ( !crcOk )
      state.SkipWithError("packet refused");
   state.SetBytesProcessed(state.iterations() * (int64_t)p.size());
}

// The two in alternating blocks of 1000 calls, so that a busy machine slows both alike; the
// counter check_over_crc is the ratio of their times.
void BM_CheckOverCrc(benchmark::State& state)
{
   std::vector<uint8_t> p = CheckedPacket((int)state.range(0));
   const int block = 1000;
   double crcSeconds = 0, checkSeconds = 0;
   int crcOk = 0;
   for ( auto _ : state )
   {
      auto t0 = std::chrono::steady_clock::now();
      for ( int i = 0; i < block; i++ )
         benchmark::DoNotOptimize(base_compute_crc32(p.data() + 4, (int)p.size() - 4));
      auto t1 = std::chrono::steady_clock::now();
      for ( int i = 0; i < block; i++ )
         benchmark::DoNotOptimize(packet_process_and_check(1, p.data(), (int)p.size(), &g_Stats, &crcOk));
      auto t2 = std::chrono::steady_clock::now();
      crcSeconds += std::chrono::duration<double>(t1 - t0).count();
      checkSeconds += std::chrono::duration<double>(t2 - t1).count();
   }
   if ( !crcOk )
      state.SkipWithError("packet refused");
   state.counters["check_over_crc"] = crcSeconds > 0 ? checkSeconds / crcSeconds : 0;
   state.counters["crc_ns"] = crcSeconds * 1e9 / ((double)state.iterations() * block);
   state.counters["check_ns"] = checkSeconds * 1e9 / ((double)state.iterations() * block);
}

BENCHMARK(BM_Crc32)->Arg(64)->Arg(200)->Arg(1250);
BENCHMARK(BM_PacketProcessAndCheck)->Arg(64)->Arg(200)->Arg(1250);
BENCHMARK(BM_CheckOverCrc)->Arg(64)->Arg(200)->Arg(1250);

// Framing (seal) and checking (open) of one packet per index, plain and with the mode on, in
// alternating blocks of 500 packets: each block frames its packets first, then checks them.
void BM_AuthOverPlain(benchmark::State& state)
{
   const int size = (int)state.range(0);
   const int block = 500;
   static const uint8_t key[RADIO_AUTH_KEY_LENGTH] = {7, 1, 7, 1};
   std::vector<uint8_t> packet = air::MakePacket(0x01000000u, size, 3);
   const int frameRoom = size + RADIO_MAX_FRAME_HEADERS_LENGTH + RADIO_AUTH_PACKET_OVERHEAD;
   std::vector<uint8_t> frames((size_t)block * frameRoom);
   std::vector<int> lengths(block);
   double seconds[2][2] = {{0, 0}, {0, 0}}; // [plain, auth][build, check]
   int refused = 0;
   uint32_t index = 0;
   for ( auto _ : state )
   {
      for ( int mode = 0; mode < 2; mode++ )
      {
         if ( mode )
            radio_auth_enable_with_key(key, sizeof(key));
         else
            radio_auth_disable();
         auto t0 = std::chrono::steady_clock::now();
         for ( int i = 0; i < block; i++ )
         {
            uint32_t idx = 0x01000000u | (++index & 0x00FFFFFFu);
            memcpy(packet.data() + 6, &idx, 4);
            lengths[i] = radio_build_packet(frames.data() + (size_t)i * frameRoom, packet.data(), size, 5, 0);
         }
         auto t1 = std::chrono::steady_clock::now();
         for ( int i = 0; i < block; i++ )
         {
            uint8_t* f = frames.data() + (size_t)i * frameRoom + 36;
            if ( packet_process_and_check(1, f, lengths[i] - 36, &g_Stats, nullptr) <= 0 )
               refused++;
         }
         auto t2 = std::chrono::steady_clock::now();
         seconds[mode][0] += std::chrono::duration<double>(t1 - t0).count();
         seconds[mode][1] += std::chrono::duration<double>(t2 - t1).count();
      }
   }
   radio_auth_disable();
   if ( refused )
      state.SkipWithError("packets refused");
   const double n = (double)state.iterations() * block;
   const double plain = seconds[0][0] + seconds[0][1];
   const double auth = seconds[1][0] + seconds[1][1];
   state.counters["plain_ns"] = plain * 1e9 / n;
   state.counters["auth_ns"] = auth * 1e9 / n;
   state.counters["seal_ns"] = seconds[1][0] * 1e9 / n;
   state.counters["open_ns"] = seconds[1][1] * 1e9 / n;
   state.counters["auth_over_plain"] = plain > 0 ? auth / plain : 0;
}

BENCHMARK(BM_AuthOverPlain)->Arg(64)->Arg(1250);

// The mode's framing and check of one packet per index (seal, binding, CRC, open, windows)
// against the bare AEAD it is built on (XChaCha20-Poly1305 seal and open of the same payload
// with the same 48 bytes of associated data), in alternating blocks of 500 packets.
void BM_AuthOverAead(benchmark::State& state)
{
   const int size = (int)state.range(0);
   const int block = 500;
   static const uint8_t key[RADIO_AUTH_KEY_LENGTH] = {7, 1, 7, 1};
   std::vector<uint8_t> packet = air::MakePacket(0x01000000u, size, 3);
   const int frameRoom = size + RADIO_MAX_FRAME_HEADERS_LENGTH + RADIO_AUTH_PACKET_OVERHEAD;
   std::vector<uint8_t> frames((size_t)block * frameRoom);
   std::vector<int> lengths(block);
   std::vector<uint8_t> sealed((size_t)block * frameRoom);
   uint8_t tags[block][crypto_aead_xchacha20poly1305_ietf_ABYTES];
   uint8_t ad[48] = {0}, nonce[crypto_aead_xchacha20poly1305_ietf_NPUBBYTES] = {0};
   const int payload = size - 24;
   double seconds[2] = {0, 0}; // [aead, mode]
   int refused = 0;
   uint32_t index = 0;
   radio_auth_enable_with_key(key, sizeof(key));
   for ( auto _ : state )
   {
      auto t0 = std::chrono::steady_clock::now();
      for ( int i = 0; i < block; i++ )
      {
         memcpy(nonce + 12, &i, sizeof(i));
         crypto_aead_xchacha20poly1305_ietf_encrypt_detached(sealed.data() + (size_t)i * frameRoom, tags[i], NULL,
                                                             packet.data() + 24, (unsigned long long)payload, ad,
                                                             sizeof(ad), NULL, nonce, key);
      }
      for ( int i = 0; i < block; i++ )
      {
         memcpy(nonce + 12, &i, sizeof(i));
         uint8_t* c = sealed.data() + (size_t)i * frameRoom;
         if ( 0 != crypto_aead_xchacha20poly1305_ietf_decrypt_detached(c, NULL, c, (unsigned long long)payload, tags[i],
                                                                       ad, sizeof(ad), nonce, key) )
            refused++;
      }
      auto t1 = std::chrono::steady_clock::now();
      for ( int i = 0; i < block; i++ )
      {
         uint32_t idx = 0x01000000u | (++index & 0x00FFFFFFu);
         memcpy(packet.data() + 6, &idx, 4);
         lengths[i] = radio_build_packet(frames.data() + (size_t)i * frameRoom, packet.data(), size, 5, 0);
      }
      for ( int i = 0; i < block; i++ )
      {
         uint8_t* f = frames.data() + (size_t)i * frameRoom + 36;
         if ( packet_process_and_check(1, f, lengths[i] - 36, &g_Stats, nullptr) <= 0 )
            refused++;
      }
      auto t2 = std::chrono::steady_clock::now();
      seconds[0] += std::chrono::duration<double>(t1 - t0).count();
      seconds[1] += std::chrono::duration<double>(t2 - t1).count();
   }
   radio_auth_disable();
   if ( refused )
      state.SkipWithError("packets refused");
   const double n = (double)state.iterations() * block;
   state.counters["aead_ns"] = seconds[0] * 1e9 / n;
   state.counters["auth_ns"] = seconds[1] * 1e9 / n;
   state.counters["auth_over_aead"] = seconds[0] > 0 ? seconds[1] / seconds[0] : 0;
}

BENCHMARK(BM_AuthOverAead)->Arg(64)->Arg(1250);

void BM_AuthKeyDerivation(benchmark::State& state)
{
   uint8_t key[RADIO_AUTH_KEY_LENGTH];
   for ( auto _ : state )
   {
      if ( !radio_auth_derive_key("sky-high 42", 11, key) )
         state.SkipWithError("derivation failed");
   }
}

BENCHMARK(BM_AuthKeyDerivation)->Unit(benchmark::kMillisecond)->Iterations(5);

// One air link for the whole run: the process enters its own network namespace once.
struct AirLink
{
   std::unique_ptr<air::AirChannel> channel;
   int txFd = -1;
   int rxIndex = -1;
   std::string error;
   uint32_t nextIndex = 0;
};

AirLink* GetAirLink()
{
   static AirLink* s_pLink = nullptr;
   if ( s_pLink )
      return s_pLink;
   s_pLink = new AirLink();
   if ( !air::EnterPrivateNetns(&s_pLink->error) )
      return s_pLink;
   air::WriteNicFile({"wlan0", "wlan1"});
   hardware_reset_nic_enumerated_flag();
   s_pLink->channel.reset(new air::AirChannel(air::ChannelParams()));
   if ( !s_pLink->channel->AddAdapter("wlan0", &s_pLink->error) ||
        !s_pLink->channel->AddAdapter("wlan1", &s_pLink->error) )
      return s_pLink;
   s_pLink->channel->Start();
   s_pLink->rxIndex = init_wlan_interface_for_read("wlan1", 5);
   s_pLink->txFd = open_wlan_socket_for_write("wlan0");
   if ( s_pLink->rxIndex < 0 || s_pLink->txFd < 0 )
      s_pLink->error = "cannot open the adapters";
   return s_pLink;
}

void BM_AirFramesPerSecond(benchmark::State& state)
{
   AirLink* link = GetAirLink();
   if ( !link->error.empty() )
   {
      state.SkipWithError(link->error.c_str());
      return;
   }
   const int batch = (int)state.range(0);
   const int packetLength = (int)state.range(1);
   int64_t frames = 0;
   int lost = 0;
   for ( auto _ : state )
   {
      air::SendStream(link->txFd, 5, batch, link->nextIndex, packetLength, 0, 0);
      link->nextIndex += batch;
      air::ReceiveResult r = air::ReceiveUntilIdle(link->rxIndex, &g_Stats, 100, 5000, &batch);
      frames += r.goodPackets;
      lost += batch - r.goodPackets;
   }
   if ( lost > 0 )
      state.SkipWithError("frames lost: the rate is above what the air carries without loss");
   state.counters["frames_per_second"] = benchmark::Counter((double)frames, benchmark::Counter::kIsRate);
   state.SetBytesProcessed(frames * packetLength);
}

BENCHMARK(BM_AirFramesPerSecond)
   ->Args({16, 1000})
   ->Args({64, 1000})
   ->Args({256, 1000})
   ->Args({256, 200})
   ->Args({256, 1400})
   ->UseRealTime();

long LogBytes()
{
   long total = 0;
   for ( const char* f : {"logs/log_system.txt", "logs/log_errors.txt", "logs/log_errors_soft.txt"} )
   {
      struct stat st;
      if ( stat(f, &st) == 0 )
         total += (long)st.st_size;
   }
   return total;
}

// A non-blocking drain loop ends every wake-up with one read that finds nothing.
void BM_EmptyRead(benchmark::State& state)
{
   AirLink* link = GetAirLink();
   if ( !link->error.empty() )
   {
      state.SkipWithError(link->error.c_str());
      return;
   }
   while ( radio_process_wlan_data_in(link->rxIndex, NULL) )
      ;
   long before = LogBytes();
   int length = 0;
   for ( auto _ : state )
      benchmark::DoNotOptimize(radio_process_wlan_data_in(link->rxIndex, &length));
   state.counters["log_bytes_per_read"] = (double)(LogBytes() - before) / (double)state.iterations();
}

BENCHMARK(BM_EmptyRead);

// Keeps the real times of the runs for the ratios printed at the end.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
   // Colours only on a terminal, so that a results file stays plain text.
   RatioReporter() : ConsoleReporter(isatty(1) ? OO_ColorTabular : OO_Tabular) {}
   std::map<std::string, double> times;
   std::map<std::string, double> ratios;
   void ReportRuns(const std::vector<Run>& runs) override
   {
      // With repetitions the mean is taken; a single run stands for itself.
      for ( const Run& r : runs )
      {
         if ( r.error_occurred )
            continue;
         if ( r.run_type == Run::RT_Aggregate && r.aggregate_name != "mean" )
            continue;
         times[r.run_name.str()] = r.GetAdjustedCPUTime();
         for ( const char* name :
               {"check_over_crc", "auth_over_plain", "plain_ns", "auth_ns", "aead_ns", "auth_over_aead"} )
         {
            auto it = r.counters.find(name);
            if ( it != r.counters.end() )
               ratios[r.run_name.str() + ":" + name] = it->second.value;
         }
      }
      ConsoleReporter::ReportRuns(runs);
   }
};

// Resident memory of this process in KiB (VmRSS), -1 when it cannot be read.
long ResidentKiB()
{
   FILE* f = fopen("/proc/self/status", "r");
   if ( NULL == f )
      return -1;
   char line[256];
   long kib = -1;
   while ( fgets(line, sizeof(line), f) )
      if ( 1 == sscanf(line, "VmRSS: %ld", &kib) )
         break;
   fclose(f);
   return kib;
}

// One receiver pause of pauseMs in a stream at rate frames/s (0.5 s of frames before it and
// after it): true when the capture of nic lost no frame. *drops gets the frames it dropped.
bool PauseLossFree(int txFd, int nic, int rate, int pauseMs, uint32_t* drops)
{
   air::LatencyParams p;
   p.framesPerSecond = rate;
   p.pauseMs = pauseMs;
   p.pausePeriodMs = 1000000;
   p.frames = (int)((long)rate * (1000 + pauseMs) / 1000);
   air::LatencyResult r = air::MeasureCaptureLatency(txFd, {nic}, p);
   *drops = r.captures[0].captureDrops;
   return (r.captures[0].received == p.frames) && (0 == r.captures[0].captureDrops);
}

// Per capture buffer size: the memory a capture holds, the frames its ring keeps (from one
// pause far longer than it can take: the frames sent in the pause less those dropped), and the
// longest single pause without loss at the rates of the link's streams, found by halving.
void RunCaptureSizes(int txFd, const char* rxName)
{
   const int rates[] = {2000, 5000, 20000};
   printf("\nCapture buffer sizes: memory per capture, and the longest receiver pause without loss\n");
   printf("(one pause in a stream of 1250-byte packets; \"held\" from a 500 ms pause at 20000 frames/s)\n");
   printf("%-8s %14s %7s %12s %12s %12s\n", "buffer", "resident KiB", "held", "2000/s ms", "5000/s ms", "20000/s ms");
   for ( int mib : {1, 2, 4, 8} )
   {
      radio_set_capture_buffer_size(mib << 20);
      long before = ResidentKiB();
      int nic = init_wlan_interface_for_read(rxName, 5);
      long resident = ResidentKiB() - before;
      if ( nic < 0 )
      {
         printf("%-8d cannot open %s\n", mib, rxName);
         continue;
      }
      uint32_t drops = 0;
      const int longPauseMs = 500;
      PauseLossFree(txFd, nic, 20000, longPauseMs, &drops);
      long held = 20000L * longPauseMs / 1000 - (long)drops;
      char cells[3][32];
      for ( int r = 0; r < 3; r++ )
      {
         // Between a pause that loses nothing and one that loses, to 1/32 of the estimate.
         int estimate = (int)(held * 1000 / rates[r]);
         int good = estimate / 2, bad = estimate * 3 / 2;
         if ( !PauseLossFree(txFd, nic, rates[r], good, &drops) )
            good = 0;
         for ( int tries = 0; tries < 3 && PauseLossFree(txFd, nic, rates[r], bad, &drops); tries++ )
         {
            good = bad;
            bad *= 2;
         }
         while ( bad - good > estimate / 32 + 1 )
         {
            int mid = (good + bad) / 2;
            if ( PauseLossFree(txFd, nic, rates[r], mid, &drops) )
               good = mid;
            else
               bad = mid;
         }
         snprintf(cells[r], sizeof(cells[r]), "%d (%d)", good, estimate);
      }
      printf("%-8s %14ld %7ld %12s %12s %12s\n", (std::to_string(mib) + " MiB").c_str(), resident, held, cells[0],
             cells[1], cells[2]);
      close_wlan_interface_for_read(nic);
   }
   printf("(each pause: the longest found without loss, to 1/32; in brackets held / rate)\n");
   radio_set_capture_buffer_size(0);
}

// Capture latency and loss over the virtual air. wlan0 transmits; wlan1 is captured the
// link's way (radio_set_capture_buffer_size, open_wlan_interface_port_for_read) and wlan2 with
// the block-timer open; the channel gives both every frame at the same moment, and one
// receiver reads both, so load hits both alike.
int RunLatency(int frames, bool realtime)
{
   std::string error;
   // Real-time priority for this thread and the threads it starts (the channel, the sender),
   // as a link program runs with raised priority: the figures then show the capture path
   // rather than how busy the machine is.
   const char* scheduling = "ordinary scheduling";
   if ( realtime )
   {
      struct sched_param sp;
      memset(&sp, 0, sizeof(sp));
      sp.sched_priority = 50;
      if ( 0 == sched_setscheduler(0, SCHED_FIFO, &sp) )
         scheduling = "real-time scheduling (SCHED_FIFO 50) for the receiver, sender and channel";
      else
         scheduling = "ordinary scheduling (real-time refused)";
   }
   if ( !air::EnterPrivateNetns(&error) )
   {
      fprintf(stderr, "bench_radio --latency: %s\n", error.c_str());
      return 1;
   }
   air::WriteNicFile({"wlan0", "wlan1", "wlan2"});
   hardware_reset_nic_enumerated_flag();
   air::AirChannel channel(air::ChannelParams{});
   for ( const char* name : {"wlan0", "wlan1", "wlan2"} )
      if ( !channel.AddAdapter(name, &error) )
      {
         fprintf(stderr, "bench_radio --latency: %s\n", error.c_str());
         return 1;
      }
   channel.Start();
   int txFd = open_wlan_socket_for_write("wlan0");
   int ours = init_wlan_interface_for_read("wlan1", 5);
   int old = air::OpenBlockTimerCapture("wlan2", 5, &error);
   if ( txFd < 0 || ours < 0 || old < 0 )
   {
      fprintf(stderr, "bench_radio --latency: cannot open the adapters %s\n", error.c_str());
      return 1;
   }
   radio_set_frames_flags(0x40);
   const std::string ourName = "immediate, " + std::to_string(radio_get_capture_buffer_size() >> 20) + " MiB buffer";
   const char* names[2] = {ourName.c_str(), "block timer, 2 MiB ring"};

   printf("One-way capture latency: injection on wlan0 -> radio_process_wlan_data_in returning the frame\n");
   printf("1250-byte packets, one per frame; %s; %s\n", air::LinkSpeedText("wlan2").c_str(), scheduling);
   printf("%-8s %-26s %12s %9s %9s %9s %7s\n", "rate/s", "capture", "received", "p50 us", "p99 us", "max us", "drops");
   for ( int rate : {1000, 10000} )
   {
      air::LatencyParams p;
      p.frames = frames;
      p.framesPerSecond = rate;
      air::LatencyResult r = air::MeasureCaptureLatency(txFd, {ours, old}, p);
      for ( int c = 0; c < 2; c++ )
      {
         const air::CaptureFigures& f = r.captures[c];
         printf("%-8d %-26s %6d/%-5d %9.1f %9.1f %9.1f %7u\n", rate, names[c], f.received, r.sent, f.p50Us, f.p99Us,
                f.maxUs, f.captureDrops);
      }
      const air::CaptureFigures& a = r.captures[0];
      const air::CaptureFigures& b = r.captures[1];
      if ( a.p50Us > 0 && a.p99Us > 0 && a.maxUs > 0 )
         printf("%-8d %-26s %12s %8.1fx %8.1fx %8.1fx\n", rate, "block timer / immediate", "", b.p50Us / a.p50Us,
                b.p99Us / a.p99Us, b.maxUs / a.maxUs);
   }

   printf("\nReceiver pausing 100 ms every second, 2 s per rate, 1250-byte packets\n");
   printf("%-8s %-26s %12s %10s %7s\n", "rate/s", "capture", "received", "achieved/s", "drops");
   int lossFree[2] = {0, 0};
   bool lossy[2] = {false, false};
   for ( int rate : {1000, 2000, 5000, 10000, 20000, 30000, 40000, 60000, 80000} )
   {
      air::LatencyParams p;
      p.framesPerSecond = rate;
      p.frames = rate * 2;
      p.pauseMs = 100;
      air::LatencyResult r = air::MeasureCaptureLatency(txFd, {ours, old}, p);
      for ( int c = 0; c < 2; c++ )
      {
         const air::CaptureFigures& f = r.captures[c];
         printf("%-8d %-26s %6d/%-5d %10.0f %7u\n", rate, names[c], f.received, p.frames,
                r.sendSeconds > 0 ? r.sent / r.sendSeconds : 0.0, f.captureDrops);
         if ( f.received == p.frames && 0 == f.captureDrops && !lossy[c] )
            lossFree[c] = rate;
         else
            lossy[c] = true;
      }
   }
   for ( int c = 0; c < 2; c++ )
      printf("loss-free with a 100 ms pause every second, %s: %d frames/s%s\n", names[c], lossFree[c],
             lossy[c] ? "" : " or more");
   close_wlan_interface_for_read(ours);
   RunCaptureSizes(txFd, "wlan1");
   channel.Stop();
   return 0;
}

} // namespace

int main(int argc, char** argv)
{
   bool latency = false;
   bool realtime = true;
   int frames = 5000;
   for ( int i = 1; i < argc; i++ )
   {
      if ( 0 == strcmp(argv[i], "--latency") )
         latency = true;
      else if ( 0 == strcmp(argv[i], "--no-realtime") )
         realtime = false;
      else if ( 0 == strcmp(argv[i], "--frames") && i + 1 < argc )
         frames = atoi(argv[++i]);
   }
   if ( latency )
   {
      g_Dir = air::MakeInstallDir("bench_radio");
      int result = RunLatency(frames > 0 ? frames : 5000, realtime);
      air::RemoveInstallDir(g_Dir);
      return result;
   }
   benchmark::Initialize(&argc, argv);
   if ( benchmark::ReportUnrecognizedArguments(argc, argv) )
      return 1;
   // Interface records come from a NIC info file in a private install directory.
   g_Dir = air::MakeInstallDir("bench_radio");
   air::WriteNicFile({"wlan0", "wlan1"});
   shared_mem_rx_port_stats_reset(&g_Stats);
   g_Stats.interfacesCount = 2;

   RatioReporter reporter;
   benchmark::RunSpecifiedBenchmarks(&reporter);
   for ( int size : {64, 200, 1250} )
   {
      std::string crc = "BM_Crc32/" + std::to_string(size);
      std::string check = "BM_PacketProcessAndCheck/" + std::to_string(size);
      std::string interleaved = "BM_CheckOverCrc/" + std::to_string(size);
      if ( reporter.ratios.count(interleaved + ":check_over_crc") )
         printf("packet_process_and_check / bare CRC-32 at %4d bytes: %.2fx (alternating blocks)\n", size,
                reporter.ratios[interleaved + ":check_over_crc"]);
      else if ( reporter.times.count(crc) && reporter.times.count(check) && reporter.times[crc] > 0 )
         printf("packet_process_and_check / bare CRC-32 at %4d bytes: %.2fx (separate runs)\n", size,
                reporter.times[check] / reporter.times[crc]);
   }
   for ( int size : {64, 1250} )
   {
      std::string run = "BM_AuthOverPlain/" + std::to_string(size);
      if ( reporter.ratios.count(run + ":auth_over_plain") )
         printf("seal + open / plain frame + check at %4d bytes: %.0f ns / %.0f ns = %.2fx (alternating blocks)\n",
                size, reporter.ratios[run + ":auth_ns"], reporter.ratios[run + ":plain_ns"],
                reporter.ratios[run + ":auth_over_plain"]);
   }
   for ( int size : {64, 1250} )
   {
      std::string run = "BM_AuthOverAead/" + std::to_string(size);
      if ( reporter.ratios.count(run + ":auth_over_aead") )
         printf("seal + open / bare AEAD at %4d bytes: %.0f ns / %.0f ns = %.3fx (alternating blocks)\n", size,
                reporter.ratios[run + ":auth_ns"], reporter.ratios[run + ":aead_ns"],
                reporter.ratios[run + ":auth_over_aead"]);
   }
   if ( reporter.times.count("BM_AuthKeyDerivation/iterations:5") )
      printf("key derivation (Argon2id): %.1f ms\n", reporter.times["BM_AuthKeyDerivation/iterations:5"]);
   benchmark::Shutdown();
   air::RemoveInstallDir(g_Dir);
   return 0;
}
