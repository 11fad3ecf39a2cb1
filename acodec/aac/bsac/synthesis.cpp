// BSAC filterbank in Q28 fixed point. All constants are built once; the
// IMDCT's twiddles come from rotating the first angle by the step angle.
// Working arrays are the caller's stack, so decoders share nothing else.
#include "synthesis.h"

#include <cmath>
#include <cstring>
#include <mutex>

#include "../internal.h"

namespace aac {

namespace {

// Filled once by build() and only read afterwards, which is why decoders can share them;
// bsac_init_synthesis has to run before any use. Values are Q28, so 268435456 stands for 1.0. The
// window tables hold the rising half, and falling halves are read backwards from the last entry.
int32_t sine_long[1024], sine_short[128], kbd_long[1024], kbd_short[128];
int32_t fft_cos[511], fft_sin[511];  // stage j at offset 2^j - 1
uint16_t bit_reverse[1023];          // n points (a power of two) at offset n - 1
// The IMDCT's twiddles, each the previous one rotated by the step angle (the
// same rounding steps as rotating them in the loop): 512 for N = 2048, 64
// for N = 256.
int32_t twiddle_cos_long[512], twiddle_sin_long[512], twiddle_cos_short[64], twiddle_sin_short[64];

// Brings a Q56 sum of products back to Q28 by keeping the high word times 16, so the result's low
// four bits are zero. 1.0 * 1.0 is 2^56, then 2^24, then 2^28. The unsigned shift lets overflow
// wrap.
int32_t hi4(int64_t sum) { return (int32_t)(uint32_t)((uint64_t)(sum >> 32) << 4); }

// Power series of the modified Bessel function I0: each term is the previous one times (x / 2k)^2.
double bessel_i0(double x) {
  double sum = 1, term = 1;
  for (int k = 1; k < 60; k++) {
    term *= (x / (2 * k)) * (x / (2 * k));
    sum += term;
  }
  return sum;
}

// Square root of the running sum of a Kaiser window. The window has half + 1 symmetric points and
// total includes the last one, so out[n]^2 + out[half - 1 - n]^2 is 1 up to rounding, as
// overlap-add needs. w has room for half up to 1024.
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
    // Both new values are formed from the old pair before either is replaced. The rounding of each
    // step feeds the next, so computing the angles directly would change table entries.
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
      // Mirrors the low bits of i: for n = 8, i = 3 (011) gives 6 (110), stored at index 7 + 3 =
      // 10.
      for (int b = 0; b < bits; b++) r |= (i >> b & 1) << (bits - 1 - b);
      bit_reverse[n - 1 + i] = (uint16_t)r;
    }
  }
  // The arguments are cosine and sine of the first angle, then of the step. Entry k stands for the
  // angle 2 pi (k + 1/8) / N, so the short table's first angle equals the long table's step.
  rotate_twiddles(268435436, 102944, 268434193, 823548, 512, twiddle_cos_long, twiddle_sin_long);
  rotate_twiddles(268434193, 823548, 268354608, 6587736, 64, twiddle_cos_short, twiddle_sin_short);
  for (int n = 0; n < 1024; n++) sine_long[n] = (int32_t)std::lround(std::sin(M_PI / 2048 * (n + 0.5)) * 268435456.0);
  // Sets the last entry to exactly 1.0, about 79 units above what the loop's formula gives.
  sine_long[1023] = 1 << 28;
  for (int n = 0; n < 128; n++) sine_short[n] = (int32_t)std::lround(std::sin(M_PI / 256 * (n + 0.5)) * 268435456.0);
  make_kbd(kbd_long, 1024, 4);
  make_kbd(kbd_short, 128, 6);
  for (int j = 0; j < 9; j++)
    for (int m = 0; m < (1 << j); m++) {
      // Stage j has 2^j factors with angles pi * m / 2^j; nine stages serve 512 points and fill
      // 511 entries.
      double a = M_PI * m / (1 << j);
      fft_cos[(1 << j) - 1 + m] = (int32_t)std::lround(std::cos(a) * 268435456.0);
      fft_sin[(1 << j) - 1 + m] = (int32_t)std::lround(std::sin(a) * 268435456.0);
    }
}

}  // namespace

void bsac_init_synthesis() {
  static std::once_flag once;
  // Concurrent first callers wait here until the tables are complete; later calls return at once.
  std::call_once(once, build);
}

// Returns a pointer into the shared tables, which the caller must not free, or null for a length
// or shape without a table. Shape 0 is the sine window, shape 1 the Kaiser-Bessel one.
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
        // Multiplies the lower input by cos + i sin. The real part rounds each product separately
        // while the imaginary part rounds the sum once; making the two alike would change output
        // bits.
        const int32_t tr = wrap_sub(mul_q28(r, c[m]), mul_q28(i, s[m]));
        const int32_t ti = hi4((int64_t)c[m] * i + (int64_t)s[m] * r);
        // The lower outputs go first, since they need the upper values from before this butterfly.
        bottom_re[m] = wrap_sub(top_re[m], tr);
        bottom_im[m] = wrap_sub(top_im[m], ti);
        top_re[m] = wrap_add(top_re[m], tr);
        top_im[m] = wrap_add(top_im[m], ti);
      }
    }
  }
}

// data holds n interleaved real and imaginary pairs. n must be a power of two up to 512, the size
// of the local arrays; the callers see to that.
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

