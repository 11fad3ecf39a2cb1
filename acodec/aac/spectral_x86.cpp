// Dequantisation with AVX2: eight lines a vector, the power table gathered,
// each lane with the plain form's shifts and product (dequantise).
#include "internal.h"
#include "common/cpu.h"

#if defined(__x86_64__)

#include <immintrin.h>

namespace aac {

namespace {

// Eight lines, or the first four where `keep` holds only those.
KIT_AVX2 inline void lines(const int32_t* q, int32_t* out, const int32_t* power, int left, int right, int32_t quarter,
                           __m256i keep) {
  const __m256i v = _mm256_maskload_epi32(q, keep);
  const __m256i mag = _mm256_abs_epi32(v);  // |INT32_MIN| stays negative: out of the table
  __m256i p;
  if (_mm256_testz_si256(mag, _mm256_set1_epi32(~7))) {
    // Every magnitude below 8, as most are: the table's head in a vector
    // serves them without a gather.
    p = _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(power)), mag);
  } else {
    const __m256i inside = _mm256_and_si256(_mm256_cmpgt_epi32(_mm256_set1_epi32(8192), mag),
                                            _mm256_cmpgt_epi32(mag, _mm256_set1_epi32(-1)));
    p = _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), power, mag, inside, 4);
  }
  __m256i x = _mm256_srl_epi32(_mm256_sll_epi32(p, _mm_cvtsi32_si128(left)), _mm_cvtsi32_si128(right));
  if (quarter) {
    const __m256i k = _mm256_set1_epi32(quarter);
    const __m256i even = _mm256_srli_epi64(_mm256_mul_epi32(x, k), 32);
    const __m256i odd = _mm256_mul_epi32(_mm256_srli_epi64(x, 32), k);
    x = _mm256_slli_epi32(_mm256_blend_epi32(even, odd, 0xAA), 4);
  }
  _mm256_maskstore_epi32(out, keep, _mm256_sign_epi32(x, v));  // 0 stays 0: power[0] is 0
}

}  // namespace

KIT_AVX2 void dequantise_lines_avx2(const int32_t* q, int32_t* out, int n, const int32_t* power, int left, int right,
                                    int32_t quarter) {
  int i = 0;
  for (; i + 8 <= n; i += 8) lines(q + i, out + i, power, left, right, quarter, _mm256_set1_epi32(-1));
  if (i < n) lines(q + i, out + i, power, left, right, quarter, _mm256_setr_epi32(-1, -1, -1, -1, 0, 0, 0, 0));
}

bool dequantise_avx2_usable() { return kit::cpu_has(kit::CPU_AVX2); }

}  // namespace aac

#else

namespace aac {

void dequantise_lines_avx2(const int32_t*, int32_t*, int, const int32_t*, int, int, int32_t) {}
bool dequantise_avx2_usable() { return false; }

}  // namespace aac

#endif
