// Radio interfaces: enumeration, the NIC info file, lookups and descriptions.
#include "base/hardware.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "base/base.h"
#include "base/config.h"
#include "base/file_save.h"
#include "base/hw_procs.h"

// Keeps the process-wide list of radio adapters and builds it on demand. A lookup starts the
// enumeration while none has succeeded; this takes the list from the info file when that passes
// its checks, else it scans the system with shell commands. A scan lists the names, probes each
// adapter, finds its USB port label, sorts by label and saves last, so the file holds the final
// order. Indexes and returned pointers stand for positions in this array, so a sort or reload puts
// other records under them. The capture handles run parallel to the list and must move with it.
hw_nic_info_t sNICs[MAX_RADIO_INTERFACES];
int s_iNICsCount = 0;
// Set only after a file load or a scan has succeeded. After a failure it stays 0, so the next
// lookup tries the whole enumeration again.
int s_HardwareNICsEnumeratedOnce = 0;
// Indexed by port number, and the table below by port and sub-port. The probing of the adapters
// fills both tables and the port mapping reads them, so they must be cleared before a scan and not
// between two adapters.
int usbPortsUsed[10];
int usbSubPortsUsed[10][10];

// Capture handles of the list's records, kept beside them where a pointer does not fit the
// record's 32-bit field (see hw_nic_info_t.captureHandle).
static void* s_pNICCaptureHandles[MAX_RADIO_INTERFACES];
// True where pointers have 4 bytes (4 <= 4) and false where they have 8 (8 <= 4). In the second
// case the record only holds a 0 or 1 mark and the pointer itself stays in the array above.
static constexpr bool kCaptureHandleFitsRecord = sizeof(void*) <= sizeof(uint32_t);

static const char* kNICsFile = "config/current_nics.cfg";
static const char* kNICsSeparator = "=================================================================";

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the NIC info file is stored in host byte order, which must be little-endian");

// One known driver. The low byte of typeAndDriver is the chip family and the next byte the driver,
// as the two description functions at the end of the file read them: 0x0403 is family 3 (Realtek)
// with driver 4 (rtl88xxau).
struct SupportedDriver
{
   const char* szDriver;
   const char* szDescription;
   int typeAndDriver;
};

// Names are compared with exact case against the driver name that the system reports, which is why
// rtl88xxau and rtl88XXau both have an entry.
static const SupportedDriver s_SupportedDrivers[] = {
   {"rtl88xxau", "Realtek", 0x0403}, {"rtl88XXau", "Realtek", 0x0403}, {"8812au", "Realtek", 0x0603},
   {"rtl8812au", "Realtek", 0x0503}, {"rtl88x2bu", "Realtek", 0x0703}, {"rt2800usb", "Ralink", 0x0101},
   {"mt7601u", "Mediatek", 0x0304},  {"ath9k_htc", "Atheros", 0x0002},
};

extern "C" int hardware_is_safe_interface_name(const char* szName)
{
   if ( NULL == szName || 0 == szName[0] )
      return 0;
   // A leading '-' would be read as an option by iw, grep, ifconfig ...; "." and ".." walk out of
   // the /sys/class/net/NAME paths.
   if ( szName[0] == '-' || 0 == strcmp(szName, ".") || 0 == strcmp(szName, "..") )
      return 0;
   int len = 0;
   for ( const char* p = szName; *p; p++, len++ )
   {
      // Linux interface names have at most 15 characters plus the terminating zero. The 16th
      // character ends the check, so a very long text is not walked to its end.
      if ( len >= 15 )
         return 0;
      // The cast matters: isalnum is undefined for negative values, which a plain char can hold
      // for bytes above 127.
      unsigned char c = (unsigned char)*p;
      if ( !(isalnum(c) || c == '_' || c == '-' || c == '.') )
         return 0;
   }
   return 1;
}

static void _copy_text(char* szDest, int destSize, const char* szSrc)
{
   if ( destSize <= 0 )
      return;
   if ( NULL == szSrc )
      szSrc = "";
   // strncpy leaves the text unterminated when the source fills the space, so the last byte is set
   // by hand. It also fills the rest of the field with zeros, so no old bytes stay behind a
   // shorter text.
   strncpy(szDest, szSrc, destSize - 1);
   szDest[destSize - 1] = 0;
}

