// Hardware layer. Sections: joysticks and serial ports; GPIO buttons and LEDs; board, role and camera
// detection; radio interfaces and the NIC info file.
#include "base/hardware.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/joystick.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "base/base.h"
#include "base/config.h"
#include "base/gpio.h"
#include "base/hw_procs.h"
#include "base/i2c.h"

// ============================================================================================
// Joysticks and serial ports
// ============================================================================================

hw_joystick_info_t s_HardwareJoystickInfo[MAX_JOYSTICK_INTERFACES];
// Number of leading records of s_HardwareJoystickInfo that are filled. hardware_get_joystick_info
// refuses an index at or above it, so setting it to 0, as the two init functions do, hides every
// joystick until the next enumeration.
int s_iHardwareJoystickCount = 0;

// Leaves fd and the value arrays alone: a cleared slot is recognised by JOYSTICK_EMPTY_INDEX,
// which the open and read functions test before they use the descriptor.
static void _joystick_clear_record(hw_joystick_info_t* pInfo)
{
   pInfo->deviceIndex = JOYSTICK_EMPTY_INDEX;
   pInfo->szName[0] = 0;
   pInfo->uid = 0;
   pInfo->countAxes = 0;
   pInfo->countButtons = 0;
}

// Probes /dev/input/js0 upwards and packs what it finds at the front of the table, so the table
// index and the device number can differ: with js0 missing and js1 present, record 0 has
// deviceIndex 1. Each record's fd is set to -1 without a close, so a joystick that is open has to
// be closed before this runs again.
void hardware_enum_joystick_interfaces()
{
   log_line("------------------------------------------------------------------------");
   log_line("|  HW: Enumerating hardware HID interfaces...                          |");
   s_iHardwareJoystickCount = 0;

   for ( int n = 0; n < MAX_JOYSTICK_INTERFACES; n++ )
   {
      // The slot is chosen by the count, not by n. The count never passes n, so the index stays
      // inside the table; a slot cleared for a device that turns out to be missing is reused for
      // the next one.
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
      // When the open failed, fd is -1 and every query below fails too. The device is then still
      // listed, under the name "Unknown" and with 0 axes and 0 buttons.
      if ( ioctl(fd, JSIOCGNAME(sizeof(szName)), szName) < 0 )
         strcpy(szName, "Unknown");
      // The buffer gets a terminator of its own, because a device name as long as the buffer need
      // not come back terminated, and the UID loop below runs until it meets a zero.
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

      // The counts are limited before they are stored, so that code looping up to countAxes or
      // countButtons stays within the limits of the table.
      if ( uAxes > MAX_JOYSTICK_AXES )
         uAxes = MAX_JOYSTICK_AXES;
      if ( uButtons > MAX_JOYSTICK_BUTTONS )
         uButtons = MAX_JOYSTICK_BUTTONS;
      // Two controllers of the same model under the same driver get the same UID.
      uint32_t uid = uVersion;
      // The UID is the driver version plus each character times its position, with unsigned wrap.
      // For version 256 and the name "AB" it is 256 + 0*65 + 1*66 = 322. The first character adds
      // nothing. Changing this sum would change the UID of every known controller.
      for ( uint32_t j = 0; 0 != szName[j]; j++ )
         uid += j * (uint32_t)(unsigned char)szName[j];

      pInfo->deviceIndex = (uint32_t)n;
      // The record's name may be shorter than the one queried; the UID above was computed from the
      // full text, so cutting the name here does not affect it.
      size_t uNameLength = strnlen(szName, sizeof(pInfo->szName) - 1);
      memcpy(pInfo->szName, szName, uNameLength);
      pInfo->szName[uNameLength] = 0;
      pInfo->uid = uid;
      pInfo->countAxes = uAxes;
      pInfo->countButtons = uButtons;
      memset(pInfo->axesValues, 0, sizeof(pInfo->axesValues));
      memset(pInfo->buttonsValues, 0, sizeof(pInfo->buttonsValues));
      // Enumeration queries the device and closes it again; -1 marks the record as closed until
      // hardware_open_joystick is called.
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

// Returns a pointer into the static table, not a copy, so it shows the values of the latest
// hardware_read_joystick and is overwritten by a new enumeration.
hw_joystick_info_t* hardware_get_joystick_info(int index)
{
   if ( index < 0 || index >= s_iHardwareJoystickCount )
      return NULL;
   return &s_HardwareJoystickInfo[index];
}

// Returns 1 when the joystick is open afterwards, which includes one that was open already, and 0
// for a bad index, an empty record or a device that cannot be accessed or opened. The descriptor
// is non-blocking, which the timed loop in hardware_read_joystick depends on.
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

// Also called by hardware_read_joystick after a read error, so a caller may find the joystick
// closed without having closed it. Closing twice does no more than log, since fd is already -1.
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

// Collects events for the whole of miliSec rather than returning at the first one, and gives the
// number of axis and button events stored, or -1 when the joystick is not open or the read failed.
// With miliSec at 0 or below the loop body never runs and the result is 0.
int hardware_read_joystick(int index, int miliSec)
{
   hw_joystick_info_t* pInfo = hardware_get_joystick_info(index);
   if ( NULL == pInfo || JOYSTICK_EMPTY_INDEX == pInfo->deviceIndex || -1 == pInfo->fd )
      return -1;
   // The state before this call is kept as the previous one, so comparing the two sets of arrays
   // shows what changed during the call. It happens even when no event arrives, which makes both
   // sets equal.
   memcpy(pInfo->axesValuesPrev, pInfo->axesValues, sizeof(pInfo->axesValues));
   memcpy(pInfo->buttonsValuesPrev, pInfo->buttonsValues, sizeof(pInfo->buttonsValues));

   // The wait is measured as elapsed time, so it works across the wrap of the microsecond clock.
   const uint64_t uBudgetMicros = (miliSec > 0) ? (uint64_t)miliSec * 1000 : 0;
   const uint32_t uStart = get_current_timestamp_micros();
   int iCount = 0;
   // The subtraction is done in 32 bits and only then widened. With a start of 0xFFFFFF00 and a
   // clock that has wrapped to 0x100, the difference is 0x200, that is 512 microseconds.
   while ( (uint64_t)(uint32_t)(get_current_timestamp_micros() - uStart) < uBudgetMicros )
   {
      // The descriptor does not block, so without this pause the loop would spin at full load for
      // the whole wait.
      hardware_sleep_micros(200);
      uint8_t uBuffer[64];
      ssize_t iRead = read(pInfo->fd, uBuffer, sizeof(uBuffer));
      if ( iRead <= 0 )
      {
         // No data yet or an interrupted call is normal on a non-blocking descriptor and leads to
         // another try. The test for 0 stands first because errno has no meaning for that result.
         // Other errors, such as an unplugged device, close the joystick.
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
         // The value is put together from its low and high byte and then read as signed: bytes
         // 0x00 0x80 give 0x8000, which is -32768.
         int16_t iValue = (int16_t)(uint16_t)(pEvent[4] | (pEvent[5] << 8));
         // With the init flag masked off, the events the driver sends after an open to report the
         // current state are stored and counted like real changes.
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

// A rate outside this list falls back to 57600. The caller gets no sign of it, and the log line in
// hardware_open_serial_port shows the rate that was asked for.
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

// Returns the open descriptor, which the caller owns and has to close, or -1. The port stays in
// non-blocking mode, so a read without data returns at once. O_NOCTTY keeps the port from becoming
// the controlling terminal of the process.
int hardware_open_serial_port(const char* szPortName, long baudRate)
{
   int fd = (NULL == szPortName) ? -1 : open(szPortName, O_RDWR | O_NOCTTY | O_NONBLOCK);
   if ( fd < 0 )
   {
      log_softerror_and_alarm("Failed to open serial port %s", (NULL == szPortName) ? "(null)" : szPortName);
      return -1;
   }
   struct termios options;
   // Zeroed first, so that the structure has defined contents even if tcgetattr does not fill it.
   memset(&options, 0, sizeof(options));
   tcgetattr(fd, &options);
   cfmakeraw(&options);
   cfsetospeed(&options, _serial_speed(baudRate));
   cfsetispeed(&options, B0); // input speed follows the output speed
   // Sets 8 data bits, no parity, one stop bit and no hardware flow control. CSIZE has to be
   // cleared before CS8 is set, because the size is a field of several bits. CLOCAL makes the port
   // ignore the modem control lines.
   options.c_cflag &= ~(tcflag_t)(CRTSCTS | CSIZE | CSTOPB | PARENB);
   options.c_cflag |= CS8 | CLOCAL;
   options.c_lflag &= ~(tcflag_t)ECHO;
   // A plain assignment, not an added flag: it replaces the input flags left by cfmakeraw, so it
   // has to come after that call.
   options.c_iflag = IGNBRK | IXANY;
   tcsetattr(fd, TCSANOW, &options);
   log_line("Opened serial port %s with baudrate %ld bps.", szPortName, baudRate);
   return fd;
}

int hardware_configure_serial()
{
   return 1;
}

// ============================================================================================
// GPIO buttons and LEDs
// ============================================================================================

// Per key: time stamp of the sample in which it went down (0 while up), the event flag of the
// current loop round, and the raw value of the previous sample.
static uint32_t keyMenuDownStartTime, keyBackDownStartTime, keyPlusDownStartTime, keyMinusDownStartTime;
static uint32_t keyQA1DownStartTime, keyQA2DownStartTime, keyQA22DownStartTime, keyQA3DownStartTime;
static uint32_t keyQAPlusDownStartTime, keyQAMinusDownStartTime;
static int sKeyMenuPressed, sKeyBackPressed, sKeyPlusPressed, sKeyMinusPressed;
static int sKeyQA1Pressed, sKeyQA2Pressed, sKeyQA22Pressed, sKeyQA3Pressed, sKeyQAPlusPressed, sKeyQAMinusPressed;
static int sLastReadMenu, sLastReadBack, sLastReadPlus, sLastReadMinus;
static int sLastReadQA1, sLastReadQA2, sLastReadQA22, sLastReadQA3, sLastReadQAPlus, sLastReadQAMinus;

// Start time of the LED blinking that follows an init; 0 means that this phase is over or was
// never started. _hardware_leds_loop sets it back to 0.
static uint32_t initSequenceTimeStart = 0;
// Levels of the quick-action pins at the end of init_hardware. The isKeyQA functions accept a
// press only where this is 0, so a pin that read 1, or -1 because it could not be read, never
// reports a press.
static int sInitialReadQA1, sInitialReadQA2, sInitialReadQA22, sInitialReadQA3, sInitialReadQAPlus, sInitialReadQAMinus;
// While set, keyboard_loop discards every press. It is raised by hardware_blockCurrentPressedKeys
// and dropped when a key that was down is seen up.
static int s_bBlockCurrentPressedKeys = 0;
// When non-zero, Plus and Minus trade places in the isKey functions only; sampling and the stored
// flags stay tied to the physical pins.
static int s_ihwSwapButtons = 0;
static int s_isRecordingLedOn = 0;
static int s_isRecordingLedBlinking = 0;
static uint32_t s_TimeLastRecordingLedBlink = 0;

// Ties a pin to the three variables that hold its state, so that sampling, blocking and reset can
// loop over the keys while the isKey functions read the variables by name.
typedef struct
{
   int pin;
   uint32_t* pDownStartTime;
   int* pPressed;
   int* pLastRead;
} t_hw_key;

// Sampling order: Menu, Back, Plus, Minus, QA1, QA2, QA2_2, QA3, then QAPLUS and QAMINUS. The
// first eight are the keys that reset and blocking act on.
static const t_hw_key s_hwKeys[] = {
   {GPIO_PIN_MENU, &keyMenuDownStartTime, &sKeyMenuPressed, &sLastReadMenu},
   {GPIO_PIN_BACK, &keyBackDownStartTime, &sKeyBackPressed, &sLastReadBack},
   {GPIO_PIN_PLUS, &keyPlusDownStartTime, &sKeyPlusPressed, &sLastReadPlus},
   {GPIO_PIN_MINUS, &keyMinusDownStartTime, &sKeyMinusPressed, &sLastReadMinus},
   {GPIO_PIN_QA1, &keyQA1DownStartTime, &sKeyQA1Pressed, &sLastReadQA1},
   {GPIO_PIN_QA2, &keyQA2DownStartTime, &sKeyQA2Pressed, &sLastReadQA2},
   {GPIO_PIN_QA2_2, &keyQA22DownStartTime, &sKeyQA22Pressed, &sLastReadQA22},
   {GPIO_PIN_QA3, &keyQA3DownStartTime, &sKeyQA3Pressed, &sLastReadQA3},
   {GPIO_PIN_QAPLUS, &keyQAPlusDownStartTime, &sKeyQAPlusPressed, &sLastReadQAPlus},
   {GPIO_PIN_QAMINUS, &keyQAMinusDownStartTime, &sKeyQAMinusPressed, &sLastReadQAMinus},
};
// Taken from the table, so a new row is sampled without further changes. The count below it is a
// fixed number instead and relies on the row order.
static const int s_iHwKeysCount = (int)(sizeof(s_hwKeys) / sizeof(s_hwKeys[0]));
static const int s_iHwResettableKeysCount = 8;

// Exports a group of pins, stopping at the first that fails; 1 when all were exported.
static int _gpio_export_group(const int* pPins, int count)
{
   for ( int i = 0; i < count; i++ )
      if ( 0 != GPIOExport(pPins[i]) )
         return 0;
   return 1;
}

// Works like the export group: it stops at the first pin that fails, so the pins after it keep the
// direction they had.
static int _gpio_direction_group(const int* pPins, int count, int out)
{
   for ( int i = 0; i < count; i++ )
      if ( 0 != GPIODirection(pPins[i], out) )
         return 0;
   return 1;
}

// Sysfs has no setting for the pull resistors, so this goes through the gpio command line tool;
// its -g option selects the Broadcom numbering that base/gpio.h uses as well. The pin is made an
// input first, then its pull-down is enabled, so that an open button contact reads 0.
static void _gpio_pull_down(int pin)
{
   char szCommand[64];
   snprintf(szCommand, sizeof(szCommand), "gpio -g mode %d in", pin);
   hw_execute_bash_command_silent(szCommand, NULL);
   snprintf(szCommand, sizeof(szCommand), "gpio -g mode %d down", pin);
   hw_execute_bash_command_silent(szCommand, NULL);
}

// Exports the pins, sets their directions, enables the pull-downs, silences the outputs and takes
// the first reading of the quick-action buttons, in that order. A failing pin does not stop the
// sequence: it is logged and remembered, and the result is then 0 although the remaining steps
// have run.
int init_hardware()
{
   initSequenceTimeStart = get_current_timestamp_ms();
   bool bFailed = false;

   static const int s_iMenuBack[] = {GPIO_PIN_MENU, GPIO_PIN_BACK};
   static const int s_iPlusMinus[] = {GPIO_PIN_PLUS, GPIO_PIN_MINUS};
   static const struct
   {
      int pin;
      const char* szName;
   } s_QuickActions[] = {{GPIO_PIN_QA1, "QA1"}, {GPIO_PIN_QA2, "QA2"},       {GPIO_PIN_QA2_2, "QA2_2"},
                         {GPIO_PIN_QA3, "QA3"}, {GPIO_PIN_QAPLUS, "QAPLUS"}, {GPIO_PIN_QAMINUS, "QAMINUS"}};

   // Export comes before direction throughout, because the kernel creates the gpio<N> folder with
   // its direction and value files only when the pin is exported.
   if ( !_gpio_export_group(s_iMenuBack, 2) )
   {
      log_line("Failed to get GPIO access to pin Menu/Back.");
      bFailed = true;
   }
   if ( !_gpio_export_group(s_iPlusMinus, 2) )
   {
      log_line("Failed to get GPIO access to pin Plus/Minus.");
      bFailed = true;
   }
   for ( const auto& qa : s_QuickActions )
      if ( 0 != GPIOExport(qa.pin) )
      {
         log_line("Failed to get GPIO access to pin %s.", qa.szName);
         bFailed = true;
      }

   if ( !_gpio_direction_group(s_iMenuBack, 2, 0) )
   {
      log_line("Failed set GPIO configuration for pin Menu/Back.");
      bFailed = true;
   }
   if ( !_gpio_direction_group(s_iPlusMinus, 2, 0) )
   {
      log_line("Failed set GPIO configuration for pin Plus/Minus.");
      bFailed = true;
   }
   for ( const auto& qa : s_QuickActions )
   {
      if ( 0 != GPIODirection(qa.pin, 0) )
      {
         log_line("Failed set GPIO configuration for pin %s.", qa.szName);
         bFailed = true;
      }
      if ( 0 != GPIOWrite(qa.pin, 0) )
         log_line("Failed to pull down pin %s", qa.szName);
   }

   if ( 0 != GPIOExport(GPIO_PIN_BUZZER) )
   {
      log_line("Failed to get GPIO access to pin for buzzer.");
      bFailed = true;
   }
   if ( 0 != GPIODirection(GPIO_PIN_BUZZER, 1) )
   {
      log_line("Failed set GPIO configuration for pin buzzer.");
      bFailed = true;
   }

   if ( 0 != GPIOExport(GPIO_PIN_DETECT_TYPE) )
   {
      log_line("Failed to get GPIO access to pin Type.");
      bFailed = true;
   }
   if ( 0 != GPIODirection(GPIO_PIN_DETECT_TYPE, 0) )
   {
      log_line("Failed set GPIO configuration for pin Type.");
      bFailed = true;
   }

   static const int s_iLeds[] = {GPIO_PIN_LED_ERROR, GPIO_PIN_RECORDING_LED};
   if ( !_gpio_export_group(s_iLeds, 2) )
   {
      log_line("Failed to get GPIO access to pin for LEDs.");
      bFailed = true;
   }
   if ( !_gpio_direction_group(s_iLeds, 2, 1) )
   {
      log_line("Failed set GPIO configuration for pin for LEDs.");
      bFailed = true;
   }
   // The result is settled here. The pull-down commands, the first output writes and the first
   // readings below do not change it.
   int iResult = bFailed ? 0 : 1;

   static const int s_iPullDownPins[] = {GPIO_PIN_MENU,   GPIO_PIN_BACK,    GPIO_PIN_PLUS,       GPIO_PIN_MINUS,
                                         GPIO_PIN_QA1,    GPIO_PIN_QA2,     GPIO_PIN_QA2_2,      GPIO_PIN_QA3,
                                         GPIO_PIN_QAPLUS, GPIO_PIN_QAMINUS, GPIO_PIN_DETECT_TYPE};
   // Has to precede the first reading of the quick-action pins: an input without a pull can float
   // to 1 and would then be taken for a stuck button and disabled.
   for ( int pin : s_iPullDownPins )
      _gpio_pull_down(pin);

   GPIOWrite(GPIO_PIN_BUZZER, 0);
   GPIOWrite(GPIO_PIN_LED_ERROR, 0);
   GPIOWrite(GPIO_PIN_RECORDING_LED, 0);
   log_line("GPIO setup successfully.");

   // A quick-action button held (or stuck high) now stays disabled for the life of the process.
   sInitialReadQA1 = GPIORead(GPIO_PIN_QA1);
   sInitialReadQA2 = GPIORead(GPIO_PIN_QA2);
   sInitialReadQA22 = GPIORead(GPIO_PIN_QA2_2);
   sInitialReadQA3 = GPIORead(GPIO_PIN_QA3);
   sInitialReadQAPlus = GPIORead(GPIO_PIN_QAPLUS);
   sInitialReadQAMinus = GPIORead(GPIO_PIN_QAMINUS);
   log_line("Initial read of Quick Actions buttons: %d %d-%d %d, [%d, %d]", sInitialReadQA1, sInitialReadQA2,
            sInitialReadQA22, sInitialReadQA3, sInitialReadQAPlus, sInitialReadQAMinus);

   // The joystick list is emptied, so hardware_enum_joystick_interfaces has to be called after
   // this function, not before it.
   s_iHardwareJoystickCount = 0;
   // Lets keyboard_loop and hardware_loop work. It is set even when a pin failed, so the pins that
   // could be set up remain usable.
   s_hwWasSetup = 1;
   return iResult;
}

// The short form of init_hardware: it prepares just the pin that tells the role and starts the LED
// blinking phase. Unlike the full form it returns at the first failure, before s_hwWasSetup is
// set, so hardware_loop does nothing if no init succeeded earlier.
int init_hardware_only_status_led()
{
   initSequenceTimeStart = get_current_timestamp_ms();
   if ( 0 != GPIOExport(GPIO_PIN_DETECT_TYPE) )
   {
      log_line("Failed to get GPIO access to Zarn type PIN.");
      return 0;
   }
   if ( 0 != GPIODirection(GPIO_PIN_DETECT_TYPE, 0) )
   {
      log_line("Failed set GPIO configuration for Zarn type PIN.");
      return 0;
   }
   _gpio_pull_down(GPIO_PIN_DETECT_TYPE);
   log_line("GPIO setup successfully.");
   s_hwWasSetup = 1;
   s_iHardwareJoystickCount = 0;
   return 1;
}

void hardware_release()
{
   // Written as plain numbers and not with the GPIO_PIN_ constants, so a change of the pin
   // assignment has to be carried over to this list by hand. A pin that was never exported does no
   // harm: GPIOUnexport ignores a refused write.
   static const int s_iPins[] = {23, 24, 27, 22, 17, 4, 25, 18, 16, 20, 26, 5, 21, 19};
   for ( int pin : s_iPins )
      GPIOUnexport(pin);
   log_line("Hardware released!");
}

// One sampling round for the keys. A press flag lives for one round: with samples 0, 1, 1 it goes
// 0, 1, 0, and once the key has been held longer than KEY_LONG_PRESS_MS it is 1 in every round.
// Callers therefore have to query the isKey functions once per round, or they miss a press or see
// it twice.
void keyboard_loop()
{
   if ( !s_hwWasSetup )
      return;
   // The pins are read first and share one time stamp, so the keys are judged at the same moment
   // and the slow file access does not shift their times against each other.
   int iReads[sizeof(s_hwKeys) / sizeof(s_hwKeys[0])];
   for ( int i = 0; i < s_iHwKeysCount; i++ )
      iReads[i] = GPIORead(s_hwKeys[i].pin);
   const uint32_t uNow = get_current_timestamp_ms();

   for ( int i = 0; i < s_iHwKeysCount; i++ )
   {
      const t_hw_key& key = s_hwKeys[i];
      // A key that is up loses its flag and its start time at once. A start time of 0 is the mark
      // for "up", which the long-press tests rely on.
      if ( 0 == iReads[i] )
      {
         *key.pDownStartTime = 0;
         *key.pPressed = 0;
         continue;
      }
      // Up in the previous round and down now: this is the moment of the press. There is no
      // debouncing beyond the interval between two rounds, so a contact that bounces across rounds
      // counts as several presses.
      if ( 0 == *key.pLastRead )
      {
         *key.pDownStartTime = uNow;
         *key.pPressed = 1;
      }
      else
         *key.pPressed = 0;
      // Held past the long-press time: a press in every round (auto-repeat at the loop rate).
      if ( 0 != *key.pDownStartTime && uNow - *key.pDownStartTime > KEY_LONG_PRESS_MS )
         *key.pPressed = 1;
   }

   // The flags are wiped first and the release is looked for afterwards, so the round that ends
   // the block still reports nothing. One released key ends the block for all of them; another key
   // still held is not new, as its previous sample is non-zero, but it can report again through
   // the long-press rule.
   if ( s_bBlockCurrentPressedKeys )
   {
      for ( int i = 0; i < s_iHwKeysCount; i++ )
         *s_hwKeys[i].pPressed = 0;
      for ( int i = 0; i < s_iHwKeysCount; i++ )
         if ( 0 == iReads[i] && 0 != *s_hwKeys[i].pLastRead )
            s_bBlockCurrentPressedKeys = 0;
   }

   // Stored last, because both the press test and the release test above compare with the previous
   // round.
   for ( int i = 0; i < s_iHwKeysCount; i++ )
      *s_hwKeys[i].pLastRead = iReads[i];
}

// Drives the LEDs by elapsed time, so it has to be called more often than the blink intervals. The
// start phase and the error phase share one LED; the error part runs second, so its level is the
// one that stays when both are active.
static void _hardware_leds_loop()
{
   const uint32_t uNow = get_current_timestamp_ms();
   if ( 0 != initSequenceTimeStart )
   {
      const uint32_t uElapsed = uNow - initSequenceTimeStart;
      // Phases of 200 ms, starting lit: 0 to 199 on, 200 to 399 off, and so on, which makes three
      // flashes until 1200 ms. The branch below then turns off the LED and the buzzer once and
      // ends the phase.
      if ( uElapsed < 1200 )
         GPIOWrite(GPIO_PIN_LED_ERROR, (0 == ((uElapsed / 200) % 2)) ? 1 : 0);
      else
      {
         initSequenceTimeStart = 0;
         GPIOWrite(GPIO_PIN_BUZZER, 0);
         GPIOWrite(GPIO_PIN_LED_ERROR, 0);
      }
   }

   if ( hasRecoverableError )
   {
      GPIOWrite(GPIO_PIN_LED_ERROR, (0 == ((uNow / 150) % 2)) ? 1 : 0);
      // The signed difference keeps the comparison right when the millisecond clock wraps: a stop
      // time of 0xFFFFFFF0 and a clock of 0x10 give 32, which is past the stop, whereas a plain
      // comparison would say it lies ahead.
      if ( (int32_t)(uNow - recoverableErrorStopTime) > 0 )
      {
         GPIOWrite(GPIO_PIN_LED_ERROR, 0);
         hasRecoverableError = 0;
         recoverableErrorStopTime = 0;
      }
   }

   // Toggles after more than 500 ms and takes the current time as the new start, so a late call
   // lengthens one phase and does not cause a burst of quick toggles.
   if ( s_isRecordingLedBlinking && uNow - s_TimeLastRecordingLedBlink > 500 )
   {
      s_isRecordingLedOn = s_isRecordingLedOn ? 0 : 1;
      GPIOWrite(GPIO_PIN_RECORDING_LED, s_isRecordingLedOn);
      s_TimeLastRecordingLedBlink = uNow;
   }
}

// The regular call of a program's main loop. Keys come first, so the isKey functions called after
// it see the samples of this round.
void hardware_loop()
{
   if ( !s_hwWasSetup )
      return;
   keyboard_loop();
   _hardware_leds_loop();
}

void hardware_swap_buttons(int swap)
{
   s_ihwSwapButtons = swap;
}

// Needs the press flag as well as the time. Past the first moment keyboard_loop raises the flag
// again only after KEY_LONG_PRESS_MS, so a smaller threshold would not report any earlier. The
// time is measured now and not at the last sample, and the unsigned difference holds across a
// clock wrap.
static int _key_long_pressed(int pressed, uint32_t downStartTime, uint32_t threshold)
{
   if ( !pressed || 0 == downStartTime )
      return 0;
   return (get_current_timestamp_ms() - downStartTime > threshold) ? 1 : 0;
}

int isKeyMenuPressed()
{
   return sKeyMenuPressed ? 1 : 0;
}

int isKeyBackPressed()
{
   return sKeyBackPressed ? 1 : 0;
}

// With the buttons swapped this reads the flag of the Minus pin. The long-press variants below
// choose flag and start time together, since mixing the two keys would measure the wrong one.
int isKeyPlusPressed()
{
   return (s_ihwSwapButtons ? sKeyMinusPressed : sKeyPlusPressed) ? 1 : 0;
}

int isKeyMinusPressed()
{
   return (s_ihwSwapButtons ? sKeyPlusPressed : sKeyMinusPressed) ? 1 : 0;
}

int isKeyMenuLongPressed()
{
   return _key_long_pressed(sKeyMenuPressed, keyMenuDownStartTime, KEY_LONG_PRESS_MS);
}

int isKeyPlusLongPressed()
{
   if ( s_ihwSwapButtons )
      return _key_long_pressed(sKeyMinusPressed, keyMinusDownStartTime, KEY_LONG_PRESS_MS);
   return _key_long_pressed(sKeyPlusPressed, keyPlusDownStartTime, KEY_LONG_PRESS_MS);
}

int isKeyMinusLongPressed()
{
   if ( s_ihwSwapButtons )
      return _key_long_pressed(sKeyPlusPressed, keyPlusDownStartTime, KEY_LONG_PRESS_MS);
   return _key_long_pressed(sKeyMinusPressed, keyMinusDownStartTime, KEY_LONG_PRESS_MS);
}

// Follows the same path as the long press with a larger threshold, so while it is true the plain
// press and, with the smaller threshold, the long press are true as well. A caller that tells them
// apart has to test the longest one first.
int isKeyPlusLongLongPressed()
{
   if ( s_ihwSwapButtons )
      return _key_long_pressed(sKeyMinusPressed, keyMinusDownStartTime, KEY_LONG_LONG_PRESS_MS);
   return _key_long_pressed(sKeyPlusPressed, keyPlusDownStartTime, KEY_LONG_LONG_PRESS_MS);
}

int isKeyMinusLongLongPressed()
{
   if ( s_ihwSwapButtons )
      return _key_long_pressed(sKeyPlusPressed, keyPlusDownStartTime, KEY_LONG_LONG_PRESS_MS);
   return _key_long_pressed(sKeyMinusPressed, keyMinusDownStartTime, KEY_LONG_LONG_PRESS_MS);
}

int isKeyQA1Pressed()
{
   return (0 == sInitialReadQA1 && sKeyQA1Pressed) ? 1 : 0;
}

// Two pins count as this one button. Each is checked against its own first reading, so if one of
// them was high at start the other still works.
int isKeyQA2Pressed()
{
   return ((0 == sInitialReadQA2 && sKeyQA2Pressed) || (0 == sInitialReadQA22 && sKeyQA22Pressed)) ? 1 : 0;
}

int isKeyQA3Pressed()
{
   return (0 == sInitialReadQA3 && sKeyQA3Pressed) ? 1 : 0;
}

// Adds presses from another source to the sampled ones. The flags last until the next
// keyboard_loop overwrites them, so this belongs after hardware_loop and before the keys are
// queried. It sets the flags of the physical keys: with swapped buttons, plus shows up in
// isKeyMinusPressed. A zero argument leaves the sampled flag as it is.
void hardware_override_keys(int menu, int back, int plus, int minus)
{
   if ( menu )
      sKeyMenuPressed = 1;
   if ( back )
      sKeyBackPressed = 1;
   if ( plus )
      sKeyPlusPressed = 1;
   if ( minus )
      sKeyMinusPressed = 1;
}

// Makes a held key start afresh. The previous sample is set to 1 so that a key still down is not
// taken for a new press, and the start time to 0 so that it cannot become a long press. It reports
// again only after a round has seen it up. The two last rows of the table, QAPLUS and QAMINUS, are
// left out.
void hardware_ResetLongPressStatus()
{
   for ( int i = 0; i < s_iHwResettableKeysCount; i++ )
   {
      *s_hwKeys[i].pLastRead = 1;
      *s_hwKeys[i].pPressed = 0;
      *s_hwKeys[i].pDownStartTime = 0;
   }
}

// Unlike the reset above, this leaves the start times alone and suppresses later rounds through
// the flag. The loop clears the present flags so that a query before the next keyboard_loop finds
// no press either.
void hardware_blockCurrentPressedKeys()
{
   s_bBlockCurrentPressedKeys = 1;
   for ( int i = 0; i < s_iHwResettableKeysCount; i++ )
      *s_hwKeys[i].pPressed = 0;
}

// Every change of the recording LED goes through here, so the pin, the remembered level and the
// blink state stay in step. The time stamp makes a blinking LED keep its first lit phase for the
// full interval.
static void _recording_led_set(int on, int blinking)
{
   GPIOWrite(GPIO_PIN_RECORDING_LED, on);
   s_isRecordingLedOn = on;
   s_isRecordingLedBlinking = blinking;
   s_TimeLastRecordingLedBlink = get_current_timestamp_ms();
}

void hardware_recording_led_set_off()
{
   _recording_led_set(0, 0);
}

void hardware_recording_led_set_on()
{
   _recording_led_set(1, 0);
}

void hardware_recording_led_set_blinking()
{
   _recording_led_set(1, 1);
}

// ============================================================================================
// Board, system type (role) and camera detection
// ============================================================================================

int s_iHardwareSystemIsVehicle = 0;
// Together with the role above and the camera type below, this forms the state that detection sets
// and the config file stores. The getters return these values after loading them if needed.
int s_bHardwareHasCamera = 0;
// The same number as kCameraTypeNone, so before any detection or load the type already says that
// there is no camera.
int s_iHardwareCameraType = 128;
// Set when the values come from a detection or from a valid config file. While it is 0, each
// getter tries to load the file again; once it is 1, hardware_detectSystemType no longer probes
// either.
int s_bHarwareHasCheckedForSystemType = 0;

// These numbers are written to the system type file, so changing one alters the meaning of files
// that are already stored. Detection here never yields kCameraTypeVeye327; it can come from the
// file, and hardware_isCameraVeye accepts it.
static const int kCameraTypeCSI = 0;
static const int kCameraTypeVeye327 = 3;
static const int kCameraTypeVeye307 = 4;
static const int kCameraTypeVeye = 5;
static const int kCameraTypeHDMI = 7;
static const int kCameraTypeNone = 128;

// This path and the role file's path are relative, so they depend on the working directory of the
// program.
static const char* kSystemTypeFile = "config/system_type.txt";
static const char* kRoleFile = "tmp/zarn/config_systype.txt";
static const char* kForceVehicleFile = "/boot/forcevehicle";
static const char* kVeyeScriptsDir = "/usr/local/share/veye-raspberrypi";
static const char* kVeye307ScriptsDir = "/usr/local/share/veye-raspberrypi/307";

// One row per revision text of /proc/cpuinfo. boardType is the number hardware_get_board_name
// understands and wifiType the one for hardware_get_wifi_name; 0 has no name in either and reads
// as "N/A".
struct BoardRevision
{
   const char* szRevision;
   int boardType;
   int wifiType;
};

static const BoardRevision s_BoardRevisions[] = {
   {"1900093", 1, 0},  {"2900092", 1, 0},  {"2900093", 1, 0},  {"2920092", 1, 0},  {"2920093", 1, 0},
   {"19000c1", 2, 3},  {"29000c1", 2, 3},  {"2902120", 3, 0},  {"2a01040", 5, 0},  {"2a21041", 6, 0},
   {"2a01041", 6, 0},  {"2a22042", 7, 0},  {"29020e0", 10, 3}, {"2a02082", 15, 2}, {"2a22082", 15, 2},
   {"2a32082", 15, 2}, {"2a52082", 15, 2}, {"2a020d3", 16, 3}, {"a03111", 20, 3},  {"b03111", 20, 3},
   {"b03112", 20, 3},  {"b03114", 20, 3},  {"c03111", 20, 3},  {"c03112", 20, 3},  {"c03114", 20, 3},
   {"d03114", 20, 3},
};

// The whole text has to match, lower case included. An unknown revision gives NULL, which both
// callers turn into type 0.
static const BoardRevision* _find_board_revision(const char* szRevision)
{
   if ( NULL == szRevision )
      return NULL;
   for ( const BoardRevision& rev : s_BoardRevisions )
      if ( 0 == strcmp(rev.szRevision, szRevision) )
         return &rev;
   return NULL;
}

// For example "a03111" gives 20, which is named "Raspberry Pi 4B", and "2a02082" gives 15. Several
// revisions share one number, so the way back from number to revision is not possible.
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

// No buffer size is passed on, so the caller has to provide room for the command's output; both
// callers use 1024 bytes. The text is emptied first, so a command that writes nothing leaves an
// empty revision, which maps to type 0.
static void _read_board_revision(char* szRevision)
{
   szRevision[0] = 0;
   hw_execute_bash_command("cat /proc/cpuinfo | grep 'Revision' | awk '{print $3}'", szRevision);
   log_line("Detected board Id: %s", szRevision);
}

// Nothing is kept between calls: each one runs a shell command again, and hardware_getWifiType
// does the same on its own. It is better called once at start than in a loop.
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

// Gives 0 only when the file cannot be opened; an error while writing does not change the result.
static int _write_int_file(const char* szFile, int value)
{
   FILE* fd = fopen(szFile, "w");
   if ( NULL == fd )
      return 0;
   fprintf(fd, "%d\n", value);
   fclose(fd);
   return 1;
}

// Finds the board and WiFi types and leaves them in files for others: the number with the model
// text in config/board.txt, the WiFi number in config/wifi.txt, and copies under /boot. File
// errors do not affect the result, which is the board type, 0 if unknown.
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
   // A terminator in the last byte bounds the text for the log and for the file line below.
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

   // The results of the two /boot copies are not looked at, so a boot partition that cannot be
   // written does not stop the detection or add a log line here.
   _write_int_file("/boot/zarn_board.txt", boardType);
   _write_int_file("/boot/zarn_wifi.txt", wifiType);

   hw_execute_bash_command("cat /proc/device-tree/model > /boot/zarn_board_desc.txt", NULL);
   hw_execute_bash_command("cat /proc/device-tree/model > config/zarn_board_desc.txt", NULL);
   return boardType;
}

// Takes the hex digits at the very end of the answer. "device id is 0x33" with a line end gives
// "33": the line end is cut off, and the walk back stops at the x. The output is emptied first, so
// it is a valid text on failure too. An id longer than the buffer keeps its first outSize - 1
// digits.
extern "C" int hardware_parse_veye_device_id(const char* szAnswer, char* szOutId, int outSize)
{
   if ( NULL != szOutId && outSize > 0 )
      szOutId[0] = 0;
   if ( NULL == szAnswer || NULL == szOutId || outSize <= 0 )
      return 0;
   const char* pPos = strstr(szAnswer, "device id is");
   if ( NULL == pPos )
      return 0;
   int len = (int)strlen(pPos);
   // "device id is" has 12 characters, so at least three more have to follow, for instance a blank
   // and two digits. A bare prompt without an id is refused here.
   if ( len <= 14 )
      return 0;
   while ( len > 0 && (pPos[len - 1] == '\r' || pPos[len - 1] == '\n') )
      len--;
   int start = len;
   // The walk starts at the end, since digits such as the d and e of "device" are hex digits as
   // well and a search from the front would have to step over them.
   while ( start > 0 && isxdigit((unsigned char)pPos[start - 1]) )
      start--;
   int idLen = len - start;
   if ( idLen <= 0 )
      return 0;
   if ( idLen > outSize - 1 )
      idLen = outSize - 1;
   memcpy(szOutId, pPos + start, idLen);
   szOutId[idLen] = 0;
   return 1;
}

// The firmware answers with a line such as "supported=1 detected=1". Only the detected part
// counts: "supported=1 detected=0" means that camera support is enabled but no module was found,
// and gives 0.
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
      // The I2C devices are asked before the firmware, and the first match ends the search, so a
      // board with both an HDMI bridge and another camera is stored as HDMI.
      if ( hardware_has_i2c_device_id(0x0F) )
      {
         log_line("Hardware: HDMI Camera detected.");
         s_iHardwareCameraType = kCameraTypeHDMI;
         s_bHardwareHasCamera = 1;
         // Finding a camera makes the system a vehicle, whatever the GPIO signal or the force file
         // said. No branch here sets the role back to controller.
         s_iHardwareSystemIsVehicle = 1;
         return;
      }
      if ( hardware_has_i2c_device_id(0x3B) )
      {
         log_line("Hardware: Veye Camera detected.");
         // A provisional value: it stays if the script's answer holds no id. An answer with
         // another id than "33" changes it to the general VEYE type below.
         s_iHardwareCameraType = kCameraTypeVeye307;
         s_bHardwareHasCamera = 1;
         s_iHardwareSystemIsVehicle = 1;

         char szCommand[256];
         char szOutput[1024];
         // The script is called as ./ and so has to be run from its own folder.
         snprintf(szCommand, sizeof(szCommand),
                  "current_dir=$PWD; cd %s/; ./veye_mipi_i2c.sh -r -f devid; cd $current_dir", kVeye307ScriptsDir);
         szOutput[0] = 0;
         hw_execute_bash_command_raw(szCommand, szOutput);
         szOutput[sizeof(szOutput) - 1] = 0;
         char szDeviceId[64];
         if ( hardware_parse_veye_device_id(szOutput, szDeviceId, sizeof(szDeviceId)) )
         {
            log_line("Found veye camera device id: %s", szDeviceId);
            s_iHardwareCameraType = (0 == strcmp(szDeviceId, "33")) ? kCameraTypeVeye307 : kCameraTypeVeye;
         }
         // Runs the configuration script from the folder that fits the type just settled, which is
         // why it comes after the id has been evaluated.
         snprintf(szCommand, sizeof(szCommand), "current_dir=$PWD; cd %s/; ./camera_i2c_config; cd $current_dir",
                  (s_iHardwareCameraType == kCameraTypeVeye307) ? kVeye307ScriptsDir : kVeyeScriptsDir);
         hw_execute_bash_command(szCommand, NULL);
         return;
      }
      // The firmware is asked only while no camera is known. In a recheck with a camera already
      // stored, the type can therefore change to an I2C camera but is otherwise kept, and a camera
      // that has gone is not cleared.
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
            s_iHardwareCameraType = kCameraTypeCSI;
            s_bHardwareHasCamera = 1;
            s_iHardwareSystemIsVehicle = 1;
            return;
         }
      }
      // Gives a camera that is slow to start another chance. The pause follows the last attempt
      // too, so a system without a camera spends at least 1200 ms here.
      hardware_sleep_ms(400);
   }
}

