// Link packets and the frames that carry them: the 24-byte packet header, its CRC, the
// radiotap and 802.11 transmit headers, building and injecting frames, taking received
// frames apart, checking packets into the receive statistics, reading packets from pipes.
// Touches: the injection sockets and capture handles opened by radiolink, pipes given by
// the caller, the receive statistics segment mapped by the caller. Single-threaded.
//
//   frame:  | radiotap (12/13 tx, any rx) | 802.11 (24 or 5) | packet | packet | ... | [FCS 4]
//   packet: | crc u32 | flags u8 | tag u8 | stream_packet_idx u32 | headers_length u16 |
//           | total_length u16 | aux_value u16 | header_tail 8 | payload ...            |
//                                               ^ byte 16: enciphered area starts here
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "base/shared_mem.h"

#define PACKET_FLAGS_HEADER_ONLY_CRC 0x08
#define PACKET_FLAGS_ENCRYPTED 0x40

// Largest packet accepted from a pipe.
#define MAX_PACKET_TOTAL_SIZE 1600

// Bytes radio_build_packet adds in front of the packets at most (13 radiotap + 24 802.11).
#define RADIO_MAX_FRAME_HEADERS_LENGTH 37

extern "C" {

typedef struct
{
   uint32_t crc;                 // CRC-32 of bytes 4 .. L-1, least significant byte first
   uint8_t packet_flags;         // PACKET_FLAGS_*; other bits belong to the link programs
   uint8_t packet_tag;           // carried unchanged
   uint32_t stream_packet_idx;   // bits 24-31 stream, whole value running index of the stream
   uint16_t headers_length;      // bytes under the CRC with PACKET_FLAGS_HEADER_ONLY_CRC
   uint16_t total_length;        // packet length including this header
   uint16_t aux_value;           // summed into the receive statistics
   uint8_t header_tail[8];       // carried unchanged; enciphered
} __attribute__((packed)) t_packet_header;

static_assert(sizeof(t_packet_header) == 24, "t_packet_header is 24 bytes on the air");
static_assert(offsetof(t_packet_header, stream_packet_idx) == 6, "stream_packet_idx at 6");
static_assert(offsetof(t_packet_header, total_length) == 12, "total_length at 12");
static_assert(offsetof(t_packet_header, header_tail) == 16, "enciphered area at 16");

void radio_set_out_datarate(int rate);
void radio_set_frames_flags(int flags);
int radio_get_received_frames_type();
void radio_enable_crc_gen(int enable);
void radio_set_debug_flag();

// Builds a frame in out (which must hold length + 37 bytes) from the whole packets in data
// (left unchanged): transmit headers, then the packets with their CRCs, enciphered when
// encrypt is non-zero. Returns the frame length.
int radio_build_packet(uint8_t* out, const uint8_t* data, int length, int port, int encrypt);

// One write of the frame on an injection socket. 1 on success, 0 (logged) on failure.
int write_packet_to_radio(int fd, const uint8_t* frame, int length);

// Reads one frame from the capture of the interface; returns the first packet inside
// libpcap's buffer (valid until the next read on that interface) and its length, or null.
uint8_t* radio_process_wlan_data_in(int interfaceIndex, int* outLength);

// Checks (and deciphers in place) one packet of length bytes; counts it in the entry of
// interfaceIndex of stats when given. Returns total_length of a good packet, else 0.
int packet_process_and_check(int interfaceIndex, uint8_t* packet, int length, t_shared_mem_rx_port_stats* stats, int* outCrcOk);

void packet_compute_crc(uint8_t* packet, int length);
int packet_check_crc(const uint8_t* packet, int length);

// Delivers the next whole good packet from a pipe into out (1600 bytes), keeping partial
// data in buffer (1600 bytes) with *bufferedLength bytes held. Returns out or null.
uint8_t* try_read_pipe(int fd, int timeoutMicroseconds, uint8_t* buffer, int* bufferedLength, uint8_t* out);

}
