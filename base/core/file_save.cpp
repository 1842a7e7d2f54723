#include "core/file_save.h"

#include <errno.h>
#include <fcntl.h>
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

extern "C" FILE* file_save_begin(t_file_save* save, const char* path, int mode)
{
   if ( NULL == save )
      return NULL;
   save->fd = NULL;
   save->szPath[0] = 0;
   save->szTemp[0] = 0;
   if ( NULL == path || 0 == path[0] || strlen(path) >= sizeof(save->szPath) )
      return NULL;
   snprintf(save->szPath, sizeof(save->szPath), "%s", path);
   snprintf(save->szTemp, sizeof(save->szTemp), "%s.tmp", path);

   // A temporary file left by a save that was killed is replaced; whatever stands at its place is
   // never followed or written through.
   unlink(save->szTemp);
   int fd = open(save->szTemp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, (mode_t)mode);
   if ( fd < 0 )
      return NULL;
   // The mode asked for, whatever the process's umask.
   fchmod(fd, (mode_t)mode);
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

extern "C" int file_save_commit(t_file_save* save)
{
   if ( NULL == save || NULL == save->fd )
      return 0;
   FILE* fd = save->fd;
   save->fd = NULL;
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
