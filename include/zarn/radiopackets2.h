// Link packets and the frames that carry them: the 24-byte packet header, its CRC, the
// radiotap and 802.11 transmit headers, building and injecting frames, taking received
// frames apart, checking packets into the receive statistics, reading packets from pipes.
// Touches: the injection sockets and capture handles opened by radiolink, pipes given by
// the caller, the receive statistics segment mapped by the caller. Single-threaded.
// Contract: only try_read_pipe waits (for its timeout); frame reads are non-blocking and the
// injection write blocks only as the socket does. Pointers returned point into the caller's
// buffers or libpcap's, as each function says; nothing is allocated.
//
//   frame:  | radiotap (12/13 tx, any rx) | 802.11 (24 or 5) | packet | packet | ... | [FCS 4]
//   packet: | crc u32 | flags u8 | tag u8 | stream_packet_idx u32 | headers_length u16 |
//           | total_length u16 | aux_value u16 | header_tail 8 | payload ...            |
//                                               ^ byte 16: enciphered area starts here
#pragma once

#include <assert.h> // static_assert in C11
#include <stddef.h>
#include <stdint.h>

#include "shared_mem.h"

#define PACKET_FLAGS_HEADER_ONLY_CRC 0x08
#define PACKET_FLAGS_ENCRYPTED       0x40

// Largest packet accepted from a pipe.
#define MAX_PACKET_TOTAL_SIZE 1600

// Bytes radio_build_packet adds in front of the packets at most (13 radiotap + 24 802.11).
#define RADIO_MAX_FRAME_HEADERS_LENGTH 37

