// The NIC info file "config/current_nics.cfg": the interface list as stored records and a CRC-32,
// saved whole and read back with every record checked.
#include <zarn/hardware.h>

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <zarn/base.h>
#include "core/file_save.h"
#include "platform/hardware_internal.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the NIC info file is stored in host byte order, which must be little-endian");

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

extern "C" int hardware_load_nics()
{
   log_line("Loading NIC HW Info file...");
   hw_nic_info_t nics[MAX_RADIO_INTERFACES];
   int count = 0;
   if ( !_read_nics_file(nics, &count) )
      return 0;
   for ( int i = 0; i < count; i++ )
   {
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
   for ( int i = 0; i < count; i++ )
      sNICs[i].currentFrequency = nics[i].currentFrequency;
   log_line("Loaded NIC HW Info file (for frequencies only).");
   log_line("%s", kNICsSeparator);
   log_line("Total: %d NICs read, current frequencies:", count);
   for ( int i = 0; i < count; i++ )
      log_line("NIC[%d] -> %d Mhz", i, nics[i].currentFrequency);
   return 1;
}
