// The model record: hardware fill-in, validation and accessors (its defaults are in
// models_defaults.cpp).
#include <zarn/models.h>

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <zarn/base.h>
#include "platform/camera_types.h"
#include <zarn/config.h>
#include <zarn/hw_procs.h>
#include <zarn/i2c.h>
#include <zarn/utils.h>

static const char* s_szVehicleTypeWords[] = {"vehicle", "drone", "airplane", "helicopter", "car", "boat", "robot"};
void Model::generateUID()
{
   log_line("Generating a new unique vehicle ID...");
   vehicle_id = (uint32_t)rand();
   FILE* fd = fopen("/sys/firmware/devicetree/base/serial-number", "r");
   if ( nullptr != fd )
   {
      char szBuff[256];
      szBuff[0] = 0;
      if ( 1 == fscanf(fd, "%255s", szBuff) )
      {
         // The device-tree text ends in a NUL byte, which the token read keeps: strlen stops there.
         const size_t len = strlen(szBuff);
         if ( len > 4 )
            vehicle_id += (uint32_t)(uint8_t)szBuff[len - 2] * 256 + (uint32_t)(uint8_t)szBuff[len - 1];
      }
      fclose(fd);
   }
   log_line("Generated unique vehicle ID: %u", vehicle_id);
}

void Model::populateHWInfo()
{
   hw_radio_interfaces_count = hardware_get_nics_count();
   i2c_busses_count = 0;
   i2c_devices_count = 0;
   serial_ports_count = 0;

   hardware_enumerate_i2c_busses();
   // The detection layer lists up to ten busses; the record (and its file) holds six.
   i2c_busses_count = hardware_get_i2c_busses_count();
   if ( i2c_busses_count > MODEL_MAX_I2C_BUSSES )
      i2c_busses_count = MODEL_MAX_I2C_BUSSES;
   if ( i2c_busses_count < 0 )
      i2c_busses_count = 0;
   for ( int i = 0; i < i2c_busses_count; i++ )
   {
      hw_i2c_bus_info_t* info = hardware_get_i2c_bus_info(i);
      if ( nullptr != info )
         i2c_bus_numbers[i] = info->busNumber;
   }

   for ( int address = 1; address < 128; address++ )
   {
      if ( !hardware_has_i2c_device_id(address) )
         continue;
      i2c_device_ids[i2c_devices_count] = address;
      i2c_device_bus_numbers[i2c_devices_count] = hardware_get_i2c_device_bus_number(address);
      i2c_devices_count++;
      if ( i2c_devices_count >= MODEL_MAX_I2C_DEVICES )
         break;
   }

   strcpy(serial_port_names[0], "Serial_0");
   serial_port_flags[0] = 1;
   serial_ports_count = 1;

   for ( int n = 0; n < 4; n++ )
   {
      char szDevice[64];
      snprintf(szDevice, sizeof(szDevice), "/dev/ttyUSB%d", n);
      if ( 0 != access(szDevice, R_OK) )
         continue;
      const int port = serial_ports_count;
      snprintf(serial_port_names[port], sizeof(serial_port_names[port]), "Serial_USB_%d", n);
      serial_port_flags[port] = 1;

      char szCommand[128];
      char szOutput[1024];
      szOutput[0] = 0;
      snprintf(szCommand, sizeof(szCommand), "ls /dev/serial/by-id/ -al | grep ttyUSB%d", n);
      hw_execute_bash_command_raw_silent(szCommand, szOutput);
      if ( nullptr != strstr(szOutput, "CP2102") )
         serial_port_flags[port] = 1;
      else if ( nullptr != strstr(szOutput, "HL-340") )
         serial_port_flags[port] = 0;
      else
      {
         szOutput[0] = 0;
         hw_execute_bash_command_raw_silent("lsusb | grep Serial | grep 340 | grep USB", szOutput);
         if ( nullptr != strstr(szOutput, "340") )
            serial_port_flags[port] = 0;
      }
      serial_ports_count++;
   }
}

