// For internal library use only: state shared by the radio packet files (framing, capture read,
// packet check, pipe reader). Single-threaded, process-global like the rest of the library.
#pragma once

#include <stdint.h>

#include <zarn/radiopackets2.h>
#include "core/byte_order.h"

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
