#include <zarn/radiopackets2.h>

#include <errno.h>
#include <pcap/pcap.h>
#include <string.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <zarn/base.h>
#include "core/byte_order.h"
#include <zarn/encr.h>
#include "radio/encr_auth_internal.h"
#include <zarn/hardware.h>
#include <zarn/radiolink.h>
#include <zarn/radiotap.h>
#include "radio/radiotap_fields.h"
#include "radio/rx_frame.h"

int sRadioDataRate = 12;
int sRadioFrameFlags = 0x40;
int sRadioReceivedFramesType = 0x40;
int sRadioLastReceivedHeadersLength = 0;
int s_bRadioDebugFlag = 0;
int sEnableCRCGen = 0;
const t_radio_auth_link* g_pRadioAuthLink = NULL;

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
      s_uRadiotapHeader[8] = 12;
   }
   else if ( rate > 0 )
   {
      sRadioDataRate = rate;
      s_uRadiotapHeader[8] = (5 == rate) ? 11 : (uint8_t)(2 * rate);
   }
   else
   {
      sRadioDataRate = rate;
      s_uRadiotapHeader80211[12] = (uint8_t)(-rate - 1);
   }
}

void radio_set_frames_flags(int flags)
{
   if ( flags != sRadioFrameFlags )
      log_line("Set radio frame flags to: %u", (unsigned int)flags);
   sRadioFrameFlags = flags;
   if ( (flags & 0x01) || (sRadioDataRate < 0) )
   {
      s_uRadiotapHeader80211[10] = 0x37;
      s_uRadiotapHeader80211[11] = ((flags & 0x02) ? 0x20 : 0) | ((flags & 0x04) ? 0x10 : 0);
      s_uRadiotapHeader80211[12] = (sRadioDataRate < 0) ? (uint8_t)(-sRadioDataRate - 1) : 0;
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

// Length covered by the CRC of a packet of totalLength bytes, or -1 when the header claims
// a covered length the packet cannot have.
static inline int _packet_crc_length(const uint8_t* packet, int totalLength)
{
   if ( !(packet[4] & PACKET_FLAGS_HEADER_ONLY_CRC) )
      return totalLength;
   int headersLength = load_le16(packet + 10);
   if ( (headersLength < 4) || (headersLength > totalLength) )
      return -1;
   return headersLength;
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

int radio_build_packet(uint8_t* out, const uint8_t* data, int length, int port, int encrypt)
{
   if ( NULL == out )
      return 0;
   if ( (NULL == data) || (length < 0) )
      length = 0;

   uint8_t portByte = (uint8_t)(port * 2 + 1);
   s_uIEEEHeaderData[4] = portByte;
   s_uIEEEHeaderData_short[4] = portByte;
   s_uIEEEHeaderRTS[4] = portByte;

   int pos = 0;
   if ( (sRadioFrameFlags & 0x01) || (sRadioDataRate < 0) )
   {
      memcpy(out, s_uRadiotapHeader80211, sizeof(s_uRadiotapHeader80211));
      pos += sizeof(s_uRadiotapHeader80211);
   }
   else
   {
      memcpy(out, s_uRadiotapHeader, sizeof(s_uRadiotapHeader));
      pos += sizeof(s_uRadiotapHeader);
   }

   if ( sRadioFrameFlags & 0x40 )
   {
      memcpy(out + pos, s_uIEEEHeaderData, sizeof(s_uIEEEHeaderData));
      pos += sizeof(s_uIEEEHeaderData);
   }
   else if ( sRadioFrameFlags & 0x80 )
   {
      memcpy(out + pos, s_uIEEEHeaderRTS, sizeof(s_uIEEEHeaderRTS));
      pos += sizeof(s_uIEEEHeaderRTS);
   }
   else if ( sRadioFrameFlags & 0x20 )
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

uint8_t* radio_process_wlan_data_in(int interfaceIndex, int* outLength)
{
   if ( NULL != outLength )
      *outLength = 0;
   hw_nic_info_t* pNIC = hardware_get_nic_info(interfaceIndex);
   pcap_t* pCapture = (NULL != pNIC) ? (pcap_t*)hardware_nic_get_capture_handle(pNIC) : NULL;
   if ( NULL == pCapture )
      return NULL;

   struct pcap_pkthdr* pHeader = NULL;
   const u_char* pFrame = NULL;
   int result = pcap_next_ex(pCapture, &pHeader, &pFrame);
   if ( result < 0 )
   {
      const char* szError = pcap_geterr(pCapture);
      if ( 0 == strcmp(szError, "The interface went down") )
         log_softerror_and_alarm("rx pcap ERROR: The interface went down");
      else
         log_softerror_and_alarm("rx pcap ERROR: %s", szError);
      s_iRadioInterfacesBroken++;
      return NULL;
   }
   // 0: nothing waiting. A non-blocking drain loop ends every wake-up with such a read; it is
   // not an error and leaves the logs, the alarms and the broken count alone.
   if ( result != 1 )
      return NULL;
   if ( (NULL == pHeader) || (NULL == pFrame) )
      return NULL;

   // Everything below comes from the air; the parser reads no byte at or past the captured length.
   rx_frame_t frame;
   const rx_frame_status_t status = rx_frame_parse(pFrame, (int)pHeader->caplen, &frame);
   pNIC->rxHeaderLength = 0;
   if ( RX_FRAME_TOO_SHORT == status )
   {
      log_softerror_and_alarm(
         "rx pcap ERROR: ppcapheaderlen < u16headerlen+n80211headerlen: ppcapPacketHeader->len: %d",
         (int)pHeader->caplen);
      return NULL;
   }
   sRadioReceivedFramesType = frame.receivedFramesType;
   pNIC->rxHeaderLength = frame.ieeeHeaderLength;
   if ( RX_FRAME_HEADERS_TRUNCATED == status )
   {
      log_softerror_and_alarm(
         "rx pcap ERROR: ppcapheaderlen < u16headerlen+n80211headerlen: ppcapPacketHeader->len: %d",
         (int)pHeader->caplen);
      return NULL;
   }
   sRadioLastReceivedHeadersLength = frame.headersLength;
   if ( RX_FRAME_BAD_RADIOTAP == status )
   {
      log_softerror_and_alarm("rx pcap ERROR: radiotap_iterator_init < 0");
      return NULL;
   }

   // The interface record keeps the last value of each field; a frame without a field leaves it.
   if ( frame.presentFields & (1u << RADIOTAP_FIELD_FLAGS) )
      pNIC->rxRadiotapFlags = frame.radiotapFlags;
   if ( frame.presentFields & (1u << RADIOTAP_FIELD_RATE) )
      pNIC->rxRate = frame.rate;
   if ( frame.presentFields & (1u << RADIOTAP_FIELD_CHANNEL) )
   {
      pNIC->rxChannelFrequency = frame.channelFrequency;
      pNIC->rxChannelFlags = frame.channelFlags;
   }
   if ( frame.presentFields & (1u << RADIOTAP_FIELD_DBM_ANTSIGNAL) )
      pNIC->rxSignalDbm = frame.signalDbm;
   if ( frame.presentFields & (1u << RADIOTAP_FIELD_ANTENNA) )
      pNIC->rxAntenna = frame.antenna + 1;

   // The parser cut the frame check sequence by this frame's own Flags field only: a frame without
   // the field carries none, whatever an earlier frame said (the record's value is for display).
   if ( NULL != outLength )
      *outLength = frame.payloadLength;
   return (uint8_t*)(pFrame + frame.headersLength);
}

// Every packet that passed the checks: the second counter, the signal and the rate of the
// frame it came in.
static void _packet_count_received(int interfaceIndex, t_rx_interface_stats* pEntry)
{
   pEntry->totalReceivedPackets++;
   hw_nic_info_t* pNIC = hardware_get_nic_info(interfaceIndex);
   if ( NULL != pNIC )
   {
      pEntry->lastDbm = pNIC->rxSignalDbm;
      pEntry->lastDataRate = (uint8_t)(pNIC->rxRate & 0xFF);
   }
}

int packet_process_and_check(int interfaceIndex, uint8_t* packet, int length, t_shared_mem_rx_port_stats* stats,
                             int* outCrcOk)
{
   if ( NULL != outCrcOk )
      *outCrcOk = 0;
   if ( (0 == length) || (NULL == packet) )
      return 0;

   // Counting goes only to the entry of a valid interface index, never outside the record.
   t_rx_interface_stats* pEntry = NULL;
   if ( (NULL != stats) && (interfaceIndex >= 0) && (interfaceIndex < RX_PORT_STATS_INTERFACES) )
      pEntry = &stats->interfaces[interfaceIndex];

   int totalLength = (length >= (int)sizeof(t_packet_header)) ? load_le16(packet + 12) : 0;
   if ( (length < (int)sizeof(t_packet_header)) || (length < totalLength) ||
        (totalLength < (int)sizeof(t_packet_header)) )
   {
      if ( NULL != pEntry )
      {
         pEntry->totalShortPackets++;
         pEntry->intervalBad++;
      }
      return 0;
   }

   // With the authenticated mode only packets that open are taken; the opened packet reads
   // as its sender's plain one, with a CRC by the plain rule, and takes airLength in the frame.
   const int airLength = totalLength;
   int crcOk = 0;
   if ( NULL != g_pRadioAuthLink )
   {
      totalLength = g_pRadioAuthLink->open(interfaceIndex, packet, airLength);
      // The same sealed packet again (the channel repeated a frame, or it was replayed): not
      // delivered again, counted as a duplicate as on a plain link.
      if ( RADIO_AUTH_OPEN_REPEAT == totalLength )
      {
         if ( NULL != pEntry )
         {
            pEntry->totalDuplicatePackets++;
            _packet_count_received(interfaceIndex, pEntry);
         }
         return 0;
      }
      int crcLength = (totalLength > 0) ? _packet_crc_length(packet, totalLength) : -1;
      if ( crcLength > 0 )
      {
         packet_compute_crc(packet, crcLength);
         crcOk = 1;
      }
   }
   else
   {
      if ( packet[4] & PACKET_FLAGS_ENCRYPTED )
         dpp(packet + 16, totalLength - 16);
      int crcLength = _packet_crc_length(packet, totalLength);
      crcOk = (crcLength >= 0) && (load_le32(packet) == base_compute_crc32(packet + 4, crcLength - 4));
   }
   if ( !crcOk )
   {
      if ( NULL != pEntry )
      {
         pEntry->totalCrcFailedPackets++;
         pEntry->intervalBad++;
      }
      return 0;
   }

   if ( NULL != outCrcOk )
      *outCrcOk = 1;

   uint32_t uIndex = load_le32(packet + 6);
   uint32_t uStream = uIndex >> 24;
   if ( uStream >= 4 )
      uStream = 0;

   // A packet that repeats the last good index of its stream is a duplicate (the same frame
   // received twice): it is accepted, but counted only as a duplicate, so that it does not
   // inflate the good packets, the quality and the bit rates.
   if ( (NULL != pEntry) && (RX_PORT_STATS_NO_PACKET_INDEX != pEntry->lastPacketIndex[uStream]) &&
        (uIndex == pEntry->lastPacketIndex[uStream]) )
   {
      pEntry->totalDuplicatePackets++;
      if ( s_bRadioDebugFlag )
         log_line("Recv packet index: %u, duplicate", uIndex);
      _packet_count_received(interfaceIndex, pEntry);
      return airLength;
   }

   uint32_t uLost = 0;
   if ( NULL != pEntry )
   {
      pEntry->intervalBytesWithHeaders[uStream] += airLength + sRadioLastReceivedHeadersLength;
      pEntry->intervalPayloadBytes[uStream] += totalLength;
      pEntry->totalGoodPackets++;
      pEntry->intervalGood++;

      // The first packet of a stream since the reset has lost the packets of that stream
      // before it: its index within the stream (bits 0-23). Counting from the "none yet"
      // marker instead would make the first packet of streams 1-3 lose 2^24 x stream.
      // A packet that is not ahead of the last one of its stream (one that arrives late) counts
      // nothing and leaves the last index at the newest packet: moving it back would count the
      // same gap again at the next packet in order. The late packet stays in the lost count of
      // the gap it arrived after, so the loss shown is at most the packets that never came plus
      // those that came late, and no counter ever has to go down.
      uint32_t uLast = pEntry->lastPacketIndex[uStream];
      bool bAhead = true;
      if ( RX_PORT_STATS_NO_PACKET_INDEX == uLast )
         uLost = uIndex & 0x00FFFFFFu;
      else if ( (int32_t)(uIndex - uLast) > 0 )
         uLost = uIndex - uLast - 1;
      else
         bAhead = false;
      if ( 0 != uLost )
      {
         pEntry->totalLostPackets += uLost;
         pEntry->intervalLost += uLost;
         if ( uLost > pEntry->intervalMaxLostRun )
            pEntry->intervalMaxLostRun = uLost;
      }
      if ( bAhead )
         pEntry->lastPacketIndex[uStream] = uIndex;
      pEntry->intervalAuxSum += load_le16(packet + 14);
   }

   if ( s_bRadioDebugFlag )
      log_line("Recv packet index: %u, lost count: %u", uIndex, uLost);

   if ( NULL != pEntry )
      _packet_count_received(interfaceIndex, pEntry);
   return airLength;
}

uint8_t* try_read_pipe(int fd, int timeoutMicroseconds, uint8_t* buffer, int* bufferedLength, uint8_t* out)
{
   if ( (-1 == fd) || (NULL == buffer) || (NULL == bufferedLength) || (NULL == out) )
      return NULL;
   // The held count is the caller's; one outside the buffer means nothing usable is held.
   if ( (*bufferedLength < 0) || (*bufferedLength > MAX_PACKET_TOTAL_SIZE) )
      *bufferedLength = 0;

   int held = *bufferedLength;
   if ( held >= (int)sizeof(t_packet_header) )
   {
      int totalLength = load_le16(buffer + 12);
      if ( (totalLength > MAX_PACKET_TOTAL_SIZE) || (totalLength < (int)sizeof(t_packet_header)) )
         *bufferedLength = 0;
      else if ( totalLength <= held )
      {
         if ( !packet_check_crc(buffer, totalLength) )
            *bufferedLength = 0;
         else
         {
            memcpy(out, buffer, totalLength);
            memmove(buffer, buffer + totalLength, held - totalLength);
            *bufferedLength = held - totalLength;
            return out;
         }
      }
   }

   // poll rather than select: the same wait, without the fd_set limit on descriptor values.
   struct pollfd pollFd;
   pollFd.fd = fd;
   pollFd.events = POLLIN;
   pollFd.revents = 0;
   struct timespec timeout;
   int micros = (timeoutMicroseconds > 0) ? timeoutMicroseconds : 0;
   timeout.tv_sec = micros / 1000000;
   timeout.tv_nsec = (long)(micros % 1000000) * 1000;
   if ( ppoll(&pollFd, 1, &timeout, NULL) <= 0 )
      return NULL;
   if ( !(pollFd.revents & (POLLIN | POLLHUP | POLLERR)) )
      return NULL;

   held = *bufferedLength;
   ssize_t count = read(fd, buffer + held, MAX_PACKET_TOTAL_SIZE - held);
   if ( count > 0 )
      held += (int)count;
   *bufferedLength = held;
   if ( held < (int)sizeof(t_packet_header) )
      return NULL;

   int totalLength = load_le16(buffer + 12);
   if ( (totalLength > MAX_PACKET_TOTAL_SIZE) || (totalLength < (int)sizeof(t_packet_header)) )
   {
      *bufferedLength = 0;
      return NULL;
   }
   if ( totalLength > held )
      return NULL;
   if ( !packet_check_crc(buffer, totalLength) )
   {
      *bufferedLength = 0;
      return NULL;
   }
   memcpy(out, buffer, totalLength);
   memmove(buffer, buffer + totalLength, held - totalLength);
   *bufferedLength = held - totalLength;
   return out;
}

// =======================================================================================
// Vehicle telemetry headers.
// Headers sit anywhere in packets and shared memory, so every field goes through memcpy on
// byte offsets; the offsets are the static_asserted ones of the header.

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
