// Freshness of the authenticated link over the virtual air: a vehicle station (telemetry down on
// wlan0, remote control taken on stream 2) and a controller station (remote control up on
// wlan1, telemetry taken on stream 1) restart, reboot and are jammed in every order while an
// attacker on wlan2 replays what it recorded of an earlier session. Each station is a keeper
// process holding its own /dev/shm (the board's station record; a reboot is a new keeper) and
// the link program of the moment, a child that joins it. The test drives both programs in
// rounds (one packet each way, the attacker's replays first), so what is taken depends on the
// order of packets only, never on how fast the machine is.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "air_fixture.h"
#include <zarn/encr.h>
#include <zarn/radiolink.h>
#include <zarn/radiopackets2.h>

namespace {

using Bytes = std::vector<uint8_t>;

const int kPort = 5;
const int kLives = 16; // aux_value of every packet: the life (program run) that sent it
const uint32_t kTelemetryStream = 1, kRcStream = 2;
const uint8_t kKey[RADIO_AUTH_KEY_LENGTH] = {0x5e, 0x11, 0x0a};

struct Command
{
   char op; // 'S' send n packets, 'R' receive until n frames came, 'Q' quit
   int n;
};

struct Reply
{
   uint32_t frames = 0;
   uint32_t delivered = 0; // the peer's packets taken: the life that sent each, and its index
   uint16_t life[8] = {};
   uint32_t index[8] = {};
};

// The link program of one station: sends its stream, takes the peer's.
int RunProgram(bool vehicle, int life, bool freshTaken, int cmdFd, int replyFd)
{
   radio_auth_disable();
   radio_auth_set_fresh_stream(vehicle ? kRcStream : kTelemetryStream, freshTaken ? 1 : 0);
   if ( 1 != radio_auth_enable_with_key(kKey, sizeof(kKey)) )
      return 2;
   const char* name = vehicle ? "wlan0" : "wlan1";
   int fd = open_wlan_socket_for_write(name);
   int rx = init_wlan_interface_for_read(name, kPort);
   if ( fd < 0 || rx < 0 )
      return 3;
   // Ready: the capture is open, so nothing sent from now on is missed.
   Reply ready;
   if ( write(replyFd, &ready, sizeof(ready)) != (ssize_t)sizeof(ready) )
      return 4;
   const uint32_t myStream = vehicle ? kTelemetryStream : kRcStream;
   const uint32_t peerStream = vehicle ? kRcStream : kTelemetryStream;
   uint32_t index = 0;
   Command c;
   while ( read(cmdFd, &c, sizeof(c)) == (ssize_t)sizeof(c) && c.op != 'Q' )
   {
      Reply r;
      if ( 'S' == c.op )
      {
         for ( int i = 0; i < c.n; i++ )
         {
            Bytes p = air::MakePacket((myStream << 24) | index++, 60, (uint16_t)life);
            Bytes frame(p.size() + RADIO_MAX_FRAME_HEADERS_LENGTH + RADIO_AUTH_PACKET_OVERHEAD);
            int len = radio_build_packet_sized(frame.data(), (int)frame.size(), p.data(), (int)p.size(), kPort, 0);
            if ( len > 0 )
               write_packet_to_radio(fd, frame.data(), len);
         }
      }
      else if ( 'R' == c.op )
      {
         // Every frame the channel delivers here arrives: wait for all of them (a guard of
         // 20 s only so that a broken link fails the test instead of hanging it).
         for ( int waited = 0; (int)r.frames < c.n && waited < 3000; )
         {
            int length = 0;
            uint8_t* p = radio_process_wlan_data_in(rx, &length);
            if ( nullptr == p )
            {
               usleep(1000);
               waited++;
               continue;
            }
            r.frames++;
            int used = packet_process_and_check(rx, p, length, nullptr, nullptr);
            if ( used > 0 && p[9] == peerStream && r.delivered < 8 )
            {
               r.life[r.delivered] = (uint16_t)(p[14] | (p[15] << 8));
               r.index[r.delivered++] = (uint32_t)(p[6] | (p[7] << 8) | (p[8] << 16));
            }
         }
      }
      if ( write(replyFd, &r, sizeof(r)) != (ssize_t)sizeof(r) )
         return 4;
   }
   close_wlan_interfaces_for_read();
   return 0;
}

class AuthFresh : public air::AirFixture
{
protected:
   struct Station
   {
      bool vehicle = false;
      pid_t keeper = -1; // holds the station's /dev/shm while the board runs
      pid_t program = -1;
      int cmdFd = -1, replyFd = -1;
      int life = 0;
   };

