#include "core/file_save.h"

#include <zarn/base.h>

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

// Syncs the folder that holds path, so that the rename itself is on the storage.
static int _sync_folder(const char* path)
{
   char szFolder[256];
   snprintf(szFolder, sizeof(szFolder), "%s", path);
   char* slash = strrchr(szFolder, '/');
   if ( NULL == slash )
      snprintf(szFolder, sizeof(szFolder), ".");
   else if ( slash == szFolder )
      szFolder[1] = 0;
   else
      *slash = 0;
   int fd = open(szFolder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
   if ( fd < 0 )
      return 0;
   // Some file systems cannot sync a folder (EINVAL); the rename is done all the same.
   int ok = (0 == fsync(fd) || EINVAL == errno);
   close(fd);
   return ok;
}

// The file a save of path writes: path itself, or the end of the chain of links at path as long as
// each link is the saver's own or root's (another account's link is replaced, as it may have been
// planted to make the save write elsewhere). 0 when the name gets too long.
static int _resolve_target(const char* path, char* szTarget, size_t size)
{
   snprintf(szTarget, size, "%s", path);
   for ( int depth = 0; depth < 16; depth++ )
   {
      struct stat st;
      if ( 0 != lstat(szTarget, &st) || !S_ISLNK(st.st_mode) )
         return 1;
      if ( st.st_uid != geteuid() && 0 != st.st_uid )
         return 1;
      char szLink[PATH_MAX];
      ssize_t len = readlink(szTarget, szLink, sizeof(szLink) - 1);
      if ( len <= 0 )
         return 1;
      szLink[len] = 0;
      char szNext[PATH_MAX];
      const char* slash = strrchr(szTarget, '/');
      int n = 0;
      if ( '/' == szLink[0] || NULL == slash )
         n = snprintf(szNext, sizeof(szNext), "%s", szLink);
      else
         n = snprintf(szNext, sizeof(szNext), "%.*s/%s", (int)(slash - szTarget), szTarget, szLink);
      if ( n < 0 || (size_t)n >= size )
      {
         errno = ENAMETOOLONG;
         return 0;
      }
      memcpy(szTarget, szNext, (size_t)n + 1);
   }
   // A chain this long (or a loop) is saved over its first name, as a file of its own.
   snprintf(szTarget, size, "%s", path);
   return 1;
}

// One log line per file and process for the saves that go in place.
static void _log_in_place(const char* path, const char* szReason)
{
   static char s_szLogged[16][256];
   static int s_iLogged = 0;
   for ( int i = 0; i < s_iLogged; i++ )
      if ( 0 == strcmp(s_szLogged[i], path) )
         return;
   if ( s_iLogged < 16 )
      snprintf(s_szLogged[s_iLogged++], sizeof(s_szLogged[0]), "%s", path);
   log_line("Saving %s in place, as %s: a crash during its saves can leave it cut.", path, szReason);
}

static FILE* _begin_in_place(t_file_save* save, const char* szReason)
{
   save->inPlace = 1;
   save->fd = open_memstream(&save->pBuffer, &save->uSize);
   if ( NULL != save->fd )
      _log_in_place(save->szPath, szReason);
   return save->fd;
}

extern "C" FILE* file_save_begin(t_file_save* save, const char* path, int mode)
{
   if ( NULL == save )
      return NULL;
   memset(save, 0, sizeof(*save));
   if ( NULL == path || 0 == path[0] || strlen(path) >= sizeof(save->szPath) )
      return NULL;
   if ( !_resolve_target(path, save->szPath, sizeof(save->szPath)) )
      return NULL;
   snprintf(save->szTemp, sizeof(save->szTemp), "%s.tmp", save->szPath);

   // The old file's owner, group and mode go to the new one. A mode asked for without any right
   // for group and others (a secret) keeps the old file's closed to them.
   struct stat old;
   bool bOld = (0 == lstat(save->szPath, &old) && S_ISREG(old.st_mode));
   mode_t newMode = (mode_t)mode & 07777;
   if ( bOld )
   {
      newMode = old.st_mode & 07777;
      if ( 0 == (mode & 077) )
         newMode &= ~(mode_t)077;
      // A rename would give the other names of the file the old content.
      if ( old.st_nlink > 1 )
         return _begin_in_place(save, "the file has several names");
   }

   // A temporary file left by a save that was killed is replaced; whatever stands at its place is
   // never followed or written through.
   unlink(save->szTemp);
   int fd = open(save->szTemp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, newMode);
   if ( fd < 0 )
   {
      // A folder the saver may not write to: the file itself may still be writable.
      if ( bOld && (EACCES == errno || EPERM == errno) )
         return _begin_in_place(save, "its folder can't be written to");
      return NULL;
   }
   if ( bOld && (old.st_uid != geteuid() || old.st_gid != getegid()) )
   {
      if ( 0 != fchown(fd, old.st_uid, old.st_gid) && 0 != fchown(fd, (uid_t)-1, old.st_gid) )
      {}
   }
   // The mode asked for, whatever the process's umask (and after the owner change, which may clear
   // set-id bits).
   fchmod(fd, newMode);
   save->fd = fdopen(fd, "w");
   if ( NULL == save->fd )
   {
      int error = errno;
      close(fd);
      unlink(save->szTemp);
      errno = error;
   }
   return save->fd;
}

// Writes the kept content over the old file: cut to nothing first, then written and synced.
static int _commit_in_place(t_file_save* save, int error)
{
   int fd = -1;
   if ( 0 == error )
   {
      fd = open(save->szPath, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if ( fd < 0 )
         error = errno;
   }
   if ( fd >= 0 )
   {
      struct stat st;
      if ( 0 != fstat(fd, &st) || !S_ISREG(st.st_mode) )
         error = EINVAL;
      else if ( 0 != ftruncate(fd, 0) )
         error = errno;
      for ( size_t done = 0; 0 == error && done < save->uSize; )
      {
         ssize_t n = write(fd, save->pBuffer + done, save->uSize - done);
         if ( n < 0 && EINTR == errno )
            continue;
         if ( n <= 0 )
            error = (n < 0) ? errno : EIO;
         else
            done += (size_t)n;
      }
      if ( 0 == error && 0 != fsync(fd) )
         error = errno;
      if ( 0 != close(fd) && 0 == error )
         error = errno;
   }
   free(save->pBuffer);
   save->pBuffer = NULL;
   save->uSize = 0;
   errno = error;
   return (0 == error) ? 1 : 0;
}

extern "C" int file_save_commit(t_file_save* save)
{
   if ( NULL == save || NULL == save->fd )
      return 0;
   FILE* fd = save->fd;
   save->fd = NULL;
   if ( save->inPlace )
   {
      int error = ferror(fd) ? EIO : 0;
      if ( 0 != fclose(fd) && 0 == error )
         error = errno;
      return _commit_in_place(save, error);
   }
   // A full storage or an I/O error shows in the stream state, the flush, the sync or the close.
   int error = ferror(fd) ? EIO : 0;
   if ( 0 != fflush(fd) && 0 == error )
      error = errno;
   if ( 0 != fsync(fileno(fd)) && 0 == error )
      error = errno;
   // On FAT (the boot partition) a renamed file's folder entry goes to the storage with the file's
   // own metadata, while the replaced file's clusters are given back as soon as nothing holds that
   // file: a power cut in between leaves the name on free clusters, which the boot's check of the
   // partition cuts to nothing. So the old file is held open over the rename and the new one
   // synced again after it: its entry is on the storage before the old clusters are free.
   int oldFd = (0 == error) ? open(save->szPath, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC) : -1;
   if ( 0 == error && 0 != rename(save->szTemp, save->szPath) )
      error = errno;
   if ( 0 == error && 0 != fsync(fileno(fd)) )
   {
      // The new file is in place; the folder's sync below is the last word.
   }
   if ( 0 != fclose(fd) && 0 == error )
      error = errno;
   if ( oldFd >= 0 )
      close(oldFd);
   if ( 0 != error )
   {
      unlink(save->szTemp);
      errno = error;
      return 0;
   }
   _sync_folder(save->szPath);
   return 1;
}

extern "C" void file_save_abort(t_file_save* save)
{
   if ( NULL == save || NULL == save->fd )
      return;
   fclose(save->fd);
   save->fd = NULL;
   if ( save->inPlace )
   {
      free(save->pBuffer);
      save->pBuffer = NULL;
      return;
   }
   unlink(save->szTemp);
}

extern "C" int file_save_buffer(const char* path, const void* data, int size, int mode)
{
   t_file_save save;
   FILE* fd = file_save_begin(&save, path, mode);
   if ( NULL == fd )
      return 0;
   if ( size > 0 && (size_t)size != fwrite(data, 1, (size_t)size, fd) )
   {
      file_save_abort(&save);
      return 0;
   }
   return file_save_commit(&save);
}
