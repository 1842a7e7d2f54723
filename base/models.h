// Vehicle model: the configuration record of one vehicle (class Model), its defaults, the
// version-7 text file writer and the readers of versions 5, 6 and 7, and the model store (the
// current vehicle file, the controller and spectator model lists).
// Resources: "config/current_vehicle.mdl", "config/models/ctrl-%d.mdl", "config/models/spect-%d.mdl"
// and their ".bak" copies, "config/current_vehicle_count.cfg", "config/models/history-%d" (mkdir
// through the shell gateway), "/sys/firmware/devicetree/base/serial-number", the detection layer.
// Single-threaded: records and the two lists have no lock.
// C++ only: the record is the class Model; the free functions keep C linkage.
#pragma once

#ifndef __cplusplus
#error "models.h needs a C++ compiler"
#endif

#include <stdint.h>
#include <stdio.h>

#define MODEL_MAX_RADIO_INTERFACES    6
#define MODEL_MAX_I2C_BUSSES          6
#define MODEL_MAX_I2C_DEVICES         16
#define MODEL_MAX_SERIAL_PORTS        6
#define MODEL_MAX_CAMERA_PROFILES     3
#define MODEL_MAX_VIDEO_LINK_PROFILES 5
#define MODEL_MAX_RC_CHANNELS         16
#define MODEL_MAX_OSD_LAYOUTS         5

// Software version written by a vehicle into its model file (5.50).
#define MODEL_SW_VERSION 0x0532

// Radio interface role flags (interface_flags).
#define RADIO_FLAG_VIDEO_MASK      0x03
#define RADIO_FLAG_DATA_MASK       0x0C
#define RADIO_FLAG_RELAY           0x10
#define RADIO_FLAG_CONFIGURED      0x60
#define RADIO_FLAG_DISABLED        0x80
#define RADIO_FLAGS_VIDEO_AND_DATA 0x6F
#define RADIO_FLAGS_VIDEO          0x63
#define RADIO_FLAGS_DATA           0x6C
#define RADIO_FLAGS_UNUSED         0xE8

// Size of the capture option buffers filled by Model::getCameraFlags and Model::getVideoFlags.
#define MODEL_FLAGS_BUFFER_SIZE 512

// The hardware camera type code meaning "no camera".
#define MODEL_CAMERA_TYPE_NONE 128

// One camera profile: the values the camera capture options are built from.
typedef struct
{
   uint32_t flags; // bit 0 force sensor mode 1, bit 1 firmware white-balance command
   bool flip_image;
   uint8_t brightness;
   uint8_t contrast;     // capture option is value - 50
   uint8_t saturation;   // capture option is value - 100
   uint8_t sharpness;    // capture option is value - 100
   uint8_t exposure;     // 0 auto ... 7 off
   uint8_t whitebalance; // 0 off, 1 auto ... 6 grey world
   uint8_t metering;     // 0 average ... 3 matrix
   uint8_t drc;          // 0 off ... 3 high
   float analog_gain;
   float awb_gain_b;
   float awb_gain_r;
   float float_param_1;
   float float_param_2;
   uint8_t vstab;
   uint8_t ev;             // 1..21 stand for -10..+10, 0 none
   uint16_t iso;           // 0 automatic
   uint16_t shutter_speed; // 1/value seconds, 0 automatic
   uint8_t extra_params[6];
} camera_parameters_t;

// Block scheme and encoder rate settings of the video stream.
typedef struct
{
   uint32_t data_packets; // data packets per error-correction block
   uint32_t ec_packets;   // error-correction packets per block
   uint32_t packet_length;
   bool option_1;
   uint32_t bitrate_2; // bits per second
   uint32_t bitrate;   // encoder bitrate, bits per second
   bool option_2;
   int32_t width;
   int32_t height;
   int32_t fps;
   int32_t keyframe;      // key frame interval, frames
   int32_t video_profile; // 2, 3 presets; 1 user-defined scheme
   uint32_t encoding_flags;
} video_parameters_t;

