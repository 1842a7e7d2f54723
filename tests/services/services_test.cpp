// USB stick mounting, file-system remounts, the Ethernet test and the firmware's clock and
// throttling answers, on the simulated board.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <zarn/hardware.h>
#include <zarn/hw_procs.h>
#include "simboard.h"

using simboard::Board;

namespace {

std::vector<std::string> mountCalls(const Board& b)
{
   std::vector<std::string> out;
   for ( const auto& c : b.calls("mount") )
      out.push_back(c);
   return out;
}

TEST(UsbStorage, MountsTheHighestPartitionFirstThenWholeDevices)
{
   struct Case
   {
      std::vector<std::string> nodes;
      std::string mounted;
   };
   const Case cases[] = {
      {{"sda1", "sdb2"}, "/dev/sdb2"}, {{"sda1", "sdb1"}, "/dev/sda1"}, {{"sdd10", "sda9"}, "/dev/sdd10"},
      {{"sda"}, "/dev/sda"},           {{"sdc", "sdb"}, "/dev/sdb"},    {{"sdb", "sdc3"}, "/dev/sdc3"},
   };
   const std::string stick = Board::runDir() + "/stick";
   ASSERT_EQ(0, system(("mkdir -p " + stick).c_str()));
   for ( const Case& c : cases )
   {
      Board b;
      ASSERT_EQ(0, system("mkdir -p logs"));
      for ( const auto& n : c.nodes )
         b.usbStorage(n, stick);
      b.clearCalls();
      SCOPED_TRACE(c.mounted);
      EXPECT_EQ(1, hardware_try_mount_usb());
      EXPECT_EQ(std::vector<std::string>{"mount " + c.mounted + " /home/pi/zarn/tmp/tmpFiles"}, mountCalls(b));
      EXPECT_TRUE(Board::exists("/home/pi/zarn/tmp/tmpFiles"));
      EXPECT_NE(std::string::npos, Board::read("logs/log_system.txt")
                                      .find("USB storage " + c.mounted + " mounted on /home/pi/zarn/tmp/tmpFiles."));
      EXPECT_EQ(1, hardware_unmount_usb());
   }
}

// A stick whose file system can't be mounted (the mount command fails): the result says so, and
// the failure is logged, so that nothing is looked for in the bare folder.
TEST(UsbStorage, NodeThatCannotBeMountedGivesZeroAndIsLogged)
{
   Board b;
   ASSERT_EQ(0, system("mkdir -p logs"));
   b.usbStorage("sdb1");
   EXPECT_EQ(0, hardware_try_mount_usb());
   EXPECT_EQ(std::vector<std::string>{"mount /dev/sdb1 /home/pi/zarn/tmp/tmpFiles"}, mountCalls(b));
   EXPECT_NE(std::string::npos, Board::read("logs/log_errors_soft.txt")
                                   .find("USB storage /dev/sdb1 could not be mounted on /home/pi/zarn/tmp/tmpFiles."))
      << Board::read("logs/log_errors_soft.txt");
}

TEST(UsbStorage, NoNodeMeansNoMount)
{
   Board b;
   b.clearCalls();
   EXPECT_EQ(0, hardware_try_mount_usb());
   EXPECT_TRUE(mountCalls(b).empty());
}

TEST(UsbStorage, MountedStickShowsItsFilesAndUnmounts)
{
   Board b;
   ASSERT_EQ(
      0, system(("mkdir -p " + Board::runDir() + "/stick && echo hi > " + Board::runDir() + "/stick/f.txt").c_str()));
   b.usbStorage("sda1", Board::runDir() + "/stick");
   ASSERT_EQ(1, hardware_try_mount_usb());
   EXPECT_EQ("hi\n", Board::read("tmp/tmpFiles/f.txt"));
   b.clearCalls();
   EXPECT_EQ(1, hardware_unmount_usb());
   EXPECT_EQ(std::vector<std::string>{"umount //home/pi/zarn/tmp/tmpFiles"}, b.calls("umount"));
   EXPECT_FALSE(Board::exists("tmp/tmpFiles/f.txt"));
}

TEST(Services, RemountsRootAndBootWritable)
{
   Board b;
   b.clearCalls();
   EXPECT_EQ(1, hardware_mount_root());
   EXPECT_EQ(1, hardware_mount_boot());
   EXPECT_EQ((std::vector<std::string>{"sudo mount -o remount,rw /", "sudo mount -o remount,rw /boot"}),
             b.calls("sudo"));
}

TEST(Services, EthernetPresence)
{
   Board b;
   EXPECT_EQ(0, hardware_has_eth());
   b.eth0(true);
   EXPECT_EQ(1, hardware_has_eth());
   b.answer("ifconfig", "eth0", "eth0: error fetching interface information: Device not found", 1);
   EXPECT_EQ(0, hardware_has_eth());
}

TEST(Services, ClocksInMegahertz)
{
   Board b;
   b.scenario({"clock", "arm", "1500000000"}).scenario({"clock", "core", "500000000"});
   EXPECT_EQ(1500, hardware_get_cpu_speed());
   EXPECT_EQ(500, hardware_get_gpu_speed());
   b.scenario({"clock", "arm", "0"});
   EXPECT_EQ(0, hardware_get_cpu_speed());
}

TEST(Services, ClockTextParsing)
{
   struct Case
   {
      const char* text;
      int mhz;
   };
   const Case cases[] = {
      {"frequency(48)=1500000000\n", 1500},
      {"frequency(48)=1500398464\r\n", 1500},
      {"frequency(48)=1200000000", 1200},
      {"frequency(48)=0\n", 0},
      {"frequency(48)=123456\n", 123456}, // six digits or fewer: returned as they are
      {"frequency(48)=1234567\n", 1},
      {"no equal sign here", 0},
      {"", 0},
      {"frequency(48)=abc", 0},
      // The "=" must lie within the first 63 characters.
      {"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx=1500000000", 0},
   };
   for ( const Case& c : cases )
      EXPECT_EQ(c.mhz, hardware_parse_clock_mhz(c.text)) << c.text;
}

TEST(Services, ThrottlingFlags)
{
   struct Case
   {
      const char* word;
      int flags;
   };
   const Case cases[] = {
      {"throttled=0x50005", 0x55}, {"throttled=0x0", 0},  {"throttled=0xF000F", 0xFF},
      {"throttled=0x80008", 0x88}, {"throttled", 0xffff}, {"throttled=zz", 0xffff},
   };
   for ( const Case& c : cases )
      EXPECT_EQ(c.flags, hardware_parse_throttled_flags(c.word)) << c.word;

   Board b;
   b.throttled(0x50005);
   EXPECT_EQ(0x55, hardware_get_flags());
   b.answer("vcgencmd", "get_throttled", "nothing");
   EXPECT_EQ(0xffff, hardware_get_flags());
}

} // namespace

