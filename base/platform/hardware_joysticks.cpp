// Joysticks (input event devices) and serial ports: discovery, reading and port settings.
#include <zarn/hardware.h>

#include <errno.h>
#include <fcntl.h>
#include <linux/joystick.h>
#include <stdio.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <zarn/base.h>
#include "core/byte_order.h"
#include <zarn/config.h>
#include <zarn/hw_procs.h>
#include "platform/hardware_internal.h"

hw_joystick_info_t s_HardwareJoystickInfo[MAX_JOYSTICK_INTERFACES];
int s_iHardwareJoystickCount = 0;

static void _joystick_clear_record(hw_joystick_info_t* pInfo)
{
   pInfo->deviceIndex = JOYSTICK_EMPTY_INDEX;
   pInfo->szName[0] = 0;
   pInfo->uid = 0;
   pInfo->countAxes = 0;
   pInfo->countButtons = 0;
}

void hardware_enum_joystick_interfaces()
{
   log_line("------------------------------------------------------------------------");
   log_line("|  HW: Enumerating hardware HID interfaces...                          |");
   s_iHardwareJoystickCount = 0;

   for ( int n = 0; n < MAX_JOYSTICK_INTERFACES; n++ )
   {
      hw_joystick_info_t* pInfo = &s_HardwareJoystickInfo[s_iHardwareJoystickCount];
      _joystick_clear_record(pInfo);
      char szDevice[64];
      snprintf(szDevice, sizeof(szDevice), "/dev/input/js%d", n);
      if ( 0 != access(szDevice, R_OK) )
         continue;

      char szName[256];
      uint32_t uVersion = 0;
      uint8_t uAxes = 0;
      uint8_t uButtons = 0;
      int fd = open(szDevice, O_RDONLY | O_NONBLOCK);
      if ( ioctl(fd, JSIOCGNAME(sizeof(szName)), szName) < 0 )
         strcpy(szName, "Unknown");
      szName[sizeof(szName) - 1] = 0;
      if ( ioctl(fd, JSIOCGVERSION, &uVersion) < 0 )
      {
         uVersion = 0;
         log_softerror_and_alarm("Error to query for joystick UID");
      }
      if ( ioctl(fd, JSIOCGAXES, &uAxes) < 0 )
      {
         uAxes = 0;
         log_softerror_and_alarm("Error to query for joystick axes");
      }
      if ( ioctl(fd, JSIOCGBUTTONS, &uButtons) < 0 )
      {
         uButtons = 0;
         log_softerror_and_alarm("Error to query for joystick buttons");
      }
      if ( fd >= 0 )
         close(fd);

      if ( uAxes > MAX_JOYSTICK_AXES )
         uAxes = MAX_JOYSTICK_AXES;
      if ( uButtons > MAX_JOYSTICK_BUTTONS )
         uButtons = MAX_JOYSTICK_BUTTONS;
      // Two controllers of the same model under the same driver get the same UID.
      uint32_t uid = uVersion;
      for ( uint32_t j = 0; 0 != szName[j]; j++ )
         uid += j * (uint32_t)(unsigned char)szName[j];

      pInfo->deviceIndex = (uint32_t)n;
      size_t uNameLength = strnlen(szName, sizeof(pInfo->szName) - 1);
      memcpy(pInfo->szName, szName, uNameLength);
      pInfo->szName[uNameLength] = 0;
      pInfo->uid = uid;
      pInfo->countAxes = uAxes;
      pInfo->countButtons = uButtons;
      memset(pInfo->axesValues, 0, sizeof(pInfo->axesValues));
      memset(pInfo->buttonsValues, 0, sizeof(pInfo->buttonsValues));
      pInfo->fd = -1;
      log_line("|  Found joystick interface %s: Name: %s, UID: %u, has %d axes and %d buttons.", szDevice, szName, uid,
               (int)uAxes, (int)uButtons);
      s_iHardwareJoystickCount++;
   }

   log_line("|  HW: Enumerating hardware HID interfaces result: found %d interfaces. |", s_iHardwareJoystickCount);
   log_line("------------------------------------------------------------------------");
}

int hardware_get_joystick_interfaces_count()
{
   return s_iHardwareJoystickCount;
}

hw_joystick_info_t* hardware_get_joystick_info(int index)
{
   if ( index < 0 || index >= s_iHardwareJoystickCount )
      return NULL;
   return &s_HardwareJoystickInfo[index];
}

int hardware_open_joystick(int index)
{
   hw_joystick_info_t* pInfo = hardware_get_joystick_info(index);
   if ( NULL == pInfo || JOYSTICK_EMPTY_INDEX == pInfo->deviceIndex )
      return 0;
   const int n = (int)pInfo->deviceIndex;
   if ( pInfo->fd >= 0 )
   {
      log_softerror_and_alarm("HW: Opening HID interface /dev/input/js%d (it's already opened)", n);
      return 1;
   }
   char szDevice[64];
   snprintf(szDevice, sizeof(szDevice), "/dev/input/js%d", n);
   if ( 0 != access(szDevice, R_OK) )
   {
      log_softerror_and_alarm("HW: Failed to access HID interface /dev/input/js%d !", n);
      return 0;
   }
   // Any descriptor counts, 0 included (a program started with stdin closed gets 0 here).
   pInfo->fd = open(szDevice, O_RDONLY | O_NONBLOCK);
   if ( pInfo->fd >= 0 )
   {
      log_line("HW: Opened HID interface /dev/input/js%d;", n);
      return 1;
   }
   log_softerror_and_alarm("HW: Failed to open HID interface /dev/input/js%d !", n);
   pInfo->fd = -1;
   return 0;
}

