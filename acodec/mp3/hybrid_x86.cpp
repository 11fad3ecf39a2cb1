// The long blocks' IMDCT with AVX2: eight subbands in the eight 32-bit lanes
// of one vector. Its inputs are bounded (imdct36.h) so that every value
// fits 32 bits; a product is then the exact 64-bit one, and its bits 23 to
// 54 are the 64-bit form's (x c) >> 23.
//
// Everything is inlined into long_blocks_avx2: no vector crosses a call,
// whatever the ABI says of vector returns.
#pragma GCC diagnostic ignored "-Wpsabi"

#include "acodec/mp3/imdct36.h"

#include "acodec/mp3/internal.h"

#if defined(__x86_64__)

#include <immintrin.h>

#define MP3_AVX2 __attribute__((target("avx2")))

namespace mp3 {

namespace {

typedef int32_t Lanes32 __attribute__((vector_size(32)));

struct Mul32 {
  MP3_AVX2 static Lanes32 mul(Lanes32 x, int32_t c) {
    const __m256i v = reinterpret_cast<__m256i>(x), k = _mm256_set1_epi32(c);
    const __m256i even = _mm256_srli_epi64(_mm256_mul_epi32(v, k), 23);  // bits 23.. in the low words
    const __m256i odd = _mm256_slli_epi64(_mm256_mul_epi32(_mm256_srli_epi64(v, 32), k), 9);  // in the high ones
    return reinterpret_cast<Lanes32>(_mm256_blend_epi32(even, odd, 0xAA));
  }
};

}  // namespace

MP3_AVX2 [[gnu::flatten]] void long_blocks_avx2(const int32_t* xr, int sb0, const int32_t* window, int32_t (*overlap)[18],
                               int32_t (*out)[32], const Imdct36Tables& t) {
  // The subbands' lines, one subband a lane: the 8 x 18 block transposed.
  Lanes32 in[18];
  const __m256i rows = _mm256_setr_epi32(0, 18, 36, 54, 72, 90, 108, 126);
  for (int n = 0; n < 18; n++)
    in[n] = reinterpret_cast<Lanes32>(_mm256_i32gather_epi32(xr + 18 * sb0 + n, rows, 4));
  Lanes32 y[36];
  imdct36<Mul32>(in, y, t);
  int32_t w[36][8];
  for (int i = 0; i < 36; i++) _mm256_storeu_si256(reinterpret_cast<__m256i*>(w[i]), reinterpret_cast<__m256i>(Mul32::mul(y[i], window[i])));
  for (int j = 0; j < 8; j++) {
    const int sb = sb0 + j;
    int32_t* ov = overlap[sb];
    for (int k = 0; k < 18; k++) {
      const int64_t v = static_cast<int64_t>(w[k][j]) + ov[k];
      out[k][sb] = sat32((sb & k & 1) ? -v : v);
      ov[k] = w[18 + k][j];
    }
  }
}

bool long_blocks_avx2_usable() { return __builtin_cpu_supports("avx2"); }

}  // namespace mp3

#else

namespace mp3 {

void long_blocks_avx2(const int32_t*, int, const int32_t*, int32_t (*)[18], int32_t (*)[32], const Imdct36Tables&) {}
bool long_blocks_avx2_usable() { return false; }

}  // namespace mp3

#endif
