/*
 * Keeps one vehicle's settings and flight statistics: fills them with defaults and detected
 * hardware, corrects values that are out of range, and converts them to and from a text file,
 * radio telemetry fields and capture tool options. A load picks its reader by the version number
 * at the head of the file, falls back to the .bak copy and then to defaults, and finally validates
 * and recomputes derived fields. A save writes version 7 to the main file first and then to the
 * backup. The controller side holds two static lists, controlled and spectator, whose indexes are
 * also the file numbers on disk; records that leave a list are parked instead of freed. Values in
 * the file are found by position, so the version 7 writer and reader must change together.
 */
#include "base/models.h"

#include <ctype.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <unistd.h>

#include <vector>

#include "base/base.h"
#include "base/config.h"
#include "base/radiopackets2.h"
#include "base/hardware.h"
#include "base/hw_procs.h"
#include "base/i2c.h"
#include "base/utils.h"

// ===== Record: construction, resets, hardware fill-in, validation, accessors =====

static const char* s_szVehicleTypeWords[] = {"vehicle", "drone", "airplane", "helicopter", "car", "boat", "robot"};

Model::Model()
{
   // A plain value type: every field not named below starts at 0.
   memset((void*)this, 0, sizeof(*this));
   camera_type = MODEL_CAMERA_TYPE_NONE;
   save_counter = 0;
   loaded_file_version = 0;
   radio_interfaces_count = 0;
   // Both minimum voltages start above the largest 16-bit reading (65535), so the first voltage
   // that updateStatsMaxCurrentVoltage accepts replaces them. A start value of 0 could never be
   // undercut.
   stats_current_min_voltage = 100000;
   stats_total_min_voltage = 100000;
   // long_name is derived text and must exist before the first getLongName call. With the zeroed
   // type and name it becomes "vehicle No Name".
   constructLongName();
}

// Puts the settings back to defaults but leaves the stats_ counters and camera_name alone;
// loadFromFile relies on this when it restores kept counters just before calling it. The steps are
// ordered: the radio fields must be filled before the video defaults, which copy a radio data
// rate.
void Model::resetToDefaults(bool generateNewId)
{
   log_line("Reseting vehicle settings to default.");
   vehicle_name[0] = 0;
   loaded_file_version = 0;
   hardware_sleep_ms(2);
   struct timeval tv;
   gettimeofday(&tv, nullptr);
   // generateUID builds the id on rand(), so the seed has to be set first. Without it, rand()
   // would give the same sequence in every run.
   srand((unsigned int)tv.tv_usec);

   // Passing false keeps vehicle_id, which addModelSpectator uses because it assigns an id
   // received from elsewhere.
   if ( generateNewId )
      generateUID();
   else
      log_line("Reusing the same unique vehicle ID (%u).", vehicle_id);

   sw_version = MODEL_SW_VERSION;
   board_type = 0;
   id_value = 0;
   log_line("SW Version: %d.%d", (MODEL_SW_VERSION >> 8) & 0xFF, MODEL_SW_VERSION & 0xFF);

   is_spectator = true;
   vehicle_type = 1;
   // Runs after the name was cleared and the type set to 1, so the result is "drone No Name".
   constructLongName();

   misc_value_3 = 0;
   misc_value_2 = 0;
   radio_interfaces_count = 0;
   // Both calls probe the running machine. populateRadioInfo ends in validate_settings, which here
   // also looks at OSD, audio, telemetry and priority fields not reset yet; the assignments
   // further down overwrite whatever it changed there.
   populateHWInfo();
   populateRadioInfo();

   radio_flag = false;
   developer_mode = false;
   misc_value_1 = 0;
   general_flag = true;
   relay_flag_1 = false;
   mode_value = 1;
   radio_tx_power = 40;
   radio_slot_time = 9;
   radio_thresh62 = 26;
   priority_value_1 = -9;
   priority_value_2 = -11;
   priority_value_3 = -3;
   priority_value_4 = -8;
   nice_video = -10;
   cpu_value = -3;
   ionice_video = -3;
   overclock_overvoltage = 3;
   overclock_arm_freq = 900;
   overclock_gpu_freq = 400;
   relay_flag_2 = false;
   relay_value_1 = 0;
   relay_value_2 = 0;

   // The whole block is cleared because resetVideoEndcodeToDefaults sets just the encoder part.
   // Size, frame rate and keyframe interval have to be assigned here.
   memset(&video_params, 0, sizeof(video_params));
   fixed_qp_value = 0;
   use_fixed_qp = false;
   h264_profile = 0;
   h264_level = 0;
   intra_refresh = 0;
   insert_headers = false;
   encoder_flag = false;
   force_low_bitrate = false;
   encoder_value_1 = 0;
   encoder_value_2 = 0;
   if ( hardware_isCameraVeye() || hardware_isCameraHDMI() )
   {
      video_params.width = 1920;
      video_params.height = 1080;
   }
   else
   {
      video_params.width = 853;
      video_params.height = 480;
   }
   video_params.fps = 30;
   video_params.keyframe = 7;
   encoder_flag = false;
   force_low_bitrate = false;
   // Must come after the frame rate, the keyframe value and populateRadioInfo: it copies them,
   // together with the data rate of interface 0, into link profile 0.
   resetVideoEndcodeToDefaults();

   camera_profile = 0;
   resetCameraToDefaults();
   // Forgetting the type makes validate_camera_settings treat a detected camera of another type as
   // newly attached, so it picks the profile and resolution for it again. A station has no camera
   // to detect and skips the step.
   camera_type = MODEL_CAMERA_TYPE_NONE;
   if ( !hardware_is_station() )
      validate_camera_settings();

   osd_layout = 0;
   osd_option_1 = true;
   osd_float_value = 3.2f;
   osd_value_1 = 1;
   osd_value_2 = 0;
   osd_value_3 = 0;
   osd_option_2 = true;
   osd_option_3 = true;
   osd_option_4 = true;
   osd_option_5 = true;
   osd_option_6 = false;
   osd_option_7 = false;
   osd_option_8 = false;
   osd_value_4 = 0;
   osd_option_9 = false;
   osd_value_5 = 45;
   osd_option_10 = false;
   memset(osd_flags, 0, sizeof(osd_flags));
   memset(osd_flags2, 0, sizeof(osd_flags2));
   memset(osd_flags3, 0, sizeof(osd_flags3));
   osd_flags_extra = 0;
   // Runs after the arrays were cleared and fills the flags of every layout; the memset calls
   // alone would leave the layouts without their default elements.
   resetOSDFlags();

   audio_enabled = false;
   audio_option = false;
   audio_volume = 50;
   audio_packing = 0x0204;
   audio_value = 1;

   resetRCParams();
   resetTelemetryParams();
}

// Resets the encoder settings but not width, height, frame rate or keyframe, so it can be applied
// to a record whose resolution should stay as it is.
void Model::resetVideoEndcodeToDefaults()
{
   video_params.encoding_flags = 0xFF2848;
   video_params.data_packets = 5;
   video_params.packet_length = 1250;
   fixed_qp_value = 17;
   video_params.video_profile = 2;
   h264_profile = 2;
   h264_level = 2;
   video_params.ec_packets = 1;
   video_params.bitrate_2 = 5000000;
   video_params.bitrate = 5000000;
   video_params.option_1 = false;
   use_fixed_qp = false;
   intra_refresh = 0;
   insert_headers = true;
   // The parameters are computed before the copy into link profile 0, so that the profile receives
   // the final values. Reversing these two calls would leave profile 0 with whatever the fields
   // held before the computation.
   compute_video_profile_params(&video_params);
   populate_video_link_profile_from_main_params(0);
   // For the remaining profiles only flags is cleared; their other fields keep their former
   // contents.
   for ( int i = 1; i < MODEL_MAX_VIDEO_LINK_PROFILES; i++ )
      video_link_profiles[i].flags = 0;
}

// Resets every camera profile to the common defaults and then adjusts profile 2. The adjustment
// has to come last, because the loop also writes that profile.
void Model::resetCameraToDefaults()
{
   camera_profile = 0;
   for ( int i = 0; i < MODEL_MAX_CAMERA_PROFILES; i++ )
      resetCameraToDefaults(&camera_params[i]);

   // Profile 2 is the HDMI profile: no image processing by default.
   camera_parameters_t* p = &camera_params[2];
   // Exposure 7 and white balance 0 select the "off" entries in getCameraFlags, and white balance
   // 0 also makes that method emit the fixed gains set below.
   p->saturation = 90;
   p->sharpness = 100;
   p->exposure = 7;
   p->whitebalance = 0;
   p->drc = 0;
   p->vstab = 0;
   p->analog_gain = 2.0f;
   p->awb_gain_b = 1.5f;
   p->awb_gain_r = 1.4f;
}

// Works in layers: common values first, then the VEYE differences, then the range compression
// switch for two camera types. It asks the detected hardware, not the record's camera_type, so the
// result depends on the machine it runs on. A null profile is ignored.
void Model::resetCameraToDefaults(camera_parameters_t* profile)
{
   if ( nullptr == profile )
      return;
   profile->flags = 0;
   profile->flip_image = false;
   // Stored values are offset from what the capture tool gets: getCameraFlags subtracts 50 from
   // the contrast and 100 from saturation and sharpness. Contrast 60 thus means +10 and saturation
   // 80 means -20.
   profile->brightness = 47;
   profile->contrast = 60;
   profile->saturation = 80;
   profile->sharpness = 110;
   profile->exposure = 2;
   profile->whitebalance = 1;
   profile->metering = 2;
   profile->drc = 2;
   profile->analog_gain = 2.0f;
   profile->awb_gain_b = 1.5f;
   profile->awb_gain_r = 1.4f;
   profile->float_param_1 = 45.0f;
   profile->float_param_2 = 72.0f;
   profile->vstab = 0;
   profile->ev = 0;
   profile->iso = 0;
   profile->shutter_speed = 0;
   memset(profile->extra_params, 0, sizeof(profile->extra_params));

   // These assignments replace the common defaults, so they must stay below them.
   if ( hardware_isCameraVeye() )
   {
      profile->brightness = 45;
      profile->contrast = 48;
      profile->saturation = 80;
      profile->sharpness = 100;
      profile->whitebalance = 1;
      profile->shutter_speed = 0;
   }
   const int type = hardware_getCameraType();
   // Types 3 and 5 are the ones isCameraVeye327290 recognises; for them drc 0 yields the " -drc
   // off" option.
   if ( 5 == type || 3 == type )
      profile->drc = 0;
}

// Builds the flags of each layout from a table value plus bits common to a group of layouts.
// Besides resetToDefaults, the reader for file versions 5 and 6 calls it and thereby drops the
// flags it has just read.
void Model::resetOSDFlags()
{
   static const uint32_t flags[MODEL_MAX_OSD_LAYOUTS] = {0x800, 0x430800, 0x72E30800, 0x800, 0x800};
   static const uint32_t flags2[MODEL_MAX_OSD_LAYOUTS] = {0x121C1, 0x12007, 0x12007, 0x12001, 0x12001};
   for ( int i = 0; i < MODEL_MAX_OSD_LAYOUTS; i++ )
   {
      // The common bits are ORed in, so a table entry can add bits but not remove them. Layout 0
      // gives 0x800 | 0x7BFF0001 = 0x7BFF0801, and layout 3 gives 0x800 | 0x7A7F0000 = 0x7A7F0800.
      // Bit 10 stays clear in all results, and validate_settings derives rc_option_2 from that
      // bit.
      osd_flags[i] = flags[i] | ((i < 3) ? 0x7BFF0001u : 0x7A7F0000u);
      osd_flags2[i] = flags2[i] | 0x4002u;
      osd_flags3[i] = 0;
   }
   // Has to follow the loop, which sets every osd_flags3 entry to 0.
   osd_flags3[0] = 0xFFFFFF00;
}

// Clears the remote control fields and then sets the ones whose default is not zero. It is also
// called at the end of a version 5 load, where it replaces the remote control values taken from
// the file.
void Model::resetRCParams()
{
   rc_option_1 = false;
   rc_rate = 0;
   rc_value_1 = 0;
   rc_option_2 = false;
   rc_value_2 = 0;
   rc_input_type = 0;
   rc_port_1 = 0;
   rc_baud_1 = 0;
   rc_port_2 = 0;
   rc_baud_2 = 0;
   rc_failsafe_type = 0;
   rc_channels_count = 0;
   rc_value_3 = 0;
   rc_value_4 = 0;
   rc_throttle_config = 0;
   memset(rc_reserved, 0, sizeof(rc_reserved));

   // Second pass with the nonzero defaults. The rate 35 and the value 800 are also the
   // replacements the file readers use when they find these fields out of range.
   rc_rate = 35;
   rc_value_1 = 800;
   rc_channels_count = 8;
   rc_value_4 = 1;
   rc_value_2 = 1;
   rc_baud_1 = 57600;
   rc_baud_2 = 57600;
   // Covers all MODEL_MAX_RC_CHANNELS entries, not just the eight set in rc_channels_count, so
   // raising the count later exposes channels that already have a usable range of 1000 to 2000
   // around 1500.
   for ( int i = 0; i < MODEL_MAX_RC_CHANNELS; i++ )
   {
      rc_channel_mid[i] = 1500;
      rc_channel_min[i] = 1000;
      rc_channel_max[i] = 2000;
      rc_channel_failsafe[i] = 500;
      rc_channel_input[i] = 0;
      rc_channel_expo[i] = 0;
      rc_channel_flags[i] = 0;
   }
   // The low three bytes are 0, so no channel is assigned to camera movement and
   // get_rc_channel_name shows the plain stick and AUX names.
   camera_rc_control = 0xC7000000;
}

// The ids 1 and 255 and the flags value 13 match the fallbacks in validate_settings, so a reset
// record passes validation unchanged in these fields. Keep both places in step.
void Model::resetTelemetryParams()
{
   telemetry_value_1 = 1;
   telemetry_port_1 = 0;
   telemetry_baud_1 = 57600;
   telemetry_port_2 = -1;
   telemetry_baud_2 = 57600;
   telemetry_option_1 = false;
   telemetry_option_2 = false;
   telemetry_value_2 = 0;
   telemetry_port_3 = 0;
   telemetry_baud_3 = 57600;
   telemetry_rate = 5;
   telemetry_id_1 = 1;
   telemetry_id_2 = 255;
   telemetry_flags = 13;
}

// Snapshot of the main video settings into one link profile; later changes to the main settings do
// not reach the profile until this is called again. An index outside the array is ignored.
void Model::populate_video_link_profile_from_main_params(int index)
{
   if ( index < 0 || index >= MODEL_MAX_VIDEO_LINK_PROFILES )
      return;
   video_link_profile_t* p = &video_link_profiles[index];
   p->flags = 3;
   // The rate comes from interface 0, so the radio fields must already be filled in.
   p->datarate = interface_datarate_video[0];
   p->h264_profile = h264_profile;
   p->h264_level = h264_level;
   p->intra_refresh = intra_refresh;
   // The profile has no separate on/off flag for fixed QP: 0 stands for "not used". With
   // use_fixed_qp false and fixed_qp_value 17, the profile stores 0.
   p->fixed_qp = use_fixed_qp ? fixed_qp_value : 0;
   p->encoding_flags = (int32_t)video_params.encoding_flags;
   p->data_packets = (int32_t)video_params.data_packets;
   p->ec_packets = (int32_t)video_params.ec_packets;
   p->packet_length = (int32_t)video_params.packet_length;
   p->keyframe = video_params.keyframe;
   p->fps = video_params.fps;
   p->bitrate = (int32_t)video_params.bitrate;
}

// Combines a random number with the last two characters of the board's serial number, so two
// boards with the same random number still tend to differ. If the serial file cannot be opened,
// the random part alone is the id. The caller seeds rand() beforehand.
void Model::generateUID()
{
   log_line("Generating a new unique vehicle ID...");
   vehicle_id = (uint32_t)rand();
   FILE* fd = fopen("/sys/firmware/devicetree/base/serial-number", "r");
   if ( nullptr != fd )
   {
      char szBuff[256];
      szBuff[0] = 0;
      if ( 1 == fscanf(fd, "%255s", szBuff) )
      {
         // The device-tree text ends in a NUL byte, which the token read keeps: strlen stops there.
         const size_t len = strlen(szBuff);
         // Texts of four characters or fewer are not used, which also keeps the len - 2 index
         // inside the text. For a serial ending in "4f" the characters are 52 and 102, so 52 * 256
         // + 102 = 13414 is added; the unsigned sum wraps on overflow.
         if ( len > 4 )
            vehicle_id += (uint32_t)(uint8_t)szBuff[len - 2] * 256 + (uint32_t)(uint8_t)szBuff[len - 1];
      }
      fclose(fd);
   }
   log_line("Generated unique vehicle ID: %u", vehicle_id);
}

