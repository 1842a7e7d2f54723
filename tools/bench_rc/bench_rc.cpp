// Time of compute_controller_rc_value per channel, for a frame of 16 channels as the RC sender
// computes it: sticks with dead band and expo, a throttle stick, camera channels in speed mode,
// momentary and toggle buttons. The stick values move every frame.
#include <benchmark/benchmark.h>

#include <string.h>

#include <zarn/utils.h>

namespace {

struct Frame
{
   Model model;
   hw_joystick_info_t joystick;
   t_ControllerInputInterface calibration;
   float values[16];
};

void setUp(Frame& f, bool mixed)
{
   f.model.resetRCParams();
   f.model.rc_input_type = RC_INPUT_TYPE_JOYSTICK;
   f.model.rc_channels_count = 16;
   f.model.vehicle_type = 1;
   f.model.camera_rc_control = 0x07000000 | 9 | (10 << 8) | (11 << 16); // channels 9-11 in speed mode
   memset(&f.joystick, 0, sizeof(f.joystick));
   f.joystick.countAxes = 8;
   f.joystick.countButtons = 12;
   for ( int a = 0; a < RC_CONTROLLER_MAX_AXES; a++ )
   {
      f.calibration.axesMinValue[a] = -32767;
      f.calibration.axesMaxValue[a] = 32767;
      f.calibration.axesCenterValue[a] = (a == 2) ? -32767 : 0; // axis 3 is a throttle stick
      f.calibration.axesCenterZone[a] = 30;
   }
   for ( int c = 0; c < 16; c++ )
   {
      f.model.rc_channel_input[c] = 1u | ((uint32_t)(c % 8 + 1) << 4);
      f.model.rc_channel_expo[c] = (uint8_t)(c % 4 * 3);
      f.values[c] = 1500.0f;
   }
   if ( mixed )
   {
      f.model.rc_channel_input[12] = 1u | 2u | (1u << 4);                          // momentary, one button
      f.model.rc_channel_input[13] = 1u | 2u | (2u << 4) | (3u << 8) | (4u << 12); // momentary, three
      f.model.rc_channel_input[14] = 1u | 2u | 4u | (5u << 4);                     // toggle, one button
      f.model.rc_channel_input[15] = 1u | 2u | 4u | (6u << 4) | (7u << 8);         // toggle, two
   }
}

void moveSticks(Frame& f, int64_t frame)
{
   for ( int a = 0; a < 8; a++ )
      f.joystick.axesValues[a] = (int)((frame * 97 + a * 4099) % 65535) - 32767;
   memcpy(f.joystick.buttonsValuesPrev, f.joystick.buttonsValues, sizeof(f.joystick.buttonsValues));
   for ( int b = 0; b < 12; b++ )
      f.joystick.buttonsValues[b] = ((frame >> 3) + b) & 1;
}

void runFrames(benchmark::State& state, bool mixed)
{
   Frame f;
   setUp(f, mixed);
   int64_t frame = 0;
   for ( auto _ : state )
   {
      moveSticks(f, frame++);
      for ( int c = 0; c < 16; c++ )
         f.values[c] = compute_controller_rc_value(&f.model, c, f.values[c], nullptr, &f.joystick, &f.calibration, 20);
      benchmark::DoNotOptimize(f.values);
   }
   state.SetItemsProcessed(state.iterations() * 16); // items: channels
}

void BM_RcFrame16AxisChannels(benchmark::State& state)
{
   runFrames(state, false);
}

void BM_RcFrame16MixedChannels(benchmark::State& state)
{
   runFrames(state, true);
}

} // namespace

BENCHMARK(BM_RcFrame16AxisChannels);
BENCHMARK(BM_RcFrame16MixedChannels);
BENCHMARK_MAIN();
