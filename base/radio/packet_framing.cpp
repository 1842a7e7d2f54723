// Transmit side of the packet framing: the radiotap and 802.11 headers put in front of a packet
// for injection, the packet CRC, the sealed framing of the authenticated mode, and the write.
#include <zarn/radiopackets2.h>

#include <string.h>
#include <unistd.h>

#include <zarn/base.h>
#include <zarn/encr.h>
#include "core/byte_order.h"
#include "radio/encr_auth_internal.h"
#include "radio/packets_internal.h"

int sRadioDataRate = 12;
int sRadioFrameFlags = 0x40;
int sRadioReceivedFramesType = 0x40;
int sRadioLastReceivedHeadersLength = 0;
int s_bRadioDebugFlag = 0;
int sEnableCRCGen = 0;
const t_radio_auth_link* g_pRadioAuthLink = NULL;

// Byte offsets in the transmit templates below.
enum : int
{
   kLegacyRateOffset = 8, // legacy header: rate in 500 kb/s units
   kMcsKnownOffset = 10,  // MCS header: known bits
   kMcsFlagsOffset = 11,  // MCS header: flags
   kMcsIndexOffset = 12,  // MCS header: index
   kPortByteOffset = 4,   // 802.11 headers: first byte of the receiver address
};
const uint8_t kMcsKnown = 0x37;    // bandwidth, MCS index, guard interval, format, FEC known
const uint8_t kMcsFlagStbc = 0x20; // one spatial stream of STBC
const uint8_t kMcsFlagLdpc = 0x10;

