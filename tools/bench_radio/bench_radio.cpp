// Radio link benchmarks.
//  - packet_process_and_check per packet against base_compute_crc32 over the same bytes: the
//    check should cost little more than its CRC (this project's target: at most 1.2 times).
//  - Frames per second received over the virtual air: batches of frames injected on one TAP
//    adapter, carried by the channel emulator, captured and checked on the other; a batch
//    counts only when every frame of it arrived.
// The ratios are printed after the benchmark table.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "air_channel.h"
#include "base/base.h"
#include "base/hardware.h"
#include "base/radiolink.h"
#include "base/radiopackets2.h"
#include "base/shared_mem.h"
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
         auto it = r.counters.find("check_over_crc");
         if ( it != r.counters.end() )
            ratios[r.run_name.str()] = it->second.value;
      }
      ConsoleReporter::ReportRuns(runs);
   }
};

} // namespace

int main(int argc, char** argv)
{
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
      if ( reporter.ratios.count(interleaved) )
         printf("packet_process_and_check / bare CRC-32 at %4d bytes: %.2fx (alternating blocks)\n", size,
                reporter.ratios[interleaved]);
      else if ( reporter.times.count(crc) && reporter.times.count(check) && reporter.times[crc] > 0 )
         printf("packet_process_and_check / bare CRC-32 at %4d bytes: %.2fx (separate runs)\n", size,
                reporter.times[check] / reporter.times[crc]);
   }
   benchmark::Shutdown();
   air::RemoveInstallDir(g_Dir);
   return 0;
}
