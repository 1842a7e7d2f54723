/*
 * Keeps one process-wide settings record in memory, fills it from a text file and writes it back
 * in the same order of fields. The reader goes by position: label words are skipped unchecked, so
 * a field added or moved in the save code must be added or moved at the same place in the load
 * code. The record is loaded on the first get_ControllerSettings; the serial port functions use it
 * as it stands, so get or load has to come before them. A second port table serves as a history
 * keyed by device path, which lets a port that was unplugged get its baud rate and usage back.
 */
#include <zarn/ctrl_settings.h>

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <zarn/base.h>
#include "core/file_save.h"
#include <zarn/hw_procs.h>

// Default address of the station's Ethernet output, 192.168.1.20 on the private network.
#define DEFAULT_ETH_ADDRESS ((192u << 24) | (168u << 16) | (1u << 8) | 20u)

// The getters hand out pointers into this record, so an edit through them takes effect at once but
// reaches the file only with save_ControllerSettings.
static t_ControllerSettings s_CtrlSettings;
// Becomes 1 as soon as a load is attempted, whatever its result, so a missing file is not opened
// again on each get.
static int s_CtrlSettingsLoaded = 0;

// Clears the whole entry first, so baud rate, usage and supported are 0 until the caller fills
// them. A path longer than the name field is cut and still terminated.
static void _set_serial_port(t_ControllerSerialPortInfo* pInfo, const char* szPath)
{
   memset(pInfo, 0, sizeof(*pInfo));
   snprintf(pInfo->szPortName, sizeof(pInfo->szPortName), "%s", szPath);
}

// Changes memory only; the file keeps its old values until the next save.
void reset_ControllerSettings()
{
   // Also empties both port tables and zeroes the fields that get no value below, such as valueD1
   // to valueD3.
   memset(&s_CtrlSettings, 0, sizeof(s_CtrlSettings));
   s_CtrlSettings.valueA = 0;
   s_CtrlSettings.valueB = 45;
   s_CtrlSettings.valueC = 6;
   s_CtrlSettings.priorityValue1 = -11;
   s_CtrlSettings.priorityLevel1 = 3;
   s_CtrlSettings.priorityValue2 = -3;
   s_CtrlSettings.priorityValue3 = -10;
   s_CtrlSettings.priorityLevel2 = 3;
   s_CtrlSettings.videoUsbEnabled = 0;
   s_CtrlSettings.videoUsbPort = 5001;
   s_CtrlSettings.videoUsbSize = 1024;
   s_CtrlSettings.videoEthEnabled = 0;
   s_CtrlSettings.videoEthPort = 5010;
   s_CtrlSettings.videoEthSize = 1024;
   s_CtrlSettings.telemUsbEnabled = 0;
   s_CtrlSettings.telemUsbPort = 5002;
   s_CtrlSettings.telemUsbSize = 128;
   s_CtrlSettings.valueE1 = -1;
   s_CtrlSettings.valueE2 = -1;
   s_CtrlSettings.valueF1 = 255;
   s_CtrlSettings.valueF2 = 0;
   s_CtrlSettings.serialPortsCount = 0;
   s_CtrlSettings.serialPortsHistoryCount = 0;
   s_CtrlSettings.valueG = 0;
   s_CtrlSettings.valueH1 = 10;
   s_CtrlSettings.valueH2 = 1;
   s_CtrlSettings.valueI1 = 30;
   s_CtrlSettings.valueI2 = 100;
   s_CtrlSettings.valueJ = 0;
   s_CtrlSettings.ethAddress = DEFAULT_ETH_ADDRESS;
   s_CtrlSettings.valueK = 1;
   s_CtrlSettings.valueL1 = 1;
   s_CtrlSettings.valueL2 = 0;
   s_CtrlSettings.valueM = 4;
   log_line("Reseted controller settings.");
}

// An empty port name is written as this word, so every entry line keeps its three fields.
static const char* kNoPortName = "*";

