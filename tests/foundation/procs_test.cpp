// Shell gateway replies and logging, program start texts, stop/kill polling and priorities,
// run on the simulated board (private PID namespace, fake sibling programs).
#include "foundation_fixture.h"

#include <zarn/hw_procs.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <regex>
#include <string>
#include <vector>

using foundation::countLines;
using foundation::Foundation;
using foundation::hasLine;
using foundation::logLines;
using simboard::Board;

namespace {

// Runs real shell commands and launches fake sibling programs, then judges the calls by their
// replies, their log lines and the processes left. Launched programs run in the background, so
// tests poll for a state before they act on it. The polling helpers use calls that write no log
// line, which keeps exact line counts valid. The last test uses no fixture because it changes the
// priority of its own process.
class Processes : public Foundation
{};

using Lines = std::vector<std::string>;
const char* kSys = "logs/log_system.txt";

bool waitFor(const char* name, bool running)
{
   // 1000 tries with 10 ms between them give a program about ten seconds to appear or vanish.
   for ( int i = 0; i < 1000; i++ )
   {
      // Comparing with the wanted state lets one loop serve both directions.
      if ( (hw_process_exists(name) == 1) == running )
         return true;
      hardware_sleep_ms(10);
   }
   return false;
}

// Waits until the program has set up its SIGTERM handling (caught or ignored), so that a stop
// meets the program as it runs and not its start-up.
bool waitReady(const char* name)
{
   if ( !waitFor(name, true) )
      return false;
   char command[128];
   char pid[1024];
   snprintf(command, sizeof(command), "pidof %s", name);
   // The reply is the first word of the output, so a single process ID goes into the /proc path
   // below. The buffer has room for the longest word, 1023 characters and the terminator.
   hw_execute_bash_command_silent(command, pid);
   for ( int i = 0; i < 1000; i++ )
   {
      // If the process is gone, the text is empty, both masks stay 0 and the loop goes on until it
      // gives up.
      std::string status = foundation::readOrEmpty(std::string("/proc/") + pid + "/status");
      std::smatch m;
      unsigned long long ign = 0, cgt = 0;
      if ( std::regex_search(status, m, std::regex("SigIgn:\\s*([0-9a-f]+)")) )
         ign = std::stoull(m[1], nullptr, 16);
      if ( std::regex_search(status, m, std::regex("SigCgt:\\s*([0-9a-f]+)")) )
         cgt = std::stoull(m[1], nullptr, 16);
      // Signal n is bit n - 1 in these masks, so SIGTERM, number 15, is bit 14 or 0x4000.
      if ( (ign | cgt) & (1ull << (SIGTERM - 1)) )
         return true;
      hardware_sleep_ms(10);
   }
   return false;
}

TEST_F(Processes, FirstWordReplyAndCommandLog)
{
   char reply[1024];
   EXPECT_EQ(hw_execute_bash_command("echo alpha beta", reply), 1);
   EXPECT_STREQ(reply, "alpha");
   EXPECT_EQ(hw_execute_bash_command("echo '  spaced   words'; echo second", reply), 1);
   EXPECT_STREQ(reply, "spaced");

   // The old text proves that the reply is cleared when a command prints nothing.
   strcpy(reply, "stale");
   EXPECT_EQ(hw_execute_bash_command("true", reply), 1);
   EXPECT_STREQ(reply, "");
   EXPECT_EQ(hw_execute_bash_command("exit 3", nullptr), 1); // the exit status is not judged

   // The empty-response line appears for "true", which had a reply buffer, but not for "exit 3",
   // which passed null.
   EXPECT_EQ(logLines(kSys),
             (Lines{"Comp: Starting...", "Comp: Executing command: echo alpha beta",
                    "Comp: Executing command: echo '  spaced   words'; echo second", "Comp: Executing command: true",
                    "Comp: Empty response from command.", "Comp: Executing command: exit 3"}));
   EXPECT_FALSE(Board::exists("logs/log_errors_soft.txt"));
}

TEST_F(Processes, FirstWordIsCutAt1023Characters)
{
   char reply[1024];
   hw_execute_bash_command("printf '%01500d\\n' 0", reply);
   // Of the 1500 digits, 1023 are kept, which with the terminator fills the 1024 bytes.
   EXPECT_EQ(strlen(reply), 1023u);
}

TEST_F(Processes, RawReplyKeepsLinesThatFit)
{
   // A raw reply holds up to 1022 characters and the terminator, one less than a first-word reply.
   char reply[1023];
   hw_execute_bash_command_raw("printf 'one\\ntwo two\\nthree\\n'", reply);
   EXPECT_STREQ(reply, "one\ntwo two\nthree\n");

   // A line longer than 1023 characters is cut, does not fit, and is dropped whole.
   hw_execute_bash_command_raw("printf '%01500d\\nshort\\n' 0", reply);
   EXPECT_STREQ(reply, "short\n");

   // 1022 characters fit exactly; a further line is dropped, a later one that fits is not.
   hw_execute_bash_command_raw("printf '%01021d\\nx\\n' 0", reply);
   // 1021 digits and their newline make 1022, so not even the two characters of "x" and its
   // newline fit.
   EXPECT_EQ(strlen(reply), 1022u);
   hw_execute_bash_command_raw("printf '%01000d\\n%030d\\n%010d\\n' 0 0 0", reply);
   // The first line takes 1001 characters. The second would need 31 more, 1032 in all, and is left
   // out; the third needs 11 and ends at 1012.
   EXPECT_EQ(std::string(reply), std::string(1000, '0') + "\n" + std::string(10, '0') + "\n");

   strcpy(reply, "stale");
   hw_execute_bash_command_raw("true", reply);
   EXPECT_STREQ(reply, "");
   EXPECT_TRUE(hasLine(kSys, "Comp: No response lines. Empty response from command."));
   EXPECT_TRUE(hasLine(kSys, "Comp: Executing command: printf 'one\\ntwo two\\nthree\\n'"));
}

TEST_F(Processes, SilentVariantsLogNothing)
{
   char reply[1024];
   testing::internal::CaptureStderr();
   EXPECT_EQ(hw_execute_bash_command_silent("echo one two; ls /nonexistent", reply), 1);
   std::string err = testing::internal::GetCapturedStderr();
   EXPECT_STREQ(reply, "one");
   // The error text of ls must not leak to the console of the caller.
   EXPECT_EQ(err, "");
   hw_execute_bash_command_silent("true", reply);
   EXPECT_STREQ(reply, "");

   hw_execute_bash_command_raw_silent("printf 'a\\nb\\n'", reply);
   EXPECT_STREQ(reply, "a\nb\n");
   hw_execute_bash_command_raw_silent("true", reply);
   // Not even the two empty replies are noted in the log.
   EXPECT_EQ(logLines(kSys), (Lines{"Comp: Starting..."}));
}

// A line that does not fit its 1023 characters is refused whole: cut, "touch ran; echo ..." would
// still touch, and a launch could lose its "&".
TEST_F(Processes, OverLongLinesAreRefusedNotCut)
{
   char reply[1024];
   // 1011 characters and " 2>/dev/null" fill the 1023 exactly.
   EXPECT_EQ(hw_execute_bash_command_silent(("echo " + std::string(1006, 'b')).c_str(), reply), 1);
   EXPECT_EQ(strlen(reply), 1006u);

   strcpy(reply, "stale");
   // "touch ran1; echo " is 17 characters; with 995 more and the 12 of " 2>/dev/null" the line has
   // 1024, one too many. The call returns 0 and clears the reply.
   EXPECT_EQ(hw_execute_bash_command_silent(("touch ran1; echo " + std::string(995, 'c')).c_str(), reply), 0);
   EXPECT_STREQ(reply, "");
   hw_launch_process4("touch", "ran2", std::string(1100, 'a').c_str(), nullptr, nullptr);
   EXPECT_FALSE(Board::exists("ran1"));
   EXPECT_FALSE(Board::exists("ran2"));
   const char* kSoft = "logs/log_errors_soft.txt";
   // The message quotes the first 64 characters of the command: 17 + 47 here, 11 + 53 for the
   // launch below.
   EXPECT_TRUE(hasLine(kSoft, "Comp: SOFT_ERROR: Command line too long, not executed: touch ran1; echo " +
                                 std::string(47, 'c') + "..."));
   EXPECT_TRUE(hasLine(kSoft, "Comp: SOFT_ERROR: Command line too long, not executed: touch ran2 " +
                                 std::string(53, 'a') + "..."));
   EXPECT_EQ(foundation::readOrEmpty(kSys).find("Executing command: touch"), std::string::npos);
}

TEST_F(Processes, LaunchCommandTexts)
{
   board.siblings();
   hw_launch_process("./zarn_vehicle");
   hw_launch_process2("./zarn_central", "-a", "b");
   // Null arguments become empty text but keep their separating blanks, which explains the runs of
   // spaces in the expected log lines. The shell drops them, so the program sees just "-c".
   hw_launch_process4("./zarn_tx_video", nullptr, nullptr, "-c", nullptr);
   EXPECT_TRUE(hasLine(kSys, "Comp: Executing command: ./zarn_vehicle &"));
   EXPECT_TRUE(hasLine(kSys, "Comp: Executing command: ./zarn_central -a b   &"));
   EXPECT_TRUE(hasLine(kSys, "Comp: Executing command: ./zarn_tx_video   -c  &"));
   // The call returns while the programs keep running.
   EXPECT_TRUE(waitFor("zarn_vehicle", true));
   EXPECT_TRUE(waitFor("zarn_central", true));
   EXPECT_TRUE(waitFor("zarn_tx_video", true));
   // A sibling records its command line right after it starts: give it the time to.
   for ( int i = 0; i < 1000 && (board.calls("zarn_central").empty() || board.calls("zarn_tx_video").empty()); i++ )
      usleep(10000);
   EXPECT_EQ(board.calls("zarn_central"), (Lines{"zarn_central -a b"}));
   EXPECT_EQ(board.calls("zarn_tx_video"), (Lines{"zarn_tx_video -c"}));
   board.stopSiblings();
}

TEST_F(Processes, ProcessExists)
{
   board.siblings();
   EXPECT_EQ(hw_process_exists(nullptr), 0);
   EXPECT_EQ(hw_process_exists(""), 0);
   // Setting up the siblings does not start them, so the name must not be found yet.
   EXPECT_EQ(hw_process_exists("zarn_vehicle"), 0);
   hw_launch_process("./zarn_vehicle");
   EXPECT_TRUE(waitFor("zarn_vehicle", true));
   EXPECT_EQ(countLines(kSys, "Comp: Executing command: pidof zarn_vehicle"), 0); // silent
   board.stopSiblings();
}

TEST_F(Processes, StopEndsPolitely)
{
   board.siblings();
   hw_launch_process("./zarn_vehicle");
   ASSERT_TRUE(waitReady("zarn_vehicle"));
   hw_stop_process("zarn_vehicle");
   // No waiting is needed: the stop polls until the program is gone before it returns.
   EXPECT_EQ(hw_process_exists("zarn_vehicle"), 0);
   EXPECT_TRUE(hasLine(kSys, "Comp: Executing command: kill $(pidof zarn_vehicle) 2>/dev/null"));
   EXPECT_FALSE(hasLine(kSys, "Comp: Executing command: kill -9 $(pidof zarn_vehicle) 2>/dev/null"));
   // The sibling records the signal it received; 15 is SIGTERM, so it had the chance to end by
   // itself.
   Lines events = board.siblingEvents();
   EXPECT_NE(std::find(events.begin(), events.end(), "stop zarn_vehicle 15"), events.end());
}

TEST_F(Processes, StopOfAProgramIgnoringTermEndsWithKill)
{
   board.siblings().ignoreTerm("zarn_tx_video");
   hw_launch_process("./zarn_tx_video");
   ASSERT_TRUE(waitReady("zarn_tx_video"));
   hw_stop_process("zarn_tx_video");
   // The stop returns once the killed program has ended, so that it can be started again at once.
   EXPECT_EQ(hw_process_exists("zarn_tx_video"), 0);
   // One look before the SIGTERM, 20 polls after it, SIGKILL, then polls until it has gone.
   const std::string pidof = "Comp: Executing command: pidof zarn_tx_video";
   const Lines lines = logLines(kSys);
   const auto kill9 =
      std::find(lines.begin(), lines.end(), "Comp: Executing command: kill -9 $(pidof zarn_tx_video) 2>/dev/null");
   ASSERT_NE(kill9, lines.end());
   EXPECT_EQ(std::count(lines.begin(), kill9, pidof), 21);
   const long after = std::count(kill9, lines.end(), pidof);
   EXPECT_GE(after, 1);
   EXPECT_EQ(lines.back(), "Comp: Empty response from command."); // the last poll found none

   // Not running: one look and nothing else.
   hw_stop_process("zarn_tx_video");
   EXPECT_EQ(countLines(kSys, pidof), 22 + after);
   EXPECT_EQ(countLines(kSys, "Comp: Executing command: kill $(pidof zarn_tx_video) 2>/dev/null"), 1);
   hw_stop_process(nullptr);
   hw_stop_process("");
}

TEST_F(Processes, KillEndsAProgramIgnoringTerm)
{
   board.siblings().ignoreTerm("zarn_rx_video");
   hw_launch_process("./zarn_rx_video");
   ASSERT_TRUE(waitReady("zarn_rx_video"));
   // SIGKILL cannot be caught or ignored, so this works where SIGTERM does not. The process may
   // still take a moment to vanish, hence the wait that follows.
   hw_kill_process("zarn_rx_video");
   EXPECT_TRUE(waitFor("zarn_rx_video", false));
   EXPECT_TRUE(hasLine(kSys, "Comp: Executing command: kill -9 $(pidof zarn_rx_video) 2>/dev/null"));
   EXPECT_TRUE(hasLine(kSys, "Comp: Executing command: pidof zarn_rx_video"));
   hw_kill_process(nullptr);
}

TEST_F(Processes, PriorityTextAndChange)
{
   char out[1024];
   hw_get_proc_priority("zarn_central", out);
   EXPECT_STREQ(out, "central: Not Running");
   hw_get_proc_priority(nullptr, out);
   EXPECT_STREQ(out, "");
   // Longer names lose their first five characters, so "zarn_central" shows as "central"; a name
   // this short is shown whole.
   hw_get_proc_priority("ab", out);
   EXPECT_STREQ(out, "ab: Not Running");

   board.siblings();
   hw_launch_process("./zarn_vehicle");
   // The wait flag lets the program appear first.
   hw_set_proc_priority("zarn_vehicle", -5, 0, 1);
   hw_get_proc_priority("zarn_vehicle", out);
   // The priority shown is 20 plus the nice value, so -5 gives 15.
   EXPECT_TRUE(std::regex_match(out, std::regex(R"(vehicle: Running, pri\. 15, nice -5, io priority: [^\n]*;)")))
      << out;
   EXPECT_TRUE(
      std::regex_search(foundation::readOrEmpty(kSys), std::regex(R"(Executing command: renice -n -5 -p \d+)")));
   // An I/O priority of 0 means that ionice is not run; the 3 used below does run it.
   EXPECT_FALSE(std::regex_search(foundation::readOrEmpty(kSys), std::regex("ionice -c 1")));

   hw_set_proc_priority("zarn_vehicle", 0, 3, 0);
   EXPECT_TRUE(
      std::regex_search(foundation::readOrEmpty(kSys), std::regex(R"(Executing command: ionice -c 1 -n 3 -p \d+)")));
   board.stopSiblings();

   // A program that never appears: no renice.
   hw_set_proc_priority("zarn_rx_rc", 5, 0, 1);
   EXPECT_FALSE(std::regex_search(foundation::readOrEmpty(kSys), std::regex("renice -n 5")));
}

TEST(ProcessPriority, CurrentProcess)
{
   errno = 0;
   int before = getpriority(PRIO_PROCESS, 0);
   // 0 leaves the priority as it is; it does not set a nice value of 0.
   hw_set_priority_current_proc(0);
   EXPECT_EQ(getpriority(PRIO_PROCESS, 0), before);
   // The argument is the nice value itself, not a step added to the current one. Raising it needs
   // no special rights, but 19 is the ceiling, so the test needs a start of 16 or less.
   hw_set_priority_current_proc(before + 3);
   EXPECT_EQ(getpriority(PRIO_PROCESS, 0), before + 3);
}

} // namespace