   void TearDown() override
   {
      for ( Station* s : {&m_V, &m_C} )
      {
         StopProgram(*s);
         StopKeeper(*s);
      }
      radio_auth_disable();
      air::AirFixture::TearDown();
   }

   // A board start: a keeper with an empty /dev/shm, so no station record yet. A board that ran
   // is down for a while first, as a reboot takes seconds: longer than the epoch hold.
   void Boot(Station& s)
   {
      const bool ran = s.program > 0;
      StopProgram(s);
      StopKeeper(s);
      if ( ran )
         usleep((RADIO_AUTH_EPOCH_HOLD_MS + 100) * 1000);
      int ready[2];
      ASSERT_EQ(0, pipe(ready));
      pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if ( 0 == pid )
      {
         close(ready[0]);
         std::string error;
         char ok = air::EnterPrivateShm(&error) ? 1 : 0;
         if ( write(ready[1], &ok, 1) != 1 )
            _exit(1);
         for ( ;; )
            pause();
      }
      close(ready[1]);
      char ok = 0;
      ASSERT_EQ(1, read(ready[0], &ok, 1));
      close(ready[0]);
      ASSERT_EQ(1, ok);
      s.keeper = pid;
   }

   // A start of the station's link program (its first or a restart within the boot).
   void Start(Station& s, bool freshTaken)
   {
      StopProgram(s);
      s.life = ++m_Lives;
      ASSERT_LT(s.life, kLives);
      int cmd[2], reply[2];
      ASSERT_EQ(0, pipe(cmd));
      ASSERT_EQ(0, pipe(reply));
      const std::string ns = "/proc/" + std::to_string(s.keeper) + "/ns/mnt";
      pid_t pid = RunOtherSide([&]() {
         close(cmd[1]);
         close(reply[0]);
         int nsFd = open(ns.c_str(), O_RDONLY);
         // Joining a mount namespace moves to its root directory: back to the install directory.
         if ( nsFd < 0 || setns(nsFd, CLONE_NEWNS) != 0 || chdir(m_Dir.c_str()) != 0 )
            return 5;
         close(nsFd);
         return RunProgram(s.vehicle, s.life, freshTaken, cmd[0], reply[1]);
      });
      close(cmd[0]);
      close(reply[1]);
      s.program = pid;
      s.cmdFd = cmd[1];
      s.replyFd = reply[0];
      Reply ready;
      ASSERT_EQ((ssize_t)sizeof(ready), read(s.replyFd, &ready, sizeof(ready))) << "the program did not start";
   }

   void StopProgram(Station& s)
   {
      if ( s.program <= 0 )
         return;
      Command q = {'Q', 0};
      if ( write(s.cmdFd, &q, sizeof(q)) != (ssize_t)sizeof(q) )
         kill(s.program, SIGKILL);
      close(s.cmdFd);
      close(s.replyFd);
      EXPECT_EQ(0, WaitOtherSide(s.program));
      s.program = -1;
   }

   void StopKeeper(Station& s)
   {
      if ( s.keeper <= 0 )
         return;
      kill(s.keeper, SIGKILL);
      WaitOtherSide(s.keeper);
      s.keeper = -1;
   }

   Reply Ask(Station& s, char op, int n)
   {
      Reply r;
      Command c = {op, n};
      EXPECT_EQ((ssize_t)sizeof(c), write(s.cmdFd, &c, sizeof(c)));
      EXPECT_EQ((ssize_t)sizeof(r), read(s.replyFd, &r, sizeof(r)));
      return r;
   }

