// Controller (ground station) settings: the record with its defaults, the text file
// "config/controller_settings.cfg" (reader with fall-backs and repairs, writer), detection of the
// serial ports present (/dev/serial0, /dev/ttyUSB0..9, probing with "ls /dev/serial/by-id" and
// "lsusb" through the shell gateway) and the history of every serial adapter ever seen.
// Single-threaded: plain process-global state, no locks. Nothing sleeps; the file functions block
// for the file, the serial port detection while its probe commands run.
#pragma once

#include <assert.h> // static_assert in C11
#include <stdint.h>

#define CONTROLLER_SETTINGS_FILE        "config/controller_settings.cfg"
#define CONTROLLER_SETTINGS_VERSION_TAG "vIV.3"
#define MAX_SERIAL_PORTS                10
#define DEFAULT_SERIAL_BAUDRATE         57600

typedef struct
{
   char szPortName[64]; // device path, zero-terminated
   int baudRate;        // bits per second; 57600 when unknown
   int usage;           // 0..4, given by the programs using the port; 0 for a new port
   int supported;       // 1 when the adapter is of a supported kind
} t_ControllerSerialPortInfo;

// Fields in record order. The lettered values are carried for the controller programs that give
// them a meaning; the comment names the line of the settings file that holds each.
typedef struct
{
   int valueA;  // line 3
   int valueB;  // line 4
   int valueC;  // line 5
   int valueD1; // line 6
   int valueD2;
   int valueD3;
   int priorityValue1;  // line 7, -18..0
   int priorityLevel1;  // line 8
   int priorityValue2;  // line 7, -16..0
   int priorityValue3;  // line 7, -18..0
   int priorityLevel2;  // line 8
   int videoUsbEnabled; // "video_usb:" line
   int videoUsbPort;
   int videoUsbSize;
   int videoEthEnabled; // "video_eth:" line
   int videoEthPort;
   int videoEthSize;
   int telemUsbEnabled; // "telem_usb:" line
   int telemUsbPort;
   int telemUsbSize;
   int valueE1; // line 13
   int valueE2;
   int valueF1; // line 14, 1..255
   int valueF2;
   int serialPortsCount;
   int serialPortsHistoryCount;
   t_ControllerSerialPortInfo serialPorts[MAX_SERIAL_PORTS];
   t_ControllerSerialPortInfo serialPortsHistory[MAX_SERIAL_PORTS];
   int valueG;  // line 2
   int valueH1; // line 15, 10..30
   int valueH2;
   int valueI1; // line 16
   int valueI2;
   int valueJ;          // line 19
   uint32_t ethAddress; // line 19; IPv4 address, first octet in the most significant byte
   int valueK;          // line 21
   int valueL1;         // line 22, 0..2
   int valueL2;         // line 22, 0..1
   int valueM;          // line 23, 1..50
} t_ControllerSettings;

static_assert(sizeof(t_ControllerSerialPortInfo) == 76, "serial port entry layout");

#ifdef __cplusplus
extern "C" {
#endif

// Sets the defaults (empty serial tables) and logs it.
void reset_ControllerSettings(void);
// 1 when the file was read (completely or not), 0 when it is missing or carries another tag
// (the defaults are set then).
int load_ControllerSettings(void);
// Merges the ports into the history, then writes the file. 1 written, 0 the file cannot be created.
int save_ControllerSettings(void);
// The process-global record, changed in place by the caller; loads it on first use.
t_ControllerSettings* get_ControllerSettings(void);

// Rebuilds the serial port table from the devices present, taking speed and use from the history
// (runs the probe commands).
void populate_ControllerSerialPorts(void);
// Merges the serial port table into the history (by port path).
void update_ControllerSerialPortsHistory(void);
// Short display name of a port ("0", "1", "USB-N", or empty); static buffer, overwritten by the next call.
char* get_ControllerSerialPortName(int index);
// Entry of the serial port table (inside the process-global record), or null outside
// 0 .. serialPortsCount-1.
t_ControllerSerialPortInfo* get_ControllerSerialPortInfo(int index);
#ifdef __cplusplus
} // extern "C"
#endif
