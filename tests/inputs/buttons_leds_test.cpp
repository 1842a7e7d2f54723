// Buttons and LEDs on the simulated GPIO tree, with the monotonic clock stepped by the test.
#include <gtest/gtest.h>

#include <sys/mount.h>

#include <string>
#include <vector>

#include <zarn/base.h>
#include <zarn/hardware.h>
#include "simboard.h"
#include "test_doubles.h"

using simboard::Board;

namespace {

const int kAllPins[] = {23, 24, 22, 27, 17, 4, 25, 18, 16, 20, 19, 26, 5, 21};
// The at() offsets count from here. The value fits in 32 bits, so the casts in the error blink
// test lose nothing, and it also fixes that blink's phase.
const uint64_t kStartMs = 5000000;

void setPin(int pin, int value)
{
   Board::write("/sys/class/gpio/gpio" + std::to_string(pin) + "/value", std::to_string(value) + "\n");
}

int pin(int n)
{
   return std::stoi(Board::read("/sys/class/gpio/gpio" + std::to_string(n) + "/value"));
}

// A key held down on a pin whose value file refuses writes, as a real input pin does: the value
// is served read-only from a backing file, which the test changes to press and release.
std::string holdOnInputPin(int n)
{
   std::string backing = Board::runDir() + "/held_gpio" + std::to_string(n);
   std::string value = "/sys/class/gpio/gpio" + std::to_string(n) + "/value";
   Board::write(backing, "1\n");
   // Linux ignores the read-only flag on a first bind, so a second call remounts the path to apply
   // it. The flag covers the mounted path alone, and the backing file can still be written.
   // ADD_FAILURE is used because ASSERT can't leave a function that returns a value.
   if ( ::mount(backing.c_str(), value.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(nullptr, value.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0 )
      ADD_FAILURE() << "cannot bind " << backing;
   return backing;
}

bool logHas(const std::string& text)
{
   return Board::read("logs/log_system.txt").find(text) != std::string::npos;
}

// A controller box with every pin present and low, set up at kStartMs.
class Buttons : public ::testing::Test
{
protected:
   void SetUp() override
   {
      for ( int p : kAllPins )
         board.gpio(p, 0);
      ASSERT_EQ(0, ::system("mkdir -p logs"));
      testclock::freezeAtMs(kStartMs);
   }
   void TearDown() override { testclock::release(); }

   // Sets up the layer and lets the start-up blink end.
   void initAndSettle()
   {
      ASSERT_EQ(init_hardware(), 1);
      // The start-up blink is over at 1200 ms, so at 1300 the status LED is dark for the caller.
      at(1300);
   }
   // One loop round at the given time after kStartMs.
   void at(uint32_t msAfterStart)
   {
      // The clock has to move first, since the round takes its time from it. Pin changes must also
      // be made before the call to be seen in that round.
      testclock::freezeAtMs(kStartMs + msAfterStart);
      hardware_loop();
   }
   Board board;
};

// The LEDs are driven by the same layer and loop as the buttons.
class Leds : public Buttons
{};

TEST_F(Leds, InitSetsUpPinsPullDownsAndLeds)
{
   // Raised beforehand so that the 0 read after init shows a write by the layer and not the level
   // left by SetUp.
   setPin(5, 1);
   setPin(26, 1);
   EXPECT_EQ(init_hardware(), 1);
   EXPECT_EQ(Board::read("/sys/class/gpio/gpio5/direction").substr(0, 3), "out");
   EXPECT_EQ(Board::read("/sys/class/gpio/gpio23/direction").substr(0, 3), "in\n");
   EXPECT_EQ(pin(5), 0);
   EXPECT_EQ(pin(26), 0);
   EXPECT_EQ(pin(21), 0);
   std::vector<std::string> expected;
   for ( int p : {23, 24, 22, 27, 17, 4, 25, 18, 16, 20, 19} )
   {
      expected.push_back("gpio -g mode " + std::to_string(p) + " in");
      expected.push_back("gpio -g mode " + std::to_string(p) + " down");
   }
   EXPECT_EQ(board.calls("gpio"), expected);
   EXPECT_TRUE(logHas("GPIO setup successfully."));
   EXPECT_TRUE(logHas("Initial read of Quick Actions buttons: 0 0-0 0, [0, 0]"));
   EXPECT_EQ(s_hwWasSetup, 1);

   hardware_release();
   EXPECT_TRUE(logHas("Hardware released!"));
}

TEST_F(Buttons, MissingPinFailsInitAndReadsAsHeldKey)
{
   board.removeGpio(22);
   // A result of 0 doesn't mean the layer is off: s_hwWasSetup is still 1, the loop runs, and the
   // absent Plus pin reads as a pressed key while Minus stays up.
   EXPECT_EQ(init_hardware(), 0);
   EXPECT_TRUE(logHas("Failed set GPIO configuration for pin Plus/Minus."));
   EXPECT_TRUE(logHas("GPIO setup successfully."));
   EXPECT_EQ(s_hwWasSetup, 1);
   at(10);
   EXPECT_EQ(isKeyPlusPressed(), 1);
   EXPECT_EQ(isKeyMinusPressed(), 0);
}

TEST_F(Leds, OnlyStatusLedSetsUpTypePin)
{
   // An absent LED pin doesn't fail this call. Its result follows pin 19, as the second call shows
   // once that pin is gone too.
   board.removeGpio(5);
   EXPECT_EQ(init_hardware_only_status_led(), 1);
   EXPECT_EQ(board.calls("gpio"), (std::vector<std::string>{"gpio -g mode 19 in", "gpio -g mode 19 down"}));
   EXPECT_EQ(s_hwWasSetup, 1);
   board.removeGpio(19);
   EXPECT_EQ(init_hardware_only_status_led(), 0);
   EXPECT_TRUE(logHas("Failed set GPIO configuration for Zarn type PIN."));
}

TEST_F(Buttons, HeldKeyReportsOnePressThenRepeatsAfter800ms)
{
   initAndSettle();
   setPin(23, 1);
   at(2000);
   EXPECT_EQ(isKeyMenuPressed(), 1);
   EXPECT_EQ(isKeyMenuLongPressed(), 0);
   // The press dates from the round at 2000. At 2800 exactly 800 ms have passed, which isn't
   // enough yet; 2801 is the first time beyond the limit.
   for ( uint32_t t : {2010u, 2400u, 2800u} )
   {
      at(t);
      EXPECT_EQ(isKeyMenuPressed(), 0) << t;
      EXPECT_EQ(isKeyMenuLongPressed(), 0) << t;
   }
   for ( uint32_t t : {2801u, 2830u, 2860u} )
   {
      at(t);
      EXPECT_EQ(isKeyMenuPressed(), 1) << t;
      EXPECT_EQ(isKeyMenuLongPressed(), 1) << t;
   }
   // A round has to see the release. The press at 2950 then counts from zero: it comes 950 ms
   // after the first one, yet it is new and not long.
   setPin(23, 0);
   at(2900);
   EXPECT_EQ(isKeyMenuPressed(), 0);
   setPin(23, 1);
   at(2950);
   EXPECT_EQ(isKeyMenuPressed(), 1);
   EXPECT_EQ(isKeyMenuLongPressed(), 0);
}

TEST_F(Buttons, LongLongPressAfter2400msAndSwapFollowsMinusPin)
{
   initAndSettle();
   setPin(22, 1);
   at(2000);
   at(2801);
   EXPECT_EQ(isKeyPlusLongPressed(), 1);
   EXPECT_EQ(isKeyPlusLongLongPressed(), 0);
   at(4400);
   EXPECT_EQ(isKeyPlusLongLongPressed(), 0);
   at(4401);
   EXPECT_EQ(isKeyPlusLongLongPressed(), 1);
   EXPECT_EQ(isKeyMinusPressed(), 0);
   EXPECT_EQ(isKeyMinusLongLongPressed(), 0);

   // The swap shows in the queries with no round between. Pin 22 now answers for Minus and brings
   // its press time along, so Minus is long-long pressed at once.
   hardware_swap_buttons(1);
   EXPECT_EQ(isKeyPlusPressed(), 0);
   EXPECT_EQ(isKeyPlusLongLongPressed(), 0);
   EXPECT_EQ(isKeyMinusPressed(), 1);
   EXPECT_EQ(isKeyMinusLongPressed(), 1);
   EXPECT_EQ(isKeyMinusLongLongPressed(), 1);
   setPin(22, 0);
   setPin(27, 1);
   at(5000);
   EXPECT_EQ(isKeyPlusPressed(), 1);
   at(7401);
   EXPECT_EQ(isKeyPlusLongLongPressed(), 1);
}

TEST_F(Buttons, QuickActionHeldAtInitStaysDisabled)
{
   // Both keys must be down before init, which reads them and tries to pull them low. The write is
   // refused, so the pins still read 1 afterwards.
   const std::string qa1 = holdOnInputPin(17); // QA1 held at start-up
   const std::string qa2 = holdOnInputPin(4);  // QA2 held too, but its second pin is free
   initAndSettle();
   EXPECT_TRUE(logHas("Initial read of Quick Actions buttons: 1 1-0 0, [0, 0]"));
   EXPECT_TRUE(logHas("Failed to pull down pin QA1"));
   // One round with both keys up makes the next press a real change of level. QA1 is still
   // ignored, so its disabling outlasts the release, while QA3 shows that the same round does read
   // keys.
   Board::write(qa1, "0\n");
   Board::write(qa2, "0\n");
   at(2000);
   Board::write(qa1, "1\n");
   setPin(18, 1);
   at(2100);
   EXPECT_EQ(isKeyQA1Pressed(), 0);
   EXPECT_EQ(isKeyQA3Pressed(), 1);
   Board::write(qa2, "1\n");
   at(2200);
   EXPECT_EQ(isKeyQA2Pressed(), 0);
   setPin(25, 1);
   at(2300);
   EXPECT_EQ(isKeyQA2Pressed(), 1);
}

TEST_F(Buttons, BlockingEndsAtFirstReleaseOfAnyKey)
{
   initAndSettle();
   setPin(23, 1);
   at(2000);
   // Blocking clears the reports at once and lasts over later rounds. It isn't kept per key:
   // letting go of Menu at 3050 ends it for Back too, although Back is still down.
   hardware_blockCurrentPressedKeys();
   EXPECT_EQ(isKeyMenuPressed(), 0);
   setPin(24, 1); // a new press while blocked is swallowed too
   at(2100);
   EXPECT_EQ(isKeyBackPressed(), 0);
   at(3000); // past the auto-repeat time
   EXPECT_EQ(isKeyMenuPressed(), 0);
   setPin(23, 0); // the release ends blocking, this round still reports nothing
   at(3050);
   EXPECT_EQ(isKeyBackPressed(), 0);
   at(3100); // Back held since 2100: auto-repeat shows again
   EXPECT_EQ(isKeyBackPressed(), 1);
   setPin(23, 1);
   at(3150);
   EXPECT_EQ(isKeyMenuPressed(), 1);
}

TEST_F(Buttons, ResetLongPressStatusIgnoresKeyUntilReleased)
{
   initAndSettle();
   setPin(22, 1);
   at(2000);
   at(2900);
   EXPECT_EQ(isKeyPlusLongPressed(), 1);
   hardware_ResetLongPressStatus();
   EXPECT_EQ(isKeyPlusPressed(), 0);
   // These times rule out a mere restart of the timer: 3800 is 900 ms and 6000 is 3100 ms after
   // the reset at 2900, past the limits of 800 and 2400.
   for ( uint32_t t : {2950u, 3800u, 6000u} )
   {
      at(t);
      EXPECT_EQ(isKeyPlusPressed(), 0) << t;
      EXPECT_EQ(isKeyPlusLongPressed(), 0) << t;
      EXPECT_EQ(isKeyPlusLongLongPressed(), 0) << t;
   }
   setPin(22, 0);
   at(6100);
   setPin(22, 1);
   at(6200);
   EXPECT_EQ(isKeyPlusPressed(), 1);
}

TEST_F(Buttons, OverrideKeysSimulatesPressesForOneRound)
{
   initAndSettle();
   // The override shows in the queries directly; the next round reads the pins, which are low, and
   // replaces it.
   hardware_override_keys(1, 0, 1, 0);
   EXPECT_EQ(isKeyMenuPressed(), 1);
   EXPECT_EQ(isKeyBackPressed(), 0);
   EXPECT_EQ(isKeyPlusPressed(), 1);
   at(2000);
   EXPECT_EQ(isKeyMenuPressed(), 0);
   EXPECT_EQ(isKeyPlusPressed(), 0);
}

TEST_F(Leds, LoopsAndAlarmsDoNothingBeforeSetup)
{
   setPin(23, 1);
   hardware_loop();
   keyboard_loop();
   EXPECT_EQ(isKeyMenuPressed(), 0);
   hardware_setRecoverableErrorFlag("x");
   hardware_setCriticalErrorFlag("x");
   EXPECT_EQ(hasRecoverableError, 0);
   EXPECT_EQ(hasCriticalError, 0);
   EXPECT_EQ(pin(5), 0);
}

TEST_F(Leds, StartupBlinkTimeline)
{
   setPin(26, 1);
   ASSERT_EQ(init_hardware(), 1);
   setPin(26, 1); // the buzzer is written 0 again when the blink ends
   // Until 1200 ms the LED is on while t / 200 is even: 199 gives 0, on; 200 gives 1, off; 500
   // gives 2, on. At 1200 the quotient is 6, but the blink has ended and the LED stays off.
   const struct
   {
      uint32_t t;
      int led;
   } timeline[] = {{0, 1},   {100, 1},  {199, 1},  {200, 0},  {300, 0},  {500, 1}, {700, 0},
                   {900, 1}, {1100, 0}, {1199, 0}, {1200, 0}, {1300, 0}, {1500, 0}};
   for ( const auto& step : timeline )
   {
      at(step.t);
      EXPECT_EQ(pin(5), step.led) << "at " << step.t << " ms";
      if ( step.t < 1200 )
      {
         EXPECT_EQ(pin(26), 1) << "at " << step.t << " ms";
      }
   }
   EXPECT_EQ(pin(26), 0);
}

TEST_F(Leds, RecoverableErrorBlinksFor1250msThenClears)
{
   initAndSettle();
   testclock::freezeAtMs(kStartMs + 1350);
   hardware_setRecoverableErrorFlag("x");
   ASSERT_EQ(hasRecoverableError, 1);
   const uint32_t stop = (uint32_t)(kStartMs + 1350 + 1250);
   EXPECT_EQ(recoverableErrorStopTime, stop);
   // The end is included: at 2600 the clock equals the stop time and the error still holds; 2601
   // clears it.
   for ( uint32_t t = 1350; t <= 1350 + 1250; t += 50 )
   {
      at(t);
      uint32_t now = (uint32_t)(kStartMs + t);
      // The phase comes from the absolute clock, not from the start of the error: 5001350 / 150 is
      // 33342, even, so on; 5001450 / 150 is 33343, odd, so off.
      EXPECT_EQ(pin(5), ((now / 150) % 2 == 0) ? 1 : 0) << "at " << t;
      EXPECT_EQ(hasRecoverableError, 1) << "at " << t;
   }
   at(1350 + 1251);
   EXPECT_EQ(pin(5), 0);
   EXPECT_EQ(hasRecoverableError, 0);
   EXPECT_EQ(recoverableErrorStopTime, 0u);
}

TEST_F(Leds, CriticalErrorLightsStatusLed)
{
   initAndSettle();
   log_error_and_alarm("broken");
   EXPECT_EQ(hasCriticalError, 1);
   EXPECT_EQ(pin(5), 1);
   at(5000);
   EXPECT_EQ(pin(5), 1);
}

TEST_F(Leds, RecordingLedBlinks500msOnAndOff)
{
   hardware_recording_led_set_on(); // works before set-up
   EXPECT_EQ(pin(21), 1);
   hardware_recording_led_set_off();
   EXPECT_EQ(pin(21), 0);
   initAndSettle();
   testclock::freezeAtMs(kStartMs + 2000);
   hardware_recording_led_set_blinking();
   EXPECT_EQ(pin(21), 1);
   // A change is timed from the round that made the one before, with a strict limit: 2500 is 500
   // ms after the start and still on, 2501 turns off, 3001 is 500 ms later and still off, 3002
   // turns on.
   const struct
   {
      uint32_t t;
      int led;
   } timeline[] = {{2500, 1}, {2501, 0}, {3001, 0}, {3002, 1}, {3502, 1}, {3503, 0}};
   for ( const auto& step : timeline )
   {
      at(step.t);
      EXPECT_EQ(pin(21), step.led) << "at " << step.t << " ms";
   }
   hardware_recording_led_set_on();
   at(5000);
   at(6000);
   EXPECT_EQ(pin(21), 1);
}

} // namespace
