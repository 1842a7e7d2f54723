// For fuzz targets whose code reads files at fixed relative paths: a private work folder under
// /tmp, made the current directory with config/ inside (no logs/, so the library writes no log
// files) and removed with everything in it at exit, and a whole-file write of the input. Corpus
// paths on the command line must be absolute, since the current directory changes.
#pragma once

#include <ftw.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fuzzdir {

inline char* workDir()
{
   static char s_szDir[64];
   return s_szDir;
}

inline int removeEntry(const char* path, const struct stat*, int, struct FTW*)
{
   return remove(path);
}

inline void removeWorkDir()
{
   if ( 0 == chdir("/") )
      nftw(workDir(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

// Makes /tmp/zarn_fuzz_<name>_XXXXXX and enters it; aborts when that fails.
inline void enterWorkDir(const char* name)
{
   snprintf(workDir(), 64, "/tmp/zarn_fuzz_%s_XXXXXX", name);
   if ( NULL == mkdtemp(workDir()) || 0 != chdir(workDir()) )
      abort();
   atexit(removeWorkDir);
   if ( 0 != mkdir("config", 0700) )
      abort();
}

// Replaces the file with the bytes; aborts when that fails (a target that fed nothing tests nothing).
inline void writeFile(const char* path, const uint8_t* data, size_t size)
{
   FILE* fd = fopen(path, "wb");
   if ( NULL == fd )
      abort();
   if ( size > 0 && size != fwrite(data, 1, size, fd) )
      abort();
   fclose(fd);
}

} // namespace fuzzdir
