// Board type, system type (vehicle or controller role) and camera detection.
#include <zarn/hardware.h>

#include <ctype.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <zarn/base.h>
#include "platform/camera_types.h"
#include <zarn/config.h>
#include "core/file_save.h"
#include <zarn/gpio.h>
#include <zarn/hw_procs.h>
#include <zarn/i2c.h>

// State shared by the whole hardware detection: role, camera presence, camera type, and whether
// these are valid. They are filled either by hardware_detectSystemType or from the system type
// file. The last flag stays 0 after a failed load, so the next getter tries the file again.
int s_iHardwareSystemIsVehicle = 0;
int s_bHardwareHasCamera = 0;
int s_iHardwareCameraType = CAMERA_TYPE_NONE;
int s_bHarwareHasCheckedForSystemType = 0;

// This and the role file are relative paths, so they depend on the working directory of the
// process. The paths below it starting with a slash do not.
static const char* kSystemTypeFile = "config/system_type.txt";
static const char* kRoleFile = "tmp/zarn/config_systype.txt";
static const char* kForceVehicleFile = "/boot/forcevehicle";
static const char* kVeyeScriptsDir = "/usr/local/share/veye-raspberrypi";
static const char* kVeye307ScriptsDir = "/usr/local/share/veye-raspberrypi/307";

// One row maps a revision code to two numbers, which hardware_get_board_name and
// hardware_get_wifi_name turn into text. A wifiType of 0 has no name and shows as "N/A".
struct BoardRevision
{
   const char* szRevision;
   int boardType;
   int wifiType;
};

// Several revisions may share a board type. For example "a03111" gives 20 and 3, shown as
// "Raspberry Pi 4B" and "AG". The numbers are also written to files, so existing rows should keep
// theirs.
static const BoardRevision s_BoardRevisions[] = {
   {"1900093", 1, 0},  {"2900092", 1, 0},  {"2900093", 1, 0},  {"2920092", 1, 0},  {"2920093", 1, 0},
   {"19000c1", 2, 3},  {"29000c1", 2, 3},  {"2902120", 3, 0},  {"2a01040", 5, 0},  {"2a21041", 6, 0},
   {"2a01041", 6, 0},  {"2a22042", 7, 0},  {"29020e0", 10, 3}, {"2a02082", 15, 2}, {"2a22082", 15, 2},
   {"2a32082", 15, 2}, {"2a52082", 15, 2}, {"2a020d3", 16, 3}, {"a03111", 20, 3},  {"b03111", 20, 3},
   {"b03112", 20, 3},  {"b03114", 20, 3},  {"c03111", 20, 3},  {"c03112", 20, 3},  {"c03114", 20, 3},
   {"d03114", 20, 3},
};

static const BoardRevision* _find_board_revision(const char* szRevision)
{
   if ( NULL == szRevision )
      return NULL;
   // The whole string must match, including letter case; a prefix or trailing text counts as
   // unknown.
   for ( const BoardRevision& rev : s_BoardRevisions )
      if ( 0 == strcmp(rev.szRevision, szRevision) )
         return &rev;
   return NULL;
}

// Returns 0 both for a null revision and for one not in the table, and hardware_get_board_name
// shows that as "N/A".
extern "C" int hardware_board_type_from_revision(const char* szRevision)
{
   const BoardRevision* pRev = _find_board_revision(szRevision);
   return (NULL != pRev) ? pRev->boardType : 0;
}

extern "C" int hardware_wifi_type_from_revision(const char* szRevision)
{
   const BoardRevision* pRev = _find_board_revision(szRevision);
   return (NULL != pRev) ? pRev->wifiType : 0;
}

extern "C" const char* hardware_get_board_name(int boardType)
{
   switch ( boardType )
   {
      case 1: return "Raspberry Pi Zero";
      case 2: return "Raspberry Pi Zero W";
      case 3: return "Raspberry Pi Zero 2";
      case 5: return "Raspberry Pi 2B";
      case 6: return "Raspberry Pi 2B v1.1";
      case 7: return "Raspberry Pi 2B v1.2";
      case 10: return "Raspberry Pi 3A+";
      case 15: return "Raspberry Pi 3B";
      case 16: return "Raspberry Pi 3B+";
      case 20: return "Raspberry Pi 4B";
      default: return "N/A";
   }
}

