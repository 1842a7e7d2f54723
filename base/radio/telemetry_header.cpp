// Vehicle telemetry headers: reset and conversion of the extended header.
// Headers sit anywhere in packets and shared memory, so every field goes through memcpy on
// byte offsets; the offsets are the static_asserted ones of the header.
#include <zarn/radiopackets2.h>

#include <string.h>

static void _telemetry_zero(uint8_t* bytes, size_t offset, size_t count)
{
   memset(bytes + offset, 0, count);
}

void packet_header_zarn_telemetry_extended_reset(t_packet_header_zarn_telemetry_extended* header)
{
   if ( NULL == header )
      return;
   uint8_t* h = (uint8_t*)header;

   uint16_t flags = 0;
   memcpy(&flags, h + offsetof(t_packet_header_zarn_telemetry_extended, flags), sizeof(flags));
   flags &= (uint16_t)~ZARN_TELEMETRY_FLAGS_RESET_CLEAR;
   memcpy(h + offsetof(t_packet_header_zarn_telemetry_extended, flags), &flags, sizeof(flags));

   _telemetry_zero(h, offsetof(t_packet_header_zarn_telemetry_extended, vehicle_id), 4);
   _telemetry_zero(h, offsetof(t_packet_header_zarn_telemetry_extended, vehicle_type), 1);
   _telemetry_zero(h, offsetof(t_packet_header_zarn_telemetry_extended, vehicle_name), 1);
   // 32-51: the carried 32-bit values, the zero block and the bytes at 50 and 51.
   _telemetry_zero(h, offsetof(t_packet_header_zarn_telemetry_extended, extra_values), 20);
   // 55-57; 52-54 are kept.
   _telemetry_zero(h, offsetof(t_packet_header_zarn_telemetry_extended, extra_byte_5), 3);
   memset(h + offsetof(t_packet_header_zarn_telemetry_extended, markers), ZARN_TELEMETRY_MARKER_RESET, 3);
   _telemetry_zero(h, offsetof(t_packet_header_zarn_telemetry_extended, reserved_tail), 4);
}

void packet_header_zarn_telemetry_extended_from_regular(t_packet_header_zarn_telemetry_extended* header,
                                                        const data_packet_zarn_telemetry* regular)
{
   if ( (NULL == header) || (NULL == regular) )
      return;
   typedef t_packet_header_zarn_telemetry_extended X;
   typedef data_packet_zarn_telemetry R;
   const uint8_t* r = (const uint8_t*)regular;
   uint8_t e[sizeof(X)];
   memset(e, 0, sizeof(e));

   const uint16_t flags = (uint16_t)(r[offsetof(R, flags)] & 0x7F);
   memcpy(e + offsetof(X, flags), &flags, sizeof(flags));
   e[offsetof(X, version)] = r[offsetof(R, version)];
   memcpy(e + offsetof(X, vehicle_id), r + offsetof(R, vehicle_id), 4);
   e[offsetof(X, vehicle_type)] = r[offsetof(R, vehicle_type)];

   // The name may arrive without its terminator: at most 15 characters, then zeros.
   const char* name = (const char*)(r + offsetof(R, vehicle_name));
   const size_t nameLength = strnlen(name, ZARN_TELEMETRY_NAME_LENGTH - 1);
   memcpy(e + offsetof(X, vehicle_name), name, nameLength);

   memcpy(e + offsetof(X, radio_frequencies), r + offsetof(R, radio_frequencies), 8);
   memcpy(e + offsetof(X, extra_values), r + offsetof(R, extra_values), 8);
   e[offsetof(X, extra_byte_1)] = r[offsetof(R, extra_byte_1)];
   e[offsetof(X, extra_byte_2)] = r[offsetof(R, extra_byte_2)];
   memcpy(e + offsetof(X, extra_value_3), r + offsetof(R, extra_value_3), 2);
   e[offsetof(X, extra_byte_4)] = r[offsetof(R, extra_byte_4)];
   e[offsetof(X, extra_byte_5)] = r[offsetof(R, extra_byte_5)];
   e[offsetof(X, extra_byte_6)] = r[offsetof(R, extra_byte_6)];
   e[offsetof(X, extra_byte_7)] = r[offsetof(R, extra_byte_7)];
   memset(e + offsetof(X, markers), ZARN_TELEMETRY_MARKER_CONVERTED, 3);

   // Built aside first, so a header that overlaps the record still reads the record whole.
   memcpy(header, e, sizeof(e));
}
