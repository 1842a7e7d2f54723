#pragma once
// The moves that put an update's files into the install directory, made recoverable by a journal.
// The updater writes the list of moves (folders to make, files to rename from its own folders under
// tmp/ to their place) to tmp/update_moves.journal, synced, before the first move; each move is a
// rename on the same file system. A run killed half-way (or a power cut) leaves the journal, and
// the next run of the updater or the next boot (zarn_start) completes the moves it lists, so the
// install directory never keeps a mix of two releases. Paths are relative to the install directory,
// the current directory of both programs. Single-threaded; nothing here is logged (callers log the
// note they get).

#include <string>
#include <vector>

extern const char* const kUpdateMovesJournal; // "tmp/update_moves.journal"

struct t_update_move
{
   std::string from; // a plain file of ours under tmp/; empty for a folder to make
   std::string to;   // its place in the install directory
};

// Writes the journal (after syncing the files to move), makes every move and removes the journal.
// True when every move was made; otherwise *pNote says what failed (the journal then stays for the
// next run to complete).
bool update_moves_run(const std::vector<t_update_move>& moves, std::string* pNote);

// Completes the moves of a journal left by an interrupted run. Returns -1 when there is none, else
// the number of moves made now; *pNote is a line on what was done (or why the journal was refused or
// could not be completed).
int update_moves_complete(std::string* pNote);