   // The attacker's packets towards one adapter (0 vehicle, 1 controller) in a data frame of
   // the link's port.
   void Inject(size_t to, const Bytes& packet)
   {
      Bytes f = {0x08, 0x02, 0x00, 0x00, (uint8_t)(kPort * 2 + 1),
                 0,    0,    0,    0,    0,
                 0x13, 0x22, 0x33, 0x44, 0x55,
                 0x66, 0x13, 0x22, 0x33, 0x44,
                 0x55, 0x66, 0x00, 0x00};
      f.insert(f.end(), packet.begin(), packet.end());
      ASSERT_TRUE(m_Channel->Transmit(to, f.data(), f.size()));
   }

   // One round: the attacker's replays first (remote control to the vehicle, telemetry to the
   // controller), then one telemetry packet down and one remote-control packet up. jammed: the
   // link's own frames do not arrive.
   void Round(int replays, bool jammed, Reply* atV, Reply* atC)
   {
      for ( int i = 0; i < replays; i++ )
      {
         if ( !m_RecordedRc.empty() )
            Inject(0, m_RecordedRc[m_NextReplay % m_RecordedRc.size()]);
         if ( !m_RecordedTelemetry.empty() )
            Inject(1, m_RecordedTelemetry[m_NextReplay % m_RecordedTelemetry.size()]);
         m_NextReplay++;
      }
      int atVehicle = (m_RecordedRc.empty() ? 0 : replays), atController = (m_RecordedTelemetry.empty() ? 0 : replays);
      Ask(m_V, 'S', 1);
      *atC = Ask(m_C, 'R', atController + (jammed ? 0 : 1));
      Ask(m_C, 'S', 1);
      *atV = Ask(m_V, 'R', atVehicle + (jammed ? 0 : 1));
   }

   // What the attacker heard on wlan2 while the link ran n rounds.
   void RecordRounds(int n)
   {
      int rec = init_wlan_interface_for_read("wlan2", kPort);
      ASSERT_GE(rec, 0);
      for ( int i = 0; i < n; i++ )
      {
         Reply v, c;
         Round(0, false, &v, &c);
      }
      for ( int waited = 0; (int)(m_RecordedRc.size() + m_RecordedTelemetry.size()) < 2 * n && waited < 3000; )
      {
         int length = 0;
         uint8_t* p = radio_process_wlan_data_in(rec, &length);
         if ( nullptr == p )
         {
            usleep(1000);
            waited++;
            continue;
         }
         (p[9] == kRcStream ? m_RecordedRc : m_RecordedTelemetry).push_back(Bytes(p, p + length));
         m_Recorded.insert({p[14] | (p[15] << 8), (uint32_t)(p[6] | (p[7] << 8) | (p[8] << 16))});
      }
      close_wlan_interfaces_for_read();
      ASSERT_EQ((size_t)n, m_RecordedRc.size());
      ASSERT_EQ((size_t)n, m_RecordedTelemetry.size());
   }

