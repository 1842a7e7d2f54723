// zarn_link_stats: the health of the radio link, live, from the receive statistics that the
// running receiver publishes in the shared memory segment "/SYSTEM_SHARED_MEM_STATION_RX_STATS".
// The segment is opened read-only and never created; the interface names and USB ports come
// from config/current_nics.cfg in the current directory (the install directory, as for every
// program of the system). Nothing is written but the output: no log, no file.
//   zarn_link_stats [--once] [--json] [--seconds S] [--ascii] [--help]
// Every 200 ms: on a terminal the table is redrawn in place, otherwise it is printed as plain
// lines; --json prints one JSON object per interval instead.
#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <langinfo.h>
#include <locale.h>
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

void OnSignal(int)
{
   g_Stop = 1;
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
   printf("usage: zarn_link_stats [--once] [--json] [--seconds S] [--ascii] [--help]\n"
          "Shows the receive statistics of the radio link that the running receiver publishes in\n"
          "the shared memory segment %s, every 200 ms. Run it in the install\n"
          "directory (it reads the interface names from config/current_nics.cfg there).\n"
          "  --once       one snapshot (two readings one second apart, for the rates), then exit\n"
          "  --json       one JSON object per line and interval instead of the table\n"
          "  --seconds S  stop after S seconds\n"
          "  --ascii      draw the history with ASCII characters even on a UTF-8 locale\n"
          "On a terminal the table is redrawn in place; otherwise, and with --once, it is printed as\n"
          "plain lines.\n"
          "Exit status: 0, or 1 when no receiver is running (no segment) or the segment is not the\n"
          "receive statistics (wrong size), 2 for a usage error.\n\n%s",
          SHARED_MEM_RX_PORT_STATS_NAME, linkview::ColumnHelp());
}

struct Options
{
   bool once = false;
   bool json = false;
   bool ascii = false;
   double seconds = 0; // 0: until interrupted
};

bool Parse(int argc, char** argv, Options* o, bool* help)
{
   static const struct option longOptions[] = {{"once", no_argument, 0, 'o'},          {"json", no_argument, 0, 'j'},
                                               {"seconds", required_argument, 0, 's'}, {"ascii", no_argument, 0, 'a'},
                                               {"help", no_argument, 0, 'h'},          {0, 0, 0, 0}};
   int c;
   while ( (c = getopt_long(argc, argv, "", longOptions, NULL)) != -1 )
   {
      switch ( c )
      {
         case 'o': o->once = true; break;
         case 'j': o->json = true; break;
         case 'a': o->ascii = true; break;
         case 'h': *help = true; break;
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

// The segment mapped read-only. Its size is checked before mapping and before every reading,
// so a segment that is not the receive statistics (or was cut short) gives an error, never a
// fault from reading past its end.
class Segment
{
public:
   ~Segment()
   {
      if ( MAP_FAILED != m_Map )
         munmap(m_Map, SHARED_MEM_RX_PORT_STATS_SIZE);
      if ( m_Fd >= 0 )
         close(m_Fd);
   }

   bool Open(std::string* error)
   {
      m_Fd = shm_open(SHARED_MEM_RX_PORT_STATS_NAME, O_RDONLY, 0);
      if ( m_Fd < 0 )
      {
         if ( ENOENT == errno )
            *error =
               std::string("no receiver is running here (segment ") + SHARED_MEM_RX_PORT_STATS_NAME + " not found)";
         else
            *error = std::string("cannot open the segment ") + SHARED_MEM_RX_PORT_STATS_NAME + ": " + strerror(errno);
         return false;
      }
      if ( !CheckSize(error) )
         return false;
      m_Map = mmap(NULL, SHARED_MEM_RX_PORT_STATS_SIZE, PROT_READ, MAP_SHARED, m_Fd, 0);
      if ( MAP_FAILED == m_Map )
      {
         *error = std::string("cannot map the segment ") + SHARED_MEM_RX_PORT_STATS_NAME + ": " + strerror(errno);
         return false;
      }
      return true;
   }

   // Copies the whole segment as it is now (the receiver writes without locks, so a
   // reading may hold a packet counted in one field and not yet in the next).
   bool Read(t_shared_mem_rx_port_stats* out, std::string* error)
   {
      if ( !CheckSize(error) )
         return false;
      memcpy(out, m_Map, sizeof(*out));
      return true;
   }

private:
   bool CheckSize(std::string* error)
   {
      struct stat st;
      if ( 0 != fstat(m_Fd, &st) )
      {
         *error = std::string("cannot read the size of the segment ") + SHARED_MEM_RX_PORT_STATS_NAME + ": " +
                  strerror(errno);
         return false;
      }
      if ( st.st_size != SHARED_MEM_RX_PORT_STATS_SIZE )
      {
         *error = std::string("the segment ") + SHARED_MEM_RX_PORT_STATS_NAME + " has " +
                  std::to_string((long long)st.st_size) + " bytes, not the " +
                  std::to_string(SHARED_MEM_RX_PORT_STATS_SIZE) +
                  " of the receive statistics (a receiver of another version?)";
         return false;
      }
      return true;
   }

   int m_Fd = -1;
   void* m_Map = MAP_FAILED;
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
      fprintf(stderr, "usage: zarn_link_stats [--once] [--json] [--seconds S] [--ascii] [--help]\n"
                      "(--help explains the options, the columns and the JSON schema)\n");
      return 2;
   }
   if ( help )
   {
      Help();
      return 0;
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
   sigaction(SIGINT, &sa, NULL);
   sigaction(SIGTERM, &sa, NULL);

   // A snapshot is printed as plain lines even on a terminal: it leaves the screen as it was.
   bool terminal = !o.json && !o.once && isatty(STDOUT_FILENO);
   if ( terminal )
   {
      fputs("\x1b[?25l\x1b[H\x1b[2J", stdout); // hide the cursor, start on a clean screen
      fflush(stdout);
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
   if ( terminal )
   {
      fputs("\x1b[?25h", stdout);
      fflush(stdout);
   }
   if ( !error.empty() )
   {
      fprintf(stderr, "zarn_link_stats: %s\n", error.c_str());
      result = 1;
   }
   return result;
}