// One line with role, camera flag and camera type, in the order _hardware_load_system_type reads
// them. A vehicle with a CSI camera is "1 1 0", a controller without one "0 0 128".
static void _hardware_save_system_type()
{
   FILE* fd = fopen(kSystemTypeFile, "w");
   if ( NULL == fd )
      return;
   fprintf(fd, "%d %d %d\n", s_iHardwareSystemIsVehicle, s_bHardwareHasCamera, s_iHardwareCameraType);
   fclose(fd);
}

// Works once per process. If the flag is already set, also by a getter that loaded a valid config
// file, the known role is returned without probing. A program that wants a real detection has to
// call this before any of the getters.
extern "C" int hardware_detectSystemType()
{
   if ( s_bHarwareHasCheckedForSystemType )
      return s_iHardwareSystemIsVehicle;

   log_line("Hardware: Detecting system type...");
   s_iHardwareSystemIsVehicle = 0;
   s_bHardwareHasCamera = 0;
   s_iHardwareCameraType = kCameraTypeNone;
   s_bHarwareHasCheckedForSystemType = 1;

   // The test is for exactly 1, because GPIORead returns -1 for a pin that has not been exported.
   // The pin therefore has to be set up by one of the init functions before its signal can count.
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

   // Runs after the two explicit signals and can still turn a controller into a vehicle. The file
   // is saved after it, so that it holds the final state.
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

// Reads the stored state into the three variables. Without a valid file they become controller, no
// camera, and the checked flag stays as it was, so the next getter tries the file again and picks
// it up once it has been written.
extern "C" void _hardware_load_system_type()
{
   log_line("Hardware: Loading system type config...");
   FILE* fd = fopen(kSystemTypeFile, "r");
   if ( NULL == fd )
   {
      s_iHardwareSystemIsVehicle = 0;
      s_bHardwareHasCamera = 0;
      s_iHardwareCameraType = kCameraTypeNone;
      log_line("Hardware: Failed to load system type config.");
   }
   else
   {
      // Read into locals first, so a line with fewer than three numbers cannot leave a mix of old
      // and new values.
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
         s_iHardwareCameraType = kCameraTypeNone;
         log_line("Hardware: Failed to load system type config, invalid config file.");
      }
      fclose(fd);
   }
   log_line("Hardware: System Type: %s, has camera: %s, camera type: %d",
            s_iHardwareSystemIsVehicle ? "[vehicle]" : "[controller]", s_bHardwareHasCamera ? "yes" : "no",
            s_iHardwareCameraType);
}

