// State shared by the files of the hardware module; not part of the public interface.
#pragma once

#include <zarn/hardware.h>

#include <stddef.h>
#include <string.h>

// Joysticks found by the last enumeration; the button set-up clears the count.
extern hw_joystick_info_t s_HardwareJoystickInfo[MAX_JOYSTICK_INTERFACES];
extern int s_iHardwareJoystickCount;

// The radio interface list (hardware_nics.cpp enumerates it, hardware_nic_file.cpp stores it,
// hardware_nic_queries.cpp looks into it) and the USB ports its adapters were found on.
extern hw_nic_info_t sNICs[MAX_RADIO_INTERFACES];
extern int s_iNICsCount;
extern int s_HardwareNICsEnumeratedOnce;
extern int usbPortsUsed[10];
extern int usbSubPortsUsed[10][10];
// Capture handles of the list's records, kept beside them where a pointer does not fit the
// record's 32-bit field (see hw_nic_info_t.captureHandle).
extern void* s_pNICCaptureHandles[MAX_RADIO_INTERFACES];
constexpr bool kCaptureHandleFitsRecord = sizeof(void*) <= sizeof(uint32_t);

// A supported adapter driver: one row of the table in hardware_nic_drivers.cpp.
struct hw_supported_driver_t
{
   const char* szName;       // the driver as /sys/class/net/X/device/uevent names it
   const char* szVendor;     // description of the adapter; text of its card type code
   int typeAndDriver;        // card type code (low byte), driver code (second byte)
   const char* szDriverText; // text of the driver code; null: "N/A"
};
// The row of a driver name, or null when the driver is not supported.
extern "C" const hw_supported_driver_t* hardware_find_supported_driver(const char* szName);

inline constexpr const char* kNICsFile = "config/current_nics.cfg";
inline constexpr const char* kNICsSeparator = "=================================================================";

// Copies at most destSize - 1 characters of szSrc (null: "") and terminates; nothing for size 0.
inline void hardware_copy_text(char* szDest, int destSize, const char* szSrc)
{
   if ( destSize <= 0 )
      return;
   if ( NULL == szSrc )
      szSrc = "";
   strncpy(szDest, szSrc, destSize - 1);
   szDest[destSize - 1] = 0;
}
