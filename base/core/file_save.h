#pragma once
// Crash-safe saving of whole files, used inside the base library for every settings and state file
// it writes (not part of the interface the sibling programs use). The content goes to a temporary
// file "<file>.tmp" in the file's own folder, which is flushed and synced and then renamed over the
// old file; the folder is synced after the rename. A reader therefore sees the old file or the new
// one, never a cut one, also when the writer is killed or the power fails half-way.
// What the path is stays as it was: a link of the saver's own or of root is followed and its target
// is saved in the target's folder (the link stays); a link of another account is replaced, never
// followed. An existing file keeps its owner and group where the saver may set them, and its mode
// (a file saved with a mode closed to group and others never opens to them). Where a rename would
// change what the path is or cannot be done (a file with several names, a folder the saver may not
// write to), the file is written in place instead, without crash safety, and that is logged once
// per file and process. Failures are not logged here (callers log with their own texts); errno is
// left set to their cause. Single-threaded; one writer per file at a time.

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct
{
   FILE* fd;         // where the content goes; write to it with stdio
   char szPath[256]; // the file being saved (a link's target when the path was a link)
   char szTemp[264]; // szPath + ".tmp"
   int inPlace;      // 1: the content is kept in memory and written over the old file at commit
   char* pBuffer;    // the content of an in-place save
   size_t uSize;
} t_file_save;

// Creates the temporary file (never following a link at its place), or prepares an in-place write,
// and returns the stream to write the content to; NULL when neither can be had (nothing has
// changed then). mode is the mode of a new file.
FILE* file_save_begin(t_file_save* save, const char* path, int mode);

// Finishes the save: 1 when the new content has replaced the old file on the storage; 0 when any
// write, the flush, the sync or the rename failed (the temporary file is removed and the old file is
// left as it was). Closes the stream in every case.
int file_save_commit(t_file_save* save);

// Drops a save that was begun: closes and removes the temporary file; the old file stays.
void file_save_abort(t_file_save* save);

// The whole sequence for a buffer: 1 on success, 0 on failure (old file unchanged).
int file_save_buffer(const char* path, const void* data, int size, int mode);

#ifdef __cplusplus
}
#endif
