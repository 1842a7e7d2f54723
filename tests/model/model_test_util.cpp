/*
 * Prepares the files that the model code reads, fills a sample record, and compares records, files
 * and log text for the tests. All paths are relative, so the working directory must be the test's
 * own before a helper runs. prepareInstallDir comes first, because the station and camera settings
 * are written into directories it creates and the writers do not report a failure. fillRich then
 * supplies the record that tests save and load again, expectSameRecord compares two records byte
 * by byte, and the log helpers read what the code has logged up to that moment.
 */
#include "model_test_util.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace modeltest {

// Parents come before their subdirectories. An existing directory only makes its mkdir fail and
// stays as it is, so the results are not checked.
void prepareInstallDir()
{
   mkdir("logs", 0777);
   mkdir("config", 0777);
   mkdir("config/models", 0777);
   mkdir("tmp", 0777);
   mkdir("tmp/zarn", 0777);
}

void setStation(bool station)
{
   // The temporary stream closes at the end of the statement, so the file is complete on return.
   // The old content is replaced.
   std::ofstream("tmp/zarn/config_systype.txt") << (station ? "STATION" : "VEHICLE");
}

// Type 128 means no camera and gives "1 0 128"; another type sets the middle number, so 5 gives "1
// 1 5". Type 0 is a camera too and gives "1 1 0".
void setCameraType(int type)
{
   std::ofstream("config/system_type.txt") << "1 " << (type == 128 ? 0 : 1) << " " << type << "\n";
}

