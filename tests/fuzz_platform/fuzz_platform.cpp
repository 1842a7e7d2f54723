// libFuzzer targets for the readers of the library's stored files. The files are read from fixed
// relative paths, so each run works in a private temporary directory and writes the input there.

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "base/base.h"
#include "base/config.h"
#include "base/hardware.h"

namespace {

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
#if defined(FUZZ_nic_file)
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
