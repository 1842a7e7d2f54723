// The supported adapter drivers: one row each. A new driver is one row here; discovery
// (hardware_nics.cpp) and the descriptions below read nothing else.
#include <zarn/hardware.h>

#include <string.h>

#include "platform/hardware_internal.h"

// name: as the kernel's uevent reports it; vendor: the record's description and the card type's
// text; typeAndDriver: card type code (low byte) and driver code (second byte), stored in the
// NIC info file; driverText: the driver code's text, null where the code has none ("N/A").
static const hw_supported_driver_t s_SupportedDrivers[] = {
   {"rtl88xxau", "Realtek", 0x0403, "rtl88xxau"}, {"rtl88XXau", "Realtek", 0x0403, "rtl88xxau"},
   {"8812au", "Realtek", 0x0603, "8812au"},       {"rtl8812au", "Realtek", 0x0503, "rtl8812au"},
   {"rtl88x2bu", "Realtek", 0x0703, NULL},        {"rt2800usb", "Ralink", 0x0101, "rt2800usb"},
   {"mt7601u", "Mediatek", 0x0304, "mt7601u"},    {"ath9k_htc", "Atheros", 0x0002, "ath9k_htc"},
};

extern "C" const hw_supported_driver_t* hardware_find_supported_driver(const char* szName)
{
   if ( NULL == szName )
      return NULL;
   for ( const hw_supported_driver_t& drv : s_SupportedDrivers )
      if ( 0 == strcmp(drv.szName, szName) )
         return &drv;
   return NULL;
}

extern "C" char* hardware_get_nic_type_description(int typeAndDriver)
{
   static char s_szNICTypeDescription[256];
   const char* szText = "N/A";
   for ( const hw_supported_driver_t& drv : s_SupportedDrivers )
      if ( (drv.typeAndDriver & 0xFF) == (typeAndDriver & 0xFF) )
      {
         szText = drv.szVendor;
         break;
      }
   hardware_copy_text(s_szNICTypeDescription, sizeof(s_szNICTypeDescription), szText);
   return s_szNICTypeDescription;
}

extern "C" char* hardware_get_nic_driver_description(int typeAndDriver)
{
   static char s_szNICDriverDescription[256];
   const char* szText = "N/A";
   for ( const hw_supported_driver_t& drv : s_SupportedDrivers )
      if ( (NULL != drv.szDriverText) && (((drv.typeAndDriver >> 8) & 0xFF) == ((typeAndDriver >> 8) & 0xFF)) )
      {
         szText = drv.szDriverText;
         break;
      }
   hardware_copy_text(s_szNICDriverDescription, sizeof(s_szNICDriverDescription), szText);
   return s_szNICDriverDescription;
}
