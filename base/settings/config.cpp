// Radio tables, key=value boot configuration and single-value files.
#include <zarn/config.h>
#include <zarn/base.h>
#include "core/file_save.h"
#include <zarn/hw_procs.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

// ---------------------------------------------------------------------------------------
// Radio tables

extern "C" {
const int channels23[20] = {2312, 2317, 2322, 2327, 2332, 2337, 2342, 2347, 2352, 2357,
                            2362, 2367, 2372, 2377, 2382, 2387, 2392, 2397, 2402, 2407};
const int channels24[14] = {2412, 2417, 2422, 2427, 2432, 2437, 2442, 2447, 2452, 2457, 2462, 2467, 2472, 2484};
// Not evenly spaced: 2552 is left out.
const int channels25[16] = {2487, 2489, 2492, 2494, 2497, 2499, 2512, 2532,
                            2572, 2592, 2612, 2632, 2652, 2672, 2692, 2712};
const int channels58[27] = {5180, 5200, 5220, 5240, 5260, 5280, 5300, 5320, 5500, 5520, 5540, 5560, 5580, 5600,
                            5620, 5640, 5660, 5680, 5700, 5745, 5765, 5785, 5805, 5825, 5845, 5865, 5885};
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

const BandInfo kBands[4] = {
   {RADIO_HW_SUPPORTED_BAND_23, "2.3 Ghz", channels23, 20},
   {RADIO_HW_SUPPORTED_BAND_24, "2.4 Ghz", channels24, 14},
   {RADIO_HW_SUPPORTED_BAND_25, "2.5 Ghz", channels25, 16},
   {RADIO_HW_SUPPORTED_BAND_58, "5.8 Ghz", channels58, 27},
};

} // namespace

const int* getChannels23()
{
   return channels23;
}
const int* getChannels24()
{
   return channels24;
}
const int* getChannels25()
{
   return channels25;
}
const int* getChannels58()
{
   return channels58;
}
int getChannels23Count()
{
   return 20;
}
int getChannels24Count()
{
   return 14;
}
int getChannels25Count()
{
   return 16;
}
int getChannels58Count()
{
   return 27;
}

int getBand(int freqMHz)
{
   if ( freqMHz <= 2411 )
      return RADIO_HW_SUPPORTED_BAND_23;
   if ( freqMHz <= 2486 )
      return RADIO_HW_SUPPORTED_BAND_24;
   if ( freqMHz <= 4999 )
      return RADIO_HW_SUPPORTED_BAND_25;
   if ( freqMHz == 5000 )
      return 0;
   return RADIO_HW_SUPPORTED_BAND_58;
}

const char* getBandName(u32 bands)
{
   for ( const BandInfo& b : kBands )
      if ( bands & b.bit )
         return b.name;
   return "";
}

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
         out[count++] = -1;
      }
   }
   return count;
}

const int* getDataRates()
{
   return dataRates;
}
int getDataRatesCount()
{
   return 9;
}

int getMCSRate(int mcsIndex)
{
   static const int kMcs[6] = {6, 13, 19, 26, 39, 52};
   if ( mcsIndex >= 0 && mcsIndex < 6 )
      return kMcs[mcsIndex];
   return 58;
}

void getSystemVersionString(char* out, u32 version)
{
   if ( nullptr == out )
      return;
   unsigned int major = (version >> 8) & 0xFF;
   unsigned int minor = version & 0xFF;
   sprintf(out, "%u.%u", major, minor);
   size_t len = strlen(out);
   if ( len > 2 && out[len - 1] == '0' && out[len - 2] != '.' )
      out[len - 1] = 0;
   if ( minor > 10 && (minor % 10) != 0 )
      sprintf(out, "%u.%u.%u", major, minor / 10, minor % 10);
}

// ---------------------------------------------------------------------------------------
// key=value files

