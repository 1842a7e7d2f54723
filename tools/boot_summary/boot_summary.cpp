// boot_summary INSTALL_DIR: prints what zarn_start left in an install dir: role, board, camera, radio
// interfaces (NIC info file), the model file and its radio slots, the video pipe. The model is loaded
// from a copy in a temporary directory so that the boot's own logs and files stay untouched.
#include <zarn/hardware.h>
#include <zarn/models.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// A missing or unreadable file gives an empty string, the same as an empty file. The callers lean
// on this: the role prints as "?", the board type becomes 0 and the camera defaults stay in place.
static std::string readFile(const std::string& path)
{
   std::ifstream f(path, std::ios::binary);
   std::stringstream s;
   s << f.rdbuf();
   return s.str();
}

static std::string firstLine(const std::string& text)
{
   std::string l = text.substr(0, text.find('\n'));
   // Cuts at the first NUL byte, if there is one; without a newline, the whole text counts as the
   // first line.
   l.erase(std::find(l.begin(), l.end(), '\0'), l.end());
   return l;
}

// "B" -> "1-1.3", "S2" -> "1-1.1.2" (the USB device path the label stands for).
static std::string usbPath(const char* label)
{
   if ( !label[0] || label[0] == 'X' )
      return "unknown";
   // R is port 0, S is port 1 and the letters from A on start at 2, so "B2" gives port 3 and the
   // path "1-1.3.2".
   int port = label[0] == 'R' ? 0 : label[0] == 'S' ? 1 : label[0] - 'A' + 2;
   std::string p = "1-1." + std::to_string(port);
   if ( label[1] )
      p += std::string(".") + label[1];
   return p;
}

static std::string bands(unsigned b)
{
   static const char* names[] = {"2.3", "2.4", "2.5", "5.8"};
   std::string s;
   // Bit i selects names[i]: 0x0A gives "2.4 GHz, 5.8 GHz". Bits above the fourth are ignored.
   for ( int i = 0; i < 4; i++ )
      if ( b & (1u << i) )
         s += (s.empty() ? "" : ", ") + std::string(names[i]) + " GHz";
   return s.empty() ? "none" : s;
}

static std::string roles(unsigned flags)
{
   // This bit overrides the role bits, so 0x83 is "unused" and not "video". Below, either bit of a
   // pair is enough: 0x05 gives "video+data".
   if ( flags & 0x80 )
      return "unused";
   std::string s;
   if ( flags & 0x03 )
      s += "video";
   if ( flags & 0x0c )
      s += s.empty() ? "data" : "+data";
   return s.empty() ? "no role" : s;
}

int main(int argc, char* argv[])
{
   if ( argc < 2 )
   {
      fprintf(stderr, "usage: boot_summary INSTALL_DIR\n");
      return 2;
   }
   std::string home = argv[1];
   std::string role = readFile(home + "/tmp/zarn/config_systype.txt");
   printf("  role:              %s (tmp/zarn/config_systype.txt)\n", role.empty() ? "?" : role.c_str());
   // atoi stops at the first character that is no digit, so one file supplies both the number and
   // the descriptive line.
   int boardCode = atoi(readFile(home + "/config/board.txt").c_str());
   std::string desc = firstLine(readFile(home + "/config/board.txt"));
   printf("  board:             %s (type %d)\n", hardware_get_board_name(boardCode), boardCode);
   printf("                     config/board.txt: %s\n", desc.c_str());
   // sscanf leaves the fields it cannot read untouched, so these defaults stand for a missing or
   // short file.
   int isVehicle = 0, hasCamera = 0, cameraType = 128;
   sscanf(readFile(home + "/config/system_type.txt").c_str(), "%d %d %d", &isVehicle, &hasCamera, &cameraType);
   printf("  camera:            %s\n", !hasCamera        ? "none"
                                       : cameraType == 0 ? "CSI"
                                       : cameraType == 7 ? "HDMI"
                                                         : "VEYE");

   std::string nics = readFile(home + "/config/current_nics.cfg");
   int count = 0;
   // The file starts with the record count as a raw int, followed by the records as memory images
   // of hw_nic_info_t.
   if ( nics.size() >= 4 )
      memcpy(&count, nics.data(), 4);
   printf("  radio interfaces:  %d (config/current_nics.cfg)\n", count);
   // The size test admits only records that are present in full, so a truncated file may list
   // fewer interfaces than the count printed above.
   for ( int i = 0; i < count && nics.size() >= 4 + (size_t)(i + 1) * sizeof(hw_nic_info_t); i++ )
   {
      hw_nic_info_t n;
      // Copied out because a record inside the string's bytes need not be aligned for the struct.
      memcpy(&n, nics.data() + 4 + i * sizeof(hw_nic_info_t), sizeof(n));
      printf("    [%d] %-6s MAC %s  USB port %s (%s)  driver %s  bands %s\n", i, n.szName, n.szMAC, n.szUSBPort,
             usbPath(n.szUSBPort).c_str(), n.szDriver, bands(n.supportedBands).c_str());
   }

   struct stat st;
   printf("  video pipe:        %s\n", stat((home + "/tmp/zarn/fifo").c_str(), &st) == 0 && S_ISFIFO(st.st_mode)
                                          ? "tmp/zarn/fifo (named pipe)"
                                          : "none");

   // Load the model from a private copy of config/.
   char tmpl[] = "/tmp/boot_summary.XXXXXX";
   // mkdtemp fills in the name inside tmpl and returns a pointer to it, so dir is valid as long as
   // tmpl is.
   char* dir = mkdtemp(tmpl);
   if ( !dir )
      return 1;
   std::string cmd = "cp -r '" + home + "/config' '" + std::string(dir) + "/' 2>/dev/null";
   // A failed copy is not fatal; without a model file the report below says "none".
   if ( system(cmd.c_str()) != 0 )
   {}
   // INSTALL_DIR may be a relative path, so everything read through home has to come before this
   // change of directory. From here on, config/ means the copy.
   if ( chdir(dir) != 0 )
      return 1;
   Model m;
   if ( access("config/current_vehicle.mdl", R_OK) == 0 && m.loadFromFile("config/current_vehicle.mdl", true) )
   {
      printf("  model file:        config/current_vehicle.mdl (backup %s)\n",
             access("config/current_vehicle.bak", R_OK) == 0 ? "config/current_vehicle.bak" : "missing");
      printf("                     vehicle id %u, board type %d, is_spectator %d, %d radio slot(s):\n", m.vehicle_id,
             m.board_type, m.is_spectator ? 1 : 0, m.radio_interfaces_count);
      for ( int i = 0; i < m.radio_interfaces_count && i < MODEL_MAX_RADIO_INTERFACES; i++ )
         printf("    slot %d: MAC %s  USB port %s  %d MHz  %s (flags 0x%02x)\n", i, m.interface_mac[i],
                m.interface_usb_port[i], m.interface_frequency[i], roles(m.interface_flags[i]).c_str(),
                m.interface_flags[i]);
      printf("    video on %d MHz, data on %d MHz\n", m.active_frequency_video, m.active_frequency_data);
   }
   else
      printf("  model file:        none\n");
   // The template starts at /tmp, so dir is absolute and still resolves after the chdir.
   cmd = std::string("rm -rf '") + dir + "'";
   if ( system(cmd.c_str()) != 0 )
   {}
   return 0;
}
