#include <zarn/encr.h>

#include <zarn/base.h>
#include "core/file_save.h"

#include <ctype.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

// Pass phrase file layout: one 16-byte record per 8-byte block of text, the last block
// zero-padded. C_k = P_k ^ C_(k-1) ^ K; each byte of C_k becomes two bytes, its low nibble
// then its high nibble, each minus the nibble offset (mod 256).

#define PPH_FILE           "config/current_pph.cfg"
#define PPH_SCRAMBLER_FILE "config/pph_scrambler.cfg"
#define PPH_MAX_KEY        64
#define PPH_MAX_RECORDS    128
#define PPH_BLOCK          8
#define PPH_RECORD         16

static char s_epp[PPH_MAX_KEY + 1] = {0};
static uint8_t s_eppl = 0;

typedef struct
{
   uint8_t chain[PPH_BLOCK];
   uint8_t key[PPH_BLOCK];
   uint8_t nibbleOffset;
} t_pph_scrambler;

// Built-in scrambler constants. Both ends of a link must use the same ones; a fleet can
// choose its own in PPH_SCRAMBLER_FILE. The offset 0xBF stores nibbles as 'A'..'P'.
static const t_pph_scrambler s_PPHDefaultScrambler = {
   {0x5A, 0x17, 0xC3, 0x8E, 0x21, 0xF4, 0x6B, 0x90},
   {0x3D, 0xA8, 0x71, 0x0C, 0xE6, 0x52, 0x9F, 0x24},
   0xBF,
};

static int _pph_parse_hex_block(const char* text, uint8_t* out)
{
   if ( strlen(text) != 2 * PPH_BLOCK )
      return 0;
   for ( int i = 0; i < 2 * PPH_BLOCK; i++ )
   {
      if ( !isxdigit((unsigned char)text[i]) )
         return 0;
   }
   for ( int i = 0; i < PPH_BLOCK; i++ )
   {
      char byteText[3] = {text[2 * i], text[2 * i + 1], 0};
      out[i] = (uint8_t)strtoul(byteText, NULL, 16);
   }
   return 1;
}

// Scrambler settings file: "chain_block <16 hex digits>", "key_block <16 hex digits>",
// "nibble_offset <0-255>"; keyword tokens are skipped. Missing file: the built-in values.
// A damaged file also falls back to them, with a soft error (nothing secret is logged).
static t_pph_scrambler _pph_load_scrambler()
{
   t_pph_scrambler result = s_PPHDefaultScrambler;
   FILE* fd = fopen(PPH_SCRAMBLER_FILE, "rb");
   if ( NULL == fd )
      return result;
   char text[256];
   size_t count = fread(text, 1, sizeof(text) - 1, fd);
   fclose(fd);
   text[count] = 0;

   char chain[32] = {0};
   char key[32] = {0};
   int offset = -1;
   t_pph_scrambler read = s_PPHDefaultScrambler;
   if ( 3 != sscanf(text, "%*s %31s %*s %31s %*s %d", chain, key, &offset) || offset < 0 || offset > 255 ||
        !_pph_parse_hex_block(chain, read.chain) || !_pph_parse_hex_block(key, read.key) )
   {
      log_softerror_and_alarm("Pass phrase scrambler settings file %s is damaged; using the built-in values.",
                              PPH_SCRAMBLER_FILE);
      return result;
   }
   read.nibbleOffset = (uint8_t)offset;
   return read;
}

// s_epp = the first 64 characters of text (up to its first zero byte), zero-padded.
static void _pph_set_text(const char* text)
{
   memset(s_epp, 0, sizeof(s_epp));
   for ( int i = 0; i < PPH_MAX_KEY && 0 != text[i]; i++ )
      s_epp[i] = text[i];
}

