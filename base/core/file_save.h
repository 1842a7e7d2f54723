#pragma once
// Crash-safe saving of whole files, used inside the base library for every settings and state file
// it writes (not part of the interface the sibling programs use). The content goes to a temporary
// file "<path>.tmp" in the same folder, which is flushed and synced and then renamed over the old
// file; the folder is synced after the rename. A reader therefore sees the old file or the new one,
// never a cut one, also when the writer is killed or the power fails half-way. Nothing is logged
// here (callers log with their own texts); a failure leaves errno set to its cause. Single-threaded;
// one writer per file at a time.

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct
{
   FILE* fd;         // the temporary file; write to it with stdio
   char szPath[256]; // the file being saved
   char szTemp[264]; // szPath + ".tmp"
} t_file_save;

// Creates the temporary file with the given mode (never following a link at its place) and returns
// the stream to write the content to, or NULL when it cannot be created (nothing has changed then).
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
