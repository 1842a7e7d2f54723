// Launching of the link components: radio tuning, link programs, priorities, camera capture and the
// video pipelines. Every operation is a shell line through the gateway of hw_procs.
#include <zarn/launchers.h>
#include <zarn/base.h>
#include "platform/camera_types.h"
#include <zarn/hardware.h>
#include <zarn/hw_procs.h>
#include "core/proc_priority.h"
#include <zarn/models.h>

#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Formats into out (size bytes). false when the text did not fit: a cut shell line could do something
// else than the whole one (a lost "&" would block the caller), so such a line is never run.
bool formatLine(char* out, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
bool formatLine(char* out, size_t size, const char* format, ...)
{
   va_list args;
   va_start(args, format);
   int len = vsnprintf(out, size, format, args);
   va_end(args);
   // vsnprintf returns the length the whole text needs, without the zero. A result equal to size
   // therefore already means that the last character was cut: 256 characters do not fit in 256
   // bytes.
   if ( len < 0 || (size_t)len >= size )
   {
      out[0] = 0;
      // Logs the format and not the finished line, so the arguments do not appear in the log.
      log_softerror_and_alarm("Command line too long, not executed: %.64s...", format);
      return false;
   }
   return true;
}

const char* orEmpty(const char* text)
{
   return (nullptr == text) ? "" : text;
}

// A process id as printed by pidof: digits only. Anything else read from the system never goes into
// a command line.
bool isPidText(const char* text)
{
   if ( nullptr == text || 0 == text[0] )
      return false;
   for ( const char* p = text; *p; p++ )
      if ( *p < '0' || *p > '9' )
         return false;
   return true;
}

// The first pid of "pidof NAME" (logged first-word variant) into pid (1024 bytes); empty when none.
void queryPid(const char* szName, char* pid)
{
   char command[1024];
   // Emptied before anything else, so the caller sees "no process" when the name does not fit or
   // nothing is found.
   pid[0] = 0;
   if ( !formatLine(command, sizeof(command), "pidof %s", szName) )
      return;
   hw_execute_bash_command(command, pid);
}

int isStarted(const char* szName)
{
   char command[256];
   char reply[1024];
   snprintf(command, sizeof(command), "pidof %s", szName);
   hw_execute_bash_command_silent(command, reply);
   // pidof prints nothing for a program that is not running. More than two characters are
   // required, the same threshold as in the other pid checks of this file.
   return (strlen(reply) > 2) ? 1 : 0;
}

// "./NAME ARGS &" after stopping a running instance.
int launchSingle(const char* szName, const char* szArgs)
{
   // Stops the old instance before the line is built, so the program is down afterwards even when
   // the arguments turn out too long and 0 is returned.
   hw_stop_process(szName);
   char command[2048];
   if ( !formatLine(command, sizeof(command), "./%s %s &", szName, orEmpty(szArgs)) )
      return 0;
   // The "&" at the end lets the shell return at once. The result thus concerns the command line
   // and does not tell whether the program stayed alive.
   return hw_execute_bash_command(command, nullptr);
}

} // namespace

// ============================================================================================
// Radio frequency and data rate
// ============================================================================================

