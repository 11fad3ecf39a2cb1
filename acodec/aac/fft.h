// The filterbank FFT's complex values in Q31 and its small DFTs, shared by
// the plain passes (filterbank.cpp) and the vector ones (filterbank_x86.cpp):
// small_dft runs on one value or on several side by side (V), whose
// operations are each lane's cadd, csub, times_i and scale.
#pragma once

#include <cstdint>

#include "internal.h"

namespace aac {

struct cpx {
  int32_t re, im;
};

inline cpx cmul(cpx a, cpx w, int sign)  // a * (cos + sign i sin)
{
  int32_t s = sign > 0 ? w.im : -w.im;
  return {wrap_sub(mul_q31(a.re, w.re), mul_q31(a.im, s)), wrap_add(mul_q31(a.re, s), mul_q31(a.im, w.re))};
}
inline cpx cadd(cpx a, cpx b) { return {wrap_add(a.re, b.re), wrap_add(a.im, b.im)}; }
inline cpx csub(cpx a, cpx b) { return {wrap_sub(a.re, b.re), wrap_sub(a.im, b.im)}; }
inline cpx times_i(cpx a, int sign) { return sign > 0 ? cpx{-a.im, a.re} : cpx{a.im, -a.re}; }
inline cpx scale(cpx a, int32_t c) { return {mul_q31(a.re, c), mul_q31(a.im, c)}; }

// One small DFT of IP points (2, 3, 4 or 5) with exponent sign SIGN.
template <int IP, int SIGN, class V>
inline void small_dft(V* x) {
  if constexpr (IP == 2) {
    V a = x[0], b = x[1];
    x[0] = cadd(a, b);
    x[1] = csub(a, b);
  } else if constexpr (IP == 3) {
    const int32_t half = -0x40000000, s3 = 1859775393;
    V t = cadd(x[1], x[2]), d = csub(x[1], x[2]);
    V m = cadd(x[0], scale(t, half));
    V n = times_i(scale(d, s3), SIGN);
    x[0] = cadd(x[0], t);
    x[1] = cadd(m, n);
    x[2] = csub(m, n);
  } else if constexpr (IP == 4) {
    V t0 = cadd(x[0], x[2]), t1 = csub(x[0], x[2]), t2 = cadd(x[1], x[3]);
    V t3 = times_i(csub(x[1], x[3]), SIGN);
    x[0] = cadd(t0, t2);
    x[2] = csub(t0, t2);
    x[1] = cadd(t1, t3);
    x[3] = csub(t1, t3);
  } else {
    const int32_t c1 = 663608942, c2 = -1737350766, s1 = 2042378317, s2 = 1262259218;
    V a1 = cadd(x[1], x[4]), b1 = csub(x[1], x[4]), a2 = cadd(x[2], x[3]), b2 = csub(x[2], x[3]);
    V m1 = cadd(x[0], cadd(scale(a1, c1), scale(a2, c2)));
    V m2 = cadd(x[0], cadd(scale(a1, c2), scale(a2, c1)));
    V n1 = times_i(cadd(scale(b1, s1), scale(b2, s2)), SIGN);
    V n2 = times_i(csub(scale(b1, s2), scale(b2, s1)), SIGN);
    x[0] = cadd(x[0], cadd(a1, a2));
    x[1] = cadd(m1, n1);
    x[4] = csub(m1, n1);
    x[2] = cadd(m2, n2);
    x[3] = csub(m2, n2);
  }
}

// One pass of the FFT (fft_pass in filterbank.cpp) with AVX2, four values
// at a time: across i where ido is a multiple of 4, across k where ido is 1
// and l1 a multiple of 4. False, having done nothing, for other shapes.
bool fft_pass_avx2(int ip, int sign, int ido, int l1, const cpx* in, cpx* out, const cpx* tw);
bool fft_avx2_usable();

// The IMDCT's turns before and after its FFT (imdct_transform) with AVX2,
// for N a multiple of 16: Z[k] = X[N/2 - 1 - 2k] + i X[2k] turned by
// tw[k], then each Z[k] turned by tw[k] again.
void imdct_pre_twiddle_avx2(int N, const int32_t* X, const cpx* tw, cpx* Z);
void imdct_post_twiddle_avx2(int N, const cpx* tw, cpx* Z);
// The IMDCT's N outputs from its N/4 turned values (imdct_transform's last
// loop) with AVX2, for N a multiple of 32.
void imdct_unfold_avx2(int N, const cpx* Z, int32_t* out);

// The long windows' halves with AVX2, n a multiple of 8: out[i] = o[i] +
// mul_q31(t[i], w[i]) (wrapping), and o[i] = mul_q31(t[i], w_end[-1 - i]).
void overlap_add_avx2(const int32_t* o, const int32_t* t, const int32_t* w, int32_t* out, int n);
void window_reversed_avx2(const int32_t* t, const int32_t* w_end, int32_t* o, int n);

}  // namespace aac
