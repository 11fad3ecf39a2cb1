// The kernels with SSE4.1 vectors: the same products, truncations and
// wrapping sums as the plain forms, four words at a time. Each product
// a x t keeps the top 32 bits of the 64-bit product (_mm_mul_epi32 forms
// two at a time); sums and differences of those top words wrap in 32 bits
// and are shifted once, which equals summing the shifted products.
#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include "internal.h"
#include "mdct_kernels.h"
#include "common/cpu.h"

#define IV_SSE41 __attribute__((target("sse4.1")))

namespace ivorbis {

namespace {

using namespace mdct;

IV_SSE41 inline __m128i load(const int32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
IV_SSE41 inline void store(int32_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
IV_SSE41 inline __m128i load_pair(const int32_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }

// The top words of the four products a x b, lane by lane.
IV_SSE41 inline __m128i mulhi(__m128i a, __m128i b) {
  const __m128i even = _mm_mul_epi32(a, b);
  const __m128i odd = _mm_mul_epi32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
  return _mm_blend_epi16(_mm_srli_epi64(even, 32), odd, 0xCC);
}

// Negates the lanes where `mask` is all ones.
IV_SSE41 inline __m128i negate_where(__m128i v, __m128i mask) { return _mm_sub_epi32(_mm_xor_si128(v, mask), mask); }

// Lanes 0 and 2 of `a` and lanes 1 and 3 of `b` (words x0, x2 of the first
// and x1, x3 of the second).
IV_SSE41 inline __m128i evens_and_odds(__m128i a, __m128i b) { return _mm_blend_epi16(a, b, 0xCC); }

// Complex rotations of two pairs (r0, r1) by their trig pairs (t0, t1):
// (r1 t1 + r0 t0, r1 t0 - r0 t1) for each, as top words (not yet shifted).
IV_SSE41 inline __m128i rotate_pairs(__m128i r, __m128i t) {
  const __m128i tswap = _mm_shuffle_epi32(t, _MM_SHUFFLE(2, 3, 0, 1));
  const __m128i rhigh = _mm_srli_epi64(r, 32);
  const __m128i sum = _mm_add_epi32(_mm_mul_epi32(r, t), _mm_mul_epi32(rhigh, tswap));
  const __m128i difference = _mm_sub_epi32(_mm_mul_epi32(rhigh, t), _mm_mul_epi32(r, tswap));
  return evens_and_odds(_mm_srli_epi64(sum, 32), difference);
}

// The pairs of one butterfly stage over `points` words, two pairs a vector
// (the lower one of the two takes the next trig pair).
IV_SSE41 void butterfly_generic_sse41(const int32_t* T, int32_t* x, int points, int step) {
  const int half = points >> 1;
  for (int k = half - 4; k >= 0; k -= 4, T += 2 * step) {
    const __m128i a = load(x + half + k);
    const __m128i b = load(x + k);
    store(x + half + k, _mm_add_epi32(a, b));
    const __m128i t = _mm_unpacklo_epi64(load_pair(T + step), load_pair(T));
    store(x + k, _mm_slli_epi32(rotate_pairs(_mm_sub_epi32(a, b), t), 4));
  }
}

IV_SSE41 void butterflies_sse41(const ivorbis_transform* init, int32_t* x, int points) {
  const int stages = init->log2n - 6;
  for (int i = 0; i < stages; i++)
    for (int j = 0; j < (1 << i); j++) butterfly_generic_sse41(init->trig, x + (points >> i) * j, points >> i, 4 << i);
  for (int j = 0; j < points; j += 32) butterfly_32(x + j);
}

IV_SSE41 void bitreverse_sse41(const ivorbis_transform* init, int32_t* out) {
  const int n = init->n;
  const int32_t* bit = init->bitrev;
  const int32_t* T = init->trig + n;
  int32_t* w0 = out;
  int32_t* x = out + (n >> 1);
  int32_t* w1 = x;
  const __m128i odd_lanes = _mm_set_epi32(-1, 0, -1, 0);
  do {
    w1 -= 4;
    // Lanes (x[0], x[1]) of the two halves' first and second pairs.
    const __m128i first = _mm_unpacklo_epi64(load_pair(x + bit[0]), load_pair(x + bit[2]));
    const __m128i second = _mm_unpacklo_epi64(load_pair(x + bit[1]), load_pair(x + bit[3]));
    const __m128i sum = _mm_add_epi32(first, second);
    const __m128i difference = _mm_sub_epi32(first, second);
    const __m128i r = evens_and_odds(sum, difference);  // (r1, r0)
    const __m128i h = _mm_srai_epi32(_mm_shuffle_epi32(evens_and_odds(difference, sum), _MM_SHUFFLE(2, 3, 0, 1)), 1);
    // (r2, r3) = (r1 ta + r0 tb, r1 tb - r0 ta).
    const __m128i t = load(T);
    const __m128i tswap = _mm_shuffle_epi32(t, _MM_SHUFFLE(2, 3, 0, 1));
    const __m128i rhigh = _mm_srli_epi64(r, 32);
    const __m128i r2 = _mm_add_epi32(_mm_mul_epi32(r, t), _mm_mul_epi32(rhigh, tswap));
    const __m128i r3 = _mm_sub_epi32(_mm_mul_epi32(r, tswap), _mm_mul_epi32(rhigh, t));
    const __m128i rr = _mm_slli_epi32(evens_and_odds(_mm_srli_epi64(r2, 32), r3), 4);
    store(w0, _mm_add_epi32(h, rr));
    // (h0 - r2, r3 - h1) of each half, the halves swapped.
    const __m128i lower = negate_where(_mm_sub_epi32(h, rr), odd_lanes);
    store(w1, _mm_shuffle_epi32(lower, _MM_SHUFFLE(1, 0, 3, 2)));
    T += 4;
    bit += 4;
    w0 += 4;
  } while (w0 < w1);
}

// Words 0, 2, 4, 6 from p[0 .. 6].
IV_SSE41 inline __m128i even_words(const int32_t* p) {
  const __m128 lo = _mm_castsi128_ps(load(p));
  const __m128 hi = _mm_castsi128_ps(load(p + 3));
  return _mm_castps_si128(_mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 2, 0)));
}

IV_SSE41 void imdct_sse41(const ivorbis_transform* init, int32_t* in, int32_t* out) {
  const int n = init->n, n2 = n >> 1, n4 = n >> 2;
  const int32_t* trig = init->trig;
  const __m128i even_lanes = _mm_set_epi32(0, -1, 0, -1);
  const __m128i odd_lanes = _mm_set_epi32(-1, 0, -1, 0);

  // First rotation: (M(-x2, T3) - M(x0, T2), M(x0, T3) - M(x2, T2),
  // M(-x6, T1) - M(x4, T0), M(x4, T1) - M(x6, T0)).
  const int32_t* iX = in + n2 - 7;
  int32_t* oX = out + n2 + n4;
  const int32_t* T = trig + n4;
  do {
    oX -= 4;
    const __m128i v = even_words(iX);  // x0 x2 x4 x6
    const __m128i u = negate_where(_mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)), even_lanes);
    const __m128i t = load(T);
    const __m128i ta = _mm_shuffle_epi32(t, _MM_SHUFFLE(1, 1, 3, 3));
    const __m128i tb = _mm_shuffle_epi32(t, _MM_SHUFFLE(0, 0, 2, 2));
    store(oX, _mm_slli_epi32(_mm_sub_epi32(mulhi(u, ta), mulhi(v, tb)), 4));
    iX -= 8;
    T += 4;
  } while (iX >= in);

