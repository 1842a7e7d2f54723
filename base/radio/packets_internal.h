// For internal library use only: state shared by the radio packet files (framing, capture read,
// packet check, pipe reader). Single-threaded, process-global like the rest of the library.
#pragma once

#include <stdint.h>

#include <zarn/radiopackets2.h>
#include "core/byte_order.h"

// Frame flags (radio_set_frames_flags): which transmit headers a frame gets.
enum : int
{
   kFrameFlagMcsHeader = 0x01, // the MCS radiotap header (also whenever the data rate is negative)
   kFrameFlagStbc = 0x02,      // MCS flags: STBC
   kFrameFlagLdpc = 0x04,      // MCS flags: LDPC
   kFrameFlagShortData = 0x20, // the 5-byte data header
   kFrameFlagFullData = 0x40,  // the 24-byte data header; wins over the short and RTS ones
   kFrameFlagRts = 0x80,       // the 5-byte RTS header; wins over the short one
};

extern int sRadioDataRate;
extern int sRadioFrameFlags;
extern int sRadioReceivedFramesType;        // frame type of the last captured frame
extern int sRadioLastReceivedHeadersLength; // radiotap + 802.11 bytes of the last captured frame
extern int s_bRadioDebugFlag;
extern int sEnableCRCGen;

// Length covered by the CRC of a packet of totalLength bytes, or -1 when the header claims
// a covered length the packet cannot have.
inline int _packet_crc_length(const uint8_t* packet, int totalLength)
{
   if ( !(packet[4] & PACKET_FLAGS_HEADER_ONLY_CRC) )
      return totalLength;
   int headersLength = load_le16(packet + 10);
   if ( (headersLength < 4) || (headersLength > totalLength) )
      return -1;
   return headersLength;
}