// One video link profile: a copy of the main video settings.
typedef struct
{
   int32_t flags;    // 3 in use, 0 not in use
   int32_t datarate; // data rate value
   int32_t h264_profile;
   int32_t h264_level;
   int32_t intra_refresh;
   int32_t fixed_qp; // 0 when not fixed
   int32_t encoding_flags;
   int32_t data_packets;
   int32_t ec_packets;
   int32_t packet_length;
   int32_t keyframe;
   int32_t fps;
   int32_t bitrate;
} video_link_profile_t;

static_assert(sizeof(video_link_profile_t) == 52, "video_link_profile_t is thirteen int32 values");

// Telemetry headers the model exchanges its identity and statistics with (base/radiopackets2.h).
struct t_packet_header_zarn_telemetry_extended;
struct t_packet_header_fc_telemetry;

class Model
{
public:
   Model();

   // ===== Identity and general fields =====
   bool developer_mode;
   uint32_t misc_value_1;
   int32_t board_type;
   char vehicle_name[16];
   uint32_t vehicle_id;
   uint32_t id_value;
   int32_t sw_version;   // major in bits 8-15, minor in bits 0-7
   bool is_spectator;    // 1 spectator mode, 0 control mode
   uint8_t vehicle_type; // 1 drone ... 6 robot, else generic vehicle
   int32_t mode_value;
   uint32_t misc_value_2;
   uint32_t camera_rc_control;
   uint32_t misc_value_3;
   uint32_t misc_reserved[3]; // always written as 0

   // ===== Hardware information (populateHWInfo) =====
   int32_t i2c_busses_count;
   int32_t i2c_devices_count;
   int32_t i2c_bus_numbers[MODEL_MAX_I2C_BUSSES];
   int32_t i2c_device_ids[MODEL_MAX_I2C_DEVICES];
   int32_t i2c_device_bus_numbers[MODEL_MAX_I2C_DEVICES];
   int32_t hw_radio_interfaces_count;
   int32_t serial_ports_count;
   char serial_port_names[MODEL_MAX_SERIAL_PORTS][16];
   int32_t serial_port_flags[MODEL_MAX_SERIAL_PORTS];

   // ===== Radio interfaces (populateRadioInfo) =====
   int32_t radio_interfaces_count;
   uint32_t interface_type_and_driver[MODEL_MAX_RADIO_INTERFACES];
   uint8_t interface_supported_bands[MODEL_MAX_RADIO_INTERFACES];
   char interface_mac[MODEL_MAX_RADIO_INTERFACES][20];
   char interface_usb_port[MODEL_MAX_RADIO_INTERFACES][3];
   int32_t interface_frequency[MODEL_MAX_RADIO_INTERFACES];
   uint32_t interface_flags[MODEL_MAX_RADIO_INTERFACES];
   int32_t interface_frame_flags[MODEL_MAX_RADIO_INTERFACES];
   int32_t interface_datarate_video[MODEL_MAX_RADIO_INTERFACES];
   int32_t interface_datarate_data[MODEL_MAX_RADIO_INTERFACES];
   int32_t active_frequency_primary; // derived, not stored
   int32_t active_frequency_secondary;
   int32_t active_frequency_relay;
   int32_t active_frequency_video;
   int32_t active_frequency_data;

   // ===== Radio settings =====
   bool radio_flag;
   int32_t radio_tx_power;
   int32_t radio_slot_time;
   int32_t radio_thresh62;

   // ===== Flight statistics (current set, total set) =====
   uint32_t stats_current_on_time;
   uint32_t stats_current_flight_time;
   uint32_t stats_current_flight_distance; // centimetres
   uint32_t stats_current_flight_mah;
   uint32_t stats_current_total_mah;
   uint32_t stats_current_max_altitude;
   uint32_t stats_current_max_distance;
   uint32_t stats_current_max_current;
   uint32_t stats_current_min_voltage;
   uint32_t stats_total_value;
   uint32_t stats_total_on_time;
   uint32_t stats_total_flight_time;
   uint32_t stats_total_flight_distance;
   uint32_t stats_total_mah;
   uint32_t stats_total_max_altitude;
   uint32_t stats_total_max_distance;
   uint32_t stats_total_max_current;
   uint32_t stats_total_min_voltage;

   // ===== General flag and relay =====
   bool general_flag;
   bool relay_flag_1;
   bool relay_flag_2;
   uint32_t relay_value_1;
   uint32_t relay_value_2;

