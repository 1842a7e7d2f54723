// Capture tool options built from a model: camera options of the active profile, encoder
// options, their order and boundaries, the bound of the output buffer, and the profile names.
#include <zarn/models.h>
#include "csi_model.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>
#include <functional>
#include <string>

namespace {

// Compares the option strings a model produces with complete expected texts, so a changed value, a
// missing option and a changed order all fail the same way. In the two table tests, a case starts
// from the model of csiDefaults, applies its own small change, passes through cameraFlags or
// videoFlags and is compared by content. The expected texts therefore depend on the numbers in
// csiDefaults: a changed default there has to be followed here. Two further tests look at the end
// of the output buffer with extreme gains and at the profile names.
std::string cameraFlags(Model& m)
{
   char out[MODEL_FLAGS_BUFFER_SIZE];
   // The old text must be gone from the result: a method that appends to the buffer instead of
   // starting it afresh would return "stale content" in front of its options.
   strcpy(out, "stale content");
   m.getCameraFlags(out);
   return out;
}

std::string videoFlags(Model& m)
{
   char out[MODEL_FLAGS_BUFFER_SIZE];
   // Same check as for the camera options: the method has to overwrite what the buffer held.
   strcpy(out, "stale content");
   m.getVideoFlags(out);
   return out;
}

// One row of a table test. The change runs after csiDefaults, so a row names only the fields that
// differ from the defaults.
struct Case
{
   const char* name;
   std::function<void(Model&)> change;
   const char* expected;
};

// The stored values are shifted before they are printed: contrast 60 gives 60 - 50 = 10,
// saturation 80 gives 80 - 100 = -20 and sharpness 110 gives 10, while brightness 47 stays as it
// is. The words are table entries picked by index, such as drc 2 for "med". Zero in ev, iso and
// shutter_speed adds no option.
const char* kCameraDefault = "-br 47 -co 10 -sa -20 -sh 10 -drc med -ex backlight -awb auto -mm backlit";
// The words come from table indexes too: h264_profile 2 is "high", h264_level 2 is "4.2" and
// intra_refresh 0 is "cyclic".
const char* kVideoDefault = "-cd H264 -n -fl -w 853 -h 480 -fps 30 -g 7 -b 5000000 -ih -pf high -lev 4.2 -if cyclic";

} // namespace