static void _hardware_load_system_type_if_needed()
{
   if ( !s_bHarwareHasCheckedForSystemType )
      _hardware_load_system_type();
}

// Like the other getters below, it relies on the stored file and never starts a detection itself.
// Before the file exists the answer is 0, the same as for a controller.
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

extern "C" int hardware_getCameraType()
{
   _hardware_load_system_type_if_needed();
   return s_iHardwareCameraType;
}

extern "C" int hardware_isCameraVeye()
{
   _hardware_load_system_type_if_needed();
   return (s_iHardwareCameraType == kCameraTypeVeye327 || s_iHardwareCameraType == kCameraTypeVeye307 ||
           s_iHardwareCameraType == kCameraTypeVeye)
             ? 1
             : 0;
}

extern "C" int hardware_isCameraVeye307()
{
   _hardware_load_system_type_if_needed();
   return (s_iHardwareCameraType == kCameraTypeVeye307) ? 1 : 0;
}

extern "C" int hardware_isCameraHDMI()
{
   _hardware_load_system_type_if_needed();
   return (s_iHardwareCameraType == kCameraTypeHDMI) ? 1 : 0;
}

// Looks for the camera again in a running system and returns 1 only if its type number changed.
// The stored state is loaded first, since otherwise the comparison would use the default. The file
// is written in either case, and the role can turn to vehicle if a camera is found.
extern "C" int hardware_recheckCameraType()
{
   _hardware_load_system_type_if_needed();
   int previousType = s_iHardwareCameraType;
   hardware_recheck_i2c_cameras();
   _hardware_get_camera_type();
   _hardware_save_system_type();
   return (previousType != s_iHardwareCameraType) ? 1 : 0;
}

