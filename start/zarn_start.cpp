// zarn_start: the boot-time start-up program. Runs once per boot from the console, with the install
// directory as current directory. Preparation: refuses a wrong terminal, counts the boot, waits until
// the storage is writable (blinking the LEDs), prepares the directory tree, creates the start-up
// semaphore, checks the program files, rotates the logs, runs zarn_timeinit (or takes the boot's
// time base itself when that sibling leaves none) and opens the log.
// Bring-up: detects board and role, enumerates the radio interfaces, creates the first-boot model,
// checks a vehicle's adapters against its model, creates the video pipe and launches the role's programs.
// Resources: config/boot_count.cfg, tmp/ttys.txt, tmp/zarn/ (fifo, config_systype.txt), logs/,
// config/current_nics.cfg, config/firstboot.txt, config/current_vehicle.mdl, /boot/zarn_systype.hw,
// /sys/class/leds/*/brightness, the semaphore "ZARN_STARTED_SEMAPHORE"; child shells and the sibling
// programs zarn_timeinit, zarn_initdhcp, zarn_initradio, zarn_vehicle / zarn_central. Single-threaded.

#include <zarn/base.h>
#include "core/file_save.h"
#include <zarn/hardware.h>
#include <zarn/hw_procs.h>
#include <zarn/models.h>
#include "nics_check.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <semaphore.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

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

static void read_boot_count()
{
   s_iBootCount = 0;
   FILE* fd = fopen("config/boot_count.cfg", "r");
   if ( NULL != fd )
   {
      if ( 1 != fscanf(fd, "%d", &s_iBootCount) )
         s_iBootCount = 0;
      fclose(fd);
   }
   s_iBootCount++;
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

// Nothing under config/ stays writable by other accounts (sibling programs keep folders of their own
// there, such as config/models/history-N/), and the pass phrase file is owner-only. Every entry is
// opened without following links and changed through its descriptor, so an entry swapped for a link
// meanwhile (in a folder another account owns or could write to) never redirects the change. The
// walk takes ownership of folderFd and goes down at most iDepth folders.
static void protect_config_folder(int folderFd, int iDepth, bool bTop)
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
      if ( 0 == strcmp(entry->d_name, ".") || 0 == strcmp(entry->d_name, "..") )
         continue;
      int fd = openat(dirfd(d), entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
      if ( fd < 0 )
         continue;
      struct stat st;
      if ( 0 != fstat(fd, &st) )
      {
         close(fd);
         continue;
      }
      if ( bTop && S_ISREG(st.st_mode) && 0 == strcmp(entry->d_name, "current_pph.cfg") )
         fchmod(fd, 0600);
      else if ( (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) && 0 != (st.st_mode & S_IWOTH) )
         fchmod(fd, st.st_mode & 07775);
      if ( S_ISDIR(st.st_mode) && iDepth > 0 )
         protect_config_folder(fd, iDepth - 1, false);
      else
         close(fd);
   }
   closedir(d);
}

// The install tree: tmp/ and tmp/zarn/ (the video pipe, the role file, the update folders) are
// written by the system's own programs only; tmp/zarn/ is emptied. What another account may have
// put there while they were open to all is not trusted (see above).
static void prepare_folders()
{
   static const char* s_szFolders[] = {"mkdir -p logs", "mkdir -p config", "mkdir -p config/models", "mkdir -p media",
                                       "chmod 777 logs/*"};
   hw_execute_bash_command_silent("mkdir -p tmp", NULL);
   hw_execute_bash_command_silent("chmod 755 tmp", NULL);
   make_own_run_folder();
   hw_execute_bash_command_silent("rm -rf tmp/zarn/*", NULL);
   hw_execute_bash_command_silent("chmod 755 tmp/zarn", NULL);
   for ( size_t i = 0; i < sizeof(s_szFolders) / sizeof(s_szFolders[0]); i++ )
      hw_execute_bash_command_silent(s_szFolders[i], NULL);
   int configFd = open("config", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
   if ( configFd >= 0 )
      protect_config_folder(configFd, 8, true);
   hw_execute_bash_command_silent("chmod 777 media/*", NULL);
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
      // The count replaces the old one whole or not at all. A storage that is not writable yet
      // means another attempt; a full one keeps the old count and the start goes on.
      t_file_save save;
      fd = file_save_begin(&save, "config/boot_count.cfg", 0644);
      if ( NULL == fd )
      {
         if ( ENOSPC != errno && EDQUOT != errno )
            continue;
         break;
      }
      fprintf(fd, "%d\n", s_iBootCount);
      file_save_commit(&save);
      break;
   }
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

   read_boot_count();
   puts("\nZarn Start");

   wait_for_file_access(szTTYName);
   puts("Zarn: Access to files: Ok.");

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
   if ( NULL != szTimeBaseNote )
      log_line("The time base of this boot was taken by zarn_start: %s.", szTimeBaseNote);

   bring_up();
   return 0;
}