// Covers the two formulas as well as the tables. An ev from 1 to 21 is printed less 11, so 1 gives
// -10 and 21 gives 10, while 0 and 22 add nothing. The shutter speed is turned into microseconds
// by whole division of 1000000: 3 gives 333333 and 65535 gives 15.
TEST(CameraFlags, OptionsValuesAndOrder)
{
   const Case cases[] = {
      {"defaults", [](Model&) {}, kCameraDefault},
      {"flip on CSI", [](Model& m) { m.camera_params[0].flip_image = true; },
       "-br 47 -co 10 -sa -20 -sh 10 -vf -hf -drc med -ex backlight -awb auto -mm backlit"},
      {"flip on VEYE 327",
       [](Model& m) {
          // Camera types 3, 4 and 5 ignore the flip setting, so the result equals the default
          // text; type 7 below takes it like the CSI camera.
          m.camera_type = 3;
          m.camera_params[0].flip_image = true;
       },
       kCameraDefault},
      {"flip on VEYE 307",
       [](Model& m) {
          m.camera_type = 4;
          m.camera_params[0].flip_image = true;
       },
       kCameraDefault},
      {"flip on VEYE 5",
       [](Model& m) {
          m.camera_type = 5;
          m.camera_params[0].flip_image = true;
       },
       kCameraDefault},
      {"flip on HDMI",
       [](Model& m) {
          m.camera_type = 7;
          m.camera_params[0].flip_image = true;
       },
       "-br 47 -co 10 -sa -20 -sh 10 -vf -hf -drc med -ex backlight -awb auto -mm backlit"},
      {"ev 11 is 0", [](Model& m) { m.camera_params[0].ev = 11; },
       "-br 47 -co 10 -sa -20 -sh 10 -ev 0 -drc med -ex backlight -awb auto -mm backlit"},
      {"ev 1 is -10", [](Model& m) { m.camera_params[0].ev = 1; },
       "-br 47 -co 10 -sa -20 -sh 10 -ev -10 -drc med -ex backlight -awb auto -mm backlit"},
      {"ev 21 is 10", [](Model& m) { m.camera_params[0].ev = 21; },
       "-br 47 -co 10 -sa -20 -sh 10 -ev 10 -drc med -ex backlight -awb auto -mm backlit"},
      {"ev 22 none", [](Model& m) { m.camera_params[0].ev = 22; }, kCameraDefault},
      {"shutter 1000", [](Model& m) { m.camera_params[0].shutter_speed = 1000; },
       "-br 47 -co 10 -sa -20 -sh 10 -ss 1000 -drc med -ex backlight -awb auto -mm backlit"},
      {"shutter 3", [](Model& m) { m.camera_params[0].shutter_speed = 3; },
       "-br 47 -co 10 -sa -20 -sh 10 -ss 333333 -drc med -ex backlight -awb auto -mm backlit"},
      {"shutter 65535", [](Model& m) { m.camera_params[0].shutter_speed = 65535; },
       "-br 47 -co 10 -sa -20 -sh 10 -ss 15 -drc med -ex backlight -awb auto -mm backlit"},
      {"last table entries",
       [](Model& m) {
          // The highest valid index of the four tables: 3, 7, 6 and 3. One more in any of them is
          // the case of values past the tables.
          camera_parameters_t& c = m.camera_params[0];
          c.drc = 3;
          c.exposure = 7;
          c.whitebalance = 6;
          c.metering = 3;
       },
       "-br 47 -co 10 -sa -20 -sh 10 -drc high -ex off -awb grayworld -mm matrix"},
      {"first table entries",
       [](Model& m) {
          // White balance is left at 1 here because its index 0 also brings the gain options,
          // which have a case of their own.
          camera_parameters_t& c = m.camera_params[0];
          c.drc = 0;
          c.exposure = 0;
          c.metering = 0;
       },
       "-br 47 -co 10 -sa -20 -sh 10 -drc off -ex auto -awb auto -mm average"},
      {"values past the tables add nothing",
       [](Model& m) {
          // One past the last index of the four tables. The option disappears together with its
          // word, so no bare "-drc" is left to swallow the next option.
          camera_parameters_t& c = m.camera_params[0];
          c.drc = 4;
          c.exposure = 8;
          c.whitebalance = 7;
          c.metering = 4;
       },
       "-br 47 -co 10 -sa -20 -sh 10"},
      {"white balance off adds the gains", [](Model& m) { m.camera_params[0].whitebalance = 0; },
       "-br 47 -co 10 -sa -20 -sh 10 -drc med -ex backlight -awb off -mm backlit -ag 2.0 -awbg 1.4,1.5"},
      {"everything, in order",
       [](Model& m) {
          // Sets the optional fields together to pin their relative order, which the single-change
          // cases cannot show.
          camera_parameters_t& c = m.camera_params[0];
          c.flip_image = true;
          c.vstab = 1;
          c.ev = 12;
          c.iso = 800;
          c.shutter_speed = 250;
          c.drc = 1;
          c.exposure = 3;
          c.whitebalance = 0;
          c.metering = 1;
          // Zero still prints these four options, unlike zero in ev or iso: contrast gives 0 - 50
          // = -50, saturation and sharpness 0 - 100 = -100.
          c.brightness = 0;
          c.contrast = 0;
          c.saturation = 0;
          c.sharpness = 0;
          m.developer_mode = true;
       },
       "-br 0 -co -50 -sa -100 -sh -100 -vf -hf -vs -ev 1 -ISO 800 -ss 4000 -drc low -ex sports -awb off"
       " -mm spot -ag 2.0 -awbg 1.4,1.5 -a \"DEV\""},
      {"active profile",
       [](Model& m) {
          // The second profile is a copy that differs only in brightness, so "-br 60" can come
          // only from the profile that camera_profile selects.
          m.camera_params[1] = m.camera_params[0];
          m.camera_params[1].brightness = 60;
          m.camera_profile = 1;
       },
       "-br 60 -co 10 -sa -20 -sh 10 -drc med -ex backlight -awb auto -mm backlit"},
   };
   for ( const Case& c : cases )
   {
      // A new model for the row, so that one row's change cannot reach the next.
      Model m;
      csiDefaults(m);
      c.change(m);
      EXPECT_EQ(cameraFlags(m), c.expected) << c.name;
   }
}

