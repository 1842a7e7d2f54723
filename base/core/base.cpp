// Logging, time base, alarm flags, text helpers and distances (the CRC-32 is in crc32.cpp).
#include <zarn/base.h>
#include <zarn/gpio.h>

#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

// ---------------------------------------------------------------------------------------
// Process-global state

static char sszComponentName[256] = {0};
static char s_szAdditionalLogFile[128] = {0};
static int s_logDisabled = 0;
static int s_logOnlyErrors = 0;
static int s_logDisabledStdout = 1;
static char s_szTimeLog[64] = {0};
static int s_bootCount = -1;
static long long sStartTimeStamp = 0;    // µs
static long long sStartTimeStamp_ms = 0; // ms

extern "C" {
int s_hwWasSetup = 0;
int hasCriticalError = 0;
int hasRecoverableError = 0;
u32 recoverableErrorStopTime = 0;
int flashGreenLed = 0;
u32 flashGreenLedStopTime = 0;
}

// ---------------------------------------------------------------------------------------
// Alarm setters

void hardware_setCriticalErrorFlag(const char* text)
{
   (void)text;
   if ( !s_hwWasSetup )
      return;
   GPIOWrite(GPIO_PIN_LED_ERROR, 1);
   hasCriticalError = 1;
}

void hardware_setRecoverableErrorFlag(const char* text)
{
   (void)text;
   if ( !s_hwWasSetup )
      return;
   hasRecoverableError = 1;
   recoverableErrorStopTime = get_current_timestamp_ms() + 1250;
}

void hardware_flashGreenLed()
{
   flashGreenLed = 1;
   flashGreenLedStopTime = get_current_timestamp_ms() + 280;
}

// ---------------------------------------------------------------------------------------
// Sinks. A line goes out in three pieces (prefix, message, newline); every file is opened
// in append mode for the line and closed again, so nothing stays open between calls.

namespace {

enum PrefixKind
{
   PREFIX_PLAIN,
   PREFIX_ERROR,
   PREFIX_SOFT_ERROR
};

void formatTimeNow()
{
   log_format_time(get_current_timestamp_ms(), s_szTimeLog);
}

void writePrefix(FILE* f, PrefixKind kind)
{
   if ( nullptr == f )
      return;
   if ( kind == PREFIX_ERROR )
      fprintf(f, "%s %s: ERROR: ", s_szTimeLog, sszComponentName);
   else if ( kind == PREFIX_SOFT_ERROR )
      fprintf(f, "%s %s: SOFT_ERROR: ", s_szTimeLog, sszComponentName);
   else
      fprintf(f, "%s %s: ", s_szTimeLog, sszComponentName);
}

void writeMessage(FILE* f, const char* format, va_list args)
{
   if ( nullptr == f )
      return;
   va_list copy;
   va_copy(copy, args);
   vfprintf(f, format, copy);
   va_end(copy);
}

FILE* consoleSink()
{
   return s_logDisabledStdout ? nullptr : stdout;
}

// The additional file is opened for each piece and closed at once.
FILE* openAdditional()
{
   if ( 0 == s_szAdditionalLogFile[0] )
      return nullptr;
   return fopen(s_szAdditionalLogFile, "a+");
}

void closeFile(FILE* f)
{
   if ( nullptr != f )
      fclose(f);
}

void additionalPrefix()
{
   FILE* f = openAdditional();
   writePrefix(f, PREFIX_PLAIN);
   closeFile(f);
}

void additionalMessage(const char* format, va_list args)
{
   FILE* f = openAdditional();
   writeMessage(f, format, args);
   closeFile(f);
}

void additionalNewline()
{
   FILE* f = openAdditional();
   if ( nullptr != f )
      fputs("\n", f);
   closeFile(f);
}

void consoleNewline()
{
   FILE* c = consoleSink();
   if ( nullptr != c )
   {
      fputs("\n", c);
      fflush(c);
   }
}

// System log, the additional file and the console; the system log and the console with
// the given prefix, the additional file always with the plain one.
void writeLineMain(PrefixKind kind, const char* extraFile, const char* format, va_list args)
{
   formatTimeNow();
   FILE* fSystem = fopen(LOG_FILE_SYSTEM, "a+");
   FILE* fExtra = (nullptr != extraFile) ? fopen(extraFile, "a+") : nullptr;
   FILE* fConsole = consoleSink();

   additionalPrefix();
   writePrefix(fConsole, kind);
   writePrefix(fSystem, kind);
   writePrefix(fExtra, kind);

   additionalMessage(format, args);
   writeMessage(fSystem, format, args);
   writeMessage(fExtra, format, args);
   writeMessage(fConsole, format, args);

   additionalNewline();
   consoleNewline();
   if ( nullptr != fSystem )
      fputs("\n", fSystem);
   if ( nullptr != fExtra )
      fputs("\n", fExtra);

   closeFile(fExtra);
   closeFile(fSystem);
}

// Own file, the system log (optional) and the console; no additional file.
void writeLineOwnFile(const char* file, bool withSystemLog, const char* format, va_list args)
{
   formatTimeNow();
   FILE* fOwn = fopen(file, "a+");
   FILE* fSystem = withSystemLog ? fopen(LOG_FILE_SYSTEM, "a+") : nullptr;
   FILE* fConsole = consoleSink();

   writePrefix(fOwn, PREFIX_PLAIN);
   writePrefix(fSystem, PREFIX_PLAIN);
   writePrefix(fConsole, PREFIX_PLAIN);

   writeMessage(fOwn, format, args);
   writeMessage(fSystem, format, args);
   writeMessage(fConsole, format, args);

   if ( nullptr != fOwn )
      fputs("\n", fOwn);
   if ( nullptr != fSystem )
      fputs("\n", fSystem);
   consoleNewline();

   closeFile(fSystem);
   closeFile(fOwn);
}

bool ordinaryLoggingOff()
{
   return s_logDisabled || s_logOnlyErrors;
}

} // namespace

