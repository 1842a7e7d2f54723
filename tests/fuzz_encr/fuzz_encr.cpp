// Feeds arbitrary bytes to lpp as the pass phrase file "config/current_pph.cfg" (and, when
// the first byte is odd, a prefix of them as "config/pph_scrambler.cfg"), then checks the
// loaded state and the cipher. Runs in a private temporary install directory.
#include <zarn/encr.h>
#include "fuzz_work_dir.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
   fuzzdir::enterWorkDir("encr");
   return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
   if ( size < 2 )
      return 0;
   uint8_t mode = data[0];
   int outSize = data[1];
   data += 2;
   size -= 2;
   unlink("config/pph_scrambler.cfg");
   if ( mode & 1 )
   {
      size_t split = size / 2;
      fuzzdir::writeFile("config/pph_scrambler.cfg", data, split);
      data += split;
      size -= split;
   }
   fuzzdir::writeFile("config/current_pph.cfg", data, size);

   rpp();
   char* out = (char*)malloc((size_t)outSize + 1); // exact size: ASan sees any overrun
   int loaded = lpp((mode & 2) ? NULL : out, outSize);
   int length = -1;
   const char* key = gpp(&length);
   if ( loaded != (size >= 16 ? 1 : 0) || length < 0 || length > 64 || (size_t)length > (size / 16) * 8 ||
        strlen(key) > 64 || hpp() != (length > 0 ? 1 : 0) )
      abort();

   uint8_t buffer[200];
   memcpy(buffer, data, size < sizeof(buffer) ? size : sizeof(buffer));
   uint8_t copy[200];
   memcpy(copy, buffer, sizeof(buffer));
   if ( 1 != epp(buffer, sizeof(buffer)) || 1 != dpp(buffer, sizeof(buffer)) ||
        0 != memcmp(copy, buffer, sizeof(buffer)) )
      abort();
   free(out);
   return 0;
}
