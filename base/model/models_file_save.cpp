// Writing the model file (version 7): one section a line group, white-space separated tokens.
#include <zarn/models.h>

#include <ctype.h>
#include <string.h>

#include <zarn/base.h>
#include <zarn/config.h>

namespace {

// Copies at most maxLen characters of text for the file: white space (which would split the token)
// becomes replacement, an empty text becomes "*".
void makeFileToken(char* out, const char* text, size_t maxLen, char replacement)
{
   // strnlen stops at maxLen, so text may fill its array without a terminator. The caller must
   // give out room for maxLen + 1 bytes, and for at least two, since an empty text still needs "*"
   // and its terminator.
   size_t len = strnlen(text, maxLen);
   // The cast matters because isspace is undefined for negative values, which a plain char can
   // hold for non-ASCII bytes. With '_' as replacement, "My Quad 2" becomes "My_Quad_2" and stays
   // one token.
   for ( size_t i = 0; i < len; i++ )
      out[i] = isspace((unsigned char)text[i]) ? replacement : text[i];
   out[len] = 0;
   // An empty token would vanish between separators, and a token reader would take the following
   // value in its place.
   if ( 0 == len )
      strcpy(out, "*");
}

} // namespace

// Values are identified only by their position: ModelReader takes one white-space separated token
// after another, so adding, dropping or reordering a value here shifts everything read after it.
// Line breaks carry no meaning for it. The stream must already be open for writing and is left
// open; path is used only for the log.
int Model::saveVersion7(const char* path, FILE* fd, bool isOnController)
{
   // This changes the member itself, not just the saved copy, and must come before the log and the
   // "id:" line, which both use it. On the controller the model keeps the version it already
   // holds.
   if ( !isOnController )
      sw_version = MODEL_SW_VERSION;
   // The version packs the major number above the low eight bits: 2565 (0x0A05) is logged as 10.5.
   log_line("Saving model version 7 to file [%s], save count: %d: name: [%s], vehicle id: %u, software: %d.%d", path,
            save_counter, vehicle_name, vehicle_id, sw_version >> 8, sw_version & 0xFF);
   log_line("Saving model version 7...(is on controller: %s, is in control mode: %s), vehicle name: [%s]",
            isOnController ? "yes" : "no", is_spectator ? "no" : "yes", vehicle_name);

   char szName[sizeof(vehicle_name) + 1];
   // The limit is the whole array, so a name without a terminator is kept in full; the extra byte
   // in szName takes the terminator.
   makeFileToken(szName, vehicle_name, sizeof(vehicle_name), '_');

   // Labels such as "ver:" are tokens too, so a label must stay a single word for the positions to
   // hold.
   fprintf(fd, "ver: 7\n");
   fprintf(fd, "vIII.4stamp\n");
   fprintf(fd, "savecounter: %d\n", save_counter);
   fprintf(fd, "id: %d %u %u %d\n", sw_version, vehicle_id, id_value, board_type);
   fprintf(fd, "%s\n", szName);
   fprintf(fd, "%d %u %d\n", mode_value, camera_rc_control, priority_value_4);
   fprintf(fd, "%d %d %u %d\n", is_spectator, vehicle_type, stats_total_flight_time, general_flag);
   fprintf(fd, "cpu: %d %d %d\n", nice_video, cpu_value, ionice_video);
   fprintf(fd, "%d %d %d\n", overclock_overvoltage, overclock_arm_freq, overclock_gpu_freq);

   // The limits apply to a local copy, so the member keeps its value while the written count and
   // the number of interface lines below always agree. A count of -1 gives "radio: 0" and no
   // lines.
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
      // The closing '-' keeps both strings present as tokens even when empty, so the "*" from
      // makeFileToken is bypassed here. An empty MAC with port "1.2" is written as "- 1.2-"; the
      // last dash belongs to the format, not to the text.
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
   // The constant fills one position in the sequence; removing it would move the "video:" label
   // and all later values forward by one.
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
   // All profiles are written with no count in front, which makes MODEL_MAX_CAMERA_PROFILES part
   // of the file layout: a different value moves every later section.
   for ( int p = 0; p < MODEL_MAX_CAMERA_PROFILES; p++ )
   {
      const camera_parameters_t* c = &camera_params[p];
      fprintf(fd, "cam: %d %d\n", (int)c->flags, c->flip_image);
      fprintf(fd, "%d %d %d %d\n", c->brightness, c->contrast, c->saturation, c->sharpness);
      fprintf(fd, "%d %d %d %d\n", c->exposure, c->whitebalance, c->metering, c->drc);
      // %f keeps six decimals, so a gain of 1.23456789 is stored as 1.234568.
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
   // Only layout 0 is written here, with osd_flags3 ahead of osd_flags2. The audio section later
   // writes the flags of all layouts, layout 0 included, in the order 1, 2, 3.
   fprintf(fd, "%u %u\n", osd_flags[0], osd_flags3[0]);
   fprintf(fd, "%u %u\n", osd_flags2[0], osd_flags_extra);

   fprintf(fd, "rc: %d %d %d %d\n", rc_option_1, rc_option_2, rc_value_2, rc_rate);
   fprintf(fd, "%d\n", rc_input_type);
   // The casts make the arguments match %ld whatever the width of the members.
   fprintf(fd, "%d %ld %d %ld\n", rc_port_1, (long)rc_baud_1, rc_port_2, (long)rc_baud_2);
   // Every channel slot is written, whatever rc_channels_count says; that count only follows after
   // the table, so it cannot tell a reader how many lines to expect.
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
   // These totals and the current values on the next line are written again after the hardware
   // lists. Both copies come from the same members, so they agree within one save.
   fprintf(fd, "%u %u %u\n", stats_total_on_time, stats_total_flight_distance, stats_total_value);
   fprintf(fd, "%u %u %u\n", stats_current_on_time, stats_current_flight_time, stats_current_flight_distance);
   fprintf(fd, "%u\n", misc_value_1);
   fprintf(fd, "%d %d %d\n", priority_value_2, priority_value_3, priority_value_1);
   // The three zeros hold positions, as in the telemetry section.
   fprintf(fd, "%u %d %d %d\n", misc_value_3, 0, 0, 0);

   // The same flag goes out on both sides of the label, so the label is the second token of this
   // section and not the first.
   fprintf(fd, "%d audio: %d\n", audio_enabled, audio_enabled);
   fprintf(fd, "%d %d %d %u\n", audio_option, audio_volume, audio_value, audio_packing);
   for ( int l = 0; l < MODEL_MAX_OSD_LAYOUTS; l++ )
      fprintf(fd, "%u %u %u\n", osd_flags[l], osd_flags2[l], osd_flags3[l]);
   fprintf(fd, "%u\n", misc_value_2);

   // As with the radio interfaces, local copies are limited so that the counts in "hw_info:" match
   // the entries that follow and the loops stay inside the arrays.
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
   // hw_radio_interfaces_count is written unchanged, because no list in this section is sized by
   // it.
   fprintf(fd, "hw_info: %d %d %d %d\n", hw_radio_interfaces_count, nBusses, nDevices, nSerial);
   for ( int b = 0; b < nBusses; b++ )
      fprintf(fd, " %d", i2c_bus_numbers[b]);
   fprintf(fd, "\n");
   for ( int d = 0; d < nDevices; d++ )
      fprintf(fd, " %d %d\n", i2c_device_bus_numbers[d], i2c_device_ids[d]);
   for ( int s = 0; s < nSerial; s++ )
   {
      char szPort[sizeof(serial_port_names[s]) + 1];
      // There is no closing dash here, unlike the radio ports: an empty port name is written as
      // "*".
      makeFileToken(szPort, serial_port_names[s], sizeof(serial_port_names[s]) - 1, '_');
      fprintf(fd, " %d %s\n", serial_port_flags[s], szPort);
   }

   fprintf(fd, "%u\n", stats_total_value);
   fprintf(fd, "%u %u %u %u\n", stats_current_on_time, stats_current_flight_time, stats_current_flight_distance,
           stats_current_flight_mah);
   fprintf(fd, "%u %u %u %u %u\n", stats_current_total_mah, stats_current_max_altitude, stats_current_max_distance,
           stats_current_max_current, stats_current_min_voltage);
   fprintf(fd, "%u %u %u\n", stats_total_on_time, stats_total_flight_time, stats_total_flight_distance);
   fprintf(fd, "%u %u %u %u %u\n", stats_total_mah, stats_total_max_altitude, stats_total_max_distance,
           stats_total_max_current, stats_total_min_voltage);

   char szCamName[sizeof(camera_name) + 1];
   // White space becomes '*' here instead of '_', so "Front Cam" is stored as "Front*Cam", while
   // an empty name is a lone "*".
   makeFileToken(szCamName, camera_name, sizeof(camera_name), '*');
   fprintf(fd, "cname: %s\n", szCamName);

   // Here the count does precede the table, and every profile slot is written, so the two always
   // match.
   fprintf(fd, "video_link_profiles: %u\n", (unsigned int)MODEL_MAX_VIDEO_LINK_PROFILES);
   for ( int k = 0; k < MODEL_MAX_VIDEO_LINK_PROFILES; k++ )
   {
      const video_link_profile_t* p = &video_link_profiles[k];
      // The wider gaps between groups are only for people reading the file; a run of spaces
      // separates tokens just as one does.
      fprintf(fd, "%u %u %u   ", (unsigned int)p->flags, (unsigned int)p->bitrate, (unsigned int)p->encoding_flags);
      fprintf(fd, "%d %d %d %d %d   ", p->data_packets, p->ec_packets, p->packet_length, p->fps, p->keyframe);
      fprintf(fd, "%d %d %d %d %d\n", p->datarate, p->h264_profile, p->h264_level, p->intra_refresh, p->fixed_qp);
   }
   return 1;
}
