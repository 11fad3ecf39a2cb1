// The AVX2 forms' 32-bit lanes and their product (x c) >> 23 for a Q23
// coefficient c: with x c within 64 bits (always: both are 32-bit), bits 23
// to 54 of the product are the 64-bit form's result when it fits 32 bits.
#pragma once

#if defined(__x86_64__)

#include <immintrin.h>

#include <cstdint>

#define MP3_AVX2 __attribute__((target("avx2")))

namespace mp3 {

// Eight 32-bit values, one a lane, with the wrapping sums the transforms'
// templates use (a struct: passed by memory, so the templates may call these
// whatever target they are built for).
struct Lanes32 {
  __m256i v;
  // The lanes as words.
  MP3_AVX2 void get(int32_t (&words)[8]) const { _mm256_storeu_si256(reinterpret_cast<__m256i*>(words), v); }
};

MP3_AVX2 inline Lanes32 operator+(Lanes32 a, Lanes32 b) { return {_mm256_add_epi32(a.v, b.v)}; }
MP3_AVX2 inline Lanes32 operator-(Lanes32 a, Lanes32 b) { return {_mm256_sub_epi32(a.v, b.v)}; }
MP3_AVX2 inline Lanes32 operator-(Lanes32 a) { return {_mm256_sub_epi32(_mm256_setzero_si256(), a.v)}; }
MP3_AVX2 inline Lanes32& operator+=(Lanes32& a, Lanes32 b) { return a = a + b; }

struct Mul32 {
  MP3_AVX2 static Lanes32 mul(Lanes32 x, int32_t c) {
    const __m256i k = _mm256_set1_epi32(c);
    const __m256i even = _mm256_srli_epi64(_mm256_mul_epi32(x.v, k), 23);  // bits 23.. in the low words
    const __m256i odd = _mm256_slli_epi64(_mm256_mul_epi32(_mm256_srli_epi64(x.v, 32), k), 9);  // in the high ones
    return {_mm256_blend_epi32(even, odd, 0xAA)};
  }
};

}  // namespace mp3

#endif
