// zarn_start: the boot-time start-up program. Runs once per boot from the console, with the install
// directory as current directory. Preparation: refuses a wrong terminal, counts the boot, waits until
// the storage is writable (blinking the LEDs), prepares the directory tree (root's, writable by no
// other account), completes an update killed while it moved its files, creates the start-up
// semaphore, checks the program files, rotates the logs, runs zarn_timeinit (or takes the boot's
// time base itself when that sibling leaves none) and opens the log.
// Bring-up: detects board and role, enumerates the radio interfaces, creates the first-boot model,
// checks a vehicle's adapters against its model, creates the video pipe and launches the role's programs.
// Resources: config/boot_count.cfg, tmp/ttys.txt, tmp/zarn/ (fifo, config_systype.txt), tmp/ and
// tmp/update_moves.journal with the update's folders, logs/, media/, config/,
// config/current_nics.cfg, config/firstboot.txt, config/current_vehicle.mdl, /boot/zarn_systype.hw,
// /sys/class/leds/*/brightness, the semaphore "ZARN_STARTED_SEMAPHORE"; child shells and the sibling
// programs zarn_timeinit, zarn_initdhcp, zarn_initradio, zarn_vehicle / zarn_central. Single-threaded.

#include <zarn/base.h>
#include "core/file_save.h"
#include <zarn/hardware.h>
#include <zarn/hw_procs.h>
#include <zarn/models.h>
#include "nics_check.h"
#include "platform/usb_storage.h"
#include "update_moves.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <semaphore.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

static int s_iBootCount = 0;
static sem_t* s_pSemaphoreStarted = NULL;

int board_type = 0;
static bool s_isVehicle = false;
Model modelVehicle;

// Writes the value into the brightness file of every LED whose name is longer than 2 characters and
// begins with "l" (led0, led1 on the boards we run on).
void power_leds(int value)
{
   DIR* d = opendir("/sys/class/leds/");
   if ( NULL == d )
      return;
   struct dirent* dir;
   while ( (dir = readdir(d)) != NULL )
   {
      if ( strlen(dir->d_name) <= 2 || dir->d_name[0] != 'l' )
         continue;
      char szFile[1024];
      snprintf(szFile, sizeof(szFile), "/sys/class/leds/%s/brightness", dir->d_name);
      FILE* fd = fopen(szFile, "w");
      if ( NULL == fd )
         continue;
      fprintf(fd, "%d\n", value);
      fclose(fd);
   }
   closedir(d);
}

// The result is only reported on the console; the start-up goes on either way.
void start_check_processes()
{
   static const char* s_szPrograms[] = {"zarn_rx_video", "zarn_rx_telemetry", "zarn_vehicle_link_ping",
                                        "zarn_video_proc", "zarn_vplayer"};
   int failed = 0;
   for ( size_t i = 0; i < sizeof(s_szPrograms) / sizeof(s_szPrograms[0]); i++ )
      if ( access(s_szPrograms[i], R_OK) == -1 )
         failed = 1;
   if ( failed )
      puts("\nZarn: Checked files consistency: failed.");
   else
      puts("\nZarn: Checked files consistency: ok.");
}

// Moves each log aside with the previous boot's number and starts empty ones.
void initLogFiles()
{
   static const char* s_szLogs[] = {"log_system", "log_errors", "log_errors_soft", "log_commands", "log_watchdog"};
   char szFile[256];
   char szComm[1024];
   for ( size_t i = 0; i < sizeof(s_szLogs) / sizeof(s_szLogs[0]); i++ )
   {
      snprintf(szFile, sizeof(szFile), "logs/%s.txt", s_szLogs[i]);
      if ( access(szFile, R_OK) != -1 )
      {
         snprintf(szComm, sizeof(szComm), "mv logs/%s.txt logs/%s_%d.txt", s_szLogs[i], s_szLogs[i], s_iBootCount - 1);
         hw_execute_bash_command_silent(szComm, NULL);
      }
   }
   for ( size_t i = 0; i < sizeof(s_szLogs) / sizeof(s_szLogs[0]); i++ )
   {
      snprintf(szComm, sizeof(szComm), "touch logs/%s.txt", s_szLogs[i]);
      hw_execute_bash_command_silent(szComm, NULL);
   }
}

