// CRC-32 (reflected polynomial 0xEDB88320) of the base library: the table and the fast paths.
#include <zarn/base.h>
#include "core/byte_order.h"

#include <stddef.h>
#include <stdint.h>
#include <string.h>

// Processor instructions for the CRC-32, chosen at run time: carry-less multiplication on x86,
// the CRC32 instructions of ARMv8 cores (Pi 3 and 4) running 32-bit code.
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define ZARN_CRC32_CLMUL 1
#endif
#if defined(__arm__) && defined(__linux__) && defined(__GNUC__) && !defined(__clang__)
#include <sys/auxv.h>
#define ZARN_CRC32_ARMV8 1
#ifndef HWCAP2_CRC32
#define HWCAP2_CRC32 (1 << 4)
#endif
#endif

extern "C" {
// Reflected CRC-32 polynomial 0xEDB88320: entry i is i run through eight
// shift-right-and-conditional-xor steps.
const u32 crc32_table[256] = {
   0x00000000, 0x77073096, 0xEE0E612C, 0x990951BA, 0x076DC419, 0x706AF48F, 0xE963A535, 0x9E6495A3, 0x0EDB8832,
   0x79DCB8A4, 0xE0D5E91E, 0x97D2D988, 0x09B64C2B, 0x7EB17CBD, 0xE7B82D07, 0x90BF1D91, 0x1DB71064, 0x6AB020F2,
   0xF3B97148, 0x84BE41DE, 0x1ADAD47D, 0x6DDDE4EB, 0xF4D4B551, 0x83D385C7, 0x136C9856, 0x646BA8C0, 0xFD62F97A,
   0x8A65C9EC, 0x14015C4F, 0x63066CD9, 0xFA0F3D63, 0x8D080DF5, 0x3B6E20C8, 0x4C69105E, 0xD56041E4, 0xA2677172,
   0x3C03E4D1, 0x4B04D447, 0xD20D85FD, 0xA50AB56B, 0x35B5A8FA, 0x42B2986C, 0xDBBBC9D6, 0xACBCF940, 0x32D86CE3,
   0x45DF5C75, 0xDCD60DCF, 0xABD13D59, 0x26D930AC, 0x51DE003A, 0xC8D75180, 0xBFD06116, 0x21B4F4B5, 0x56B3C423,
   0xCFBA9599, 0xB8BDA50F, 0x2802B89E, 0x5F058808, 0xC60CD9B2, 0xB10BE924, 0x2F6F7C87, 0x58684C11, 0xC1611DAB,
   0xB6662D3D, 0x76DC4190, 0x01DB7106, 0x98D220BC, 0xEFD5102A, 0x71B18589, 0x06B6B51F, 0x9FBFE4A5, 0xE8B8D433,
   0x7807C9A2, 0x0F00F934, 0x9609A88E, 0xE10E9818, 0x7F6A0DBB, 0x086D3D2D, 0x91646C97, 0xE6635C01, 0x6B6B51F4,
   0x1C6C6162, 0x856530D8, 0xF262004E, 0x6C0695ED, 0x1B01A57B, 0x8208F4C1, 0xF50FC457, 0x65B0D9C6, 0x12B7E950,
   0x8BBEB8EA, 0xFCB9887C, 0x62DD1DDF, 0x15DA2D49, 0x8CD37CF3, 0xFBD44C65, 0x4DB26158, 0x3AB551CE, 0xA3BC0074,
   0xD4BB30E2, 0x4ADFA541, 0x3DD895D7, 0xA4D1C46D, 0xD3D6F4FB, 0x4369E96A, 0x346ED9FC, 0xAD678846, 0xDA60B8D0,
   0x44042D73, 0x33031DE5, 0xAA0A4C5F, 0xDD0D7CC9, 0x5005713C, 0x270241AA, 0xBE0B1010, 0xC90C2086, 0x5768B525,
   0x206F85B3, 0xB966D409, 0xCE61E49F, 0x5EDEF90E, 0x29D9C998, 0xB0D09822, 0xC7D7A8B4, 0x59B33D17, 0x2EB40D81,
   0xB7BD5C3B, 0xC0BA6CAD, 0xEDB88320, 0x9ABFB3B6, 0x03B6E20C, 0x74B1D29A, 0xEAD54739, 0x9DD277AF, 0x04DB2615,
   0x73DC1683, 0xE3630B12, 0x94643B84, 0x0D6D6A3E, 0x7A6A5AA8, 0xE40ECF0B, 0x9309FF9D, 0x0A00AE27, 0x7D079EB1,
   0xF00F9344, 0x8708A3D2, 0x1E01F268, 0x6906C2FE, 0xF762575D, 0x806567CB, 0x196C3671, 0x6E6B06E7, 0xFED41B76,
   0x89D32BE0, 0x10DA7A5A, 0x67DD4ACC, 0xF9B9DF6F, 0x8EBEEFF9, 0x17B7BE43, 0x60B08ED5, 0xD6D6A3E8, 0xA1D1937E,
   0x38D8C2C4, 0x4FDFF252, 0xD1BB67F1, 0xA6BC5767, 0x3FB506DD, 0x48B2364B, 0xD80D2BDA, 0xAF0A1B4C, 0x36034AF6,
   0x41047A60, 0xDF60EFC3, 0xA867DF55, 0x316E8EEF, 0x4669BE79, 0xCB61B38C, 0xBC66831A, 0x256FD2A0, 0x5268E236,
   0xCC0C7795, 0xBB0B4703, 0x220216B9, 0x5505262F, 0xC5BA3BBE, 0xB2BD0B28, 0x2BB45A92, 0x5CB36A04, 0xC2D7FFA7,
   0xB5D0CF31, 0x2CD99E8B, 0x5BDEAE1D, 0x9B64C2B0, 0xEC63F226, 0x756AA39C, 0x026D930A, 0x9C0906A9, 0xEB0E363F,
   0x72076785, 0x05005713, 0x95BF4A82, 0xE2B87A14, 0x7BB12BAE, 0x0CB61B38, 0x92D28E9B, 0xE5D5BE0D, 0x7CDCEFB7,
   0x0BDBDF21, 0x86D3D2D4, 0xF1D4E242, 0x68DDB3F8, 0x1FDA836E, 0x81BE16CD, 0xF6B9265B, 0x6FB077E1, 0x18B74777,
   0x88085AE6, 0xFF0F6A70, 0x66063BCA, 0x11010B5C, 0x8F659EFF, 0xF862AE69, 0x616BFFD3, 0x166CCF45, 0xA00AE278,
   0xD70DD2EE, 0x4E048354, 0x3903B3C2, 0xA7672661, 0xD06016F7, 0x4969474D, 0x3E6E77DB, 0xAED16A4A, 0xD9D65ADC,
   0x40DF0B66, 0x37D83BF0, 0xA9BCAE53, 0xDEBB9EC5, 0x47B2CF7F, 0x30B5FFE9, 0xBDBDF21C, 0xCABAC28A, 0x53B39330,
   0x24B4A3A6, 0xBAD03605, 0xCDD70693, 0x54DE5729, 0x23D967BF, 0xB3667A2E, 0xC4614AB8, 0x5D681B02, 0x2A6F2B94,
   0xB40BBE37, 0xC30C8EA1, 0x5A05DF1B, 0x2D02EF8D,
};
}

