// The inverse DCT with AVX2 (and BMI, for tzcnt): the plain form's sums (picture.cpp), eight
// samples of a quarter a vector, and its samples packed with saturation.
//
// Each table entry T is held as two halves a = T >> 1 and b = T - a, both
// within 16 bits, so that one multiply-add of the coefficient paired with
// itself gives c * a + c * b = c * T. |c| <= 32768 and |T| <= 63041 keep
// that product, and each half's, inside 32 bits: the sums are the plain
// form's 32-bit sums, bit for bit.
#include "jpeg.h"
#include "common/cpu.h"

#if defined(__x86_64__)

#include <immintrin.h>

#define JPEG_AVX2 __attribute__((target("avx2,bmi")))

namespace jpeg {

namespace {

// [n][lane][half] for the 16 lanes y * 4 + x of the top-left quarter; n 64
// is a row of zeros.
struct IdctHalves {
  alignas(32) int16_t entries[65][32] = {};
  IdctHalves() {
    const int32_t* t = jpeg_idct_table();
    for (int n = 0; n < 64; n++)
      for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++) {
          const int32_t e = t[(y * 8 + x) * 64 + n];
          const int lane = y * 4 + x;
          entries[n][2 * lane] = (int16_t)(e >> 1);
          entries[n][2 * lane + 1] = (int16_t)(e - (e >> 1));
        }
  }
};

const IdctHalves& halves() {
  static const IdctHalves h;
  return h;
}

// Sums of one parity class over the quarter: lanes 0-7 (rows 0, 1) and 8-15 (rows 2, 3).
struct Sums {
  __m256i top, bottom;
};

JPEG_AVX2 inline void add(Sums& s, const int16_t* d, uint32_t n, const int16_t (*entries)[32]) {
  const __m256i c = _mm256_set1_epi16(d[n & 63]);
  const __m256i* e = reinterpret_cast<const __m256i*>(entries[n]);
  s.top = _mm256_add_epi32(s.top, _mm256_madd_epi16(c, _mm256_load_si256(e)));
  s.bottom = _mm256_add_epi32(s.bottom, _mm256_madd_epi16(c, _mm256_load_si256(e + 1)));
}

// The specified division by 4 toward zero and rounding of the 2^16 scale,
// with the level shift folded in (adding 128 << 16 before the shift):
// within 16 bits, for the packs to clamp.
JPEG_AVX2 inline __m256i scaled(__m256i v) {
  const __m256i bias = _mm256_and_si256(_mm256_srai_epi32(v, 31), _mm256_set1_epi32(3));
  const __m256i quarter = _mm256_srai_epi32(_mm256_add_epi32(v, bias), 2);
  return _mm256_srai_epi32(_mm256_add_epi32(quarter, _mm256_set1_epi32(32768 + (128 << 16))), 16);
}

// Rows of a left quarter and its mirror on the right, clamped to bytes:
// per 128-bit lane, [left row a, right row a, left row b, right row b], the
// right quarter's columns turned back into order (its lane x is column 7 - x).
JPEG_AVX2 inline __m256i rows(__m256i left0, __m256i left1, __m256i right0, __m256i right1) {
  const __m256i a = _mm256_packs_epi32(scaled(left0), scaled(right0));
  const __m256i b = _mm256_packs_epi32(scaled(left1), scaled(right1));
  const __m256i bytes = _mm256_packus_epi16(a, b);
  const __m256i order = _mm256_setr_epi8(0, 1, 2, 3, 7, 6, 5, 4, 8, 9, 10, 11, 15, 14, 13, 12,  //
                                         0, 1, 2, 3, 7, 6, 5, 4, 8, 9, 10, 11, 15, 14, 13, 12);
  return _mm256_shuffle_epi8(bytes, order);
}

JPEG_AVX2 inline void store_rows(uint8_t* r0, uint8_t* r1, uint8_t* r2, uint8_t* r3, __m256i v) {
  const __m128i lo = _mm256_castsi256_si128(v), hi = _mm256_extracti128_si256(v, 1);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(r0), lo);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(r1), hi);
  _mm_storeh_pd(reinterpret_cast<double*>(r2), _mm_castsi128_pd(lo));
  _mm_storeh_pd(reinterpret_cast<double*>(r3), _mm_castsi128_pd(hi));
}

}  // namespace