// Rebuilds the lists of I2C busses, I2C devices and serial ports from what the machine reports
// now. Each count is the number of valid entries in its arrays; entries past the count may hold
// old data.
void Model::populateHWInfo()
{
   hw_radio_interfaces_count = hardware_get_nics_count();
   i2c_busses_count = 0;
   i2c_devices_count = 0;
   serial_ports_count = 0;

   // The enumeration must run before the bus and device queries below, which ask for its results.
   hardware_enumerate_i2c_busses();
   // The detection layer lists up to ten busses; the record (and its file) holds six.
   i2c_busses_count = hardware_get_i2c_busses_count();
   // Clamped on both sides because the count drives the loop below and later the file writer.
   if ( i2c_busses_count > MODEL_MAX_I2C_BUSSES )
      i2c_busses_count = MODEL_MAX_I2C_BUSSES;
   if ( i2c_busses_count < 0 )
      i2c_busses_count = 0;
   for ( int i = 0; i < i2c_busses_count; i++ )
   {
      // When there is no information for a bus, its entry keeps the earlier number while the count
      // still includes it.
      hw_i2c_bus_info_t* info = hardware_get_i2c_bus_info(i);
      if ( nullptr != info )
         i2c_bus_numbers[i] = info->busNumber;
   }

   // Scans the 7-bit I2C address range 1 to 127 in ascending order, so the device list is sorted
   // by address. When more devices answer than the record can hold, the highest addresses are left
   // out.
   for ( int address = 1; address < 128; address++ )
   {
      if ( !hardware_has_i2c_device_id(address) )
         continue;
      i2c_device_ids[i2c_devices_count] = address;
      i2c_device_bus_numbers[i2c_devices_count] = hardware_get_i2c_device_bus_number(address);
      i2c_devices_count++;
      // Checked after the increment, so the next pass cannot write past the last entry.
      if ( i2c_devices_count >= MODEL_MAX_I2C_DEVICES )
         break;
   }

   // The built-in port takes entry 0 whether or not a USB adapter is found, so the list has at
   // least one entry.
   strcpy(serial_port_names[0], "Serial_0");
   serial_port_flags[0] = 1;
   serial_ports_count = 1;

   // Only ttyUSB0 to ttyUSB3 are tried. Together with the built-in port this fills up to five
   // entries. Absent numbers are skipped without a gap: with just ttyUSB2 present, entry 1 is
   // named "Serial_USB_2".
   for ( int n = 0; n < 4; n++ )
   {
      char szDevice[64];
      snprintf(szDevice, sizeof(szDevice), "/dev/ttyUSB%d", n);
      if ( 0 != access(szDevice, R_OK) )
         continue;
      const int port = serial_ports_count;
      snprintf(serial_port_names[port], sizeof(serial_port_names[port]), "Serial_USB_%d", n);
      serial_port_flags[port] = 1;

      char szCommand[128];
      char szOutput[1024];
      szOutput[0] = 0;
      snprintf(szCommand, sizeof(szCommand), "ls /dev/serial/by-id/ -al | grep ttyUSB%d", n);
      hw_execute_bash_command_raw_silent(szCommand, szOutput);
      // The flag stays 1 for a CP2102 adapter and becomes 0 for an HL-340. The by-id listing is
      // filtered by the device number, so this test concerns this port.
      if ( nullptr != strstr(szOutput, "CP2102") )
         serial_port_flags[port] = 1;
      else if ( nullptr != strstr(szOutput, "HL-340") )
         serial_port_flags[port] = 0;
      else
      {
         // Fallback when the by-id listing names neither chip. The output is emptied first so that
         // the text of the previous command cannot satisfy the test. lsusb lists the whole bus and
         // does not say which port an adapter belongs to.
         szOutput[0] = 0;
         hw_execute_bash_command_raw_silent("lsusb | grep Serial | grep 340 | grep USB", szOutput);
         if ( nullptr != strstr(szOutput, "340") )
            serial_port_flags[port] = 0;
      }
      serial_ports_count++;
   }
}

// Gives every interface slot default values and then overlays the detected cards on the first
// radio_interfaces_count slots. Slots without a card still hold usable data rates and flags, which
// matters when the count grows later.
void Model::populateRadioInfo()
{
   radio_interfaces_count = hardware_get_nics_count();
   if ( radio_interfaces_count > MODEL_MAX_RADIO_INTERFACES )
      radio_interfaces_count = MODEL_MAX_RADIO_INTERFACES;
   if ( radio_interfaces_count < 0 )
      radio_interfaces_count = 0;

   for ( int i = 0; i < MODEL_MAX_RADIO_INTERFACES; i++ )
   {
      interface_type_and_driver[i] = 0;
      interface_supported_bands[i] = 0;
      interface_frame_flags[i] = 64;
      interface_frequency[i] = 0;
      interface_flags[i] = 0;
      log_line("Set frame radio flags on interface: %d to %d", i, 64);
      interface_datarate_video[i] = 12;
      interface_datarate_data[i] = 6;
      interface_mac[i][0] = 0;
      interface_usb_port[i][0] = 0;
      // Only the first radio is put to work by default. Further radios start as unused until their
      // flags are changed.
      if ( i > 0 )
         interface_flags[i] = RADIO_FLAGS_UNUSED;

      if ( i >= radio_interfaces_count )
         continue;
      hw_nic_info_t* nic = hardware_get_nic_info(i);
      if ( nullptr == nic )
         continue;
      interface_supported_bands[i] = nic->supportedBands;
      interface_type_and_driver[i] = (uint32_t)nic->typeAndDriver;
      // Support is recorded in bits 16 to 23 on top of the type and driver value, so code
      // comparing the type must mask them out.
      if ( nic->isSupported )
         interface_type_and_driver[i] |= 0xFF0000;
      snprintf(interface_mac[i], sizeof(interface_mac[i]), "%s", nic->szMAC);
      // The precision keeps the first two characters of the port, the same length that the file
      // readers restore.
      snprintf(interface_usb_port[i], sizeof(interface_usb_port[i]), "%.2s", nic->szUSBPort);
      // Cards with band bit 0x08 start in the 5 GHz range, the others in the 2.4 GHz range. The
      // second and later cards get a different channel from the first: 5785 instead of 5745, or
      // 2467 instead of 2472.
      if ( nic->supportedBands & 0x08 )
         interface_frequency[i] = (0 == i) ? 5745 : 5785;
      else
         interface_frequency[i] = (0 == i) ? 2472 : 2467;
      if ( 0 == i )
         interface_flags[i] = RADIO_FLAGS_VIDEO_AND_DATA;
   }
   // Also replaces empty MAC and port texts of the detected cards with "N/A" and "X".
   validate_settings();
}

// Derives the active frequencies from the interface flags. They are not stored in the model file,
// so this must run again after a load or after a change of interface flags or frequencies.
// Example: interface 0 at 5745 for data and interface 1 at 5785 for video give primary 5745,
// secondary 5785, video 5785 and data 5745.
void Model::compute_active_radio_frequencies(bool logIt)
{
   active_frequency_primary = 0;
   active_frequency_secondary = 0;
   active_frequency_relay = 0;
   active_frequency_video = 0;
   active_frequency_data = 0;

   // Limits the upper end so that an oversized count cannot index past the arrays; a negative
   // count simply skips the loop.
   const int count =
      (radio_interfaces_count > MODEL_MAX_RADIO_INTERFACES) ? MODEL_MAX_RADIO_INTERFACES : radio_interfaces_count;
   for ( int i = 0; i < count; i++ )
   {
      const uint32_t flags = interface_flags[i];
      if ( flags & RADIO_FLAG_DISABLED )
         continue;
      // A relay interface is kept out of the primary and secondary choice, whatever other flags it
      // carries.
      if ( flags & RADIO_FLAG_RELAY )
      {
         active_frequency_relay = interface_frequency[i];
         continue;
      }
      if ( flags & (RADIO_FLAG_VIDEO_MASK | RADIO_FLAG_DATA_MASK) )
      {
         // 0 means "not found yet", so the first interface with video or data becomes the primary
         // and the next one the secondary.
         if ( 0 == active_frequency_primary )
            active_frequency_primary = interface_frequency[i];
         else
            active_frequency_secondary = interface_frequency[i];
      }
      if ( flags & RADIO_FLAG_VIDEO_MASK )
         active_frequency_video = interface_frequency[i];
      if ( flags & RADIO_FLAG_DATA_MASK )
         active_frequency_data = interface_frequency[i];
      // The scan ends as soon as both link frequencies are known.
      if ( 0 != active_frequency_primary && 0 != active_frequency_secondary )
         break;
   }
   // Two radios on the same channel count as one link, so the secondary is reported as 0. The test
   // also covers the case where neither was found.
   if ( active_frequency_secondary == active_frequency_primary )
      active_frequency_secondary = 0;

   if ( logIt )
   {
      log_line("------------------------------------------------------");
      log_line("Active radio frequencties on this vehicle:");
      log_line("Primary: %d Mhz, secondary: %d Mhz, relay: %d Mhz", active_frequency_primary,
               active_frequency_secondary, active_frequency_relay);
      log_line("------------------------------------------------------");
   }
}

// Repairs fields in place by replacing a bad value with its default instead of rejecting the
// record, and returns 1 in every case. It runs after hardware detection and after each successful
// load, so it must give the same result when applied twice.
int Model::validate_settings()
{
   if ( rc_channels_count < 2 || rc_channels_count > 16 )
      rc_channels_count = 8;

   // Only the interfaces in use are checked. Slots above the count are left as they are.
   const int count =
      (radio_interfaces_count > MODEL_MAX_RADIO_INTERFACES) ? MODEL_MAX_RADIO_INTERFACES : radio_interfaces_count;
   for ( int i = 0; i < count; i++ )
   {
      // Empty texts get a visible placeholder, so code that shows them has something to print.
      if ( 0 == interface_mac[i][0] )
         strcpy(interface_mac[i], "N/A");
      if ( 0 == interface_usb_port[i][0] )
         strcpy(interface_usb_port[i], "X");
   }
   for ( int i = 0; i < count; i++ )
   {
      // Positive rates are taken as they are, negative ones stand for MCS indexes: -1 is index 0
      // and -7 is index 6 (see getLinkDataRate). Anything outside -7 to 54 goes back to the
      // default.
      if ( interface_datarate_video[i] < -7 || interface_datarate_video[i] > 54 )
      {
         log_softerror_and_alarm("Invalid radio data rates. Reseting to default (%d).", 12);
         interface_datarate_video[i] = 12;
      }
      if ( interface_datarate_data[i] < -7 || interface_datarate_data[i] > 54 )
      {
         log_softerror_and_alarm("Invalid radio data rates. Reseting to default.");
         interface_datarate_data[i] = 6;
      }
      if ( interface_frequency[i] < 1 || interface_frequency[i] > 5995 )
         interface_frequency[i] = 2472;
   }

   // The cast turns a negative layout into a huge number, so one comparison rejects both ends.
   // This must happen before osd_layout is used as an index just below.
   if ( (uint32_t)osd_layout > 4 )
      osd_layout = 0;
   // rc_option_2 is derived here, so a value set elsewhere does not outlive the next validation.
   // It is true if osd_option_6 is set; otherwise it follows bit 10 of the active layout's flags.
   if ( osd_option_6 )
      rc_option_2 = true;
   else
      rc_option_2 = (osd_flags[osd_layout] & (1u << 10)) ? true : false;

   if ( telemetry_id_1 < 1 || telemetry_id_1 > 255 )
      telemetry_id_1 = 1;
   if ( telemetry_id_2 < 1 || telemetry_id_2 > 255 )
      telemetry_id_2 = 255;
   if ( 0 == telemetry_flags )
      telemetry_flags = 13;

   if ( (uint32_t)mode_value > 2 )
      mode_value = 1;

   // These limits are narrower than the ones in clampFinalV7. A loaded priority_value_2 of 3
   // passes that function and is then changed to -11 here.
   if ( priority_value_2 < -18 || priority_value_2 > 0 )
      priority_value_2 = -11;
   if ( nice_video < -18 || nice_video > 0 )
      nice_video = -10;
   if ( priority_value_1 < -16 || priority_value_1 > 0 )
      priority_value_1 = -9;
   if ( priority_value_4 < -16 || priority_value_4 > 0 )
      priority_value_4 = -8;

   if ( (uint32_t)audio_volume > 100 )
      audio_volume = 50;
   if ( audio_value > 3 )
      audio_value = 1;
   // The low byte must be 1 to 16 and not smaller than the second byte. The default 0x0204 splits
   // into 4 and 2 and passes; 0x0402 would give 2 and 4 and be replaced.
   const uint32_t packLow = audio_packing & 0xFF;
   const uint32_t packHigh = (audio_packing >> 8) & 0xFF;
   if ( packLow < 1 || packLow > 16 || packLow < packHigh )
      audio_packing = 0x0204;
   return 1;
}

// Keeps the capture settings in step with the camera actually attached. Resolution limits of the
// VEYE and HDMI sources: 1280x720 up to 60 fps, 1920x1080 up to 30 fps.
int Model::validate_camera_settings()
{
   // Returns 1 if the record was changed and 0 otherwise, so the caller can tell whether it needs
   // saving. A station has no camera of its own, and its records describe remote vehicles, so
   // nothing is touched there.
   if ( hardware_is_station() )
      return 0;

   const uint8_t type = (uint8_t)hardware_getCameraType();
   bool changed = false;
   // With the same camera as before, only VEYE types go on to the resolution check. Others return
   // at once, which preserves the user's settings.
   if ( type == camera_type )
   {
      log_line("Validating camera info: camera has not changed. Camera type: %d", camera_type);
      if ( !hardware_isCameraVeye() )
      {
         log_line("Validating camera info: camera was updated: %s", "no");
         return 0;
      }
   }
   else
   {
      log_line("Validating camera info: camera has changed. New camera type: %d", type);
      camera_type = type;
      // A different camera discards the settings of all profiles, since values tuned for one
      // sensor do not carry over. The new type is stored first so that the next call finds no
      // change.
      resetCameraToDefaults();
      // Type 7 is the HDMI source, and profile 2 is the one prepared for it without image
      // processing.
      if ( 7 == type )
         camera_profile = 2;
      if ( !(hardware_isCameraVeye() || hardware_isCameraHDMI()) )
      {
         log_line("Validating camera info: camera was updated: %s", "yes");
         return 1;
      }
      // VEYE and HDMI sources start at full size, and the frame rate check below then applies. A
      // record at 60 fps ends up as 1920x1080 at 30 fps.
      video_params.width = 1920;
      video_params.height = 1080;
      changed = true;
   }

   if ( 1280 == video_params.width && 720 == video_params.height )
   {
      if ( video_params.fps > 60 )
      {
         video_params.fps = 60;
         changed = true;
      }
   }
   else if ( 1920 == video_params.width && 1080 == video_params.height )
   {
      if ( video_params.fps > 30 )
      {
         video_params.fps = 30;
         changed = true;
      }
   }
   else
   {
      // A size other than the two supported ones is replaced as a whole, including the frame rate.
      video_params.width = 1280;
      video_params.height = 720;
      video_params.fps = 30;
      changed = true;
   }
   log_line("Validating camera info: camera was updated: %s", changed ? "yes" : "no");
   return changed ? 1 : 0;
}

// The version number of the file the record was loaded from. It is 0 for a record that was reset
// or just constructed.
uint32_t Model::getLoadedFileVersion()
{
   return loaded_file_version;
}

// Returns the configured video rate of one of the first two interfaces, translating a negative
// value through the MCS table. A stored 12 is returned as 12, while a stored -3 asks for MCS index
// 2. Any link other than 0 or 1 gives 0.
int Model::getLinkDataRate(int link)
{
   if ( link < 0 || link > 1 )
      return 0;
   const int value = interface_datarate_video[link];
   if ( value > 0 )
      return value;
   return getMCSRate(-value - 1);
}

// This and the following type queries answer from the stored camera_type, not from the attached
// hardware, so they also work on a controller that holds the record of a remote vehicle.
bool Model::hasCamera()
{
   return MODEL_CAMERA_TYPE_NONE != camera_type;
}

int Model::getCameraType()
{
   return camera_type;
}

bool Model::isCameraHDMI()
{
   return 7 == camera_type;
}

// The three VEYE types are split between isCameraVeye307 (type 4) and isCameraVeye327290 (types 3
// and 5). A new VEYE type must be added here and in one of those two.
bool Model::isCameraVeye()
{
   return 3 == camera_type || 4 == camera_type || 5 == camera_type;
}

bool Model::isCameraVeye307()
{
   return 4 == camera_type;
}

bool Model::isCameraVeye327290()
{
   return 3 == camera_type || 5 == camera_type;
}

bool Model::isCameraCSICompatible()
{
   return 0 == camera_type || 7 == camera_type;
}

// Returns the record's own buffer: it may be an empty string, and its contents change with
// setCameraName or a load.
const char* Model::getCameraName()
{
   return camera_name;
}

// Null and empty both clear the name. Longer names are cut to 23 characters so that they fit the
// field with its terminator.
void Model::setCameraName(const char* name)
{
   if ( nullptr == name || 0 == name[0] )
   {
      camera_name[0] = 0;
      return;
   }
   snprintf(camera_name, sizeof(camera_name), "%.23s", name);
}

// Types 1 to 6 have their own word; 0 and unknown numbers fall back to the general "vehicle". The
// result is a static string that the caller must not free.
const char* Model::getVehicleType(uint8_t type)
{
   if ( type >= 1 && type <= 6 )
      return s_szVehicleTypeWords[type];
   return s_szVehicleTypeWords[0];
}

const char* Model::getVehicleTypeString()
{
   return getVehicleType(vehicle_type);
}

// Substitutes a text for an empty name without storing it, so the name field itself stays empty
// and is saved as such.
const char* Model::getShortName()
{
   if ( 0 == vehicle_name[0] )
      return "No Name";
   return vehicle_name;
}

// Rebuilds the cached text from type and name, for example "drone No Name". It must be called
// after either of them changes, because getLongName returns the cache unchecked. The precision
// limits how far the name is read, even if the field has no terminator.
void Model::constructLongName()
{
   snprintf(long_name, sizeof(long_name), "%s %.*s", getVehicleType(vehicle_type), (int)sizeof(vehicle_name),
            (0 == vehicle_name[0]) ? "No Name" : vehicle_name);
}