// ---------------------------------------------------------------------------------------
// CRC-32 fast paths, all derived from crc32_table and giving its results exactly: slicing-by-8
// everywhere, carry-less multiplication folding from 16 bytes on x86 processors with AVX (and
// 512-bit folding where VPCLMULQDQ is there), the CRC32 instructions on ARMv8.

// Slicing-by-8: s_uCrc32Slices[k][i] is the CRC register change of byte i followed by k
// zero bytes; slice 0 is crc32_table itself. Built once at start-up; until then (static
// constructors of other files) the byte-wise loop is used.
static uint32_t s_uCrc32Slices[8][256];
static int s_bCrc32SlicesReady = 0;
#if defined(ZARN_CRC32_CLMUL)
static int s_bCrc32UseClmul = 0;
static int s_bCrc32UseAvx512 = 0;
#endif
#if defined(ZARN_CRC32_ARMV8)
static int s_bCrc32UseArmv8 = 0;
#endif

static void _crc32_init_fast_paths()
{
   for ( int i = 0; i < 256; i++ )
      s_uCrc32Slices[0][i] = crc32_table[i];
   for ( int k = 1; k < 8; k++ )
   {
      for ( int i = 0; i < 256; i++ )
      {
         uint32_t previous = s_uCrc32Slices[k - 1][i];
         s_uCrc32Slices[k][i] = (previous >> 8) ^ crc32_table[previous & 0xFF];
      }
   }
#if defined(ZARN_CRC32_CLMUL)
   __builtin_cpu_init();
   s_bCrc32UseClmul = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("avx");
   s_bCrc32UseAvx512 = s_bCrc32UseClmul && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
                       __builtin_cpu_supports("vpclmulqdq");
#endif
#if defined(ZARN_CRC32_ARMV8)
   s_bCrc32UseArmv8 = (0 != (getauxval(AT_HWCAP2) & HWCAP2_CRC32));
#endif
   s_bCrc32SlicesReady = 1;
}