void Model::populateRadioInfo()
{
   radio_interfaces_count = hardware_get_nics_count();
   if ( radio_interfaces_count > MODEL_MAX_RADIO_INTERFACES )
      radio_interfaces_count = MODEL_MAX_RADIO_INTERFACES;
   if ( radio_interfaces_count < 0 )
      radio_interfaces_count = 0;

   for ( int i = 0; i < MODEL_MAX_RADIO_INTERFACES; i++ )
   {
      interface_type_and_driver[i] = 0;
      interface_supported_bands[i] = 0;
      interface_frame_flags[i] = 64;
      interface_frequency[i] = 0;
      interface_flags[i] = 0;
      log_line("Set frame radio flags on interface: %d to %d", i, 64);
      interface_datarate_video[i] = 12;
      interface_datarate_data[i] = 6;
      interface_mac[i][0] = 0;
      interface_usb_port[i][0] = 0;
      if ( i > 0 )
         interface_flags[i] = RADIO_FLAGS_UNUSED;

      if ( i >= radio_interfaces_count )
         continue;
      hw_nic_info_t* nic = hardware_get_nic_info(i);
      if ( nullptr == nic )
         continue;
      interface_supported_bands[i] = nic->supportedBands;
      interface_type_and_driver[i] = (uint32_t)nic->typeAndDriver;
      if ( nic->isSupported )
         interface_type_and_driver[i] |= 0xFF0000;
      snprintf(interface_mac[i], sizeof(interface_mac[i]), "%s", nic->szMAC);
      snprintf(interface_usb_port[i], sizeof(interface_usb_port[i]), "%.2s", nic->szUSBPort);
      if ( nic->supportedBands & 0x08 )
         interface_frequency[i] = (0 == i) ? 5745 : 5785;
      else
         interface_frequency[i] = (0 == i) ? 2472 : 2467;
      if ( 0 == i )
         interface_flags[i] = RADIO_FLAGS_VIDEO_AND_DATA;
   }
   validate_settings();
}

void Model::compute_active_radio_frequencies(bool logIt)
{
   active_frequency_primary = 0;
   active_frequency_secondary = 0;
   active_frequency_relay = 0;
   active_frequency_video = 0;
   active_frequency_data = 0;

   const int count =
      (radio_interfaces_count > MODEL_MAX_RADIO_INTERFACES) ? MODEL_MAX_RADIO_INTERFACES : radio_interfaces_count;
   for ( int i = 0; i < count; i++ )
   {
      const uint32_t flags = interface_flags[i];
      if ( flags & RADIO_FLAG_DISABLED )
         continue;
      if ( flags & RADIO_FLAG_RELAY )
      {
         active_frequency_relay = interface_frequency[i];
         continue;
      }
      if ( flags & (RADIO_FLAG_VIDEO_MASK | RADIO_FLAG_DATA_MASK) )
      {
         if ( 0 == active_frequency_primary )
            active_frequency_primary = interface_frequency[i];
         else
            active_frequency_secondary = interface_frequency[i];
      }
      if ( flags & RADIO_FLAG_VIDEO_MASK )
         active_frequency_video = interface_frequency[i];
      if ( flags & RADIO_FLAG_DATA_MASK )
         active_frequency_data = interface_frequency[i];
      if ( 0 != active_frequency_primary && 0 != active_frequency_secondary )
         break;
   }
   if ( active_frequency_secondary == active_frequency_primary )
      active_frequency_secondary = 0;

   if ( logIt )
   {
      log_line("------------------------------------------------------");
      log_line("Active radio frequencties on this vehicle:");
      log_line("Primary: %d Mhz, secondary: %d Mhz, relay: %d Mhz", active_frequency_primary,
               active_frequency_secondary, active_frequency_relay);
      log_line("------------------------------------------------------");
   }
}

int Model::validate_settings()
{
   if ( rc_channels_count < 2 || rc_channels_count > 16 )
      rc_channels_count = 8;

   const int count =
      (radio_interfaces_count > MODEL_MAX_RADIO_INTERFACES) ? MODEL_MAX_RADIO_INTERFACES : radio_interfaces_count;
   for ( int i = 0; i < count; i++ )
   {
      if ( 0 == interface_mac[i][0] )
         strcpy(interface_mac[i], "N/A");
      if ( 0 == interface_usb_port[i][0] )
         strcpy(interface_usb_port[i], "X");
   }
   for ( int i = 0; i < count; i++ )
   {
      if ( interface_datarate_video[i] < -7 || interface_datarate_video[i] > 54 )
      {
         log_softerror_and_alarm("Invalid radio data rates. Reseting to default (%d).", 12);
         interface_datarate_video[i] = 12;
      }
      if ( interface_datarate_data[i] < -7 || interface_datarate_data[i] > 54 )
      {
         log_softerror_and_alarm("Invalid radio data rates. Reseting to default.");
         interface_datarate_data[i] = 6;
      }
      if ( interface_frequency[i] < 1 || interface_frequency[i] > 5995 )
         interface_frequency[i] = 2472;
   }

   if ( (uint32_t)osd_layout > 4 )
      osd_layout = 0;
   if ( osd_option_6 )
      rc_option_2 = true;
   else
      rc_option_2 = (osd_flags[osd_layout] & (1u << 10)) ? true : false;

   if ( telemetry_id_1 < 1 || telemetry_id_1 > 255 )
      telemetry_id_1 = 1;
   if ( telemetry_id_2 < 1 || telemetry_id_2 > 255 )
      telemetry_id_2 = 255;
   if ( 0 == telemetry_flags )
      telemetry_flags = 13;

   if ( (uint32_t)mode_value > 2 )
      mode_value = 1;

   if ( priority_value_2 < -18 || priority_value_2 > 0 )
      priority_value_2 = -11;
   if ( nice_video < -18 || nice_video > 0 )
      nice_video = -10;
   if ( priority_value_1 < -16 || priority_value_1 > 0 )
      priority_value_1 = -9;
   if ( priority_value_4 < -16 || priority_value_4 > 0 )
      priority_value_4 = -8;

   if ( (uint32_t)audio_volume > 100 )
      audio_volume = 50;
   if ( audio_value > 3 )
      audio_value = 1;
   const uint32_t packLow = audio_packing & 0xFF;
   const uint32_t packHigh = (audio_packing >> 8) & 0xFF;
   if ( packLow < 1 || packLow > 16 || packLow < packHigh )
      audio_packing = 0x0204;
   return 1;
}

