// Feeds arbitrary bytes to lpp as the pass phrase file "config/current_pph.cfg" (and, when
// the first byte is odd, a prefix of them as "config/pph_scrambler.cfg"), then checks the
// loaded state and the cipher. Runs in a private temporary install directory.
#include "base/encr.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static void writeFile(const char* path, const uint8_t* data, size_t size)
{
   FILE* fd = fopen(path, "wb");
   if ( NULL == fd )
      abort();
   if ( size > 0 && size != fwrite(data, 1, size, fd) )
      abort();
   fclose(fd);
}

static char s_szFuzzDir[] = "/tmp/zarn_fuzz_encr_XXXXXX";

static void removeFuzzDir()
{
   unlink("config/current_pph.cfg");
   unlink("config/pph_scrambler.cfg");
   rmdir("config");
   if ( 0 == chdir("/") )
      rmdir(s_szFuzzDir);
}

// Corpus paths on the command line must be absolute: this changes the current directory.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
   if ( NULL == mkdtemp(s_szFuzzDir) || 0 != chdir(s_szFuzzDir) || 0 != mkdir("config", 0700) )
      abort();
   atexit(removeFuzzDir);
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
      writeFile("config/pph_scrambler.cfg", data, split);
      data += split;
      size -= split;
   }
   writeFile("config/current_pph.cfg", data, size);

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