// ---------------------------------------------------------------------------------------
// Set-up and switches

void log_init(const char* componentName)
{
   sszComponentName[0] = 0;
   if ( nullptr != componentName )
   {
      strncpy(sszComponentName, componentName, sizeof(sszComponentName) - 1);
      sszComponentName[sizeof(sszComponentName) - 1] = 0;
   }
   s_szAdditionalLogFile[0] = 0;
   init_timestamp_for_process();
   log_line("Starting...");
}

void log_add_file(const char* path)
{
   if ( nullptr == path )
      return;
   strncpy(s_szAdditionalLogFile, path, sizeof(s_szAdditionalLogFile) - 1);
   s_szAdditionalLogFile[sizeof(s_szAdditionalLogFile) - 1] = 0;
   log_line("Starting additional log output to file: %s", s_szAdditionalLogFile);
}

void log_only_errors()
{
   log_line("Setting the log level to errors only.");
   s_logOnlyErrors = 1;
}

void log_disable()
{
   s_logDisabled = 1;
}

void log_disable_stdout()
{
   s_logDisabledStdout = 1;
}

void log_enable_stdout()
{
   s_logDisabledStdout = 0;
}

void log_format_time(u32 timeMs, char* buffer)
{
   if ( nullptr == buffer )
      return;
   int hours = (int)(timeMs / 3600000);
   int minutes = (int)((timeMs / 60000) % 60);
   int seconds = (int)((timeMs / 1000) % 60);
   int millis = (int)(timeMs % 1000);
   snprintf(buffer, 64, "%d-%d:%02d:%02d.%03d", s_bootCount, hours, minutes, seconds, millis);
}

// ---------------------------------------------------------------------------------------
// Writers

void log_line(const char* format, ...)
{
   if ( ordinaryLoggingOff() )
      return;
   va_list args;
   va_start(args, format);
   writeLineMain(PREFIX_PLAIN, nullptr, format, args);
   va_end(args);
}

void log_line_watchdog(const char* format, ...)
{
   if ( ordinaryLoggingOff() )
      return;
   va_list args;
   va_start(args, format);
   writeLineOwnFile(LOG_FILE_WATCHDOG, true, format, args);
   va_end(args);
}

void log_line_commands(const char* format, ...)
{
   if ( ordinaryLoggingOff() )
      return;
   va_list args;
   va_start(args, format);
   writeLineOwnFile(LOG_FILE_COMMANDS, true, format, args);
   va_end(args);
}

