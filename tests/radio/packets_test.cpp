// Framing, packet checks and the pipe reader, on buffers and pipes (no radio needed).
#include <gtest/gtest.h>
#include <pcap/pcap.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <map>
#include <vector>

#include "core/byte_order.h"
#include <zarn/encr.h>
#include <zarn/hardware.h>
#include <zarn/radiolink.h>
#include <zarn/radiopackets2.h>
#include <zarn/shared_mem.h>
#include "link_sides.h"
#include "nic_file.h"
#include "test_helpers.h"

namespace {

using testhelp::concat;

using Bytes = std::vector<uint8_t>;

// Tests the radio packet code from both ends: the headers and CRCs that radio_build_packet writes,
// and how received bytes are accepted, counted, reassembled from a pipe, filtered and stripped of
// their frame check sequence. Packet makes the raw packet, WithCrc or Build completes it, and a
// test then compares the bytes or reads the counters in m_Stats. Data rate and frame flags are set
// by separate calls before Build, so each framing test sets its own. The pipe tests carry buffer
// and held count from one read to the next.
Bytes Packet(uint32_t index, int total, uint16_t aux = 0, uint8_t flags = 0)
{
   return air::MakePacket(index, total, aux, flags);
}

// Stores the CRC in the packet's first 4 bytes, taken over the whole packet when crcLength is
// negative. Any change to the header has to come before this call, or the CRC no longer fits.
Bytes WithCrc(Bytes p, int crcLength = -1)
{
   packet_compute_crc(p.data(), crcLength < 0 ? (int)p.size() : crcLength);
   return p;
}

Bytes Build(const Bytes& data, int port = 5, int encrypt = 0)
{
   // Room for the largest headers, filled with 0xEE so that a header byte the builder leaves
   // unwritten does not pass for a zero. The returned length then cuts the rest off.
   Bytes out(data.size() + RADIO_MAX_FRAME_HEADERS_LENGTH, 0xEE);
   int len = radio_build_packet(out.data(), data.data(), (int)data.size(), port, encrypt);
   out.resize(len);
   return out;
}

// A temporary install directory whose NIC info file lists two interfaces, so the lazy
// interface list is loaded from it and never discovered from the machine.
class Packets : public ::testing::Test
{
protected:
   void SetUp() override
   {
      m_Dir = air::MakeInstallDir("packets");
      // Written before the flag is reset, so the next lookup finds the file. Its two names agree
      // with the interface count of 2 set below.
      air::WriteNicFile({"wlan0", "wlan1"});
      hardware_reset_nic_enumerated_flag();
      shared_mem_rx_port_stats_reset(&m_Stats);
      m_Stats.interfacesCount = 2;
      rpp();
   }
   void TearDown() override { air::RemoveInstallDir(m_Dir); }
   std::string m_Dir;
   t_shared_mem_rx_port_stats m_Stats;
};

// ---------------------------------------------------------------------------------------
// Transmit headers

struct RateCase
{
   const char* name;
   // Positive rates are in Mbps with 5 standing for 5.5, and 0 means the default of 6. Negative
   // rates choose an MCS index: -1 is index 0 and -3 is index 2.
   int rate;
   int flags;
   int radiotapLength;
   int byteOffset; // rate byte (legacy) or MCS index (MCS)
   // Legacy rates are written in steps of 0.5 Mbps: 6 gives 12, 5.5 gives 11 and 54 gives 108.
   uint8_t value;
};

// Flag 0x01 selects the MCS header even for a positive rate; 24 has no MCS index of its own, so
// index 0 is sent.
const RateCase kRateCases[] = {
   {"Default0Is6Mbps", 0, 0x40, 12, 8, 12},  {"Rate5Is5_5Mbps", 5, 0x40, 12, 8, 11},
   {"Rate54", 54, 0x40, 12, 8, 108},         {"NegativeMeansMcs0", -1, 0x40, 13, 12, 0},
   {"Mcs2AfterFlags0", -3, 0x00, 13, 12, 2}, {"Flag01ForcesMcsHeader", 24, 0x41, 13, 12, 0},
};

class FramingRate : public Packets, public ::testing::WithParamInterface<RateCase>
{};
void PrintTo(const RateCase& c, std::ostream* os)
{
   *os << c.name;
}

TEST_P(FramingRate, SelectsRadiotapHeaderAndRate)
{
   const RateCase& c = GetParam();
   radio_set_out_datarate(c.rate);
   radio_set_frames_flags(c.flags);
   Bytes frame = Build(Packet(1, 40));
   // Radiotap header, 24-byte 802.11 header and the 40-byte packet, with nothing between or after
   // them.
   ASSERT_EQ((size_t)(c.radiotapLength + 24 + 40), frame.size());
   // Low byte of the length field in the radiotap header, by which a receiver finds the 802.11
   // header.
   EXPECT_EQ(c.radiotapLength, frame[2]);
   EXPECT_EQ(c.value, frame[c.byteOffset]);
   if ( c.radiotapLength == 13 )
   {
      // The present word lists the fields that follow. Bits 15 and 19 announce the TX flags and
      // MCS fields; the legacy header has bits 2 and 15, a rate instead of MCS.
      EXPECT_EQ(0x00088000u, load_le32(frame.data() + 4));
      EXPECT_EQ(0x08, frame[8]);
      EXPECT_EQ(0x37, frame[10]);
   }
   else
      EXPECT_EQ(0x00008004u, load_le32(frame.data() + 4));
}

INSTANTIATE_TEST_SUITE_P(Packets, FramingRate, ::testing::ValuesIn(kRateCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Packets, FrameFlagsSetStbcAndLdpcBits)
{
   // Rate -2 is MCS index 1, which has to survive the flag bits, as the last check shows.
   radio_set_out_datarate(-2);
   // On top of 0x41, flag 0x02 sets bit 0x20 of the MCS flags byte and flag 0x04 sets bit 0x10;
   // 0x47 sets both, giving 0x30.
   radio_set_frames_flags(0x43);
   EXPECT_EQ(0x20, Build(Packet(1, 30))[11]);
   radio_set_frames_flags(0x45);
   EXPECT_EQ(0x10, Build(Packet(1, 30))[11]);
   radio_set_frames_flags(0x47);
   Bytes f = Build(Packet(1, 30));
   EXPECT_EQ(0x30, f[11]);
   EXPECT_EQ(1, f[12]);
}

struct HeaderCase
{
   int flags;
   size_t length;
   uint8_t fc0, fc1;
};

TEST_F(Packets, FrameFlagsSelect80211HeaderAndPortByte)
{
   // Flag 0x40 selects the 24-byte header and wins over the others, as 0x60 and 0xC0 show. Without
   // it 0x80 gives the 5-byte header starting 0xB4, also when 0x20 is set, and 0x20 alone the one
   // starting 0x08 0x01. With none of the three the 24-byte header is used.
   const HeaderCase cases[] = {
      {0xA0, 5, 0xB4, 0x01},  {0x60, 24, 0x08, 0x02}, {0x20, 5, 0x08, 0x01},
      {0x00, 24, 0x08, 0x02}, {0x80, 5, 0xB4, 0x01},  {0xC0, 24, 0x08, 0x02},
   };
   // A legacy rate keeps the radiotap header at 12 bytes, so the 802.11 header starts at f[12] in
   // every case.
   radio_set_out_datarate(12);
   for ( const HeaderCase& h : cases )
   {
      // Both ends of the port range: 127 gives 127 * 2 + 1 = 255, the most that one byte holds.
      for ( int port : {0, 3, 127} )
      {
         radio_set_frames_flags(h.flags);
         Bytes f = Build(Packet(1, 30), port);
         SCOPED_TRACE(testing::Message() << "flags " << h.flags << " port " << port);
         ASSERT_EQ(12 + h.length + 30, f.size());
         EXPECT_EQ(h.fc0, f[12]);
         EXPECT_EQ(h.fc1, f[13]);
         EXPECT_EQ(0, f[14] | f[15]);
         // Byte 4 of the 802.11 header, the one that the capture filter compares.
         EXPECT_EQ((uint8_t)(port * 2 + 1), f[16]);
         if ( h.length == 24 )
         {
            // Only the long header has room for addresses; these sit at its bytes 10 and 16.
            const uint8_t addr[6] = {0x13, 0x22, 0x33, 0x44, 0x55, 0x66};
            EXPECT_EQ(0, memcmp(addr, &f[22], 6));
            EXPECT_EQ(0, memcmp(addr, &f[28], 6));
         }
      }
   }
   // Puts back the flags that most framing cases use, because the setting outlasts this test.
   radio_set_frames_flags(0x40);
}

TEST_F(Packets, BuildStoresCrcOfEachPacketAndLeavesDataUnchanged)
{
   radio_set_out_datarate(12);
   radio_set_frames_flags(0x40);
   Bytes headerOnly = Packet(3, 60, 0, PACKET_FLAGS_HEADER_ONLY_CRC);
   // The packets lie back to back, and the builder finds the next one from the total length of the
   // one before.
   Bytes data = concat({Packet(1, 30), Packet(2, 50), headerOnly});
   Bytes copy = data;
   Bytes f = Build(data);
   EXPECT_EQ(copy, data);
   ASSERT_EQ(12 + 24 + data.size(), f.size());
   // Behind 12 + 24 header bytes. The packets start at 0, 30 and 80; each begins with its 4-byte
   // CRC, so the comparison below starts 4 bytes into each.
   const uint8_t* p = f.data() + 36;
   EXPECT_EQ(1, packet_check_crc(p, 30));
   EXPECT_EQ(1, packet_check_crc(p + 30, 50));
   EXPECT_EQ(1, packet_check_crc(p + 80, 24)); // header-only CRC: the first 24 bytes
   // Apart from the CRC fields the packets are copied as they are.
   for ( size_t at : {4u, 34u, 84u} )
      EXPECT_EQ(0, memcmp(p + at, data.data() + at, 26)) << at;
}

TEST_F(Packets, BuildStopsAtAPacketThatDoesNotFit)
{
   Bytes second = Packet(2, 50);
   // Low byte of the total length: 200 claimed where 50 bytes are left.
   second[12] = 200; // claims more than is there
   Bytes data = concat({Packet(1, 30), second});
   Bytes f = Build(data);
   // Counted from the end of the frame, so it holds whatever headers are in front.
   const uint8_t* p = f.data() + f.size() - data.size();
   EXPECT_EQ(1, packet_check_crc(p, 30));
   // Compared from byte 0, CRC field included: the packet is sent along, but no CRC is written
   // into it.
   EXPECT_EQ(0, memcmp(p + 30, second.data(), second.size()));
}

TEST_F(Packets, EncipheredPacketsCheckOnlyWithTheSamePassPhrase)
{
   ASSERT_EQ(1, spp("pass phrase 1"));
   Bytes plain = concat({Packet(10, 80), Packet(11, 40)});
   Bytes f = Build(plain, 5, 1);
   uint8_t* p = f.data() + f.size() - plain.size();
   EXPECT_EQ(PACKET_FLAGS_ENCRYPTED, p[4] & PACKET_FLAGS_ENCRYPTED);
   // Bytes 16 to 79 are the rest of the 80-byte packet and must have changed.
   EXPECT_NE(0, memcmp(p + 16, plain.data() + 16, 64));
   // The comparison starts at 6 because the flags at byte 4 differ: the builder has set the
   // encrypted bit there.
   EXPECT_EQ(0, memcmp(p + 6, plain.data() + 6, 10)); // bytes before 16 stay readable

   // Taken before the first check, which deciphers p in place. The later checks need the bytes
   // still enciphered.
   Bytes wrong(p, p + plain.size());
   int crcOk = 5;
   EXPECT_EQ(80, packet_process_and_check(1, p, (int)plain.size(), &m_Stats, &crcOk));
   EXPECT_EQ(1, crcOk);
   EXPECT_EQ(0, memcmp(p + 16, plain.data() + 16, 64));
   EXPECT_EQ(40, packet_process_and_check(1, p + 80, 40, &m_Stats, nullptr));

   ASSERT_EQ(1, spp("pass phrase 2"));
   // Wrong pass phrases show up as a CRC failure, so nothing is delivered and the packet counts as
   // failed, not as short.
   EXPECT_EQ(0, packet_process_and_check(1, wrong.data(), (int)wrong.size(), &m_Stats, &crcOk));
   EXPECT_EQ(0, crcOk);
   rpp();
   EXPECT_EQ(0, packet_process_and_check(1, wrong.data() + 80, 40, &m_Stats, nullptr));
   // One failure under the other pass phrase and one after rpp; the two good ones are the packets
   // checked with the right phrase.
   EXPECT_EQ(2u, m_Stats.interfaces[1].totalCrcFailedPackets);
   EXPECT_EQ(2u, m_Stats.interfaces[1].totalGoodPackets);
}

// ---------------------------------------------------------------------------------------
// Packet checks

enum class Outcome
{
   // Nothing was handed over, so neither a good nor a bad packet is counted.
   Ignored,
   // Fewer bytes than a header, or a total length below the header or beyond the bytes given.
   Short,
   CrcFailed,
   Good
};

struct CheckCase
{
   const char* name;
   Bytes bytes;
   int length; // bytes handed over (<= bytes.size())
   Outcome outcome;
   // Length of the accepted packet, by which a caller steps to the next one; 0 when refused.
   int result;
};

Bytes HeaderOnly(uint16_t headersLength)
{
   Bytes p = Packet(1, 64, 0, PACKET_FLAGS_HEADER_ONLY_CRC);
   // The length covered by the CRC, low byte first in bytes 10 and 11.
   p[10] = headersLength & 0xFF;
   p[11] = headersLength >> 8;
   // With 24 only the header is protected, so the damage at byte 40 goes unnoticed and the packet
   // is good. 3 is less than the CRC field itself and 65 more than the packet's 64 bytes; both
   // have to be refused.
   p = WithCrc(p, headersLength >= 4 && headersLength <= 64 ? headersLength : 64);
   p[40] ^= 0xFF; // outside the protected bytes
   return p;
}

Bytes Damaged(Bytes p, size_t at)
{
   // Works on a copy. A single flipped bit always changes a CRC, and at byte 0 it hits the stored
   // CRC instead of the data.
   p[at] ^= 0x01;
   return p;
}

const CheckCase kCheckCases[] = {
   {"Empty", WithCrc(Packet(1, 24)), 0, Outcome::Ignored, 0},
   {"ShorterThanHeader", WithCrc(Packet(1, 24)), 20, Outcome::Short, 0},
   {"TotalBeyondBuffer", WithCrc(Packet(1, 30)), 24, Outcome::Short, 0},
   {"TotalBelowHeader",
    [] {
       Bytes p = Packet(1, 40);
       // A total of 10 is less than the 24-byte header. The CRC is computed afterwards, leaving
       // the length as the only thing wrong.
       p[12] = 10;
       return WithCrc(p);
    }(),
    40, Outcome::Short, 0},
   {"WrongCrc", Damaged(WithCrc(Packet(1, 40)), 30), 40, Outcome::CrcFailed, 0},
   {"DamagedCrcField", Damaged(WithCrc(Packet(1, 40)), 0), 40, Outcome::CrcFailed, 0},
   {"HeaderOnlyCrcIgnoresPayload", HeaderOnly(24), 64, Outcome::Good, 64},
   {"HeaderOnlyCrcBelow4", HeaderOnly(3), 64, Outcome::CrcFailed, 0},
   {"HeaderOnlyCrcBeyondTotal", HeaderOnly(65), 64, Outcome::CrcFailed, 0},
   {"Good", WithCrc(Packet(1, 40, 300)), 40, Outcome::Good, 40},
   {"GoodFollowedByMore", concat({WithCrc(Packet(1, 40, 300)), Packet(2, 60)}), 100, Outcome::Good, 40},
};

class PacketCheck : public Packets, public ::testing::WithParamInterface<CheckCase>
{};
void PrintTo(const CheckCase& c, std::ostream* os)
{
   *os << c.name;
}

TEST_P(PacketCheck, CountsByOutcome)
{
   const CheckCase& c = GetParam();
   // A heap copy of exactly the bytes handed over: ASan sees any read past them.
   Bytes buf(c.bytes.begin(), c.bytes.begin() + c.length);
   // Neither 0 nor 1, so the check below proves that the value is written in every outcome, the
   // empty input included.
   int crcOk = 7;
   EXPECT_EQ(c.result, packet_process_and_check(1, buf.empty() ? nullptr : buf.data(), c.length, &m_Stats, &crcOk));
   const t_rx_interface_stats& e = m_Stats.interfaces[1];
   EXPECT_EQ(c.outcome == Outcome::Good ? 1 : 0, crcOk);
   EXPECT_EQ(c.outcome == Outcome::Short ? 1u : 0u, e.totalShortPackets);
   EXPECT_EQ(c.outcome == Outcome::CrcFailed ? 1u : 0u, e.totalCrcFailedPackets);
   EXPECT_EQ((c.outcome == Outcome::Short || c.outcome == Outcome::CrcFailed) ? 1u : 0u, e.intervalBad);
   EXPECT_EQ(c.outcome == Outcome::Good ? 1u : 0u, e.totalGoodPackets);
   EXPECT_EQ(c.outcome == Outcome::Good ? 1u : 0u, e.intervalGood);
   EXPECT_EQ(c.outcome == Outcome::Good ? 1u : 0u, e.totalReceivedPackets);
   // Slot 0 belongs to stream 0, since the top byte of packet index 1 is 0.
   EXPECT_EQ(c.outcome == Outcome::Good ? (uint32_t)c.result : 0u, e.intervalPayloadBytes[0]);
   // The packets came in on interface 1; interface 0 must stay untouched.
   EXPECT_EQ(0u, m_Stats.interfaces[0].intervalBad + m_Stats.interfaces[0].intervalGood);
}

INSTANTIATE_TEST_SUITE_P(Packets, PacketCheck, ::testing::ValuesIn(kCheckCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct LossCase
{
   const char* name;
   std::vector<uint32_t> indices;
   uint32_t totalLost;
   uint32_t maxRun;
   uint32_t lastIndex;      // newest index of the stream of the last packet
   uint32_t duplicates = 0; // repeats of the stream's last index: accepted, not counted good
   // The last index of its stream before the first packet.
   uint32_t startLast = RX_PORT_STATS_NO_PACKET_INDEX;
};

// A sender's packets first .. first + count - 1, one in each dropEvery of them lost on the way
// (none of the first and the last).
std::vector<uint32_t> Run(uint32_t first, uint32_t count, uint32_t dropEvery = 0)
{
   std::vector<uint32_t> v;
   for ( uint32_t i = 0; i < count; i++ )
      if ( (0 == dropEvery) || (i % dropEvery != dropEvery / 2) )
         v.push_back(first + i);
   return v;
}

std::vector<uint32_t> Join(std::initializer_list<std::vector<uint32_t>> parts)
{
   std::vector<uint32_t> all;
   for ( const auto& p : parts )
      all.insert(all.end(), p.begin(), p.end());
   return all;
}

const uint32_t kHourAt1000PerSecond = 3600000;

// A late or repeated packet counts nothing and keeps the newest index as the stream's last, so
// the loss never exceeds the packets that never came plus those that came late.
const LossCase kLossCases[] = {
   {"FromResetIndex0", {0, 1, 2}, 0, 0, 2},
   {"FromResetIndex5", {5}, 5, 5, 5},
   {"GapOfThreeOnStream1", {0x01000000, 0x01000003}, 2, 2, 0x01000003},
   {"FirstPacketOfStream2", {0x02000000, 0x02000001}, 0, 0, 0x02000001},
   {"FirstPacketOfStream3At4", {0x03000004}, 4, 4, 0x03000004},
   {"OneStepBack", {4, 5, 4}, 4, 4, 5},
   {"Duplicate", {0, 1, 1, 2}, 0, 0, 2, 1},
   {"DuplicatesOnTwoStreams", {3, 0x01000007, 0x01000007, 3, 3, 4}, 10, 7, 4, 3},
   // 2 and 4 never came, 3 came late: the gap before 5 stays counted, 6 follows 5.
   {"LateArrival", {0, 1, 5, 3, 6}, 3, 3, 6},
   // 5 comes five places late: only the gap it left counts, once.
   {"ArrivesFivePlacesLate", {0, 1, 2, 3, 4, 6, 7, 8, 9, 10, 5, 11}, 1, 1, 11},
   {"LateRunThenInOrder", {0, 4, 1, 2, 3, 5}, 3, 3, 5},
   {"StreamsCountedApart", {0, 0x01000000, 1, 0x01000002, 2}, 1, 1, 2},
   {"StreamAbove3CountsAsStream0", {0x07000000, 0x07000002}, 1, 1, 0x07000002},
   {"IndexWrapsAround", {0xFFFFFFFD, 0xFFFFFFFE, 0x00000001}, 0xFFFFFD + 2, 0xFFFFFD, 0x00000001},
   {"LateAcrossTheWrap", {0xFFFFFFFE, 0x00000001, 0xFFFFFFFF, 0x00000002}, 0xFFFFFE + 2, 0xFFFFFE, 0x00000002},
   // A sender that starts again lower: the step back costs nothing, the losses after it count.
   {"SenderRestartsLower", Join({Run(0, 5000), Run(0, 2000, 10)}), 200, 1, 1999},
   {"RestartAtZeroAfterAnHour", Run(0, 2000, 10), 200, 1, 1999, 0, kHourAt1000PerSecond},
   {"BothStreamsRestart",
    {5000, 0x01005000, 0, 0x01000000, 1, 0x01000001, 3, 0x01000002},
    5000 + 0x5000 + 1,
    0x5000,
    0x01000002},
   // One packet far from its stream (forged, or from another sender) neither counts nor moves the
   // index: the real sequence after it is counted as if it had not come.
   {"LoneForgedFarAhead", Join({Run(0, 100), {99u + 0x7FFFFFF0u}, Run(100, 20000, 10)}), 2000, 1, 20099},
   {"LoneForgedFarBehind", Join({Run(0, 5000), {4999u - 0x40000000u}, Run(5000, 20000, 10)}), 2000, 1, 24999},
   {"FarPacketsApartAreNoSequence", {0, 1, 50000, 2, 50001, 3}, 0, 0, 3},
   // An outage of any length, then the sender's next packets: the whole outage is lost.
   {"LongOutageCounted", {0, 1, 1000000, 1000001, 1000003}, 999998 + 1, 999998, 1000003},
   {"OutageAcrossTheWrap", {0x00010000, 0x00010001}, 0x11000 - 1, 0x11000 - 1, 0x00010001, 0, 0xFFFFF000},
   // The bounds: a jump up to the bound is lost at once, a step back within the window is late.
   {"JumpAtTheBound",
    {0, PACKET_INDEX_JUMP_BOUND},
    PACKET_INDEX_JUMP_BOUND - 1,
    PACKET_INDEX_JUMP_BOUND - 1,
    PACKET_INDEX_JUMP_BOUND},
   {"LoneJumpBeyondTheBound", {0, PACKET_INDEX_JUMP_BOUND + 1}, 0, 0, 0},
   {"LateAtTheWindow", {3000, 3000 - PACKET_INDEX_LATE_WINDOW, 3001 - PACKET_INDEX_LATE_WINDOW}, 3000, 3000, 3000},
   {"RestartBeyondTheWindow",
    {3000, 2998 - PACKET_INDEX_LATE_WINDOW, 2999 - PACKET_INDEX_LATE_WINDOW},
    3000,
    3000,
    2999 - PACKET_INDEX_LATE_WINDOW},
};

class PacketLoss : public Packets, public ::testing::WithParamInterface<LossCase>
{};
void PrintTo(const LossCase& c, std::ostream* os)
{
   *os << c.name;
}

TEST_P(PacketLoss, CountsGapsPerStream)
{
   const LossCase& c = GetParam();
   uint32_t auxSum = 0;
   std::map<uint32_t, uint32_t> lastOfStream;
   if ( RX_PORT_STATS_NO_PACKET_INDEX != c.startLast )
      m_Stats.interfaces[0].lastPacketIndex[(c.startLast >> 24) < 4 ? (c.startLast >> 24) : 0] = c.startLast;
   for ( uint32_t idx : c.indices )
   {
      Bytes p = WithCrc(Packet(idx, 32, (uint16_t)(idx & 0xFF)));
      // A duplicate's aux value is not summed again.
      uint32_t stream = (idx >> 24) < 4 ? (idx >> 24) : 0;
      if ( !lastOfStream.count(stream) || lastOfStream[stream] != idx )
         auxSum += idx & 0xFF;
      lastOfStream[stream] = idx;
      ASSERT_EQ(32, packet_process_and_check(0, p.data(), 32, &m_Stats, nullptr));
   }
   const t_rx_interface_stats& e = m_Stats.interfaces[0];
   EXPECT_EQ(c.totalLost, e.totalLostPackets);
   EXPECT_EQ(c.totalLost, e.intervalLost);
   EXPECT_EQ(c.maxRun, e.intervalMaxLostRun);
   EXPECT_EQ(auxSum, e.intervalAuxSum);
   EXPECT_EQ((uint32_t)c.indices.size() - c.duplicates, e.totalGoodPackets);
   EXPECT_EQ((uint32_t)c.indices.size() - c.duplicates, e.intervalGood);
   EXPECT_EQ(c.duplicates, e.totalDuplicatePackets);
   EXPECT_EQ((uint32_t)c.indices.size(), e.totalReceivedPackets);
   uint32_t last = c.indices.back();
   uint32_t s = (last >> 24) < 4 ? (last >> 24) : 0;
   EXPECT_EQ(c.lastIndex, e.lastPacketIndex[s]);
}

INSTANTIATE_TEST_SUITE_P(Packets, PacketLoss, ::testing::ValuesIn(kLossCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Packets, GoodPacketTakesSignalAndRateOfItsInterface)
{
   hw_nic_info_t* nic = hardware_get_nic_info(1);
   ASSERT_NE(nullptr, nic);
   // The check takes signal and rate from this interface record, where they must stand before the
   // packet is processed.
   nic->rxSignalDbm = -70;
   nic->rxRate = 0x16C;
   Bytes p = WithCrc(Packet(0, 40));
   ASSERT_EQ(40, packet_process_and_check(1, p.data(), 40, &m_Stats, nullptr));
   EXPECT_EQ(-70, m_Stats.interfaces[1].lastDbm);
   // Only the low byte fits the field: 0x16C becomes 0x6C.
   EXPECT_EQ(0x6C, m_Stats.interfaces[1].lastDataRate);
   // The value after a reset, which shows that the other interface was not touched.
   EXPECT_EQ(-128, m_Stats.interfaces[0].lastDbm);
}

// Sibling programs read the capture handle from the record where a pointer fits its 32 bits (the
// boards); elsewhere the record only marks an open capture. The file never keeps a handle.
TEST_F(Packets, CaptureHandleSitsInTheRecordWhereAPointerFits)
{
   hw_nic_info_t* nic = hardware_get_nic_info(1);
   ASSERT_NE(nullptr, nic);
   // Only its address serves as the handle; nothing is captured through it.
   int handle = 0;
   hardware_nic_set_capture_handle(nic, &handle);
   EXPECT_EQ(&handle, hardware_nic_get_capture_handle(nic));
   // With 64-bit pointers the record holds just 1, yet the getter above still returns the full
   // address.
   uint32_t expected = sizeof(void*) <= sizeof(uint32_t) ? (uint32_t)(uintptr_t)&handle : 1u;
   EXPECT_EQ(expected, nic->captureHandle);

   hardware_save_nics();
   hw_nic_info_t stored;
   FILE* f = fopen("config/current_nics.cfg", "rb");
   ASSERT_NE(nullptr, f);
   // Skips 4 leading bytes and the first record to reach the second interface.
   ASSERT_EQ(0, fseek(f, 4 + (long)sizeof(hw_nic_info_t), SEEK_SET));
   ASSERT_EQ(1u, fread(&stored, sizeof(stored), 1, f));
   fclose(f);
   EXPECT_EQ(0, strcmp("wlan1", stored.szName));
   // The handle is still open in memory at this point, so the 0 comes from saving and not from
   // closing.
   EXPECT_EQ(0u, stored.captureHandle);

   hardware_nic_set_capture_handle(nic, nullptr);
   EXPECT_EQ(0u, nic->captureHandle);
   EXPECT_EQ(nullptr, hardware_nic_get_capture_handle(nic));
}

TEST_F(Packets, WithoutStatsOrWithAnIndexOutsideTheRecordNothingIsCounted)
{
   Bytes p = WithCrc(Packet(9, 40));
   int crcOk = 0;
   EXPECT_EQ(40, packet_process_and_check(0, p.data(), 40, nullptr, &crcOk));
   EXPECT_EQ(1, crcOk);
   // Snapshot for the byte-wise comparison at the end, which would show a write for index 6, 7 or
   // -1 in any part of the record.
   t_shared_mem_rx_port_stats before = m_Stats;
   EXPECT_EQ(40, packet_process_and_check(6, p.data(), 40, &m_Stats, nullptr));
   EXPECT_EQ(40, packet_process_and_check(-1, p.data(), 40, &m_Stats, nullptr));
   Bytes bad = Damaged(p, 33);
   EXPECT_EQ(0, packet_process_and_check(7, bad.data(), 40, &m_Stats, nullptr));
   EXPECT_EQ(0, memcmp(&before, &m_Stats, sizeof(before)));
}

// ---------------------------------------------------------------------------------------
// Pipe reader

class PacketPipe : public ::testing::Test
{
protected:
   void SetUp() override { ASSERT_EQ(0, pipe(m_Fd)); }
   void TearDown() override
   {
      close(m_Fd[0]);
      close(m_Fd[1]);
   }
   // One write for the whole block. The tests write at most 1600 bytes before reading, so it does
   // not block on a full pipe.
   void Write(const Bytes& b) { ASSERT_EQ((ssize_t)b.size(), write(m_Fd[1], b.data(), b.size())); }
   // m_Buffer and m_Held carry unfinished or further packets over to the next call. The result is
   // m_Out or null.
   uint8_t* Read(int timeoutUs = 1000) { return try_read_pipe(m_Fd[0], timeoutUs, m_Buffer, &m_Held, m_Out); }
   int m_Fd[2];
   uint8_t m_Buffer[MAX_PACKET_TOTAL_SIZE];
   uint8_t m_Out[MAX_PACKET_TOTAL_SIZE];
   int m_Held = 0;
};

TEST_F(PacketPipe, TwoPacketsInOneReadAreDeliveredOneByOne)
{
   Bytes a = WithCrc(Packet(1, 100)), b = WithCrc(Packet(2, 60));
   // 160 bytes are read at once; the first packet takes 100 and leaves 60 held.
   Write(concat({a, b}));
   ASSERT_EQ(m_Out, Read());
   EXPECT_EQ(0, memcmp(m_Out, a.data(), a.size()));
   EXPECT_EQ(60, m_Held);
   // The second is already held: delivered with the pipe empty, without waiting.
   ASSERT_EQ(m_Out, Read(0));
   EXPECT_EQ(0, memcmp(m_Out, b.data(), b.size()));
   EXPECT_EQ(0, m_Held);
   EXPECT_EQ(nullptr, Read(0));
}

TEST_F(PacketPipe, PacketSplitOverWritesIsDeliveredWhenComplete)
{
   Bytes a = WithCrc(Packet(1, 300));
   // 10 bytes end before the length field at byte 12, so not even the packet's size is known yet.
   Write(Bytes(a.begin(), a.begin() + 10));
   EXPECT_EQ(nullptr, Read());
   EXPECT_EQ(10, m_Held);
   Write(Bytes(a.begin() + 10, a.begin() + 200));
   EXPECT_EQ(nullptr, Read());
   Write(Bytes(a.begin() + 200, a.end()));
   ASSERT_EQ(m_Out, Read());
   EXPECT_EQ(0, memcmp(m_Out, a.data(), a.size()));
}

TEST_F(PacketPipe, DamagedOrOversizedPacketDropsEverythingHeld)
{
   // The intact second packet is lost as well: after a damaged one there is no reliable place to
   // look for the next start.
   Write(concat({Damaged(WithCrc(Packet(1, 100)), 50), WithCrc(Packet(2, 60))}));
   EXPECT_EQ(nullptr, Read());
   EXPECT_EQ(0, m_Held);

   Bytes big = WithCrc(Packet(3, 100));
   // 0x0641 is 1601, one more than the buffer can take; such a packet could never be completed.
   big[12] = 0x41;
   big[13] = 0x06; // 1601
   Write(big);
   EXPECT_EQ(nullptr, Read());
   EXPECT_EQ(0, m_Held);

   // The pipe must work again at once, with the next packet starting at an empty buffer.
   Bytes good = WithCrc(Packet(4, 80));
   Write(good);
   ASSERT_EQ(m_Out, Read());
   EXPECT_EQ(0, memcmp(m_Out, good.data(), good.size()));
}

TEST_F(PacketPipe, FullBufferOfPacketsIsDeliveredWhole)
{
   Bytes all;
   for ( int i = 0; i < 4; i++ )
   {
      // Four times 400 fills the 1600-byte buffer exactly.
      Bytes p = WithCrc(Packet(i, 400));
      all.insert(all.end(), p.begin(), p.end());
   }
   Write(all);
   for ( int i = 0; i < 4; i++ )
   {
      ASSERT_EQ(m_Out, Read()) << i;
      EXPECT_EQ(0, memcmp(m_Out, all.data() + 400 * i, 400));
   }
   EXPECT_EQ(nullptr, Read(0));
}

TEST_F(PacketPipe, InvalidDescriptorOrHeldCountDeliversNothing)
{
   EXPECT_EQ(nullptr, try_read_pipe(-1, 0, m_Buffer, &m_Held, m_Out));
   m_Held = 100000; // a count no buffer of 1600 bytes can hold
   Bytes a = WithCrc(Packet(1, 50));
   Write(a);
   // The impossible count is treated as nothing held, so the packet is read from the start of the
   // buffer.
   ASSERT_EQ(m_Out, Read());
   EXPECT_EQ(0, memcmp(m_Out, a.data(), a.size()));
   EXPECT_EQ(nullptr, Read(0));
}

// ---------------------------------------------------------------------------------------
// Capture filter

TEST(PortFilter, TextEndsWithThePortByte)
{
   EXPECT_STREQ(
      "(ether[0x00:2] == 0x0801 || ether[0x00:2] == 0x0802 || ether[0x00:4] == 0xb4010000) && ether[0x04:1] == 0x01",
      radio_get_port_filter_text(0));
   // The port byte is port * 2 + 1: 5 gives 0x0b and 127 gives 0xff.
   EXPECT_NE(nullptr, strstr(radio_get_port_filter_text(5), "== 0x0b"));
   EXPECT_NE(nullptr, strstr(radio_get_port_filter_text(127), "== 0xff"));
}

TEST(PortFilter, PassesOnlyTheLinksFramesOfThePort)
{
   // The link type makes ether offsets count from the 802.11 header, behind the radiotap header of
   // each frame.
   pcap_t* dead = pcap_open_dead(DLT_IEEE802_11_RADIO, 2350);
   ASSERT_NE(nullptr, dead);
   struct bpf_program prog;
   ASSERT_EQ(0, pcap_compile(dead, &prog, radio_get_port_filter_text(5), 1, 0));
   struct FrameCase
   {
      // 0x0d belongs to port 6. The frame starting 0xB4 with 0x01 in its third byte fails because
      // the filter compares four bytes there. The last two have the right port but another frame
      // type.
      Bytes ieee;
      bool passes;
   } cases[] = {
      {{0x08, 0x02, 0x00, 0x00, 0x0b, 0, 0, 0, 0, 0}, true},
      {{0x08, 0x02, 0x00, 0x00, 0x0d, 0, 0, 0, 0, 0}, false},
      {{0x08, 0x01, 0x00, 0x00, 0x0b}, true},
      {{0xB4, 0x01, 0x00, 0x00, 0x0b}, true},
      {{0xB4, 0x01, 0x01, 0x00, 0x0b}, false},
      {{0x80, 0x00, 0x00, 0x00, 0x0b, 0xff, 0xff, 0xff, 0xff, 0xff}, false},
      {{0x88, 0x02, 0x00, 0x00, 0x0b, 0, 0, 0, 0, 0}, false},
   };
   for ( const FrameCase& fc : cases )
   {
      // The smallest radiotap header: length 8 and no fields.
      Bytes frame = {0, 0, 8, 0, 0, 0, 0, 0};
      frame.insert(frame.end(), fc.ieee.begin(), fc.ieee.end());
      struct pcap_pkthdr h = {};
      h.caplen = h.len = (bpf_u_int32)frame.size();
      EXPECT_EQ(fc.passes, pcap_offline_filter(&prog, &h, frame.data()) != 0)
         << std::hex << (int)fc.ieee[0] << " " << (int)fc.ieee[1] << " " << (int)fc.ieee[4];
   }
   pcap_freecode(&prog);
   pcap_close(dead);
}

// ---------------------------------------------------------------------------------------
// Received frames: the frame check sequence

// A captured frame: radiotap header (with a Flags field when flags >= 0), a 24-byte data header
// and 100 payload bytes, plus 4 FCS bytes when the Flags field says the frame carries them.
Bytes CapturedFrame(int flags)
{
   // Present bit 1 announces the Flags field, which adds the ninth byte.
   Bytes f = (flags >= 0) ? Bytes{0, 0, 9, 0, 0x02, 0, 0, 0, (uint8_t)flags} : Bytes{0, 0, 8, 0, 0, 0, 0, 0};
   Bytes ieee(24, 0);
   ieee[0] = 0x08;
   ieee[1] = 0x02;
   f.insert(f.end(), ieee.begin(), ieee.end());
   f.insert(f.end(), 100, 0xA5);
   // The filler differs from the payload's 0xA5, and an uncut frame would give a length of 104.
   if ( flags >= 0 && (flags & 0x10) )
      f.insert(f.end(), 4, 0xFC);
   return f;
}

// Each frame's own Flags field decides whether 4 FCS bytes are cut off; a frame without the field
// has none, whatever an earlier frame said. The record keeps the last Flags value seen.
TEST_F(Packets, FcsIsCutByTheFramesOwnFlagsOnly)
{
   // Frames without the field follow frames with 0x10, so a remembered flag would wrongly cut 4
   // payload bytes and give 96.
   const int frames[] = {0x10, -1, -1, 0x00, 0x10, 0x10, -1};
   std::string path = m_Dir + "/frames.pcap";
   pcap_t* dead = pcap_open_dead(DLT_IEEE802_11_RADIO, 65535);
   pcap_dumper_t* dump = pcap_dump_open(dead, path.c_str());
   ASSERT_NE(nullptr, dump);
   for ( int flags : frames )
   {
      Bytes f = CapturedFrame(flags);
      struct pcap_pkthdr h = {};
      h.caplen = h.len = (bpf_u_int32)f.size();
      pcap_dump((u_char*)dump, &h, f.data());
   }
   // Flushes the file, which is opened for reading next.
   pcap_dump_close(dump);
   pcap_close(dead);

   char errbuf[PCAP_ERRBUF_SIZE];
   pcap_t* capture = pcap_open_offline(path.c_str(), errbuf);
   ASSERT_NE(nullptr, capture) << errbuf;
   hw_nic_info_t* nic = hardware_get_nic_info(0);
   ASSERT_NE(nullptr, nic);
   // The file takes the place of a live capture on interface 0; each call below processes its next
   // frame.
   hardware_nic_set_capture_handle(nic, capture);
   uint8_t lastFlags = 0;
   for ( size_t i = 0; i < sizeof(frames) / sizeof(frames[0]); i++ )
   {
      SCOPED_TRACE(i);
      int length = -1;
      uint8_t* payload = radio_process_wlan_data_in(0, &length);
      ASSERT_NE(nullptr, payload);
      EXPECT_EQ(100, length);
      EXPECT_EQ(0xA5, payload[0]);
      if ( frames[i] >= 0 )
         lastFlags = (uint8_t)frames[i];
      // A frame without the field leaves the record alone: after 0x10, -1, -1 it still reads 0x10.
      EXPECT_EQ(lastFlags, nic->rxRadiotapFlags);
   }
   // Cleared before the capture is closed, so the interface never holds a handle to freed memory.
   hardware_nic_set_capture_handle(nic, nullptr);
   pcap_close(capture);
}

// A saved capture read through the library with the libpcap it runs on: every frame comes back
// with its own length and bytes. The file is written byte by byte in the saved-file format (not
// through libpcap), with time stamps that differ from every length, so a library built for
// another layout of libpcap's record header (the 64-bit time_t of Debian 13's 32-bit ports)
// shows as wrong lengths here.
TEST_F(Packets, SavedCaptureGivesEveryFrameWithItsLengthAndBytes)
{
   const int lengths[] = {260, 1, 1400, 2318, 64, 260};
   Bytes file;
   auto put32 = [&file](uint32_t v) {
      for ( int b = 0; b < 32; b += 8 )
         file.push_back((uint8_t)(v >> b));
   };
   put32(0xa1b2c3d4);     // microsecond time stamps, little-endian
   put32(2 | (4u << 16)); // version 2.4
   put32(0);
   put32(0);
   put32(65535); // snapshot length
   put32(DLT_IEEE802_11_RADIO);
   std::vector<Bytes> payloads;
   for ( size_t i = 0; i < sizeof(lengths) / sizeof(lengths[0]); i++ )
   {
      Bytes payload;
      for ( int k = 0; k < lengths[i]; k++ )
         payload.push_back((uint8_t)(i * 37 + k * 7));
      Bytes frame = {0, 0, 8, 0, 0, 0, 0, 0}; // radiotap header without fields
      Bytes ieee(24, 0);
      ieee[0] = 0x08;
      ieee[1] = 0x02;
      frame = concat({frame, ieee, payload});
      put32(1767225600 + (uint32_t)i);    // seconds
      put32(123420 + 1000 * (uint32_t)i); // microseconds
      put32((uint32_t)frame.size());      // captured length
      put32((uint32_t)frame.size());      // length on the air
      file.insert(file.end(), frame.begin(), frame.end());
      payloads.push_back(payload);
   }
   std::string path = m_Dir + "/saved.pcap";
   FILE* fp = fopen(path.c_str(), "wb");
   ASSERT_NE(nullptr, fp);
   ASSERT_EQ(file.size(), fwrite(file.data(), 1, file.size(), fp));
   ASSERT_EQ(0, fclose(fp));

   char errbuf[PCAP_ERRBUF_SIZE];
   pcap_t* capture = pcap_open_offline(path.c_str(), errbuf);
   ASSERT_NE(nullptr, capture) << errbuf;
   hw_nic_info_t* nic = hardware_get_nic_info(0);
   ASSERT_NE(nullptr, nic);
   hardware_nic_set_capture_handle(nic, capture);
   for ( size_t i = 0; i < payloads.size(); i++ )
   {
      SCOPED_TRACE(i);
      int length = -1;
      uint8_t* payload = radio_process_wlan_data_in(0, &length);
      ASSERT_NE(nullptr, payload);
      ASSERT_EQ((int)payloads[i].size(), length);
      EXPECT_EQ(payloads[i], Bytes(payload, payload + length));
   }
   int length = -1;
   EXPECT_EQ(nullptr, radio_process_wlan_data_in(0, &length));
   hardware_nic_set_capture_handle(nic, nullptr);
   pcap_close(capture);
}

} // namespace
