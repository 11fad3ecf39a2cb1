// The synthesis' DCT with AVX2: eight steps in the eight 32-bit lanes of one
// vector. Its inputs are bounded (dct32.h) so that every value fits 32
// bits; the products are then formed as in the long blocks' IMDCT
// (hybrid_x86.cpp), and the saturation of v_vectors has nothing to do.
//
// Everything is inlined into v_vectors_avx2: no vector crosses a call,
// whatever the ABI says of vector returns.
#pragma GCC diagnostic ignored "-Wpsabi"

#include "acodec/mp3/dct32.h"

#include "acodec/mp3/internal.h"
#include "acodec/mp3/x86.h"

#if defined(__x86_64__)

namespace mp3 {

[[gnu::flatten]] MP3_AVX2 void v_vectors_avx2(const int32_t (*samples)[32], int count, int32_t (*v)[64]) {
  // Steps to lanes and back by 8 x 8 transposes (gathers are slow on some
  // processors); lanes past `count` hold zeros and are not stored.
  Lanes32 x[32];
  for (int b = 0; b < 4; b++) {
    __m256i r[8];
    for (int j = 0; j < 8; j++)
      r[j] =
          j < count ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(samples[j] + 8 * b)) : _mm256_setzero_si256();
    transpose8x8(r);
    for (int i = 0; i < 8; i++) x[8 * b + i] = {r[i]};
  }
  dct<32, Mul32>(x, dct32_coefficients());
  Lanes32 y[64];
  for (int i = 0; i < 16; i++) y[i] = x[i + 16];
  y[16] = x[0] - x[0];
  for (int i = 17; i < 48; i++) y[i] = -x[48 - i];
  for (int i = 48; i < 64; i++) y[i] = -x[i - 48];
  for (int b = 0; b < 8; b++) {
    __m256i r[8];
    for (int i = 0; i < 8; i++) r[i] = y[8 * b + i].v;
    transpose8x8(r);
    for (int j = 0; j < count; j++) _mm256_storeu_si256(reinterpret_cast<__m256i*>(v[j] + 8 * b), r[j]);
  }
}

bool v_vectors_avx2_usable() { return __builtin_cpu_supports("avx2"); }

}  // namespace mp3

#else

namespace mp3 {

void v_vectors_avx2(const int32_t (*)[32], int, int32_t (*)[64]) {}
bool v_vectors_avx2_usable() { return false; }

}  // namespace mp3

#endif