// Takes the second word of the answer, drops the colons and converts to upper case: "addr
// 00:c0:ca:12:34:56" gives "00C0CA123456". The lookup by MAC compares with this form. On failure
// the output is an empty text, provided there is a buffer for it.
extern "C" int hardware_parse_iw_mac(const char* szAnswer, char* szOutMAC, int outSize)
{
   if ( NULL != szOutMAC && outSize > 0 )
      szOutMAC[0] = 0;
   if ( NULL == szAnswer || NULL == szOutMAC || outSize <= 0 )
      return 0;
   char szWord1[64], szWord2[64];
   if ( 2 != sscanf(szAnswer, "%63s %63s", szWord1, szWord2) )
      return 0;
   // Limits the word to 19 characters; an address of six pairs with colons needs 17.
   szWord2[19] = 0;
   int pos = 0;
   for ( const char* p = szWord2; *p && pos < outSize - 1; p++ )
   {
      if ( *p == ':' )
         continue;
      szOutMAC[pos++] = (char)toupper((unsigned char)*p);
   }
   szOutMAC[pos] = 0;
   return 1;
}

// The first word is handed out even when it holds no number, so the caller can log it. *pOutIndex
// is written only on success.
extern "C" int hardware_parse_iw_phy_index(const char* szAnswer, int* pOutIndex, char* szOutWord, int wordSize)
{
   if ( NULL != szOutWord && wordSize > 0 )
      szOutWord[0] = 0;
   if ( NULL == szAnswer || NULL == pOutIndex )
      return 0;
   char szWord[64];
   if ( 1 != sscanf(szAnswer, "%63s", szWord) )
      return 0;
   if ( NULL != szOutWord && wordSize > 0 )
      _copy_text(szOutWord, wordSize, szWord);
   // The word reads like phy#3; phy numbers grow past 9 when adapters are re-plugged, so take all
   // trailing digits, not only the last one.
   int len = (int)strlen(szWord);
   int start = len;
   // Walks back from the end over at most six digits, which keeps the value well inside an int.
   // For "phy#12" the length is 6 and start stops at 4, so the result is 12.
   while ( start > 0 && isdigit((unsigned char)szWord[start - 1]) && (len - start) < 6 )
      start--;
   if ( start == len )
      return 0;
   *pOutIndex = atoi(szWord + start);
   return 1;
}

// Port 0 gives "R", port 1 "S" and ports 2 to 9 the letters "A" to "H"; a sub-port from 1 to 9 is
// appended as a digit. Port 3 with sub-port 2 becomes "B2". Another port gives "X", the same label
// as an adapter without a known port. The buffer needs room for two characters and the zero.
extern "C" void hardware_usb_port_label(int port, int subPort, char* szOut4)
{
   if ( NULL == szOut4 )
      return;
   if ( port < 0 || port > 9 )
   {
      strcpy(szOut4, "X");
      return;
   }
   szOut4[0] = (port == 0) ? 'R' : (port == 1) ? 'S' : (char)('A' + (port - 2));
   szOut4[1] = 0;
   if ( subPort > 0 && subPort <= 9 )
   {
      szOut4[1] = (char)('0' + subPort);
      szOut4[2] = 0;
   }
}

// Exchange sort on the first three characters of the label, so "A" comes before "A1", then "B",
// and "X" lands behind the port labels. It is not stable: with B, B, A the first swap puts the two
// B records in reverse order. Records are swapped whole, so sockets and frequencies travel with
// the name.
static void _sort_nics(hw_nic_info_t* pNICs, int count, void** pHandles)
{
   for ( int i = 0; i < count - 1; i++ )
      for ( int j = i + 1; j < count; j++ )
      {
         if ( strncmp(pNICs[i].szUSBPort, pNICs[j].szUSBPort, 3) > 0 )
         {
            hw_nic_info_t tmp;
            memcpy(&tmp, &pNICs[i], sizeof(tmp));
            memcpy(&pNICs[i], &pNICs[j], sizeof(tmp));
            memcpy(&pNICs[j], &tmp, sizeof(tmp));
            // The handle array is found by position, so each swap of two records must swap their
            // handles too; otherwise a record would return the capture handle of another adapter.
            if ( NULL != pHandles )
            {
               void* h = pHandles[i];
               pHandles[i] = pHandles[j];
               pHandles[j] = h;
            }
         }
      }
}

extern "C" void hardware_sort_nics_by_usb_port(hw_nic_info_t* pNICs, int count)
{
   if ( NULL == pNICs )
      return;
   // Only the process's own list has handles kept beside it. For an array of the caller, sorting
   // the handles would break their match with sNICs.
   _sort_nics(pNICs, count, (pNICs == sNICs) ? s_pNICCaptureHandles : NULL);
}

static int _can_open_for_read(const char* szPath)
{
   FILE* fd = fopen(szPath, "r");
   if ( NULL == fd )
      return 0;
   fclose(fd);
   return 1;
}

