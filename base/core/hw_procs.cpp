// Shell gateway, process control and sleeps.
#include <zarn/hw_procs.h>
#include "core/proc_priority.h"
#include <zarn/base.h>

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

extern char** environ;

namespace {

// Reads one output line into line (1024 bytes): its first 1023 characters; the rest of a
// longer line is read and thrown away. false at the end of the output.
bool readLine(FILE* pipe, char* line)
{
   if ( nullptr == fgets(line, 1024, pipe) )
      return false;
   size_t len = strlen(line);
   if ( len > 0 && line[len - 1] != '\n' )
   {
      int c;
      while ( (c = fgetc(pipe)) != EOF && c != '\n' )
      {}
   }
   return true;
}

// Runs command through the shell when its output is not wanted, and waits for the shell as
// pclose would. The output goes to /dev/null instead of an unread pipe: closing an unread pipe
// right after starting the command kills (SIGPIPE) or fails (EPIPE) any command that prints,
// so e.g. an unzip would stop after its first line. Background jobs ("... &") keep working, as
// they do not hold a pipe open. Returns the shell's pid state: 1 ran, 0 could not start, -1 the
// wait failed.
int runDiscardingOutput(const char* command)
{
   posix_spawn_file_actions_t actions;
   if ( 0 != posix_spawn_file_actions_init(&actions) )
      return 0;
   posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
   char shell[] = "sh";
   char dashC[] = "-c";
   char* argv[] = {shell, dashC, const_cast<char*>(command), nullptr};
   pid_t pid = -1;
   int res = posix_spawn(&pid, "/bin/sh", &actions, nullptr, argv, environ);
   posix_spawn_file_actions_destroy(&actions);
   if ( 0 != res )
      return 0;
   int status = 0;
   while ( -1 == waitpid(pid, &status, 0) )
   {
      if ( EINTR != errno )
         return -1;
   }
   return 1;
}

// The first white-space delimited word of line into out (1024 bytes); empty when none.
void firstWord(const char* line, char* out)
{
   out[0] = 0;
   if ( 1 != sscanf(line, "%1023s", out) )
      out[0] = 0;
}

// Runs command and keeps the first word of the first line. logged: the command, the empty
// reply and the close failure are logged; a failed pipe is logged either way when logErrors.
int runFirstWord(const char* command, char* outBuffer, bool logged, bool logErrors)
{
   if ( logged )
      log_line("Executing command: %s", command);
   if ( nullptr != outBuffer )
      outBuffer[0] = 0;
   if ( nullptr == outBuffer )
   {
      int res = runDiscardingOutput(command);
      if ( 0 == res && logErrors )
         log_error_and_alarm("Failed to execute command: %s", command);
      if ( -1 == res && logErrors )
         log_softerror_and_alarm("Failed to close command: %s", command);
      return (0 == res) ? 0 : 1;
   }
   FILE* pipe = popen(command, "r");
   if ( nullptr == pipe )
   {
      if ( logErrors )
         log_error_and_alarm("Failed to execute command: %s", command);
      return 0;
   }
   if ( nullptr != outBuffer )
   {
      char line[1024];
      if ( readLine(pipe, line) )
         firstWord(line, outBuffer);
      else if ( logged )
         log_line("Empty response from command.");
   }
   if ( -1 == pclose(pipe) && logErrors )
      log_softerror_and_alarm("Failed to close command: %s", command);
   return 1;
}

int runRaw(const char* command, char* outBuffer, bool logged)
{
   if ( logged )
      log_line("Executing command: %s", command);
   if ( nullptr != outBuffer )
      outBuffer[0] = 0;
   if ( nullptr == outBuffer )
   {
      int res = runDiscardingOutput(command);
      if ( 0 == res )
         log_error_and_alarm("Failed to execute command: %s", command);
      if ( -1 == res )
         log_softerror_and_alarm("Failed to close command: %s", command);
      return (0 == res) ? 0 : 1;
   }
   FILE* pipe = popen(command, "r");
   if ( nullptr == pipe )
   {
      log_error_and_alarm("Failed to execute command: %s", command);
      return 0;
   }
   if ( nullptr != outBuffer )
   {
      char line[1024];
      size_t used = 0;
      bool anyLine = false;
      while ( readLine(pipe, line) )
      {
         anyLine = true;
         size_t len = strlen(line);
         if ( used + len > 1022 )
            continue;
         memcpy(outBuffer + used, line, len + 1);
         used += len;
      }
      if ( !anyLine && logged )
         log_line("No response lines. Empty response from command.");
   }
   if ( -1 == pclose(pipe) )
      log_softerror_and_alarm("Failed to close command: %s", command);
   return 1;
}

// Null, empty, or too long for the command lines (a cut name would address another program).
bool isEmpty(const char* name)
{
   return nullptr == name || 0 == name[0] || strlen(name) > 200;
}

// true when a line formatted into its 1024-byte buffer (len from snprintf) is whole; otherwise
// logs the soft error and empties the buffer.
bool fitsLine(char* line, int len)
{
   if ( len >= 0 && len < 1024 )
      return true;
   log_softerror_and_alarm("Command line too long, not executed: %.64s...", line);
   line[0] = 0;
   return false;
}

} // namespace