   Station m_V, m_C;
   int m_Lives = 0;
   std::vector<Bytes> m_RecordedRc, m_RecordedTelemetry;
   std::set<std::pair<int, uint32_t>> m_Recorded; // (life, index) of every packet recorded
   size_t m_NextReplay = 0;
};

enum class Step
{
   RebootVehicle,
   RebootController,
   RestartVehicleProgram,
   RestartControllerProgram,
   Rounds, // five rounds of the link without an attacker
   Jam,    // the link's frames lost for 700 ms (a round every 20 ms)
};

struct FreshCase
{
   const char* name;
   std::vector<Step> steps; // after the recorded session, before the attacked rounds
   bool telemetryFresh;     // the controller takes telemetry only bound to its life
   int backWithinRounds;    // both directions deliver fresh packets from this round on
};

void PrintTo(const FreshCase& c, std::ostream* os)
{
   *os << c.name;
}

const FreshCase kFreshCases[] = {
   // The attacker's replays of the recorded session come first in every round, so each row is
   // also the case of the attacker heard first at a receiver's start.
   {"VehicleReboots", {Step::RebootVehicle}, true, 2},
   {"ControllerReboots", {Step::RebootController}, true, 2},
   {"BothReboot", {Step::RebootVehicle, Step::RebootController}, true, 2},
   {"ControllerRebootsThenVehicle", {Step::RebootController, Step::Rounds, Step::RebootVehicle}, true, 2},
   {"VehicleProgramRestarts", {Step::RestartVehicleProgram}, true, 2},
   {"ControllerProgramRestarts", {Step::RestartControllerProgram}, true, 2},
   {"BothProgramsRestart", {Step::RestartControllerProgram, Step::RestartVehicleProgram}, true, 2},
   {"JamAfterBothRestarted", {Step::RestartVehicleProgram, Step::RebootController, Step::Rounds, Step::Jam}, true, 1},
   // Telemetry classed as a stream without freshness: recorded telemetry may be shown while the
   // real sender is quiet, but never keeps the real sender out.
   {"JamOnATelemetryStreamWithoutFreshness", {Step::RebootVehicle, Step::Rounds, Step::Jam}, false, 1},
};

class AuthFreshScenario : public AuthFresh, public ::testing::WithParamInterface<FreshCase>
{};

TEST_P(AuthFreshScenario, NoReplayTakenOnAFreshStreamAndTheLinkComesBack)
{
   const FreshCase& c = GetParam();
   StartAir(air::ChannelParams(), {"wlan0", "wlan1", "wlan2"});
   if ( IsSkipped() )
      return;
   m_V.vehicle = true;
   Boot(m_V);
   Boot(m_C);
   Start(m_V, true);
   Start(m_C, c.telemetryFresh);
   RecordRounds(12);

   // A packet taken is fresh when the peer's current program sent it after the recording.
   int replayedAtV = 0, replayedAtC = 0;
   auto freshOf = [&](const Reply& r, int peerLife) {
      int fresh = 0;
      for ( uint32_t i = 0; i < r.delivered; i++ )
         fresh += (r.life[i] == peerLife && !m_Recorded.count({r.life[i], r.index[i]})) ? 1 : 0;
      return fresh;
   };
   auto count = [&](const Reply& atV, const Reply& atC) {
      replayedAtV += (int)atV.delivered - freshOf(atV, m_C.life);
      replayedAtC += (int)atC.delivered - freshOf(atC, m_V.life);
   };
   for ( Step s : c.steps )
   {
      switch ( s )
      {
         case Step::RebootVehicle:
            Boot(m_V);
            Start(m_V, true);
            break;
         case Step::RebootController:
            Boot(m_C);
            Start(m_C, c.telemetryFresh);
            break;
         case Step::RestartVehicleProgram: Start(m_V, true); break;
         case Step::RestartControllerProgram: Start(m_C, c.telemetryFresh); break;
         case Step::Rounds:
            for ( int i = 0; i < 5; i++ )
            {
               Reply v, k;
               Round(0, false, &v, &k);
               count(v, k);
            }
            break;
         case Step::Jam:
         {
            air::LinkImpairments jam;
            jam.lossRate = 1.0;
            m_Channel->SetLink(0, 1, jam);
            m_Channel->SetLink(1, 0, jam);
            for ( int i = 0; i < 35; i++ )
            {
               Reply v, k;
               Round(0, true, &v, &k);
               usleep(20000);
            }
            m_Channel->SetLink(0, 1, air::LinkImpairments());
            m_Channel->SetLink(1, 0, air::LinkImpairments());
            break;
         }
      }
   }
   // The attacked rounds: two recorded frames each way before the link's own packets.
   std::vector<bool> fresh;
   for ( int round = 1; round <= 8; round++ )
   {
      Reply atV, atC;
      Round(2, false, &atV, &atC);
      count(atV, atC);
      fresh.push_back(1 == freshOf(atV, m_C.life) && 1 == freshOf(atC, m_V.life));
   }
   EXPECT_EQ(0, replayedAtV) << "recorded remote control taken by the vehicle";
   if ( c.telemetryFresh )
   {
      EXPECT_EQ(0, replayedAtC) << "recorded telemetry taken by the controller";
   }
   for ( int round = c.backWithinRounds; round <= 8; round++ )
   {
      EXPECT_TRUE(fresh[round - 1]) << "round " << round;
   }
}

INSTANTIATE_TEST_SUITE_P(Air, AuthFreshScenario, ::testing::ValuesIn(kFreshCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
