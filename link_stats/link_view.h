// Link view: turns readings of the receive statistics segment into what a person or a script
// wants to see - one row per radio interface that has received, rates over the last second,
// a 10 s history of good packets, diagnoses in plain words - and formats them as a table or
// as one JSON object. Pure: readings in, text out; no clock, no file, no shared memory.
// zarn_link_stats and the air demo both print through it. Single-threaded.
#pragma once

#include <stdint.h>

#include <deque>
#include <string>
#include <vector>

#include <zarn/shared_mem.h>

namespace linkview {

const int kHistoryBuckets = 50; // 10 s of 200 ms buckets
const uint64_t kBucketMs = 200;
const uint64_t kRateWindowMs = 1000;
const uint64_t kSilentAfterMs = 2000;
const uint64_t kStalledAfterMs = 2000;
const int kCrcFailedMinimum = 3;     // frames in the rate window before "every one fails its CRC"
const int kHeavyLossPercent = 20;    // loss above this share of the packets in the rate window
const int kHeavyLossMinimum = 10;    // good + lost packets in the window before loss is judged
const int kOutOfSequenceMinimum = 5; // good packets in the window that advanced no stream

// Name and USB port label of radio interface i, from the NIC info file; empty when unknown.
struct InterfaceName
{
   std::string name;
   std::string usbPort;
};

// Counters since the reset that the view follows from reading to reading.
struct Totals
{
   uint32_t good = 0;
   uint32_t lost = 0;
   uint32_t shortPackets = 0;
   uint32_t crcFailed = 0;
   uint32_t duplicates = 0;
   uint32_t lastIndex[RX_PORT_STATS_STREAMS] = {RX_PORT_STATS_NO_PACKET_INDEX, RX_PORT_STATS_NO_PACKET_INDEX,
                                                RX_PORT_STATS_NO_PACKET_INDEX, RX_PORT_STATS_NO_PACKET_INDEX};
   uint32_t Frames() const { return good + shortPackets + crcFailed + duplicates; }
};

struct Row
{
   int index = 0;
   std::string name;    // "wlan1", or "radio1" when the NIC info file does not name it
   std::string usbPort; // "-" when unknown
   // Per second over the last rate window (up to 1 s); negative: not known yet (one reading).
   double goodPerSec = -1, lostPerSec = -1, badPerSec = -1, dupPerSec = -1;
   uint32_t maxLostRun = 0;     // largest gap in the receiver's last update interval
   uint32_t qualityPercent = 0; // receiver's quality of its last update interval
   bool hasSignal = false;      // false while the signal is the "never set" value
   int32_t dbm = 0;
   int32_t score = 0; // meaningful only with hasSignal
   uint8_t rateByte = 0;
   bool streamSeen[RX_PORT_STATS_STREAMS] = {false, false, false, false};
   uint32_t streamPayloadBits[RX_PORT_STATS_STREAMS] = {0, 0, 0, 0};
   uint32_t streamLastIndex[RX_PORT_STATS_STREAMS] = {0, 0, 0, 0};
   Totals totals;
   std::vector<uint16_t> historyGood; // good packets per 200 ms, oldest first
};

enum class DiagnosisKind
{
   CrcFailed,       // frames arrive, every one fails its CRC
   NoFrames,        // an interface that had traffic has been silent for 2 s
   HeavyLoss,       // more than 20 % of the packets lost
   ReceiverStalled, // the receiver stopped updating the segment
   OutOfSequence,   // good packets that advanced no stream: late, replayed or forged ones taken
};

struct Diagnosis
{
   DiagnosisKind kind;
   int index; // radio interface, -1 for the receiver as a whole
   std::string text;
};

struct View
{
   uint64_t timeMs = 0; // reader's clock, from the first reading
   uint32_t interfacesCount = 0;
   uint32_t updateIntervalMs = 0;
   std::vector<Row> rows;
   std::vector<Diagnosis> diagnoses;
};

const char* DiagnosisKindName(DiagnosisKind kind);

// Follows one segment from reading to reading.
class Monitor
{
public:
   explicit Monitor(std::vector<InterfaceName> names);
   // One reading of the whole segment at the reader's clock nowMs (milliseconds, any origin,
   // never decreasing). Readings are expected about every 200 ms; each one closes a history
   // bucket (a reading further apart closes as many as its time covers).
   View Add(uint64_t nowMs, const t_shared_mem_rx_port_stats& stats);

private:
   struct Point
   {
      uint64_t timeMs;
      Totals totals;
   };
   struct Follow
   {
      bool seen = false;
      std::deque<Point> window;
      uint64_t lastFrameMs = 0;
      uint32_t lastFrames = 0;
      std::deque<uint16_t> history;
      uint32_t lastGood = 0;
      uint64_t lastReadingMs = 0;
   };
   std::vector<InterfaceName> m_Names;
   Follow m_Follow[RX_PORT_STATS_INTERFACES];
   bool m_Started = false;
   uint64_t m_FirstMs = 0;
   uint32_t m_LastUpdateTime = 0;
   uint64_t m_LastUpdateChangeMs = 0;
};

// Text of a radiotap rate byte: "-" for 0 (never set), "5.5 Mb/s", or "MCS n" for the bytes
// 128-255, which hold a negative data rate value (MCS index + 1, negated).
std::string RateText(uint8_t rateByte);

// Good packets per bucket as a line of bars scaled to the largest bucket: the eight Unicode
// block elements with utf8, else ASCII ".:-=+*#@"; an empty bucket is a space.
std::string Sparkline(const std::vector<uint16_t>& buckets, bool utf8);

// The streams that get a bit-rate column: those seen by any row.
std::vector<int> StreamsShown(const View& view);

std::string TableHeader(const std::vector<int>& streams);
std::string TableRow(const Row& row, const std::vector<int>& streams);
// The whole block: header, rows, one history line per row, the diagnoses (or "link ok").
std::vector<std::string> TableLines(const View& view, bool utf8);

// One JSON object on one line (no newline); the schema is in ColumnHelp and docs/link-stats.md.
std::string Json(const View& view);

// What --help prints about the columns, the diagnoses and the JSON schema.
const char* ColumnHelp();

} // namespace linkview
