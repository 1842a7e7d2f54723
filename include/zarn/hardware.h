// Hardware detection: board, role and camera; radio interfaces and the NIC info file; (other sections:
// buttons and LEDs, joysticks, serial ports, USB storage and services).
// Resources: /proc/cpuinfo and /proc/device-tree/model (through cat), GPIO 19, /boot/forcevehicle,
// config/system_type.txt, config/board.txt, config/wifi.txt, /boot/zarn_*.txt, tmp/zarn/config_systype.txt,
// /sys/class/net, /sys/bus/usb/devices, config/current_nics.cfg, /etc/modprobe.d/*.conf; child shells
// running cat, iw, vcgencmd and the VEYE scripts; the button, buzzer and LED pins under /sys/class/gpio
// and "gpio -g mode" for their pull resistors; /dev/input/js0..5; serial ports given by the caller.
// Single-threaded: all state is process-global, unguarded.
// Contract of every function here, unless its comment says more: failures are logged and give the
// result named beside the function; records and texts returned are process-global (the interface,
// joystick and board-name tables) and live as long as the process, never freed by the caller; the
// detection, enumeration, mount and clock functions block while the child shells they start run
// (each shell line waits for its program); only camera detection and the joystick read sleep.
#pragma once

#include <assert.h> // static_assert in C11
#include <stddef.h>
#include <stdint.h>

// ============================================================================================
// Board, system type (role) and camera detection
// ============================================================================================
// Board type codes: 0 unknown, 1 Zero, 2 Zero W, 3 Zero 2, 5 2B, 6 2B v1.1, 7 2B v1.2, 10 3A+, 15 3B,
// 16 3B+, 20 4B. Wi-Fi type codes: 0 none, 1 "A", 2 "G", 3 "AG".
// Camera type codes: 0 CSI, 3 and 5 VEYE 327/290 family, 4 VEYE 307, 7 HDMI input, 128 none.

#ifdef __cplusplus
extern "C" {
#endif

// Board / Wi-Fi type code of the revision in /proc/cpuinfo (through a child shell, so both block
// for it); 0 when the revision is missing or unknown. The board type is logged with its name.
int hardware_getBoardType(void);
int hardware_getWifiType(void);
const char* hardware_get_board_name(int boardType); // constant text, "N/A" for unknown codes
const char* hardware_get_wifi_name(int wifiType);   // constant text, "N/A" for unknown codes
// Board type code (0 unknown); writes config/board.txt, config/wifi.txt and the /boot copies. A
// file that cannot be written is skipped (the config/ ones with a soft error); blocks for its shells.
int hardware_detectBoardType(void);

// 1 vehicle or relay, 0 controller; detects once per process (type pin, /boot/forcevehicle, then up
// to three camera searches 400 ms apart: it sleeps up to 1.2 s and blocks for the I2C and camera
// tools) and saves config/system_type.txt (a failed save is a soft error, the result stands).
int hardware_detectSystemType(void);
// The stored role and camera: from this process's detection, else read once from
// config/system_type.txt; a missing or unreadable file reads as controller without camera (type
// 128). Never detect, never block beyond the file read.
int hardware_isVehicleDetected(void);
int hardware_hasCamera(void);       // 1/0
int hardware_getCameraType(void);   // camera type code
int hardware_isCameraVeye(void);    // 1 for the VEYE 327/290 family and the 307
int hardware_isCameraVeye307(void); // 1/0
int hardware_isCameraHDMI(void);    // 1/0
// Searches the I2C cameras and the CSI module again (blocks and sleeps as the detection does) and
// saves the file; 1 when the camera type changed, 0 otherwise (also when nothing was found).
int hardware_recheckCameraType(void);
int hardware_is_station(void); // 1 when tmp/zarn/config_systype.txt says "STATION"; 0 also unreadable

// Reads config/system_type.txt into the stored role and camera (see the queries above); a missing
// or malformed file gives controller without camera and is logged. Called by the queries themselves.
void _hardware_load_system_type(void);

// Pure helpers (text in, result out).
// Board / Wi-Fi type of a revision code; exact lower-case comparison, 0 for anything else or null.
// These parsers neither log nor block and keep no pointer.
int hardware_board_type_from_revision(const char* szRevision);
int hardware_wifi_type_from_revision(const char* szRevision);
// Device id of a VEYE "veye_mipi_i2c.sh -r -f devid" answer: the hexadecimal digits that end the text
// after "device id is". Returns 1 and writes the id (bounded by outSize) when one was found, else 0.
int hardware_parse_veye_device_id(const char* szAnswer, char* szOutId, int outSize);
// 1 when a "vcgencmd get_camera" answer reports a camera ("detected=1" or "detected=2").
int hardware_parse_vcgencmd_camera(const char* szAnswer);
#ifdef __cplusplus
} // extern "C"
#endif

