// The model record: construction, resets, hardware fill-in, validation and accessors.
#include "base/models.h"

#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <unistd.h>

#include "base/base.h"
#include "base/camera_types.h"
#include "base/config.h"
#include "base/hw_procs.h"
#include "base/i2c.h"
#include "base/utils.h"

// Indexed by vehicle_type. Entry 0 doubles as the fallback word: getVehicleType returns it for 0
// and for anything above 6, so a new word needs the range check there widened too.
static const char* s_szVehicleTypeWords[] = {"vehicle", "drone", "airplane", "helicopter", "car", "boat", "robot"};

Model::Model()
{
   // A plain value type: every field not named below starts at 0.
   memset((void*)this, 0, sizeof(*this));
   camera_type = MODEL_CAMERA_TYPE_NONE;
   save_counter = 0;
   loaded_file_version = 0;
   radio_interfaces_count = 0;
   // A minimum has to start above real readings. Left at the 0 from the memset, no later voltage
   // could be lower than it.
   stats_current_min_voltage = 100000;
   stats_total_min_voltage = 100000;
   // Comes last because it reads vehicle_type and vehicle_name. Both are 0 here, so the stored
   // text is "vehicle No Name".
   constructLongName();
}

// Rebuilds the whole record in dependency order: identity first, then detected hardware and radio,
// then video, camera, OSD, audio, RC and telemetry. The video step copies a data rate that the
// radio step fills in, so the two cannot be swapped. With generateNewId false, vehicle_id survives
// the reset and the rest goes back to defaults.
void Model::resetToDefaults(bool generateNewId)
{
   log_line("Reseting vehicle settings to default.");
   vehicle_name[0] = 0;
   loaded_file_version = 0;
   // The seed below is the microsecond part of the clock. The short sleep makes sure that two
   // resets in quick succession do not read the same value.
   hardware_sleep_ms(2);
   struct timeval tv;
   gettimeofday(&tv, nullptr);
   srand((unsigned int)tv.tv_usec);

   // generateUID draws from rand, so this has to stay after the srand call above.
   if ( generateNewId )
      generateUID();
   else
      log_line("Reusing the same unique vehicle ID (%u).", vehicle_id);

   sw_version = MODEL_SW_VERSION;
   board_type = 0;
   id_value = 0;
   // The version is packed with the major number in the second byte and the minor number in the
   // lowest byte, so 0x0203 would log as 2.3.
   log_line("SW Version: %d.%d", (MODEL_SW_VERSION >> 8) & 0xFF, MODEL_SW_VERSION & 0xFF);

   is_spectator = true;
   vehicle_type = 1;
   // The long name is a stored copy, so it is rebuilt once the name is cleared and the type set.
   // The result here is "drone No Name".
   constructLongName();

   misc_value_3 = 0;
   misc_value_2 = 0;
   radio_interfaces_count = 0;
   populateHWInfo();
   // Ends in validate_settings, which at this point still sees old OSD, RC and audio values.
   // Whatever it corrects there is overwritten by the defaults that follow.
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
   // Asks the detected hardware, not camera_type, which is only brought up to date by
   // validate_camera_settings further down.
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
   // Frame rate and keyframe must be set before resetVideoEndcodeToDefaults. That method does not
   // assign them itself, but copies them into link profile 0.
   video_params.fps = 30;
   video_params.keyframe = 7;
   encoder_flag = false;
   force_low_bitrate = false;
   resetVideoEndcodeToDefaults();

   camera_profile = 0;
   resetCameraToDefaults();
   // Forgetting the recorded camera makes validate_camera_settings treat an attached one as new
   // and apply its defaults, including profile 2 and 1920x1080 for HDMI. With no camera attached
   // the types match and nothing more happens.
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
   resetOSDFlags();

   audio_enabled = false;
   audio_option = false;
   audio_volume = 50;
   // Two counts in one value: 4 in the low byte and 2 in the next. validate_settings requires the
   // low one to be 1 to 16 and not below the other.
   audio_packing = 0x0204;
   audio_value = 1;

   resetRCParams();
   resetTelemetryParams();
}

