// zarn_start on the simulated board: the real program, its console, files and commands.
#include "simboard.h"
#include "test_helpers.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <semaphore.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>

using simboard::Board;
using simboard::Tty;

namespace {

using testhelp::contains;
using testhelp::count;

// Runs the real start program on a simulated board and checks what a boot leaves behind: console
// text, boot count, terminal record, rotated logs, folders, the semaphore and the commands it ran.
// The fixture puts the sibling programs in place, start() runs the program once on a chosen
// terminal, and the tests read files and recorded calls back through Board. Both stay between runs
// inside one test: tests of repeated boots build on that, while loops that plant or remove files
// set them up again in each round.
const char* kSem = "/dev/shm/sem.ZARN_STARTED_SEMAPHORE";

long long monotonicMs()
{
   struct timespec t;
   clock_gettime(CLOCK_MONOTONIC, &t);
   // The seconds are widened before the multiplication, so a 32-bit time_t can't overflow; 12 s
   // and 345678901 ns give 12345.
   return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

class StartFirstPhase : public ::testing::Test
{
protected:
   void SetUp() override { board.siblings(); }
   void TearDown() override
   {
      board.stopSiblings();
      // The name is system-wide and would outlive this test's Board. A start that stops at the
      // terminal check makes no semaphore, so a failing unlink is normal here and isn't checked.
      sem_unlink("ZARN_STARTED_SEMAPHORE");
   }
   simboard::RunResult start(Tty tty = Tty::Pts0) { return board.run({ZARN_START_PATH}, {tty}); }

   Board board;
};

} // namespace

// With no stored count this boot becomes number 1, and the logs it finds get the number before it,
// 0, as their suffix.
TEST_F(StartFirstPhase, FirstBootCountsOneRotatesWithSuffixZeroAndPreparesTheTree)
{
   std::filesystem::create_directories(Board::home() + "/logs");
   std::filesystem::create_directories(Board::home() + "/tmp/zarn/old");
   Board::write("logs/log_system.txt", "previous boot\n");
   Board::write("logs/log_errors.txt", "previous errors\n");

   auto r = start();
   ASSERT_EQ(r.status, 0) << r.err;
   EXPECT_TRUE(contains(r.out, "\nZarn Start\nZarn: Trying to access files...\n")) << r.out;
   EXPECT_EQ(count(r.out, "Zarn: Trying to access files..."), 1);
   EXPECT_TRUE(contains(r.out, "Zarn: Access to files: Ok.\n\nZarn: Checked files consistency: ok.\n")) << r.out;

   EXPECT_EQ(Board::read("config/boot_count.cfg"), "1\n");
   EXPECT_EQ(Board::read("tmp/ttys.txt"), "Run 1: (write retries: 0) Starting Zarn on TTY name: /dev/pts/0\n"
                                          "Run 1: TTY name that runs the program: /dev/pts/0\n");
   for ( const char* d : {"tmp", "tmp/zarn", "logs", "config", "config/models", "media"} )
      EXPECT_TRUE(std::filesystem::is_directory(Board::home() + "/" + d)) << d;
   EXPECT_FALSE(Board::exists("tmp/zarn/old"));

   EXPECT_EQ(Board::read("logs/log_system_0.txt"), "previous boot\n");
   EXPECT_EQ(Board::read("logs/log_errors_0.txt"), "previous errors\n");
   // No log_commands.txt was planted, so there is nothing to rotate and no numbered file may
   // appear.
   EXPECT_FALSE(Board::exists("logs/log_commands_0.txt"));
   for ( const char* l : {"log_system", "log_errors", "log_errors_soft", "log_commands", "log_watchdog"} )
      EXPECT_TRUE(Board::exists(std::string("logs/") + l + ".txt")) << l;
   EXPECT_TRUE(contains(Board::read("logs/log_system.txt"), "ZarnStart")) << Board::read("logs/log_system.txt");

   struct stat st;
   ASSERT_EQ(stat(kSem, &st), 0);
   EXPECT_EQ(st.st_mode & 0777, 0600u);

   // The whole list is compared: one attempt at the files makes two remounts, so a needless retry
   // would show as extra calls.
   EXPECT_EQ(board.calls("sudo"),
             (std::vector<std::string>{"sudo mount -v -o remount,rw /", "sudo mount -v -o remount,rw /boot"}));
   EXPECT_EQ(board.calls("zarn_timeinit"), std::vector<std::string>{"zarn_timeinit"});
   EXPECT_TRUE(Board::exists("config/boot_timestamp.cfg"));
}

TEST_F(StartFirstPhase, SecondRunCountsTwoRotatesAgainAndKeepsTheSemaphore)
{
   ASSERT_EQ(start().status, 0);
   // Read before the second start, which moves this file to log_system_1.txt (the new count 2 less
   // one).
   std::string firstLog = Board::read("logs/log_system.txt");
   auto r = start();
   ASSERT_EQ(r.status, 0) << r.err;
   EXPECT_TRUE(contains(r.out, "Zarn: Access to files: Ok.")) << r.out;
   EXPECT_EQ(Board::read("config/boot_count.cfg"), "2\n");
   EXPECT_EQ(Board::read("logs/log_system_1.txt"), firstLog);
   EXPECT_TRUE(contains(Board::read("tmp/ttys.txt"), "Run 1: TTY name that runs the program: /dev/pts/0\n"
                                                     "Run 2: (write retries: 0) Starting Zarn on TTY name: /dev/pts/0\n"
                                                     "Run 2: TTY name that runs the program: /dev/pts/0\n"));
   EXPECT_EQ(board.calls("zarn_timeinit").size(), 2u);
}

TEST_F(StartFirstPhase, BootCountContinuesFromTheStoredValue)
{
   std::filesystem::create_directories(Board::home() + "/config");
   Board::write("config/boot_count.cfg", "41\n");
   // Takes the other accepted terminal as well: /dev/tty1 has to appear in the run line.
   ASSERT_EQ(start(Tty::Tty1).status, 0);
   EXPECT_EQ(Board::read("config/boot_count.cfg"), "42\n");
   EXPECT_TRUE(
      contains(Board::read("tmp/ttys.txt"), "Run 42: (write retries: 0) Starting Zarn on TTY name: /dev/tty1\n"));
}

TEST_F(StartFirstPhase, WrongTerminalPrintsAndTouchesNothing)
{
   struct
   {
      Tty tty;
      const char* name;
   } cases[] = {{Tty::OtherPts, "/dev/pts/1"}, {Tty::None, "N/A"}};
   for ( const auto& c : cases )
   {
      auto r = start(c.tty);
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out, std::string("\nZarn: Try to execute in wrong console (") + c.name + "). Exiting.\n");
      // The terminal check has to come before folders are made, the semaphore is created or a
      // command is run. As a refused start leaves nothing, the second case needs no clean-up.
      EXPECT_FALSE(Board::exists("tmp"));
      EXPECT_FALSE(Board::exists("config"));
      EXPECT_FALSE(Board::exists(kSem));
      EXPECT_TRUE(board.calls().empty());
   }
}

