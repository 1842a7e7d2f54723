// Logging sinks and switches, exact line texts, the boot time base and the alarm setters.
#include "foundation_fixture.h"

#include <zarn/base.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <time.h>
#include <vector>

using foundation::countLines;
using foundation::Foundation;
using foundation::hasLine;
using foundation::logLines;
using foundation::readOrEmpty;
using simboard::Board;

namespace {

// Checks the logging library by calling its writers and then reading back the files, captured
// stdout and alarm variables they leave behind. The fixture starts a test with boot number 5,
// component name Comp and one "Starting..." line already in the system log, so expected line lists
// begin with that entry. Tests compare either raw lines, where the time prefix matters, or
// prefix-free lines from logLines. The TimeBase tests use no fixture: they create their own Board
// and folders where needed, and bracket library clock values between two readings of the monotonic
// clock.
class Logging : public Foundation
{};

// Widening tv_sec before the multiplication keeps the product from overflowing where time_t is 32
// bits. Nanoseconds are truncated, not rounded: 12 s and 345678901 ns give 12345.
long long monotonicMs()
{
   struct timespec t;
   clock_gettime(CLOCK_MONOTONIC, &t);
   return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

using Lines = std::vector<std::string>;

TEST_F(Logging, LineLayoutCarriesBootNumberAndTimeSinceTheBase)
{
   // A time base 1 h 2 min 3 s ago: every line of a new process shows 5-1:02:03.xxx.
   Board::write("config/boot_timestamp.cfg", std::to_string(monotonicMs() - 3723000) + "\n");
   // The new base must be in the file before this call, which also adds the second "Starting..."
   // line. The pattern fixes the seconds at 03, so the lines have to be written within a second of
   // computing the base.
   log_init("ZarnStart");
   log_line("value %d of %s", 42, "x");
   Lines lines = Board::lines("logs/log_system.txt");
   ASSERT_EQ(lines.size(), 3u);
   std::regex layout(R"(5-1:02:03\.\d{3} ZarnStart: value 42 of x)");
   EXPECT_TRUE(std::regex_match(lines[2], layout)) << lines[2];
   EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(5-1:02:03\.\d{3} ZarnStart: Starting\.\.\.)"))) << lines[1];
   // This line was written under the fixture's own base, so only its shape can be checked, not its
   // time.
   EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(5-\d+:\d\d:\d\d\.\d{3} Comp: Starting\.\.\.)"))) << lines[0];
}

// The expected -1 holds only while nothing in the process has set the boot number, hence a plain
// TEST without the fixture.
TEST(TimeBase, BeforeInitTheBootNumberIsMinusOne)
{
   char buf[64];
   // 3723456 ms is 3600000 + 2 * 60000 + 3 * 1000 + 456, giving 1:02:03.456. Hours are not padded,
   // and the leading "-1-" is the boot number and its separator.
   log_format_time(3723456, buf);
   EXPECT_STREQ(buf, "-1-1:02:03.456");
   log_format_time(100u * 3600000u + 59 * 60000 + 59999, buf); // hours are not reduced
   EXPECT_STREQ(buf, "-1-100:59:59.999");
   // A null buffer must be tolerated; the check is simply that the call returns.
   log_format_time(0, nullptr);
}

TEST_F(Logging, EachWriterReachesItsSinks)
{
   log_add_file("logs/extra.txt");
   log_line("plain %d", 1);
   log_line_watchdog("watch %d", 2);
   log_line_commands("cmd %d", 3);
   log_line_to_file("logs/own.txt", "own %d", 4);
   log_error_and_alarm("bad %d", 5);
   log_softerror_and_alarm("soft %d", 6);

   EXPECT_EQ(
      logLines("logs/log_system.txt"),
      (Lines{"Comp: Starting...", "Comp: Starting additional log output to file: logs/extra.txt", "Comp: plain 1",
             "Comp: watch 2", "Comp: cmd 3", "Comp: ERROR: bad 5", "Comp: SOFT_ERROR: soft 6"}));
   // The additional file gets errors with the plain prefix, and no watchdog or command lines.
   EXPECT_EQ(logLines("logs/extra.txt"), (Lines{"Comp: Starting additional log output to file: logs/extra.txt",
                                                "Comp: plain 1", "Comp: bad 5", "Comp: soft 6"}));
   EXPECT_EQ(logLines("logs/log_watchdog.txt"), (Lines{"Comp: watch 2"}));
   EXPECT_EQ(logLines("logs/log_commands.txt"), (Lines{"Comp: cmd 3"}));
   EXPECT_EQ(logLines("logs/own.txt"), (Lines{"Comp: own 4"}));
   EXPECT_EQ(logLines("logs/log_errors.txt"), (Lines{"Comp: ERROR: bad 5"}));
   EXPECT_EQ(logLines("logs/log_errors_soft.txt"), (Lines{"Comp: SOFT_ERROR: soft 6"}));
   EXPECT_FALSE(Board::exists("logs/log_debug.txt"));
}

// The pattern has to match the whole captured output, so a stray echo of either quiet line fails
// the test too.
TEST_F(Logging, ConsoleEchoOnlyWhenEnabledExceptDebugText)
{
   testing::internal::CaptureStdout();
   log_line("quiet");
   log_enable_stdout();
   log_line("loud %d", 1);
   log_error_and_alarm("err");
   log_disable_stdout();
   log_line("quiet again");
   log_debug_text(1, 0, "dbg %d\n", 7);
   std::string out = testing::internal::GetCapturedStdout();
   std::regex expected(R"(5-\d+:\d\d:\d\d\.\d{3} Comp: loud 1
5-\d+:\d\d:\d\d\.\d{3} Comp: ERROR: err
dbg 7
)");
   EXPECT_TRUE(std::regex_match(out, expected)) << out;
}

TEST_F(Logging, DebugTextWithAndWithoutPrefix)
{
   // The second argument switches the time and name prefix on. No newline is added by the writer,
   // so these two calls join into a single line; a first argument of 0 suppresses the text.
   log_debug_text(1, 1, "first ");
   log_debug_text(1, 0, "second\n");
   log_debug_text(0, 1, "never\n");
   std::string text = readOrEmpty("logs/log_debug.txt");
   EXPECT_TRUE(std::regex_match(text, std::regex(R"(5-\d+:\d\d:\d\d\.\d{3} Comp: first second
)"))) << text;
   EXPECT_EQ(countLines("logs/log_system.txt", "Comp: first second"), 0);
}

TEST_F(Logging, ErrorsOnlyModeKeepsErrors)
{
   // The switch announces itself in the system log before it takes effect, which is why that line
   // appears among the expected ones.
   log_only_errors();
   log_line("dropped");
   log_line_watchdog("dropped");
   log_line_to_file("logs/own.txt", "dropped");
   log_buffer((const u8*)"ab", 2);
   log_dword("d", 1);
   log_debug_text(1, 0, "dropped\n");
   log_error_and_alarm("kept");
   log_softerror_and_alarm("kept soft");
   EXPECT_EQ(logLines("logs/log_system.txt"), (Lines{"Comp: Starting...", "Comp: Setting the log level to errors only.",
                                                     "Comp: ERROR: kept", "Comp: SOFT_ERROR: kept soft"}));
   EXPECT_EQ(logLines("logs/log_errors.txt"), (Lines{"Comp: ERROR: kept"}));
   EXPECT_FALSE(Board::exists("logs/own.txt"));
   EXPECT_FALSE(Board::exists("logs/log_debug.txt"));
   EXPECT_FALSE(Board::exists("logs/log_watchdog.txt"));
}

TEST_F(Logging, DisabledLoggingStillRaisesTheAlarm)
{
   board.gpio(5, 0);
   // The alarm setters act only once this flag is set, so it must precede the error calls.
   // Disabling logging then silences the files but neither the flags, nor the pin, nor the debug
   // text.
   s_hwWasSetup = 1;
   log_disable();
   log_line("dropped");
   log_error_and_alarm("bad");
   log_softerror_and_alarm("soft");
   log_debug_text(1, 0, "debug still\n");
   EXPECT_EQ(logLines("logs/log_system.txt"), (Lines{"Comp: Starting..."}));
   EXPECT_FALSE(Board::exists("logs/log_errors.txt"));
   EXPECT_EQ(Board::read("/sys/class/gpio/gpio5/value").substr(0, 2), "1\n");
   EXPECT_EQ(hasCriticalError, 1);
   EXPECT_EQ(hasRecoverableError, 1);
   EXPECT_EQ(readOrEmpty("logs/log_debug.txt"), "debug still\n");
}

TEST_F(Logging, AlarmSettersWaitForTheGpioLayer)
{
   board.gpio(5, 0);
   log_error_and_alarm("bad");
   log_softerror_and_alarm("soft");
   EXPECT_EQ(Board::read("/sys/class/gpio/gpio5/value").substr(0, 2), "0\n");
   EXPECT_EQ(hasCriticalError, 0);
   EXPECT_EQ(hasRecoverableError, 0);
   EXPECT_EQ(recoverableErrorStopTime, 0u);

   u32 before = get_current_timestamp_ms();
   hardware_flashGreenLed(); // acts always
   u32 after = get_current_timestamp_ms();
   EXPECT_EQ(flashGreenLed, 1);
   // The stop time is the library's "now" plus 280, and that "now" lies between the two readings.
   // With before = 1000 and after = 1002, the difference must fall within 280 to 282. The 1250 ms
   // check below works the same way.
   EXPECT_GE(flashGreenLedStopTime - before, 280u);
   EXPECT_LE(flashGreenLedStopTime - before, 280u + (after - before));

   s_hwWasSetup = 1;
   before = get_current_timestamp_ms();
   hardware_setRecoverableErrorFlag("x");
   after = get_current_timestamp_ms();
   EXPECT_EQ(hasRecoverableError, 1);
   EXPECT_GE(recoverableErrorStopTime - before, 1250u);
   EXPECT_LE(recoverableErrorStopTime - before, 1250u + (after - before));
   hardware_setCriticalErrorFlag("x");
   EXPECT_EQ(Board::read("/sys/class/gpio/gpio5/value").substr(0, 2), "1\n");
   EXPECT_EQ(hasCriticalError, 1);
}

// Bytes print as unpadded hex, and a " - " separator appears only when an eleventh byte follows
// the tenth: eleven bytes end in "f9, - fa", ten end in plain "f9". Dump lines carry no time or
// component prefix, so they are read raw.
TEST_F(Logging, BufferDump)
{
   const u8 three[] = {0x01, 0xab, 0x10};
   u8 eleven[11];
   for ( int i = 0; i < 11; i++ )
      eleven[i] = (u8)(0xf0 + i);
   log_buffer(three, 3);
   log_buffer(eleven, 10);
   log_buffer(eleven, 11);
   log_buffer(eleven, 1);
   log_buffer(eleven, 0);
   Lines lines = Board::lines("logs/log_system.txt");
   ASSERT_EQ(lines.size(), 6u);
   EXPECT_EQ(lines[1], "Len 3: 1,ab,10");
   EXPECT_EQ(lines[2], "Len 10: f0,f1,f2,f3,f4,f5,f6,f7,f8,f9");
   EXPECT_EQ(lines[3], "Len 11: f0,f1,f2,f3,f4,f5,f6,f7,f8,f9, - fa");
   EXPECT_EQ(lines[4], "Len 1: f0");
   EXPECT_EQ(lines[5], "Len 0: ");
}

TEST_F(Logging, DwordBits)
{
   // The text is a label and not a format, so "%s" must come out verbatim. Bits run from the
   // highest down in groups of four, each followed by a space: 5 ends in "0101 ".
   log_dword("flags %s", 5);
   log_dword_bits("all", 0x80000001u);
   EXPECT_EQ(logLines("logs/log_system.txt"),
             (Lines{"Comp: Starting...", "Comp: flags %s: 0000 0000 0000 0000 0000 0000 0000 0101 ",
                    "Comp: all: 1000 0000 0000 0000 0000 0000 0000 0001 "}));
}

TEST_F(Logging, AdditionalFileKeepsTheFirst127Characters)
{
   std::string longName(200, 'a');
   log_add_file(longName.c_str());
   std::string kept(127, 'a');
   EXPECT_TRUE(hasLine("logs/log_system.txt", "Comp: Starting additional log output to file: " + kept));
   EXPECT_TRUE(Board::exists(kept));
   // Null must leave the earlier file in use, as the next line still reaches it.
   log_add_file(nullptr); // ignored
   log_line("still");
   EXPECT_EQ(countLines(kept, "Comp: still"), 1);
}

TEST_F(Logging, MissingLogFolderIsSkippedSilently)
{
   std::filesystem::remove_all("logs");
   log_line("nowhere");
   // This file sits outside the removed folder, so it can still be opened and shows that one
   // failing sink does not stop the others.
   log_add_file("extra.txt");
   log_error_and_alarm("still to the extra file");
   EXPECT_EQ(logLines("extra.txt"),
             (Lines{"Comp: Starting additional log output to file: extra.txt", "Comp: still to the extra file"}));
}

// ---------------------------------------------------------------------------------------
// Time base

TEST(TimeBase, FirstProcessCreatesTheFileTheNextOneShares)
{
   ASSERT_TRUE(Board::inside());
   Board b;
   mkdir("logs", 0755);
   mkdir("config", 0755);
   long long before = monotonicMs();
   log_init("First");
   long long after = monotonicMs();
   std::string text = Board::read("config/boot_timestamp.cfg");
   ASSERT_FALSE(text.empty());
   EXPECT_EQ(text.back(), '\n');
   long long base = std::stoll(text);
   EXPECT_GE(base, before);
   EXPECT_LE(base, after);
   // The library's clock is read before the test's own, so a tick between the reads cannot fail this.
   u32 sinceBase = get_current_timestamp_ms();
   EXPECT_LE(sinceBase, (u32)(monotonicMs() - before));
   EXPECT_EQ(is_first_boot(), 1); // no boot count file: -1

   // A process started 5 s into the boot shares the older base.
   before = monotonicMs();
   Board::write("config/boot_timestamp.cfg", std::to_string(before - 5000) + "\n");
   // Reads the base file again, so the process drops the base it created above.
   init_timestamp_for_process();
   u32 ms = get_current_timestamp_ms();
   u32 us = get_current_timestamp_micros();
   u32 elapsed = (u32)(monotonicMs() - before);
   EXPECT_GE(ms, 5000u);
   EXPECT_LE(ms, 5000u + elapsed);
   EXPECT_GE(us, 5000000u);
   // The extra 1000 covers truncation in monotonicMs: a true 2.9 ms may count as elapsed = 2,
   // while the microsecond clock shows 5002900.
   EXPECT_LE(us, 5000000u + elapsed * 1000u + 1000u);
}

TEST(TimeBase, BootInitReadsTheBootNumberAndWritesTheBase)
{
   ASSERT_TRUE(Board::inside());
   Board b;
   mkdir("config", 0755);
   char buf[64];
   struct
   {
      const char* content; // nullptr: no file
      const char* prefix;
      // First boot means a boot number of 1 or less; unreadable or absent content counts as 0
      // here.
      int firstBoot;
   } cases[] = {{"7\n", "7-", 0}, {"junk\n", "0-", 1}, {nullptr, "0-", 1}, {"1", "1-", 1}, {"2", "2-", 0}};
   for ( auto& c : cases )
   {
      // Without this, the case with no file would read the count left by the case before it. The
      // base file is left in place, so later rounds also show that it gets overwritten.
      unlink("config/boot_count.cfg");
      if ( c.content )
         Board::write("config/boot_count.cfg", c.content);
      long long before = monotonicMs();
      init_boot_timestamp();
      long long after = monotonicMs();
      long long base = std::stoll(Board::read("config/boot_timestamp.cfg"));
      EXPECT_GE(base, before);
      EXPECT_LE(base, after);
      log_format_time(0, buf);
      EXPECT_EQ(std::string(buf), std::string(c.prefix) + "0:00:00.000");
      EXPECT_EQ(is_first_boot(), c.firstBoot);
   }
}

TEST(TimeBase, UnwritableBaseRemountsTwentyTimesThenUsesTheClock)
{
   ASSERT_TRUE(Board::inside());
   Board b;
   mkdir("config", 0755);
   // A directory in place of the file makes opening for writing fail whatever the user's rights.
   mkdir("config/boot_timestamp.cfg", 0755); // cannot be opened for writing
   long long before = monotonicMs();
   init_boot_timestamp();
   u32 ms = get_current_timestamp_ms();
   long long elapsed = monotonicMs() - before;
   std::vector<std::string> sudo = b.calls("sudo");
   EXPECT_EQ(sudo.size(), 20u);
   // The size check above does not end the test on failure, so the first element needs its own
   // guard.
   if ( !sudo.empty() )
   {
      EXPECT_EQ(sudo[0], "sudo mount -o remount,rw /");
   }
   EXPECT_LE(ms, (u32)elapsed); // the process keeps the base it took from the clock
}

} // namespace
