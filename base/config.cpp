// Radio tables, key=value boot configuration and single-value files.
#include "base/config.h"
#include "base/base.h"
#include "base/hw_procs.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// ---------------------------------------------------------------------------------------
// Radio tables

extern "C" {
const int channels23[20] = {2312, 2317, 2322, 2327, 2332, 2337, 2342, 2347, 2352, 2357,
                            2362, 2367, 2372, 2377, 2382, 2387, 2392, 2397, 2402, 2407};
const int channels24[14] = {2412, 2417, 2422, 2427, 2432, 2437, 2442,
                            2447, 2452, 2457, 2462, 2467, 2472, 2484};
// Not evenly spaced: 2552 is left out.
const int channels25[16] = {2487, 2489, 2492, 2494, 2497, 2499, 2512, 2532,
                            2572, 2592, 2612, 2632, 2652, 2672, 2692, 2712};
const int channels58[27] = {5180, 5200, 5220, 5240, 5260, 5280, 5300, 5320, 5500,
                            5520, 5540, 5560, 5580, 5600, 5620, 5640, 5660, 5680,
                            5700, 5745, 5765, 5785, 5805, 5825, 5845, 5865, 5885};
const int dataRates[9] = {2, 6, 9, 12, 18, 24, 36, 48, 54};
}

namespace {

struct BandInfo
{
   u32 bit;
   const char* name;
   const int* channels;
   int count;
};

// The order of the rows is the order of names and channels in the results below, and it decides
// which band getBandName reports when several bits are set.
const BandInfo kBands[4] = {
   {RADIO_HW_SUPPORTED_BAND_23, "2.3 Ghz", channels23, 20},
   {RADIO_HW_SUPPORTED_BAND_24, "2.4 Ghz", channels24, 14},
   {RADIO_HW_SUPPORTED_BAND_25, "2.5 Ghz", channels25, 16},
   {RADIO_HW_SUPPORTED_BAND_58, "5.8 Ghz", channels58, 27},
};

}   // namespace

const int* getChannels23() { return channels23; }
const int* getChannels24() { return channels24; }
const int* getChannels25() { return channels25; }
const int* getChannels58() { return channels58; }
int getChannels23Count() { return 20; }
int getChannels24Count() { return 14; }
int getChannels25Count() { return 16; }
int getChannels58Count() { return 27; }

// The limits lie in the gaps between the tables: 2407 and 2412 are parted at 2411, 2484 and 2487
// at 2486. There is no lower or upper bound, so 0 counts as 2.3 GHz and 6000 as 5.8 GHz.
int getBand(int freqMHz)
{
   if ( freqMHz <= 2411 )
      return RADIO_HW_SUPPORTED_BAND_23;
   if ( freqMHz <= 2486 )
      return RADIO_HW_SUPPORTED_BAND_24;
   if ( freqMHz <= 4999 )
      return RADIO_HW_SUPPORTED_BAND_25;
   // 5000 belongs to no band, so isFrequencyInBands returns 0 for it whatever the mask.
   if ( freqMHz == 5000 )
      return 0;
   return RADIO_HW_SUPPORTED_BAND_58;
}

// Gives one name only, that of the first matching row; an empty text means that no known bit is
// set.
const char* getBandName(u32 bands)
{
   for ( const BandInfo& b : kBands )
      if ( bands & b.bit )
         return b.name;
   return "";
}

// The size of out is not checked. With all four bands set the text has four names of 7 characters
// and three separators of 2, so out needs 35 bytes.
void getAllBandsNames(u32 bands, char* out)
{
   if ( nullptr == out )
      return;
   out[0] = 0;
   for ( const BandInfo& b : kBands )
   {
      if ( !(bands & b.bit) )
         continue;
      if ( 0 != out[0] )
         strcat(out, ", ");
      strcat(out, b.name);
   }
}

int isFrequencyInBands(int freqMHz, u32 bands)
{
   return (getBand(freqMHz) & bands) ? 1 : 0;
}

// Fills out band by band and stops without a report when it is full, so a result equal to maxCount
// may be a cut list. All bands with separators need 77 channels plus 4 marks, 81 entries.
int getSupportedChannels(u32 bands, int withSeparators, int* out, int maxCount)
{
   if ( nullptr == out || maxCount <= 0 )
      return 0;
   int count = 0;
   for ( const BandInfo& b : kBands )
   {
      if ( !(bands & b.bit) )
         continue;
      for ( int i = 0; i < b.count; i++ )
      {
         if ( count >= maxCount )
            return count;
         out[count++] = b.channels[i];
      }
      if ( withSeparators )
      {
         if ( count >= maxCount )
            return count;
         // -1 closes the list of each band, the last one included; it cannot be mistaken for a
         // frequency.
         out[count++] = -1;
      }
   }
   return count;
}