// Turns the port tables into labels. The tables only say that some adapter sits on a port; the
// ifindex path contains the interface name as well, so it can be opened only for the interface
// that is really there. Changes the order of sNICs at the end, so indexes taken earlier are no
// longer valid.
extern "C" void hardware_assign_usb_on_physical_order()
{
   if ( s_iNICsCount <= 0 )
      return;
   char szPath[256];
   for ( int port = 0; port < 10; port++ )
   {
      bool bFound = false;
      if ( usbPortsUsed[port] )
      {
         for ( int i = 0; i < s_iNICsCount; i++ )
         {
            snprintf(szPath, sizeof(szPath), "/sys/bus/usb/devices/1-1.%d:1.0/net/%s/ifindex", port, sNICs[i].szName);
            if ( _can_open_for_read(szPath) )
            {
               log_line("Found USB port mapping to %s: %s.", sNICs[i].szName, szPath);
               hardware_usb_port_label(port, 0, sNICs[i].szUSBPort);
               bFound = true;
               break;
            }
         }
      }
      // An interface found directly on the port settles it; the sub-ports, which belong to a hub
      // on that port, are then not searched.
      if ( bFound )
         continue;
      for ( int sub = 1; sub <= 6; sub++ )
      {
         if ( !usbSubPortsUsed[port][sub] )
            continue;
         for ( int i = 0; i < s_iNICsCount; i++ )
         {
            snprintf(szPath, sizeof(szPath), "/sys/bus/usb/devices/1-1.%d.%d:1.0/net/%s/ifindex", port, sub,
                     sNICs[i].szName);
            if ( _can_open_for_read(szPath) )
            {
               log_line("Found USB port mapping to %s: %s.", sNICs[i].szName, szPath);
               hardware_usb_port_label(port, sub, sNICs[i].szUSBPort);
               break;
            }
         }
      }
   }
   hardware_sort_nics_by_usb_port(sNICs, s_iNICsCount);
}

extern "C" void _hardware_log_nics()
{
   log_line("%s", "");
   for ( int i = 0; i < s_iNICsCount; i++ )
   {
      const hw_nic_info_t* p = &sNICs[i];
      log_line("* Radio interface: %s, MAC: %s, phy#%d, is supported: %d, USB port: %s, cur. freq: %d Mhz;", p->szName,
               p->szMAC, p->phyIndex, p->isSupported, p->szUSBPort, p->currentFrequency);
      char szLine[256];
      snprintf(szLine, sizeof(szLine), "   Name: %s, driver: %s, supported bands: %s%s%s%s", p->szDescription,
               p->szDriver, (p->supportedBands & 1) ? "2.3Ghz " : "", (p->supportedBands & 2) ? "2.4Ghz " : "",
               (p->supportedBands & 4) ? "2.5Ghz " : "", (p->supportedBands & 8) ? "5.8Ghz " : "");
      log_line("%s", szLine);
      log_line("%s", "");
   }
   log_line("%s", kNICsSeparator);
}

// File layout: a 4-byte count, the records, then a 4-byte CRC over count and records together.
// With two records the CRC starts at 4 + 2 * sizeof(hw_nic_info_t). A change to the record's
// layout therefore changes the file format for every reader.
extern "C" void hardware_save_nics()
{
   log_line("Saving NIC HW Info file...");
   uint8_t image[4 + MAX_RADIO_INTERFACES * sizeof(hw_nic_info_t) + 4];
   int32_t count = s_iNICsCount;
   memcpy(image, &count, 4);
   for ( int i = 0; i < s_iNICsCount; i++ )
   {
      hw_nic_info_t rec;
      memcpy(&rec, &sNICs[i], sizeof(rec));
      // The handle means something only inside this process, so it is cleared in a copy. The live
      // record keeps its value.
      rec.captureHandle = 0;
      memcpy(image + 4 + i * sizeof(hw_nic_info_t), &rec, sizeof(rec));
   }
   size_t length = 4 + s_iNICsCount * sizeof(hw_nic_info_t);
   uint32_t crc = base_compute_crc32(image, (int)length);
   memcpy(image + length, &crc, 4);
   // Every program takes the interface order from this file: it is replaced whole or not at all.
   if ( !file_save_buffer(kNICsFile, image, (int)(length + 4), 0644) )
   {
      log_softerror_and_alarm("Failed to save NIC HW Info file.");
      return;
   }
   log_line("Saved NIC HW Info file.");
}

