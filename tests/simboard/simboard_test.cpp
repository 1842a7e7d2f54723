// Self-tests of the simulated board: the platform as the library's own command lines see it.
#include "simboard.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <fcntl.h>
#include <semaphore.h>
#include <unistd.h>

using simboard::Board;
using simboard::Tty;

namespace {

// Asks a simulated board the questions the library asks a real one and compares the text that
// comes back. A test sets up a Board by its chained setters, then runs shell command lines through
// sh, which has no terminal and returns standard output. sh also expects exit status 0, so a
// command that may fail ends in "; true" or goes through b.run directly. Commands leave a trace
// that b.calls and b.siblingEvents read back. Sibling programs run in the background, so their
// tests wait for a logged event before they look further.
std::string sh(Board& b, const std::string& cmd)
{
   auto r = b.run({"/bin/sh", "-c", cmd}, {Tty::None});
   EXPECT_EQ(r.status, 0) << cmd << "\n" << r.err;
   return r.out;
}

// Waits (up to 10 s) until a fake sibling has logged an event.
bool waitEvent(Board& b, const std::string& event)
{
   for ( int i = 0; i < 1000; i++ )
   {
      // The log is read again in every round, because the sibling appends to it from its own
      // process.
      const std::vector<std::string> events = b.siblingEvents();
      if ( std::find(events.begin(), events.end(), event) != events.end() )
         return true;
      usleep(10000);
   }
   return false;
}

} // namespace

TEST(SimBoard, BoardIdentityFromProcAndDeviceTree)
{
   Board b;
   b.revision(simboard::kPiZero2).serial("10000000abcd1234");
   EXPECT_EQ(sh(b, "cat /proc/cpuinfo | grep 'Revision' | awk '{print $3}'"), "2902120\n");
   // Device tree strings end with a zero byte, which cat passes on. It is added as a char, since a
   // zero inside a C string literal would end the text there.
   EXPECT_EQ(sh(b, "cat /proc/device-tree/model"), std::string("Raspberry Pi Zero 2 W Rev 1.0") + '\0');
   EXPECT_EQ(Board::read("/sys/firmware/devicetree/base/serial-number"), std::string("10000000abcd1234") + '\0');
   EXPECT_EQ(sh(b, "pwd"), "/home/pi/zarn\n");
}

// wlan0 has the 5.8 GHz band and wlan1 only 2.4 GHz, so the same queries give a channel line on
// phy0 and nothing on phy1.
TEST(SimBoard, RadioAdaptersAnswerTheEnumerationCommands)
{
   Board b;
   b.nic({"wlan0", "rtl88xxau", "00:c0:ca:ab:cd:ef", "1-1.3", 0, simboard::kBands58})
      .nic({"wlan1", "rtl88xxau", "00:C0:CA:11:22:33", "1-1.1.2", 1, simboard::kBands24});
   struct
   {
      const char* cmd;
      const char* out;
   } cases[] = {
      {"ls /sys/class/net/ | nice grep -v eth0 | nice grep -v lo", "wlan0\nwlan1\n"},
      {"cat /sys/class/net/wlan1/device/uevent | nice grep DRIVER | sed 's/DRIVER=//'", "rtl88xxau\n"},
      // The driver directory lists every interface bound to the driver, as sysfs does.
      {"test -r /sys/class/net/wlan0/device/driver/1-1.1.2:1.0/uevent && echo yes", "yes\n"},
      {"test -r /sys/class/net/wlan0/device/driver/1-1.2:1.0/uevent || echo no", "no\n"},
      {"cat /sys/bus/usb/devices/1-1.1.2:1.0/net/wlan1/ifindex", "4\n"},
      {"iw dev wlan0 info | grep addr", "\taddr 00:c0:ca:ab:cd:ef\n"},
      {"iw dev | grep -B 1 wlan1", "phy#1\n\tInterface wlan1\n"},
      {"iw phy0 info | grep 5745", "\t\t\t* 5745 MHz [149] (30.0 dBm)\n"},
      {"iw phy0 info | grep 2427", "\t\t\t* 2427 MHz [4] (20.0 dBm)\n"},
      {"iw phy1 info | grep 5745; true", ""},
      {"iw phy0 info | grep 2377; true", ""},
      {"iw dev wlan1 set freq 5745 2>&1; true", "command failed: Invalid argument (-22)\n"},
      {"iw dev wlan1 set freq 2472 2>&1", ""},
   };
   // The rows run in table order, and the check of the last iw call after the loop depends on
   // that.
   for ( const auto& c : cases )
      EXPECT_EQ(sh(b, c.cmd), c.out) << c.cmd;
   EXPECT_EQ(b.calls("iw").back(), "iw dev wlan1 set freq 2472");

   b.clearNics();
   EXPECT_EQ(sh(b, "ls /sys/class/net/"), "lo\n");
}

