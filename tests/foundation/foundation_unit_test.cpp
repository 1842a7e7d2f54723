// Pure helpers: byte swap, number trimming, distances, radio tables, version text.
#include <zarn/base.h>
#include <zarn/config.h>

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

namespace {

// Checks conversion, text, distance and radio helpers that need no simulated board. Tests pass
// fixed inputs in and compare the results, often by looping over a local table of input and
// expected output. They share no state, so order does not matter. The radio tests treat a band as
// one bit (1, 2, 4 or 8), and the same bits combined into a mask select several bands.
TEST(RevertWord, SwapsBytes)
{
   EXPECT_EQ(revert_word(0x1234), 0x3412);
   EXPECT_EQ(revert_word(0x00FF), 0xFF00);
   EXPECT_EQ(revert_word(0xFF00), 0x00FF);
}

TEST(RemoveTrailingZero, TrimsPrintedNumbers)
{
   // The cases cover the decimal point going too when nothing follows it ("7." gives "7"), zeros
   // before the point staying ("10.0" gives "10") and an inner zero staying ("105.05").
   struct
   {
      const char* in;
      const char* out;
   } cases[] = {{"12.500", "12.5"}, {"3.000", "3"}, {"0.0", "0"},   {"1.250", "1.25"}, {"7.", "7"},
                {"10.0", "10"},     {"0.000", "0"}, {"2.5", "2.5"}, {"", ""},          {"105.05", "105.05"}};
   for ( auto& c : cases )
   {
      char buf[32];
      // The text is trimmed in place and the same pointer is returned, so the literal must first
      // be copied to a writable array.
      strcpy(buf, c.in);
      EXPECT_EQ(removeTrailingZero(buf), buf);
      EXPECT_STREQ(buf, c.out) << "input " << c.in;
   }
   EXPECT_EQ(removeTrailingZero(nullptr), nullptr);
}

TEST(Distances, EqualPointsAndOneDegreeOfLatitude)
{
   EXPECT_EQ(metersBetweenPlaces(47.1, 8.5, 47.1, 8.5), 0);
   EXPECT_EQ(distance_meters_between(47.1, 8.5, 47.1, 8.5), 0);
   int h = metersBetweenPlaces(45.0, 10.0, 46.0, 10.0);
   int g = distance_meters_between(45.0, 10.0, 46.0, 10.0);
   // 6371 km sphere: pi / 180 * 6371000 = 111194.9 m, truncated.
   EXPECT_EQ(h, 111194);
   // The two distance functions do not agree: this one gives about 32 m more per degree than the
   // 111194 m above, so results of the two must not be mixed.
   EXPECT_NEAR(g, 111226, 2);
   EXPECT_GT(g - h, 10);
   EXPECT_LT(g - h, 100);
   EXPECT_DOUBLE_EQ(convertToRadians(180.0), 3.141592653589793);
}

TEST(RadioBands, BandBoundaries)
{
   // The edges are uneven: 2411 is still band 1 and 2412 is band 2, while 5000 itself belongs to
   // no band and 5001 starts band 8.
   struct
   {
      int freq;
      int band;
   } cases[] = {{-5, 1},   {0, 1},    {2312, 1}, {2411, 1}, {2412, 2}, {2484, 2}, {2486, 2},
                {2487, 4}, {4999, 4}, {5000, 0}, {5001, 8}, {5745, 8}, {6000, 8}};
   for ( auto& c : cases )
      EXPECT_EQ(getBand(c.freq), c.band) << c.freq;
   // Band 0 shares no bit with a mask, so even 15 (1 + 2 + 4 + 8) does not contain 5000.
   EXPECT_EQ(isFrequencyInBands(5000, 15), 0);
   EXPECT_EQ(isFrequencyInBands(2484, 2), 1);
   EXPECT_EQ(isFrequencyInBands(2484, 1), 0);
   EXPECT_EQ(isFrequencyInBands(5745, 8), 1);
}

TEST(RadioBands, Names)
{
   EXPECT_STREQ(getBandName(1), "2.3 Ghz");
   // 6 is 2 + 4, and the lower bit gives the name.
   EXPECT_STREQ(getBandName(6), "2.4 Ghz");
   EXPECT_STREQ(getBandName(8), "5.8 Ghz");
   EXPECT_STREQ(getBandName(16), "");
   char out[64];
   struct
   {
      u32 bands;
      const char* text;
   } cases[] = {{3, "2.3 Ghz, 2.4 Ghz"},
                {12, "2.5 Ghz, 5.8 Ghz"},
                {0, ""},
                {15, "2.3 Ghz, 2.4 Ghz, 2.5 Ghz, 5.8 Ghz"},
                {4, "2.5 Ghz"}};
   for ( auto& c : cases )
   {
      // The fill makes a missing terminator visible, above all for mask 0, where an empty string
      // must still be written.
      memset(out, 'x', sizeof(out));
      getAllBandsNames(c.bands, out);
      EXPECT_STREQ(out, c.text);
   }
   // Every bit set, bands or not: the longest text fits the documented 35 bytes.
   char exact[36];
   memset(exact, 'x', sizeof(exact));
   getAllBandsNames(0xFFFFFFFFu, exact);
   EXPECT_STREQ(exact, "2.3 Ghz, 2.4 Ghz, 2.5 Ghz, 5.8 Ghz");
   // Four names of 7 characters, three separators of 2 and the terminator make 28 + 6 + 1 = 35
   // bytes, so index 35 must stay untouched.
   EXPECT_EQ(exact[35], 'x');
}

TEST(RadioBands, ChannelTables)
{
   EXPECT_EQ(getChannels23Count(), 20);
   EXPECT_EQ(getChannels24Count(), 14);
   EXPECT_EQ(getChannels25Count(), 16);
   EXPECT_EQ(getChannels58Count(), 27);
   EXPECT_EQ(getChannels23()[0], 2312);
   EXPECT_EQ(getChannels23()[19], 2407);
   EXPECT_EQ(getChannels24()[12], 2472);
   EXPECT_EQ(getChannels24()[13], 2484);
   // The list jumps from 2532 to 2572 here, so a channel cannot be computed from its index with a
   // fixed step.
   EXPECT_EQ(getChannels25()[7], 2532);
   EXPECT_EQ(getChannels25()[8], 2572);
   EXPECT_EQ(getChannels58()[19], 5745);
   EXPECT_EQ(getChannels58()[26], 5885);
   // Every channel lies in its own band.
   for ( int i = 0; i < 20; i++ )
      EXPECT_EQ(getBand(getChannels23()[i]), 1);
   for ( int i = 0; i < 14; i++ )
      EXPECT_EQ(getBand(getChannels24()[i]), 2);
   for ( int i = 0; i < 16; i++ )
      EXPECT_EQ(getBand(getChannels25()[i]), 4);
   for ( int i = 0; i < 27; i++ )
      EXPECT_EQ(getBand(getChannels58()[i]), 8);
}

TEST(RadioBands, SupportedChannels)
{
   int out[128];
   // The four tables hold 20 + 14 + 16 + 27 = 77 channels; with the second argument set, a -1
   // follows each band, which gives 81.
   EXPECT_EQ(getSupportedChannels(15, 1, out, 128), 81);
   EXPECT_EQ(getSupportedChannels(15, 0, out, 128), 77);

   // Mask 9 is bands 1 and 8: 20 channels, -1, 27 channels, -1, so 49 entries with separators at
   // 20 and 48.
   ASSERT_EQ(getSupportedChannels(9, 1, out, 100), 49);
   EXPECT_EQ(out[0], 2312);
   EXPECT_EQ(out[19], 2407);
   EXPECT_EQ(out[20], -1);
   EXPECT_EQ(out[21], 5180);
   EXPECT_EQ(out[47], 5885);
   EXPECT_EQ(out[48], -1);

   // No room for the separator.
   out[14] = 12345;
   EXPECT_EQ(getSupportedChannels(2, 1, out, 14), 14);
   EXPECT_EQ(out[13], 2484);
   EXPECT_EQ(out[14], 12345);

   std::vector<int> five(6, 0);
   // A full array ends the copy in the middle of a band; the sixth element shows that nothing is
   // written past the limit.
   EXPECT_EQ(getSupportedChannels(15, 0, five.data(), 5), 5);
   EXPECT_EQ(five, (std::vector<int>{2312, 2317, 2322, 2327, 2332, 0}));

   EXPECT_EQ(getSupportedChannels(15, 1, out, 0), 0);
   EXPECT_EQ(getSupportedChannels(15, 1, nullptr, 10), 0);
   EXPECT_EQ(getSupportedChannels(0, 1, out, 10), 0);
}

TEST(RadioRates, LegacyAndMcs)
{
   // This must stop the test on failure, because the next line reads nine entries through the
   // pointer.
   ASSERT_EQ(getDataRatesCount(), 9);
   std::vector<int> rates(getDataRates(), getDataRates() + 9);
   EXPECT_EQ(rates, (std::vector<int>{2, 6, 9, 12, 18, 24, 36, 48, 54}));
   int expected[] = {6, 13, 19, 26, 39, 52, 58, 58, 58};
   for ( int i = 0; i < 9; i++ )
      EXPECT_EQ(getMCSRate(i), expected[i]) << i;
   EXPECT_EQ(getMCSRate(-1), 58);
}

TEST(Version, Text)
{
   // The high byte is the major number. A low byte under 10 is the minor number itself; from 10
   // up, its tens are the minor number and non-zero units a third part: 0x0F is 15 and gives
   // ".1.5", 0x64 is 100 and gives ".10".
   struct
   {
      u32 version;
      const char* text;
   } cases[] = {{0x070A, "7.1"}, {0x070F, "7.1.5"}, {0x0700, "7.0"},   {0x0A05, "10.5"},
                {0x0714, "7.2"}, {0x0764, "7.10"},  {0x070B, "7.1.1"}, {0x0705, "7.5"}};
   for ( auto& c : cases )
   {
      char out[32];
      getSystemVersionString(out, c.version);
      EXPECT_STREQ(out, c.text) << std::hex << c.version;
   }
   getSystemVersionString(nullptr, 0x0700);
}

} // namespace
