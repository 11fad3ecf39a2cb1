// The complex QMF banks of SBR: a 32-band analysis and a 64-band synthesis in
// fixed point, both through one 64-point modulation computed as a pre-twiddle,
// a 32-point complex FFT and a post-twiddle.
#include <cmath>

#include "qmf.h"
#include "sbrdec.h"

namespace aac {

// The tables are computed on the first call and shared from then on. Each pre- and post-twiddle is
// stored as three combinations of one cosine and sine, so a rotation takes three multiplications
// instead of four. The modulation forms, plain and vector, read these same words, which their
// matching results depend on.
const QmfTwiddles& qmf_twiddles() {
  static const QmfTwiddles t = [] {
    QmfTwiddles t{};
    auto q = [](double x, int bits) {
      // Rounds to nearest, then clamps the top: cos(0) = 1 in Q31 would be 2147483648, one more
      // than an int32_t holds.
      double v = std::floor(x * std::ldexp(1.0, bits) + 0.5);
      return (int32_t)(v >= 2147483647.0 ? 2147483647.0 : v);
    };
    for (int k = 0; k < 32; k++) {
      double a = M_PI * (4 * k + 1) / 256, b = M_PI * k / 64;
      // Q26 precision stored in Q28, as the table of the bank has it.
      t.pre[0][k] = q(std::cos(a), 26) * 4;
      t.pre[1][k] = q(-(std::cos(a) + std::sin(a)), 26) * 4;
      t.pre[2][k] = q(std::sin(a) - std::cos(a), 26) * 4;
      t.post[0][k] = q(std::cos(b), 26) * 4;
      t.post[1][k] = q(-(std::cos(b) + std::sin(b)), 26) * 4;
      t.post[2][k] = q(std::sin(b) - std::cos(b), 26) * 4;
      // Reverses the five bits of k, so 6 (00110) gives 12 (01100).
      int r = 0;
      for (int bit = 0; bit < 5; bit++) r |= ((k >> bit) & 1) << (4 - bit);
      t.bit_reverse[k] = (uint8_t)r;
    }
    for (int k = 0; k < 16; k++) {
      t.fft_cos[k] = q(std::cos(2 * M_PI * k / 32), 31);
      t.fft_sin[k] = q(std::sin(2 * M_PI * k / 32), 31);
    }
    // Stage s takes every step-th FFT twiddle, so stage 1 holds entries 0, 2, 4 up to 14
    // contiguously for vector loads.
    for (int s = 0, half = 16, step = 1; s < 3; s++, half >>= 1, step <<= 1)
      for (int j = 0; j < half; j++) {
        t.stage_cos[s][j] = t.fft_cos[j * step];
        t.stage_sin[s][j] = t.fft_sin[j * step];
      }
    return t;
  }();
  return t;
}

namespace {

// z times exp(-i angle) with three Q28 products: t = (re + im) cos,
// re' = t + im (sin - cos), im' = t + re (-(cos + sin)).
inline void rotate(int32_t& re, int32_t& im, int32_t c, int32_t neg_c_plus_s, int32_t s_minus_c) {
  int32_t t = mul_q28(wrap_add(re, im), c);
  int32_t r = wrap_add(t, mul_q28(im, s_minus_c));
  int32_t i = wrap_add(t, mul_q28(re, neg_c_plus_s));
  re = r;
  im = i;
}

// Radix-2 decimation-in-frequency FFT of 32 points in place, unscaled
// butterflies; the result is left in bit-reversed order.
void fft32(int32_t* re, int32_t* im) {
  const QmfTwiddles& t = qmf_twiddles();
  for (int half = 16, step = 1; half >= 1; half >>= 1, step <<= 1) {
    for (int start = 0; start < 32; start += 2 * half) {
      for (int j = 0; j < half; j++) {
        int a = start + j, b = a + half;
        int32_t ar = re[a], ai = im[a], br = re[b], bi = im[b];
        re[a] = wrap_add(ar, br);
        im[a] = wrap_add(ai, bi);
        int32_t dr = wrap_sub(ar, br), di = wrap_sub(ai, bi);
        // The last stage's only twiddle is 1, which Q31 can't hold exactly. Storing the difference
        // unmultiplied keeps it exact and matches the vector forms; earlier stages do multiply at
        // j = 0, there as well.
        if (half == 1) {
          re[b] = dr;
          im[b] = di;
          continue;
        }
        int k = j * step;
        int32_t c = t.fft_cos[k], s = t.fft_sin[k];
        // (dr + i di)(c - i s)
        re[b] = wrap_add(mul_q31(dr, c), mul_q31(di, s));
        im[b] = wrap_sub(mul_q31(di, c), mul_q31(dr, s));
      }
    }
  }
}

}  // namespace

// The inputs are scratch: the pre-twiddle and the FFT overwrite them. The outputs must be separate
// arrays, since results are written in order while the inputs are still read in bit-reversed
// order.
void qmf_modulation_plain(int32_t* re_in, int32_t* im_in, int32_t* re_out, int32_t* im_out) {
  const QmfTwiddles& t = qmf_twiddles();
  for (int n = 0; n < 32; n++) rotate(re_in[n], im_in[n], t.pre[0][n], t.pre[1][n], t.pre[2][n]);
  fft32(re_in, im_in);
  for (int k = 0; k < 32; k++) {
    int p = t.bit_reverse[k];
    int32_t re = re_in[p], im = im_in[p];
    rotate(re, im, t.post[0][k], t.post[1][k], t.post[2][k]);
    re_out[k] = re;
    im_out[k] = im;
  }
}

void qmf_modulation_kernel(int32_t* re_in, int32_t* im_in, int32_t* re_out, int32_t* im_out) {
  // The choice is made on the first call and kept, with AVX2 preferred over SSE4.1.
  static const auto kernel = qmf_avx2_usable()    ? qmf_modulation_avx2
                             : qmf_sse41_usable() ? qmf_modulation_sse41
                                                  : qmf_modulation_plain;
  kernel(re_in, im_in, re_out, im_out);
}

void qmf_window_sums_plain(const int32_t* const* x, const int32_t* const* c, int taps, int32_t* out) {
  for (int j = 0; j < 64; j++) {
    int64_t sum = 0;
    for (int t = 0; t < taps; t++) sum += (int64_t)x[t][j] * c[t][j];
    // The shift comes after the low word is dropped, so bit 0 of the result is 0: a sum of 3 *
    // 2^31 gives 2, not 3. The vector forms rely on this, as they keep just the top words.
    out[j] = (int32_t)(uint32_t)((uint64_t)(sum >> 32) << 1);
  }
}

namespace {

void window_sums(const int32_t* const* x, const int32_t* const* c, int taps, int32_t* out) {
  static const auto sums = qmf_avx2_usable()    ? qmf_window_sums_avx2
                           : qmf_sse41_usable() ? qmf_window_sums_sse41
                                                : qmf_window_sums_plain;
  sums(x, c, taps, out);
}

// The analysis window by tap: every other coefficient of the 640.
struct AnalysisWindow {
  // c[k][n] is window entry 2n + 128k, so tap 1 starts at entry 128 and the last one used is 638.
  int32_t c[5][64];
  AnalysisWindow() {
    for (int k = 0; k < 5; k++)
      for (int n = 0; n < 64; n++) c[k][n] = qmf_window[2 * n + 128 * k];
  }
};

}  // namespace

void qmf_analyse_slots(SbrDecoder* sbr, QmfBank* bank, const int32_t* samples, int32_t (*X)[64][2], int firstSlot,
                       int kxBands) {
  int32_t* x = bank->ring;
  for (int l = 0; l < sbr->qmf_slots; l++) {
    const int32_t* s = samples + 32 * l;
    int index = bank->index;
    // Samples go in newest first, and twice, 320 words apart, so the 320 words from index on are
    // contiguous wherever the ring stands. With index at most 288, the highest word written is
    // 639.
    for (int j = 0; j < 32; j++) {
      int32_t v = s[j] >> 4;
      x[index + 31 - j] = v;
      x[index + 320 + 31 - j] = v;
    }
    static const AnalysisWindow window;
    const int32_t* taps[5];
    const int32_t* coefficients[5];
    for (int k = 0; k < 5; k++) {
      taps[k] = x + index + 64 * k;
      coefficients[k] = window.c[k];
    }
    int32_t u[64];
    window_sums(taps, coefficients, 5, u);
    // The index walks down in steps of 32 and wraps from 0 to 288, so older samples lie at higher
    // offsets. It persists between calls.
    bank->index = index - 32 < 0 ? 288 : index - 32;

    int32_t re[32], im[32], ro[32], io[32];
    // Folds the 64 sums into 32 complex inputs, using each once: re takes u[0] and the negated
    // u[63] down to u[33], im takes u[32] down to u[1].
    re[0] = u[0];
    im[31] = u[1];
    for (int n = 1; n < 32; n++) {
      re[n] = wrap_neg(u[64 - n]);
      im[31 - n] = u[n + 1];
    }
    qmf_modulation_kernel(re, im, ro, io);
    int32_t(*row)[2] = X[firstSlot + l];
    // Output m gives even band 2m; output 31 - m, with its parts swapped and negated, gives odd
    // band 2m + 1. For m = 0 these are band 0 from output 0 and band 1 from output 31.
    for (int m = 0; m < 16; m++) {
      row[2 * m][0] = ro[m];
      row[2 * m][1] = io[m];
      row[2 * m + 1][0] = wrap_neg(io[31 - m]);
      row[2 * m + 1][1] = wrap_neg(ro[31 - m]);
    }
    // Clears the bands from kxBands up to 31; a negative value clears all 32, and 32 or more
    // clears none. Columns 32 to 63 are not touched.
    for (int k = kxBands < 0 ? 0 : kxBands; k < 32; k++) row[k][0] = row[k][1] = 0;
  }
}

void qmf_synthesise_slots(SbrDecoder* sbr, QmfBank* bank, int32_t (*X)[64][2], int32_t* samples) {
  // Ring offset and window block of each tap. Even taps read the first half of a 128-word block
  // and odd taps the second half of the next older one: tap 1 starts at 128 + 64 = 192.
  static const int offsets[10][2] = {{0, 0},   {192, 1}, {256, 2}, {448, 3},  {512, 4},
                                     {704, 5}, {768, 6}, {960, 7}, {1024, 8}, {1216, 9}};
  int32_t* v = bank->ring;
  for (int l = 0; l < sbr->qmf_slots; l++) {
    int32_t(*row)[2] = X[l];
    int32_t re1[32], im1[32], re2[32], im2[32], o1r[32], o1i[32], o2r[32], o2i[32];
    // The real parts feed the first transform and the imaginary parts the second, in reversed band
    // order. Halving leaves headroom for adding the two results below.
    for (int k = 0; k < 32; k++) {
      re1[k] = row[2 * k][0] >> 1;
      im1[31 - k] = row[2 * k + 1][0] >> 1;
      re2[k] = row[63 - 2 * k][1] >> 1;
      im2[31 - k] = row[62 - 2 * k][1] >> 1;
    }
    qmf_modulation_kernel(re1, im1, o1r, o1i);
    qmf_modulation_kernel(re2, im2, o2r, o2i);
    int index = bank->index;
    int32_t* w = v + index;
    // Fills the 128-word block from both ends towards the middle: n = 0 writes words 0, 1, 126 and
    // 127, n = 31 writes 62 to 65.
    for (int n = 0; n < 32; n++) {
      w[2 * n] = wrap_sub(o2r[n], o1r[n]);
      w[127 - 2 * n] = wrap_add(o2r[n], o1r[n]);
      w[2 * n + 1] = wrap_add(o2i[31 - n], o1i[31 - n]);
      w[126 - 2 * n] = wrap_sub(o2i[31 - n], o1i[31 - n]);
    }
    // The copy 1280 words up lets the taps, which reach w + 1279, read straight on without
    // wrapping. The ring therefore spans 2560 words.
    for (int i = 0; i < 128; i++) v[index + 1280 + i] = w[i];
    const int32_t* taps[10];
    const int32_t* coefficients[10];
    for (int t = 0; t < 10; t++) {
      taps[t] = w + offsets[t][0];
      coefficients[t] = qmf_window + 64 * offsets[t][1];
    }
    window_sums(taps, coefficients, 10, samples + 64 * l);
    // Steps back one block, from 0 to 1152, so the next slot overwrites the oldest of ten.
    bank->index = index - 128 < 0 ? 1152 : index - 128;
  }
}

}  // namespace aac
