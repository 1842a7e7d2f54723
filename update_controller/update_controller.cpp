// zarn_update_controller: installs a software release on the controller from the USB stick, which
// another program has already mounted on tmp/tmpFiles. The stick holds either an update archive
// ("zarn_update*.zip") or the loose update files; "zarn_update.log" marks a valid update.
// Runs with the install directory as current directory; single-shot, single-threaded.

#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "base/base.h"
#include "base/hardware.h"
#include "base/hw_procs.h"

static const char* kHomeFolder = "/home/pi/zarn";
static const char* kStickFolder = "tmp/tmpFiles";
static const char* kTmpFolder = "/home/pi/zarn/tmp";
static const char* kMarkerFile = "zarn_update.log";

static void handle_sigint(int sig)
{
   log_line("--------------------------");
   log_line("Caught signal to stop: %d", sig);
   log_line("--------------------------");
}

// The archive path comes from the stick's file names. It goes into shell lines unquoted (the
// command texts stay as they are), so only names made of plain path characters are accepted.
static bool is_safe_path(const char* szPath)
{
   if ( NULL == szPath || 0 == szPath[0] )
      return false;
   for ( const char* p = szPath; *p; p++ )
   {
      char c = *p;
      bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
                c == '.' || c == '/' || c == '+';
      if ( !ok )
         return false;
   }
   return true;
}

// An entry name is safe when it stays inside the extraction folder: relative, without ".." parts.
static bool is_safe_entry(const char* szEntry)
{
   if ( '/' == szEntry[0] || '\\' == szEntry[0] )
      return false;
   const char* p = szEntry;
   while ( *p )
   {
      const char* end = p;
      while ( *end && *end != '/' && *end != '\\' )
         end++;
      if ( end - p == 2 && p[0] == '.' && p[1] == '.' )
         return false;
      p = *end ? end + 1 : end;
   }
   return true;
}

// Lists the archive before extracting it: an archive with an entry that would land outside the
// extraction folder (absolute path, ".." part, or a symbolic link that later entries could be
// written through) is refused as a whole. Returns 1 when every entry is safe.
static int check_archive_entries(const char* szArchive)
{
   char szCommand[256];
   snprintf(szCommand, sizeof(szCommand), "unzip -Z1 %s 2>/dev/null", szArchive);
   FILE* fp = popen(szCommand, "r");
   if ( NULL == fp )
      return 0;
   char szLine[1024];
   int iEntries = 0;
   int iSafe = 1;
   while ( NULL != fgets(szLine, sizeof(szLine), fp) )
   {
      szLine[strcspn(szLine, "\r\n")] = 0;
      iEntries++;
      if ( !is_safe_entry(szLine) )
      {
         log_softerror_and_alarm("Update archive entry points outside the update folder: %s", szLine);
         iSafe = 0;
      }
   }
   pclose(fp);

   // Long listing: the first column is the entry's mode; "l" marks a symbolic link.
   snprintf(szCommand, sizeof(szCommand), "unzip -Z %s 2>/dev/null", szArchive);
   fp = popen(szCommand, "r");
   if ( NULL == fp )
      return 0;
   while ( NULL != fgets(szLine, sizeof(szLine), fp) )
   {
      if ( 'l' == szLine[0] && ('r' == szLine[1] || '-' == szLine[1]) )
      {
         szLine[strcspn(szLine, "\r\n")] = 0;
         log_softerror_and_alarm("Update archive holds a symbolic link: %s", szLine);
         iSafe = 0;
      }
   }
   pclose(fp);
   return (iEntries > 0) ? iSafe : 0;
}

static void run(const char* szFormat, const char* szArg)
{
   char szCommand[256];
   snprintf(szCommand, sizeof(szCommand), szFormat, szArg);
   hw_execute_bash_command(szCommand, NULL);
}

