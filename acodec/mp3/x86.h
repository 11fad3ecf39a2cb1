// The AVX2 forms' 32-bit lanes and their product (x c) >> 23 for a Q23
// coefficient c: with x c within 64 bits (always: both are 32-bit), bits 23
// to 54 of the product are the 64-bit form's result when it fits 32 bits.
#pragma once

#if defined(__x86_64__)

#include <immintrin.h>

#include <cstdint>

#include "common/cpu.h"

namespace mp3 {

// Eight 32-bit values, one a lane, with the wrapping sums the transforms'
// templates use (a struct: passed by memory, so the templates may call these
// whatever target they are built for).
struct Lanes32 {
  __m256i v;
  // The lanes as words.
  KIT_AVX2 void get(int32_t (&words)[8]) const { _mm256_storeu_si256(reinterpret_cast<__m256i*>(words), v); }
};

KIT_AVX2 inline Lanes32 operator+(Lanes32 a, Lanes32 b) { return {_mm256_add_epi32(a.v, b.v)}; }
KIT_AVX2 inline Lanes32 operator-(Lanes32 a, Lanes32 b) { return {_mm256_sub_epi32(a.v, b.v)}; }
KIT_AVX2 inline Lanes32 operator-(Lanes32 a) { return {_mm256_sub_epi32(_mm256_setzero_si256(), a.v)}; }
KIT_AVX2 inline Lanes32& operator+=(Lanes32& a, Lanes32 b) { return a = a + b; }

struct Mul32 {
  KIT_AVX2 static Lanes32 mul(Lanes32 x, int32_t c) {
    const __m256i k = _mm256_set1_epi32(c);
    const __m256i even = _mm256_srli_epi64(_mm256_mul_epi32(x.v, k), 23);  // bits 23.. in the low words
    const __m256i odd = _mm256_slli_epi64(_mm256_mul_epi32(_mm256_srli_epi64(x.v, 32), k), 9);  // in the high ones
    return {_mm256_blend_epi32(even, odd, 0xAA)};
  }
};

// True when no lane of any of the n vectors has a magnitude above bound
// (INT32_MIN's is above every bound).
template <class V>  // __m256i or Lanes32
KIT_AVX2 inline bool lanes_within(const V* x, int n, int32_t bound) {
  __m256i top = _mm256_setzero_si256();
  for (int i = 0; i < n; i++) top = _mm256_max_epu32(top, _mm256_abs_epi32(reinterpret_cast<const __m256i&>(x[i])));
  const __m256i b = _mm256_set1_epi32(bound);
  return _mm256_movemask_epi8(_mm256_cmpeq_epi32(_mm256_max_epu32(top, b), b)) == -1;
}

// Rows r[0..7] of eight words become the columns: r[i][j] <- r[j][i].
KIT_AVX2 inline void transpose8x8(__m256i (&r)[8]) {
  __m256i t[8], u[8];
  for (int i = 0; i < 8; i += 2) {
    t[i] = _mm256_unpacklo_epi32(r[i], r[i + 1]);
    t[i + 1] = _mm256_unpackhi_epi32(r[i], r[i + 1]);
  }
  for (int i = 0; i < 8; i += 4) {
    u[i] = _mm256_unpacklo_epi64(t[i], t[i + 2]);
    u[i + 1] = _mm256_unpackhi_epi64(t[i], t[i + 2]);
    u[i + 2] = _mm256_unpacklo_epi64(t[i + 1], t[i + 3]);
    u[i + 3] = _mm256_unpackhi_epi64(t[i + 1], t[i + 3]);
  }
  for (int i = 0; i < 4; i++) {
    r[i] = _mm256_permute2x128_si256(u[i], u[i + 4], 0x20);
    r[i + 4] = _mm256_permute2x128_si256(u[i], u[i + 4], 0x31);
  }
}

}  // namespace mp3

#endif