namespace {
struct Crc32FastPathsInit
{
   Crc32FastPathsInit() { _crc32_init_fast_paths(); }
} s_Crc32FastPathsInit;
} // namespace

static inline uint32_t _crc32_bytes(uint32_t crc, const uint8_t* p, size_t count)
{
   while ( count-- )
      crc = crc32_table[(crc ^ *p++) & 0xFF] ^ (crc >> 8);
   return crc;
}

static uint32_t _crc32_slice8(uint32_t crc, const uint8_t* p, size_t count)
{
   const uint32_t(*t)[256] = s_uCrc32Slices;
   while ( count >= 8 )
   {
      uint32_t one = load_le32(p) ^ crc;
      uint32_t two = load_le32(p + 4);
      crc = t[7][one & 0xFF] ^ t[6][(one >> 8) & 0xFF] ^ t[5][(one >> 16) & 0xFF] ^ t[4][one >> 24] ^ t[3][two & 0xFF] ^
            t[2][(two >> 8) & 0xFF] ^ t[1][(two >> 16) & 0xFF] ^ t[0][two >> 24];
      p += 8;
      count -= 8;
   }
   return _crc32_bytes(crc, p, count);
}

#if defined(ZARN_CRC32_CLMUL)
// Folding with carry-less multiplication. A 128-bit lane D bits ahead of the data it is
// folded onto is multiplied, low half by x^(D+32) mod P and high half by x^(D-32) mod P (in
// the bit-reflected form, shifted left by one), and the products are xored onto that data;
// a Barrett reduction turns the last lane into the 32-bit register. P is the bit-reflected
// CRC-32 polynomial; the constants are for D = 2048 (four 512-bit registers, 256 bytes per
// round), 512, 384, 256 and 128, then x^64 mod P, P and floor(x^64 / P) for the reduction.

// Shuffle masks for a tail of r bytes (1-15): 16 + r selects bytes r..15 of a lane moved to
// the bottom, r selects bytes 0..r-1 moved to the top; 0x80 gives zero bytes.
alignas(16) static const uint8_t s_uCrc32TailShuffle[48] = {
   0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
   0,    1,    2,    3,    4,    5,    6,    7,    8,    9,    10,   11,   12,   13,   14,   15,
   0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80};

// The 128-bit code is compiled for AVX (VEX encoding): legacy SSE code pays a penalty on every
// instruction while another library has left the upper register halves dirty.
#define ZARN_CRC32_SSE_TARGET __attribute__((target("pclmul,avx")))

ZARN_CRC32_SSE_TARGET static inline __m128i _crc32_fold_128(__m128i x, __m128i k)
{
   return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

// The register after the lane x followed by the r bytes (1-15) that end at end: the lane's
// first r bytes are folded onto the last 16 bytes of the data (the rest of the lane and the
// r bytes), read in one load that ends at end.
ZARN_CRC32_SSE_TARGET static inline __m128i _crc32_fold_tail(__m128i x, const uint8_t* end, size_t r, __m128i k128)
{
   const __m128i toTop = _mm_loadu_si128((const __m128i*)(s_uCrc32TailShuffle + r));
   const __m128i toBottom = _mm_loadu_si128((const __m128i*)(s_uCrc32TailShuffle + 16 + r));
   __m128i head = _mm_shuffle_epi8(x, toTop);
   __m128i last = _mm_blendv_epi8(_mm_loadu_si128((const __m128i*)(end - 16)), _mm_shuffle_epi8(x, toBottom), toTop);
   return _mm_xor_si128(_crc32_fold_128(head, k128), last);
}

// 128 -> 64 -> 32 bits.
ZARN_CRC32_SSE_TARGET static inline uint32_t _crc32_reduce(__m128i x1, __m128i k128)
{
   const __m128i k5 = _mm_set_epi64x(0, 0x0163cd6124LL);
   const __m128i poly = _mm_set_epi64x(0x01f7011641LL, 0x01db710641LL);
   const __m128i mask32 = _mm_setr_epi32(~0, 0, ~0, 0);
   __m128i x2 = _mm_clmulepi64_si128(x1, k128, 0x10);
   x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2);
   x2 = _mm_srli_si128(x1, 4);
   x1 = _mm_and_si128(x1, mask32);
   x1 = _mm_xor_si128(_mm_clmulepi64_si128(x1, k5, 0x00), x2);

   x2 = _mm_and_si128(x1, mask32);
   x2 = _mm_clmulepi64_si128(x2, poly, 0x10);
   x2 = _mm_and_si128(x2, mask32);
   x2 = _mm_clmulepi64_si128(x2, poly, 0x00);
   x1 = _mm_xor_si128(x1, x2);
   return (uint32_t)_mm_extract_epi32(x1, 1);
}

