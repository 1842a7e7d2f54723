// zarn_link_stats: the health of the radio link, live, from the receive statistics that the
// running receiver publishes in the shared memory segment "/SYSTEM_SHARED_MEM_STATION_RX_STATS".
// The segment is opened read-only and never created, and only when no other account could have
// written it; the interface names and USB ports come from config/current_nics.cfg in the install
// directory: the current directory, as for every program of the system, or the one --dir names.
// Nothing is written but the output: no log, no file. The terminal is left as it was found on
// every way out.
//   zarn_link_stats [--once] [--json] [--seconds S] [--ascii] [--dir DIR] [--help]
// Every 200 ms: on a terminal the table is redrawn in place, otherwise it is printed as plain
// lines; --json prints one JSON object per interval instead.
#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <langinfo.h>
#include <locale.h>
#include <setjmp.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <zarn/base.h>
#include <zarn/hardware.h>
#include <zarn/shared_mem.h>
#include "link_view.h"

namespace {

const uint64_t kRefreshMs = 200;

volatile sig_atomic_t g_Stop = 0;
// The cursor is hidden while the table is redrawn in place; every way out shows it again.
volatile sig_atomic_t g_CursorHidden = 0;

void ShowCursor()
{
   if ( g_CursorHidden )
   {
      g_CursorHidden = 0;
      ssize_t written = write(STDOUT_FILENO, "\x1b[?25h", 6);
      (void)written;
   }
}

void HideCursor()
{
   ssize_t written = write(STDOUT_FILENO, "\x1b[?25l\x1b[H\x1b[2J", 13);
   (void)written;
   g_CursorHidden = 1;
}

// Interrupt, termination, hang-up and quit end the loop: the program then exits as usual.
void OnSignal(int)
{
   g_Stop = 1;
}

// A fault or an abort: the terminal back, then the signal's own end.
void OnFatal(int sig)
{
   ShowCursor();
   signal(sig, SIG_DFL);
   raise(sig);
}

// Stopped from the terminal (Ctrl-Z): the cursor is shown while stopped and hidden again, on a
// clean screen, when the program goes on.
void OnStop(int sig)
{
   bool hidden = g_CursorHidden;
   ShowCursor();
   signal(sig, SIG_DFL);
   sigset_t set;
   sigemptyset(&set);
   sigaddset(&set, sig);
   sigprocmask(SIG_UNBLOCK, &set, NULL);
   raise(sig);
   // Continued.
   signal(sig, OnStop);
   if ( hidden )
      HideCursor();
}

uint64_t NowMs()
{
   struct timespec t;
   clock_gettime(CLOCK_MONOTONIC, &t);
   return (uint64_t)t.tv_sec * 1000ull + (uint64_t)t.tv_nsec / 1000000ull;
}

// Sleeps until the monotonic time atMs, or until a signal asks to stop.
void SleepUntil(uint64_t atMs)
{
   uint64_t now = NowMs();
   if ( atMs <= now )
      return;
   uint64_t ms = atMs - now;
   struct timespec t = {(time_t)(ms / 1000), (long)((ms % 1000) * 1000000)};
   nanosleep(&t, NULL);
}

void Help()
{
   printf("usage: zarn_link_stats [--once] [--json] [--seconds S] [--ascii] [--dir DIR] [--help]\n"
          "Shows the receive statistics of the radio link that the running receiver publishes in\n"
          "the shared memory segment %s, every 200 ms. Run it in the install\n"
          "directory (it reads the interface names from config/current_nics.cfg there) or name it.\n"
          "  --once       one snapshot (two readings one second apart, for the rates), then exit\n"
          "  --json       one JSON object per line and interval instead of the table\n"
          "  --seconds S  stop after S seconds\n"
          "  --ascii      draw the history with ASCII characters even on a UTF-8 locale\n"
          "  --dir DIR    the install directory (default: the current directory)\n"
          "On a terminal the table is redrawn in place; otherwise, and with --once, it is printed as\n"
          "plain lines.\n"
          "Exit status: 0, or 1 when no receiver is running (no segment), the segment is not the\n"
          "receive statistics (wrong size), another account than the receiver's could have written\n"
          "it or the install directory cannot be entered, 2 for a usage error.\n\n%s",
          SHARED_MEM_RX_PORT_STATS_NAME, linkview::ColumnHelp());
}

struct Options
{
   bool once = false;
   bool json = false;
   bool ascii = false;
   double seconds = 0;     // 0: until interrupted
   const char* dir = NULL; // the install directory; NULL: the current one
};

bool Parse(int argc, char** argv, Options* o, bool* help)
{
   static const struct option longOptions[] = {{"once", no_argument, 0, 'o'},
                                               {"json", no_argument, 0, 'j'},
                                               {"seconds", required_argument, 0, 's'},
                                               {"ascii", no_argument, 0, 'a'},
                                               {"dir", required_argument, 0, 'd'},
                                               {"help", no_argument, 0, 'h'},
                                               {0, 0, 0, 0}};
   int c;
   while ( (c = getopt_long(argc, argv, "", longOptions, NULL)) != -1 )
   {
      switch ( c )
      {
         case 'o': o->once = true; break;
         case 'j': o->json = true; break;
         case 'a': o->ascii = true; break;
         case 'h': *help = true; break;
         case 'd': o->dir = optarg; break;
         case 's':
         {
            char* end = NULL;
            o->seconds = strtod(optarg, &end);
            if ( end == optarg || *end != 0 || !(o->seconds > 0) || o->seconds > 1e7 )
               return false;
            break;
         }
         default: return false;
      }
   }
   return optind == argc;
}

// A reading that the segment's owner cut short under the mapping faults (SIGBUS) instead of
// returning: the copy runs with a jump back out of the handler, which turns the fault into the
// size error. Any other fault ends the program (after the terminal is restored).
sigjmp_buf g_ReadJump;
volatile sig_atomic_t g_Reading = 0;

void OnBus(int sig)
{
   if ( g_Reading )
      siglongjmp(g_ReadJump, 1);
   OnFatal(sig);
}

bool GuardedCopy(void* out, const void* in, size_t size)
{
   if ( 0 != sigsetjmp(g_ReadJump, 1) )
   {
      g_Reading = 0;
      return false;
   }
   g_Reading = 1;
   memcpy(out, in, size);
   g_Reading = 0;
   return true;
}

// The segment, opened through the library's trusted open (only segments that no other account
// can write) and mapped read-only from the descriptor that was checked. Its size is checked on
// that descriptor before every reading, and a reading cut short by the segment shrinking under it
// gives the same size error, never a fault.
class Segment
{
public:
   ~Segment() { shared_mem_segment_close(&m_Segment, SHARED_MEM_RX_PORT_STATS_SIZE); }

