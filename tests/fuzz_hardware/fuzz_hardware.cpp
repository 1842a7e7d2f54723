// libFuzzer target: every tool-output parser of the hardware and i2c modules (i2cdetect, iw,
// vcgencmd, VEYE scripts) gets the same bytes.
// The first byte picks the i2cdetect range; the rest is the answer text.
#include <zarn/hardware.h>
#include <zarn/i2c.h>

#include <stdint.h>
#include <string.h>

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
   if ( size == 0 )
      return 0;
   const int row = data[0] % 8;
   const bool single = data[0] & 0x80;
   const int first = single ? 16 * row + ((data[0] >> 3) & 0x0F) : (row == 0 ? 0x03 : 16 * row);
   const int last = single ? first : (row == 7 ? 0x77 : 16 * row + 15);
   const std::string text(reinterpret_cast<const char*>(data + 1), size - 1); // NUL-terminated copy

   int found[16];
   int n = hardware_i2c_parse_probe_answer(text.data(), (int)text.size(), first, last, found, 16);
   if ( n < 0 || n > 16 )
      __builtin_trap();
   for ( int i = 0; i < n; i++ )
      if ( found[i] < first || found[i] > last )
         __builtin_trap();
   // The length bounds the parse even without a terminator inside it.
   hardware_i2c_parse_probe_answer(reinterpret_cast<const char*>(data + 1), (int)(size - 1), first, last, found, 16);

   char id[8];
   if ( hardware_parse_veye_device_id(text.c_str(), id, sizeof(id)) && strlen(id) >= sizeof(id) )
      __builtin_trap();
   hardware_parse_vcgencmd_camera(text.c_str());
   char mac[20];
   if ( hardware_parse_iw_mac(text.c_str(), mac, sizeof(mac)) && strlen(mac) >= sizeof(mac) )
      __builtin_trap();
   int phy = 0;
   char word[16];
   hardware_parse_iw_phy_index(text.c_str(), &phy, word, sizeof(word));
   hardware_is_safe_interface_name(text.c_str());
   hardware_parse_clock_mhz(text.c_str());
   hardware_parse_throttled_flags(text.c_str());
   return 0;
}