// FLT_MAX printed with one decimal takes 39 digits before the point, which makes the three gains
// about as long as they can get. The text must still fit, with its terminator, and nothing may be
// written behind it.
TEST(CameraFlags, HugeGainsFromADamagedFileStayInsideTheBuffer)
{
   Model m;
   csiDefaults(m);
   camera_parameters_t& c = m.camera_params[0];
   c.whitebalance = 0;
   c.analog_gain = FLT_MAX;
   c.awb_gain_r = -FLT_MAX;
   c.awb_gain_b = FLT_MAX;
   m.developer_mode = true;
   // The 64 extra bytes are a guard zone filled with 'x'; the loop below finds a write past the
   // official size there.
   char out[MODEL_FLAGS_BUFFER_SIZE + 64];
   memset(out, 'x', sizeof(out));
   m.getCameraFlags(out);
   const size_t len = strlen(out);
   EXPECT_LT(len, (size_t)MODEL_FLAGS_BUFFER_SIZE);
   for ( size_t i = MODEL_FLAGS_BUFFER_SIZE; i < sizeof(out); i++ )
      ASSERT_EQ(out[i], 'x') << i;
   const std::string s(out);
   // Red comes before blue in -awbg, so the negative value is the first of the pair. The whole
   // number must appear, not a shortened one.
   EXPECT_NE(s.find(" -ag 340282346638528859811704183484516925440.0 -awbg -340282346638528859811704183484516925440.0,"),
             std::string::npos)
      << s;
   // The 9 characters are the last option with its leading space; finding them at the very end
   // shows that the long gains did not cut the text off.
   EXPECT_EQ(s.substr(s.size() - 9), " -a \"DEV\"");
}

