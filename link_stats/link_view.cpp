/*
 * Turns successive readings of the receiver's shared statistics into a view of rates, histories
 * and diagnoses, and prints that view as a text table or as JSON. Monitor::Add does the stateful
 * part: per interface it remembers earlier counters, a short window of readings and a history, so
 * readings have to be passed in time order. The View it returns holds plain values, and the
 * printing functions work from that alone. Table header, table rows, JSON keys and column help are
 * all driven by the one table kColumns, which keeps them in step.
 */
#include "link_view.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

namespace linkview {

namespace {

// Takes the running counters out of the segment's entry so that two readings can be compared
// later. The copy of the last indices is sized by the destination, so Totals and the segment entry
// must keep the same number and type of stream indices.
Totals TotalsOf(const t_rx_interface_stats& e)
{
   Totals t;
   t.good = e.totalGoodPackets;
   t.lost = e.totalLostPackets;
   t.shortPackets = e.totalShortPackets;
   t.crcFailed = e.totalCrcFailedPackets;
   t.duplicates = e.totalDuplicatePackets;
   memcpy(t.lastIndex, e.lastPacketIndex, sizeof(t.lastIndex));
   return t;
}

// Growth of a counter between two readings. A counter that went back was reset by a
// restarted receiver: it grew by its new value. The lost counter may also step back when a
// late packet is taken back from it; that is no growth.
uint32_t Growth(uint32_t before, uint32_t after)
{
   return after >= before ? after - before : after;
}

// Declared apart from its definition to carry the attribute, which lets the compiler check the
// arguments against the format string.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...)
{
   // vsnprintf cuts longer output at 255 characters and still terminates it. Text that may grow,
   // such as a whole table line or a JSON object, is therefore joined with + from short formatted
   // pieces.
   char buf[256];
   va_list args;
   va_start(args, format);
   vsnprintf(buf, sizeof(buf), format, args);
   va_end(args);
   return buf;
}

std::string PerSecond(double v)
{
   // A negative rate means that none could be computed yet, which happens while there is only one
   // reading. A real rate of zero prints as 0.
   return v < 0 ? "-" : Format("%.0f", v);
}

std::string JsonString(const std::string& s)
{
   std::string out = "\"";
   // The unsigned type matters: as a negative char, a UTF-8 byte would pass the test for less than
   // 0x20 and be escaped as a control character.
   for ( unsigned char c : s )
   {
      if ( c == '"' || c == '\\' )
      {
         out += '\\';
         out += (char)c;
      }
      else if ( c < 0x20 )
         out += Format("\\u%04x", c);
      else
         out += (char)c;
   }
   return out + "\"";
}

std::string JsonRate(double v)
{
   return v < 0 ? "null" : Format("%.1f", v);
}

// Right-aligned in width (negative: left-aligned), after a space unless it is the first cell.
std::string Pad(const std::string& text, int width, bool space)
{
   // The width is a minimum, so longer text is not cut to it but pushes the rest of its line to
   // the right. It counts bytes, not characters on the screen.
   return Format(space ? " %*s" : "%*s", width, text.c_str());
}

std::string Signal(const Row& r, int32_t v)
{
   // The score depends on the signal too, so both show "-" until the interface has a signal value.
   return r.hasSignal ? Format("%d", v) : "-";
}

std::string JsonSignal(const Row& r, int32_t v)
{
   return r.hasSignal ? Format("%d", v) : "null";
}

// Builds an array with one element per stream, seen or not, so that the position in the array is
// the stream number. The callable must return a finished JSON value, with null for an unseen
// stream.
template <typename F> std::string JsonStreams(F value)
{
   std::string j = "[";
   for ( int s = 0; s < RX_PORT_STATS_STREAMS; s++ )
      j += std::string(s ? "," : "") + value(s);
   return j + "]";
}

// One column of the view: its table header and cell (title null: JSON only), its JSON key and
// value (key null: table only), and the line of --help that explains it. perStream: one table
// column per stream shown, the title a format for the stream number.
struct Column
{
   const char* title;
   int width; // negative: left-aligned
   // A plain function pointer, so the lambdas in kColumns cannot capture anything. Columns that
   // are not per stream are called with stream 0 and ignore it.
   std::string (*cell)(const Row&, int stream);
   const char* jsonKey;
   std::string (*json)(const Row&);
   // May be null only where title is null, since ColumnHelp prints it for every titled column.
   const char* help;
   const char* helpTitle = NULL; // the title in --help, where it is not the header's
   bool perStream = false;
};

// The order here is the order of the table columns, of the JSON keys and of the help lines. An
// entry with a title needs cell and help; an entry with a jsonKey needs json.
const Column kColumns[] = {
   {NULL, 0, NULL, "index", [](const Row& r) { return Format("%d", r.index); }, NULL},
   {"iface", -8, [](const Row& r, int) { return r.name; }, "name", [](const Row& r) { return JsonString(r.name); },
    "interface name from config/current_nics.cfg (radioN when the file does not name it)"},
   {"usb", -4, [](const Row& r, int) { return r.usbPort; }, "usb_port",
    [](const Row& r) { return r.usbPort == "-" ? std::string("null") : JsonString(r.usbPort); },
    "USB port label of the adapter (A-H, R, S, with the sub-port digit behind a hub)"},
   {"good/s", 7, [](const Row& r, int) { return PerSecond(r.goodPerSec); }, "good_per_s",
    [](const Row& r) { return JsonRate(r.goodPerSec); },
    "packets that passed the checks, per second over the last second (duplicates not counted)"},
   {"lost/s", 7, [](const Row& r, int) { return PerSecond(r.lostPerSec); }, "lost_per_s",
    [](const Row& r) { return JsonRate(r.lostPerSec); },
    "packets missing from the streams' running indices, per second"},
   {"bad/s", 6, [](const Row& r, int) { return PerSecond(r.badPerSec); }, "bad_per_s",
    [](const Row& r) { return JsonRate(r.badPerSec); }, "packets that were too short or failed their CRC, per second"},
   {"dup/s", 6, [](const Row& r, int) { return PerSecond(r.dupPerSec); }, "dup_per_s",
    [](const Row& r) { return JsonRate(r.dupPerSec); },
    "packets received again (same index as the stream's last good one), per second"},
   {"gap", 5, [](const Row& r, int) { return Format("%u", r.maxLostRun); }, "max_lost_run",
    [](const Row& r) { return Format("%u", r.maxLostRun); },
    "longest run of lost packets in the receiver's last update interval"},
   {"qual", 5, [](const Row& r, int) { return Format("%u%%", r.qualityPercent); }, "quality_percent",
    [](const Row& r) { return Format("%u", r.qualityPercent); },
    "receive quality of the last update interval: (good - bad - lost) / (good + lost)"},
   {"score", 6, [](const Row& r, int) { return Signal(r, r.score); }, "score",
    [](const Row& r) { return JsonSignal(r, r.score); },
    "the receiver's link score: quality, plus the signal in dBm, plus good - lost"},
   {"dBm", 5, [](const Row& r, int) { return Signal(r, r.dbm); }, "signal_dbm",
    [](const Row& r) { return JsonSignal(r, r.dbm); }, "signal of the last good packet"},
   {"rate", 9, [](const Row& r, int) { return RateText(r.rateByte); }, "rate_mbps",
    [](const Row& r) {
       // Below 128 the byte counts half Mb/s: 11 gives 5.5. Zero (no rate) and the MCS values give
       // null here; the MCS index has its own key.
       return (r.rateByte > 0 && r.rateByte < 128) ? Format("%g", r.rateByte / 2.0) : std::string("null");
    },
    "data rate of the last good packet: Mb/s, or MCS index"},
   {NULL, 0, NULL, "mcs",
    [](const Row& r) { return r.rateByte >= 128 ? Format("%d", -(int)(int8_t)r.rateByte - 1) : std::string("null"); },
    NULL},
   {"s%d kb/s", 9,
    [](const Row& r, int s) {
       // Integer division drops the fraction, so 1999 bits/s show as 1 in the table, while the
       // JSON value keeps one decimal and rounds to 2.0.
       return r.streamSeen[s] ? Format("%u", r.streamPayloadBits[s] / 1000) : std::string("-");
    },
    "stream_kbps",
    [](const Row& r) {
       // The inner lambda may capture the row because JsonStreams takes any callable and uses it
       // before returning.
       return JsonStreams([&r](int s) {
          return r.streamSeen[s] ? Format("%.1f", r.streamPayloadBits[s] / 1000.0) : std::string("null");
       });
    },
    "payload bit rate of stream N (only streams that have been received are shown)", "sN kb/s", true},
   {NULL, 0, NULL, "last_packet_index",
    [](const Row& r) {
       return JsonStreams(
          [&r](int s) { return r.streamSeen[s] ? Format("%u", r.streamLastIndex[s]) : std::string("null"); });
    },
    NULL},
   {"tot.good", 9, [](const Row& r, int) { return Format("%u", r.totals.good); }, "totals",
    [](const Row& r) {
       // The five counters form one nested object under this column's key. The other tot. columns
       // therefore carry no JSON key of their own.
       return Format("{\"good\":%u,\"lost\":%u,\"short\":%u,\"crc_failed\":%u,\"duplicates\":%u}", r.totals.good,
                     r.totals.lost, r.totals.shortPackets, r.totals.crcFailed, r.totals.duplicates);
    },
    "good packets since the receiver's reset"},
   {"tot.lost", 8, [](const Row& r, int) { return Format("%u", r.totals.lost); }, NULL, NULL,
    "lost packets since the receiver's reset"},
   {"tot.bad", 8, [](const Row& r, int) { return Format("%u", r.totals.shortPackets + r.totals.crcFailed); }, NULL,
    NULL, "short or CRC-failed packets since the receiver's reset"},
   {"tot.dup", 8, [](const Row& r, int) { return Format("%u", r.totals.duplicates); }, NULL, NULL,
    "duplicated packets since the receiver's reset"},
   {NULL, 0, NULL, "history_good",
    [](const Row& r) {
       std::string j = "[";
       for ( size_t k = 0; k < r.historyGood.size(); k++ )
          j += Format(k ? ",%u" : "%u", r.historyGood[k]);
       return j + "]";
    },
    NULL},
};

} // namespace

// These names are the "kind" values of the JSON output and are also listed in the text of
// ColumnHelp, so a new kind has to be added in both places.
const char* DiagnosisKindName(DiagnosisKind kind)
{
   switch ( kind )
   {
      case DiagnosisKind::CrcFailed: return "crc_failed";
      case DiagnosisKind::NoFrames: return "no_frames";
      case DiagnosisKind::HeavyLoss: return "heavy_loss";
      case DiagnosisKind::ReceiverStalled: return "receiver_stalled";
      case DiagnosisKind::OutOfSequence: return "out_of_sequence";
   }
   return "unknown";
}

// The names are matched by position: element i belongs to radio interface i. The list may be
// shorter than the number of interfaces; Add then makes up a name.
Monitor::Monitor(std::vector<InterfaceName> names) : m_Names(std::move(names)) {}

// Takes one reading, updates what is remembered per interface and returns the complete view for
// that moment. nowMs must not go back between calls, because the ages are unsigned differences.
// The stall check comes first, since its result suppresses the silence diagnosis of the single
// interfaces.
View Monitor::Add(uint64_t nowMs, const t_shared_mem_rx_port_stats& stats)
{
   if ( !m_Started )
   {
      // The first reading sets the zero point of the view's time and starts the stall clock, so a
      // stall can be reported only from a later reading on.
      m_Started = true;
      m_FirstMs = nowMs;
      m_LastUpdateTime = stats.lastUpdateTime;
      m_LastUpdateChangeMs = nowMs;
   }
   View v;
   v.timeMs = nowMs - m_FirstMs;
   v.interfacesCount = stats.interfacesCount;
   v.updateIntervalMs = stats.updateIntervalMs;
   // The receiver's time is only compared for a change, never subtracted from nowMs, so the two
   // clocks need not share a zero point.
   if ( stats.lastUpdateTime != m_LastUpdateTime )
   {
      m_LastUpdateTime = stats.lastUpdateTime;
      m_LastUpdateChangeMs = nowMs;
   }
   uint64_t unchangedMs = nowMs - m_LastUpdateChangeMs;
   bool stalled = unchangedMs >= kStalledAfterMs;
   if ( stalled )
      v.diagnoses.push_back({DiagnosisKind::ReceiverStalled, -1,
                             Format("the receiver has not updated the statistics for %llu s (is it still running?)",
                                    (unsigned long long)(unchangedMs / 1000))});
   // The receiver's histories tell how long an interface has been silent before the first
   // reading; an implausible interval in the segment falls back to the usual 200 ms.
   uint32_t intervalMs = stats.updateIntervalMs;
   if ( intervalMs < 50 || intervalMs > 5000 )
      intervalMs = 200;

   // Every entry is looked at, whatever interfacesCount says: the packet checks count into
   // the entry of the interface index even where the receiver does not update it.
   for ( int i = 0; i < RX_PORT_STATS_INTERFACES; i++ )
   {
      const t_rx_interface_stats& e = stats.interfaces[i];
      Totals t = TotalsOf(e);
      Follow& f = m_Follow[i];
      // An interface gets a row once it has counted a frame. After that it keeps the row, even if
      // a restarted receiver sets its counters back to zero.
      if ( !f.seen && 0 == t.Frames() )
         continue;
      if ( !f.seen )
      {
         f.seen = true;
         f.lastFrames = t.Frames();
         // Frames counted in the receiver's current interval are not in its history yet.
         int quiet = 0;
         // Frames in the running interval mean the interface is not silent now, whatever the
         // history says, so quiet stays 0.
         if ( 0 == e.intervalGood && 0 == e.intervalBad )
         {
            // Slot 0 is the newest, so the empty slots counted from there are the silence up to
            // now. Three empty slots of 200 ms put the last frame 600 ms back.
            while ( quiet < RX_PORT_STATS_HISTORY_SLOTS && 0 == e.historyGood[quiet] && 0 == e.historyBad[quiet] )
               quiet++;
         }
         uint64_t quietMs = (uint64_t)quiet * intervalMs;
         // Keeps the time from wrapping below zero when the clock is younger than the silence
         // found.
         f.lastFrameMs = nowMs >= quietMs ? nowMs - quietMs : 0;
         // Copied from the highest slot down, because f.history runs from oldest to newest.
         for ( int k = RX_PORT_STATS_HISTORY_SLOTS - 1; k >= 0; k-- )
            f.history.push_back(e.historyGood[k]);
      }
      else
      {
         // One bucket per 200 ms: the growth since a reading further back is spread evenly
         // over the buckets it covers.
         uint32_t grown = Growth(f.lastGood, t.good);
         // Rounded to the nearest bucket: with buckets of 200 ms, 290 ms since the last reading
         // give 1 and 500 ms give 3.
         uint64_t buckets = (nowMs - f.lastReadingMs + kBucketMs / 2) / kBucketMs;
         // Readings that follow each other quickly still add one bucket, otherwise their packets
         // would be missing from the history.
         if ( buckets < 1 )
            buckets = 1;
         // More buckets than the history holds would be dropped again at once; the cap spreads the
         // growth over those that are kept.
         if ( buckets > (uint64_t)kHistoryBuckets )
            buckets = kHistoryBuckets;
         for ( uint64_t b = 0; b < buckets; b++ )
         {
            // The last bucket takes the remainder, so the shares add up to the growth: 11 packets
            // over 3 buckets give 3, 3 and 5.
            uint32_t share = grown / (uint32_t)buckets + (b + 1 == buckets ? grown % (uint32_t)buckets : 0);
            f.history.push_back((uint16_t)std::min<uint32_t>(share, 0xFFFF));
         }
      }
      // This time and lastGood below are the base for the next reading's buckets, so they may
      // change only after the growth has been taken from them.
      f.lastReadingMs = nowMs;
      while ( f.history.size() > (size_t)kHistoryBuckets )
         f.history.pop_front();
      f.lastGood = t.good;
      // On the first sight of an interface lastFrames was set just above, so the last frame time
      // estimated from the history is not overwritten here.
      if ( t.Frames() != f.lastFrames )
      {
         f.lastFrames = t.Frames();
         f.lastFrameMs = nowMs;
      }
      // The window keeps the newest reading at least kRateWindowMs old, so that it spans the
      // whole second once the readings reach that far back.
      f.window.push_back({nowMs, t});
      // Looks at the second entry: once that is old enough by itself, the first is not needed.
      // With a window of 1000 ms and readings at 0, 500, 1000 and 1500, the one at 0 is dropped
      // and the span is 500 to 1500.
      while ( f.window.size() > 2 && f.window[1].timeMs + kRateWindowMs <= nowMs )
         f.window.pop_front();

      Row r;
      r.index = i;
      r.name = (i < (int)m_Names.size() && !m_Names[i].name.empty()) ? m_Names[i].name : Format("radio%d", i);
      // An empty label and "X" both count as no known port. The "-" put here is what the JSON
      // column turns into null.
      r.usbPort = (i < (int)m_Names.size() && !m_Names[i].usbPort.empty() && m_Names[i].usbPort != "X")
                     ? m_Names[i].usbPort
                     : "-";
      r.maxLostRun = e.lastIntervalMaxLostRun;
      r.qualityPercent = e.rxQualityPercent;
      // A value of -128 marks that no signal has been stored.
      r.hasSignal = e.lastDbm != -128;
      r.dbm = e.lastDbm;
      r.score = e.linkScore;
      r.rateByte = e.lastDataRate;
      for ( int s = 0; s < RX_PORT_STATS_STREAMS; s++ )
      {
         r.streamSeen[s] = e.lastPacketIndex[s] != RX_PORT_STATS_NO_PACKET_INDEX;
         r.streamPayloadBits[s] = e.payloadBitsPerSecond[s];
         r.streamLastIndex[s] = e.lastPacketIndex[s];
      }
      r.totals = t;
      r.historyGood.assign(f.history.begin(), f.history.end());

      const Point& from = f.window.front();
      // Zero on the first reading, when the window holds only the entry just added. The rates are
      // then left unset and the diagnoses that compare two readings are skipped.
      uint64_t dtMs = nowMs - from.timeMs;
      if ( dtMs > 0 )
      {
         uint32_t dGood = Growth(from.totals.good, t.good);
         uint32_t dLost = Growth(from.totals.lost, t.lost);
         uint32_t dBad = Growth(from.totals.shortPackets, t.shortPackets) + Growth(from.totals.crcFailed, t.crcFailed);
         uint32_t dCrc = Growth(from.totals.crcFailed, t.crcFailed);
         uint32_t dDup = Growth(from.totals.duplicates, t.duplicates);
         // Scaled by the real span, not by a nominal second: 300 packets in 1200 ms give 250 per
         // second.
         double perSec = 1000.0 / (double)dtMs;
         r.goodPerSec = dGood * perSec;
         r.lostPerSec = dLost * perSec;
         r.badPerSec = dBad * perSec;
         r.dupPerSec = dDup * perSec;
         double windowS = dtMs / 1000.0;
         // A single good or duplicate packet has passed the CRC and so disproves "every frame
         // fails". Short packets have no say in this.
         if ( dCrc >= (uint32_t)kCrcFailedMinimum && 0 == dGood && 0 == dDup )
            v.diagnoses.push_back(
               {DiagnosisKind::CrcFailed, i,
                Format("every frame on %s fails its CRC (%u in the last %.1f s): pass phrases differ or the link is "
                       "damaged",
                       r.name.c_str(), dCrc, windowS)});
         // Widened to 64 bits so that neither the sum nor the multiplication by 100 can overflow.
         // Bad and duplicate packets are left out of the share.
         uint64_t counted = (uint64_t)dGood + dLost;
         // Cross-multiplied to stay in integers, and strictly greater. With the limits named in
         // the help text, 2 lost of 10 is not reported (200 against 200), 3 of 10 is (300 against
         // 200).
         if ( counted >= (uint64_t)kHeavyLossMinimum && (uint64_t)dLost * 100 > (uint64_t)kHeavyLossPercent * counted )
            v.diagnoses.push_back({DiagnosisKind::HeavyLoss, i,
                                   Format("heavy loss on %s: %.0f %% of the packets lost in the last %.1f s",
                                          r.name.c_str(), 100.0 * dLost / (double)counted, windowS)});
      }
      // Every good packet in order moves its stream's last index by one plus the packets lost
      // before it; good packets beyond that moved nothing: late ones, or packets that are not of
      // the streams (replayed or forged), which a plain link takes. Judged only while every stream
      // was seen at both ends of the window and none went back (a sender's restart).
      if ( dtMs > 0 )
      {
         const Totals& a = from.totals;
         // Sum of the steps of all streams' last indices over the window. An index going from 100
         // to 110 with 9 good and 1 lost packet explains all 10; 6 further good packets that move
         // no index leave 6 outside.
         int64_t advanced = 0;
         bool judged = true;
         for ( int s = 0; s < RX_PORT_STATS_STREAMS && judged; s++ )
         {
            // An unchanged index adds nothing and does not stop the judgement. This also covers a
            // stream that was unseen at both ends.
            if ( a.lastIndex[s] == t.lastIndex[s] )
               continue;
            // The difference is read as signed so that a step back shows as negative: from 5 to 2
            // gives -3. A failed test ends the loop and the sum is then not used.
            judged =
               (RX_PORT_STATS_NO_PACKET_INDEX != a.lastIndex[s]) && ((int32_t)(t.lastIndex[s] - a.lastIndex[s]) > 0);
            advanced += (int32_t)(t.lastIndex[s] - a.lastIndex[s]);
         }
         // Signed, because the counters can explain less than the indices advanced; an unsigned
         // result would turn that into a huge count and a false report.
         int64_t outside = (int64_t)Growth(a.good, t.good) + Growth(a.lost, t.lost) - advanced;
         if ( judged && outside >= kOutOfSequenceMinimum )
            v.diagnoses.push_back({DiagnosisKind::OutOfSequence, i,
                                   Format("%lld packets on %s in the last %.1f s were taken outside their streams' "
                                          "sequence: late, replayed or forged (is another sender on this port?)",
                                          (long long)outside, r.name.c_str(), dtMs / 1000.0)});
      }
      // A stalled receiver counts nothing on any interface; that is said once, above.
      uint64_t silentMs = nowMs - f.lastFrameMs;
      // The test for frames keeps an interface quiet whose counters were reset and which has
      // received nothing since.
      if ( !stalled && t.Frames() > 0 && silentMs >= kSilentAfterMs )
         v.diagnoses.push_back(
            {DiagnosisKind::NoFrames, i,
             Format("no frames on %s for %llu s", r.name.c_str(), (unsigned long long)(silentMs / 1000))});
      // Only interfaces that were seen are added, so the position in rows is not the interface
      // number; Row::index is.
      v.rows.push_back(r);
   }
   return v;
}

// Decodes the rate byte: 0 is no rate, 12 gives "6 Mb/s", and from 128 on it is a negative signed
// number holding the MCS index, so 0xFF (-1) gives MCS 0 and 0xFE (-2) gives MCS 1.
std::string RateText(uint8_t rateByte)
{
   if ( 0 == rateByte )
      return "-";
   if ( rateByte >= 128 )
      return Format("MCS %d", -(int)(int8_t)rateByte - 1);
   return Format("%g Mb/s", rateByte / 2.0);
}

// Draws one character per bucket, scaled to the highest bucket of this list, so bars of different
// interfaces are not comparable without their peaks. In UTF-8 a block takes three bytes, so the
// string's length is not its width on the screen.
std::string Sparkline(const std::vector<uint16_t>& buckets, bool utf8)
{
   static const char* const kBlocks[8] = {"\u2581", "\u2582", "\u2583", "\u2584",
                                          "\u2585", "\u2586", "\u2587", "\u2588"};
   static const char kAscii[9] = ".:-=+*#@";
   uint16_t peak = 0;
   for ( uint16_t b : buckets )
      peak = std::max(peak, b);
   std::string out;
   for ( uint16_t b : buckets )
   {
      // A blank sets silence apart from the lowest bar. It also keeps the division below from
      // running with a peak of zero, since any other bucket makes the peak at least 1.
      if ( 0 == b )
      {
         out += ' ';
         continue;
      }
      // With a peak of 40, a bucket of 1 gives level 1, 21 gives 5 and 40 gives 8. Rounding up
      // keeps the smallest count visible.
      int level = (int)(((uint32_t)b * 8 + peak - 1) / peak); // 1-8, rounded up
      if ( utf8 )
         out += kBlocks[level - 1];
      else
         out += kAscii[level - 1];
   }
   return out;
}

// Lists, in ascending order, the streams that at least one interface has received. The choice is
// made for the whole view because all rows share one header.
std::vector<int> StreamsShown(const View& view)
{
   std::vector<int> streams;
   for ( int s = 0; s < RX_PORT_STATS_STREAMS; s++ )
   {
      for ( const Row& r : view.rows )
      {
         if ( r.streamSeen[s] )
         {
            streams.push_back(s);
            break;
         }
      }
   }
   return streams;
}

// Must be given the same stream list as TableRow, or the titles do not stand above their cells.
std::string TableHeader(const std::vector<int>& streams)
{
   std::string line;
   for ( const Column& c : kColumns )
   {
      if ( NULL == c.title )
         continue;
      // Only a per-stream title is used as a format: stream 2 turns it into "s2 kb/s". The other
      // titles are printed as they are.
      if ( c.perStream )
         for ( int s : streams )
            line += Pad(Format(c.title, s), c.width, !line.empty());
      else
         line += Pad(c.title, c.width, !line.empty());
   }
   return line;
}

std::string TableRow(const Row& r, const std::vector<int>& streams)
{
   std::string line;
   for ( const Column& c : kColumns )
   {
      if ( NULL == c.title )
         continue;
      if ( c.perStream )
         for ( int s : streams )
            line += Pad(c.cell(r, s), c.width, !line.empty());
      else
         line += Pad(c.cell(r, 0), c.width, !line.empty());
   }
   return line;
}

// Puts together the table, a blank line, one history line per interface and then the diagnoses.
// The stream list is worked out once and passed to header and rows alike.
std::vector<std::string> TableLines(const View& view, bool utf8)
{
   std::vector<std::string> lines;
   std::vector<int> streams = StreamsShown(view);
   lines.push_back(TableHeader(streams));
   if ( view.rows.empty() )
      lines.push_back("(no radio interface has received anything since the reset)");
   for ( const Row& r : view.rows )
      lines.push_back(TableRow(r, streams));
   lines.push_back("");
   for ( const Row& r : view.rows )
   {
      uint16_t peak = 0;
      for ( uint16_t b : r.historyGood )
         peak = std::max(peak, b);
      // Right-aligned, so that the newest bars of all interfaces stand one above the other.
      size_t pad = (size_t)kHistoryBuckets - std::min(r.historyGood.size(), (size_t)kHistoryBuckets);
      // The name is padded to the width of the iface column. Padding and bars are joined outside
      // Format, so its buffer limit does not apply to them.
      lines.push_back(Format("%-8s good per 200 ms, last 10 s |", r.name.c_str()) + std::string(pad, ' ') +
                      Sparkline(r.historyGood, utf8) + Format("| peak %u", peak));
   }
   if ( view.diagnoses.empty() )
      lines.push_back("diagnosis: nothing to report");
   for ( const Diagnosis& d : view.diagnoses )
      lines.push_back("diagnosis: " + d.text);
   return lines;
}

// Writes the view as one object on a single line. interfaces_count is the receiver's own figure
// and may differ from the length of the interfaces array, which holds just the rows.
std::string Json(const View& view)
{
   std::string j = Format("{\"time_s\":%.1f,\"interfaces_count\":%u,\"update_interval_ms\":%u,\"interfaces\":[",
                          view.timeMs / 1000.0, view.interfacesCount, view.updateIntervalMs);
   for ( size_t n = 0; n < view.rows.size(); n++ )
   {
      const Row& r = view.rows[n];
      if ( n > 0 )
         j += ",";
      j += "{";
      // A flag is used for the comma because table-only columns are skipped, so the position in
      // kColumns does not tell which key comes first.
      bool first = true;
      for ( const Column& c : kColumns )
      {
         if ( NULL == c.jsonKey )
            continue;
         j += Format("%s\"%s\":", first ? "" : ",", c.jsonKey) + c.json(r);
         first = false;
      }
      j += "}";
   }
   j += "],\"diagnoses\":[";
   for ( size_t n = 0; n < view.diagnoses.size(); n++ )
   {
      const Diagnosis& d = view.diagnoses[n];
      j += Format("%s{\"kind\":\"%s\",\"interface\":", n ? "," : "", DiagnosisKindName(d.kind));
      // Stays null when no row has the diagnosis's index, as for the stalled receiver, which
      // carries -1 and concerns all interfaces.
      std::string name = "null";
      for ( const Row& r : view.rows )
         if ( r.index == d.index )
            name = JsonString(r.name);
      j += name + ",\"text\":" + JsonString(d.text) + "}";
   }
   return j + "]}";
}

// Builds the text on the first call and keeps it in a static string. The pointer returned stays
// valid because the string is not changed once it is complete.
const char* ColumnHelp()
{
   static std::string s_Help;
   if ( !s_Help.empty() )
      return s_Help.c_str();
   s_Help = "Columns (one row per radio interface that has received since the receiver's reset):\n";
   for ( const Column& c : kColumns )
      if ( NULL != c.title )
         s_Help += Format("  %-9s %s\n", c.helpTitle ? c.helpTitle : c.title, c.help);
   // The limits in this text (3 frames, 2 s, 20 %, 10 and 5 packets) are written out by hand, as
   // are the JSON keys. A change to the constants or to kColumns has to be repeated here.
   s_Help +=
      "A value that was never set (no packet yet) shows as \"-\". Under the table, per interface, the good\n"
      "packets of each 200 ms of the last 10 s as bars scaled to the peak (Unicode blocks on a UTF-8\n"
      "locale, ASCII otherwise), then the diagnoses:\n"
      "  every frame on IF fails its CRC: pass phrases differ or the link is damaged\n"
      "            at least 3 frames failed the CRC in the last second and none passed\n"
      "  no frames on IF for N s      an interface that has received got nothing for 2 s or more\n"
      "  heavy loss on IF             more than 20 % of the packets lost in the last second\n"
      "                               (judged from 10 packets on)\n"
      "  the receiver has not updated the statistics for N s   the segment did not change for 2 s\n"
      "  N packets on IF were taken outside their streams' sequence: late, replayed or forged\n"
      "            at least 5 good packets in the last second moved no stream's index (a plain\n"
      "            link takes recorded and made-up packets; the authenticated mode refuses them)\n"
      "\n"
      "--json prints one object per line and interval:\n"
      "  {\"time_s\": seconds since the first reading, \"interfaces_count\": N, \"update_interval_ms\": N,\n"
      "   \"interfaces\": [{\"index\": radio interface index, \"name\": text, \"usb_port\": text|null,\n"
      "     \"good_per_s\", \"lost_per_s\", \"bad_per_s\", \"dup_per_s\": number|null (null: one reading only),\n"
      "     \"max_lost_run\": N, \"quality_percent\": N, \"score\": N|null, \"signal_dbm\": N|null,\n"
      "     \"rate_mbps\": number|null, \"mcs\": N|null,\n"
      "     \"stream_kbps\": [4 x number|null], \"last_packet_index\": [4 x N|null] (the running index\n"
      "       of the stream's last good packet, stream number in bits 24-31; null: stream not seen),\n"
      "     \"totals\": {\"good\", \"lost\", \"short\", \"crc_failed\", \"duplicates\"},\n"
      "     \"history_good\": [good packets per 200 ms, oldest first, up to 50]}],\n"
      "   \"diagnoses\": [{\"kind\": \"crc_failed\"|\"no_frames\"|\"heavy_loss\"|\"receiver_stalled\"|\n"
      "                 \"out_of_sequence\",\n"
      "     \"interface\": name|null, \"text\": the sentence shown under the table}]}\n";
   return s_Help.c_str();
}

} // namespace linkview
