// The BSAC filterbank's kernels with AVX2: the same products, truncations
// and wrapping sums as the plain ones (synthesis.cpp), eight lanes at a time.
// A product's 64 bits come from vpmuldq, the even 32-bit lanes times each
// other; the odd lanes are shifted down to be multiplied.
#include "synthesis.h"

#include "common/cpu.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace aac {

#if defined(__x86_64__) || defined(__i386__)

namespace {

KIT_AVX2 inline __m256i load8(const int32_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
KIT_AVX2 inline void store8(int32_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
KIT_AVX2 inline __m256i odd(__m256i v) { return _mm256_srli_epi64(v, 32); }
KIT_AVX2 inline __m256i mul(__m256i a, __m256i b) { return _mm256_mul_epi32(a, b); }
// hi4 of eight 64-bit values, given as those of the even lanes and those of
// the odd lanes.
KIT_AVX2 inline __m256i hi4_8(__m256i even, __m256i odd_lanes) {
  return _mm256_slli_epi32(_mm256_blend_epi32(_mm256_srli_epi64(even, 32), odd_lanes, 0xAA), 4);
}
KIT_AVX2 inline __m256i mul_q28_8(__m256i a, __m256i b) { return hi4_8(mul(a, b), mul(odd(a), odd(b))); }
// hi4 of a b + c d (minus: a b - c d), negated with negate, lane by lane.
template <bool minus, bool negate>
KIT_AVX2 inline __m256i hi4_of(__m256i a, __m256i b, __m256i c, __m256i d) {
  __m256i even = mul(a, b), odd_lanes = mul(odd(a), odd(b));
  const __m256i even_cd = mul(c, d), odd_cd = mul(odd(c), odd(d));
  even = minus ? _mm256_sub_epi64(even, even_cd) : _mm256_add_epi64(even, even_cd);
  odd_lanes = minus ? _mm256_sub_epi64(odd_lanes, odd_cd) : _mm256_add_epi64(odd_lanes, odd_cd);
  if (negate) {
    even = _mm256_sub_epi64(_mm256_setzero_si256(), even);
    odd_lanes = _mm256_sub_epi64(_mm256_setzero_si256(), odd_lanes);
  }
  return hi4_8(even, odd_lanes);
}
KIT_AVX2 inline __m256i reverse8(__m256i v) {
  return _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0));
}

// One butterfly per lane: t = bottom (c + i s), bottom = top - t,
// top = top + t.
KIT_AVX2 inline void butterfly8(__m256i& top_re, __m256i& top_im, __m256i& bottom_re, __m256i& bottom_im, __m256i c,
                                __m256i s) {
  const __m256i r = bottom_re, i = bottom_im;
  const __m256i tr = _mm256_sub_epi32(mul_q28_8(r, c), mul_q28_8(i, s));
  const __m256i ti = hi4_of<false, false>(c, i, s, r);
  bottom_re = _mm256_sub_epi32(top_re, tr);
  bottom_im = _mm256_sub_epi32(top_im, ti);
  top_re = _mm256_add_epi32(top_re, tr);
  top_im = _mm256_add_epi32(top_im, ti);
}

// The pre-twiddle of lines k .. k + 7: z = (-d + i e)(c + i s) with d the
// even inputs and e the odd ones read backwards.
KIT_AVX2 inline void pre_twiddle8(const int32_t* x, int h, int k, const int32_t* tc, const int32_t* ts, __m256i* zr,
                                  __m256i* zi) {
  const __m256i evens = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
  const __m256i odds_back = _mm256_setr_epi32(7, 5, 3, 1, 6, 4, 2, 0);
  const __m256i d = _mm256_permute2x128_si256(_mm256_permutevar8x32_epi32(load8(x + 2 * k), evens),
                                              _mm256_permutevar8x32_epi32(load8(x + 2 * k + 8), evens), 0x20);
  const __m256i e = _mm256_permute2x128_si256(_mm256_permutevar8x32_epi32(load8(x + h - 8 - 2 * k), odds_back),
                                              _mm256_permutevar8x32_epi32(load8(x + h - 16 - 2 * k), odds_back), 0x20);
  const __m256i c = load8(tc + k), s = load8(ts + k);
  *zr = hi4_of<false, true>(d, c, e, s);
  *zi = hi4_of<true, false>(e, c, d, s);
}

// Rows c[0..3] of eight lanes to columns: lane l's four values go to
// out + 4 t[l].
KIT_AVX2 inline void store_columns(const __m256i* c, const uint16_t* t, int32_t* out) {
  const __m256i u0 = _mm256_unpacklo_epi32(c[0], c[1]), u1 = _mm256_unpackhi_epi32(c[0], c[1]);
  const __m256i u2 = _mm256_unpacklo_epi32(c[2], c[3]), u3 = _mm256_unpackhi_epi32(c[2], c[3]);
  const __m256i w[4] = {_mm256_unpacklo_epi64(u0, u2), _mm256_unpackhi_epi64(u0, u2), _mm256_unpacklo_epi64(u1, u3),
                        _mm256_unpackhi_epi64(u1, u3)};
  for (int l = 0; l < 4; l++) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * t[l]), _mm256_castsi256_si128(w[l]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * t[l + 4]), _mm256_extracti128_si256(w[l], 1));
  }
}