// Restores the encoder settings and then mirrors them into link profile 0. Resolution, frame rate
// and keyframe are not assigned here, so a caller that wants defaults for those sets them first.
void Model::resetVideoEndcodeToDefaults()
{
   video_params.encoding_flags = 0xFF2848;
   video_params.data_packets = 5;
   video_params.packet_length = 1250;
   // The value is prepared but not active, because use_fixed_qp is cleared below. Link profile 0
   // therefore receives 0 for its fixed_qp.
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
   compute_video_profile_params(&video_params);
   // Has to follow the assignments above, since it copies the current main parameters and does not
   // track later changes to them.
   populate_video_link_profile_from_main_params(0);
   // Clearing the flags is enough to tell these profiles apart from profile 0, which gets flags 3.
   // Their other fields keep the old values.
   for ( int i = 1; i < MODEL_MAX_VIDEO_LINK_PROFILES; i++ )
      video_link_profiles[i].flags = 0;
}

// Gives each profile the common defaults first, then adjusts profile 2. Fields not listed for
// profile 2, such as brightness and contrast, keep what the common reset chose, including its
// changes for Veye cameras.
void Model::resetCameraToDefaults()
{
   camera_profile = 0;
   for ( int i = 0; i < MODEL_MAX_CAMERA_PROFILES; i++ )
      resetCameraToDefaults(&camera_params[i]);

   // Profile 2 is the HDMI profile: no image processing by default.
   camera_parameters_t* p = &camera_params[2];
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

// Writes the general defaults and then overrides some for the detected camera, so the order of the
// blocks matters. A null profile is ignored.
void Model::resetCameraToDefaults(camera_parameters_t* profile)
{
   if ( nullptr == profile )
      return;
   profile->flags = 0;
   profile->flip_image = false;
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

   // Replaces the general picture values for the whole Veye family: brightness goes from 47 to 45,
   // contrast from 60 to 48 and sharpness from 110 to 100.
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
   // Type VEYE307 is left out on purpose of this test and keeps the drc of 2 set above.
   if ( CAMERA_TYPE_VEYE == type || CAMERA_TYPE_VEYE327 == type )
      profile->drc = 0;
}

// Builds each layout's masks from its own bits plus a set shared between layouts. Layout 0, for
// example, gets 0x800 | 0x7BFF0001 = 0x7BFF0801, while layout 3 gets 0x800 | 0x7A7F0000 =
// 0x7A7F0800.
void Model::resetOSDFlags()
{
   static const uint32_t flags[MODEL_MAX_OSD_LAYOUTS] = {0x800, 0x430800, 0x72E30800, 0x800, 0x800};
   static const uint32_t flags2[MODEL_MAX_OSD_LAYOUTS] = {0x121C1, 0x12007, 0x12007, 0x12001, 0x12001};
   for ( int i = 0; i < MODEL_MAX_OSD_LAYOUTS; i++ )
   {
      osd_flags[i] = flags[i] | ((i < 3) ? 0x7BFF0001u : 0x7A7F0000u);
      osd_flags2[i] = flags2[i] | 0x4002u;
      osd_flags3[i] = 0;
   }
   // Must stay after the loop, which clears osd_flags3 for all layouts.
   osd_flags3[0] = 0xFFFFFF00;
}

// Clears the scalar settings first and then assigns the non-zero defaults, so a few fields are
// written twice and the later value counts. rc_option_2 ends up false here until validate_settings
// derives it again.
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

   rc_rate = 35;
   rc_value_1 = 800;
   rc_channels_count = 8;
   rc_value_4 = 1;
   rc_value_2 = 1;
   rc_baud_1 = 57600;
   rc_baud_2 = 57600;
   for ( int i = 0; i < MODEL_MAX_RC_CHANNELS; i++ )
   {
      // Centre and end points of the usual servo pulse range in microseconds, the same for each
      // channel.
      rc_channel_mid[i] = 1500;
      rc_channel_min[i] = 1000;
      rc_channel_max[i] = 2000;
      rc_channel_failsafe[i] = 500;
      rc_channel_input[i] = 0;
      rc_channel_expo[i] = 0;
      rc_channel_flags[i] = 0;
   }
   camera_rc_control = 0xC7000000;
}