// Answers from the role file alone and does not look at the detected system type. A missing,
// unreadable or empty file and any word other than an exact "STATION" give 0.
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
   if ( 1 != fscanf(fd, "%31s", szWord) )
   {
      fclose(fd);
      log_softerror_and_alarm("Failed to read system type from file: %s", kRoleFile);
      return 0;
   }
   fclose(fd);
   return (0 == strcmp(szWord, "STATION")) ? 1 : 0;
}

// ============================================================================================
// Radio interfaces and the NIC info file
// ============================================================================================

hw_nic_info_t sNICs[MAX_RADIO_INTERFACES];
// Number of valid records at the front of sNICs. It never exceeds MAX_RADIO_INTERFACES, because
// both the listing and the file reader enforce that limit; hardware_save_nics sizes its buffer on
// it.
int s_iNICsCount = 0;
// Set after the list has been loaded or scanned with success. As long as it is 0, each getter
// starts another enumeration.
int s_HardwareNICsEnumeratedOnce = 0;
// Marks which USB ports have an adapter, gathered over all interfaces by _discover_nic and used by
// hardware_assign_usb_on_physical_order. The second table does the same for ports of a hub,
// indexed by port and sub-port.
int usbPortsUsed[10];
int usbSubPortsUsed[10][10];

// Capture handles of the list's records, kept beside them where a pointer does not fit the
// record's 32-bit field (see hw_nic_info_t.captureHandle).
static void* s_pNICCaptureHandles[MAX_RADIO_INTERFACES];
// True on a 32-bit system, where the pointer itself goes into the record. On a 64-bit system the
// record just holds 1 as a mark and the pointer lives in the table above.
static constexpr bool kCaptureHandleFitsRecord = sizeof(void*) <= sizeof(uint32_t);

