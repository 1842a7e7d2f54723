// Joysticks on the simulated board: device nodes are FIFOs under /dev/input, the test writes
// Linux joystick events into them; the name/version/count queries are answered by the ioctl
// double of test_doubles.cpp (a FIFO itself refuses them).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/joystick.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <string>
#include <thread>

#include <zarn/hardware.h>
#include "simboard.h"
#include "test_doubles.h"

using simboard::Board;

namespace {

// Rebuilds the name part of the UID as the sum of byte times index, so the first byte adds
// nothing. "Pad Four" gives 2728. The unsigned char cast keeps bytes above 127 from counting as
// negative.
uint32_t weightedSum(const std::string& name)
{
   uint32_t sum = 0;
   for ( size_t j = 0; j < name.size(); j++ )
      sum += (uint32_t)j * (unsigned char)name[j];
   return sum;
}

std::string node(int n)
{
   return "/dev/input/js" + std::to_string(n);
}

// One 8-byte Linux joystick event.
std::string event(uint8_t type, uint8_t number, int16_t value)
{
   // Four filler bytes stand for the time, then come the value with its low byte first, the type
   // and the number: -1200 is 0xFB50 and goes out as 50 FB. The length 8 is given because the
   // bytes may contain zeros.
   uint8_t e[8] = {1, 2, 3, 4, (uint8_t)(value & 0xFF), (uint8_t)((uint16_t)value >> 8), type, number};
   return std::string((const char*)e, 8);
}

class Joystick : public ::testing::Test
{
protected:
   void SetUp() override
   {
      ::mkdir("/dev/input", 0755);
      ASSERT_EQ(0, ::system("mkdir -p logs"));
   }
   void TearDown() override
   {
      for ( int fd : writers )
         ::close(fd);
   }
   void addDevice(int n) { ASSERT_EQ(::mkfifo(node(n).c_str(), 0644), 0); }
   // The write end of a device the library has opened.
   int writer(int n)
   {
      // A FIFO without a reader refuses a non-blocking open for writing, so call this after
      // hardware_open_joystick. A failed open comes back as -1 and shows at the next write.
      int fd = ::open(node(n).c_str(), O_WRONLY | O_NONBLOCK);
      writers.push_back(fd);
      return fd;
   }
   Board board;
   std::vector<int> writers;
};

TEST_F(Joystick, OnlyPresentDevicesAreListedInDeviceOrder)
{
   addDevice(2);
   addDevice(4);
   // js4 gets answers and js2 none, which exercises the defaults. List index and device number
   // differ: js2 is entry 0 and js4 entry 1.
   fakejs::set(node(4), {"Pad Four", 0x020100, 6, 10});
   hardware_enum_joystick_interfaces();
   ASSERT_EQ(hardware_get_joystick_interfaces_count(), 2);
   hw_joystick_info_t* p = hardware_get_joystick_info(0);
   ASSERT_NE(p, nullptr);
   EXPECT_EQ(p->deviceIndex, 2u);
   EXPECT_STREQ(p->szName, "Unknown"); // every query of js2 fails
   EXPECT_EQ(p->uid, weightedSum("Unknown"));
   EXPECT_EQ(p->countAxes, 0);
   EXPECT_EQ(p->countButtons, 0);
   EXPECT_EQ(p->fd, -1);
   EXPECT_EQ(hardware_get_joystick_info(1)->deviceIndex, 4u);
   EXPECT_STREQ(hardware_get_joystick_info(1)->szName, "Pad Four");
   // 0x020100 is 131328, plus 2728 for the name: 134056. For js2 the version query fails and the
   // name sum stands alone.
   EXPECT_EQ(hardware_get_joystick_info(1)->uid, 0x020100u + weightedSum("Pad Four"));
   EXPECT_EQ(hardware_get_joystick_info(2), nullptr);
   EXPECT_EQ(hardware_get_joystick_info(-1), nullptr);
   std::string soft = Board::read("logs/log_errors_soft.txt");
   EXPECT_NE(soft.find("Error to query for joystick UID"), std::string::npos);
   EXPECT_NE(soft.find("Error to query for joystick axes"), std::string::npos);
   EXPECT_NE(soft.find("Error to query for joystick buttons"), std::string::npos);
   EXPECT_NE(Board::read("logs/log_system.txt")
                .find("|  Found joystick interface /dev/input/js4: Name: Pad Four, UID: " +
                      std::to_string(0x020100u + weightedSum("Pad Four")) + ", has 6 axes and 10 buttons."),
             std::string::npos);
   EXPECT_NE(Board::read("logs/log_system.txt").find("result: found 2 interfaces. |"), std::string::npos);
}

TEST_F(Joystick, CountsAreCutTo24AndHighNumbersIgnored)
{
   addDevice(0);
   fakejs::set(node(0), {std::string(200, 'x'), 0, 32, 40});
   hardware_enum_joystick_interfaces();
   hw_joystick_info_t* p = hardware_get_joystick_info(0);
   ASSERT_NE(p, nullptr);
   EXPECT_EQ(p->countAxes, 24);
   EXPECT_EQ(p->countButtons, 24);
   // The stored name is cut to 127 characters, but the UID is summed over all 200: 120 * 19900 =
   // 2388000, where the cut name would give 960120.
   EXPECT_EQ(strlen(p->szName), 127u);
   EXPECT_EQ(p->uid, weightedSum(std::string(200, 'x')));

   ASSERT_EQ(hardware_open_joystick(0), 1);
   int w = writer(0);
   // 23 is the last index under the limit of 24. Axis 24 and button 30 lie within the 32 and 40
   // that the device reports, yet they are dropped and not counted, so the read returns 2.
   std::string events = event(JS_EVENT_AXIS, 23, 100) + event(JS_EVENT_AXIS, 24, 200) + event(JS_EVENT_BUTTON, 30, 1) +
                        event(JS_EVENT_BUTTON, 23, 1);
   ASSERT_EQ(::write(w, events.data(), events.size()), (ssize_t)events.size());
   EXPECT_EQ(hardware_read_joystick(0, 30), 2);
   EXPECT_EQ(p->axesValues[23], 100);
   EXPECT_EQ(p->buttonsValues[23], 1);
}

TEST_F(Joystick, ReadAppliesEventsAndKeepsPreviousValues)
{
   addDevice(1);
   fakejs::set(node(1), {"Sticks", 1, 8, 12});
   hardware_enum_joystick_interfaces();
   ASSERT_EQ(hardware_open_joystick(0), 1);
   EXPECT_EQ(hardware_is_joystick_opened(0), 1);
   int w = writer(1);
   hw_joystick_info_t* p = hardware_get_joystick_info(0);

   // Init events (0x80) count like the others; unknown types are ignored; a trailing partial
   // event is dropped.
   std::string events = event(JS_EVENT_AXIS | JS_EVENT_INIT, 3, -1200) + event(JS_EVENT_BUTTON, 5, 1) +
                        event(4, 2, 77) + event(JS_EVENT_AXIS, 0, -32767) + "abcd";
   ASSERT_EQ(::write(w, events.data(), events.size()), (ssize_t)events.size());
   // The result counts applied events. The one of type 4 is left out, and its number 2 must not
   // land in axis 2.
   EXPECT_EQ(hardware_read_joystick(0, 40), 3);
   EXPECT_EQ(p->axesValues[3], -1200);
   EXPECT_EQ(p->axesValues[0], -32767);
   EXPECT_EQ(p->buttonsValues[5], 1);
   EXPECT_EQ(p->axesValues[2], 0);
   EXPECT_EQ(p->buttonsValuesPrev[5], 0);

   // These events decode properly only if the four leftover bytes are gone; kept, they would shift
   // what follows by half an event. The previous values are those from before the read: button 5
   // goes from 1 to 0 with 1 as its previous value.
   std::string next = event(JS_EVENT_BUTTON, 5, 0) + event(JS_EVENT_AXIS, 3, 32767);
   ASSERT_EQ(::write(w, next.data(), next.size()), (ssize_t)next.size());
   EXPECT_EQ(hardware_read_joystick(0, 40), 2);
   EXPECT_EQ(p->buttonsValues[5], 0);
   EXPECT_EQ(p->buttonsValuesPrev[5], 1);
   EXPECT_EQ(p->axesValuesPrev[3], -1200);
   EXPECT_EQ(p->axesValues[3], 32767);

   // No time: nothing is read, but the previous values catch up.
   std::string late = event(JS_EVENT_AXIS, 3, 5);
   ASSERT_EQ(::write(w, late.data(), late.size()), 8);
   EXPECT_EQ(hardware_read_joystick(0, 0), 0);
   EXPECT_EQ(p->axesValuesPrev[3], 32767);
   EXPECT_EQ(p->axesValues[3], 32767);
   EXPECT_EQ(hardware_read_joystick(0, 20), 1);
   EXPECT_EQ(p->axesValues[3], 5);
}

// A wait longer than one wrap of the 32-bit microsecond clock (about 71.6 minutes) ends after its
// time, not before. The frozen clock moves on 1000 s at every read; should a wait never end, a
// watchdog closes the device under it, so that the read fails instead of hanging the test.
TEST_F(Joystick, WaitsBeyondTheClockWrapEndAfterTheirTime)
{
   addDevice(0);
   hardware_enum_joystick_interfaces();
   ASSERT_EQ(hardware_open_joystick(0), 1);
   const int fd = hardware_get_joystick_info(0)->fd;
   // The watchdog counts plain sleeps: every clock read would see the frozen clock.
   std::atomic<bool> done{false};
   // The limit is 300 sleeps of 100 ms, about 30 s of real time. Between here and the join, use
   // EXPECT and not ASSERT: an early return would destroy a joinable std::thread, which ends the
   // process.
   std::thread watchdog([&] {
      for ( int i = 0; i < 300 && !done; i++ )
         ::usleep(100000);
      if ( !done )
         ::close(fd);
   });
   // 4294968 ms is 4294968000 us, 704 more than 2^32, so a wait cut to 32 bits would end after 0.7
   // ms. 5000000 ms would be cut to about 705 s.
   for ( int ms : {4294968, 5000000, INT_MAX} )
   {
      SCOPED_TRACE(ms);
      const uint64_t kStartMs = 1000;
      const uint64_t kStepMs = 1000000;
      testclock::freezeAtMs(kStartMs);
      testclock::advanceOnEachReadMs((uint32_t)kStepMs);
      EXPECT_EQ(hardware_read_joystick(0, ms), 0);
      // Stepping stops before the measuring read, which would otherwise add 1000 s to the result.
      testclock::advanceOnEachReadMs(0);
      struct timespec t;
      clock_gettime(CLOCK_MONOTONIC, &t);
      const uint64_t waitedMs = (uint64_t)t.tv_sec * 1000 + (uint64_t)t.tv_nsec / 1000000 - kStartMs;
      EXPECT_GE(waitedMs, (uint64_t)ms);
      // The clock moves in steps of 1000 s, so a wait of 4294968 ms can end at 5000000 at the
      // earliest. Two steps of slack leave room for reads at the start and around the deadline.
      EXPECT_LE(waitedMs, (uint64_t)ms + 2 * kStepMs);
   }
   testclock::release();
   // The thread holds references to locals, so it must be told to stop and be joined before they
   // go out of scope.
   done = true;
   watchdog.join();
}

TEST_F(Joystick, OpenTwiceKeepsOneDescriptorAndCloseTwiceIsSoftError)
{
   addDevice(0);
   hardware_enum_joystick_interfaces();
   EXPECT_EQ(hardware_read_joystick(0, 10), -1); // not open yet
   ASSERT_EQ(hardware_open_joystick(0), 1);
   int fd = hardware_get_joystick_info(0)->fd;
   // A second open succeeds but isn't counted: one close ends both, and the next close is logged
   // as an error.
   EXPECT_EQ(hardware_open_joystick(0), 1);
   EXPECT_EQ(hardware_get_joystick_info(0)->fd, fd);
   hardware_close_joystick(0);
   EXPECT_EQ(hardware_is_joystick_opened(0), 0);
   hardware_close_joystick(0);
   std::string soft = Board::read("logs/log_errors_soft.txt");
   EXPECT_NE(soft.find("HW: Opening HID interface /dev/input/js0 (it's already opened)"), std::string::npos);
   EXPECT_NE(soft.find("HW: Closing HID interface /dev/input/js0 (it's already closed)"), std::string::npos);
   std::string log = Board::read("logs/log_system.txt");
   EXPECT_NE(log.find("HW: Opened HID interface /dev/input/js0;"), std::string::npos);
   EXPECT_NE(log.find("HW: Closed HID interface /dev/input/js0;"), std::string::npos);

   EXPECT_EQ(hardware_open_joystick(1), 0);
   EXPECT_EQ(hardware_open_joystick(-1), 0);
   EXPECT_EQ(hardware_is_joystick_opened(7), 0);
   EXPECT_EQ(hardware_read_joystick(-1, 10), -1);
   hardware_close_joystick(3); // out of range: nothing

   // The list isn't refreshed when the node goes, so entry 0 is still there and it is the open
   // that fails.
   ASSERT_EQ(::unlink(node(0).c_str()), 0);
   EXPECT_EQ(hardware_open_joystick(0), 0);
   EXPECT_NE(Board::read("logs/log_errors_soft.txt").find("HW: Failed to access HID interface /dev/input/js0 !"),
             std::string::npos);
}

TEST_F(Joystick, ReadErrorClosesTheDevice)
{
   // A directory opens read-only but every read fails with EISDIR.
   ASSERT_EQ(::mkdir(node(3).c_str(), 0755), 0);
   hardware_enum_joystick_interfaces();
   ASSERT_EQ(hardware_open_joystick(0), 1);
   // A failed read gives -1, against 0 for no events, and closes the device, so a caller has to
   // open it again. The log names list index 0, not device number 3.
   EXPECT_EQ(hardware_read_joystick(0, 20), -1);
   EXPECT_EQ(hardware_is_joystick_opened(0), 0);
   EXPECT_NE(Board::read("logs/log_errors_soft.txt")
                .find("Error on reading joystick data, joystick index: 0, error: " + std::to_string(EISDIR)),
             std::string::npos);
}

TEST_F(Joystick, GpioSetUpForgetsTheList)
{
   addDevice(0);
   hardware_enum_joystick_interfaces();
   ASSERT_EQ(hardware_get_joystick_interfaces_count(), 1);
   board.rolePin(0);
   // Set-up empties the list, so a program has to set up the GPIO first and enumerate afterwards.
   init_hardware_only_status_led();
   EXPECT_EQ(hardware_get_joystick_interfaces_count(), 0);
}

} // namespace
