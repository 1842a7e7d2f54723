// Hardware layer. Sections: joysticks and serial ports; GPIO buttons and LEDs.
#include "base/hardware.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/joystick.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "base/base.h"
#include "base/gpio.h"
#include "base/hw_procs.h"

// ============================================================================================
// Joysticks and serial ports
// ============================================================================================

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

   for (int n = 0; n < MAX_JOYSTICK_INTERFACES; n++)
   {
      hw_joystick_info_t* pInfo = &s_HardwareJoystickInfo[s_iHardwareJoystickCount];
      _joystick_clear_record(pInfo);
      char szDevice[64];
      snprintf(szDevice, sizeof(szDevice), "/dev/input/js%d", n);
      if (0 != access(szDevice, R_OK))
         continue;

      char szName[256];
      uint32_t uVersion = 0;
      uint8_t uAxes = 0;
      uint8_t uButtons = 0;
      int fd = open(szDevice, O_RDONLY | O_NONBLOCK);
      if (ioctl(fd, JSIOCGNAME(sizeof(szName)), szName) < 0)
         strcpy(szName, "Unknown");
      szName[sizeof(szName) - 1] = 0;
      if (ioctl(fd, JSIOCGVERSION, &uVersion) < 0)
      {
         uVersion = 0;
         log_softerror_and_alarm("Error to query for joystick UID");
      }
      if (ioctl(fd, JSIOCGAXES, &uAxes) < 0)
      {
         uAxes = 0;
         log_softerror_and_alarm("Error to query for joystick axes");
      }
      if (ioctl(fd, JSIOCGBUTTONS, &uButtons) < 0)
      {
         uButtons = 0;
         log_softerror_and_alarm("Error to query for joystick buttons");
      }
      if (fd >= 0)
         close(fd);

      if (uAxes > MAX_JOYSTICK_AXES)
         uAxes = MAX_JOYSTICK_AXES;
      if (uButtons > MAX_JOYSTICK_BUTTONS)
         uButtons = MAX_JOYSTICK_BUTTONS;
      // Two controllers of the same model under the same driver get the same UID.
      uint32_t uid = uVersion;
      for (uint32_t j = 0; 0 != szName[j]; j++)
         uid += j * (uint32_t)(unsigned char)szName[j];

      pInfo->deviceIndex = (uint32_t)n;
      snprintf(pInfo->szName, sizeof(pInfo->szName), "%s", szName);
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
   if (index < 0 || index >= s_iHardwareJoystickCount)
      return NULL;
   return &s_HardwareJoystickInfo[index];
}

int hardware_open_joystick(int index)
{
   hw_joystick_info_t* pInfo = hardware_get_joystick_info(index);
   if (NULL == pInfo || JOYSTICK_EMPTY_INDEX == pInfo->deviceIndex)
      return 0;
   const int n = (int)pInfo->deviceIndex;
   if (pInfo->fd >= 0)
   {
      log_softerror_and_alarm("HW: Opening HID interface /dev/input/js%d (it's already opened)", n);
      return 1;
   }
   char szDevice[64];
   snprintf(szDevice, sizeof(szDevice), "/dev/input/js%d", n);
   if (0 != access(szDevice, R_OK))
   {
      log_softerror_and_alarm("HW: Failed to access HID interface /dev/input/js%d !", n);
      return 0;
   }
   // Any descriptor counts, 0 included (a program started with stdin closed gets 0 here).
   pInfo->fd = open(szDevice, O_RDONLY | O_NONBLOCK);
   if (pInfo->fd >= 0)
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
   if (NULL == pInfo)
      return;
   if (-1 != pInfo->fd)
   {
      close(pInfo->fd);
      pInfo->fd = -1;
      log_line("HW: Closed HID interface /dev/input/js%d;", (int)pInfo->deviceIndex);
   }
   else
      log_softerror_and_alarm("HW: Closing HID interface /dev/input/js%d (it's already closed)", (int)pInfo->deviceIndex);
}

int hardware_is_joystick_opened(int index)
{
   hw_joystick_info_t* pInfo = hardware_get_joystick_info(index);
   return (NULL != pInfo && -1 != pInfo->fd) ? 1 : 0;
}