static const char* kNICsFile = "config/current_nics.cfg";
static const char* kNICsSeparator = "=================================================================";

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the NIC info file is stored in host byte order, which must be little-endian");

// typeAndDriver holds the chip maker in its low byte and the driver in the next one: 0x0403 is
// type 3, "Realtek", with driver 4, "rtl88xxau", as the two description functions further down
// split it.
struct SupportedDriver
{
   const char* szDriver;
   const char* szDescription;
   int typeAndDriver;
};

// The driver name has to match exactly, which is why the two spellings of rtl88xxau have a row
// each.
static const SupportedDriver s_SupportedDrivers[] = {
   {"rtl88xxau", "Realtek", 0x0403}, {"rtl88XXau", "Realtek", 0x0403}, {"8812au", "Realtek", 0x0603},
   {"rtl8812au", "Realtek", 0x0503}, {"rtl88x2bu", "Realtek", 0x0703}, {"rt2800usb", "Ralink", 0x0101},
   {"mt7601u", "Mediatek", 0x0304},  {"ath9k_htc", "Atheros", 0x0002},
};

// Decides whether a name may be put into a shell command or a path: letters, digits, '_', '-' and
// '.' pass, so blanks, quotes, slashes and semicolons do not. It is applied to names from the
// system listing and to names from the NIC info file alike.
extern "C" int hardware_is_safe_interface_name(const char* szName)
{
   if ( NULL == szName || 0 == szName[0] )
      return 0;
   // A leading '-' would be read as an option by iw, grep, ifconfig ...; "." and ".." walk out of
   // the /sys/class/net/NAME paths.
   if ( szName[0] == '-' || 0 == strcmp(szName, ".") || 0 == strcmp(szName, "..") )
      return 0;
   int len = 0;
   for ( const char* p = szName; *p; p++, len++ )
   {
      // Fifteen characters pass and the sixteenth is refused, in line with the kernel's limit of
      // 16 bytes for an interface name with its terminator.
      if ( len >= 15 )
         return 0;
      unsigned char c = (unsigned char)*p;
      if ( !(isalnum(c) || c == '_' || c == '-' || c == '.') )
         return 0;
   }
   return 1;
}

// Cuts a text that is too long and always terminates it. NULL is treated as an empty text.
static void _copy_text(char* szDest, int destSize, const char* szSrc)
{
   if ( destSize <= 0 )
      return;
   if ( NULL == szSrc )
      szSrc = "";
   strncpy(szDest, szSrc, destSize - 1);
   szDest[destSize - 1] = 0;
}

// Takes the second word of the "addr ..." line, drops the colons and turns it to upper case, so
// that 0a:1b becomes 0A1B. This is the form in which szMAC is stored, and
// hardware_get_nic_index_from_mac compares with it exactly.
extern "C" int hardware_parse_iw_mac(const char* szAnswer, char* szOutMAC, int outSize)
{
   if ( NULL != szOutMAC && outSize > 0 )
      szOutMAC[0] = 0;
   if ( NULL == szAnswer || NULL == szOutMAC || outSize <= 0 )
      return 0;
   char szWord1[64], szWord2[64];
   if ( 2 != sscanf(szAnswer, "%63s %63s", szWord1, szWord2) )
      return 0;
   // Limits the word to 19 characters, enough for the 17 of a MAC address. The buffer has 64
   // bytes, so the write is in range for a shorter word as well.
   szWord2[19] = 0;
   int pos = 0;
   for ( const char* p = szWord2; *p && pos < outSize - 1; p++ )
   {
      if ( *p == ':' )
         continue;
      szOutMAC[pos++] = (char)toupper((unsigned char)*p);
   }
   szOutMAC[pos] = 0;
   return 1;
}

// Takes the number at the end of the first word: "phy#12" gives 12. The word is copied out even
// when it ends in no digit and the result is 0; the index is then left untouched. At most six
// digits are used, which keeps the number within an int.
extern "C" int hardware_parse_iw_phy_index(const char* szAnswer, int* pOutIndex, char* szOutWord, int wordSize)
{
   if ( NULL != szOutWord && wordSize > 0 )
      szOutWord[0] = 0;
   if ( NULL == szAnswer || NULL == pOutIndex )
      return 0;
   char szWord[64];
   if ( 1 != sscanf(szAnswer, "%63s", szWord) )
      return 0;
   if ( NULL != szOutWord && wordSize > 0 )
      _copy_text(szOutWord, wordSize, szWord);
   // The word reads like phy#3; phy numbers grow past 9 when adapters are re-plugged, so take all
   // trailing digits, not only the last one.
   int len = (int)strlen(szWord);
   int start = len;
   while ( start > 0 && isdigit((unsigned char)szWord[start - 1]) && (len - start) < 6 )
      start--;
   if ( start == len )
      return 0;
   *pOutIndex = atoi(szWord + start);
   return 1;
}

// Port 0 becomes R, 1 becomes S, and 2 to 9 become A to H; a sub-port from 1 to 9 is added as a
// digit. Port 3 gives "B", port 3 with sub-port 2 gives "B2", port 12 gives "X". The buffer needs
// room for three bytes.
extern "C" void hardware_usb_port_label(int port, int subPort, char* szOut4)
{
   if ( NULL == szOut4 )
      return;
   if ( port < 0 || port > 9 )
   {
      strcpy(szOut4, "X");
      return;
   }
   szOut4[0] = (port == 0) ? 'R' : (port == 1) ? 'S' : (char)('A' + (port - 2));
   szOut4[1] = 0;
   if ( subPort > 0 && subPort <= 9 )
   {
      szOut4[1] = (char)('0' + subPort);
      szOut4[2] = 0;
   }
}

// Orders by the label text, so "A" comes before "A2", then "B", "R" and "S", and adapters without
// a known port, labelled "X", end up last. The handles move together with their records, because a
// handle is found by the record's position.
static void _sort_nics(hw_nic_info_t* pNICs, int count, void** pHandles)
{
   for ( int i = 0; i < count - 1; i++ )
      for ( int j = i + 1; j < count; j++ )
      {
         if ( strncmp(pNICs[i].szUSBPort, pNICs[j].szUSBPort, 3) > 0 )
         {
            hw_nic_info_t tmp;
            memcpy(&tmp, &pNICs[i], sizeof(tmp));
            memcpy(&pNICs[i], &pNICs[j], sizeof(tmp));
            memcpy(&pNICs[j], &tmp, sizeof(tmp));
            if ( NULL != pHandles )
            {
               void* h = pHandles[i];
               pHandles[i] = pHandles[j];
               pHandles[j] = h;
            }
         }
      }
}

extern "C" void hardware_sort_nics_by_usb_port(hw_nic_info_t* pNICs, int count)
{
   if ( NULL == pNICs )
      return;
   // The handle table belongs to sNICs by position, so it is reordered only when that very list is
   // sorted. For a copy it has to stay as it is.
   _sort_nics(pNICs, count, (pNICs == sNICs) ? s_pNICCaptureHandles : NULL);
}

static int _can_open_for_read(const char* szPath)
{
   FILE* fd = fopen(szPath, "r");
   if ( NULL == fd )
      return 0;
   fclose(fd);
   return 1;
}

// Gives each adapter the label of the port it is plugged into and then sorts the list, so the
// index of an adapter follows its place on the board and not the order in which the kernel found
// it. Adapters for which no path matches keep the "X" from the listing.
extern "C" void hardware_assign_usb_on_physical_order()
{
   if ( s_iNICsCount <= 0 )
      return;
   char szPath[256];
   for ( int port = 0; port < 10; port++ )
   {
      bool bFound = false;
      if ( usbPortsUsed[port] )
      {
         for ( int i = 0; i < s_iNICsCount; i++ )
         {
            // This path contains both the port and the interface name, so it exists only if that
            // interface sits on that port. The port tables alone do not tell which adapter it is.
            snprintf(szPath, sizeof(szPath), "/sys/bus/usb/devices/1-1.%d:1.0/net/%s/ifindex", port, sNICs[i].szName);
            if ( _can_open_for_read(szPath) )
            {
               log_line("Found USB port mapping to %s: %s.", sNICs[i].szName, szPath);
               hardware_usb_port_label(port, 0, sNICs[i].szUSBPort);
               bFound = true;
               break;
            }
         }
      }
      // An adapter directly on the port rules out a hub there, so the sub-ports need no check.
      if ( bFound )
         continue;
      for ( int sub = 1; sub <= 6; sub++ )
      {
         if ( !usbSubPortsUsed[port][sub] )
            continue;
         for ( int i = 0; i < s_iNICsCount; i++ )
         {
            snprintf(szPath, sizeof(szPath), "/sys/bus/usb/devices/1-1.%d.%d:1.0/net/%s/ifindex", port, sub,
                     sNICs[i].szName);
            if ( _can_open_for_read(szPath) )
            {
               log_line("Found USB port mapping to %s: %s.", sNICs[i].szName, szPath);
               hardware_usb_port_label(port, sub, sNICs[i].szUSBPort);
               break;
            }
         }
      }
   }
   hardware_sort_nics_by_usb_port(sNICs, s_iNICsCount);
}