// Legacy transmit header: version 0, length 12, present Rate + TX flags, rate, pad, TX flags.
static uint8_t s_uRadiotapHeader[12] = {0x00, 0x00, 0x0C, 0x00, 0x04, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

// MCS transmit header: version 0, length 13, present TX flags + MCS, TX flags "no ack",
// MCS known 0x37, MCS flags, MCS index.
static uint8_t s_uRadiotapHeader80211[13] = {0x00, 0x00, 0x0D, 0x00, 0x00, 0x80, 0x08,
                                             0x00, 0x08, 0x00, 0x37, 0x30, 0x00};

// 802.11 headers; byte 4 (first byte of the receiver address) is the port byte.
static uint8_t s_uIEEEHeaderData[24] = {0x08, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x13, 0x22,
                                        0x33, 0x44, 0x55, 0x66, 0x13, 0x22, 0x33, 0x44, 0x55, 0x66, 0x00, 0x00};
static uint8_t s_uIEEEHeaderData_short[5] = {0x08, 0x01, 0x00, 0x00, 0x00};
static uint8_t s_uIEEEHeaderRTS[5] = {0xB4, 0x01, 0x00, 0x00, 0x00};

void radio_set_out_datarate(int rate)
{
   if ( 0 == rate )
   {
      sRadioDataRate = 6;
      s_uRadiotapHeader[kLegacyRateOffset] = 12;
   }
   else if ( rate > 0 )
   {
      sRadioDataRate = rate;
      s_uRadiotapHeader[kLegacyRateOffset] = (5 == rate) ? 11 : (uint8_t)(2 * rate);
   }
   else
   {
      sRadioDataRate = rate;
      s_uRadiotapHeader80211[kMcsIndexOffset] = (uint8_t)(-rate - 1);
   }
}

void radio_set_frames_flags(int flags)
{
   if ( flags != sRadioFrameFlags )
      log_line("Set radio frame flags to: %u", (unsigned int)flags);
   sRadioFrameFlags = flags;
   if ( (flags & kFrameFlagMcsHeader) || (sRadioDataRate < 0) )
   {
      s_uRadiotapHeader80211[kMcsKnownOffset] = kMcsKnown;
      s_uRadiotapHeader80211[kMcsFlagsOffset] =
         ((flags & kFrameFlagStbc) ? kMcsFlagStbc : 0) | ((flags & kFrameFlagLdpc) ? kMcsFlagLdpc : 0);
      s_uRadiotapHeader80211[kMcsIndexOffset] = (sRadioDataRate < 0) ? (uint8_t)(-sRadioDataRate - 1) : 0;
   }
}

int radio_get_received_frames_type()
{
   return sRadioReceivedFramesType;
}

void radio_enable_crc_gen(int enable)
{
   sEnableCRCGen = enable;
   log_line("Set radio enable crc generation to: %d", enable);
}

void radio_set_debug_flag()
{
   s_bRadioDebugFlag = 1;
}

void packet_compute_crc(uint8_t* packet, int length)
{
   if ( (NULL == packet) || (length < 4) )
      return;
   store_le32(packet, base_compute_crc32(packet + 4, length - 4));
}

int packet_check_crc(const uint8_t* packet, int length)
{
   if ( (NULL == packet) || (length < 4) )
      return 0;
   return (load_le32(packet) == base_compute_crc32(packet + 4, length - 4)) ? 1 : 0;
}

// The authenticated mode: each whole packet of data goes into out sealed (it grows by
// RADIO_AUTH_PACKET_OVERHEAD); the packets are walked as in the plain framing, and bytes
// after the last whole packet are not sent. Returns the bytes written.
static int _radio_build_sealed_packets(uint8_t* out, const uint8_t* data, int length, int encrypt)
{
   int written = 0;
   int left = length;
   while ( left >= (int)sizeof(t_packet_header) )
   {
      int totalLength = load_le16(data + 12);
      if ( (totalLength < (int)sizeof(t_packet_header)) || (totalLength > left) )
         break;
      int sealed = g_pRadioAuthLink->seal(out + written, data, totalLength, encrypt ? PACKET_FLAGS_ENCRYPTED : 0);
      if ( sealed <= 0 )
         break;
      written += sealed;
      data += totalLength;
      left -= totalLength;
   }
   return written;
}

// The transmit headers the frame flags and the data rate choose: 12 or 13 radiotap bytes plus
// 24 or 5 bytes of 802.11 header.
static int _radio_frame_headers_length()
{
   int radiotap = ((sRadioFrameFlags & kFrameFlagMcsHeader) || (sRadioDataRate < 0))
                     ? (int)sizeof(s_uRadiotapHeader80211)
                     : (int)sizeof(s_uRadiotapHeader);
   int ieee = (int)sizeof(s_uIEEEHeaderData);
   if ( !(sRadioFrameFlags & kFrameFlagFullData) && (sRadioFrameFlags & (kFrameFlagRts | kFrameFlagShortData)) )
      ieee = (int)sizeof(s_uIEEEHeaderRTS);
   return radiotap + ieee;
}

// The bytes the sealed framing writes for data: every whole packet grows by the overhead, the
// walk ending where the sealing would end it.
static int _radio_sealed_length(const uint8_t* data, int length)
{
   int written = 0;
   int left = length;
   while ( left >= (int)sizeof(t_packet_header) )
   {
      int totalLength = load_le16(data + 12);
      if ( (totalLength < (int)sizeof(t_packet_header)) || (totalLength > left) ||
           (totalLength + RADIO_AUTH_PACKET_OVERHEAD > 0xFFFF) )
         break;
      written += totalLength + RADIO_AUTH_PACKET_OVERHEAD;
      data += totalLength;
      left -= totalLength;
   }
   return written;
}

int radio_build_packet_sized(uint8_t* out, int outSize, const uint8_t* data, int length, int port, int encrypt)
{
   if ( (NULL == out) || (outSize < 0) )
      return 0;
   if ( (NULL == data) || (length < 0) )
      length = 0;
   int needed = _radio_frame_headers_length();
   needed += (NULL != g_pRadioAuthLink) ? _radio_sealed_length(data, length) : length;
   if ( needed > outSize )
      return 0;
   return radio_build_packet(out, data, length, port, encrypt);
}

int radio_build_packet(uint8_t* out, const uint8_t* data, int length, int port, int encrypt)
{
   if ( NULL == out )
      return 0;
   if ( (NULL == data) || (length < 0) )
      length = 0;

   uint8_t portByte = (uint8_t)(port * 2 + 1);
   s_uIEEEHeaderData[kPortByteOffset] = portByte;
   s_uIEEEHeaderData_short[kPortByteOffset] = portByte;
   s_uIEEEHeaderRTS[kPortByteOffset] = portByte;

   int pos = 0;
   if ( (sRadioFrameFlags & kFrameFlagMcsHeader) || (sRadioDataRate < 0) )
   {
      memcpy(out, s_uRadiotapHeader80211, sizeof(s_uRadiotapHeader80211));
      pos += sizeof(s_uRadiotapHeader80211);
   }
   else
   {
      memcpy(out, s_uRadiotapHeader, sizeof(s_uRadiotapHeader));
      pos += sizeof(s_uRadiotapHeader);
   }

   if ( sRadioFrameFlags & kFrameFlagFullData )
   {
      memcpy(out + pos, s_uIEEEHeaderData, sizeof(s_uIEEEHeaderData));
      pos += sizeof(s_uIEEEHeaderData);
   }
   else if ( sRadioFrameFlags & kFrameFlagRts )
   {
      memcpy(out + pos, s_uIEEEHeaderRTS, sizeof(s_uIEEEHeaderRTS));
      pos += sizeof(s_uIEEEHeaderRTS);
   }
   else if ( sRadioFrameFlags & kFrameFlagShortData )
   {
      memcpy(out + pos, s_uIEEEHeaderData_short, sizeof(s_uIEEEHeaderData_short));
      pos += sizeof(s_uIEEEHeaderData_short);
   }
   else
   {
      memcpy(out + pos, s_uIEEEHeaderData, sizeof(s_uIEEEHeaderData));
      pos += sizeof(s_uIEEEHeaderData);
   }

   if ( NULL != g_pRadioAuthLink )
      return pos + _radio_build_sealed_packets(out + pos, data, length, encrypt);

   if ( length > 0 )
      memcpy(out + pos, data, length);

   uint8_t* packet = out + pos;
   int left = length;
   while ( left >= (int)sizeof(t_packet_header) )
   {
      int totalLength = load_le16(packet + 12);
      if ( (totalLength < (int)sizeof(t_packet_header)) || (totalLength > left) )
         break;
      if ( encrypt )
         packet[4] |= PACKET_FLAGS_ENCRYPTED;
      int crcLength = _packet_crc_length(packet, totalLength);
      // A header-only CRC over a length the packet cannot have is computed over the whole
      // packet instead, so the CRC never reads outside it (the receiver rejects it anyway).
      if ( crcLength < 0 )
         crcLength = totalLength;
      packet_compute_crc(packet, crcLength);
      if ( encrypt )
         epp(packet + 16, totalLength - 16);
      packet += totalLength;
      left -= totalLength;
   }
   return pos + length;
}

int write_packet_to_radio(int fd, const uint8_t* frame, int length)
{
   if ( -1 == fd )
   {
      log_softerror_and_alarm("RadioError: Tried to write a radio message to an invalid descriptor.");
      return 0;
   }
   if ( (NULL == frame) || (length <= 0) )
   {
      log_softerror_and_alarm("RadioError: Tried to send an empty radio message.");
      return 0;
   }
   ssize_t written = write(fd, frame, length);
   if ( written != (ssize_t)length )
   {
      log_softerror_and_alarm("RadioError: Failed to send radio message.");
      return 0;
   }
   return 1;
}
