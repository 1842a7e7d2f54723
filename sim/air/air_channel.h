// Virtual air link for tests and demonstrations. TAP devices switched to the radiotap link
// type (TUNSETLINK 803) look to libpcap like monitor-mode adapters: a frame written to the
// TAP descriptor is captured on the interface, a frame injected on the interface comes out
// of the descriptor. AirChannel joins several such adapters into one radio channel: each
// injected frame gets its transmit radiotap header replaced by a receive header and is
// delivered to every other adapter, with configurable loss, corruption, duplication and
// delay, for the whole channel or for one direction of one adapter pair. Devices live in the caller's network namespace; EnterPrivateNetns gives each test
// its own, so parallel runs never see each other's adapters.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace air {

// Moves the calling process into a new network namespace with its loopback up.
bool EnterPrivateNetns(std::string* error);
// Gives the calling process its own /dev/shm (new mount namespace, tmpfs), so shared
// memory segments with fixed names do not meet those of parallel runs.
bool EnterPrivateShm(std::string* error);

// What happens to a frame between two adapters: the channel's for every pair (ChannelParams),
// or one direction of one pair's (AirChannel::SetLink). A new impairment is one field here and
// its use in AirChannel::_HandleInjected.
struct LinkImpairments
{
   double lossRate = 0.0;      // probability a delivery to one adapter is dropped
   double corruptRate = 0.0;   // probability one bit of the packets is flipped
   double duplicateRate = 0.0; // probability a delivery is made twice
   int delayMs = 0;            // fixed delay before delivery
};

// The channel: its impairments for every adapter pair, and the receive header it writes.
struct ChannelParams : LinkImpairments
{
   uint32_t seed = 1;              // impairments are reproducible for a seed
   uint16_t frequencyMHz = 5745;   // receive header: channel frequency
   uint16_t channelFlags = 0x0140; // receive header: 5 GHz OFDM
   int8_t signalDbm = -52;         // receive header: antenna signal
   uint8_t antenna = 0;            // receive header: antenna number
   bool withFcs = false;           // append a frame check sequence and say so in the flags
   // Hand every injected frame back to its own adapter as mac80211 does for a monitor interface:
   // a transmit-status copy with the radiotap fields Rate, TX flags and data retries, no impairment.
   bool txStatusEcho = false;
   // Link speed the adapters report, Mb/s. Monitor-mode USB adapters report none, and the
   // kernel then gives a capture's block ring an 8 ms timer, as it does below 1000 Mb/s; a
   // TAP device reports 10 000 Mb/s (a 1 ms timer) unless told otherwise. 0 keeps that.
   int linkSpeedMbps = 100;
};

struct ChannelCounters
{
   std::atomic<uint64_t> injected{0};   // frames taken from adapters
   std::atomic<uint64_t> delivered{0};  // frames written to adapters
   std::atomic<uint64_t> dropped{0};    // deliveries lost
   std::atomic<uint64_t> corrupted{0};  // deliveries with a flipped bit
   std::atomic<uint64_t> duplicated{0}; // extra deliveries
   std::atomic<uint64_t> malformed{0};  // injected frames without a valid radiotap header
   std::atomic<uint64_t> echoed{0};     // transmit-status copies written to the injecting adapter
};

// Receive radiotap header: Flags, Rate, Channel, antenna signal dBm, Antenna (16 bytes).
size_t BuildRxRadiotap(uint8_t* out, uint8_t flags, uint8_t rate, uint16_t frequency, uint16_t channelFlags,
                       int8_t signalDbm, uint8_t antenna);
// mac80211's transmit-status radiotap header for a legacy rate: Rate, TX flags 0, data retries 0
// (13 bytes).
size_t BuildTxStatusRadiotap(uint8_t* out, uint8_t rate);

class AirChannel
{
public:
   explicit AirChannel(const ChannelParams& params);
   ~AirChannel();
   AirChannel(const AirChannel&) = delete;
   AirChannel& operator=(const AirChannel&) = delete;

   // Creates the TAP adapter name (radiotap link type, the adapters' link speed, up, large MTU,
   // a transmit queue for half a second of frames at 20 000 frames/s) and joins it. With
   // radiotap false the adapter stays an Ethernet device (a card not in monitor mode).
   bool AddAdapter(const std::string& name, std::string* error, bool radiotap = true);
   size_t AdapterCount() const { return m_Adapters.size(); }
   const std::string& AdapterName(size_t i) const { return m_Adapters[i].name; }

   // Puts an 802.11 frame (no radiotap header) on the air towards one adapter, as another
   // transmitter would: a receive header is added, no impairment applies.
   bool Transmit(size_t toAdapter, const uint8_t* frame80211, size_t length);

   // Puts exactly these bytes (radiotap header included, however malformed) on the air
   // towards one adapter.
   bool TransmitRaw(size_t toAdapter, const uint8_t* frame, size_t length);

   // Moves frames between adapters on a background thread until Stop (or the destructor).
   void Start();
   void Stop();
   // Single-threaded alternative: handles what is pending, waiting at most timeoutMs.
   size_t PumpOnce(int timeoutMs);

   ChannelCounters& Counters() { return m_Counters; }
   // Frames waiting for their delay to pass.
   size_t PendingCount();
   void SetParams(const ChannelParams& params);
   // Frames from adapter `from` to adapter `to` (indices in the order added) get these
   // impairments instead of the channel's; the other direction and the other pairs keep theirs.
   void SetLink(size_t from, size_t to, const LinkImpairments& link);

private:
   struct Adapter
   {
      std::string name;
      int fd = -1;
   };
   struct Pending
   {
      uint64_t dueUs;
      size_t to;
      std::vector<uint8_t> frame;
   };
   void _HandleInjected(size_t from, const uint8_t* frame, size_t length);
   LinkImpairments _LinkFor(size_t from, size_t to) const;
   void _Deliver(size_t to, std::vector<uint8_t> frame, int delayMs);
   void _FlushDue(bool all);
   void _Loop();

   ChannelParams m_Params;
   std::mutex m_Lock;
   std::mt19937 m_Rng;
   std::vector<Adapter> m_Adapters;
   std::map<std::pair<size_t, size_t>, LinkImpairments> m_Links;
   std::deque<Pending> m_Delayed; // by due time
   ChannelCounters m_Counters;
   std::thread m_Thread;
   std::atomic<bool> m_Run{false};
};

} // namespace air