namespace {

// Keys go into a grep line as they are, so only plain configuration words are let in.
bool isPlainKey(const char* key)
{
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

bool checkKey(const char* key)
{
   if ( isPlainKey(key) )
      return true;
   log_softerror_and_alarm("Refused configuration key that is not a plain word: [%s]", key ? key : "(null)");
   return false;
}

// The whole content of a file, and its permission bits; false when it cannot be read.
bool readWholeFile(const char* path, std::string* content, int* mode)
{
   FILE* f = fopen(path, "rb");
   if ( nullptr == f )
      return false;
   struct stat st;
   *mode = (0 == fstat(fileno(f), &st)) ? (int)(st.st_mode & 07777) : 0644;
   content->clear();
   char buffer[4096];
   size_t got;
   while ( (got = fread(buffer, 1, sizeof(buffer), f)) > 0 )
      content->append(buffer, got);
   bool ok = !ferror(f);
   fclose(f);
   return ok;
}

// Replaces every "<find>[-0-9]*" of the text with replacement, left to right, as
// "sed 's/<find>[-0-9]*/<replacement>/g'" does for a find text without special characters.
std::string replaceSetting(const std::string& text, const std::string& find, const std::string& replacement)
{
   std::string out;
   size_t from = 0;
   for ( ;; )
   {
      size_t at = text.find(find, from);
      if ( std::string::npos == at )
         break;
      size_t end = at + find.size();
      while ( end < text.size() && (text[end] == '-' || (text[end] >= '0' && text[end] <= '9')) )
         end++;
      out.append(text, from, at - from);
      out += replacement;
      from = end;
   }
   out.append(text, from, std::string::npos);
   return out;
}

struct SettingEdit
{
   const char* find;        // printf form with the key
   const char* replacement; // printf form with the key and the value
};

// Applies the edits in order to the file and saves it whole, through a temporary file renamed
// over it after a sync: a boot partition's config.txt is then the old file or the new one after
// a power cut, never a cut one. An unchanged file is not written.
void editSettings(const char* path, const char* key, int value, const SettingEdit* edits, int count)
{
   std::string content;
   int mode = 0644;
   if ( !readWholeFile(path, &content, &mode) )
      return;
   std::string edited = content;
   for ( int i = 0; i < count; i++ )
   {
      char find[160], replacement[192];
      snprintf(find, sizeof(find), edits[i].find, key);
      snprintf(replacement, sizeof(replacement), edits[i].replacement, key, value);
      edited = replaceSetting(edited, find, replacement);
   }
   if ( edited != content && !file_save_buffer(path, edited.data(), (int)edited.size(), mode) )
      log_softerror_and_alarm("Failed to save configuration file: %s (%s)", path, strerror(errno));
}

// The filters of the firmware's conditional sections that name this board, from its model
// text, as " pi3+ pi3 " (a board also takes the sections of the families it belongs to).
struct BoardFilters
{
   const char* model; // part of /proc/device-tree/model
   const char* filters;
};

const BoardFilters kBoardFilters[] = {
   {"Zero 2", " pi02 pi0w pi0 "},
   {"Zero W", " pi0w pi0 "},
   {"Zero", " pi0 "},
   {"Pi 500", " pi500 pi5 "},
   {"Compute Module 5", " cm5 pi5 "},
   {"Pi 5", " pi5 "},
   {"Pi 400", " pi400 pi4 "},
   {"Compute Module 4S", " cm4s pi4 "},
   {"Compute Module 4", " cm4 pi4 "},
   {"Pi 4", " pi4 "},
   {"Pi 3 Model A Plus", " pi3+ pi3 "},
   {"Pi 3 Model B Plus", " pi3+ pi3 "},
   {"Compute Module 3", " pi3 "},
   {"Pi 3", " pi3 "},
   {"Pi 2", " pi2 "},
   {"Raspberry Pi Model", " pi1 "},
   {"Raspberry Pi Compute Module Rev", " pi1 "},
};

const char* boardFilters()
{
   char model[1024];
   model[0] = 0;
   hw_execute_bash_command_raw_silent("cat /proc/device-tree/model", model);
   for ( const BoardFilters& b : kBoardFilters )
      if ( nullptr != strstr(model, b.model) )
         return b.filters;
   return " ";
}

// The line starts with the whole key followed by tail ("=" or "!=").
const char* afterKey(const char* line, const char* key, const char* tail)
{
   size_t length = strlen(key);
   if ( 0 != strncmp(line, key, length) || 0 != strncmp(line + length, tail, strlen(tail)) )
      return nullptr;
   return line + length + strlen(tail);
}

} // namespace

// The value the firmware uses is the last one that applies: lines before the first section, in
// [all], or in a section that names this board ([pi4], [pi0w], ...). Sections of any other
// filter (another board, [none], HDMI, EDID, GPIO or serial conditions) are not taken, and a
// line of comment is no setting, whatever it says.
int config_file_get_value(const char* key)
{
   if ( !checkKey(key) )
      return 0;
   FILE* f = fopen(FILE_BOOT_CONFIG, "r");
   if ( nullptr == f )
      return 0;
   const char* filters = boardFilters();
   bool applies = true;
   bool active = false, switchedOff = false;
   int activeValue = 0, switchedOffValue = 0;
   char line[1024];
   while ( nullptr != fgets(line, sizeof(line), f) )
   {
      bool whole = (nullptr != strchr(line, '\n')) || feof(f);
      const char* p = line + strspn(line, " \t");
      if ( '[' == *p )
      {
         const char* close = strchr(p, ']');
         std::string name(p + 1, (nullptr != close) ? (size_t)(close - p - 1) : 0);
         applies = ("all" == name) || (!name.empty() && nullptr != strstr(filters, (" " + name + " ").c_str()));
      }
      else if ( applies )
      {
         const char* value = nullptr;
         if ( '#' == *p && nullptr != (value = afterKey(p + 1, key, "!=")) )
         {
            switchedOff = true;
            switchedOffValue = atoi(value);
         }
         else if ( '#' != *p && nullptr != (value = afterKey(p, key, "=")) )
         {
            active = true;
            activeValue = atoi(value);
         }
      }
      // The rest of an over-long line is no line of its own.
      while ( !whole && nullptr != fgets(line, sizeof(line), f) )
         whole = (nullptr != strchr(line, '\n'));
   }
   fclose(f);
   if ( active )
      return (activeValue < 0) ? -activeValue : activeValue;
   if ( switchedOff )
      return (switchedOffValue > 0) ? -switchedOffValue : switchedOffValue;
   return 0;
}

void config_file_set_value(const char* path, const char* key, int value)
{
   if ( nullptr == path || !checkKey(key) )
      return;
   static const SettingEdit kOn[] = {{"#%s!=", "%s=%d"}, {"%s=", "%s=%d"}};
   static const SettingEdit kOff[] = {{"#%s!=", "#%s!=%d"}, {"%s=", "#%s!=%d"}};
   editSettings(path, key, value, (value > 0) ? kOn : kOff, 2);
}

void config_file_force_value(const char* path, const char* key, int value)
{
   if ( nullptr == path || !checkKey(key) )
      return;
   static const SettingEdit kForce[] = {{"#%s!=", "%s=%d"}, {"#%s=", "%s=%d"}, {"%s!=", "%s=%d"}, {"%s=", "%s=%d"}};
   editSettings(path, key, value, kForce, 4);
}

void config_file_add_value(const char* path, const char* key, int value)
{
   if ( nullptr == path || !checkKey(key) )
      return;
   char command[1024];
   char reply[1024];
   if ( snprintf(command, sizeof(command), "cat %s | grep %s", path, key) >= (int)sizeof(command) )
      return;
   hw_execute_bash_command(command, reply);
   if ( strlen(reply) >= strlen(key) )
      return;

   std::string content;
   int mode = 0644;
   if ( !readWholeFile(path, &content, &mode) || content.empty() )
      return;
   char first[192];
   snprintf(first, sizeof(first), "%s=%d\n", key, value);
   content.insert(0, first);
   if ( !file_save_buffer(path, content.data(), (int)content.size(), mode) )
      log_softerror_and_alarm("Failed to save configuration file: %s (%s)", path, strerror(errno));
}

// ---------------------------------------------------------------------------------------
// Single-value files

void save_simple_config_fileU(const char* path, u32 value)
{
   char szValue[16];
   int length = snprintf(szValue, sizeof(szValue), "%u\n", value);
   if ( !file_save_buffer(path, szValue, length, 0644) )
   {
      log_softerror_and_alarm("Failed to simple configuration to file: %s", path);
      return;
   }
   log_line("Saved value %u to file: %s", value, path);
}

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
   char szValue[16];
   int length = snprintf(szValue, sizeof(szValue), "%d\n", value);
   if ( !file_save_buffer(path, szValue, length, 0644) )
      log_softerror_and_alarm("Failed to save simple configuration to file: %s", path);
}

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