#ifdef __cplusplus
extern "C" {
#endif

typedef struct
{
   uint32_t crc;               // CRC-32 of bytes 4 .. L-1, least significant byte first
   uint8_t packet_flags;       // PACKET_FLAGS_*; other bits belong to the link programs
   uint8_t packet_tag;         // carried unchanged
   uint32_t stream_packet_idx; // bits 24-31 stream, whole value running index of the stream
   uint16_t headers_length;    // bytes under the CRC with PACKET_FLAGS_HEADER_ONLY_CRC
   uint16_t total_length;      // packet length including this header
   uint16_t aux_value;         // summed into the receive statistics
   uint8_t header_tail[8];     // carried unchanged; enciphered
} __attribute__((packed)) t_packet_header;

static_assert(sizeof(t_packet_header) == 24, "t_packet_header is 24 bytes on the air");
static_assert(offsetof(t_packet_header, stream_packet_idx) == 6, "stream_packet_idx at 6");
static_assert(offsetof(t_packet_header, total_length) == 12, "total_length at 12");
static_assert(offsetof(t_packet_header, header_tail) == 16, "enciphered area at 16");

// Transmit settings of the frames built from now on (process-global; they cannot fail): the legacy
// rate in Mb/s (0: 6 Mb/s), or -(MCS index + 1); the frame flags bit 0 802.11n header, bit 1
// STBC, bit 2 LDPC.
void radio_set_out_datarate(int rate);
void radio_set_frames_flags(int flags);
// Type of the last frame taken apart: 0x40 data frame (also before the first), 0x80 the short and
// RTS forms.
int radio_get_received_frames_type(void);
void radio_enable_crc_gen(int enable); // logged
void radio_set_debug_flag(void);

// Builds a frame in out (which must hold length + 37 bytes) from the whole packets in data
// (left unchanged): transmit headers, then the packets with their CRCs, enciphered when
// encrypt is non-zero. Returns the frame length in bytes. With the authenticated mode on (encr.h)
// every packet is sealed instead and grows by RADIO_AUTH_PACKET_OVERHEAD bytes, which out
// must then hold as well.
int radio_build_packet(uint8_t* out, const uint8_t* data, int length, int port, int encrypt);

// radio_build_packet for an out of outSize bytes: builds the same frame when it fits, else
// writes nothing and returns 0 (also for a null out or a negative outSize). The frame is the
// transmit headers (12 bytes of radiotap header, 13 with the MCS header; then 24 bytes of
// 802.11 header, 5 with the short or RTS header: 17 to RADIO_MAX_FRAME_HEADERS_LENGTH bytes)
// followed, with the authenticated mode off, by all length bytes of data; with it on, by
// total_length + RADIO_AUTH_PACKET_OVERHEAD bytes for each whole packet of data, walked from
// the first while a total_length of at least 24 fits in the bytes left (bytes after the last
// such packet are not written). Returns the frame length in bytes, which never exceeds outSize.
int radio_build_packet_sized(uint8_t* out, int outSize, const uint8_t* data, int length, int port, int encrypt);

// One write of the frame on an injection socket. 1 on success, 0 (logged) on failure.
int write_packet_to_radio(int fd, const uint8_t* frame, int length);

// Reads one frame from the capture of the interface, without waiting; returns the first packet
// inside libpcap's buffer (valid until the next read on that interface) and its length, or null
// (length 0) when no frame is waiting, the interface has no capture, or the frame is refused;
// a read error is a soft error and counts the interface as broken.
uint8_t* radio_process_wlan_data_in(int interfaceIndex, int* outLength);

// Checks (and deciphers in place) one packet of length bytes; counts it in the entry of
// interfaceIndex of stats when given. Returns total_length of a good packet (bytes), else 0. With
// the authenticated mode on only sealed packets that open and are no replays are good; the
// packet is left opened in place, reading as its sender's plain packet (its total_length
// the plain length), and the result is the sealed length in bytes it took in the frame.
// Loss per stream, against the stream's last index: a packet up to PACKET_INDEX_JUMP_BOUND
// ahead loses the gap before it; one up to PACKET_INDEX_LATE_WINDOW behind is late and counts
// nothing. Any other index counts nothing and moves nothing until the stream's next packet
// follows it within PACKET_INDEX_JUMP_BOUND: then the new sequence is taken, an outage ahead
// counted whole, a step back (the sender started again) with no loss. A lone packet far from
// the stream thus changes no count. Both bounds are a tenth of a second of the fastest stream
// (20 000 packets/s): far beyond any reordering, far below an hour's index; a sender that
// starts again within its first 2 000 packets reads as late until it passes its old index.
#define PACKET_INDEX_LATE_WINDOW 2000
#define PACKET_INDEX_JUMP_BOUND  2000
int packet_process_and_check(int interfaceIndex, uint8_t* packet, int length, t_shared_mem_rx_port_stats* stats,
                             int* outCrcOk);

// The CRC-32 of bytes 4 .. length-1 into / against bytes 0-3; null or a length below 4: nothing / 0.
void packet_compute_crc(uint8_t* packet, int length);
int packet_check_crc(const uint8_t* packet, int length); // 1 when it matches

// Delivers the next whole good packet from a pipe into out (1600 bytes), keeping partial
// data in buffer (1600 bytes) with *bufferedLength bytes held. Waits up to timeoutMicroseconds
// for data when no whole packet is held. Returns out, or null for no packet yet, an invalid
// descriptor or pointer, or a damaged or oversized packet (everything held is then dropped).
uint8_t* try_read_pipe(int fd, int timeoutMicroseconds, uint8_t* buffer, int* bufferedLength, uint8_t* out);
#ifdef __cplusplus
} // extern "C"
#endif

// =======================================================================================
// Vehicle telemetry headers.
// The extended header is what the vehicle reports about itself (identity, software
// version, link frequencies); it is also the whole content of the 65-byte segment
// "/SYSTEM_SHARED_MEM_ZARN_TELEMETRY". The regular record is its older form and is only
// converted from. The flight-controller header is the 84-byte content of the segment
// "/SYSTEM_SHARED_MEM_FC_TELEMETRY"; the fields the vehicle model reads are named, the
// other bytes belong to the telemetry programs and are carried as they are.
// All three are little-endian and unaligned: copy them in and out with memcpy (or read their
// bytes one by one), never through pointers to their members.