extern "C" const char* hardware_get_wifi_name(int wifiType)
{
   switch ( wifiType )
   {
      case 1: return "A";
      case 2: return "G";
      case 3: return "AG";
      default: return "N/A";
   }
}

// The buffer size is not passed, so the caller has to supply enough room; both callers here use
// 1024 bytes. It is emptied first so that a command without output leaves an unknown revision.
static void _read_board_revision(char* szRevision)
{
   szRevision[0] = 0;
   hw_execute_bash_command("cat /proc/cpuinfo | grep 'Revision' | awk '{print $3}'", szRevision);
   log_line("Detected board Id: %s", szRevision);
}

extern "C" int hardware_getBoardType()
{
   char szRevision[1024];
   _read_board_revision(szRevision);
   int boardType = hardware_board_type_from_revision(szRevision);
   log_line("Current board type: %s", hardware_get_board_name(boardType));
   return boardType;
}

extern "C" int hardware_getWifiType()
{
   char szRevision[1024];
   _read_board_revision(szRevision);
   return hardware_wifi_type_from_revision(szRevision);
}

// Saved whole through a temporary file and a rename (these go to the boot partition too, where
// a power cut must leave the old file or the new one).
static int _write_int_file(const char* szFile, int value)
{
   // Large enough for the longest int: "-2147483648" with line feed and closing zero takes 13
   // bytes.
   char szValue[16];
   int length = snprintf(szValue, sizeof(szValue), "%d\n", value);
   return file_save_buffer(szFile, szValue, length, 0644);
}

// Detects board and WiFi type, logs them and saves them under config and on the boot partition. A
// failure to write the board or WiFi number under config is logged, while the results of the /boot
// writes are ignored. The board type is returned in either case.
extern "C" int hardware_detectBoardType()
{
   int boardType = hardware_getBoardType();
   int wifiType = hardware_getWifiType();

   log_line("%s", "");
   log_line("---------------------------------------------------------------");
   log_line("|   System Hardware: Board Type: %d (%s - %s), Built-in WiFi type: %s", boardType,
            hardware_get_board_name(boardType), hardware_get_board_name(boardType), hardware_get_wifi_name(wifiType));
   log_line("---------------------------------------------------------------");
   log_line("%s", "");

   char szDescription[1024];
   szDescription[0] = 0;
   hw_execute_bash_command_raw("cat /proc/device-tree/model", szDescription);
   // Guarantees a closing zero before the text is logged, printed and measured.
   szDescription[sizeof(szDescription) - 1] = 0;
   log_line("Board description string: %s", szDescription);
   log_line("%s", "");

   FILE* fd = fopen("config/board.txt", "w");
   if ( NULL != fd )
   {
      fprintf(fd, "%d %s\n", boardType, szDescription);
      fclose(fd);
   }
   else
      log_softerror_and_alarm("Failed to save board configuration to file: config/board.txt");

   if ( !_write_int_file("config/wifi.txt", wifiType) )
      log_softerror_and_alarm("Failed to save wifi configuration to file: config/wifi.txts");

   _write_int_file("/boot/zarn_board.txt", boardType);
   _write_int_file("/boot/zarn_wifi.txt", wifiType);

   // Copies of the model text with its closing zero byte, as the device tree holds it (empty
   // without a device tree).
   int descriptionLength = (0 != szDescription[0]) ? (int)strlen(szDescription) + 1 : 0;
   file_save_buffer("/boot/zarn_board_desc.txt", szDescription, descriptionLength, 0644);
   file_save_buffer("config/zarn_board_desc.txt", szDescription, descriptionLength, 0644);
   return boardType;
}