   bool Open(std::string* error)
   {
      if ( !shared_mem_segment_open(SHARED_MEM_RX_PORT_STATS_NAME, SHARED_MEM_RX_PORT_STATS_SIZE, 1, &m_Segment) )
      {
         if ( ENOENT == m_Segment.error )
            *error =
               std::string("no receiver is running here (segment ") + SHARED_MEM_RX_PORT_STATS_NAME + " not found)";
         else if ( EPERM == m_Segment.error )
            *error = std::string("refusing the segment ") + SHARED_MEM_RX_PORT_STATS_NAME +
                     ": it belongs to another account than the receiver's, or others can write it";
         else if ( EMSGSIZE == m_Segment.error )
            *error = SizeError(m_Segment.fileSize);
         else
            *error = std::string("cannot open the segment ") + SHARED_MEM_RX_PORT_STATS_NAME + ": " +
                     strerror(m_Segment.error);
         return false;
      }
      return CheckSize(error);
   }

   // Copies the whole segment as it is now (the receiver writes without locks, so a
   // reading may hold a packet counted in one field and not yet in the next).
   bool Read(t_shared_mem_rx_port_stats* out, std::string* error)
   {
      if ( !CheckSize(error) )
         return false;
      if ( GuardedCopy(out, m_Segment.mapping, sizeof(*out)) )
         return true;
      struct stat st;
      *error = SizeError((0 == fstat(m_Segment.fd, &st)) ? (long long)st.st_size : 0) + ", cut short while read";
      return false;
   }

private:
   static std::string SizeError(long long size)
   {
      return std::string("the segment ") + SHARED_MEM_RX_PORT_STATS_NAME + " has " + std::to_string(size) +
             " bytes, not the " + std::to_string(SHARED_MEM_RX_PORT_STATS_SIZE) +
             " of the receive statistics (a receiver of another version?)";
   }

   bool CheckSize(std::string* error)
   {
      struct stat st;
      if ( 0 != fstat(m_Segment.fd, &st) )
      {
         *error = std::string("cannot read the size of the segment ") + SHARED_MEM_RX_PORT_STATS_NAME + ": " +
                  strerror(errno);
         return false;
      }
      if ( st.st_size != SHARED_MEM_RX_PORT_STATS_SIZE )
      {
         *error = SizeError((long long)st.st_size);
         return false;
      }
      return true;
   }