  // Second rotation: (M(x4, T3) + M(x6, T2), M(x4, T2) - M(x6, T3),
  // M(x0, T1) + M(x2, T0), M(x0, T0) - M(x2, T1)).
  iX = in + n2 - 8;
  oX = out + n2 + n4;
  T = trig + n4;
  do {
    T -= 4;
    const __m128i v = even_words(iX);  // x0 x2 x4 x6
    const __m128i t = load(T);
    const __m128i p =
        mulhi(_mm_shuffle_epi32(v, _MM_SHUFFLE(0, 0, 2, 2)), _mm_shuffle_epi32(t, _MM_SHUFFLE(0, 1, 2, 3)));
    const __m128i q =
        mulhi(_mm_shuffle_epi32(v, _MM_SHUFFLE(1, 1, 3, 3)), _mm_shuffle_epi32(t, _MM_SHUFFLE(1, 0, 3, 2)));
    store(oX, _mm_slli_epi32(_mm_add_epi32(p, negate_where(q, odd_lanes)), 4));
    iX -= 8;
    oX += 4;
  } while (iX >= in);

  butterflies_sse41(init, out + n2, n2);
  bitreverse_sse41(init, out);

  // Final rotation: for the pairs (x0, x1) .. (x6, x7), M(x, T') - M(x', T)
  // to the lower quarter (reversed) and -M(x, T) - M(x', T') to the upper.
  int32_t* oX1 = out + n2 + n4;
  int32_t* oX2 = out + n2 + n4;
  const int32_t* x = out;
  T = trig + n2;
  do {
    oX1 -= 4;
    __m128i lower[2], upper[2];
    for (int h = 0; h < 2; h++) {
      const __m128i v = load(x + 4 * h);
      const __m128i t = load(T + 4 * h);
      const __m128i tswap = _mm_shuffle_epi32(t, _MM_SHUFFLE(2, 3, 0, 1));
      const __m128i vhigh = _mm_srli_epi64(v, 32);
      lower[h] = _mm_sub_epi32(_mm_mul_epi32(v, tswap), _mm_mul_epi32(vhigh, t));
      upper[h] = _mm_sub_epi32(_mm_sub_epi32(_mm_setzero_si128(), _mm_mul_epi32(v, t)), _mm_mul_epi32(vhigh, tswap));
    }
    // The top words (lanes 1 and 3) of both halves, in order.
    const __m128i a = _mm_castps_si128(
        _mm_shuffle_ps(_mm_castsi128_ps(lower[0]), _mm_castsi128_ps(lower[1]), _MM_SHUFFLE(3, 1, 3, 1)));
    const __m128i b = _mm_castps_si128(
        _mm_shuffle_ps(_mm_castsi128_ps(upper[0]), _mm_castsi128_ps(upper[1]), _MM_SHUFFLE(3, 1, 3, 1)));
    store(oX1, _mm_slli_epi32(_mm_shuffle_epi32(a, _MM_SHUFFLE(0, 1, 2, 3)), 4));
    store(oX2, _mm_slli_epi32(b, 4));
    oX2 += 4;
    x += 8;
    T += 8;
  } while (x < oX1);