// Extracts the trailing hex digits from the answer of the Veye script. It works backwards from the
// end, so the id must be the last thing in the text apart from line ends. For "device id is 0x33"
// it stops at the x and returns "33". The result is 1 with an id, else 0.
extern "C" int hardware_parse_veye_device_id(const char* szAnswer, char* szOutId, int outSize)
{
   // Done before the argument checks, so that a usable output buffer holds an empty string on
   // failure and not an old id.
   if ( NULL != szOutId && outSize > 0 )
      szOutId[0] = 0;
   if ( NULL == szAnswer || NULL == szOutId || outSize <= 0 )
      return 0;
   const char* pPos = strstr(szAnswer, "device id is");
   if ( NULL == pPos )
      return 0;
   int len = (int)strlen(pPos);
   // The searched phrase alone is 12 characters long, so a remainder this short is treated as
   // having no id.
   if ( len <= 14 )
      return 0;
   while ( len > 0 && (pPos[len - 1] == '\r' || pPos[len - 1] == '\n') )
      len--;
   int start = len;
   // The cast is needed because isxdigit is undefined for negative char values.
   while ( start > 0 && isxdigit((unsigned char)pPos[start - 1]) )
      start--;
   int idLen = len - start;
   if ( idLen <= 0 )
      return 0;
   // An id too long for the buffer keeps its leading digits and leaves one byte for the closing
   // zero.
   if ( idLen > outSize - 1 )
      idLen = outSize - 1;
   memcpy(szOutId, pPos + start, idLen);
   szOutId[idLen] = 0;
   return 1;
}

// Looks for a count of one or two cameras in the firmware's answer, so "supported=1 detected=0"
// gives 0. Null also gives 0.
extern "C" int hardware_parse_vcgencmd_camera(const char* szAnswer)
{
   if ( NULL == szAnswer )
      return 0;
   return (NULL != strstr(szAnswer, "detected=1") || NULL != strstr(szAnswer, "detected=2")) ? 1 : 0;
}

// Up to three attempts at finding a camera: HDMI bridge or VEYE on I2C, else a CSI module reported by
// the firmware. Leaves the values as they were when nothing is found.
static void _hardware_get_camera_type()
{
   for ( int attempt = 0; attempt < 3; attempt++ )
   {
      // The I2C checks come before the firmware query and return at once, so an HDMI bridge is
      // reported as such and not as a plain CSI module. Each camera found also sets the vehicle
      // role, whatever the earlier decision was.
      if ( hardware_has_i2c_device_id(0x0F) )
      {
         log_line("Hardware: HDMI Camera detected.");
         s_iHardwareCameraType = CAMERA_TYPE_HDMI;
         s_bHardwareHasCamera = 1;
         s_iHardwareSystemIsVehicle = 1;
         return;
      }
      if ( hardware_has_i2c_device_id(0x3B) )
      {
         log_line("Hardware: Veye Camera detected.");
         // A provisional type, kept when the script gives no readable id. With an id, "33"
         // confirms VEYE307 and another value selects VEYE.
         s_iHardwareCameraType = CAMERA_TYPE_VEYE307;
         s_bHardwareHasCamera = 1;
         s_iHardwareSystemIsVehicle = 1;

         char szCommand[256];
         char szOutput[1024];
         // The script is started by a relative path, so the shell changes into its directory
         // first.
         snprintf(szCommand, sizeof(szCommand),
                  "current_dir=$PWD; cd %s/; ./veye_mipi_i2c.sh -r -f devid; cd $current_dir", kVeye307ScriptsDir);
         szOutput[0] = 0;
         hw_execute_bash_command_raw(szCommand, szOutput);
         szOutput[sizeof(szOutput) - 1] = 0;
         char szDeviceId[64];
         if ( hardware_parse_veye_device_id(szOutput, szDeviceId, sizeof(szDeviceId)) )
         {
            log_line("Found veye camera device id: %s", szDeviceId);
            s_iHardwareCameraType = (0 == strcmp(szDeviceId, "33")) ? CAMERA_TYPE_VEYE307 : CAMERA_TYPE_VEYE;
         }
         // Runs after the id is known, because the directory to configure from depends on the type
         // chosen above.
         snprintf(szCommand, sizeof(szCommand), "current_dir=$PWD; cd %s/; ./camera_i2c_config; cd $current_dir",
                  (s_iHardwareCameraType == CAMERA_TYPE_VEYE307) ? kVeye307ScriptsDir : kVeyeScriptsDir);
         hw_execute_bash_command(szCommand, NULL);
         return;
      }
      // Skipped when a camera is already known, as can happen in hardware_recheckCameraType. In
      // that case only the I2C cameras are searched for.
      if ( !s_bHardwareHasCamera )
      {
         char szOutput[1024];
         szOutput[0] = 0;
         hw_execute_bash_command_raw("vcgencmd get_camera", szOutput);
         szOutput[sizeof(szOutput) - 1] = 0;
         log_line("Camera detection response string: %s", szOutput);
         if ( hardware_parse_vcgencmd_camera(szOutput) )
         {
            log_line("Hardware: CSI Camera detected.");
            s_iHardwareCameraType = CAMERA_TYPE_CSI;
            s_bHardwareHasCamera = 1;
            s_iHardwareSystemIsVehicle = 1;
            return;
         }
      }
      // Gives a slow camera time to appear. A search that finds nothing spends 3 * 400 = 1200 ms
      // in these waits.
      hardware_sleep_ms(400);
   }
}

