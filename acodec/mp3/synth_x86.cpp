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
  int32_t in[8][32] = {};
  for (int j = 0; j < count; j++)
    for (int i = 0; i < 32; i++) in[j][i] = samples[j][i];
  Lanes32 x[32];
  const __m256i rows = _mm256_setr_epi32(0, 32, 64, 96, 128, 160, 192, 224);
  for (int i = 0; i < 32; i++) x[i] = {_mm256_i32gather_epi32(&in[0][i], rows, 4)};
  dct<32, Mul32>(x, dct32_coefficients());
  int32_t y[64][8];
  for (int i = 0; i < 16; i++) x[i + 16].get(y[i]);
  (x[0] - x[0]).get(y[16]);
  for (int i = 17; i < 48; i++) (-x[48 - i]).get(y[i]);
  for (int i = 48; i < 64; i++) (-x[i - 48]).get(y[i]);
  for (int j = 0; j < count; j++)
    for (int i = 0; i < 64; i++) v[j][i] = y[i][j];
}

bool v_vectors_avx2_usable() { return __builtin_cpu_supports("avx2"); }

}  // namespace mp3

#else

namespace mp3 {

void v_vectors_avx2(const int32_t (*)[32], int, int32_t (*)[64]) {}
bool v_vectors_avx2_usable() { return false; }

}  // namespace mp3

#endif