const int* getDataRates() { return dataRates; }
int getDataRatesCount() { return 9; }

int getMCSRate(int mcsIndex)
{
   static const int kMcs[6] = {6, 13, 19, 26, 39, 52};
   if ( mcsIndex >= 0 && mcsIndex < 6 )
      return kMcs[mcsIndex];
   // Any index outside 0 to 5, negative ones included, gets this rate.
   return 58;
}

// The major number is in bits 8 to 15 and the minor in bits 0 to 7; higher bits are ignored. The
// longest text, such as "255.25.5", needs 9 bytes in out.
void getSystemVersionString(char* out, u32 version)
{
   if ( nullptr == out )
      return;
   unsigned int major = (version >> 8) & 0xFF;
   unsigned int minor = version & 0xFF;
   sprintf(out, "%u.%u", major, minor);
   size_t len = strlen(out);
   // Drops one trailing zero: minor 10 turns "7.10" into "7.1". The test for the point keeps "7.0"
   // whole.
   if ( len > 2 && out[len - 1] == '0' && out[len - 2] != '.' )
      out[len - 1] = 0;
   // A minor above 10 that does not end in 0 is written again as two numbers: minor 25 gives
   // "7.2.5".
   if ( minor > 10 && (minor % 10) != 0 )
      sprintf(out, "%u.%u.%u", major, minor / 10, minor % 10);
}

// ---------------------------------------------------------------------------------------
// key=value files

namespace {

// Keys go into grep and sed lines as they are, so only plain configuration words are let in.
bool isPlainKey(const char* key)
{
   // An empty key is refused too, since the search patterns would then match any "=" in the file.
   if ( nullptr == key || 0 == key[0] )
      return false;
   for ( const char* p = key; *p; p++ )
   {
      char c = *p;
      bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
      if ( !ok )
         return false;
   }
   return true;
}

// Gate of the functions that build shell commands from a key. A refusal also raises the
// recoverable alarm, and the caller must return without running anything.
bool checkKey(const char* key)
{
   if ( isPlainKey(key) )
      return true;
   log_softerror_and_alarm("Refused configuration key that is not a plain word: [%s]", key ? key : "(null)");
   return false;
}

void runSed(const char* pattern, const char* key, int value, const char* path)
{
   char command[1024];
   snprintf(command, sizeof(command), pattern, key, key, value, path);
   hw_execute_bash_command(command, nullptr);
}

}   // namespace

// The sign tells the state of the entry: a switched-off line "#key!=900" gives -900, an active
// line "key=900" gives 900, and 0 means no entry or a zero value. It reads /boot/config.txt, while
// the writers below take a path.
int config_file_get_value(const char* key)
{
   if ( !checkKey(key) )
      return 0;
   int result = 0;
   char command[1024];
   char reply[1024];

   snprintf(command, sizeof(command), "grep '#%s!=' /boot/config.txt", key);
   hw_execute_bash_command_silent(command, reply);
   // A reply of 5 characters or fewer is taken as no match.
   if ( strlen(reply) > 5 && nullptr != strchr(reply, '=') )
   {
      result = atoi(strchr(reply, '=') + 1);
      if ( result > 0 )
         result = -result;
   }

   // This search does not find the switched-off form, whose "!" stands between the key and the
   // "=". When an active line exists, its value replaces the one found above.
   snprintf(command, sizeof(command), "grep '%s=' /boot/config.txt", key);
   hw_execute_bash_command_silent(command, reply);
   if ( strlen(reply) <= 5 )
      return result;
   const char* eq = strchr(reply, '=');
   if ( nullptr != eq )
      result = atoi(eq + 1);
   // The value of an active line is made positive, because a negative result is reserved for
   // switched-off entries.
   return (result < 0) ? -result : result;
}

// A positive value switches the entry on, zero or a negative one switches it off but keeps the
// line. Setting 900 turns "#key!=700" into "key=900"; setting 0 then gives "#key!=0". A file
// without the key is left as it is.
void config_file_set_value(const char* path, const char* key, int value)
{
   if ( nullptr == path || !checkKey(key) )
      return;
   if ( value > 0 )
   {
      // Two passes cover both spellings, the switched-off one first. The second pass also meets
      // the line just converted and writes the same value again.
      runSed("sed -i 's/#%s!=[-0-9]*/%s=%d/g' %s", key, value, path);
      runSed("sed -i 's/%s=[-0-9]*/%s=%d/g' %s", key, value, path);
   }
   else
   {
      runSed("sed -i 's/#%s!=[-0-9]*/#%s!=%d/g' %s", key, value, path);
      // Cannot touch the lines handled by the pass before, as these have "!=" after the key and
      // not "=".
      runSed("sed -i 's/%s=[-0-9]*/#%s!=%d/g' %s", key, value, path);
   }
}

