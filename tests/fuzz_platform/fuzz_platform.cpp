// libFuzzer targets for the parsers of platform tool outputs and of the library's stored files.
// Stored files are read from fixed relative paths, so each run works in a private temporary
// directory and writes the input there first.

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "base/base.h"
#include "base/config.h"
#include "base/hardware.h"
#include "base/i2c.h"

namespace {

std::string asText(const uint8_t* data, size_t size)
{
   return std::string(reinterpret_cast<const char*>(data), size);
}

void writeFile(const char* path, const uint8_t* data, size_t size)
{
   FILE* f = fopen(path, "wb");
   if ( f )
   {
      fwrite(data, 1, size, f);
      fclose(f);
   }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
   char tmpl[] = "/tmp/zarn_fuzz_XXXXXX";
   if ( NULL == mkdtemp(tmpl) || 0 != chdir(tmpl) )
      abort();
   if ( 0 != system("mkdir -p config logs tmp/zarn") )
      abort();
   log_disable();
   return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
#if defined(FUZZ_tool_outputs)
   // First byte picks the parser; the rest is the tool's answer.
   if ( size < 1 )
      return 0;
   std::string text = asText(data + 1, size - 1);
   const char* t = text.c_str();
   char out[64];
   int index = 0;
   switch ( data[0] % 7 )
   {
      case 0: hardware_parse_veye_device_id(t, out, sizeof(out)); break;
      case 1: hardware_parse_vcgencmd_camera(t); break;
      case 2: hardware_parse_iw_mac(t, out, sizeof(out)); break;
      case 3: hardware_parse_iw_phy_index(t, &index, out, sizeof(out)); break;
      case 4: hardware_parse_clock_mhz(t); break;
      case 5: hardware_parse_throttled_flags(t); break;
      case 6:
      {
         int addresses[128];
         int first = (size > 1) ? data[1] % 128 : 0;
         hardware_i2c_parse_probe_answer(t, (int)text.size(), first, 127, addresses, 128);
         break;
      }
   }
#elif defined(FUZZ_nic_file)
   writeFile("config/current_nics.cfg", data, size);
   hardware_load_nics();
   hardware_load_nics_frequencies();
#elif defined(FUZZ_system_type)
   writeFile("config/system_type.txt", data, size);
   _hardware_load_system_type();
#elif defined(FUZZ_value_files)
   writeFile("config/value.cfg", data, size);
   load_simple_config_fileU("config/value.cfg", 7);
   load_simple_config_fileI("config/value.cfg", -7);
#endif
   return 0;
}