int hardware_read_joystick(int index, int miliSec)
{
   hw_joystick_info_t* pInfo = hardware_get_joystick_info(index);
   if (NULL == pInfo || JOYSTICK_EMPTY_INDEX == pInfo->deviceIndex || -1 == pInfo->fd)
      return -1;
   memcpy(pInfo->axesValuesPrev, pInfo->axesValues, sizeof(pInfo->axesValues));
   memcpy(pInfo->buttonsValuesPrev, pInfo->buttonsValues, sizeof(pInfo->buttonsValues));

   // The wait is measured as elapsed time, so it works across the wrap of the microsecond clock.
   const uint64_t uBudgetMicros = (miliSec > 0) ? (uint64_t)miliSec * 1000 : 0;
   const uint32_t uStart = get_current_timestamp_micros();
   int iCount = 0;
   while ((uint64_t)(uint32_t)(get_current_timestamp_micros() - uStart) < uBudgetMicros)
   {
      hardware_sleep_micros(200);
      uint8_t uBuffer[64];
      ssize_t iRead = read(pInfo->fd, uBuffer, sizeof(uBuffer));
      if (iRead <= 0)
      {
         if (0 == iRead || EAGAIN == errno || EWOULDBLOCK == errno || EINTR == errno)
            continue;
         log_softerror_and_alarm("Error on reading joystick data, joystick index: %d, error: %d", index, errno);
         hardware_close_joystick(index);
         return -1;
      }
      // Event: time (uint32, ignored), value (int16), type (uint8, init flag 0x80), number (uint8).
      for (ssize_t i = 0; i + 8 <= iRead; i += 8)
      {
         const uint8_t* pEvent = &uBuffer[i];
         int16_t iValue = (int16_t)(uint16_t)(pEvent[4] | (pEvent[5] << 8));
         uint8_t uType = pEvent[6] & (uint8_t)~JS_EVENT_INIT;
         uint8_t uNumber = pEvent[7];
         if (uNumber >= MAX_JOYSTICK_AXES)
            continue;
         if (JS_EVENT_BUTTON == uType)
         {
            pInfo->buttonsValues[uNumber] = iValue;
            iCount++;
         }
         else if (JS_EVENT_AXIS == uType)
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
   switch (baudRate)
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
   if (fd < 0)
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

static uint32_t initSequenceTimeStart = 0;
static int sInitialReadQA1, sInitialReadQA2, sInitialReadQA22, sInitialReadQA3, sInitialReadQAPlus, sInitialReadQAMinus;
static int s_bBlockCurrentPressedKeys = 0;
static int s_ihwSwapButtons = 0;
static int s_isRecordingLedOn = 0;
static int s_isRecordingLedBlinking = 0;
static uint32_t s_TimeLastRecordingLedBlink = 0;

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
static const int s_iHwKeysCount = (int)(sizeof(s_hwKeys) / sizeof(s_hwKeys[0]));
static const int s_iHwResettableKeysCount = 8;

// Exports a group of pins, stopping at the first that fails; 1 when all were exported.
static int _gpio_export_group(const int* pPins, int count)
{
   for (int i = 0; i < count; i++)
      if (0 != GPIOExport(pPins[i]))
         return 0;
   return 1;
}

static int _gpio_direction_group(const int* pPins, int count, int out)
{
   for (int i = 0; i < count; i++)
      if (0 != GPIODirection(pPins[i], out))
         return 0;
   return 1;
}

static void _gpio_pull_down(int pin)
{
   char szCommand[64];
   snprintf(szCommand, sizeof(szCommand), "gpio -g mode %d in", pin);
   hw_execute_bash_command_silent(szCommand, NULL);
   snprintf(szCommand, sizeof(szCommand), "gpio -g mode %d down", pin);
   hw_execute_bash_command_silent(szCommand, NULL);
}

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
   } s_QuickActions[] = {{GPIO_PIN_QA1, "QA1"},     {GPIO_PIN_QA2, "QA2"},       {GPIO_PIN_QA2_2, "QA2_2"},
                         {GPIO_PIN_QA3, "QA3"},     {GPIO_PIN_QAPLUS, "QAPLUS"}, {GPIO_PIN_QAMINUS, "QAMINUS"}};

   if (!_gpio_export_group(s_iMenuBack, 2))
   {
      log_line("Failed to get GPIO access to pin Menu/Back.");
      bFailed = true;
   }
   if (!_gpio_export_group(s_iPlusMinus, 2))
   {
      log_line("Failed to get GPIO access to pin Plus/Minus.");
      bFailed = true;
   }
   for (const auto& qa : s_QuickActions)
      if (0 != GPIOExport(qa.pin))
      {
         log_line("Failed to get GPIO access to pin %s.", qa.szName);
         bFailed = true;
      }

   if (!_gpio_direction_group(s_iMenuBack, 2, 0))
   {
      log_line("Failed set GPIO configuration for pin Menu/Back.");
      bFailed = true;
   }
   if (!_gpio_direction_group(s_iPlusMinus, 2, 0))
   {
      log_line("Failed set GPIO configuration for pin Plus/Minus.");
      bFailed = true;
   }
   for (const auto& qa : s_QuickActions)
   {
      if (0 != GPIODirection(qa.pin, 0))
      {
         log_line("Failed set GPIO configuration for pin %s.", qa.szName);
         bFailed = true;
      }
      if (0 != GPIOWrite(qa.pin, 0))
         log_line("Failed to pull down pin %s", qa.szName);
   }

   if (0 != GPIOExport(GPIO_PIN_BUZZER))
   {
      log_line("Failed to get GPIO access to pin for buzzer.");
      bFailed = true;
   }
   if (0 != GPIODirection(GPIO_PIN_BUZZER, 1))
   {
      log_line("Failed set GPIO configuration for pin buzzer.");
      bFailed = true;
   }

   if (0 != GPIOExport(GPIO_PIN_DETECT_TYPE))
   {
      log_line("Failed to get GPIO access to pin Type.");
      bFailed = true;
   }
   if (0 != GPIODirection(GPIO_PIN_DETECT_TYPE, 0))
   {
      log_line("Failed set GPIO configuration for pin Type.");
      bFailed = true;
   }

   static const int s_iLeds[] = {GPIO_PIN_LED_ERROR, GPIO_PIN_RECORDING_LED};
   if (!_gpio_export_group(s_iLeds, 2))
   {
      log_line("Failed to get GPIO access to pin for LEDs.");
      bFailed = true;
   }
   if (!_gpio_direction_group(s_iLeds, 2, 1))
   {
      log_line("Failed set GPIO configuration for pin for LEDs.");
      bFailed = true;
   }
   int iResult = bFailed ? 0 : 1;

   static const int s_iPullDownPins[] = {GPIO_PIN_MENU, GPIO_PIN_BACK, GPIO_PIN_PLUS,   GPIO_PIN_MINUS,
                                         GPIO_PIN_QA1,  GPIO_PIN_QA2,  GPIO_PIN_QA2_2,  GPIO_PIN_QA3,
                                         GPIO_PIN_QAPLUS, GPIO_PIN_QAMINUS, GPIO_PIN_DETECT_TYPE};
   for (int pin : s_iPullDownPins)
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

   s_iHardwareJoystickCount = 0;
   s_hwWasSetup = 1;
   return iResult;
}

int init_hardware_only_status_led()
{
   initSequenceTimeStart = get_current_timestamp_ms();
   if (0 != GPIOExport(GPIO_PIN_DETECT_TYPE))
   {
      log_line("Failed to get GPIO access to Zarn type PIN.");
      return 0;
   }
   if (0 != GPIODirection(GPIO_PIN_DETECT_TYPE, 0))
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
   static const int s_iPins[] = {23, 24, 27, 22, 17, 4, 25, 18, 16, 20, 26, 5, 21, 19};
   for (int pin : s_iPins)
      GPIOUnexport(pin);
   log_line("Hardware released!");
}

void keyboard_loop()
{
   if (!s_hwWasSetup)
      return;
   int iReads[sizeof(s_hwKeys) / sizeof(s_hwKeys[0])];
   for (int i = 0; i < s_iHwKeysCount; i++)
      iReads[i] = GPIORead(s_hwKeys[i].pin);
   const uint32_t uNow = get_current_timestamp_ms();

   for (int i = 0; i < s_iHwKeysCount; i++)
   {
      const t_hw_key& key = s_hwKeys[i];
      if (0 == iReads[i])
      {
         *key.pDownStartTime = 0;
         *key.pPressed = 0;
         continue;
      }
      if (0 == *key.pLastRead)
      {
         *key.pDownStartTime = uNow;
         *key.pPressed = 1;
      }
      else
         *key.pPressed = 0;
      // Held past the long-press time: a press in every round (auto-repeat at the loop rate).
      if (0 != *key.pDownStartTime && uNow - *key.pDownStartTime > KEY_LONG_PRESS_MS)
         *key.pPressed = 1;
   }

   if (s_bBlockCurrentPressedKeys)
   {
      for (int i = 0; i < s_iHwKeysCount; i++)
         *s_hwKeys[i].pPressed = 0;
      for (int i = 0; i < s_iHwKeysCount; i++)
         if (0 == iReads[i] && 0 != *s_hwKeys[i].pLastRead)
            s_bBlockCurrentPressedKeys = 0;
   }

   for (int i = 0; i < s_iHwKeysCount; i++)
      *s_hwKeys[i].pLastRead = iReads[i];
}

static void _hardware_leds_loop()
{
   const uint32_t uNow = get_current_timestamp_ms();
   if (0 != initSequenceTimeStart)
   {
      const uint32_t uElapsed = uNow - initSequenceTimeStart;
      if (uElapsed < 1200)
         GPIOWrite(GPIO_PIN_LED_ERROR, (0 == ((uElapsed / 200) % 2)) ? 1 : 0);
      else
      {
         initSequenceTimeStart = 0;
         GPIOWrite(GPIO_PIN_BUZZER, 0);
         GPIOWrite(GPIO_PIN_LED_ERROR, 0);
      }
   }

   if (hasRecoverableError)
   {
      GPIOWrite(GPIO_PIN_LED_ERROR, (0 == ((uNow / 150) % 2)) ? 1 : 0);
      if ((int32_t)(uNow - recoverableErrorStopTime) > 0)
      {
         GPIOWrite(GPIO_PIN_LED_ERROR, 0);
         hasRecoverableError = 0;
         recoverableErrorStopTime = 0;
      }
   }

   if (s_isRecordingLedBlinking && uNow - s_TimeLastRecordingLedBlink > 500)
   {
      s_isRecordingLedOn = s_isRecordingLedOn ? 0 : 1;
      GPIOWrite(GPIO_PIN_RECORDING_LED, s_isRecordingLedOn);
      s_TimeLastRecordingLedBlink = uNow;
   }
}

void hardware_loop()
{
   if (!s_hwWasSetup)
      return;
   keyboard_loop();
   _hardware_leds_loop();
}

void hardware_swap_buttons(int swap)
{
   s_ihwSwapButtons = swap;
}

static int _key_long_pressed(int pressed, uint32_t downStartTime, uint32_t threshold)
{
   if (!pressed || 0 == downStartTime)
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
   if (s_ihwSwapButtons)
      return _key_long_pressed(sKeyMinusPressed, keyMinusDownStartTime, KEY_LONG_PRESS_MS);
   return _key_long_pressed(sKeyPlusPressed, keyPlusDownStartTime, KEY_LONG_PRESS_MS);
}

int isKeyMinusLongPressed()
{
   if (s_ihwSwapButtons)
      return _key_long_pressed(sKeyPlusPressed, keyPlusDownStartTime, KEY_LONG_PRESS_MS);
   return _key_long_pressed(sKeyMinusPressed, keyMinusDownStartTime, KEY_LONG_PRESS_MS);
}

int isKeyPlusLongLongPressed()
{
   if (s_ihwSwapButtons)
      return _key_long_pressed(sKeyMinusPressed, keyMinusDownStartTime, KEY_LONG_LONG_PRESS_MS);
   return _key_long_pressed(sKeyPlusPressed, keyPlusDownStartTime, KEY_LONG_LONG_PRESS_MS);
}

int isKeyMinusLongLongPressed()
{
   if (s_ihwSwapButtons)
      return _key_long_pressed(sKeyPlusPressed, keyPlusDownStartTime, KEY_LONG_LONG_PRESS_MS);
   return _key_long_pressed(sKeyMinusPressed, keyMinusDownStartTime, KEY_LONG_LONG_PRESS_MS);
}

int isKeyQA1Pressed()
{
   return (0 == sInitialReadQA1 && sKeyQA1Pressed) ? 1 : 0;
}

int isKeyQA2Pressed()
{
   return ((0 == sInitialReadQA2 && sKeyQA2Pressed) || (0 == sInitialReadQA22 && sKeyQA22Pressed)) ? 1 : 0;
}

int isKeyQA3Pressed()
{
   return (0 == sInitialReadQA3 && sKeyQA3Pressed) ? 1 : 0;
}

void hardware_override_keys(int menu, int back, int plus, int minus)
{
   if (menu)
      sKeyMenuPressed = 1;
   if (back)
      sKeyBackPressed = 1;
   if (plus)
      sKeyPlusPressed = 1;
   if (minus)
      sKeyMinusPressed = 1;
}

void hardware_ResetLongPressStatus()
{
   for (int i = 0; i < s_iHwResettableKeysCount; i++)
   {
      *s_hwKeys[i].pLastRead = 1;
      *s_hwKeys[i].pPressed = 0;
      *s_hwKeys[i].pDownStartTime = 0;
   }
}

void hardware_blockCurrentPressedKeys()
{
   s_bBlockCurrentPressedKeys = 1;
   for (int i = 0; i < s_iHwResettableKeysCount; i++)
      *s_hwKeys[i].pPressed = 0;
}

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