void hardware_close_joystick(int index)
{
   hw_joystick_info_t* pInfo = hardware_get_joystick_info(index);
   if ( NULL == pInfo )
      return;
   if ( -1 != pInfo->fd )
   {
      close(pInfo->fd);
      pInfo->fd = -1;
      log_line("HW: Closed HID interface /dev/input/js%d;", (int)pInfo->deviceIndex);
   }
   else
      log_softerror_and_alarm("HW: Closing HID interface /dev/input/js%d (it's already closed)",
                              (int)pInfo->deviceIndex);
}

int hardware_is_joystick_opened(int index)
{
   hw_joystick_info_t* pInfo = hardware_get_joystick_info(index);
   return (NULL != pInfo && -1 != pInfo->fd) ? 1 : 0;
}

int hardware_read_joystick(int index, int miliSec)
{
   hw_joystick_info_t* pInfo = hardware_get_joystick_info(index);
   if ( NULL == pInfo || JOYSTICK_EMPTY_INDEX == pInfo->deviceIndex || -1 == pInfo->fd )
      return -1;
   memcpy(pInfo->axesValuesPrev, pInfo->axesValues, sizeof(pInfo->axesValues));
   memcpy(pInfo->buttonsValuesPrev, pInfo->buttonsValues, sizeof(pInfo->buttonsValues));

   // The wait is summed from the steps between clock reads, so it works across the wrap of the
   // 32-bit microsecond clock and a wait longer than one wrap (about 71 minutes) ends too.
   const uint64_t uBudgetMicros = (miliSec > 0) ? (uint64_t)miliSec * 1000 : 0;
   uint32_t uLast = get_current_timestamp_micros();
   uint64_t uElapsed = 0;
   int iCount = 0;
   while ( true )
   {
      const uint32_t uNow = get_current_timestamp_micros();
      uElapsed += (uint32_t)(uNow - uLast);
      uLast = uNow;
      if ( uElapsed >= uBudgetMicros )
         break;
      hardware_sleep_micros(200);
      uint8_t uBuffer[64];
      ssize_t iRead = read(pInfo->fd, uBuffer, sizeof(uBuffer));
      if ( iRead <= 0 )
      {
         if ( 0 == iRead || EAGAIN == errno || EWOULDBLOCK == errno || EINTR == errno )
            continue;
         log_softerror_and_alarm("Error on reading joystick data, joystick index: %d, error: %d", index, errno);
         hardware_close_joystick(index);
         return -1;
      }
      // Event: time (uint32, ignored), value (int16), type (uint8, init flag 0x80), number (uint8).
      for ( ssize_t i = 0; i + 8 <= iRead; i += 8 )
      {
         const uint8_t* pEvent = &uBuffer[i];
         int16_t iValue = (int16_t)load_le16(pEvent + 4);
         uint8_t uType = pEvent[6] & (uint8_t)~JS_EVENT_INIT;
         uint8_t uNumber = pEvent[7];
         if ( uNumber >= MAX_JOYSTICK_AXES )
            continue;
         if ( JS_EVENT_BUTTON == uType )
         {
            pInfo->buttonsValues[uNumber] = iValue;
            iCount++;
         }
         else if ( JS_EVENT_AXIS == uType )
         {
            pInfo->axesValues[uNumber] = iValue;
            iCount++;
         }
      }
   }
   return iCount;
}

static speed_t _serial_speed(long baudRate)
{
   switch ( baudRate )
   {
      case 2400: return B2400;
      case 4800: return B4800;
      case 9600: return B9600;
      case 19200: return B19200;
      case 38400: return B38400;
      case 57600: return B57600;
      case 115200: return B115200;
      default: return B57600;
   }
}

int hardware_open_serial_port(const char* szPortName, long baudRate)
{
   int fd = (NULL == szPortName) ? -1 : open(szPortName, O_RDWR | O_NOCTTY | O_NONBLOCK);
   if ( fd < 0 )
   {
      log_softerror_and_alarm("Failed to open serial port %s", (NULL == szPortName) ? "(null)" : szPortName);
      return -1;
   }
   struct termios options;
   memset(&options, 0, sizeof(options));
   tcgetattr(fd, &options);
   cfmakeraw(&options);
   cfsetospeed(&options, _serial_speed(baudRate));
   cfsetispeed(&options, B0); // input speed follows the output speed
   options.c_cflag &= ~(tcflag_t)(CRTSCTS | CSIZE | CSTOPB | PARENB);
   options.c_cflag |= CS8 | CLOCAL;
   options.c_lflag &= ~(tcflag_t)ECHO;
   options.c_iflag = IGNBRK | IXANY;
   tcsetattr(fd, TCSANOW, &options);
   log_line("Opened serial port %s with baudrate %ld bps.", szPortName, baudRate);
   return fd;
}

int hardware_configure_serial()
{
   return 1;
}