// Pins the choice between explicit size and sensor mode, the bitrate override and the table words.
// Only camera type 4 replaces -w and -h by -md.
TEST(VideoFlags, OptionsValuesAndOrder)
{
   const Case cases[] = {
      {"defaults", [](Model&) {}, kVideoDefault},
      {"VEYE 307 at 1920x1080 gets sensor mode 0",
       [](Model& m) {
          m.camera_type = 4;
          m.video_params.width = 1920;
          m.video_params.height = 1080;
       },
       "-cd H264 -n -fl -md 0 -fps 30 -g 7 -b 5000000 -ih -pf high -lev 4.2 -if cyclic"},
      {"VEYE 307 at 1280x720 gets sensor mode 1",
       [](Model& m) {
          m.camera_type = 4;
          m.video_params.width = 1280;
          m.video_params.height = 720;
       },
       "-cd H264 -n -fl -md 1 -fps 30 -g 7 -b 5000000 -ih -pf high -lev 4.2 -if cyclic"},
      {"VEYE 307 at 1281 wide",
       [](Model& m) {
          // The height stays at 480, so the width alone decides: 1280 still gives mode 1 and 1281
          // gives mode 0.
          m.camera_type = 4;
          m.video_params.width = 1281;
       },
       "-cd H264 -n -fl -md 0 -fps 30 -g 7 -b 5000000 -ih -pf high -lev 4.2 -if cyclic"},
      {"VEYE 327 keeps width and height",
       [](Model& m) {
          m.camera_type = 3;
          m.video_params.width = 1920;
          m.video_params.height = 1080;
       },
       "-cd H264 -n -fl -w 1920 -h 1080 -fps 30 -g 7 -b 5000000 -ih -pf high -lev 4.2 -if cyclic"},
      {"HDMI",
       [](Model& m) {
          m.camera_type = 7;
          m.video_params.width = 1920;
          m.video_params.height = 1080;
       },
       "-cd H264 -n -fl -w 1920 -h 1080 -fps 30 -g 7 -b 5000000 -ih -pf high -lev 4.2 -if cyclic"},
      {"forced low bitrate",
       [](Model& m) {
          // The forced value replaces the model's bitrate: 9000000 is set, 500000 is printed.
          m.force_low_bitrate = true;
          m.video_params.bitrate = 9000000;
       },
       "-cd H264 -n -fl -w 853 -h 480 -fps 30 -g 7 -b 500000 -ih -pf high -lev 4.2 -if cyclic"},
      {"fixed QP before headers", [](Model& m) { m.use_fixed_qp = true; },
       "-cd H264 -n -fl -w 853 -h 480 -fps 30 -g 7 -b 5000000 -qp 20 -ih -pf high -lev 4.2 -if cyclic"},
      {"first table entries",
       [](Model& m) {
          m.h264_profile = 0;
          m.h264_level = 0;
          m.intra_refresh = 1;
          m.insert_headers = false;
       },
       "-cd H264 -n -fl -w 853 -h 480 -fps 30 -g 7 -b 5000000 -pf baseline -lev 4 -if adaptive"},
      {"other table entries",
       [](Model& m) {
          m.h264_profile = 1;
          m.h264_level = 1;
          m.intra_refresh = 2;
       },
       "-cd H264 -n -fl -w 853 -h 480 -fps 30 -g 7 -b 5000000 -ih -pf main -lev 4.1 -if both"},
      {"last table entries",
       [](Model& m) {
          m.h264_profile = 3;
          m.intra_refresh = 3;
       },
       "-cd H264 -n -fl -w 853 -h 480 -fps 30 -g 7 -b 5000000 -ih -pf extended -lev 4.2 -if cyclicrows"},
      {"values past the tables add nothing",
       [](Model& m) {
          // Both ends are covered: one past the last profile and level, and a negative intra
          // refresh, which must not be used as an index.
          m.h264_profile = 4;
          m.h264_level = 3;
          m.intra_refresh = -1;
       },
       "-cd H264 -n -fl -w 853 -h 480 -fps 30 -g 7 -b 5000000 -ih"},
      {"profile flag bit 0 forces sensor mode 1", [](Model& m) { m.camera_params[0].flags = 1; },
       "-cd H264 -n -fl -w 853 -h 480 -fps 30 -g 7 -b 5000000 -ih -pf high -lev 4.2 -if cyclic -md 1"},
      {"after the sensor mode of a VEYE 307",
       [](Model& m) {
          // Flags 3 has bit 0 and bit 1 set. The mode chosen from the width stays in its place and
          // the forced one follows at the end, so both -md options are expected.
          m.camera_type = 4;
          m.video_params.width = 1920;
          m.camera_params[0].flags = 3;
       },
       "-cd H264 -n -fl -md 0 -fps 30 -g 7 -b 5000000 -ih -pf high -lev 4.2 -if cyclic -md 1"},
      {"bit 1 alone adds nothing", [](Model& m) { m.camera_params[0].flags = 2; }, kVideoDefault},
   };
   for ( const Case& c : cases )
   {
      Model m;
      csiDefaults(m);
      c.change(m);
      EXPECT_EQ(videoFlags(m), c.expected) << c.name;
   }
}

TEST(CameraProfileNames, FixedTexts)
{
   EXPECT_STREQ(model_getCameraProfileName(0), "A");
   EXPECT_STREQ(model_getCameraProfileName(1), "B");
   EXPECT_STREQ(model_getCameraProfileName(2), "HDMI");
   // An index outside 0 to 2, on either side, falls back to "Normal".
   EXPECT_STREQ(model_getCameraProfileName(3), "Normal");
   EXPECT_STREQ(model_getCameraProfileName(-1), "Normal");
}