// Writes role, camera presence and camera type on one line, in the order
// _hardware_load_system_type reads them. A vehicle with an HDMI camera is saved as "1 1 7", a
// controller as "0 0 128".
static void _hardware_save_system_type()
{
   char szLine[64];
   int length = snprintf(szLine, sizeof(szLine), "%d %d %d\n", s_iHardwareSystemIsVehicle, s_bHardwareHasCamera,
                         s_iHardwareCameraType);
   if ( !file_save_buffer(kSystemTypeFile, szLine, length, 0644) )
      log_softerror_and_alarm("Failed to save system type to file: %s", kSystemTypeFile);
}

// Decides the role from the GPIO pin, the force file or a found camera, any of which is enough for
// a vehicle, and saves the result. The work is done once per process. A successful load of the
// saved file also counts as done, so calling a getter earlier makes this return the saved role
// without detecting.
extern "C" int hardware_detectSystemType()
{
   if ( s_bHarwareHasCheckedForSystemType )
      return s_iHardwareSystemIsVehicle;

   log_line("Hardware: Detecting system type...");
   s_iHardwareSystemIsVehicle = 0;
   s_bHardwareHasCamera = 0;
   s_iHardwareCameraType = CAMERA_TYPE_NONE;
   // From here on the getters use the values in memory and no longer read the file, which may hold
   // the result of an earlier start.
   s_bHarwareHasCheckedForSystemType = 1;

   if ( 1 == GPIORead(19) )
   {
      log_line("Hardware: Detected GPIO signal to start as vehicle or relay.");
      s_iHardwareSystemIsVehicle = 1;
   }
   else if ( access(kForceVehicleFile, R_OK) != -1 )
   {
      log_line("Hardware: Detected file %s to force start as vehicle or relay.", kForceVehicleFile);
      s_iHardwareSystemIsVehicle = 1;
   }

   // Can raise the role to vehicle but does not lower it, so a forced vehicle without a camera
   // stays a vehicle.
   _hardware_get_camera_type();

   if ( s_iHardwareSystemIsVehicle && s_bHardwareHasCamera )
      log_line("Hardware: Detected system as vehicle/relay with camera.");
   else if ( s_iHardwareSystemIsVehicle )
      log_line("Hardware: Detected system as vehicle/relay without camera.");
   else
      log_line("Hardware: Detected system as controller.");

   _hardware_save_system_type();
   return s_iHardwareSystemIsVehicle;
}

