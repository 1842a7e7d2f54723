// Radio interfaces: discovery and enumeration, USB port labels, the tool-output parsers and the
// log of the list. The NIC info file is in hardware_nic_file.cpp, the lookups in hardware_nic_queries.cpp.
#include <zarn/hardware.h>

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <zarn/base.h>
#include <zarn/config.h>
#include <zarn/hw_procs.h>
#include "platform/hardware_internal.h"

hw_nic_info_t sNICs[MAX_RADIO_INTERFACES];
int s_iNICsCount = 0;
int s_HardwareNICsEnumeratedOnce = 0;
int usbPortsUsed[10];
int usbSubPortsUsed[10][10];
void* s_pNICCaptureHandles[MAX_RADIO_INTERFACES];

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
      if ( len >= 15 )
         return 0;
      unsigned char c = (unsigned char)*p;
      if ( !(isalnum(c) || c == '_' || c == '-' || c == '.') )
         return 0;
   }
   return 1;
}

extern "C" int hardware_parse_iw_mac(const char* szAnswer, char* szOutMAC, int outSize)
{
   if ( NULL != szOutMAC && outSize > 0 )
      szOutMAC[0] = 0;
   if ( NULL == szAnswer || NULL == szOutMAC || outSize <= 0 )
      return 0;
   char szWord1[64], szWord2[64];
   if ( 2 != sscanf(szAnswer, "%63s %63s", szWord1, szWord2) )
      return 0;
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
      hardware_copy_text(szOutWord, wordSize, szWord);
   // The word reads like phy#3; phy numbers grow past 9 when adapters are re-plugged, so take all
   // trailing digits, not only the last one.
   int len = (int)strlen(szWord);
   int start = len;
   while ( start > 0 && isdigit((unsigned char)szWord[start - 1]) && (len - start) < 6 )
      start--;
   if ( start == len )
      return 0;
   *pOutIndex = atoi(szWord + start);
   return 1;
}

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

extern "C" void hardware_reset_nic_enumerated_flag()
{
   s_HardwareNICsEnumeratedOnce = 0;
}

// 1 when the kernel says the interface is wireless: it has a wireless device (phy80211). Bridges,
// tunnels, ppp links and mac80211_hwsim's hwsim0 are network interfaces without one.
static int _is_wireless_interface(const char* szName)
{
   char szPath[300];
   snprintf(szPath, sizeof(szPath), "/sys/class/net/%s/phy80211", szName);
   return (0 == access(szPath, F_OK)) ? 1 : 0;
}

// Lists the radio interfaces of /sys/class/net (at most six): the wireless ones, less the names
// the system keeps for other uses (the board's own Wi-Fi, relay and hotspot links, USB gadgets).
// The loopback "lo" is matched whole, so that a radio such as wlo1 stays. Returns 1 when the
// listing ran.
static int _list_nics()
{
   s_iNICsCount = 0;
   memset(s_pNICCaptureHandles, 0, sizeof(s_pNICCaptureHandles));
   FILE* fp = popen("ls /sys/class/net/ | nice grep -v eth0 | nice grep -vx lo | nice grep -v usb | nice grep -v "
                    "intwifi | nice grep -v relay | nice grep -v wifihotspot",
                    "r");
   if ( NULL == fp )
      return 0;
   char szLine[255];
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
      if ( !_is_wireless_interface(szName) )
      {
         log_line("Skipping network interface %s: not a wireless device.", szName);
         continue;
      }
      hw_nic_info_t* p = &sNICs[s_iNICsCount];
      memset(p, 0, sizeof(*p));
      hardware_copy_text(p->szName, sizeof(p->szName), szName);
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

static void _discover_nic(int index)
{
   hw_nic_info_t* p = &sNICs[index];
   char szCommand[256];
   char szOutput[1024];

   snprintf(szCommand, sizeof(szCommand), "cat /sys/class/net/%s/device/uevent | nice grep DRIVER | sed 's/DRIVER=//'",
            p->szName);
   szOutput[0] = 0;
   hw_execute_bash_command(szCommand, szOutput);
   szOutput[sizeof(szOutput) - 1] = 0;
   log_line("Driver for %s: %s", p->szName, szOutput);
   p->isSupported = 0;
   if ( const hw_supported_driver_t* drv = hardware_find_supported_driver(szOutput) )
   {
      p->isSupported = 1;
      hardware_copy_text(p->szDescription, sizeof(p->szDescription), drv->szVendor);
      p->typeAndDriver = drv->typeAndDriver;
   }
   hardware_copy_text(p->szDriver, sizeof(p->szDriver), szOutput);
   if ( !p->isSupported )
      log_softerror_and_alarm("Found unsupported NIC (%s), driver %s, skipping.", p->szName, szOutput);

   char szPath[256];
   bool bAnyPort = false;
   for ( int port = 1; port <= 9; port++ )
   {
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
      p->phyIndex = index;
      log_softerror_and_alarm("Failed to find physical interface index for %s", p->szName);
   }

   static const char* s_szBandProbes[] = {"2377", "2427", "2512", "5745"};
   p->supportedBands = 0;
   for ( int b = 0; b < 4; b++ )
   {
      snprintf(szCommand, sizeof(szCommand), "iw phy%d info | grep %s", p->phyIndex, s_szBandProbes[b]);
      szOutput[0] = 0;
      hw_execute_bash_command_raw(szCommand, szOutput);
      szOutput[sizeof(szOutput) - 1] = 0;
      if ( strlen(szOutput) > 5 )
         p->supportedBands |= (uint8_t)(1 << b);
   }
}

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