#define ZARN_TELEMETRY_NAME_LENGTH         16 // name bytes, at most 15 characters + zero
#define ZARN_TELEMETRY_FREQUENCIES         4
#define ZARN_TELEMETRY_FLAG_MODEL_EXCHANGE 0x08   // the flag bit shared with Model::telemetry_flags
#define ZARN_TELEMETRY_FLAGS_RESET_CLEAR   0x0180 // bits 7 and 8, cleared by a reset
#define ZARN_TELEMETRY_MARKER_RESET        0xFE
#define ZARN_TELEMETRY_MARKER_CONVERTED    0xFF

typedef struct __attribute__((packed)) t_packet_header_zarn_telemetry_extended
{
   uint16_t flags;                                         //  0 bit 0x08 exchanged with the vehicle model
   uint8_t version;                                        //  2 software version: major bits 4-7, minor bits 0-3
   uint32_t vehicle_id;                                    //  3
   uint8_t vehicle_type;                                   //  7 vehicle type code
   char vehicle_name[ZARN_TELEMETRY_NAME_LENGTH];          //  8 zero-terminated
   uint16_t radio_frequencies[ZARN_TELEMETRY_FREQUENCIES]; // 24 MHz
   uint32_t extra_values[2];                               // 32 carried
   uint8_t reserved_zero[10];                              // 40 always 0
   uint8_t extra_byte_1;                                   // 50 carried
   uint8_t extra_byte_2;                                   // 51 carried
   uint16_t extra_value_3;                                 // 52 carried (kept by a reset)
   uint8_t extra_byte_4;                                   // 54 carried (kept by a reset)
   uint8_t extra_byte_5;                                   // 55 carried
   uint8_t extra_byte_6;                                   // 56 carried
   uint8_t extra_byte_7;                                   // 57 carried
   uint8_t markers[3];                                     // 58 0xFE after a reset, 0xFF after a conversion
   uint8_t reserved_tail[4];                               // 61 always 0
} t_packet_header_zarn_telemetry_extended;

static_assert(sizeof(t_packet_header_zarn_telemetry_extended) == 65, "extended telemetry header is 65 bytes");
static_assert(offsetof(t_packet_header_zarn_telemetry_extended, version) == 2, "version at 2");
static_assert(offsetof(t_packet_header_zarn_telemetry_extended, vehicle_id) == 3, "vehicle_id at 3");
static_assert(offsetof(t_packet_header_zarn_telemetry_extended, vehicle_type) == 7, "vehicle_type at 7");
static_assert(offsetof(t_packet_header_zarn_telemetry_extended, vehicle_name) == 8, "vehicle_name at 8");
static_assert(offsetof(t_packet_header_zarn_telemetry_extended, radio_frequencies) == 24, "radio_frequencies at 24");
static_assert(offsetof(t_packet_header_zarn_telemetry_extended, extra_values) == 32, "extra_values at 32");
static_assert(offsetof(t_packet_header_zarn_telemetry_extended, extra_byte_1) == 50, "byte 50");
static_assert(offsetof(t_packet_header_zarn_telemetry_extended, extra_value_3) == 52, "value at 52");
static_assert(offsetof(t_packet_header_zarn_telemetry_extended, extra_byte_5) == 55, "byte 55");
static_assert(offsetof(t_packet_header_zarn_telemetry_extended, markers) == 58, "markers at 58");
static_assert(offsetof(t_packet_header_zarn_telemetry_extended, reserved_tail) == 61, "tail at 61");

// The regular record, as far as the conversion reads it (47 bytes).
typedef struct __attribute__((packed)) data_packet_zarn_telemetry
{
   uint16_t radio_frequencies[ZARN_TELEMETRY_FREQUENCIES]; //  0 MHz
   uint32_t extra_values[2];                               //  8 -> extended 32
   uint8_t extra_byte_1;                                   // 16 -> extended 50
   uint8_t extra_byte_2;                                   // 17 -> extended 51
   uint16_t extra_value_3;                                 // 18 -> extended 52
   uint8_t extra_byte_4;                                   // 20 -> extended 54
   uint8_t extra_byte_6;                                   // 21 -> extended 56
   uint8_t extra_byte_7;                                   // 22 -> extended 57
   char vehicle_name[ZARN_TELEMETRY_NAME_LENGTH];          // 23 zero-terminated (not always)
   uint32_t vehicle_id;                                    // 39
   uint8_t vehicle_type;                                   // 43
   uint8_t extra_byte_5;                                   // 44 -> extended 55
   uint8_t flags;                                          // 45 bit 7 is not carried over
   uint8_t version;                                        // 46 major bits 4-7, minor bits 0-3
} data_packet_zarn_telemetry;