extern "C" void _hardware_log_nics()
{
   log_line("%s", "");
   for ( int i = 0; i < s_iNICsCount; i++ )
   {
      const hw_nic_info_t* p = &sNICs[i];
      log_line("* Radio interface: %s, MAC: %s, phy#%d, is supported: %d, USB port: %s, cur. freq: %d Mhz;", p->szName,
               p->szMAC, p->phyIndex, p->isSupported, p->szUSBPort, p->currentFrequency);
      char szLine[256];
      // supportedBands is a set of bits, 1, 2, 4 and 8 for the four bands in this order. A value
      // of 10 prints 2.4 and 5.8.
      snprintf(szLine, sizeof(szLine), "   Name: %s, driver: %s, supported bands: %s%s%s%s", p->szDescription,
               p->szDriver, (p->supportedBands & 1) ? "2.3Ghz " : "", (p->supportedBands & 2) ? "2.4Ghz " : "",
               (p->supportedBands & 4) ? "2.5Ghz " : "", (p->supportedBands & 8) ? "5.8Ghz " : "");
      log_line("%s", szLine);
      log_line("%s", "");
   }
   log_line("%s", kNICsSeparator);
}

// Writes the record count in 4 bytes, the records as they lie in memory, and a CRC over both.
// Since the records are stored raw, any change to hw_nic_info_t makes existing files unreadable,
// and programs sharing the file have to agree on the structure.
extern "C" void hardware_save_nics()
{
   log_line("Saving NIC HW Info file...");
   FILE* fd = fopen(kNICsFile, "wb");
   if ( NULL == fd )
   {
      log_softerror_and_alarm("Failed to save NIC HW Info file.");
      return;
   }
   uint8_t image[4 + MAX_RADIO_INTERFACES * sizeof(hw_nic_info_t) + 4];
   int32_t count = s_iNICsCount;
   memcpy(image, &count, 4);
   for ( int i = 0; i < s_iNICsCount; i++ )
   {
      hw_nic_info_t rec;
      memcpy(&rec, &sNICs[i], sizeof(rec));
      // Cleared in a copy, so the running program keeps its handle while the file holds no pointer
      // that would mean nothing to another process.
      rec.captureHandle = 0;
      memcpy(image + 4 + i * sizeof(hw_nic_info_t), &rec, sizeof(rec));
   }
   size_t length = 4 + s_iNICsCount * sizeof(hw_nic_info_t);
   uint32_t crc = base_compute_crc32(image, (int)length);
   memcpy(image + length, &crc, 4);
   fwrite(image, 1, length + 4, fd);
   fclose(fd);
   log_line("Saved NIC HW Info file.");
}

// Reads and checks the NIC info file into pOut. A board may hold six adapters, so six stored records
// are accepted. Names outside the safe set and unterminated texts make the file invalid.
static int _read_nics_file(hw_nic_info_t* pOut, int* pOutCount)
{
   if ( access(kNICsFile, R_OK) == -1 )
   {
      log_line("No NIC HW Info file.");
      return 0;
   }
   FILE* fd = fopen(kNICsFile, "rb");
   bool bOk = (NULL != fd);
   uint8_t image[4 + MAX_RADIO_INTERFACES * sizeof(hw_nic_info_t)];
   uint32_t count = 0;
   if ( bOk && 4 != fread(image, 1, 4, fd) )
      bOk = false;
   if ( bOk )
   {
      // The count comes from the file and is checked before it is used for a size. As it is
      // unsigned, a stored negative number turns into a huge one and is refused as well.
      memcpy(&count, image, 4);
      if ( count > MAX_RADIO_INTERFACES )
         bOk = false;
   }
   // A file with zero records is valid; there is then nothing to read between the count and the
   // CRC.
   if ( bOk && count > 0 && count * sizeof(hw_nic_info_t) != fread(image + 4, 1, count * sizeof(hw_nic_info_t), fd) )
      bOk = false;
   if ( bOk )
   {
      uint32_t storedCRC = 0;
      size_t crcRead = fread(&storedCRC, 1, 4, fd);
      uint32_t crc = base_compute_crc32(image, (int)(4 + count * sizeof(hw_nic_info_t)));
      if ( crc != storedCRC )
      {
         log_softerror_and_alarm("HIC HW Info file is corrupted. Wrong CRC.");
         bOk = false;
      }
      else if ( crcRead != 4 )
         bOk = false;
   }
   if ( bOk )
   {
      memcpy(pOut, image + 4, count * sizeof(hw_nic_info_t));
      // The CRC shows that the bytes are as they were written, not that they make sense. Each text
      // has to hold its terminator, since the code that uses these records reads them as C
      // strings. pOut may be filled even when this fails, so callers pass a local array.
      for ( uint32_t i = 0; i < count; i++ )
      {
         hw_nic_info_t* p = &pOut[i];
         if ( !memchr(p->szName, 0, sizeof(p->szName)) || !memchr(p->szDescription, 0, sizeof(p->szDescription)) ||
              !memchr(p->szDriver, 0, sizeof(p->szDriver)) || !memchr(p->szMAC, 0, sizeof(p->szMAC)) ||
              !memchr(p->szUSBPort, 0, sizeof(p->szUSBPort)) || !hardware_is_safe_interface_name(p->szName) )
            bOk = false;
      }
   }
   if ( NULL != fd )
      fclose(fd);
   if ( !bOk )
   {
      log_softerror_and_alarm("Failed to read NIC HW Info file.");
      return 0;
   }
   *pOutCount = (int)count;
   return 1;
}

// Replaces the list with the one from the file. Reading goes into a local array, so a missing or
// damaged file leaves the present list and its handles as they were and gives 0.
extern "C" int hardware_load_nics()
{
   log_line("Loading NIC HW Info file...");
   hw_nic_info_t nics[MAX_RADIO_INTERFACES];
   int count = 0;
   if ( !_read_nics_file(nics, &count) )
      return 0;
   for ( int i = 0; i < count; i++ )
   {
      // Sockets, handles and open counts belong to the process that saved the file. They are reset
      // to "not open", with -1 for the descriptors because 0 is a valid one.
      nics[i].openedForRead = 0;
      nics[i].openedForWrite = 0;
      nics[i].writeSocket = -1;
      nics[i].captureHandle = 0;
      nics[i].captureSelectableFd = -1;
   }
   memcpy(sNICs, nics, count * sizeof(hw_nic_info_t));
   // The replaced records no longer belong to the old handles. Nothing is closed here, so
   // interfaces that are in use have to be closed before the list is loaded again.
   memset(s_pNICCaptureHandles, 0, sizeof(s_pNICCaptureHandles));
   s_iNICsCount = count;
   log_line("Loaded NIC HW Info file.");
   log_line("%s", kNICsSeparator);
   log_line("Total: %d NICs read:", s_iNICsCount);
   _hardware_log_nics();
   return 1;
}

// Refreshes the frequencies without disturbing sockets and handles, for a program whose interfaces
// are already open. Records are matched by position, not by name, so the file must have the same
// order as the list in memory.
extern "C" int hardware_load_nics_frequencies()
{
   log_line("Loading NIC HW Info file (for frequencies only)...");
   hw_nic_info_t nics[MAX_RADIO_INTERFACES];
   int count = 0;
   if ( !_read_nics_file(nics, &count) )
      return 0;
   for ( int i = 0; i < count; i++ )
      sNICs[i].currentFrequency = nics[i].currentFrequency;
   log_line("Loaded NIC HW Info file (for frequencies only).");
   log_line("%s", kNICsSeparator);
   log_line("Total: %d NICs read, current frequencies:", count);
   for ( int i = 0; i < count; i++ )
      log_line("NIC[%d] -> %d Mhz", i, nics[i].currentFrequency);
   return 1;
}

// Makes the next getter enumerate again. That run prefers the NIC info file if it is readable, so
// a real scan of the hardware also needs that file to be gone.
extern "C" void hardware_reset_nic_enumerated_flag()
{
   s_HardwareNICsEnumeratedOnce = 0;
}

// Lists the interfaces of /sys/class/net (at most six). Returns 1 when the listing ran.
static int _list_nics()
{
   s_iNICsCount = 0;
   memset(s_pNICCaptureHandles, 0, sizeof(s_pNICCaptureHandles));
   // grep -v drops every line that contains the word, not just an exact match, so any interface
   // with one of these texts within its name is left out of the radio list.
   FILE* fp = popen("ls /sys/class/net/ | nice grep -v eth0 | nice grep -v lo | nice grep -v usb | nice grep -v "
                    "intwifi | nice grep -v relay | nice grep -v wifihotspot",
                    "r");
   if ( NULL == fp )
      return 0;
   char szLine[255];
   while ( s_iNICsCount < MAX_RADIO_INTERFACES && NULL != fgets(szLine, sizeof(szLine), fp) )
   {
      char szName[256];
      if ( 1 != sscanf(szLine, "%255s", szName) )
         continue;
      // Names go into shell lines and paths here and in every program that loads the list.
      if ( !hardware_is_safe_interface_name(szName) )
      {
         log_softerror_and_alarm("Skipping radio interface with unsafe name [%s].", szName);
         continue;
      }
      hw_nic_info_t* p = &sNICs[s_iNICsCount];
      memset(p, 0, sizeof(*p));
      _copy_text(p->szName, sizeof(p->szName), szName);
      p->isPresent = 1;
      strcpy(p->szUSBPort, "X");
      // The record was just zeroed, and 0 is a valid descriptor, so both descriptors need -1 to
      // read as closed.
      p->writeSocket = -1;
      p->captureSelectableFd = -1;
      s_iNICsCount++;
   }
   // Drain what is left so the shell does not get a broken pipe.
   while ( NULL != fgets(szLine, sizeof(szLine), fp) )
   {}
   pclose(fp);
   return 1;
}