int launch_set_frequency(int nicIndex, int freqMHz)
{
   // An index of -1 means all interfaces. Returns 1 when at least one interface is on the
   // frequency afterwards, even if others failed; the log line at the end reports failures
   // separately.
   if ( freqMHz <= 0 )
   {
      log_line("Skipping setting card (%d) to frequency 0 Mhz", nicIndex);
      return 0;
   }
   // The count getter enumerates the adapters when that has not happened yet, so the index is
   // checked against a filled list.
   if ( nicIndex < -1 || nicIndex >= hardware_get_nics_count() )
   {
      log_softerror_and_alarm("Tried to set frequency %d Mhz on invalid radio interface index %d.", freqMHz, nicIndex);
      return 0;
   }

   char szLabel[64];
   if ( -1 == nicIndex )
   {
      log_line("Setting all radio interfaces to frequency %d Mhz", freqMHz);
      snprintf(szLabel, sizeof(szLabel), "all radio interfaces");
   }
   else
   {
      const char* szName = hardware_get_nic_name(nicIndex);
      log_line("Setting radio interface %s to frequency %d Mhz", orEmpty(szName), freqMHz);
      snprintf(szLabel, sizeof(szLabel), "radio interface %s", orEmpty(szName));
   }

   bool anySucceeded = false;
   bool anyFailed = false;
   for ( int i = 0; i < hardware_get_nics_count(); i++ )
   {
      if ( -1 != nicIndex && i != nicIndex )
         continue;
      hw_nic_info_t* pNIC = hardware_get_nic_info(i);
      if ( nullptr == pNIC )
         continue;

      if ( !hardware_nicindex_supports_frequency(i, freqMHz) )
      {
         log_line("Radio interface %s does not support %d Mhz. Skipping it.", pNIC->szName, freqMHz);
         // Only the failure marks change here; currentFrequency stays, since the adapter was not
         // touched. The mark has an effect later: an adapter on 2427 that refused 5745 is sent the
         // command again when 2427 is next requested, and success clears the mark.
         pNIC->lastFailedFrequency = freqMHz;
         pNIC->frequencySwitchFailed = 1;
         // A refused interface counts as failed for a single interface too: nothing was switched.
         anyFailed = true;
         continue;
      }
      // The cached frequency is believed only while no failure is marked, so that a failed switch
      // is followed by a real command and not by this shortcut.
      if ( pNIC->currentFrequency == freqMHz && 0 == pNIC->frequencySwitchFailed )
      {
         log_line("Radio interface %s is already on frequency %d Mhz, do nothing.", pNIC->szName, freqMHz);
         anySucceeded = true;
         continue;
      }

      char szCommand[128];
      char szOutput[1024];
      szOutput[0] = 0;
      bool ran = false;
      if ( hardware_is_safe_interface_name(pNIC->szName) )
      {
         // iw writes its errors to stderr; "2>&1" brings them into szOutput, where the search for
         // "failed" needs them. Output without that word counts as success.
         snprintf(szCommand, sizeof(szCommand), "iw dev %s set freq %d 2>&1", pNIC->szName, freqMHz);
         hw_execute_bash_command_raw(szCommand, szOutput);
         ran = true;
      }
      else
         log_softerror_and_alarm("Radio interface name is not safe for a command line; not switching it.");

      if ( !ran || nullptr != strstr(szOutput, "failed") )
      {
         pNIC->lastFailedFrequency = freqMHz;
         pNIC->frequencySwitchFailed = 1;
         // After a failed switch the real frequency is unknown. 0 never equals a requested
         // frequency, as values up to 0 are refused at the start.
         pNIC->currentFrequency = 0;
         anyFailed = true;
         log_softerror_and_alarm("Failed to switch to frequency %d Mhz on radio interface %s", freqMHz,
                                 ran ? pNIC->szName : "(unsafe name)");
      }
      else
      {
         pNIC->currentFrequency = freqMHz;
         pNIC->frequencySwitchFailed = 0;
         pNIC->lastFailedFrequency = 0;
         anySucceeded = true;
         log_line("Setting radio interface %s to frequency %d Mhz succeeded.", pNIC->szName, freqMHz);
      }
      hardware_sleep_ms(20);
   }

   if ( -1 == nicIndex )
      log_line("Setting %s to frequency %d Mhz result: %s, at least one radio interface succeeded: %s", szLabel,
               freqMHz, anyFailed ? "failed" : "succeeded", anySucceeded ? "yes" : "no");
   else
      log_line("Setting %s to frequency %d Mhz: %s ", szLabel, freqMHz, anyFailed ? "failed" : "succeeded");
   return anySucceeded ? 1 : 0;
}