   t_shared_mem_segment m_Segment = {NULL, -1, -1, 0};
};

// Names and USB ports from the NIC info file. Only the file is read: when it is missing or
// damaged the interfaces stay unnamed, rather than running the discovery that would rewrite it.
std::vector<linkview::InterfaceName> LoadNames()
{
   std::vector<linkview::InterfaceName> names;
   if ( !hardware_load_nics() )
      return names;
   int count = hardware_get_nics_count();
   for ( int i = 0; i < count; i++ )
   {
      const hw_nic_info_t* nic = hardware_get_nic_info(i);
      if ( NULL != nic )
         names.push_back({nic->szName, nic->szUSBPort});
   }
   return names;
}

void Print(const linkview::View& view, const Options& o, bool terminal, bool utf8)
{
   std::string out;
   if ( o.json )
      out = linkview::Json(view) + "\n";
   else
   {
      char title[160];
      snprintf(title, sizeof(title), "zarn_link_stats: receive statistics, %.1f s%s", view.timeMs / 1000.0,
               terminal ? " (Ctrl-C quits)" : "");
      // On a terminal: back to the top left and overwrite, clearing what is left of each line
      // and below the table, so nothing flickers.
      const char* eol = terminal ? "\x1b[K\n" : "\n";
      if ( terminal )
         out += "\x1b[H";
      out += title;
      out += eol;
      for ( const std::string& line : linkview::TableLines(view, utf8) )
         out += line + eol;
      if ( terminal )
         out += "\x1b[J";
      else
         out += "\n";
   }
   fwrite(out.data(), 1, out.size(), stdout);
   fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
   Options o;
   bool help = false;
   if ( !Parse(argc, argv, &o, &help) )
   {
      fprintf(stderr, "usage: zarn_link_stats [--once] [--json] [--seconds S] [--ascii] [--dir DIR] [--help]\n"
                      "(--help explains the options, the columns and the JSON schema)\n");
      return 2;
   }
   if ( help )
   {
      Help();
      return 0;
   }
   // The install directory holds the NIC info file; it is also the directory whose owner a root
   // viewer trusts as the receiver's account.
   if ( NULL != o.dir && 0 != chdir(o.dir) )
   {
      fprintf(stderr, "zarn_link_stats: cannot enter the install directory %s: %s\n", o.dir, strerror(errno));
      return 1;
   }
   // A viewer leaves the board's log files alone.
   log_disable();
   setlocale(LC_CTYPE, "");
   bool utf8 = !o.ascii && 0 == strcmp(nl_langinfo(CODESET), "UTF-8");

   Segment segment;
   std::string error;
   if ( !segment.Open(&error) )
   {
      fprintf(stderr, "zarn_link_stats: %s\n", error.c_str());
      return 1;
   }
   linkview::Monitor monitor(LoadNames());

   struct sigaction sa;
   memset(&sa, 0, sizeof(sa));
   sa.sa_handler = OnSignal;
   for ( int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT} )
      sigaction(sig, &sa, NULL);
   sa.sa_handler = OnBus;
   sigaction(SIGBUS, &sa, NULL);
   sa.sa_handler = OnFatal;
   for ( int sig : {SIGSEGV, SIGABRT, SIGFPE, SIGILL} )
      sigaction(sig, &sa, NULL);
   atexit(ShowCursor);

   // A snapshot is printed as plain lines even on a terminal: it leaves the screen as it was.
   bool terminal = !o.json && !o.once && isatty(STDOUT_FILENO);
   if ( terminal )
   {
      sa.sa_handler = OnStop;
      sigaction(SIGTSTP, &sa, NULL);
      HideCursor(); // start on a clean screen
   }
   t_shared_mem_rx_port_stats stats;
   uint64_t start = NowMs();
   int result = 0;
   if ( o.once )
   {
      if ( segment.Read(&stats, &error) )
      {
         monitor.Add(NowMs(), stats);
         SleepUntil(start + 1000);
         if ( segment.Read(&stats, &error) )
            Print(monitor.Add(NowMs(), stats), o, terminal, utf8);
      }
   }
   else
   {
      uint64_t next = start;
      while ( !g_Stop )
      {
         if ( !segment.Read(&stats, &error) )
            break;
         uint64_t now = NowMs();
         Print(monitor.Add(now, stats), o, terminal, utf8);
         // A late reading moves the cadence instead of printing the missed ones at once.
         next += kRefreshMs;
         if ( next < now )
            next = now;
         if ( o.seconds > 0 && (double)(next - start) > o.seconds * 1000.0 )
         {
            SleepUntil(start + (uint64_t)(o.seconds * 1000.0));
            break;
         }
         SleepUntil(next);
      }
   }
   fflush(stdout);
   ShowCursor();
   if ( !error.empty() )
   {
      fprintf(stderr, "zarn_link_stats: %s\n", error.c_str());
      result = 1;
   }
   return result;
}
