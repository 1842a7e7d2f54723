// The check of a received packet: length, CRC or seal, duplicates, and the receive statistics of
// its stream.
#include <zarn/radiopackets2.h>

#include <string.h>

#include <zarn/base.h>
#include <zarn/encr.h>
#include <zarn/hardware.h>
#include "radio/encr_auth_internal.h"
#include "radio/packets_internal.h"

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

// A packet of a stream that lies far from its last index, kept until the stream's next packet
// says whether a new sequence started there. It holds only while the stream's last index is
// still the one it was measured against, so any packet taken in order (or a reset) drops it.
typedef struct
{
   const t_rx_interface_stats* pEntry; // null: none
   uint32_t uLast;                     // the stream's last index when it came
   uint32_t uIndex;                    // its index
} t_packet_index_candidate;

static t_packet_index_candidate s_PacketIndexCandidates[RX_PORT_STATS_INTERFACES][RX_PORT_STATS_STREAMS];

// The loss that a good packet of stream uStream shows against the stream's last index, which
// it moves. Within PACKET_INDEX_LATE_WINDOW behind the last the packet is late: it counts
// nothing and leaves the last index at the newest packet (moving it back would count the same
// gap again at the next packet in order; the late packet stays in the loss of the gap it
// arrived after, so no counter ever has to go down). Up to PACKET_INDEX_JUMP_BOUND ahead the
// gap is lost. Any other index (a sender that started again lower, a long outage, or a packet
// that does not belong to the stream) counts nothing and moves nothing by itself: only when the
// stream's next packet follows it within PACKET_INDEX_JUMP_BOUND is the new sequence taken,
// counting the outage when it lies ahead and no loss for a step back.
static uint32_t _packet_count_index(int interfaceIndex, t_rx_interface_stats* pEntry, uint32_t uStream, uint32_t uIndex)
{
   const uint32_t uLast = pEntry->lastPacketIndex[uStream];
   // The first packet of a stream since the reset has lost the packets of that stream before
   // it: its index within the stream (bits 0-23). Counting from the "none yet" marker instead
   // would make the first packet of streams 1-3 lose 2^24 x stream.
   if ( RX_PORT_STATS_NO_PACKET_INDEX == uLast )
   {
      pEntry->lastPacketIndex[uStream] = uIndex;
      return uIndex & 0x00FFFFFFu;
   }
   int32_t iStep = (int32_t)(uIndex - uLast);
   if ( (iStep > 0) && (iStep <= PACKET_INDEX_JUMP_BOUND) )
   {
      pEntry->lastPacketIndex[uStream] = uIndex;
      return (uint32_t)iStep - 1;
   }
   if ( (iStep <= 0) && (iStep >= -PACKET_INDEX_LATE_WINDOW) )
      return 0;

   t_packet_index_candidate* pCandidate = &s_PacketIndexCandidates[interfaceIndex][uStream];
   int32_t iFromCandidate = (int32_t)(uIndex - pCandidate->uIndex);
   if ( (pCandidate->pEntry == pEntry) && (pCandidate->uLast == uLast) && (iFromCandidate > 0) &&
        (iFromCandidate <= PACKET_INDEX_JUMP_BOUND) )
   {
      uint32_t uLost = (uint32_t)iFromCandidate - 1;
      if ( (int32_t)(pCandidate->uIndex - uLast) > 0 )
         uLost += pCandidate->uIndex - uLast - 1;
      if ( s_bRadioDebugFlag )
         log_line("Recv packet index: stream %u goes on from %u at %u", uStream, uLast, pCandidate->uIndex);
      pCandidate->pEntry = NULL;
      pEntry->lastPacketIndex[uStream] = uIndex;
      return uLost;
   }
   pCandidate->pEntry = pEntry;
   pCandidate->uLast = uLast;
   pCandidate->uIndex = uIndex;
   return 0;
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

      uLost = _packet_count_index(interfaceIndex, pEntry, uStream, uIndex);
      if ( 0 != uLost )
      {
         pEntry->totalLostPackets += uLost;
         pEntry->intervalLost += uLost;
         if ( uLost > pEntry->intervalMaxLostRun )
            pEntry->intervalMaxLostRun = uLost;
      }
      pEntry->intervalAuxSum += load_le16(packet + 14);
   }

   if ( s_bRadioDebugFlag )
      log_line("Recv packet index: %u, lost count: %u", uIndex, uLost);

   if ( NULL != pEntry )
      _packet_count_received(interfaceIndex, pEntry);
   return airLength;
}