// Four 128-bit lanes folded 512 bits ahead, then into one. count: at least 64; returns the
// lane, with *pp and *pCount advanced past whole 64-byte blocks.
ZARN_CRC32_SSE_TARGET static __m128i _crc32_fold_sse(__m128i x1, const uint8_t** pp, size_t* pCount)
{
   const uint8_t* p = *pp;
   size_t count = *pCount;
   const __m128i k512 = _mm_set_epi64x(0x01c6e41596LL, 0x0154442bd4LL);
   const __m128i k128 = _mm_set_epi64x(0x00ccaa009eLL, 0x01751997d0LL);
   __m128i x2 = _mm_loadu_si128((const __m128i*)(p + 0x10));
   __m128i x3 = _mm_loadu_si128((const __m128i*)(p + 0x20));
   __m128i x4 = _mm_loadu_si128((const __m128i*)(p + 0x30));
   p += 64;
   count -= 64;
   while ( count >= 64 )
   {
      x1 = _mm_xor_si128(_crc32_fold_128(x1, k512), _mm_loadu_si128((const __m128i*)(p + 0x00)));
      x2 = _mm_xor_si128(_crc32_fold_128(x2, k512), _mm_loadu_si128((const __m128i*)(p + 0x10)));
      x3 = _mm_xor_si128(_crc32_fold_128(x3, k512), _mm_loadu_si128((const __m128i*)(p + 0x20)));
      x4 = _mm_xor_si128(_crc32_fold_128(x4, k512), _mm_loadu_si128((const __m128i*)(p + 0x30)));
      p += 64;
      count -= 64;
   }
   x1 = _mm_xor_si128(_crc32_fold_128(x1, k128), x2);
   x1 = _mm_xor_si128(_crc32_fold_128(x1, k128), x3);
   x1 = _mm_xor_si128(_crc32_fold_128(x1, k128), x4);
   *pp = p;
   *pCount = count;
   return x1;
}

// The same with four 512-bit registers (VPCLMULQDQ), 256 bytes per round. count: at least 256.
// The first lane of the first register comes in as x1 (the register already xored in).
__attribute__((target("pclmul,avx,avx512f,avx512vl,vpclmulqdq"))) static __m128i
_crc32_fold_avx512(__m128i x1, const uint8_t** pp, size_t* pCount)
{
   const uint8_t* p = *pp;
   size_t count = *pCount;
   const __m512i k2048 = _mm512_set_epi64(0x01322d1430LL, 0x011542778aLL, 0x01322d1430LL, 0x011542778aLL,
                                          0x01322d1430LL, 0x011542778aLL, 0x01322d1430LL, 0x011542778aLL);
   const __m512i k512 = _mm512_set_epi64(0x01c6e41596LL, 0x0154442bd4LL, 0x01c6e41596LL, 0x0154442bd4LL, 0x01c6e41596LL,
                                         0x0154442bd4LL, 0x01c6e41596LL, 0x0154442bd4LL);
   __m512i z0 = _mm512_inserti32x4(_mm512_loadu_si512((const void*)p), x1, 0);
   __m512i z1 = _mm512_loadu_si512((const void*)(p + 64));
   __m512i z2 = _mm512_loadu_si512((const void*)(p + 128));
   __m512i z3 = _mm512_loadu_si512((const void*)(p + 192));
   p += 256;
   count -= 256;
#define ZARN_CRC32_FOLD512(z, k, data)                                                                                 \
   _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(z, k, 0x00), _mm512_clmulepi64_epi128(z, k, 0x11), data, 0x96)
   while ( count >= 256 )
   {
      z0 = ZARN_CRC32_FOLD512(z0, k2048, _mm512_loadu_si512((const void*)p));
      z1 = ZARN_CRC32_FOLD512(z1, k2048, _mm512_loadu_si512((const void*)(p + 64)));
      z2 = ZARN_CRC32_FOLD512(z2, k2048, _mm512_loadu_si512((const void*)(p + 128)));
      z3 = ZARN_CRC32_FOLD512(z3, k2048, _mm512_loadu_si512((const void*)(p + 192)));
      p += 256;
      count -= 256;
   }
   z0 = ZARN_CRC32_FOLD512(z0, k512, z1);
   z0 = ZARN_CRC32_FOLD512(z0, k512, z2);
   z0 = ZARN_CRC32_FOLD512(z0, k512, z3);
   while ( count >= 64 )
   {
      z0 = ZARN_CRC32_FOLD512(z0, k512, _mm512_loadu_si512((const void*)p));
      p += 64;
      count -= 64;
   }
   // Lanes 0-2 folded 384, 256 and 128 bits onto lane 3.
   const __m512i kLanes = _mm512_set_epi64(0, 0, 0x00ccaa009eLL, 0x01751997d0LL, 0x015a546366LL, 0x00f1da05aaLL,
                                           0x0174359406LL, 0x003db1ecdcLL);
   __m512i folded =
      _mm512_xor_si512(_mm512_clmulepi64_epi128(z0, kLanes, 0x00), _mm512_clmulepi64_epi128(z0, kLanes, 0x11));
   __m128i lane3 = _mm512_maskz_extracti32x4_epi32(0xF, z0, 3);
   __m128i sum =
      _mm_xor_si128(_mm512_maskz_extracti32x4_epi32(0xF, folded, 0), _mm512_maskz_extracti32x4_epi32(0xF, folded, 1));
   sum = _mm_ternarylogic_epi64(sum, _mm512_maskz_extracti32x4_epi32(0xF, folded, 2), lane3, 0x96);
