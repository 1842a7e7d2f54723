#include <zarn/base.h>

#include <gtest/gtest.h>
#if defined(ZARN_TEST_WITH_ZLIB)
#include <zlib.h>
#endif

#include <vector>

namespace {

// The definition: reflected polynomial 0xEDB88320, one bit at a time.
uint32_t referenceCrc32(const uint8_t* p, size_t n)
{
   uint32_t crc = 0xFFFFFFFFu;
   for ( size_t i = 0; i < n; i++ )
   {
      crc ^= p[i];
      for ( int k = 0; k < 8; k++ )
         crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
   }
   // With n = 0 the two inversions cancel and the result is 0.
   return crc ^ 0xFFFFFFFFu;
}

std::vector<uint8_t> noise(size_t size)
{
   std::vector<uint8_t> buffer(size);
   // The xorshift state must start nonzero: from 0 it would stay 0 and yield only zero bytes.
   uint32_t x = 2463534242u;
   for ( auto& b : buffer )
   {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      b = (uint8_t)x;
   }
   return buffer;
}

TEST(Crc32, CheckValueAndEmpty)
{
   EXPECT_EQ(0xCBF43926u, base_compute_crc32((const uint8_t*)"123456789", 9));
   EXPECT_EQ(0u, base_compute_crc32((const uint8_t*)"x", 0));
   // One byte and a run of zeros, against published values of the standard CRC-32.
   EXPECT_EQ(0xE8B7BE43u, base_compute_crc32((const uint8_t*)"a", 1));
   const std::vector<uint8_t> zeros(32, 0);
   EXPECT_EQ(0x190A55ADu, base_compute_crc32(zeros.data(), 32));
}

TEST(Crc32, TableIsTheReflectedPolynomialTable)
{
   for ( uint32_t i = 0; i < 256; i++ )
   {
      // Entry i is i after eight shift steps, without the inversions: 128 reaches 1 after seven,
      // and the eighth gives 0xEDB88320.
      uint32_t c = i;
      for ( int k = 0; k < 8; k++ )
         c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
      ASSERT_EQ(c, crc32_table[i]) << i;
   }
}

// Lengths 0-1100 at every alignment modulo 16 cover the byte, 8-byte and 16/64/256-byte
// folding paths and all their tails; a few large sizes cover long folding runs.
TEST(Crc32, MatchesReferenceAtEveryLengthAndAlignment)
{
   // The 16 spare bytes keep the shifted starts inside the buffer: the furthest read ends at 3 +
   // 70000 = 70003 of 70016.
   std::vector<uint8_t> buffer = noise(70000 + 16);
   for ( size_t align = 0; align < 16; align++ )
   {
      for ( size_t n = 0; n <= 1100; n++ )
      {
         const uint8_t* p = buffer.data() + align;
         uint32_t expected = (n == 0) ? 0u : referenceCrc32(p, n);
         ASSERT_EQ(expected, base_compute_crc32(p, (int)n)) << "length " << n << " alignment " << align;
#if defined(ZARN_TEST_WITH_ZLIB)
         if ( n > 0 )
         {
            ASSERT_EQ((uint32_t)crc32(0L, p, (uInt)n), base_compute_crc32(p, (int)n)) << n << " " << align;
         }
#endif
      }
   }
   for ( size_t n : {1250, 4096, 65535, 65536, 65537, 70000} )
   {
      ASSERT_EQ(referenceCrc32(buffer.data() + 3, n), base_compute_crc32(buffer.data() + 3, (int)n)) << n;
#if defined(ZARN_TEST_WITH_ZLIB)
      ASSERT_EQ((uint32_t)crc32(0L, buffer.data() + 3, (uInt)n), base_compute_crc32(buffer.data() + 3, (int)n));
#endif
   }
}

TEST(Crc32, AllZeroAndAllOnesBuffers)
{
   // Zero bytes leave the register to its starting value alone, so a lost 0xFFFFFFFF start shows
   // here.
   for ( uint8_t fill : {(uint8_t)0x00, (uint8_t)0xFF} )
   {
      std::vector<uint8_t> buffer(4096, fill);
      for ( size_t n : {1, 63, 64, 65, 127, 128, 1000, 4096} )
         ASSERT_EQ(referenceCrc32(buffer.data(), n), base_compute_crc32(buffer.data(), (int)n)) << n;
   }
}

} // namespace