const char* Model::getLongName()
{
   return long_name;
}

// ===== Model file: version-7 writer and the readers of versions 5, 6 and 7 =====
//
// The readers take the file as white-space separated tokens, read one value at a time and store it
// at once, so a failed load leaves what was read before the failing token. Text tokens are cut to
// their fields; list counts above the record's capacity fail the load.

namespace {

// Thin layer over an open stream that reads one value per call. A failed read returns false and
// leaves the target unchanged, so the field keeps its previous contents. The stream belongs to the
// caller, and the reader does not close it.
struct ModelReader
{
   FILE* f;

   bool readInt(int32_t* out)
   {
      int v = 0;
      if ( 1 != fscanf(f, "%d", &v) )
         return false;
      *out = v;
      return true;
   }
   bool readUInt(uint32_t* out)
   {
      unsigned int v = 0;
      if ( 1 != fscanf(f, "%u", &v) )
         return false;
      *out = v;
      return true;
   }
   // Counterpart of the writer's casts to unsigned: a signed field of -1 is written as 4294967295
   // and comes back as -1 where int has 32 bits. Reading it with %d would be out of range.
   bool readUIntAsInt(int32_t* out)
   {
      unsigned int v = 0;
      if ( 1 != fscanf(f, "%u", &v) )
         return false;
      *out = (int32_t)v;
      return true;
   }
   // Matches the %ld the writer uses for the two remote control baud rates.
   bool readLong(int32_t* out)
   {
      long v = 0;
      if ( 1 != fscanf(f, "%ld", &v) )
         return false;
      *out = (int32_t)v;
      return true;
   }
   // Any nonzero number counts as true.
   bool readBool(bool* out)
   {
      int v = 0;
      if ( 1 != fscanf(f, "%d", &v) )
         return false;
      *out = (0 != v);
      return true;
   }
   // Values are narrowed without a range check, so 300 becomes 44. Callers that need limits must
   // apply them afterwards.
   bool readU8(uint8_t* out)
   {
      int v = 0;
      if ( 1 != fscanf(f, "%d", &v) )
         return false;
      *out = (uint8_t)v;
      return true;
   }
   bool readU16(uint16_t* out)
   {
      unsigned int v = 0;
      if ( 1 != fscanf(f, "%u", &v) )
         return false;
      *out = (uint16_t)v;
      return true;
   }
   bool readU8u(uint8_t* out)
   {
      unsigned int v = 0;
      if ( 1 != fscanf(f, "%u", &v) )
         return false;
      *out = (uint8_t)v;
      return true;
   }
   bool readFloat(float* out)
   {
      float v = 0;
      if ( 1 != fscanf(f, "%f", &v) )
         return false;
      *out = v;
      return true;
   }
   // Steps over a number that the record does not use, keeping the position in step with the file
   // layout.
   bool skipInt()
   {
      int v = 0;
      return 1 == fscanf(f, "%d", &v);
   }
   // One white-space delimited token; at most size-1 characters are kept, the rest of the token
   // is consumed and dropped. False at the end of the stream.
   bool readToken(char* out, size_t size)
   {
      int c = fgetc(f);
      while ( EOF != c && isspace(c) )
         c = fgetc(f);
      if ( EOF == c )
      {
         if ( size > 0 )
            out[0] = 0;
         return false;
      }
      size_t len = 0;
      while ( EOF != c && !isspace(c) )
      {
         if ( len + 1 < size )
            out[len++] = (char)c;
         c = fgetc(f);
      }
      // The white space that ended the token is put back, so the next read starts exactly behind
      // the token.
      if ( EOF != c )
         ungetc(c, f);
      if ( size > 0 )
         out[len] = 0;
      return true;
   }
   // Used for keywords such as "radio:". The text is not compared, so a keyword acts as a spacer
   // and its spelling is not checked.
   bool skipToken()
   {
      char szTmp[2];
      return readToken(szTmp, sizeof(szTmp));
   }
};

// Strips the "-" marker the writer appends to MAC and port texts, then cuts the text to maxLen.
void takeMarkedText(char* out, size_t outSize, const char* token, size_t maxLen)
{
   // The marker exists so that an empty text still forms a token; without it the reader would take
   // the next value in its place. "1.-" becomes "1." and a lone "-" becomes an empty string.
   size_t len = strlen(token);
   if ( len > 0 )
      len--;
   if ( len > maxLen )
      len = maxLen;
   // Second limit from the size of the destination, which leaves room for the terminator even if
   // maxLen is larger. outSize must be at least 1.
   if ( len > outSize - 1 )
      len = outSize - 1;
   memcpy(out, token, len);
   out[len] = 0;
}

// Copies at most maxLen characters of text for the file: white space (which would split the token)
// becomes replacement, an empty text becomes "*".
void makeFileToken(char* out, const char* text, size_t maxLen, char replacement)
{
   // strnlen stops at maxLen, so a field that is full and has no terminator is still read within
   // its bounds. The output needs maxLen + 1 bytes. With '_' as replacement, "My Drone" becomes
   // "My_Drone".
   size_t len = strnlen(text, maxLen);
   for ( size_t i = 0; i < len; i++ )
      out[i] = isspace((unsigned char)text[i]) ? replacement : text[i];
   out[len] = 0;
   if ( 0 == len )
      strcpy(out, "*");
}

// Applied right after the telemetry line has been read, in all file versions. It limits only the
// upper end.
void clampImmediateTelemetry(Model* m)
{
   if ( m->telemetry_rate > 200 )
      m->telemetry_rate = 200;
}

// Limits for priorities taken from a file; the reader for versions 5 and 6 uses it too.
// validate_settings narrows priority_value_1 and priority_value_2 further once the load is
// finished.
void clampFinalV7(Model* m)
{
   if ( m->priority_value_1 < -18 || m->priority_value_1 > 5 )
      m->priority_value_1 = -9;
   if ( m->priority_value_2 < -18 || m->priority_value_2 > 5 )
      m->priority_value_2 = -11;
   if ( m->priority_value_3 < -7 || m->priority_value_3 > 7 )
      m->priority_value_3 = -3;
}

} // namespace

// Writes the record as white-space separated tokens. loadVersion7 reads them back by position, so
// adding, removing or moving a value here needs the same change there. The result is 1 even if a
// write failed; callers learn about write errors from finishFile, which they must call on the same
// stream.
int Model::saveVersion7(const char* path, FILE* fd, bool isOnController)
{
   // A vehicle stamps the file with its own software version. A controller keeps the version
   // stored in the record, because that describes the remote vehicle.
   if ( !isOnController )
      sw_version = MODEL_SW_VERSION;
   log_line("Saving model version 7 to file [%s], save count: %d: name: [%s], vehicle id: %u, software: %d.%d", path,
            save_counter, vehicle_name, vehicle_id, sw_version >> 8, sw_version & 0xFF);
   log_line("Saving model version 7...(is on controller: %s, is in control mode: %s), vehicle name: [%s]",
            isOnController ? "yes" : "no", is_spectator ? "no" : "yes", vehicle_name);

   // One byte more than the field, since a name that fills it completely still needs a terminator
   // in the file token.
   char szName[sizeof(vehicle_name) + 1];
   makeFileToken(szName, vehicle_name, sizeof(vehicle_name), '_');

   fprintf(fd, "ver: 7\n");
   fprintf(fd, "vIII.4stamp\n");
   fprintf(fd, "savecounter: %d\n", save_counter);
   fprintf(fd, "id: %d %u %u %d\n", sw_version, vehicle_id, id_value, board_type);
   fprintf(fd, "%s\n", szName);
   fprintf(fd, "%d %u %d\n", mode_value, camera_rc_control, priority_value_4);
   fprintf(fd, "%d %d %u %d\n", is_spectator, vehicle_type, stats_total_flight_time, general_flag);
   fprintf(fd, "cpu: %d %d %d\n", nice_video, cpu_value, ionice_video);
   fprintf(fd, "%d %d %d\n", overclock_overvoltage, overclock_arm_freq, overclock_gpu_freq);

   // Works on a limited copy, so the record itself is not changed by saving. The reader refuses a
   // count above the capacity, and an unlimited value would make the file unloadable.
   int nRadios = radio_interfaces_count;
   if ( nRadios > MODEL_MAX_RADIO_INTERFACES )
      nRadios = MODEL_MAX_RADIO_INTERFACES;
   if ( nRadios < 0 )
      nRadios = 0;
   fprintf(fd, "radio: %d\n", nRadios);
   for ( int i = 0; i < nRadios; i++ )
   {
      char szMAC[sizeof(interface_mac[i]) + 1];
      char szPort[sizeof(interface_usb_port[i]) + 1];
      makeFileToken(szMAC, interface_mac[i], sizeof(interface_mac[i]) - 1, '_');
      makeFileToken(szPort, interface_usb_port[i], sizeof(interface_usb_port[i]) - 1, '_');
      // makeFileToken turns an empty text into "*", which would come back as a real character, so
      // empty texts are written as nothing but the "-" marker.
      fprintf(fd, "  %u %d %d %u %d %d %d %s- %s-\n", interface_flags[i], interface_frequency[i],
              interface_supported_bands[i], interface_type_and_driver[i], interface_frame_flags[i],
              interface_datarate_video[i], interface_datarate_data[i], (0 == interface_mac[i][0]) ? "" : szMAC,
              (0 == interface_usb_port[i][0]) ? "" : szPort);
   }
   fprintf(fd, "%d %d %d %d\n", radio_flag, radio_tx_power, radio_slot_time, radio_thresh62);
   fprintf(fd, "relay: %d %d %u %u\n", relay_flag_1, relay_flag_2, relay_value_1, relay_value_2);
   fprintf(fd, "telem: %d %d %d %d %d\n", telemetry_value_1, telemetry_value_2, telemetry_rate, telemetry_option_2,
           telemetry_option_1);
   fprintf(fd, "%d %u %d %u\n", telemetry_port_1, telemetry_baud_1, telemetry_port_3, telemetry_baud_3);
   fprintf(fd, "%d %d %d\n", telemetry_id_1, telemetry_id_2, (int)telemetry_flags);
   fprintf(fd, "%d %u\n", telemetry_port_2, telemetry_baud_2);
   // A constant that keeps the file layout; the readers skip one integer at this position.
   fprintf(fd, "%d\n", 0);

   fprintf(fd, "video: %d %d %d %d\n", video_params.option_1, (int)video_params.data_packets,
           (int)video_params.ec_packets, (int)video_params.packet_length);
   fprintf(fd, "%d %u %u\n", video_params.option_2, video_params.bitrate_2, video_params.bitrate);
   fprintf(fd, "%d %d %d %d\n", video_params.width, video_params.height, video_params.fps, video_params.keyframe);
   fprintf(fd, "%d %d\n", use_fixed_qp, fixed_qp_value);
   fprintf(fd, "%d %d %d %d\n", insert_headers, h264_profile, h264_level, intra_refresh);
   fprintf(fd, "%d %u %d %d\n", video_params.video_profile, video_params.encoding_flags, encoder_flag,
           force_low_bitrate);
   fprintf(fd, "%u %u\n", encoder_value_1, encoder_value_2);

   fprintf(fd, "cam_profile: %d\n", camera_profile);
   fprintf(fd, "%d\n", camera_type);
   // Seven lines per profile, in the order readCameraProfile expects. Note that float_param_2 is
   // written before float_param_1.
   for ( int p = 0; p < MODEL_MAX_CAMERA_PROFILES; p++ )
   {
      const camera_parameters_t* c = &camera_params[p];
      fprintf(fd, "cam: %d %d\n", (int)c->flags, c->flip_image);
      fprintf(fd, "%d %d %d %d\n", c->brightness, c->contrast, c->saturation, c->sharpness);
      fprintf(fd, "%d %d %d %d\n", c->exposure, c->whitebalance, c->metering, c->drc);
      fprintf(fd, "%f %f %f\n", c->analog_gain, c->awb_gain_b, c->awb_gain_r);
      fprintf(fd, "%f %f\n", c->float_param_2, c->float_param_1);
      fprintf(fd, "%d %d %d %d\n", c->vstab, c->ev, c->iso, c->shutter_speed);
      for ( int k = 0; k < 6; k++ )
         fprintf(fd, " %d", c->extra_params[k]);
      fprintf(fd, "\n");
   }

   fprintf(fd, "osd: %d %d %f %d %d\n", osd_layout, osd_option_1, osd_float_value, osd_option_2, osd_option_10);
   fprintf(fd, "%d %d %d %d %d\n", osd_value_1, osd_value_2, osd_value_3, osd_option_8, osd_value_4);
   fprintf(fd, "%d %d %d %d %d %d %d\n", osd_option_3, osd_option_4, osd_option_5, osd_option_6, osd_option_7,
           osd_option_9, osd_value_5);
   // The flags of layout 0 appear here and again in the list of all layouts further down. A reader
   // that reaches the later list ends up with those values.
   fprintf(fd, "%u %u\n", osd_flags[0], osd_flags3[0]);
   fprintf(fd, "%u %u\n", osd_flags2[0], osd_flags_extra);

   fprintf(fd, "rc: %d %d %d %d\n", rc_option_1, rc_option_2, rc_value_2, rc_rate);
   fprintf(fd, "%d\n", rc_input_type);
   fprintf(fd, "%d %ld %d %ld\n", rc_port_1, (long)rc_baud_1, rc_port_2, (long)rc_baud_2);
   for ( int c = 0; c < MODEL_MAX_RC_CHANNELS; c++ )
      fprintf(fd, "%u %u %u %u %u %u %u\n", rc_channel_input[c], rc_channel_mid[c], rc_channel_min[c],
              rc_channel_max[c], rc_channel_failsafe[c], rc_channel_expo[c], rc_channel_flags[c]);
   fprintf(fd, "%d %u %u\n", rc_value_1, rc_failsafe_type, rc_channels_count);
   fprintf(fd, "%u\n", rc_value_3);
   fprintf(fd, "%u\n", rc_value_4);
   fprintf(fd, "%u\n", rc_throttle_config);
   for ( int k = 0; k < 9; k++ )
      fprintf(fd, " %u", rc_reserved[k]);
   fprintf(fd, "\n");

   fprintf(fd, "misc: %d\n", developer_mode);
   fprintf(fd, "%u %u %u\n", stats_total_on_time, stats_total_flight_distance, stats_total_value);
   fprintf(fd, "%u %u %u\n", stats_current_on_time, stats_current_flight_time, stats_current_flight_distance);
   fprintf(fd, "%u\n", misc_value_1);
   fprintf(fd, "%d %d %d\n", priority_value_2, priority_value_3, priority_value_1);
   fprintf(fd, "%u %d %d %d\n", misc_value_3, 0, 0, 0);

   // The first number only tells the reader that audio and layout lines follow. The value after
   // the keyword is the one it uses for audio_enabled.
   fprintf(fd, "%d audio: %d\n", audio_enabled, audio_enabled);
   fprintf(fd, "%d %d %d %u\n", audio_option, audio_volume, audio_value, audio_packing);
   // Three flag words per layout, with no count in front, so the number of layouts is part of the
   // file format.
   for ( int l = 0; l < MODEL_MAX_OSD_LAYOUTS; l++ )
      fprintf(fd, "%u %u %u\n", osd_flags[l], osd_flags2[l], osd_flags3[l]);
   fprintf(fd, "%u\n", misc_value_2);

   // Same reason as for the radios: the reader rejects the whole file when one of these list
   // counts is out of range.
   int nBusses = i2c_busses_count, nDevices = i2c_devices_count, nSerial = serial_ports_count;
   if ( nBusses < 0 )
      nBusses = 0;
   if ( nBusses > MODEL_MAX_I2C_BUSSES )
      nBusses = MODEL_MAX_I2C_BUSSES;
   if ( nDevices < 0 )
      nDevices = 0;
   if ( nDevices > MODEL_MAX_I2C_DEVICES )
      nDevices = MODEL_MAX_I2C_DEVICES;
   if ( nSerial < 0 )
      nSerial = 0;
   if ( nSerial > MODEL_MAX_SERIAL_PORTS )
      nSerial = MODEL_MAX_SERIAL_PORTS;
   fprintf(fd, "hw_info: %d %d %d %d\n", hw_radio_interfaces_count, nBusses, nDevices, nSerial);
   for ( int b = 0; b < nBusses; b++ )
      fprintf(fd, " %d", i2c_bus_numbers[b]);
   fprintf(fd, "\n");
   // The bus number comes before the device address, and the reader uses the same order.
   for ( int d = 0; d < nDevices; d++ )
      fprintf(fd, " %d %d\n", i2c_device_bus_numbers[d], i2c_device_ids[d]);
   for ( int s = 0; s < nSerial; s++ )
   {
      char szPort[sizeof(serial_port_names[s]) + 1];
      makeFileToken(szPort, serial_port_names[s], sizeof(serial_port_names[s]) - 1, '_');
      fprintf(fd, " %d %s\n", serial_port_flags[s], szPort);
   }

   // Several of these counters were already written in the misc block. The reader takes this later
   // block last, so its values win.
   fprintf(fd, "%u\n", stats_total_value);
   fprintf(fd, "%u %u %u %u\n", stats_current_on_time, stats_current_flight_time, stats_current_flight_distance,
           stats_current_flight_mah);
   fprintf(fd, "%u %u %u %u %u\n", stats_current_total_mah, stats_current_max_altitude, stats_current_max_distance,
           stats_current_max_current, stats_current_min_voltage);
   fprintf(fd, "%u %u %u\n", stats_total_on_time, stats_total_flight_time, stats_total_flight_distance);
   fprintf(fd, "%u %u %u %u %u\n", stats_total_mah, stats_total_max_altitude, stats_total_max_distance,
           stats_total_max_current, stats_total_min_voltage);

   char szCamName[sizeof(camera_name) + 1];
   // Spaces in the camera name become '*' here, not '_' as in the vehicle name. "Cam A" is stored
   // as "Cam*A", and an underscore in the name survives the round trip.
   makeFileToken(szCamName, camera_name, sizeof(camera_name), '*');
   fprintf(fd, "cname: %s\n", szCamName);

   fprintf(fd, "video_link_profiles: %u\n", (unsigned int)MODEL_MAX_VIDEO_LINK_PROFILES);
   for ( int k = 0; k < MODEL_MAX_VIDEO_LINK_PROFILES; k++ )
   {
      const video_link_profile_t* p = &video_link_profiles[k];
      // Signed fields are printed as unsigned; the reader converts them back with readUIntAsInt.
      fprintf(fd, "%u %u %u   ", (unsigned int)p->flags, (unsigned int)p->bitrate, (unsigned int)p->encoding_flags);
      fprintf(fd, "%d %d %d %d %d   ", p->data_packets, p->ec_packets, p->packet_length, p->fps, p->keyframe);
      fprintf(fd, "%d %d %d %d %d\n", p->datarate, p->h264_profile, p->h264_level, p->intra_refresh, p->fixed_qp);
   }
   return 1;
}

