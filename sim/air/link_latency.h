// Capture latency and loss over the virtual air, for benchmarks and the demo: a sender
// thread injects a paced stream and records when each frame was written; the calling thread
// receives on one or more captures of the same frames and takes, per frame, the time from
// that write to radio_process_wlan_data_in returning it. A receiver pause (no reads for a
// while, as a busy link program does) shows what the capture buffer holds: timed, or counted in
// frames so that the buffer holds exactly those frames however the machine runs the threads.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace air {

// Opens interface name for capture as the link did before its captures were immediate: a
// libpcap block ring (2 MiB) whose frames wait for a block timer that the kernel derives from
// the interface's link speed, then non-blocking, incoming only and the port filter. The handle
// goes into the interface record, so radio_process_wlan_data_in reads from it. Returns the
// interface index, -1 on failure (error says why).
int OpenBlockTimerCapture(const char* name, int port, std::string* error);

// What the kernel reports as the link speed of an interface ("link speed 100 Mb/s", "no link
// speed"): the block timer of a block-ring capture follows it.
std::string LinkSpeedText(const char* name);

struct LatencyParams
{
   int frames = 5000;          // frames sent
   int framesPerSecond = 1000; // pace of the sender
   int packetLength = 1250;    // one packet of this many bytes per frame
   int port = 5;
   int pauseMs = 0;          // receiver stops reading this long in every period of the stream
   int pausePeriodMs = 1000; // from 500 ms after the start; longer than the stream: one pause
   // Instead of pauseMs, one pause of this many frames, from the frame of 500 ms into the stream:
   // the sender holds there until the receiver has every frame before it and stops reading, then
   // sends these frames and holds again until the receiver reads again, which it does once its
   // captures have taken in all of them (or neither it nor they moved for 2 s).
   int pauseFrames = 0;
};

struct CaptureFigures
{
   int received = 0;          // frames of the stream received and checked good
   uint32_t captureDrops = 0; // frames the capture buffer dropped (libpcap's ps_drop)
   uint32_t pauseQueued = 0;  // with pauseFrames: frames the buffer took in and held while not read
   double p50Us = 0, p99Us = 0, maxUs = 0;
};

struct LatencyResult
{
   int sent = 0;
   double sendSeconds = 0;               // how long the sender took for all frames
   std::vector<CaptureFigures> captures; // one per receiving interface, in the order given
};

// Sends on the injection socket txFd and receives on the captures of rxIndexes (all of them
// in this thread, each drained at every wake-up). Returns when every capture has every frame
// or nothing arrived for 2 s after the last frame was sent.
LatencyResult MeasureCaptureLatency(int txFd, const std::vector<int>& rxIndexes, const LatencyParams& params);

} // namespace air