// i2cdetect prints a header 0 to f and a label for each row. The pipeline turns everything that is
// no hex digit into single commas, so labels and found addresses end up in one list.
TEST(SimBoard, I2cdetectTableThroughTheProbePipeline)
{
   Board b;
   // 0x40 is a free device and 0x1b one that a driver holds. The second prints as UU, which has no
   // hex digits, so it vanishes from the list.
   b.i2c(1, {"0x40", "UU0x1b"});
   const std::string pipeline =
      " | tr '\\n' ' ' | sed -e 's/[^0-9a-fA-F]/ /g' -e 's/^ *//g' -e 's/ *$//g' | tr -s ' ' | tr ' ' ','";
   // 40 appears twice: once as the label of its row and once as the device found in it.
   EXPECT_EQ(sh(b, "i2cdetect -y 1 0x40 0x4F" + pipeline),
             "0,1,2,3,4,5,6,7,8,9,a,b,c,d,e,f,00,10,20,30,40,40,50,60,70");
   EXPECT_EQ(sh(b, "i2cdetect -y 1 0x10 0x1F" + pipeline), "0,1,2,3,4,5,6,7,8,9,a,b,c,d,e,f,00,10,20,30,40,50,60,70");
   // The simulated board has no bus 3, and i2cdetect exits with 1. sh would report that as a
   // failure, so b.run is used.
   EXPECT_EQ(b.run({"/bin/sh", "-c", "i2cdetect -y 3"}, {Tty::None}).status, 1);
   // An HDMI camera answers at address 0x0f on bus 0, seen as 0f between the row labels 00 and 10.
   b.camera(simboard::Camera::Hdmi);
   EXPECT_EQ(sh(b, "i2cdetect -y 0 0x0F 0x0F" + pipeline),
             "0,1,2,3,4,5,6,7,8,9,a,b,c,d,e,f,00,0f,10,20,30,40,50,60,70");
}

TEST(SimBoard, FirmwareAndSystemToolAnswers)
{
   Board b;
   b.camera(simboard::Camera::Csi).throttled(0x50005);
   EXPECT_EQ(sh(b, "vcgencmd get_camera"), "supported=1 detected=1\n");
   EXPECT_EQ(sh(b, "vcgencmd get_throttled"), "throttled=0x50005\n");
   EXPECT_EQ(sh(b, "vcgencmd measure_clock arm"), "frequency(48)=1500000000\n");
   EXPECT_NE(sh(b, "ifconfig eth0 2>&1; true").find("not found"), std::string::npos);
   b.eth0();
   EXPECT_EQ(sh(b, "ifconfig eth0 2>&1; true").find("not found"), std::string::npos);
   // wlan9 was never added as an adapter, so this text can only come from the fixed answer set
   // here.
   b.answer("iw", "dev wlan9 set freq 5745", "command failed: Device busy (-16)\n", 240);
   EXPECT_EQ(sh(b, "iw dev wlan9 set freq 5745; true"), "command failed: Device busy (-16)\n");
}

// A command name runs its cmd_ function; dashed names reach theirs, anything else is refused
// (a helper function of the script is no command).
TEST(SimBoard, ScenarioCommandsByName)
{
   Board b;
   // The + separates two commands in one call. The file in /boot shows that the second one ran as
   // well.
   EXPECT_EQ(sh(b, "scenario nics-clear + forcevehicle on && ls /boot"), "forcevehicle\n");
   // args is shell text, name is the word that the script reports. The quotes in the last row keep
   // reset;true together as one argument, so the shell does not split it at the semicolon.
   const struct
   {
      const char *args, *name;
   } refused[] = {{"no-such", "no-such"},
                  {"board_model 2902120", "board_model"},
                  {"cmd_reset", "cmd_reset"},
                  {"nics_clear", "nics_clear"},
                  {"'reset;true'", "reset;true"}};
   // The echo puts the status of scenario into the output and itself ends with 0, which satisfies
   // sh.
   for ( const auto& c : refused )
      EXPECT_EQ(sh(b, std::string("scenario ") + c.args + " 2>&1; echo rc=$?"),
                "scenario: unknown command " + std::string(c.name) + "\nrc=2\n");
}

