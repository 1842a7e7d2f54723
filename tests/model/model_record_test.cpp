// Model record: defaults of a reset on the simulated board, derived frequencies, validation,
// camera follow-up, presets, accessors and the hardware fill-in.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <zarn/config.h>
#include <zarn/models.h>
#include <zarn/utils.h>
#include "model_test_util.h"
#include "simboard.h"

using namespace modeltest;
using simboard::Board;

namespace {

// gtest builds a new fixture for each test, so no board state carries over. Every test starts in
// the vehicle role; a test for the controller calls setStation(true) before it creates the record.
// NICs, camera type and devices must likewise be in place before the reset or fill-in that reads
// them.
struct ModelRecord : ::testing::Test
{
   Board board;
   void SetUp() override
   {
      prepareInstallDir();
      setStation(false);
   }
};

} // namespace

TEST_F(ModelRecord, ResetOnVehicleWithOne58NicGivesTheDefaults)
{
   // The only NIC has just the 5.8 GHz bands, so it has to carry both video and data. That is why
   // the primary, video and data frequencies below are all 5745 and the secondary is 0.
   board.nic({"wlan0", "rtl88xxau", "00:c0:ca:ab:cd:ef", "1-1.3", 0, simboard::kBands58});
   Model m;
   // Non-zero values set before the reset, so the last checks can tell "kept" from "set back to
   // zero".
   m.save_counter = 9;
   m.stats_total_mah = 1234;
   m.resetToDefaults(true);

   EXPECT_EQ(m.radio_interfaces_count, 1);
   EXPECT_EQ(m.interface_frequency[0], 5745);
   // 0x6F is 0x63 | 0x6C, the video and data flag sets used in
   // ActiveFrequenciesFollowTheRoleFlags, so one interface serves both.
   EXPECT_EQ(m.interface_flags[0], 0x6Fu);
   EXPECT_STREQ(m.interface_mac[0], "00C0CAABCDEF");
   EXPECT_EQ(m.interface_type_and_driver[0], 0xFF0403u);
   // Slots without a NIC still get flags, but their frequency stays 0.
   for ( int i = 1; i < 6; i++ )
   {
      EXPECT_EQ(m.interface_flags[i], 0xE8u) << i;
      EXPECT_EQ(m.interface_frequency[i], 0) << i;
   }
   m.compute_active_radio_frequencies(false);
   EXPECT_EQ(m.active_frequency_primary, 5745);
   EXPECT_EQ(m.active_frequency_video, 5745);
   EXPECT_EQ(m.active_frequency_data, 5745);
   EXPECT_EQ(m.active_frequency_secondary, 0);

   // 0x0532 is 5 * 256 + 50 = 1330, the number the store test expects in the id line of a repaired
   // main file.
   EXPECT_EQ(m.sw_version, 0x0532);
   EXPECT_TRUE(m.is_spectator);
   EXPECT_STREQ(m.getLongName(), "drone No Name");
   EXPECT_EQ(m.video_params.encoding_flags, 0xFF2858u);
   EXPECT_EQ(m.video_params.width, 853);
   EXPECT_EQ(m.video_params.height, 480);
   EXPECT_EQ(detect_video_profile(&m.video_params), 2);
   EXPECT_EQ(m.video_link_profiles[0].flags, 3);
   EXPECT_EQ(m.video_link_profiles[0].datarate, 12);
   EXPECT_EQ(m.video_link_profiles[0].encoding_flags, 0xFF2858);
   EXPECT_EQ(m.video_link_profiles[0].bitrate, 5000000);
   EXPECT_EQ(m.video_link_profiles[1].flags, 0);
   EXPECT_EQ(m.camera_type, 128);
   EXPECT_EQ(m.camera_params[0].brightness, 47);
   EXPECT_EQ(m.camera_params[0].drc, 2);
   EXPECT_EQ(m.camera_params[2].exposure, 7);
   EXPECT_EQ(m.camera_params[2].saturation, 90);
   // Expected flags by OSD layout: the index is the layout number, and a failing check prints it.
   const uint32_t osd[5] = {0x7BFF0801, 0x7BFF0801, 0x7BFF0801, 0x7A7F0800, 0x7A7F0800};
   const uint32_t osd2[5] = {0x161C3, 0x16007, 0x16007, 0x16003, 0x16003};
   for ( int l = 0; l < 5; l++ )
   {
      EXPECT_EQ(m.osd_flags[l], osd[l]) << l;
      EXPECT_EQ(m.osd_flags2[l], osd2[l]) << l;
   }
   EXPECT_EQ(m.osd_flags3[0], 0xFFFFFF00u);
   EXPECT_EQ(m.rc_channels_count, 8u);
   EXPECT_EQ(m.rc_channel_max[15], 2000);
   EXPECT_EQ(m.camera_rc_control, 0xC7000000u);
   EXPECT_EQ(m.telemetry_port_2, -1);
   // 13 here, and 0x0204, -11 and -10 below, are also what validate_settings puts in place of bad
   // values. A changed default has to be changed in both tests.
   EXPECT_EQ(m.telemetry_flags, 13u);
   EXPECT_EQ(m.audio_packing, 0x0204u);
   EXPECT_EQ(m.priority_value_2, -11);
   EXPECT_EQ(m.nice_video, -10);
   // Untouched by a reset.
   EXPECT_EQ(m.save_counter, 9);
   EXPECT_EQ(m.stats_total_mah, 1234u);
   EXPECT_TRUE(logContains("Set frame radio flags on interface: 5 to 64"));
}

