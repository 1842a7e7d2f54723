// zarn_link_stats against a live receiver over the virtual air: the test process is the
// controller's receiver (captures, checks every packet into the statistics segment, updates
// it), a child is the vehicle, and the real program runs beside them with --json. Its output
// is compared with what the channel did; its diagnoses with the cases they are meant for. On a
// pseudo-terminal and into a file it shows how it draws the table.
#include <fcntl.h>
#include <locale.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "air_fixture.h"
#include <zarn/base.h>
#include <zarn/encr.h>
#include <zarn/hardware.h>
#include <zarn/radiolink.h>
#include <zarn/radiopackets2.h>
#include <zarn/shared_mem.h>
#include "other_user.h"
#include "test_helpers.h"

namespace {

using testhelp::readFile;

const int kPort = 5;

uint64_t NowMs()
{
   struct timespec t;
   clock_gettime(CLOCK_MONOTONIC, &t);
   return (uint64_t)t.tv_sec * 1000ull + (uint64_t)t.tv_nsec / 1000000ull;
}

// In the child: runs zarn_link_stats with the given arguments and LC_ALL (when given).
[[noreturn]] void ExecTool(const std::vector<std::string>& args, const char* locale)
{
   if ( locale )
      setenv("LC_ALL", locale, 1);
   std::vector<char*> argv;
   argv.push_back((char*)"zarn_link_stats");
   for ( const auto& a : args )
      argv.push_back((char*)a.c_str());
   argv.push_back(nullptr);
   execv(ZARN_LINK_STATS_PATH, argv.data());
   _exit(127);
}

// Starts zarn_link_stats in the current directory (or in cwd) with its output in files.
pid_t StartTool(const std::vector<std::string>& args, const std::string& out, const std::string& err,
                const char* locale = nullptr, const char* cwd = nullptr)
{
   fflush(stdout);
   pid_t pid = fork();
   if ( 0 == pid )
   {
      int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if ( o < 0 || e < 0 || (cwd && 0 != chdir(cwd)) )
         _exit(126);
      dup2(o, 1);
      dup2(e, 2);
      ExecTool(args, locale);
   }
   return pid;
}

// Starts zarn_link_stats on a new pseudo-terminal; *master reads what it shows.
pid_t StartToolOnTerminal(const std::vector<std::string>& args, const char* locale, int* master)
{
   fflush(stdout);
   pid_t pid = forkpty(master, nullptr, nullptr, nullptr);
   if ( 0 == pid )
      ExecTool(args, locale);
   if ( pid > 0 )
      fcntl(*master, F_SETFL, fcntl(*master, F_GETFL) | O_NONBLOCK);
   return pid;
}

// The complete lines the program has printed so far.
std::vector<std::string> Lines(const std::string& path)
{
   return testhelp::completeLines(readFile(path));
}

// One JSON line, read by the few fields the tests look at.
struct Reading
{
   std::string line;

   double Time() const { return Number(line, "\"time_s\":"); }
   bool Has(const std::string& name) const { return Interface(name).size() > 0; }
   double Field(const std::string& name, const char* key) const
   {
      return Number(Interface(name), std::string("\"") + key + "\":");
   }
   uint32_t Frames(const std::string& name) const
   {
      return (uint32_t)(Field(name, "good") + Field(name, "short") + Field(name, "crc_failed") +
                        Field(name, "duplicates"));
   }
   bool Diagnosis(const char* kind, const std::string& name) const
   {
      return line.find(std::string("{\"kind\":\"") + kind + "\",\"interface\":\"" + name + "\"") != std::string::npos;
   }
   std::string DiagnosisText(const char* kind, const std::string& name) const
   {
      size_t at = line.find(std::string("{\"kind\":\"") + kind + "\",\"interface\":\"" + name + "\"");
      if ( at == std::string::npos )
         return "";
      at = line.find("\"text\":\"", at) + 8;
      return line.substr(at, line.find('"', at) - at);
   }
   bool AnyDiagnosis() const { return line.find("\"diagnoses\":[]") == std::string::npos; }
   int DiagnosisCount() const
   {
      int n = 0;
      for ( size_t at = 0; (at = line.find("{\"kind\":", at)) != std::string::npos; at++ )
         n++;
      return n;
   }