// Restores the saved detection result. A missing or incomplete file yields a controller without
// camera, and the checked flag is not set in that case.
extern "C" void _hardware_load_system_type()
{
   log_line("Hardware: Loading system type config...");
   FILE* fd = fopen(kSystemTypeFile, "r");
   if ( NULL == fd )
   {
      s_iHardwareSystemIsVehicle = 0;
      s_bHardwareHasCamera = 0;
      s_iHardwareCameraType = CAMERA_TYPE_NONE;
      log_line("Hardware: Failed to load system type config.");
   }
   else
   {
      // Read into locals so that a line with fewer than three numbers cannot leave a mix of new
      // and old values in the globals.
      int role = 0, hasCamera = 0, cameraType = 0;
      if ( 3 == fscanf(fd, "%d %d %d", &role, &hasCamera, &cameraType) )
      {
         s_iHardwareSystemIsVehicle = role;
         s_bHardwareHasCamera = hasCamera;
         s_iHardwareCameraType = cameraType;
         s_bHarwareHasCheckedForSystemType = 1;
      }
      else
      {
         s_iHardwareSystemIsVehicle = 0;
         s_bHardwareHasCamera = 0;
         s_iHardwareCameraType = CAMERA_TYPE_NONE;
         log_line("Hardware: Failed to load system type config, invalid config file.");
      }
      fclose(fd);
   }
   log_line("Hardware: System Type: %s, has camera: %s, camera type: %d",
            s_iHardwareSystemIsVehicle ? "[vehicle]" : "[controller]", s_bHardwareHasCamera ? "yes" : "no",
            s_iHardwareCameraType);
}

// Lets the getters work in processes that did not run the detection themselves. After one
// successful load the file is not read again.
static void _hardware_load_system_type_if_needed()
{
   if ( !s_bHarwareHasCheckedForSystemType )
      _hardware_load_system_type();
}

extern "C" int hardware_isVehicleDetected()
{
   _hardware_load_system_type_if_needed();
   return s_iHardwareSystemIsVehicle;
}

extern "C" int hardware_hasCamera()
{
   _hardware_load_system_type_if_needed();
   return s_bHardwareHasCamera;
}

// Returns one of the CAMERA_TYPE codes, with CAMERA_TYPE_NONE also standing for a failed load.
// CAMERA_TYPE_CSI is 0, so the result must not be tested as true or false to find out whether
// there is a camera.
extern "C" int hardware_getCameraType()
{
   _hardware_load_system_type_if_needed();
   return s_iHardwareCameraType;
}

extern "C" int hardware_isCameraVeye()
{
   _hardware_load_system_type_if_needed();
   return (s_iHardwareCameraType == CAMERA_TYPE_VEYE327 || s_iHardwareCameraType == CAMERA_TYPE_VEYE307 ||
           s_iHardwareCameraType == CAMERA_TYPE_VEYE)
             ? 1
             : 0;
}

extern "C" int hardware_isCameraVeye307()
{
   _hardware_load_system_type_if_needed();
   return (s_iHardwareCameraType == CAMERA_TYPE_VEYE307) ? 1 : 0;
}

extern "C" int hardware_isCameraHDMI()
{
   _hardware_load_system_type_if_needed();
   return (s_iHardwareCameraType == CAMERA_TYPE_HDMI) ? 1 : 0;
}

// Searches again while running and saves the result. Returns 1 only if the type differs from
// before; a search that finds nothing keeps the old type and therefore gives 0.
extern "C" int hardware_recheckCameraType()
{
   // Loaded first so that the comparison has a real previous type and the save below does not
   // replace the stored role with a default.
   _hardware_load_system_type_if_needed();
   int previousType = s_iHardwareCameraType;
   hardware_recheck_i2c_cameras();
   _hardware_get_camera_type();
   _hardware_save_system_type();
   return (previousType != s_iHardwareCameraType) ? 1 : 0;
}

// Reads the role file on each call and keeps no state, independent of s_iHardwareSystemIsVehicle.
// A missing file quietly means no station, while one that cannot be opened or is empty is also
// logged. The first word must be exactly "STATION" in capitals.
extern "C" int hardware_is_station()
{
   if ( access(kRoleFile, R_OK) == -1 )
      return 0;
   FILE* fd = fopen(kRoleFile, "r");
   if ( NULL == fd )
   {
      log_softerror_and_alarm("Failed to load system type from file: %s", kRoleFile);
      return 0;
   }
   char szWord[32];
   // The width of 31 leaves room for the closing zero in the 32-byte buffer.
   if ( 1 != fscanf(fd, "%31s", szWord) )
   {
      fclose(fd);
      log_softerror_and_alarm("Failed to read system type from file: %s", kRoleFile);
      return 0;
   }
   fclose(fd);
   return (0 == strcmp(szWord, "STATION")) ? 1 : 0;
}