// The reset reads the attached camera type, so setCameraType comes first. The camera changes the
// picture defaults too: brightness is 45 instead of 47 and drc 0 instead of 2.
TEST_F(ModelRecord, ResetWithVeyeCameraTakesFullHdAndVeyeProfileDefaults)
{
   setCameraType(5);
   Model m;
   m.resetToDefaults(true);
   EXPECT_EQ(m.camera_type, 5);
   EXPECT_EQ(m.video_params.width, 1920);
   EXPECT_EQ(m.video_params.height, 1080);
   EXPECT_EQ(m.video_params.fps, 30);
   EXPECT_EQ(m.camera_params[0].brightness, 45);
   EXPECT_EQ(m.camera_params[0].contrast, 48);
   EXPECT_EQ(m.camera_params[0].drc, 0);
}

// Type 7 is attached, yet the record keeps 128, the type for which hasCamera is false. Validation
// must not pick the camera up on a controller either, so it returns 0 and changes nothing.
TEST_F(ModelRecord, ResetOnControllerLeavesCameraUnset)
{
   setStation(true);
   setCameraType(7);
   Model m;
   m.resetToDefaults(false);
   EXPECT_EQ(m.camera_type, 128);
   EXPECT_EQ(m.camera_profile, 0);
   EXPECT_EQ(m.validate_camera_settings(), 0);
   EXPECT_EQ(m.camera_type, 128);
}

// The id is one rand() value plus the last two serial characters as a 16-bit number.
// "10000000abcd1234" ends in '3' and '4', so 0x33 * 256 + 0x34 = 13108 is added. The
// four-character serial adds nothing, while the five-character one already counts.
TEST_F(ModelRecord, GenerateUidAddsTheLastTwoSerialCharacters)
{
   struct
   {
      const char* serial;
      uint32_t added;
   } cases[] = {{"10000000abcd1234", 0x33 * 256 + 0x34}, {"1234", 0}, {"abcde", 'd' * 256 + 'e'}};
   for ( const auto& c : cases )
   {
      board.serial(c.serial);
      srand(77);
      const uint32_t random = (uint32_t)rand();
      // Seeding again with 77 replays the value just drawn. The check holds only while neither the
      // constructor nor generateUID draws another number first.
      srand(77);
      Model m;
      m.generateUID();
      EXPECT_EQ(m.vehicle_id, random + c.added) << c.serial;
   }
}

// Each role takes the first interface whose flags allow it. Row 2: the second interface has the
// primary's frequency, so secondary stays 0. Row 3: 0x10 makes 2412 the relay and keeps it out of
// the primary choice. Row 4: 0xEF is 0x6F plus bit 0x80, which rules the interface out, and 0x6C
// alone leaves video at 0. Row 5: the third interface finds its roles taken. Row 6: a count of 0
// hides filled slots.
TEST_F(ModelRecord, ActiveFrequenciesFollowTheRoleFlags)
{
   struct
   {
      int count;
      uint32_t flags[3];
      int freq[3];
      int primary, secondary, relay, video, data;
   } cases[] = {
      {2, {0x63, 0x6C}, {2472, 5745}, 2472, 5745, 0, 2472, 5745},
      {2, {0x63, 0x6C}, {2472, 2472}, 2472, 0, 0, 2472, 2472},
      {2, {0x10, 0x6F}, {2412, 5745}, 5745, 0, 2412, 5745, 5745},
      {2, {0xEF, 0x6C}, {2412, 5805}, 5805, 0, 0, 0, 5805},
      {3, {0x63, 0x6C, 0x6F}, {2472, 5745, 5825}, 2472, 5745, 0, 2472, 5745},
      {0, {0x6F}, {5745}, 0, 0, 0, 0, 0},
   };
   for ( const auto& c : cases )
   {
      Model m;
      m.radio_interfaces_count = c.count;
      for ( int i = 0; i < 3; i++ )
      {
         m.interface_flags[i] = c.flags[i];
         m.interface_frequency[i] = c.freq[i];
      }
      m.compute_active_radio_frequencies(true);
      EXPECT_EQ(m.active_frequency_primary, c.primary);
      EXPECT_EQ(m.active_frequency_secondary, c.secondary);
      EXPECT_EQ(m.active_frequency_relay, c.relay);
      EXPECT_EQ(m.active_frequency_video, c.video);
      EXPECT_EQ(m.active_frequency_data, c.data);
   }
   EXPECT_TRUE(logContains("Active radio frequencties on this vehicle:"));
}

