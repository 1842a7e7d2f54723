// Feeds arbitrary bytes to the settings readers as "config/ui_preferences.cfg" (FUZZ_SETTINGS_PREFS)
// or "config/controller_settings.cfg" (FUZZ_SETTINGS_CTRL), then checks the loaded record, saves it
// and reads the saved file back. Runs in a private temporary install directory, logging off.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <zarn/base.h>
#include <zarn/config.h>
#include <zarn/ctrl_settings.h>
#include "fuzz_work_dir.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
   fuzzdir::enterWorkDir("settings");
   log_disable();
   return 0;
}

#if defined(FUZZ_SETTINGS_PREFS)
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
   fuzzdir::writeFile(PREFERENCES_FILE, data, size);
   int result = load_Preferences();
   t_Preferences loaded = *get_Preferences();
   // The repairs hold whatever the file said.
   const int* v = loaded.values;
   if ( v[0] != 1 || v[42] < 100 || v[42] > 2500 || v[43] < 2 || v[43] > 16 )
      abort();
   if ( v[PREF_COLOR_A + 3] == 0 || v[PREF_COLOR_B + 3] == 0 || v[PREF_COLOR_C + 3] == 0 )
      abort();
   if ( 1 != save_Preferences() )
      abort();
   // A saved record loads back completely and unchanged.
   if ( 1 != load_Preferences() || 0 != memcmp(get_Preferences(), &loaded, sizeof(loaded)) )
      abort();
   (void)result;
   return 0;
}
#elif defined(FUZZ_SETTINGS_CTRL)
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
   fuzzdir::writeFile(CONTROLLER_SETTINGS_FILE, data, size);
   load_ControllerSettings();
   t_ControllerSettings* p = get_ControllerSettings();
   if ( p->serialPortsCount < 0 || p->serialPortsCount > MAX_SERIAL_PORTS || p->serialPortsHistoryCount < 0 ||
        p->serialPortsHistoryCount > MAX_SERIAL_PORTS )
      abort();
   for ( int i = 0; i < MAX_SERIAL_PORTS; i++ )
      if ( NULL == memchr(p->serialPorts[i].szPortName, 0, sizeof(p->serialPorts[i].szPortName)) ||
           NULL == memchr(p->serialPortsHistory[i].szPortName, 0, sizeof(p->serialPortsHistory[i].szPortName)) )
         abort();
   for ( int i = -1; i <= p->serialPortsCount; i++ )
      if ( strlen(get_ControllerSerialPortName(i)) > 8 )
         abort();
   if ( p->valueF1 < 1 || p->valueF1 > 255 || p->valueM < 1 || p->valueM > 50 || p->priorityValue2 < -16 ||
        p->priorityValue2 > 0 )
      abort();
   if ( 1 != save_ControllerSettings() || 1 != load_ControllerSettings() )
      abort();
   return 0;
}
#endif
