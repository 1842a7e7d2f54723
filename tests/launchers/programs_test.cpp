// Link programs on the simulated board: the launchers' command lines, one instance per program,
// stops, started queries, and priorities really applied to the running processes.
#include "launchers_fixture.h"

#include <zarn/launchers.h>
#include <zarn/models.h>

#include <cstring>

using launchtest::contains;
using launchtest::Lines;
using simboard::Board;

namespace {

// Runs the launchers against programs of the simulated board and checks them from two sides: the
// command lines that reached the log, and the processes that really exist, with their nice value
// and I/O class. Programs start in the background, so a test waits for a start or an end before it
// reads a pid or the recorded calls. The log is shared by a whole test; clearLog before a step
// leaves only that step's commands in it.
class Programs : public launchtest::OnBoard
{
protected:
   void SetUp() override
   {
      OnBoard::SetUp();
      board.siblings();
      clearLog();
   }
   // Waits until the program has started n times (each start records its command line).
   bool waitCalls(const std::string& name, size_t n) const
   {
      // Polls for about 10 seconds at most. The final comparison is for equality, so a program
      // started more often than expected fails too.
      for ( int i = 0; i < 1000 && board.calls(name).size() < n; i++ )
         hardware_sleep_ms(10);
      return board.calls(name).size() == n;
   }
   static std::string priorityText(const char* name)
   {
      char out[1024];
      // Filled with 'x' so that the text and its terminator must both come from the call.
      memset(out, 'x', sizeof(out));
      launch_get_proc_priority(name, out);
      return out;
   }
};

struct SingleInstance
{
   const char* name;
   int (*launch)(const char*);
   void (*stop)();
};

} // namespace

// Takes each program through a first start, a second start that replaces it, and a stop.
TEST_F(Programs, LaunchersStopARunningInstanceFirstAndStopEndsIt)
{
   const SingleInstance programs[] = {
      {"zarn_tx_telemetry", launch_tx_telemetry, stop_tx_telemetry},
      {"zarn_rx_telemetry", launch_rx_telemetry, stop_rx_telemetry},
      {"zarn_rx_commands", launch_rx_commands, stop_rx_commands},
   };
   for ( const SingleInstance& p : programs )
   {
      const std::string name = p.name;
      clearLog();
      EXPECT_EQ(p.launch("-port 3 -rate 2"), 1) << name;
      // With nothing running, the stop before the start comes down to the pidof lookup, so exactly
      // two commands are logged.
      EXPECT_EQ(commands(), (Lines{"pidof " + name, "./" + name + " -port 3 -rate 2 &"}));
      ASSERT_TRUE(waitCalls(name, 1)) << name;
      const std::string first = pidOf(name);
      ASSERT_NE(first, "");

      EXPECT_EQ(p.launch("-port 4"), 1);
      ASSERT_TRUE(waitCalls(name, 2)) << name;
      EXPECT_EQ(board.calls(name), (Lines{name + " -port 3 -rate 2", name + " -port 4"}));
      // The first instance was ended before the second started: one instance.
      const std::string second = pidOf(name);
      EXPECT_NE(second, "");
      EXPECT_NE(second, first);
      // pidof separates several pids by spaces; no space means a single instance is left.
      EXPECT_EQ(second.find(' '), std::string::npos);

      p.stop();
      EXPECT_TRUE(waitRunning(p.name, false)) << name;
   }
}

TEST_F(Programs, RcLaunchersRunNothingAndQueriesSeeOnlyTheirProgram)
{
   EXPECT_EQ(launch_tx_rc("-x"), 0);
   EXPECT_EQ(launch_rx_rc("-x"), 0);
   EXPECT_TRUE(logLines().empty());
   EXPECT_TRUE(board.calls("zarn_tx_rc").empty());
   EXPECT_TRUE(board.calls("zarn_rx_rc").empty());

   EXPECT_EQ(is_rx_rc_started(), 0);
   // Started directly by the shell, past the logged gateway, so the log can stay empty up to the
   // check of the queries.
   EXPECT_EQ(system("./zarn_rx_rc &"), 0);
   ASSERT_TRUE(waitRunning("zarn_rx_rc", true));
   EXPECT_EQ(is_rx_rc_started(), 1);
   EXPECT_EQ(is_tx_rc_started(), 0);
   EXPECT_EQ(is_rx_telemetry_started(), 0);
   EXPECT_EQ(is_rx_video_started(), 0);
   EXPECT_TRUE(logLines().empty()); // the queries are silent

   EXPECT_EQ(system("./zarn_tx_rc &"), 0);
   ASSERT_TRUE(waitRunning("zarn_tx_rc", true));
   EXPECT_EQ(is_tx_rc_started(), 1);
   stop_tx_rc();
   stop_rx_rc();
   // Read without a wait: the stops must return only once the programs are gone.
   EXPECT_EQ(is_tx_rc_started(), 0);
   EXPECT_EQ(is_rx_rc_started(), 0);
}

