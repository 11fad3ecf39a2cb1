// The FFT's passes with AVX2: four complex values (re, im interleaved) in a
// vector, each lane with the plain form's products (the top word of the
// 64-bit product, shifted left once) and wrapping sums.
//
// Everything is inlined into fft_pass_avx2: no vector crosses a call,
// whatever the ABI says of vector returns.
#pragma GCC diagnostic ignored "-Wpsabi"

#include "fft.h"
#include "common/cpu.h"

#if defined(__x86_64__)

#include <immintrin.h>

namespace aac {

namespace {

struct cpx4 {
  __m256i v;
};

KIT_AVX2 inline __m256i load(const cpx* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
KIT_AVX2 inline void store(cpx* p, cpx4 x) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), x.v); }

// mul_q31 lane by lane.
KIT_AVX2 inline __m256i mul_q31x(__m256i a, __m256i b) {
  const __m256i even = _mm256_srli_epi64(_mm256_mul_epi32(a, b), 32);
  const __m256i odd = _mm256_mul_epi32(_mm256_srli_epi64(a, 32), _mm256_srli_epi64(b, 32));
  return _mm256_slli_epi32(_mm256_blend_epi32(even, odd, 0xAA), 1);
}

// Lanes of the real parts negated (the sign of times_i and cmul).
KIT_AVX2 inline __m256i negate_re(__m256i a) {
  return _mm256_sign_epi32(a, _mm256_setr_epi32(-1, 1, -1, 1, -1, 1, -1, 1));
}
KIT_AVX2 inline __m256i negate_im(__m256i a) {
  return _mm256_sign_epi32(a, _mm256_setr_epi32(1, -1, 1, -1, 1, -1, 1, -1));
}
KIT_AVX2 inline __m256i swap_re_im(__m256i a) { return _mm256_shuffle_epi32(a, 0xB1); }

KIT_AVX2 inline cpx4 cadd(cpx4 a, cpx4 b) { return {_mm256_add_epi32(a.v, b.v)}; }
KIT_AVX2 inline cpx4 csub(cpx4 a, cpx4 b) { return {_mm256_sub_epi32(a.v, b.v)}; }
KIT_AVX2 inline cpx4 times_i(cpx4 a, int sign) {
  return {sign > 0 ? negate_re(swap_re_im(a.v)) : negate_im(swap_re_im(a.v))};
}
KIT_AVX2 inline cpx4 scale(cpx4 a, int32_t c) { return {mul_q31x(a.v, _mm256_set1_epi32(c))}; }

// a (cos + sign i sin) for four twiddles w.
KIT_AVX2 inline cpx4 cmul(cpx4 a, __m256i w, int sign) {
  const __m256i c = _mm256_shuffle_epi32(w, 0xA0);  // cos, cos
  __m256i s = _mm256_shuffle_epi32(w, 0xF5);        // sin, sin
  if (sign < 0) s = _mm256_sub_epi32(_mm256_setzero_si256(), s);
  const __m256i p = mul_q31x(a.v, c);              // re c, im c
  const __m256i q = mul_q31x(swap_re_im(a.v), s);  // im s, re s
  return {_mm256_add_epi32(p, negate_re(q))};
}

template <int IP, int SIGN>
KIT_AVX2 void pass_across_i(int ido, int l1, const cpx* in, cpx* out, const cpx* tw) {
  for (int k = 0; k < l1; k++) {
    const cpx* src = in + ido * IP * k;
    cpx* dst = out + ido * k;
    for (int i = 0; i < ido; i += 4) {
      cpx4 x[IP];
      for (int j = 0; j < IP; j++) x[j] = {load(src + i + ido * j)};
      small_dft<IP, SIGN>(x);
      store(dst + i, x[0]);
      for (int m = 1; m < IP; m++) {
        cpx4 t = cmul(x[m], load(tw + (m - 1) * ido + i), SIGN);
        if (i == 0) t.v = _mm256_blend_epi32(t.v, x[m].v, 0x03);  // the first output is not turned
        store(dst + i + ido * l1 * m, t);
      }
    }
  }
}

template <int IP, int SIGN>
KIT_AVX2 void pass_across_k(int l1, const cpx* in, cpx* out) {
  const __m256i rows = _mm256_setr_epi64x(0, IP, 2 * IP, 3 * IP);
  for (int k = 0; k < l1; k += 4) {
    cpx4 x[IP];
    for (int j = 0; j < IP; j++)
      x[j] = {_mm256_i64gather_epi64(reinterpret_cast<const long long*>(in + IP * k + j), rows, 8)};
    small_dft<IP, SIGN>(x);
    for (int m = 0; m < IP; m++) store(out + k + l1 * m, x[m]);
  }
}

template <int IP, int SIGN>
KIT_AVX2 bool pass(int ido, int l1, const cpx* in, cpx* out, const cpx* tw) {
  if (ido % 4 == 0) pass_across_i<IP, SIGN>(ido, l1, in, out, tw);
  else if (ido == 1 && l1 % 4 == 0) pass_across_k<IP, SIGN>(l1, in, out);
  else return false;
  return true;
}

template <int SIGN>
KIT_AVX2 bool pass_of(int ip, int ido, int l1, const cpx* in, cpx* out, const cpx* tw) {
  switch (ip) {
    case 2: return pass<2, SIGN>(ido, l1, in, out, tw);
    case 3: return pass<3, SIGN>(ido, l1, in, out, tw);
    case 4: return pass<4, SIGN>(ido, l1, in, out, tw);
    case 5: return pass<5, SIGN>(ido, l1, in, out, tw);
  }
  return false;
}

