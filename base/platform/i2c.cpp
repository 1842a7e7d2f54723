// I2C bus and device discovery through i2cdetect (see i2c.h).
#include <zarn/i2c.h>

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <zarn/base.h>
#include <zarn/hardware.h>
#include <zarn/hw_procs.h>

// Finds the I2C buses present under /dev and the devices answering on them, and keeps the result
// in a global table that the lookups read. Enumeration runs once: it fills one entry per readable
// bus, then has i2cdetect scan it, normally one 16-address row at a time. The parser turns the
// printed grid into addresses, which are marked in the bus entry. Lookups by address start the
// enumeration themselves when needed, whereas the count and index getters report only what is
// already there.
hw_i2c_bus_info_t s_HardwareI2CBusInfo[I2C_MAX_BUSSES];
int s_iHardwareI2CBusCount = 0;
int s_iHardwareI2CBussesEnumerated = 0;

static const int s_I2CBusNumbersToProbe[] = {0, 1, 2, 3, 10, 11, 12, 13, 20, 21, 22, 23};
static const int s_I2CCameraAddresses[] = {0x0F, 0x36, 0x3B};

// Board type code of the Raspberry Pi 4B, whose bus 0 carries only the camera.
static const int kBoardTypePi4B = 20;

// Handles a single grid row, the one holding first; addresses in later rows are not reported, so
// callers must split wider ranges. The result is capped at maxAddresses, and is 0 for missing
// input or a range outside 0 to 0x7F.
extern "C" int hardware_i2c_parse_probe_answer(const char* answer, int length, int first, int last, int* outAddresses,
                                               int maxAddresses)
{
   if ( NULL == answer || length <= 0 || first < 0 || last > 0x7F || first > last )
      return 0;
   const int row = first / 16;
   const int endOfRow = 16 * (row + 1);
   // The 16 column headings and the row labels up to this row's own precede its cells. Probing
   // 0x36 gives row 3, so 16 + 4 = 20 words are skipped; otherwise a scan of 0x30 to 0x3F would
   // take the label 30 for a device.
   int wordsToSkip = 17 + row;
   int found = 0;
   int pos = 0;
   while ( pos < length && answer[pos] != 0 )
   {
      while ( pos < length && answer[pos] != 0 && isspace((unsigned char)answer[pos]) )
         pos++;
      if ( pos >= length || answer[pos] == 0 )
         break;
      // One word, bounded: longer words cannot be an address or a row label.
      char word[16];
      int len = 0;
      while ( pos < length && answer[pos] != 0 && !isspace((unsigned char)answer[pos]) )
      {
         if ( len < (int)sizeof(word) - 1 )
            word[len++] = answer[pos];
         pos++;
      }
      word[len] = 0;
      if ( wordsToSkip > 0 )
      {
         wordsToSkip--;
         continue;
      }
      char* pEnd = NULL;
      long value = strtol(word, &pEnd, 16);
      if ( pEnd == word )
         continue;
      // The next row's label ends the search: after row 3 it reads 0x40, which equals endOfRow.
      if ( value >= endOfRow )
         break;
      if ( value >= first && value <= last )
      {
         if ( NULL != outAddresses && found < maxAddresses )
            outAddresses[found] = (int)value;
         found++;
      }
   }
   if ( found > maxAddresses )
      found = maxAddresses;
   return found;
}

// Probes first..last on a bus and returns the addresses that answered.
static int _i2c_probe(int busNumber, int first, int last, int* outAddresses, int maxAddresses)
{
   char szCommand[512];
   char szOutput[1024];
   // With -y, i2cdetect does not wait for confirmation. The pipeline blanks everything but hex
   // digits, which removes the label colons, the -- cells and also UU, printed for an address in
   // use by a driver, so such a device is not reported.
   snprintf(szCommand, sizeof(szCommand),
            "i2cdetect -y %d 0x%02X 0x%02X | tr '\n' ' ' | sed -e 's/[^0-9a-fA-F]/ /g' -e 's/^ *//g' -e 's/ *$//g' | "
            "tr -s ' ' | sed $'s/ /\\\n/g'",
            busNumber, first, last);
   szOutput[0] = 0;
   hw_execute_bash_command_raw_silent(szCommand, szOutput);
   szOutput[sizeof(szOutput) - 1] = 0;
   if ( 0 == szOutput[0] )
      return 0;
   return hardware_i2c_parse_probe_answer(szOutput, (int)strlen(szOutput), first, last, outAddresses, maxAddresses);
}

static int _i2c_probe_and_mark(hw_i2c_bus_info_t* pBus, int first, int last)
{
   // Sixteen entries suffice because callers stay within one row, and the parser returns only
   // addresses from first to last, so the index into devices stays within the probed range.
   int addresses[16];
   int count = _i2c_probe(pBus->busNumber, first, last, addresses, 16);
   for ( int i = 0; i < count; i++ )
   {
      pBus->devices[addresses[i]] = 1;
      log_line("Found I2C Device on bus i2c-%d at address 0x%02X", pBus->busNumber, addresses[i]);
   }
   return count;
}