   // ===== Process priorities and clocks =====
   int32_t priority_value_1;
   int32_t priority_value_2;
   int32_t priority_value_3;
   int32_t priority_value_4;
   int32_t nice_video;
   int32_t cpu_value;
   int32_t ionice_video;
   int32_t overclock_overvoltage;
   int32_t overclock_arm_freq;
   int32_t overclock_gpu_freq;

   // ===== Camera =====
   char camera_name[24];
   uint8_t camera_type;
   camera_parameters_t camera_params[MODEL_MAX_CAMERA_PROFILES];
   int32_t camera_profile;

   // ===== Video and encoder =====
   video_parameters_t video_params;
   int32_t fixed_qp_value;
   bool use_fixed_qp;
   int32_t h264_profile;
   int32_t h264_level;
   int32_t intra_refresh;
   bool insert_headers;
   bool encoder_flag;
   bool force_low_bitrate;
   uint32_t encoder_value_1;
   uint32_t encoder_value_2;
   video_link_profile_t video_link_profiles[MODEL_MAX_VIDEO_LINK_PROFILES];

   // ===== On-screen display =====
   int32_t osd_layout;
   bool osd_option_1;
   float osd_float_value;
   int32_t osd_value_1;
   int32_t osd_value_2;
   int32_t osd_value_3;
   bool osd_option_2;
   bool osd_option_3;
   bool osd_option_4;
   bool osd_option_5;
   bool osd_option_6;
   bool osd_option_7;
   bool osd_option_8;
   int32_t osd_value_4;
   bool osd_option_9;
   int32_t osd_value_5;
   bool osd_option_10;
   uint32_t osd_flags[MODEL_MAX_OSD_LAYOUTS];
   uint32_t osd_flags2[MODEL_MAX_OSD_LAYOUTS];
   uint32_t osd_flags3[MODEL_MAX_OSD_LAYOUTS];
   uint32_t osd_flags_extra;

   // ===== Remote control =====
   bool rc_option_1;
   int32_t rc_rate;
   int32_t rc_value_1;
   bool rc_option_2;
   int32_t rc_value_2;
   int32_t rc_input_type; // 1 joystick, 2 I2C RC input, else none
   int32_t rc_port_1;
   int32_t rc_baud_1;
   int32_t rc_port_2;
   int32_t rc_baud_2;
   uint32_t rc_channel_input[MODEL_MAX_RC_CHANNELS];
   uint16_t rc_channel_mid[MODEL_MAX_RC_CHANNELS];
   uint16_t rc_channel_min[MODEL_MAX_RC_CHANNELS];
   uint16_t rc_channel_max[MODEL_MAX_RC_CHANNELS];
   uint16_t rc_channel_failsafe[MODEL_MAX_RC_CHANNELS];
   uint8_t rc_channel_expo[MODEL_MAX_RC_CHANNELS];
   uint8_t rc_channel_flags[MODEL_MAX_RC_CHANNELS]; // bit 0 reversed, bits 1-3 failsafe type
   uint32_t rc_failsafe_type;
   uint32_t rc_channels_count;
   uint32_t rc_value_3;
   uint32_t rc_value_4;
   uint32_t rc_throttle_config;
   uint32_t rc_reserved[9];

   // ===== Telemetry =====
   int32_t telemetry_value_1;
   int32_t telemetry_port_1;
   uint32_t telemetry_baud_1;
   int32_t telemetry_port_2; // -1 when absent
   uint32_t telemetry_baud_2;
   bool telemetry_option_1;
   bool telemetry_option_2;
   int32_t telemetry_value_2;
   int32_t telemetry_port_3;
   uint32_t telemetry_baud_3;
   int32_t telemetry_rate;
   int32_t telemetry_id_1;
   int32_t telemetry_id_2;
   uint32_t telemetry_flags;

   // ===== Audio =====
   bool audio_enabled;
   bool audio_option;
   int32_t audio_volume;
   int32_t audio_value;
   uint32_t audio_packing; // bits 0-7 count 1..16, bits 8-15 a count not above it

   // ===== Bookkeeping =====
   char long_name[256];          // not stored in the file
   uint32_t loaded_file_version; // 0 after a reset
   int32_t save_counter;

