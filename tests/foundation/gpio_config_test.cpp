// Sysfs GPIO primitives, /boot/config.txt reading and editing, and single-value files.
#include "foundation_fixture.h"

#include <zarn/config.h>
#include <zarn/gpio.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

using foundation::Foundation;
using foundation::hasLine;
using foundation::logLines;
using simboard::Board;

namespace {

// Drives GPIO pins, boot configuration edits and single-value files on the simulated board, then
// compares return values, file contents and log lines. The three empty classes just give each
// group its own suite name; the setup comes from Foundation, which starts the log before the test
// body runs. That is why the system log already holds one "Starting..." line wherever a whole log
// is compared.
class GpioPins : public Foundation
{};
class BootConfig : public Foundation
{};
class ValueFiles : public Foundation
{};

using Lines = std::vector<std::string>;
const char* kSys = "logs/log_system.txt";
const char* kBoot = "/boot/config.txt";

// The board's sysfs files are plain files: a write overwrites their start only.
std::string head(const std::string& path, size_t n)
{
   // substr stops at the end of the text, so a file shorter than n gives what there is.
   return Board::read(path).substr(0, n);
}

TEST_F(GpioPins, GpioPrimitives)
{
   board.gpio(12, 1);
   EXPECT_EQ(GPIORead(12), 1);
   EXPECT_EQ(GPIOWrite(12, 0), 0);
   EXPECT_EQ(head("/sys/class/gpio/gpio12/value", 2), "0\n");
   EXPECT_EQ(GPIORead(12), 0);
   // A non-zero value is written as 1, so 7 ends up as "1".
   EXPECT_EQ(GPIOWrite(12, 7), 0);
   EXPECT_EQ(head("/sys/class/gpio/gpio12/value", 2), "1\n");
   EXPECT_EQ(GPIODirection(12, 1), 0);
   EXPECT_EQ(Board::read("/sys/class/gpio/gpio12/direction"), "out");
   // The file is emptied first because writing "in" over "out" would leave "int".
   Board::write("/sys/class/gpio/gpio12/direction", "");
   EXPECT_EQ(GPIODirection(12, 0), 0);
   EXPECT_EQ(Board::read("/sys/class/gpio/gpio12/direction"), "in");

   // An already exported pin is fine; the pin number goes to the export file as text.
   EXPECT_EQ(GPIOExport(12), 0);
   EXPECT_EQ(Board::read("/sys/class/gpio/export"), "12");
   EXPECT_EQ(GPIOUnexport(12), 0);
   EXPECT_EQ(Board::read("/sys/class/gpio/unexport"), "12");
}

TEST_F(GpioPins, GpioFailures)
{
   EXPECT_EQ(GPIORead(7), -1); // not exported
   EXPECT_EQ(GPIOWrite(7, 1), -1);
   EXPECT_EQ(GPIODirection(7, 1), -1);
   // Without the export file there is nothing to open, so the export below has to fail.
   unlink("/sys/class/gpio/export");
   rmdir("/sys/class/gpio/gpio19");
   EXPECT_EQ(GPIOExport(7), -1);
   EXPECT_EQ(logLines(kSys), (Lines{"Comp: Starting..."})); // primitives never log
}

TEST_F(BootConfig, BootConfigValue)
{
   const char* kZero2 = "Raspberry Pi Zero 2 W Rev 1.0";
   const char* kPi4 = "Raspberry Pi 4 Model B Rev 1.4";
   struct
   {
      const char* content;
      int value;
      const char* model; // of the board, for the conditional sections
   } cases[] = {
      {"test_key=2\n", 2, kZero2},
      {"#test_key!=2\n", -2, kZero2},
      {"other=3\n", 0, kZero2},
      {"", 0, kZero2},
      {"#test_key!=4\ntest_key=9\n", 9, kZero2}, // an active line wins
      {"test_key=-3\n", 3, kZero2},
      {"#test_key!=-6\n", -6, kZero2},
      // Only the whole key, and comment lines are no settings.
      {"hdmi_test_key=5\n", 0, kZero2},
      {"hdmi_test_key=5\ntest_key=6\n", 6, kZero2},
      {"#test_key=64\ntest_key=128\n", 128, kZero2},
      {"# test_key=64 was the old value\ntest_key=128\n", 128, kZero2},
      {"# test_key=64 was the old value\n", 0, kZero2},
      {"  test_key=7\n", 7, kZero2},
      // The last line that applies, as the firmware reads it: outside sections, in [all], or in a
      // section naming the board.
      {"test_key=1\ntest_key=2\n", 2, kZero2},
      {"test_key=1\n[pi4]\ntest_key=2\n", 1, kZero2},
      {"test_key=1\n[pi4]\ntest_key=2\n", 2, kPi4},
      {"test_key=1\n[pi0]\ntest_key=3\n[all]\n", 3, kZero2},
      {"test_key=1\n[pi02]\ntest_key=3\n[pi4]\ntest_key=4\n", 3, kZero2},
      {"[pi4]\ntest_key=4\n[all]\ntest_key=5\n", 5, kPi4},
      {"test_key=1\n[none]\ntest_key=2\n", 1, kPi4},
      {"test_key=1\n[HDMI:1]\ntest_key=2\n", 1, kPi4},
      {"[pi4]\n#test_key!=3\n[pi0]\ntest_key=8\n", -3, kPi4},
   };
   for ( auto& c : cases )
   {
      Board::write("/sys/firmware/devicetree/base/model", std::string(c.model) + '\0');
      Board::write(kBoot, c.content);
      EXPECT_EQ(config_file_get_value("test_key"), c.value) << c.model << ": " << c.content;
   }
   unlink(kBoot);
   EXPECT_EQ(config_file_get_value("test_key"), 0);
}

TEST_F(BootConfig, BootConfigSetAndForce)
{
   Board::write(kBoot, "a=1\ntest_key=2\nb=3\n");
   config_file_set_value(kBoot, "test_key", 0);
   EXPECT_EQ(Board::read(kBoot), "a=1\n#test_key!=0\nb=3\n");
   EXPECT_EQ(config_file_get_value("test_key"), 0);
   config_file_set_value(kBoot, "test_key", -4);
   EXPECT_EQ(Board::read(kBoot), "a=1\n#test_key!=-4\nb=3\n");
   EXPECT_EQ(config_file_get_value("test_key"), -4);
   config_file_set_value(kBoot, "test_key", 1);
   EXPECT_EQ(Board::read(kBoot), "a=1\ntest_key=1\nb=3\n");
   config_file_set_value(kBoot, "absent", 5); // nothing added
   EXPECT_EQ(Board::read(kBoot), "a=1\ntest_key=1\nb=3\n");
   // Each occurrence, with all its digits.
   Board::write(kBoot, "test_key=1 x test_key=-23\n#test_key!=5\n");
   config_file_set_value(kBoot, "test_key", 4);
   EXPECT_EQ(Board::read(kBoot), "test_key=4 x test_key=4\ntest_key=4\n");

   Board::write("config/other.txt", "#test_key=2\ntest_key!=2\n#test_key!=7\ntest_key=1\n");
   config_file_force_value("config/other.txt", "test_key", 8);
   EXPECT_EQ(Board::read("config/other.txt"), "test_key=8\ntest_key=8\ntest_key=8\ntest_key=8\n");
}

// Every edit replaces the file whole (a temporary file renamed over it, after a sync): a reader
// that had it open keeps the complete old file, and nothing is left beside it.
TEST_F(BootConfig, BootConfigEditsReplaceTheFileWhole)
{
   struct
   {
      const char* name;
      std::function<void()> edit;
      const char* after;
   } cases[] = {
      {"set", [] { config_file_set_value(kBoot, "test_key", 5); }, "x=1\ntest_key=5\n"},
      {"force", [] { config_file_force_value(kBoot, "test_key", 6); }, "x=1\ntest_key=6\n"},
      {"add", [] { config_file_add_value(kBoot, "new_key", 7); }, "new_key=7\nx=1\ntest_key=2\n"},
   };
   for ( auto& c : cases )
   {
      SCOPED_TRACE(c.name);
      Board::write(kBoot, "x=1\ntest_key=2\n");
      FILE* before = fopen(kBoot, "r");
      ASSERT_NE(nullptr, before);
      c.edit();
      EXPECT_EQ(Board::read(kBoot), c.after);
      char old[64] = {0};
      EXPECT_EQ(15u, fread(old, 1, sizeof(old), before));
      EXPECT_STREQ("x=1\ntest_key=2\n", old);
      fclose(before);
      EXPECT_FALSE(Board::exists("/boot/config.txt.tmp"));
      for ( const std::string& l : logLines(kSys) )
         EXPECT_EQ(l.find("sed -i"), std::string::npos) << l;
   }
}

TEST_F(BootConfig, BootConfigAdd)
{
   // Present when the first word of the first matching line is at least as long as the key.
   Board::write(kBoot, "#test_key!=2\nx=1\n");
   config_file_add_value(kBoot, "test_key", 3);
   EXPECT_EQ(Board::read(kBoot), "#test_key!=2\nx=1\n");
   Board::write(kBoot, "x=1\nhdmi_test_key=1\n");
   // The search matches substrings, so "hdmi_test_key" counts as present and test_key is not
   // added.
   config_file_add_value(kBoot, "test_key", 3);
   EXPECT_EQ(Board::read(kBoot), "x=1\nhdmi_test_key=1\n");

   Board::write(kBoot, "x=1\ny=2\n");
   // With no match, the new line goes to the top of the file.
   config_file_add_value(kBoot, "test_key", 3);
   EXPECT_EQ(Board::read(kBoot), "test_key=3\nx=1\ny=2\n");
   EXPECT_TRUE(hasLine(kSys, "Comp: Executing command: cat /boot/config.txt | grep test_key"));

   Board::write("config/empty.txt", "");
   // An empty file stays empty and a missing one is not created, so adding needs a file that
   // already has a line.
   config_file_add_value("config/empty.txt", "test_key", 3);
   EXPECT_EQ(Board::read("config/empty.txt"), "");
   config_file_add_value("config/missing.txt", "test_key", 3);
   EXPECT_FALSE(Board::exists("config/missing.txt"));
}

TEST_F(BootConfig, BootConfigRefusesKeysThatAreNotPlainWords)
{
   Board::write(kBoot, "test_key=2\n");
   // The key becomes part of sed and grep command lines, where a quote, separator, blank or "$("
   // would change the command itself. The empty key and the slash or equals sign are refused as
   // well.
   const char* bad[] = {
      "x' /boot/config.txt; touch pwned; echo '", "a;touch pwned", "$(touch pwned)", "key name", "", "a/b", "k=1"};
   for ( const char* key : bad )
   {
      // A refused key reads as 0, the same as an absent one; the soft error is what tells them
      // apart.
      EXPECT_EQ(config_file_get_value(key), 0) << key;
      config_file_set_value(kBoot, key, 1);
      config_file_force_value(kBoot, key, 1);
      config_file_add_value(kBoot, key, 1);
      EXPECT_TRUE(
         hasLine("logs/log_errors_soft.txt",
                 std::string("Comp: SOFT_ERROR: Refused configuration key that is not a plain word: [") + key + "]"));
   }
   // Null keys must return without touching the file.
   config_file_get_value(nullptr);
   config_file_set_value(kBoot, nullptr, 1);
   EXPECT_FALSE(Board::exists("pwned"));
   EXPECT_EQ(Board::read(kBoot), "test_key=2\n");
   // The log shows that the refusal comes before a command is run, and not just that the command
   // had no effect.
   for ( const std::string& l : logLines(kSys) )
      EXPECT_EQ(l.find("Executing command"), std::string::npos) << l;
   EXPECT_EQ(config_file_get_value("Test_Key_2"), 0); // plain words of any case pass
}

TEST_F(ValueFiles, SimpleValueFiles)
{
   // 4000000000 is above the signed 32-bit maximum of 2147483647, so saving and loading must both
   // treat the value as unsigned.
   save_simple_config_fileU("config/count.cfg", 4000000000u);
   EXPECT_EQ(Board::read("config/count.cfg"), "4000000000\n");
   EXPECT_EQ(load_simple_config_fileU("config/count.cfg", 1), 4000000000u);
   EXPECT_TRUE(hasLine(kSys, "Comp: Saved value 4000000000 to file: config/count.cfg"));
   EXPECT_TRUE(hasLine(kSys, "Comp: Loaded value 4000000000 from file: config/count.cfg"));

   EXPECT_EQ(load_simple_config_fileU("config/none.cfg", 9), 9u);
   EXPECT_FALSE(Board::exists("config/none.cfg"));
   Board::write("config/bad.cfg", "abc\n");
   // Invalid content yields the default and the file is left as it was; the signed loader tested
   // below rewrites it instead.
   EXPECT_EQ(load_simple_config_fileU("config/bad.cfg", 8), 8u);
   EXPECT_EQ(Board::read("config/bad.cfg"), "abc\n");
   save_simple_config_fileU("nodir/x.cfg", 1);

   // The whole log is compared, so the order of the messages counts and an extra line fails the
   // test.
   EXPECT_EQ(
      logLines("logs/log_errors_soft.txt"),
      (Lines{"Comp: SOFT_ERROR: Failed to load simple configuration from file: config/none.cfg (missing file)",
             "Comp: SOFT_ERROR: Failed to load simple configuration from file: config/bad.cfg (invalid config file)",
             "Comp: SOFT_ERROR: Failed to simple configuration to file: nodir/x.cfg"}));
}

TEST_F(ValueFiles, SimpleSignedValueFileRepairsItself)
{
   save_simple_config_fileI("config/v.cfg", -12);
   EXPECT_EQ(Board::read("config/v.cfg"), "-12\n");
   EXPECT_EQ(load_simple_config_fileI("config/v.cfg", 3), -12);
   // Unlike the unsigned pair, the signed functions write no line when they succeed.
   EXPECT_EQ(logLines(kSys), (Lines{"Comp: Starting..."})); // no lines on success

   Board::write("config/v.cfg", "abc");
   // Unreadable content is replaced by the default, so the next load finds a valid 7.
   EXPECT_EQ(load_simple_config_fileI("config/v.cfg", 7), 7);
   EXPECT_EQ(Board::read("config/v.cfg"), "7\n");
   EXPECT_TRUE(hasLine(kSys, "Comp: Saving a default value (7) and file."));

   // The repair applies to a file that exists; a missing one gives the default and is not created.
   EXPECT_EQ(load_simple_config_fileI("config/missing.cfg", 5), 5);
   EXPECT_FALSE(Board::exists("config/missing.cfg"));
   save_simple_config_fileI("nodir/x.cfg", 1);
   EXPECT_EQ(
      logLines("logs/log_errors_soft.txt"),
      (Lines{"Comp: SOFT_ERROR: Failed to load simple configuration from file: config/v.cfg (invalid config file)",
             "Comp: SOFT_ERROR: Failed to load simple configuration from file: config/missing.cfg (missing file)",
             "Comp: SOFT_ERROR: Failed to save simple configuration to file: nodir/x.cfg"}));
}

} // namespace