// Reads one camera profile block of seven lines. version7 selects the profile-numbered messages
// of the first two lines.
static bool readCameraProfile(ModelReader& r, camera_parameters_t* c, int p, bool version7)
{
   // Returns false when the load has to be abandoned. The two lines of floating point values are
   // an exception: a failure there is logged, the affected fields keep their former values and
   // reading goes on. The keyword before the block must already have been consumed.
   bool flip = false;
   if ( !r.readUInt(&c->flags) )
   {
      if ( version7 )
         log_softerror_and_alarm("Load model7: Error on line 21, profile %d", p);
      else
         log_softerror_and_alarm("Load model3: Error on line 21");
      return false;
   }
   if ( !r.readBool(&flip) )
   {
      if ( version7 )
         log_softerror_and_alarm("Load model7: Error on line 21b, profile %d", p);
      else
         log_softerror_and_alarm("Load model3: Error on line 21b");
      return false;
   }
   c->flip_image = flip;
   if ( !r.readU8(&c->brightness) || !r.readU8(&c->contrast) || !r.readU8(&c->saturation) || !r.readU8(&c->sharpness) )
   {
      if ( version7 )
         log_softerror_and_alarm("Load model7: Error on line 22, profile %d", p);
      else
         log_softerror_and_alarm("Load model3: Error on line 22");
      return false;
   }
   if ( !r.readU8(&c->exposure) || !r.readU8(&c->whitebalance) || !r.readU8(&c->metering) || !r.readU8(&c->drc) )
   {
      log_softerror_and_alarm("Load model3: Error on line 23");
      return false;
   }
   if ( !r.readFloat(&c->analog_gain) || !r.readFloat(&c->awb_gain_b) || !r.readFloat(&c->awb_gain_r) )
      log_softerror_and_alarm("Load model3: Error on line 24");
   if ( !r.readFloat(&c->float_param_2) || !r.readFloat(&c->float_param_1) )
      log_softerror_and_alarm("Load model3: Error on line 25");
   if ( !r.readU8(&c->vstab) || !r.readU8(&c->ev) || !r.readU16(&c->iso) || !r.readU16(&c->shutter_speed) )
   {
      log_softerror_and_alarm("Load model3: Error on line 26");
      return false;
   }
   for ( int k = 0; k < 6; k++ )
   {
      if ( !r.readU8(&c->extra_params[k]) )
      {
         log_softerror_and_alarm("Load model3: Error on line 27");
         return false;
      }
   }
   return true;
}

// Logs and leaves the enclosing function with 0, so it fits only in functions whose failure result
// is 0. The do/while form lets it stand as one statement after an if without braces.
#define LOAD_FAIL(...)                                                                                                 \
   do                                                                                                                  \
   {                                                                                                                   \
      log_softerror_and_alarm(__VA_ARGS__);                                                                            \
      return 0;                                                                                                        \
   } while ( 0 )

// Expects the stream just behind the version number. It returns 1 on success and 0 on failure, in
// which case the fields read so far are already overwritten; loadFromFile deals with that by
// reading the backup or resetting the record. The first part of the file is mandatory, the later
// part tolerates gaps.
int Model::loadVersion7(const char* path, FILE* fd)
{
   ModelReader r{fd};
   char szToken[256];

   if ( !r.readToken(szToken, sizeof(szToken)) )
      LOAD_FAIL("Load model5: Error on line stamp");
   if ( !r.skipToken() || !r.readInt(&save_counter) )
      LOAD_FAIL("Load model3: Error on line save count");
   if ( !r.skipToken() || !r.readInt(&sw_version) || !r.readUInt(&vehicle_id) || !r.readUInt(&id_value) ||
        !r.readInt(&board_type) )
      LOAD_FAIL("Load model3: Error on line 1");
   // The token is limited to the size of the name field, which is what lets the strcpy below fit.
   if ( !r.readToken(szToken, sizeof(vehicle_name)) )
      LOAD_FAIL("Load model3: Error on line 2");
   strcpy(vehicle_name, szToken);
   // "*" stands for an empty name and must be recognised before the replacement loop. The loop
   // turns every underscore into a space, so a name saved as "my_drone" is loaded as "my drone".
   if ( 0 == strcmp(vehicle_name, "*") )
      vehicle_name[0] = 0;
   for ( char* p = vehicle_name; *p; p++ )
      if ( '_' == *p )
         *p = ' ';
   log_line("Loading model version 7 from file [%s], save count: %d: name: [%s], vehicle id: %u, software: %d.%d", path,
            save_counter, vehicle_name, vehicle_id, sw_version >> 8, sw_version & 0xFF);

   if ( !r.readInt(&mode_value) || !r.readUInt(&camera_rc_control) || !r.readInt(&priority_value_4) )
      LOAD_FAIL("Load model3: Error on line 3");
   if ( !r.readBool(&is_spectator) || !r.readU8(&vehicle_type) || !r.readUInt(&stats_total_flight_time) ||
        !r.readBool(&general_flag) )
      LOAD_FAIL("Load model3: Error on line 3b");
   log_line("Loading model version 7...(is in control mode: %s), vehicle name: [%s]", is_spectator ? "no" : "yes",
            vehicle_name);

   if ( !r.skipToken() || !r.readInt(&nice_video) || !r.readInt(&cpu_value) || !r.readInt(&ionice_video) )
      LOAD_FAIL("Load model3: Error on line 4");
   // Bad overclocking values are logged without ending the load.
   if ( !r.readInt(&overclock_overvoltage) || !r.readInt(&overclock_arm_freq) || !r.readInt(&overclock_gpu_freq) )
      log_softerror_and_alarm("Load model3: Error on line 5");

   if ( !r.skipToken() || !r.readInt(&radio_interfaces_count) )
      LOAD_FAIL("Load model3: Error on line 6");
   // The count is set to 0 before failing, so the abandoned record does not carry a count that
   // exceeds its arrays.
   if ( radio_interfaces_count < 0 || radio_interfaces_count > MODEL_MAX_RADIO_INTERFACES )
   {
      const int count = radio_interfaces_count;
      radio_interfaces_count = 0;
      LOAD_FAIL("Load model3: Error on line 6 (%d radio interfaces)", count);
   }
   for ( int i = 0; i < radio_interfaces_count; i++ )
   {
      if ( !r.readUInt(&interface_flags[i]) || !r.readInt(&interface_frequency[i]) ||
           !r.readU8(&interface_supported_bands[i]) || !r.readUInt(&interface_type_and_driver[i]) ||
           !r.readInt(&interface_frame_flags[i]) || !r.readInt(&interface_datarate_video[i]) ||
           !r.readInt(&interface_datarate_data[i]) )
         LOAD_FAIL("Load model3: Error on line 7");
      // The full token is read into the large buffer so that the "-" marker at its end is still
      // there when takeMarkedText removes it. Reading straight into a buffer of field size could
      // cut the marker off and cost a real character.
      if ( !r.readToken(szToken, sizeof(szToken)) )
         LOAD_FAIL("Load model3: Error on line 7");
      takeMarkedText(interface_mac[i], sizeof(interface_mac[i]), szToken, 19);
      if ( !r.readToken(szToken, sizeof(szToken)) )
         LOAD_FAIL("Load model3: Error on line 7");
      takeMarkedText(interface_usb_port[i], sizeof(interface_usb_port[i]), szToken, 2);
      if ( interface_datarate_video[i] < -7 || interface_datarate_video[i] > 54 )
      {
         log_softerror_and_alarm("Invalid radio data rates. Reseting to default.");
         interface_datarate_video[i] = 12;
      }
      if ( interface_datarate_data[i] < -7 || interface_datarate_data[i] > 54 )
      {
         log_softerror_and_alarm("Invalid radio data rates. Reseting to default.");
         interface_datarate_data[i] = 6;
      }
   }

   if ( !r.readBool(&radio_flag) || !r.readInt(&radio_tx_power) || !r.readInt(&radio_slot_time) ||
        !r.readInt(&radio_thresh62) )
      LOAD_FAIL("Load model3: Error on line 8");
   if ( !r.skipToken() || !r.readBool(&relay_flag_1) || !r.readBool(&relay_flag_2) || !r.readUInt(&relay_value_1) ||
        !r.readUInt(&relay_value_2) )
      LOAD_FAIL("Load model3: Error on line 10");
   if ( !r.skipToken() || !r.readInt(&telemetry_value_1) || !r.readInt(&telemetry_value_2) ||
        !r.readInt(&telemetry_rate) || !r.readBool(&telemetry_option_2) || !r.readBool(&telemetry_option_1) )
      LOAD_FAIL("Load model3: Error on line 12");
   clampImmediateTelemetry(this);
   if ( !r.readInt(&telemetry_port_1) || !r.readUInt(&telemetry_baud_1) || !r.readInt(&telemetry_port_3) ||
        !r.readUInt(&telemetry_baud_3) )
      LOAD_FAIL("Load model6: Error on line 13");
   if ( !r.readInt(&telemetry_id_1) || !r.readInt(&telemetry_id_2) || !r.readUInt(&telemetry_flags) )
      LOAD_FAIL("Load model6: Error on line 13b");
   // If these two values cannot be read, the port gets -1, the same value resetTelemetryParams
   // uses. Other telemetry values end the load when they fail.
   if ( !r.readInt(&telemetry_port_2) || !r.readUInt(&telemetry_baud_2) )
      telemetry_port_2 = -1;
   if ( !r.skipInt() )
      LOAD_FAIL("Load model3: Error on line 13b");

   if ( !r.skipToken() || !r.readBool(&video_params.option_1) || !r.readUInt(&video_params.data_packets) ||
        !r.readUInt(&video_params.ec_packets) || !r.readUInt(&video_params.packet_length) )
      LOAD_FAIL("Load model3: Error on line 14");
   if ( !r.readBool(&video_params.option_2) || !r.readUInt(&video_params.bitrate_2) ||
        !r.readUInt(&video_params.bitrate) )
      LOAD_FAIL("Load model3: Error on line 15");
   if ( !r.readInt(&video_params.width) || !r.readInt(&video_params.height) || !r.readInt(&video_params.fps) ||
        !r.readInt(&video_params.keyframe) )
      LOAD_FAIL("Load model3: Error on line 16");
   if ( !r.readBool(&use_fixed_qp) || !r.readInt(&fixed_qp_value) )
      LOAD_FAIL("Load model3: Error on line 17");
   // The lower limit applies even when use_fixed_qp is off, so turning it on later starts from at
   // least 10.
   if ( fixed_qp_value < 10 )
      fixed_qp_value = 10;
   if ( !r.readBool(&insert_headers) || !r.readInt(&h264_profile) || !r.readInt(&h264_level) ||
        !r.readInt(&intra_refresh) )
      LOAD_FAIL("Load model3: Error on line 18");
   if ( !r.readInt(&video_params.video_profile) || !r.readUInt(&video_params.encoding_flags) ||
        !r.readBool(&encoder_flag) || !r.readBool(&force_low_bitrate) )
      LOAD_FAIL("Load model3: Error on line 19");
   if ( video_params.video_profile < 1 || video_params.video_profile > 3 )
      video_params.video_profile = 2;
   if ( !r.readUInt(&encoder_value_1) || !r.readUInt(&encoder_value_2) )
      LOAD_FAIL("Load model3: Error on line 19b");

   if ( !r.skipToken() || !r.readInt(&camera_profile) )
      LOAD_FAIL("Load model3: Error on line 20");
   if ( !r.readU8(&camera_type) )
   {
      log_softerror_and_alarm("Load model3: Error on line 20b");
      camera_type = MODEL_CAMERA_TYPE_NONE;
   }
   for ( int p = 0; p < MODEL_MAX_CAMERA_PROFILES; p++ )
   {
      // The keyword token "cam:" opens each block.
      if ( !r.skipToken() )
         LOAD_FAIL("Load model7: Error on line 21, profile %d", p);
      // The failure has already been logged by readCameraProfile, so this only passes it on.
      if ( !readCameraProfile(r, &camera_params[p], p, true) )
         return 0;
   }

   if ( !r.skipToken() || !r.readInt(&osd_layout) || !r.readBool(&osd_option_1) || !r.readFloat(&osd_float_value) ||
        !r.readBool(&osd_option_2) || !r.readBool(&osd_option_10) )
      LOAD_FAIL("Load model3: Error on line 29");
   if ( !r.readInt(&osd_value_1) || !r.readInt(&osd_value_2) || !r.readInt(&osd_value_3) ||
        !r.readBool(&osd_option_8) || !r.readInt(&osd_value_4) )
      LOAD_FAIL("Load model3: Error on line 30");
   if ( !r.readBool(&osd_option_3) || !r.readBool(&osd_option_4) || !r.readBool(&osd_option_5) ||
        !r.readBool(&osd_option_6) || !r.readBool(&osd_option_7) || !r.readBool(&osd_option_9) ||
        !r.readInt(&osd_value_5) )
      LOAD_FAIL("Load model3: Error on line 31");
   // Kept within 0 to 80; unlike most corrections here, it goes to the nearest limit and not to
   // the default of 45.
   if ( osd_value_5 < 0 )
      osd_value_5 = 0;
   if ( osd_value_5 > 80 )
      osd_value_5 = 80;
   if ( !r.readUInt(&osd_flags[0]) || !r.readUInt(&osd_flags3[0]) )
      LOAD_FAIL("Load model3: Error on extra line 32");
   if ( !r.readUInt(&osd_flags2[0]) || !r.readUInt(&osd_flags_extra) )
      LOAD_FAIL("Load model3: Error on extra line 32");

   if ( !r.skipToken() || !r.readBool(&rc_option_1) || !r.readBool(&rc_option_2) || !r.readInt(&rc_value_2) ||
        !r.readInt(&rc_rate) )
      LOAD_FAIL("Load model3: Error on line 34");
   // The cast makes negative values large, so everything outside 0 to 2 becomes 1.
   if ( (uint32_t)rc_value_2 > 2 )
      rc_value_2 = 1;
   if ( rc_rate < 2 || rc_rate > 200 )
      rc_rate = 35;
   if ( !r.readInt(&rc_input_type) )
      LOAD_FAIL("Load model3: Error on line 35");
   if ( !r.readInt(&rc_port_1) || !r.readLong(&rc_baud_1) || !r.readInt(&rc_port_2) || !r.readLong(&rc_baud_2) )
      LOAD_FAIL("Load model3: Error on line 36");
   // Reads a fixed number of channel lines, whatever rc_channels_count says. The count itself
   // follows after them.
   for ( int c = 0; c < MODEL_MAX_RC_CHANNELS; c++ )
   {
      if ( !r.readUInt(&rc_channel_input[c]) || !r.readU16(&rc_channel_mid[c]) || !r.readU16(&rc_channel_min[c]) ||
           !r.readU16(&rc_channel_max[c]) || !r.readU16(&rc_channel_failsafe[c]) || !r.readU8u(&rc_channel_expo[c]) ||
           !r.readU8u(&rc_channel_flags[c]) )
         LOAD_FAIL("Load model6: Error on line 38");
   }
   if ( !r.readInt(&rc_value_1) || !r.readUInt(&rc_failsafe_type) || !r.readUInt(&rc_channels_count) )
      LOAD_FAIL("Load model3: Error on line 37a");
   if ( !r.readUInt(&rc_value_3) )
      LOAD_FAIL("Load model3: Error on line 37b");
   if ( !r.readUInt(&rc_value_4) )
      LOAD_FAIL("Load model3: Error on line 37c");
   if ( !r.readUInt(&rc_throttle_config) )
      LOAD_FAIL("Load model3: Error on line 37d");
   for ( int k = 0; k < 9; k++ )
      if ( !r.readUInt(&rc_reserved[k]) )
         LOAD_FAIL("Load model3: Error on line 37");
   if ( rc_value_1 < 50 || rc_value_1 > 5000 )
      rc_value_1 = 800;

   // From here on every missing value is replaced and the load goes on.
   if ( !r.skipToken() || !r.readBool(&developer_mode) )
   {
      log_softerror_and_alarm("Load model3: Error on line 39");
      developer_mode = false;
   }
   // A failure here is only logged. The three values are read again in the statistics block near
   // the end, which replaces them.
   if ( !r.readUInt(&stats_total_on_time) || !r.readUInt(&stats_total_flight_distance) ||
        !r.readUInt(&stats_total_value) )
      log_softerror_and_alarm("Load model3: Error on line 41");
   if ( !r.readUInt(&stats_current_on_time) || !r.readUInt(&stats_current_flight_time) ||
        !r.readUInt(&stats_current_flight_distance) )
      log_softerror_and_alarm("Load model3: Error on line 42");
   if ( !r.readUInt(&misc_value_1) )
      log_softerror_and_alarm("Load model5: Error on line extra 1");
   if ( !r.readInt(&priority_value_2) || !r.readInt(&priority_value_3) )
      log_softerror_and_alarm("Load model3: Error on extra line 2");
   if ( !r.readInt(&priority_value_1) )
      log_softerror_and_alarm("Load model3: Error on extra line 2b");
   {
      // The extra numbers go through locals, so misc_reserved changes only when the whole line
      // could be read.
      uint32_t r0 = 0, r1 = 0, r2 = 0;
      if ( !r.readUInt(&misc_value_3) || !r.readUInt(&r0) || !r.readUInt(&r1) || !r.readUInt(&r2) )
      {
         misc_value_3 = 0;
         log_softerror_and_alarm("Load model7: Error on line extra 3");
      }
      else
      {
         misc_reserved[0] = r0;
         misc_reserved[1] = r1;
         misc_reserved[2] = r2;
      }
   }

   // Audio: the first integer only marks that the audio lines and the layout flag lines follow.
   int32_t marker = 0;
   if ( r.readInt(&marker) )
   {
      audio_enabled = true;
      int32_t enabled = 0;
      if ( r.skipToken() && r.readInt(&enabled) )
      {
         int32_t option = 0;
         // audio_enabled and audio_option are taken over only after the whole audio line was read.
         // If the line is incomplete, audio_enabled stays true as set above, while volume and the
         // other direct targets may already have new values.
         if ( r.readInt(&option) && r.readInt(&audio_volume) && r.readInt(&audio_value) && r.readUInt(&audio_packing) )
         {
            audio_enabled = (0 != enabled);
            audio_option = (0 != option);
         }
      }
      // These values replace the layout 0 flags read earlier from the OSD block. An unreadable
      // layout is logged, and the loop goes on with the next one.
      for ( int l = 0; l < MODEL_MAX_OSD_LAYOUTS; l++ )
         if ( !r.readUInt(&osd_flags[l]) || !r.readUInt(&osd_flags2[l]) || !r.readUInt(&osd_flags3[l]) )
            log_softerror_and_alarm("Load model3: Error on extra line 2");
   }

   if ( !r.readUInt(&misc_value_2) )
      misc_value_2 = 0;

   // Absent hardware information is accepted and leaves empty lists, whereas counts that are
   // present but out of range fail the load: reading on with a wrong count would shift every later
   // value.
   if ( !r.skipToken() || !r.readInt(&hw_radio_interfaces_count) || !r.readInt(&i2c_busses_count) ||
        !r.readInt(&i2c_devices_count) || !r.readInt(&serial_ports_count) )
   {
      hw_radio_interfaces_count = 0;
      i2c_busses_count = 0;
      i2c_devices_count = 0;
      serial_ports_count = 0;
   }
   else
   {
      if ( i2c_busses_count < 0 || i2c_busses_count > MODEL_MAX_I2C_BUSSES || i2c_devices_count < 0 ||
           i2c_devices_count > MODEL_MAX_I2C_DEVICES || serial_ports_count < 0 ||
           serial_ports_count > MODEL_MAX_SERIAL_PORTS )
      {
         i2c_busses_count = 0;
         i2c_devices_count = 0;
         serial_ports_count = 0;
         LOAD_FAIL("Load model7: Error on hw info");
      }
      for ( int b = 0; b < i2c_busses_count; b++ )
         if ( !r.readInt(&i2c_bus_numbers[b]) )
            LOAD_FAIL("Load model7: Error on hw info");
      for ( int d = 0; d < i2c_devices_count; d++ )
         if ( !r.readInt(&i2c_device_bus_numbers[d]) || !r.readInt(&i2c_device_ids[d]) )
            LOAD_FAIL("Load model7: Error on hw info");
      for ( int s = 0; s < serial_ports_count; s++ )
      {
         // The token is limited to the size of the name field, so the copy below fits.
         if ( !r.readInt(&serial_port_flags[s]) || !r.readToken(szToken, sizeof(serial_port_names[s])) )
            LOAD_FAIL("Load model7: Error on hw info");
         strcpy(serial_port_names[s], szToken);
      }
   }

   if ( !r.readUInt(&stats_total_value) )
   {
      log_softerror_and_alarm("Load model7: missing extra data 0");
      stats_total_value = 0;
   }
   if ( !r.readUInt(&stats_current_on_time) || !r.readUInt(&stats_current_flight_time) ||
        !r.readUInt(&stats_current_flight_distance) || !r.readUInt(&stats_current_flight_mah) )
   {
      log_softerror_and_alarm("Load model7: missing extra data 1");
      stats_current_on_time = 0;
      stats_current_flight_time = 0;
      stats_current_flight_distance = 0;
   }
   if ( !r.readUInt(&stats_current_total_mah) || !r.readUInt(&stats_current_max_altitude) ||
        !r.readUInt(&stats_current_max_distance) || !r.readUInt(&stats_current_max_current) ||
        !r.readUInt(&stats_current_min_voltage) )
   {
      log_softerror_and_alarm("Load model7: missing extra data 2");
      stats_current_total_mah = 0;
      stats_current_max_altitude = 0;
      stats_current_max_distance = 0;
      stats_current_max_current = 0;
      // Back to the high start value, not 0, so that the next real reading becomes the minimum.
      stats_current_min_voltage = 100000;
   }
   if ( !r.readUInt(&stats_total_on_time) || !r.readUInt(&stats_total_flight_time) ||
        !r.readUInt(&stats_total_flight_distance) )
   {
      log_softerror_and_alarm("Load model7: missing extra data 3");
      stats_total_on_time = 0;
      stats_total_flight_time = 0;
      stats_total_flight_distance = 0;
   }
   if ( !r.readUInt(&stats_total_mah) || !r.readUInt(&stats_total_max_altitude) ||
        !r.readUInt(&stats_total_max_distance) || !r.readUInt(&stats_total_max_current) ||
        !r.readUInt(&stats_total_min_voltage) )
   {
      log_softerror_and_alarm("Load model7: missing extra data 4");
      stats_total_mah = 0;
      stats_total_max_altitude = 0;
      stats_total_max_distance = 0;
      stats_total_max_current = 0;
      stats_total_min_voltage = 100000;
   }

   if ( r.skipToken() && r.readToken(szToken, sizeof(camera_name)) )
   {
      strcpy(camera_name, szToken);
      // A lone "*" means no name. The test must precede the loop, which would otherwise turn it
      // into a single space.
      if ( 0 == strcmp(camera_name, "*") )
         camera_name[0] = 0;
      for ( char* p = camera_name; *p; p++ )
         if ( '*' == *p )
            *p = ' ';
   }
   else
   {
      log_softerror_and_alarm("Load model7: Error on extraline camname");
      camera_name[0] = 0;
   }

   // Cleared beforehand so that profiles not listed in the file do not keep flags from an earlier
   // load.
   for ( int k = 0; k < MODEL_MAX_VIDEO_LINK_PROFILES; k++ )
      video_link_profiles[k].flags = 0;
   uint32_t profilesCount = 0;
   if ( !r.skipToken() || !r.readUInt(&profilesCount) )
   {
      log_softerror_and_alarm("Load model7: Error: missing count of video link profiles");
      profilesCount = 0;
   }
   // Unlike the radio and hardware lists, a count that is too large is cut here and does not fail
   // the load. Nothing is read after this list, so unread entries cannot shift later values.
   if ( profilesCount > MODEL_MAX_VIDEO_LINK_PROFILES )
      profilesCount = MODEL_MAX_VIDEO_LINK_PROFILES;
   for ( uint32_t k = 0; k < profilesCount; k++ )
   {
      video_link_profile_t* p = &video_link_profiles[k];
      // Errors in a profile are logged, and the load still succeeds with whatever could be read.
      if ( !r.readUIntAsInt(&p->flags) || !r.readUIntAsInt(&p->bitrate) || !r.readUIntAsInt(&p->encoding_flags) )
         log_softerror_and_alarm("Load model7: Error on video link profiles 1");
      if ( !r.readInt(&p->data_packets) || !r.readInt(&p->ec_packets) || !r.readInt(&p->packet_length) ||
           !r.readInt(&p->fps) || !r.readInt(&p->keyframe) )
         log_softerror_and_alarm("Load model7: Error on video link profiles 2");
      if ( !r.readInt(&p->datarate) || !r.readInt(&p->h264_profile) || !r.readInt(&p->h264_level) ||
           !r.readInt(&p->intra_refresh) || !r.readInt(&p->fixed_qp) )
         log_softerror_and_alarm("Load model7: Error on video link profiles 3");
   }

   // The wide limits come first, then validate_settings applies its own checks to the finished
   // record.
   clampFinalV7(this);
   if ( telemetry_id_1 < 1 || telemetry_id_1 > 255 )
      telemetry_id_1 = 1;
   if ( telemetry_id_2 < 1 || telemetry_id_2 > 255 )
      telemetry_id_2 = 255;
   if ( 0 == telemetry_flags )
      telemetry_flags = 13;
   if ( (uint32_t)mode_value > 2 )
      mode_value = 1;
   validate_settings();
   return 1;
}

