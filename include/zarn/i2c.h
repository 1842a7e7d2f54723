// I2C bus and device discovery: lists the busses /dev/i2c-N (N in 0-3, 10-13, 20-23, at most ten),
// probes each address 0x03-0x77 with the "i2cdetect" tool through the shell gateway, remembers which
// addresses answered and names the known add-on devices (cameras, RC input, extender, INA219 sensors).
// Resources: /dev/i2c-N (access check only), child shells running i2cdetect, tr and sed.
// Single-threaded: the bus table is process-global and unguarded. The enumerating functions block
// while the probe commands run; nothing sleeps.
#pragma once

#include <assert.h> // static_assert in C11
#include <stddef.h>
#include <stdint.h>

typedef struct
{
   int32_t busNumber;    // N of /dev/i2c-N
   char szName[32];      // "i2c-N"
   uint8_t devices[128]; // 1 at index A when a device answered at the 7-bit address A
} __attribute__((packed)) hw_i2c_bus_info_t;

static_assert(sizeof(hw_i2c_bus_info_t) == 164, "hw_i2c_bus_info_t must be 164 bytes");
static_assert(offsetof(hw_i2c_bus_info_t, devices) == 36, "hw_i2c_bus_info_t.devices at offset 36");

#define I2C_MAX_BUSSES 10

#ifdef __cplusplus
extern "C" {
#endif

// Lists and probes the busses once per process; later calls do nothing.
void hardware_enumerate_i2c_busses(void);
// Enumerates if that never ran; otherwise re-probes the camera addresses 0x0F, 0x36, 0x3B on every
// recorded bus. Marks are only added.
void hardware_recheck_i2c_cameras(void);

// These two never trigger an enumeration. The record returned lives in the process-global bus
// table (valid for the life of the process, changed by later probes); null for an index out of range.
int hardware_get_i2c_busses_count(void);
hw_i2c_bus_info_t* hardware_get_i2c_bus_info(int busIndex);

// 1 when any recorded bus has a device at the 7-bit address; 0 for addresses outside 0..0x7F.
// Enumerates first if needed.
int hardware_has_i2c_device_id(int address);
// Bus number of the first recorded bus with a device at the address, -1 when none or out of range.
// Enumerates first if needed.
int hardware_get_i2c_device_bus_number(int address);

// 1 for the addresses of the system's known add-on devices, else 0.
int hardware_is_known_i2c_device(int address);
// Writes the device name ("Camera HDMI", "Unknown", ...) into szOutput (at least 22 bytes); nothing for null.
void hardware_get_i2c_device_name(int address, char* szOutput);

// Pure parser of one probe answer (the hexadecimal word list the probe command prints) for the address
// range first..last, which lies in one i2cdetect row. Writes each address found into outAddresses
// (at most maxAddresses entries) and returns how many were found. Reads at most length bytes.
int hardware_i2c_parse_probe_answer(const char* answer, int length, int first, int last, int* outAddresses,
                                    int maxAddresses);
#ifdef __cplusplus
} // extern "C"
#endif
