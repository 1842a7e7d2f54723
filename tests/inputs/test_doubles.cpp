/*
 * Replaces clock_gettime and ioctl for the binary it is linked into. Tests set atomics through
 * testclock and a path-keyed map through fakejs, and the two replacements consult that state when
 * called. A frozen clock answers monotonic reads from the stored nanoseconds, and a joystick query
 * is answered when the descriptor's path has an entry. Other calls reach the kernel by raw
 * syscall, since calling the library name would land back here.
 */
#include "test_doubles.h"

#include <linux/joystick.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>

namespace {
std::atomic<bool> g_frozen{false};
std::atomic<uint64_t> g_nowNs{0};
std::atomic<uint64_t> g_stepNs{0};
std::map<std::string, fakejs::Answers>& answers()
{
   static std::map<std::string, fakejs::Answers> s_answers;
   return s_answers;
}

// The answers of the device a descriptor was opened on, or null.
const fakejs::Answers* answersFor(int fd)
{
   char link[64];
   char path[256];
   snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
   // readlink returns a length and writes no terminator, so one byte of path is held back for it.
   ssize_t n = readlink(link, path, sizeof(path) - 1);
   if ( n <= 0 )
      return nullptr;
   path[n] = 0;
   auto it = answers().find(path);
   return (it == answers().end()) ? nullptr : &it->second;
}
} // namespace

namespace testclock {
void freezeAtMs(uint64_t ms)
{
   g_nowNs = ms * 1000000ull;
   // Set after the time, so a thread that sees the clock frozen also sees the new value.
   g_frozen = true;
}
void advanceMs(uint32_t ms)
{
   g_nowNs += (uint64_t)ms * 1000000ull;
}
void release()
{
   g_frozen = false;
   g_stepNs = 0;
}
void advanceOnEachReadMs(uint32_t ms)
{
   g_stepNs = (uint64_t)ms * 1000000ull;
}
} // namespace testclock

namespace fakejs {
void set(const std::string& path, const Answers& a)
{
   answers()[path] = a;
}
} // namespace fakejs

extern "C" int clock_gettime(clockid_t clk, struct timespec* ts) noexcept
{
   if ( g_frozen && (clk == CLOCK_MONOTONIC || clk == CLOCK_MONOTONIC_RAW) )
   {
      // fetch_add returns the value before the step: a read at 1500 ms yields 1 s and 500000000
      // ns, and the step shows in the next read.
      uint64_t ns = g_nowNs.fetch_add(g_stepNs);
      ts->tv_sec = (time_t)(ns / 1000000000ull);
      ts->tv_nsec = (long)(ns % 1000000000ull);
      return 0;
   }
   return (int)syscall(SYS_clock_gettime, clk, ts);
}

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept
{
   va_list args;
   va_start(args, request);
   void* arg = va_arg(args, void*);
   va_end(args);

   if ( _IOC_TYPE(request) == 'j' )
   {
      const fakejs::Answers* a = answersFor(fd);
      if ( a != nullptr )
      {
         bool ok = false;
         // Only the command number is compared, because the request also encodes the caller's
         // buffer length.
         if ( _IOC_NR(request) == _IOC_NR(JSIOCGNAME(0)) && !a->name.empty() )
         {
            size_t len = _IOC_SIZE(request);
            snprintf((char*)arg, len, "%s", a->name.c_str());
            // The count includes the terminator and is capped at the buffer size, so a 4-letter
            // name returns 5.
            return (int)std::min(len, a->name.size() + 1);
         }
         if ( request == JSIOCGVERSION && a->version >= 0 )
         {
            *(uint32_t*)arg = (uint32_t)a->version;
            ok = true;
         }
         else if ( request == JSIOCGAXES && a->axes >= 0 )
         {
            *(uint8_t*)arg = (uint8_t)a->axes;
            ok = true;
         }
         else if ( request == JSIOCGBUTTONS && a->buttons >= 0 )
         {
            *(uint8_t*)arg = (uint8_t)a->buttons;
            ok = true;
         }
         if ( ok )
            return 0;
         errno = ENOTTY;
         return -1;
      }
   }
   return (int)syscall(SYS_ioctl, fd, request, arg);
}