// Reads one entry line "usage baud name" into the three outputs; returns how many were read.
// Each entry is taken as a whole line, so a damaged one (a missing or over-long name) never moves
// the reading into the next line. A line that does not start with a number is not an entry and is
// left for the next reader, so a table shorter than its count does not shift the rest either.
static int _read_serial_entry(FILE* fd, int* pUsage, long* pBaud, char* szName, int nameSize)
{
   // The space in the format skips newlines and indentation, so the newline left behind by the
   // count is gone before ftell notes where the entry starts.
   if ( EOF == fscanf(fd, " ") )
      return 0;
   long lineStart = ftell(fd);
   char szLine[256];
   if ( NULL == fgets(szLine, sizeof(szLine), fd) )
      return 0;
   // No newline in the buffer means that the line is longer than 255 characters or is the last one
   // without a line end. The rest is read and dropped, so the next read starts on a fresh line.
   if ( NULL == strchr(szLine, '\n') )
   {
      int c;
      while ( EOF != (c = fgetc(fd)) && '\n' != c )
         ;
   }
   char szFormat[32];
   // Builds the name width from the caller's buffer, less one for the terminator: a nameSize of 32
   // gives "%d %ld %31s".
   snprintf(szFormat, sizeof(szFormat), "%%d %%ld %%%ds", nameSize - 1);
   int iRead = sscanf(szLine, szFormat, pUsage, pBaud, szName);
   // With a count of 3 but only two entries, the third call meets the label "serial_ports_hist:",
   // reads no number and seeks back, so the history reader still finds its label.
   if ( iRead < 1 )
   {
      if ( lineStart >= 0 )
         fseek(fd, lineStart, SEEK_SET);
      return 0;
   }
   // The name is compared only after three successful reads, because sscanf does not write szName
   // otherwise.
   if ( (3 == iRead) && (0 == strcmp(szName, kNoPortName)) )
      szName[0] = 0;
   return iRead;
}

// Reads "serial_ports: N" (or the history's line) and its N entry lines. A count outside 0..10
// or a line that cannot be read leaves an empty table.
static void _load_serial_ports(FILE* fd, t_ControllerSerialPortInfo* pTable, int* pCount)
{
   int count = 0;
   // The skipped label is not counted by fscanf, so a result of 1 means that the number was read.
   if ( 1 != fscanf(fd, "%*s %d", &count) || count < 0 || count > MAX_SERIAL_PORTS )
   {
      *pCount = 0;
      return;
   }
   *pCount = count;
   // An entry that fails to read keeps its slot, because the supported flags later in the file are
   // matched to entries by index.
   for ( int i = 0; i < count; i++ )
   {
      t_ControllerSerialPortInfo* pInfo = &pTable[i];
      long baud = pInfo->baudRate;
      char szName[sizeof(pInfo->szPortName)];
      memset(szName, 0, sizeof(szName));
      int iRead = _read_serial_entry(fd, &pInfo->usage, &baud, szName, (int)sizeof(szName));
      if ( iRead >= 2 )
         pInfo->baudRate = (int)baud;
      if ( iRead >= 3 )
         memcpy(pInfo->szPortName, szName, sizeof(szName));
      pInfo->szPortName[sizeof(pInfo->szPortName) - 1] = 0;
      // A partly read entry keeps the fields that were read but loses its usage: "2 57600" without
      // a name sets the baud rate to 57600 and the usage to 0.
      if ( 3 != iRead )
         pInfo->usage = 0;
      if ( 0 == pInfo->baudRate )
         pInfo->baudRate = DEFAULT_SERIAL_BAUDRATE;
      // Usage is valid from 0 to 4; "7 115200 /dev/ttyUSB0" keeps its baud rate and name and gets
      // usage 0.
      if ( pInfo->usage > 4 || pInfo->usage < 0 )
         pInfo->usage = 0;
   }
}

