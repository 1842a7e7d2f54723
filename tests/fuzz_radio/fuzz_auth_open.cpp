// Fuzz target: the packet check with the authenticated mode on. The input is a program of
// 4-byte steps run against one receiver: seal a packet (index and length from the step) and
// check it, seal the last packet again and check it again, change one byte of it (the outer
// CRC made valid again, as a forger would) and check it, or check the rest of the input as a
// packet whose CRC carries the seal's mark. ASan reports reads or writes outside the packets;
// the target aborts when a replayed or altered packet is accepted, an accepted one does not
// read as its plain self, or the last packet sealed again differs from its first sealing.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <zarn/base.h>
#include <zarn/encr.h>
#include <zarn/hardware.h>
#include <zarn/radiopackets2.h>
#include <zarn/shared_mem.h>
#include "nic_file.h"

static t_shared_mem_rx_port_stats* s_pStats = NULL;
static std::string s_Dir;
static const uint8_t s_Key[RADIO_AUTH_KEY_LENGTH] = {0x42, 0x17};

static void _RemoveDir()
{
   radio_auth_disable();
   air::RemoveInstallDir(s_Dir);
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
   s_Dir = air::MakeInstallDir("fuzz_auth");
   air::WriteNicFile({"wlan0", "wlan1"});
   atexit(_RemoveDir);
   s_pStats = (t_shared_mem_rx_port_stats*)malloc(sizeof(t_shared_mem_rx_port_stats));
   shared_mem_rx_port_stats_reset(s_pStats);
   s_pStats->interfacesCount = 2;
   return 0;
}

// The outer CRC with the mark over the packet's total_length (the whole buffer when that
// does not fit).
static void _MarkCrc(std::vector<uint8_t>& p)
{
   int length = (p.size() >= 14) ? (p[12] | (p[13] << 8)) : 0;
   if ( length < 4 || length > (int)p.size() )
      length = (int)p.size();
   uint32_t crc = base_compute_crc32(p.data() + 4, length - 4) ^ RADIO_AUTH_CRC_MARK;
   memcpy(p.data(), &crc, 4);
}

static int _Check(int interfaceIndex, std::vector<uint8_t> p)
{
   int crcOk = 0;
   int used = packet_process_and_check(interfaceIndex, p.data(), (int)p.size(), s_pStats, &crcOk);
   if ( used < 0 || used > (int)p.size() || (used > 0) != (crcOk == 1) )
      abort();
   if ( used > 0 && (p[12] | (p[13] << 8)) != used - RADIO_AUTH_PACKET_OVERHEAD )
      abort();
   return used;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
   if ( size < 1 )
      return 0;
   radio_auth_enable_with_key(s_Key, sizeof(s_Key));
   const int interfaceIndex = data[0] & 0x07; // 0-7: indices outside the record too
   std::vector<uint8_t> last, lastPlain;
   size_t at = 1;
   while ( at + 4 <= size )
   {
      const uint8_t op = data[at] & 0x03, a = data[at + 1], b = data[at + 2], c = data[at + 3];
      at += 4;
      if ( 0 == op )
      {
         // A genuine packet: stream from a, index low byte b, payload length c.
         std::vector<uint8_t> plain(24 + c, 0);
         uint32_t index = ((uint32_t)(a & 0x07) << 24) | b;
         memcpy(plain.data() + 6, &index, 4);
         plain[4] = a & 0x08;
         uint16_t total = (uint16_t)plain.size(), headers = 24;
         memcpy(plain.data() + 10, &headers, 2);
         memcpy(plain.data() + 12, &total, 2);
         std::vector<uint8_t> frame(plain.size() + RADIO_MAX_FRAME_HEADERS_LENGTH + RADIO_AUTH_PACKET_OVERHEAD);
         int length = radio_build_packet(frame.data(), plain.data(), (int)plain.size(), 5, 0);
         last.assign(frame.begin() + 36, frame.begin() + length);
         lastPlain = plain;
         _Check(interfaceIndex, last);
      }
      else if ( 1 == op && !last.empty() )
      {
         // The frame built again (for another adapter) is the same bytes, and taken only once.
         std::vector<uint8_t> frame(lastPlain.size() + RADIO_MAX_FRAME_HEADERS_LENGTH + RADIO_AUTH_PACKET_OVERHEAD);
         int length = radio_build_packet(frame.data(), lastPlain.data(), (int)lastPlain.size(), 5, 0);
         if ( std::vector<uint8_t>(frame.begin() + 36, frame.begin() + length) != last )
            abort();
         if ( _Check(interfaceIndex, last) > 0 )
            abort(); // a replay was taken
      }
      else if ( 2 == op && !last.empty() )
      {
         std::vector<uint8_t> forged = last;
         size_t pos = 4 + ((size_t)a | ((size_t)b << 8)) % (forged.size() - 4);
         if ( 0 == c )
            continue;
         forged[pos] ^= c;
         _MarkCrc(forged);
         if ( _Check(interfaceIndex, forged) > 0 )
            abort(); // an altered packet was taken
      }
      else if ( 3 == op )
      {
         std::vector<uint8_t> raw(data + at, data + size);
         at = size;
         if ( raw.size() >= 4 )
         {
            _MarkCrc(raw);
            _Check(interfaceIndex, raw);
         }
      }
   }
   return 0;
}
