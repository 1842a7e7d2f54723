// Launching of the link components: tuning the radio interfaces (iw frequency and bit rate), starting,
// stopping and prioritising the sibling link programs, the camera capture into the video pipe and the
// transmit and receive video pipelines, and the VEYE camera settings pushed over I2C.
// Resources: child shells running iw, pidof, renice, ionice, nice, ps, raspivid,
// /usr/local/bin/veye_raspivid, the scripts in /usr/local/share/veye-raspberrypi and the sibling programs
// "./zarn_*"; /proc/<pid>/stat; "tmp/zarn/fifo"; "logs/log_current_video_config.txt". No state of its
// own (tuning outcomes live in the radio interface records); single-threaded. Every function blocks
// while its commands run (programs started in the background are not waited for); the sleeps
// are named at each function. Output buffers are the caller's.
// C++ only: the launchers take the class Model (models.h); their names keep C linkage.
#pragma once

#ifndef __cplusplus
#error "launchers.h needs a C++ compiler"
#endif

class Model;

#define VIDEO_PIPE_PATH         "tmp/zarn/fifo"
#define VEYE_SCRIPTS_FOLDER     "/usr/local/share/veye-raspberrypi"
#define VIDEO_CAPTURE_TOOL      "raspivid"
#define VIDEO_CAPTURE_TOOL_VEYE "/usr/local/bin/veye_raspivid"
#define VIDEO_CAPTURE_LOG_FILE  "logs/log_current_video_config.txt"

extern "C" {

// ===== Radio frequency and data rate =====

// Moves radio interface nicIndex (a position of the interface list) or, for -1, every interface to
// freqMHz with "iw dev X set freq F" and records the outcome in the interface records. 1 when at least
// one addressed interface is on freqMHz afterwards, else 0 (also for freqMHz <= 0 and positions
// outside the list). Blocks 20 ms per switched interface.
int launch_set_frequency(int nicIndex, int freqMHz);
// "iw dev X set bitrates legacy-2.4 R" on every interface with R = datarate in Mbit/s (as iw takes
// it), 70 ms apart; always 1.
int launch_set_datarate(int datarate);

// ===== Link programs =====
// Launchers return 1 when the shell line could be started, 0 otherwise. The args text is the
// program's whole argument string, inserted unchanged. Stops end every instance (SIGTERM, then
// SIGKILL and a wait until it has gone; about 0.7 s at most).

int launch_tx_telemetry(const char* szArgs); // stops a running one first
int launch_rx_telemetry(const char* szArgs); // stops a running one first
// The stops report nothing; a program that does not run is no error.
void stop_tx_telemetry();
void stop_rx_telemetry();
// "[ionice -c 1 -n P ]nice -n N ./zarn_tx_video ARGS tmp/zarn/fifo &" with the model's ionice_video P
// and nice_video N; does not stop a running one.
int launch_tx_video(const char* szArgs, Model* pModel);
void stop_tx_video();
int launch_tx_rc(const char* szArgs); // runs nothing: not started from here; returns 0
int launch_rx_rc(const char* szArgs); // runs nothing; returns 0
void stop_tx_rc();
void stop_rx_rc();
int launch_rx_commands(const char* szArgs); // stops a running one first
void stop_rx_commands();

// 1 when "pidof NAME" answers with a process id, else 0.
int is_rx_telemetry_started();
int is_rx_video_started();
int is_rx_rc_started();
int is_tx_rc_started();

// renice (and, for ioPriority > 0, the real-time I/O class at that level) of the first process of
// that executable name or path. With wait set it waits (sleeping) up to about 200 ms for the program
// to appear; a program not found is left alone without a report.
void launch_set_proc_priority(const char* szProgName, int nice, int ioPriority, int wait);
// "NAME: pri. P, nice N, io priority: CLASS: prio L;" or "NAME: N/A" into szOutput (at least 1024
// bytes), a leading "zarn_" left out of the name.
void launch_get_proc_priority(const char* szProgName, char* szOutput);

// ===== Camera and video capture =====

// Sends the active camera profile to a VEYE camera through its I2C scripts; 0 (nothing done) when the
// detected camera is not a VEYE camera, else the result of the last script line.
int launch_update_camera_params(Model* pModel);
// Starts the capture tool for the model's camera writing into tmp/zarn/fifo, writes the capture log
// and sets the tool's priority. 1 when the capture line was started, 0 for a null model or when the
// shell line could not be started. Waits up to about 200 ms for the tool before setting its priority.
int launch_vehicle_video_capture(Model* pModel);
void stop_vehicle_video_capture();
// Stops transmitter and capture, replaces tmp/zarn/fifo (when it is a named pipe) by a new one
// with the same mode and owner, so that nothing of the stopped pipeline holds the new one, starts
// the transmitter and, 20 ms later, the capture; the capture's result.
int launch_tx_video_pipeline(const char* szTxVideoArgs, Model* pModel);
void stop_tx_video_pipeline();
// "./zarn_rx_video ARGS | ./zarn_vplayer 0" with nice (and I/O) priorities; 1 when the player was
// found within about 20 ms and reniced, else 0.
int launch_rx_video_pipeline(const char* szRxVideoArgs, int nice, int ioPriority);
void stop_rx_video_pipeline();
}
