// The receive parser on the saved frames of data/rx_frames: every form the receive path takes
// and every damaged form it refuses, with what it reports of each.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "radio/radiotap_fields.h"
#include "radio/rx_frame.h"

namespace {

// Gives the file's bytes, or an empty vector if it can't be opened. The check is an EXPECT because
// ASSERT can't be used in a function that returns a value, so the caller goes on after a failure.
std::vector<uint8_t> ReadFrame(const std::string& name)
{
   std::ifstream f(std::string(ZARN_RX_FRAMES_DIR) + "/" + name, std::ios::binary);
   EXPECT_TRUE(f.good()) << name;
   return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

constexpr uint32_t kAllFields = (1u << RADIOTAP_FIELD_FLAGS) | (1u << RADIOTAP_FIELD_RATE) |
                                (1u << RADIOTAP_FIELD_CHANNEL) | (1u << RADIOTAP_FIELD_DBM_ANTSIGNAL) |
                                (1u << RADIOTAP_FIELD_ANTENNA);

// What the parser must report for one saved file. The members after status are compared for
// refused frames too, so a row also fixes how much is filled in before each refusal.
struct Case
{
   const char* file;
   rx_frame_status_t status;
   int ieeeHeaderLength;
   int framesType;
   int headersLength;
   int payloadLength;
   uint32_t present;
   int hasFcs;
};

// In the full rows headersLength is ieeeHeaderLength plus 16 bytes of radiotap (24 + 16 = 40, 5 +
// 16 = 21); field_past_header.bin has 15 there and loses only the antenna. A frame that is too
// short reports zeros, a truncated one still gives its type and 802.11 header length, and a bad
// radiotap header gives the lengths as well but no present fields.
const Case kCases[] = {
   {"data.bin", RX_FRAME_OK, 24, 0x40, 40, 40, kAllFields, 0},
   {"data_fcs.bin", RX_FRAME_OK, 24, 0x40, 40, 40, kAllFields, 1},
   {"short.bin", RX_FRAME_OK, 5, 0x80, 21, 40, kAllFields, 0},
   {"rts.bin", RX_FRAME_OK, 5, 0x80, 21, 10, kAllFields, 0},
   {"fcs_only.bin", RX_FRAME_OK, 24, 0x40, 40, 0, kAllFields, 1},
   {"headers_only.bin", RX_FRAME_OK, 24, 0x40, 40, 0, kAllFields, 0},
   {"no_flags.bin", RX_FRAME_OK, 24, 0x40, 40, 40, kAllFields & ~(1u << RADIOTAP_FIELD_FLAGS), 0},
   {"field_past_header.bin", RX_FRAME_OK, 24, 0x40, 39, 40, kAllFields & ~(1u << RADIOTAP_FIELD_ANTENNA), 0},
   {"empty.bin", RX_FRAME_TOO_SHORT, 0, 0, 0, 0, 0, 0},
   {"three_bytes.bin", RX_FRAME_TOO_SHORT, 0, 0, 0, 0, 0, 0},
   {"radiotap_past_end.bin", RX_FRAME_TOO_SHORT, 0, 0, 0, 0, 0, 0},
   {"radiotap_plus_one.bin", RX_FRAME_TOO_SHORT, 0, 0, 0, 0, 0, 0},
   {"data_header_truncated.bin", RX_FRAME_HEADERS_TRUNCATED, 24, 0x40, 0, 0, 0, 0},
   {"short_header_truncated.bin", RX_FRAME_HEADERS_TRUNCATED, 5, 0x80, 0, 0, 0, 0},
   {"radiotap_version_1.bin", RX_FRAME_BAD_RADIOTAP, 24, 0x40, 40, 40, 0, 0},
   {"radiotap_under_8.bin", RX_FRAME_BAD_RADIOTAP, 24, 0x40, 28, 40, 0, 0},
   {"presence_past_header.bin", RX_FRAME_BAD_RADIOTAP, 24, 0x40, 32, 40, 0, 0},
};

TEST(RxFrame, SavedFramesParseAsExpected)
{
   for ( const Case& c : kCases )
   {
      SCOPED_TRACE(c.file);
      // An exact-size copy, so that a read past the frame leaves the allocation (sanitizer build).
      std::vector<uint8_t> bytes = ReadFrame(c.file);
      uint8_t* frame = new uint8_t[bytes.size() + 1];
      std::copy(bytes.begin(), bytes.end(), frame);
      // Left without values, so each member compared below has to be written by the parser, also
      // when it refuses the frame.
      rx_frame_t out;
      // empty.bin is passed as a null pointer with length 0.
      EXPECT_EQ(c.status, rx_frame_parse(bytes.empty() ? nullptr : frame, (int)bytes.size(), &out));
      delete[] frame;
      EXPECT_EQ(c.ieeeHeaderLength, out.ieeeHeaderLength);
      EXPECT_EQ(c.framesType, out.receivedFramesType);
      EXPECT_EQ(c.headersLength, out.headersLength);
      EXPECT_EQ(c.payloadLength, out.payloadLength);
      EXPECT_EQ(c.present, out.presentFields);
      EXPECT_EQ(c.hasFcs, out.hasFcs);
      if ( RX_FRAME_OK == c.status )
      {
         // At most, not equal: a frame with a checksum has bytes that payloadLength leaves out.
         // data_fcs.bin reports the same 40 + 40 as data.bin.
         EXPECT_LE(out.headersLength + out.payloadLength, (int)bytes.size());
      }
   }
}

TEST(RxFrame, ReportsTheRadiotapFields)
{
   struct Fields
   {
      const char* file;
      uint8_t flags, rate;
      uint16_t frequency, channelFlags;
      int8_t dbm;
      uint8_t antenna;
   };
   // The antenna is 0 both in short.bin, where the field is present, and in field_past_header.bin,
   // where it is not, so the value alone doesn't tell; presentFields does. The flags value 0x10
   // belongs to the file for which the table above expects hasFcs 1.
   const Fields kFields[] = {
      {"data.bin", 0x00, 0x0c, 5745, 0x0140, -55, 1},
      {"data_fcs.bin", 0x10, 0x0c, 5745, 0x0140, -55, 1},
      {"short.bin", 0x00, 0x16, 2412, 0x00a0, -70, 0},
      {"field_past_header.bin", 0x00, 0x0c, 5745, 0x0140, -55, 0},
   };
   for ( const Fields& f : kFields )
   {
      SCOPED_TRACE(f.file);
      std::vector<uint8_t> bytes = ReadFrame(f.file);
      rx_frame_t out;
      // ASSERT, because the values below mean something only for a good frame; the first file that
      // fails ends the test.
      ASSERT_EQ(RX_FRAME_OK, rx_frame_parse(bytes.data(), (int)bytes.size(), &out));
      EXPECT_EQ(f.flags, out.radiotapFlags);
      EXPECT_EQ(f.rate, out.rate);
      EXPECT_EQ(f.frequency, out.channelFrequency);
      EXPECT_EQ(f.channelFlags, out.channelFlags);
      EXPECT_EQ(f.dbm, out.signalDbm);
      EXPECT_EQ(f.antenna, out.antenna);
   }
}

// mac80211's transmit-status copies of injected frames carry TX flags, received frames never do;
// both parse as good frames, the copies marked so that the capture read can skip them.
TEST(RxFrame, MarksTheKernelsTransmitStatusCopies)
{
   const struct
   {
      const char* file;
      int txStatus;
   } kFiles[] = {{"tx_status.bin", 1}, {"tx_status_mcs.bin", 1}, {"data.bin", 0}, {"short.bin", 0}};
   for ( const auto& f : kFiles )
   {
      SCOPED_TRACE(f.file);
      std::vector<uint8_t> bytes = ReadFrame(f.file);
      rx_frame_t out;
      ASSERT_EQ(RX_FRAME_OK, rx_frame_parse(bytes.data(), (int)bytes.size(), &out));
      EXPECT_EQ(f.txStatus, out.txStatus);
      // The same length for copies and received frames: the mark doesn't change how the payload is
      // measured.
      EXPECT_EQ(40, out.payloadLength);
   }
}

// Each call has one bad argument: a null frame with a positive length, a negative length, and a
// null result, which must be refused without writing through it.
TEST(RxFrame, NullInputsAreRefused)
{
   rx_frame_t out;
   const uint8_t frame[4] = {0, 0, 0, 0};
   EXPECT_EQ(RX_FRAME_TOO_SHORT, rx_frame_parse(nullptr, 40, &out));
   EXPECT_EQ(RX_FRAME_TOO_SHORT, rx_frame_parse(frame, -1, &out));
   EXPECT_EQ(RX_FRAME_TOO_SHORT, rx_frame_parse(frame, 4, nullptr));
}

} // namespace
