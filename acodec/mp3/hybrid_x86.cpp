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

[[gnu::flatten]] MP3_AVX2 void long_blocks_avx2(const int32_t* xr, int sb0, const int32_t* window, int32_t (*overlap)[18],
                               int32_t (*out)[32], const Imdct36Tables& t) {
  // The subbands' lines, one subband a lane: the 8 x 18 block transposed.
  Lanes32 in[18];
  const __m256i rows = _mm256_setr_epi32(0, 18, 36, 54, 72, 90, 108, 126);
  for (int n = 0; n < 18; n++) in[n] = {_mm256_i32gather_epi32(xr + 18 * sb0 + n, rows, 4)};
  Lanes32 y[36];
  imdct36<Mul32>(in, y, t);
  int32_t w[36][8];
  for (int i = 0; i < 36; i++) Mul32::mul(y[i], window[i]).get(w[i]);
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
