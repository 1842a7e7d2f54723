// Reading the model file: versions 5, 6 and 7.
#include <zarn/models.h>

#include <string.h>

#include <zarn/base.h>
#include <zarn/config.h>
#include "model/models_internal.h"

// The readers take the file as white-space separated tokens, read one value at a time and store it
// at once, so a failed load leaves what was read before the failing token. Text tokens are cut to
// their fields; list counts above the record's capacity fail the load.

namespace {

// Strips the "-" marker the writer appends to MAC and port texts, then cuts the text to maxLen.
void takeMarkedText(char* out, size_t outSize, const char* token, size_t maxLen)
{
   size_t len = strlen(token);
   if ( len > 0 )
      len--;
   if ( len > maxLen )
      len = maxLen;
   if ( len > outSize - 1 )
      len = outSize - 1;
   memcpy(out, token, len);
   out[len] = 0;
}

void clampImmediateTelemetry(Model* m)
{
   if ( m->telemetry_rate > 200 )
      m->telemetry_rate = 200;
}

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

// Reads one camera profile block of seven lines. version7 selects the profile-numbered messages
// of the first two lines.
static bool readCameraProfile(ModelReader& r, camera_parameters_t* c, int p, bool version7)
{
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

#define LOAD_FAIL(...)                                                                                                 \
   do                                                                                                                  \
   {                                                                                                                   \
      log_softerror_and_alarm(__VA_ARGS__);                                                                            \
      return 0;                                                                                                        \
   } while ( 0 )

// ----- Line groups that versions 5, 6 and 7 hold alike. Each returns false when the load ends
// (the message is logged); szToken is the caller's token buffer of 256 bytes.

// The stamp, the save counter, the id line and the vehicle name.
static bool readIdentityLines(ModelReader& r, Model* m, char* szToken)
{
   if ( !r.readToken(szToken, 256) )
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
   return true;
}

static bool readKindLine(ModelReader& r, Model* m)
{
   if ( !r.readBool(&m->is_spectator) || !r.readU8(&m->vehicle_type) || !r.readUInt(&m->stats_total_flight_time) ||
        !r.readBool(&m->general_flag) )
      LOAD_FAIL("Load model3: Error on line 3b");
   return true;
}

// Process priorities and the overclocking values (a missing overclocking line does not end the load).
static bool readCpuLines(ModelReader& r, Model* m)
{
   if ( !r.skipToken() || !r.readInt(&m->nice_video) || !r.readInt(&m->cpu_value) || !r.readInt(&m->ionice_video) )
      LOAD_FAIL("Load model3: Error on line 4");
   if ( !r.readInt(&m->overclock_overvoltage) || !r.readInt(&m->overclock_arm_freq) ||
        !r.readInt(&m->overclock_gpu_freq) )
      log_softerror_and_alarm("Load model3: Error on line 5");
   return true;
}

static bool readRadioCountLine(ModelReader& r, Model* m)
{
   if ( !r.skipToken() || !r.readInt(&m->radio_interfaces_count) )
      LOAD_FAIL("Load model3: Error on line 6");
   if ( m->radio_interfaces_count < 0 || m->radio_interfaces_count > MODEL_MAX_RADIO_INTERFACES )
   {
      const int count = m->radio_interfaces_count;
      m->radio_interfaces_count = 0;
      LOAD_FAIL("Load model3: Error on line 6 (%d radio interfaces)", count);
   }
   return true;
}

// The MAC and USB port texts that end an interface line.
static bool readInterfaceTexts(ModelReader& r, Model* m, int i, char* szToken)
{
   if ( !r.readToken(szToken, 256) )
      LOAD_FAIL("Load model3: Error on line 7");
   takeMarkedText(m->interface_mac[i], sizeof(m->interface_mac[i]), szToken, 19);
   if ( !r.readToken(szToken, 256) )
      LOAD_FAIL("Load model3: Error on line 7");
   takeMarkedText(m->interface_usb_port[i], sizeof(m->interface_usb_port[i]), szToken, 2);
   return true;
}

static bool readRelayLine(ModelReader& r, Model* m)
{
   if ( !r.skipToken() || !r.readBool(&m->relay_flag_1) || !r.readBool(&m->relay_flag_2) ||
        !r.readUInt(&m->relay_value_1) || !r.readUInt(&m->relay_value_2) )
      LOAD_FAIL("Load model3: Error on line 10");
   return true;
}

// The telemetry line and the first two port lines; model6Messages selects the version-6 (and 7)
// wording of the port line messages.
static bool readTelemetryLines(ModelReader& r, Model* m, bool model6Messages)
{
   if ( !r.skipToken() || !r.readInt(&m->telemetry_value_1) || !r.readInt(&m->telemetry_value_2) ||
        !r.readInt(&m->telemetry_rate) || !r.readBool(&m->telemetry_option_2) || !r.readBool(&m->telemetry_option_1) )
      LOAD_FAIL("Load model3: Error on line 12");
   clampImmediateTelemetry(m);
   if ( !r.readInt(&m->telemetry_port_1) || !r.readUInt(&m->telemetry_baud_1) || !r.readInt(&m->telemetry_port_3) ||
        !r.readUInt(&m->telemetry_baud_3) )
   {
      if ( model6Messages )
         LOAD_FAIL("Load model6: Error on line 13");
      LOAD_FAIL("Load model3: Error on line 13");
   }
   if ( !r.readInt(&m->telemetry_id_1) || !r.readInt(&m->telemetry_id_2) || !r.readUInt(&m->telemetry_flags) )
   {
      if ( model6Messages )
         LOAD_FAIL("Load model6: Error on line 13b");
      LOAD_FAIL("Load model3: Error on line 13b");
   }
   return true;
}

// Video parameters, encoder settings, the camera type and the camera profiles.
static bool readVideoAndCameraLines(ModelReader& r, Model* m, bool version7)
{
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
      // The keyword token "cam:" opens each block.
      if ( !r.skipToken() )
      {
         if ( version7 )
            LOAD_FAIL("Load model7: Error on line 21, profile %d", p);
         LOAD_FAIL("Load model3: Error on line 21");
      }
      if ( !readCameraProfile(r, &m->camera_params[p], p, version7) )
         return false;
   }
   return true;
}

static bool readOsdLines(ModelReader& r, Model* m)
{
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
   return true;
}

// Remote control: options, input, ports, the channels and the values up to the throttle setting.
static bool readRcLines(ModelReader& r, Model* m)
{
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
   return true;
}

static bool readRcReservedLine(ModelReader& r, Model* m)
{
   for ( int k = 0; k < 9; k++ )
      if ( !r.readUInt(&m->rc_reserved[k]) )
         LOAD_FAIL("Load model3: Error on line 37");
   return true;
}

// The developer flag, statistics and priorities of the "misc:" group; from here on nothing
// missing ends the load.
static void readMiscLines(ModelReader& r, Model* m)
{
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
}

static void clampTelemetryIds(Model* m)
{
   if ( m->telemetry_id_1 < 1 || m->telemetry_id_1 > 255 )
      m->telemetry_id_1 = 1;
   if ( m->telemetry_id_2 < 1 || m->telemetry_id_2 > 255 )
      m->telemetry_id_2 = 255;
}

// ----- Version 7

int Model::loadVersion7(const char* path, FILE* fd)
{
   ModelReader r{fd};
   char szToken[256];

   if ( !readIdentityLines(r, this, szToken) )
      return 0;
   log_line("Loading model version 7 from file [%s], save count: %d: name: [%s], vehicle id: %u, software: %d.%d", path,
            save_counter, vehicle_name, vehicle_id, sw_version >> 8, sw_version & 0xFF);

   if ( !r.readInt(&mode_value) || !r.readUInt(&camera_rc_control) || !r.readInt(&priority_value_4) )
      LOAD_FAIL("Load model3: Error on line 3");
   if ( !readKindLine(r, this) )
      return 0;
   log_line("Loading model version 7...(is in control mode: %s), vehicle name: [%s]", is_spectator ? "no" : "yes",
            vehicle_name);
   if ( !readCpuLines(r, this) || !readRadioCountLine(r, this) )
      return 0;
   for ( int i = 0; i < radio_interfaces_count; i++ )
   {
      if ( !r.readUInt(&interface_flags[i]) || !r.readInt(&interface_frequency[i]) ||
           !r.readU8(&interface_supported_bands[i]) || !r.readUInt(&interface_type_and_driver[i]) ||
           !r.readInt(&interface_frame_flags[i]) || !r.readInt(&interface_datarate_video[i]) ||
           !r.readInt(&interface_datarate_data[i]) )
         LOAD_FAIL("Load model3: Error on line 7");
      if ( !readInterfaceTexts(r, this, i, szToken) )
         return 0;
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
   if ( !readRelayLine(r, this) || !readTelemetryLines(r, this, true) )
      return 0;
   if ( !r.readInt(&telemetry_port_2) || !r.readUInt(&telemetry_baud_2) )
      telemetry_port_2 = -1;
   if ( !r.skipInt() )
      LOAD_FAIL("Load model3: Error on line 13b");

   if ( !readVideoAndCameraLines(r, this, true) || !readOsdLines(r, this) || !readRcLines(r, this) )
      return 0;
   if ( !r.readUInt(&rc_throttle_config) )
      LOAD_FAIL("Load model3: Error on line 37d");
   if ( !readRcReservedLine(r, this) )
      return 0;
   if ( rc_value_1 < 50 || rc_value_1 > 5000 )
      rc_value_1 = 800;

   // From here on every missing value is replaced and the load goes on.
   readMiscLines(r, this);
   {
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
         if ( r.readInt(&option) && r.readInt(&audio_volume) && r.readInt(&audio_value) && r.readUInt(&audio_packing) )
         {
            audio_enabled = (0 != enabled);
            audio_option = (0 != option);
         }
      }
      for ( int l = 0; l < MODEL_MAX_OSD_LAYOUTS; l++ )
         if ( !r.readUInt(&osd_flags[l]) || !r.readUInt(&osd_flags2[l]) || !r.readUInt(&osd_flags3[l]) )
            log_softerror_and_alarm("Load model3: Error on extra line 2");
   }

   if ( !r.readUInt(&misc_value_2) )
      misc_value_2 = 0;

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

   for ( int k = 0; k < MODEL_MAX_VIDEO_LINK_PROFILES; k++ )
      video_link_profiles[k].flags = 0;
   uint32_t profilesCount = 0;
   if ( !r.skipToken() || !r.readUInt(&profilesCount) )
   {
      log_softerror_and_alarm("Load model7: Error: missing count of video link profiles");
      profilesCount = 0;
   }
   if ( profilesCount > MODEL_MAX_VIDEO_LINK_PROFILES )
      profilesCount = MODEL_MAX_VIDEO_LINK_PROFILES;
   for ( uint32_t k = 0; k < profilesCount; k++ )
   {
      video_link_profile_t* p = &video_link_profiles[k];
      if ( !r.readUIntAsInt(&p->flags) || !r.readUIntAsInt(&p->bitrate) || !r.readUIntAsInt(&p->encoding_flags) )
         log_softerror_and_alarm("Load model7: Error on video link profiles 1");
      if ( !r.readInt(&p->data_packets) || !r.readInt(&p->ec_packets) || !r.readInt(&p->packet_length) ||
           !r.readInt(&p->fps) || !r.readInt(&p->keyframe) )
         log_softerror_and_alarm("Load model7: Error on video link profiles 2");
      if ( !r.readInt(&p->datarate) || !r.readInt(&p->h264_profile) || !r.readInt(&p->h264_level) ||
           !r.readInt(&p->intra_refresh) || !r.readInt(&p->fixed_qp) )
         log_softerror_and_alarm("Load model7: Error on video link profiles 3");
   }

   clampFinalV7(this);
   clampTelemetryIds(this);
   if ( 0 == telemetry_flags )
      telemetry_flags = 13;
   if ( (uint32_t)mode_value > 2 )
      mode_value = 1;
   validate_settings();
   return 1;
}

// ----- Versions 5 and 6: one reader; version 5 differs in its messages on the telemetry lines
// and discards the remote-control settings it read.
static int loadVersion5or6(Model* m, FILE* fd, int version)
{
   ModelReader r{fd};
   char szToken[256];
   log_line("Loading model version %d", version);

   if ( !readIdentityLines(r, m, szToken) )
      return 0;
   if ( !r.readInt(&m->mode_value) || !r.readUInt(&m->camera_rc_control) || !r.readInt(&m->priority_value_4) ||
        !r.skipInt() || !r.skipInt() )
      LOAD_FAIL("Load model3: Error on line 3");
   if ( !readKindLine(r, m) || !readCpuLines(r, m) || !readRadioCountLine(r, m) )
      return 0;
   for ( int i = 0; i < m->radio_interfaces_count; i++ )
   {
      if ( !r.readUInt(&m->interface_flags[i]) || !r.readInt(&m->interface_frequency[i]) ||
           !r.readU8(&m->interface_supported_bands[i]) || !r.readUInt(&m->interface_type_and_driver[i]) )
         LOAD_FAIL("Load model3: Error on line 7");
      if ( !readInterfaceTexts(r, m, i, szToken) )
         return 0;
   }
   if ( !r.readBool(&m->radio_flag) || !r.skipInt() || !r.readInt(&m->radio_tx_power) ||
        !r.readInt(&m->radio_slot_time) || !r.readInt(&m->radio_thresh62) )
      LOAD_FAIL("Load model3: Error on line 8");
   if ( !r.skipToken() || !r.skipInt() || !r.skipInt() || !r.skipInt() || !r.skipInt() )
      LOAD_FAIL("Load model3: Error on line 9");
   if ( !readRelayLine(r, m) )
      return 0;

   // The controller's own interfaces, kept in these files by earlier software: skipped.
   int32_t controllerInterfaces = 0;
   if ( !r.skipToken() || !r.readInt(&controllerInterfaces) )
      LOAD_FAIL("Load model3: Error on line 11-1");
   for ( int i = 0; i < controllerInterfaces; i++ )
      if ( !r.skipInt() || !r.skipInt() || !r.skipInt() || !r.skipInt() || !r.skipToken() || !r.skipToken() )
         LOAD_FAIL("Load model3: Error on line 11-2");
   for ( int k = 0; k < 8; k++ )
      if ( !r.skipInt() )
         LOAD_FAIL("Load model3: Error on line 11-3");

   if ( !readTelemetryLines(r, m, 6 == version) )
      return 0;
   if ( !r.readInt(&m->telemetry_port_2) || !r.readUInt(&m->telemetry_baud_2) )
      LOAD_FAIL("Load model3: Error on line 13b");
   if ( !r.skipInt() )
      LOAD_FAIL("Load model3: Error on line 13b");

   if ( !readVideoAndCameraLines(r, m, false) || !readOsdLines(r, m) || !readRcLines(r, m) ||
        !readRcReservedLine(r, m) )
      return 0;
   readMiscLines(r, m);
   if ( !r.skipInt() )
      log_softerror_and_alarm("Load model5: Error on line extra 3");

   if ( m->rc_value_1 < 50 || m->rc_value_1 > 5000 )
      m->rc_value_1 = 800;
   clampFinalV7(m);
   clampTelemetryIds(m);
   if ( 6 == version && 0 == m->telemetry_flags )
      m->telemetry_flags = 13;
   if ( (uint32_t)m->mode_value > 2 )
      m->mode_value = 1;
   m->telemetry_port_2 = -1;
   if ( 5 == version )
      m->resetRCParams();
   for ( int i = 0; i < MODEL_MAX_RADIO_INTERFACES; i++ )
   {
      m->interface_frame_flags[i] = 64;
      m->interface_datarate_video[i] = 12;
      m->interface_datarate_data[i] = 6;
      if ( i > 0 )
         m->interface_flags[i] = RADIO_FLAGS_UNUSED;
   }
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