// Reads "label: N v1 .. vN" into the supported flags of the first entries of a table. A list whose
// label and count cannot be read is skipped; that does not make the file incomplete.
static void _load_supported_list(FILE* fd, t_ControllerSerialPortInfo* pTable, int tableCount)
{
   int count = 0;
   if ( 1 != fscanf(fd, "%*s %d", &count) || count <= 0 )
      return;
   for ( int i = 0; i < count; i++ )
   {
      int iSupported = 0;
      // A list cut short ends here: a huge count must not turn into billions of failed reads.
      if ( 1 != fscanf(fd, " %d", &iSupported) )
         return;
      // Values beyond the table are read but dropped, so the next field starts at the right
      // number: "3 1 0 1" for a table of two sets two flags and still consumes the third.
      if ( i < tableCount )
         pTable[i].supported = iSupported;
   }
}

// Returns 0 only for a missing file or a different version tag, and the record then holds the
// defaults. A file that breaks off early still returns 1; only the log line tells the difference.
int load_ControllerSettings()
{
   s_CtrlSettingsLoaded = 1;
   FILE* fd = fopen(CONTROLLER_SETTINGS_FILE, "r");
   if ( NULL == fd )
   {
      reset_ControllerSettings();
      log_softerror_and_alarm("Failed to load controller settings from file: %s (missing file)",
                              CONTROLLER_SETTINGS_FILE);
      return 0;
   }

   char szTag[64];
   // Since fields have no names to check, a file with another tag is rejected as a whole rather
   // than read into the wrong fields. The width 63 leaves room for the terminator in szTag.
   if ( 1 != fscanf(fd, "%63s", szTag) || 0 != strcmp(szTag, CONTROLLER_SETTINGS_VERSION_TAG) )
   {
      reset_ControllerSettings();
      log_softerror_and_alarm("Failed to load controller settings from file: %s (invalid config file version)",
                              CONTROLLER_SETTINGS_FILE);
      fclose(fd);
      return 0;
   }

   t_ControllerSettings* p = &s_CtrlSettings;
   // A failed %d leaves a word such as "abc" in the stream, so the plain number fields after it
   // fail at the same spot and take their fall-backs too, until a label skip consumes the word.
   if ( 1 != fscanf(fd, "%d", &p->valueG) )
      p->valueG = 0;
   if ( 1 != fscanf(fd, "%d", &p->valueA) )
      p->valueA = 0;
   if ( 1 != fscanf(fd, "%d", &p->valueB) )
      p->valueB = 45;
   if ( 1 != fscanf(fd, "%d", &p->valueC) )
      p->valueC = 5;
   // All three or none: if only two numbers can be read, those are replaced by 0 as well.
   if ( 3 != fscanf(fd, "%d %d %d", &p->valueD1, &p->valueD2, &p->valueD3) )
      p->valueD1 = p->valueD2 = p->valueD3 = 0;

   // The priorities have no fall-back: a line that cannot be read leaves all five as they were.
   int iPrio[5];
   // Reading into a local array keeps a partial read out of the record. The file holds the three
   // values first and then the two levels, on two lines; %d passes over the line break.
   if ( 5 == fscanf(fd, "%d %d %d %d %d", &iPrio[0], &iPrio[1], &iPrio[2], &iPrio[3], &iPrio[4]) )
   {
      p->priorityValue1 = iPrio[0];
      p->priorityValue2 = iPrio[1];
      p->priorityValue3 = iPrio[2];
      p->priorityLevel1 = iPrio[3];
      p->priorityLevel2 = iPrio[4];
   }

   _load_serial_ports(fd, p->serialPorts, &p->serialPortsCount);
   _load_serial_ports(fd, p->serialPortsHistory, &p->serialPortsHistoryCount);

   // From here on the first line that cannot be read gets its fall-back and ends the reading.
   bool bIncomplete = true;
   // The loop body runs once; it exists so that a break can skip the clearing of bIncomplete while
   // the file is still closed and the range checks still run.
   do
   {
      if ( 3 != fscanf(fd, "%*s %d %d %d", &p->videoUsbEnabled, &p->videoUsbPort, &p->videoUsbSize) )
      {
         p->videoUsbEnabled = 0;
         p->videoUsbPort = 0;
         p->videoUsbSize = 1024;
         break;
      }
      if ( 3 != fscanf(fd, "%*s %d %d %d", &p->telemUsbEnabled, &p->telemUsbPort, &p->telemUsbSize) )
      {
         p->telemUsbEnabled = 0;
         p->telemUsbPort = 0;
         p->telemUsbSize = 1024;
         break;
      }
      if ( 2 != fscanf(fd, "%d %d", &p->valueE1, &p->valueE2) )
      {
         p->valueE1 = -1;
         p->valueE2 = -1;
         break;
      }
      if ( 2 != fscanf(fd, "%d %d", &p->valueF1, &p->valueF2) )
      {
         p->valueF1 = 255;
         p->valueF2 = 0;
         break;
      }
      if ( 1 != fscanf(fd, "%d", &p->valueH1) )
      {
         p->valueH1 = 10;
         break;
      }
      if ( 1 != fscanf(fd, "%d", &p->valueH2) )
      {
         p->valueH2 = 1;
         break;
      }
      if ( 2 != fscanf(fd, "%d %d", &p->valueI1, &p->valueI2) )
      {
         p->valueI1 = 30;
         p->valueI2 = 100;
         break;
      }
      // These lists rely on the port counts read above, since each flag goes to the entry with the
      // same index.
      _load_supported_list(fd, p->serialPorts, p->serialPortsCount);
      _load_supported_list(fd, p->serialPortsHistory, p->serialPortsHistoryCount);
      if ( 2 != fscanf(fd, "%d %u", &p->valueJ, &p->ethAddress) )
      {
         p->valueJ = 0;
         p->ethAddress = DEFAULT_ETH_ADDRESS;
         break;
      }
      if ( 3 != fscanf(fd, "%*s %d %d %d", &p->videoEthEnabled, &p->videoEthPort, &p->videoEthSize) )
      {
         p->videoEthEnabled = 0;
         p->videoEthPort = 5010;
         p->videoEthSize = 1024;
         break;
      }
      if ( 1 != fscanf(fd, "%d", &p->valueK) )
      {
         p->valueK = 1;
         break;
      }
      if ( 2 != fscanf(fd, "%d %d", &p->valueL1, &p->valueL2) )
      {
         p->valueL1 = 1;
         p->valueL2 = 0;
         break;
      }
      if ( 1 != fscanf(fd, "%d", &p->valueM) )
      {
         p->valueM = 4;
         break;
      }
      bIncomplete = false;
   } while ( false );
   fclose(fd);

   // From here on, numbers that were read correctly but lie out of range are replaced, for
   // complete and incomplete files alike.
   if ( p->valueF1 < 1 || p->valueF1 > 255 )
      p->valueF1 = 255;
   // One bad field resets all three: "1 0 1024" has port 0, so the output is also switched off.
   if ( (p->videoUsbEnabled != 0 && p->videoUsbEnabled != 1) || p->videoUsbPort == 0 || p->videoUsbSize == 0 )
   {
      p->videoUsbEnabled = 0;
      p->videoUsbPort = 0;
      p->videoUsbSize = 1024;
   }
   if ( (p->telemUsbEnabled != 0 && p->telemUsbEnabled != 1) || p->telemUsbPort == 0 || p->telemUsbSize == 0 )
   {
      p->telemUsbEnabled = 0;
      p->telemUsbPort = 0;
      p->telemUsbSize = 1024;
   }
   // Both limits are included: -18 and 0 are kept, 5 becomes -11. priorityValue2 has a narrower
   // range, from -16.
   if ( p->priorityValue1 < -18 || p->priorityValue1 > 0 )
      p->priorityValue1 = -11;
   if ( p->priorityValue3 < -18 || p->priorityValue3 > 0 )
      p->priorityValue3 = -10;
   if ( p->priorityValue2 < -16 || p->priorityValue2 > 0 )
      p->priorityValue2 = -3;
   if ( p->valueH1 < 10 || p->valueH1 > 30 )
      p->valueH1 = 10;
   // The cast lets one comparison check both ends: -1 becomes 4294967295, which is above 2, so the
   // fall-back applies.
   if ( (unsigned int)p->valueL1 > 2 )
      p->valueL1 = 1;
   if ( (unsigned int)p->valueL2 > 1 )
      p->valueL2 = 0;
   if ( p->valueM < 1 || p->valueM > 50 )
      p->valueM = 4;

   if ( bIncomplete )
      log_line("Incomplete/Invalid settings file %s", CONTROLLER_SETTINGS_FILE);
   else
      log_line("Loaded controller settings from file: %s", CONTROLLER_SETTINGS_FILE);
   return 1;
}

