// The radio link end to end over the virtual air: a vehicle program frames and injects a
// stream on one port, the controller captures it on that port, checks every packet into
// the receive statistics segment and runs the update.
#include <gtest/gtest.h>
#include <string.h>
#include <pcap/pcap.h>

#include <string>

#include "air_fixture.h"
#include <zarn/encr.h>
#include <zarn/hardware.h>
#include <zarn/radiolink.h>
#include <zarn/radiopackets2.h>
#include <zarn/shared_mem.h>
#include "link_latency.h"
#include "link_sides.h"

namespace {

using air::ChannelParams;

const int kPort = 5;

enum class Expect
{
   AllGood,      // every packet sent arrives good, nothing lost or bad
   Lossy,        // frames dropped by the channel show as lost, none bad
   Corrupted,    // damaged frames show as bad and as lost, nothing else
   Duplicated,   // duplicates show as duplicates, not as good packets; nothing counted lost
   AllCrcFailed, // nothing good: every packet fails the CRC
};

struct LinkCase
{
   const char* name;
   ChannelParams params;
   int packets;
   int packetLength;
   uint32_t firstIndex; // stream in bits 24-31
   const char* txPass;  // null: not enciphered
   const char* rxPass;
   Expect expect;
   bool rxLoadsFile = false; // the controller loads rxPass back from the pass phrase file (lpp)
};

ChannelParams Params(double loss, double corrupt, double dup, int delayMs = 0, bool fcs = false)
{
   ChannelParams p;
   p.lossRate = loss;
   p.corruptRate = corrupt;
   p.duplicateRate = dup;
   p.delayMs = delayMs;
   p.withFcs = fcs;
   p.seed = 7;
   p.signalDbm = -61;
   return p;
}

const LinkCase kLinkCases[] = {
   {"Clean", Params(0, 0, 0), 300, 200, 0, nullptr, nullptr, Expect::AllGood},
   {"CleanStream2FullSize", Params(0, 0, 0), 200, 1400, 0x02000000u, nullptr, nullptr, Expect::AllGood},
   {"Delayed", Params(0, 0, 0, 30), 200, 200, 0, nullptr, nullptr, Expect::AllGood},
   {"WithFrameCheckSequence", Params(0, 0, 0, 0, true), 200, 300, 0, nullptr, nullptr, Expect::AllGood},
   {"Lossy20", Params(0.2, 0, 0), 400, 200, 0, nullptr, nullptr, Expect::Lossy},
   {"Lossy60Stream1", Params(0.6, 0, 0), 400, 120, 0x01000000u, nullptr, nullptr, Expect::Lossy},
   {"Corrupting15", Params(0, 0.15, 0), 400, 200, 0, nullptr, nullptr, Expect::Corrupted},
   {"Duplicating25", Params(0, 0, 0.25), 300, 200, 0, nullptr, nullptr, Expect::Duplicated},
   {"EncryptedMatching", Params(0, 0, 0), 300, 200, 0, "sky-high 42", "sky-high 42", Expect::AllGood},
   {"EncryptedCorrupting", Params(0, 0.15, 0), 300, 200, 0, "sky-high 42", "sky-high 42", Expect::Corrupted},
   {"EncryptedWrongPassPhrase", Params(0, 0, 0), 200, 200, 0, "sky-high 42", "sky-low 42", Expect::AllCrcFailed},
   {"EncryptedReceiverWithout", Params(0, 0, 0), 200, 200, 0, "sky-high 42", nullptr, Expect::AllCrcFailed},
   // A loaded pass phrase has its length rounded up to 8: the ends agree only when the text
   // length is a multiple of 8.
   {"EncryptedLoadedSixteen", Params(0, 0, 0), 200, 200, 0, "sixteen letters!", "sixteen letters!", Expect::AllGood,
    true},
   {"EncryptedLoadedEleven", Params(0, 0, 0), 200, 200, 0, "eleven char", "eleven char", Expect::AllCrcFailed, true},
};

class AirLink : public air::AirFixture, public ::testing::WithParamInterface<LinkCase>
{};

void PrintTo(const LinkCase& c, std::ostream* os)
{
   *os << c.name;
}

TEST_P(AirLink, StatisticsMatchWhatTheChannelDid)
{
   const LinkCase& c = GetParam();
   StartAir(c.params);
   if ( IsSkipped() )
      return;

   t_shared_mem_rx_port_stats* stats = shared_mem_rx_port_stats_open(0);
   ASSERT_NE(nullptr, stats);
   shared_mem_rx_port_stats_reset(stats);
   stats->interfacesCount = 2;

   if ( c.rxPass )
   {
      ASSERT_EQ(1, spp(c.rxPass));
   }
   if ( c.rxLoadsFile )
   {
      rpp();
      ASSERT_EQ(1, lpp(nullptr, 0));
      int keyLength = 0;
      gpp(&keyLength);
      EXPECT_EQ(0, keyLength % 8);
   }
   int rxIndex = init_wlan_interface_for_read("wlan1", kPort);
   ASSERT_EQ(1, rxIndex);

   pid_t vehicle = RunOtherSide([&c]() {
      if ( c.txPass && !spp(c.txPass) )
         return 2;
      radio_set_out_datarate(18);
      int fd = open_wlan_socket_for_write("wlan0");
      if ( fd < 0 )
         return 3;
      // One burst: the capture buffer holds thousands of frames, so a receiver starved by a
      // busy machine still takes them all afterwards.
      int sent = air::SendStream(fd, kPort, c.packets, c.firstIndex, c.packetLength, c.txPass ? 1 : 0, 0);
      return sent == c.packets ? 0 : 4;
   });
   // Receive while the vehicle sends, then until everything the channel delivered is taken.
   air::ReceiveResult r = air::ReceiveUntilIdle(rxIndex, stats, 400, 20000);
   ASSERT_EQ(0, WaitOtherSide(vehicle));
   r = ReceiveAllDelivered(rxIndex, stats, c.packets, r);
   m_Channel->Stop();
   // The capture ring must not have overflowed: its loss would not be the channel's.
   struct pcap_stat ps = {};
   pcap_stats((pcap_t*)hardware_nic_get_capture_handle(hardware_get_nic_info(rxIndex)), &ps);
   EXPECT_EQ(0u, ps.ps_drop) << "capture ring overflowed";

   air::ChannelCounters& ch = m_Channel->Counters();
   const t_rx_interface_stats& e = stats->interfaces[rxIndex];
   const uint32_t stream = c.firstIndex >> 24;
   const uint32_t N = (uint32_t)c.packets;

   // Every frame the channel delivered was captured, and every packet in it was checked.
   EXPECT_EQ((int)ch.injected.load(), c.packets);
   EXPECT_EQ((uint64_t)r.frames, ch.delivered.load());
   EXPECT_EQ((uint32_t)r.goodPackets, e.totalGoodPackets + e.totalDuplicatePackets);
   EXPECT_EQ(e.totalGoodPackets + e.totalDuplicatePackets, e.totalReceivedPackets);
   EXPECT_EQ((uint32_t)r.badPackets, e.totalShortPackets + e.totalCrcFailedPackets);
   EXPECT_EQ(e.intervalBad, e.totalShortPackets + e.totalCrcFailedPackets);
   EXPECT_EQ(0u, stats->interfaces[0].totalGoodPackets + stats->interfaces[0].intervalBad);

   switch ( c.expect )
   {
      case Expect::AllGood:
         EXPECT_EQ(N, e.totalGoodPackets);
         EXPECT_EQ(0u, e.totalLostPackets);
         EXPECT_EQ(0u, e.intervalBad);
         EXPECT_EQ(c.firstIndex + N - 1, e.lastPacketIndex[stream]);
         EXPECT_EQ(N * (uint32_t)c.packetLength, e.intervalPayloadBytes[stream]);
         EXPECT_EQ((int)N * c.packetLength, r.payloadBytes);
         break;
      case Expect::Lossy:
         ASSERT_GT(ch.dropped.load(), 0u);
         EXPECT_EQ(N - ch.dropped.load(), e.totalGoodPackets);
         EXPECT_EQ(e.lastPacketIndex[stream] - c.firstIndex + 1 - e.totalGoodPackets, e.totalLostPackets);
         EXPECT_GE(e.intervalMaxLostRun, 1u);
         EXPECT_EQ(0u, e.intervalBad);
         break;
      case Expect::Corrupted:
         ASSERT_GT(ch.corrupted.load(), 0u);
         EXPECT_EQ(ch.corrupted.load(), e.intervalBad);
         EXPECT_EQ(N - ch.corrupted.load(), e.totalGoodPackets);
         EXPECT_EQ(e.lastPacketIndex[stream] - c.firstIndex + 1 - e.totalGoodPackets, e.totalLostPackets);
         break;
      case Expect::Duplicated:
         ASSERT_GT(ch.duplicated.load(), 0u);
         EXPECT_EQ(N, e.totalGoodPackets);
         EXPECT_EQ(N, e.intervalGood);
         EXPECT_EQ(ch.duplicated.load(), e.totalDuplicatePackets);
         EXPECT_EQ(0u, e.totalLostPackets);
         EXPECT_EQ(0u, e.intervalMaxLostRun);
         break;
      case Expect::AllCrcFailed:
         EXPECT_EQ(0u, e.totalGoodPackets);
         EXPECT_EQ(N, e.totalCrcFailedPackets);
         EXPECT_EQ(0xFFFFFFFFu, e.lastPacketIndex[stream]);
         break;
   }

   // The signal and rate of the receive headers reach the entry with the good packets.
   if ( e.totalGoodPackets > 0 )
   {
      EXPECT_EQ(-61, e.lastDbm);
      EXPECT_EQ(36, e.lastDataRate);
   }

   // One update turns the interval into quality and score.
   uint32_t good = e.intervalGood, lost = e.intervalLost, bad = e.intervalBad;
   int32_t dbm = e.lastDbm;
   ASSERT_EQ(1, shared_mem_update_rx_port_stats(stats, stats->lastUpdateTime + stats->updateIntervalMs, 0));
   EXPECT_EQ(good, e.lastIntervalGood);
   EXPECT_EQ(lost, e.lastIntervalLost);
   EXPECT_EQ(bad, e.lastIntervalBad);
   int64_t q = (good + lost) ? ((int64_t)good - bad - lost) * 100 / ((int64_t)good + lost) : 0;
   uint32_t quality = q < 0 ? 0 : (q > 100 ? 100 : (uint32_t)q);
   EXPECT_EQ(quality, e.rxQualityPercent);
   int32_t score =
      (int32_t)quality + dbm - (dbm < -100 ? 10000 : 0) + (int32_t)e.lastIntervalGood - (int32_t)e.lastIntervalLost;
   EXPECT_EQ(score, e.linkScore);
   if ( c.expect == Expect::AllGood )
   {
      EXPECT_EQ(100u, e.rxQualityPercent);
      EXPECT_EQ(100 - 61 + c.packets, e.linkScore);
   }
   EXPECT_EQ(good, e.historyGood[0]);
   EXPECT_EQ(0u, e.intervalGood);

   close_wlan_interfaces_for_read();
   shared_mem_rx_port_stats_close(stats);
}

INSTANTIATE_TEST_SUITE_P(Air, AirLink, ::testing::ValuesIn(kLinkCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The adapters report the link speed of a real one, so captures see its block timer; a
// receiver that stops reading while 100 ms of the stream come loses none of them when the
// capture buffer holds them: 500 frames (5 000/s) in the default 2 MiB (861 frames), 2 000
// (20 000/s) in 8 MiB set (3 448). The pause is counted in frames, not timed: the receiver
// stops once it has every frame before it, and reads again only when the capture has taken in
// all of the pause's frames, so a busy machine makes neither the pause longer nor the burst
// bigger.
class AirCapture : public air::AirFixture
{};

TEST_F(AirCapture, PausedReceiverLosesNothingTheBufferHolds)
{
   StartAir(ChannelParams());
   if ( IsSkipped() )
      return;
   EXPECT_EQ("link speed 100 Mb/s", air::LinkSpeedText("wlan1"));
   int fd = open_wlan_socket_for_write("wlan0");
   ASSERT_GE(fd, 0);
   radio_set_frames_flags(0x40);
   const struct
   {
      int bufferSize; // 0: the default
      int framesPerSecond;
   } cases[] = {{0, 5000}, {8 << 20, 20000}};
   uint64_t delivered = 0;
   for ( const auto& c : cases )
   {
      SCOPED_TRACE(c.bufferSize);
      radio_set_capture_buffer_size(c.bufferSize);
      int rxIndex = init_wlan_interface_for_read("wlan1", kPort);
      ASSERT_EQ(1, rxIndex);
      air::LatencyParams p;
      p.frames = c.framesPerSecond * 7 / 10; // 0.7 s; the pause starts 0.5 s into the stream
      p.framesPerSecond = c.framesPerSecond;
      p.pauseFrames = c.framesPerSecond / 10; // 100 ms of the stream
      p.port = kPort;
      air::LatencyResult r = air::MeasureCaptureLatency(fd, {rxIndex}, p);
      ASSERT_EQ(p.frames, r.sent);
      // The buffer held every frame of the pause at once.
      EXPECT_EQ((uint32_t)p.pauseFrames, r.captures[0].pauseQueued);
      EXPECT_EQ(0u, r.captures[0].captureDrops);
      EXPECT_EQ(p.frames, r.captures[0].received);
      delivered += (uint64_t)p.frames;
      close_wlan_interface_for_read(rxIndex);
   }
   radio_set_capture_buffer_size(0);
   // The channel counts a frame after handing it over, so the receiver may hold the last one before
   // the count: stopping the channel waits for it.
   m_Channel->Stop();
   EXPECT_EQ(delivered, m_Channel->Counters().delivered.load());
}

// Impairments per adapter pair: the link from the vehicle to one receiver loses frames, and to
// another one (and back) it stays clean, while a delay on one more pair keeps the frames in order.
class AirLinks : public air::AirFixture
{};

TEST_F(AirLinks, OneLossyPairBesideACleanOneAndADelayedOne)
{
   StartAir(ChannelParams(), {"wlan0", "wlan1", "wlan2", "wlan3"});
   if ( IsSkipped() )
      return;
   air::LinkImpairments lossy;
   lossy.lossRate = 0.3;
   m_Channel->SetLink(0, 2, lossy);
   air::LinkImpairments late;
   late.delayMs = 30;
   m_Channel->SetLink(0, 3, late);

   t_shared_mem_rx_port_stats stats;
   shared_mem_rx_port_stats_reset(&stats);
   stats.interfacesCount = 4;
   int rx[4] = {-1, -1, -1, -1};
   for ( int i = 1; i <= 3; i++ )
   {
      rx[i] = init_wlan_interface_for_read(("wlan" + std::to_string(i)).c_str(), kPort);
      ASSERT_EQ(i, rx[i]);
   }
   const int N = 300;
   pid_t vehicle = RunOtherSide([]() {
      int fd = open_wlan_socket_for_write("wlan0");
      return (fd >= 0 && air::SendStream(fd, kPort, N, 0x02000000u, 200, 0, 0) == N) ? 0 : 3;
   });
   ASSERT_EQ(0, WaitOtherSide(vehicle));
   // Everything sent was taken and nothing waits for its delay any more.
   for ( int i = 0; i < 300 && (m_Channel->Counters().injected.load() < (uint64_t)N || m_Channel->PendingCount() > 0);
         i++ )
      usleep(10000);
   air::ReceiveResult got[4];
   for ( int i = 1; i <= 3; i++ )
      got[i] = air::ReceiveUntilIdle(rx[i], &stats, 200, 5000);
   m_Channel->Stop();

   const uint64_t dropped = m_Channel->Counters().dropped.load();
   ASSERT_GT(dropped, 0u);
   EXPECT_LT(dropped, (uint64_t)N);
   EXPECT_EQ(N, got[1].goodPackets);
   EXPECT_EQ(0u, stats.interfaces[1].totalLostPackets);
   EXPECT_EQ(N - (int)dropped, got[2].goodPackets);
   EXPECT_EQ(N - dropped, stats.interfaces[2].totalGoodPackets);
   EXPECT_GT(stats.interfaces[2].totalLostPackets, 0u);
   // The delayed pair: every frame, in order (a frame out of order would count as lost or old).
   EXPECT_EQ(N, got[3].goodPackets);
   EXPECT_EQ(0u, stats.interfaces[3].totalLostPackets);
   EXPECT_EQ(0x02000000u + N - 1, stats.interfaces[3].lastPacketIndex[2]);
   close_wlan_interfaces_for_read();
}

} // namespace