// Versions 5 and 6 share one reader: version 5 differs in its messages on the telemetry lines
// and discards the remote-control settings it read.
static int loadVersion5or6(Model* m, FILE* fd, int version)
{
   // Reads the older layout, which lacks frame flags and data rates per radio and has extra blocks
   // that are skipped. Fields without a counterpart in these files, such as the hardware lists,
   // the camera name and the link profiles, keep what the record held before. Returns 1 on success
   // and 0 on failure.
   ModelReader r{fd};
   char szToken[256];
   log_line("Loading model version %d", version);

   if ( !r.readToken(szToken, sizeof(szToken)) )
      LOAD_FAIL("Load model5: Error on line stamp");
   if ( !r.skipToken() || !r.readInt(&m->save_counter) )
      LOAD_FAIL("Load model3: Error on line save count");
   if ( !r.skipToken() || !r.readInt(&m->sw_version) || !r.readUInt(&m->vehicle_id) || !r.readUInt(&m->id_value) ||
        !r.readInt(&m->board_type) )
      LOAD_FAIL("Load model3: Error on line 1");
   if ( !r.readToken(szToken, sizeof(m->vehicle_name)) )
      LOAD_FAIL("Load model3: Error on line 2");
   strcpy(m->vehicle_name, szToken);
   if ( 0 == strcmp(m->vehicle_name, "*") )
      m->vehicle_name[0] = 0;
   for ( char* p = m->vehicle_name; *p; p++ )
      if ( '_' == *p )
         *p = ' ';

   // The two extra integers exist only in the old layout and are dropped to stay in step.
   if ( !r.readInt(&m->mode_value) || !r.readUInt(&m->camera_rc_control) || !r.readInt(&m->priority_value_4) ||
        !r.skipInt() || !r.skipInt() )
      LOAD_FAIL("Load model3: Error on line 3");
   if ( !r.readBool(&m->is_spectator) || !r.readU8(&m->vehicle_type) || !r.readUInt(&m->stats_total_flight_time) ||
        !r.readBool(&m->general_flag) )
      LOAD_FAIL("Load model3: Error on line 3b");
   if ( !r.skipToken() || !r.readInt(&m->nice_video) || !r.readInt(&m->cpu_value) || !r.readInt(&m->ionice_video) )
      LOAD_FAIL("Load model3: Error on line 4");
   if ( !r.readInt(&m->overclock_overvoltage) || !r.readInt(&m->overclock_arm_freq) ||
        !r.readInt(&m->overclock_gpu_freq) )
      log_softerror_and_alarm("Load model3: Error on line 5");

   if ( !r.skipToken() || !r.readInt(&m->radio_interfaces_count) )
      LOAD_FAIL("Load model3: Error on line 6");
   if ( m->radio_interfaces_count < 0 || m->radio_interfaces_count > MODEL_MAX_RADIO_INTERFACES )
   {
      const int count = m->radio_interfaces_count;
      m->radio_interfaces_count = 0;
      LOAD_FAIL("Load model3: Error on line 6 (%d radio interfaces)", count);
   }
   for ( int i = 0; i < m->radio_interfaces_count; i++ )
   {
      if ( !r.readUInt(&m->interface_flags[i]) || !r.readInt(&m->interface_frequency[i]) ||
           !r.readU8(&m->interface_supported_bands[i]) || !r.readUInt(&m->interface_type_and_driver[i]) )
         LOAD_FAIL("Load model3: Error on line 7");
      if ( !r.readToken(szToken, sizeof(szToken)) )
         LOAD_FAIL("Load model3: Error on line 7");
      takeMarkedText(m->interface_mac[i], sizeof(m->interface_mac[i]), szToken, 19);
      if ( !r.readToken(szToken, sizeof(szToken)) )
         LOAD_FAIL("Load model3: Error on line 7");
      takeMarkedText(m->interface_usb_port[i], sizeof(m->interface_usb_port[i]), szToken, 2);
   }
   if ( !r.readBool(&m->radio_flag) || !r.skipInt() || !r.readInt(&m->radio_tx_power) ||
        !r.readInt(&m->radio_slot_time) || !r.readInt(&m->radio_thresh62) )
      LOAD_FAIL("Load model3: Error on line 8");
   if ( !r.skipToken() || !r.skipInt() || !r.skipInt() || !r.skipInt() || !r.skipInt() )
      LOAD_FAIL("Load model3: Error on line 9");
   if ( !r.skipToken() || !r.readBool(&m->relay_flag_1) || !r.readBool(&m->relay_flag_2) ||
        !r.readUInt(&m->relay_value_1) || !r.readUInt(&m->relay_value_2) )
      LOAD_FAIL("Load model3: Error on line 10");

   // The controller's own interfaces, kept in these files by earlier software: skipped.
   int32_t controllerInterfaces = 0;
   if ( !r.skipToken() || !r.readInt(&controllerInterfaces) )
      LOAD_FAIL("Load model3: Error on line 11-1");
   // The count decides how many entries are skipped. If it is larger than the real list, one of
   // the reads fails and the load ends; a negative count skips nothing.
   for ( int i = 0; i < controllerInterfaces; i++ )
      if ( !r.skipInt() || !r.skipInt() || !r.skipInt() || !r.skipInt() || !r.skipToken() || !r.skipToken() )
         LOAD_FAIL("Load model3: Error on line 11-2");
   for ( int k = 0; k < 8; k++ )
      if ( !r.skipInt() )
         LOAD_FAIL("Load model3: Error on line 11-3");

   if ( !r.skipToken() || !r.readInt(&m->telemetry_value_1) || !r.readInt(&m->telemetry_value_2) ||
        !r.readInt(&m->telemetry_rate) || !r.readBool(&m->telemetry_option_2) || !r.readBool(&m->telemetry_option_1) )
      LOAD_FAIL("Load model3: Error on line 12");
   clampImmediateTelemetry(m);
   if ( !r.readInt(&m->telemetry_port_1) || !r.readUInt(&m->telemetry_baud_1) || !r.readInt(&m->telemetry_port_3) ||
        !r.readUInt(&m->telemetry_baud_3) )
   {
      if ( 6 == version )
         LOAD_FAIL("Load model6: Error on line 13");
      LOAD_FAIL("Load model3: Error on line 13");
   }
   if ( !r.readInt(&m->telemetry_id_1) || !r.readInt(&m->telemetry_id_2) || !r.readUInt(&m->telemetry_flags) )
   {
      if ( 6 == version )
         LOAD_FAIL("Load model6: Error on line 13b");
      LOAD_FAIL("Load model3: Error on line 13b");
   }
   if ( !r.readInt(&m->telemetry_port_2) || !r.readUInt(&m->telemetry_baud_2) )
      LOAD_FAIL("Load model3: Error on line 13b");
   if ( !r.skipInt() )
      LOAD_FAIL("Load model3: Error on line 13b");

   video_parameters_t* v = &m->video_params;
   if ( !r.skipToken() || !r.readBool(&v->option_1) || !r.readUInt(&v->data_packets) || !r.readUInt(&v->ec_packets) ||
        !r.readUInt(&v->packet_length) )
      LOAD_FAIL("Load model3: Error on line 14");
   if ( !r.readBool(&v->option_2) || !r.readUInt(&v->bitrate_2) || !r.readUInt(&v->bitrate) )
      LOAD_FAIL("Load model3: Error on line 15");
   if ( !r.readInt(&v->width) || !r.readInt(&v->height) || !r.readInt(&v->fps) || !r.readInt(&v->keyframe) )
      LOAD_FAIL("Load model3: Error on line 16");
   if ( !r.readBool(&m->use_fixed_qp) || !r.readInt(&m->fixed_qp_value) )
      LOAD_FAIL("Load model3: Error on line 17");
   if ( m->fixed_qp_value < 10 )
      m->fixed_qp_value = 10;
   if ( !r.readBool(&m->insert_headers) || !r.readInt(&m->h264_profile) || !r.readInt(&m->h264_level) ||
        !r.readInt(&m->intra_refresh) )
      LOAD_FAIL("Load model3: Error on line 18");
   if ( !r.readInt(&v->video_profile) || !r.readUInt(&v->encoding_flags) || !r.readBool(&m->encoder_flag) ||
        !r.readBool(&m->force_low_bitrate) )
      LOAD_FAIL("Load model3: Error on line 19");
   if ( v->video_profile < 1 || v->video_profile > 3 )
      v->video_profile = 2;
   if ( !r.readUInt(&m->encoder_value_1) || !r.readUInt(&m->encoder_value_2) )
      LOAD_FAIL("Load model3: Error on line 19b");

   if ( !r.skipToken() || !r.readInt(&m->camera_profile) )
      LOAD_FAIL("Load model3: Error on line 20");
   if ( !r.readU8(&m->camera_type) )
   {
      log_softerror_and_alarm("Load model3: Error on line 20b");
      m->camera_type = MODEL_CAMERA_TYPE_NONE;
   }
   for ( int p = 0; p < MODEL_MAX_CAMERA_PROFILES; p++ )
   {
      if ( !r.skipToken() )
         LOAD_FAIL("Load model3: Error on line 21");
      if ( !readCameraProfile(r, &m->camera_params[p], p, false) )
         return 0;
   }

   if ( !r.skipToken() || !r.readInt(&m->osd_layout) || !r.readBool(&m->osd_option_1) ||
        !r.readFloat(&m->osd_float_value) || !r.readBool(&m->osd_option_2) || !r.readBool(&m->osd_option_10) )
      LOAD_FAIL("Load model3: Error on line 29");
   if ( !r.readInt(&m->osd_value_1) || !r.readInt(&m->osd_value_2) || !r.readInt(&m->osd_value_3) ||
        !r.readBool(&m->osd_option_8) || !r.readInt(&m->osd_value_4) )
      LOAD_FAIL("Load model3: Error on line 30");
   if ( !r.readBool(&m->osd_option_3) || !r.readBool(&m->osd_option_4) || !r.readBool(&m->osd_option_5) ||
        !r.readBool(&m->osd_option_6) || !r.readBool(&m->osd_option_7) || !r.readBool(&m->osd_option_9) ||
        !r.readInt(&m->osd_value_5) )
      LOAD_FAIL("Load model3: Error on line 31");
   if ( m->osd_value_5 < 0 )
      m->osd_value_5 = 0;
   if ( m->osd_value_5 > 80 )
      m->osd_value_5 = 80;
   if ( !r.readUInt(&m->osd_flags[0]) || !r.readUInt(&m->osd_flags3[0]) )
      LOAD_FAIL("Load model3: Error on extra line 32");
   if ( !r.readUInt(&m->osd_flags2[0]) || !r.readUInt(&m->osd_flags_extra) )
      LOAD_FAIL("Load model3: Error on extra line 32");

   if ( !r.skipToken() || !r.readBool(&m->rc_option_1) || !r.readBool(&m->rc_option_2) || !r.readInt(&m->rc_value_2) ||
        !r.readInt(&m->rc_rate) )
      LOAD_FAIL("Load model3: Error on line 34");
   if ( (uint32_t)m->rc_value_2 > 2 )
      m->rc_value_2 = 1;
   if ( m->rc_rate < 2 || m->rc_rate > 200 )
      m->rc_rate = 35;
   if ( !r.readInt(&m->rc_input_type) )
      LOAD_FAIL("Load model3: Error on line 35");
   if ( !r.readInt(&m->rc_port_1) || !r.readLong(&m->rc_baud_1) || !r.readInt(&m->rc_port_2) ||
        !r.readLong(&m->rc_baud_2) )
      LOAD_FAIL("Load model3: Error on line 36");
   for ( int c = 0; c < MODEL_MAX_RC_CHANNELS; c++ )
   {
      if ( !r.readUInt(&m->rc_channel_input[c]) || !r.readU16(&m->rc_channel_mid[c]) ||
           !r.readU16(&m->rc_channel_min[c]) || !r.readU16(&m->rc_channel_max[c]) ||
           !r.readU16(&m->rc_channel_failsafe[c]) || !r.readU8u(&m->rc_channel_expo[c]) ||
           !r.readU8u(&m->rc_channel_flags[c]) )
         LOAD_FAIL("Load model6: Error on line 38");
   }
   if ( !r.readInt(&m->rc_value_1) || !r.readUInt(&m->rc_failsafe_type) || !r.readUInt(&m->rc_channels_count) )
      LOAD_FAIL("Load model3: Error on line 37a");
   if ( !r.readUInt(&m->rc_value_3) )
      LOAD_FAIL("Load model3: Error on line 37b");
   if ( !r.readUInt(&m->rc_value_4) )
      LOAD_FAIL("Load model3: Error on line 37c");
   // Version 7 has the throttle configuration before these values, the old layout does not, so
   // rc_throttle_config is not read here.
   for ( int k = 0; k < 9; k++ )
      if ( !r.readUInt(&m->rc_reserved[k]) )
         LOAD_FAIL("Load model3: Error on line 37");

   if ( !r.skipToken() || !r.readBool(&m->developer_mode) )
   {
      log_softerror_and_alarm("Load model3: Error on line 39");
      m->developer_mode = false;
   }
   if ( !r.readUInt(&m->stats_total_on_time) || !r.readUInt(&m->stats_total_flight_distance) ||
        !r.readUInt(&m->stats_total_value) )
      log_softerror_and_alarm("Load model3: Error on line 41");
   if ( !r.readUInt(&m->stats_current_on_time) || !r.readUInt(&m->stats_current_flight_time) ||
        !r.readUInt(&m->stats_current_flight_distance) )
      log_softerror_and_alarm("Load model3: Error on line 42");
   if ( !r.readUInt(&m->misc_value_1) )
      log_softerror_and_alarm("Load model5: Error on line extra 1");
   if ( !r.readInt(&m->priority_value_2) || !r.readInt(&m->priority_value_3) )
      log_softerror_and_alarm("Load model3: Error on extra line 2");
   if ( !r.readInt(&m->priority_value_1) )
      log_softerror_and_alarm("Load model3: Error on extra line 2b");
   if ( !r.skipInt() )
      log_softerror_and_alarm("Load model5: Error on line extra 3");

   if ( m->rc_value_1 < 50 || m->rc_value_1 > 5000 )
      m->rc_value_1 = 800;
   clampFinalV7(m);
   if ( m->telemetry_id_1 < 1 || m->telemetry_id_1 > 255 )
      m->telemetry_id_1 = 1;
   if ( m->telemetry_id_2 < 1 || m->telemetry_id_2 > 255 )
      m->telemetry_id_2 = 255;
   if ( 6 == version && 0 == m->telemetry_flags )
      m->telemetry_flags = 13;
   if ( (uint32_t)m->mode_value > 2 )
      m->mode_value = 1;
   // The port had to be read to keep the position but is not used; the default -1 replaces it.
   m->telemetry_port_2 = -1;
   // Must come after all remote control fields were read and checked, because it overwrites them.
   if ( 5 == version )
      m->resetRCParams();
   // Fills in what the old files do not contain. It covers all slots, not just those in use, and
   // marks every radio after the first as unused even if the file had other flags for it.
   for ( int i = 0; i < MODEL_MAX_RADIO_INTERFACES; i++ )
   {
      m->interface_frame_flags[i] = 64;
      m->interface_datarate_video[i] = 12;
      m->interface_datarate_data[i] = 6;
      if ( i > 0 )
         m->interface_flags[i] = RADIO_FLAGS_UNUSED;
   }
   // The OSD flags from the file are replaced by the defaults of all layouts.
   m->resetOSDFlags();
   m->misc_value_2 = 0;
   return 1;
}

