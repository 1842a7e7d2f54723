#include "update_moves.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "core/file_save.h"

const char* const kUpdateMovesJournal = "tmp/update_moves.journal";

// The journal: a version line, then one record per move, its fields ended by NUL (no path holds
// one): "d" and the folder, or "f", the file to move and its place; "end" closes it.
static const char kJournalHeader[] = "zarn update moves 1\n";
static const size_t kJournalLimit = 16 * 1024 * 1024;

// Relative, inside the install directory: no leading "/", no "." or ".." part, no empty part.
static bool is_inside(const std::string& path)
{
   if ( path.empty() || '/' == path[0] )
      return false;
   size_t start = 0;
   while ( start <= path.size() )
   {
      size_t end = path.find('/', start);
      if ( std::string::npos == end )
         end = path.size();
      std::string part = path.substr(start, end - start);
      if ( part.empty() || "." == part || ".." == part )
         return false;
      start = end + 1;
   }
   return true;
}

static std::string encode(const std::vector<t_update_move>& moves)
{
   std::string data = kJournalHeader;
   for ( const t_update_move& m : moves )
   {
      if ( m.from.empty() )
         data += std::string("d") + '\0' + m.to + '\0';
      else
         data += std::string("f") + '\0' + m.from + '\0' + m.to + '\0';
   }
   data += std::string("end") + '\0';
   return data;
}

static bool decode(const std::string& data, std::vector<t_update_move>* pMoves)
{
   size_t header = strlen(kJournalHeader);
   if ( 0 != data.compare(0, header, kJournalHeader) )
      return false;
   size_t at = header;
   auto field = [&](std::string* pOut) {
      size_t end = data.find('\0', at);
      if ( std::string::npos == end )
         return false;
      *pOut = data.substr(at, end - at);
      at = end + 1;
      return true;
   };
   for ( ;; )
   {
      std::string kind;
      if ( !field(&kind) )
         return false;
      if ( "end" == kind )
         return at == data.size();
      t_update_move m;
      if ( "f" == kind )
      {
         // Files come only from the updater's own folders under tmp/.
         if ( !field(&m.from) || !is_inside(m.from) || 0 != m.from.compare(0, 4, "tmp/") )
            return false;
      }
      else if ( "d" != kind )
         return false;
      if ( !field(&m.to) || !is_inside(m.to) )
         return false;
      pMoves->push_back(m);
   }
}

// The journal is ours only when root (or whoever runs the updater) wrote it and nobody else could.
static bool read_journal(std::vector<t_update_move>* pMoves, std::string* pWhy)
{
   int fd = open(kUpdateMovesJournal, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
   if ( fd < 0 )
   {
      *pWhy = strerror(errno);
      return false;
   }
   struct stat st;
   if ( 0 != fstat(fd, &st) || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || 0 != (st.st_mode & 022) ||
        (size_t)st.st_size > kJournalLimit )
   {
      close(fd);
      *pWhy = "it is not a file of ours";
      return false;
   }
   std::string data;
   char buffer[65536];
   for ( ;; )
   {
      ssize_t n = read(fd, buffer, sizeof(buffer));
      if ( n < 0 && EINTR == errno )
         continue;
      if ( n <= 0 )
         break;
      data.append(buffer, (size_t)n);
   }
   close(fd);
   if ( !decode(data, pMoves) )
   {
      *pWhy = "it is damaged";
      return false;
   }
   return true;
}

static void sync_folder(const std::string& folder)
{
   int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
   if ( fd < 0 )
      return;
   if ( 0 != fsync(fd) )
   {}
   close(fd);
}

static std::string folder_of(const std::string& path)
{
   size_t slash = path.rfind('/');
   return (std::string::npos == slash) ? std::string(".") : path.substr(0, slash);
}

// Makes the moves still to be made: a file that is no longer at its "from" was moved before. Each
// move is one rename, so every file is the old one or the new one; the folders that got files are
// synced at the end. Returns the number of moves made; *pFailed counts the ones that failed.
static int apply(const std::vector<t_update_move>& moves, int* pFailed, std::string* pFirstFailure)
{
   int iMade = 0;
   *pFailed = 0;
   std::set<std::string> folders;
   for ( const t_update_move& m : moves )
   {
      std::string error;
      struct stat st;
      if ( m.from.empty() )
      {
         if ( 0 == mkdir(m.to.c_str(), 0755) )
            iMade++;
         else if ( !(EEXIST == errno && 0 == lstat(m.to.c_str(), &st) && S_ISDIR(st.st_mode)) )
            error = strerror(errno);
      }
      else if ( 0 != lstat(m.from.c_str(), &st) )
      {
         if ( ENOENT != errno )
            error = strerror(errno);
      }
      else if ( !S_ISREG(st.st_mode) || st.st_uid != geteuid() )
         error = "not a file of the update";
      else if ( 0 != rename(m.from.c_str(), m.to.c_str()) )
         error = strerror(errno);
      else
      {
         iMade++;
         folders.insert(folder_of(m.to));
      }
      if ( !error.empty() )
      {
         if ( 0 == (*pFailed)++ )
            *pFirstFailure = m.to + ": " + error;
      }
   }
   for ( const std::string& folder : folders )
      sync_folder(folder);
   return iMade;
}

static void remove_journal()
{
   unlink(kUpdateMovesJournal);
   sync_folder(folder_of(kUpdateMovesJournal));
}

bool update_moves_run(const std::vector<t_update_move>& moves, std::string* pNote)
{
   // The files to move must be on the storage before the journal says they are there.
   int fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
   if ( fd >= 0 )
   {
      if ( 0 != syncfs(fd) )
      {}
      close(fd);
   }
   std::string data = encode(moves);
   if ( !file_save_buffer(kUpdateMovesJournal, data.data(), (int)data.size(), 0600) )
   {
      *pNote = std::string("Can't write the update's journal ") + kUpdateMovesJournal + ": " + strerror(errno);
      return false;
   }
   int iFailed = 0;
   std::string first;
   apply(moves, &iFailed, &first);
   if ( 0 != iFailed )
   {
      *pNote = std::to_string(iFailed) + " of " + std::to_string(moves.size()) +
               " moves of the update failed (first: " + first + "); the journal stays for the next run.";
      return false;
   }
   remove_journal();
   return true;
}

int update_moves_complete(std::string* pNote)
{
   struct stat st;
   if ( 0 != lstat(kUpdateMovesJournal, &st) && ENOENT == errno )
      return -1;
   std::vector<t_update_move> moves;
   std::string why;
   if ( !read_journal(&moves, &why) )
   {
      // Nothing can be completed from it; a journal of another account is never acted on.
      unlink(kUpdateMovesJournal);
      *pNote = std::string("Removed the update journal ") + kUpdateMovesJournal + ": " + why + ".";
      return 0;
   }
   int iFailed = 0;
   std::string first;
   int iMade = apply(moves, &iFailed, &first);
   if ( 0 != iFailed )
   {
      *pNote = std::string("Completing an interrupted update: ") + std::to_string(iFailed) + " of " +
               std::to_string(moves.size()) + " moves failed (first: " + first + "); the journal stays.";
      return iMade;
   }
   remove_journal();
   *pNote = std::string("Completed an interrupted update: ") + std::to_string(iMade) + " of " +
            std::to_string(moves.size()) + " moves made now, the others were made before.";
   return iMade;
}
