// Pieces shared by the files of the model module; not part of the public interface.
#pragma once

#include <ctype.h>
#include <stdint.h>
#include <stdio.h>

// Reads the model file as white-space separated tokens, one value at a time.
struct ModelReader
{
   FILE* f;

   bool readInt(int32_t* out)
   {
      int v = 0;
      if ( 1 != fscanf(f, "%d", &v) )
         return false;
      *out = v;
      return true;
   }
   bool readUInt(uint32_t* out)
   {
      unsigned int v = 0;
      if ( 1 != fscanf(f, "%u", &v) )
         return false;
      *out = v;
      return true;
   }
   bool readUIntAsInt(int32_t* out)
   {
      unsigned int v = 0;
      if ( 1 != fscanf(f, "%u", &v) )
         return false;
      *out = (int32_t)v;
      return true;
   }
   bool readLong(int32_t* out)
   {
      long v = 0;
      if ( 1 != fscanf(f, "%ld", &v) )
         return false;
      *out = (int32_t)v;
      return true;
   }
   bool readBool(bool* out)
   {
      int v = 0;
      if ( 1 != fscanf(f, "%d", &v) )
         return false;
      *out = (0 != v);
      return true;
   }
   bool readU8(uint8_t* out)
   {
      int v = 0;
      if ( 1 != fscanf(f, "%d", &v) )
         return false;
      *out = (uint8_t)v;
      return true;
   }
   bool readU16(uint16_t* out)
   {
      unsigned int v = 0;
      if ( 1 != fscanf(f, "%u", &v) )
         return false;
      *out = (uint16_t)v;
      return true;
   }
   bool readU8u(uint8_t* out)
   {
      unsigned int v = 0;
      if ( 1 != fscanf(f, "%u", &v) )
         return false;
      *out = (uint8_t)v;
      return true;
   }
   bool readFloat(float* out)
   {
      float v = 0;
      if ( 1 != fscanf(f, "%f", &v) )
         return false;
      *out = v;
      return true;
   }
   bool skipInt()
   {
      int v = 0;
      return 1 == fscanf(f, "%d", &v);
   }
   // One white-space delimited token; at most size-1 characters are kept, the rest of the token
   // is consumed and dropped. False at the end of the stream.
   bool readToken(char* out, size_t size)
   {
      int c = fgetc(f);
      while ( EOF != c && isspace(c) )
         c = fgetc(f);
      if ( EOF == c )
      {
         if ( size > 0 )
            out[0] = 0;
         return false;
      }
      size_t len = 0;
      while ( EOF != c && !isspace(c) )
      {
         if ( len + 1 < size )
            out[len++] = (char)c;
         c = fgetc(f);
      }
      if ( EOF != c )
         ungetc(c, f);
      if ( size > 0 )
         out[len] = 0;
      return true;
   }
   bool skipToken()
   {
      char szTmp[2];
      return readToken(szTmp, sizeof(szTmp));
   }
};
