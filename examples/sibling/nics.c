// The C half of the example: the radio interfaces of the NIC info file, and the checksum every
// program uses for that file and for link packets. Written in C11 to show that the library's
// C headers and functions serve a C caller as they are.
#include <stdio.h>
#include <string.h>

#include <zarn/base.h>
#include <zarn/config.h>
#include <zarn/hardware.h>

#include "example.h"

int example_print_radio_interfaces(void)
{
   // Loads config/current_nics.cfg when present, otherwise discovers the adapters (iw, sysfs).
   if ( !hardware_enumerate_nics() )
   {
      printf("No radio interfaces.\n");
      return 0;
   }
   int count = hardware_get_nics_count();
   printf("Radio interfaces: %d\n", count);
   for ( int i = 0; i < count; i++ )
   {
      const hw_nic_info_t* nic = hardware_get_nic_info(i);
      char bands[64];
      getAllBandsNames(nic->supportedBands, bands);
      printf("  %d: %-10s MAC %-12s USB port %-3s %s, bands: %s\n", i, nic->szName, nic->szMAC, nic->szUSBPort,
             hardware_get_nic_type_description(nic->typeAndDriver), bands);
   }
   return count;
}

void example_print_checksum(void)
{
   const char* check = "123456789";
   u32 crc = base_compute_crc32((const u8*)check, (int)strlen(check));
   log_line("Check value of the checksum: %08x", crc);
   printf("CRC-32 of \"%s\": %08x\n", check, crc);
}
