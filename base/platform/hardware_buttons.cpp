// GPIO buttons and LEDs: set-up, key polling with long presses, the recording LED.
#include <zarn/hardware.h>

#include <stdio.h>

#include <zarn/base.h>
#include <zarn/config.h>
#include <zarn/gpio.h>
#include <zarn/hw_procs.h>
#include "platform/hardware_internal.h"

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
   for ( int i = 0; i < count; i++ )
      if ( 0 != GPIOExport(pPins[i]) )
         return 0;
   return 1;
}

static int _gpio_direction_group(const int* pPins, int count, int out)
{
   for ( int i = 0; i < count; i++ )
      if ( 0 != GPIODirection(pPins[i], out) )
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
   } s_QuickActions[] = {{GPIO_PIN_QA1, "QA1"}, {GPIO_PIN_QA2, "QA2"},       {GPIO_PIN_QA2_2, "QA2_2"},
                         {GPIO_PIN_QA3, "QA3"}, {GPIO_PIN_QAPLUS, "QAPLUS"}, {GPIO_PIN_QAMINUS, "QAMINUS"}};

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
   int iResult = bFailed ? 0 : 1;

   static const int s_iPullDownPins[] = {GPIO_PIN_MENU,   GPIO_PIN_BACK,    GPIO_PIN_PLUS,       GPIO_PIN_MINUS,
                                         GPIO_PIN_QA1,    GPIO_PIN_QA2,     GPIO_PIN_QA2_2,      GPIO_PIN_QA3,
                                         GPIO_PIN_QAPLUS, GPIO_PIN_QAMINUS, GPIO_PIN_DETECT_TYPE};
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

   s_iHardwareJoystickCount = 0;
   s_hwWasSetup = 1;
   return iResult;
}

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
   static const int s_iPins[] = {23, 24, 27, 22, 17, 4, 25, 18, 16, 20, 26, 5, 21, 19};
   for ( int pin : s_iPins )
      GPIOUnexport(pin);
   log_line("Hardware released!");
}

void keyboard_loop()
{
   if ( !s_hwWasSetup )
      return;
   int iReads[sizeof(s_hwKeys) / sizeof(s_hwKeys[0])];
   for ( int i = 0; i < s_iHwKeysCount; i++ )
      iReads[i] = GPIORead(s_hwKeys[i].pin);
   const uint32_t uNow = get_current_timestamp_ms();

   for ( int i = 0; i < s_iHwKeysCount; i++ )
   {
      const t_hw_key& key = s_hwKeys[i];
      if ( 0 == iReads[i] )
      {
         *key.pDownStartTime = 0;
         *key.pPressed = 0;
         continue;
      }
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

   if ( s_bBlockCurrentPressedKeys )
   {
      for ( int i = 0; i < s_iHwKeysCount; i++ )
         *s_hwKeys[i].pPressed = 0;
      for ( int i = 0; i < s_iHwKeysCount; i++ )
         if ( 0 == iReads[i] && 0 != *s_hwKeys[i].pLastRead )
            s_bBlockCurrentPressedKeys = 0;
   }

   for ( int i = 0; i < s_iHwKeysCount; i++ )
      *s_hwKeys[i].pLastRead = iReads[i];
}

static void _hardware_leds_loop()
{
   const uint32_t uNow = get_current_timestamp_ms();
   if ( 0 != initSequenceTimeStart )
   {
      const uint32_t uElapsed = uNow - initSequenceTimeStart;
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
      if ( (int32_t)(uNow - recoverableErrorStopTime) > 0 )
      {
         GPIOWrite(GPIO_PIN_LED_ERROR, 0);
         hasRecoverableError = 0;
         recoverableErrorStopTime = 0;
      }
   }

   if ( s_isRecordingLedBlinking && uNow - s_TimeLastRecordingLedBlink > 500 )
   {
      s_isRecordingLedOn = s_isRecordingLedOn ? 0 : 1;
      GPIOWrite(GPIO_PIN_RECORDING_LED, s_isRecordingLedOn);
      s_TimeLastRecordingLedBlink = uNow;
   }
}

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
   if ( menu )
      sKeyMenuPressed = 1;
   if ( back )
      sKeyBackPressed = 1;
   if ( plus )
      sKeyPlusPressed = 1;
   if ( minus )
      sKeyMinusPressed = 1;
}

void hardware_ResetLongPressStatus()
{
   for ( int i = 0; i < s_iHwResettableKeysCount; i++ )
   {
      *s_hwKeys[i].pLastRead = 1;
      *s_hwKeys[i].pPressed = 0;
      *s_hwKeys[i].pDownStartTime = 0;
   }
}

void hardware_blockCurrentPressedKeys()
{
   s_bBlockCurrentPressedKeys = 1;
   for ( int i = 0; i < s_iHwResettableKeysCount; i++ )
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