// Writes the form that _read_serial_entry expects, one line per entry. A name is read back only up
// to its first white space, so it must not contain any.
static void _save_serial_ports(FILE* fd, const char* szLabel, const t_ControllerSerialPortInfo* pTable, int count)
{
   fprintf(fd, "%s %d\n", szLabel, count);
   for ( int i = 0; i < count; i++ )
      fprintf(fd, "  %d %ld %s\n", pTable[i].usage, (long)pTable[i].baudRate,
              (0 != pTable[i].szPortName[0]) ? pTable[i].szPortName : kNoPortName);
}

// Writes the flags in table order on one line, after the same count as the entry lines, so load
// can pair them by index.
static void _save_supported_list(FILE* fd, const char* szLabel, const t_ControllerSerialPortInfo* pTable, int count)
{
   fprintf(fd, "%s %d", szLabel, count);
   for ( int i = 0; i < count; i++ )
      fprintf(fd, " %d", pTable[i].supported);
   fprintf(fd, "\n");
}

// A count outside the table (a caller's slip) must not make the writer read past it.
static int _table_count(int count)
{
   if ( count < 0 )
      return 0;
   return (count > MAX_SERIAL_PORTS) ? MAX_SERIAL_PORTS : count;
}

int save_ControllerSettings()
{
   // Must run before the history count is taken below, or a port new to the history would be
   // missing from the written file.
   update_ControllerSerialPortsHistory();
   t_file_save save;
   FILE* fd = file_save_begin(&save, CONTROLLER_SETTINGS_FILE, 0644);
   if ( NULL == fd )
   {
      log_softerror_and_alarm("Failed to save controller settings to file: %s", CONTROLLER_SETTINGS_FILE);
      return 0;
   }
   const t_ControllerSettings* p = &s_CtrlSettings;
   // The limited counts are used for both the entry lines and the supported lists, which keeps
   // their lengths equal. The record's own counts are not changed.
   int iPorts = _table_count(p->serialPortsCount);
   int iHistory = _table_count(p->serialPortsHistoryCount);
   fprintf(fd, "%s\n", CONTROLLER_SETTINGS_VERSION_TAG);
   fprintf(fd, "%d\n", p->valueG);
   fprintf(fd, "%d\n", p->valueA);
   fprintf(fd, "%d\n", p->valueB);
   fprintf(fd, "%d\n", p->valueC);
   fprintf(fd, "%d %d %d\n", p->valueD1, p->valueD2, p->valueD3);
   fprintf(fd, "%d %d %d\n%d %d\n", p->priorityValue1, p->priorityValue2, p->priorityValue3, p->priorityLevel1,
           p->priorityLevel2);
   _save_serial_ports(fd, "serial_ports:", p->serialPorts, iPorts);
   _save_serial_ports(fd, "serial_ports_hist:", p->serialPortsHistory, iHistory);
   fprintf(fd, "video_usb: %d %d %d\n", p->videoUsbEnabled, p->videoUsbPort, p->videoUsbSize);
   fprintf(fd, "telem_usb: %d %d %d\n", p->telemUsbEnabled, p->telemUsbPort, p->telemUsbSize);
   fprintf(fd, "%d %d\n", p->valueE1, p->valueE2);
   fprintf(fd, "%d %d\n", p->valueF1, p->valueF2);
   // Load reads these two with separate calls, which works because %d treats spaces and newlines
   // alike. Only the port entries depend on their line breaks.
   fprintf(fd, "%d %d\n", p->valueH1, p->valueH2);
   fprintf(fd, "%d %d\n", p->valueI1, p->valueI2);
   _save_supported_list(fd, "serial_ports_supported:", p->serialPorts, iPorts);
   _save_supported_list(fd, "serial_ports_hist_supported:", p->serialPortsHistory, iHistory);
   fprintf(fd, "%d %u\n", p->valueJ, p->ethAddress);
   fprintf(fd, "video_eth: %d %d %d\n", p->videoEthEnabled, p->videoEthPort, p->videoEthSize);
   fprintf(fd, "%d\n", p->valueK);
   fprintf(fd, "%d %d\n", p->valueL1, p->valueL2);
   fprintf(fd, "%d\n", p->valueM);
   // The single writes above are not checked one by one; the result of the commit alone decides
   // what is reported.
   if ( !file_save_commit(&save) )
   {
      log_softerror_and_alarm("Failed to save controller settings to file: %s", CONTROLLER_SETTINGS_FILE);
      return 0;
   }
   log_line("Saved controller settings to file: %s", CONTROLLER_SETTINGS_FILE);
   return 1;
}