// The two ids (1 and 255) and the flags value 13 are repeated as fallbacks in validate_settings.
// Change them in both places, or a repaired record will differ from a reset one.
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

// Takes a snapshot of the main video settings into one link profile. An index outside the array is
// ignored. The data rate comes from radio interface 0, so populateRadioInfo must have run before.
void Model::populate_video_link_profile_from_main_params(int index)
{
   if ( index < 0 || index >= MODEL_MAX_VIDEO_LINK_PROFILES )
      return;
   video_link_profile_t* p = &video_link_profiles[index];
   p->flags = 3;
   p->datarate = interface_datarate_video[0];
   p->h264_profile = h264_profile;
   p->h264_level = h264_level;
   p->intra_refresh = intra_refresh;
   // The profile has a single field for the switch and the value together, and 0 stands for
   // switched off.
   p->fixed_qp = use_fixed_qp ? fixed_qp_value : 0;
   p->encoding_flags = (int32_t)video_params.encoding_flags;
   p->data_packets = (int32_t)video_params.data_packets;
   p->ec_packets = (int32_t)video_params.ec_packets;
   p->packet_length = (int32_t)video_params.packet_length;
   p->keyframe = video_params.keyframe;
   p->fps = video_params.fps;
   p->bitrate = (int32_t)video_params.bitrate;
}

// Adds a part taken from the board's serial number to a random number, so that two boards which
// happen to draw the same random value still tend to differ. It relies on the caller having seeded
// rand; without the serial file the random part is used alone.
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
         // Uses the character codes of the last two characters, not their hex value. A serial
         // ending in "a7" adds 97 * 256 + 55 = 24887. The length check keeps both indexes valid,
         // and the unsigned sum may wrap harmlessly.
         if ( len > 4 )
            vehicle_id += (uint32_t)(uint8_t)szBuff[len - 2] * 256 + (uint32_t)(uint8_t)szBuff[len - 1];
      }
      fclose(fd);
   }
   log_line("Generated unique vehicle ID: %u", vehicle_id);
}