TEST_F(StartFirstPhase, RetriesUntilTtysFileIsWritableAndBlinksTheLeds)
{
   std::filesystem::create_directories("/sys/class/leds/mmc0");
   std::filesystem::create_directories("/sys/class/leds/lx");
   // The 7 differs from the 1 that the blinking leaves in led0 and led1, so a last write of 1 to
   // these two other LEDs would be noticed.
   Board::write("/sys/class/leds/mmc0/brightness", "7\n");
   Board::write("/sys/class/leds/lx/brightness", "7\n");
   board.unwritable("tmp/ttys.txt", 3); // writable from the third attempt on

   auto r = start();
   ASSERT_EQ(r.status, 0) << r.err;
   // Two attempts fail and the third succeeds: three are printed, but only two count as retries.
   EXPECT_EQ(count(r.out, "Zarn: Trying to access files..."), 3) << r.out;
   EXPECT_EQ(Board::lines("tmp/ttys.txt").at(0), "Run 1: (write retries: 2) Starting Zarn on TTY name: /dev/pts/0");
   // Each attempt remounts / and /boot again: 3 times 2 calls.
   EXPECT_EQ(board.calls("sudo").size(), 6u);
   EXPECT_EQ(Board::read("/sys/class/leds/led0/brightness"), "1\n"); // third attempt: on
   EXPECT_EQ(Board::read("/sys/class/leds/led1/brightness"), "1\n");
   EXPECT_EQ(Board::read("/sys/class/leds/mmc0/brightness"), "7\n");
   EXPECT_EQ(Board::read("/sys/class/leds/lx/brightness"), "7\n");
}

TEST_F(StartFirstPhase, MissingProgramFileReportsFailedAndGoesOn)
{
   for ( const char* p :
         {"zarn_rx_video", "zarn_rx_telemetry", "zarn_vehicle_link_ping", "zarn_video_proc", "zarn_vplayer"} )
   {
      // Puts back the program removed in the previous round, so only one is missing at a time.
      board.siblings();
      std::filesystem::remove(Board::home() + "/" + p);
      auto r = start();
      EXPECT_EQ(r.status, 0);
      EXPECT_TRUE(contains(r.out, "\nZarn: Checked files consistency: failed.\n")) << p << "\n" << r.out;
      EXPECT_FALSE(contains(r.out, "consistency: ok.")) << p;
      EXPECT_TRUE(contains(Board::read("logs/log_system.txt"), "ZarnStart")) << p;
   }
}