// Sends the rate to each interface in turn, with a pause of 70 ms after each command. The result
// is 1 even when interfaces were skipped, so it does not confirm that the rate was set.
int launch_set_datarate(int datarate)
{
   log_line("Setting global datarate to: %d", datarate);
   for ( int i = 0; i < hardware_get_nics_count(); i++ )
   {
      const char* szName = hardware_get_nic_name(i);
      // The name can be null when the index has no record; the check refuses null as well, so no
      // separate test is needed.
      if ( !hardware_is_safe_interface_name(szName) )
      {
         log_softerror_and_alarm("Radio interface %d name is not safe for a command line; skipping it.", i);
         continue;
      }
      char szCommand[128];
      snprintf(szCommand, sizeof(szCommand), "iw dev %s set bitrates legacy-2.4 %d", szName, datarate);
      hw_execute_bash_command(szCommand, nullptr);
      hardware_sleep_ms(70);
      log_line("Setting datarate on card %s to: %d completed.", szName, datarate);
   }
   log_line("Setting global datarate to: %d completed.", datarate);
   return 1;
}

// ============================================================================================
// Link programs
// ============================================================================================

int launch_tx_telemetry(const char* szArgs)
{
   return launchSingle(ZARN_PROG_TX_TELEMETRY, szArgs);
}

int launch_rx_telemetry(const char* szArgs)
{
   return launchSingle(ZARN_PROG_RX_TELEMETRY, szArgs);
}

void stop_tx_telemetry()
{
   hw_stop_process(ZARN_PROG_TX_TELEMETRY);
}

void stop_rx_telemetry()
{
   hw_stop_process(ZARN_PROG_RX_TELEMETRY);
}

// Does not stop a running transmitter, unlike the telemetry launchers; the pipeline function does
// that before it calls this. The pipe path goes last, after the caller's arguments. An
// ionice_video of 0 or less leaves the I/O priority alone and sets only nice.
int launch_tx_video(const char* szArgs, Model* pModel)
{
   if ( nullptr == pModel )
   {
      log_error_and_alarm("Tried to launch the video transmitter without a model definition.");
      return 0;
   }
   char command[2048];
   bool ok;
   if ( pModel->ionice_video > 0 )
      ok = formatLine(command, sizeof(command), "ionice -c 1 -n %d nice -n %d ./%s %s %s &", pModel->ionice_video,
                      pModel->nice_video, ZARN_PROG_TX_VIDEO, orEmpty(szArgs), VIDEO_PIPE_PATH);
   else
      ok = formatLine(command, sizeof(command), "nice -n %d ./%s %s %s &", pModel->nice_video, ZARN_PROG_TX_VIDEO,
                      orEmpty(szArgs), VIDEO_PIPE_PATH);
   if ( !ok )
      return 0;
   return hw_execute_bash_command(command, nullptr);
}

void stop_tx_video()
{
   hw_stop_process(ZARN_PROG_TX_VIDEO);
}

int launch_tx_rc(const char*)
{
   return 0;
}

int launch_rx_rc(const char*)
{
   return 0;
}

void stop_tx_rc()
{
   hw_stop_process(ZARN_PROG_TX_RC);
}

void stop_rx_rc()
{
   hw_stop_process(ZARN_PROG_RX_RC);
}

int launch_rx_commands(const char* szArgs)
{
   return launchSingle(ZARN_PROG_RX_COMMANDS, szArgs);
}

void stop_rx_commands()
{
   hw_stop_process(ZARN_PROG_RX_COMMANDS);
}

int is_rx_telemetry_started()
{
   return isStarted(ZARN_PROG_RX_TELEMETRY);
}

int is_rx_video_started()
{
   return isStarted(ZARN_PROG_RX_VIDEO);
}

int is_rx_rc_started()
{
   return isStarted(ZARN_PROG_RX_RC);
}

int is_tx_rc_started()
{
   return isStarted(ZARN_PROG_TX_RC);
}

