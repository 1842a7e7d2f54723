// RC channel values from the game controller, the I2C input block and the failsafe rules,
// as tables of cases on a 1000 / 1500 / 2000 channel.
#include <gtest/gtest.h>

#include <string.h>

#include <zarn/utils.h>

namespace {

// A stick at 16384 of 32767 is 0.500015 of the way, which gives 1750.008 and not 1750, so axis
// results need a tolerance.
const float kTol = 0.05f;

// Bit 0 marks the channel as driven and the 1-based axis number starts at bit 4: axis 3 gives 0x31
// and reads axesValues[2]. Number 0 means no axis.
uint32_t axisInput(int axisNumber)
{
   return 1u | ((uint32_t)axisNumber << 4);
}

// Button-driven input with 1-based button numbers in list order.
uint32_t buttonInput(std::initializer_list<int> buttons, bool toggle = false)
{
   // Bit 1 selects buttons, bit 2 toggling, and a button number takes four bits from bit 4 up: {1,
   // 2, 3} gives 0x3213, or 0x3217 with toggle. Seven numbers of at most 15 fit; an eighth would
   // be shifted by 32 bits, which is undefined in C++.
   uint32_t v = 1u | 2u | (toggle ? 4u : 0u);
   int k = 0;
   for ( int b : buttons )
      v |= (uint32_t)b << (4 + 4 * k++);
   return v;
}

class Rc : public ::testing::Test
{
protected:
   // Table tests also call this before a row, so that no row depends on the one before. Clearing
   // js drops the previous button states as well.
   void SetUp() override
   {
      model.resetRCParams();
      model.rc_input_type = RC_INPUT_TYPE_JOYSTICK;
      model.vehicle_type = 1;
      model.camera_rc_control = 0;
      memset(&js, 0, sizeof(js));
      js.countAxes = 8;
      js.countButtons = 12;
      js.fd = -1;
      for ( int a = 0; a < RC_CONTROLLER_MAX_AXES; a++ )
      {
         cal.axesMinValue[a] = -32767;
         cal.axesMaxValue[a] = 32767;
         cal.axesCenterValue[a] = 0;
         cal.axesCenterZone[a] = 50; // 5.0 %
      }
   }
   float rc(int channel, float current = 0.0f, uint32_t timeDelta = 20)
   {
      return compute_controller_rc_value(&model, channel, current, nullptr, &js, &cal, timeDelta);
   }
   // Presses exactly the given 0-based buttons; the previous state is what was pressed before.
   void press(std::initializer_list<int> buttons)
   {
      // The copy must come before the clearing. Two calls with the same button therefore mean
      // held, not pressed again.
      memcpy(js.buttonsValuesPrev, js.buttonsValues, sizeof(js.buttonsValues));
      memset(js.buttonsValues, 0, sizeof(js.buttonsValues));
      for ( int b : buttons )
         js.buttonsValues[b] = 1;
   }
   Model model;
   hw_joystick_info_t js;
   t_ControllerInputInterface cal;
};

TEST_F(Rc, SelfCentringAxisWithDeadBandExpoAndReverse)
{
   // The dead band is in tenths of a percent of the full span: 5 % of 65534 is 3276.7, so 3276
   // still reads as centre. The rest is stretched to reach the ends: 18022 is 14745 past the band,
   // half of the remaining 29490, which gives 1750. Expo 10 shrinks the half-stick step from 250
   // to 162.5 and leaves the end at 2000.
   const struct
   {
      const char* name;
      int value;
      int deadBand;
      int expo;
      bool reversed;
      float expected;
   } cases[] = {
      {"centre", 0, 50, 0, false, 1500.0f},
      {"inside dead band up", 3276, 50, 0, false, 1500.0f},
      {"inside dead band down", -3276, 50, 0, false, 1500.0f},
      {"full up", 32767, 50, 0, false, 2000.0f},
      {"full down", -32767, 50, 0, false, 1000.0f},
      {"half up linear", 16384, 0, 0, false, 1750.0f},
      {"half down linear", -16384, 0, 0, false, 1250.0f},
      {"half up expo 10", 16384, 0, 10, false, 1662.5f},
      {"half down expo 10", -16384, 0, 10, false, 1337.5f},
      {"full up expo 10", 32767, 0, 10, false, 2000.0f},
      {"past dead band, rescaled", 3277 + 14745, 50, 0, false, 1750.0f},
      {"reversed full up", 32767, 50, 0, true, 1000.0f},
      {"reversed half down", -16384, 0, 0, true, 1750.0f},
   };
   for ( const auto& c : cases )
   {
      SetUp();
      model.rc_channel_input[0] = axisInput(2);
      model.rc_channel_expo[0] = (uint8_t)c.expo;
      model.rc_channel_flags[0] = c.reversed ? 1 : 0;
      cal.axesCenterZone[1] = c.deadBand;
      js.axesValues[1] = c.value;
      EXPECT_NEAR(rc(0), c.expected, 0.2f) << c.name;
   }
}

TEST_F(Rc, AxisEdgeCases)
{
   model.rc_channel_input[1] = axisInput(3);
   // A throttle stick resting at one end maps linearly over its span.
   cal.axesCenterValue[2] = -32767;
   js.axesValues[2] = 0;
   // Centre equals minimum here, so the whole span of 65534 maps to 1000 to 2000: 0 is half way
   // and 16384 three quarters.
   EXPECT_NEAR(rc(1), 1500.0f, kTol);
   js.axesValues[2] = -32767;
   EXPECT_NEAR(rc(1), 1000.0f, kTol);
   js.axesValues[2] = 16384;
   EXPECT_NEAR(rc(1), 1750.0f, 0.1f);
   // Beyond the calibrated range: clamped.
   cal.axesMaxValue[2] = 20000;
   js.axesValues[2] = 32767;
   EXPECT_NEAR(rc(1), 2000.0f, kTol);
   // No usable axis: the centre value.
   cal.axesMaxValue[2] = cal.axesMinValue[2];
   // With minimum equal to maximum the span is 0 and can't be divided by. The stick still reads
   // 32767, yet the result is the centre.
   EXPECT_NEAR(rc(1), 1500.0f, kTol);
   model.rc_channel_input[1] = axisInput(0);
   EXPECT_NEAR(rc(1), 1500.0f, kTol);
   model.rc_channel_input[1] = axisInput(9); // the controller has 8 axes
   EXPECT_NEAR(rc(1), 1500.0f, kTol);
   // A dead band as wide as the half span, stick past the calibrated end: the end, never NaN.
   model.rc_channel_input[1] = axisInput(4);
   cal.axesMinValue[3] = -10000;
   cal.axesMaxValue[3] = 10000;
   // 500 is 50 % of the 20000 span, so the band fills the half span of 10000 and nothing is left
   // to stretch. At 10000 the stick is still in the band and gives 1500; 15000 is past the end and
   // gives 2000.
   cal.axesCenterZone[3] = 500;
   js.axesValues[3] = 15000;
   EXPECT_NEAR(rc(1), 2000.0f, kTol);
   js.axesValues[3] = -15000;
   EXPECT_NEAR(rc(1), 1000.0f, kTol);
   js.axesValues[3] = 10000;
   EXPECT_NEAR(rc(1), 1500.0f, kTol);
}

TEST_F(Rc, ChannelNotDrivenSitsAtItsEnd)
{
   model.rc_channel_input[4] = 0;
   EXPECT_EQ(rc(4), 1000.0f);
   model.rc_channel_flags[4] = 1;
   EXPECT_EQ(rc(4), 2000.0f);
}

TEST_F(Rc, CameraChannelInSpeedMode)
{
   // Pitch, roll and yaw take one byte each from the lowest up, with 1-based channels, so 3 is
   // index 2. A full stick moves the carried value by the factor per 20 ms: 1500 + 7 = 1507, and
   // 1996 + 7 is cut to 2000.
   model.camera_rc_control = 0x07000003; // pitch on channel 3, speed factor 7
   model.rc_channel_input[2] = axisInput(1);
   js.axesValues[0] = 32767;
   EXPECT_NEAR(rc(2, 1500.0f), 1507.0f, kTol);
   EXPECT_NEAR(rc(2, 1507.0f), 1514.0f, kTol);
   EXPECT_NEAR(rc(2, 1996.0f), 2000.0f, kTol);
   EXPECT_NEAR(rc(2, 0.0f), 1507.0f, kTol);        // nothing carried yet: from the centre
   EXPECT_NEAR(rc(2, 1500.0f, 40), 1514.0f, kTol); // twice the time, twice the step
   js.axesValues[0] = -32767;
   EXPECT_NEAR(rc(2, 1003.0f), 1000.0f, kTol);
   js.axesValues[0] = 0;
   EXPECT_NEAR(rc(2, 1234.0f), 1234.0f, kTol); // stick at rest: the value stays
   model.camera_rc_control = 0x00030000;       // yaw on channel 3, factor 0 counts as 1
   js.axesValues[0] = 32767;
   EXPECT_NEAR(rc(2, 1500.0f), 1501.0f, kTol);
   model.camera_rc_control = 0x27000003; // bit 29: speed mode off
   EXPECT_NEAR(rc(2, 1500.0f), 2000.0f, kTol);
   model.camera_rc_control = 0x07000300; // roll on channel 3
   EXPECT_NEAR(rc(2, 1500.0f), 1507.0f, kTol);
}

TEST_F(Rc, MomentaryButtons)
{
   // Pressed indexes are 0-based and the input list 1-based, so {4} and {3} mean the same button.
   // Position i of n gives 1000 + 1000 * i / n as a whole number: 1333, 1666, 2000. Reversal
   // mirrors that result: 3000 - 1666 = 1334. With two buttons down, list order decides. Empty
   // slots don't count, so button 3 in the gap row is the second of two and gives 2000.
   const struct
   {
      const char* name;
      uint32_t input;
      bool reversed;
      std::initializer_list<int> pressed;
      float expected;
   } cases[] = {
      {"one button pressed", buttonInput({4}), false, {3}, 2000.0f},
      {"one button released", buttonInput({4}), false, {}, 1000.0f},
      {"one button pressed reversed", buttonInput({4}), true, {3}, 1000.0f},
      {"one button released reversed", buttonInput({4}), true, {}, 2000.0f},
      {"three buttons, second", buttonInput({1, 2, 3}), false, {1}, 1666.0f},
      {"three buttons, first", buttonInput({1, 2, 3}), false, {0}, 1333.0f},
      {"three buttons, third", buttonInput({1, 2, 3}), false, {2}, 2000.0f},
      {"three buttons, first wins", buttonInput({1, 2, 3}), false, {2, 1}, 1666.0f},
      {"three buttons, none", buttonInput({1, 2, 3}), false, {}, 1000.0f},
      {"three buttons, second reversed", buttonInput({1, 2, 3}), true, {1}, 1334.0f},
      {"gaps in the list are skipped", 3u | (2u << 8) | (3u << 16), false, {2}, 2000.0f},
      {"missing button never pressed", buttonInput({15}), false, {}, 1000.0f},
      {"empty list", buttonInput({}), false, {}, 0.0f},
   };
   for ( const auto& c : cases )
   {
      SetUp();
      model.rc_channel_input[5] = c.input;
      model.rc_channel_flags[5] = c.reversed ? 1 : 0;
      press(c.pressed);
      EXPECT_EQ(rc(5), c.expected) << c.name;
   }
}

TEST_F(Rc, ToggleWithOneButton)
{
   model.rc_channel_input[6] = buttonInput({2}, true);
   press({});
   // The toggle state is the value passed back in, with 0 for none yet. A change needs a button
   // that is down now and wasn't before, which is why press({}) comes between two toggles.
   float v = rc(6, 0.0f);
   EXPECT_EQ(v, 1000.0f);
   press({1});
   v = rc(6, v);
   EXPECT_EQ(v, 2000.0f);
   press({1}); // held: no second toggle
   v = rc(6, v);
   EXPECT_EQ(v, 2000.0f);
   press({});
   v = rc(6, v);
   EXPECT_EQ(v, 2000.0f);
   press({1});
   v = rc(6, v);
   EXPECT_EQ(v, 1000.0f);
   // Reversed: rests at max, the first press goes to min.
   model.rc_channel_flags[6] = 1;
   press({});
   EXPECT_EQ(rc(6, 0.0f), 2000.0f);
   press({1});
   EXPECT_EQ(rc(6, 0.0f), 1000.0f);
}

TEST_F(Rc, ToggleWithSeveralButtonsSelectsPositions)
{
   // Unlike with momentary buttons, the first position is the minimum: 1000, 1500, 2000.
   model.rc_channel_input[7] = buttonInput({1, 2, 3}, true);
   press({1});
   EXPECT_EQ(rc(7, 1000.0f), 1500.0f);
   press({1});
   EXPECT_EQ(rc(7, 1500.0f), 1500.0f);
   // Button 2 is held from the call before and button 3 is new, so the new press decides.
   press({1, 2});
   EXPECT_EQ(rc(7, 1500.0f), 2000.0f);
   press({0});
   EXPECT_EQ(rc(7, 2000.0f), 1000.0f);
   press({});
   EXPECT_EQ(rc(7, 0.0f), 1000.0f);
   model.rc_channel_flags[7] = 1;
   press({1});
   EXPECT_EQ(rc(7, 0.0f), 1500.0f);
   press({0});
   EXPECT_EQ(rc(7, 0.0f), 2000.0f);
}

TEST_F(Rc, ThrottleOfGroundVehicles)
{
   // The layout is that of a channel input: bit 0 turns the handling on, bit 1 chooses a button,
   // and the number starts at bit 4.
   const uint32_t kReverseButton5 = 1u | 2u | (5u << 4);
   const uint32_t kReverseAxis4 = 1u | (4u << 4);
   // Full stick travel covers one half of the channel: 1500 to 2000 forward, 1500 to 1000 in
   // reverse, so half stick gives 1750 or 1250. A reversed channel flips within its half, so full
   // stick gives 1500. A reverse axis at 0 isn't deflected enough to reverse.
   const struct
   {
      const char* name;
      uint8_t vehicleType;
      uint32_t config;
      bool reversed;
      int throttle;    // axis 3
      int reverseAxis; // axis 4
      bool buttonDown; // button 5
      float expected;
   } cases[] = {
      {"car, stick down: stop", 4, 1, false, -32767, 0, false, 1500.0f},
      {"car, half stick forward", 4, 1, false, 0, 0, false, 1750.0f},
      {"boat, full forward", 5, 1, false, 32767, 0, false, 2000.0f},
      {"robot, reversed channel", 6, 1, true, 32767, 0, false, 1500.0f},
      {"reverse button down", 4, kReverseButton5, false, 32767, 0, true, 1000.0f},
      {"reverse button down, half", 4, kReverseButton5, false, 0, 0, true, 1250.0f},
      {"reverse button up", 4, kReverseButton5, false, 32767, 0, false, 2000.0f},
      {"two reverse buttons: none used", 4, kReverseButton5 | (6u << 8), false, 32767, 0, true, 2000.0f},
      {"reverse button beyond the controller", 4, 1u | 2u | (14u << 4), false, 32767, 0, true, 2000.0f},
      {"reverse axis beyond the controller", 4, 1u | (9u << 4), false, 0, 32767, false, 1750.0f},
      {"reverse axis deflected: reverse", 4, kReverseAxis4, false, 0, 32767, false, 1250.0f},
      {"reverse axis at rest: forward", 4, kReverseAxis4, false, 0, -32767, false, 1750.0f},
      {"reverse axis at half: forward", 4, kReverseAxis4, false, 32767, 0, false, 2000.0f},
      {"handling off: plain axis", 4, 0, false, 0, 0, false, 1500.0f},
      {"drone: plain axis", 1, 1, false, 0, 0, false, 1500.0f},
   };
   for ( const auto& c : cases )
   {
      SetUp();
      model.vehicle_type = c.vehicleType;
      model.rc_throttle_config = c.config;
      model.rc_channel_input[2] = axisInput(3);
      model.rc_channel_flags[2] = c.reversed ? 1 : 0;
      js.axesValues[2] = c.throttle;
      js.axesValues[3] = c.reverseAxis;
      js.buttonsValues[4] = c.buttonDown ? 1 : 0;
      EXPECT_NEAR(rc(2), c.expected, kTol) << c.name;
   }
   // Only channel index 2 is the throttle.
   model.vehicle_type = 4;
   model.rc_throttle_config = 1;
   model.rc_channel_input[3] = axisInput(3);
   // At the lowest stick the throttle rule would give 1500; channel index 3 gives 1000 with the
   // same axis and config.
   js.axesValues[2] = -32767;
   EXPECT_NEAR(rc(3), 1000.0f, kTol);
}

TEST_F(Rc, I2cInputAndFallBacks)
{
   model.rc_input_type = RC_INPUT_TYPE_I2C;
   model.rc_channels_count = 16;
   model.rc_failsafe_type = 2;
   t_shared_mem_i2c_controller_rc_in in;
   memset(&in, 0, sizeof(in));
   in.flags = I2C_CONTROLLER_RC_IN_FLAG_VALID;
   in.channelsCount = 8;
   in.channels[3] = 1234;
   EXPECT_EQ(compute_controller_rc_value(&model, 3, 0.0f, &in, nullptr, nullptr, 20), 1234.0f);
   EXPECT_EQ(compute_controller_rc_value(&model, 9, 0.0f, &in, nullptr, nullptr, 20), 0.0f);
   in.channelsCount = 200; // a count past the block reads nothing beyond it
   EXPECT_EQ(compute_controller_rc_value(&model, 15, 0.0f, &in, nullptr, nullptr, 20), 0.0f);
   // Without the valid flag the block is ignored and failsafe type 2 gives 950, whatever value is
   // carried.
   in.flags = 0;
   EXPECT_EQ(compute_controller_rc_value(&model, 3, 1700.0f, &in, nullptr, nullptr, 20), 950.0f);
   EXPECT_EQ(compute_controller_rc_value(&model, 3, 1700.0f, nullptr, nullptr, nullptr, 20), 950.0f);

   model.rc_input_type = RC_INPUT_TYPE_JOYSTICK;
   // Failsafe type 1 holds the carried value as a whole number: 1700.9 becomes 1700. An absent
   // joystick and an absent calibration end the same way.
   model.rc_failsafe_type = 1;
   EXPECT_EQ(compute_controller_rc_value(&model, 3, 1700.9f, nullptr, &js, nullptr, 20), 1700.0f);
   EXPECT_EQ(compute_controller_rc_value(&model, 3, 1700.9f, nullptr, nullptr, &cal, 20), 1700.0f);
   model.rc_input_type = 0;
   EXPECT_EQ(rc(3, 1700.0f), 0.0f);

   model.rc_input_type = RC_INPUT_TYPE_JOYSTICK;
   model.rc_channels_count = 8;
   EXPECT_EQ(rc(8), 0.0f);
   EXPECT_EQ(rc(-1), 0.0f);
   model.rc_channels_count = 100; // the record holds 16 channels whatever the count says
   EXPECT_EQ(rc(16), 0.0f);
   EXPECT_EQ(compute_controller_rc_value(nullptr, 0, 0.0f, nullptr, &js, &cal, 20), 0.0f);
}

TEST_F(Rc, FailsafeTypesAndValues)
{
   // Global types 0 to 3 apply as they are; with 4 and 9 the type comes from the channel flags
   // above the reversal bit: 7 >> 1 is 3. Type 1 returns the value passed in and type 2 returns
   // 950. Type 3 gives 500 when the channel sets it, but 0 when it is global.
   const struct
   {
      uint32_t globalType;
      uint8_t channelFlags;
      int expectedType;
      int expectedValue;
   } cases[] = {
      {0, 3 << 1, 0, 0},         {1, 0, 1, 1234},      {2, 0, 2, 950},      {3, 3 << 1, 3, 0},
      {4, 0 << 1, 0, 0},         {4, 1 << 1, 1, 1234}, {4, 2 << 1, 2, 950}, {4, 3 << 1, 3, 500},
      {4, (3 << 1) | 1, 3, 500}, {9, 5 << 1, 5, 0},    {4, 7 << 1, 7, 0},
   };
   for ( const auto& c : cases )
   {
      model.rc_failsafe_type = c.globalType;
      model.rc_channel_flags[4] = c.channelFlags;
      EXPECT_EQ(get_rc_channel_failsafe_type(&model, 4), c.expectedType) << c.globalType << "/" << (int)c.channelFlags;
      EXPECT_EQ(get_rc_channel_failsafe_value(&model, 4, 1234), c.expectedValue)
         << c.globalType << "/" << (int)c.channelFlags;
   }
   EXPECT_EQ(get_rc_channel_failsafe_type(nullptr, 0), 0);
   EXPECT_EQ(get_rc_channel_failsafe_type(&model, 16), 0);
   EXPECT_EQ(get_rc_channel_failsafe_value(&model, -1, 1234), 0);
   EXPECT_EQ(get_rc_channel_failsafe_value(nullptr, 0, 1234), 0);
}

TEST_F(Rc, RangedValueIsTheOutputCurve)
{
   model.rc_channel_expo[0] = 10;
   // The input runs from 0 to 1, so 0.75 is half up and matches the axis result with expo 10.
   // Values outside, such as 7 and -1, are cut to the ends.
   EXPECT_NEAR(_compute_controller_rc_ranged_value(&model, 0, 0.0f, 0.75f, 20), 1662.5f, kTol);
   EXPECT_NEAR(compute_output_rc_value(&model, 0, 0.0f, 0.25f, 20), 1337.5f, kTol);
   EXPECT_NEAR(compute_output_rc_value(&model, 0, 0.0f, 7.0f, 20), 2000.0f, kTol);
   EXPECT_NEAR(compute_output_rc_value(&model, 0, 0.0f, -1.0f, 20), 1000.0f, kTol);
}

} // namespace
