/* Fake sibling program of the simulated board, copied into the install directory under each
 * sibling's name (scenario siblings). It appends its command line to $SIMBOARD_DIR/calls.log and
 * "start NAME" / "stop NAME SIGNAL" to $SIMBOARD_DIR/siblings.log. zarn_timeinit writes the boot's
 * time base to config/boot_timestamp.cfg and ends, like the other one-shot programs; the link
 * programs keep running until SIGTERM or SIGINT (SIGHUP is ignored: they outlive the terminal session of
 * their starter, as on a board where the boot shell stays). A file data/ignore-term/NAME makes one
 * ignore SIGTERM.
 * Video streams really flow: zarn_tx_video reads the named pipe given as its last argument and
 * zarn_vplayer its standard input, each appending what arrives to $SIMBOARD_DIR/received/NAME;
 * zarn_rx_video writes a stream to its standard output. Started as "raspivid" (from the fake
 * raspivid in bin/) or as /usr/local/bin/veye_raspivid (scenario veye-scripts), it is the capture
 * tool: with "-t" it writes a stream to its standard output until signalled, else it ends at once. */
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static volatile sig_atomic_t s_stop;
static void on_signal(int sig)
{
   s_stop = sig;
}

/* Handlers without SA_RESTART, so a blocking open/read/write returns on SIGTERM. */
static void handle(int sig, void (*fn)(int))
{
   struct sigaction sa;
   memset(&sa, 0, sizeof(sa));
   sa.sa_handler = fn;
   sigemptyset(&sa.sa_mask);
   sigaction(sig, &sa, NULL);
}

/* Copies everything read from fd to $SIMBOARD_DIR/received/NAME until the end of the stream or a
 * signal. */
static void receive(int fd, const char* name)
{
   const char* dir = getenv("SIMBOARD_DIR");
   char path[1024];
   snprintf(path, sizeof(path), "%s/received", dir ? dir : "/nonexistent");
   mkdir(path, 0755);
   snprintf(path, sizeof(path), "%s/received/%s", dir ? dir : "/nonexistent", name);
   char buf[4096];
   while ( !s_stop )
   {
      ssize_t n = read(fd, buf, sizeof(buf));
      if ( n <= 0 )
         break;
      FILE* f = fopen(path, "a");
      if ( f )
      {
         fwrite(buf, 1, (size_t)n, f);
         fclose(f);
      }
   }
}

/* Writes a numbered stream of text lines to standard output every 20 ms until a signal. */
static void produce(const char* name)
{
   signal(SIGPIPE, SIG_IGN);
   for ( unsigned i = 0; !s_stop; i++ )
   {
      char chunk[128];
      int n = snprintf(chunk, sizeof(chunk), "%s frame %u\n", name, i);
      if ( write(1, chunk, (size_t)n) < 0 && errno != EINTR )
         break;
      struct timespec ts = {0, 20 * 1000 * 1000};
      nanosleep(&ts, NULL);
   }
}

static void append(const char* file, const char* text)
{
   const char* dir = getenv("SIMBOARD_DIR");
   if ( !dir )
      return;
   char path[1024];
   snprintf(path, sizeof(path), "%s/%s", dir, file);
   FILE* f = fopen(path, "a");
   if ( !f )
      return;
   fputs(text, f);
   fclose(f);
}

int main(int argc, char** argv)
{
   const char* name = strrchr(argv[0], '/') ? strrchr(argv[0], '/') + 1 : argv[0];
   const int capture = strcmp(name, "raspivid") == 0 || strcmp(name, "veye_raspivid") == 0;
   char line[4096];
   size_t n = (size_t)snprintf(line, sizeof(line), "%s", name);
   for ( int i = 1; i < argc && n < sizeof(line); i++ )
      n += (size_t)snprintf(line + n, sizeof(line) - n, " %s", argv[i]);
   if ( n < sizeof(line) - 1 )
   {
      line[n] = '\n';
      line[n + 1] = 0;
   }
   append("calls.log", line);
   if ( capture )
   {
      int running = 0;
      for ( int i = 1; i < argc; i++ )
         running |= strcmp(argv[i], "-t") == 0;
      if ( !running )
         return 0;
   }
   /* Signals are taken over before the start is announced: a test that waits for "start NAME" and
     * then signals the program sees it answer as a program in its loop does. */
   char ignore[1024];
   const char* dir = getenv("SIMBOARD_DIR");
   snprintf(ignore, sizeof(ignore), "%s/data/ignore-term/%s", dir ? dir : "/nonexistent", name);
   if ( access(ignore, F_OK) == 0 )
      signal(SIGTERM, SIG_IGN);
   else
      handle(SIGTERM, on_signal);
   handle(SIGINT, on_signal);
   signal(SIGHUP, SIG_IGN);
   snprintf(line, sizeof(line), "start %s\n", name);
   append("siblings.log", line);
   /* Like a daemon, leave the starter's terminal and pipes alone; the video streams stay
     * connected: the capture tool's and the receiver's output, the player's input. */
   const int keepIn = strcmp(name, "zarn_vplayer") == 0;
   const int keepOut = capture || strcmp(name, "zarn_rx_video") == 0;
   int null = open("/dev/null", O_RDWR);
   if ( null >= 0 )
   {
      if ( !keepIn )
         dup2(null, 0);
      if ( !keepOut )
         dup2(null, 1);
      dup2(null, 2);
      if ( null > 2 )
         close(null);
   }

   static const char* oneShot[] = {"zarn_timeinit", "zarn_initradio", "zarn_update", "zarn_vehicle_link_ping",
                                   "zarn_video_proc"};
   for ( size_t i = 0; i < sizeof(oneShot) / sizeof(oneShot[0]); i++ )
   {
      if ( strcmp(name, oneShot[i]) != 0 )
         continue;
      if ( strcmp(name, "zarn_timeinit") == 0 )
      {
         struct timespec ts;
         clock_gettime(CLOCK_MONOTONIC, &ts);
         FILE* f = fopen("config/boot_timestamp.cfg", "w");
         if ( f )
         {
            fprintf(f, "%lld\n", (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000);
            fclose(f);
         }
      }
      snprintf(line, sizeof(line), "stop %s 0\n", name);
      append("siblings.log", line);
      return 0;
   }

   if ( capture || strcmp(name, "zarn_rx_video") == 0 )
      produce(name);
   else if ( keepIn )
      receive(0, name);
   else if ( strcmp(name, "zarn_tx_video") == 0 && argc > 1 )
   {
      int fd = open(argv[argc - 1], O_RDONLY);
      if ( fd >= 0 )
      {
         receive(fd, name);
         close(fd);
      }
   }
   while ( !s_stop )
      pause();
   snprintf(line, sizeof(line), "stop %s %d\n", name, (int)s_stop);
   append("siblings.log", line);
   return 0;
}
