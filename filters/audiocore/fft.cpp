/*
 * Runs the forward transform in fixed point. One table object, filled before main, holds the
 * bit-reversal indices and Q31 twiddles, and the exported pointers refer into it. fft_forward
 * reorders its input by those indices, does the first two stages with additions alone, runs the
 * other nine with twiddle multiplies and scales once at the end.
 */
#include "filters/audiocore/fft.h"

#include <cmath>
#include <utility>

namespace audiocore {

namespace {

struct Tables {
  uint16_t bitrev[FFT_SIZE];
  fft_complex twiddle[FFT_SIZE / 2];

  Tables() {
    for (int i = 0; i < FFT_SIZE; i++) {
      int r = 0;
      // Bit b moves to bit 10 - b: 1 becomes 1024 and 3 becomes 1536.
      for (int b = 0; b < 11; b++) r |= ((i >> b) & 1) << (10 - b);
      bitrev[i] = static_cast<uint16_t>(r);
    }
    const double two_pi = 8.0 * std::atan(1.0);
    for (int k = 0; k < FFT_SIZE / 2; k++) {
      const double a = two_pi * k / FFT_SIZE;
      twiddle[k] = fft_complex{q31(std::cos(a)), q31(-std::sin(a))};
    }
  }

  static int32_t q31(double v) {
    const double scaled = std::round(v * 2147483648.0);
    if (scaled >= 2147483647.0) return INT32_MAX;  // 1.0
    if (scaled <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(scaled);
  }
};

// Built once, before main; only the set-up uses floating point.
const Tables kTables;

// Unsigned arithmetic wraps by definition, where signed overflow would be undefined.
inline int32_t add(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t sub(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline int32_t twice(int32_t a) { return static_cast<int32_t>(static_cast<uint32_t>(a) << 1); }
// The high 32 bits of a 64-bit sum of products.
inline int32_t high(int64_t v) { return static_cast<int32_t>(v >> 32); }

}  // namespace

const uint16_t* const fft_bitrev_table = kTables.bitrev;
const fft_complex* const fft_twiddle_table = kTables.twiddle;

void fft_forward(fft_complex* v) {
  for (int i = 0; i < FFT_SIZE; i++) {
    const int r = kTables.bitrev[i];
    // Bit reversal is its own inverse, so a pair is swapped on one of its two visits; swapping on
    // both would undo it.
    if (r < i) std::swap(v[i], v[r]);
  }
  for (int m = 0; m < FFT_SIZE; m += 2) {
    const fft_complex a = v[m], b = v[m + 1];
    v[m] = {add(a.re, b.re), add(a.im, b.im)};
    v[m + 1] = {sub(a.re, b.re), sub(a.im, b.im)};
  }
  for (int g = 0; g < FFT_SIZE; g += 4) {
    const fft_complex e0 = v[g], e1 = v[g + 1], e2 = v[g + 2], e3 = v[g + 3];
    v[g] = {add(e0.re, e2.re), add(e0.im, e2.im)};
    v[g + 2] = {sub(e0.re, e2.re), sub(e0.im, e2.im)};
    // The twiddle here is -i, which swaps the parts and flips one sign, so no multiply is needed.
    v[g + 1] = {add(e1.re, e3.im), sub(e1.im, e3.re)};
    v[g + 3] = {sub(e1.re, e3.im), add(e1.im, e3.re)};
  }
  for (int h = 4; h <= FFT_SIZE / 2; h *= 2) {
    const int stride = (FFT_SIZE / 2) / h;
    for (int g = 0; g < FFT_SIZE; g += 2 * h) {
      fft_complex* top = v + g;
      fft_complex* bottom = v + g + h;
      // k = 0 skips the multiply because 1.0 is stored one step low: 1000 would come out as 999.
      const fft_complex t0 = bottom[0];
      bottom[0] = {sub(top[0].re, t0.re), sub(top[0].im, t0.im)};
      top[0] = {add(top[0].re, t0.re), add(top[0].im, t0.im)};
      for (int k = 1; k < h; k++) {
        const fft_complex w = kTables.twiddle[k * stride];
        // Doubling first makes the high word of the Q31 product come out at sample scale: 1000
        // times 0.5 is 2000 * 2^30, whose high word is 500.
        const int64_t bre = twice(bottom[k].re), bim = twice(bottom[k].im);
        const fft_complex t = {high(bre * w.re - bim * w.im), high(bre * w.im + bim * w.re)};
        bottom[k] = {sub(top[k].re, t.re), sub(top[k].im, t.im)};
        top[k] = {add(top[k].re, t.re), add(top[k].im, t.im)};
      }
    }
  }
  for (int i = 0; i < FFT_SIZE; i++) v[i] = {v[i].re >> 11, v[i].im >> 11};
}

}  // namespace audiocore
