// The link view on made-up readings: values never set show as "-", rates cover the last
// second, each diagnosis appears exactly when its rule holds, the history bars.
#include <gtest/gtest.h>
#include <ctype.h>
#include <string.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <zarn/shared_mem.h>
#include "link_view.h"

namespace {

using linkview::DiagnosisKind;

// A receive statistics segment as the receiver's reset leaves it, without the clock.
t_shared_mem_rx_port_stats ResetSegment()
{
   t_shared_mem_rx_port_stats s;
   memset(&s, 0, sizeof(s));
   s.interfacesCount = 2;
   s.updateIntervalMs = 200;
   s.rateIntervalMs = 500;
   for ( auto& e : s.interfaces )
   {
      e.lastDbm = -128;
      for ( int k = 0; k < RX_PORT_STATS_STREAMS; k++ )
         e.lastPacketIndex[k] = RX_PORT_STATS_NO_PACKET_INDEX;
   }
   return s;
}

// What one 200 ms update interval brings to wlan1 (radio interface 1).
struct Step
{
   uint32_t good = 0, lost = 0, crc = 0, dup = 0;
   uint32_t outside = 0; // of the good ones, packets that move no stream's index
};

// Drives wlan1 of a segment through steps of 200 ms and reads it after each, as the viewer
// does; the receiver's update (lastUpdateTime, history) moves unless it is stalled.
class Feeder
{
public:
   Feeder() : m_Stats(ResetSegment()), m_Monitor({{"wlan0", "A"}, {"wlan1", "B"}}) {}

   linkview::View Run(const Step& step, int count, bool receiverUpdates = true)
   {
      linkview::View v;
      for ( int k = 0; k < count; k++ )
      {
         t_rx_interface_stats& e = m_Stats.interfaces[1];
         e.totalGoodPackets += step.good;
         m_Outside += step.outside;
         e.totalLostPackets += step.lost;
         e.totalCrcFailedPackets += step.crc;
         e.totalDuplicatePackets += step.dup;
         if ( step.good > 0 )
         {
            e.lastDbm = -55;
            e.lastDataRate = 48;
            e.lastPacketIndex[0] = e.totalGoodPackets - m_Outside + e.totalLostPackets - 1;
         }
         if ( receiverUpdates )
         {
            m_Stats.lastUpdateTime += 200;
            memmove(&e.historyGood[1], &e.historyGood[0], sizeof(uint16_t) * (RX_PORT_STATS_HISTORY_SLOTS - 1));
            memmove(&e.historyBad[1], &e.historyBad[0], sizeof(uint16_t) * (RX_PORT_STATS_HISTORY_SLOTS - 1));
            e.historyGood[0] = (uint16_t)step.good;
            e.historyBad[0] = (uint16_t)step.crc;
         }
         m_NowMs += 200;
         v = m_Monitor.Add(m_NowMs, m_Stats);
      }
      return v;
   }