   // ===== Resets =====
   void resetToDefaults(bool generateNewId);
   void resetVideoEndcodeToDefaults();
   void resetCameraToDefaults();
   void resetCameraToDefaults(camera_parameters_t* profile);
   void resetOSDFlags();
   void resetRCParams();
   void resetTelemetryParams();
   void populate_video_link_profile_from_main_params(int index);

   // ===== Hardware fill-in and derived values =====
   void generateUID();
   void populateHWInfo();
   void populateRadioInfo();
   void compute_active_radio_frequencies(bool logIt);
   int validate_settings();
   int validate_camera_settings();

   // ===== Accessors and names =====
   uint32_t getLoadedFileVersion();
   int getLinkDataRate(int link);
   bool hasCamera();
   int getCameraType();
   bool isCameraHDMI();
   bool isCameraVeye();
   bool isCameraVeye307();
   bool isCameraVeye327290();
   bool isCameraCSICompatible();
   const char* getCameraName();
   void setCameraName(const char* name);
   static const char* getVehicleType(uint8_t type);
   const char* getVehicleTypeString();
   const char* getShortName();
   void constructLongName();
   const char* getLongName();

   // ===== Model file (version 7 writer, readers of versions 5, 6, 7) =====
   int saveVersion7(const char* path, FILE* file, bool isOnController);
   int loadVersion7(const char* path, FILE* file);
   int loadVersion6(FILE* file);
   int loadVersion5(FILE* file);

   // ===== Store =====
   int saveToFile(const char* path, bool isOnController);
   int loadFromFile(const char* path, bool loadStats);
   int reloadIfChanged(bool loadStats);

   // ===== Camera and video encoder flags =====
   // Capture tool options of the active camera profile and of the encoder, written into out
   // (replacing its content, at most MODEL_FLAGS_BUFFER_SIZE bytes with the terminating zero).
   void getCameraFlags(char* out);
   void getVideoFlags(char* out);
   // Firmware white-balance switch ("vcdbg set awb_mode 0|1") for the active camera profile.
   void setAWBMode();

   // ===== Names, flight modes and telemetry mapping =====
   // Name of the 0-based channel into out (at least 32 bytes), e.g. "Ch 3 [THR]:"; channels
   // that camera_rc_control gives to the camera get "[CAM P]", "[CAM R]" or "[CAM Y]".
   void get_rc_channel_name(int channel, char* out);
   // Vehicle side: identity, active frequencies and flag 0x08 into the header.
   void populateVehicleTelemetryData(t_packet_header_zarn_telemetry_extended* header);
   // Controller side: identity, software version, frequencies and radio slots from a header.
   void populateFromVehicleTelemetryData(t_packet_header_zarn_telemetry_extended* header);
   // Flight statistics from the flight-controller header; null does nothing.
   void updateStatsEverySecond(t_packet_header_fc_telemetry* fc);
   void updateStatsMaxCurrentVoltage(t_packet_header_fc_telemetry* fc);
};

extern "C" {

// ===== Controller model list (files "config/models/ctrl-%d.mdl") =====
int getModelsCount();
Model* getModelAtIndex(int index);
Model* addNewModel();
void replaceModel(int index, Model* model);
Model* findModelWithId(uint32_t vehicleId);
void deleteModel(Model* model);
void deleteAllModels();
int loadModels();
int saveModels();

// ===== Spectator model list (files "config/models/spect-%d.mdl", most recent first) =====
int getModelsSpectatorCount();
Model* getModelSpectator(int index);
Model* addModelSpectator(uint32_t vehicleId);
void moveModelSpectatorToTop(int index);
int loadModelsSpectator();
int saveModelsSpectator();

// ===== Both lists =====
void saveModel(Model* model);
int saveAsCurrentModel(Model* model);

// ===== Flight modes =====
// Short ("LOIT") and long ("Loiter") names of a flight-mode code; "NONE" / "None" for codes
// without a mode. Constant text.
const char* model_getShortFlightMode(uint8_t mode);
const char* model_getLongFlightMode(uint8_t mode);

// ===== Camera profile names =====
// "A", "B", "HDMI" for profiles 0, 1, 2, "Normal" for any other index (constant text).
const char* model_getCameraProfileName(int index);
}