// ============================================================================================
// Radio interfaces and the NIC info file "config/current_nics.cfg"
// ============================================================================================

#define MAX_RADIO_INTERFACES 6

// One radio interface. The same 236 bytes are the in-memory record and the stored record of the NIC
// info file (little-endian). The fields from openedForRead on are run-time state of the capture and
// injection layer; they are reset at every load.
typedef struct
{
   int32_t phyIndex;              //   0: N of the wireless device phyN
   int32_t isSupported;           //   4: 1 when the driver is in the supported-driver table
   int32_t isPresent;             //   8: 1 for every listed interface
   uint8_t supportedBands;        //  12: bits 1 2.3 GHz, 2 2.4 GHz, 4 2.5 GHz, 8 5.8 GHz
   uint8_t padding[3];            //  13: zero
   int32_t currentFrequency;      //  16: MHz, 0 when unknown
   int32_t frequencySwitchFailed; //  20: 1 after a failed or refused switch
   int32_t lastFailedFrequency;   //  24: MHz of the last failed switch, 0 after a good one
   char szName[32];               //  28: interface name in /sys/class/net
   char szDescription[64];        //  60: "Realtek", "Ralink", "Mediatek", "Atheros" or empty
   char szDriver[32];             // 124: driver name as reported by the device
   char szMAC[20];                // 156: upper-case hex digits without separators, empty if unknown
   char szUSBPort[4];             // 176: USB port label ("B", "S2", ...), "X" when unknown
   int32_t typeAndDriver;         // 180: low byte card type, second byte driver code; 0 if unsupported
   int32_t openedForRead;         // 184: run-time: open for capture
   int32_t openedForWrite;        // 188: run-time: injection socket open
   int32_t writeSocket;           // 192: run-time: injection socket, -1 when none
   uint32_t captureHandle;        // 196: run-time: non-zero while a capture is open. Where pointers
                                  //      are 32 bits (the boards) it is the handle itself; on 64-bit
                                  //      builds it is 1 and the handle lives beside the record
                                  //      (hardware_nic_get_capture_handle). Always stored as 0 in the file.
   int32_t captureSelectableFd;   // 200: run-time: pollable descriptor of the capture, -1 when none
   int32_t rxHeaderLength;        // 204: run-time: 802.11 header length of the last received frame
   int32_t reserved;              // 208: never written; stored and loaded unchanged
   int32_t rxChannelFrequency;    // 212: run-time: radiotap channel frequency of the last frame
   int32_t rxChannelFlags;        // 216: run-time: radiotap channel flags of the last frame
   int32_t rxRate;                // 220: run-time: radiotap rate byte of the last frame
   int32_t rxAntenna;             // 224: run-time: radiotap antenna number of the last frame plus 1
   int32_t rxRadiotapFlags;       // 228: run-time: radiotap flags byte of the last frame
   int32_t rxSignalDbm;           // 232: run-time: antenna signal of the last frame, dBm
} __attribute__((packed)) hw_nic_info_t;

static_assert(sizeof(hw_nic_info_t) == 236, "hw_nic_info_t must be 236 bytes");
static_assert(offsetof(hw_nic_info_t, supportedBands) == 12, "supportedBands at 12");
static_assert(offsetof(hw_nic_info_t, szName) == 28, "szName at 28");
static_assert(offsetof(hw_nic_info_t, szMAC) == 156, "szMAC at 156");
static_assert(offsetof(hw_nic_info_t, szUSBPort) == 176, "szUSBPort at 176");
static_assert(offsetof(hw_nic_info_t, typeAndDriver) == 180, "typeAndDriver at 180");
static_assert(offsetof(hw_nic_info_t, captureHandle) == 196, "captureHandle at 196");
static_assert(offsetof(hw_nic_info_t, rxSignalDbm) == 232, "rxSignalDbm at 232");