// Leaves the entry active whatever the value: "#key!=5", "#key=5", "key!=5" and "key=5" all become
// "key=0" for value 0, where config_file_set_value would switch the entry off.
void config_file_force_value(const char* path, const char* key, int value)
{
   if ( nullptr == path || !checkKey(key) )
      return;
   runSed("sed -i 's/#%s!=[-0-9]*/%s=%d/g' %s", key, value, path);
   runSed("sed -i 's/#%s=[-0-9]*/%s=%d/g' %s", key, value, path);
   runSed("sed -i 's/%s!=[-0-9]*/%s=%d/g' %s", key, value, path);
   runSed("sed -i 's/%s=[-0-9]*/%s=%d/g' %s", key, value, path);
}

void config_file_add_value(const char* path, const char* key, int value)
{
   if ( nullptr == path || !checkKey(key) )
      return;
   char command[1024];
   char reply[1024];
   snprintf(command, sizeof(command), "cat %s | grep %s", path, key);
   hw_execute_bash_command(command, reply);
   if ( strlen(reply) >= strlen(key) )
      return;

   FILE* f = fopen(path, "rb");
   if ( nullptr == f )
      return;
   size_t capacity = 4096;
   size_t size = 0;
   char* content = (char*)malloc(capacity);
   while ( nullptr != content )
   {
      size_t got = fread(content + size, 1, capacity - size, f);
      size += got;
      if ( size < capacity )
         break;
      char* bigger = (char*)realloc(content, capacity * 2);
      if ( nullptr == bigger )
      {
         free(content);
         content = nullptr;
         break;
      }
      content = bigger;
      capacity *= 2;
   }
   fclose(f);
   if ( nullptr == content || 0 == size )
   {
      free(content);
      return;
   }

   f = fopen(path, "wb");
   if ( nullptr != f )
   {
      fprintf(f, "%s=%d\n", key, value);
      fwrite(content, 1, size, f);
      fclose(f);
   }
   free(content);
}

// ---------------------------------------------------------------------------------------
// Single-value files

void save_simple_config_fileU(const char* path, u32 value)
{
   FILE* f = fopen(path, "w");
   if ( nullptr == f )
   {
      log_softerror_and_alarm("Failed to simple configuration to file: %s", path);
      return;
   }
   fprintf(f, "%u\n", value);
   fclose(f);
   log_line("Saved value %u to file: %s", value, path);
}

// A missing file and one without a number both raise the recoverable alarm and give defaultValue.
// Nothing is written back, unlike in load_simple_config_fileI.
u32 load_simple_config_fileU(const char* path, u32 defaultValue)
{
   FILE* f = fopen(path, "r");
   if ( nullptr == f )
   {
      log_softerror_and_alarm("Failed to load simple configuration from file: %s (missing file)", path);
      return defaultValue;
   }
   u32 value = 0;
   if ( 1 == fscanf(f, "%u", &value) )
   {
      fclose(f);
      log_line("Loaded value %u from file: %s", value, path);
      return value;
   }
   fclose(f);
   log_softerror_and_alarm("Failed to load simple configuration from file: %s (invalid config file)", path);
   return defaultValue;
}

void save_simple_config_fileI(const char* path, int value)
{
   FILE* f = fopen(path, "w");
   if ( nullptr == f )
   {
      log_softerror_and_alarm("Failed to save simple configuration to file: %s", path);
      return;
   }
   fprintf(f, "%d\n", value);
   fclose(f);
}

// Only a file that exists but holds no number is rewritten with defaultValue, so that the next
// load can succeed. A missing file is not created.
int load_simple_config_fileI(const char* path, int defaultValue)
{
   FILE* f = fopen(path, "r");
   if ( nullptr == f )
   {
      log_softerror_and_alarm("Failed to load simple configuration from file: %s (missing file)", path);
      return defaultValue;
   }
   int value = 0;
   if ( 1 == fscanf(f, "%d", &value) )
   {
      fclose(f);
      return value;
   }
   fclose(f);
   log_softerror_and_alarm("Failed to load simple configuration from file: %s (invalid config file)", path);
   log_line("Saving a default value (%d) and file.", defaultValue);
   save_simple_config_fileI(path, defaultValue);
   return defaultValue;
}