   // The object of the named interface (up to the next one or the diagnoses).
   std::string Interface(const std::string& name) const
   {
      size_t at = line.find(",\"name\":\"" + name + "\"");
      if ( at == std::string::npos )
         return "";
      size_t end = line.find("{\"index\":", at);
      if ( end == std::string::npos )
         end = line.find("\"diagnoses\":", at);
      return line.substr(at, end - at);
   }
   static double Number(const std::string& text, const std::string& key)
   {
      size_t at = text.find(key);
      if ( at == std::string::npos )
         return -1;
      return atof(text.c_str() + at + key.size());
   }
};

std::vector<Reading> Readings(const std::string& path)
{
   std::vector<Reading> r;
   for ( auto& l : Lines(path) )
      r.push_back({l});
   return r;
}

class LinkStatsAir : public air::AirFixture
{
protected:
   // The receiver: statistics segment created and reset, the given adapters opened for capture.
   bool StartReceiver(const std::vector<std::string>& adapters, const char* pass)
   {
      m_Stats = shared_mem_rx_port_stats_open(0);
      if ( nullptr == m_Stats )
         return false;
      shared_mem_rx_port_stats_reset(m_Stats);
      m_Stats->interfacesCount = (uint32_t)adapters.size() + 1;
      if ( pass && !spp(pass) )
         return false;
      for ( const auto& a : adapters )
      {
         int index = init_wlan_interface_for_read(a.c_str(), kPort);
         if ( index < 0 )
            return false;
         m_Capturing.push_back(index);
      }
      return true;
   }

   // The vehicle: frames of stream 0 on wlan0, 200 bytes each, one every 2 ms; count 0 sends
   // until the test stops it.
   void StartVehicle(int count, const char* pass)
   {
      m_Vehicle = RunOtherSide([count, pass]() {
         if ( pass && !spp(pass) )
            return 2;
         radio_set_out_datarate(18);
         int fd = open_wlan_socket_for_write("wlan0");
         if ( fd < 0 )
            return 3;
         uint32_t index = 0;
         for ( ;; )
         {
            int burst = count > 0 ? count - (int)index : 50;
            if ( burst <= 0 )
               return 0;
            if ( burst > 50 )
               burst = 50;
            air::SendStream(fd, kPort, burst, index, 200, pass ? 1 : 0, 2000);
            index += (uint32_t)burst;
         }
      });
   }

   void StopVehicle()
   {
      if ( m_Vehicle > 0 )
      {
         kill(m_Vehicle, SIGKILL);
         WaitOtherSide(m_Vehicle);
         m_Vehicle = -1;
      }
   }

   // Receives on the capturing adapters and updates the statistics until done() holds (or
   // 60 s pass). Returns whether done() held.
   bool Serve(const std::function<bool()>& done)
   {
      uint64_t until = NowMs() + 60000;
      while ( NowMs() < until )
      {
         for ( int index : m_Capturing )
            air::ReceiveUntilIdle(index, m_Stats, 10, 10);
         shared_mem_update_rx_port_stats(m_Stats, get_current_timestamp_ms(), 0);
         if ( done() )
            return true;
      }
      return false;
   }

   // Serves until the program has printed `more` further lines.
   bool ServeLines(size_t more)
   {
      size_t have = Lines(Out()).size();
      return Serve([&]() { return Lines(Out()).size() >= have + more; });
   }

   // Asks the program to stop (as Ctrl-C does) and returns its exit status.
   int StopTool()
   {
      kill(m_Tool, SIGTERM);
      int status = 0;
      bool exited = Serve([&]() { return waitpid(m_Tool, &status, WNOHANG) == m_Tool; });
      m_Tool = -1;
      return exited && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
   }

   // Runs the program to its end while the receiver goes on; returns its exit status.
   int RunToolServing(const std::vector<std::string>& args, const std::string& out, const char* cwd = nullptr)
   {
      pid_t pid = StartTool(args, out, Err(), nullptr, cwd);
      int status = 0;
      bool exited = Serve([&]() { return waitpid(pid, &status, WNOHANG) == pid; });
      if ( !exited )
      {
         kill(pid, SIGKILL);
         waitpid(pid, nullptr, 0);
      }
      return exited && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
   }

   std::string Out() const { return m_Dir + "/tool.out"; }
   std::string Err() const { return m_Dir + "/tool.err"; }

   void TearDown() override
   {
      StopVehicle();
      if ( m_Tool > 0 )
      {
         kill(m_Tool, SIGKILL);
         waitpid(m_Tool, nullptr, 0);
      }
      close_wlan_interfaces_for_read();
      if ( m_Stats )
         shared_mem_rx_port_stats_close(m_Stats);
      air::AirFixture::TearDown();
   }