int hw_execute_bash_command(const char* command, char* outBuffer)
{
   return runFirstWord(command, outBuffer, true, true);
}

int hw_execute_bash_command_silent(const char* command, char* outBuffer)
{
   char line[1024];
   // A line that does not fit is never run: cut, it could do something else than the whole one.
   if ( !fitsLine(line, snprintf(line, sizeof(line), "%s 2>/dev/null", command)) )
   {
      if ( nullptr != outBuffer )
         outBuffer[0] = 0;
      return 0;
   }
   return runFirstWord(line, outBuffer, false, false);
}

int hw_execute_bash_command_raw(const char* command, char* outBuffer)
{
   return runRaw(command, outBuffer, true);
}

int hw_execute_bash_command_raw_silent(const char* command, char* outBuffer)
{
   return runRaw(command, outBuffer, false);
}

// ---------------------------------------------------------------------------------------
// Programs

void hw_launch_process4(const char* path, const char* arg1, const char* arg2, const char* arg3, const char* arg4)
{
   char command[1024];
   int len;
   if ( nullptr == arg1 && nullptr == arg2 && nullptr == arg3 && nullptr == arg4 )
      len = snprintf(command, sizeof(command), "%s &", path);
   else
      len = snprintf(command, sizeof(command), "%s %s %s %s %s &", path, arg1 ? arg1 : "", arg2 ? arg2 : "",
                     arg3 ? arg3 : "", arg4 ? arg4 : "");
   // A cut line could lose its "&" and block the caller, or run another command.
   if ( fitsLine(command, len) )
      hw_execute_bash_command(command, nullptr);
}

void hw_launch_process(const char* path)
{
   hw_launch_process4(path, nullptr, nullptr, nullptr, nullptr);
}

void hw_launch_process1(const char* path, const char* arg1)
{
   hw_launch_process4(path, arg1, nullptr, nullptr, nullptr);
}

void hw_launch_process2(const char* path, const char* arg1, const char* arg2)
{
   hw_launch_process4(path, arg1, arg2, nullptr, nullptr);
}

void hw_launch_process3(const char* path, const char* arg1, const char* arg2, const char* arg3)
{
   hw_launch_process4(path, arg1, arg2, arg3, nullptr);
}

int hw_process_exists(const char* name)
{
   if ( isEmpty(name) )
      return 0;
   char command[1024];
   char reply[1024];
   snprintf(command, sizeof(command), "pidof %s", name);
   hw_execute_bash_command_silent(command, reply);
   return (strlen(reply) > 2) ? 1 : 0;
}

void hw_stop_process(const char* name)
{
   if ( isEmpty(name) )
      return;
   char pidof[1024];
   char command[1024];
   char reply[1024];
   snprintf(pidof, sizeof(pidof), "pidof %s", name);
   hw_execute_bash_command(pidof, reply);
   if ( strlen(reply) <= 2 )
      return;

   snprintf(command, sizeof(command), "kill $(pidof %s) 2>/dev/null", name);
   hw_execute_bash_command(command, nullptr);
   hardware_sleep_ms(20);

   for ( int i = 0; i < 20; i++ )
   {
      hardware_sleep_ms(15);
      hw_execute_bash_command(pidof, reply);
      if ( strlen(reply) < 2 )
         return;
   }
   snprintf(command, sizeof(command), "kill -9 $(pidof %s) 2>/dev/null", name);
   hw_execute_bash_command(command, nullptr);
   hardware_sleep_ms(20);
   // SIGKILL acts when the program is next scheduled, which on a busy machine can be later than
   // 20 ms: a caller that starts the program again right after the stop would run two of it.
   for ( int i = 0; i < 20; i++ )
   {
      hw_execute_bash_command(pidof, reply);
      if ( strlen(reply) < 2 )
         return;
      hardware_sleep_ms(15);
   }
}

void hw_kill_process(const char* name)
{
   if ( isEmpty(name) )
      return;
   char pidof[1024];
   char command[1024];
   char reply[1024];
   snprintf(pidof, sizeof(pidof), "pidof %s", name);
   snprintf(command, sizeof(command), "kill -9 $(pidof %s) 2>/dev/null", name);
   hw_execute_bash_command(command, nullptr);
   hardware_sleep_ms(20);
   hw_execute_bash_command(pidof, reply);
   if ( strlen(reply) <= 2 )
      return;
   log_line("Process %s pid is: %s", name, reply);

   for ( int i = 0; i < 10; i++ )
   {
      hardware_sleep_ms(10);
      hw_execute_bash_command(pidof, reply);
      if ( strlen(reply) < 2 )
         return;
      log_line("Process %s pid is: %s", name, reply);
   }
}