int spp(const char* text)
{
   if ( NULL == text || 0 == text[0] )
      return 0;

   // Owner-only, also when an older file had wider permissions: the new file replaces it.
   t_file_save save;
   FILE* fdFile = file_save_begin(&save, PPH_FILE, 0600);
   if ( NULL == fdFile )
   {
      log_softerror_and_alarm("Failed to save the pass phrase to file: %s", PPH_FILE);
      return 0;
   }

   size_t length = strlen(text);
   t_pph_scrambler scrambler = _pph_load_scrambler();
   uint8_t chain[PPH_BLOCK];
   memcpy(chain, scrambler.chain, PPH_BLOCK);

   int ok = 1;
   for ( size_t pos = 0; pos < length && ok; pos += PPH_BLOCK )
   {
      uint8_t plain[PPH_BLOCK] = {0};
      memcpy(plain, text + pos, (length - pos) < PPH_BLOCK ? (length - pos) : PPH_BLOCK);
      uint8_t record[PPH_RECORD];
      for ( int j = 0; j < PPH_BLOCK; j++ )
      {
         uint8_t c = (uint8_t)(plain[j] ^ chain[j] ^ scrambler.key[j]);
         chain[j] = c;
         record[2 * j] = (uint8_t)((c & 0x0F) - scrambler.nibbleOffset);
         record[2 * j + 1] = (uint8_t)((c >> 4) - scrambler.nibbleOffset);
      }
      if ( PPH_RECORD != fwrite(record, 1, PPH_RECORD, fdFile) )
         ok = 0;
      memset(plain, 0, sizeof(plain));
   }
   // A short write (storage full) must not be reported as a saved pass phrase.
   if ( ok )
      ok = file_save_commit(&save);
   else
      file_save_abort(&save);
   if ( !ok )
   {
      log_softerror_and_alarm("Failed to save the pass phrase to file: %s", PPH_FILE);
      return 0;
   }
   // Only a saved pass phrase is used: a failed save keeps the one the process had.
   _pph_set_text(text);
   s_eppl = (uint8_t)(length > PPH_MAX_KEY ? PPH_MAX_KEY : length);
   return 1;
}

int lpp(char* out, int outSize)
{
   FILE* fd = fopen(PPH_FILE, "rb");
   if ( NULL == fd )
      return 0;

   t_pph_scrambler scrambler = _pph_load_scrambler();
   uint8_t chain[PPH_BLOCK];
   memcpy(chain, scrambler.chain, PPH_BLOCK);

   char text[PPH_MAX_RECORDS * PPH_BLOCK + 1];
   int records = 0;
   uint8_t record[PPH_RECORD];
   while ( records < PPH_MAX_RECORDS && PPH_RECORD == fread(record, 1, PPH_RECORD, fd) )
   {
      for ( int j = 0; j < PPH_BLOCK; j++ )
      {
         uint8_t low = (uint8_t)(record[2 * j] + scrambler.nibbleOffset);
         uint8_t high = (uint8_t)(record[2 * j + 1] + scrambler.nibbleOffset);
         uint8_t c = (uint8_t)(low | (high << 4));
         text[records * PPH_BLOCK + j] = (char)(c ^ scrambler.key[j] ^ chain[j]);
         chain[j] = c;
      }
      records++;
   }
   fclose(fd);
   if ( 0 == records )
      return 0;

   int decoded = records * PPH_BLOCK;
   text[decoded] = 0;
   s_eppl = (uint8_t)(decoded > PPH_MAX_KEY ? PPH_MAX_KEY : decoded);
   _pph_set_text(text);
   if ( NULL != out && outSize > 0 )
      strncpy(out, text, (size_t)outSize);
   memset(text, 0, sizeof(text));
   return 1;
}

void rpp()
{
   s_eppl = 0;
   memset(s_epp, 0, sizeof(s_epp));
}

char* gpp(int* outLength)
{
   if ( NULL != outLength )
      *outLength = s_eppl;
   return s_epp;
}

int hpp()
{
   return (0 != s_eppl) ? 1 : 0;
}

int epp(uint8_t* buffer, int count)
{
   if ( NULL == buffer || count <= 0 )
      return 0;
   if ( 0 == s_eppl )
      return 1;
   int k = 0;
   for ( int i = 0; i < count; i++ )
   {
      buffer[i] ^= (uint8_t)s_epp[k];
      if ( ++k == s_eppl )
         k = 0;
   }
   return 1;
}

int dpp(uint8_t* buffer, int count)
{
   return epp(buffer, count);
}