// Reads and checks the NIC info file into pOut. A board may hold six adapters, so six stored records
// are accepted. Names outside the safe set and unterminated texts make the file invalid.
static int _read_nics_file(hw_nic_info_t* pOut, int* pOutCount)
{
   if ( access(kNICsFile, R_OK) == -1 )
   {
      log_line("No NIC HW Info file.");
      return 0;
   }
   FILE* fd = fopen(kNICsFile, "rb");
   bool bOk = (NULL != fd);
   uint8_t image[4 + MAX_RADIO_INTERFACES * sizeof(hw_nic_info_t)];
   uint32_t count = 0;
   if ( bOk && 4 != fread(image, 1, 4, fd) )
      bOk = false;
   if ( bOk )
   {
      memcpy(&count, image, 4);
      // The count comes from the file and sets the size of the next read, so it must be checked
      // against the buffer first. A negative count, read as unsigned, is far above the limit and
      // is refused here too.
      if ( count > MAX_RADIO_INTERFACES )
         bOk = false;
   }
   if ( bOk && count > 0 && count * sizeof(hw_nic_info_t) != fread(image + 4, 1, count * sizeof(hw_nic_info_t), fd) )
      bOk = false;
   if ( bOk )
   {
      uint32_t storedCRC = 0;
      size_t crcRead = fread(&storedCRC, 1, 4, fd);
      uint32_t crc = base_compute_crc32(image, (int)(4 + count * sizeof(hw_nic_info_t)));
      if ( crc != storedCRC )
      {
         log_softerror_and_alarm("HIC HW Info file is corrupted. Wrong CRC.");
         bOk = false;
      }
      else if ( crcRead != 4 )
         bOk = false;
   }
   // The CRC shows only that the bytes are those once written. The texts are used later as C
   // strings and the names in shell lines, so both are checked as well, and one bad record rejects
   // the whole file.
   if ( bOk )
   {
      memcpy(pOut, image + 4, count * sizeof(hw_nic_info_t));
      for ( uint32_t i = 0; i < count; i++ )
      {
         hw_nic_info_t* p = &pOut[i];
         if ( !memchr(p->szName, 0, sizeof(p->szName)) || !memchr(p->szDescription, 0, sizeof(p->szDescription)) ||
              !memchr(p->szDriver, 0, sizeof(p->szDriver)) || !memchr(p->szMAC, 0, sizeof(p->szMAC)) ||
              !memchr(p->szUSBPort, 0, sizeof(p->szUSBPort)) || !hardware_is_safe_interface_name(p->szName) )
            bOk = false;
      }
   }
   if ( NULL != fd )
      fclose(fd);
   if ( !bOk )
   {
      log_softerror_and_alarm("Failed to read NIC HW Info file.");
      return 0;
   }
   *pOutCount = (int)count;
   return 1;
}

// Reads into a local array first, so an unreadable or damaged file leaves the current list as it
// was. A valid file with zero records counts as success and gives an empty list.
extern "C" int hardware_load_nics()
{
   log_line("Loading NIC HW Info file...");
   hw_nic_info_t nics[MAX_RADIO_INTERFACES];
   int count = 0;
   if ( !_read_nics_file(nics, &count) )
      return 0;
   for ( int i = 0; i < count; i++ )
   {
      // Sockets and descriptors saved by another process, or by an earlier run, have no meaning
      // here. The records start as closed, with -1 for no descriptor because 0 is a valid one.
      nics[i].openedForRead = 0;
      nics[i].openedForWrite = 0;
      nics[i].writeSocket = -1;
      nics[i].captureHandle = 0;
      nics[i].captureSelectableFd = -1;
   }
   memcpy(sNICs, nics, count * sizeof(hw_nic_info_t));
   memset(s_pNICCaptureHandles, 0, sizeof(s_pNICCaptureHandles));
   s_iNICsCount = count;
   log_line("Loaded NIC HW Info file.");
   log_line("%s", kNICsSeparator);
   log_line("Total: %d NICs read:", s_iNICsCount);
   _hardware_log_nics();
   return 1;
}

extern "C" int hardware_load_nics_frequencies()
{
   log_line("Loading NIC HW Info file (for frequencies only)...");
   hw_nic_info_t nics[MAX_RADIO_INTERFACES];
   int count = 0;
   if ( !_read_nics_file(nics, &count) )
      return 0;
   // Records are matched by position and not by name, so this relies on the list in memory having
   // the same order as the file. The other fields, open sockets among them, keep their values.
   for ( int i = 0; i < count; i++ )
      sNICs[i].currentFrequency = nics[i].currentFrequency;
   log_line("Loaded NIC HW Info file (for frequencies only).");
   log_line("%s", kNICsSeparator);
   log_line("Total: %d NICs read, current frequencies:", count);
   for ( int i = 0; i < count; i++ )
      log_line("NIC[%d] -> %d Mhz", i, nics[i].currentFrequency);
   return 1;
}

// Makes the next lookup enumerate again. That still prefers the info file when it can be read, so
// this alone does not force a new scan of the hardware. Records obtained before are overwritten by
// then.
extern "C" void hardware_reset_nic_enumerated_flag()
{
   s_HardwareNICsEnumeratedOnce = 0;
}

