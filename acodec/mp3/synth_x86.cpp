// The synthesis with AVX2. The DCT: eight steps in the eight 32-bit lanes of
// one vector. Its inputs are bounded (dct32.h) so that every value fits 32
// bits; the products are then formed as in the long blocks' IMDCT
// (hybrid_x86.cpp), and the saturation of v_vectors has nothing to do. The
// window: 64-bit products and sums, exact for every input.
//
// Everything is inlined into its kernel: no vector crosses a call, whatever
// the ABI says of vector returns.
#pragma GCC diagnostic ignored "-Wpsabi"

#include "acodec/mp3/dct32.h"

#include "acodec/mp3/internal.h"
#include "acodec/mp3/synth.h"
#include "acodec/mp3/x86.h"
#include "common/cpu.h"

#if defined(__x86_64__)

namespace mp3 {

[[gnu::flatten]] KIT_AVX2 bool v_vectors_avx2(const int32_t (*samples)[32], int count, int32_t (*v)[64]) {
  // Steps to lanes and back by 8 x 8 transposes (gathers are slow on some
  // processors); lanes past `count` hold zeros and are not stored.
  const int32_t bound = dct32_bound();
  Lanes32 x[32];
  for (int b = 0; b < 4; b++) {
    __m256i r[8];
    for (int j = 0; j < 8; j++)
      r[j] =
          j < count ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(samples[j] + 8 * b)) : _mm256_setzero_si256();
    transpose8x8(r);
    if (!lanes_within(r, 8, bound)) return false;
    for (int i = 0; i < 8; i++) x[8 * b + i] = {r[i]};
  }
  dct<32, Mul32>(x, dct32_coefficients());
  // V[i]: formed where it is transposed (a block copy of vectors is slow).
  auto y = [&](int i) KIT_AVX2 {
    return i < 16 ? x[i + 16].v : i == 16 ? _mm256_setzero_si256() : (i < 48 ? -x[48 - i] : -x[i - 48]).v;
  };
  for (int b = 0; b < 8; b++) {
    __m256i r[8];
    for (int i = 0; i < 8; i++) r[i] = y(8 * b + i);
    transpose8x8(r);
    for (int j = 0; j < count; j++) _mm256_storeu_si256(reinterpret_cast<__m256i*>(v[j] + 8 * b), r[j]);
  }
  return true;
}

bool v_vectors_avx2_usable() { return kit::cpu_has(kit::CPU_AVX2); }

// Four outputs' sums a vector: the even outputs' products from the words'
// low halves, the odd ones' from the high halves (shifted down) against D
// read one word on.
KIT_AVX2 void synth_window_avx2(const int32_t* v, int16_t* out, int stride) {
  const int32_t* d = synth_window_table();
  __m256i even[4], odd[4];
  for (int b = 0; b < 4; b++) even[b] = odd[b] = _mm256_setzero_si256();
  for (int i = 0; i < 8; i++)
    for (int half = 0; half < 2; half++) {
      const int32_t* vi = v + 128 * i + 96 * half;
      const int32_t* di = d + 64 * i + 32 * half;
      for (int b = 0; b < 4; b++) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(vi + 8 * b));
        const __m256i de = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(di + 8 * b));
        const __m256i dodd = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(di + 8 * b + 1));
        even[b] = _mm256_add_epi64(even[b], _mm256_mul_epi32(x, de));
        odd[b] = _mm256_add_epi64(odd[b], _mm256_mul_epi32(_mm256_srli_epi64(x, 32), dodd));
      }
    }
  // sum >> 24 fits 32 bits: its words are bits 24 to 55 of the sums.
  __m256i y[4];
  for (int b = 0; b < 4; b++)
    y[b] = _mm256_blend_epi32(_mm256_srli_epi64(even[b], 24), _mm256_slli_epi64(odd[b], 8), 0xAA);
  const __m256i lo = _mm256_permute4x64_epi64(_mm256_packs_epi32(y[0], y[1]), 0xD8);
  const __m256i hi = _mm256_permute4x64_epi64(_mm256_packs_epi32(y[2], y[3]), 0xD8);
  if (stride == 1) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), lo);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 16), hi);
    return;
  }
  int16_t words[32];
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(words), lo);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(words + 16), hi);
  for (int j = 0; j < 32; j++) out[j * stride] = words[j];
}

bool synth_window_avx2_usable() { return kit::cpu_has(kit::CPU_AVX2); }

}  // namespace mp3

#else

namespace mp3 {

bool v_vectors_avx2(const int32_t (*)[32], int, int32_t (*)[64]) { return false; }
bool v_vectors_avx2_usable() { return false; }
void synth_window_avx2(const int32_t*, int16_t*, int) {}
bool synth_window_avx2_usable() { return false; }

}  // namespace mp3

#endif
