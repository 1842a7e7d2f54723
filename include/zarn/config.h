// Radio tables (bands, channels, data rates, version text), integer settings of the
// firmware configuration "/boot/config.txt" (and files of the same key=value form, edited
// with grep and sed through the shell gateway) and single-value files such as
// "config/current_vehicle_count.cfg"; the UI preferences file "config/ui_preferences.cfg".
// Constant tables and pure functions except for the file functions, which open and close
// their files per call; single-threaded. Nothing sleeps; the key=value functions block while
// their commands run. Returned pointers are to constant tables or to the process-global records
// named below; output buffers are the caller's.
#pragma once

#include <assert.h> // static_assert in C11

#include "base.h"

#define RADIO_HW_SUPPORTED_BAND_23 0x01
#define RADIO_HW_SUPPORTED_BAND_24 0x02
#define RADIO_HW_SUPPORTED_BAND_25 0x04
#define RADIO_HW_SUPPORTED_BAND_58 0x08

#define FILE_BOOT_CONFIG "/boot/config.txt"

#ifdef __cplusplus
extern "C" {
#endif

// ---------------------------------------------------------------------------------------
// Radio tables. Frequencies in MHz; bands as a bit set of the values above.

extern const int channels23[20];
extern const int channels24[14];
extern const int channels25[16];
extern const int channels58[27];
extern const int dataRates[9]; // legacy rates, Mbit/s; the position is the rate index

// The constant tables above and their lengths.
const int* getChannels23(void);
const int* getChannels24(void);
const int* getChannels25(void);
const int* getChannels58(void);
int getChannels23Count(void);
int getChannels24Count(void);
int getChannels25Count(void);
int getChannels58Count(void);

// Band bit of a frequency: <=2411 -> 1, 2412..2486 -> 2, 2487..4999 -> 4, 5000 -> 0, else 8.
int getBand(int freqMHz);
// Constant name of the lowest set band bit ("2.4 Ghz"), "" when none is set.
const char* getBandName(u32 bands);
// All set band names, ", " separated, into out (at least 35 bytes).
void getAllBandsNames(u32 bands, char* out);
// 1 when the band of freqMHz is one of bands, else 0.
int isFrequencyInBands(int freqMHz, u32 bands);
// Channels of the selected bands in band order, optionally -1 after each band; writes at
// most maxCount entries and returns how many were written.
int getSupportedChannels(u32 bands, int withSeparators, int* out, int maxCount);

// The constant table of the legacy data rates in Mbit/s (2, 6, 9, 12, 18, 24, 36, 48, 54) and its
// length (9).
const int* getDataRates(void);
int getDataRatesCount(void);
// Throughput in Mbit/s of an 802.11n MCS index: 6, 13, 19, 26, 39, 52, else 58.
int getMCSRate(int mcsIndex);
// "major.minor" of a 16-bit version (major in the high byte), e.g. "7.1", "7.1.5", "7.0".
void getSystemVersionString(char* out, u32 version);

// ---------------------------------------------------------------------------------------
// key=value files. A switched-off setting is kept as "#key!=value". Keys must be plain
// configuration words (letters, digits, underscores); any other key is refused with a soft
// error and no command is run (get gives 0).

// Active value of key in /boot/config.txt; minus the value when only switched off; else 0.
// Read as the board's firmware reads it: the whole key at the start of a line (comment lines
// are no settings), the last line that applies (before the first section, in [all], or in a
// section naming this board by the model in /proc/device-tree/model, such as [pi4] or [pi0w]).
int config_file_get_value(const char* key);
// value > 0: active with value; value <= 0: switched off keeping value. Nothing is added.
void config_file_set_value(const char* path, const char* key, int value);
// Turns every form of key (#key!=, #key=, key!=, key=) into key=value.
void config_file_force_value(const char* path, const char* key, int value);
// Puts "key=value" as the first line when key does not occur anywhere in the file. The three
// setters report nothing: a missing file or a refused key leaves everything as it was. They
// save the file whole through a temporary file renamed over it after a sync (a power cut leaves
// the old file or the new one); a failed save is a soft error.
void config_file_add_value(const char* path, const char* key, int value);

// ---------------------------------------------------------------------------------------
// Single-value files: one decimal number and a newline.

// Writes the value; a file that cannot be written is left as it was (soft error logged).
void save_simple_config_fileU(const char* path, u32 value);
// The stored value, or defaultValue when the file is missing or holds no number.
u32 load_simple_config_fileU(const char* path, u32 defaultValue);
// The same for a signed value.
void save_simple_config_fileI(const char* path, int value);
// The stored value, or defaultValue (the file is then rewritten with it when it was invalid).
int load_simple_config_fileI(const char* path, int defaultValue);
#ifdef __cplusplus
} // extern "C"
#endif

// ---------------------------------------------------------------------------------------------
// UI preferences: 50 integers kept for the controller's user interface in
// "config/ui_preferences.cfg". Value #k is values[k]; three groups of four are colours
// (red, green, blue 0-255, opacity 0-100 %).

#define PREFERENCES_FILE         "config/ui_preferences.cfg"
#define PREFERENCES_VERSION_TAG  "vIV.3"
#define PREFERENCES_VALUES_COUNT 50
#define PREF_COLOR_A             28 // first of four values: red, green, blue, opacity
#define PREF_COLOR_B             32
#define PREF_COLOR_C             36

typedef struct
{
   int values[PREFERENCES_VALUES_COUNT]; // #0 .. #49, value #k at byte offset 4 * k
} t_Preferences;

static_assert(sizeof(t_Preferences) == 200, "t_Preferences is 50 integers");

#ifdef __cplusplus
extern "C" {
#endif

// Sets the defaults in the process-global record (the file is not touched).
void reset_Preferences(void);
// 1 written, 0 the file cannot be created.
int save_Preferences(void);
// 1 when the whole file was read. A missing file or another tag sets the defaults; a damaged
// file keeps what could be read, with repairs (result 0).
int load_Preferences(void);
// The process-global record, read and changed in place by the caller; does not load.
t_Preferences* get_Preferences(void);
#ifdef __cplusplus
} // extern "C"
#endif