// With wait set, asks again up to 200 times with 1 ms between, for a program that was just put in
// the background and may not be listed yet. The call blocks for that time, plus the time the pidof
// commands take. Without a pid it returns silently.
void launch_set_proc_priority(const char* szProgName, int nice, int ioPriority, int wait)
{
   if ( nullptr == szProgName || 0 == szProgName[0] )
      return;
   char pid[1024];
   queryPid(szProgName, pid);
   if ( wait )
   {
      for ( int i = 0; i < 200 && strlen(pid) <= 2; i++ )
      {
         hardware_sleep_ms(1);
         queryPid(szProgName, pid);
      }
   }
   if ( strlen(pid) <= 2 )
      return;
   _hw_apply_priority_to_pid(pid, nice, ioPriority);
}

void launch_get_proc_priority(const char* szProgName, char* szOutput)
{
   // szOutput must have room for at least 1024 bytes.
   _hw_format_proc_priority(szProgName, szOutput, "N/A", "");
}

// ============================================================================================
// Camera parameters and video capture
// ============================================================================================

namespace {

// One VEYE script line: "current_dir=$PWD; cd FOLDER/; ./SCRIPT -w -f PART; cd $current_dir".
int runVeyeLine(const char* szScript, const char* szPart)
{
   char command[512];
   snprintf(command, sizeof(command), "current_dir=$PWD; cd %s/; ./%s -w -f %s; cd $current_dir", VEYE_SCRIPTS_FOLDER,
            szScript, szPart);
   return hw_execute_bash_command(command, nullptr);
}

// Shutter code of the VEYE script family for an exposure of 1/S s (S > 0).
const char* veyeShutterCode(unsigned int s)
{
   // The upper bounds are exclusive: 1/49 s gives 0x41, 1/50 s already 0x42, and 1/1000 s falls
   // below 1600 and gives 0x46. The callers handle 0 themselves, as it would land in the first
   // step.
   if ( s < 50 )
      return "0x41";
   if ( s < 100 )
      return "0x42";
   if ( s < 200 )
      return "0x43";
   if ( s < 400 )
      return "0x44";
   if ( s < 700 )
      return "0x45";
   if ( s < 1600 )
      return "0x46";
   if ( s < 3500 )
      return "0x47";
   if ( s < 7000 )
      return "0x48";
   if ( s < 20000 )
      return "0x49";
   return "0x4A";
}

int updateCsCameraParams(Model* pModel, const camera_parameters_t* pParams)
{
   const char* szScript = "cs_mipi_i2c.sh";
   char part[128];
   // The video-format line carries two spaces between "-f" and "videofmt".
   snprintf(part, sizeof(part), " videofmt -p1 %d -p2 %d -p3 %d", (int)pModel->video_params.width,
            (int)pModel->video_params.height, (int)pModel->video_params.fps);
   runVeyeLine(szScript, part);
   // Stretches a 0 to 100 setting over most of a byte: 50 * 2.5 = 125 is sent as 0x7D and 100 as
   // 0xFA. For this camera brightness is the scaled value; the other script scales contrast.
   snprintf(part, sizeof(part), "aetarget -p1 0x%02X", (int)(pParams->brightness * 2.5));
   runVeyeLine(szScript, part);
   snprintf(part, sizeof(part), "contrast -p1 0x%02X", (int)pParams->contrast);
   runVeyeLine(szScript, part);
   snprintf(part, sizeof(part), "satu -p1 0x%02X", (int)pParams->saturation);
   runVeyeLine(szScript, part);
   // A shutter speed of 0 selects the mode without a fixed time and must not reach the division
   // below.
   if ( 0 == pParams->shutter_speed )
      runVeyeLine(szScript, "expmode -p1 0");
   else
   {
      runVeyeLine(szScript, "expmode -p1 1");
      // Turns 1/S seconds into microseconds: a shutter speed of 250 gives 1000000 / 250 = 4000.
      // The mode is switched by the line before, so that the time applies to it.
      snprintf(part, sizeof(part), "metime -p1 %d", (int)(1000000 / pParams->shutter_speed));
      runVeyeLine(szScript, part);
   }
   runVeyeLine(szScript, (0 == pParams->whitebalance) ? "awbmode -p1 1" : "awbmode -p1 0");
   // Only the result of this last script is returned; the results of the earlier ones are not
   // looked at.
   return runVeyeLine(szScript, pParams->flip_image ? "imagedir -p1 3" : "imagedir -p1 0");
}

int updateVeyeCameraParams(const camera_parameters_t* pParams)
{
   const char* szScript = "veye_mipi_i2c.sh";
   char part[128];
   runVeyeLine(szScript, " videofmt -p1 NTSC");
   snprintf(part, sizeof(part), "brightness -p1 0x%02X", (int)pParams->brightness);
   runVeyeLine(szScript, part);
   snprintf(part, sizeof(part), "contrast -p1 0x%02X", (int)(pParams->contrast * 2.5));
   runVeyeLine(szScript, part);
   snprintf(part, sizeof(part), "saturation -p1 0x%02X", (int)pParams->saturation);
   runVeyeLine(szScript, part);
   if ( 0 == pParams->shutter_speed )
      runVeyeLine(szScript, "mshutter -p1 0x40");
   else
   {
      snprintf(part, sizeof(part), "mshutter -p1 %s", veyeShutterCode(pParams->shutter_speed));
      runVeyeLine(szScript, part);
   }
   runVeyeLine(szScript, (0 == pParams->whitebalance) ? "wbmode -p1 0x1B" : "wbmode -p1 0x18");
   // 100 switches sharpening off, and 101 to 110 switch it on with strength 1 to 10, so 105 sends
   // 0x05. With other values no command is sent and the camera keeps what it has. The agc step
   // below treats a drc above 15 in the same way.
   if ( 100 == pParams->sharpness )
      runVeyeLine(szScript, "sharppen -p1 0x0 -p2 0x0");
   else if ( pParams->sharpness > 100 && pParams->sharpness <= 110 )
   {
      snprintf(part, sizeof(part), "sharppen -p1 0x1 -p2 0x%02X", (int)pParams->sharpness - 100);
      runVeyeLine(szScript, part);
   }
   if ( pParams->drc <= 15 )
   {
      snprintf(part, sizeof(part), "agc -p1 0x%02X", (int)pParams->drc);
      runVeyeLine(szScript, part);
   }
   return runVeyeLine(szScript, pParams->flip_image ? "mirrormode -p1 0x03" : "mirrormode -p1 0x00");
}

// Returns a pointer into the model, valid as long as the model is. A profile number out of range
// falls back to profile 0, so the array is not read outside its bounds.
const camera_parameters_t* activeProfile(Model* pModel)
{
   int profile = pModel->camera_profile;
   if ( profile < 0 || profile >= MODEL_MAX_CAMERA_PROFILES )
      profile = 0;
   return &pModel->camera_params[profile];
}

} // namespace