// Lists the interfaces of /sys/class/net (at most six). Returns 1 when the listing ran.
static int _list_nics()
{
   s_iNICsCount = 0;
   memset(s_pNICCaptureHandles, 0, sizeof(s_pNICCaptureHandles));
   FILE* fp = popen("ls /sys/class/net/ | nice grep -v eth0 | nice grep -v lo | nice grep -v usb | nice grep -v "
                    "intwifi | nice grep -v relay | nice grep -v wifihotspot",
                    "r");
   if ( NULL == fp )
      return 0;
   char szLine[255];
   // The count is tested before fgets, so sNICs is not written past its end and a further line
   // stays in the stream for the loop that drains it.
   while ( s_iNICsCount < MAX_RADIO_INTERFACES && NULL != fgets(szLine, sizeof(szLine), fp) )
   {
      char szName[256];
      if ( 1 != sscanf(szLine, "%255s", szName) )
         continue;
      // Names go into shell lines and paths here and in every program that loads the list.
      if ( !hardware_is_safe_interface_name(szName) )
      {
         log_softerror_and_alarm("Skipping radio interface with unsafe name [%s].", szName);
         continue;
      }
      hw_nic_info_t* p = &sNICs[s_iNICsCount];
      // Clears what an earlier scan left in this slot; the fields whose empty value is not zero
      // are set afterwards.
      memset(p, 0, sizeof(*p));
      _copy_text(p->szName, sizeof(p->szName), szName);
      p->isPresent = 1;
      strcpy(p->szUSBPort, "X");
      p->writeSocket = -1;
      p->captureSelectableFd = -1;
      s_iNICsCount++;
   }
   // Drain what is left so the shell does not get a broken pipe.
   while ( NULL != fgets(szLine, sizeof(szLine), fp) )
   {}
   pclose(fp);
   return 1;
}

// Fills one record from sysfs and the iw tool. The steps build on each other: the band probes need
// the phy index found just before them. A step that fails leaves a default and the others still
// run, so an unsupported adapter stays in the list with isSupported at 0.
static void _discover_nic(int index)
{
   hw_nic_info_t* p = &sNICs[index];
   char szCommand[256];
   char szOutput[1024];

   snprintf(szCommand, sizeof(szCommand), "cat /sys/class/net/%s/device/uevent | nice grep DRIVER | sed 's/DRIVER=//'",
            p->szName);
   szOutput[0] = 0;
   // This variant returns the first word of the output, without the line end, which the exact
   // comparison with the driver table needs. The iw calls below use the raw variant because they
   // need more than one word.
   hw_execute_bash_command(szCommand, szOutput);
   szOutput[sizeof(szOutput) - 1] = 0;
   log_line("Driver for %s: %s", p->szName, szOutput);
   p->isSupported = 0;
   for ( const SupportedDriver& drv : s_SupportedDrivers )
   {
      if ( 0 == strcmp(drv.szDriver, szOutput) )
      {
         p->isSupported = 1;
         _copy_text(p->szDescription, sizeof(p->szDescription), drv.szDescription);
         p->typeAndDriver = drv.typeAndDriver;
         break;
      }
   }
   _copy_text(p->szDriver, sizeof(p->szDriver), szOutput);
   if ( !p->isSupported )
      log_softerror_and_alarm("Found unsupported NIC (%s), driver %s, skipping.", p->szName, szOutput);

   char szPath[256];
   bool bAnyPort = false;
   for ( int port = 1; port <= 9; port++ )
   {
      // The driver directory in sysfs links to the devices bound to that driver, so two adapters
      // of the same model each see both ports. That is why only the tables are marked here and the
      // label is assigned later, by interface name.
      snprintf(szPath, sizeof(szPath), "/sys/class/net/%s/device/driver/1-1.%d:1.0/uevent", p->szName, port);
      if ( _can_open_for_read(szPath) )
      {
         usbPortsUsed[port] = 1;
         bAnyPort = true;
      }
   }
   for ( int port = 1; port <= 9; port++ )
      for ( int sub = 1; sub <= 6; sub++ )
      {
         snprintf(szPath, sizeof(szPath), "/sys/class/net/%s/device/driver/1-1.%d.%d:1.0/uevent", p->szName, port, sub);
         if ( _can_open_for_read(szPath) )
         {
            usbSubPortsUsed[port][sub] = 1;
            bAnyPort = true;
         }
      }
   if ( !bAnyPort )
   {
      log_softerror_and_alarm("Can't find USB port for NIC (%s)", p->szName);
      strcpy(p->szUSBPort, "X");
   }

   snprintf(szCommand, sizeof(szCommand), "iw dev %s info | grep addr", p->szName);
   szOutput[0] = 0;
   int ran = hw_execute_bash_command_raw(szCommand, szOutput);
   szOutput[sizeof(szOutput) - 1] = 0;
   char szWord1[64], szAddress[64];
   if ( ran && 2 == sscanf(szOutput, "%63s %63s", szWord1, szAddress) &&
        hardware_parse_iw_mac(szOutput, p->szMAC, sizeof(p->szMAC)) )
      log_line("Found MAC address %s for %s", szAddress, p->szName);
   else
   {
      p->szMAC[0] = 0;
      log_softerror_and_alarm("Failed to find MAC address for %s", p->szName);
   }

   // In the output of iw the phy line stands above its interface line; -B 1 prints it first, which
   // makes it the first word of the answer.
   snprintf(szCommand, sizeof(szCommand), "iw dev | grep -B 1 %s", p->szName);
   szOutput[0] = 0;
   ran = hw_execute_bash_command_raw(szCommand, szOutput);
   szOutput[sizeof(szOutput) - 1] = 0;
   char szPhy[64];
   int phyIndex = 0;
   if ( ran && hardware_parse_iw_phy_index(szOutput, &phyIndex, szPhy, sizeof(szPhy)) )
   {
      log_line("phy string: [%s], length: %d", szPhy, (int)strlen(szPhy));
      p->phyIndex = phyIndex;
   }
   else
   {
      // The position in the list stands in when the phy cannot be read, so the band probes still
      // have a number to ask for.
      p->phyIndex = index;
      log_softerror_and_alarm("Failed to find physical interface index for %s", p->szName);
   }

   // One channel frequency in MHz for each band, in the order of the bits: 2377 sets 1, 2427 sets
   // 2, 2512 sets 4 and 5745 sets 8. An adapter that lists 2427 and 5745 gets 2 + 8 = 10.
   static const char* s_szBandProbes[] = {"2377", "2427", "2512", "5745"};
   p->supportedBands = 0;
   for ( int b = 0; b < 4; b++ )
   {
      snprintf(szCommand, sizeof(szCommand), "iw phy%d info | grep %s", p->phyIndex, s_szBandProbes[b]);
      szOutput[0] = 0;
      hw_execute_bash_command_raw(szCommand, szOutput);
      szOutput[sizeof(szOutput) - 1] = 0;
      // grep prints nothing when the phy does not list the frequency, so more than a few
      // characters means that a line matched.
      if ( strlen(szOutput) > 5 )
         p->supportedBands |= (uint8_t)(1 << b);
   }
}