// An I/O priority above 0 puts "ionice -c 1 -n N" in front of nice; 0 and -1 leave it out. The
// values are then read back from the process, since a correct command line alone does not show
// that the system granted them.
TEST_F(Programs, VideoTransmitterCommandAndRealPriorities)
{
   struct Case
   {
      int nice, io;
      const char* command;
      const char* ioText; // "ionice -p" answer expected ("" any non-realtime class)
   };
   const Case cases[] = {
      {-5, 0, "nice -n -5 ./zarn_tx_video -k 7 tmp/zarn/fifo &", ""},
      {-10, 5, "ionice -c 1 -n 5 nice -n -10 ./zarn_tx_video -k 7 tmp/zarn/fifo &", "realtime: prio 5"},
      {3, -1, "nice -n 3 ./zarn_tx_video -k 7 tmp/zarn/fifo &", ""},
   };
   for ( const Case& c : cases )
   {
      Model m;
      m.nice_video = c.nice;
      m.ionice_video = c.io;
      clearLog();
      EXPECT_EQ(launch_tx_video("-k 7", &m), 1);
      // A single command is expected: no pidof lookup precedes the start.
      EXPECT_EQ(commands(), Lines{c.command});
      ASSERT_TRUE(waitRunning("zarn_tx_video", true));
      const std::string pid = pidOf("zarn_tx_video");
      EXPECT_EQ(niceOf(pid), c.nice) << c.command;
      if ( c.ioText[0] )
         EXPECT_EQ(ioniceOf(pid), c.ioText);
      else
         EXPECT_FALSE(contains(ioniceOf(pid), "realtime")) << ioniceOf(pid);

      // Launching does not stop a running transmitter: its caller does.
      stop_tx_video();
      // The old process must be gone before the next case, or waitRunning and pidOf would find it
      // instead of the new one.
      EXPECT_TRUE(waitRunning("zarn_tx_video", false));
   }
}

TEST_F(Programs, SetPriorityRenicesTheRunningProgramAndIoniceOnlyAbove0)
{
   ASSERT_EQ(launch_rx_telemetry("-a"), 1);
   ASSERT_TRUE(waitRunning("zarn_rx_telemetry", true));
   const std::string pid = pidOf("zarn_rx_telemetry");

   clearLog();
   // The arguments are the name, the nice value, the I/O priority and whether to wait for the
   // program. I/O priority 0 leaves the ionice command out.
   launch_set_proc_priority("zarn_rx_telemetry", -7, 0, 0);
   EXPECT_EQ(commands(), (Lines{"pidof zarn_rx_telemetry", "renice -n -7 -p " + pid}));
   EXPECT_EQ(niceOf(pid), -7);
   EXPECT_FALSE(contains(ioniceOf(pid), "realtime"));

   clearLog();
   launch_set_proc_priority("zarn_rx_telemetry", -3, 4, 1);
   EXPECT_EQ(commands(), (Lines{"pidof zarn_rx_telemetry", "renice -n -3 -p " + pid, "ionice -c 1 -n 4 -p " + pid}));
   EXPECT_EQ(niceOf(pid), -3);
   EXPECT_EQ(ioniceOf(pid), "realtime: prio 4");

   // A full path works the same way.
   clearLog();
   launch_set_proc_priority((Board::home() + "/zarn_rx_telemetry").c_str(), 2, 0, 0);
   EXPECT_EQ(niceOf(pid), 2);
}

// Without waiting, a missing program costs one lookup; with waiting, the search gives up after
// 201. The equal total shows that no renice or ionice was tried without a pid.
TEST_F(Programs, SetPriorityWaitIsBoundedAndFindsALateProgram)
{
   launch_set_proc_priority(nullptr, 1, 1, 1);
   launch_set_proc_priority("", 1, 1, 1);
   EXPECT_TRUE(commands().empty());

   launch_set_proc_priority("zarn_rx_rc", 1, 3, 0);
   EXPECT_EQ(commands(), Lines{"pidof zarn_rx_rc"});
   clearLog();
   launch_set_proc_priority("zarn_rx_rc", 1, 3, 1);
   EXPECT_EQ(countLine(commands(), "pidof zarn_rx_rc"), 201);
   EXPECT_EQ(commands().size(), 201u);

   // Started a little later: the wait finds it.
   clearLog();
   // exec turns the subshell into the program, which appears about 50 ms after the search can
   // begin.
   EXPECT_EQ(system("(sleep 0.05; exec ./zarn_rx_rc) &"), 0);
   launch_set_proc_priority("zarn_rx_rc", 6, 0, 1);
   const std::string pid = pidOf("zarn_rx_rc");
   ASSERT_NE(pid, "");
   EXPECT_EQ(commands().back(), "renice -n 6 -p " + pid);
   // Lookups and the renice together stay below 201, so the search ended as soon as the program
   // was found.
   EXPECT_LT(commands().size(), 201u);
   EXPECT_EQ(niceOf(pid), 6);
}

TEST_F(Programs, PriorityReport)
{
   Model m;
   m.nice_video = -10;
   m.ionice_video = 5;
   ASSERT_EQ(launch_tx_video("-k 7", &m), 1);
   ASSERT_TRUE(waitRunning("zarn_tx_video", true));
   const std::string pid = pidOf("zarn_tx_video");
   clearLog();

   // The kernel reports the priority of a normal process as 20 plus its nice value, so nice -10
   // shows as 10. The "zarn_" prefix is dropped from the name.
   EXPECT_EQ(priorityText("zarn_tx_video"), "tx_video: pri. 10, nice -10, io priority: realtime: prio 5;");
   EXPECT_EQ(commands(), (Lines{"pidof zarn_tx_video",
                                "cat /proc/" + pid + "/stat | awk '{print \"priority \" $18 \", nice \" $19}'",
                                "ionice -p " + pid}));
   EXPECT_EQ(priorityText("zarn_rx_rc"), "rx_rc: N/A");
   // Only "za" is compared; a name shorter than the prefix shows as empty.
   EXPECT_EQ(priorityText("zap"), ": N/A");
   // A name that does not begin with "za" is kept whole.
   EXPECT_EQ(priorityText("sleep"), "sleep: N/A");
   EXPECT_EQ(priorityText(""), "");
   EXPECT_EQ(priorityText(nullptr), "");
   // A null output buffer has to be tolerated; the check is that the call returns.
   launch_get_proc_priority("zarn_tx_video", nullptr);
}
