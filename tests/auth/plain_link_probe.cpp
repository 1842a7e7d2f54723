// A program that frames and checks packets but never turns the authenticated mode on: the
// test beside it finds no trace of the mode's cryptography in its executable.
#include <stdint.h>
#include <string.h>

#include <zarn/radiopackets2.h>

int main()
{
   uint8_t packet[40];
   memset(packet, 0, sizeof(packet));
   packet[12] = sizeof(packet);
   uint8_t frame[sizeof(packet) + RADIO_MAX_FRAME_HEADERS_LENGTH];
   int length = radio_build_packet(frame, packet, sizeof(packet), 5, 0);
   return packet_process_and_check(0, frame + length - sizeof(packet), sizeof(packet), NULL, NULL) > 0 ? 0 : 1;
}