// The load result is not needed here, because a failed load leaves the defaults in the record. The
// pointer refers to static storage and must not be freed.
t_ControllerSettings* get_ControllerSettings()
{
   if ( !s_CtrlSettingsLoaded )
      load_ControllerSettings();
   return &s_CtrlSettings;
}

// ---------------------------------------------------------------------------------------------
// Serial ports

static int _find_in_history(const char* szPortName)
{
   // Compares whole paths exactly and returns the first match, or -1 when the path is not in the
   // history.
   int iCount = _table_count(s_CtrlSettings.serialPortsHistoryCount);
   for ( int i = 0; i < iCount; i++ )
      if ( 0 == strcmp(s_CtrlSettings.serialPortsHistory[i].szPortName, szPortName) )
         return i;
   return -1;
}

// When the history is full, the new port is dropped silently and the existing entries stay.
static void _append_to_history(const t_ControllerSerialPortInfo* pInfo)
{
   // A negative count would index before the table, so it is corrected in the record itself before
   // use.
   if ( s_CtrlSettings.serialPortsHistoryCount < 0 )
      s_CtrlSettings.serialPortsHistoryCount = 0;
   if ( s_CtrlSettings.serialPortsHistoryCount > MAX_SERIAL_PORTS - 1 )
      return;
   s_CtrlSettings.serialPortsHistory[s_CtrlSettings.serialPortsHistoryCount] = *pInfo;
   s_CtrlSettings.serialPortsHistoryCount++;
}

