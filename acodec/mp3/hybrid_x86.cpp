// The long blocks' IMDCT with AVX2: eight subbands in the eight 32-bit lanes
// of one vector. Its inputs are bounded (imdct36.h) so that every value
// fits 32 bits, and the products are those of x86.h.
//
// Everything is inlined into long_blocks_avx2: no vector crosses a call,
// whatever the ABI says of vector returns.
#pragma GCC diagnostic ignored "-Wpsabi"

#include "acodec/mp3/imdct36.h"

#include "acodec/mp3/internal.h"
#include "acodec/mp3/x86.h"

#if defined(__x86_64__)

namespace mp3 {

[[gnu::flatten]] MP3_AVX2 void long_blocks_avx2(const int32_t* xr, int sb0, const int32_t* window,
                                                int32_t (*overlap)[18], int32_t (*out)[32], const Imdct36Tables& t) {
  // The subbands' lines, one subband a lane: the 8 x 18 block transposed.
  Lanes32 in[18];
  const __m256i rows = _mm256_setr_epi32(0, 18, 36, 54, 72, 90, 108, 126);
  for (int n = 0; n < 18; n++) in[n] = {_mm256_i32gather_epi32(xr + 18 * sb0 + n, rows, 4)};
  Lanes32 y[36];
  imdct36<Mul32>(in, y, t);
  // out[k][sb] = sat32(+-(w[k] + overlap[sb][k])) in 64-bit lanes, four
  // subbands at a time: the odd subbands' values negated at odd k.
  const __m256i across = _mm256_setr_epi32(0, 18, 36, 54, 72, 90, 108, 126);
  const __m256i low = _mm256_set1_epi64x(INT32_MIN), high = _mm256_set1_epi64x(INT32_MAX);
  const __m256i words = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
  auto saturated = [&](__m256i v, bool flip) MP3_AVX2 {
    if (flip) v = _mm256_blend_epi32(v, _mm256_sub_epi64(_mm256_setzero_si256(), v), 0xCC);
    v = _mm256_blendv_epi8(v, low, _mm256_cmpgt_epi64(low, v));
    v = _mm256_blendv_epi8(v, high, _mm256_cmpgt_epi64(v, high));
    return _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(v, words));
  };
  int32_t w[18][8];
  for (int k = 0; k < 18; k++) {
    const __m256i wk = Mul32::mul(y[k], window[k]).v;
    const __m256i ov = _mm256_i32gather_epi32(overlap[sb0] + k, across, 4);
    const __m128i lo = saturated(_mm256_add_epi64(_mm256_cvtepi32_epi64(_mm256_castsi256_si128(wk)),
                                                  _mm256_cvtepi32_epi64(_mm256_castsi256_si128(ov))),
                                 k & 1);
    const __m128i hi = saturated(_mm256_add_epi64(_mm256_cvtepi32_epi64(_mm256_extracti128_si256(wk, 1)),
                                                  _mm256_cvtepi32_epi64(_mm256_extracti128_si256(ov, 1))),
                                 k & 1);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out[k] + sb0), _mm256_setr_m128i(lo, hi));
    Mul32::mul(y[18 + k], window[18 + k]).get(w[k]);
  }
  for (int j = 0; j < 8; j++)
    for (int k = 0; k < 18; k++) overlap[sb0 + j][k] = w[k][j];
}

bool long_blocks_avx2_usable() { return __builtin_cpu_supports("avx2"); }

}  // namespace mp3

#else

namespace mp3 {

void long_blocks_avx2(const int32_t*, int, const int32_t*, int32_t (*)[18], int32_t (*)[32], const Imdct36Tables&) {}
bool long_blocks_avx2_usable() { return false; }

}  // namespace mp3

#endif
