// zarn_update_controller: installs a software release on the controller from the USB stick, which
// another program has already mounted on tmp/tmpFiles. The stick holds either an update archive
// ("zarn_update*.zip") or the loose update files; "zarn_update.log" marks a valid update.
// Runs with the install directory as current directory; single-shot, single-threaded.

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include <zarn/base.h>
#include "core/file_save.h"
#include <zarn/hardware.h>
#include <zarn/hw_procs.h>

#include "platform/usb_storage.h"
#include "update_moves.h"

static const char* kHomeFolder = "/home/pi/zarn";
static const char* kStickFolder = "tmp/tmpFiles";
static const char* kTmpFolder = "/home/pi/zarn/tmp";
static const char* kMarkerFile = "zarn_update.log";
// Loose update files are copied here from the stick (onto the install directory's storage, so
// that they can be moved into place) and moved only once all of them are complete.
static const char* kCopyFolder = "tmp/tmpUpdateCopy";
// The extraction folder ("/home/pi/zarn/tmp/tmpUpdate") relative to the install directory, as the
// journal of the moves names it.
static const char* kExtractFolder = "tmp/tmpUpdate";

extern char** environ;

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

// Runs unzip without a shell, with no terminal to ask questions on (a full disk makes it ask
// whether to go on), and returns its exit status (-1 when it could not run).
static int run_unzip(const char* szArchive, const char* szFolder)
{
   log_line("Executing command: unzip %s -d %s", szArchive, szFolder);
   posix_spawn_file_actions_t actions;
   if ( 0 != posix_spawn_file_actions_init(&actions) )
      return -1;
   posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
   posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
   char szUnzip[] = "unzip";
   char szD[] = "-d";
   char* argv[] = {szUnzip, const_cast<char*>(szArchive), szD, const_cast<char*>(szFolder), NULL};
   pid_t pid = -1;
   int res = posix_spawnp(&pid, "unzip", &actions, NULL, argv, environ);
   posix_spawn_file_actions_destroy(&actions);
   if ( 0 != res )
      return -1;
   int status = 0;
   while ( -1 == waitpid(pid, &status, 0) )
      if ( EINTR != errno )
         return -1;
   return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Sizes of the archive's entries as its listing gives them ("unzip -l"); folders end in "/".
static bool list_archive_sizes(const char* szArchive, std::map<std::string, long long>* pSizes)
{
   char szCommand[256];
   snprintf(szCommand, sizeof(szCommand), "unzip -l %s 2>/dev/null", szArchive);
   FILE* fp = popen(szCommand, "r");
   if ( NULL == fp )
      return false;
   char szLine[1024];
   int iDashes = 0;
   while ( NULL != fgets(szLine, sizeof(szLine), fp) )
   {
      szLine[strcspn(szLine, "\r\n")] = 0;
      if ( 0 == strncmp(szLine, "---------", 9) )
      {
         iDashes++;
         continue;
      }
      if ( 1 != iDashes )
         continue;
      long long size = 0;
      int iName = 0;
      if ( 1 != sscanf(szLine, "%lld %*s %*s %n", &size, &iName) || 0 == iName || 0 == szLine[iName] )
         continue;
      (*pSizes)[szLine + iName] = size;
   }
   pclose(fp);
   return iDashes >= 2 && !pSizes->empty();
}

// An extracted or loose update tree: relative path -> size of each plain file, -1 for a folder.
typedef std::map<std::string, long long> t_tree;

// Walks path without following links; everything in it must be a plain file or a folder.
static bool collect_tree(const std::string& path, const std::string& rel, t_tree* pTree)
{
   struct stat st;
   if ( 0 != lstat(path.c_str(), &st) )
   {
      log_softerror_and_alarm("Update file %s can't be read: %s", path.c_str(), strerror(errno));
      return false;
   }
   if ( S_ISREG(st.st_mode) )
   {
      (*pTree)[rel] = (long long)st.st_size;
      return true;
   }
   if ( !S_ISDIR(st.st_mode) )
   {
      log_softerror_and_alarm("Update file %s is not a plain file or folder.", path.c_str());
      return false;
   }
   if ( !rel.empty() )
      (*pTree)[rel] = -1;
   DIR* d = opendir(path.c_str());
   if ( NULL == d )
      return false;
   bool ok = true;
   struct dirent* e;
   while ( ok && NULL != (e = readdir(d)) )
   {
      if ( 0 == strcmp(e->d_name, ".") || 0 == strcmp(e->d_name, "..") )
         continue;
      ok = collect_tree(path + "/" + e->d_name, rel.empty() ? e->d_name : rel + "/" + e->d_name, pTree);
   }
   closedir(d);
   return ok;
}

// The extracted archive must be exactly what its listing announced: the same entries, plain files
// of the listed sizes and folders, nothing else (no links, whatever the archive's host claims).
static bool check_extracted_tree(const char* szArchive, const char* szFolder)
{
   std::map<std::string, long long> listed;
   if ( !list_archive_sizes(szArchive, &listed) )
   {
      log_softerror_and_alarm("Update archive %s can't be listed.", szArchive);
      return false;
   }
   t_tree tree;
   if ( !collect_tree(szFolder, "", &tree) )
      return false;
   for ( const auto& entry : listed )
   {
      std::string name = entry.first;
      bool bFolder = !name.empty() && '/' == name.back();
      if ( bFolder )
         name.pop_back();
      auto it = tree.find(name);
      if ( tree.end() == it || (bFolder ? (-1 != it->second) : (entry.second != it->second)) )
      {
         log_softerror_and_alarm("Extracted update file %s does not match the archive listing.", entry.first.c_str());
         return false;
      }
   }
   for ( const auto& item : tree )
      if ( item.second >= 0 && 0 == listed.count(item.first) )
      {
         log_softerror_and_alarm("Extracted update file %s is not in the archive listing.", item.first.c_str());
         return false;
      }
   return true;
}

// What the update installs, in the order of the copies (a later one replaces an earlier one of the
// same name): res/* into res/, then zarn_*, raspi*, stop*, plugins/* and plugins/osd/* into the
// install directory. Names starting with "." are left out, as a shell wildcard would.
static bool collect_install_list(const std::string& source, t_tree* pInstall)
{
   struct Copy
   {
      const char* szFrom;
      const char* szPrefix;
      const char* szTo;
   } copies[] = {{"res", "", "res/"}, {"", "zarn_", ""},   {"", "raspi", ""},
                 {"", "stop", ""},    {"plugins", "", ""}, {"plugins/osd", "", ""}};
   for ( const Copy& c : copies )
   {
      std::string from = source + (c.szFrom[0] ? std::string("/") + c.szFrom : std::string());
      struct stat st;
      if ( 0 != lstat(from.c_str(), &st) || !S_ISDIR(st.st_mode) )
         continue;
      DIR* d = opendir(from.c_str());
      if ( NULL == d )
         continue;
      bool ok = true;
      struct dirent* e;
      while ( ok && NULL != (e = readdir(d)) )
      {
         if ( '.' == e->d_name[0] || 0 != strncmp(e->d_name, c.szPrefix, strlen(c.szPrefix)) )
            continue;
         t_tree part;
         ok = collect_tree(from + "/" + e->d_name, std::string(c.szTo) + e->d_name, &part);
         for ( const auto& item : part )
            (*pInstall)[item.first] = item.second;
      }
      closedir(d);
      if ( !ok )
         return false;
   }
   // res/ itself, when anything goes into it.
   for ( const auto& item : *pInstall )
      if ( 0 == item.first.compare(0, 4, "res/") )
      {
         (*pInstall)["res"] = -1;
         break;
      }
   return true;
}

// Where a copied file comes from: the last copy of the list that has it.
static std::string source_of(const std::string& source, const std::string& rel)
{
   const char* szFroms[] = {"plugins/osd/", "plugins/", ""};
   for ( const char* szFrom : szFroms )
   {
      std::string candidate = source + "/" + szFrom + rel;
      struct stat st;
      if ( 0 == lstat(candidate.c_str(), &st) )
         return candidate;
   }
   return source + "/" + rel;
}

// Copies one plain file completely onto the storage; false on any read, write or sync failure.
static bool copy_file(const std::string& from, const std::string& to)
{
   int in = open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
   if ( in < 0 )
      return false;
   struct stat st;
   if ( 0 != fstat(in, &st) || !S_ISREG(st.st_mode) )
   {
      close(in);
      return false;
   }
   // Never writable by other accounts.
   mode_t mode = st.st_mode & 0755;
   int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
   if ( out < 0 )
   {
      close(in);
      return false;
   }
   bool ok = true;
   char buffer[65536];
   for ( ;; )
   {
      ssize_t n = read(in, buffer, sizeof(buffer));
      if ( n < 0 && EINTR == errno )
         continue;
      if ( n <= 0 )
      {
         ok = (0 == n);
         break;
      }
      for ( ssize_t done = 0; ok && done < n; )
      {
         ssize_t w = write(out, buffer + done, (size_t)(n - done));
         if ( w < 0 && EINTR == errno )
            continue;
         if ( w <= 0 )
            ok = false;
         else
            done += w;
      }
      if ( !ok )
         break;
   }
   if ( 0 != fsync(out) )
      ok = false;
   if ( 0 != close(out) )
      ok = false;
   close(in);
   return ok;
}

// The extraction folder or the copy folder: made new, owned by us and open to nobody else. Whatever stands at its
// place is removed first; mkdir fails on anything put there meanwhile.
static bool make_private_folder(const char* szFolder)
{
   int iResult = -1;
   for ( int attempt = 0; attempt < 3 && 0 != iResult; attempt++ )
   {
      run("rm -rf %s", szFolder);
      iResult = mkdir(szFolder, 0700);
   }
   if ( 0 != iResult )
   {
      log_softerror_and_alarm("Can't create the update folder %s: %s", szFolder, strerror(errno));
      return false;
   }
   struct stat st;
   return 0 == lstat(szFolder, &st) && S_ISDIR(st.st_mode) && st.st_uid == geteuid() && 0 == (st.st_mode & 077);
}

// A folder of the update where a file is installed, or a file where a folder is, can't be put in
// place; nothing is installed then.
static bool targets_fit(const t_tree& install)
{
   for ( const auto& item : install )
   {
      struct stat st;
      if ( 0 == lstat(item.first.c_str(), &st) && (item.second < 0) != (0 != S_ISDIR(st.st_mode)) )
      {
         log_softerror_and_alarm("Update file %s can't replace what is installed there. Nothing installed.",
                                 item.first.c_str());
         return false;
      }
   }
   return true;
}

// Copies the update's files into the copy folder, laid out as they will be installed; false (and
// the folder removed) when any copy is not complete.
static bool copy_into(const std::string& source, const t_tree& install, const std::string& folder)
{
   for ( const auto& item : install )
   {
      std::string to = folder + "/" + item.first;
      bool ok = true;
      if ( item.second < 0 )
         ok = (0 == mkdir(to.c_str(), 0755));
      else
      {
         ok = copy_file(source_of(source, item.first), to);
         // The copy must have the size the check saw.
         struct stat st;
         ok = ok && 0 == lstat(to.c_str(), &st) && st.st_size == item.second;
      }
      if ( !ok )
      {
         // The copies go first: on a full storage the log line needs their space.
         int error = errno;
         run("rm -rf %s", folder.c_str());
         log_softerror_and_alarm("Failed to copy update file %s (%s). Nothing installed.", item.first.c_str(),
                                 strerror(error));
         return false;
      }
   }
   return true;
}

// Installs the checked update: every file is moved (renamed) into place from a folder of ours on
// the install directory's storage, the extraction folder of an archive or, for loose files on the
// stick, a complete copy of them made first; a full storage or a bad file installs nothing. The
// moves go through a journal, so a run killed half-way is completed by the next run or the next
// boot. Files are never writable by other accounts, and the programs (zarn*) are executable before
// they move. False when nothing was installed.
static bool install_files(const std::string& source, const t_tree& install, bool bInPlace)
{
   if ( !targets_fit(install) )
      return false;
   std::string from = bInPlace ? source : std::string(kCopyFolder);
   if ( !bInPlace && (!make_private_folder(kCopyFolder) || !copy_into(source, install, kCopyFolder)) )
      return false;
   // Every move is a rename: the update's folder and every folder it installs into must be on the
   // storage of the install directory (a folder there may be a mount of its own).
   struct stat stHome;
   std::string other;
   if ( 0 != stat(".", &stHome) )
      other = ".";
   for ( auto it = install.begin(); other.empty() && it != install.end(); ++it )
   {
      struct stat st;
      if ( it->second < 0 && 0 == stat(it->first.c_str(), &st) && st.st_dev != stHome.st_dev )
         other = it->first;
   }
   struct stat stFrom;
   if ( other.empty() && (0 != stat(from.c_str(), &stFrom) || stFrom.st_dev != stHome.st_dev) )
      other = from;
   if ( !other.empty() )
   {
      if ( !bInPlace )
         run("rm -rf %s", kCopyFolder);
      log_softerror_and_alarm("%s is not on the storage of the install directory. Nothing installed.", other.c_str());
      return false;
   }

   // A file of the archive that two steps install (plugins/* takes plugins/osd/ as well) moves to
   // the last place; the others get copies of it.
   std::map<std::string, int> uses;
   for ( const auto& item : install )
      if ( item.second >= 0 && bInPlace )
         uses[source_of(from, item.first)]++;
   std::vector<t_update_move> moves;
   for ( const auto& item : install )
   {
      if ( item.second < 0 )
      {
         moves.push_back({std::string(), item.first});
         continue;
      }
      std::string file = bInPlace ? source_of(from, item.first) : from + "/" + item.first;
      if ( bInPlace && --uses[file] > 0 )
      {
         std::string copy = from + "/.zarn_copy_" + std::to_string(moves.size());
         if ( !copy_file(file, copy) )
         {
            int error = errno;
            run("rm -rf %s", from.c_str());
            log_softerror_and_alarm("Failed to copy update file %s (%s). Nothing installed.", item.first.c_str(),
                                    strerror(error));
            return false;
         }
         file = copy;
      }
      struct stat st;
      if ( 0 == lstat(file.c_str(), &st) )
      {
         mode_t mode = st.st_mode & 0755;
         if ( std::string::npos == item.first.find('/') && 0 == item.first.compare(0, 4, "zarn") )
            mode = 0755;
         chmod(file.c_str(), mode);
      }
      moves.push_back({file, item.first});
   }
   std::string note;
   if ( !update_moves_run(moves, &note) )
      log_error_and_alarm("Failed to install the update: %s", note.c_str());
   if ( !bInPlace )
      run("rm -rf %s", kCopyFolder);
   return true;
}

// Files of the archive that no install step takes (a config/ folder, a file beside the programs
// that matches no pattern) are named, so that an archive made for another layout shows.
static void log_files_left_out(const std::string& source, const t_tree& install)
{
   std::set<std::string> taken;
   for ( const auto& item : install )
      if ( item.second >= 0 )
         taken.insert(source_of(source, item.first));
   t_tree tree;
   if ( !collect_tree(source, "", &tree) )
      return;
   for ( const auto& item : tree )
      if ( item.second >= 0 && 0 == taken.count(source + "/" + item.first) )
         log_line("Update file %s is not installed: no step of the update takes it.", item.first.c_str());
}

static int count_files(const t_tree& tree)
{
   int n = 0;
   for ( const auto& item : tree )
      n += (item.second >= 0) ? 1 : 0;
   return n;
}

// The update's boot configuration becomes /boot/config.txt through a temporary file and a
// rename after a sync: a power cut leaves the old file or the new one, never a cut one, which
// the board could not boot from.
static void save_boot_config(const char* szFile)
{
   log_line("Saving %s as /boot/config.txt", szFile);
   FILE* fd = fopen(szFile, "rb");
   std::string content;
   char buffer[4096];
   size_t got = 0;
   while ( NULL != fd && (got = fread(buffer, 1, sizeof(buffer), fd)) > 0 )
      content.append(buffer, got);
   bool read = (NULL != fd) && !ferror(fd);
   if ( NULL != fd )
      fclose(fd);
   if ( !read || !file_save_buffer("/boot/config.txt", content.data(), (int)content.size(), 0644) )
      log_softerror_and_alarm("Failed to save %s as /boot/config.txt: %s", szFile, strerror(errno));
}

// Update files are taken only from a USB storage mounted on tmp/tmpFiles (by the program that
// starts the updater): an ordinary folder there, or a link, holds whatever any account put in it.
static bool stick_is_mounted()
{
   struct stat st;
   if ( 0 != lstat("tmp", &st) || !S_ISDIR(st.st_mode) || 0 != lstat(kStickFolder, &st) || !S_ISDIR(st.st_mode) )
      return false;
   return hardware_is_mount_point(kStickFolder) && hardware_is_mount_point(hardware_usb_mount_folder());
}

static int nothing_installed(const char* szFolder)
{
   if ( NULL != szFolder )
      run("rm -rf %s", szFolder);
   log_line("Update failed. Nothing was installed.");
   return -1;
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

   // An update killed while it moved its files is completed before anything else.
   std::string note;
   if ( update_moves_complete(&note) >= 0 )
      log_line("%s", note.c_str());

   if ( !stick_is_mounted() )
   {
      log_softerror_and_alarm("No USB storage is mounted on %s (an ordinary folder or a link there is not taken). "
                              "No update.",
                              kStickFolder);
      return -1;
   }

   char szSourceFolder[256];
   char szExtractFolder[128];
   char szFile[300];
   char szComm[256];
   char szOutput[1024];
   bool bArchive = false;
   snprintf(szExtractFolder, sizeof(szExtractFolder), "%s/tmpUpdate", kTmpFolder);

   snprintf(szComm, sizeof(szComm), "find %s/zarn_update*.zip 2>/dev/null", kStickFolder);
   szOutput[0] = 0;
   hw_execute_bash_command(szComm, szOutput);

   if ( 0 != szOutput[0] && NULL != strstr(szOutput, "zarn_update") )
   {
      char szArchive[128];
      strncpy(szArchive, szOutput, 127);
      szArchive[127] = 0;

      struct stat st;
      if ( !is_safe_path(szArchive) )
         log_softerror_and_alarm("Update archive name has characters that are not allowed. Ignoring it.");
      // A pipe or device would hang the listing; a link may point anywhere.
      else if ( 0 != lstat(szArchive, &st) || !S_ISREG(st.st_mode) )
         log_softerror_and_alarm("Update archive %s is not a regular file. Ignoring it.", szArchive);
      else if ( !check_archive_entries(szArchive) )
         log_softerror_and_alarm("Update archive %s would write outside the update folder. Ignoring it.", szArchive);
      else
      {
         // A folder left by an earlier archive would make unzip ask before replacing each file
         // (waiting on the console, or keeping the old files): start from an empty one.
         if ( !make_private_folder(szExtractFolder) )
            return nothing_installed(szExtractFolder);
         int iUnzip = run_unzip(szArchive, szExtractFolder);
         if ( 0 != iUnzip )
         {
            // A full storage or a damaged archive; the partial tree goes before the log line.
            run("rm -rf %s", szExtractFolder);
            log_softerror_and_alarm("Extracting update archive %s failed (unzip result %d).", szArchive, iUnzip);
            return nothing_installed(NULL);
         }
         if ( !check_extracted_tree(szArchive, szExtractFolder) )
            return nothing_installed(szExtractFolder);

         snprintf(szFile, sizeof(szFile), "%s/%s", szExtractFolder, kMarkerFile);
         if ( 0 == access(szFile, R_OK) )
         {
            log_line("Found update zip file: %s", szArchive);
            snprintf(szSourceFolder, sizeof(szSourceFolder), "%s", szExtractFolder);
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
   // The archive's files move from the extraction folder; loose files are copied from the stick.
   std::string installFrom = bArchive ? std::string(kExtractFolder) : std::string(szSourceFolder);
   t_tree install;
   if ( !collect_install_list(installFrom, &install) )
      return nothing_installed(bArchive ? szExtractFolder : NULL);
   if ( bArchive )
      log_files_left_out(installFrom, install);
   if ( !install_files(installFrom, install, bArchive) )
      return nothing_installed(bArchive ? szExtractFolder : NULL);
   log_line("Installed %d update files.", count_files(install));
   // Programs are not writable by other accounts.
   hw_execute_bash_command("chmod 755 zarn*", NULL);

   if ( 0 == access("raspivid", F_OK) )
      hw_execute_bash_command("mv -f raspivid /opt/vc/bin/", NULL);

   if ( bDeliversBootConfig && 0 == access("zarn_config.txt", F_OK) )
   {
      hardware_mount_boot();
      hardware_sleep_ms(200);
      save_boot_config("zarn_config.txt");
   }

   if ( bArchive )
      run("rm -rf %s", szExtractFolder);

   if ( bDeliversPreparation && 0 == access("zarn_update", F_OK) )
      hw_execute_bash_command("./zarn_update -pre", NULL);

   sync();
   log_line("Update controller finished.");
   return 0;
}