int Model::loadVersion6(FILE* fd)
{
   return loadVersion5or6(this, fd, 6);
}

int Model::loadVersion5(FILE* fd)
{
   return loadVersion5or6(this, fd, 5);
}

// ===== Store: saving and loading one record =====

namespace {

// Copy of the flight counters, used to carry them over a load that should leave them alone.
struct StatsBlock
{
   // One element per counter; the order is set by the pointer lists in keepStats and restoreStats.
   uint32_t v[18];
};

void keepStats(const Model* m, StatsBlock* b)
{
   // This list must have the same counters in the same order as the one in restoreStats. A
   // difference would swap counters silently, since all of them have the same type.
   const uint32_t* src[18] = {
      &m->stats_current_on_time,       &m->stats_current_flight_time, &m->stats_current_flight_distance,
      &m->stats_current_flight_mah,    &m->stats_current_total_mah,   &m->stats_current_max_altitude,
      &m->stats_current_max_distance,  &m->stats_current_max_current, &m->stats_current_min_voltage,
      &m->stats_total_value,           &m->stats_total_on_time,       &m->stats_total_flight_time,
      &m->stats_total_flight_distance, &m->stats_total_mah,           &m->stats_total_max_altitude,
      &m->stats_total_max_distance,    &m->stats_total_max_current,   &m->stats_total_min_voltage};
   for ( int i = 0; i < 18; i++ )
      b->v[i] = *src[i];
}

void restoreStats(Model* m, const StatsBlock* b)
{
   // Mirror of the list in keepStats. A new counter needs an entry in both lists and a larger size
   // in StatsBlock and in both loops.
   uint32_t* dst[18] = {
      &m->stats_current_on_time,       &m->stats_current_flight_time, &m->stats_current_flight_distance,
      &m->stats_current_flight_mah,    &m->stats_current_total_mah,   &m->stats_current_max_altitude,
      &m->stats_current_max_distance,  &m->stats_current_max_current, &m->stats_current_min_voltage,
      &m->stats_total_value,           &m->stats_total_on_time,       &m->stats_total_flight_time,
      &m->stats_total_flight_distance, &m->stats_total_mah,           &m->stats_total_max_altitude,
      &m->stats_total_max_distance,    &m->stats_total_max_current,   &m->stats_total_min_voltage};
   for ( int i = 0; i < 18; i++ )
      *dst[i] = b->v[i];
}

// "config/x.mdl" -> "config/x.bak": the last three characters are replaced.
void makeBackupPath(const char* path, char* out, size_t size)
{
   // The copy is cut to the buffer size first, and the replacement then works on the copy. A path
   // shorter than three characters is returned unchanged, so the backup name would equal the main
   // name.
   snprintf(out, size, "%s", path);
   const size_t len = strlen(out);
   if ( len >= 3 )
      memcpy(out + len - 3, "bak", 3);
}

// Finishes a written model file: the data must be on the storage before the other copy of the
// pair is truncated, so a save that dies half-way always leaves one complete file. A full disk or
// an I/O error shows up in the stream state, the flush or the close.
bool finishFile(FILE* fd)
{
   // The error state is read before fclose, after which the stream may no longer be used. A
   // failure at one step does not skip the later ones, so the stream is closed in every case and
   // the caller must not touch it again.
   bool ok = (0 == ferror(fd));
   if ( 0 != fflush(fd) )
      ok = false;
   // Character devices and some file systems refuse fsync (EINVAL); that is no write failure.
   if ( 0 != fsync(fileno(fd)) && EINVAL != errno && EROFS != errno )
      ok = false;
   if ( 0 != fclose(fd) )
      ok = false;
   return ok;
}

// Reads the version line and dispatches to the reader. Returns the reader's result, 0 on failure;
// sets *version.
int loadOneFile(Model* m, const char* path, const char* logPath, int* version)
{
   FILE* fd = fopen(path, "r");
   if ( nullptr == fd )
      return 0;
   int ver = 0;
   // "%*s" consumes the keyword without being counted, so one converted value means that the
   // number was found.
   if ( 1 != fscanf(fd, "%*s %d", &ver) )
   {
      log_softerror_and_alarm("Load model: Error on version line. Invalid vehicle configuration file: %s", logPath);
      fclose(fd);
      return 0;
   }
   // An unknown version leaves the result at 0 and is reported like a damaged file.
   int result = 0;
   if ( 5 == ver )
      result = m->loadVersion5(fd);
   else if ( 6 == ver )
      result = m->loadVersion6(fd);
   else if ( 7 == ver )
      result = m->loadVersion7(path, fd);
   fclose(fd);
   if ( 0 == result )
   {
      log_softerror_and_alarm("Invalid vehicle configuration file: %s", logPath);
      return 0;
   }
   *version = ver;
   return result;
}

} // namespace

// Saves the record to path and to its .bak twin, in this order, and returns 1 only if both were
// completed. A result of 0 can therefore mean that the main file is complete and just the backup
// failed. save_counter is raised before writing, even if the save then fails; reloadIfChanged
// compares that number to notice a newer file.
int Model::saveToFile(const char* path, bool isOnController)
{
   save_counter++;
   if ( isOnController )
   {
      char szCommand[128];
      snprintf(szCommand, sizeof(szCommand), "mkdir -p config/models/history-%d", (int)vehicle_id);
      // The history directory is created on the controller only, with the vehicle id in its name.
      hw_execute_bash_command_silent(szCommand, nullptr);
   }
   // Changes the name in the record itself, not just in the file. As the readers turn underscores
   // into spaces, "a/b" is saved as "a_b" and loaded as "a b". The pointer limit ends the loop at
   // the end of the field if there is no terminator.
   for ( char* p = vehicle_name; p < vehicle_name + sizeof(vehicle_name) && *p; p++ )
      if ( '/' == *p || '.' == *p || '\\' == *p || '%' == *p || '?' == *p )
         *p = '_';

   FILE* fd = fopen(path, "w");
   if ( nullptr == fd )
   {
      log_softerror_and_alarm("Failed to save vehicle configuration to file: %s", path);
      return 0;
   }
   saveVersion7(path, fd, isOnController);
   // The backup keeps the previous good copy until the main file is complete on the storage.
   if ( !finishFile(fd) )
   {
      // Leaving here keeps the old backup untouched, which loadFromFile can still use when the
      // main file is incomplete.
      log_softerror_and_alarm("Failed to save vehicle configuration to file: %s", path);
      return 0;
   }

   hardware_sleep_ms(50);

   char szBackup[512];
   makeBackupPath(path, szBackup, sizeof(szBackup));
   fd = fopen(szBackup, "w");
   if ( nullptr == fd )
   {
      log_softerror_and_alarm("Failed to save vehicle configuration to file: %s", szBackup);
      return 0;
   }
   // The counter is not raised again, so main file and backup carry the same save number.
   saveVersion7(szBackup, fd, isOnController);
   if ( !finishFile(fd) )
   {
      log_softerror_and_alarm("Failed to save vehicle configuration to file: %s", szBackup);
      return 0;
   }
   log_line("Saved vehicle configuration to file: %s", path);
   return 1;
}

// Tries the main file, then the backup, then falls back to defaults. A nonzero result means that
// one of the files was loaded; 0 means that the record now holds defaults with a new vehicle id.
// With loadStats false, the flight counters end up as they were before the call in all three
// cases.
int Model::loadFromFile(const char* path, bool loadStats)
{
   char szBackup[512];
   makeBackupPath(path, szBackup, sizeof(szBackup));
   StatsBlock stats;
   // Taken before the first read attempt, because even a failed reader may already have
   // overwritten some counters.
   keepStats(this, &stats);

   int version = 0;
   int result = loadOneFile(this, path, path, &version);
   if ( 0 != result )
   {
      loaded_file_version = (uint32_t)version;
      if ( !loadStats )
         restoreStats(this, &stats);
   }
   else
   {
      result = loadOneFile(this, szBackup, szBackup, &version);
      if ( 0 == result )
      {
         if ( !loadStats )
            restoreStats(this, &stats);
         log_softerror_and_alarm("Failed to load vehicle configuration from file: %s (missing file, missing backup)",
                                 path);
         // resetToDefaults does not touch the counters, so the ones restored just above survive
         // it.
         resetToDefaults(true);
         return 0;
      }
      loaded_file_version = (uint32_t)version;
      log_softerror_and_alarm("Invalid main model file. Restoring from backup model file.");

      // Repair the main file from the backup (written as version 7).
      int again = 0;
      if ( 0 == loadOneFile(this, szBackup, szBackup, &again) )
         log_line("Failed to load backup model file for restoration.");
      else
      {
         // The kept counters must be back in the record before it is written, or the repaired file
         // would hold the backup's counters instead.
         if ( !loadStats )
            restoreStats(this, &stats);
         FILE* fd = fopen(path, "w");
         if ( nullptr == fd )
            log_line("Failed to load backup model file for restoration.");
         else
         {
            saveVersion7(path, fd, false);
            if ( finishFile(fd) )
               log_line("Restored main model file from backup model file.");
            else
               log_softerror_and_alarm("Failed to save vehicle configuration to file: %s", path);
         }
      }
      if ( !loadStats )
         restoreStats(this, &stats);
   }

   // Active frequencies and long name are not part of the file, so they are rebuilt from the
   // validated values. Validation has to come first, since it may correct a frequency that the
   // next step picks up.
   validate_settings();
   log_line("Loaded vehicle successfully from file: %s; version %d, vehicle name: [%s], is in control mode: %s", path,
            (int)loaded_file_version, vehicle_name, is_spectator ? "no" : "yes");
   compute_active_radio_frequencies(false);
   constructLongName();
   compute_video_profile_params(&video_params);
   return result;
}

