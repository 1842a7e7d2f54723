// Test helpers for the two ends of a link over the virtual air: packets for a stream, a
// sender that frames and injects them, a receiver that takes frames from a capture and
// checks every packet into the receive statistics. Both use only the library's own calls.
#pragma once

#include <stdint.h>

#include <vector>

#include <zarn/shared_mem.h>

namespace air {

// A packet of totalLength bytes (at least 24) with the given running index and aux value;
// the payload is a pattern of the index. The CRC is left to the framing.
std::vector<uint8_t> MakePacket(uint32_t streamPacketIndex, int totalLength, uint16_t aux = 0, uint8_t flags = 0);

// Frames count packets of one stream (indices first, first + 1, ...), one packet per frame,
// and injects them on fd for port; waits paceUs between frames. Returns frames written.
int SendStream(int fd, int port, int count, uint32_t firstIndex, int packetLength, int encrypt, int paceUs);

struct ReceiveResult
{
   int frames = 0;       // frames taken from the capture
   int goodPackets = 0;  // packets accepted by the check
   int badPackets = 0;   // packets refused by the check
   int payloadBytes = 0; // bytes reported after the 802.11 headers
};

// Receives on the capture of interface nicIndex until nothing arrives for idleMs (or
// maxMs in all), checking every packet into stats (may be null). When stopWhen is given,
// also returns as soon as *stopWhen frames were received.
ReceiveResult ReceiveUntilIdle(int nicIndex, t_shared_mem_rx_port_stats* stats, int idleMs, int maxMs,
                               const int* stopWhen = nullptr);

} // namespace air