// Returns 1 at once after an earlier success. A readable file that fails its checks does not end
// the work: control falls through to the scan, which then writes a new file. Both failing exits
// leave the count at 0, so the lookups see an empty list.
extern "C" int hardware_enumerate_nics()
{
   if ( s_HardwareNICsEnumeratedOnce )
      return 1;

   log_line("%s", kNICsSeparator);
   log_line("Enumerating NICs");

   if ( access(kNICsFile, R_OK) != -1 )
   {
      log_line("HW Enumerate: has NIC HW Info file. Using it.");
      if ( hardware_load_nics() )
      {
         s_HardwareNICsEnumeratedOnce = 1;
         return 1;
      }
   }
   else
      log_line("HW Enumerate: no exisintg NIC HW Info file. Enumerating HW from scratch.");

   if ( !_list_nics() )
   {
      log_error_and_alarm("Failed to enumerate NICs");
      log_line("%s", kNICsSeparator);
      return 0;
   }
   if ( 0 == s_iNICsCount )
   {
      log_error_and_alarm("No network cards found!");
      log_line("%s", kNICsSeparator);
      return 0;
   }

   memset(usbPortsUsed, 0, sizeof(usbPortsUsed));
   memset(usbSubPortsUsed, 0, sizeof(usbSubPortsUsed));
   for ( int i = 0; i < s_iNICsCount; i++ )
      _discover_nic(i);

   hardware_assign_usb_on_physical_order();

   log_line("%s", kNICsSeparator);
   log_line("Total: %d NICs found:", s_iNICsCount);
   _hardware_log_nics();
   hardware_save_nics();
   s_HardwareNICsEnumeratedOnce = 1;
   return 1;
}

static void _enumerate_nics_if_needed()
{
   if ( !s_HardwareNICsEnumeratedOnce )
      hardware_enumerate_nics();
}

extern "C" int hardware_get_nics_count()
{
   _enumerate_nics_if_needed();
   return s_iNICsCount;
}

// Returns a pointer into sNICs, not a copy, so the caller must not free it and changes made
// through it are seen everywhere. An index out of range gives NULL, which the name and description
// getters pass on.
extern "C" hw_nic_info_t* hardware_get_nic_info(int iNICIndex)
{
   _enumerate_nics_if_needed();
   if ( iNICIndex < 0 || iNICIndex >= s_iNICsCount )
      return NULL;
   return &sNICs[iNICIndex];
}

extern "C" char* hardware_get_nic_name(int iNICIndex)
{
   hw_nic_info_t* p = hardware_get_nic_info(iNICIndex);
   return (NULL != p) ? p->szName : NULL;
}