int launch_update_camera_params(Model* pModel)
{
   // Returns 0 without sending anything unless a VEYE camera is detected. The detected hardware
   // decides whether scripts run at all, the camera type in the model which of the two script
   // families is used.
   if ( nullptr == pModel || !hardware_isCameraVeye() )
      return 0;
   const camera_parameters_t* pParams = activeProfile(pModel);
   if ( CAMERA_TYPE_VEYE307 == pModel->camera_type )
      return updateCsCameraParams(pModel, pParams);
   return updateVeyeCameraParams(pParams);
}

int launch_vehicle_video_capture(Model* pModel)
{
   if ( nullptr == pModel )
   {
      log_error_and_alarm("Tried to launch the video program without a model definition.");
      return 0;
   }
   log_line("Computing video capture parameters...");
   char szCameraFlags[MODEL_FLAGS_BUFFER_SIZE];
   char szVideoFlags[MODEL_FLAGS_BUFFER_SIZE];
   szCameraFlags[0] = 0;
   szVideoFlags[0] = 0;
   pModel->getCameraFlags(szCameraFlags);
   pModel->getVideoFlags(szVideoFlags);

   char szPriority[64];
   if ( pModel->ionice_video > 0 )
      snprintf(szPriority, sizeof(szPriority), "ionice -c 1 -n %d nice -n %d", pModel->ionice_video,
               pModel->nice_video);
   else
      snprintf(szPriority, sizeof(szPriority), "nice -n %d", pModel->nice_video);

   const bool veye = pModel->isCameraVeye();
   char szCommand[2048];
   if ( veye )
      snprintf(szCommand, sizeof(szCommand), "%s %s -n -fl %s -t 0 -o - >> %s &", szPriority, VIDEO_CAPTURE_TOOL_VEYE,
               szVideoFlags, VIDEO_PIPE_PATH);
   else
      snprintf(szCommand, sizeof(szCommand), "%s %s -n -fl %s %s -t 0 -o - >> %s &", szPriority, VIDEO_CAPTURE_TOOL,
               szVideoFlags, szCameraFlags, VIDEO_PIPE_PATH);

   // Opened with "w", so the file describes only the latest launch. Failure to write it does not
   // stop the capture.
   FILE* fd = fopen(VIDEO_CAPTURE_LOG_FILE, "w");
   if ( nullptr == fd )
      log_softerror_and_alarm("Failed to save current video config log to file: %s", VIDEO_CAPTURE_LOG_FILE);
   else
   {
      fprintf(fd, "Video Flags: -n -fl %s  # ", szVideoFlags);
      fprintf(fd, "Camera Flags: %s", szCameraFlags);
      fclose(fd);
   }

   if ( veye )
      launch_update_camera_params(pModel);

   log_line("Executing video pipeline: [%s]", szCommand);
   int result = hw_execute_bash_command(szCommand, nullptr);
   // The tool was just started in the background, so the last argument asks for the wait until its
   // pid appears. This makes the function block for a short while after the launch.
   launch_set_proc_priority(veye ? VIDEO_CAPTURE_TOOL_VEYE : VIDEO_CAPTURE_TOOL, pModel->nice_video,
                            pModel->ionice_video, 1);
   return result;
}