int main(int argc, char* argv[])
{
   (void)argc;
   (void)argv;
   signal(SIGINT, handle_sigint);
   signal(SIGTERM, handle_sigint);
   signal(SIGQUIT, handle_sigint);

   log_init("ZarnUpdateController");
   hardware_sleep_ms(500);

   char szSourceFolder[256];
   char szFile[300];
   char szComm[256];
   char szOutput[1024];
   bool bArchive = false;

   snprintf(szComm, sizeof(szComm), "find %s/zarn_update*.zip 2>/dev/null", kStickFolder);
   szOutput[0] = 0;
   hw_execute_bash_command(szComm, szOutput);

   if ( 0 != szOutput[0] && NULL != strstr(szOutput, "zarn_update") )
   {
      char szArchive[128];
      strncpy(szArchive, szOutput, 127);
      szArchive[127] = 0;

      if ( !is_safe_path(szArchive) )
         log_softerror_and_alarm("Update archive name has characters that are not allowed. Ignoring it.");
      else if ( !check_archive_entries(szArchive) )
         log_softerror_and_alarm("Update archive %s would write outside the update folder. Ignoring it.", szArchive);
      else
      {
         // A folder left by an earlier archive would make unzip ask before replacing each file
         // (waiting on the console, or keeping the old files): start from an empty one.
         run("rm -rf %s/tmpUpdate", kTmpFolder);
         run("mkdir -p %s/tmpUpdate", kTmpFolder);
         run("chmod 777 %s/tmpUpdate", kTmpFolder);
         snprintf(szComm, sizeof(szComm), "unzip %s -d %s/tmpUpdate", szArchive, kTmpFolder);
         hw_execute_bash_command(szComm, NULL);

         snprintf(szFile, sizeof(szFile), "%s/tmpUpdate/%s", kTmpFolder, kMarkerFile);
         if ( 0 == access(szFile, R_OK) )
         {
            log_line("Found update zip file: %s", szArchive);
            snprintf(szSourceFolder, sizeof(szSourceFolder), "%s/tmpUpdate", kTmpFolder);
            bArchive = true;
         }
         else
            log_line("Found zip archive with no update. Ignoring it.");
      }
   }

   if ( !bArchive )
   {
      snprintf(szFile, sizeof(szFile), "%s/%s/%s", kHomeFolder, kStickFolder, kMarkerFile);
      if ( 0 != access(szFile, R_OK) )
      {
         log_line("There are no update software files or update archive on the USB stick.");
         return -1;
      }
      snprintf(szSourceFolder, sizeof(szSourceFolder), "%s/%s", kHomeFolder, kStickFolder);
   }

   // Files left in the install directory by an earlier update must not act again: the boot
   // configuration and the preparation step are taken only when this update delivers them.
   snprintf(szFile, sizeof(szFile), "%s/zarn_config.txt", szSourceFolder);
   bool bDeliversBootConfig = (0 == access(szFile, F_OK));
   snprintf(szFile, sizeof(szFile), "%s/zarn_update", szSourceFolder);
   bool bDeliversPreparation = (0 == access(szFile, F_OK));

   log_line("Copying update files from stick...");
   run("cp -rf %s/res/* res/ 2>/dev/null", szSourceFolder);
   hardware_sleep_ms(50);
   run("cp -rf %s/zarn_* .", szSourceFolder);
   hardware_sleep_ms(50);
   run("cp -rf %s/raspi* .", szSourceFolder);
   run("cp -rf %s/stop* .  2>/dev/null", szSourceFolder);
   run("cp -rf %s/plugins/* . 2>/dev/null", szSourceFolder);
   run("cp -rf %s/plugins/osd/* . 2>/dev/null", szSourceFolder);
   hw_execute_bash_command("chmod 777 zarn*", NULL);

   if ( 0 == access("raspivid", F_OK) )
      hw_execute_bash_command("mv -f raspivid /opt/vc/bin/", NULL);

   if ( bDeliversBootConfig && 0 == access("zarn_config.txt", F_OK) )
   {
      hardware_mount_boot();
      hardware_sleep_ms(200);
      hw_execute_bash_command("cp -f zarn_config.txt /boot/config.txt", NULL);
   }

   if ( bArchive )
      run("rm -rf %s/tmpUpdate", kTmpFolder);

   if ( bDeliversPreparation && 0 == access("zarn_update", F_OK) )
      hw_execute_bash_command("./zarn_update -pre", NULL);

   sync();
   log_line("Update controller finished.");
   return 0;
}
