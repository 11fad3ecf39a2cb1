// BSAC filterbank in Q28 fixed point. All constants are built once; the
// IMDCT's twiddles come from rotating the first angle by the step angle.
// Working arrays are the caller's stack, so decoders share nothing else.
#include "synthesis.h"

#include <cmath>
#include <cstring>
#include <mutex>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "../internal.h"
#include "common/cpu.h"

namespace aac {

namespace {

int32_t sine_long[1024], sine_short[128], kbd_long[1024], kbd_short[128];
int32_t fft_cos[511], fft_sin[511];  // stage j at offset 2^j - 1
uint16_t bit_reverse[1023];          // n points (a power of two) at offset n - 1
// The IMDCT's twiddles, each the previous one rotated by the step angle (the
// same rounding steps as rotating them in the loop): 512 for N = 2048, 64
// for N = 256.
int32_t twiddle_cos_long[512], twiddle_sin_long[512], twiddle_cos_short[64], twiddle_sin_short[64];

int32_t hi4(int64_t sum) { return (int32_t)(uint32_t)((uint64_t)(sum >> 32) << 4); }

double bessel_i0(double x) {
  double sum = 1, term = 1;
  for (int k = 1; k < 60; k++) {
    term *= (x / (2 * k)) * (x / (2 * k));
    sum += term;
  }
  return sum;
}

void make_kbd(int32_t* out, int half, double alpha) {
  double w[1025], total = 0;
  for (int n = 0; n <= half; n++) {
    double r = 2.0 * n / half - 1.0;
    w[n] = bessel_i0(M_PI * alpha * std::sqrt(1 - r * r));
    total += w[n];
  }
  double acc = 0;
  for (int n = 0; n < half; n++) {
    acc += w[n];
    out[n] = (int32_t)std::lround(std::sqrt(acc / total) * 268435456.0);
  }
}

void rotate_twiddles(int32_t c, int32_t s, int32_t cs, int32_t ss, int n, int32_t* cos_out, int32_t* sin_out) {
  for (int k = 0; k < n; k++) {
    cos_out[k] = c;
    sin_out[k] = s;
    int32_t nc = hi4((int64_t)c * cs - (int64_t)s * ss);
    int32_t ns = hi4((int64_t)s * cs + (int64_t)c * ss);
    c = nc;
    s = ns;
  }
}

void build() {
  for (int n = 1; n <= 512; n *= 2) {
    int bits = 0;
    while ((1 << bits) < n) bits++;
    for (int i = 0; i < n; i++) {
      int r = 0;
      for (int b = 0; b < bits; b++) r |= (i >> b & 1) << (bits - 1 - b);
      bit_reverse[n - 1 + i] = (uint16_t)r;
    }
  }
  rotate_twiddles(268435436, 102944, 268434193, 823548, 512, twiddle_cos_long, twiddle_sin_long);
  rotate_twiddles(268434193, 823548, 268354608, 6587736, 64, twiddle_cos_short, twiddle_sin_short);
  for (int n = 0; n < 1024; n++) sine_long[n] = (int32_t)std::lround(std::sin(M_PI / 2048 * (n + 0.5)) * 268435456.0);
  sine_long[1023] = 1 << 28;
  for (int n = 0; n < 128; n++) sine_short[n] = (int32_t)std::lround(std::sin(M_PI / 256 * (n + 0.5)) * 268435456.0);
  make_kbd(kbd_long, 1024, 4);
  make_kbd(kbd_short, 128, 6);
  for (int j = 0; j < 9; j++)
    for (int m = 0; m < (1 << j); m++) {
      double a = M_PI * m / (1 << j);
      fft_cos[(1 << j) - 1 + m] = (int32_t)std::lround(std::cos(a) * 268435456.0);
      fft_sin[(1 << j) - 1 + m] = (int32_t)std::lround(std::sin(a) * 268435456.0);
    }
}

}  // namespace

void bsac_init_synthesis() {
  static std::once_flag once;
  std::call_once(once, build);
}

const int32_t* i_calc_window(int length, int shape) {
  bsac_init_synthesis();
  if (shape == 0) {
    if (length == 1024) return sine_long;
    if (length == 128) return sine_short;
    AAC_DEBUGF("imdct i_calc_*window WS_FHG length %d not supported, but can be\n", length);
    return nullptr;
  }
  if (shape == 1) {
    if (length == 1024) return kbd_long;
    if (length == 128) return kbd_short;
    AAC_DEBUGF("imdct strange *window size %d", length);
    return nullptr;
  }
  if (shape == 2) {
    AAC_DEBUG("imdct calc_*window WS_ZPW not supported, but can be\n");
    return nullptr;
  }
  AAC_DEBUGF("imdect i_calc_*window Unsupported *window shape: %d", shape);
  return nullptr;
}

namespace {

// The plain kernels: the arithmetic as written, one value at a time.

// The radix-2 stages over split real and imaginary parts (bit-reversed order
// in, natural order out).
void fft_stages(int32_t* re, int32_t* im, int n) {
  for (int j = 0; (1 << j) < n; j++) {
    const int half = 1 << j;
    const int32_t* c = fft_cos + half - 1;
    const int32_t* s = fft_sin + half - 1;
    for (int base = 0; base < n; base += 2 * half) {
      int32_t* top_re = re + base;
      int32_t* top_im = im + base;
      int32_t* bottom_re = re + base + half;
      int32_t* bottom_im = im + base + half;
      for (int m = 0; m < half; m++) {
        const int32_t r = bottom_re[m], i = bottom_im[m];
        const int32_t tr = wrap_sub(mul_q28(r, c[m]), mul_q28(i, s[m]));
        const int32_t ti = hi4((int64_t)c[m] * i + (int64_t)s[m] * r);
        bottom_re[m] = wrap_sub(top_re[m], tr);
        bottom_im[m] = wrap_sub(top_im[m], ti);
        top_re[m] = wrap_add(top_re[m], tr);
        top_im[m] = wrap_add(top_im[m], ti);
      }
    }
  }
}

void compfft_plain(int32_t* data, int n) {
  int32_t re[512], im[512];
  const uint16_t* reverse = bit_reverse + n - 1;
  for (int i = 0; i < n; i++) {
    const int r = reverse[i];
    re[r] = data[2 * i];
    im[r] = data[2 * i + 1];
  }
  fft_stages(re, im, n);
  for (int i = 0; i < n; i++) {
    data[2 * i] = re[i];
    data[2 * i + 1] = im[i];
  }
}

void imdct_plain(int32_t* x, int N) {
  const int q = N / 4, h = N / 2;
  const int shift = N == 2048 ? 10 : 7;
  const int32_t* tc = N == 2048 ? twiddle_cos_long : twiddle_cos_short;
  const int32_t* ts = N == 2048 ? twiddle_sin_long : twiddle_sin_short;
  int32_t z[1024];
  for (int k = 0; k < q; k++) {
    const int32_t c = tc[k], s = ts[k];
    int32_t d = x[2 * k], e = x[h - 1 - 2 * k];
    z[2 * k] = hi4(-(int64_t)d * c - (int64_t)e * s);
    z[2 * k + 1] = hi4((int64_t)e * c - (int64_t)d * s);
  }
  compfft_plain(z, q);
  for (int j = 0; j < q; j++) {
    const int32_t c = tc[j], s = ts[j];
    int32_t r = z[2 * j], i = z[2 * j + 1];
    int32_t y1 = hi4((int64_t)r * c - (int64_t)i * s) >> shift;
    int32_t y2 = hi4((int64_t)i * c + (int64_t)r * s) >> shift;
    x[q + h - 1 - 2 * j] = y1;
    x[q + 2 * j] = y2;
    if (j < N / 8) {
      x[q + h + 2 * j] = y1;
      x[q - 1 - 2 * j] = wrap_neg(y2);
    } else {
      x[2 * j - q] = wrap_neg(y1);
      x[q + N - 1 - 2 * j] = y2;
    }
  }
}

void window_plain(int32_t* out, const int32_t* base, const int32_t* y, const int32_t* w, int count, bool reverse) {
  for (int n = 0; n < count; n++) {
    const int32_t product = mul_q28(y[n], reverse ? w[-n] : w[n]);
    out[n] = base ? wrap_add(base[n], product) : product;
  }
}

}  // namespace

const bsac_synthesis_kernels* bsac_synthesis_plain() {
  static const bsac_synthesis_kernels plain = {
      .imdct = imdct_plain,
      .window = window_plain,
  };
  return &plain;
}

#if defined(__x86_64__) || defined(__i386__)

namespace {

// The AVX2 kernels: the same products, truncations and wrapping sums, eight
// lanes at a time. A product's 64 bits come from vpmuldq, the even 32-bit
// lanes times each other; the odd lanes are shifted down to be multiplied.

#define BSAC_AVX2 __attribute__((target("avx2")))

BSAC_AVX2 inline __m256i load8(const int32_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
BSAC_AVX2 inline void store8(int32_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
BSAC_AVX2 inline __m256i odd(__m256i v) { return _mm256_srli_epi64(v, 32); }
BSAC_AVX2 inline __m256i mul(__m256i a, __m256i b) { return _mm256_mul_epi32(a, b); }
// hi4 of eight 64-bit values, given as those of the even lanes and those of
// the odd lanes.
BSAC_AVX2 inline __m256i hi4_8(__m256i even, __m256i odd_lanes) {
  return _mm256_slli_epi32(_mm256_blend_epi32(_mm256_srli_epi64(even, 32), odd_lanes, 0xAA), 4);
}
BSAC_AVX2 inline __m256i mul_q28_8(__m256i a, __m256i b) { return hi4_8(mul(a, b), mul(odd(a), odd(b))); }
// hi4 of a b + c d (minus: a b - c d), negated with negate, lane by lane.
template <bool minus, bool negate>
BSAC_AVX2 inline __m256i hi4_of(__m256i a, __m256i b, __m256i c, __m256i d) {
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
BSAC_AVX2 inline __m256i reverse8(__m256i v) {
  return _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0));
}

// One butterfly per lane: t = bottom (c + i s), bottom = top - t,
// top = top + t.
BSAC_AVX2 inline void butterfly8(__m256i& top_re, __m256i& top_im, __m256i& bottom_re, __m256i& bottom_im, __m256i c,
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
BSAC_AVX2 inline void pre_twiddle8(const int32_t* x, int h, int k, const int32_t* tc, const int32_t* ts, __m256i* zr,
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
BSAC_AVX2 inline void store_columns(const __m256i* c, const uint16_t* t, int32_t* out) {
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
BSAC_AVX2 inline void pairs(int32_t* out, __m256i even, __m256i odd_back) {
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
BSAC_AVX2 void imdct_avx2(int32_t* x, int N) {
  const int q = N / 4, h = N / 2;
  const int shift = N == 2048 ? 10 : 7;
  const int32_t* tc = N == 2048 ? twiddle_cos_long : twiddle_cos_short;
  const int32_t* ts = N == 2048 ? twiddle_sin_long : twiddle_sin_short;
  alignas(32) int32_t re[512], im[512];
  // Bit-reversed position 4 t + j holds input rev2(j) q/4 + rev(t).
  const uint16_t* quarter_reverse = bit_reverse + q / 4 - 1;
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
    const __m256i c = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(fft_cos + 3)));
    const __m256i s = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(fft_sin + 3)));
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
    const int32_t* c = fft_cos + half - 1;
    const int32_t* s = fft_sin + half - 1;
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

BSAC_AVX2 void window_avx2(int32_t* out, const int32_t* base, const int32_t* y, const int32_t* w, int count,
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

namespace {

const bsac_synthesis_kernels& kernels() {
  static const bsac_synthesis_kernels* chosen = bsac_synthesis_avx2() ? bsac_synthesis_avx2() : bsac_synthesis_plain();
  return *chosen;
}

}  // namespace

void i_CompFFT(int32_t* data, int n) {
  if (n < 1 || n > 512 || (n & (n - 1))) {
    AAC_DEBUGF("i_CompFFT: %d points not supported\n", n);
    return;
  }
  bsac_init_synthesis();
  compfft_plain(data, n);
}

void i_MDCT(int32_t* x, int N) {
  if (N != 2048 && N != 256) {
    AAC_DEBUGF("ERROR transfo i_MDCT  N %d != 256 or 2048\n", N);
    return;
  }
  bsac_init_synthesis();
  kernels().imdct(x, N);
}

void mdct_synthesis(const int32_t* spectrum, int32_t* out, int32_t* overlap, int window_sequence, int long_length,
                    int short_length, int window_shape, int previous_window_shape) {
  if (long_length % short_length || long_length > 4096 || short_length > 2048 || long_length != 1024 ||
      short_length != 128) {
    AAC_DEBUG("imdect mdct_synthesis: Problem with window length");
    return;
  }
  if (8 * short_length > long_length) {
    AAC_DEBUG("imdect mdct_synthesis: Problem with number of short windows");
    return;
  }
  if (window_sequence < 0 || window_sequence > 3) {
    AAC_DEBUG("imdect mdct_synthesis: Unknown window type(1)");
    return;
  }
  const int32_t* long_cur = i_calc_window(1024, window_shape & 1);
  const int32_t* long_prev = i_calc_window(1024, previous_window_shape & 1);
  const int32_t* short_cur = i_calc_window(128, window_shape & 1);
  const int32_t* short_prev = i_calc_window(128, previous_window_shape & 1);
  const bsac_synthesis_kernels& k = kernels();
  int32_t y[2048];
  if (window_sequence == EIGHT_SHORT) {
    int32_t accumulate[2048];
    std::memcpy(accumulate, overlap, 1024 * sizeof(int32_t));
    std::memset(accumulate + 1024, 0, 1024 * sizeof(int32_t));
    for (int w = 0; w < 8; w++) {
      std::memcpy(y, spectrum + 128 * w, 128 * sizeof(int32_t));
      k.imdct(y, 256);
      int32_t* rising = accumulate + 448 + 128 * w;
      int32_t* falling = accumulate + 576 + 128 * w;
      k.window(rising, rising, y, w == 0 ? short_prev : short_cur, 128, false);
      k.window(falling, falling, y + 128, short_cur + 127, 128, true);
    }
    std::memcpy(out, accumulate, 1024 * sizeof(int32_t));
    std::memcpy(overlap, accumulate + 1024, 1024 * sizeof(int32_t));
    return;
  }
  std::memcpy(y, spectrum, 1024 * sizeof(int32_t));
  k.imdct(y, 2048);
  if (window_sequence == LONG_STOP) {
    for (int n = 0; n < 448; n++) out[n] = overlap[n];
    k.window(out + 448, overlap + 448, y + 448, short_prev, 128, false);
    for (int n = 576; n < 1024; n++) out[n] = wrap_add(overlap[n], y[n]);
  } else {
    k.window(out, overlap, y, long_prev, 1024, false);
  }
  if (window_sequence == LONG_START) {
    for (int n = 0; n < 448; n++) overlap[n] = y[1024 + n];
    k.window(overlap + 448, nullptr, y + 1472, short_cur + 127, 128, true);
    for (int n = 576; n < 1024; n++) overlap[n] = 0;
  } else {
    k.window(overlap, nullptr, y + 1024, long_cur + 1023, 1024, true);
  }
}

}  // namespace aac