#ifdef __cplusplus
extern "C" {
#endif

// Loads the list from the NIC info file or discovers it; 1 when a list is available, 0 when discovery
// failed or found no interface.
// Loads once per process: later calls return 1 at once. Discovery blocks for its iw and cat shells.
int hardware_enumerate_nics(void);
// 1 when the file was read, its checksum matched and every record is valid; 0 (soft error) leaves
// the list as it was.
int hardware_load_nics(void);
// Replaces the file whole through a temporary file; a failed save is a soft error and leaves the
// previous file.
void hardware_save_nics(void);
int hardware_load_nics_frequencies(void);      // copies only the stored currentFrequency values; 1/0 as the load
void hardware_reset_nic_enumerated_flag(void); // the next query enumerates (or loads) again
// USB port labels from /sys/bus/usb/devices, then the list sorted by label; nothing for an empty list.
void hardware_assign_usb_on_physical_order(void);
void _hardware_log_nics(void); // the list to the system log

// Lazy queries: each enumerates first when the list was not yet loaded (and blocks for that once).
// Pointers point into the process-global list and stay valid for the life of the process; a reload
// rewrites the records in place. Not found, an index out of range, or a null or empty key: null or
// -1; a frequency of no band of the interface: 0.
int hardware_get_nics_count(void);
hw_nic_info_t* hardware_get_nic_info(int iNICIndex);
char* hardware_get_nic_name(int iNICIndex);
char* hardware_get_nic_description(int iNICIndex);
int hardware_get_nic_index_by_name(const char* szName);
int hardware_get_nic_index_from_mac(const char* szMAC);
hw_nic_info_t* hardware_get_nic_info_from_mac(const char* szMAC);
int hardware_get_nic_index_from_socket(int fd);
hw_nic_info_t* hardware_get_nic_info_from_socket(int fd);
hw_nic_info_t* hardware_get_nic_info_for_usb_port(const char* szUSBPort);
int hardware_nicindex_supports_frequency(int iNICIndex, int freqMHz);
int hardware_nic_supports_frequency(const hw_nic_info_t* pNICInfo, int freqMHz);
int hardware_get_nic_count_opened_for_read(void);

// Texts of the card type (low byte of typeAndDriver) and driver code (second byte); each function has
// its own 256-byte static buffer, overwritten by its next call.
char* hardware_get_nic_type_description(int typeAndDriver);
char* hardware_get_nic_driver_description(int typeAndDriver);

// Fills out[1] (tx power), out[2] (slot time), out[3] (thresh62) from the radio drivers' option files.
// 1 when read, 0 when pOutput is null or a driver file exists but cannot be opened.
int hardware_get_basic_radio_info(uint8_t* pOutput);

// The capture handle of a record (see captureHandle). Setting null clears captureHandle. Where
// pointers are 32 bits the handle is the field itself; on 64-bit builds a non-null handle sets the
// field to 1 and is kept beside the record, so there records outside the list have no handle.
// The handle stays the capture layer's; null record: nothing / null.
void hardware_nic_set_capture_handle(hw_nic_info_t* pNICInfo, void* pHandle);
void* hardware_nic_get_capture_handle(const hw_nic_info_t* pNICInfo);

// 1 when an interface name may go into shell lines and paths unquoted: 1 to 15 characters out of
// letters, digits, '_', '-' and '.'. Names outside that set never enter the list.
int hardware_is_safe_interface_name(const char* szName);

// Pure parsers of tool output. Each reads a NUL-terminated text and writes bounded results.
// "iw dev X info | grep addr": MAC as upper-case hex without ':' (at most outSize-1 chars); 1/0.
int hardware_parse_iw_mac(const char* szAnswer, char* szOutMAC, int outSize);
// "iw dev | grep -B 1 X": phy index from a first word like "phy#3"; the word goes to szOutWord; 1/0.
int hardware_parse_iw_phy_index(const char* szAnswer, int* pOutIndex, char* szOutWord, int wordSize);
// USB port label of hub port N and sub-port M (M = 0 for none): "R", "S", "A".."H", plus M's digit.
void hardware_usb_port_label(int port, int subPort, char* szOut4);
// The exact exchange sort of the list by USB port label.
void hardware_sort_nics_by_usb_port(hw_nic_info_t* pNICs, int count);


// ============================================================================================
// USB storage and system services
// ============================================================================================
// Shell lines through the gateway: mount/umount of the stick on /home/pi/zarn/tmp/tmpFiles, the
// remounts of / and /boot, "ifconfig eth0", "vcgencmd measure_clock arm|core", "vcgencmd get_throttled".

int hardware_try_mount_usb(void); // 1 when the stick is mounted; 0 when no node exists or its mount failed
int hardware_unmount_usb(void);   // the gateway's result (1 = the command ran)
int hardware_mount_root(void);    // "sudo mount -o remount,rw /"
int hardware_mount_boot(void);    // "sudo mount -o remount,rw /boot"
int hardware_has_eth(void);       // 1 when eth0 exists
int hardware_get_cpu_speed(void); // ARM clock in MHz, 0 when unreadable
int hardware_get_gpu_speed(void); // core clock in MHz, 0 when unreadable
int hardware_get_flags(void);     // throttling flags byte (now: bits 0-3, since boot: 4-7), 0xffff unreadable

// Pure parsers: "frequency(48)=1500000000" gives 1500 (MHz); "throttled=0x50005" gives 0x55.
int hardware_parse_clock_mhz(const char* szText);
int hardware_parse_throttled_flags(const char* szWord); // 0xffff when the word is no such answer
#ifdef __cplusplus
} // extern "C"
#endif