// Rebuilds the port table from the devices present now. Baud rate and usage come back from the
// history only, so edits to the current table must first be stored with
// update_ControllerSerialPortsHistory or a save. The first slot is filled with /dev/serial0
// without testing that it exists.
void populate_ControllerSerialPorts()
{
   t_ControllerSettings* p = &s_CtrlSettings;
   _set_serial_port(&p->serialPorts[0], "/dev/serial0");
   p->serialPorts[0].supported = 1;
   p->serialPortsCount = 1;

   for ( int n = 0; n < 10; n++ )
   {
      char szPath[64];
      snprintf(szPath, sizeof(szPath), "/dev/ttyUSB%d", n);
      // Needs the device to exist and be readable, and a free slot in the table.
      if ( 0 != access(szPath, R_OK) || p->serialPortsCount > MAX_SERIAL_PORTS - 1 )
         continue;
      t_ControllerSerialPortInfo* pInfo = &p->serialPorts[p->serialPortsCount];
      _set_serial_port(pInfo, szPath);
      pInfo->supported = 1;

      char szCommand[128];
      char szOutput[1024];
      // The long listing shows each link with its target, so searching for the ttyUSB name finds
      // the line whose link name may contain the adapter's chip name.
      snprintf(szCommand, sizeof(szCommand), "ls /dev/serial/by-id/ -al | grep ttyUSB%d", n);
      hw_execute_bash_command_raw_silent(szCommand, szOutput);
      if ( NULL != strstr(szOutput, "CP2102") )
         pInfo->supported = 1;
      else if ( NULL != strstr(szOutput, "HL-340") )
         pInfo->supported = 0;
      else
      {
         // Used only when the link name settles nothing. lsusb does not show ttyUSB numbers, so a
         // matching 340 line counts for whichever port is being examined; without one the port
         // stays supported.
         hw_execute_bash_command_raw_silent("lsusb | grep Serial | grep 340 | grep USB", szOutput);
         if ( NULL != strstr(szOutput, "340") )
            pInfo->supported = 0;
      }
      p->serialPortsCount++;
   }

   // Runs after detection, so that the detected supported flag can be combined with the remembered
   // settings.
   for ( int i = 0; i < p->serialPortsCount; i++ )
   {
      t_ControllerSerialPortInfo* pInfo = &p->serialPorts[i];
      int iHist = _find_in_history(pInfo->szPortName);
      if ( iHist >= 0 )
      {
         // Copying the history entry overwrites the whole struct, so the flag just detected is
         // saved first and put back; it takes precedence over the remembered one.
         int iSupported = pInfo->supported;
         *pInfo = p->serialPortsHistory[iHist];
         pInfo->supported = iSupported;
      }
      else
      {
         // A port seen for the first time starts with the default baud rate and no usage, and
         // joins the history so that the next call recognises it. The history reaches the file
         // only on save.
         pInfo->baudRate = DEFAULT_SERIAL_BAUDRATE;
         pInfo->usage = 0;
         _append_to_history(pInfo);
      }
   }
}