TEST_F(ModelRecord, ValidateSettingsRepairsOutOfRangeValues)
{
   Model m;
   m.resetToDefaults(true);
   // The board has no NIC here, so the count is raised by hand to bring slot 1 into the checks.
   m.radio_interfaces_count = 2;
   m.interface_mac[1][0] = 0;
   m.interface_usb_port[1][0] = 0;
   // Rates 54 and -7 are accepted, 60 and -8 are not. The replacement depends on the link: 12 for
   // video, 6 for data.
   m.interface_datarate_video[0] = 54;
   m.interface_datarate_data[0] = 60;
   m.interface_datarate_video[1] = -8;
   m.interface_datarate_data[1] = -7;
   m.interface_frequency[1] = 6000;
   m.rc_channels_count = 17;
   m.osd_layout = -1;
   // The two telemetry ids move to the nearest limit, 0 to 1 and 256 to 255. Most other fields go
   // back to a default instead: 17 channels become 8 and volume 101 becomes 50.
   m.telemetry_id_1 = 0;
   m.telemetry_id_2 = 256;
   m.telemetry_flags = 0;
   m.mode_value = -1;
   m.priority_value_2 = 1;
   m.nice_video = -19;
   m.priority_value_1 = -17;
   m.priority_value_4 = 3;
   m.audio_volume = 101;
   m.audio_value = 4;
   m.audio_packing = 0x0504;
   EXPECT_EQ(m.validate_settings(), 1);
   EXPECT_STREQ(m.interface_mac[1], "N/A");
   EXPECT_STREQ(m.interface_usb_port[1], "X");
   EXPECT_EQ(m.interface_datarate_video[0], 54);
   EXPECT_EQ(m.interface_datarate_data[0], 6);
   EXPECT_EQ(m.interface_datarate_video[1], 12);
   EXPECT_EQ(m.interface_datarate_data[1], -7);
   EXPECT_EQ(m.interface_frequency[1], 2472);
   EXPECT_EQ(m.rc_channels_count, 8u);
   EXPECT_EQ(m.osd_layout, 0);
   EXPECT_EQ(m.telemetry_id_1, 1);
   EXPECT_EQ(m.telemetry_id_2, 255);
   EXPECT_EQ(m.telemetry_flags, 13u);
   EXPECT_EQ(m.mode_value, 1);
   EXPECT_EQ(m.priority_value_2, -11);
   EXPECT_EQ(m.nice_video, -10);
   EXPECT_EQ(m.priority_value_1, -9);
   EXPECT_EQ(m.priority_value_4, -8);
   EXPECT_EQ(m.audio_volume, 50);
   EXPECT_EQ(m.audio_value, 1);
   EXPECT_EQ(m.audio_packing, 0x0204u);
   // A second bad value for the same field needs its own validation pass.
   m.audio_packing = 0;
   m.validate_settings();
   EXPECT_EQ(m.audio_packing, 0x0204u);

   // rc_option_2 follows osd_option_6, else bit 10 of the current layout's flags.
   m.osd_option_6 = false;
   // Using layout 1 instead of 0 shows that the bit is read from the selected layout's entry.
   m.osd_layout = 1;
   m.osd_flags[1] = 0;
   m.validate_settings();
   EXPECT_FALSE(m.rc_option_2);
   m.osd_flags[1] = 1u << 10;
   m.validate_settings();
   EXPECT_TRUE(m.rc_option_2);
}