// ---------------------------------------------------------------------------------------------
// UI preferences

static t_Preferences s_Preferences;

static const int s_iPrefDefaultColorA[4] = {255, 250, 220, 100};
static const int s_iPrefDefaultColorB[4] = {185, 185, 155, 70};
static const int s_iPrefDefaultColorC[4] = {208, 238, 214, 100};

void reset_Preferences()
{
   int* v = s_Preferences.values;
   memset(&s_Preferences, 0, sizeof(s_Preferences));
   static const int s_iOnes[] = {0, 8, 13, 20, 22, 45, 46, 47, 48};
   for ( int k : s_iOnes )
      v[k] = 1;
   v[3] = v[41] = v[43] = 2;
   v[9] = 4;
   v[10] = 7;
   v[11] = 3;
   memcpy(&v[PREF_COLOR_A], s_iPrefDefaultColorA, sizeof(s_iPrefDefaultColorA));
   memcpy(&v[PREF_COLOR_B], s_iPrefDefaultColorB, sizeof(s_iPrefDefaultColorB));
   memcpy(&v[PREF_COLOR_C], s_iPrefDefaultColorC, sizeof(s_iPrefDefaultColorC));
   v[42] = 1300;
}

int save_Preferences()
{
   t_file_save save;
   FILE* fd = file_save_begin(&save, PREFERENCES_FILE, 0644);
   if ( NULL == fd )
   {
      log_softerror_and_alarm("Failed to save preferences to file: %s", PREFERENCES_FILE);
      return 0;
   }
   const int* v = s_Preferences.values;
   fprintf(fd, "%s\n", PREFERENCES_VERSION_TAG);
   fprintf(fd, "%d %d %d\n", v[0], v[1], v[2]);
   fprintf(fd, "%d %d %d %d\n", v[3], v[5], v[7], v[6]);
   fprintf(fd, "%d %d\n", v[8], v[12]);
   fprintf(fd, "%d %d %d\n", v[9], v[10], v[11]);
   fprintf(fd, "%d %d\n", v[13], v[14]);
   fprintf(fd, "%d\n", v[15]);
   fprintf(fd, "%d\n", v[4]);
   fprintf(fd, "%d\n", v[16]);
   fprintf(fd, "%d %d %d\n", v[17], v[18], v[19]);
   fprintf(fd, "%d\n", v[20]);
   fprintf(fd, "%d\n", v[21]);
   fprintf(fd, "%d %d\n", v[22], v[23]);
   fprintf(fd, "%d %d %d\n", v[24], v[25], v[26]);
   fprintf(fd, "%d\n", v[27]);
   fprintf(fd, "%d %d\n", v[42], v[43]);
   fprintf(fd, "%d %d %d %d\n", v[28], v[29], v[30], v[31]);
   fprintf(fd, "%d %d %d %d\n", v[36], v[37], v[38], v[39]);
   fprintf(fd, "%d\n", v[44]);
   fprintf(fd, "%d %d %d %d\n", v[32], v[33], v[34], v[35]);
   fprintf(fd, "%d\n", v[40]);
   fprintf(fd, "%d\n", v[47]);
   fprintf(fd, "%d %d\n", v[41], v[48]);
   fprintf(fd, "%d\n", v[49]);
   fprintf(fd, "%d %d\n", v[45], v[46]);
   if ( !file_save_commit(&save) )
   {
      log_softerror_and_alarm("Failed to save preferences to file: %s", PREFERENCES_FILE);
      return 0;
   }
   log_line("Saved preferences to file: %s", PREFERENCES_FILE);
   return 1;
}

