/*
 * Prepares a temporary working directory and writes the binary interface list into it.
 * MakeInstallDir must run before WriteNicFile, which uses a path relative to the current
 * directory.
 */
#include "nic_file.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

#include <zarn/base.h>
#include <zarn/hardware.h>

namespace air {

std::string MakeInstallDir(const char* tag)
{
   std::string templ = std::string("/tmp/zarn_") + tag + "_XXXXXX";
   // mkdtemp replaces the X characters in place, so it needs a writable, terminated copy.
   std::vector<char> buf(templ.begin(), templ.end());
   buf.push_back(0);
   if ( NULL == mkdtemp(buf.data()) )
      throw std::runtime_error("mkdtemp failed");
   std::string path(buf.data());
   std::string cmd = "mkdir -p '" + path + "/config' '" + path + "/logs' '" + path + "/tmp/zarn'";
   if ( 0 != system(cmd.c_str()) )
      throw std::runtime_error("mkdir failed");
   if ( 0 != chdir(path.c_str()) )
      throw std::runtime_error("chdir failed");
   return path;
}

void RemoveInstallDir(const std::string& path)
{
   // The path ends up in a recursive delete, so one without the prefix used above, or an empty
   // one, is ignored.
   if ( path.rfind("/tmp/zarn_", 0) != 0 )
      return;
   // Step out first, or the process would keep a deleted current directory.
   if ( 0 != chdir("/") )
      return;
   std::string cmd = "rm -rf '" + path + "'";
   if ( 0 != system(cmd.c_str()) )
      return;
}

void WriteNicFile(const std::vector<std::string>& names)
{
   // Layout: 4-byte count, the records, 4-byte checksum.
   std::vector<uint8_t> image(4 + names.size() * sizeof(hw_nic_info_t) + 4, 0);
   int32_t count = (int32_t)names.size();
   memcpy(image.data(), &count, 4);
   for ( size_t i = 0; i < names.size(); i++ )
   {
      hw_nic_info_t rec;
      // Clearing also terminates the strncpy fields and fixes the padding bytes that the checksum
      // covers.
      memset(&rec, 0, sizeof(rec));
      rec.phyIndex = (int)i;
      rec.isSupported = 1;
      rec.isPresent = 1;
      rec.supportedBands = 8;
      strncpy(rec.szName, names[i].c_str(), sizeof(rec.szName) - 1);
      strncpy(rec.szDescription, "Realtek", sizeof(rec.szDescription) - 1);
      strncpy(rec.szDriver, "rtl88xxau", sizeof(rec.szDriver) - 1);
      // Index 1 gives 020000000001 and port B.
      snprintf(rec.szMAC, sizeof(rec.szMAC), "02000000000%d", (int)i);
      snprintf(rec.szUSBPort, sizeof(rec.szUSBPort), "%c", 'A' + (int)i);
      rec.typeAndDriver = 0x0403;
      // Zero is a valid descriptor, so the cleared value would not do here.
      rec.writeSocket = -1;
      rec.captureSelectableFd = -1;
      memcpy(image.data() + 4 + i * sizeof(rec), &rec, sizeof(rec));
   }
   // The checksum covers count and records, not its own four bytes.
   uint32_t crc = base_compute_crc32(image.data(), (int)(image.size() - 4));
   memcpy(image.data() + image.size() - 4, &crc, 4);
   std::ofstream f("config/current_nics.cfg", std::ios::binary | std::ios::trunc);
   f.write((const char*)image.data(), (std::streamsize)image.size());
}

} // namespace air