// The time base file stays on the storage from the previous boot while the monotonic clock starts
// again, so a boot whose zarn_timeinit is missing or writes nothing takes a time base of its own
// (and logs why) instead of reading times against the old boot's start.
TEST_F(StartFirstPhase, TimeBaseIsThisBootsWithoutTheTimeInitProgram)
{
   struct
   {
      const char* timeinit; // what stands in for the sibling; nullptr: nothing
      const char* why;
   } cases[] = {{nullptr, "there is no zarn_timeinit in the install directory"},
                {"#!/bin/sh\nexit 0\n", "zarn_timeinit wrote no config/boot_timestamp.cfg"}};
   for ( const auto& c : cases )
   {
      board.siblings();
      std::filesystem::remove(Board::home() + "/zarn_timeinit");
      // With nullptr the program stays missing. The script ends with success but writes nothing,
      // so its exit status can't tell the start whether there is a new time base.
      if ( nullptr != c.timeinit )
      {
         Board::write("zarn_timeinit", c.timeinit);
         chmod((Board::home() + "/zarn_timeinit").c_str(), 0755);
      }
      std::filesystem::create_directories(Board::home() + "/config");
      // The previous boot's time base: later on that boot's clock than this boot's clock reads now.
      Board::write("config/boot_timestamp.cfg", std::to_string(monotonicMs() + 3600000) + "\n");

      // The stored base must lie between the two readings. The planted one is an hour ahead: with
      // the clock at 5000 it is 3605000, so keeping it would fail the upper check.
      long long before = monotonicMs();
      ASSERT_EQ(start().status, 0) << c.why;
      long long after = monotonicMs();
      long long base = std::stoll(Board::read("config/boot_timestamp.cfg"));
      EXPECT_GE(base, before) << c.why;
      EXPECT_LE(base, after) << c.why;
      std::string log = Board::read("logs/log_system.txt");
      EXPECT_TRUE(
         contains(log, std::string("ZarnStart: The time base of this boot was taken by zarn_start: ") + c.why + ".\n"))
         << log;
      // The first number is the boot count, left open here; 0 hours and 00 minutes show that the
      // line was timed against the new base.
      EXPECT_TRUE(std::regex_search(log, std::regex(R"(^\d+-0:00:\d\d\.\d{3} ZarnStart: Starting\.\.\.\n)"))) << log;
   }
}

// The count after the largest value starts again at 1 (so does a stored value that is no count,
// such as the negative one an earlier release saved after the largest); a temporary file that
// can't be made (a folder of its name) makes the start write the count in place and go on, once.
TEST_F(StartFirstPhase, BootCountWrapsAndIsSavedInPlaceWhenItsTemporaryFileCantBeMade)
{
   struct
   {
      // 2147483647 is the largest int, so the count can't go up and restarts at 1, while
      // 2147483646 still reaches that largest value and is saved as it is.
      const char* stored;
      bool tempIsFolder;
      const char* saved;
   } cases[] = {{"2147483647\n", false, "1\n"},
                {"-2147483648\n", false, "1\n"},
                {"2147483646\n", false, "2147483647\n"},
                {"7\n", true, "8\n"}};
   for ( const auto& c : cases )
   {
      SCOPED_TRACE(c.stored);
      board.siblings();
      std::filesystem::remove_all(Board::home() + "/config");
      std::filesystem::create_directories(Board::home() + "/config");
      Board::write("config/boot_count.cfg", c.stored);
      if ( c.tempIsFolder )
      {
         // The folder has an entry of its own, so neither rmdir nor renaming a file over it can
         // clear the way.
         std::filesystem::create_directories(Board::home() + "/config/boot_count.cfg.tmp/inside");
      }
      auto r = board.run({ZARN_START_PATH});
      // Catches a start that repeats its attempts without end; its output could be huge, so the
      // failure shows only the first 300 characters.
      ASSERT_FALSE(r.timedOut) << r.out.substr(0, 300);
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(count(r.out, "Zarn: Trying to access files..."), 1);
      EXPECT_EQ(Board::read("config/boot_count.cfg"), c.saved);
      std::string log = Board::read("logs/log_system.txt");
      // Compares two truth values: the message must appear when the folder is in the way and must
      // be absent in the other cases.
      EXPECT_EQ(c.tempIsFolder,
                contains(log, "ZarnStart: Saved the boot count in place: config/boot_count.cfg.tmp can't be made (File "
                              "exists).\n"))
         << log;
      // The message about the temporary file may come first in the log, so the match is allowed at
      // a later line start too; stoll drops the line break from the saved text.
      EXPECT_TRUE(std::regex_search(log, std::regex(std::string("(^|\n)") + std::to_string(std::stoll(c.saved)) +
                                                    R"(-0:\d\d:\d\d\.\d{3} ZarnStart: Starting)")))
         << log;
      board.stopSiblings();
   }
}
