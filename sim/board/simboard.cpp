// Scenario builder of the simulated board; see simboard.h and README.md.
#include "simboard.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace simboard {

namespace {

// Lets a gtest test set up the simulated board and run programs on it. The builder methods turn
// their arguments into a command line for the scenario script, which scenario() runs through
// spawn(); a non-zero result becomes a test failure, and the board is returned for chaining. run()
// starts a program on a pseudo terminal or /dev/null and gathers its output through pipes. Board
// objects hold no data: the state lives in the environment variables and in files such as
// calls.log, which calls() and siblingEvents() read back through lines().
std::string env(const char* name)
{
   const char* v = getenv(name);
   return v ? v : "";
}

// Uppercase digits without padding: 327685 becomes "0x50005". The 16 bytes hold the longest
// result, "0x" with eight digits.
std::string hex(uint32_t v)
{
   char b[16];
   snprintf(b, sizeof(b), "0x%X", v);
   return b;
}

// "logs/a.txt" becomes "/home/pi/zarn/logs/a.txt"; a path that starts with a slash passes
// unchanged.
std::string absolute(const std::string& path)
{
   return (!path.empty() && path[0] == '/') ? path : Board::home() + "/" + path;
}

// Runs a program and waits; no shell, arguments pass unchanged.
int spawn(const std::vector<std::string>& argv)
{
   pid_t pid = fork();
   if ( pid == 0 )
   {
      std::vector<char*> a;
      for ( const auto& s : argv )
         a.push_back(const_cast<char*>(s.c_str()));
      a.push_back(nullptr);
      execvp(a[0], a.data());
      // Reached only when execvp fails. _exit skips the exit handlers and the stdio buffers copied
      // from the test process, which would otherwise run or print twice.
      _exit(127);
   }
   int st = 0;
   if ( pid < 0 || waitpid(pid, &st, 0) < 0 )
      return -1;
   // A program ended by a signal gives -1, so callers that test for 0 see it as a failure too.
   return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

int openPty(std::string& slaveName)
{
   // O_NOCTTY keeps the test process from taking the new terminal as its controlling one.
   int m = posix_openpt(O_RDWR | O_NOCTTY);
   if ( m < 0 )
      return -1;
   if ( grantpt(m) != 0 || unlockpt(m) != 0 )
   {
      close(m);
      return -1;
   }
   slaveName = ptsname(m);
   return m;
}

// Needs a non-blocking descriptor: the loop ends on "nothing there yet" as well as on end of file,
// and on a blocking one it would hold up run() until the writers close.
void readAvailable(int fd, std::string& into)
{
   char buf[4096];
   for ( ;; )
   {
      ssize_t n = read(fd, buf, sizeof(buf));
      if ( n <= 0 )
         return;
      into.append(buf, (size_t)n);
   }
}

} // namespace

Board::Board()
{
   // ADD_FAILURE does not stop the test, so the return is what keeps the scenario script from
   // being run outside a board.
   if ( !inside() )
   {
      ADD_FAILURE() << "not inside a simulated board: run the test through sim/board/simboard";
      return;
   }
   scenario({"reset"});
}

bool Board::inside()
{
   return env("SIMBOARD_INSIDE") == "1" && !env("SIMBOARD_DIR").empty();
}

std::string Board::runDir()
{
   return env("SIMBOARD_DIR");
}

Board& Board::scenario(const std::vector<std::string>& args)
{
   std::vector<std::string> a{env("SIMBOARD_SRC") + "/scenario"};
   a.insert(a.end(), args.begin(), args.end());
   int rc = spawn(a);
   if ( rc != 0 )
   {
      std::string line;
      for ( const auto& s : args )
         line += " " + s;
      ADD_FAILURE() << "scenario" << line << " failed with " << rc;
   }
   return *this;
}

// Like the short methods below, only picks the subcommand and turns values into text; scenario()
// does the running and the error report.
Board& Board::revision(const std::string& rev)
{
   return scenario({"board", rev});
}
Board& Board::serial(const std::string& text)
{
   return scenario({"serial", text});
}
Board& Board::gpio(int pin, int value)
{
   return scenario({"gpio", std::to_string(pin), std::to_string(value)});
}
Board& Board::removeGpio(int pin)
{
   return scenario({"gpio", std::to_string(pin), "none"});
}
Board& Board::forceVehicle(bool on)
{
   return scenario({"forcevehicle", on ? "on" : "off"});
}
Board& Board::eth0(bool on)
{
   return scenario({"eth0", on ? "on" : "off"});
}
Board& Board::netdev(const std::string& name)
{
   return scenario({"netdev", name});
}
Board& Board::throttled(uint32_t word)
{
   return scenario({"throttled", hex(word)});
}
Board& Board::clearNics()
{
   return scenario({"nics-clear"});
}
Board& Board::siblings()
{
   return scenario({"siblings"});
}
Board& Board::ignoreTerm(const std::string& s)
{
   return scenario({"ignore-term", s});
}
Board& Board::unwritable(const std::string& path, int n)
{
   return scenario({"unwritable", path, std::to_string(n)});
}

Board& Board::camera(Camera cam)
{
   // Indexed by the enum value, so the order must follow Camera: Csi is 1 and gives "csi".
   static const char* names[] = {"none", "csi", "veye", "hdmi"};
   return scenario({"camera", names[(int)cam]});
}

Board& Board::nic(const Nic& n)
{
   return scenario({"nic", n.name, n.driver, n.mac, n.usbPath, std::to_string(n.phy), n.bands});
}

Board& Board::i2c(int bus, const std::vector<std::string>& addresses)
{
   std::vector<std::string> a{"i2c", std::to_string(bus)};
   a.insert(a.end(), addresses.begin(), addresses.end());
   return scenario(a);
}

Board& Board::usbStorage(const std::string& node, const std::string& dir)
{
   if ( dir.empty() )
      return scenario({"usb-storage", node});
   return scenario({"usb-storage", node, dir});
}

// The text travels as one argument without a shell, so spaces, quotes and line breaks in it arrive
// unchanged.
Board& Board::answer(const std::string& tool, const std::string& args, const std::string& text, int rc)
{
   return scenario({"answer", tool, args, text, std::to_string(rc)});
}

std::vector<std::string> Board::calls(const std::string& tool) const
{
   std::vector<std::string> out;
   // The added space makes the tool name match as a whole word: "iw" takes "iw" and "iw dev" but
   // not "iwconfig wlan0". An empty name takes every line.
   for ( const auto& l : lines(runDir() + "/calls.log") )
      if ( tool.empty() || l == tool || l.rfind(tool + " ", 0) == 0 )
         out.push_back(l);
   return out;
}

void Board::clearCalls()
{
   write(runDir() + "/calls.log", "");
}

std::vector<std::string> Board::siblingEvents() const
{
   return lines(runDir() + "/siblings.log");
}

void Board::stopSiblings()
{
   // Only processes of this board are visible here (own PID namespace).
   DIR* d = opendir("/proc");
   if ( !d )
      return;
   std::string prefix = home() + "/zarn_";
   std::vector<pid_t> pids;
   while ( dirent* e = readdir(d) )
   {
      // Entries that are no process, such as "self", give 0 and are skipped together with PID 1,
      // which must live on to reap the others.
      pid_t pid = atoi(e->d_name);
      if ( pid <= 1 )
         continue;
      char link[64], exe[1024];
      snprintf(link, sizeof(link), "/proc/%d/exe", pid);
      ssize_t n = readlink(link, exe, sizeof(exe) - 1);
      if ( n <= 0 )
         continue;
      // readlink adds no terminator; reading one byte less than the buffer size left room for it.
      exe[n] = 0;
      if ( strncmp(exe, prefix.c_str(), prefix.size()) == 0 )
         pids.push_back(pid);
   }
   closedir(d);
   for ( pid_t p : pids )
      kill(p, SIGKILL);
   // Wait until they are gone (PID 1 of the board reaps them).
   for ( int i = 0; i < 200; i++ )
   {
      bool any = false;
      for ( pid_t p : pids )
      {
         char path[64];
         snprintf(path, sizeof(path), "/proc/%d/exe", p);
         char buf[8];
         // Only success counts, so a cut-off target in the tiny buffer does no harm. The link can
         // no longer be read once the process has exited.
         if ( readlink(path, buf, sizeof(buf)) > 0 )
            any = true;
      }
      if ( !any )
         break;
      // 200 rounds of 5 ms give the processes about one second; after that the wait ends without a
      // report.
      usleep(5000);
   }
}

RunResult Board::run(const std::vector<std::string>& argv, const RunOptions& opt)
{
   RunResult r;
   std::string slave, other;
   int master = -1, master2 = -1;
   bool boundTty1 = false;
   if ( opt.tty != Tty::None )
   {
      master = openPty(slave);
      if ( master < 0 )
      {
         ADD_FAILURE() << "no pty: " << strerror(errno);
         return r;
      }
      if ( opt.tty == Tty::OtherPts )
      {
         master2 = openPty(other); // the first pty stays open, so this one is not /dev/pts/0
         std::swap(slave, other);
      }
      else if ( opt.tty == Tty::Tty1 )
      {
         // A bind mount needs an existing target, so an empty file is made when the path is
         // missing.
         int f = open("/dev/tty1", O_CREAT | O_WRONLY, 0620);
         if ( f >= 0 )
            close(f);
         if ( mount(slave.c_str(), "/dev/tty1", nullptr, MS_BIND, nullptr) != 0 )
         {
            ADD_FAILURE() << "cannot bind " << slave << " on /dev/tty1: " << strerror(errno);
         }
         else
         {
            boundTty1 = true;
            slave = "/dev/tty1";
         }
      }
   }
   int outp[2], errp[2];
   if ( pipe(outp) != 0 || pipe(errp) != 0 )
   {
      ADD_FAILURE() << "pipe";
      return r;
   }

   pid_t pid = fork();
   if ( pid == 0 )
   {
      // Makes the child leader of a new session and process group, which lets the timeout below
      // kill its background children along with it.
      setsid();
      int in = opt.tty == Tty::None ? open("/dev/null", O_RDONLY) : open(slave.c_str(), O_RDWR | O_NOCTTY);
      if ( in < 0 )
         _exit(126);
      dup2(in, 0);
      dup2(outp[1], 1);
      dup2(errp[1], 2);
      // Drops the inherited descriptors, among them the pty masters and the original pipe ends, so
      // that the program starts with 0, 1 and 2 only.
      for ( int fd = 3; fd < 1024; fd++ )
         close(fd);
      if ( chdir(home().c_str()) != 0 )
         _exit(126);
      std::vector<char*> a;
      for ( const auto& s : argv )
         a.push_back(const_cast<char*>(s.c_str()));
      a.push_back(nullptr);
      // execv does not search PATH; a relative name such as "./zarn_start" resolves in the install
      // directory because of the chdir before it. 127 then means the start failed, 126 that the
      // preparation did.
      execv(a[0], a.data());
      _exit(127);
   }
   close(outp[1]);
   close(errp[1]);
   // Without this, readAvailable would block on a quiet program, and neither its end nor the
   // timeout would be noticed.
   fcntl(outp[0], F_SETFL, O_NONBLOCK);
   fcntl(errp[0], F_SETFL, O_NONBLOCK);
   if ( master >= 0 )
      fcntl(master, F_SETFL, O_NONBLOCK);

   // Background children of the program may keep the pipes open: read until the program itself
   // has ended, then take what is left.
   auto start = std::chrono::steady_clock::now();
   int st = 0;
   for ( ;; )
   {
      pid_t w = waitpid(pid, &st, WNOHANG);
      if ( w == pid )
         break;
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
      if ( ms > opt.timeoutMs )
      {
         r.timedOut = true;
         // The negative number addresses the whole process group. The second kill covers a child
         // that has not reached setsid yet and so has no group of its own.
         kill(-pid, SIGKILL);
         kill(pid, SIGKILL);
         waitpid(pid, &st, 0);
         break;
      }
      pollfd p[3] = {{outp[0], POLLIN, 0}, {errp[0], POLLIN, 0}, {master, POLLIN, 0}};
      // Serves only as a wait of at most 20 ms that ends early when output comes; the reads below
      // try every descriptor whatever poll reports.
      poll(p, master >= 0 ? 3 : 2, 20);
      readAvailable(outp[0], r.out);
      readAvailable(errp[0], r.err);
      if ( master >= 0 )
      {
         // Terminal output is not part of the result, but it must be drained, or a program that
         // prints much to its terminal would block on a full buffer.
         std::string discard;
         readAvailable(master, discard);
      }
   }
   readAvailable(outp[0], r.out);
   readAvailable(errp[0], r.err);
   close(outp[0]);
   close(errp[0]);
   if ( boundTty1 )
   {
      // Unmount before unlink, since a mount point cannot be removed. MNT_DETACH works even while
      // a background child still has the terminal open.
      umount2("/dev/tty1", MNT_DETACH);
      unlink("/dev/tty1");
   }
   if ( master >= 0 )
      close(master);
   if ( master2 >= 0 )
      close(master2);
   r.status = (!r.timedOut && WIFEXITED(st)) ? WEXITSTATUS(st) : -1;
   return r;
}

// A missing file gives an empty string, the same as an empty file.
std::string Board::read(const std::string& path)
{
   std::ifstream f(absolute(path), std::ios::binary);
   std::stringstream s;
   s << f.rdbuf();
   return s.str();
}

std::vector<std::string> Board::lines(const std::string& path)
{
   std::vector<std::string> out;
   std::ifstream f(absolute(path));
   std::string l;
   // Line breaks are dropped, and a last line without one still counts: "a\nb" gives two entries.
   while ( std::getline(f, l) )
      out.push_back(l);
   return out;
}

void Board::write(const std::string& path, const std::string& text)
{
   std::ofstream f(absolute(path), std::ios::binary | std::ios::trunc);
   f << text;
}

bool Board::exists(const std::string& path)
{
   struct stat st;
   // lstat does not follow links, so a link with a missing target exists here.
   return lstat(absolute(path).c_str(), &st) == 0;
}

} // namespace simboard