// The values differ from the defaults and mostly from each other, so that a field lost or swapped
// on the way through a file shows up. They must also be ones that validation accepts, such as
// rates from -7 to 54, or a loaded record would differ from the saved one.
void fillRich(Model& m)
{
   m.developer_mode = true;
   m.misc_value_1 = 11;
   m.board_type = 20;
   strcpy(m.vehicle_name, "My Drone");
   m.vehicle_id = 0xDEADBEEF;
   m.id_value = 77;
   m.sw_version = 0x0421;
   m.is_spectator = false;
   m.vehicle_type = 2;
   m.mode_value = 2;
   m.misc_value_2 = 22;
   m.camera_rc_control = 0xC7030201;
   m.misc_value_3 = 33;

   m.i2c_busses_count = 2;
   m.i2c_bus_numbers[0] = 1;
   m.i2c_bus_numbers[1] = 11;
   m.i2c_devices_count = 1;
   m.i2c_device_ids[0] = 0x40;
   m.i2c_device_bus_numbers[0] = 1;
   m.hw_radio_interfaces_count = 2;
   m.serial_ports_count = 2;
   strcpy(m.serial_port_names[0], "Serial_0");
   m.serial_port_flags[0] = 1;
   strcpy(m.serial_port_names[1], "Serial_USB_1");
   m.serial_port_flags[1] = 0;

   m.radio_interfaces_count = 2;
   m.interface_type_and_driver[0] = 0xFF0403;
   m.interface_supported_bands[0] = 0x0A;
   strcpy(m.interface_mac[0], "00C0CAABCDEF");
   strcpy(m.interface_usb_port[0], "B");
   m.interface_frequency[0] = 5745;
   m.interface_flags[0] = 0x63;
   m.interface_frame_flags[0] = 32;
   m.interface_datarate_video[0] = -3;
   m.interface_datarate_data[0] = 18;
   m.interface_type_and_driver[1] = 0x0101;
   m.interface_supported_bands[1] = 0x02;
   strcpy(m.interface_mac[1], "112233445566");
   strcpy(m.interface_usb_port[1], "S2");
   m.interface_frequency[1] = 2467;
   m.interface_flags[1] = 0x6C;
   m.interface_frame_flags[1] = 64;
   m.interface_datarate_video[1] = 24;
   m.interface_datarate_data[1] = -1;

   m.radio_flag = true;
   m.radio_tx_power = 50;
   m.radio_slot_time = 20;
   m.radio_thresh62 = 30;

   // Keep these 18 counters distinct and away from 9000 to 9017, the range that the store test
   // uses to tell kept counters from loaded ones.
   m.stats_current_on_time = 101;
   m.stats_current_flight_time = 102;
   m.stats_current_flight_distance = 103;
   m.stats_current_flight_mah = 104;
   m.stats_current_total_mah = 105;
   m.stats_current_max_altitude = 106;
   m.stats_current_max_distance = 107;
   m.stats_current_max_current = 108;
   m.stats_current_min_voltage = 11100;
   m.stats_total_value = 110;
   m.stats_total_on_time = 111;
   m.stats_total_flight_time = 112;
   m.stats_total_flight_distance = 113;
   m.stats_total_mah = 114;
   m.stats_total_max_altitude = 115;
   m.stats_total_max_distance = 116;
   m.stats_total_max_current = 117;
   m.stats_total_min_voltage = 11800;

   m.general_flag = false;
   m.relay_flag_1 = true;
   m.relay_flag_2 = true;
   m.relay_value_1 = 5;
   m.relay_value_2 = 6;

   m.priority_value_1 = -5;
   m.priority_value_2 = -12;
   m.priority_value_3 = 4;
   m.priority_value_4 = -7;
   m.nice_video = -15;
   m.cpu_value = 2;
   m.ionice_video = 4;
   m.overclock_overvoltage = 5;
   m.overclock_arm_freq = 1200;
   m.overclock_gpu_freq = 500;

   strcpy(m.camera_name, "Cam One");
   m.camera_type = 5;
   m.camera_profile = 1;
   for ( int p = 0; p < 3; p++ )
   {
      camera_parameters_t* c = &m.camera_params[p];
      c->flags = p + 1;
      c->flip_image = true;
      c->brightness = 40 + p;
      c->contrast = 51;
      c->saturation = 91;
      c->sharpness = 101;
      c->exposure = 3;
      c->whitebalance = 4;
      c->metering = 1;
      c->drc = 3;
      // These fractions are exact in binary, so printing and reading them back with enough digits
      // gives the same bytes.
      c->analog_gain = 2.5f;
      c->awb_gain_b = 1.25f;
      c->awb_gain_r = 1.75f;
      c->float_param_1 = 40.5f;
      c->float_param_2 = 70.25f;
      c->vstab = 1;
      c->ev = 12;
      c->iso = 400;
      c->shutter_speed = 1000;
      for ( int k = 0; k < 6; k++ )
         c->extra_params[k] = k + 1 + p;
   }

   m.video_params.data_packets = 7;
   m.video_params.ec_packets = 3;
   m.video_params.packet_length = 1100;
   m.video_params.option_1 = true;
   m.video_params.bitrate_2 = 4000000;
   m.video_params.bitrate = 6000000;
   m.video_params.option_2 = true;
   m.video_params.width = 1280;
   m.video_params.height = 720;
   m.video_params.fps = 48;
   m.video_params.keyframe = 9;
   // Profile 1 stands for user values, which compute_video_profile_params leaves alone.
   m.video_params.video_profile = 1;
   m.video_params.encoding_flags = 0x123456;
   m.fixed_qp_value = 22;
   m.use_fixed_qp = true;
   m.h264_profile = 1;
   m.h264_level = 1;
   m.intra_refresh = 2;
   m.insert_headers = false;
   m.encoder_flag = true;
   m.force_low_bitrate = true;
   m.encoder_value_1 = 8;
   m.encoder_value_2 = 9;
   for ( int k = 0; k < 5; k++ )
   {
      video_link_profile_t* p = &m.video_link_profiles[k];
      p->flags = (k < 3) ? 3 : 0;
      p->datarate = -2 + k;
      p->h264_profile = 1;
      p->h264_level = 2;
      p->intra_refresh = 1;
      p->fixed_qp = 20 + k;
      p->encoding_flags = 0x1000 + k;
      p->data_packets = 4 + k;
      p->ec_packets = 2;
      p->packet_length = 1000 + k;
      p->keyframe = 5;
      p->fps = 25 + k;
      p->bitrate = 3000000 + k;
   }

   m.osd_layout = 3;
   m.osd_option_1 = false;
   m.osd_float_value = 2.5f;
   m.osd_value_1 = 2;
   m.osd_value_2 = 3;
   m.osd_value_3 = 4;
   m.osd_option_2 = false;
   m.osd_option_3 = false;
   m.osd_option_4 = false;
   m.osd_option_5 = false;
   // Layout 3 gets osd_flags 0x103, where bit 10 is clear, so rc_option_2 is true only because of
   // this option. Clearing it means changing rc_option_2 as well.
   m.osd_option_6 = true;
   m.osd_option_7 = true;
   m.osd_option_8 = true;
   m.osd_value_4 = 5;
   m.osd_option_9 = true;
   m.osd_value_5 = 60;
   m.osd_option_10 = true;
   for ( int l = 0; l < 5; l++ )
   {
      m.osd_flags[l] = 0x100 + l;
      m.osd_flags2[l] = 0x200 + l;
      m.osd_flags3[l] = 0x300 + l;
   }
   m.osd_flags_extra = 0x55;

   m.rc_option_1 = true;
   m.rc_rate = 50;
   m.rc_value_1 = 900;
   m.rc_option_2 = true; // what validate_settings derives from osd_option_6
   m.rc_value_2 = 2;
   m.rc_input_type = 1;
   m.rc_port_1 = 2;
   m.rc_baud_1 = 115200;
   m.rc_port_2 = 3;
   m.rc_baud_2 = 9600;
   // All 16 channels are filled, although rc_channels_count is 12, so the unused ones are covered
   // too.
   for ( int c = 0; c < 16; c++ )
   {
      m.rc_channel_input[c] = c + 1;
      m.rc_channel_mid[c] = 1400 + c;
      m.rc_channel_min[c] = 900 + c;
      m.rc_channel_max[c] = 2100 + c;
      m.rc_channel_failsafe[c] = 1200 + c;
      m.rc_channel_expo[c] = c;
      m.rc_channel_flags[c] = c % 8;
   }
   m.rc_failsafe_type = 2;
   m.rc_channels_count = 12;
   m.rc_value_3 = 3;
   m.rc_value_4 = 4;
   m.rc_throttle_config = 5;
   for ( int k = 0; k < 9; k++ )
      m.rc_reserved[k] = k + 1;

   m.telemetry_value_1 = 2;
   m.telemetry_port_1 = 1;
   m.telemetry_baud_1 = 115200;
   m.telemetry_port_2 = 3;
   m.telemetry_baud_2 = 38400;
   m.telemetry_option_1 = true;
   m.telemetry_option_2 = true;
   m.telemetry_value_2 = 4;
   m.telemetry_port_3 = 5;
   m.telemetry_baud_3 = 19200;
   m.telemetry_rate = 20;
   m.telemetry_id_1 = 7;
   m.telemetry_id_2 = 200;
   m.telemetry_flags = 0x1F;

   m.audio_enabled = true;
   m.audio_option = true;
   m.audio_volume = 70;
   m.audio_value = 2;
   m.audio_packing = 0x0306;

   m.save_counter = 41;
   // These two calls derive fields from the ones above and so come last: the frequencies give
   // primary and video 5745, secondary and data 2467.
   m.compute_active_radio_frequencies(false);
   m.constructLongName();
}