#undef ZARN_CRC32_FOLD512
   *pp = p;
   *pCount = count;
   return sum;
}

// count: at least 16. Returns the register after those bytes.
ZARN_CRC32_SSE_TARGET static uint32_t _crc32_clmul(uint32_t crc, const uint8_t* p, size_t count)
{
   const __m128i k128 = _mm_set_epi64x(0x00ccaa009eLL, 0x01751997d0LL);
   const uint8_t* end = p + count;
   __m128i x1 = _mm_xor_si128(_mm_loadu_si128((const __m128i*)p), _mm_cvtsi32_si128((int)crc));
   if ( count >= 256 && s_bCrc32UseAvx512 )
      x1 = _crc32_fold_avx512(x1, &p, &count);
   else if ( count >= 64 )
      x1 = _crc32_fold_sse(x1, &p, &count);
   else
   {
      p += 16;
      count -= 16;
   }
   while ( count >= 16 )
   {
      x1 = _mm_xor_si128(_crc32_fold_128(x1, k128), _mm_loadu_si128((const __m128i*)p));
      p += 16;
      count -= 16;
   }
   if ( count > 0 )
      x1 = _crc32_fold_tail(x1, end, count, k128);
   return _crc32_reduce(x1, k128);
}
#endif

#if defined(ZARN_CRC32_ARMV8)
// The ARMv8 CRC32 instructions use the same bit-reflected polynomial as crc32_table (the
// register is kept un-inverted, as here). Only called when the processor reports them.
#pragma GCC push_options
#pragma GCC target("arch=armv8-a+crc+simd")
static uint32_t _crc32_armv8(uint32_t crc, const uint8_t* p, size_t count)
{
   while ( count >= 8 )
   {
      uint32_t one, two;
      memcpy(&one, p, 4);
      memcpy(&two, p + 4, 4);
      crc = __builtin_arm_crc32w(crc, one);
      crc = __builtin_arm_crc32w(crc, two);
      p += 8;
      count -= 8;
   }
   while ( count-- )
      crc = __builtin_arm_crc32b(crc, *p++);
   return crc;
}
#pragma GCC pop_options
#endif

static uint32_t _crc32_update(uint32_t crc, const uint8_t* p, size_t count)
{
   if ( !s_bCrc32SlicesReady )
      return _crc32_bytes(crc, p, count);
#if defined(ZARN_CRC32_ARMV8)
   if ( s_bCrc32UseArmv8 )
      return _crc32_armv8(crc, p, count);
#endif
#if defined(ZARN_CRC32_CLMUL)
   // From 16 bytes on (packet headers included) folding beats the tables.
   if ( s_bCrc32UseClmul && count >= 16 )
      return _crc32_clmul(crc, p, count);
#endif
   return _crc32_slice8(crc, p, count);
}

u32 base_compute_crc32(const u8* buffer, int length)
{
   if ( nullptr == buffer || length <= 0 )
      return 0;
   return _crc32_update(0xFFFFFFFFu, buffer, (size_t)length) ^ 0xFFFFFFFFu;
}