// Reads the listed values (one text line of the file) in order; true when all could be read.
// Values read before a failure stay stored.
static bool _load_pref_values(FILE* fd, const int* pIndexes, int count)
{
   for ( int i = 0; i < count; i++ )
      if ( 1 != fscanf(fd, "%d", &s_Preferences.values[pIndexes[i]]) )
         return false;
   return true;
}

template <typename... T> static bool _load_pref_line(FILE* fd, T... indexes)
{
   const int iIndexes[] = {indexes...};
   return _load_pref_values(fd, iIndexes, (int)sizeof...(indexes));
}

typedef struct
{
   int count;
   int indexes[4];
} t_PrefLine;

// Lines 11 to 22 of the file, in file order.
static const t_PrefLine s_PrefLines11to22[] = {{1, {20}},
                                               {1, {21}},
                                               {2, {22, 23}},
                                               {3, {24, 25, 26}},
                                               {1, {27}},
                                               {2, {42, 43}},
                                               {4, {28, 29, 30, 31}},
                                               {4, {36, 37, 38, 39}},
                                               {1, {44}},
                                               {4, {32, 33, 34, 35}},
                                               {1, {40}},
                                               {1, {47}}};

static void _repair_pref_color(int first, const int* pDefault)
{
   if ( 0 == s_Preferences.values[first + 3] )
      memcpy(&s_Preferences.values[first], pDefault, 4 * sizeof(int));
}

