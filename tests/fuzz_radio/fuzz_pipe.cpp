// Fuzz target: the pipe reader over arbitrary byte streams arriving in arbitrary pieces.
// The first input byte gives the piece size; every delivered packet must be whole, at most
// 1600 bytes and pass its CRC.
#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

#include "core/byte_order.h"
#include <zarn/radiopackets2.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
   if ( size < 1 )
      return 0;
   size_t piece = 1 + data[0] * 8;
   data++;
   size--;
   int fds[2];
   if ( pipe(fds) != 0 )
      return 0;
   fcntl(fds[1], F_SETFL, O_NONBLOCK);
   static uint8_t buffer[MAX_PACKET_TOTAL_SIZE];
   static uint8_t out[MAX_PACKET_TOTAL_SIZE];
   int held = 0;
   size_t at = 0;
   int idle = 0;
   while ( idle < 3 )
   {
      if ( at < size )
      {
         size_t n = (size - at < piece) ? size - at : piece;
         ssize_t w = write(fds[1], data + at, n);
         if ( w > 0 )
            at += (size_t)w;
      }
      uint8_t* got = try_read_pipe(fds[0], 0, buffer, &held, out);
      if ( held < 0 || held > MAX_PACKET_TOTAL_SIZE )
         abort();
      if ( got )
      {
         int total = load_le16(out + 12);
         if ( got != out || total < 24 || total > MAX_PACKET_TOTAL_SIZE || !packet_check_crc(out, total) )
            abort();
         idle = 0;
      }
      else if ( at >= size )
         idle++;
   }
   close(fds[0]);
   close(fds[1]);
   return 0;
}