// The return value tells whether something was changed: 1 after each repair, 0 once the settings
// fit. The last call shows that a repaired record passes unchanged, so repeated validation
// settles.
TEST_F(ModelRecord, CameraValidationFollowsTheAttachedCamera)
{
   setCameraType(5);
   Model m;
   m.resetToDefaults(true);
   // Same VEYE camera, 1080p at 60 fps: lowered to 30.
   m.video_params.fps = 60;
   EXPECT_EQ(m.validate_camera_settings(), 1);
   EXPECT_EQ(m.video_params.fps, 30);
   // Same VEYE camera, an unsupported resolution: 720p at 30.
   m.video_params.width = 853;
   m.video_params.height = 480;
   EXPECT_EQ(m.validate_camera_settings(), 1);
   EXPECT_EQ(m.video_params.width, 1280);
   EXPECT_EQ(m.video_params.fps, 30);
   EXPECT_EQ(m.validate_camera_settings(), 0);
}

// The limits applied to a VEYE camera do not apply to type 0: width 640 and 90 fps both survive
// validation.
TEST_F(ModelRecord, CsiCameraKeepsAnyResolution)
{
   setCameraType(0);
   Model csi;
   csi.resetToDefaults(true);
   EXPECT_EQ(csi.camera_type, 0);
   csi.video_params.width = 640;
   csi.video_params.fps = 90;
   EXPECT_EQ(csi.validate_camera_settings(), 0);
   EXPECT_EQ(csi.video_params.width, 640);
   EXPECT_EQ(csi.video_params.fps, 90);
}

// The reset alone selects profile 2 and 1920x1080 for type 7; no separate validation call is
// needed.
TEST_F(ModelRecord, HdmiCameraChangeSelectsTheHdmiProfile)
{
   setCameraType(7);
   Model m;
   m.resetToDefaults(true);
   EXPECT_EQ(m.camera_type, 7);
   EXPECT_EQ(m.camera_profile, 2);
   EXPECT_EQ(m.video_params.width, 1920);
   EXPECT_EQ(m.video_params.height, 1080);
}

// These functions work only on the structure passed in, so no simulated board is needed.
TEST(ModelPresets, ComputeAndDetect)
{
   video_parameters_t v = {};
   v.video_profile = 2;
   // A stale value, which the preset has to overwrite. The returned pointer is the argument
   // itself, so the caller's structure is edited in place.
   v.encoding_flags = 0x40;
   EXPECT_EQ(compute_video_profile_params(&v), &v);
   EXPECT_EQ(v.encoding_flags, 0xFF2858u);
   EXPECT_EQ(v.data_packets, 5u);
   EXPECT_EQ(v.ec_packets, 1u);
   EXPECT_EQ(v.packet_length, 1250u);
   EXPECT_EQ(detect_video_profile(&v), 2);
   // Detection compares the parameters and ignores video_profile, which is still 2. With 4 data
   // packets instead of 5 no preset matches, and the result is 1, the user profile.
   v.data_packets = 4;
   EXPECT_EQ(detect_video_profile(&v), 1);

   v.video_profile = 3;
   v.encoding_flags = 0;
   compute_video_profile_params(&v);
   EXPECT_EQ(v.encoding_flags, 0xFF3C08u);
   EXPECT_EQ(v.data_packets, 6u);
   EXPECT_EQ(detect_video_profile(&v), 3);

   // Profile 1 has no preset, so the user's own numbers must come through unchanged.
   video_parameters_t user = {};
   user.video_profile = 1;
   user.data_packets = 9;
   user.encoding_flags = 0x1234;
   compute_video_profile_params(&user);
   EXPECT_EQ(user.data_packets, 9u);
   EXPECT_EQ(user.encoding_flags, 0x1234u);
   // Null is accepted: compute hands it back, and detect answers with the user profile.
   EXPECT_EQ(compute_video_profile_params(nullptr), nullptr);
   EXPECT_EQ(detect_video_profile(nullptr), 1);
}