// Keeps the capture settings in step with the camera actually attached. Resolution limits of the
// VEYE and HDMI sources: 1280x720 up to 60 fps, 1920x1080 up to 30 fps.
int Model::validate_camera_settings()
{
   if ( hardware_is_station() )
      return 0;

   const uint8_t type = (uint8_t)hardware_getCameraType();
   bool changed = false;
   if ( type == camera_type )
   {
      log_line("Validating camera info: camera has not changed. Camera type: %d", camera_type);
      if ( !hardware_isCameraVeye() )
      {
         log_line("Validating camera info: camera was updated: %s", "no");
         return 0;
      }
   }
   else
   {
      log_line("Validating camera info: camera has changed. New camera type: %d", type);
      camera_type = type;
      resetCameraToDefaults();
      if ( 7 == type )
         camera_profile = 2;
      if ( !(hardware_isCameraVeye() || hardware_isCameraHDMI()) )
      {
         log_line("Validating camera info: camera was updated: %s", "yes");
         return 1;
      }
      video_params.width = 1920;
      video_params.height = 1080;
      changed = true;
   }

   if ( 1280 == video_params.width && 720 == video_params.height )
   {
      if ( video_params.fps > 60 )
      {
         video_params.fps = 60;
         changed = true;
      }
   }
   else if ( 1920 == video_params.width && 1080 == video_params.height )
   {
      if ( video_params.fps > 30 )
      {
         video_params.fps = 30;
         changed = true;
      }
   }
   else
   {
      video_params.width = 1280;
      video_params.height = 720;
      video_params.fps = 30;
      changed = true;
   }
   log_line("Validating camera info: camera was updated: %s", changed ? "yes" : "no");
   return changed ? 1 : 0;
}

uint32_t Model::getLoadedFileVersion()
{
   return loaded_file_version;
}

int Model::getLinkDataRate(int link)
{
   if ( link < 0 || link > 1 )
      return 0;
   const int value = interface_datarate_video[link];
   if ( value > 0 )
      return value;
   return getMCSRate(-value - 1);
}

bool Model::hasCamera()
{
   return MODEL_CAMERA_TYPE_NONE != camera_type;
}

int Model::getCameraType()
{
   return camera_type;
}

bool Model::isCameraHDMI()
{
   return CAMERA_TYPE_HDMI == camera_type;
}

bool Model::isCameraVeye()
{
   return CAMERA_TYPE_VEYE327 == camera_type || CAMERA_TYPE_VEYE307 == camera_type || CAMERA_TYPE_VEYE == camera_type;
}

bool Model::isCameraVeye307()
{
   return CAMERA_TYPE_VEYE307 == camera_type;
}

bool Model::isCameraVeye327290()
{
   return CAMERA_TYPE_VEYE327 == camera_type || CAMERA_TYPE_VEYE == camera_type;
}

bool Model::isCameraCSICompatible()
{
   return CAMERA_TYPE_CSI == camera_type || CAMERA_TYPE_HDMI == camera_type;
}

const char* Model::getCameraName()
{
   return camera_name;
}

void Model::setCameraName(const char* name)
{
   if ( nullptr == name || 0 == name[0] )
   {
      camera_name[0] = 0;
      return;
   }
   snprintf(camera_name, sizeof(camera_name), "%.23s", name);
}

const char* Model::getVehicleType(uint8_t type)
{
   if ( type >= 1 && type <= 6 )
      return s_szVehicleTypeWords[type];
   return s_szVehicleTypeWords[0];
}

const char* Model::getVehicleTypeString()
{
   return getVehicleType(vehicle_type);
}

const char* Model::getShortName()
{
   if ( 0 == vehicle_name[0] )
      return "No Name";
   return vehicle_name;
}

void Model::constructLongName()
{
   snprintf(long_name, sizeof(long_name), "%s %.*s", getVehicleType(vehicle_type), (int)sizeof(vehicle_name),
            (0 == vehicle_name[0]) ? "No Name" : vehicle_name);
}

const char* Model::getLongName()
{
   return long_name;
}