// Reads N / 2 coefficients from x and writes N samples over them, so x needs room for N. Work runs
// through a complex transform of N / 4 points between two rotations. N is not checked here:
// anything but 2048 gets the settings for 256.
void imdct_plain(int32_t* x, int N) {
  const int q = N / 4, h = N / 2;
  const int shift = N == 2048 ? 10 : 7;
  const int32_t* tc = N == 2048 ? twiddle_cos_long : twiddle_cos_short;
  const int32_t* ts = N == 2048 ? twiddle_sin_long : twiddle_sin_short;
  int32_t z[1024];
  for (int k = 0; k < q; k++) {
    const int32_t c = tc[k], s = ts[k];
    // Pairs even lines from the bottom with odd lines from the top: for N = 256, k = 0 takes x[0]
    // and x[127]. The product (-d + ie)(c + is) goes to z, as x is still being read.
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
    // Each pass writes four samples, N in total, using the transform's symmetry: the first half of
    // the output is odd about its middle, the second half even. For N = 256 and j = 0, y1 goes to
    // x[191] and x[192], y2 to x[64] and, negated, to x[63].
    if (j < N / 8) {
      x[q + h + 2 * j] = y1;
      x[q - 1 - 2 * j] = wrap_neg(y2);
    } else {
      x[2 * j - q] = wrap_neg(y1);
      x[q + N - 1 - 2 * j] = y2;
    }
  }
}

// With reverse set, w must point at the window's last entry, since it is read downwards. A null
// base stores the bare product; base may also be out itself, as each sample is read before it is
// written.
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

// Hands out pointers only and builds nothing, so the entries are valid only after
// bsac_init_synthesis.
const bsac_synthesis_tables& bsac_tables() {
  static const bsac_synthesis_tables tables = {
      .fft_cos = fft_cos,
      .fft_sin = fft_sin,
      .bit_reverse = bit_reverse,
      .twiddle_cos_long = twiddle_cos_long,
      .twiddle_sin_long = twiddle_sin_long,
      .twiddle_cos_short = twiddle_cos_short,
      .twiddle_sin_short = twiddle_sin_short,
  };
  return tables;
}

namespace {

const bsac_synthesis_kernels& kernels() {
  // Decided at the first call and kept for the process; a null AVX2 set means the plain kernels
  // are used.
  static const bsac_synthesis_kernels* chosen = bsac_synthesis_avx2() ? bsac_synthesis_avx2() : bsac_synthesis_plain();
  return *chosen;
}

}  // namespace

void i_CompFFT(int32_t* data, int n) {
  // n & (n - 1) is zero only for powers of two, the sizes for which the bit-reversal and stage
  // tables are laid out.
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

// Turns 1024 coefficients into 1024 output samples. overlap carries the second half of one block
// into the next, so calls must follow the channel's block order with the same array. The early
// returns leave both out and overlap untouched.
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
  // The mask reduces the shape to 0 or 1, and with these fixed lengths i_calc_window then has a
  // table to return, so the pointers are not tested.
  const int32_t* long_cur = i_calc_window(1024, window_shape & 1);
  const int32_t* long_prev = i_calc_window(1024, previous_window_shape & 1);
  const int32_t* short_cur = i_calc_window(128, window_shape & 1);
  const int32_t* short_prev = i_calc_window(128, previous_window_shape & 1);
  const bsac_synthesis_kernels& k = kernels();
  int32_t y[2048];
  if (window_sequence == EIGHT_SHORT) {
    // A 2048-sample time line: the saved overlap in front, zeros behind. Short window w adds its
    // 256 samples from 448 + 128 * w, so the last one ends at 1600 and the rest stays zero.
    int32_t accumulate[2048];
    std::memcpy(accumulate, overlap, 1024 * sizeof(int32_t));
    std::memset(accumulate + 1024, 0, 1024 * sizeof(int32_t));
    for (int w = 0; w < 8; w++) {
      std::memcpy(y, spectrum + 128 * w, 128 * sizeof(int32_t));
      k.imdct(y, 256);
      int32_t* rising = accumulate + 448 + 128 * w;
      int32_t* falling = accumulate + 576 + 128 * w;
      // Only the first short window meets the previous block, so its rising half takes the
      // previous shape; the later ones overlap within this block and use the current shape.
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
    // Before the short slope the new block contributes nothing: 448 samples of pure overlap, 128
    // with the short rising window, then 448 with the new block at full gain.
    for (int n = 0; n < 448; n++) out[n] = overlap[n];
    k.window(out + 448, overlap + 448, y + 448, short_prev, 128, false);
    for (int n = 576; n < 1024; n++) out[n] = wrap_add(overlap[n], y[n]);
  } else {
    k.window(out, overlap, y, long_prev, 1024, false);
  }
  // overlap is replaced only now, because the output above still needed the old contents.
  if (window_sequence == LONG_START) {
    // The tail mirrors a short window's slope: 448 samples at full gain, 128 falling from y[1472]
    // (1024 + 448), then 448 zeros, so that short windows can follow.
    for (int n = 0; n < 448; n++) overlap[n] = y[1024 + n];
    k.window(overlap + 448, nullptr, y + 1472, short_cur + 127, 128, true);
    for (int n = 576; n < 1024; n++) overlap[n] = 0;
  } else {
    k.window(overlap, nullptr, y + 1024, long_cur + 1023, 1024, true);
  }
}

}  // namespace aac