void hw_set_proc_priority(const char* name, int nice, int ioPriority, int wait)
{
   if ( isEmpty(name) )
      return;
   char command[256];
   char pid[1024];
   snprintf(command, sizeof(command), "pidof %s", name);
   hw_execute_bash_command_silent(command, pid);
   if ( wait )
   {
      for ( int i = 0; i < 100 && strlen(pid) <= 2; i++ )
      {
         hardware_sleep_ms(2);
         hw_execute_bash_command_silent(command, pid);
      }
   }
   if ( strlen(pid) <= 2 )
      return;
   _hw_apply_priority_to_pid(pid, nice, ioPriority);
}

namespace {

// Appends text to out, keeping out within 1024 bytes.
void append(char* out, const char* text)
{
   size_t used = strlen(out);
   if ( used >= 1023 )
      return;
   strncat(out, text, 1023 - used);
}

// Drops the last character (the newline) of a command reply.
void dropLast(char* text)
{
   size_t len = strlen(text);
   if ( len > 0 )
      text[len - 1] = 0;
}

bool isPidText(const char* text)
{
   if ( nullptr == text || 0 == text[0] )
      return false;
   for ( const char* p = text; *p; p++ )
      if ( *p < '0' || *p > '9' )
         return false;
   return true;
}

} // namespace

void _hw_apply_priority_to_pid(const char* pid, int nice, int ioPriority)
{
   if ( !isPidText(pid) )
      return;
   char command[256];
   if ( snprintf(command, sizeof(command), "renice -n %d -p %s", nice, pid) >= (int)sizeof(command) )
      return;
   hw_execute_bash_command(command, nullptr);
   if ( ioPriority > 0 )
   {
      if ( snprintf(command, sizeof(command), "ionice -c 1 -n %d -p %s", ioPriority, pid) >= (int)sizeof(command) )
         return;
      hw_execute_bash_command(command, nullptr);
   }
}

void _hw_format_proc_priority(const char* name, char* out, const char* notRunning, const char* running)
{
   if ( nullptr == out )
      return;
   out[0] = 0;
   if ( isEmpty(name) )
      return;

   // Only the first two characters of the "zarn_" prefix are compared.
   const char* shown = name;
   if ( name[0] == 'z' && name[1] == 'a' )
      shown = (strlen(name) >= 5) ? name + 5 : name + strlen(name);
   append(out, shown);
   append(out, ": ");

   char command[256];
   char pid[1024];
   if ( snprintf(command, sizeof(command), "pidof %s", name) >= (int)sizeof(command) )
      return;
   hw_execute_bash_command(command, pid);
   if ( strlen(pid) <= 2 || !isPidText(pid) )
   {
      append(out, notRunning);
      return;
   }
   append(out, running);

   char reply[1024];
   if ( snprintf(command, sizeof(command), "cat /proc/%s/stat | awk '{print \"priority \" $18 \", nice \" $19}'",
                 pid) >= (int)sizeof(command) )
      return;
   hw_execute_bash_command_raw(command, reply);
   dropLast(reply);
   append(out, "pri.");
   if ( strlen(reply) > 8 )
      append(out, reply + 8);

   append(out, ", io priority: ");
   if ( snprintf(command, sizeof(command), "ionice -p %s", pid) >= (int)sizeof(command) )
      return;
   hw_execute_bash_command_raw(command, reply);
   dropLast(reply);
   append(out, reply);
   append(out, ";");
}

void hw_get_proc_priority(const char* name, char* out)
{
   _hw_format_proc_priority(name, out, "Not Running", "Running, ");
}

void hw_set_priority_current_proc(int nice)
{
   if ( 0 == nice )
      return;
   setpriority(PRIO_PROCESS, 0, nice);
}

// ---------------------------------------------------------------------------------------
// Sleeps (interrupted sleeps are resumed for the rest of the time)

namespace {

void sleepMicros(long long micros)
{
   if ( micros <= 0 )
      return;
   struct timespec t;
   t.tv_sec = (time_t)(micros / 1000000);
   t.tv_nsec = (long)((micros % 1000000) * 1000);
   while ( -1 == nanosleep(&t, &t) && EINTR == errno )
   {}
}

} // namespace

void hardware_sleep_ms(int miliSeconds)
{
   sleepMicros((long long)miliSeconds * 1000LL);
}

void hardware_sleep_micros(int microSeconds)
{
   sleepMicros(microSeconds);
}