   t_shared_mem_rx_port_stats m_Stats;
   linkview::Monitor m_Monitor;
   uint64_t m_NowMs = 1000;
   uint32_t m_Outside = 0;
};

std::set<DiagnosisKind> Kinds(const linkview::View& v)
{
   std::set<DiagnosisKind> kinds;
   for ( const auto& d : v.diagnoses )
      kinds.insert(d.kind);
   return kinds;
}

std::string AllText(const linkview::View& v)
{
   std::string text;
   for ( const std::string& line : linkview::TableLines(v, false) )
      text += line + "\n";
   return text;
}

TEST(LinkView, RateByteText)
{
   const struct
   {
      uint8_t rate;
      const char* text;
   } cases[] = {{0, "-"},         {2, "1 Mb/s"},   {11, "5.5 Mb/s"}, {12, "6 Mb/s"},
                {108, "54 Mb/s"}, {0xFF, "MCS 0"}, {0xF8, "MCS 7"}};
   for ( const auto& c : cases )
      EXPECT_EQ(c.text, linkview::RateText(c.rate)) << (int)c.rate;
}

TEST(LinkView, ValuesNeverSetShowAsDashNotAsTheirMarkers)
{
   // Only bad frames so far: the signal, rate and stream indices keep their reset markers,
   // and the receiver's score carries the "no signal" penalty.
   Feeder f;
   f.m_Stats.interfaces[1].linkScore = -10128;
   linkview::View v = f.Run(Step{0, 0, 5, 0}, 1);
   ASSERT_EQ(1u, v.rows.size());
   const linkview::Row& r = v.rows[0];
   EXPECT_EQ("wlan1", r.name);
   EXPECT_EQ("B", r.usbPort);
   EXPECT_FALSE(r.hasSignal);
   EXPECT_LT(r.goodPerSec, 0) << "one reading gives no rate";

   std::string text = AllText(v);
   for ( const char* marker : {"-128", "-10128", "4294967295", "MCS"} )
      EXPECT_EQ(std::string::npos, text.find(marker)) << marker << " in\n" << text;
   std::string row = linkview::TableRow(r, {0});
   EXPECT_NE(std::string::npos, row.find("   -     -         -         -")) << row; // score dBm rate s0

   std::string json = linkview::Json(v);
   EXPECT_EQ(std::string::npos, json.find('\n'));
   for ( const char* field :
         {"\"score\":null", "\"signal_dbm\":null", "\"rate_mbps\":null", "\"mcs\":null", "\"good_per_s\":null",
          "\"stream_kbps\":[null,null,null,null]", "\"last_packet_index\":[null,null,null,null]", "\"crc_failed\":5"} )
      EXPECT_NE(std::string::npos, json.find(field)) << field << " in " << json;
}

TEST(LinkView, RatesCoverTheLastSecondAndTheSignalShowsOnceSet)
{
   Feeder f;
   f.Run(Step{100, 0, 0, 0}, 10);
   linkview::View v = f.Run(Step{100, 25, 10, 5}, 5);
   ASSERT_EQ(1u, v.rows.size());
   const linkview::Row& r = v.rows[0];
   EXPECT_DOUBLE_EQ(500, r.goodPerSec);
   EXPECT_DOUBLE_EQ(125, r.lostPerSec);
   EXPECT_DOUBLE_EQ(50, r.badPerSec);
   EXPECT_DOUBLE_EQ(25, r.dupPerSec);
   EXPECT_EQ(1500u, r.totals.good);
   EXPECT_EQ(5u * 5, r.totals.duplicates);
   std::string row = linkview::TableRow(r, {0});
   EXPECT_NE(std::string::npos, row.find("-55")) << row;
   EXPECT_NE(std::string::npos, row.find("24 Mb/s")) << row;
   std::string json = linkview::Json(v);
   for ( const char* field : {"\"good_per_s\":500.0", "\"dup_per_s\":25.0", "\"signal_dbm\":-55", "\"rate_mbps\":24",
                              "\"last_packet_index\":[1624,null,null,null]"} )
      EXPECT_NE(std::string::npos, json.find(field)) << field << " in " << json;
}

struct DiagnosisCase
{
   const char* name;
   std::vector<std::pair<Step, int>> steps; // each step repeated that many times
   bool stalledAtTheEnd;                    // the last step's readings see no update
   std::set<DiagnosisKind> expected;
   const char* text; // expected sentence of the one diagnosis, when given
};

const DiagnosisCase kDiagnosisCases[] = {
   {"CleanLink", {{{100, 0, 0, 0}, 10}}, false, {}, nullptr},
   {"PassPhrasesDiffer",
    {{{0, 0, 100, 0}, 10}},
    false,
    {DiagnosisKind::CrcFailed},
    "every frame on wlan1 fails its CRC (500 in the last 1.0 s): pass phrases differ or the link is damaged"},
   {"SomeFramesFailTheirCrc", {{{90, 0, 10, 0}, 10}}, false, {}, nullptr},
   {"OnlyTwoFramesFailed", {{{0, 0, 1, 0}, 2}}, false, {}, nullptr},
   {"CrcFailuresBesideDuplicates", {{{50, 0, 0, 0}, 5}, {{0, 0, 20, 5}, 5}}, false, {}, nullptr},
   {"HeavyLoss",
    {{{70, 30, 0, 0}, 10}},
    false,
    {DiagnosisKind::HeavyLoss},
    "heavy loss on wlan1: 30 % of the packets lost in the last 1.0 s"},
   {"TwentyPercentIsNotHeavy", {{{80, 20, 0, 0}, 10}}, false, {}, nullptr},
   {"LossOfTooFewPacketsIsNotJudged", {{{1, 1, 0, 0}, 4}}, false, {}, nullptr},
   {"SilentForTwoSeconds",
    {{{100, 0, 0, 0}, 10}, {{}, 10}},
    false,
    {DiagnosisKind::NoFrames},
    "no frames on wlan1 for 2 s"},
   {"SilentForLessThanTwoSeconds", {{{100, 0, 0, 0}, 10}, {{}, 9}}, false, {}, nullptr},
   // Bad frames are frames: the interface is not silent, but nothing passes its CRC.
   {"OnlyBadFramesAfterGoodOnes",
    {{{100, 0, 0, 0}, 10}, {{0, 0, 1, 0}, 10}},
    false,
    {DiagnosisKind::CrcFailed},
    nullptr},
   {"ReceiverStalled",
    {{{100, 0, 0, 0}, 10}, {{}, 11}},
    true,
    {DiagnosisKind::ReceiverStalled},
    "the receiver has not updated the statistics for 2 s (is it still running?)"},
   {"NeverReceived", {{{}, 20}}, false, {}, nullptr},
   // A plain link takes what an attacker sends: good packets that move no stream's index.
   {"PacketsTakenOutsideTheSequence",
    {{{100, 0, 0, 0, 10}, 10}},
    false,
    {DiagnosisKind::OutOfSequence},
    "50 packets on wlan1 in the last 1.0 s were taken outside their streams' sequence: late, replayed or forged (is "
    "another sender on this port?)"},
   {"FewLatePacketsAreNotJudged", {{{100, 5, 0, 0}, 5}, {{100, 0, 0, 0, 1}, 4}}, false, {}, nullptr},
};

class LinkViewDiagnosis : public ::testing::TestWithParam<DiagnosisCase>
{};
void PrintTo(const DiagnosisCase& c, std::ostream* os)
{
   *os << c.name;
}

TEST_P(LinkViewDiagnosis, AppearsExactlyWhenItsRuleHolds)
{
   const DiagnosisCase& c = GetParam();
   Feeder f;
   linkview::View v;
   for ( size_t i = 0; i < c.steps.size(); i++ )
      v = f.Run(c.steps[i].first, c.steps[i].second, !(c.stalledAtTheEnd && i + 1 == c.steps.size()));
   EXPECT_EQ(c.expected, Kinds(v)) << AllText(v);
   if ( c.text )
   {
      ASSERT_EQ(1u, v.diagnoses.size());
      EXPECT_EQ(c.text, v.diagnoses[0].text);
      EXPECT_NE(std::string::npos, AllText(v).find(std::string("diagnosis: ") + c.text));
   }
   EXPECT_EQ(std::string(c.name) == "NeverReceived" ? 0u : 1u, v.rows.size());
}

INSTANTIATE_TEST_SUITE_P(LinkView, LinkViewDiagnosis, ::testing::ValuesIn(kDiagnosisCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LinkView, SilenceBeforeTheFirstReadingComesFromTheReceiversHistory)
{
   // wlan1 received long ago, its last 25 update intervals (5 s) were empty: the first
   // reading already knows it is silent. wlan0 got frames in its newest interval, wlan2 in
   // the receiver's current one (not in its history yet).
   t_shared_mem_rx_port_stats s = ResetSegment();
   s.interfaces[1].totalGoodPackets = 400;
   s.interfaces[0].totalGoodPackets = 10;
   s.interfaces[0].historyGood[0] = 10;
   s.interfaces[2].totalGoodPackets = 1;
   s.interfaces[2].intervalGood = 1;
   linkview::Monitor m({{"wlan0", "A"}, {"wlan1", "B"}, {"wlan2", "C"}});
   linkview::View v = m.Add(50000, s);
   ASSERT_EQ(1u, v.diagnoses.size()) << AllText(v);
   EXPECT_EQ("no frames on wlan1 for 5 s", v.diagnoses[0].text);
   // The history bars start with the receiver's 25 intervals, then one per reading.
   ASSERT_EQ(3u, v.rows.size());
   EXPECT_EQ(25u, v.rows[0].historyGood.size());
   EXPECT_EQ(10u, v.rows[0].historyGood.back());
   s.interfaces[0].totalGoodPackets = 17;
   for ( int k = 0; k < 30; k++ )
      v = m.Add(50200 + 200 * k, s);
   ASSERT_EQ(50u, v.rows[0].historyGood.size());
   EXPECT_EQ(7u, v.rows[0].historyGood[50 - 30]) << "the first reading after the seed holds the growth";
   EXPECT_EQ(0u, v.rows[0].historyGood.back());
   // A reading one second after the last one covers five buckets.
   s.interfaces[0].totalGoodPackets += 52;
   v = m.Add(50200 + 200 * 29 + 1000, s);
   const std::vector<uint16_t>& h = v.rows[0].historyGood;
   EXPECT_EQ((std::vector<uint16_t>{0, 10, 10, 10, 10, 12}), std::vector<uint16_t>(h.end() - 6, h.end()));
}

TEST(LinkView, InterfacesWithoutANameInTheNicFile)
{
   t_shared_mem_rx_port_stats s = ResetSegment();
   s.interfaces[3].totalGoodPackets = 1;
   linkview::Monitor m(std::vector<linkview::InterfaceName>{{"wlan0", "X"}});
   s.interfaces[0].totalCrcFailedPackets = 1;
   linkview::View v = m.Add(0, s);
   ASSERT_EQ(2u, v.rows.size());
   EXPECT_EQ("-", v.rows[0].usbPort) << "X marks a port that was not found";
   EXPECT_EQ("radio3", v.rows[1].name);
   EXPECT_EQ("-", v.rows[1].usbPort);
}

TEST(LinkView, HistoryBarsOfAllInterfacesEndOneAboveTheOther)
{
   // wlan1 starts receiving four readings after wlan0: its history is shorter.
   t_shared_mem_rx_port_stats s = ResetSegment();
   linkview::Monitor m({{"wlan0", "A"}, {"wlan1", "B"}});
   linkview::View v;
   for ( int k = 0; k < 10; k++ )
   {
      s.interfaces[0].totalGoodPackets += 10;
      if ( k >= 4 )
         s.interfaces[1].totalGoodPackets += 10;
      v = m.Add(200 * k, s);
   }
   ASSERT_EQ(2u, v.rows.size());
   ASSERT_NE(v.rows[0].historyGood.size(), v.rows[1].historyGood.size());
   std::vector<std::string> bars;
   for ( const std::string& line : linkview::TableLines(v, false) )
      if ( line.find("last 10 s |") != std::string::npos )
         bars.push_back(line);
   ASSERT_EQ(2u, bars.size());
   EXPECT_EQ(bars[0].find("| peak"), bars[1].find("| peak")) << bars[0] << "\n" << bars[1];
   EXPECT_EQ(bars[0].find(" |") + 2 + linkview::kHistoryBuckets, bars[0].find("| peak")) << bars[0];
}

// Every column of the header is explained in --help, at the start of a line of the legend.
TEST(LinkView, HelpExplainsEveryColumn)
{
   std::string help = std::string("\n") + linkview::ColumnHelp();
   std::istringstream header(linkview::TableHeader({0, 1, 2, 3}));
   std::string column;
   while ( header >> column )
   {
      if ( column.size() == 2 && column[0] == 's' && isdigit((unsigned char)column[1]) )
         column = "sN"; // "s0 kb/s" ... "s3 kb/s"
      if ( column == "kb/s" )
         continue;
      bool explained = std::string::npos != help.find("\n  " + column + " ") ||
                       std::string::npos != help.find("\n  " + column + ",") ||
                       std::string::npos != help.find(", " + column + " ") ||
                       std::string::npos != help.find(", " + column + ",");
      EXPECT_TRUE(explained) << column;
   }
}

TEST(LinkView, Sparkline)
{
   const struct
   {
      std::vector<uint16_t> buckets;
      bool utf8;
      const char* expected;
   } cases[] = {
      {{}, false, ""},
      {{0, 0}, false, "  "},
      {{0, 1, 4, 8}, false, " .=@"},
      {{0, 1, 4, 8}, true, " \u2581\u2584\u2588"},
      {{3, 3}, true, "\u2588\u2588"},
      {{1, 1000}, false, ".@"},
   };
   for ( const auto& c : cases )
      EXPECT_EQ(c.expected, linkview::Sparkline(c.buckets, c.utf8));
}

} // namespace
