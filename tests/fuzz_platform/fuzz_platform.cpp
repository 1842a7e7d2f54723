// libFuzzer targets for the readers of the library's stored files. The files are read from fixed
// relative paths, so each run works in a private temporary directory (removed at exit) and
// writes the input there.
//  - nic_file: the first byte picks how the rest is written as "config/current_nics.cfg": with
//    bit 0 clear a correct checksum is put after the records the count names, so the input
//    reaches the record checks and every function that uses the list; with bit 0 set the bytes
//    are written as they are (checksum and length faults).
//  - value_files: the same bytes in every single-value and role file, then every reader of them.

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include <zarn/base.h>
#include <zarn/config.h>
#include <zarn/hardware.h>
#include "fuzz_work_dir.h"

namespace {

#if defined(FUZZ_nic_file)
void writeNicFile(const uint8_t* data, size_t size)
{
   const uint8_t mode = data[0];
   data++, size--;
   uint32_t count = 0;
   if ( size >= 4 )
      memcpy(&count, data, 4);
   size_t length = 4 + (size_t)count * sizeof(hw_nic_info_t);
   if ( (mode & 1) || size < 4 || count > MAX_RADIO_INTERFACES || size < length )
   {
      fuzzdir::writeFile("config/current_nics.cfg", data, size);
      return;
   }
   std::vector<uint8_t> image(data, data + length);
   uint32_t crc = base_compute_crc32(image.data(), (int)length);
   image.insert(image.end(), (const uint8_t*)&crc, (const uint8_t*)&crc + 4);
   image.insert(image.end(), data + length, data + size); // trailing bytes stay
   fuzzdir::writeFile("config/current_nics.cfg", image.data(), image.size());
}

// Every reader of the loaded list. A list that was read and saved must read back the same.
void useList()
{
   const int count = hardware_get_nics_count();
   if ( count < 0 || count > MAX_RADIO_INTERFACES )
      __builtin_trap();
   std::vector<hw_nic_info_t> loaded;
   for ( int i = -1; i <= count; i++ )
   {
      hw_nic_info_t* p = hardware_get_nic_info(i);
      if ( (NULL == p) != (i < 0 || i == count) )
         __builtin_trap();
      hardware_get_nic_name(i);
      hardware_get_nic_description(i);
      for ( int freq : {2312, 2412, 2472, 2500, 5745, 0, -1} )
         hardware_nicindex_supports_frequency(i, freq);
      if ( NULL == p )
         continue;
      loaded.push_back(*p);
      int byName = hardware_get_nic_index_by_name(p->szName);
      if ( byName < 0 || byName > i )
         __builtin_trap();
      hardware_get_nic_index_from_mac(p->szMAC);
      hardware_get_nic_info_from_mac(p->szMAC);
      hardware_get_nic_info_for_usb_port(p->szUSBPort);
      hardware_nic_supports_frequency(p, 5745);
      hardware_get_nic_type_description(p->typeAndDriver);
      hardware_get_nic_driver_description(p->typeAndDriver);
   }
   hardware_get_nic_index_from_socket(3);
   hardware_get_nic_info_from_socket(-1);
   hardware_get_nic_count_opened_for_read();
   _hardware_log_nics();
   std::vector<hw_nic_info_t> sorted = loaded;
   hardware_sort_nics_by_usb_port(sorted.data(), (int)sorted.size());

   hardware_save_nics();
   if ( 1 != hardware_load_nics() || count != hardware_get_nics_count() )
      __builtin_trap();
   for ( int i = 0; i < count; i++ )
      if ( 0 != memcmp(&loaded[i], hardware_get_nic_info(i), sizeof(hw_nic_info_t)) )
         __builtin_trap();
}
#endif

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
   fuzzdir::enterWorkDir("platform");
   if ( 0 != mkdir("logs", 0700) || 0 != mkdir("tmp", 0700) || 0 != mkdir("tmp/zarn", 0700) )
      abort();
   log_disable();
   return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
#if defined(FUZZ_nic_file)
   if ( size == 0 )
      return 0;
   writeNicFile(data, size);
   // Only a list read from the file is used: a failed load would make the getters look for
   // adapters on this machine.
   hardware_reset_nic_enumerated_flag();
   if ( hardware_load_nics() )
   {
      hardware_load_nics_frequencies();
      useList();
   }
#elif defined(FUZZ_value_files)
   for ( const char* path : {"config/value.cfg", "config/system_type.txt", "tmp/zarn/config_systype.txt",
                             FILE_BOOT_COUNT, FILE_BOOT_TIMESTAMP} )
      fuzzdir::writeFile(path, data, size);
   load_simple_config_fileU("config/value.cfg", 7);
   load_simple_config_fileI("config/value.cfg", -7);
   _hardware_load_system_type();
   hardware_isVehicleDetected();
   hardware_hasCamera();
   hardware_getCameraType();
   hardware_isCameraVeye();
   hardware_isCameraVeye307();
   hardware_isCameraHDMI();
   hardware_is_station();
   init_timestamp_for_process();
   is_first_boot();
   get_current_timestamp_ms();
#endif
   return 0;
}