// The video only ever flows through a pipe of our own: a pipe or file that someone else put at its
// place is removed and the pipe is made again.
static bool is_own_fifo(const char* szPath)
{
   struct stat st;
   return 0 == lstat(szPath, &st) && S_ISFIFO(st.st_mode) && st.st_uid == geteuid();
}

void createFIFOs()
{
   if ( !s_isVehicle )
      return;
   char szComm[256];
   snprintf(szComm, sizeof(szComm), "mkfifo %s", "tmp/zarn/fifo");
   hw_execute_bash_command(szComm, NULL);
   if ( is_own_fifo("tmp/zarn/fifo") )
      return;
   log_softerror_and_alarm("tmp/zarn/fifo is not a pipe of our own; making it again.");
   unlink("tmp/zarn/fifo");
   hw_execute_bash_command(szComm, NULL);
   if ( !is_own_fifo("tmp/zarn/fifo") )
      log_error_and_alarm("Failed to create the video pipe tmp/zarn/fifo.");
}

static void handle_sigs(int sig)
{
   log_line("Caught signal to stop: %d\n", sig);
}

// Lines for the log that come up before it is opened (the storage is prepared first); they are
// logged right after log_init.
static struct
{
   bool bSoftError;
   char szText[512];
} s_Notes[8];
static int s_iNotes = 0;

static void add_note(bool bSoftError, const char* szFormat, ...) __attribute__((format(printf, 2, 3)));
static void add_note(bool bSoftError, const char* szFormat, ...)
{
   if ( s_iNotes >= (int)(sizeof(s_Notes) / sizeof(s_Notes[0])) )
      return;
   va_list args;
   va_start(args, szFormat);
   vsnprintf(s_Notes[s_iNotes].szText, sizeof(s_Notes[s_iNotes].szText), szFormat, args);
   va_end(args);
   s_Notes[s_iNotes++].bSoftError = bSoftError;
}

static void log_notes()
{
   for ( int i = 0; i < s_iNotes; i++ )
   {
      if ( s_Notes[i].bSoftError )
         log_softerror_and_alarm("%s", s_Notes[i].szText);
      else
         log_line("%s", s_Notes[i].szText);
   }
}

// After the largest count, 2147483647, the count starts again at 1 (the boot numbered as a first
// one); so does a stored value that is no count (negative, as an earlier release saved after the
// largest one).
static void read_boot_count()
{
   long long stored = 0;
   FILE* fd = fopen("config/boot_count.cfg", "r");
   if ( NULL != fd )
   {
      if ( 1 != fscanf(fd, "%lld", &stored) )
         stored = 0;
      fclose(fd);
   }
   s_iBootCount = (stored >= 0 && stored < INT_MAX) ? (int)stored + 1 : 1;
}

// Opens a file for writing in tmp/ or tmp/zarn/, where other accounts could create files while those
// folders were open to all (as earlier installs left them):
// never through a link, never a pipe, and only a plain file of our own with a single name. Anything
// else standing at that place is removed and the file is created anew. NULL when the file cannot
// be had (storage not writable, a folder in the way).
static FILE* open_own_file(const char* szPath, bool bAppend)
{
   for ( int attempt = 0; attempt < 2; attempt++ )
   {
      int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
      if ( bAppend )
         flags |= O_APPEND;
      if ( attempt > 0 )
         flags |= O_EXCL;
      int fd = open(szPath, flags, 0644);
      if ( fd >= 0 )
      {
         struct stat st;
         if ( 0 == fstat(fd, &st) && S_ISREG(st.st_mode) && st.st_uid == geteuid() && 1 == st.st_nlink )
         {
            // Cut only now, once it is known to be our own file.
            if ( (bAppend || 0 == ftruncate(fd, 0)) && 0 == fcntl(fd, F_SETFL, bAppend ? O_APPEND : 0) )
            {
               FILE* f = fdopen(fd, bAppend ? "a" : "w");
               if ( NULL != f )
                  return f;
            }
            close(fd);
            return NULL;
         }
         close(fd);
      }
      // A link (ELOOP), a pipe without reader (ENXIO), another account's file (EACCES) or what a
      // race put there (EEXIST) is removed; other failures are for the caller to retry.
      else if ( ELOOP != errno && ENXIO != errno && EACCES != errno && EEXIST != errno )
         return NULL;
      if ( 0 != unlink(szPath) )
         return NULL;
   }
   return NULL;
}

