// The stereo output with AVX2: eight samples of each channel a vector, each
// clamped and shifted as to_output (decoder.cpp) does, then interleaved.
#include "internal.h"
#include "common/cpu.h"

#if defined(__x86_64__)

#include <immintrin.h>

namespace aac {

namespace {

KIT_AVX2 inline __m256i to_output8(const int32_t* p) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i clamped =
      _mm256_min_epi32(_mm256_max_epi32(v, _mm256_set1_epi32(-(1 << 29))), _mm256_set1_epi32((1 << 29) - 1));
  return _mm256_srai_epi32(clamped, 14);  // within 16 bits
}

}  // namespace

KIT_AVX2 void interleave_stereo_avx2(const int32_t* l, const int32_t* r, int16_t* out, int n) {
  for (int i = 0; i < n; i += 8) {
    // Each 32-bit word: the left sample in its low half, the right in its high.
    const __m256i pairs = _mm256_blend_epi16(to_output8(l + i), _mm256_slli_epi32(to_output8(r + i), 16), 0xAA);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * i), pairs);
  }
}

bool output_avx2_usable() { return kit::cpu_has(kit::CPU_AVX2); }

}  // namespace aac

#else

namespace aac {
void interleave_stereo_avx2(const int32_t*, const int32_t*, int16_t*, int) {}
bool output_avx2_usable() { return false; }
}  // namespace aac

#endif