// Reads just the head of the current vehicle file and loads it completely only when its save
// number differs from the record's. Returns 0 if the file cannot be opened, 1 if there is nothing
// to do, and otherwise the result of loadFromFile.
int Model::reloadIfChanged(bool loadStats)
{
   FILE* fd = fopen("config/current_vehicle.mdl", "r");
   if ( nullptr == fd )
      return 0;
   int version = 0, counter = 0;
   char szStamp[256];
   ModelReader r{fd};
   // Follows the first three lines of the file: keyword and version, stamp, keyword and save
   // number. A change to these lines in saveVersion7 must be repeated here.
   const bool ok = (1 == fscanf(fd, "%*s %d", &version)) && r.readToken(szStamp, sizeof(szStamp)) && r.skipToken() &&
                   (1 == fscanf(fd, "%d", &counter));
   fclose(fd);
   // A head that cannot be read counts as unchanged, so a file that is just being rewritten does
   // not replace the record.
   if ( !ok || counter == save_counter )
      return 1;
   return loadFromFile("config/current_vehicle.mdl", loadStats);
}

// ===== Store: controller and spectator model lists =====

#define MAX_MODELS           50
#define MAX_MODELS_SPECTATOR 10

// Controlled vehicles. Valid entries are 0 to sModelsCount - 1, and the entry number is also the
// number in the ctrl file name. Slots above the count may still hold a record, which is retired
// when the slot is used again.
static Model* spModels[MAX_MODELS];
static int sModelsCount = 0;
// Spectator vehicles, most recent first. When the list is full, a new entry pushes out the last
// one.
static Model* spModelsSpectator[MAX_MODELS_SPECTATOR];
static int sModelsSpectatorCount = 0;

// Records that left a list stay alive for the life of the program: a caller may still hold them.
// The list itself is never destroyed, so they stay reachable until the process ends.
static std::vector<Model*>* s_pRetiredModels = nullptr;

// Every record that is dropped from a slot must pass through here, because other code may still
// hold a pointer to it. Null is accepted, so callers need not check whether the slot was used.
static void retireModel(Model* model)
{
   if ( nullptr == model )
      return;
   if ( nullptr == s_pRetiredModels )
      s_pRetiredModels = new std::vector<Model*>();
   s_pRetiredModels->push_back(model);
}

int getModelsCount()
{
   return sModelsCount;
}

// Checks the index against the capacity and not against the count, so a slot above the count can
// return nullptr or a record that is no longer listed.
Model* getModelAtIndex(int index)
{
   if ( index < 0 || index >= MAX_MODELS )
      return nullptr;
   return spModels[index];
}

// Appends a record with defaults and a new id and returns it; the list keeps ownership. It is
// added in memory only, so saveModels must follow to make it last.
Model* addNewModel()
{
   // The list grows to at most 49 entries: with 48 the new record goes to index 48, with 49 the
   // result is nullptr.
   if ( sModelsCount > MAX_MODELS - 2 )
      return nullptr;
   log_line("Adding a new model in the models list...");
   sModelsCount++;
   // The slot just above the old count can still hold a record from a cleared list or an
   // incomplete load.
   retireModel(spModels[sModelsCount - 1]);
   Model* model = new Model();
   spModels[sModelsCount - 1] = model;
   model->resetToDefaults(true);
   log_line("Added a new model in the models list.");
   return model;
}

// Puts a record into a slot and hands it to the list, which may later retire it; the caller must
// not delete it. The count does not change, and the replaced record stays usable for those who
// still point to it.
void replaceModel(int index, Model* model)
{
   if ( index < 0 || index > MAX_MODELS - 2 )
      return;
   retireModel(spModels[index]);
   spModels[index] = model;
}

// Returns the first match in list order, or nullptr. Only entries below the count are searched.
Model* findModelWithId(uint32_t vehicleId)
{
   for ( int i = 0; i < sModelsCount; i++ )
      if ( nullptr != spModels[i] && spModels[i]->vehicle_id == vehicleId )
         return spModels[i];
   return nullptr;
}

// Finds the entry by vehicle id, not by pointer, so a copy of the record works as well. The list
// is then closed up and saved again, since file numbers follow the positions: after deleting entry
// 1 of 3, the former entry 2 is written to ctrl-1.mdl.
void deleteModel(Model* model)
{
   if ( nullptr == model )
   {
      log_softerror_and_alarm("Tried to delete a NULL model object.");
      return;
   }
   if ( 0 == sModelsCount )
   {
      log_softerror_and_alarm("Tried to delete a model when there are none in the list.");
      return;
   }
   int index = -1;
   for ( int i = 0; i < sModelsCount; i++ )
      if ( nullptr != spModels[i] && spModels[i]->vehicle_id == model->vehicle_id )
      {
         index = i;
         break;
      }
   if ( -1 == index )
   {
      log_softerror_and_alarm("Tried to delete a model that is not in the list.");
      return;
   }
   retireModel(spModels[index]);
   for ( int i = index; i < sModelsCount - 1; i++ )
      spModels[i] = spModels[i + 1];
   // After the shift the last slot repeats the pointer before it. Clearing it stops addNewModel
   // from retiring a record that is still listed.
   spModels[sModelsCount - 1] = nullptr;
   sModelsCount--;
   saveModels();
   // The current vehicle file is removed whichever vehicle was deleted.
   unlink("config/current_vehicle.mdl");
   log_line("Deleted current vehicle model file: %s", "config/current_vehicle.mdl");
}

// Only the counts go to 0. The records stay in their slots until those are reused, and the files
// on disk are not touched until the lists are saved again.
void deleteAllModels()
{
   sModelsCount = 0;
   sModelsSpectatorCount = 0;
}

// Writes the count and then one numbered file per entry. Files with higher numbers from a longer
// list remain on disk but are not read, because loadModels stops at the count. Failures of single
// files do not change the result.
int saveModels()
{
   log_line("Saving control models. Count: %d", sModelsCount);
   save_simple_config_fileI("config/current_vehicle_count.cfg", sModelsCount);
   for ( int i = 0; i < sModelsCount; i++ )
   {
      char szFile[64];
      snprintf(szFile, sizeof(szFile), "config/models/ctrl-%d.mdl", i);
      spModels[i]->saveToFile(szFile, true);
   }
   return 1;
}

int loadModels()
{
   int count = load_simple_config_fileI("config/current_vehicle_count.cfg", 0);
   log_line("Loading %d control models...", count);
   // The count file is not trusted beyond the list's capacity.
   if ( count > MAX_MODELS )
      count = MAX_MODELS;
   sModelsCount = 0;
   // Stops at the first file that cannot be loaded, so the valid entries stay contiguous from 0.
   // The record created for the failed file remains in its slot but is not counted. A count below
   // 1 loads nothing.
   for ( int i = 0; i < count; i++ )
   {
      retireModel(spModels[i]);
      spModels[i] = new Model();
      char szFile[64];
      snprintf(szFile, sizeof(szFile), "config/models/ctrl-%d.mdl", i);
      if ( 0 == spModels[i]->loadFromFile(szFile, true) )
         break;
      sModelsCount++;
   }
   log_line("Loaded %d controller models.", sModelsCount);
   return 1;
}

int getModelsSpectatorCount()
{
   return sModelsSpectatorCount;
}

// Unlike getModelAtIndex, this checks against the number of valid entries.
Model* getModelSpectator(int index)
{
   if ( index < 0 || index >= sModelsSpectatorCount )
      return nullptr;
   return spModelsSpectator[index];
}

// Returns the entry for a vehicle and places it at index 0. A known vehicle is moved there with
// its settings; otherwise a new record with defaults is created.
Model* addModelSpectator(uint32_t vehicleId)
{
   for ( int i = 0; i < sModelsSpectatorCount; i++ )
   {
      if ( nullptr != spModelsSpectator[i] && spModelsSpectator[i]->vehicle_id == vehicleId )
      {
         // The move changes the positions, so the record has to be fetched from index 0
         // afterwards.
         moveModelSpectatorToTop(i);
         return spModelsSpectator[0];
      }
   }
   // The shift below overwrites the last slot, so its record is retired first. With ten entries,
   // this is the one that was pushed furthest down.
   retireModel(spModelsSpectator[MAX_MODELS_SPECTATOR - 1]);
   for ( int i = MAX_MODELS_SPECTATOR - 1; i > 0; i-- )
      spModelsSpectator[i] = spModelsSpectator[i - 1];
   Model* model = new Model();
   spModelsSpectator[0] = model;
   // No id is generated here, because the given one is stored right after.
   model->resetToDefaults(false);
   model->vehicle_id = vehicleId;
   if ( sModelsSpectatorCount < MAX_MODELS_SPECTATOR )
      sModelsSpectatorCount++;
   return model;
}

// Rotates the part of the list up to index: A, B, C with index 2 becomes C, A, B. The order of the
// others is kept, and index 0 changes nothing.
void moveModelSpectatorToTop(int index)
{
   if ( index < 0 || index >= sModelsSpectatorCount )
      return;
   Model* model = spModelsSpectator[index];
   for ( int i = index; i > 0; i-- )
      spModelsSpectator[i] = spModelsSpectator[i - 1];
   spModelsSpectator[0] = model;
}

// No count is saved. loadModelsSpectator finds the end of the list at the first file that cannot
// be read.
int saveModelsSpectator()
{
   for ( int i = 0; i < sModelsSpectatorCount; i++ )
   {
      char szFile[64];
      snprintf(szFile, sizeof(szFile), "config/models/spect-%d.mdl", i);
      spModelsSpectator[i]->saveToFile(szFile, true);
   }
   return 1;
}

int loadModelsSpectator()
{
   sModelsSpectatorCount = 0;
   while ( true )
   {
      retireModel(spModelsSpectator[sModelsSpectatorCount]);
      spModelsSpectator[sModelsSpectatorCount] = new Model();
      char szFile[64];
      snprintf(szFile, sizeof(szFile), "config/models/spect-%d.mdl", sModelsSpectatorCount);
      // The access test comes first, because loadFromFile on an absent file would try the backup,
      // log an error and reset the record. The slot used for the failed attempt keeps a record
      // that is not counted.
      if ( 0 != access(szFile, R_OK) || 0 == spModelsSpectator[sModelsSpectatorCount]->loadFromFile(szFile, true) )
         break;
      sModelsSpectatorCount++;
      // Leaves before the next pass could index past the last slot.
      if ( sModelsSpectatorCount >= MAX_MODELS_SPECTATOR )
         break;
   }
   log_line("Loaded %d spectator models.", sModelsSpectatorCount);
   return 1;
}

// Saves a record to the files of the list entries that describe the same vehicle in the same role,
// and refreshes those entries from the files. Id and spectator flag must both match, so a vehicle
// present in both lists is updated only where the role agrees. Without a match nothing is written.
void saveModel(Model* model)
{
   if ( nullptr == model )
      return;
   for ( int i = 0; i < sModelsCount; i++ )
   {
      if ( nullptr == spModels[i] || spModels[i]->vehicle_id != model->vehicle_id ||
           spModels[i]->is_spectator != model->is_spectator )
         continue;
      log_line("Found matching controller vehicle in list.");
      char szFile[64];
      snprintf(szFile, sizeof(szFile), "config/models/ctrl-%d.mdl", i);
      model->saveToFile(szFile, true);
      // Reading the file back brings the new settings into the listed record, and loadStats false
      // keeps the entry's own flight counters.
      spModels[i]->loadFromFile(szFile, false);
   }
   for ( int i = 0; i < sModelsSpectatorCount; i++ )
   {
      if ( nullptr == spModelsSpectator[i] || spModelsSpectator[i]->vehicle_id != model->vehicle_id ||
           spModelsSpectator[i]->is_spectator != model->is_spectator )
         continue;
      log_line("Found matching spectator vehicle in list.");
      char szFile[64];
      snprintf(szFile, sizeof(szFile), "config/models/spect-%d.mdl", i);
      model->saveToFile(szFile, true);
      spModelsSpectator[i]->loadFromFile(szFile, false);
   }
}

// Writes the current vehicle file and then updates the matching list entry. The result covers only
// the current vehicle file.
int saveAsCurrentModel(Model* model)
{
   if ( nullptr == model )
      return 0;
   log_line("Saving model id %u as current model", model->vehicle_id);
   const int result = model->saveToFile("config/current_vehicle.mdl", true);
   saveModel(model);
   return result;
}

// ===== Names, flight modes and telemetry mapping =====

static const char* s_szFlightModeShort[] = {"NONE", "MAN",  "STAB", "ALTH", "LOIT", "RTL",  "LAND", "POSH", "TUNE",
                                            "ACRO", "FBWA", "FBWB", "CRUS", "TKOF", "NONE", "RATE", "HORZ", "CIRC",
                                            "AUTO", "NONE", "QSTB", "QHVR", "QLTR", "QLND", "QRTL"};

// Must have the same order as the short names, since one mode number indexes both tables. Entries
// 14 and 19 are "None" in both and keep the later numbers in place.
static const char* s_szFlightModeLong[] = {"None",
                                           "Manual",
                                           "Stabilize",
                                           "Altitude Hold",
                                           "Loiter",
                                           "Return to Launch",
                                           "Land",
                                           "Position Hold",
                                           "Auto Tune",
                                           "Acrobatic",
                                           "Fly by Wire A",
                                           "Fly by Wire B",
                                           "Cruise",
                                           "Take Off",
                                           "None",
                                           "Rate",
                                           "Horizon",
                                           "Circle",
                                           "Auto",
                                           "None",
                                           "Q-Stabilize",
                                           "Q-Hover",
                                           "Q-Loiter",
                                           "Q-Land",
                                           "Q-Return To Launch"};

// Both arrays hold pointers, so equal sizes mean equal numbers of entries. The order is not
// checked.
static_assert(sizeof(s_szFlightModeShort) == sizeof(s_szFlightModeLong), "one long name per short name");

// Numbers beyond the table give "NONE", so the result can be printed without a check.
const char* model_getShortFlightMode(uint8_t mode)
{
   if ( mode >= sizeof(s_szFlightModeShort) / sizeof(s_szFlightModeShort[0]) )
      return s_szFlightModeShort[0];
   return s_szFlightModeShort[mode];
}

const char* model_getLongFlightMode(uint8_t mode)
{
   if ( mode >= sizeof(s_szFlightModeLong) / sizeof(s_szFlightModeLong[0]) )
      return s_szFlightModeLong[0];
   return s_szFlightModeLong[mode];
}

// Channel names are at most 31 characters even for the largest channel numbers.
#define MODEL_RC_CHANNEL_NAME_SIZE 32

// Writes the display name of a 0-based channel; out must have MODEL_RC_CHANNEL_NAME_SIZE bytes.
// Channel 0 gives "Ch 1 [AEL]:" and channel 4 gives "Ch 5 [AUX1]:". A negative channel yields an
// empty string.
void Model::get_rc_channel_name(int channel, char* out)
{
   if ( NULL == out )
      return;
   out[0] = 0;
   if ( channel < 0 )
      return;

   // The 1-based number is computed wide so that the largest channel index cannot overflow.
   const long long number = (long long)channel + 1;
   static const char* s_szStickNames[] = {"AEL", "ELV", "THR", "RUD"};
   if ( channel < 4 )
      snprintf(out, MODEL_RC_CHANNEL_NAME_SIZE, "Ch %lld [%s]:", number, s_szStickNames[channel]);
   else
      snprintf(out, MODEL_RC_CHANNEL_NAME_SIZE, "Ch %lld [AUX%d]:", number, channel - 3);

   // Each byte of camera_rc_control holds a 1-based channel in its low five bits, and 0 means not
   // assigned. With 0x00080706, pitch is on channel 6, roll on 7 and yaw on 8, so index 5 is shown
   // as "Ch 6 [CAM P]:".
   const int pitch = (int)(camera_rc_control & 0x1F);
   const int roll = (int)((camera_rc_control >> 8) & 0x1F);
   const int yaw = (int)((camera_rc_control >> 16) & 0x1F);
   // A camera function replaces the stick or AUX name written above. If several functions share a
   // channel, the last test that matches decides, so yaw wins over roll and roll over pitch.
   if ( (0 != pitch) && (channel == pitch - 1) )
      snprintf(out, MODEL_RC_CHANNEL_NAME_SIZE, "Ch %lld [CAM P]:", number);
   if ( (0 != roll) && (channel == roll - 1) )
      snprintf(out, MODEL_RC_CHANNEL_NAME_SIZE, "Ch %lld [CAM R]:", number);
   if ( (0 != yaw) && (channel == yaw - 1) )
      snprintf(out, MODEL_RC_CHANNEL_NAME_SIZE, "Ch %lld [CAM Y]:", number);
}

typedef t_packet_header_zarn_telemetry_extended t_tel_ext;

// Fills in the header fields that come from the record and leaves the others to the caller.
// populateFromVehicleTelemetryData is the receiving side, so the order of the frequencies must be
// the same in both.
void Model::populateVehicleTelemetryData(t_packet_header_zarn_telemetry_extended* header)
{
   if ( NULL == header )
      return;
   // 0 serves as "not computed yet". Once a primary frequency is known it is not refreshed here,
   // so code that changes the interfaces has to call compute_active_radio_frequencies itself.
   if ( 0 == active_frequency_primary )
      compute_active_radio_frequencies(false);

   // At most 15 characters of the name, zero-padded, the last byte always 0.
   uint8_t* h = (uint8_t*)header;
   uint8_t* name = h + offsetof(t_tel_ext, vehicle_name);
   memset(name, 0, ZARN_TELEMETRY_NAME_LENGTH);
   memcpy(name, vehicle_name, strnlen(vehicle_name, ZARN_TELEMETRY_NAME_LENGTH - 1));

   memcpy(h + offsetof(t_tel_ext, vehicle_id), &vehicle_id, sizeof(uint32_t));
   h[offsetof(t_tel_ext, vehicle_type)] = vehicle_type;

   const uint16_t frequencies[ZARN_TELEMETRY_FREQUENCIES] = {
      (uint16_t)active_frequency_primary, (uint16_t)active_frequency_secondary, (uint16_t)active_frequency_video,
      (uint16_t)active_frequency_data};
   memcpy(h + offsetof(t_tel_ext, radio_frequencies), frequencies, sizeof(frequencies));

   uint16_t flags = 0;
   memcpy(&flags, h + offsetof(t_tel_ext, flags), sizeof(flags));
   // Only the exchange bits are replaced; the rest of the flag word stays as the caller set it.
   flags &= (uint16_t)~ZARN_TELEMETRY_FLAG_MODEL_EXCHANGE;
   flags |= (uint16_t)(telemetry_flags & ZARN_TELEMETRY_FLAG_MODEL_EXCHANGE);
   memcpy(h + offsetof(t_tel_ext, flags), &flags, sizeof(flags));
}