// ============================================================================================
// Joysticks and serial ports
// ============================================================================================
// Game controllers are the joystick devices /dev/input/js0 .. js5, read as 8-byte Linux joystick
// events; serial ports are opened raw through termios. The caller owns a serial descriptor.

#define MAX_JOYSTICK_INTERFACES 6
#define MAX_JOYSTICK_AXES       24
#define MAX_JOYSTICK_BUTTONS    24
#define JOYSTICK_EMPTY_INDEX    0xFFFFFFFFu

typedef struct
{
   uint32_t deviceIndex;                            //   0: N of /dev/input/jsN; 0xFFFFFFFF for an empty record
   char szName[128];                                //   4: driver's name, "Unknown" when not available
   uint32_t uid;                                    // 132: driver version + sum of j * name[j]
   uint8_t countAxes;                               // 136: at most 24
   uint8_t countButtons;                            // 137: at most 24
   int32_t axesValues[MAX_JOYSTICK_AXES];           // 138: signed 16-bit range
   int32_t buttonsValues[MAX_JOYSTICK_BUTTONS];     // 234: 0 or 1
   int32_t axesValuesPrev[MAX_JOYSTICK_AXES];       // 330: values before the last read
   int32_t buttonsValuesPrev[MAX_JOYSTICK_BUTTONS]; // 426
   int32_t fd;                                      // 522: open descriptor, -1 when closed
} __attribute__((packed)) hw_joystick_info_t;

static_assert(sizeof(hw_joystick_info_t) == 526, "hw_joystick_info_t must be 526 bytes");
static_assert(offsetof(hw_joystick_info_t, uid) == 132, "uid at 132");
static_assert(offsetof(hw_joystick_info_t, axesValues) == 138, "axesValues at 138");
static_assert(offsetof(hw_joystick_info_t, buttonsValuesPrev) == 426, "buttonsValuesPrev at 426");
static_assert(offsetof(hw_joystick_info_t, fd) == 522, "fd at 522");

