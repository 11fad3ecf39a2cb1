// The adaptive filter's dot product and adaptation with AVX2: the same
// sums as the plain form (predictor.cpp), sixteen taps at a time.
#include "predictor.h"

#include "common/cpu.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace ape {

#if defined(__x86_64__)

KIT_AVX2 uint32_t dot_and_adapt_avx2(const int16_t* in, const int16_t* adapt, int16_t* weights, int order,
                                     int direction) {
  __m256i sum = _mm256_setzero_si256();
  for (int i = 0; i < order; i += 16) {
    __m256i w = _mm256_loadu_si256((const __m256i*)(weights + i));
    sum = _mm256_add_epi32(sum, _mm256_madd_epi16(_mm256_loadu_si256((const __m256i*)(in + i)), w));
    if (direction) {
      __m256i a = _mm256_loadu_si256((const __m256i*)(adapt + i));
      w = direction > 0 ? _mm256_add_epi16(w, a) : _mm256_sub_epi16(w, a);
      _mm256_storeu_si256((__m256i*)(weights + i), w);
    }
  }
  __m128i s = _mm_add_epi32(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1));
  return (uint32_t)_mm_cvtsi128_si32(s);
}

bool dot_and_adapt_avx2_usable() { return kit::cpu_has(kit::CPU_AVX2); }

#endif

}  // namespace ape