static_assert(sizeof(data_packet_zarn_telemetry) == 47, "regular telemetry record is 47 bytes");
static_assert(offsetof(data_packet_zarn_telemetry, extra_value_3) == 18, "value at 18");
static_assert(offsetof(data_packet_zarn_telemetry, vehicle_name) == 23, "vehicle_name at 23");
static_assert(offsetof(data_packet_zarn_telemetry, vehicle_id) == 39, "vehicle_id at 39");
static_assert(offsetof(data_packet_zarn_telemetry, flags) == 45, "flags at 45");
static_assert(offsetof(data_packet_zarn_telemetry, version) == 46, "version at 46");

#define FC_TELEMETRY_FLAG_ARMED 0x80 // in flags

typedef struct __attribute__((packed)) t_packet_header_fc_telemetry
{
   uint8_t carried_0[2];   //  0
   uint8_t flags;          //  2 bit 7: armed
   uint32_t arm_counter;   //  3 the armed statistics count only while above 2
   uint8_t carried_7;      //  7
   uint16_t voltage;       //  8 telemetry voltage unit
   uint16_t current;       // 10 current / 360 = mAh used in one second
   uint8_t carried_12[6];  // 12
   uint32_t altitude;      // 18 cm + 100000 (used when osd_option_2 is set)
   uint32_t altitude_2;    // 22 same encoding (used when osd_option_2 is clear)
   uint32_t distance;      // 26 from home, cm
   uint8_t carried_30[12]; // 30
   uint32_t speed;         // 42 cm/s + 100000
   uint8_t carried_46[38]; // 46
} t_packet_header_fc_telemetry;

static_assert(sizeof(t_packet_header_fc_telemetry) == SHARED_MEM_FC_TELEMETRY_SIZE,
              "flight-controller header fills its segment");
static_assert(offsetof(t_packet_header_fc_telemetry, flags) == 2, "flags at 2");
static_assert(offsetof(t_packet_header_fc_telemetry, arm_counter) == 3, "counter at 3");
static_assert(offsetof(t_packet_header_fc_telemetry, voltage) == 8, "voltage at 8");
static_assert(offsetof(t_packet_header_fc_telemetry, current) == 10, "current at 10");
static_assert(offsetof(t_packet_header_fc_telemetry, altitude) == 18, "altitude at 18");
static_assert(offsetof(t_packet_header_fc_telemetry, altitude_2) == 22, "altitude at 22");
static_assert(offsetof(t_packet_header_fc_telemetry, distance) == 26, "distance at 26");
static_assert(offsetof(t_packet_header_fc_telemetry, speed) == 42, "speed at 42");

#ifdef __cplusplus
extern "C" {
#endif

// Writes the reset values into header: flag bits 7 and 8 cleared, identity cleared (name to
// the empty text), carried values 0 except those at 52-54, markers 0xFE. Version, radio
// frequencies and the rest of the name are kept. Null does nothing.
void packet_header_zarn_telemetry_extended_reset(t_packet_header_zarn_telemetry_extended* header);

// Fills every byte of header from regular (read only): the name is cut to 15 characters
// and zero-padded, the flags lose bit 7, markers become 0xFF. Nothing when either is null.
void packet_header_zarn_telemetry_extended_from_regular(t_packet_header_zarn_telemetry_extended* header,
                                                        const data_packet_zarn_telemetry* regular);
#ifdef __cplusplus
} // extern "C"
#endif
