// The controller update killed (SIGKILL, with every child it started) at random points while it
// installs an archive: after the next run of the updater, or the next boot, the install directory
// holds the old release or the new one, never a mix. The updater runs under ptrace, stopped at each
// system call it makes: a kill point is the n-th call (no timing involved), and its sleeps are
// skipped so that 200 runs take seconds.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "simboard.h"
#include "test_helpers.h"

using simboard::Board;
using testhelp::readFile;

namespace {

#if defined(__x86_64__)

struct Trace
{
   int calls = 0;       // system calls entered
   int firstRename = 0; // the first and the last rename among them (0: none)
   int lastRename = 0;
   int renames = 0;
   bool killed = false;
};

bool isRename(long call)
{
   return SYS_rename == call || SYS_renameat == call || SYS_renameat2 == call;
}

// Runs the program to its end, or kills its process group when it enters its killAt-th system
// call, or its killAtRename-th rename (0: never).
Trace traced(const char* path, int killAt, int killAtRename = 0)
{
   Trace t;
   pid_t pid = fork();
   if ( 0 == pid )
   {
      setpgid(0, 0);
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
      execl(path, path, (char*)nullptr);
      _exit(127);
   }
   int status = 0;
   waitpid(pid, &status, 0);
   ptrace(PTRACE_SETOPTIONS, pid, nullptr, (void*)(long)(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL));
   bool inCall = false, skipped = false;
   int signal = 0;
   for ( ;; )
   {
      if ( 0 != ptrace(PTRACE_SYSCALL, pid, nullptr, (void*)(long)signal) )
         break;
      signal = 0;
      if ( waitpid(pid, &status, 0) < 0 || WIFEXITED(status) || WIFSIGNALED(status) )
         break;
      if ( !WIFSTOPPED(status) )
         continue;
      if ( (SIGTRAP | 0x80) != WSTOPSIG(status) )
      {
         signal = WSTOPSIG(status);
         continue;
      }
      struct user_regs_struct regs;
      ptrace(PTRACE_GETREGS, pid, nullptr, &regs);
      if ( !inCall )
      {
         t.calls++;
         if ( isRename((long)regs.orig_rax) )
         {
            t.renames++;
            t.lastRename = t.calls;
            if ( 0 == t.firstRename )
               t.firstRename = t.calls;
         }
         if ( (killAt > 0 && t.calls >= killAt) ||
              (killAtRename > 0 && isRename((long)regs.orig_rax) && t.renames >= killAtRename) )
         {
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
            t.killed = true;
            waitpid(pid, &status, 0);
            break;
         }
         if ( SYS_nanosleep == regs.orig_rax || SYS_clock_nanosleep == regs.orig_rax )
         {
            regs.orig_rax = (unsigned long long)-1;
            ptrace(PTRACE_SETREGS, pid, nullptr, &regs);
            skipped = true;
         }
      }
      else if ( skipped )
      {
         regs.rax = 0;
         ptrace(PTRACE_SETREGS, pid, nullptr, &regs);
         skipped = false;
      }
      inCall = !inCall;
   }
   // Children the killed run left (a shell it was waiting for) end with it.
   kill(-pid, SIGKILL);
   return t;
}

// The releases: the same files with another content each, one file only in the new one.
const std::vector<std::string> kFiles = {"zarn_central",     "zarn_vehicle_extra", "zarn_tool_a",  "zarn_tool_b",
                                         "zarn_tool_c",      "zarn_update.log",    "raspi_helper", "stop_all",
                                         "res/icon1.png",    "res/icon2.png",      "res/fonts/f1", "res/fonts/f2",
                                         "zarn_osd_extra.so"};
const std::string kNewOnly = "res/added.png";

std::string sourceOf(const std::string& file)
{
   return "zarn_osd_extra.so" == file ? "plugins/osd/" + file : file;
}

void installOld()
{
   ASSERT_EQ(0, system("rm -rf zarn_* raspi_* stop_* res tmp/tmpUpdate tmp/update_moves.journal logs/*"
                       " && mkdir -p res/fonts"));
   for ( const std::string& f : kFiles )
      Board::write(f, "old " + f + "\n");
}

// "old", "new" or "mixed".
std::string release()
{
   bool allOld = !Board::exists(kNewOnly), allNew = readFile(kNewOnly) == "new " + kNewOnly + "\n";
   for ( const std::string& f : kFiles )
   {
      std::string now = readFile(f);
      allOld = allOld && now == "old " + f + "\n";
      allNew = allNew && now == "new " + f + "\n";
   }
   if ( !allOld && !allNew )
      for ( const std::string& f : kFiles )
         printf("%s: %s", f.c_str(), readFile(f).c_str());
   return allOld ? "old" : (allNew ? "new" : "mixed");
}

TEST(UpdateKill, KilledAnywhereLeavesOneReleaseAfterTheNextRunOrBoot)
{
   Board b;
   ASSERT_EQ(0, system("mkdir -p config logs tmp/tmpFiles"));
   ASSERT_EQ(0, mount("tmpfs", "tmp/tmpFiles", "tmpfs", 0, "size=4m"));
   std::string rel = Board::runDir() + "/release";
   for ( const std::string& f : kFiles )
   {
      ASSERT_EQ(0, system(("mkdir -p $(dirname " + rel + "/" + sourceOf(f) + ")").c_str()));
      Board::write(rel + "/" + sourceOf(f), "new " + f + "\n");
   }
   Board::write(rel + "/" + kNewOnly, "new " + kNewOnly + "\n");
   ASSERT_EQ(0, system(("cd " + rel + " && zip -qr " + Board::runDir() + "/zarn_update_7.zip .").c_str()));
   const std::string archive = Board::runDir() + "/zarn_update_7.zip";
   const std::string onStick = "tmp/tmpFiles/zarn_update_7.zip";

   // A whole run: where its moves are.
   installOld();
   ASSERT_EQ(0, system(("cp " + archive + " " + onStick).c_str()));
   Trace whole = traced(ZARN_UPDATE_PATH, 0);
   ASSERT_EQ("new", release()) << readFile("logs/log_system.txt");
   ASSERT_GT(whole.renames, 2);

   const int kTrials = 200;
   std::mt19937 random(31);
   int counts[3] = {0, 0, 0}; // old, new, mixed
   int boots = 0;
   for ( int trial = 0; trial < kTrials; trial++ )
   {
      installOld();
      ASSERT_EQ(0, system(("cp " + archive + " " + onStick).c_str()));
      // Three of four kills land among the moves (and just before them), the others anywhere;
      // before a boot, the kill comes at a rename after the first one (the journal's), so that
      // moves are left for the boot.
      bool boot = (0 == trial % 50);
      int from = 1, to = whole.calls;
      if ( 0 != trial % 4 )
      {
         from = std::max(1, whole.firstRename - 40);
         to = whole.lastRename + 10;
      }
      int at = from + (int)(random() % (unsigned)(to - from + 1));
      if ( boot )
      {
         at = 2 + (int)(random() % (unsigned)(whole.renames - 1));
         traced(ZARN_UPDATE_PATH, 0, at);
      }
      else
         traced(ZARN_UPDATE_PATH, at);

      // The next run finds no update on the stick; every 50th trial the boot comes first instead.
      ASSERT_EQ(0, unlink(onStick.c_str()));
      if ( boot )
      {
         boots++;
         auto r = b.run({ZARN_START_PATH});
         ASSERT_EQ(0, r.status) << r.out;
         EXPECT_EQ("new", release()) << "kill at rename " << at;
         EXPECT_NE(std::string::npos,
                   readFile("logs/log_system.txt").find("ZarnStart: Completed an interrupted update: "))
            << readFile("logs/log_system.txt");
         EXPECT_FALSE(Board::exists("tmp/tmpUpdate"));
      }
      else
         traced(ZARN_UPDATE_PATH, 0);
      std::string state = release();
      counts["old" == state ? 0 : ("new" == state ? 1 : 2)]++;
      EXPECT_NE("mixed", state) << "kill at system call " << at << " of " << whole.calls << " (trial " << trial << ")\n"
                                << readFile("logs/log_system.txt");
      EXPECT_FALSE(Board::exists("tmp/update_moves.journal")) << trial;
   }
   EXPECT_EQ(0, counts[2]) << "mixed releases of " << kTrials;
   // The kills must have hit both sides of the moves.
   EXPECT_GT(counts[0], 0);
   EXPECT_GT(counts[1], 0);
   printf("%d kills (%d recovered by the boot): %d old, %d new, %d mixed; %d system calls per run, moves at %d-%d\n",
          kTrials, boots, counts[0], counts[1], counts[2], whole.calls, whole.firstRename, whole.lastRename);
}

#else

TEST(UpdateKill, KilledAnywhereLeavesOneReleaseAfterTheNextRunOrBoot)
{
   GTEST_SKIP() << "the system call tracer reads x86-64 registers";
}

#endif

} // namespace