void stop_vehicle_video_capture()
{
   // Stops both tools, because the function has no model to tell which one was started.
   hw_stop_process(VIDEO_CAPTURE_TOOL);
   hw_stop_process(VIDEO_CAPTURE_TOOL_VEYE);
}

namespace {

// Replaces the video pipe by a new one with the same mode and owner. A stopped capture tool still
// holds the old pipe while it ends (pidof no longer lists an exiting process whose files are not
// closed yet, and a forced kill can take longer still): a transmitter that opened that pipe would
// take the old writer, read the end of the stream when it closes and stop reading, and the new
// capture tool would then wait forever for a reader. Programs of the stopped pipeline keep only the
// old pipe. A path that is not a named pipe is left as it is.
void renewVideoPipe()
{
   struct stat st;
   // lstat does not follow links, so a symbolic link at this path is not taken for a pipe and is
   // left alone.
   if ( 0 != lstat(VIDEO_PIPE_PATH, &st) || !S_ISFIFO(st.st_mode) )
      return;
   const char* szNew = VIDEO_PIPE_PATH ".new";
   const mode_t mode = st.st_mode & 07777;
   // Removes what an interrupted earlier attempt may have left; mkfifo fails when the name already
   // exists.
   unlink(szNew);
   // mkfifo applies the umask; chmod sets the old mode exactly.
   bool ok = 0 == mkfifo(szNew, mode) && 0 == chmod(szNew, mode);
   if ( ok && (st.st_uid != geteuid() || st.st_gid != getegid()) )
      ok = 0 == chown(szNew, st.st_uid, st.st_gid);
   // rename replaces the old name in one step within the same folder, so the path names a pipe at
   // any moment. Processes that have the old pipe open keep it until they close it.
   if ( ok )
      ok = 0 == rename(szNew, VIDEO_PIPE_PATH);
   if ( !ok )
   {
      unlink(szNew);
      log_softerror_and_alarm("Failed to renew the video pipe %s; the transmitter opens the old one.", VIDEO_PIPE_PATH);
   }
}

} // namespace

