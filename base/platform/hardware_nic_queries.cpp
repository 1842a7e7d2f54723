// Lookups in the radio interface list (each enumerates first when needed), the texts of card and
// driver codes, the drivers' option files and the capture handles kept with the records.
#include <zarn/hardware.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <zarn/base.h>
#include <zarn/config.h>
#include "platform/hardware_internal.h"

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

// Reads a driver option file into a bounded buffer. -1: not readable, 0: failed to open, 1: read.
static int _read_option_file(const char* szFile, char* szBuffer, int bufferSize)
{
   szBuffer[0] = 0;
   if ( access(szFile, R_OK) == -1 )
      return -1;
   FILE* fd = fopen(szFile, "rb");
   if ( NULL == fd )
      return 0;
   size_t n = fread(szBuffer, 1, bufferSize - 1, fd);
   szBuffer[n] = 0;
   fclose(fd);
   return 1;
}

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
