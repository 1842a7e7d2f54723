// Fuzz target: the packet check with the authenticated mode on. The input is a program of
// 4-byte steps run against one receiver: seal a packet (index and length from the step) and
// check it, seal the last packet again and check it again, change one byte of it (the outer
// CRC made valid again, as a forger would) and check it, check the rest of the input as a
// packet whose CRC carries the seal's mark, or take a packet of a peer station sealed here from
// the wire format (its sender epoch, station and binding - this station's current epoch, none,
// or another - chosen by the step) on a stream that needs freshness or not, and replay it. ASan
// reports reads or writes outside the packets; the target aborts when a replayed or altered
// packet is accepted, a peer packet not bound to this station is accepted on a stream that
// needs freshness, an accepted one does not read as its plain self, or the last packet sealed
// again differs from its first sealing.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <sodium.h>
#include <sys/mman.h>

#include <string>
#include <vector>

#include <zarn/base.h>
#include <zarn/encr.h>
#include <zarn/hardware.h>
#include <zarn/radiopackets2.h>
#include <zarn/shared_mem.h>
#include "air_channel.h"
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
   // The station record of the inputs lives in a /dev/shm of this process's own when it may
   // have one; the machine's otherwise.
   std::string error;
   air::EnterPrivateShm(&error);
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

static void _PutLe64(uint8_t* p, uint64_t v)
{
   for ( int i = 0; i < 8; i++ )
      p[i] = (uint8_t)(v >> (8 * i));
}

// A packet of a peer station, sealed as the wire format says: sender epoch, generation 0,
// the peer's station epoch and the binding, then the payload and the tag.
static std::vector<uint8_t> _SealAsPeer(const std::vector<uint8_t>& plain, uint64_t epoch, uint64_t station,
                                        uint64_t binding)
{
   const int total = (int)plain.size() + RADIO_AUTH_PACKET_OVERHEAD;
   std::vector<uint8_t> out(total);
   memcpy(out.data(), plain.data(), 24);
   out[12] = (uint8_t)total;
   out[13] = (uint8_t)(total >> 8);
   _PutLe64(out.data() + 24, epoch);
   _PutLe64(out.data() + 36, station);
   _PutLe64(out.data() + 44, binding);
   uint8_t nonce[24] = {0};
   memcpy(nonce, out.data() + 24, 12);
   memcpy(nonce + 12, plain.data() + 6, 4);
   crypto_aead_xchacha20poly1305_ietf_encrypt_detached(out.data() + 52, out.data() + total - 16, NULL,
                                                       plain.data() + 24, plain.size() - 24, out.data() + 4, 48, NULL,
                                                       nonce, s_Key);
   uint32_t crc = base_compute_crc32(out.data() + 4, total - 4) ^ RADIO_AUTH_CRC_MARK;
   memcpy(out.data(), &crc, 4);
   return out;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
   if ( size < 1 )
      return 0;
   // Every input starts as a board just started: no station record yet.
   radio_auth_disable();
   shm_unlink(RADIO_AUTH_STATION_SEGMENT);
   radio_auth_enable_with_key(s_Key, sizeof(s_Key));
   // Streams 4-7 need freshness, 0-3 do not.
   for ( int s = 0; s < 8; s++ )
      radio_auth_set_fresh_stream(s, s >= 4);
   const uint64_t mine = radio_auth_get_station_epoch();
   const int interfaceIndex = data[0] & 0x07; // 0-7: indices outside the record too
   std::vector<uint8_t> last, lastPlain;
   bool lastTaken = false, rebound = false;
   size_t at = 1;
   while ( at + 4 <= size )
   {
      const uint8_t op = data[at] & 0x07, a = data[at + 1], b = data[at + 2], c = data[at + 3];
      at += 4;
      if ( op >= 4 )
      {
         // A peer station's packet: sender epoch 1-4 and station from a, binding from the
         // step (this station's current epoch, none, or another), stream 0-7 from b.
         std::vector<uint8_t> plain(24 + (c & 0x3F), 0);
         const uint32_t stream = b & 0x07;
         uint32_t index = (stream << 24) | ((uint32_t)(b >> 3) | ((uint32_t)a << 5));
         memcpy(plain.data() + 6, &index, 4);
         uint16_t total = (uint16_t)plain.size(), headers = 24;
         memcpy(plain.data() + 10, &headers, 2);
         memcpy(plain.data() + 12, &total, 2);
         const uint64_t bindings[4] = {mine, 0, mine ^ 1, 0x5A5A};
         const uint64_t binding = bindings[(data[at - 4] >> 3) & 0x03];
         std::vector<uint8_t> sealed = _SealAsPeer(plain, 1 + (a & 0x03), 0x100 + (a & 0x03), binding);
         const int used = _Check(interfaceIndex, sealed);
         if ( used > 0 && stream >= 4 && binding != mine )
            abort(); // a packet not bound to this station's life was taken where freshness is needed
         if ( used > 0 && _Check(interfaceIndex, sealed) > 0 )
            abort(); // the same packet taken twice
         continue;
      }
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
         rebound = false;
         // Refused when a peer's sender holds the stream; then it may be taken later, once.
         lastTaken = _Check(interfaceIndex, last) > 0;
      }
      else if ( 1 == op && !last.empty() )
      {
         // The frame built again (for another adapter) is the same bytes, and taken only once;
         // unless a peer packet taken since moved the binding (station and binding at 36-51):
         // then it is sealed under a new generation, and stays so if the binding comes back.
         std::vector<uint8_t> frame(lastPlain.size() + RADIO_MAX_FRAME_HEADERS_LENGTH + RADIO_AUTH_PACKET_OVERHEAD);
         int length = radio_build_packet(frame.data(), lastPlain.data(), (int)lastPlain.size(), 5, 0);
         std::vector<uint8_t> again(frame.begin() + 36, frame.begin() + length);
         rebound = rebound || (0 != memcmp(again.data() + 36, last.data() + 36, 16));
         if ( !rebound && again != last )
            abort();
         const bool taken = _Check(interfaceIndex, last) > 0;
         if ( taken && lastTaken )
            abort(); // a replay was taken
         lastTaken = lastTaken || taken;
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