// out[2m] = even[m], out[2m + 1] = odd_back[7 - m] for m < 8.
KIT_AVX2 inline void pairs(int32_t* out, __m256i even, __m256i odd_back) {
  const __m256i odd_lanes = reverse8(odd_back);
  const __m256i lo = _mm256_unpacklo_epi32(even, odd_lanes), hi = _mm256_unpackhi_epi32(even, odd_lanes);
  store8(out, _mm256_permute2x128_si256(lo, hi, 0x20));
  store8(out + 8, _mm256_permute2x128_si256(lo, hi, 0x31));
}

// The inverse MDCT with the complex transform's data kept split. The first
// pass twiddles the inputs, puts them in bit-reversed order and runs the
// first two stages, whose twiddles are 1 and i. Every value there is a hi4
// result or a wrapping sum of them, a multiple of 16, which a Q28 product by
// 1 (2^28) keeps as it is and one by 0 makes 0: those stages are sums alone,
// word for word the products'.
KIT_AVX2 void imdct_avx2(int32_t* x, int N) {
  const int q = N / 4, h = N / 2;
  const int shift = N == 2048 ? 10 : 7;
  const bsac_synthesis_tables& t = bsac_tables();
  const int32_t* tc = N == 2048 ? t.twiddle_cos_long : t.twiddle_cos_short;
  const int32_t* ts = N == 2048 ? t.twiddle_sin_long : t.twiddle_sin_short;
  alignas(32) int32_t re[512], im[512];
  // Bit-reversed position 4 t + j holds input rev2(j) q/4 + rev(t).
  const uint16_t* quarter_reverse = t.bit_reverse + q / 4 - 1;
  const int source[4] = {0, q / 2, q / 4, 3 * q / 4};
  for (int r = 0; r < q / 4; r += 8) {
    __m256i zr[4], zi[4];
    for (int j = 0; j < 4; j++) pre_twiddle8(x, h, r + source[j], tc, ts, &zr[j], &zi[j]);
    // The first stage pairs inputs 0 and 1, 2 and 3 (twiddle 1), the second
    // 0 and 2 (twiddle 1), 1 and 3 (twiddle i).
    const __m256i br[4] = {_mm256_add_epi32(zr[0], zr[1]), _mm256_sub_epi32(zr[0], zr[1]),
                           _mm256_add_epi32(zr[2], zr[3]), _mm256_sub_epi32(zr[2], zr[3])};
    const __m256i bi[4] = {_mm256_add_epi32(zi[0], zi[1]), _mm256_sub_epi32(zi[0], zi[1]),
                           _mm256_add_epi32(zi[2], zi[3]), _mm256_sub_epi32(zi[2], zi[3])};
    const __m256i cr[4] = {_mm256_add_epi32(br[0], br[2]), _mm256_sub_epi32(br[1], bi[3]),
                           _mm256_sub_epi32(br[0], br[2]), _mm256_add_epi32(br[1], bi[3])};
    const __m256i ci[4] = {_mm256_add_epi32(bi[0], bi[2]), _mm256_add_epi32(bi[1], br[3]),
                           _mm256_sub_epi32(bi[0], bi[2]), _mm256_sub_epi32(bi[1], br[3])};
    store_columns(cr, quarter_reverse + r, re);
    store_columns(ci, quarter_reverse + r, im);
  }
  // The third stage: two blocks of four butterflies per vector.
  {
    const __m256i c = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t.fft_cos + 3)));
    const __m256i s = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t.fft_sin + 3)));
    for (int base = 0; base < q; base += 16) {
      const __m256i ar = load8(re + base), br = load8(re + base + 8);
      const __m256i ai = load8(im + base), bi = load8(im + base + 8);
      __m256i tr = _mm256_permute2x128_si256(ar, br, 0x20), ti = _mm256_permute2x128_si256(ai, bi, 0x20);
      __m256i ur = _mm256_permute2x128_si256(ar, br, 0x31), ui = _mm256_permute2x128_si256(ai, bi, 0x31);
      butterfly8(tr, ti, ur, ui, c, s);
      store8(re + base, _mm256_permute2x128_si256(tr, ur, 0x20));
      store8(re + base + 8, _mm256_permute2x128_si256(tr, ur, 0x31));
      store8(im + base, _mm256_permute2x128_si256(ti, ui, 0x20));
      store8(im + base + 8, _mm256_permute2x128_si256(ti, ui, 0x31));
    }
  }
  for (int half = 8; half < q; half *= 2) {
    const int32_t* c = t.fft_cos + half - 1;
    const int32_t* s = t.fft_sin + half - 1;
    for (int base = 0; base < q; base += 2 * half)
      for (int m = 0; m < half; m += 8) {
        int32_t* top_re = re + base + m;
        int32_t* top_im = im + base + m;
        __m256i tr = load8(top_re), ti = load8(top_im), ur = load8(top_re + half), ui = load8(top_im + half);
        butterfly8(tr, ti, ur, ui, load8(c + m), load8(s + m));
        store8(top_re, tr);
        store8(top_im, ti);
        store8(top_re + half, ur);
        store8(top_im + half, ui);
      }
  }
  // The post-twiddle: y1 and y2 the real and imaginary parts of
  // (r + i im)(c + i s), scaled down.
  alignas(32) int32_t y1[512], y2[512];
  for (int j = 0; j < q; j += 8) {
    const __m256i r = load8(re + j), i = load8(im + j), c = load8(tc + j), s = load8(ts + j);
    store8(y1 + j, _mm256_srai_epi32(hi4_of<true, false>(r, c, i, s), shift));
    store8(y2 + j, _mm256_srai_epi32(hi4_of<false, false>(i, c, r, s), shift));
  }
  // The output in three runs of pairs: x[2m], x[2m + 1] from one value read
  // forwards and one read backwards.
  const __m256i zero = _mm256_setzero_si256();
  for (int m = 0; m < q / 2; m += 8) {
    pairs(x + 2 * m, _mm256_sub_epi32(zero, load8(y1 + q / 2 + m)), _mm256_sub_epi32(zero, load8(y2 + q / 2 - 8 - m)));
    pairs(x + 3 * q + 2 * m, load8(y1 + m), load8(y2 + q - 8 - m));
  }
  for (int j = 0; j < q; j += 8) pairs(x + q + 2 * j, load8(y2 + j), load8(y1 + q - 8 - j));
}

KIT_AVX2 void window_avx2(int32_t* out, const int32_t* base, const int32_t* y, const int32_t* w, int count,
                          bool reverse) {
  for (int n = 0; n < count; n += 8) {
    const __m256i wv = reverse ? reverse8(load8(w - n - 7)) : load8(w + n);
    __m256i product = mul_q28_8(load8(y + n), wv);
    if (base) product = _mm256_add_epi32(product, load8(base + n));
    store8(out + n, product);
  }
}

}  // namespace

const bsac_synthesis_kernels* bsac_synthesis_avx2() {
  static const bsac_synthesis_kernels avx2 = {
      .imdct = imdct_avx2,
      .window = window_avx2,
  };
  return kit::cpu_has(kit::CPU_AVX2) ? &avx2 : nullptr;
}

#else

const bsac_synthesis_kernels* bsac_synthesis_avx2() { return nullptr; }

#endif

}  // namespace aac