extern "C" char* hardware_get_nic_description(int iNICIndex)
{
   hw_nic_info_t* p = hardware_get_nic_info(iNICIndex);
   return (NULL != p) ? p->szDescription : NULL;
}

extern "C" int hardware_get_nic_index_by_name(const char* szName)
{
   _enumerate_nics_if_needed();
   if ( NULL == szName || 0 == szName[0] )
      return -1;
   for ( int i = 0; i < s_iNICsCount; i++ )
      if ( 0 == strcmp(sNICs[i].szName, szName) )
         return i;
   return -1;
}

// Exact comparison, so szMAC must be in upper case without colons. An empty text is refused first,
// as it would match an adapter whose address could not be read.
extern "C" int hardware_get_nic_index_from_mac(const char* szMAC)
{
   _enumerate_nics_if_needed();
   if ( NULL == szMAC || 0 == szMAC[0] )
      return -1;
   for ( int i = 0; i < s_iNICsCount; i++ )
      if ( 0 == strcmp(sNICs[i].szMAC, szMAC) )
         return i;
   return -1;
}

extern "C" hw_nic_info_t* hardware_get_nic_info_from_mac(const char* szMAC)
{
   int index = hardware_get_nic_index_from_mac(szMAC);
   return (index >= 0) ? &sNICs[index] : NULL;
}

extern "C" int hardware_get_nic_index_from_socket(int fd)
{
   _enumerate_nics_if_needed();
   // -1 is the mark of a closed write socket; searching for it would return the first adapter
   // without a socket.
   if ( -1 == fd )
      return -1;
   for ( int i = 0; i < s_iNICsCount; i++ )
      if ( sNICs[i].writeSocket == fd )
         return i;
   return -1;
}

extern "C" hw_nic_info_t* hardware_get_nic_info_from_socket(int fd)
{
   int index = hardware_get_nic_index_from_socket(fd);
   return (index >= 0) ? &sNICs[index] : NULL;
}

extern "C" hw_nic_info_t* hardware_get_nic_info_for_usb_port(const char* szUSBPort)
{
   _enumerate_nics_if_needed();
   if ( NULL == szUSBPort || 0 == szUSBPort[0] )
      return NULL;
   for ( int i = 0; i < s_iNICsCount; i++ )
      if ( 0 == strncmp(sNICs[i].szUSBPort, szUSBPort, 2) )
         return &sNICs[i];
   return NULL;
}

extern "C" int hardware_nicindex_supports_frequency(int iNICIndex, int freqMHz)
{
   hw_nic_info_t* p = hardware_get_nic_info(iNICIndex);
   if ( NULL == p )
      return 0;
   // getBand gives the band of the frequency as a bit, in the same numbering as supportedBands, so
   // a common bit means that the adapter can tune there.
   return (getBand(freqMHz) & p->supportedBands) ? 1 : 0;
}

extern "C" int hardware_nic_supports_frequency(const hw_nic_info_t* pNICInfo, int freqMHz)
{
   _enumerate_nics_if_needed();
   if ( NULL == pNICInfo || 0 == freqMHz || -1 == freqMHz )
      return 0;
   return (getBand(freqMHz) & pNICInfo->supportedBands) ? 1 : 0;
}

extern "C" int hardware_get_nic_count_opened_for_read()
{
   _enumerate_nics_if_needed();
   int count = 0;
   for ( int i = 0; i < s_iNICsCount; i++ )
      if ( sNICs[i].openedForRead )
         count++;
   return count;
}

// Looks only at the low byte, so 0x0403 gives "Realtek". The text lives in a static buffer that
// the next call overwrites; copy it when two of them are needed at once.
extern "C" char* hardware_get_nic_type_description(int typeAndDriver)
{
   static char s_szNICTypeDescription[256];
   const char* szText = "N/A";
   switch ( typeAndDriver & 0xFF )
   {
      case 1: szText = "Ralink"; break;
      case 2: szText = "Atheros"; break;
      case 3: szText = "Realtek"; break;
      case 4: szText = "Mediatek"; break;
      default: break;
   }
   _copy_text(s_szNICTypeDescription, sizeof(s_szNICTypeDescription), szText);
   return s_szNICTypeDescription;
}

extern "C" char* hardware_get_nic_driver_description(int typeAndDriver)
{
   static char s_szNICDriverDescription[256];
   const char* szText = "N/A";
   switch ( (typeAndDriver >> 8) & 0xFF )
   {
      case 0: szText = "ath9k_htc"; break;
      case 1: szText = "rt2800usb"; break;
      case 3: szText = "mt7601u"; break;
      case 4: szText = "rtl88xxau"; break;
      case 5: szText = "rtl8812au"; break;
      case 6: szText = "8812au"; break;
      default: break;
   }
   _copy_text(s_szNICDriverDescription, sizeof(s_szNICDriverDescription), szText);
   return s_szNICDriverDescription;
}

