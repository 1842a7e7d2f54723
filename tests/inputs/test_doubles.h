// Test doubles linked into the board tests of this folder only (production code is untouched):
// - a controllable monotonic clock: while frozen, clock_gettime(CLOCK_MONOTONIC) answers the set
//   time, so the millisecond clock of the library can be stepped exactly;
// - answers to the joystick ioctl queries (JSIOCGNAME, JSIOCGVERSION, JSIOCGAXES, JSIOCGBUTTONS)
//   for device nodes that are FIFOs in the simulated /dev, where a real ioctl fails.
// Both are link-time interpositions: the test binary defines clock_gettime and ioctl, every
// other call goes straight to the kernel.
#pragma once

#include <stdint.h>
#include <string>

namespace testclock {
// Freezes the monotonic clock at the given millisecond value.
void freezeAtMs(uint64_t ms);
void advanceMs(uint32_t ms);
// While frozen, every read of the clock moves it on by ms after answering (0: stays).
void advanceOnEachReadMs(uint32_t ms);
void release();
} // namespace testclock

namespace fakejs {
struct Answers
{
   std::string name; // empty: JSIOCGNAME fails
   int version = -1; // -1: JSIOCGVERSION fails
   int axes = -1;    // -1: JSIOCGAXES fails
   int buttons = -1; // -1: JSIOCGBUTTONS fails
};
// Answers for the device node at path (e.g. "/dev/input/js0"); nodes without answers fail every query.
void set(const std::string& path, const Answers& answers);
} // namespace fakejs
