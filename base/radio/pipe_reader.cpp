// Packets from a pipe between link programs: whole packets out of a byte stream, with a wait.
#include <zarn/radiopackets2.h>

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <zarn/base.h>
#include "radio/packets_internal.h"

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
