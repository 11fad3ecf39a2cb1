// Vector helpers of the SSE4.1 kernels of sbr/: unaligned words in and out,
// and the top words of 64-bit products.
#pragma once

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include <cstdint>

#define SBR_SSE41 __attribute__((target("sse4.1")))

namespace aac::sbr_x86 {

SBR_SSE41 inline __m128i load(const int32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
SBR_SSE41 inline void store(int32_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// The top words of the four products a x b, lane by lane.
SBR_SSE41 inline __m128i mulhi(__m128i a, __m128i b) {
  const __m128i even = _mm_mul_epi32(a, b);
  const __m128i odd = _mm_mul_epi32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
  return _mm_blend_epi16(_mm_srli_epi64(even, 32), odd, 0xCC);
}

}  // namespace aac::sbr_x86

#endif