// The current table wins: a known path has its history entry replaced completely, a new one is
// appended. Ports absent from the current table keep their entries.
void update_ControllerSerialPortsHistory()
{
   int iCount = _table_count(s_CtrlSettings.serialPortsCount);
   for ( int i = 0; i < iCount; i++ )
   {
      const t_ControllerSerialPortInfo* pInfo = &s_CtrlSettings.serialPorts[i];
      int iHist = _find_in_history(pInfo->szPortName);
      if ( iHist >= 0 )
         s_CtrlSettings.serialPortsHistory[iHist] = *pInfo;
      else
         _append_to_history(pInfo);
   }
}

// Returns a static buffer that the next call overwrites, so a caller that needs two names must
// copy the first. An index out of range or an unrecognised path gives an empty string, not null.
char* get_ControllerSerialPortName(int index)
{
   static char s_szSerialPortName[256];
   s_szSerialPortName[0] = 0;
   if ( index < 0 || index >= _table_count(s_CtrlSettings.serialPortsCount) )
      return s_szSerialPortName;
   const char* szPath = s_CtrlSettings.serialPorts[index].szPortName;
   if ( NULL != strstr(szPath, "serial0") )
      strcpy(s_szSerialPortName, "0");
   if ( NULL != strstr(szPath, "serial1") )
      strcpy(s_szSerialPortName, "1");
   // Turns a path such as "/dev/ttyUSB3" into "USB-3".
   for ( int n = 0; n < 10; n++ )
   {
      char szDev[16];
      snprintf(szDev, sizeof(szDev), "ttyUSB%d", n);
      if ( NULL != strstr(szPath, szDev) )
      {
         snprintf(s_szSerialPortName, sizeof(s_szSerialPortName), "USB-%d", n);
         break;
      }
   }
   return s_szSerialPortName;
}

// Gives null for an index outside the table. Otherwise the pointer leads into the live table,
// whose slot may describe another port after the next populate or load, so it should not be kept
// across those calls.
t_ControllerSerialPortInfo* get_ControllerSerialPortInfo(int index)
{
   if ( index < 0 || index >= _table_count(s_CtrlSettings.serialPortsCount) )
      return NULL;
   return &s_CtrlSettings.serialPorts[index];
}
