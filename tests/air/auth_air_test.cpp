// The authenticated link end to end over the virtual air: the vehicle program seals a
// stream, the controller opens it into the receive statistics; ends that disagree refuse
// everything; an attacker node's forged and replayed frames are refused without touching the
// figures of the genuine stream.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "air_fixture.h"
#include <zarn/base.h>
#include <zarn/encr.h>
#include <zarn/hardware.h>
#include <zarn/radiolink.h>
#include <zarn/radiopackets2.h>
#include <zarn/shared_mem.h>
#include "link_sides.h"

namespace {

using air::ChannelParams;
using Bytes = std::vector<uint8_t>;

const int kPort = 5;
const int kPackets = 200;
const int kLength = 300;

ChannelParams Params(double loss = 0, double corrupt = 0, double dup = 0)
{
   ChannelParams p;
   p.lossRate = loss;
   p.corruptRate = corrupt;
   p.duplicateRate = dup;
   p.seed = 11;
   return p;
}

// Turns the authenticated mode on from a pass phrase (saved, or loaded back from the file).
bool AuthOn(const char* phrase, bool loadFromFile = false)
{
   if ( !spp(phrase) )
      return false;
   if ( loadFromFile )
   {
      rpp();
      if ( !lpp(nullptr, 0) )
         return false;
   }
   return 1 == radio_auth_enable_from_pass_phrase();
}

enum class Expect
{
   AllGood,    // every packet good, as on a plain link
   Lossy,      // dropped frames show as lost, as on a plain link
   Corrupted,  // damaged frames are bad, as on a plain link
   Duplicated, // a second copy of a packet is not delivered again, counted as a duplicate
   AllRefused, // nothing good: every packet counted as a CRC failure
};

struct AuthLinkCase
{
   const char* name;
   ChannelParams params;
   const char* txPhrase; // null: the vehicle sends plain packets
   const char* rxPhrase; // null: the controller has the mode off
   Expect expect;
   bool rxLoadsFile = false;
};

const AuthLinkCase kAuthLinkCases[] = {
   {"BothOn", Params(), "sky-high 42", "sky-high 42", Expect::AllGood},
   // The key comes from the text: a phrase loaded back padded to 8 still agrees.
   {"BothOnReceiverLoadsElevenCharacters", Params(), "eleven char", "eleven char", Expect::AllGood, true},
   {"BothOnLossy", Params(0.2), "sky-high 42", "sky-high 42", Expect::Lossy},
   {"BothOnCorrupting", Params(0, 0.15), "sky-high 42", "sky-high 42", Expect::Corrupted},
   {"BothOnDuplicating", Params(0, 0, 0.25), "sky-high 42", "sky-high 42", Expect::Duplicated},
   {"DifferentPassPhrases", Params(), "sky-high 42", "sky-low 42", Expect::AllRefused},
   {"VehicleOnControllerOff", Params(), "sky-high 42", nullptr, Expect::AllRefused},
   {"VehicleOffControllerOn", Params(), nullptr, "sky-high 42", Expect::AllRefused},
};

class AuthAirLink : public air::AirFixture, public ::testing::WithParamInterface<AuthLinkCase>
{
protected:
   void TearDown() override
   {
      radio_auth_disable();
      rpp();
      air::AirFixture::TearDown();
   }
};

void PrintTo(const AuthLinkCase& c, std::ostream* os)
{
   *os << c.name;
}

TEST_P(AuthAirLink, FiguresAsOnAPlainLinkOrEverythingRefused)
{
   const AuthLinkCase& c = GetParam();
   StartAir(c.params);
   if ( IsSkipped() )
      return;
   t_shared_mem_rx_port_stats stats;
   shared_mem_rx_port_stats_reset(&stats);
   stats.interfacesCount = 2;
   if ( c.rxPhrase )
   {
      ASSERT_TRUE(AuthOn(c.rxPhrase, c.rxLoadsFile));
   }
   int rxIndex = init_wlan_interface_for_read("wlan1", kPort);
   ASSERT_EQ(1, rxIndex);

   pid_t vehicle = RunOtherSide([&c]() {
      // The vehicle is its own program: nothing of the controller's mode carries over.
      radio_auth_disable();
      if ( c.txPhrase && !AuthOn(c.txPhrase) )
         return 2;
      int fd = open_wlan_socket_for_write("wlan0");
      if ( fd < 0 )
         return 3;
      return air::SendStream(fd, kPort, kPackets, 0x01000000u, kLength, 0, 0) == kPackets ? 0 : 4;
   });
   air::ReceiveResult r = air::ReceiveUntilIdle(rxIndex, &stats, 400, 20000);
   ASSERT_EQ(0, WaitOtherSide(vehicle));
   r = ReceiveAllDelivered(rxIndex, &stats, kPackets, r);
   m_Channel->Stop();

   air::ChannelCounters& ch = m_Channel->Counters();
   const t_rx_interface_stats& e = stats.interfaces[rxIndex];
   const uint32_t N = kPackets;
   const uint32_t sealed = c.txPhrase ? RADIO_AUTH_PACKET_OVERHEAD : 0;
   EXPECT_EQ((uint64_t)r.frames, ch.delivered.load());
   // The receiver counts a refused repeat as a bad packet; the statistics as a duplicate.
   EXPECT_EQ((uint32_t)r.badPackets, e.totalCrcFailedPackets + e.totalShortPackets + e.totalDuplicatePackets);
   switch ( c.expect )
   {
      case Expect::AllGood:
         EXPECT_EQ(N, e.totalGoodPackets);
         EXPECT_EQ(0u, e.totalLostPackets);
         EXPECT_EQ(0u, e.intervalBad);
         EXPECT_EQ(0x01000000u + N - 1, e.lastPacketIndex[1]);
         EXPECT_EQ(N * kLength, e.intervalPayloadBytes[1]);
         // The air carries the sealed packets: receive radiotap 16 + 802.11 24 bytes each.
         EXPECT_EQ(N * (kLength + sealed + 16 + 24), e.intervalBytesWithHeaders[1]);
         break;
      case Expect::Lossy:
         ASSERT_GT(ch.dropped.load(), 0u);
         EXPECT_EQ(N - ch.dropped.load(), e.totalGoodPackets);
         EXPECT_EQ(e.lastPacketIndex[1] - 0x01000000u + 1 - e.totalGoodPackets, e.totalLostPackets);
         EXPECT_EQ(0u, e.intervalBad);
         break;
      case Expect::Corrupted:
         ASSERT_GT(ch.corrupted.load(), 0u);
         EXPECT_EQ(ch.corrupted.load(), e.intervalBad);
         EXPECT_EQ(N - ch.corrupted.load(), e.totalGoodPackets);
         EXPECT_EQ(e.lastPacketIndex[1] - 0x01000000u + 1 - e.totalGoodPackets, e.totalLostPackets);
         break;
      case Expect::Duplicated:
         ASSERT_GT(ch.duplicated.load(), 0u);
         EXPECT_EQ(N, e.totalGoodPackets);
         EXPECT_EQ(ch.duplicated.load(), e.totalDuplicatePackets);
         EXPECT_EQ(0u, e.intervalBad);
         EXPECT_EQ(0u, e.totalLostPackets);
         break;
      case Expect::AllRefused:
         EXPECT_EQ(0u, e.totalGoodPackets);
         EXPECT_EQ(N, e.totalCrcFailedPackets);
         EXPECT_EQ(N, e.intervalBad);
         EXPECT_EQ(0u, e.totalLostPackets);
         EXPECT_EQ(0xFFFFFFFFu, e.lastPacketIndex[1]);
         break;
   }
   close_wlan_interfaces_for_read();
}

INSTANTIATE_TEST_SUITE_P(Air, AuthAirLink, ::testing::ValuesIn(kAuthLinkCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// An attacker node

class AuthAttack : public air::AirFixture
{
protected:
   void TearDown() override
   {
      radio_auth_disable();
      rpp();
      air::AirFixture::TearDown();
   }
   // Takes frames from the capture until idle, checking every packet; the packets of each
   // frame are recorded as they came off the air (before the check opens them in place).
   int ReceiveRecording(int nicIndex, t_shared_mem_rx_port_stats* stats, int idleMs, std::vector<Bytes>* recorded)
   {
      int frames = 0;
      for ( int quiet = 0; quiet < idleMs / 20; )
      {
         int length = 0;
         uint8_t* p = radio_process_wlan_data_in(nicIndex, &length);
         if ( nullptr == p )
         {
            usleep(20000);
            quiet++;
            continue;
         }
         quiet = 0;
         frames++;
         if ( recorded )
            recorded->push_back(Bytes(p, p + length));
         while ( length > 0 )
         {
            int used = packet_process_and_check(nicIndex, p, length, stats, nullptr);
            if ( used <= 0 )
               break;
            p += used;
            length -= used;
         }
      }
      return frames;
   }
   // The attacker puts packets on the air towards the controller's adapter (wlan1) in a data
   // frame of the link's port.
   void Inject(const Bytes& packets)
   {
      Bytes f = {0x08, 0x02, 0x00, 0x00, (uint8_t)(kPort * 2 + 1),
                 0,    0,    0,    0,    0,
                 0x13, 0x22, 0x33, 0x44, 0x55,
                 0x66, 0x13, 0x22, 0x33, 0x44,
                 0x55, 0x66, 0x00, 0x00};
      f.insert(f.end(), packets.begin(), packets.end());
      ASSERT_TRUE(m_Channel->Transmit(1, f.data(), f.size()));
   }
};

TEST_F(AuthAttack, ForgedAndReplayedFramesAreRefusedAndTheStreamsFiguresStay)
{
   StartAir(Params());
   if ( IsSkipped() )
      return;
   t_shared_mem_rx_port_stats stats;
   shared_mem_rx_port_stats_reset(&stats);
   stats.interfacesCount = 2;
   ASSERT_TRUE(AuthOn("sky-high 42"));
   int rxIndex = init_wlan_interface_for_read("wlan1", kPort);
   ASSERT_EQ(1, rxIndex);

   pid_t vehicle = RunOtherSide([]() {
      if ( !AuthOn("sky-high 42") )
         return 2;
      int fd = open_wlan_socket_for_write("wlan0");
      if ( fd < 0 )
         return 3;
      return air::SendStream(fd, kPort, kPackets, 0x01000000u, kLength, 0, 0) == kPackets ? 0 : 4;
   });
   std::vector<Bytes> recorded;
   int frames = ReceiveRecording(rxIndex, &stats, 600, &recorded);
   ASSERT_EQ(0, WaitOtherSide(vehicle));
   frames += ReceiveRecording(rxIndex, &stats, 400, &recorded);
   ASSERT_EQ(kPackets, frames);
   const t_rx_interface_stats before = stats.interfaces[rxIndex];
   ASSERT_EQ((uint32_t)kPackets, before.totalGoodPackets);
   t_radio_auth_counters c0;
   radio_auth_get_counters(&c0);

   // 1. Plain packets with a valid CRC, one of them far ahead in the stream (on a plain link
   //    it would add millions of lost packets), as remote-control packets would be forged.
   for ( uint32_t index : {0x01000000u + kPackets, 0x01FFFFF0u, 0x00000001u} )
   {
      Bytes p = air::MakePacket(index, 64);
      packet_compute_crc(p.data(), (int)p.size());
      Inject(p);
   }
   // 2. Recorded packets changed (a payload byte, the stream index, the aux value) with the
   //    outer CRC and its mark made valid again; and a made-up sealed packet.
   for ( int at : {60, 6, 14} )
   {
      Bytes p = recorded[at];
      p[at] ^= 0x01;
      uint32_t crc = base_compute_crc32(p.data() + 4, (int)p.size() - 4) ^ RADIO_AUTH_CRC_MARK;
      memcpy(p.data(), &crc, 4);
      Inject(p);
   }
   Bytes madeUp = recorded[5];
   for ( size_t i = 24; i < madeUp.size(); i++ )
      madeUp[i] = (uint8_t)(i * 31);
   uint32_t crc = base_compute_crc32(madeUp.data() + 4, (int)madeUp.size() - 4) ^ RADIO_AUTH_CRC_MARK;
   memcpy(madeUp.data(), &crc, 4);
   Inject(madeUp);
   // 3. Recorded frames replayed as they were: the first, the last, and a run of ten. They
   //    are packets taken before: not delivered again, counted as duplicates.
   std::vector<int> replayed = {0, kPackets - 1};
   for ( int i = 100; i < 110; i++ )
      replayed.push_back(i);
   for ( int i : replayed )
      Inject(recorded[i]);

   const int forged = 3 + 4;
   const int attacks = forged + (int)replayed.size();
   ASSERT_EQ(attacks, ReceiveRecording(rxIndex, &stats, 400, nullptr));
   m_Channel->Stop();

   const t_rx_interface_stats& e = stats.interfaces[rxIndex];
   EXPECT_EQ(before.totalGoodPackets, e.totalGoodPackets);
   EXPECT_EQ(before.totalLostPackets, e.totalLostPackets);
   EXPECT_EQ(before.intervalLost, e.intervalLost);
   EXPECT_EQ(before.intervalAuxSum, e.intervalAuxSum);
   EXPECT_EQ(0, memcmp(before.lastPacketIndex, e.lastPacketIndex, sizeof(e.lastPacketIndex)));
   EXPECT_EQ(before.totalCrcFailedPackets + forged, e.totalCrcFailedPackets);
   EXPECT_EQ(before.intervalBad + forged, e.intervalBad);
   EXPECT_EQ(before.totalDuplicatePackets + replayed.size(), e.totalDuplicatePackets);
   t_radio_auth_counters c1;
   radio_auth_get_counters(&c1);
   EXPECT_EQ(c0.refusedPlain + 3, c1.refusedPlain);
   EXPECT_EQ(c0.refusedForged + 4, c1.refusedForged);
   EXPECT_EQ(c0.refusedReplayed + replayed.size(), c1.refusedReplayed);
   EXPECT_EQ(c0.opened, c1.opened);
   close_wlan_interfaces_for_read();
}

} // namespace
