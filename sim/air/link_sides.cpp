/*
 * Builds numbered packets, frames and injects them at one end, and at the other takes frames from
 * a capture and checks the packets in them. The running index ties the ends together: SendStream
 * passes it to MakePacket, which stores it in the header. ReceiveUntilIdle reads and polls through
 * the interface record, so a capture must be open there first.
 */
#include "link_sides.h"

#include <poll.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <zarn/encr.h>
#include <zarn/hardware.h>
#include <zarn/radiolink.h>
#include <zarn/radiopackets2.h>

namespace air {

static uint64_t NowMs()
{
   struct timespec t;
   clock_gettime(CLOCK_MONOTONIC, &t);
   return (uint64_t)t.tv_sec * 1000ull + (uint64_t)t.tv_nsec / 1000000ull;
}

std::vector<uint8_t> MakePacket(uint32_t streamPacketIndex, int totalLength, uint16_t aux, uint8_t flags)
{
   if ( totalLength < (int)sizeof(t_packet_header) )
      totalLength = sizeof(t_packet_header);
   std::vector<uint8_t> p(totalLength, 0);
   t_packet_header h;
   memset(&h, 0, sizeof(h));
   h.packet_flags = flags;
   h.packet_tag = 0x21;
   h.stream_packet_idx = streamPacketIndex;
   h.headers_length = sizeof(t_packet_header);
   h.total_length = (uint16_t)totalLength;
   h.aux_value = aux;
   memcpy(p.data(), &h, sizeof(h));
   // The pattern wraps at 256: index 3 puts 3 * 7 + 24 = 45 at offset 24.
   for ( int i = sizeof(h); i < totalLength; i++ )
      p[i] = (uint8_t)(streamPacketIndex * 7 + i);
   return p;
}

int SendStream(int fd, int port, int count, uint32_t firstIndex, int packetLength, int encrypt, int paceUs)
{
   std::vector<uint8_t> frame(packetLength + RADIO_MAX_FRAME_HEADERS_LENGTH + RADIO_AUTH_PACKET_OVERHEAD);
   int sent = 0;
   for ( int i = 0; i < count; i++ )
   {
      // The aux value follows the position in this call, not the stream index, so it restarts at 0
      // each call and wraps after 255.
      std::vector<uint8_t> p = MakePacket(firstIndex + (uint32_t)i, packetLength, (uint16_t)(i & 0xFF));
      int len = radio_build_packet(frame.data(), p.data(), (int)p.size(), port, encrypt);
      // A failed write is not retried; its index is used up, leaving a gap in the stream.
      if ( write_packet_to_radio(fd, frame.data(), len) )
         sent++;
      if ( paceUs > 0 )
         usleep(paceUs);
   }
   return sent;
}

ReceiveResult ReceiveUntilIdle(int nicIndex, t_shared_mem_rx_port_stats* stats, int idleMs, int maxMs,
                               const int* stopWhen)
{
   ReceiveResult r;
   hw_nic_info_t* pNIC = hardware_get_nic_info(nicIndex);
   if ( NULL == pNIC )
      return r;
   uint64_t start = NowMs();
   for ( ;; )
   {
      // Take everything libpcap holds before waiting: with its memory-mapped ring the
      // descriptor can stay quiet while frames of an already delivered block are unread.
      for ( ;; )
      {
         int length = 0;
         uint8_t* pPacket = radio_process_wlan_data_in(nicIndex, &length);
         if ( NULL == pPacket )
            break;
         r.frames++;
         r.payloadBytes += length;
         // One frame may carry several packets back to back.
         while ( length > 0 )
         {
            int used = packet_process_and_check(nicIndex, pPacket, length, stats, NULL);
            // Without a consumed length the next packet cannot be found, so the frame's remainder
            // counts as one bad packet.
            if ( used <= 0 )
            {
               r.badPackets++;
               break;
            }
            r.goodPackets++;
            pPacket += used;
            length -= used;
         }
      }
      // Tested only after a full drain, so frames may exceed *stopWhen.
      if ( (NULL != stopWhen) && (r.frames >= *stopWhen) )
         break;
      uint64_t elapsed = NowMs() - start;
      if ( elapsed >= (uint64_t)maxMs )
         break;
      struct pollfd pfd = {pNIC->captureSelectableFd, POLLIN, 0};
      int wait = idleMs;
      // With idleMs 50, maxMs 120 and 100 ms elapsed, the wait is 20 ms.
      if ( (uint64_t)wait > (uint64_t)maxMs - elapsed )
         wait = (int)((uint64_t)maxMs - elapsed);
      if ( poll(&pfd, 1, wait) <= 0 )
         break;
   }
   return r;
}

} // namespace air