// Whatever stands at tmp/zarn and is not a folder of our own (a link, another account's folder made
// while tmp/ was open to all) is removed before the folder is emptied, so that emptying and the
// mode change never act through it.
static void make_own_run_folder()
{
   struct stat st;
   if ( 0 == lstat("tmp/zarn", &st) && !(S_ISDIR(st.st_mode) && st.st_uid == geteuid()) )
   {
      if ( S_ISDIR(st.st_mode) )
         hw_execute_bash_command_silent("rm -rf tmp/zarn", NULL);
      else
         unlink("tmp/zarn");
   }
   mkdir("tmp/zarn", 0755);
}

// Removes the entry name of the folder folderFd with everything in it, never through a link and
// never into another file system (a mount point and what is mounted there stay).
static void remove_entry(int folderFd, const char* szName, dev_t dev, int iDepth)
{
   struct stat st;
   if ( 0 != fstatat(folderFd, szName, &st, AT_SYMLINK_NOFOLLOW) )
      return;
   if ( !S_ISDIR(st.st_mode) )
   {
      unlinkat(folderFd, szName, 0);
      return;
   }
   if ( st.st_dev != dev || iDepth <= 0 )
      return;
   int fd = openat(folderFd, szName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
   if ( fd < 0 )
      return;
   DIR* d = fdopendir(fd);
   if ( NULL == d )
   {
      close(fd);
      return;
   }
   struct dirent* entry;
   while ( NULL != (entry = readdir(d)) )
      if ( 0 != strcmp(entry->d_name, ".") && 0 != strcmp(entry->d_name, "..") )
         remove_entry(dirfd(d), entry->d_name, dev, iDepth - 1);
   closedir(d);
   unlinkat(folderFd, szName, AT_REMOVEDIR);
}

// The folders of the install directory that the boot makes and keeps, and what stays in them:
// tmp/ holds only entries of the system's own that no other account can write (others are removed,
// ours reset); logs/ and media/ hold root's folders (0755) and files (0644), readable by all;
// under config/ nothing is writable by group or others and the pass phrase file is owner-only. In
// logs/, media/ and config/ plain files and folders of other accounts (left by a release that ran
// as another account) are handed back to root; their links, pipes and devices are removed.
enum t_tree_kind
{
   TREE_RUN,
   TREE_SHARED,
   TREE_CONFIG,
};

// Every entry is looked at without following links and changed through its own descriptor, so an
// entry swapped for a link meanwhile never redirects a change; nothing on another file system (a
// stick mounted in tmp/, a disk mounted in media/) is changed. The walk takes ownership of
// folderFd and goes down at most iDepth folders. szFolder is the folder's path at the top (for
// the mount check), NULL further down.
static void own_tree(int folderFd, dev_t dev, int iDepth, t_tree_kind kind, const char* szFolder)
{
   DIR* d = fdopendir(folderFd);
   if ( NULL == d )
   {
      close(folderFd);
      return;
   }
   struct dirent* entry;
   while ( NULL != (entry = readdir(d)) )
   {
      const char* szName = entry->d_name;
      if ( 0 == strcmp(szName, ".") || 0 == strcmp(szName, "..") )
         continue;
      struct stat st;
      if ( 0 != fstatat(dirfd(d), szName, &st, AT_SYMLINK_NOFOLLOW) )
         continue;
      if ( S_ISDIR(st.st_mode) && st.st_dev != dev )
         continue;
      if ( S_ISDIR(st.st_mode) && NULL != szFolder )
      {
         char szPath[512];
         snprintf(szPath, sizeof(szPath), "%s/%s", szFolder, szName);
         if ( hardware_is_mount_point(szPath) )
            continue;
      }
      bool bOurs = (st.st_uid == geteuid());
      bool bPlain = S_ISREG(st.st_mode) || S_ISDIR(st.st_mode);
      if ( TREE_RUN == kind && (!bOurs || (!bPlain && !S_ISLNK(st.st_mode) && 0 != (st.st_mode & 022))) )
      {
         remove_entry(dirfd(d), szName, dev, 64);
         continue;
      }
      if ( !bOurs && !bPlain )
      {
         unlinkat(dirfd(d), szName, 0);
         continue;
      }
      // Our own links (the owner's choice) and our own pipes and sockets stay as they are.
      if ( !bPlain )
         continue;
      int fd =
         openat(dirfd(d), szName,
                O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (S_ISDIR(st.st_mode) ? O_DIRECTORY : 0));
      if ( fd < 0 )
         continue;
      struct stat now;
      if ( 0 != fstat(fd, &now) || now.st_ino != st.st_ino || now.st_dev != st.st_dev )
      {
         close(fd);
         continue;
      }
      if ( !bOurs && 0 != fchown(fd, geteuid(), getegid()) )
      {}
      mode_t mode = now.st_mode & 07777;
      if ( TREE_SHARED == kind )
         mode = S_ISDIR(now.st_mode) ? 0755 : 0644;
      else if ( TREE_CONFIG == kind && NULL != szFolder && S_ISREG(now.st_mode) &&
                0 == strcmp(szName, "current_pph.cfg") )
         mode = 0600;
      else
         mode &= ~(mode_t)022;
      if ( mode != (now.st_mode & 07777) || !bOurs )
         fchmod(fd, mode);
      if ( S_ISDIR(now.st_mode) && iDepth > 0 )
         own_tree(fd, dev, iDepth - 1, kind, NULL);
      else
         close(fd);
   }
   closedir(d);
}

// A folder the boot keeps: made when missing, root's and 0755. Another account's link (or file) at
// its place is removed first; a link of ours (to a larger disk, say) is the owner's choice and is
// neither followed nor changed. Returns the folder's descriptor, or -1.
static int own_folder(const char* szPath)
{
   struct stat st;
   if ( 0 == lstat(szPath, &st) && !S_ISDIR(st.st_mode) && st.st_uid != geteuid() )
      unlink(szPath);
   mkdir(szPath, 0755);
   int fd = open(szPath, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
   if ( fd < 0 )
      return -1;
   if ( 0 == fstat(fd, &st) && st.st_uid != geteuid() && 0 != fchown(fd, geteuid(), getegid()) )
   {}
   fchmod(fd, 0755);
   return fd;
}

// Makes the folder and walks it as kind says.
static void own_folder_tree(const char* szPath, t_tree_kind kind)
{
   int fd = own_folder(szPath);
   struct stat st;
   if ( fd < 0 )
      return;
   if ( 0 != fstat(fd, &st) )
   {
      close(fd);
      return;
   }
   own_tree(fd, st.st_dev, 8, kind, szPath);
}

// The install tree: tmp/ and tmp/zarn/ (the video pipe, the role file, the update folders) are
// written by the system's own programs only; tmp/zarn/ is emptied. What another account may have
// put there while they were open to all is not trusted (see above).
static void prepare_folders()
{
   own_folder_tree("tmp", TREE_RUN);
   make_own_run_folder();
   hw_execute_bash_command_silent("rm -rf tmp/zarn/*", NULL);
   close(own_folder("tmp/zarn"));
   own_folder_tree("logs", TREE_SHARED);
   own_folder_tree("config", TREE_CONFIG);
   close(own_folder("config/models"));
   own_folder_tree("media", TREE_SHARED);
}

// The boot count replaces the old one whole. false when the storage is not writable yet (another
// attempt). A full storage keeps the old count. When the temporary file can't be made for another
// reason (a folder of that name, a folder we may not write to), the count is written in place.
static bool save_boot_count()
{
   t_file_save save;
   FILE* fd = file_save_begin(&save, "config/boot_count.cfg", 0644);
   if ( NULL != fd )
   {
      fprintf(fd, "%d\n", s_iBootCount);
      if ( !file_save_commit(&save) )
         add_note(true, "Failed to save the boot count to config/boot_count.cfg: %s", strerror(errno));
      return true;
   }
   int error = errno;
   if ( EROFS == error )
      return false;
   if ( ENOSPC == error || EDQUOT == error )
   {
      add_note(true, "The storage is full: config/boot_count.cfg keeps the count of the previous boot.");
      return true;
   }
   char szCount[16];
   int length = snprintf(szCount, sizeof(szCount), "%d\n", s_iBootCount);
   int out = open("config/boot_count.cfg", O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
   bool ok = (out >= 0 && length == write(out, szCount, (size_t)length) && 0 == fsync(out));
   int inPlaceError = errno;
   if ( out >= 0 && 0 != close(out) )
      ok = false;
   if ( ok )
      add_note(false, "Saved the boot count in place: config/boot_count.cfg.tmp can't be made (%s).", strerror(error));
   else
      add_note(true, "Failed to save the boot count to config/boot_count.cfg (%s; in place: %s).", strerror(error),
               strerror(inPlaceError));
   return true;
}

// Retries until tmp/ttys.txt and config/boot_count.cfg can be written; the LEDs blink meanwhile.
static void wait_for_file_access(const char* szTTYName)
{
   int iAttempt = 0;
   for ( ;; )
   {
      iAttempt++;
      puts("Zarn: Trying to access files...");
      power_leds(iAttempt % 2);
      hardware_sleep_ms(100);
      if ( system("sudo mount -v -o remount,rw /") == -1 )
      {}
      if ( system("sudo mount -v -o remount,rw /boot") == -1 )
      {}
      hardware_sleep_ms(200);
      prepare_folders();

      FILE* fd = open_own_file("tmp/ttys.txt", true);
      if ( NULL == fd )
         continue;
      if ( fprintf(fd, "Run %d: (write retries: %d) Starting Zarn on TTY name: %s\n", s_iBootCount, iAttempt - 1,
                   szTTYName) <= 0 )
      {
         fclose(fd);
         continue;
      }
      fclose(fd);
      if ( save_boot_count() )
         break;
   }
}

// An update killed while it moved its files left its journal: the moves it lists are made now,
// before anything starts the programs, and the update's folders go.
static void complete_interrupted_update()
{
   std::string note;
   if ( update_moves_complete(&note) < 0 )
      return;
   add_note(0 == access(kUpdateMovesJournal, F_OK), "%s", note.c_str());
   if ( 0 != access(kUpdateMovesJournal, F_OK) )
      hw_execute_bash_command_silent("rm -rf tmp/tmpUpdate tmp/tmpUpdateCopy", NULL);
}

// The time base of this boot: zarn_timeinit writes config/boot_timestamp.cfg. The file stays on
// the storage from the previous boot, and the monotonic clock starts again at every boot, so the
// old file is removed first; when the sibling is missing or writes nothing, log_init takes the time
// base from the clock now. Returns why the sibling's time base is not there, NULL when it is.
static const char* init_time_base()
{
   unlink("config/boot_timestamp.cfg");
   hw_execute_bash_command_silent("./zarn_timeinit", NULL);
   if ( 0 == access("config/boot_timestamp.cfg", R_OK) )
      return NULL;
   if ( 0 != access("zarn_timeinit", X_OK) )
      return "there is no zarn_timeinit in the install directory";
   return "zarn_timeinit wrote no config/boot_timestamp.cfg";
}

static void save_system_type()
{
   const char* szType = s_isVehicle ? "VEHICLE" : "STATION";
   FILE* fd = open_own_file("tmp/zarn/config_systype.txt", false);
   if ( NULL == fd )
      log_softerror_and_alarm("Failed to save system configuration to file: tmp/zarn/config_systype.txt");
   else
   {
      fprintf(fd, "%s", szType);
      fclose(fd);
   }
   // On the boot partition: saved whole, so a power cut leaves the old text or the new one.
   file_save_buffer("/boot/zarn_systype.hw", szType, (int)strlen(szType), 0644);
}

static void first_boot_init()
{
   log_line("-------------------------------------------------------");
   log_line("First Boot detected. Doing first boot initialization...");
   hardware_sleep_ms(200);
   hw_execute_bash_command("sudo mount -v -o remount,rw /boot", NULL);
   if ( 1 == board_type || 2 == board_type )
      log_line("Raspberry Pi Zero detected on the first boot ever of the system. Updating settings for Pi Zero.");

   log_line("First Boot: creating a default model.");
   // The model is large; it lives on the heap rather than on the stack.
   Model* pModel = new Model();
   pModel->resetToDefaults(true);
   if ( s_isVehicle )
      pModel->board_type = board_type;
   else
      pModel->is_spectator = false;
   int iSaved = pModel->saveToFile("config/current_vehicle.mdl", false);
   delete pModel;

   // Without a saved model the marker stays, so that the next boot makes the model again.
   if ( iSaved )
      hw_execute_bash_command_silent("rm -rf config/firstboot.txt", NULL);
   else
      log_softerror_and_alarm("First Boot: the default model was not saved; keeping config/firstboot.txt.");
   sync();
   hardware_sleep_ms(50);
   log_line("First Boot detected. First boot initialization completed.");
   log_line("---------------------------------------------------------");
}

static void check_vehicle_hardware()
{
   if ( !modelVehicle.loadFromFile("config/current_vehicle.mdl", true) )
   {
      modelVehicle.resetToDefaults(true);
      modelVehicle.is_spectator = false;
      modelVehicle.saveToFile("config/current_vehicle.mdl", false);
      return;
   }
   if ( check_hardware_nics_changed_vehicle(&modelVehicle) )
   {
      log_line("HW radio interfaces changed on vehicle. Updating configuration...");
      update_hardware_config_vehicle(&modelVehicle);
      modelVehicle.saveToFile("config/current_vehicle.mdl", false);
   }
}

// Second phase: board, role, radio interfaces, model, pipe, and the role's programs.
static void bring_up()
{
   board_type = hardware_detectBoardType();

   s_isVehicle = (hardware_detectSystemType() != 0);
   if ( hardware_hasCamera() )
      log_line("Camera detected.");
   else
      log_line("Camera not detected.");
   log_line("%s", "");
   log_line("===========================================================================");
   if ( s_isVehicle )
      log_line("| System detected as vehicle/relay.");
   else
      log_line("| System detected as controller.");
   log_line("===========================================================================");
   log_line("%s", "");
   save_system_type();

   log_line("Starting Zarn system...");
   char szComm[256];
   snprintf(szComm, sizeof(szComm), "rm -rf %s", "config/current_nics.cfg");
   hw_execute_bash_command(szComm, NULL);
   hardware_enumerate_nics();

   if ( access("config/firstboot.txt", R_OK) != -1 )
      first_boot_init();

   puts("Zarn: Checking for HW changes...");
   log_line("Checking for HW changes...");
   if ( s_isVehicle )
      check_vehicle_hardware();

   createFIFOs();

   puts("Zarn: Starting processes...");
   log_line("Starting processes...");
   hw_execute_bash_command("./zarn_initdhcp &", NULL);
   hw_execute_bash_command("./zarn_initradio", NULL);
   if ( s_isVehicle )
      hw_launch_process("./zarn_vehicle");
   else
   {
      hw_execute_bash_command_silent("con2fbmap 1 0", NULL);
      hw_launch_process("./zarn_central");
   }

   for ( int i = 0; i < 4; i++ )
      hardware_sleep_ms(500);

   if ( NULL != s_pSemaphoreStarted )
      sem_close(s_pSemaphoreStarted);
   log_line("Zarn Start Finished.");
   log_line("--------------------");
}

int main(int argc, char* argv[])
{
   (void)argc;
   (void)argv;
   // Line-buffered console, so our lines and those of the child commands keep their order also when
   // the console is a pipe.
   setvbuf(stdout, NULL, _IOLBF, 0);

   signal(SIGPIPE, SIG_IGN);
   signal(SIGINT, handle_sigs);
   signal(SIGTERM, handle_sigs);
   signal(SIGQUIT, handle_sigs);
   // A console hang-up must not end the start half-way either.
   signal(SIGHUP, handle_sigs);

   char szTTYName[256];
   const char* szTTY = ttyname(STDIN_FILENO);
   snprintf(szTTYName, sizeof(szTTYName), "%s", (NULL != szTTY) ? szTTY : "N/A");
   if ( 0 != strcmp(szTTYName, "/dev/tty1") && 0 != strcmp(szTTYName, "/dev/pts/0") )
   {
      printf("\nZarn: Try to execute in wrong console (%s). Exiting.\n", szTTYName);
      return 0;
   }

   // What the start makes in the install directory is readable by all and writable by no other
   // account; the programs it launches keep that mask.
   umask(022);
   read_boot_count();
   puts("\nZarn Start");

   wait_for_file_access(szTTYName);
   puts("Zarn: Access to files: Ok.");
   complete_interrupted_update();

   s_pSemaphoreStarted = sem_open("ZARN_STARTED_SEMAPHORE", O_CREAT | O_EXCL, S_IWUSR | S_IRUSR, 0);
   if ( SEM_FAILED == s_pSemaphoreStarted )
      s_pSemaphoreStarted = NULL;

   FILE* fd = open_own_file("tmp/ttys.txt", true);
   if ( NULL != fd )
   {
      fprintf(fd, "Run %d: TTY name that runs the program: %s\n", s_iBootCount, szTTYName);
      fclose(fd);
   }

   start_check_processes();
   initLogFiles();

   const char* szTimeBaseNote = init_time_base();
   log_init("ZarnStart");
   log_notes();
   if ( NULL != szTimeBaseNote )
      log_line("The time base of this boot was taken by zarn_start: %s.", szTimeBaseNote);

   bring_up();
   return 0;
}
