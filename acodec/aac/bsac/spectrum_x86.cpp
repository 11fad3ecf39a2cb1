// BSAC's inverse quantisation with AVX2: the plain form's words
// (spectrum.cpp), eight lines a vector.
#include "spectrum.h"

#include "common/cpu.h"
#include "tables.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace aac {

#if defined(__x86_64__) || defined(__i386__)

// Eight lines at a time: the table by a gather, the product of the
// magnitude and the gain in 64 bits (vpmuludq), negated there for negative
// lines, whose bits 6 to 37 are the plain form's word.
KIT_AVX2 bool bsac_iquant_avx2(const int32_t* quant, int32_t* out, int n, uint32_t gain) {
  const __m256i max = _mm256_set1_epi32((int)bsac_iquant_max), clamped = _mm256_set1_epi32(bsac_iquant_clamped);
  const __m256i g = _mm256_set1_epi32((int)gain);
  __m256i too_large = _mm256_setzero_si256();
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256i q = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(quant + i));
    const __m256i magnitude = _mm256_abs_epi32(q);
    const __m256i index = _mm256_min_epu32(magnitude, max);
    const __m256i in_table = _mm256_cmpeq_epi32(index, magnitude);
    too_large = _mm256_or_si256(too_large, _mm256_andnot_si256(in_table, _mm256_set1_epi32(-1)));
    const __m256i r = _mm256_blendv_epi8(clamped, _mm256_i32gather_epi32(bsac_iquant_table, index, 4), in_table);
    const __m256i sign = _mm256_srai_epi32(q, 31);
    const __m256i sign_even = _mm256_shuffle_epi32(sign, 0xA0), sign_odd = _mm256_shuffle_epi32(sign, 0xF5);
    __m256i even = _mm256_mul_epu32(r, g), odd = _mm256_mul_epu32(_mm256_srli_epi64(r, 32), g);
    even = _mm256_sub_epi64(_mm256_xor_si256(even, sign_even), sign_even);
    odd = _mm256_sub_epi64(_mm256_xor_si256(odd, sign_odd), sign_odd);
    const __m256i words = _mm256_blend_epi32(_mm256_srli_epi64(even, 6), _mm256_slli_epi64(odd, 26), 0xAA);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), words);
  }
  const bool tail_fits = bsac_iquant_plain(quant + i, out + i, n - i, gain);
  return _mm256_testz_si256(too_large, too_large) && tail_fits;
}

bool bsac_iquant_avx2_usable() { return kit::cpu_has(kit::CPU_AVX2); }

#else

bool bsac_iquant_avx2(const int32_t* quant, int32_t* out, int n, uint32_t gain) {
  return bsac_iquant_plain(quant, out, n, gain);
}
bool bsac_iquant_avx2_usable() { return false; }

#endif

}  // namespace aac