   t_shared_mem_rx_port_stats* m_Stats = nullptr;
   std::vector<int> m_Capturing;
   pid_t m_Vehicle = -1;
   pid_t m_Tool = -1;
};

struct ChannelCase
{
   const char* name;
   double loss, corrupt, dup;
};

class LinkStatsFigures : public LinkStatsAir, public ::testing::WithParamInterface<ChannelCase>
{};
void PrintTo(const ChannelCase& c, std::ostream* os)
{
   *os << c.name;
}

// The figures the program prints follow the receiver's counts within one interval and, once
// the link is drained, are the channel's own: delivered frames are good packets, CRC failures
// and duplicates; dropped and damaged ones are lost, except those after the last good packet,
// which no later index has revealed yet.
TEST_P(LinkStatsFigures, MatchWhatTheChannelDid)
{
   const ChannelCase& c = GetParam();
   air::ChannelParams p;
   p.lossRate = c.loss;
   p.corruptRate = c.corrupt;
   p.duplicateRate = c.dup;
   p.seed = 11;
   StartAir(p);
   if ( IsSkipped() )
      return;
   ASSERT_TRUE(StartReceiver({"wlan1"}, nullptr));
   m_Tool = StartTool({"--json"}, Out(), Err());
   const int N = 600;
   StartVehicle(N, nullptr);

   // At every update of the receiver: its counts and how many lines the program had printed.
   struct Check
   {
      size_t lines;
      uint32_t frames, lost;
   };
   std::vector<Check> checks;
   auto record = [&]() {
      const t_rx_interface_stats& e = m_Stats->interfaces[1];
      checks.push_back({Lines(Out()).size(),
                        e.totalGoodPackets + e.totalShortPackets + e.totalCrcFailedPackets + e.totalDuplicatePackets,
                        e.totalLostPackets});
   };
   air::ChannelCounters& ch = m_Channel->Counters();
   ASSERT_TRUE(Serve([&]() {
      record();
      return ch.injected.load() >= (uint64_t)N && m_Channel->PendingCount() == 0 &&
             m_Stats->interfaces[1].totalReceivedPackets + m_Stats->interfaces[1].totalCrcFailedPackets >=
                ch.delivered.load();
   }));
   // Two more readings see the drained link.
   size_t drainedAt = checks.back().lines;
   ASSERT_TRUE(Serve([&]() {
      record();
      return checks.back().lines >= drainedAt + 2;
   }));
   ASSERT_EQ(0, StopTool()) << readFile(Err());

   std::vector<Reading> readings = Readings(Out());
   ASSERT_GE(readings.size(), 3u);
   const Reading& last = readings.back();
   ASSERT_TRUE(last.Has("wlan1")) << last.line;
   EXPECT_FALSE(last.Has("wlan0")) << "the vehicle's adapter received nothing";
   EXPECT_NE(std::string::npos, last.Interface("wlan1").find("\"usb_port\":\"B\"")) << last.line;

   double good = last.Field("wlan1", "good"), crc = last.Field("wlan1", "crc_failed");
   double dups = last.Field("wlan1", "duplicates"), lost = last.Field("wlan1", "lost");
   double lastIndex = Reading::Number(last.Interface("wlan1"), "\"last_packet_index\":[");
   EXPECT_EQ((double)ch.delivered.load(), good + crc + dups);
   EXPECT_EQ(0, last.Field("wlan1", "short"));
   if ( c.corrupt > 0 )
   {
      ASSERT_GT(ch.corrupted.load(), 0u);
      EXPECT_EQ((double)ch.corrupted.load(), crc);
   }
   if ( c.dup > 0 )
   {
      ASSERT_GT(ch.duplicated.load(), 0u);
      EXPECT_EQ((double)ch.duplicated.load(), dups);
   }
   if ( c.loss > 0 )
   {
      ASSERT_GT(ch.dropped.load(), 0u);
   }
   EXPECT_EQ((double)(ch.dropped.load() + ch.corrupted.load()), lost + (N - 1 - lastIndex));
   EXPECT_LE(N - 1 - lastIndex, 100) << "more than one interval of packets unseen at the end";

   // Line k was read from the segment after line k-1 was printed and before line k was: its
   // counts lie between the receiver's at those two moments, one interval apart.
   for ( size_t k = 0; k < readings.size(); k++ )
   {
      const Check* before = nullptr;
      const Check* after = nullptr;
      for ( const Check& check : checks )
      {
         if ( check.lines < k )
            before = &check;
         if ( !after && check.lines > k )
            after = &check;
      }
      const Reading& r = readings[k];
      double frames = r.Has("wlan1") ? r.Frames("wlan1") : 0, lost = r.Has("wlan1") ? r.Field("wlan1", "lost") : 0;
      if ( before )
      {
         EXPECT_GE(frames, before->frames) << "line " << k;
         EXPECT_GE(lost, before->lost) << "line " << k;
      }
      if ( after )
      {
         EXPECT_LE(frames, after->frames) << "line " << k;
         EXPECT_LE(lost, after->lost) << "line " << k;
      }
   }

   // While the link carried traffic (a full second of it in the rate window) nothing was wrong.
   for ( const Reading& r : readings )
   {
      if ( !r.Has("wlan1") || r.Field("wlan1", "good_per_s") + r.Field("wlan1", "lost_per_s") < 100 )
         continue;
      EXPECT_FALSE(r.AnyDiagnosis()) << r.line;
   }
}

const ChannelCase kChannelCases[] = {
   {"LossAndDamage", 0.05, 0.03, 0},
   {"LossAndDuplicates", 0.05, 0, 0.1},
};

INSTANTIATE_TEST_SUITE_P(LinkStats, LinkStatsFigures, ::testing::ValuesIn(kChannelCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct PassCase
{
   const char* name;
   const char* txPass;
   const char* rxPass;
   bool mismatch;
};

class LinkStatsPassPhrase : public LinkStatsAir, public ::testing::WithParamInterface<PassCase>
{};
void PrintTo(const PassCase& c, std::ostream* os)
{
   *os << c.name;
}

// "Pass phrases differ" appears when every frame fails its CRC, and only then.
TEST_P(LinkStatsPassPhrase, DiagnosisOnlyWhenEveryFrameFails)
{
   const PassCase& c = GetParam();
   StartAir(air::ChannelParams());
   if ( IsSkipped() )
      return;
   ASSERT_TRUE(StartReceiver({"wlan1"}, c.rxPass));
   m_Tool = StartTool({"--json", "--seconds", "30"}, Out(), Err());
   StartVehicle(0, c.txPass);
   // Frames for a while: ten readings after the first frames arrived.
   ASSERT_TRUE(Serve([&]() {
      return m_Stats->interfaces[1].totalReceivedPackets + m_Stats->interfaces[1].totalCrcFailedPackets > 0;
   }));
   ASSERT_TRUE(ServeLines(10));
   ASSERT_EQ(0, StopTool()) << readFile(Err());

   std::vector<Reading> readings = Readings(Out());
   ASSERT_GE(readings.size(), 10u);
   const Reading& last = readings.back();
   ASSERT_TRUE(last.Has("wlan1")) << last.line;
   if ( c.mismatch )
   {
      EXPECT_EQ(0, last.Field("wlan1", "good"));
      EXPECT_GT(last.Field("wlan1", "crc_failed"), 100);
      EXPECT_TRUE(last.Diagnosis("crc_failed", "wlan1")) << last.line;
      EXPECT_NE(std::string::npos,
                last.DiagnosisText("crc_failed", "wlan1").find(": pass phrases differ or the link is damaged"));
   }
   else
   {
      EXPECT_GT(last.Field("wlan1", "good"), 100);
      EXPECT_EQ(0, last.Field("wlan1", "crc_failed"));
   }
   // The table of one snapshot says the same in words, with the signal of a link that never
   // had a good packet as "-".
   ASSERT_EQ(0, RunToolServing({"--once"}, m_Dir + "/once.out")) << readFile(Err());
   std::string table = readFile(m_Dir + "/once.out");
   EXPECT_NE(std::string::npos, table.find("\nwlan1    B ")) << table;
   if ( c.mismatch )
   {
      EXPECT_NE(std::string::npos, table.find("diagnosis: every frame on wlan1 fails its CRC")) << table;
      EXPECT_EQ(std::string::npos, table.find("-128")) << table;
   }
   else
   {
      EXPECT_NE(std::string::npos, table.find("diagnosis: nothing to report")) << table;
      EXPECT_NE(std::string::npos, table.find("  -52 ")) << table;
   }
   for ( const Reading& r : readings )
   {
      // Frames keep arriving: nothing else is said, and with matching pass phrases nothing.
      EXPECT_EQ(r.Diagnosis("crc_failed", "wlan1") ? 1 : 0, r.DiagnosisCount()) << r.line;
      if ( !c.mismatch )
      {
         EXPECT_FALSE(r.Diagnosis("crc_failed", "wlan1")) << r.line;
      }
   }
}

const PassCase kPassCases[] = {
   {"SameOnBoth", "same on both", "same on both", false},
   {"Different", "same on both", "not the same", true},
   {"ReceiverWithout", "same on both", nullptr, true},
};

INSTANTIATE_TEST_SUITE_P(LinkStats, LinkStatsPassPhrase, ::testing::ValuesIn(kPassCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Two controller adapters hear the vehicle; the receiver stops taking frames from wlan2, as
// when an adapter goes deaf. "No frames on wlan2" appears once it has been silent for 2 s
// and only then; wlan1 goes on and is never reported.
// Run from elsewhere, the program takes the interface names from the install directory --dir
// names; without it they come from the current directory (here none: the rows stay unnamed). A
// directory that cannot be entered ends it with 1 and the reason.
TEST_F(LinkStatsAir, InstallDirectoryGivenByTheOption)
{
   StartAir(air::ChannelParams());
   if ( IsSkipped() )
      return;
   ASSERT_TRUE(StartReceiver({"wlan1"}, nullptr));
   StartVehicle(0, nullptr);
   ASSERT_TRUE(Serve([&]() { return m_Stats->interfaces[1].totalGoodPackets > 0; }));

   ASSERT_EQ(0, RunToolServing({"--once", "--json", "--dir", m_Dir}, m_Dir + "/dir.out", "/")) << readFile(Err());
   const std::vector<Reading> named = Readings(m_Dir + "/dir.out");
   ASSERT_EQ(1u, named.size()) << readFile(m_Dir + "/dir.out");
   EXPECT_TRUE(named[0].Has("wlan1")) << named[0].line;
   EXPECT_GT(named[0].Field("wlan1", "good"), 0) << named[0].line;

   ASSERT_EQ(0, RunToolServing({"--once", "--json"}, m_Dir + "/cwd.out", "/")) << readFile(Err());
   const std::vector<Reading> unnamed = Readings(m_Dir + "/cwd.out");
   ASSERT_EQ(1u, unnamed.size());
   EXPECT_FALSE(unnamed[0].Has("wlan1")) << unnamed[0].line;

   EXPECT_EQ(1, RunToolServing({"--once", "--dir", m_Dir + "/none"}, m_Dir + "/none.out", "/"));
   EXPECT_NE(std::string::npos,
             readFile(Err()).find("cannot enter the install directory " + m_Dir + "/none: No such file or directory"))
      << readFile(Err());
   EXPECT_EQ("", readFile(m_Dir + "/none.out"));
}

TEST_F(LinkStatsAir, SilentAdapterIsReportedAfterTwoSeconds)
{
   StartAir(air::ChannelParams(), {"wlan0", "wlan1", "wlan2"});
   if ( IsSkipped() )
      return;
   ASSERT_TRUE(StartReceiver({"wlan1", "wlan2"}, nullptr));
   m_Tool = StartTool({"--json"}, Out(), Err());
   StartVehicle(0, nullptr);
   ASSERT_TRUE(Serve(
      [&]() { return m_Stats->interfaces[1].totalGoodPackets > 0 && m_Stats->interfaces[2].totalGoodPackets > 0; }));
   ASSERT_TRUE(ServeLines(5));
   m_Capturing = {1};
   ASSERT_TRUE(Serve([&]() {
      std::vector<Reading> r = Readings(Out());
      return !r.empty() && r.back().Diagnosis("no_frames", "wlan2");
   })) << readFile(Out());
   ASSERT_TRUE(ServeLines(3));
   ASSERT_EQ(0, StopTool()) << readFile(Err());

   std::vector<Reading> readings = Readings(Out());
   bool reported = false;
   for ( size_t k = 0; k < readings.size(); k++ )
   {
      const Reading& r = readings[k];
      if ( !r.Has("wlan2") )
         continue;
      EXPECT_FALSE(r.Diagnosis("no_frames", "wlan1")) << r.line;
      EXPECT_FALSE(r.Diagnosis("crc_failed", "wlan1") || r.Diagnosis("crc_failed", "wlan2") ||
                   r.Diagnosis("heavy_loss", "wlan1") || r.Diagnosis("heavy_loss", "wlan2"))
         << r.line;
      // Since when has wlan2 been unchanged, by the program's own readings?
      double since = r.Time();
      for ( size_t j = k; j > 0 && readings[j - 1].Has("wlan2") && readings[j - 1].Frames("wlan2") == r.Frames("wlan2");
            j-- )
         since = readings[j - 1].Time();
      double silent = r.Time() - since;
      if ( silent < 1.85 )
      {
         EXPECT_FALSE(r.Diagnosis("no_frames", "wlan2")) << "silent " << silent << " s: " << r.line;
      }
      else if ( silent > 2.15 )
      {
         EXPECT_TRUE(r.Diagnosis("no_frames", "wlan2")) << "silent " << silent << " s: " << r.line;
      }
      if ( r.Diagnosis("no_frames", "wlan2") && !reported )
      {
         reported = true;
         EXPECT_EQ("no frames on wlan2 for 2 s", r.DiagnosisText("no_frames", "wlan2"));
      }
   }
   EXPECT_TRUE(reported);
}

struct OutputCase
{
   const char* name;
   bool terminal;
   const char* locale;
   std::vector<std::string> args;
   bool inPlace; // redrawn from the top left, each line cleared to its end
   bool utf8;    // history in Unicode blocks (when the machine has the locale)
};

class LinkStatsOutput : public LinkStatsAir, public ::testing::WithParamInterface<OutputCase>
{};
void PrintTo(const OutputCase& c, std::ostream* os)
{
   *os << c.name;
}

// How the table reaches a terminal and a file: in place without a full clear per refresh (no
// flicker) only on a terminal; the history bars follow the locale; --seconds ends the program.
TEST_P(LinkStatsOutput, InPlaceOnlyOnATerminal)
{
   const OutputCase& c = GetParam();
   StartAir(air::ChannelParams());
   if ( IsSkipped() )
      return;
   ASSERT_TRUE(StartReceiver({"wlan1"}, nullptr));
   StartVehicle(0, nullptr);
   ASSERT_TRUE(Serve([&]() { return m_Stats->interfaces[1].totalGoodPackets > 0; }));

   int master = -1;
   m_Tool = c.terminal ? StartToolOnTerminal(c.args, c.locale, &master) : StartTool(c.args, Out(), Err(), c.locale);
   ASSERT_GT(m_Tool, 0);
   std::string shown;
   auto drain = [&]() {
      char buf[4096];
      ssize_t n;
      while ( master >= 0 && (n = read(master, buf, sizeof(buf))) > 0 )
         shown.append(buf, (size_t)n);
   };
   int status = 0;
   ASSERT_TRUE(Serve([&]() {
      drain();
      return waitpid(m_Tool, &status, WNOHANG) == m_Tool;
   }));
   m_Tool = -1;
   drain();
   if ( master >= 0 )
      close(master);
   else
      shown = readFile(Out());
   ASSERT_TRUE(WIFEXITED(status) && 0 == WEXITSTATUS(status)) << readFile(Err()) << shown;

   int tables = testhelp::count(shown, "iface    usb ");
   ASSERT_GE(tables, 1) << shown;
   EXPECT_NE(std::string::npos, shown.find("\nwlan1    B ")) << shown;
   if ( c.inPlace )
   {
      EXPECT_EQ(0u, shown.find("\x1b[?25l\x1b[H\x1b[2J")) << "cursor hidden, screen cleared once";
      EXPECT_EQ(1, testhelp::count(shown, "\x1b[2J"));
      EXPECT_EQ(tables + 1, testhelp::count(shown, "\x1b[H")) << "each table from the top left";
      EXPECT_EQ(testhelp::count(shown, "\n"), testhelp::count(shown, "\x1b[K\r\n")) << "each line cleared to its end";
      EXPECT_EQ(tables, testhelp::count(shown, "\x1b[J")) << "what is left below cleared";
      EXPECT_EQ(shown.size() - 6, shown.rfind("\x1b[?25h")) << "the cursor back at the end";
   }
   else
   {
      EXPECT_EQ(std::string::npos, shown.find('\x1b')) << shown;
   }
   // The peak bucket is always the full bar.
   locale_t available = newlocale(LC_CTYPE_MASK, c.locale, (locale_t)0);
   bool blocks = c.utf8 && (locale_t)0 != available;
   if ( available )
      freelocale(available);
   EXPECT_EQ(blocks, std::string::npos != shown.find("\u2588")) << shown;
   EXPECT_EQ(!blocks, std::string::npos != shown.find("@")) << shown;
}

const OutputCase kOutputCases[] = {
   {"TerminalUtf8", true, "C.UTF-8", {"--seconds", "1.5"}, true, true},
   {"FileAscii", false, "C", {"--seconds", "1.5"}, false, false},
   {"FileUtf8", false, "C.UTF-8", {"--seconds", "1.5"}, false, true},
   {"SnapshotOnATerminal", true, "C.UTF-8", {"--once"}, false, true},
   {"TerminalAsciiAsked", true, "C.UTF-8", {"--seconds", "1", "--ascii"}, true, false},
};

INSTANTIATE_TEST_SUITE_P(LinkStats, LinkStatsOutput, ::testing::ValuesIn(kOutputCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Segments the program must refuse: none at all, and ones of the wrong size. It exits with
// 1 and says why; it does not die of a signal reading past a short segment's end.
TEST(LinkStatsSegment, MissingOrWrongSizeIsAnError)
{
   std::string error;
   if ( !air::EnterPrivateShm(&error) )
      GTEST_SKIP() << "needs root for a private /dev/shm: " << error;
   std::string dir = air::MakeInstallDir("link_stats");
   const struct
   {
      const char* name;
      int size; // -1: no segment
      const char* message;
   } cases[] = {
      {"missing", -1, "no receiver is running here (segment /SYSTEM_SHARED_MEM_STATION_RX_STATS not found)"},
      {"short", 100, "has 100 bytes, not the 2214"},
      {"empty", 0, "has 0 bytes, not the 2214"},
      {"long", 4096, "has 4096 bytes, not the 2214"},
   };
   for ( const auto& c : cases )
   {
      shm_unlink(SHARED_MEM_RX_PORT_STATS_NAME);
      if ( c.size >= 0 )
      {
         int fd = shm_open(SHARED_MEM_RX_PORT_STATS_NAME, O_RDWR | O_CREAT, 0600);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(0, ftruncate(fd, c.size));
         close(fd);
      }
      for ( const char* mode : {"--once", "--json"} )
      {
         pid_t pid = StartTool({mode}, dir + "/out", dir + "/err");
         int status = 0;
         ASSERT_EQ(pid, waitpid(pid, &status, 0));
         ASSERT_TRUE(WIFEXITED(status)) << c.name << ": killed by signal " << WTERMSIG(status);
         EXPECT_EQ(1, WEXITSTATUS(status)) << c.name;
         EXPECT_NE(std::string::npos, readFile(dir + "/err").find(c.message))
            << c.name << ": " << readFile(dir + "/err");
         EXPECT_EQ("", readFile(dir + "/out")) << c.name;
      }
   }
   // The program only reads: the missing segment was not created.
   shm_unlink(SHARED_MEM_RX_PORT_STATS_NAME);
   pid_t pid = StartTool({"--once"}, dir + "/out", dir + "/err");
   waitpid(pid, nullptr, 0);
   struct stat st;
   EXPECT_NE(0, stat("/dev/shm/SYSTEM_SHARED_MEM_STATION_RX_STATS", &st));
   air::RemoveInstallDir(dir);
}


// A receive statistics segment of the right size, made by root or by the other account.
void MakeStatsSegment(bool byOther, mode_t mode)
{
   shm_unlink(SHARED_MEM_RX_PORT_STATS_NAME);
   auto make = [&] {
      int fd = shm_open(SHARED_MEM_RX_PORT_STATS_NAME, O_RDWR | O_CREAT | O_EXCL, mode);
      int ok = fd >= 0 && 0 == fchmod(fd, mode) && 0 == ftruncate(fd, SHARED_MEM_RX_PORT_STATS_SIZE);
      close(fd);
      return ok ? 0 : 1;
   };
   ASSERT_EQ(0, byOther ? other_user::run(make) : make());
}

// Only figures that no other account could have written are shown: a segment of another account,
// or one that others can write, is refused with exit 1 and a reason; the install directory's
// owner (the account the receiver may run as) is trusted like root.
TEST(LinkStatsSegment, RefusesSegmentsAnotherAccountCouldHaveWritten)
{
   std::string error;
   if ( !air::EnterPrivateShm(&error) )
      GTEST_SKIP() << "needs root for a private /dev/shm: " << error;
   std::string dir = air::MakeInstallDir("link_stats");
   const struct
   {
      const char* name;
      bool byOther;
      mode_t mode;
      bool installDirOfOther;
      bool shown;
   } cases[] = {
      {"another account's", true, 0644, false, false},
      {"another account's, owner-only", true, 0600, false, false},
      {"root's, writable by others", false, 0666, false, false},
      {"root's", false, 0644, false, true},
      {"the install directory owner's", true, 0644, true, true},
      {"the install directory owner's, writable by others", true, 0666, true, false},
   };
   for ( const auto& c : cases )
   {
      SCOPED_TRACE(c.name);
      MakeStatsSegment(c.byOther, c.mode);
      ASSERT_EQ(0, chown(dir.c_str(), c.installDirOfOther ? other_user::kUid : 0, (gid_t)-1));
      pid_t pid = StartTool({"--json", "--seconds", "0.3"}, dir + "/out", dir + "/err");
      int status = 0;
      ASSERT_EQ(pid, waitpid(pid, &status, 0));
      ASSERT_EQ(0, chown(dir.c_str(), 0, (gid_t)-1));
      ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
      EXPECT_EQ(c.shown ? 0 : 1, WEXITSTATUS(status)) << readFile(dir + "/err");
      EXPECT_EQ(c.shown, std::string::npos != readFile(dir + "/out").find("\"interfaces_count\""));
      if ( !c.shown )
      {
         EXPECT_NE(std::string::npos, readFile(dir + "/err")
                                         .find("refusing the segment "
                                               "/SYSTEM_SHARED_MEM_STATION_RX_STATS: it belongs to "
                                               "another account than the receiver's, or others can "
                                               "write it"))
            << readFile(dir + "/err");
      }
   }
   shm_unlink(SHARED_MEM_RX_PORT_STATS_NAME);
   air::RemoveInstallDir(dir);
}

// The receiver's account cuts the segment short and sets its size again, without end, while the
// program reads: each run ends by itself, either after its time or with the size error (the
// size it found), never killed by the fault of a reading past the segment's end.
TEST(LinkStatsSegment, CutWhileReadIsTheSizeErrorNeverAFault)
{
   std::string error;
   if ( !air::EnterPrivateShm(&error) )
      GTEST_SKIP() << "needs root for a private /dev/shm: " << error;
   std::string dir = air::MakeInstallDir("link_stats");
   MakeStatsSegment(false, 0600);
   pid_t cutter = fork();
   ASSERT_GE(cutter, 0);
   if ( 0 == cutter )
   {
      int fd = shm_open(SHARED_MEM_RX_PORT_STATS_NAME, O_RDWR, 0);
      for ( ;; )
      {
         if ( 0 != ftruncate(fd, 0) || 0 != ftruncate(fd, SHARED_MEM_RX_PORT_STATS_SIZE) )
            _exit(1);
      }
   }
   const int kRuns = 100;
   int faults = 0, sizeErrors = 0;
   for ( int run = 0; run < kRuns; run++ )
   {
      pid_t pid = StartTool({"--json", "--seconds", "0.2"}, dir + "/out", dir + "/err");
      int status = 0;
      ASSERT_EQ(pid, waitpid(pid, &status, 0));
      if ( !WIFEXITED(status) )
      {
         faults++;
         ADD_FAILURE() << "run " << run << " killed by signal " << WTERMSIG(status);
         continue;
      }
      if ( 1 == WEXITSTATUS(status) )
      {
         sizeErrors++;
         EXPECT_NE(std::string::npos, readFile(dir + "/err").find(" bytes, not the 2214 of the receive statistics"))
            << readFile(dir + "/err");
      }
      else
         EXPECT_EQ(0, WEXITSTATUS(status)) << readFile(dir + "/err");
   }
   kill(cutter, SIGKILL);
   waitpid(cutter, nullptr, 0);
   EXPECT_EQ(0, faults) << "of " << kRuns << " runs (" << sizeErrors << " ended with the size error)";
   shm_unlink(SHARED_MEM_RX_PORT_STATS_NAME);
   air::RemoveInstallDir(dir);
}

// The terminal gets its cursor back whatever ends the program: the signals that stop it end it
// as usual; a fault or an abort still ends it by that signal, after the cursor is shown. Ctrl-Z
// shows the cursor, and going on hides it again on a clean screen.
TEST(LinkStatsTerminal, CursorShownAgainOnEverySignal)
{
   std::string error;
   if ( !air::EnterPrivateShm(&error) )
      GTEST_SKIP() << "needs root for a private /dev/shm: " << error;
   std::string dir = air::MakeInstallDir("link_stats");
   MakeStatsSegment(false, 0600);
   const char* kHide = "\x1b[?25l\x1b[H\x1b[2J";
   const char* kShow = "\x1b[?25h";
   const struct
   {
      int sig;
      bool exits; // exits with status 0; otherwise ends by the signal
   } cases[] = {
      {SIGINT, true},   {SIGTERM, true},  {SIGHUP, true},  {SIGQUIT, true},
      {SIGSEGV, false}, {SIGABRT, false}, {SIGBUS, false}, {SIGTSTP, true},
   };
   for ( const auto& c : cases )
   {
      SCOPED_TRACE(strsignal(c.sig));
      int master = -1;
      pid_t pid = StartToolOnTerminal({"--seconds", "20"}, "C", &master);
      ASSERT_GT(pid, 0);
      std::string shown;
      int status = 0;
      bool ended = false;
      // Reads what the program shows until seen() holds or the program has ended.
      auto readUntil = [&](const std::function<bool()>& seen) {
         while ( !seen() && !ended )
         {
            struct pollfd p = {master, POLLIN, 0};
            poll(&p, 1, 100);
            char buf[4096];
            ssize_t n;
            while ( (n = read(master, buf, sizeof(buf))) > 0 )
               shown.append(buf, (size_t)n);
            ended = (waitpid(pid, &status, WNOHANG) == pid);
         }
      };
      readUntil([&] { return std::string::npos != shown.find("iface"); });
      ASSERT_EQ(0u, shown.find(kHide)) << shown;
      kill(pid, c.sig);
      if ( SIGTSTP == c.sig )
      {
         readUntil([&] { return std::string::npos != shown.find(std::string(kShow) + kHide); });
         EXPECT_NE(std::string::npos, shown.find(std::string(kShow) + kHide)) << "shown, then hidden again";
         kill(pid, SIGTERM);
      }
      readUntil([] { return false; });
      close(master);
      EXPECT_EQ(shown.size() - strlen(kShow), shown.rfind(kShow)) << "the cursor back at the end";
      if ( c.exits )
      {
         EXPECT_TRUE(WIFEXITED(status) && 0 == WEXITSTATUS(status)) << status;
      }
      else
      {
         EXPECT_TRUE(WIFSIGNALED(status) && c.sig == WTERMSIG(status)) << status;
      }
   }
   shm_unlink(SHARED_MEM_RX_PORT_STATS_NAME);
   air::RemoveInstallDir(dir);
}

} // namespace
