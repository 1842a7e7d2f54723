// Authenticated link on buffers (no radio needed): sealing in the framing, opening in the
// packet check, refusals and their counting, replay windows, sender epochs and
// generations, key derivation, and that the mode off leaves every frame as it was.
#include <gtest/gtest.h>
#include <sched.h>
#include <sodium.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <zarn/base.h>
#include <zarn/encr.h>
#include <zarn/hardware.h>
#include <zarn/radiopackets2.h>
#include <zarn/shared_mem.h>
#include "air_channel.h"
#include "link_sides.h"
#include "nic_file.h"
#include "test_helpers.h"

namespace {

using testhelp::concat;

using Bytes = std::vector<uint8_t>;

const uint8_t kKey[RADIO_AUTH_KEY_LENGTH] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                                             17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

// The packets of a frame built from data (radiotap 12 + 802.11 24 bytes cut off).
Bytes BuildPackets(const Bytes& data, int encrypt = 0)
{
   Bytes out(data.size() + RADIO_MAX_FRAME_HEADERS_LENGTH + 8 * RADIO_AUTH_PACKET_OVERHEAD, 0xEE);
   int len = radio_build_packet(out.data(), data.data(), (int)data.size(), 5, encrypt);
   EXPECT_GE(len, 36);
   return Bytes(out.begin() + 36, out.begin() + len);
}

uint32_t Le32(const uint8_t* p)
{
   return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

class Auth : public ::testing::Test
{
protected:
   void SetUp() override
   {
      // The station record is shared by every process of the machine that turns the mode on:
      // each test gets a /dev/shm of its own.
      std::string error;
      if ( !air::EnterPrivateShm(&error) && !EnterUserShm() )
         GTEST_SKIP() << "needs a mount namespace for a private /dev/shm: " << error;
      m_Dir = air::MakeInstallDir("auth");
      air::WriteNicFile({"wlan0", "wlan1"});
      hardware_reset_nic_enumerated_flag();
      ResetStats();
      rpp();
      radio_auth_disable();
      radio_set_out_datarate(12);
      radio_set_frames_flags(0x40);
   }
   void TearDown() override
   {
      radio_auth_disable();
      rpp();
      if ( !m_Dir.empty() )
         air::RemoveInstallDir(m_Dir);
   }
   // Without root: a user namespace of our own, which may mount its own /dev/shm.
   static bool EnterUserShm()
   {
      uid_t uid = getuid();
      gid_t gid = getgid();
      if ( unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 )
         return false;
      auto put = [](const char* path, const std::string& text) {
         FILE* f = fopen(path, "w");
         bool ok = f && fputs(text.c_str(), f) >= 0;
         return (f && 0 == fclose(f)) && ok;
      };
      put("/proc/self/setgroups", "deny");
      if ( !put("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1\n") ||
           !put("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1\n") )
         return false;
      return 0 == mount("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777");
   }
   void ResetStats()
   {
      shared_mem_rx_port_stats_reset(&m_Stats);
      m_Stats.interfacesCount = 2;
   }
   // Hands every packet of a frame's payload to the check on interface 1; returns the
   // number accepted and appends the delivered packets (their total_length bytes).
   int Receive(Bytes frame, std::vector<Bytes>* delivered = nullptr, int interfaceIndex = 1)
   {
      int good = 0;
      size_t at = 0;
      while ( at < frame.size() )
      {
         int used =
            packet_process_and_check(interfaceIndex, frame.data() + at, (int)(frame.size() - at), &m_Stats, nullptr);
         if ( used <= 0 )
            break;
         good++;
         if ( delivered )
         {
            int plain = frame[at + 12] | (frame[at + 13] << 8);
            delivered->push_back(Bytes(frame.begin() + at, frame.begin() + at + plain));
         }
         at += used;
      }
      return good;
   }
   t_rx_interface_stats& E(int i = 1) { return m_Stats.interfaces[i]; }
   t_radio_auth_counters Counters()
   {
      t_radio_auth_counters c;
      radio_auth_get_counters(&c);
      return c;
   }

   std::string m_Dir;
   t_shared_mem_rx_port_stats m_Stats;
   int m_Sent = 0;
};

// ---------------------------------------------------------------------------------------
// Mode off

TEST_F(Auth, ModeOffFramesAreByteIdenticalBeforeAndAfterTheModeWasUsed)
{
   ASSERT_EQ(1, spp("pass phrase 1"));
   Bytes data = concat({air::MakePacket(0x01000007u, 80, 3), air::MakePacket(0x01000008u, 60, 4, 0x08),
                        air::MakePacket(0x02000001u, 24)});
   Bytes before = BuildPackets(data, 0);
   Bytes beforeEnc = BuildPackets(data, 1);
   // Pinned CRC-32 of today's packets for this input, so a change of the plain framing shows.
   EXPECT_EQ(0x4698C25Cu, base_compute_crc32(before.data(), (int)before.size()));
   EXPECT_EQ(0xF2FA41DEu, base_compute_crc32(beforeEnc.data(), (int)beforeEnc.size()));

   ASSERT_EQ(1, radio_auth_enable_with_key(kKey, sizeof(kKey)));
   EXPECT_NE(before, BuildPackets(data, 0));
   radio_auth_disable();
   EXPECT_EQ(before, BuildPackets(data, 0));
   EXPECT_EQ(beforeEnc, BuildPackets(data, 1));
}

// ---------------------------------------------------------------------------------------
// Both ends on

struct RoundTripCase
{
   const char* name;
   std::vector<Bytes> packets;
   int encrypt;
};

class AuthRoundTrip : public Auth, public ::testing::WithParamInterface<RoundTripCase>
{};

// The packets delivered with the mode on are the bytes the mode off delivers, and the
// receive statistics count the same packets and payload.
TEST_P(AuthRoundTrip, DeliversWhatThePlainLinkDelivers)
{
   const RoundTripCase& c = GetParam();
   ASSERT_EQ(1, spp("pass phrase 1"));
   Bytes data;
   for ( const Bytes& p : c.packets )
      data.insert(data.end(), p.begin(), p.end());

   std::vector<Bytes> plainDelivered;
   ASSERT_EQ((int)c.packets.size(), Receive(BuildPackets(data, c.encrypt), &plainDelivered));
   t_rx_interface_stats plainStats = E();

   ResetStats();
   ASSERT_EQ(1, radio_auth_enable_with_key(kKey, sizeof(kKey)));
   Bytes sealed = BuildPackets(data, c.encrypt);
   ASSERT_EQ(data.size() + c.packets.size() * RADIO_AUTH_PACKET_OVERHEAD, sealed.size());
   // Nothing of a payload is readable on the air.
   for ( const Bytes& p : c.packets )
   {
      if ( p.size() > 40 )
      {
         EXPECT_EQ(sealed.end(), std::search(sealed.begin(), sealed.end(), p.begin() + 24, p.begin() + 40));
      }
   }
   std::vector<Bytes> authDelivered;
   ASSERT_EQ((int)c.packets.size(), Receive(sealed, &authDelivered));
   EXPECT_EQ(plainDelivered, authDelivered);
   EXPECT_EQ(plainStats.totalGoodPackets, E().totalGoodPackets);
   EXPECT_EQ(plainStats.totalLostPackets, E().totalLostPackets);
   EXPECT_EQ(0u, E().intervalBad);
   EXPECT_EQ(0, memcmp(plainStats.lastPacketIndex, E().lastPacketIndex, sizeof(E().lastPacketIndex)));
   EXPECT_EQ(0, memcmp(plainStats.intervalPayloadBytes, E().intervalPayloadBytes, sizeof(E().intervalPayloadBytes)));
   EXPECT_EQ((uint32_t)c.packets.size(), Counters().opened);
}

const RoundTripCase kRoundTripCases[] = {
   {"EmptyPayload", {air::MakePacket(0x00000001u, 24)}, 0},
   {"Small", {air::MakePacket(0x00000005u, 64, 9)}, 0},
   {"FullSize", {air::MakePacket(0x01000010u, 1250, 2)}, 0},
   {"EncryptFlagKept", {air::MakePacket(0x00000003u, 200)}, 1},
   {"HeaderOnlyCrc", {air::MakePacket(0x03000002u, 300, 0, PACKET_FLAGS_HEADER_ONLY_CRC)}, 0},
   {"SeveralPerFrameWithGap",
    {air::MakePacket(0x02000001u, 100), air::MakePacket(0x02000002u, 40), air::MakePacket(0x02000006u, 500)},
    0},
};

INSTANTIATE_TEST_SUITE_P(Auth, AuthRoundTrip, ::testing::ValuesIn(kRoundTripCases),
                         [](const ::testing::TestParamInfo<RoundTripCase>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------------------
// The sized framing: the frame of radio_build_packet when out holds it, nothing otherwise

struct SizedCase
{
   const char* name;
   bool sealed;
   int frameFlags;
   int rate;
   std::vector<int> lengths; // packets of data
   int trailing;             // bytes after the last whole packet
   int headers;              // transmit header bytes expected
};

class AuthSized : public Auth, public ::testing::WithParamInterface<SizedCase>
{};
void PrintTo(const SizedCase& c, std::ostream* os)
{
   *os << c.name;
}

TEST_P(AuthSized, BuildsWhatFitsAndRefusesOneByteLess)
{
   const SizedCase& c = GetParam();
   radio_set_out_datarate(c.rate);
   radio_set_frames_flags(c.frameFlags);
   if ( c.sealed )
   {
      ASSERT_EQ(1, radio_auth_enable_with_key(kKey, sizeof(kKey)));
   }
   Bytes data;
   for ( size_t i = 0; i < c.lengths.size(); i++ )
   {
      Bytes p = air::MakePacket(0x01000001u + (uint32_t)i, c.lengths[i]);
      data.insert(data.end(), p.begin(), p.end());
   }
   data.insert(data.end(), (size_t)c.trailing, 0x33);
   int needed = c.headers + (int)data.size();
   if ( c.sealed )
      needed = c.headers + (int)(data.size() - c.trailing) + (int)c.lengths.size() * RADIO_AUTH_PACKET_OVERHEAD;

   Bytes small(needed - 1 + 16, 0xEE);
   EXPECT_EQ(0, radio_build_packet_sized(small.data(), needed - 1, data.data(), (int)data.size(), 5, 0));
   EXPECT_EQ(Bytes(small.size(), 0xEE), small); // nothing written
   Bytes exact(needed + 16, 0xEE);
   ASSERT_EQ(needed, radio_build_packet_sized(exact.data(), needed, data.data(), (int)data.size(), 5, 0));
   EXPECT_EQ(Bytes(16, 0xEE), Bytes(exact.begin() + needed, exact.end())); // nothing beyond
   // The same frame as the unsized call (a frame built again seals to the same bytes).
   Bytes unsized(needed + 64, 0xEE);
   ASSERT_EQ(needed, radio_build_packet(unsized.data(), data.data(), (int)data.size(), 5, 0));
   EXPECT_EQ(Bytes(exact.begin(), exact.begin() + needed), Bytes(unsized.begin(), unsized.begin() + needed));
   EXPECT_EQ(0, radio_build_packet_sized(nullptr, 1000, data.data(), (int)data.size(), 5, 0));
   EXPECT_EQ(0, radio_build_packet_sized(exact.data(), -1, data.data(), (int)data.size(), 5, 0));
}

const SizedCase kSizedCases[] = {
   {"PlainLegacyFullHeader", false, 0x40, 12, {100}, 0, 12 + 24},
   {"PlainMcsShortHeaderTrailingBytesCopied", false, 0x21, -3, {60, 24}, 7, 13 + 5},
   {"PlainRtsNoData", false, 0x80, 12, {}, 0, 12 + 5},
   {"SealedOnePacket", true, 0x40, 12, {300}, 0, 12 + 24},
   {"SealedThreePacketsMcs", true, 0x01, 12, {40, 24, 1200}, 0, 13 + 24},
   {"SealedTrailingBytesNotWritten", true, 0x20, 12, {80}, 10, 12 + 5},
};

INSTANTIATE_TEST_SUITE_P(Auth, AuthSized, ::testing::ValuesIn(kSizedCases),
                         [](const ::testing::TestParamInfo<SizedCase>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------------------
// Refusals: counted as bad like a CRC failure, never delivered, no loss or index change

enum class Tamper
{
   None,
   PlainPacket,     // a plain packet with a valid CRC
   CiphertextByte,  // one payload byte changed, CRC made valid again
   HeaderByte,      // aux_value changed (associated data), CRC made valid again
   TagByte,         // one tag byte changed, CRC made valid again
   WrongKey,        // sealed under another key
   TruncatedSealed, // total_length shortened to a packet without room for a tag
};

struct RefuseCase
{
   const char* name;
   Tamper tamper;
   bool receiverOn;
   uint32_t t_radio_auth_counters::*counter; // counter that must rise, or null
};

class AuthRefuse : public Auth, public ::testing::WithParamInterface<RefuseCase>
{};

TEST_P(AuthRefuse, RefusedAsBadWithoutTouchingTheLossAccounting)
{
   const RefuseCase& c = GetParam();
   const uint8_t otherKey[RADIO_AUTH_KEY_LENGTH] = {9};
   const Bytes packet = air::MakePacket(0x01000020u, 120, 7);
   const Bytes first = air::MakePacket(0x01000010u, 80);

   // One sender run: a good packet first (so that a refused one could show as loss or a
   // moved index), the genuine packet, and the frame under test made from it.
   Bytes firstFrame = BuildPackets(first);
   ASSERT_EQ(1, radio_auth_enable_with_key(kKey, sizeof(kKey)));
   if ( c.receiverOn )
      firstFrame = BuildPackets(first);
   const Bytes genuine = BuildPackets(packet);
   Bytes frame = genuine;
   switch ( c.tamper )
   {
      case Tamper::PlainPacket:
         radio_auth_disable();
         frame = BuildPackets(packet);
         break;
      case Tamper::WrongKey:
         ASSERT_EQ(1, radio_auth_enable_with_key(otherKey, sizeof(otherKey)));
         frame = BuildPackets(packet);
         break;
      case Tamper::CiphertextByte: frame[50] ^= 0x01; break;
      case Tamper::HeaderByte: frame[14] ^= 0x01; break;
      case Tamper::TagByte: frame[frame.size() - 3] ^= 0x80; break;
      case Tamper::TruncatedSealed:
         frame[12] = RADIO_AUTH_MIN_PACKET - 1;
         frame[13] = 0;
         break;
      case Tamper::None: break;
   }
   if ( (Tamper::CiphertextByte == c.tamper) || (Tamper::HeaderByte == c.tamper) || (Tamper::TagByte == c.tamper) ||
        (Tamper::TruncatedSealed == c.tamper) )
   {
      // What a forger can always do: make the outer CRC (with the mark) valid again.
      int length = frame[12] | (frame[13] << 8);
      uint32_t crc = base_compute_crc32(frame.data() + 4, length - 4) ^ RADIO_AUTH_CRC_MARK;
      memcpy(frame.data(), &crc, 4);
   }

   // The receiver: the first key, on or off, fresh windows.
   ASSERT_EQ(1, radio_auth_enable_with_key(kKey, sizeof(kKey)));
   if ( !c.receiverOn )
      radio_auth_disable();
   ASSERT_EQ(1, Receive(firstFrame));
   const t_rx_interface_stats before = E();
   const t_radio_auth_counters counters = Counters();
   int crcOk = 7;
   EXPECT_EQ(0, packet_process_and_check(1, frame.data(), (int)frame.size(), &m_Stats, &crcOk));
   EXPECT_EQ(0, crcOk);
   EXPECT_EQ(before.totalCrcFailedPackets + 1, E().totalCrcFailedPackets);
   EXPECT_EQ(before.intervalBad + 1, E().intervalBad);
   EXPECT_EQ(before.totalGoodPackets, E().totalGoodPackets);
   EXPECT_EQ(before.totalLostPackets, E().totalLostPackets);
   EXPECT_EQ(before.intervalLost, E().intervalLost);
   EXPECT_EQ(0, memcmp(before.lastPacketIndex, E().lastPacketIndex, sizeof(before.lastPacketIndex)));
   if ( c.counter )
   {
      EXPECT_EQ(counters.*c.counter + 1, Counters().*c.counter);
   }
   // A refused packet leaves the replay window alone: the genuine packet is still taken.
   if ( c.receiverOn )
   {
      EXPECT_EQ(1, Receive(genuine));
   }
}

const RefuseCase kRefuseCases[] = {
   {"PlainPacketAtAuthenticatedReceiver", Tamper::PlainPacket, true, &t_radio_auth_counters::refusedPlain},
   {"SealedPacketAtPlainReceiver", Tamper::None, false, nullptr},
   {"ForgedPayload", Tamper::CiphertextByte, true, &t_radio_auth_counters::refusedForged},
   {"ForgedHeader", Tamper::HeaderByte, true, &t_radio_auth_counters::refusedForged},
   {"ForgedTag", Tamper::TagByte, true, &t_radio_auth_counters::refusedForged},
   {"OtherKey", Tamper::WrongKey, true, &t_radio_auth_counters::refusedForged},
   {"NoRoomForTag", Tamper::TruncatedSealed, true, &t_radio_auth_counters::refusedPlain},
};

INSTANTIATE_TEST_SUITE_P(Auth, AuthRefuse, ::testing::ValuesIn(kRefuseCases),
                         [](const ::testing::TestParamInfo<RefuseCase>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------------------
// Replay window

TEST_F(Auth, ReplayWindowTakesEachIndexOnceWithin256)
{
   ASSERT_EQ(1, radio_auth_enable_with_key(kKey, sizeof(kKey)));
   // Sealed out of order the indices would start new generations; seal them in order and
   // deliver them in another.
   std::vector<Bytes> sealed;
   for ( uint32_t i = 0; i <= 400; i++ )
      sealed.push_back(BuildPackets(air::MakePacket(0x02000000u + i, 40)));

   struct Step
   {
      uint32_t index;
      int accepted;
   };
   const Step steps[] = {
      {300, 1}, {300, 0},           // the same packet again
      {299, 1}, {299, 0}, {45, 1},  // late but inside the window (300 - 255)
      {44, 0},                      // 256 behind: outside the window
      {400, 1}, {300, 0}, {145, 1}, // the window moved on with the highest index
      {144, 0},
   };
   for ( const Step& s : steps )
      EXPECT_EQ(s.accepted, Receive(sealed[s.index])) << "index " << s.index;
   EXPECT_EQ(5u, Counters().refusedReplayed);
   // A packet taken before counts as a duplicate, as on a plain link; one outside the
   // window cannot be told from a replay of an old one and counts as bad.
   EXPECT_EQ(3u, E().totalDuplicatePackets);
   EXPECT_EQ(2u, E().totalCrcFailedPackets);
   EXPECT_EQ(5u, E().totalGoodPackets);
   EXPECT_EQ(300u + 99u, E().totalLostPackets); // before 300, then 301-399; late ones add nothing
}

TEST_F(Auth, WindowsAreKeptPerInterfaceAndStream)
{
   ASSERT_EQ(1, radio_auth_enable_with_key(kKey, sizeof(kKey)));
   Bytes s1 = BuildPackets(air::MakePacket(0x01000005u, 40));
   Bytes s2 = BuildPackets(air::MakePacket(0x02000005u, 40));
   // One packet received on two adapters counts on each; another stream with the same
   // low index is another packet.
   EXPECT_EQ(1, Receive(s1, nullptr, 0));
   EXPECT_EQ(1, Receive(s1, nullptr, 1));
   EXPECT_EQ(1, Receive(s2, nullptr, 1));
   EXPECT_EQ(0, Receive(s1, nullptr, 1));
}

// ---------------------------------------------------------------------------------------
// Sender epochs and generations

TEST_F(Auth, IndexThatDoesNotAdvanceStartsANewGenerationTheReceiverFollows)
{
   ASSERT_EQ(1, radio_auth_enable_with_key(kKey, sizeof(kKey)));
   Bytes a = air::MakePacket(0x00000010u, 64, 1);
   Bytes b = air::MakePacket(0x00000010u, 64, 2); // same index, other content
   Bytes first = BuildPackets(a);
   // The same packet again (one frame on two adapters) gives the same bytes.
   EXPECT_EQ(first, BuildPackets(a));
   EXPECT_EQ(0u, Counters().senderRekeys);
   Bytes other = BuildPackets(b);
   EXPECT_EQ(1u, Counters().senderRekeys);
   Bytes back = BuildPackets(air::MakePacket(0x0000000Fu, 64));
   EXPECT_EQ(2u, Counters().senderRekeys);
   // Epoch and generation words of the sealed packets.
   EXPECT_EQ(0, memcmp(first.data() + 24, other.data() + 24, 8));
   EXPECT_EQ(0u, Le32(first.data() + 32));
   EXPECT_EQ(1u, Le32(other.data() + 32));
   EXPECT_EQ(2u, Le32(back.data() + 32));

   std::vector<Bytes> got;
   EXPECT_EQ(1, Receive(first, &got));
   EXPECT_EQ(1, Receive(other, &got)); // a newer generation: at once, without the hold
   EXPECT_EQ(0, Receive(first));       // an older generation is stale
   EXPECT_EQ(1, Receive(back, &got));
   ASSERT_EQ(3u, got.size());
   EXPECT_EQ(2, got[1][14]); // aux_value of b
}

// The link programs may build a frame again for each adapter: its packets are the same
// bytes again, which a receiver hearing both copies counts as duplicates; a packet changed
// under an index already used still takes a new generation.
TEST_F(Auth, AFrameBuiltAgainGivesTheSameBytesAndItsCopyIsADuplicate)
{
   ASSERT_EQ(1, radio_auth_enable_with_key(kKey, sizeof(kKey)));
   const Bytes data = concat({air::MakePacket(0x01000005u, 100, 1), air::MakePacket(0x01000006u, 40, 2),
                              air::MakePacket(0x01000007u, 300, 3)});
   const Bytes once = BuildPackets(data);
   EXPECT_EQ(once, BuildPackets(data));
   EXPECT_EQ(once, BuildPackets(data));
   EXPECT_EQ(0u, Counters().senderRekeys);
   Bytes changed = data;
   changed[100 + 14] ^= 0x01; // aux_value of the second packet
   const Bytes other = BuildPackets(changed);
   EXPECT_EQ(1u, Counters().senderRekeys);
   EXPECT_EQ(0, memcmp(once.data(), other.data(), 100 + RADIO_AUTH_PACKET_OVERHEAD)); // the first: same bytes
   const int second = 100 + RADIO_AUTH_PACKET_OVERHEAD, third = second + 40 + RADIO_AUTH_PACKET_OVERHEAD;
   EXPECT_EQ(1u, Le32(other.data() + second + 32)); // the second and third: generation 1
   EXPECT_EQ(1u, Le32(other.data() + third + 32));

   EXPECT_EQ(3, Receive(once));
   EXPECT_EQ(0, Receive(once));
   EXPECT_EQ(1u, E().totalDuplicatePackets);
   EXPECT_EQ(0u, E().intervalBad);
   std::vector<Bytes> got;
   EXPECT_EQ(2, Receive(Bytes(other.begin() + second, other.end()), &got));
   ASSERT_EQ(2u, got.size());
   EXPECT_EQ(changed[100 + 14], got[0][14]);
}

// A child forked with the mode on seals under an epoch of its own: with its parent's, the
// packet it seals and another one its parent seals under the same index would share a nonce.
TEST_F(Auth, AForkedChildSealsUnderAnEpochOfItsOwn)
{
   ASSERT_EQ(1, radio_auth_enable_with_key(kKey, sizeof(kKey)));
   const Bytes first = BuildPackets(air::MakePacket(0x00000001u, 64, 1));
   int fds[2];
   ASSERT_EQ(0, pipe(fds));
   pid_t pid = fork();
   ASSERT_GE(pid, 0);
   if ( 0 == pid )
   {
      Bytes sealed = BuildPackets(air::MakePacket(0x00000002u, 64, 2));
      _exit(write(fds[1], sealed.data(), sealed.size()) == (ssize_t)sealed.size() ? 0 : 1);
   }
   close(fds[1]);
   Bytes child(first.size());
   ASSERT_EQ((ssize_t)child.size(), read(fds[0], child.data(), child.size()));
   close(fds[0]);
   int status = -1;
   ASSERT_EQ(pid, waitpid(pid, &status, 0));
   EXPECT_EQ(0, status);
   const Bytes parent = BuildPackets(air::MakePacket(0x00000002u, 64, 3));
   EXPECT_NE(0, memcmp(parent.data() + 24, child.data() + 24, 12)); // epoch and generation
   EXPECT_EQ(0, memcmp(parent.data() + 24, first.data() + 24, 12));
   EXPECT_EQ(1, Receive(child));
}

TEST_F(Auth, AnotherEpochTakesOverOnlyAfterTheCurrentOneWentQuiet)
{
   // Three sender runs with the same key: old (recorded by an attacker), current, restarted.
   ASSERT_EQ(1, radio_auth_enable_with_key(kKey, sizeof(kKey)));
   Bytes old1 = BuildPackets(air::MakePacket(0x00000100u, 40));
   Bytes old2 = BuildPackets(air::MakePacket(0x00000101u, 40));
   ASSERT_EQ(1, radio_auth_enable_with_key(kKey, sizeof(kKey)));
   Bytes cur1 = BuildPackets(air::MakePacket(0x00000001u, 40));
   Bytes cur2 = BuildPackets(air::MakePacket(0x00000002u, 40));
   Bytes cur3 = BuildPackets(air::MakePacket(0x00000003u, 40));
   ASSERT_EQ(1, radio_auth_enable_with_key(kKey, sizeof(kKey)));
   Bytes restarted = BuildPackets(air::MakePacket(0x00000001u, 40));

   ASSERT_EQ(1, radio_auth_enable_with_key(kKey, sizeof(kKey))); // the receiver, fresh windows
   EXPECT_EQ(1, Receive(cur1));
   EXPECT_EQ(0, Receive(old1)); // a recorded session replayed while the link is live
   EXPECT_EQ(1, Receive(cur2));
   usleep((RADIO_AUTH_EPOCH_HOLD_MS + 100) * 1000);
   EXPECT_EQ(1, Receive(restarted)); // the sender restarted: a new window
   EXPECT_EQ(0, Receive(restarted));
   EXPECT_EQ(0, Receive(cur3)); // the previous run, while the new one is live
   EXPECT_EQ(0, Receive(old2));
   EXPECT_EQ(4u, Counters().refusedReplayed);
}

// ---------------------------------------------------------------------------------------
// Freshness: packets bound to this station's life, sealed here as a peer station would

struct Peer
{
   uint64_t epoch;       // the sending program's epoch
   uint64_t station;     // the peer station's epoch
   uint64_t binding;     // the station epoch the packet is bound to; kMine: this receiver's
   bool earlier = false; // sealed in the earlier format (no station, no binding, its own mark)
};
const uint64_t kMine = 1;

void PutLe64(uint8_t* p, uint64_t v)
{
   for ( int i = 0; i < 8; i++ )
      p[i] = (uint8_t)(v >> (8 * i));
}

// Seals plain as the written wire format says, with libsodium directly.
Bytes SealAs(const Peer& peer, const Bytes& plain)
{
   const int extra = peer.earlier ? 12 : 28; // fields between the header and the payload
   const int total = (int)plain.size() + extra + 16;
   Bytes out(total);
   memcpy(out.data(), plain.data(), 24);
   out[12] = (uint8_t)total;
   out[13] = (uint8_t)(total >> 8);
   PutLe64(out.data() + 24, peer.epoch);
   memset(out.data() + 32, 0, 4); // generation 0
   if ( !peer.earlier )
   {
      PutLe64(out.data() + 36, peer.station);
      PutLe64(out.data() + 44, kMine == peer.binding ? radio_auth_get_station_epoch() : peer.binding);
   }
   uint8_t nonce[24] = {0};
   memcpy(nonce, out.data() + 24, 12);
   memcpy(nonce + 12, plain.data() + 6, 4);
   crypto_aead_xchacha20poly1305_ietf_encrypt_detached(out.data() + 24 + extra, out.data() + total - 16, nullptr,
                                                       plain.data() + 24, plain.size() - 24, out.data() + 4,
                                                       peer.earlier ? 20 : 48, nullptr, nonce, kKey);
   uint32_t crc = base_compute_crc32(out.data() + 4, total - 4) ^
                  (peer.earlier ? RADIO_AUTH_CRC_MARK_EARLIER : RADIO_AUTH_CRC_MARK);
   memcpy(out.data(), &crc, 4);
   return out;
}

struct BindingStep
{
   Peer peer;
   uint32_t index; // stream_packet_idx
   int taken;      // 1 delivered, 0 refused
};

struct BindingCase
{
   const char* name;
   int freshStream; // stream classed as needing freshness, -1 none
   std::vector<BindingStep> steps;
   uint32_t t_radio_auth_counters::*counter; // counter of the refusals, or null
   int refusals;
};

void PrintTo(const BindingCase& c, std::ostream* os)
{
   *os << c.name;
}

class AuthBinding : public Auth, public ::testing::WithParamInterface<BindingCase>
{
protected:
   void TearDown() override
   {
      for ( int s = 0; s < 256; s++ )
         radio_auth_set_fresh_stream(s, 0);
      Auth::TearDown();
   }
};

// Every step runs within the epoch hold: what is taken follows from the bindings alone. A
// refused packet leaves the loss counting, the indices and the windows as they were.
TEST_P(AuthBinding, TakesWhatTheBindingAllows)
{
   const BindingCase& c = GetParam();
   ASSERT_EQ(1, radio_auth_enable_with_key(kKey, sizeof(kKey)));
   if ( c.freshStream >= 0 )
   {
      ASSERT_EQ(1, radio_auth_set_fresh_stream(c.freshStream, 1));
   }
   int step = 0;
   for ( const BindingStep& s : c.steps )
   {
      step++;
      Bytes packet = SealAs(s.peer, air::MakePacket(s.index, 64, (uint16_t)step));
      const t_rx_interface_stats before = E();
      EXPECT_EQ(s.taken, Receive(packet)) << "step " << step;
      if ( !s.taken )
      {
         EXPECT_EQ(before.totalGoodPackets, E().totalGoodPackets) << "step " << step;
         EXPECT_EQ(before.totalLostPackets, E().totalLostPackets) << "step " << step;
         EXPECT_EQ(0, memcmp(before.lastPacketIndex, E().lastPacketIndex, sizeof(before.lastPacketIndex)));
      }
   }
   if ( c.counter )
   {
      EXPECT_EQ((uint32_t)c.refusals, Counters().*c.counter);
   }
}

// Station epochs: a boot part (bits 24-63) and the life within that boot (bits 0-23).
const Peer kUnboundA = {0xA1, 0x01000001, 0}, kUnboundB = {0xB1, 0x02000001, 0};
const Peer kBoundA = {0xA1, 0x01000001, kMine}, kBoundB = {0xB1, 0x02000001, kMine};
const Peer kBoundElsewhereA = {0xA1, 0x01000001, 0x77}; // bound to an earlier life of this station
const Peer kLaterLifeA = {0xA2, 0x01000002, 0};         // the next program of A's board
const Peer kEarlierLifeA = {0xA0, 0x01000001, 0};       // a program of A's first life never seen

const BindingCase kBindingCases[] = {
   {"FreshStreamTakesOnlyPacketsBoundToThisLife",
    2,
    // The refused index 4 is still free in the window: the bound packet of that index is taken.
    {{kUnboundA, 0x02000001u, 0},
     {kBoundElsewhereA, 0x02000002u, 0},
     {kBoundA, 0x02000003u, 1},
     {kBoundElsewhereA, 0x02000004u, 0},
     {kBoundA, 0x02000004u, 1}},
    &t_radio_auth_counters::refusedReplayed,
    3},
   {"BoundSenderTakesOverAtOnceAndRetiresTheUnboundOne",
    -1,
    {{kUnboundA, 0x01000001u, 1},
     {kBoundB, 0x01000001u, 1},
     {kUnboundA, 0x01000002u, 0},
     {kBoundA, 0x01000003u, 0},
     {kBoundB, 0x01000002u, 1}},
    &t_radio_auth_counters::refusedReplayed,
    2},
   {"UnboundSenderWaitsForTheHold",
    -1,
    {{kUnboundA, 0x01000001u, 1}, {kUnboundB, 0x01000001u, 0}, {kBoundElsewhereA, 0x01000002u, 1}},
    &t_radio_auth_counters::refusedReplayed,
    1},
   // Two senders bound to this life from two boots of the peer: which is the later cannot be
   // told, so the current one keeps the stream while it is live.
   {"BoundSenderOfAnotherBootWaitsForTheHoldBesideABoundOne",
    -1,
    {{kBoundA, 0x01000001u, 1}, {kBoundB, 0x01000001u, 0}, {kBoundA, 0x01000002u, 1}},
    &t_radio_auth_counters::refusedReplayed,
    1},
   {"LaterProgramOfTheSameBoardTakesOverAtOnceAndAnEarlierOneNever",
    -1,
    {{kUnboundA, 0x01000001u, 1},
     {kLaterLifeA, 0x01000001u, 1},
     {kUnboundA, 0x01000002u, 0},
     {kEarlierLifeA, 0x01000001u, 0},
     {kLaterLifeA, 0x01000002u, 1}},
    &t_radio_auth_counters::refusedReplayed,
    2},
   {"EarlierFormatRefusedAndCounted",
    -1,
    {{{0xA1, 0, 0, true}, 0x01000001u, 0}, {kUnboundA, 0x01000001u, 1}},
    &t_radio_auth_counters::refusedOtherFormat,
    1},
};

INSTANTIATE_TEST_SUITE_P(Auth, AuthBinding, ::testing::ValuesIn(kBindingCases),
                         [](const ::testing::TestParamInfo<BindingCase>& i) { return std::string(i.param.name); });

// The station epoch of the peer that this station's packets are bound to: learned from any
// authentic packet until one bound to this station confirms it, then kept against unbound
// ones (recordings of an older peer life) while the confirmation is fresh.
TEST_F(Auth, PacketsAreBoundToThePeerEpochLearnedAndConfirmed)
{
   ASSERT_EQ(1, radio_auth_enable_with_key(kKey, sizeof(kKey)));
   auto binding = [&]() {
      Bytes sealed = BuildPackets(air::MakePacket(0x03000000u + (uint32_t)m_Sent++, 40));
      uint64_t v = 0;
      for ( int i = 7; i >= 0; i-- )
         v = (v << 8) | sealed[44 + i];
      return v;
   };
   const uint64_t mine = radio_auth_get_station_epoch();
   EXPECT_NE(0u, mine);
   EXPECT_EQ(0u, binding()); // nothing heard yet
   EXPECT_EQ(1, Receive(SealAs({0xA1, 0x5A, 0}, air::MakePacket(0x01000001u, 40))));
   EXPECT_EQ(0x5Au, binding());
   // Our own station's packet, heard on another adapter, teaches nothing.
   EXPECT_EQ(1, Receive(SealAs({0xD1, mine, 0}, air::MakePacket(0x02000001u, 40))));
   EXPECT_EQ(0x5Au, binding());
   EXPECT_EQ(1, Receive(SealAs({0xB1, 0x5B, kMine}, air::MakePacket(0x01000002u, 40))));
   EXPECT_EQ(0x5Bu, binding());
   // An unbound packet of another peer life (the hold protects the confirmed epoch).
   EXPECT_EQ(1, Receive(SealAs({0xC1, 0x5C, 0}, air::MakePacket(0x00000001u, 40))));
   EXPECT_EQ(0x5Bu, binding());
   // A new start of the mode is a new life of this station; the peer learned stays.
   ASSERT_EQ(1, radio_auth_enable_with_key(kKey, sizeof(kKey)));
   EXPECT_NE(mine, radio_auth_get_station_epoch());
   EXPECT_EQ(0x5Bu, binding());
}

// ---------------------------------------------------------------------------------------
// Mode and key

TEST_F(Auth, KeyDerivationIsFixedAndTheModeNeedsAPassPhrase)
{
   uint8_t k1[RADIO_AUTH_KEY_LENGTH], k2[RADIO_AUTH_KEY_LENGTH];
   ASSERT_EQ(1, radio_auth_derive_key("sky-high 42", 11, k1));
   // Pinned: another implementation derives the same key (documented test vector).
   char hex[2 * RADIO_AUTH_KEY_LENGTH + 1];
   for ( int i = 0; i < RADIO_AUTH_KEY_LENGTH; i++ )
      snprintf(hex + 2 * i, 3, "%02x", k1[i]);
   EXPECT_STREQ("a23a38530e46660dad73319dd1b7cf36c4d495af305616c2ccef20c7e7f372b5", hex);
   ASSERT_EQ(1, radio_auth_derive_key("sky-low 42", 10, k2));
   EXPECT_NE(0, memcmp(k1, k2, sizeof(k1)));
   EXPECT_EQ(0, radio_auth_derive_key("", 0, k2));
   EXPECT_EQ(0, radio_auth_derive_key(nullptr, 5, k2));

   // No pass phrase: the mode stays off.
   EXPECT_EQ(0, radio_auth_enable_from_pass_phrase());
   EXPECT_EQ(0, radio_auth_is_enabled());
   EXPECT_EQ(0, radio_auth_enable_with_key(kKey, 16));
   EXPECT_EQ(0, radio_auth_is_enabled());
}

Bytes FromHex(const char* hex)
{
   Bytes out;
   for ( ; hex[0] && hex[1]; hex += 2 )
      out.push_back((uint8_t)std::stoi(std::string(hex, 2), nullptr, 16));
   return out;
}

// The documented test vector: a packet sealed from the written wire format by another
// program (key of "sky-high 42", epoch 0x0123456789ABCDEF, generation 1, station
// 0x1122334455667788, bound to 0x8877665544332211) opens into the plain packet, plain CRC
// included, on a stream that needs no freshness; one bit changed anywhere is refused, and so is
// the whole packet where the stream needs freshness (it is not bound to this station).
TEST_F(Auth, DocumentedSealedPacketOpensIntoItsPlainPacket)
{
   const Bytes sealed = FromHex("b01bf819005c070000011800540003027461696c30313233efcdab8967452301010000008877"
                                "6655443322111122334455667788fc46d69c82c817ee32ba3dcc6481e0997b32b0d17c8fbfb2"
                                "b11f5b5ff13a12a7");
   const Bytes plain = FromHex("913267cf005c070000011800280003027461696c30313233696e7465726f70207061796c6f616421");
   uint8_t key[RADIO_AUTH_KEY_LENGTH];
   ASSERT_EQ(1, radio_auth_derive_key("sky-high 42", 11, key));
   ASSERT_EQ(1, radio_auth_enable_with_key(key, sizeof(key)));
   for ( size_t bit = 0; bit < sealed.size() * 8; bit += 13 )
   {
      Bytes changed = sealed;
      changed[bit / 8] ^= (uint8_t)(1u << (bit % 8));
      EXPECT_EQ(0, packet_process_and_check(1, changed.data(), (int)changed.size(), nullptr, nullptr)) << bit;
   }
   Bytes packet = sealed;
   ASSERT_EQ(1, radio_auth_set_fresh_stream(1, 1));
   EXPECT_EQ(0, packet_process_and_check(1, packet.data(), (int)packet.size(), nullptr, nullptr));
   ASSERT_EQ(1, radio_auth_set_fresh_stream(1, 0));
   packet = sealed;
   ASSERT_EQ((int)sealed.size(), packet_process_and_check(1, packet.data(), (int)packet.size(), nullptr, nullptr));
   EXPECT_EQ(plain, Bytes(packet.begin(), packet.begin() + plain.size()));
   // Nothing of the seal stays behind the plain packet.
   EXPECT_EQ(Bytes(RADIO_AUTH_PACKET_OVERHEAD, 0), Bytes(packet.begin() + plain.size(), packet.end()));
}

TEST_F(Auth, SavedAndLoadedPassPhraseGiveTheSameKey)
{
   // "abc" saved has key length 3; loaded back it is padded to 8. The key is derived from
   // the text, so both ends agree either way.
   ASSERT_EQ(1, spp("abc"));
   ASSERT_EQ(1, radio_auth_enable_from_pass_phrase());
   Bytes sealed = BuildPackets(air::MakePacket(0x00000001u, 100));
   rpp();
   ASSERT_EQ(1, lpp(nullptr, 0));
   ASSERT_EQ(1, radio_auth_enable_from_pass_phrase());
   EXPECT_EQ(1, Receive(sealed));

   ASSERT_EQ(1, spp("abd"));
   ASSERT_EQ(1, radio_auth_enable_from_pass_phrase());
   ASSERT_EQ(1, spp("abc")); // the phrase changes later; the key is the one derived
   EXPECT_EQ(0, Receive(sealed));
   radio_auth_disable();
   EXPECT_EQ(0, radio_auth_is_enabled());
   EXPECT_EQ(0u, Counters().opened);
}

} // namespace
