// Shell gateway and process control: runs command lines through "sh" with a read pipe
// (popen), optionally keeping the first word or the whole output; starts programs in the
// background, finds them with "pidof", stops them with "kill" and sets priorities with
// "renice"/"ionice". Commands are logged through module base. Also the sleep helpers and
// the fixed names of the sibling programs. No state between calls; single-threaded.
// Contract: every output buffer is the caller's; no result points to memory of this module. The
// command functions block until the shell ends (background programs are not waited for).
#pragma once

// Sibling programs of the system: executables in the install directory, started as
// "./<name>", found and stopped by the bare name.
#define ZARN_PROG_TIMEINIT          "zarn_timeinit"
#define ZARN_PROG_INITDHCP          "zarn_initdhcp"
#define ZARN_PROG_INITRADIO         "zarn_initradio"
#define ZARN_PROG_VEHICLE           "zarn_vehicle"
#define ZARN_PROG_CENTRAL           "zarn_central"
#define ZARN_PROG_TX_TELEMETRY      "zarn_tx_telemetry"
#define ZARN_PROG_RX_TELEMETRY      "zarn_rx_telemetry"
#define ZARN_PROG_RX_COMMANDS       "zarn_rx_commands"
#define ZARN_PROG_TX_VIDEO          "zarn_tx_video"
#define ZARN_PROG_RX_VIDEO          "zarn_rx_video"
#define ZARN_PROG_VPLAYER           "zarn_vplayer"
#define ZARN_PROG_TX_RC             "zarn_tx_rc"
#define ZARN_PROG_RX_RC             "zarn_rx_rc"
#define ZARN_PROG_UPDATE            "zarn_update"
#define ZARN_PROG_VEHICLE_LINK_PING "zarn_vehicle_link_ping"
#define ZARN_PROG_VIDEO_PROC        "zarn_video_proc"

#ifdef __cplusplus
extern "C" {
#endif

// Runs command (logged "Executing command: %s"). With outBuffer (1024 bytes) it keeps the
// first word of the first output line. 1 when it ran, 0 when the pipe failed to open.
// The shell's exit status is not looked at. Blocks until the shell ends.
int hw_execute_bash_command(const char* command, char* outBuffer);
// Same with " 2>/dev/null" appended; logs nothing. A line longer than 1023 characters in all is
// not run: soft error, empty outBuffer, 0.
int hw_execute_bash_command_silent(const char* command, char* outBuffer);
// Keeps the whole output (newlines included) in outBuffer (1023 bytes: at most 1022
// characters); a line that would not fit is dropped and the next ones still tried.
int hw_execute_bash_command_raw(const char* command, char* outBuffer);
// As the raw variant without the "Executing command" and empty-reply lines.
int hw_execute_bash_command_raw_silent(const char* command, char* outBuffer);

// Starts a program in the background: "path &" or "path a1 a2 a3 a4 &" (nulls as empty). A line
// longer than 1023 characters is not run (soft error). Returns once the shell has started it; a
// program that fails to start is not reported.
void hw_launch_process(const char* path);
void hw_launch_process1(const char* path, const char* arg1);
void hw_launch_process2(const char* path, const char* arg1, const char* arg2);
void hw_launch_process3(const char* path, const char* arg1, const char* arg2, const char* arg3);
void hw_launch_process4(const char* path, const char* arg1, const char* arg2, const char* arg3, const char* arg4);

// SIGTERM to every instance, polls about 0.3 s, then SIGKILL and polls up to about 0.3 s more
// until none runs (sleeps while it polls).
void hw_stop_process(const char* name);
// SIGKILL to every instance, then polls up to about 0.1 s (sleeps while it polls).
void hw_kill_process(const char* name);
// 1 when a process of that executable name runs; 0 otherwise or for a null/empty name.
int hw_process_exists(const char* name);
// renice to nice and, for ioPriority > 0, the real-time I/O class at that level. With wait,
// waits (sleeping) up to about 0.2 s for the program to appear; a program that does not run is
// left alone without a report.
void hw_set_proc_priority(const char* name, int nice, int ioPriority, int wait);
// "<name>: Running, pri. P, nice N, io priority: ...;" or "<name>: Not Running" into out
// (at least 1024 bytes); a leading "zarn_" of the name is left out.
void hw_get_proc_priority(const char* name, char* out);
// Sets the nice value of the calling process; 0 does nothing.
void hw_set_priority_current_proc(int nice);

// Sleep the calling thread for that long (resumed after signals); 0 or less returns at once.
void hardware_sleep_ms(int miliSeconds);
void hardware_sleep_micros(int microSeconds);
#ifdef __cplusplus
} // extern "C"
#endif
