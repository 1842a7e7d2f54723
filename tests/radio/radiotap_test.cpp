// Radiotap walk over golden headers: field numbers and offsets returned, then the end code.
#include <zarn/radiotap.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// One header and the walk it must give. When initResult isn't 0 the test stops right after init,
// so fields and endResult of such a row are not looked at.
struct RadiotapCase
{
   const char* name;
   std::vector<uint8_t> bytes; // exactly the bytes available to the walk
   int initResult;
   std::vector<std::pair<int, int>> fields; // (field number, offset) in order
   int endResult;                           // result of the step after the last field
};

// Builds a version 0 header whose length field and real size are set apart, so a case can claim
// more or fewer bytes than it has: Header(40, {0x2E}, 36) says 40 in a 36-byte buffer. Presence
// words go in from offset 4, low byte first, and stop at the end of the buffer; bytes after them
// stay 0xEE.
std::vector<uint8_t> Header(uint16_t length, std::vector<uint32_t> presence, size_t available)
{
   std::vector<uint8_t> b(available, 0xEE);
   if ( available >= 4 )
   {
      b[0] = 0;
      b[1] = 0;
      b[2] = length & 0xFF;
      b[3] = length >> 8;
   }
   size_t off = 4;
   for ( uint32_t w : presence )
      for ( int i = 0; i < 4 && off < available; i++ )
         b[off++] = (w >> (8 * i)) & 0xFF;
   return b;
}

// 0x2E sets bits 1, 2, 3 and 5. After one presence word the fields start at 8: field 1 at 8, field
// 2 at 9, field 3 at 10 to 13, field 5 at 14, so the header must be 15 long. With 14, field 5 has
// no byte left and the step gives -22, not -2. In ExtensionWordPastHeader the 12 bytes hold both
// words, yet init fails because the header claims only 10.
const RadiotapCase kCases[] = {
   {"FlagsRateChannelSignal", Header(15, {0x2E}, 15), 0, {{1, 8}, {2, 9}, {3, 10}, {5, 14}}, -2},
   {"SignalEndsPastHeader", Header(14, {0x2E}, 14), 0, {{1, 8}, {2, 9}, {3, 10}}, -22},
   {"ExtendedPresenceWord", Header(13, {0x80000002u, 0}, 13), 0, {{1, 12}}, -2},
   {"TsftAlignedThenFlags", Header(17, {0x03}, 17), 0, {{0, 8}, {1, 16}}, -2},
   {"ChannelAlignedAfterFlags", Header(16, {0x0A}, 16), 0, {{1, 8}, {3, 10}}, -2},
   {"TsftAlignedAfterExtension", Header(25, {0x80000001u, 0}, 25), 0, {{0, 16}}, -2},
   {"OnlyMcsField", Header(11, {1u << 19}, 11), 0, {}, -2},
   {"FieldsBeforeMcs", Header(12, {(1u << 19) | 0x06}, 12), 0, {{1, 8}, {2, 9}}, -2},
   {"AllKnownFields",
    Header(36, {0x7FFFFFFFu}, 36),
    0,
    {{0, 8},
     {1, 16},
     {2, 17},
     {3, 18},
     {4, 22},
     {5, 24},
     {6, 25},
     {7, 26},
     {8, 28},
     {9, 30},
     {10, 32},
     {11, 33},
     {12, 34},
     {13, 35}},
    -2},
   {"AllKnownFieldsCut",
    Header(32, {0x3FFF}, 32),
    0,
    {{0, 8}, {1, 16}, {2, 17}, {3, 18}, {4, 22}, {5, 24}, {6, 25}, {7, 26}, {8, 28}, {9, 30}},
    -22},
   {"NoFields", Header(8, {0}, 8), 0, {}, -2},
   {"VersionOne",
    [] {
       auto b = Header(15, {0x2E}, 15);
       // Header writes only version 0, so the byte is changed afterwards.
       b[0] = 1;
       return b;
    }(),
    -22,
    {},
    0},
   {"LongerThanCaptured", Header(40, {0x2E}, 36), -22, {}, 0},
   {"ShorterThanFixedPart", Header(4, {0}, 8), -22, {}, 0},
   {"CapturedBelowFixedPart", Header(8, {0}, 6), -22, {}, 0},
   {"ExtensionWordPastHeader", Header(10, {0x80000000u, 0}, 12), -22, {}, 0},
   {"ExtensionChainPastHeader", Header(16, {0x80000000u, 0x80000000u, 0x80000000u}, 16), -22, {}, 0},
};

void PrintTo(const RadiotapCase& c, std::ostream* os)
{
   *os << c.name;
}

class RadiotapWalk : public ::testing::TestWithParam<RadiotapCase>
{};

TEST_P(RadiotapWalk, ReturnsFieldsAtAlignedOffsets)
{
   const RadiotapCase& c = GetParam();
   // The walk sees only a heap copy of exactly the available bytes, so ASan catches any
   // read beyond them.
   std::vector<uint8_t> buf(c.bytes);
   ieee80211_radiotap_iterator_t it;
   ASSERT_EQ(c.initResult, ieee80211_radiotap_iterator_init(&it, buf.data(), (int)buf.size()));
   if ( c.initResult != 0 )
      return;
   for ( const auto& f : c.fields )
   {
      ASSERT_EQ(0, ieee80211_radiotap_iterator_next(&it)) << "field " << f.first;
      EXPECT_EQ(f.first, it.currentFieldIndex);
      EXPECT_EQ(f.second, it.currentField - buf.data());
   }
   EXPECT_EQ(c.endResult, ieee80211_radiotap_iterator_next(&it));
   // A walk that ended stays ended.
   EXPECT_EQ(c.endResult, ieee80211_radiotap_iterator_next(&it));
}

// The row's name becomes part of the test's name, so it must be unique in the table and free of
// spaces and dashes.
INSTANTIATE_TEST_SUITE_P(Radiotap, RadiotapWalk, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Presence bytes 0x2E 0x08 set bits 1, 2, 3, 5 and 11, which fill the header exactly up to its
// length of 16.
TEST(Radiotap, FieldValuesReadFromHeader)
{
   // Flags 0x10, rate 0x6C, channel 5745 / 0x0140, signal -52 dBm, antenna 1.
   const uint8_t h[] = {0, 0, 16, 0, 0x2E, 0x08, 0, 0, 0x10, 0x6C, 0x71, 0x16, 0x40, 0x01, 0xCC, 0x01};
   ieee80211_radiotap_iterator_t it;
   ASSERT_EQ(0, ieee80211_radiotap_iterator_init(&it, h, sizeof(h)));
   // The checks in the loop run only for fields that turn up; comparing this list at the end
   // catches a missing, extra or misplaced one.
   std::vector<int> seen;
   while ( 0 == ieee80211_radiotap_iterator_next(&it) )
   {
      seen.push_back(it.currentFieldIndex);
      if ( it.currentFieldIndex == 3 )
      {
         // Low byte first: 0x71 | 0x16 << 8 = 0x1671 = 5745.
         EXPECT_EQ(5745, it.currentField[0] | (it.currentField[1] << 8));
      }
      if ( it.currentFieldIndex == 5 )
      {
         // The byte 0xCC is 204 unsigned; only the signed cast gives -52.
         EXPECT_EQ(-52, (int8_t)it.currentField[0]);
      }
      if ( it.currentFieldIndex == 11 )
      {
         EXPECT_EQ(1, it.currentField[0]);
      }
   }
   EXPECT_EQ((std::vector<int>{1, 2, 3, 5, 11}), seen);
}

} // namespace