// Types 0 and 7 share the name "vehicle", and an empty vehicle name reads as "No Name".
TEST(ModelAccessors, NamesRatesAndCameraTypes)
{
   Model m;
   EXPECT_STREQ(Model::getVehicleType(0), "vehicle");
   EXPECT_STREQ(Model::getVehicleType(7), "vehicle");
   EXPECT_STREQ(Model::getVehicleType(6), "robot");
   EXPECT_STREQ(m.getShortName(), "No Name");
   m.vehicle_type = 4;
   strcpy(m.vehicle_name, "Rover");
   // The long name is rebuilt after type and name are set: type 4 gives "car", then a space and
   // the name.
   m.constructLongName();
   EXPECT_STREQ(m.getLongName(), "car Rover");
   EXPECT_STREQ(m.getVehicleTypeString(), "car");

   // A negative rate is an MCS rate, so -1 is looked up as index 0, while a positive one such as
   // 18 is returned as it is. Slot 2 was never set and gives 0.
   m.interface_datarate_video[0] = -1;
   m.interface_datarate_video[1] = 18;
   EXPECT_EQ(m.getLinkDataRate(0), getMCSRate(0));
   EXPECT_EQ(m.getLinkDataRate(1), 18);
   EXPECT_EQ(m.getLinkDataRate(2), 0);

   // The 30 characters are cut after the 23rd, 'w'. A null name clears the stored one.
   m.setCameraName("abcdefghijklmnopqrstuvwxyz1234");
   EXPECT_STREQ(m.getCameraName(), "abcdefghijklmnopqrstuvw");
   m.setCameraName(nullptr);
   EXPECT_STREQ(m.getCameraName(), "");

   // The VEYE types split into two groups that do not overlap: 4 is a 307, 3 and 5 are 327/290.
   // HDMI type 7 counts as CSI compatible, the VEYE types do not.
   struct
   {
      uint8_t type;
      bool has, hdmi, veye, v307, v327, csi;
   } cases[] = {{0, 1, 0, 0, 0, 0, 1}, {3, 1, 0, 1, 0, 1, 0}, {4, 1, 0, 1, 1, 0, 0},
                {5, 1, 0, 1, 0, 1, 0}, {7, 1, 1, 0, 0, 0, 1}, {128, 0, 0, 0, 0, 0, 0}};
   for ( const auto& c : cases )
   {
      m.camera_type = c.type;
      // The cast makes a failure print the type as a number; a uint8_t would be streamed as a
      // character.
      EXPECT_EQ(m.hasCamera(), c.has) << (int)c.type;
      EXPECT_EQ(m.isCameraHDMI(), c.hdmi) << (int)c.type;
      EXPECT_EQ(m.isCameraVeye(), c.veye) << (int)c.type;
      EXPECT_EQ(m.isCameraVeye307(), c.v307) << (int)c.type;
      EXPECT_EQ(m.isCameraVeye327290(), c.v327) << (int)c.type;
      EXPECT_EQ(m.isCameraCSICompatible(), c.csi) << (int)c.type;
   }
}

TEST_F(ModelRecord, HardwareInfoComesFromI2cAndSerialDevices)
{
   board.i2c(1, {"0x40", "0x41"});
   // An empty file is enough to stand for the USB serial device; the lsusb answer supplies its
   // description.
   Board::write("/dev/ttyUSB1", "");
   board.answer("lsusb", "", "Bus 001 Device 004: ID 1a86:7523 QinHeng Electronics HL-340 USB-Serial adapter");
   Model m;
   m.populateHWInfo();
   EXPECT_EQ(m.i2c_busses_count, 1);
   EXPECT_EQ(m.i2c_bus_numbers[0], 1);
   // ASSERT ends the test on a wrong count, so the entries below are read only when they were
   // filled in.
   ASSERT_EQ(m.i2c_devices_count, 2);
   EXPECT_EQ(m.i2c_device_ids[0], 0x40);
   EXPECT_EQ(m.i2c_device_ids[1], 0x41);
   EXPECT_EQ(m.i2c_device_bus_numbers[1], 1);
   ASSERT_EQ(m.serial_ports_count, 2);
   EXPECT_STREQ(m.serial_port_names[0], "Serial_0");
   EXPECT_EQ(m.serial_port_flags[0], 1);
   EXPECT_STREQ(m.serial_port_names[1], "Serial_USB_1");
   EXPECT_EQ(m.serial_port_flags[1], 0);
}

// Only the first card gets the video and data flags. The second has a frequency, 5785, but its
// 0xE8 contains bit 0x80, which keeps an interface out of the active roles.
TEST_F(ModelRecord, ControllerRecordDescribesItsOwnInterfaces)
{
   setStation(true);
   board.nic({"wlan0", "rt2800usb", "00:11:22:33:44:55", "1-1.2", 0, simboard::kBands24})
      .nic({"wlan1", "rtl88xxau", "00:11:22:33:44:66", "1-1.3", 1, simboard::kBands58});
   Model m;
   m.resetToDefaults(true);
   ASSERT_EQ(m.radio_interfaces_count, 2);
   EXPECT_EQ(m.interface_frequency[0], 2472);
   EXPECT_EQ(m.interface_flags[0], 0x6Fu);
   EXPECT_EQ(m.interface_frequency[1], 5785);
   EXPECT_EQ(m.interface_flags[1], 0xE8u);
   EXPECT_EQ(m.hw_radio_interfaces_count, 2);
}