// Updates a record from a received header: identity, software version and radio links. Settings
// that the header does not carry are left alone.
void Model::populateFromVehicleTelemetryData(t_packet_header_zarn_telemetry_extended* header)
{
   if ( NULL == header )
      return;
   // The header arrived over the air: the name is taken up to its first zero and at most
   // 15 characters, whatever the sender put in the field.
   const uint8_t* h = (const uint8_t*)header;
   memcpy(&vehicle_id, h + offsetof(t_tel_ext, vehicle_id), sizeof(uint32_t));
   const char* name = (const char*)(h + offsetof(t_tel_ext, vehicle_name));
   const size_t nameLength = strnlen(name, ZARN_TELEMETRY_NAME_LENGTH - 1);
   memcpy(vehicle_name, name, nameLength);
   vehicle_name[nameLength] = 0;
   vehicle_type = h[offsetof(t_tel_ext, vehicle_type)];

   uint16_t flags = 0;
   memcpy(&flags, h + offsetof(t_tel_ext, flags), sizeof(flags));
   telemetry_flags &= ~(uint32_t)ZARN_TELEMETRY_FLAG_MODEL_EXCHANGE;
   telemetry_flags |= (uint32_t)(flags & ZARN_TELEMETRY_FLAG_MODEL_EXCHANGE);

   const int version = h[offsetof(t_tel_ext, version)];
   log_line("populateFromVehicleTelemetryData: telemetry sw version: %d.%d", version / 16, version % 16);
   // The high four bits are the major and the low four bits the minor version. 0x74 is 116, so 116
   // / 16 = 7 and 116 % 16 = 4, stored as 7 * 256 + 4 * 10 = 1832. A version of 0 keeps the known
   // software version.
   if ( 0 != version )
   {
      sw_version = (version / 16) * 256 + (version % 16) * 10;
      log_line("populateFromVehicleTelemetryData: set sw version to: %d.%d", sw_version / 256, (sw_version % 256) / 10);
   }

   uint16_t frequencies[ZARN_TELEMETRY_FREQUENCIES];
   memcpy(frequencies, h + offsetof(t_tel_ext, radio_frequencies), sizeof(frequencies));
   active_frequency_primary = frequencies[0];
   active_frequency_secondary = frequencies[1];
   active_frequency_video = frequencies[2];
   active_frequency_data = frequencies[3];
   active_frequency_relay = 0;

   // Starts with one interface carrying video and data. The branch below divides the work when the
   // header names a second frequency.
   interface_frequency[0] = active_frequency_primary;
   interface_flags[0] = RADIO_FLAGS_VIDEO_AND_DATA;
   radio_interfaces_count = 1;
   // Same rule as in compute_active_radio_frequencies: equal frequencies count as one link. With
   // 5745 and 5785 the record gets two interfaces, data on 5745 and video on 5785.
   if ( active_frequency_secondary == active_frequency_primary )
      active_frequency_secondary = 0;
   else if ( 0 != active_frequency_secondary )
   {
      interface_frequency[1] = active_frequency_secondary;
      interface_flags[1] = RADIO_FLAGS_VIDEO;
      interface_flags[0] = RADIO_FLAGS_DATA;
      radio_interfaces_count = 2;
   }
   // Name and type have both changed by now, so the cached text is rebuilt last.
   constructLongName();
}

// Flight-controller header fields, read at their byte offsets (the header is unaligned).
static uint16_t _fc_u16(const t_packet_header_fc_telemetry* fc, size_t offset)
{
   // Copied byte by byte, because a direct 16-bit access to an unaligned address is not allowed on
   // every processor.
   uint16_t value = 0;
   memcpy(&value, (const uint8_t*)fc + offset, sizeof(value));
   return value;
}

static uint32_t _fc_u32(const t_packet_header_fc_telemetry* fc, size_t offset)
{
   uint32_t value = 0;
   memcpy(&value, (const uint8_t*)fc + offset, sizeof(value));
   return value;
}

// A distance sum from telemetry may leave the counter's range (the speed encodes values
// below zero): saturate instead of converting an out-of-range double.
static uint32_t _stats_to_u32(double value)
{
   // Written as a negated test so that NaN, for which every comparison is false, also ends up as
   // 0.
   if ( !(value > 0.0) )
      return 0;
   if ( value >= 4294967295.0 )
      return 0xFFFFFFFFu;
   return (uint32_t)value;
}

// Updates the extremes of the current session first and then raises or lowers the totals from
// them. It can be called for each received header, since it counts nothing.
void Model::updateStatsMaxCurrentVoltage(t_packet_header_fc_telemetry* fc)
{
   if ( NULL == fc )
      return;
   const uint32_t current = _fc_u16(fc, offsetof(t_packet_header_fc_telemetry, current));
   const uint32_t voltage = _fc_u16(fc, offsetof(t_packet_header_fc_telemetry, voltage));
   if ( current > stats_current_max_current )
      stats_current_max_current = current;
   // Readings of 1000 or less are ignored; otherwise a header without a voltage (0) would become
   // the lowest value and stay there.
   if ( (voltage > 1000) && (voltage < stats_current_min_voltage) )
      stats_current_min_voltage = voltage;
   if ( stats_total_max_current < stats_current_max_current )
      stats_total_max_current = stats_current_max_current;
   if ( stats_total_min_voltage > stats_current_min_voltage )
      stats_total_min_voltage = stats_current_min_voltage;
}

// Expects to be called once per second, because it adds one to the time counters and treats
// current and speed as the amount for one second. On-time, consumption and extremes count whenever
// it runs; flight time, flight consumption and flight distance count only when armed.
void Model::updateStatsEverySecond(t_packet_header_fc_telemetry* fc)
{
   if ( NULL == fc )
      return;
   stats_current_on_time++;
   stats_total_on_time++;
   updateStatsMaxCurrentVoltage(fc);

   // One second at a current in hundredths of an ampere is current / 360 mAh, as an hour has 3600
   // seconds. A raw 1800 adds 5. The division is integral, so fractions are dropped.
   const uint32_t mah = _fc_u16(fc, offsetof(t_packet_header_fc_telemetry, current)) / 360;
   stats_current_total_mah += mah;
   stats_total_mah += mah;

   const size_t altitudeOffset = osd_option_2 ? offsetof(t_packet_header_fc_telemetry, altitude)
                                              : offsetof(t_packet_header_fc_telemetry, altitude_2);
   // The value is sent in hundredths with 1000 added, so that negative altitudes fit an unsigned
   // field: a raw 105000 is 1050 - 1000 = 50.
   const double altitude = _fc_u32(fc, altitudeOffset) / 100.0 - 1000.0;
   if ( stats_current_max_altitude < altitude )
      stats_current_max_altitude = _stats_to_u32(altitude);

   const double distance = _fc_u32(fc, offsetof(t_packet_header_fc_telemetry, distance)) / 100.0;
   if ( distance > stats_current_max_distance )
      stats_current_max_distance = _stats_to_u32(distance);

   // The totals are raised before the armed check below, so extremes seen while disarmed count as
   // well.
   if ( stats_total_max_altitude < stats_current_max_altitude )
      stats_total_max_altitude = stats_current_max_altitude;
   if ( stats_total_max_distance < stats_current_max_distance )
      stats_total_max_distance = stats_current_max_distance;

   const uint8_t fcFlags = ((const uint8_t*)fc)[offsetof(t_packet_header_fc_telemetry, flags)];
   if ( !(fcFlags & FC_TELEMETRY_FLAG_ARMED) )
      return;
   // Flight counters wait until the arm counter has passed 2, which leaves out the first moments
   // after arming.
   if ( _fc_u32(fc, offsetof(t_packet_header_fc_telemetry, arm_counter)) <= 2 )
      return;

   stats_current_flight_time++;
   stats_total_flight_time++;
   stats_current_flight_mah += mah;

   // Same offset encoding as the altitude, then converted to centimetres. A raw 101500 is 15 m/s,
   // so 1500 is added for this second. A speed below zero reduces the sum, and _stats_to_u32 stops
   // it at 0.
   const double speedCmPerSecond =
      (_fc_u32(fc, offsetof(t_packet_header_fc_telemetry, speed)) / 100.0 - 1000.0) * 100.0;
   stats_current_flight_distance = _stats_to_u32(stats_current_flight_distance + speedCmPerSecond);
   stats_total_flight_distance = _stats_to_u32(stats_total_flight_distance + speedCmPerSecond);
}

// ============================================================================================
// Camera and video encoder flags: the capture tool options built from the model, the firmware
// white-balance switch and the camera profile names.
// ============================================================================================

#include <stdarg.h>

namespace {

// Appends a formatted piece to a flags buffer of MODEL_FLAGS_BUFFER_SIZE bytes. A piece that would
// not fit whole is left out, so the buffer never overflows and never ends in half an option (a huge
// gain read from a damaged file prints a long number with "%.1f").
void appendFlag(char* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void appendFlag(char* out, const char* format, ...)
{
   // The buffer must already hold a terminated string, which is why callers set the first byte to
   // 0 before the first call.
   size_t used = strnlen(out, MODEL_FLAGS_BUFFER_SIZE - 1);
   char piece[MODEL_FLAGS_BUFFER_SIZE];
   va_list args;
   va_start(args, format);
   int len = vsnprintf(piece, sizeof(piece), format, args);
   va_end(args);
   // vsnprintf returns the full length even if the text was cut, so a piece that is too long is
   // recognised here. Equality is refused too, because the terminator needs the last byte.
   if ( len < 0 || used + (size_t)len >= MODEL_FLAGS_BUFFER_SIZE )
      return;
   memcpy(out + used, piece, (size_t)len + 1);
}

const char* optionFromTable(const char* const* table, int count, int value)
{
   // Returns nullptr for a value outside the table. The callers then leave the option out, and the
   // capture tool uses its own default.
   return (value >= 0 && value < count) ? table[value] : nullptr;
}

const camera_parameters_t* activeCameraProfile(const Model* pModel)
{
   // An invalid profile number falls back to profile 0 without changing the record, so the options
   // can still be built.
   int profile = pModel->camera_profile;
   if ( profile < 0 || profile >= MODEL_MAX_CAMERA_PROFILES )
      profile = 0;
   return &pModel->camera_params[profile];
}

} // namespace

// Builds the image options from the active camera profile; out needs MODEL_FLAGS_BUFFER_SIZE
// bytes. The default profile starts with "-br 47 -co 10 -sa -20 -sh 10", since contrast,
// saturation and sharpness are stored with an offset.
void Model::getCameraFlags(char* out)
{
   if ( nullptr == out )
      return;
   out[0] = 0;
   const camera_parameters_t* p = activeCameraProfile(this);

   appendFlag(out, "-br %d -co %d -sa %d -sh %d", (int)p->brightness, (int)p->contrast - 50, (int)p->saturation - 100,
              (int)p->sharpness - 100);
   // VEYE cameras are flipped through their own configuration script.
   if ( !isCameraVeye() && p->flip_image )
      appendFlag(out, " -vf -hf");
   if ( p->vstab )
      appendFlag(out, " -vs");
   // Stored 1 to 21 stands for -10 to +10, so 11 means no correction. 0 means not set and produces
   // no option.
   if ( p->ev >= 1 && p->ev <= 21 )
      appendFlag(out, " -ev %d", (int)p->ev - 11);
   if ( 0 != p->iso )
      appendFlag(out, " -ISO %d", (int)p->iso);
   // The record holds the denominator of the exposure time and the tool expects microseconds: 250
   // gives 1000000 / 250 = 4000. The test for 0 also prevents a division by zero.
   if ( 0 != p->shutter_speed )
      appendFlag(out, " -ss %d", (int)(1000000 / p->shutter_speed));

   // The position in each table is the value stored in the profile, so entries must not be
   // reordered. The defaults 2, 2, 1 and 2 select medium compression, backlight exposure,
   // automatic white balance and backlit metering.
   static const char* const s_DRC[] = {" -drc off", " -drc low", " -drc med", " -drc high"};
   static const char* const s_Exposure[] = {" -ex auto",     " -ex night",    " -ex backlight", " -ex sports",
                                            " -ex verylong", " -ex fixedfps", " -ex antishake", " -ex off"};
   static const char* const s_AWB[] = {" -awb off",   " -awb auto",    " -awb sun",      " -awb cloud",
                                       " -awb shade", " -awb horizon", " -awb grayworld"};
   static const char* const s_Metering[] = {" -mm average", " -mm spot", " -mm backlit", " -mm matrix"};
   const char* option;
   if ( nullptr != (option = optionFromTable(s_DRC, 4, p->drc)) )
      appendFlag(out, "%s", option);
   if ( nullptr != (option = optionFromTable(s_Exposure, 8, p->exposure)) )
      appendFlag(out, "%s", option);
   if ( nullptr != (option = optionFromTable(s_AWB, 7, p->whitebalance)) )
      appendFlag(out, "%s", option);
   if ( nullptr != (option = optionFromTable(s_Metering, 4, p->metering)) )
      appendFlag(out, "%s", option);

   // Fixed gains are passed only with white balance off, when nothing else sets the colours. The
   // tool expects red before blue, while the file stores blue first.
   if ( 0 == p->whitebalance )
   {
      appendFlag(out, " -ag %.1f", (double)p->analog_gain);
      appendFlag(out, " -awbg %.1f,%.1f", (double)p->awb_gain_r, (double)p->awb_gain_b);
   }
   if ( developer_mode )
      appendFlag(out, " -a \"DEV\"");
}

// Builds the encoder options from the record; out needs MODEL_FLAGS_BUFFER_SIZE bytes. The size
// and rate piece is written first, and each later option is left out if its value has no table
// entry.
void Model::getVideoFlags(char* out)
{
   if ( nullptr == out )
      return;
   out[0] = 0;
   char szBitrate[32];
   // The low bitrate switch overrides the configured rate for this output only; the stored bitrate
   // is not changed.
   snprintf(szBitrate, sizeof(szBitrate), "-b %d", force_low_bitrate ? 500000 : (int)video_params.bitrate);

   // Type 4 is given a mode number in place of width and height: 1 for widths up to 1280,
   // otherwise 0.
   if ( 4 == camera_type )
      appendFlag(out, "-cd H264 -n -fl -md %d -fps %d -g %d %s", (video_params.width <= 1280) ? 1 : 0,
                 (int)video_params.fps, (int)video_params.keyframe, szBitrate);
   else
      appendFlag(out, "-cd H264 -n -fl -w %d -h %d -fps %d -g %d %s", (int)video_params.width, (int)video_params.height,
                 (int)video_params.fps, (int)video_params.keyframe, szBitrate);
   if ( use_fixed_qp )
      appendFlag(out, " -qp %d", (int)fixed_qp_value);
   if ( insert_headers )
      appendFlag(out, " -ih");

   // Indexed by the stored numbers. The defaults 2, 2 and 0 select the high profile, level 4.2 and
   // cyclic refresh.
   static const char* const s_Profile[] = {" -pf baseline", " -pf main", " -pf high", " -pf extended"};
   static const char* const s_Level[] = {" -lev 4", " -lev 4.1", " -lev 4.2"};
   static const char* const s_IntraRefresh[] = {" -if cyclic", " -if adaptive", " -if both", " -if cyclicrows"};
   const char* option;
   if ( nullptr != (option = optionFromTable(s_Profile, 4, h264_profile)) )
      appendFlag(out, "%s", option);
   if ( nullptr != (option = optionFromTable(s_Level, 3, h264_level)) )
      appendFlag(out, "%s", option);
   if ( nullptr != (option = optionFromTable(s_IntraRefresh, 4, intra_refresh)) )
      appendFlag(out, "%s", option);

   if ( activeCameraProfile(this)->flags & 0x01 )
      appendFlag(out, " -md 1");
}

// Bit 0x02 of the active profile's flags selects mode 0 of the firmware white balance, otherwise
// mode 1. The output of the command is discarded, so a failure is not noticed here.
void Model::setAWBMode()
{
   if ( activeCameraProfile(this)->flags & 0x02 )
      hw_execute_bash_command("vcdbg set awb_mode 0 > /dev/null 2>&1", nullptr);
   else
      hw_execute_bash_command("vcdbg set awb_mode 1 > /dev/null 2>&1", nullptr);
}

// Index 2 is the profile that resetCameraToDefaults and validate_camera_settings reserve for HDMI
// sources. Numbers outside 0 to 2 are shown as "Normal".
const char* model_getCameraProfileName(int index)
{
   switch ( index )
   {
      case 0: return "A";
      case 1: return "B";
      case 2: return "HDMI";
      default: return "Normal";
   }
}
