// Logging, the boot-wide time base, the alarm flags, checksums and distances.
// Files (relative to the install directory, the current directory): logs/log_system.txt,
// logs/log_errors.txt, logs/log_errors_soft.txt, logs/log_watchdog.txt, logs/log_commands.txt,
// logs/log_debug.txt (appended, opened and closed per line), config/boot_count.cfg (read),
// config/boot_timestamp.cfg (read, or written once per boot). Process-global state, no locks:
// single-threaded. May run "sudo mount -o remount,rw /" when the time base cannot be written.
// Contract of every function here: a file that cannot be opened is skipped without a report (the
// logging functions return nothing); no function sleeps; the logging functions block only for
// their file and console writes; nothing returned points to memory of this module except the
// constant tables below.
#pragma once

#include <stdint.h>

// Fixed-width names used throughout the library.
typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef uint64_t u64;
typedef int8_t i8;
typedef int16_t i16;
typedef int32_t i32;
typedef int64_t i64;
typedef uint8_t uint8;
typedef uint16_t uint16;
typedef uint32_t uint32;
typedef uint64_t uint64;

#define ZARN_PRINTF(f, a) __attribute__((format(printf, f, a)))

#define LOG_FILE_SYSTEM      "logs/log_system.txt"
#define LOG_FILE_ERRORS      "logs/log_errors.txt"
#define LOG_FILE_ERRORS_SOFT "logs/log_errors_soft.txt"
#define LOG_FILE_WATCHDOG    "logs/log_watchdog.txt"
#define LOG_FILE_COMMANDS    "logs/log_commands.txt"
#define LOG_FILE_DEBUG       "logs/log_debug.txt"
#define FILE_BOOT_COUNT      "config/boot_count.cfg"
#define FILE_BOOT_TIMESTAMP  "config/boot_timestamp.cfg"

// Pin of the status LED that the critical-error alarm lights.
#define GPIO_PIN_LED_ERROR 5

#ifdef __cplusplus
extern "C" {
#endif

// ---------------------------------------------------------------------------------------
// Alarm flags. They live here so that every program links them; the GPIO layer (module
// hardware) sets s_hwWasSetup to 1 once its pins are set up and then plays the patterns
// from these flags in its LED update. Until then the two error setters do nothing.

extern int s_hwWasSetup;             // 1 once the GPIO layer is set up; gates the setters
extern int hasCriticalError;         // set by hardware_setCriticalErrorFlag, never cleared here
extern int hasRecoverableError;      // set by hardware_setRecoverableErrorFlag
extern u32 recoverableErrorStopTime; // ms time stamp: end of the recoverable-error blink
extern int flashGreenLed;            // short flash requested (stored only)
extern u32 flashGreenLedStopTime;    // ms time stamp: end of that flash

// Writes 1 to the status LED pin and sets hasCriticalError (only once set up). text is ignored.
void hardware_setCriticalErrorFlag(const char* text);
// Sets hasRecoverableError until now + 1250 ms (only once set up). text is ignored.
void hardware_setRecoverableErrorFlag(const char* text);
// Sets flashGreenLed until now + 280 ms, always.
void hardware_flashGreenLed(void);

// ---------------------------------------------------------------------------------------
// Logging. A line: "<boot>-<h>:<mm>:<ss>.<mmm> <component>: <message>\n".

// Sets the component name (up to 255 characters), clears the additional file, takes the
// time base (init_timestamp_for_process) and logs "Starting...".
void log_init(const char* componentName);
// Adds a second file (first 127 characters of path) that receives ordinary and error lines.
void log_add_file(const char* path);
// From now on only error lines are written (logs "Setting the log level to errors only." first).
void log_only_errors(void);
// From now on no line is written at all, error lines included.
void log_disable(void);
// Console copy of the lines off (the default) or on.
void log_disable_stdout(void);
void log_enable_stdout(void);
// Writes the time stamp text of a ms time into buffer (at least 64 bytes); null does nothing.
void log_format_time(u32 timeMs, char* buffer);

// One ordinary line to logs/log_system.txt, the additional file and the console; nothing while
// only errors are logged or logging is disabled.
void log_line(const char* format, ...) ZARN_PRINTF(1, 2);
// One line to logs/log_watchdog.txt / logs/log_commands.txt / the file at path (null path: nothing).
void log_line_watchdog(const char* format, ...) ZARN_PRINTF(1, 2);
void log_line_commands(const char* format, ...) ZARN_PRINTF(1, 2);
void log_line_to_file(const char* path, const char* format, ...) ZARN_PRINTF(2, 3);
// Raises the critical alarm, then writes "ERROR: " lines (unless logging is disabled).
void log_error_and_alarm(const char* format, ...) ZARN_PRINTF(1, 2);
// Raises the recoverable alarm, then writes "SOFT_ERROR: " lines (unless logging is disabled).
void log_softerror_and_alarm(const char* format, ...) ZARN_PRINTF(1, 2);
// Debug text to logs/log_debug.txt and the console; no newline added.
void log_debug_text(int enable, int withPrefix, const char* format, ...) ZARN_PRINTF(3, 4);
// "Len <n>: " and the bytes in hexadecimal, comma separated, " - " after every tenth.
// A length below 1 writes the header and a newline only.
void log_buffer(const u8* buffer, int length);
// The label, ": " and the 32 bits in groups of four, each group followed by a space.
void log_dword(const char* label, u32 value);
void log_dword_bits(const char* label, u32 value);

// ---------------------------------------------------------------------------------------
// Time base: milliseconds / microseconds since the boot's monotonic-clock instant.

// Boot-time: reads the boot number and stores the clock now in config/boot_timestamp.cfg. A file
// that cannot be written is retried once after the remount (which blocks while it runs).
void init_boot_timestamp(void);
// Per process: reads the boot number and the boot's time base (creates it when missing).
void init_timestamp_for_process(void);
// Unsigned 32-bit, wraps; compare by unsigned difference. Cannot fail.
u32 get_current_timestamp_ms(void);
u32 get_current_timestamp_micros(void);
// 1 when the boot number is below 2 (also before it was read: -1).
int is_first_boot(void);

// ---------------------------------------------------------------------------------------
// Checksums, text and distance helpers (pure).

extern const u32 crc32_table[256];
extern const double RADIUS_EARTH; // km
extern const double PIx;

// IEEE 802.3 CRC-32 (reflected 0xEDB88320, init and final xor 0xFFFFFFFF); 0 for 0 bytes.
u32 base_compute_crc32(const u8* buffer, int length);
// The two bytes of value swapped.
u16 revert_word(u16 value);
// Trims trailing "0"s and a trailing "." of a printed decimal number, in place; returns text (the
// caller's buffer), null for null.
char* removeTrailingZero(char* text);
double convertToRadians(double degrees);
// Haversine distance on a 6371 km sphere, metres (truncated).
int metersBetweenPlaces(double lat1, double lon1, double lat2, double lon2);
// atan2 great-circle distance on a 6372795 m sphere, metres (truncated).
int distance_meters_between(double lat1, double lon1, double lat2, double lon2);
#ifdef __cplusplus
} // extern "C"
#endif