int load_Preferences()
{
   FILE* fd = fopen(PREFERENCES_FILE, "r");
   if ( NULL == fd )
   {
      reset_Preferences();
      log_softerror_and_alarm("Failed to load preferences from file: %s (missing file)", PREFERENCES_FILE);
      return 0;
   }
   char szTag[64];
   if ( 1 != fscanf(fd, "%63s", szTag) || 0 != strcmp(szTag, PREFERENCES_VERSION_TAG) )
   {
      reset_Preferences();
      log_softerror_and_alarm("Failed to load preferences from file: %s (invalid config file version)",
                              PREFERENCES_FILE);
      fclose(fd);
      return 0;
   }

   int* v = s_Preferences.values;
   bool bInvalid = false;
   // Lines 2 to 6 are all attempted, whatever fails.
   if ( !_load_pref_line(fd, 0, 1, 2) )
      bInvalid = true;
   if ( !_load_pref_line(fd, 3, 5, 7, 6) )
      bInvalid = true;
   if ( !_load_pref_line(fd, 8, 12) )
      bInvalid = true;
   if ( !_load_pref_line(fd, 9, 10, 11) )
      bInvalid = true;
   if ( (unsigned int)v[9] > 10 )
      v[9] = 1;
   if ( (unsigned int)v[10] > 10 )
      v[10] = 3;
   if ( (unsigned int)v[11] > 10 )
      v[11] = 7;
   if ( !_load_pref_line(fd, 13, 14) )
      bInvalid = true;

   do
   {
      // #15, #4, #16 are each attempted; any failure so far ends the main part here.
      if ( !_load_pref_line(fd, 15) )
         bInvalid = true;
      if ( !_load_pref_line(fd, 4) )
         bInvalid = true;
      if ( !_load_pref_line(fd, 16) )
         bInvalid = true;
      if ( bInvalid )
      {
         if ( (unsigned int)v[17] > 1 )
            v[17] = 0;
         break;
      }
      bool bLine10 = _load_pref_line(fd, 17, 18, 19);
      if ( (unsigned int)v[17] > 1 )
         v[17] = 0;
      if ( !bLine10 )
      {
         bInvalid = true;
         break;
      }
      bool bFailed = false;
      for ( const t_PrefLine& line : s_PrefLines11to22 )
         if ( !_load_pref_values(fd, line.indexes, line.count) )
         {
            bFailed = true;
            break;
         }
      if ( bFailed )
      {
         bInvalid = true;
         break;
      }
      if ( !_load_pref_line(fd, 41) )
      {
         v[41] = 2;
         bInvalid = true;
         break;
      }
      if ( !_load_pref_line(fd, 48) )
      {
         v[48] = 1;
         bInvalid = true;
         break;
      }
      if ( !_load_pref_line(fd, 49) )
         bInvalid = true;
   } while ( false );

   // The last line is read from wherever the reading stopped; missing, it means 1 1.
   if ( 2 != fscanf(fd, "%d %d", &v[45], &v[46]) )
      v[45] = v[46] = 1;

   _repair_pref_color(PREF_COLOR_A, s_iPrefDefaultColorA);
   _repair_pref_color(PREF_COLOR_B, s_iPrefDefaultColorB);
   _repair_pref_color(PREF_COLOR_C, s_iPrefDefaultColorC);
   if ( v[42] < 100 || v[42] > 2500 )
      v[42] = 1300;
   if ( v[43] < 2 || v[43] > 16 )
      v[43] = 2;
   v[0] = 1;

   fclose(fd);
   if ( bInvalid )
   {
      log_softerror_and_alarm("Failed to load preferences from file: %s (invalid config file)", PREFERENCES_FILE);
      return 0;
   }
   log_line("Loaded preferences from file: %s", PREFERENCES_FILE);
   return 1;
}

t_Preferences* get_Preferences()
{
   return &s_Preferences;
}