JPEG_AVX2 void jpeg_idct_avx2(const int16_t* d, uint64_t nonzero, uint8_t* dest, uint32_t stride) {
  const int16_t(*entries)[32] = halves().entries;
  // The DC's entries are all 32767: it adds the same to every lane.
  const __m256i dc = _mm256_set1_epi32((int32_t)d[0] * 32767);
  const __m256i zero = _mm256_setzero_si256();
  Sums ee = {dc, dc}, eo = {zero, zero}, oe = {zero, zero}, oo = {zero, zero};
  // One coefficient of each class a turn (an exhausted class adds the row of
  // zeros: tzcnt of 0 is 64), so that the loop ends once a block.
  uint64_t m0 = nonzero & kParity[0] & ~1ull, m1 = nonzero & kParity[1], m2 = nonzero & kParity[2],
           m3 = nonzero & kParity[3];
  while (m0 | m1 | m2 | m3) {
    add(ee, d, (uint32_t)_tzcnt_u64(m0), entries);
    add(eo, d, (uint32_t)_tzcnt_u64(m1), entries);
    add(oe, d, (uint32_t)_tzcnt_u64(m2), entries);
    add(oo, d, (uint32_t)_tzcnt_u64(m3), entries);
    m0 &= m0 - 1, m1 &= m1 - 1, m2 &= m2 - 1, m3 &= m3 - 1;
  }
  // Each quarter from the sums: mirroring a sample flips the odd ones.
  // Even and odd u, for the top rows (odd v added) and the bottom (subtracted).
  const __m256i evenTop0 = _mm256_add_epi32(ee.top, oe.top), evenTop1 = _mm256_add_epi32(ee.bottom, oe.bottom);
  const __m256i oddTop0 = _mm256_add_epi32(eo.top, oo.top), oddTop1 = _mm256_add_epi32(eo.bottom, oo.bottom);
  const __m256i evenBottom0 = _mm256_sub_epi32(ee.top, oe.top), evenBottom1 = _mm256_sub_epi32(ee.bottom, oe.bottom);
  const __m256i oddBottom0 = _mm256_sub_epi32(eo.top, oo.top), oddBottom1 = _mm256_sub_epi32(eo.bottom, oo.bottom);
  const __m256i top = rows(_mm256_add_epi32(evenTop0, oddTop0), _mm256_add_epi32(evenTop1, oddTop1),
                           _mm256_sub_epi32(evenTop0, oddTop0), _mm256_sub_epi32(evenTop1, oddTop1));
  const __m256i bottom = rows(_mm256_add_epi32(evenBottom0, oddBottom0), _mm256_add_epi32(evenBottom1, oddBottom1),
                              _mm256_sub_epi32(evenBottom0, oddBottom0), _mm256_sub_epi32(evenBottom1, oddBottom1));
  const size_t s = stride;
  // top: rows 0 and 2 in the low lane, 1 and 3 in the high; bottom: the
  // same quarter rows mirrored, 7 and 5, then 6 and 4.
  store_rows(dest, dest + s, dest + 2 * s, dest + 3 * s, top);
  store_rows(dest + 7 * s, dest + 6 * s, dest + 5 * s, dest + 4 * s, bottom);
}

bool idct_avx2_usable() { return kit::cpu_has(kit::CPU_AVX2_BMI); }

}  // namespace jpeg

#else

namespace jpeg {
void jpeg_idct_avx2(const int16_t*, uint64_t, uint8_t*, uint32_t) {}
bool idct_avx2_usable() { return false; }
}  // namespace jpeg

#endif
