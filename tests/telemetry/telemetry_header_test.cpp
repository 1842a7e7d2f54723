// Extended telemetry header: reset values and the conversion from the regular record,
// checked byte by byte against the wire tables.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <vector>

#include "core/byte_order.h"
#include <zarn/radiopackets2.h>

namespace {

constexpr int kKept = -1; // the byte keeps what it held

struct ByteRange
{
   int offset;
   int count;
   int value; // a byte value, or kKept
};

// Reset table: everything not listed here is handled by the flags check.
const ByteRange kResetRanges[] = {
   {2, 1, kKept},  // version
   {3, 4, 0},      // vehicle id
   {7, 1, 0},      // vehicle type
   {8, 1, 0},      // first byte of the name
   {9, 15, kKept}, // rest of the name
   {24, 8, kKept}, // radio frequencies
   {32, 8, 0},     {40, 10, 0}, {50, 2, 0}, {52, 3, kKept}, {55, 3, 0}, {58, 3, 0xFE}, {61, 4, 0},
};

std::vector<uint8_t> patternImage(uint8_t seed)
{
   std::vector<uint8_t> image(sizeof(t_packet_header_zarn_telemetry_extended));
   for ( size_t i = 0; i < image.size(); i++ )
      image[i] = (uint8_t)(seed + 37 * i);
   return image;
}

TEST(TelemetryExtended, ResetWritesTheResetTableAndKeepsTheRest)
{
   for ( uint8_t seed : {(uint8_t)0x00, (uint8_t)0x5A, (uint8_t)0xFF} )
   {
      SCOPED_TRACE(seed);
      std::vector<uint8_t> before = patternImage(seed);
      before[0] = 0xFF;
      before[1] = 0xFF;
      // Kept out of a byte buffer with no alignment: the record is byte-aligned.
      std::vector<uint8_t> image(before.size() + 1);
      memcpy(image.data() + 1, before.data(), before.size());
      packet_header_zarn_telemetry_extended_reset((t_packet_header_zarn_telemetry_extended*)(image.data() + 1));
      const uint8_t* after = image.data() + 1;

      EXPECT_EQ(0xFE7F, load_le16(after));
      int covered = 2;
      for ( const ByteRange& r : kResetRanges )
         for ( int i = r.offset; i < r.offset + r.count; i++, covered++ )
            EXPECT_EQ((r.value == kKept) ? before[i] : r.value, after[i]) << "byte " << i;
      EXPECT_EQ((int)sizeof(t_packet_header_zarn_telemetry_extended), covered);
   }
}

TEST(TelemetryExtended, ResetClearsOnlyFlagBits7And8)
{
   const struct
   {
      uint16_t in, out;
   } cases[] = {{0xFFFF, 0xFE7F}, {0x0180, 0x0000}, {0x0008, 0x0008}, {0x0100, 0x0000}, {0x007F, 0x007F}};
   for ( const auto& c : cases )
   {
      t_packet_header_zarn_telemetry_extended header;
      memset(&header, 0, sizeof(header));
      header.flags = c.in;
      packet_header_zarn_telemetry_extended_reset(&header);
      EXPECT_EQ(c.out, header.flags) << std::hex << c.in;
   }
   packet_header_zarn_telemetry_extended_reset(nullptr);
}

// Regular record with distinct bytes everywhere (name bytes 23-38 all non-zero).
std::vector<uint8_t> regularImage()
{
   std::vector<uint8_t> regular(sizeof(data_packet_zarn_telemetry));
   for ( size_t i = 0; i < regular.size(); i++ )
      regular[i] = (uint8_t)(0x30 + i);
   regular[45] = 0xFF;
   return regular;
}

struct ConvertedByte
{
   int offset;
   int count;
   int fromRegular; // source offset in the regular record, or -1 for value
   int value;
};

const ConvertedByte kConversion[] = {
   {2, 1, 46, 0},  // version
   {3, 4, 39, 0},  // vehicle id
   {7, 1, 43, 0},  // vehicle type
   {8, 15, 23, 0}, // first 15 name characters
   {23, 1, -1, 0}, // name terminator
   {24, 8, 0, 0},  // radio frequencies
   {32, 8, 8, 0},  {40, 10, -1, 0}, {50, 1, 16, 0}, {51, 1, 17, 0},    {52, 2, 18, 0}, {54, 1, 20, 0},
   {55, 1, 44, 0}, {56, 1, 21, 0},  {57, 1, 22, 0}, {58, 3, -1, 0xFF}, {61, 4, -1, 0},
};

TEST(TelemetryExtended, ConversionFillsEveryByteFromTheRegularRecord)
{
   const std::vector<uint8_t> regular = regularImage();
   for ( uint8_t garbage : {(uint8_t)0x00, (uint8_t)0xAA, (uint8_t)0xFE} )
   {
      SCOPED_TRACE(garbage);
      std::vector<uint8_t> image(sizeof(t_packet_header_zarn_telemetry_extended), garbage);
      packet_header_zarn_telemetry_extended_from_regular((t_packet_header_zarn_telemetry_extended*)image.data(),
                                                         (const data_packet_zarn_telemetry*)regular.data());
      EXPECT_EQ(0x007F, load_le16(image.data())) << "flag byte 0xFF loses bit 7, high byte 0";
      int covered = 2;
      for ( const ConvertedByte& c : kConversion )
         for ( int i = 0; i < c.count; i++, covered++ )
         {
            const int expected = (c.fromRegular < 0) ? c.value : regular[c.fromRegular + i];
            EXPECT_EQ(expected, image[c.offset + i]) << "byte " << c.offset + i;
         }
      EXPECT_EQ((int)image.size(), covered);
   }
}

TEST(TelemetryExtended, ConversionCutsTheNameAtItsTerminatorAndPadsWithZeros)
{
   const struct
   {
      const char* name;
      const char* expected;
   } cases[] = {
      {"", ""}, {"Kite", "Kite"}, {"FifteenCharName", "FifteenCharName"}, {"SixteenCharNames", "SixteenCharName"}};
   for ( const auto& c : cases )
   {
      std::vector<uint8_t> regular = regularImage();
      memset(regular.data() + 23, 'x', 16); // garbage after the terminator must not come over
      memcpy(regular.data() + 23, c.name, strlen(c.name));
      if ( strlen(c.name) < 16 )
         regular[23 + strlen(c.name)] = 0;
      t_packet_header_zarn_telemetry_extended header;
      memset(&header, 0x55, sizeof(header));
      packet_header_zarn_telemetry_extended_from_regular(&header, (const data_packet_zarn_telemetry*)regular.data());

      char expected[16] = {0};
      memcpy(expected, c.expected, strlen(c.expected));
      EXPECT_EQ(0, memcmp(expected, header.vehicle_name, 16)) << c.name;
   }
}

TEST(TelemetryExtended, ConversionWithANullPointerChangesNothing)
{
   const std::vector<uint8_t> regular = regularImage();
   std::vector<uint8_t> image(sizeof(t_packet_header_zarn_telemetry_extended), 0x77);
   const std::vector<uint8_t> before = image;
   packet_header_zarn_telemetry_extended_from_regular((t_packet_header_zarn_telemetry_extended*)image.data(), nullptr);
   packet_header_zarn_telemetry_extended_from_regular(nullptr, (const data_packet_zarn_telemetry*)regular.data());
   EXPECT_EQ(before, image);
}

} // namespace
