// Fuzz target: packets from the air. The first input byte picks the pass phrase and the
// interface; the rest is handed to packet_process_and_check as a received frame's payload
// is (packet after packet), then framed again with radio_build_packet. ASan reports any
// read or write beyond the payload or the statistics record.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <zarn/encr.h>
#include <zarn/hardware.h>
#include <zarn/radiopackets2.h>
#include <zarn/shared_mem.h>
#include "nic_file.h"

static t_shared_mem_rx_port_stats* s_pStats = NULL;
static std::string s_Dir;

static void _RemoveDir()
{
   air::RemoveInstallDir(s_Dir);
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
   // The interface list comes from a NIC info file in a private directory, never from the
   // machine the fuzzer runs on.
   s_Dir = air::MakeInstallDir("fuzz_packet");
   air::WriteNicFile({"wlan0", "wlan1"});
   atexit(_RemoveDir);
   s_pStats = (t_shared_mem_rx_port_stats*)malloc(sizeof(t_shared_mem_rx_port_stats));
   shared_mem_rx_port_stats_reset(s_pStats);
   s_pStats->interfacesCount = 2;
   return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
   if ( size < 1 )
      return 0;
   uint8_t control = data[0];
   if ( control & 0x01 )
      spp((control & 0x02) ? "fuzz pass" : "another pass phrase!");
   else
      rpp();
   int interfaceIndex = (control >> 2) & 0x07; // 0-7: indices outside the record too

   std::vector<uint8_t> payload(data + 1, data + size);
   uint8_t* p = payload.data();
   int left = (int)payload.size();
   int crcOk = 0;
   while ( left > 0 )
   {
      int used = packet_process_and_check(interfaceIndex, p, left, (control & 0x20) ? NULL : s_pStats, &crcOk);
      if ( used <= 0 )
         break;
      if ( used > left || !crcOk )
         abort();
      p += used;
      left -= used;
   }

   std::vector<uint8_t> original(data + 1, data + size);
   std::vector<uint8_t> frame(original.size() + RADIO_MAX_FRAME_HEADERS_LENGTH);
   radio_set_frames_flags(control & 0xE7);
   int length = radio_build_packet(frame.data(), original.data(), (int)original.size(), control & 0x7F, control & 0x01);
   if ( length < (int)original.size() || length > (int)frame.size() )
      abort();
   if ( memcmp(original.data(), data + 1, size - 1) != 0 )
      abort();
   return 0;
}
