// Vehicle model: the configuration record of one vehicle (class Model), its defaults, the
// version-7 text file writer and the readers of versions 5, 6 and 7, and the model store (the
// current vehicle file, the controller and spectator model lists).
// Resources: "config/current_vehicle.mdl", "config/models/ctrl-%d.mdl", "config/models/spect-%d.mdl"
// and their ".bak" copies, "config/current_vehicle_count.cfg", "config/models/history-%d" (mkdir
// through the shell gateway), "/sys/firmware/devicetree/base/serial-number", the detection layer.
// Single-threaded: records and the two lists have no lock.
// C++ only: the record is the class Model; the free functions keep C linkage.
// Contract: failures are logged (soft errors) and give the result named beside the function; the
// record methods work on the record alone and never block, except where a comment names files,
// the hardware queries (which may enumerate the radio interfaces once, through child shells) or a
// sleep. Texts returned by the name accessors point into the record or to constant text and stay
// valid while the record lives. Records in the two lists belong to the store: a record that leaves
// a list (replaced, deleted, reloaded) is kept alive until the process ends, so a pointer taken from
// the store stays valid; the caller never deletes one.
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

// Telemetry headers the model exchanges its identity and statistics with (<zarn/radiopackets2.h>).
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
   // Every field to its default; a new id (generateUID) when asked. These cannot fail.
   void resetToDefaults(bool generateNewId);
   void resetVideoEndcodeToDefaults();
   void resetCameraToDefaults();
   void resetCameraToDefaults(camera_parameters_t* profile);
   void resetOSDFlags();
   void resetRCParams();
   void resetTelemetryParams();
   void populate_video_link_profile_from_main_params(int index); // index outside the profiles: nothing

   // ===== Hardware fill-in and derived values =====
   // A random id mixed with the last two characters of the board serial number (read when present).
   void generateUID();
   // Radio interfaces, I2C busses and devices, serial ports and the camera from the detection layer
   // (which may enumerate once and block for it).
   void populateHWInfo();
   void populateRadioInfo();
   void compute_active_radio_frequencies(bool logIt);
   // Brings out-of-range values back to their defaults; always 1.
   int validate_settings();
   // Camera settings in step with the camera attached: 1 when something changed, 0 when nothing did
   // or on a station (no camera there).
   int validate_camera_settings();

   // ===== Accessors and names =====
   uint32_t getLoadedFileVersion(); // 0 when nothing was loaded since the last reset
   // Video data rate of link 0 or 1 (the video rate of radio slot 0 or 1) in Mbit/s, not bit/s: a
   // legacy rate as stored (e.g. 18), an MCS index as its throughput (getMCSRate: MCS 2 gives 19;
   // a stored 0 is taken as index -1 and gives 58); 0 for any other link.
   int getLinkDataRate(int link);
   bool hasCamera();
   int getCameraType();
   bool isCameraHDMI();
   bool isCameraVeye();
   bool isCameraVeye307();
   bool isCameraVeye327290();
   bool isCameraCSICompatible();
   const char* getCameraName();                     // the record's text
   void setCameraName(const char* name);            // at most 23 characters kept; null or "" clears it
   static const char* getVehicleType(uint8_t type); // constant text, the generic word for unknown types
   const char* getVehicleTypeString();
   const char* getShortName(); // the record's name, "No Name" (constant) when empty
   void constructLongName();   // type word and name into long_name
   const char* getLongName();  // long_name as last constructed

   // ===== Model file (version 7 writer, readers of versions 5, 6, 7) =====
   // On an open stream the caller owns (after the version line for the readers); path is only
   // used in messages. The writer returns 1 (write errors show at the caller's flush and close).
   // The readers return 1 when the record was read (a file that ends after the lines every file
   // has keeps the defaults of the rest), 0 when a line is missing or malformed: logged, and the
   // fields read before it keep their new values.
   int saveVersion7(const char* path, FILE* file, bool isOnController);
   int loadVersion7(const char* path, FILE* file);
   int loadVersion6(FILE* file);
   int loadVersion5(FILE* file);

   // ===== Store =====
   // Replaces the file and then its ".bak" copy, each whole through a temporary file, with a 50 ms
   // sleep between them; on a controller first "mkdir -p config/models/history-<id>" through the
   // shell gateway (blocks for it). 1 when both were written; 0 when one failed (that file is as
   // it was before).
   int saveToFile(const char* path, bool isOnController);
   // Reads the file, or its backup when the file is missing, damaged or cut short (the main file is
   // then repaired from the backup). 1 when either was read; 0 when neither could be: the record
   // is reset to defaults with a new id. Without loadStats the flight statistics are kept.
   int loadFromFile(const char* path, bool loadStats);
   // loadFromFile of config/current_vehicle.mdl when its save counter differs from the record's;
   // 1 when unchanged or its head is unreadable, 0 when the file is missing, else the load's result.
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
// Up to 50 records, owned by the store (see the contract above). Loads and saves block for the
// files and their saves' sleeps.
int getModelsCount();
Model* getModelAtIndex(int index); // null outside the list's capacity or for an empty slot
Model* addNewModel();              // a fresh record at the end; null when the list is full
// Puts the caller's record (allocated with new; the store owns it from now on) at index; an index
// outside 0..48: nothing.
void replaceModel(int index, Model* model);
Model* findModelWithId(uint32_t vehicleId); // null when no record has the id
// Removes the record with that id, saves the list and removes config/current_vehicle.mdl; a null
// record, an empty list or an id not in the list is a soft error and changes nothing.
void deleteModel(Model* model);
void deleteAllModels(); // empties both lists (the records stay alive) without touching the files
// Loads as many files as the count file names, up to 50, stopping at the first that fails; always 1.
int loadModels();
int saveModels(); // the count file and every record (failures logged per file); always 1

// ===== Spectator model list (files "config/models/spect-%d.mdl", most recent first) =====
// Up to 10 records, owned by the store like the controller list.
int getModelsSpectatorCount();
Model* getModelSpectator(int index); // null outside the list
// The record of that id moved to the top, or a fresh one put there (the oldest drops off a full list).
Model* addModelSpectator(uint32_t vehicleId);
void moveModelSpectatorToTop(int index); // index outside the list: nothing
int loadModelsSpectator();               // the files in order up to the first missing or bad one; always 1
int saveModelsSpectator();               // every record (failures logged per file); always 1

// ===== Both lists =====
// Saves the record over every list entry of the same id and mode and reloads that entry from the
// file (statistics kept); null: nothing.
void saveModel(Model* model);
// saveToFile as config/current_vehicle.mdl, then saveModel; 0 for null, else the save's result.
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