void log_line_to_file(const char* path, const char* format, ...)
{
   if ( ordinaryLoggingOff() || nullptr == path )
      return;
   va_list args;
   va_start(args, format);
   writeLineOwnFile(path, false, format, args);
   va_end(args);
}

void log_error_and_alarm(const char* format, ...)
{
   hardware_setCriticalErrorFlag(format);
   if ( s_logDisabled )
      return;
   va_list args;
   va_start(args, format);
   writeLineMain(PREFIX_ERROR, LOG_FILE_ERRORS, format, args);
   va_end(args);
}

void log_softerror_and_alarm(const char* format, ...)
{
   hardware_setRecoverableErrorFlag(format);
   if ( s_logDisabled )
      return;
   va_list args;
   va_start(args, format);
   writeLineMain(PREFIX_SOFT_ERROR, LOG_FILE_ERRORS_SOFT, format, args);
   va_end(args);
}

void log_debug_text(int enable, int withPrefix, const char* format, ...)
{
   if ( 0 == enable || s_logOnlyErrors )
      return;
   FILE* fDebug = fopen(LOG_FILE_DEBUG, "a+");
   if ( withPrefix )
   {
      formatTimeNow();
      writePrefix(stdout, PREFIX_PLAIN);
      writePrefix(fDebug, PREFIX_PLAIN);
   }
   va_list args;
   va_start(args, format);
   writeMessage(stdout, format, args);
   writeMessage(fDebug, format, args);
   va_end(args);
   fflush(stdout);
   closeFile(fDebug);
}

void log_buffer(const u8* buffer, int length)
{
   if ( ordinaryLoggingOff() )
      return;
   FILE* sinks[2] = {fopen(LOG_FILE_SYSTEM, "a+"), consoleSink()};
   for ( FILE* f : sinks )
   {
      if ( nullptr == f )
         continue;
      fprintf(f, "Len %d: ", length);
      if ( nullptr == buffer || length < 1 )
      {
         fputs("\n", f);
         continue;
      }
      for ( int i = 0; i < length - 1; i++ )
      {
         fprintf(f, "%x,", (unsigned int)buffer[i]);
         if ( (i % 10) == 9 )
            fputs(" - ", f);
      }
      fprintf(f, "%x\n", (unsigned int)buffer[length - 1]);
   }
   if ( nullptr != sinks[1] )
      fflush(sinks[1]);
   closeFile(sinks[0]);
}

void log_dword(const char* label, u32 value)
{
   if ( ordinaryLoggingOff() )
      return;
   formatTimeNow();
   char bits[41];
   int pos = 0;
   for ( int bit = 31; bit >= 0; bit-- )
   {
      bits[pos++] = (value & (1u << bit)) ? '1' : '0';
      if ( (bit % 4) == 0 )
         bits[pos++] = ' ';
   }
   bits[pos] = 0;
   FILE* sinks[2] = {fopen(LOG_FILE_SYSTEM, "a+"), consoleSink()};
   for ( FILE* f : sinks )
   {
      if ( nullptr == f )
         continue;
      writePrefix(f, PREFIX_PLAIN);
      fputs((nullptr != label) ? label : "", f);
      fputs(": ", f);
      fputs(bits, f);
      fputs("\n", f);
   }
   if ( nullptr != sinks[1] )
      fflush(sinks[1]);
   closeFile(sinks[0]);
}

void log_dword_bits(const char* label, u32 value)
{
   log_dword(label, value);
}

// ---------------------------------------------------------------------------------------
// Time base

namespace {

void takeTimeBaseFromClock()
{
   struct timespec t;
   clock_gettime(CLOCK_MONOTONIC, &t);
   sStartTimeStamp = (long long)t.tv_sec * 1000000LL + t.tv_nsec / 1000;
   sStartTimeStamp_ms = (long long)t.tv_sec * 1000LL + t.tv_nsec / 1000000;
}

// The root file system may still be read-only early in the boot: remount and retry.
void storeTimeBase()
{
   for ( int attempt = 0; attempt < 20; attempt++ )
   {
      FILE* f = fopen(FILE_BOOT_TIMESTAMP, "w");
      if ( nullptr != f )
      {
         fprintf(f, "%lld\n", sStartTimeStamp_ms);
         fclose(f);
         return;
      }
      if ( system("sudo mount -o remount,rw /") < 0 )
      {
         // nothing to do: the next attempt tells
      }
      struct timespec wait = {0, 100 * 1000 * 1000};
      nanosleep(&wait, nullptr);
   }
}

} // namespace