// Lists the radio, I2C and serial hardware afresh. The counters are zeroed first because the
// device and port lists are filled by appending at the current count.
void Model::populateHWInfo()
{
   hw_radio_interfaces_count = hardware_get_nics_count();
   i2c_busses_count = 0;
   i2c_devices_count = 0;
   serial_ports_count = 0;

   // The count and the bus entries read below come from this enumeration, so it runs first.
   hardware_enumerate_i2c_busses();
   // The detection layer lists up to ten busses; the record (and its file) holds six.
   i2c_busses_count = hardware_get_i2c_busses_count();
   if ( i2c_busses_count > MODEL_MAX_I2C_BUSSES )
      i2c_busses_count = MODEL_MAX_I2C_BUSSES;
   if ( i2c_busses_count < 0 )
      i2c_busses_count = 0;
   for ( int i = 0; i < i2c_busses_count; i++ )
   {
      hw_i2c_bus_info_t* info = hardware_get_i2c_bus_info(i);
      if ( nullptr != info )
         i2c_bus_numbers[i] = info->busNumber;
   }

   // Covers the non-zero 7-bit I2C addresses in ascending order. i2c_device_ids and
   // i2c_device_bus_numbers are parallel arrays sharing one index; when they are full, the higher
   // addresses are dropped.
   for ( int address = 1; address < 128; address++ )
   {
      if ( !hardware_has_i2c_device_id(address) )
         continue;
      i2c_device_ids[i2c_devices_count] = address;
      i2c_device_bus_numbers[i2c_devices_count] = hardware_get_i2c_device_bus_number(address);
      i2c_devices_count++;
      if ( i2c_devices_count >= MODEL_MAX_I2C_DEVICES )
         break;
   }

   // Entry 0 is listed without probing, so the USB adapters start at index 1.
   strcpy(serial_port_names[0], "Serial_0");
   serial_port_flags[0] = 1;
   serial_ports_count = 1;

   for ( int n = 0; n < 4; n++ )
   {
      char szDevice[64];
      snprintf(szDevice, sizeof(szDevice), "/dev/ttyUSB%d", n);
      if ( 0 != access(szDevice, R_OK) )
         continue;
      // The position in the list and the device number are independent. If only /dev/ttyUSB2
      // exists, it becomes entry 1 with the name Serial_USB_2.
      const int port = serial_ports_count;
      snprintf(serial_port_names[port], sizeof(serial_port_names[port]), "Serial_USB_%d", n);
      serial_port_flags[port] = 1;

      char szCommand[128];
      char szOutput[1024];
      szOutput[0] = 0;
      // The links in by-id carry the adapter's product text in their names and point at the ttyUSB
      // device, so one line tells which chip serves this port. CP2102 gives flag 1 and HL-340
      // gives 0. Otherwise lsusb is searched for a 340 chip, and without a match the 1 set above
      // stays.
      snprintf(szCommand, sizeof(szCommand), "ls /dev/serial/by-id/ -al | grep ttyUSB%d", n);
      hw_execute_bash_command_raw_silent(szCommand, szOutput);
      if ( nullptr != strstr(szOutput, "CP2102") )
         serial_port_flags[port] = 1;
      else if ( nullptr != strstr(szOutput, "HL-340") )
         serial_port_flags[port] = 0;
      else
      {
         szOutput[0] = 0;
         hw_execute_bash_command_raw_silent("lsusb | grep Serial | grep 340 | grep USB", szOutput);
         if ( nullptr != strstr(szOutput, "340") )
            serial_port_flags[port] = 0;
      }
      serial_ports_count++;
   }
}

// Gives each slot of the record neutral values, then fills the slots that have a detected card.
// Going through all slots keeps data of a removed card from staying behind. Interface 0 is set to
// carry video and data, the others start as unused.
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
      // The same 12 and 6 serve as fallbacks in validate_settings.
      interface_datarate_video[i] = 12;
      interface_datarate_data[i] = 6;
      interface_mac[i][0] = 0;
      interface_usb_port[i][0] = 0;
      if ( i > 0 )
         interface_flags[i] = RADIO_FLAGS_UNUSED;

      if ( i >= radio_interfaces_count )
         continue;
      hw_nic_info_t* nic = hardware_get_nic_info(i);
      if ( nullptr == nic )
         continue;
      interface_supported_bands[i] = nic->supportedBands;
      interface_type_and_driver[i] = (uint32_t)nic->typeAndDriver;
      if ( nic->isSupported )
         interface_type_and_driver[i] |= 0xFF0000;
      snprintf(interface_mac[i], sizeof(interface_mac[i]), "%s", nic->szMAC);
      snprintf(interface_usb_port[i], sizeof(interface_usb_port[i]), "%.2s", nic->szUSBPort);
      // Bit 0x08 of the supported bands selects the 5.8 GHz defaults, 5745 for the first card and
      // 5785 for others. Cards without it get 2472 or 2467.
      if ( nic->supportedBands & 0x08 )
         interface_frequency[i] = (0 == i) ? 5745 : 5785;
      else
         interface_frequency[i] = (0 == i) ? 2472 : 2467;
      if ( 0 == i )
         interface_flags[i] = RADIO_FLAGS_VIDEO_AND_DATA;
   }
   // Fills what detection left blank within the counted slots: an empty MAC becomes "N/A", an
   // empty port "X", and a frequency of 0 becomes 2472.
   validate_settings();
}