  // Unfolding: Q0 <- Q2, Q1 <- Q2 reversed and negated, Q2 <- Q3 reversed.
  int32_t* q2 = out + n2;
  int32_t* q3 = out + n2 + n4;
  const __m128i zero = _mm_setzero_si128();
  for (int i = 0; i < n4; i += 4) {
    const __m128i v = load(q2 + i);
    store(out + i, v);
    store(out + n2 - 4 - i, _mm_sub_epi32(zero, _mm_shuffle_epi32(v, _MM_SHUFFLE(0, 1, 2, 3))));
  }
  for (int i = 0; i < n4; i += 4) store(q2 + n4 - 4 - i, _mm_shuffle_epi32(load(q3 + i), _MM_SHUFFLE(0, 1, 2, 3)));
}

// n is a multiple of 4 (half a block of at least 64).
IV_SSE41 void overlap_add_sse41(int32_t* pcm, const int32_t* next, const int32_t* w, int n) {
  for (int i = 0; i < n; i += 4) {
    const __m128i a = load(pcm + i), b = load(next + i);
    const __m128i up = load(w + i);
    const __m128i down = _mm_shuffle_epi32(load(w + n - 4 - i), _MM_SHUFFLE(0, 1, 2, 3));
    const __m128i even = _mm_add_epi32(_mm_mul_epi32(a, down), _mm_mul_epi32(b, up));
    const __m128i odd = _mm_add_epi32(_mm_mul_epi32(_mm_srli_epi64(a, 32), _mm_srli_epi64(down, 32)),
                                      _mm_mul_epi32(_mm_srli_epi64(b, 32), _mm_srli_epi64(up, 32)));
    store(pcm + i, _mm_slli_epi32(evens_and_odds(_mm_srli_epi64(even, 32), odd), 1));
  }
}

// n is a multiple of 4 here and below.
IV_SSE41 void couple_sse41(int32_t* pm, int32_t* pa, int n) {
  const __m128i zero = _mm_setzero_si128();
  for (int j = 0; j < n; j += 4) {
    const __m128i mag = load(pm + j), ang = load(pa + j);
    const __m128i positive = _mm_cmpgt_epi32(ang, zero);
    const __m128i abs_ang = negate_where(ang, _mm_cmpeq_epi32(positive, zero));
    const __m128i other = _mm_add_epi32(mag, negate_where(abs_ang, _mm_cmpgt_epi32(mag, zero)));
    store(pm + j, _mm_blendv_epi8(other, mag, positive));
    store(pa + j, _mm_blendv_epi8(mag, other, positive));
  }
}

// The rounded 64-bit products shifted down by one; their low words.
IV_SSE41 void floor_scale_sse41(int32_t* residue, const int32_t* floor, int n) {
  const __m128i one = _mm_set1_epi64x(1);
  for (int i = 0; i < n; i += 4) {
    const __m128i v = load(residue + i), f = load(floor + i);
    const __m128i even = _mm_srli_epi64(_mm_add_epi64(_mm_mul_epi32(v, f), one), 1);
    const __m128i odd =
        _mm_srli_epi64(_mm_add_epi64(_mm_mul_epi32(_mm_srli_epi64(v, 32), _mm_srli_epi64(f, 32)), one), 1);
    store(residue + i, evens_and_odds(even, _mm_slli_epi64(odd, 32)));
  }
}

}  // namespace

bool ivorbis_sse41_usable() { return kit::cpu_has(kit::CPU_SSE41); }

const ivorbis_kernels ivorbis_kernels_sse41 = {
    .imdct = imdct_sse41,
    .overlap_add = overlap_add_sse41,
    .couple = couple_sse41,
    .floor_scale = floor_scale_sse41,
};

}  // namespace ivorbis

#endif