// The comparison covers the raw bytes, including padding and what lies behind the end of short
// strings, so old text left in a buffer counts as a difference. The long name is the exception: it
// is compared as a string and its bytes are skipped. Reporting stops after eight differences.
void expectSameRecord(const Model& expected, const Model& actual)
{
   EXPECT_STREQ(expected.long_name, actual.long_name);
   const unsigned char* a = reinterpret_cast<const unsigned char*>(&expected);
   const unsigned char* b = reinterpret_cast<const unsigned char*>(&actual);
   const size_t nameStart = offsetof(Model, long_name);
   int reported = 0;
   for ( size_t i = 0; i < sizeof(Model) && reported < 8; i++ )
   {
      if ( i >= nameStart && i < nameStart + sizeof(expected.long_name) )
         continue;
      if ( a[i] != b[i] )
      {
         ADD_FAILURE() << "records differ at byte offset " << i << ": " << (int)a[i] << " != " << (int)b[i];
         reported++;
      }
   }
}

// A missing file gives an empty list. getline drops the line ends, so the result does not show
// whether the last line had one.
std::vector<std::string> fileLines(const std::string& path)
{
   std::vector<std::string> lines;
   std::ifstream in(path);
   std::string line;
   while ( std::getline(in, line) )
      lines.push_back(line);
   return lines;
}

// Writes the first count lines, which makes a file cut at a line end; a count above the list's
// size writes it whole, and 0 leaves an empty file.
void writeLines(const std::string& path, const std::vector<std::string>& lines, size_t count)
{
   std::ofstream out(path, std::ios::trunc);
   for ( size_t i = 0; i < count && i < lines.size(); i++ )
      out << lines[i] << "\n";
}

// Without a log file this gives an empty string.
std::string logText()
{
   std::ifstream in("logs/log_system.txt");
   std::stringstream ss;
   ss << in.rdbuf();
   return ss.str();
}

// The search covers the whole log, so a message from an earlier step of the test matches as well.
bool logContains(const std::string& text)
{
   return logText().find(text) != std::string::npos;
}

} // namespace modeltest
