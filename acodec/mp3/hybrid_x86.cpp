// The hybrid filterbank's steps with AVX2. The long blocks' IMDCT: eight
// subbands in the eight 32-bit lanes of one vector; its inputs are bounded
// (imdct36.h) so that every value fits 32 bits, and the products are those
// of x86.h. The alias reduction: eight butterflies a vector.
//
// Everything is inlined into its kernel: no vector crosses a call, whatever
// the ABI says of vector returns.
#pragma GCC diagnostic ignored "-Wpsabi"

#include "acodec/mp3/imdct36.h"

#include "acodec/mp3/internal.h"
#include "acodec/mp3/layer3.h"
#include "acodec/mp3/x86.h"
#include "common/cpu.h"

#if defined(__x86_64__)

namespace mp3 {

// Eight rows of 18 words (row j at rows + 18 j) as 18 vectors of eight
// lanes, by 8 x 8 transposes of words 0-7, 8-15 and 10-17 (gathers are slow
// on some processors).
KIT_AVX2 inline void rows_to_lanes(const int32_t* rows, Lanes32 (&lanes)[18]) {
  for (int n0 : {0, 8, 10}) {
    __m256i r[8];
    for (int j = 0; j < 8; j++) r[j] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows + 18 * j + n0));
    transpose8x8(r);
    for (int i = 0; i < 8; i++) lanes[n0 + i].v = r[i];
  }
}

// The inverse of rows_to_lanes.
KIT_AVX2 inline void lanes_to_rows(const Lanes32 (&lanes)[18], int32_t* rows) {
  for (int n0 : {0, 8, 10}) {
    __m256i r[8];
    for (int i = 0; i < 8; i++) r[i] = lanes[n0 + i].v;
    transpose8x8(r);
    for (int j = 0; j < 8; j++) _mm256_storeu_si256(reinterpret_cast<__m256i*>(rows + 18 * j + n0), r[j]);
  }
}

[[gnu::flatten]] KIT_AVX2 bool long_blocks_avx2(const int32_t* xr, int sb0, const int32_t* window,
                                                int32_t (*overlap)[18], int32_t (*out)[32], const Imdct36Tables& t,
                                                int32_t bound) {
  Lanes32 in[18];
  rows_to_lanes(xr + 18 * sb0, in);
  if (!lanes_within(in, 18, bound)) return false;
  Lanes32 y[36];
  imdct36<Mul32>(in, y, t);
  // out[k][sb] = sat32(+-(w[k] + overlap[sb][k])): the sum in 32 bits, the
  // odd subbands' values negated at odd k. Lanes where that wraps (the sum,
  // or a negated INT32_MIN) are marked, and the block is then redone in 64
  // bits.
  Lanes32 ov[18], w[18];
  rows_to_lanes(overlap[sb0], ov);
  const __m256i odd = _mm256_setr_epi32(0, -1, 0, -1, 0, -1, 0, -1);
  const __m256i lowest = _mm256_set1_epi32(INT32_MIN);
  __m256i wrapped = _mm256_setzero_si256();
  for (int k = 0; k < 18; k++) {
    w[k] = Mul32::mul(y[k], window[k]);
    __m256i sum = _mm256_add_epi32(w[k].v, ov[k].v);
    wrapped = _mm256_or_si256(wrapped, _mm256_and_si256(_mm256_xor_si256(sum, w[k].v), _mm256_xor_si256(sum, ov[k].v)));
    if (k & 1) {
      wrapped = _mm256_or_si256(wrapped, _mm256_and_si256(_mm256_cmpeq_epi32(sum, lowest), odd));
      sum = _mm256_sub_epi32(_mm256_xor_si256(sum, odd), odd);
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out[k] + sb0), sum);
  }
  if (_mm256_movemask_ps(_mm256_castsi256_ps(wrapped))) {
    int32_t wk[8], ok[8];
    for (int k = 0; k < 18; k++) {
      w[k].get(wk);
      ov[k].get(ok);
      for (int j = 0; j < 8; j++) {
        const int64_t v = static_cast<int64_t>(wk[j]) + ok[j];
        const int64_t o = (j & k & 1) ? -v : v;
        out[k][sb0 + j] = o > INT32_MAX ? INT32_MAX : o < INT32_MIN ? INT32_MIN : static_cast<int32_t>(o);
      }
    }
  }
  for (int k = 0; k < 18; k++) w[k] = Mul32::mul(y[18 + k], window[18 + k]);
  lanes_to_rows(w, overlap[sb0]);
  return true;
}

bool long_blocks_avx2_usable() { return kit::cpu_has(kit::CPU_AVX2); }

// Both sides of a subband's boundary a vector each, the upper one reversed,
// so that lane m holds the butterfly 7 - m: lo' = (lo cs + hi ca) >> 23 and
// hi' = (hi cs - lo ca) >> 23 in 64-bit products, even and odd lanes apart.
KIT_AVX2 uint32_t alias_avx2(int32_t* xr, const int32_t* cs, const int32_t* ca) {
  const __m256i reverse = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
  const __m256i c = _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(cs)), reverse);
  const __m256i a = _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(ca)), reverse);
  const __m256i cOdd = _mm256_srli_epi64(c, 32), aOdd = _mm256_srli_epi64(a, 32);
  // (x >> 23) of a 64-bit sum that fits 32 bits after it: bits 23 to 54.
  auto shifted = [](__m256i even, __m256i odd) KIT_AVX2 {
    return _mm256_blend_epi32(_mm256_srli_epi64(even, 23), _mm256_slli_epi64(odd, 9), 0xAA);
  };
  uint32_t declined = 0;
  for (int sb = 1; sb < 32; sb++) {
    __m256i* p = reinterpret_cast<__m256i*>(xr + 18 * sb - 8);
    const __m256i x[2] = {_mm256_loadu_si256(p), _mm256_permutevar8x32_epi32(_mm256_loadu_si256(p + 1), reverse)};
    if (!lanes_within(x, 2, 1 << 30)) {
      declined |= 1u << sb;
      continue;
    }
    const __m256i lo = x[0], hi = x[1];
    const __m256i loOdd = _mm256_srli_epi64(lo, 32), hiOdd = _mm256_srli_epi64(hi, 32);
    const __m256i newLo = shifted(_mm256_add_epi64(_mm256_mul_epi32(lo, c), _mm256_mul_epi32(hi, a)),
                                  _mm256_add_epi64(_mm256_mul_epi32(loOdd, cOdd), _mm256_mul_epi32(hiOdd, aOdd)));
    const __m256i newHi = shifted(_mm256_sub_epi64(_mm256_mul_epi32(hi, c), _mm256_mul_epi32(lo, a)),
                                  _mm256_sub_epi64(_mm256_mul_epi32(hiOdd, cOdd), _mm256_mul_epi32(loOdd, aOdd)));
    _mm256_storeu_si256(p, newLo);
    _mm256_storeu_si256(p + 1, _mm256_permutevar8x32_epi32(newHi, reverse));
  }
  return declined;
}

bool alias_avx2_usable() { return kit::cpu_has(kit::CPU_AVX2); }

}  // namespace mp3

#else

namespace mp3 {

bool long_blocks_avx2(const int32_t*, int, const int32_t*, int32_t (*)[18], int32_t (*)[32], const Imdct36Tables&,
                      int32_t) {
  return false;
}
bool long_blocks_avx2_usable() { return false; }
uint32_t alias_avx2(int32_t*, const int32_t*, const int32_t*) { return ~1u; }
bool alias_avx2_usable() { return false; }

}  // namespace mp3

#endif