#ifdef __cplusplus
extern "C" {
#endif

// Joystick records are process-global (hardware_get_joystick_info). A rebuild of the list forgets
// open descriptors without closing them: close the joysticks first. Enumeration and open block only
// for the device files.
void hardware_enum_joystick_interfaces(void); // (re)builds the list in device-number order
int hardware_get_joystick_interfaces_count(void);
hw_joystick_info_t* hardware_get_joystick_info(int index); // null outside 0 .. count-1
int hardware_open_joystick(int index);                     // 1 open (also when it already was), 0 failure
void hardware_close_joystick(int index);    // closing a closed one is a soft error; unknown index: nothing
int hardware_is_joystick_opened(int index); // 1/0, 0 for an unknown index
// Reads events for about miliSec milliseconds (it blocks that long); number of events applied,
// -1 for a closed or unknown joystick or a read error (which closes it).
int hardware_read_joystick(int index, int miliSec);

// Opens a serial port raw at a baud rate of 2400 .. 115200 (any other rate: 57600); the
// descriptor belongs to the caller; -1 on failure.
int hardware_open_serial_port(const char* szPortName, long baudRate);
int hardware_configure_serial(void); // always 1
#ifdef __cplusplus
} // extern "C"
#endif

// ============================================================================================
// GPIO buttons and LEDs
// ============================================================================================
// Buttons Menu 23, Back 24, Plus 22, Minus 27, quick actions QA1 17, QA2 4 and 25, QA3 18,
// QAPLUS 16, QAMINUS 20 (pull-down inputs); type pin 19; buzzer 26, status LED 5, recording LED
// 21 (outputs). Sysfs GPIO, and "gpio -g mode" for the pull resistors. The caller's main loop
// drives sampling and LED patterns through hardware_loop().

#define GPIO_PIN_MENU          23
#define GPIO_PIN_BACK          24
#define GPIO_PIN_PLUS          22
#define GPIO_PIN_MINUS         27
#define GPIO_PIN_QA1           17
#define GPIO_PIN_QA2           4
#define GPIO_PIN_QA2_2         25
#define GPIO_PIN_QA3           18
#define GPIO_PIN_QAPLUS        16
#define GPIO_PIN_QAMINUS       20
#define GPIO_PIN_DETECT_TYPE   19
#define GPIO_PIN_BUZZER        26
#define GPIO_PIN_LED_ERROR     5
#define GPIO_PIN_RECORDING_LED 21

#define KEY_LONG_PRESS_MS      800
#define KEY_LONG_LONG_PRESS_MS 2400

#ifdef __cplusplus
extern "C" {
#endif

// Pin set-up blocks for the sysfs writes and the "gpio -g mode" shells; no function here sleeps.
// The key queries read what the last loop round saw (0 before set-up) and cannot fail.
int init_hardware(void);                 // 1 when every export and direction step succeeded, else 0 (logged)
int init_hardware_only_status_led(void); // type pin only; 1/0
void hardware_release(void);             // unexports every pin; failures are ignored

void keyboard_loop(void);             // samples the buttons once (once set up)
void hardware_loop(void);             // samples the buttons, then plays the LED patterns
void hardware_swap_buttons(int swap); // non-zero: Plus and Minus exchange meaning

int isKeyMenuPressed(void);
int isKeyBackPressed(void);
int isKeyPlusPressed(void);
int isKeyMinusPressed(void);
int isKeyMenuLongPressed(void);
int isKeyPlusLongPressed(void);
int isKeyMinusLongPressed(void);
int isKeyPlusLongLongPressed(void);
int isKeyMinusLongLongPressed(void);
int isKeyQA1Pressed(void);
int isKeyQA2Pressed(void);
int isKeyQA3Pressed(void);

// Non-zero arguments read as presses until the next loop round.
void hardware_override_keys(int menu, int back, int plus, int minus);
// Keys held now count as released-and-unpressed: a press and a long press need a new push.
void hardware_ResetLongPressStatus(void);
// Presses read as none until any key is released.
void hardware_blockCurrentPressedKeys(void);

// The recording LED (written through sysfs at once; blinking is played by hardware_loop).
void hardware_recording_led_set_off(void);
void hardware_recording_led_set_on(void);
void hardware_recording_led_set_blinking(void);
#ifdef __cplusplus
} // extern "C"
#endif