// Reads a driver option file into a bounded buffer. -1: not readable, 0: failed to open, 1: read.
static int _read_option_file(const char* szFile, char* szBuffer, int bufferSize)
{
   szBuffer[0] = 0;
   if ( access(szFile, R_OK) == -1 )
      return -1;
   FILE* fd = fopen(szFile, "rb");
   if ( NULL == fd )
      return 0;
   // Reads at most one byte less than the buffer, so the zero after the last byte read fits even
   // for a longer file. What lies beyond is ignored.
   size_t n = fread(szBuffer, 1, bufferSize - 1, fd);
   szBuffer[n] = 0;
   fclose(fd);
   return 1;
}

// With the key "thresh62=" and the text "thresh62=28" the result is 28. A missing key leaves *pOut
// as it was, while a key without a number behind it stores 0.
static void _parse_option_value(const char* szText, const char* szKey, uint8_t* pOut)
{
   const char* pPos = strstr(szText, szKey);
   if ( NULL == pPos )
      return;
   pPos += strlen(szKey);
   char* pEnd = NULL;
   long value = strtol(pPos, &pEnd, 10);
   *pOut = (pEnd == pPos) ? 0 : (uint8_t)value;
}

// Writes bytes 1 to 3 of pOutput, and only from the Atheros file; the other two files are merely
// read and logged. A file that is not readable (-1) is passed over, one that fails to open ends
// the call with 0. The caller should fill the bytes beforehand, since they are logged even when
// nothing was parsed.
extern "C" int hardware_get_basic_radio_info(uint8_t* pOutput)
{
   if ( NULL == pOutput )
   {
      log_softerror_and_alarm("Hardware: invalid output parameter for telemetry radio structure");
      return 0;
   }
   char szBuffer[1024];
   int res = _read_option_file("/etc/modprobe.d/ath9k_hw.conf", szBuffer, sizeof(szBuffer));
   if ( 0 == res )
   {
      log_line("Hardware: There are no Atheros radio interfaces to read radio config from.");
      return 0;
   }
   if ( 1 == res )
   {
      log_line("Hardware: Read Atheros radio configuration ok.");
      _parse_option_value(szBuffer, "txpower=", &pOutput[1]);
      _parse_option_value(szBuffer, "slottime=", &pOutput[2]);
      _parse_option_value(szBuffer, "thresh62=", &pOutput[3]);
   }
   res = _read_option_file("/etc/modprobe.d/rtl88XXau.conf", szBuffer, sizeof(szBuffer));
   if ( 0 == res )
   {
      log_line("Hardware: There are no rtl88XXau radio interfaces to read radio config from.");
      return 0;
   }
   if ( 1 == res )
      log_line("Hardware: Read rtl88XXau radio configuration ok.");
   res = _read_option_file("/etc/modprobe.d/rtl8812au.conf", szBuffer, sizeof(szBuffer));
   if ( 0 == res )
   {
      log_line("Hardware: There are no rtl8812au radio interfaces to read radio config from.");
      return 0;
   }
   if ( 1 == res )
      log_line("Hardware: Read rtl8812au radio configuration ok.");
   log_line("Hardware: parsed radio config: tx power: %d, slot time: %d, thresh62: %d", pOutput[1], pOutput[2],
            pOutput[3]);
   return 1;
}

// The record's field must be non-zero exactly when a handle is set, because the getter tests it
// first. Where pointers do not fit, a record outside sNICs, such as a local copy, gets the mark
// but no stored pointer, and the getter returns NULL for it.
extern "C" void hardware_nic_set_capture_handle(hw_nic_info_t* pNICInfo, void* pHandle)
{
   if ( NULL == pNICInfo )
      return;
   if ( kCaptureHandleFitsRecord )
      pNICInfo->captureHandle = (uint32_t)(uintptr_t)pHandle;
   else
      pNICInfo->captureHandle = (NULL != pHandle) ? 1 : 0;
   if ( pNICInfo >= sNICs && pNICInfo < sNICs + MAX_RADIO_INTERFACES )
      s_pNICCaptureHandles[pNICInfo - sNICs] = pHandle;
}

extern "C" void* hardware_nic_get_capture_handle(const hw_nic_info_t* pNICInfo)
{
   if ( NULL == pNICInfo || 0 == pNICInfo->captureHandle )
      return NULL;
   if ( kCaptureHandleFitsRecord )
      return (void*)(uintptr_t)pNICInfo->captureHandle;
   if ( pNICInfo >= sNICs && pNICInfo < sNICs + MAX_RADIO_INTERFACES )
      return s_pNICCaptureHandles[pNICInfo - sNICs];
   return NULL;
}