// Fills in driver, used USB ports, MAC address, phy number and bands for one listed interface. It
// needs the name from _list_nics. A step that fails is logged and gets a fallback, and an adapter
// with an unknown driver stays in the list with isSupported at 0.
static void _discover_nic(int index)
{
   hw_nic_info_t* p = &sNICs[index];
   char szCommand[256];
   char szOutput[1024];

   snprintf(szCommand, sizeof(szCommand), "cat /sys/class/net/%s/device/uevent | nice grep DRIVER | sed 's/DRIVER=//'",
            p->szName);
   szOutput[0] = 0;
   hw_execute_bash_command(szCommand, szOutput);
   szOutput[sizeof(szOutput) - 1] = 0;
   log_line("Driver for %s: %s", p->szName, szOutput);
   p->isSupported = 0;
   for ( const SupportedDriver& drv : s_SupportedDrivers )
   {
      if ( 0 == strcmp(drv.szDriver, szOutput) )
      {
         p->isSupported = 1;
         _copy_text(p->szDescription, sizeof(p->szDescription), drv.szDescription);
         p->typeAndDriver = drv.typeAndDriver;
         break;
      }
   }
   _copy_text(p->szDriver, sizeof(p->szDriver), szOutput);
   if ( !p->isSupported )
      log_softerror_and_alarm("Found unsupported NIC (%s), driver %s, skipping.", p->szName, szOutput);

   char szPath[256];
   bool bAnyPort = false;
   for ( int port = 1; port <= 9; port++ )
   {
      // The driver folder lists every device bound to that driver, so with two equal adapters each
      // of them sees both ports. That is why the ports are only marked here and matched to names
      // later by hardware_assign_usb_on_physical_order.
      snprintf(szPath, sizeof(szPath), "/sys/class/net/%s/device/driver/1-1.%d:1.0/uevent", p->szName, port);
      if ( _can_open_for_read(szPath) )
      {
         usbPortsUsed[port] = 1;
         bAnyPort = true;
      }
   }
   for ( int port = 1; port <= 9; port++ )
      for ( int sub = 1; sub <= 6; sub++ )
      {
         snprintf(szPath, sizeof(szPath), "/sys/class/net/%s/device/driver/1-1.%d.%d:1.0/uevent", p->szName, port, sub);
         if ( _can_open_for_read(szPath) )
         {
            usbSubPortsUsed[port][sub] = 1;
            bAnyPort = true;
         }
      }
   if ( !bAnyPort )
   {
      log_softerror_and_alarm("Can't find USB port for NIC (%s)", p->szName);
      strcpy(p->szUSBPort, "X");
   }

   snprintf(szCommand, sizeof(szCommand), "iw dev %s info | grep addr", p->szName);
   szOutput[0] = 0;
   int ran = hw_execute_bash_command_raw(szCommand, szOutput);
   szOutput[sizeof(szOutput) - 1] = 0;
   char szWord1[64], szAddress[64];
   // The sscanf is there for the log text, which shows the address as iw printed it; the stored
   // form comes from hardware_parse_iw_mac.
   if ( ran && 2 == sscanf(szOutput, "%63s %63s", szWord1, szAddress) &&
        hardware_parse_iw_mac(szOutput, p->szMAC, sizeof(p->szMAC)) )
      log_line("Found MAC address %s for %s", szAddress, p->szName);
   else
   {
      p->szMAC[0] = 0;
      log_softerror_and_alarm("Failed to find MAC address for %s", p->szName);
   }

   // In the listing of iw dev the phy line stands above the interface line, so one line of context
   // before the match brings it in as the first word of the answer.
   snprintf(szCommand, sizeof(szCommand), "iw dev | grep -B 1 %s", p->szName);
   szOutput[0] = 0;
   ran = hw_execute_bash_command_raw(szCommand, szOutput);
   szOutput[sizeof(szOutput) - 1] = 0;
   char szPhy[64];
   int phyIndex = 0;
   if ( ran && hardware_parse_iw_phy_index(szOutput, &phyIndex, szPhy, sizeof(szPhy)) )
   {
      log_line("phy string: [%s], length: %d", szPhy, (int)strlen(szPhy));
      p->phyIndex = phyIndex;
   }
   else
   {
      // The position in the list serves as a stand-by number, which fits when the adapters were
      // numbered in the order they are listed. The band probe below uses it too.
      p->phyIndex = index;
      log_softerror_and_alarm("Failed to find physical interface index for %s", p->szName);
   }

   // One channel frequency per band, in the order of the band bits. If iw lists 2427 and 5745 for
   // the phy, bits 1 and 3 are set and supportedBands is 2 + 8 = 10. It depends on the phy number
   // found above.
   static const char* s_szBandProbes[] = {"2377", "2427", "2512", "5745"};
   p->supportedBands = 0;
   for ( int b = 0; b < 4; b++ )
   {
      snprintf(szCommand, sizeof(szCommand), "iw phy%d info | grep %s", p->phyIndex, s_szBandProbes[b]);
      szOutput[0] = 0;
      hw_execute_bash_command_raw(szCommand, szOutput);
      szOutput[sizeof(szOutput) - 1] = 0;
      if ( strlen(szOutput) > 5 )
         p->supportedBands |= (uint8_t)(1 << b);
   }
}

// Builds the interface list once: from the NIC info file if it can be read and passes its checks,
// otherwise by listing, probing, sorting and saving. Returns 1 when the list is ready. On failure
// the flag stays 0, so every later getter repeats the attempt with its shell commands.
extern "C" int hardware_enumerate_nics()
{
   if ( s_HardwareNICsEnumeratedOnce )
      return 1;

   log_line("%s", kNICsSeparator);
   log_line("Enumerating NICs");

   if ( access(kNICsFile, R_OK) != -1 )
   {
      log_line("HW Enumerate: has NIC HW Info file. Using it.");
      if ( hardware_load_nics() )
      {
         s_HardwareNICsEnumeratedOnce = 1;
         return 1;
      }
   }
   else
      log_line("HW Enumerate: no exisintg NIC HW Info file. Enumerating HW from scratch.");

   if ( !_list_nics() )
   {
      log_error_and_alarm("Failed to enumerate NICs");
      log_line("%s", kNICsSeparator);
      return 0;
   }
   if ( 0 == s_iNICsCount )
   {
      log_error_and_alarm("No network cards found!");
      log_line("%s", kNICsSeparator);
      return 0;
   }

   // Cleared before the loop and not in it, because the marks of all interfaces add up and the
   // assignment needs the full picture.
   memset(usbPortsUsed, 0, sizeof(usbPortsUsed));
   memset(usbSubPortsUsed, 0, sizeof(usbSubPortsUsed));
   for ( int i = 0; i < s_iNICsCount; i++ )
      _discover_nic(i);

   hardware_assign_usb_on_physical_order();

   log_line("%s", kNICsSeparator);
   log_line("Total: %d NICs found:", s_iNICsCount);
   _hardware_log_nics();
   // Saved after the sort, so that a program loading the file gets the same index for the same
   // adapter as this one.
   hardware_save_nics();
   s_HardwareNICsEnumeratedOnce = 1;
   return 1;
}

static void _enumerate_nics_if_needed()
{
   if ( !s_HardwareNICsEnumeratedOnce )
      hardware_enumerate_nics();
}

extern "C" int hardware_get_nics_count()
{
   _enumerate_nics_if_needed();
   return s_iNICsCount;
}

// The pointer leads into the list itself and refers to a slot, not to an adapter: after a new load
// or a sort another adapter may stand there. The first call may run the whole enumeration.
extern "C" hw_nic_info_t* hardware_get_nic_info(int iNICIndex)
{
   _enumerate_nics_if_needed();
   if ( iNICIndex < 0 || iNICIndex >= s_iNICsCount )
      return NULL;
   return &sNICs[iNICIndex];
}

extern "C" char* hardware_get_nic_name(int iNICIndex)
{
   hw_nic_info_t* p = hardware_get_nic_info(iNICIndex);
   return (NULL != p) ? p->szName : NULL;
}

extern "C" char* hardware_get_nic_description(int iNICIndex)
{
   hw_nic_info_t* p = hardware_get_nic_info(iNICIndex);
   return (NULL != p) ? p->szDescription : NULL;
}

extern "C" int hardware_get_nic_index_by_name(const char* szName)
{
   _enumerate_nics_if_needed();
   if ( NULL == szName || 0 == szName[0] )
      return -1;
   for ( int i = 0; i < s_iNICsCount; i++ )
      if ( 0 == strcmp(sNICs[i].szName, szName) )
         return i;
   return -1;
}

// The text has to be in the stored form, upper case without colons. Adapters whose address could
// not be read have an empty one, and they are never found because an empty argument is refused.
extern "C" int hardware_get_nic_index_from_mac(const char* szMAC)
{
   _enumerate_nics_if_needed();
   if ( NULL == szMAC || 0 == szMAC[0] )
      return -1;
   for ( int i = 0; i < s_iNICsCount; i++ )
      if ( 0 == strcmp(sNICs[i].szMAC, szMAC) )
         return i;
   return -1;
}

extern "C" hw_nic_info_t* hardware_get_nic_info_from_mac(const char* szMAC)
{
   int index = hardware_get_nic_index_from_mac(szMAC);
   return (index >= 0) ? &sNICs[index] : NULL;
}

extern "C" int hardware_get_nic_index_from_socket(int fd)
{
   _enumerate_nics_if_needed();
   // Closed interfaces carry -1 as their socket, so without this test a search for -1 would return
   // the first closed one.
   if ( -1 == fd )
      return -1;
   for ( int i = 0; i < s_iNICsCount; i++ )
      if ( sNICs[i].writeSocket == fd )
         return i;
   return -1;
}

extern "C" hw_nic_info_t* hardware_get_nic_info_from_socket(int fd)
{
   int index = hardware_get_nic_index_from_socket(fd);
   return (index >= 0) ? &sNICs[index] : NULL;
}

// A label has at most two characters, so comparing two is enough. "B" does not match "B2", because
// the terminator is compared as well.
extern "C" hw_nic_info_t* hardware_get_nic_info_for_usb_port(const char* szUSBPort)
{
   _enumerate_nics_if_needed();
   if ( NULL == szUSBPort || 0 == szUSBPort[0] )
      return NULL;
   for ( int i = 0; i < s_iNICsCount; i++ )
      if ( 0 == strncmp(sNICs[i].szUSBPort, szUSBPort, 2) )
         return &sNICs[i];
   return NULL;
}

// getBand gives the bit of the band the frequency lies in, which is tested against the bits
// _discover_nic collected. The answer is about the band as a whole, not about that single channel.
extern "C" int hardware_nicindex_supports_frequency(int iNICIndex, int freqMHz)
{
   hw_nic_info_t* p = hardware_get_nic_info(iNICIndex);
   if ( NULL == p )
      return 0;
   return (getBand(freqMHz) & p->supportedBands) ? 1 : 0;
}

// Takes a record by pointer, so it also works for a copy outside the list, and turns down 0 and -1
// as frequencies before the band is looked up.
extern "C" int hardware_nic_supports_frequency(const hw_nic_info_t* pNICInfo, int freqMHz)
{
   _enumerate_nics_if_needed();
   if ( NULL == pNICInfo || 0 == freqMHz || -1 == freqMHz )
      return 0;
   return (getBand(freqMHz) & pNICInfo->supportedBands) ? 1 : 0;
}

extern "C" int hardware_get_nic_count_opened_for_read()
{
   _enumerate_nics_if_needed();
   int count = 0;
   for ( int i = 0; i < s_iNICsCount; i++ )
      if ( sNICs[i].openedForRead )
         count++;
   return count;
}

// Uses the low byte: 0x0603 gives 3, "Realtek". The text sits in a static buffer that the next
// call overwrites, so a caller that needs two descriptions at once has to copy the first. The
// driver variant below has a buffer of its own.
extern "C" char* hardware_get_nic_type_description(int typeAndDriver)
{
   static char s_szNICTypeDescription[256];
   const char* szText = "N/A";
   switch ( typeAndDriver & 0xFF )
   {
      case 1: szText = "Ralink"; break;
      case 2: szText = "Atheros"; break;
      case 3: szText = "Realtek"; break;
      case 4: szText = "Mediatek"; break;
      default: break;
   }
   _copy_text(s_szNICTypeDescription, sizeof(s_szNICTypeDescription), szText);
   return s_szNICTypeDescription;
}

// Uses the second byte: 0x0603 gives 6, "8812au". The numbers are those of the table of supported
// drivers, and a number without a case here reads as "N/A".
extern "C" char* hardware_get_nic_driver_description(int typeAndDriver)
{
   static char s_szNICDriverDescription[256];
   const char* szText = "N/A";
   switch ( (typeAndDriver >> 8) & 0xFF )
   {
      case 0: szText = "ath9k_htc"; break;
      case 1: szText = "rt2800usb"; break;
      case 3: szText = "mt7601u"; break;
      case 4: szText = "rtl88xxau"; break;
      case 5: szText = "rtl8812au"; break;
      case 6: szText = "8812au"; break;
      default: break;
   }
   _copy_text(s_szNICDriverDescription, sizeof(s_szNICDriverDescription), szText);
   return s_szNICDriverDescription;
}