// Derives the active_frequency fields from the per-interface flags and frequencies, so it has to
// be called again after either changes. Disabled interfaces are skipped and a relay interface
// counts only as relay. With interface 0 on 2472 carrying video and interface 1 on 2467 as relay,
// primary is 2472, secondary 0 and relay 2467.
void Model::compute_active_radio_frequencies(bool logIt)
{
   active_frequency_primary = 0;
   active_frequency_secondary = 0;
   active_frequency_relay = 0;
   active_frequency_video = 0;
   active_frequency_data = 0;

   const int count =
      (radio_interfaces_count > MODEL_MAX_RADIO_INTERFACES) ? MODEL_MAX_RADIO_INTERFACES : radio_interfaces_count;
   for ( int i = 0; i < count; i++ )
   {
      const uint32_t flags = interface_flags[i];
      if ( flags & RADIO_FLAG_DISABLED )
         continue;
      if ( flags & RADIO_FLAG_RELAY )
      {
         active_frequency_relay = interface_frequency[i];
         continue;
      }
      if ( flags & (RADIO_FLAG_VIDEO_MASK | RADIO_FLAG_DATA_MASK) )
      {
         if ( 0 == active_frequency_primary )
            active_frequency_primary = interface_frequency[i];
         else
            active_frequency_secondary = interface_frequency[i];
      }
      if ( flags & RADIO_FLAG_VIDEO_MASK )
         active_frequency_video = interface_frequency[i];
      if ( flags & RADIO_FLAG_DATA_MASK )
         active_frequency_data = interface_frequency[i];
      if ( 0 != active_frequency_primary && 0 != active_frequency_secondary )
         break;
   }
   // Two interfaces sharing one frequency count as a single link, so 2472 and 2472 is reported as
   // primary 2472 and secondary 0.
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

// Repairs out-of-range values in place, replacing them with defaults instead of rejecting the
// record. The result is 1 whether or not something was corrected, so callers cannot use it to
// detect a change.
int Model::validate_settings()
{
   if ( rc_channels_count < 2 || rc_channels_count > 16 )
      rc_channels_count = 8;

   const int count =
      (radio_interfaces_count > MODEL_MAX_RADIO_INTERFACES) ? MODEL_MAX_RADIO_INTERFACES : radio_interfaces_count;
   for ( int i = 0; i < count; i++ )
   {
      if ( 0 == interface_mac[i][0] )
         strcpy(interface_mac[i], "N/A");
      if ( 0 == interface_usb_port[i][0] )
         strcpy(interface_usb_port[i], "X");
   }
   for ( int i = 0; i < count; i++ )
   {
      // Positive values are plain rates up to 54. Negative ones select an MCS rate, as
      // getLinkDataRate decodes them: -1 is index 0 and -7 is index 6.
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

   // The unsigned cast turns a negative layout into a huge number, so one comparison catches both
   // ends. This has to come before osd_layout is used as an index below.
   if ( (uint32_t)osd_layout > 4 )
      osd_layout = 0;
   // rc_option_2 is derived, not stored independently: osd_option_6 forces it on, else bit 10
   // (0x400) of the current layout decides. A value set by hand is lost at the next validation.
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
   const uint32_t packLow = audio_packing & 0xFF;
   const uint32_t packHigh = (audio_packing >> 8) & 0xFF;
   // For example 0x0204 passes with 4 and 2, while 0x0503 is replaced because its low count 3 is
   // below 5.
   if ( packLow < 1 || packLow > 16 || packLow < packHigh )
      audio_packing = 0x0204;
   return 1;
}

// Keeps the capture settings in step with the camera actually attached. Resolution limits of the
// VEYE and HDMI sources: 1280x720 up to 60 fps, 1920x1080 up to 30 fps.
int Model::validate_camera_settings()
{
   if ( hardware_is_station() )
      return 0;

   // Narrowed to the width used for the comparison with the record; the code for no camera, 128,
   // still fits.
   const uint8_t type = (uint8_t)hardware_getCameraType();
   bool changed = false;
   if ( type == camera_type )
   {
      log_line("Validating camera info: camera has not changed. Camera type: %d", camera_type);
      // With an unchanged camera only the Veye types go on to the resolution check, since the user
      // may have picked another size in the meantime.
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
      // The tuning of the previous camera does not carry over, so all profiles are reset when the
      // type changes.
      resetCameraToDefaults();
      // 7 is CAMERA_TYPE_HDMI, and profile 2 is the one resetCameraToDefaults prepares for it.
      if ( 7 == type )
         camera_profile = 2;
      if ( !(hardware_isCameraVeye() || hardware_isCameraHDMI()) )
      {
         log_line("Validating camera info: camera was updated: %s", "yes");
         return 1;
      }
      // Only the size is set here. The check below then limits the rate, so a record at 60 fps
      // ends up at 1920x1080 with 30.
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
      // Any other size falls back to 1280x720 at 30 fps; 853x480, the default for other cameras,
      // ends up here when the attached camera is a Veye.
      video_params.width = 1280;
      video_params.height = 720;
      video_params.fps = 30;
      changed = true;
   }
   log_line("Validating camera info: camera was updated: %s", changed ? "yes" : "no");
   return changed ? 1 : 0;
}

uint32_t Model::getLoadedFileVersion()
{
   return loaded_file_version;
}

// Accepts link 0 or 1 and returns 0 for others. A positive setting is returned as it is; a
// negative one is turned into an MCS index, so -3 asks getMCSRate for index 2.
int Model::getLinkDataRate(int link)
{
   if ( link < 0 || link > 1 )
      return 0;
   const int value = interface_datarate_video[link];
   if ( value > 0 )
      return value;
   return getMCSRate(-value - 1);
}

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
   return CAMERA_TYPE_HDMI == camera_type;
}

// Judges by the type stored in the record, which can differ from the attached camera until
// validate_camera_settings has run. hardware_isCameraVeye answers for the hardware.
bool Model::isCameraVeye()
{
   return CAMERA_TYPE_VEYE327 == camera_type || CAMERA_TYPE_VEYE307 == camera_type || CAMERA_TYPE_VEYE == camera_type;
}

bool Model::isCameraVeye307()
{
   return CAMERA_TYPE_VEYE307 == camera_type;
}

bool Model::isCameraVeye327290()
{
   return CAMERA_TYPE_VEYE327 == camera_type || CAMERA_TYPE_VEYE == camera_type;
}

bool Model::isCameraCSICompatible()
{
   return CAMERA_TYPE_CSI == camera_type || CAMERA_TYPE_HDMI == camera_type;
}

const char* Model::getCameraName()
{
   return camera_name;
}

// Null and empty both clear the name. Longer names are cut to 23 characters.
void Model::setCameraName(const char* name)
{
   if ( nullptr == name || 0 == name[0] )
   {
      camera_name[0] = 0;
      return;
   }
   snprintf(camera_name, sizeof(camera_name), "%.23s", name);
}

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

// The result is either a constant or a pointer into the record, so it must not be freed, and it
// follows later changes of the name.
const char* Model::getShortName()
{
   if ( 0 == vehicle_name[0] )
      return "No Name";
   return vehicle_name;
}

// Call this after changing vehicle_name or vehicle_type, because getLongName returns the stored
// text without rebuilding it. The precision limits reading to the size of vehicle_name, even if
// that array holds no closing zero.
void Model::constructLongName()
{
   snprintf(long_name, sizeof(long_name), "%s %.*s", getVehicleType(vehicle_type), (int)sizeof(vehicle_name),
            (0 == vehicle_name[0]) ? "No Name" : vehicle_name);
}

const char* Model::getLongName()
{
   return long_name;
}