void init_boot_timestamp()
{
   s_bootCount = 0;
   FILE* f = fopen(FILE_BOOT_COUNT, "r");
   if ( nullptr != f )
   {
      if ( 1 != fscanf(f, "%d", &s_bootCount) )
         s_bootCount = 0;
      fclose(f);
   }
   takeTimeBaseFromClock();
   storeTimeBase();
}

void init_timestamp_for_process()
{
   FILE* f = fopen(FILE_BOOT_COUNT, "r");
   if ( nullptr != f )
   {
      if ( 1 != fscanf(f, "%d", &s_bootCount) )
         s_bootCount = 0;
      fclose(f);
   }

   f = fopen(FILE_BOOT_TIMESTAMP, "r");
   if ( nullptr != f )
   {
      long long value = 0;
      if ( 1 == fscanf(f, "%lld", &value) )
         sStartTimeStamp_ms = value;
      fclose(f);
      sStartTimeStamp = sStartTimeStamp_ms * 1000LL;
      return;
   }
   takeTimeBaseFromClock();
   storeTimeBase();
}

u32 get_current_timestamp_ms()
{
   struct timespec t;
   clock_gettime(CLOCK_MONOTONIC, &t);
   u32 now = (u32)t.tv_sec * 1000u + (u32)(t.tv_nsec / 1000000);
   return now - (u32)sStartTimeStamp_ms;
}

u32 get_current_timestamp_micros()
{
   struct timespec t;
   clock_gettime(CLOCK_MONOTONIC, &t);
   u32 now = (u32)t.tv_sec * 1000000u + (u32)(t.tv_nsec / 1000);
   return now - (u32)sStartTimeStamp;
}

int is_first_boot()
{
   return (s_bootCount < 2) ? 1 : 0;
}

// ---------------------------------------------------------------------------------------
// Text and distances

extern "C" {
const double RADIUS_EARTH = 6371.0;
const double PIx = 3.141592653589793;
}

u16 revert_word(u16 value)
{
   return (u16)(((value << 8) & 0xFF00) | ((value >> 8) & 0x00FF));
}

char* removeTrailingZero(char* text)
{
   if ( nullptr == text )
      return nullptr;
   int len = (int)strlen(text);
   while ( len > 0 )
   {
      char c = text[len - 1];
      if ( c == '.' )
      {
         text[len - 1] = 0;
         break;
      }
      if ( c != '0' )
         break;
      text[len - 1] = 0;
      len--;
   }
   return text;
}

double convertToRadians(double degrees)
{
   return degrees * PIx / 180.0;
}

int metersBetweenPlaces(double lat1, double lon1, double lat2, double lon2)
{
   double dLat = (lat2 - lat1) * PIx / 180.0;
   double dLon = (lon2 - lon1) * PIx / 180.0;
   double rLat1 = lat1 * PIx / 180.0;
   double rLat2 = lat2 * PIx / 180.0;
   double sLat = sin(dLat / 2.0);
   double sLon = sin(dLon / 2.0);
   double a = sLat * sLat + cos(rLat1) * cos(rLat2) * sLon * sLon;
   return (int)(2.0 * asin(sqrt(a)) * RADIUS_EARTH * 1000.0);
}

int distance_meters_between(double lat1, double lon1, double lat2, double lon2)
{
   const double toRad = 0.017453292519;
   double delta = (lon1 - lon2) * toRad;
   double sdlong = sin(delta);
   double cdlong = cos(delta);
   double rLat1 = lat1 * toRad;
   double rLat2 = lat2 * toRad;
   double slat1 = sin(rLat1);
   double clat1 = cos(rLat1);
   double slat2 = sin(rLat2);
   double clat2 = cos(rLat2);
   double a = clat1 * slat2 - slat1 * clat2 * cdlong;
   double b = clat2 * sdlong;
   double y = sqrt(b * b + a * a);
   float x = (float)(slat1 * slat2 + clat1 * clat2 * cdlong);
   return (int)(atan2(y, (double)x) * 6372795.0);
}
