// The model record's construction and defaults: every reset of a section and the video link
// profile taken from the main video settings.
#include <zarn/models.h>

#include <stdlib.h>
#include <string.h>
#include <sys/time.h>

#include <zarn/base.h>
#include "platform/camera_types.h"
#include <zarn/hw_procs.h>
#include <zarn/utils.h>

Model::Model()
{
   // A plain value type: every field not named below starts at 0.
   memset((void*)this, 0, sizeof(*this));
   camera_type = MODEL_CAMERA_TYPE_NONE;
   save_counter = 0;
   loaded_file_version = 0;
   radio_interfaces_count = 0;
   stats_current_min_voltage = 100000;
   stats_total_min_voltage = 100000;
   constructLongName();
}

void Model::resetToDefaults(bool generateNewId)
{
   log_line("Reseting vehicle settings to default.");
   vehicle_name[0] = 0;
   loaded_file_version = 0;
   hardware_sleep_ms(2);
   struct timeval tv;
   gettimeofday(&tv, nullptr);
   srand((unsigned int)tv.tv_usec);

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
   constructLongName();

   misc_value_3 = 0;
   misc_value_2 = 0;
   radio_interfaces_count = 0;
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
   resetVideoEndcodeToDefaults();

   camera_profile = 0;
   resetCameraToDefaults();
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
   audio_packing = 0x0204;
   audio_value = 1;

   resetRCParams();
   resetTelemetryParams();
}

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
   compute_video_profile_params(&video_params);
   populate_video_link_profile_from_main_params(0);
   for ( int i = 1; i < MODEL_MAX_VIDEO_LINK_PROFILES; i++ )
      video_link_profiles[i].flags = 0;
}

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
   if ( CAMERA_TYPE_VEYE == type || CAMERA_TYPE_VEYE327 == type )
      profile->drc = 0;
}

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
   osd_flags3[0] = 0xFFFFFF00;
}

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
   p->fixed_qp = use_fixed_qp ? fixed_qp_value : 0;
   p->encoding_flags = (int32_t)video_params.encoding_flags;
   p->data_packets = (int32_t)video_params.data_packets;
   p->ec_packets = (int32_t)video_params.ec_packets;
   p->packet_length = (int32_t)video_params.packet_length;
   p->keyframe = video_params.keyframe;
   p->fps = video_params.fps;
   p->bitrate = (int32_t)video_params.bitrate;
}
