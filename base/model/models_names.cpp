// Names, flight modes and the telemetry mapping of the model record.
#include <zarn/models.h>

#include <string.h>

#include <zarn/base.h>
#include <zarn/config.h>
#include <zarn/radiopackets2.h>

static const char* s_szFlightModeShort[] = {"NONE", "MAN",  "STAB", "ALTH", "LOIT", "RTL",  "LAND", "POSH", "TUNE",
                                            "ACRO", "FBWA", "FBWB", "CRUS", "TKOF", "NONE", "RATE", "HORZ", "CIRC",
                                            "AUTO", "NONE", "QSTB", "QHVR", "QLTR", "QLND", "QRTL"};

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

static_assert(sizeof(s_szFlightModeShort) == sizeof(s_szFlightModeLong), "one long name per short name");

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

   const int pitch = (int)(camera_rc_control & 0x1F);
   const int roll = (int)((camera_rc_control >> 8) & 0x1F);
   const int yaw = (int)((camera_rc_control >> 16) & 0x1F);
   if ( (0 != pitch) && (channel == pitch - 1) )
      snprintf(out, MODEL_RC_CHANNEL_NAME_SIZE, "Ch %lld [CAM P]:", number);
   if ( (0 != roll) && (channel == roll - 1) )
      snprintf(out, MODEL_RC_CHANNEL_NAME_SIZE, "Ch %lld [CAM R]:", number);
   if ( (0 != yaw) && (channel == yaw - 1) )
      snprintf(out, MODEL_RC_CHANNEL_NAME_SIZE, "Ch %lld [CAM Y]:", number);
}

typedef t_packet_header_zarn_telemetry_extended t_tel_ext;

void Model::populateVehicleTelemetryData(t_packet_header_zarn_telemetry_extended* header)
{
   if ( NULL == header )
      return;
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
   flags &= (uint16_t)~ZARN_TELEMETRY_FLAG_MODEL_EXCHANGE;
   flags |= (uint16_t)(telemetry_flags & ZARN_TELEMETRY_FLAG_MODEL_EXCHANGE);
   memcpy(h + offsetof(t_tel_ext, flags), &flags, sizeof(flags));
}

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

   interface_frequency[0] = active_frequency_primary;
   interface_flags[0] = RADIO_FLAGS_VIDEO_AND_DATA;
   radio_interfaces_count = 1;
   if ( active_frequency_secondary == active_frequency_primary )
      active_frequency_secondary = 0;
   else if ( 0 != active_frequency_secondary )
   {
      interface_frequency[1] = active_frequency_secondary;
      interface_flags[1] = RADIO_FLAGS_VIDEO;
      interface_flags[0] = RADIO_FLAGS_DATA;
      radio_interfaces_count = 2;
   }
   constructLongName();
}

// Flight-controller header fields, read at their byte offsets (the header is unaligned).
static uint16_t _fc_u16(const t_packet_header_fc_telemetry* fc, size_t offset)
{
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
   if ( !(value > 0.0) )
      return 0;
   if ( value >= 4294967295.0 )
      return 0xFFFFFFFFu;
   return (uint32_t)value;
}

void Model::updateStatsMaxCurrentVoltage(t_packet_header_fc_telemetry* fc)
{
   if ( NULL == fc )
      return;
   const uint32_t current = _fc_u16(fc, offsetof(t_packet_header_fc_telemetry, current));
   const uint32_t voltage = _fc_u16(fc, offsetof(t_packet_header_fc_telemetry, voltage));
   if ( current > stats_current_max_current )
      stats_current_max_current = current;
   if ( (voltage > 1000) && (voltage < stats_current_min_voltage) )
      stats_current_min_voltage = voltage;
   if ( stats_total_max_current < stats_current_max_current )
      stats_total_max_current = stats_current_max_current;
   if ( stats_total_min_voltage > stats_current_min_voltage )
      stats_total_min_voltage = stats_current_min_voltage;
}

void Model::updateStatsEverySecond(t_packet_header_fc_telemetry* fc)
{
   if ( NULL == fc )
      return;
   stats_current_on_time++;
   stats_total_on_time++;
   updateStatsMaxCurrentVoltage(fc);

   const uint32_t mah = _fc_u16(fc, offsetof(t_packet_header_fc_telemetry, current)) / 360;
   stats_current_total_mah += mah;
   stats_total_mah += mah;

   const size_t altitudeOffset = osd_option_2 ? offsetof(t_packet_header_fc_telemetry, altitude)
                                              : offsetof(t_packet_header_fc_telemetry, altitude_2);
   const double altitude = _fc_u32(fc, altitudeOffset) / 100.0 - 1000.0;
   if ( stats_current_max_altitude < altitude )
      stats_current_max_altitude = _stats_to_u32(altitude);

   const double distance = _fc_u32(fc, offsetof(t_packet_header_fc_telemetry, distance)) / 100.0;
   if ( distance > stats_current_max_distance )
      stats_current_max_distance = _stats_to_u32(distance);

   if ( stats_total_max_altitude < stats_current_max_altitude )
      stats_total_max_altitude = stats_current_max_altitude;
   if ( stats_total_max_distance < stats_current_max_distance )
      stats_total_max_distance = stats_current_max_distance;

   const uint8_t fcFlags = ((const uint8_t*)fc)[offsetof(t_packet_header_fc_telemetry, flags)];
   if ( !(fcFlags & FC_TELEMETRY_FLAG_ARMED) )
      return;
   if ( _fc_u32(fc, offsetof(t_packet_header_fc_telemetry, arm_counter)) <= 2 )
      return;

   stats_current_flight_time++;
   stats_total_flight_time++;
   stats_current_flight_mah += mah;

   const double speedCmPerSecond =
      (_fc_u32(fc, offsetof(t_packet_header_fc_telemetry, speed)) / 100.0 - 1000.0) * 100.0;
   stats_current_flight_distance = _stats_to_u32(stats_current_flight_distance + speedCmPerSecond);
   stats_total_flight_distance = _stats_to_u32(stats_total_flight_distance + speedCmPerSecond);
}