extern "C" void hardware_enumerate_i2c_busses()
{
   if ( s_iHardwareI2CBussesEnumerated )
      return;
   // Set before the scan, so an enumeration that finds no bus is not repeated by later calls
   // either.
   s_iHardwareI2CBussesEnumerated = 1;
   s_iHardwareI2CBusCount = 0;
   log_line("Hardware: Enumerating I2C busses...");

   for ( size_t i = 0; i < sizeof(s_I2CBusNumbersToProbe) / sizeof(s_I2CBusNumbersToProbe[0]); i++ )
   {
      if ( s_iHardwareI2CBusCount >= I2C_MAX_BUSSES )
         break;
      char szDevice[64];
      snprintf(szDevice, sizeof(szDevice), "/dev/i2c-%d", s_I2CBusNumbersToProbe[i]);
      if ( access(szDevice, R_OK) != -1 )
      {
         log_line("Hardware: Founc I2C buss: %s", szDevice);
         // Entries are packed in probe order, so index and bus number can differ: with only i2c-1
         // and i2c-10 present, bus 10 sits at index 1.
         hw_i2c_bus_info_t* pBus = &s_HardwareI2CBusInfo[s_iHardwareI2CBusCount];
         memset(pBus, 0, sizeof(*pBus));
         pBus->busNumber = s_I2CBusNumbersToProbe[i];
         snprintf(pBus->szName, sizeof(pBus->szName), "i2c-%d", pBus->busNumber);
         s_iHardwareI2CBusCount++;
      }
   }
   log_line("Hardware: Found %d I2C busses.", s_iHardwareI2CBusCount);
   const int boardType = hardware_getBoardType();

   int devicesCount = 0;
   for ( int b = 0; b < s_iHardwareI2CBusCount; b++ )
   {
      hw_i2c_bus_info_t* pBus = &s_HardwareI2CBusInfo[b];
      memset(pBus->devices, 0, sizeof(pBus->devices));
      if ( boardType == kBoardTypePi4B && pBus->busNumber == 0 )
      {
         for ( int address : s_I2CCameraAddresses )
         {
            log_line("Pi4: Searching for device on bus %d at address: 0x%02X", pBus->busNumber, address);
            devicesCount += _i2c_probe_and_mark(pBus, address, address);
         }
         continue;
      }
      for ( int row = 0; row < 8; row++ )
      {
         // The outer rows are trimmed to i2cdetect's default range, 0x03 to 0x77.
         int first = (row == 0) ? 0x03 : 16 * row;
         int last = (row == 7) ? 0x77 : 16 * row + 15;
         devicesCount += _i2c_probe_and_mark(pBus, first, last);
      }
   }
   log_line("Hardware: Found %d I2C devices.", devicesCount);
}

// Probes just the camera addresses on the buses already listed and only adds marks: a camera that
// stops answering stays marked, and a new bus is not picked up.
extern "C" void hardware_recheck_i2c_cameras()
{
   if ( !s_iHardwareI2CBussesEnumerated )
   {
      hardware_enumerate_i2c_busses();
      return;
   }
   for ( int b = 0; b < s_iHardwareI2CBusCount; b++ )
   {
      hw_i2c_bus_info_t* pBus = &s_HardwareI2CBusInfo[b];
      for ( int address : s_I2CCameraAddresses )
      {
         log_line("Searching for camera device on bus %d at address: 0x%02X", pBus->busNumber, address);
         int found[1];
         if ( _i2c_probe(pBus->busNumber, address, address, found, 1) > 0 )
         {
            pBus->devices[found[0]] = 1;
            log_line("Found I2C Camera Device on bus i2c-%d at address 0x%02X", pBus->busNumber, found[0]);
         }
      }
   }
}

extern "C" int hardware_get_i2c_busses_count()
{
   return s_iHardwareI2CBusCount;
}

// The pointer leads into the shared table, so the caller must not free it.
extern "C" hw_i2c_bus_info_t* hardware_get_i2c_bus_info(int busIndex)
{
   if ( busIndex < 0 || busIndex >= s_iHardwareI2CBusCount )
      return NULL;
   return &s_HardwareI2CBusInfo[busIndex];
}

extern "C" int hardware_has_i2c_device_id(int address)
{
   return (hardware_get_i2c_device_bus_number(address) >= 0) ? 1 : 0;
}

// Returns the bus number, not the table index. If several buses have the address, the first in
// probe order wins; -1 means none, as 0 is a valid bus.
extern "C" int hardware_get_i2c_device_bus_number(int address)
{
   if ( !s_iHardwareI2CBussesEnumerated )
      hardware_enumerate_i2c_busses();
   if ( address < 0 || address > 0x7F )
      return -1;
   for ( int b = 0; b < s_iHardwareI2CBusCount; b++ )
      if ( s_HardwareI2CBusInfo[b].devices[address] )
         return s_HardwareI2CBusInfo[b].busNumber;
   return -1;
}

extern "C" int hardware_is_known_i2c_device(int address)
{
   switch ( address )
   {
      case 0x0F:
      case 0x18:
      case 0x19:
      case 0x36:
      case 0x3B:
      case 0x40:
      case 0x41: return 1;
      default: return 0;
   }
}

// The caller's buffer needs at least 22 bytes, for the longest name and its terminator.
extern "C" void hardware_get_i2c_device_name(int address, char* szOutput)
{
   if ( NULL == szOutput )
      return;
   const char* szName = "Unknown";
   switch ( address )
   {
      case 0x0F: szName = "Camera HDMI"; break;
      case 0x18: szName = "RC Input"; break;
      case 0x19: szName = "Pico Extender"; break;
      case 0x36: szName = "Camera CSI"; break;
      case 0x3B: szName = "Camera Veye"; break;
      case 0x40:
      case 0x41: szName = "Current Sensor INA219"; break;
      default: break;
   }
   strcpy(szOutput, szName);
}
