// Runs code as the unprivileged account "nobody" in a forked child of a test that runs as root on
// the simulated board: the second local account of the attack tests. Header only; single-threaded
// callers (fork copies only the calling thread).
#pragma once

#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace other_user {

constexpr uid_t kUid = 65534;
constexpr gid_t kGid = 65534;

// Drops root for good in the calling (child) process.
inline void becomeNobody()
{
   if ( 0 != setgroups(0, nullptr) || 0 != setgid(kGid) || 0 != setuid(kUid) )
      _exit(120);
}

// Runs fn as nobody and returns what it returned (its exit status; 120 when the switch failed).
inline int run(const std::function<int()>& fn)
{
   pid_t pid = fork();
   if ( 0 == pid )
   {
      becomeNobody();
      _exit(fn());
   }
   int status = 0;
   waitpid(pid, &status, 0);
   return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Starts loop as nobody in the background (it runs until stop()).
inline pid_t start(const std::function<void()>& loop)
{
   pid_t pid = fork();
   if ( 0 == pid )
   {
      becomeNobody();
      for ( ;; )
         loop();
   }
   return pid;
}

inline void stop(pid_t pid)
{
   if ( pid <= 0 )
      return;
   kill(pid, SIGKILL);
   waitpid(pid, nullptr, 0);
}

} // namespace other_user