int launch_tx_video_pipeline(const char* szTxVideoArgs, Model* pModel)
{
   // The order matters: both writers and readers are stopped first, then the pipe is replaced, and
   // only then is it opened again. Replacing it later would leave transmitter and capture tool on
   // two different pipes.
   stop_tx_video();
   stop_vehicle_video_capture();
   renewVideoPipe();
   // The transmitter opens the pipe first.
   launch_tx_video(szTxVideoArgs, pModel);
   // Gives the transmitter a short head start. Its launch result is not kept; the function returns
   // only that of the capture.
   hardware_sleep_ms(20);
   return launch_vehicle_video_capture(pModel);
}

void stop_tx_video_pipeline()
{
   stop_tx_video();
   stop_vehicle_video_capture();
}

int launch_rx_video_pipeline(const char* szRxVideoArgs, int nice, int ioPriority)
{
   char szReceiver[1200];
   char szPlayer[128];
   bool ok;
   if ( ioPriority > 0 )
   {
      ok = formatLine(szReceiver, sizeof(szReceiver), "ionice -c 1 -n %d nice -n %d ./%s %s", ioPriority, nice,
                      ZARN_PROG_RX_VIDEO, orEmpty(szRxVideoArgs));
      snprintf(szPlayer, sizeof(szPlayer), " | ionice -c 1 -n %d nice -n %d ./%s 0 > /dev/null 2>&1&", ioPriority, nice,
               ZARN_PROG_VPLAYER);
   }
   else
   {
      ok = formatLine(szReceiver, sizeof(szReceiver), "nice -n %d ./%s %s", nice, ZARN_PROG_RX_VIDEO,
                      orEmpty(szRxVideoArgs));
      snprintf(szPlayer, sizeof(szPlayer), " | nice -n %d ./%s 0 > /dev/null 2>&1&", nice, ZARN_PROG_VPLAYER);
   }
   char szCommand[1400];
   // The buffer holds the longest possible parts: 1199 characters of receiver and 127 of player
   // make 1326, below 1400. The line can be dropped here only because the receiver part was too
   // long.
   if ( !ok || !formatLine(szCommand, sizeof(szCommand), "%s%s", szReceiver, szPlayer) )
      return 0;
   // The final "&" puts receiver and player in the background together, with the video passing
   // through the shell's pipe.
   hw_execute_bash_command(szCommand, nullptr);

   // Looks for the player up to ten times, 2 ms apart, and reports 1 only once it was seen and its
   // nice value set. On 0 the pipeline is not stopped, so it may still come up later; the caller
   // has to stop it if that is not wanted.
   for ( int i = 0; i < 10; i++ )
   {
      char pid[1024];
      queryPid(ZARN_PROG_VPLAYER, pid);
      if ( strlen(pid) > 2 && isPidText(pid) )
      {
         char command[1200];
         snprintf(command, sizeof(command), "renice -n %d -p %s", nice, pid);
         hw_execute_bash_command(command, nullptr);
         return 1;
      }
      hardware_sleep_ms(2);
   }
   return 0;
}

void stop_rx_video_pipeline()
{
   hw_stop_process(ZARN_PROG_RX_VIDEO);
   // Kills by command line: the second grep drops the searching grep itself, awk takes the pid
   // column, and the errors of a kill without any pid are hidden. Any process with this text in
   // its command line is hit.
   hw_execute_bash_command(
      "ps -ef | nice grep 'zarn_vplayer' | nice grep -v grep | awk '{print $2}' | xargs kill -9 2>/dev/null", nullptr);
}