// Reads a driver option file into a bounded buffer. -1: not readable, 0: failed to open, 1: read.
static int _read_option_file(const char* szFile, char* szBuffer, int bufferSize)
{
   szBuffer[0] = 0;
   if ( access(szFile, R_OK) == -1 )
      return -1;
   FILE* fd = fopen(szFile, "rb");
   if ( NULL == fd )
      return 0;
   // One byte is held back for the terminator, so a longer file is cut and still ends as a valid
   // text.
   size_t n = fread(szBuffer, 1, bufferSize - 1, fd);
   szBuffer[n] = 0;
   fclose(fd);
   return 1;
}

// Reads the number after the first place where the key occurs: "txpower=58" stores 58. If the key
// is missing, the output keeps its value; if no digits follow it, the output becomes 0. The result
// has to fit one byte, since only the low 8 bits are kept.
static void _parse_option_value(const char* szText, const char* szKey, uint8_t* pOut)
{
   const char* pPos = strstr(szText, szKey);
   if ( NULL == pPos )
      return;
   pPos += strlen(szKey);
   char* pEnd = NULL;
   long value = strtol(pPos, &pEnd, 10);
   *pOut = (pEnd == pPos) ? 0 : (uint8_t)value;
}

// Fills bytes 1 to 3 of pOutput with transmit power, slot time and thresh62, so the buffer needs
// at least four bytes. A missing file or key leaves its byte untouched, so the caller should set
// them beforehand. The two Realtek files are read for the log and yield no values.
extern "C" int hardware_get_basic_radio_info(uint8_t* pOutput)
{
   if ( NULL == pOutput )
   {
      log_softerror_and_alarm("Hardware: invalid output parameter for telemetry radio structure");
      return 0;
   }
   char szBuffer[1024];
   int res = _read_option_file("/etc/modprobe.d/ath9k_hw.conf", szBuffer, sizeof(szBuffer));
   // Only a file that is readable by its permissions but fails to open ends the function with 0.
   // One that is not there gives -1 and is simply passed over.
   if ( 0 == res )
   {
      log_line("Hardware: There are no Atheros radio interfaces to read radio config from.");
      return 0;
   }
   if ( 1 == res )
   {
      log_line("Hardware: Read Atheros radio configuration ok.");
      _parse_option_value(szBuffer, "txpower=", &pOutput[1]);
      _parse_option_value(szBuffer, "slottime=", &pOutput[2]);
      _parse_option_value(szBuffer, "thresh62=", &pOutput[3]);
   }
   res = _read_option_file("/etc/modprobe.d/rtl88XXau.conf", szBuffer, sizeof(szBuffer));
   if ( 0 == res )
   {
      log_line("Hardware: There are no rtl88XXau radio interfaces to read radio config from.");
      return 0;
   }
   if ( 1 == res )
      log_line("Hardware: Read rtl88XXau radio configuration ok.");
   res = _read_option_file("/etc/modprobe.d/rtl8812au.conf", szBuffer, sizeof(szBuffer));
   if ( 0 == res )
   {
      log_line("Hardware: There are no rtl8812au radio interfaces to read radio config from.");
      return 0;
   }
   if ( 1 == res )
      log_line("Hardware: Read rtl8812au radio configuration ok.");
   log_line("Hardware: parsed radio config: tx power: %d, slot time: %d, thresh62: %d", pOutput[1], pOutput[2],
            pOutput[3]);
   return 1;
}

// Stores the handle so that hardware_nic_get_capture_handle finds it again. NULL clears it. The
// handle is not owned here: whoever opened it also closes it.
extern "C" void hardware_nic_set_capture_handle(hw_nic_info_t* pNICInfo, void* pHandle)
{
   if ( NULL == pNICInfo )
      return;
   if ( kCaptureHandleFitsRecord )
      pNICInfo->captureHandle = (uint32_t)(uintptr_t)pHandle;
   else
      pNICInfo->captureHandle = (NULL != pHandle) ? 1 : 0;
   // The position in sNICs is the key to the table. A record outside the list has no place in it,
   // so on a 64-bit system a handle set on a copy cannot be read back.
   if ( pNICInfo >= sNICs && pNICInfo < sNICs + MAX_RADIO_INTERFACES )
      s_pNICCaptureHandles[pNICInfo - sNICs] = pHandle;
}

extern "C" void* hardware_nic_get_capture_handle(const hw_nic_info_t* pNICInfo)
{
   // The record's field decides first. A record loaded from the file has 0 there, so it gives NULL
   // on either kind of system.
   if ( NULL == pNICInfo || 0 == pNICInfo->captureHandle )
      return NULL;
   if ( kCaptureHandleFitsRecord )
      return (void*)(uintptr_t)pNICInfo->captureHandle;
   if ( pNICInfo >= sNICs && pNICInfo < sNICs + MAX_RADIO_INTERFACES )
      return s_pNICCaptureHandles[pNICInfo - sNICs];
   return NULL;
}

// ============================================================================================
// USB storage and system services
// ============================================================================================
// The USB stick is mounted on tmp/tmpFiles inside the home folder. Device nodes are fixed texts;
// nothing from outside reaches these shell lines.

static const char* s_szUSBHomeFolder = "/home/pi/zarn";
// Appended to the home folder in the commands below, so the mount and unmount functions work on
// the same folder independent of the working directory.
static const char* s_szUSBMountFolder = "tmp/tmpFiles";

// Mounts the first device found and stops there: partitions from number 10 down to 1, then whole
// disks. With sda1 and sdb2 present, sdb2 is taken. The 1 says that a device was found and the
// mount command was run, not that the mount worked; 0 means no device.
int hardware_try_mount_usb()
{
   char szCommand[256];
   snprintf(szCommand, sizeof(szCommand), "mkdir -p %s/%s", s_szUSBHomeFolder, s_szUSBMountFolder);
   hw_execute_bash_command(szCommand, NULL);

   static const char* s_szDisks[] = {"/dev/sda", "/dev/sdb", "/dev/sdc", "/dev/sdd"};
   char szDevice[32];
   // Highest partition number first; for one number sda before sdb before sdc before sdd.
   for ( int n = 10; n >= 1; n-- )
      for ( int i = 0; i < 4; i++ )
      {
         snprintf(szDevice, sizeof(szDevice), "%s%d", s_szDisks[i], n);
         if ( 0 != access(szDevice, R_OK) )
            continue;
         snprintf(szCommand, sizeof(szCommand), "mount %s %s/%s 2>/dev/null", szDevice, s_szUSBHomeFolder,
                  s_szUSBMountFolder);
         hw_execute_bash_command(szCommand, NULL);
         return 1;
      }
   // No partition table entries: a stick formatted as a whole device.
   for ( int i = 0; i < 4; i++ )
   {
      if ( 0 != access(s_szDisks[i], R_OK) )
         continue;
      snprintf(szCommand, sizeof(szCommand), "mount %s %s/%s 2>/dev/null", s_szDisks[i], s_szUSBHomeFolder,
               s_szUSBMountFolder);
      hw_execute_bash_command(szCommand, NULL);
      return 1;
   }
   return 0;
}

int hardware_unmount_usb()
{
   char szCommand[256];
   snprintf(szCommand, sizeof(szCommand), "umount /%s/%s 2>/dev/null", s_szUSBHomeFolder, s_szUSBMountFolder);
   return hw_execute_bash_command(szCommand, NULL);
}

int hardware_mount_root()
{
   return hw_execute_bash_command("sudo mount -o remount,rw /", NULL);
}

int hardware_mount_boot()
{
   return hw_execute_bash_command("sudo mount -o remount,rw /boot", NULL);
}

// ifconfig reports a missing interface on its error output, so that is joined to the normal output
// to be searched. An empty answer, as when the command gave nothing, counts as no Ethernet.
int hardware_has_eth()
{
   char szOutput[1024];
   szOutput[0] = 0;
   hw_execute_bash_command_raw("ifconfig eth0 2>&1", szOutput);
   if ( 0 == szOutput[0] )
      return 0;
   return (NULL == strstr(szOutput, "not found")) ? 1 : 0;
}

// Turns a clock line into megahertz: for "frequency(48)=1500398464" the part after '=' loses its
// last six digits and leaves 1500. The cut rounds down. NULL, an empty text or no '=' within the
// first 63 characters gives 0.
int hardware_parse_clock_mhz(const char* szText)
{
   if ( NULL == szText || 0 == szText[0] )
      return 0;
   int iPos = 0;
   while ( iPos < 63 && 0 != szText[iPos] && '=' != szText[iPos] )
      iPos++;
   if ( iPos >= 63 || '=' != szText[iPos] )
      return 0;

   char szValue[64];
   strncpy(szValue, szText + iPos + 1, sizeof(szValue) - 1);
   szValue[sizeof(szValue) - 1] = 0;
   int iLen = (int)strlen(szValue);
   if ( iLen > 6 )
   {
      bool bCut = true;
      // The line end has to go before the cut, or it would be counted as one of the six digits and
      // the result would be ten times too large.
      if ( '\r' == szValue[iLen - 1] || '\n' == szValue[iLen - 1] )
      {
         szValue[--iLen] = 0;
         if ( iLen > 0 && ('\r' == szValue[iLen - 1] || '\n' == szValue[iLen - 1]) )
            szValue[--iLen] = 0;
         bCut = (iLen > 6);
      }
      // Hertz to whole megahertz: drop the last six digits.
      if ( bCut )
         szValue[iLen - 6] = 0;
   }
   int iValue = 0;
   for ( const char* p = szValue; *p >= '0' && *p <= '9'; p++ )
   {
      // Stops before an int could overflow: from 214748363 one more digit gives at most
      // 2147483639, still below the limit of 2147483647.
      if ( iValue > 214748363 )
         break;
      iValue = iValue * 10 + (*p - '0');
   }
   return iValue;
}

// Uses the silent form of the command call, and an empty reply leads to 0 through the parser.
static int _hardware_read_clock(const char* szCommand)
{
   // The reply is bounded to the caller's 64-character buffer (the printed line is ~25 characters).
   char szReply[1024];
   szReply[0] = 0;
   hw_execute_bash_command_raw_silent(szCommand, szReply);
   char szOutput[64];
   strncpy(szOutput, szReply, sizeof(szOutput) - 1);
   szOutput[sizeof(szOutput) - 1] = 0;
   return hardware_parse_clock_mhz(szOutput);
}

int hardware_get_cpu_speed()
{
   return _hardware_read_clock("vcgencmd measure_clock arm");
}

int hardware_get_gpu_speed()
{
   return _hardware_read_clock("vcgencmd measure_clock core");
}

// Packs the firmware's throttle word into one byte: bits 0 to 3, the present state, stay in place,
// and bits 16 to 19, what has occurred since boot, move to bits 4 to 7. "throttled=0x50005" gives
// 0x05 | 0x50 = 0x55. An unreadable text gives 0xffff, which no real result can reach, as those
// end at 0xff.
int hardware_parse_throttled_flags(const char* szWord)
{
   if ( NULL == szWord )
      return 0xffff;
   const char* pEq = strrchr(szWord, '=');
   if ( NULL == pEq )
      return 0xffff;
   unsigned long uValue = 0;
   if ( 1 != sscanf(pEq + 1, "0x%lX", &uValue) )
      return 0xffff;
   return (int)((uValue & 0x0F) | ((uValue >> 12) & 0xF0));
}

// The text is emptied before the command, so if nothing is written the parser finds no '=' and the
// caller gets 0xffff and not a false "all fine" of 0.
int hardware_get_flags()
{
   char szOutput[1024];
   szOutput[0] = 0;
   hw_execute_bash_command_silent("vcgencmd get_throttled", szOutput);
   return hardware_parse_throttled_flags(szOutput);
}