namespace {

// A command run without a reply buffer must run to its end even when it prints: an unread pipe
// closed at once would kill it with SIGPIPE at its first write (an unzip would stop after one line).
TEST(Gateway, CommandsThatPrintRunToTheEndWithoutReply)
{
   Board b;
   ASSERT_EQ(1, hw_execute_bash_command("for i in $(seq 1 2000); do echo line $i; done; touch gw_done", NULL));
   EXPECT_TRUE(Board::exists("gw_done"));
   ASSERT_EQ(1, hw_execute_bash_command_raw("echo x; sleep 0.05; echo y; touch gw_raw_done", NULL));
   EXPECT_TRUE(Board::exists("gw_raw_done"));
   // Background jobs still return at once: this one waits (up to about 10 s) for a file made only
   // after the call.
   ASSERT_EQ(1,
             hw_execute_bash_command(
                "(for i in $(seq 1 1000); do [ -e gw_bg_go ] && break; sleep 0.01; done; touch gw_bg_done) &", NULL));
   EXPECT_FALSE(Board::exists("gw_bg_done"));
   Board::write("gw_bg_go", "");
   for ( int i = 0; i < 500 && !Board::exists("gw_bg_done"); i++ )
      hardware_sleep_ms(10);
   EXPECT_TRUE(Board::exists("gw_bg_done"));
}

} // namespace
