// Parser of one captured frame of the receive path: radiotap header, 802.11 header and payload.
// Pure: reads only the caller's bytes, never at or past the given length; no logging, no capture,
// no global state; any thread. Module-internal (tests and fuzz targets use it; not installed).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Why a frame is refused; RX_FRAME_OK for a frame the receive path takes.
typedef enum
{
   RX_FRAME_OK = 0,
   RX_FRAME_TOO_SHORT = 1,         // under 4 bytes, or shorter than its radiotap header plus 2
   RX_FRAME_HEADERS_TRUNCATED = 2, // shorter than its radiotap and 802.11 headers together
   RX_FRAME_BAD_RADIOTAP = 3,      // the radiotap header does not walk (version, length, presence words)
} rx_frame_status_t;

// Bits of rx_frame_t.presentFields: 1 << RADIOTAP_FIELD_x for each field found.
typedef struct
{
   int radiotapLength;     // bytes 2-3 of the frame (0 when under 4 bytes)
   int ieeeHeaderLength;   // 24 for a data frame (second 802.11 byte 2), else 5 (short data, RTS)
   int receivedFramesType; // 0x40 for a data frame, 0x80 for the short and RTS forms
   int headersLength;      // radiotapLength + ieeeHeaderLength = payload offset
   int payloadLength;      // bytes after the headers, less the FCS when the flags say so; >= 0
   uint32_t presentFields; // radiotap fields found by the walk (flags, rate, channel, signal, antenna)
   uint8_t radiotapFlags;
   uint8_t rate;
   uint16_t channelFrequency;
   uint16_t channelFlags;
   int8_t signalDbm;
   uint8_t antenna; // radiotap antenna number (not plus 1)
   int hasFcs;      // 1 when the frame's flags field has the FCS bit
   // 1 when the radiotap header announces TX flags: mac80211 hands every frame a monitor interface
   // injects back to that interface as a transmit-status copy marked so; received frames never are.
   int txStatus;
} rx_frame_t;

// Parses length bytes of frame into *out (zeroed first). Returns RX_FRAME_OK or the reason of the
// refusal; a refused frame leaves in *out what was found before the refusal: radiotapLength, and
// from RX_FRAME_HEADERS_TRUNCATED on also ieeeHeaderLength and receivedFramesType, and for
// RX_FRAME_BAD_RADIOTAP also headersLength and the payload length before the FCS. The radiotap
// walk stops at the first field that runs past the header; the fields before it count.
// A null frame or out, or a negative length, is RX_FRAME_TOO_SHORT.
rx_frame_status_t rx_frame_parse(const uint8_t* frame, int length, rx_frame_t* out);

#ifdef __cplusplus
} // extern "C"
#endif