// ((x c - y s) >> 32) << 1 and ((y c + x s) >> 32) << 1 of four pairs: x, y,
// c and s in the low words of the 64-bit lanes; the pairs come out as four
// complex values (the differences and sums are exact in 64 bits).
KIT_AVX2 inline __m256i rotate(__m256i x, __m256i y, __m256i c, __m256i s) {
  const __m256i re = _mm256_sub_epi64(_mm256_mul_epi32(x, c), _mm256_mul_epi32(y, s));
  const __m256i im = _mm256_add_epi64(_mm256_mul_epi32(y, c), _mm256_mul_epi32(x, s));
  return _mm256_slli_epi32(_mm256_blend_epi32(_mm256_srli_epi64(re, 32), im, 0xAA), 1);
}

}  // namespace

KIT_AVX2 void imdct_pre_twiddle_avx2(int N, const int32_t* X, const cpx* tw, cpx* Z) {
  const int N2 = N / 2, N4 = N / 4;
  const __m256i reverse = _mm256_setr_epi32(7, 7, 5, 5, 3, 3, 1, 1);
  for (int k = 0; k < N4; k += 4) {
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(X + 2 * k));  // X[2k], ...
    const __m256i a = _mm256_permutevar8x32_epi32(
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(X + N2 - 8 - 2 * k)), reverse);  // X[N2 - 1 - 2k], ...
    const __m256i t = load(tw + k);
    store(Z + k, {rotate(a, b, t, _mm256_srli_epi64(t, 32))});
  }
}

KIT_AVX2 void imdct_post_twiddle_avx2(int N, const cpx* tw, cpx* Z) {
  for (int k = 0; k < N / 4; k += 4) {
    const __m256i z = load(Z + k), t = load(tw + k);
    store(Z + k, {rotate(z, _mm256_srli_epi64(z, 32), t, _mm256_srli_epi64(t, 32))});
  }
}

namespace {

// Four complex values read backwards from p + 3.
KIT_AVX2 inline __m256i load_backwards(const cpx* p) { return _mm256_permute4x64_epi64(load(p), 0x1B); }
KIT_AVX2 inline void put(int32_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }

}  // namespace

// Each run of outputs pairs one run of Z read forwards (f, g) with one read
// backwards (b, h); a pair's halves come from the real or imaginary words.
KIT_AVX2 void imdct_unfold_avx2(int N, const cpx* Z, int32_t* out) {
  const int N2 = N / 2, N4 = N / 4, N8 = N / 8;
  const __m256i zero = _mm256_setzero_si256();
  for (int k = 0; k < N8; k += 4) {
    const __m256i f = load(Z + N8 + k), b = load_backwards(Z + N8 - 4 - k);
    const __m256i g = load(Z + k), h = load_backwards(Z + N4 - 4 - k);
    const __m256i minus_b = _mm256_sub_epi32(zero, b), minus_g = _mm256_sub_epi32(zero, g);
    put(out + 2 * k, _mm256_blend_epi32(_mm256_srli_epi64(f, 32), _mm256_slli_epi64(minus_b, 32), 0xAA));
    put(out + N4 + 2 * k, _mm256_blend_epi32(g, _mm256_sub_epi32(zero, h), 0xAA));
    put(out + N2 + 2 * k, _mm256_blend_epi32(f, minus_b, 0xAA));
    put(out + 3 * N4 + 2 * k, _mm256_blend_epi32(_mm256_srli_epi64(minus_g, 32), _mm256_slli_epi64(h, 32), 0xAA));
  }
}

KIT_AVX2 void overlap_add_avx2(const int32_t* o, const int32_t* t, const int32_t* w, int32_t* out, int n) {
  for (int i = 0; i < n; i += 8) {
    const __m256i ov = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(o + i));
    const __m256i tv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + i));
    const __m256i wv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + i));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_add_epi32(ov, mul_q31x(tv, wv)));
  }
}

KIT_AVX2 void window_reversed_avx2(const int32_t* t, const int32_t* w_end, int32_t* o, int n) {
  const __m256i reverse = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
  for (int i = 0; i < n; i += 8) {
    const __m256i tv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + i));
    const __m256i wv = _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(w_end - 8 - i)),
                                                   reverse);  // w_end[-1 - i], ...
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + i), mul_q31x(tv, wv));
  }
}

[[gnu::flatten]] KIT_AVX2 bool fft_pass_avx2(int ip, int sign, int ido, int l1, const cpx* in, cpx* out,
                                             const cpx* tw) {
  return sign > 0 ? pass_of<1>(ip, ido, l1, in, out, tw) : pass_of<-1>(ip, ido, l1, in, out, tw);
}

bool fft_avx2_usable() { return kit::cpu_has(kit::CPU_AVX2); }

}  // namespace aac

#else

namespace aac {

bool fft_pass_avx2(int, int, int, int, const cpx*, cpx*, const cpx*) { return false; }
void imdct_pre_twiddle_avx2(int, const int32_t*, const cpx*, cpx*) {}
void imdct_post_twiddle_avx2(int, const cpx*, cpx*) {}
void imdct_unfold_avx2(int, const cpx*, int32_t*) {}
void overlap_add_avx2(const int32_t*, const int32_t*, const int32_t*, int32_t*, int) {}
void window_reversed_avx2(const int32_t*, const int32_t*, int32_t*, int) {}
bool fft_avx2_usable() { return false; }

}  // namespace aac

#endif