TEST(SimBoard, RemountsAreRecordedAndUsbStorageMounts)
{
   Board b;
   EXPECT_EQ(sh(b, "sudo mount -v -o remount,rw / && echo done"), "mount: /dev/root mounted on /.\ndone\n");
   EXPECT_EQ(b.calls("mount"), std::vector<std::string>{"mount -v -o remount,rw /"});
   // sudo is logged in addition to the mount it starts, so one command line leaves an entry under
   // both names.
   EXPECT_EQ(b.calls("sudo"), std::vector<std::string>{"sudo mount -v -o remount,rw /"});

   // The shell writes through $SIMBOARD_DIR and the next line names the same directory with
   // Board::runDir().
   sh(b, "mkdir -p $SIMBOARD_DIR/stick && echo zip > $SIMBOARD_DIR/stick/update.zip");
   b.usbStorage("sda1", Board::runDir() + "/stick");
   sh(b, "mkdir -p tmp/tmpFiles && mount /dev/sda1 /home/pi/zarn/tmp/tmpFiles 2>/dev/null");
   EXPECT_EQ(Board::read("tmp/tmpFiles/update.zip"), "zip\n");
   sh(b, "umount //home/pi/zarn/tmp/tmpFiles 2>/dev/null");
   // The file was visible only through the mount; without it the mount point is an empty directory
   // again.
   EXPECT_FALSE(Board::exists("tmp/tmpFiles/update.zip"));
}

TEST(SimBoard, TerminalsGivenToPrograms)
{
   Board b;
   struct
   {
      Tty tty;
      const char* name;
   } cases[] = {{Tty::Pts0, "/dev/pts/0\n"},
                {Tty::Tty1, "/dev/tty1\n"},
                {Tty::OtherPts, "/dev/pts/1\n"},
                {Tty::None, "not a tty\n"},
                {Tty::Pts0, "/dev/pts/0\n"}};
   for ( const auto& c : cases )
      EXPECT_EQ(b.run({"/usr/bin/tty"}, {c.tty}).out, c.name);
}

TEST(SimBoard, SiblingsRecordRunsAndEndOnSigterm)
{
   Board b;
   b.siblings();
   // The & puts the whole chain in the background, so sh can return before anything has started.
   // config must exist first, because zarn_timeinit opens its file there and does not create the
   // directory.
   sh(b, "mkdir config && ./zarn_timeinit && ./zarn_vehicle -x 1 &");
   ASSERT_TRUE(waitEvent(b, "start zarn_vehicle"));
   EXPECT_NE(sh(b, "pidof zarn_vehicle; true"), "");
   // Needs no wait of its own: zarn_vehicle starts only after zarn_timeinit has ended.
   EXPECT_TRUE(Board::exists("config/boot_timestamp.cfg"));
   EXPECT_EQ(b.calls("zarn_vehicle"), std::vector<std::string>{"zarn_vehicle -x 1"});
   sh(b, "kill $(pidof zarn_vehicle)");
   // 15 is SIGTERM, the default signal of kill.
   ASSERT_TRUE(waitEvent(b, "stop zarn_vehicle 15"));
   // The event is logged just before the program ends.
   EXPECT_EQ(sh(b, "for i in $(seq 1 500); do pidof zarn_vehicle >/dev/null || break; sleep 0.02; done; "
                   "pidof zarn_vehicle; true"),
             "");
   EXPECT_EQ(b.siblingEvents().back(), "stop zarn_vehicle 15");

   // Must come before the start, because the sibling looks for its ignore file once, when it
   // installs its signal handlers.
   b.ignoreTerm("zarn_central");
   sh(b, "./zarn_central &");
   ASSERT_TRUE(waitEvent(b, "start zarn_central"));
   // The pause gives the signal time to act, so that a sibling that did end would be gone by the
   // next check.
   sh(b, "kill $(pidof zarn_central); sleep 0.2");
   EXPECT_NE(sh(b, "pidof zarn_central; true"), "");
   // Has to end even the sibling that ignores SIGTERM.
   b.stopSiblings();
   EXPECT_EQ(sh(b, "pidof zarn_central; true"), "");
}

TEST(SimBoard, SharedMemoryIsPrivateToTheBoard)
{
   Board b;
   // O_EXCL makes this fail if the name already exists in the /dev/shm that the board sees.
   sem_t* s = sem_open("SIMBOARD_SELFTEST", O_CREAT | O_EXCL, 0600, 0);
   ASSERT_NE(s, SEM_FAILED);
   sem_close(s);
   // A named semaphore is a file called sem.NAME in /dev/shm. It outlives sem_close, and being the
   // only entry it shows that nothing from outside is visible.
   EXPECT_EQ(sh(b, "stat -f -c %T /dev/shm; ls /dev/shm"), "tmpfs\nsem.SIMBOARD_SELFTEST\n");
   sem_unlink("SIMBOARD_SELFTEST");
}
