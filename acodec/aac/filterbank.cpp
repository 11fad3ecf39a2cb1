// Fixed-point filterbank: inverse MDCT with windowing and overlap-add for the
// four window sequences and the low-delay frame, and the forward MDCT of
// long-term prediction. Each transform of size N runs one N/4-point complex
// FFT (self-sorting mixed radix 2, 3, 4 and 5). Window and twiddle tables are
// computed once per frame-length family.
#include <cmath>
#include <mutex>
#include <vector>

#include "fft.h"
#include "internal.h"

namespace aac {

namespace {

// Turns spectra into time samples, and for long-term prediction time samples into spectra, in
// 32-bit fixed point. filterbank_setup has to run first, since it picks the table family that the
// transforms and windowing read. filterbank_synthesis runs imdct_transform into a scratch buffer,
// windows the result, adds the first half to the caller's overlap and leaves the second half there
// for the next frame. filterbank_analysis_ltp windows into another scratch buffer and runs
// mdct_transform. Both transforms go through the same FFT and scratch arrays, so one filterlore
// serves one call at a time, while the families are built once and shared.
struct fft_plan {
  int n;
  int factor_count;
  int factors[14];
  std::vector<cpx> twiddles;  // (cos, sin) per stage, FFTPACK order
};

struct mdct_record {
  int N;
  fft_plan plan;
  std::vector<cpx> twiddles;  // N/4 pairs (cos, sin) of 2 pi (k + 1/8) / N
};

// One family: 1024 (short 256, long 2048, LD 1024) or 960 (240, 1920, 960).
struct family {
  mdct_record records[3];              // short, long, LD
  std::vector<int32_t> windows[3][2];  // [short, long, LD][shape], rising halves
};

// Full scale does not fit in Q31, so 1.0 becomes 2147483647 instead of overflowing; 0.5 becomes
// 1073741824.
int32_t q31(double v) {
  double r = std::round(v * 2147483648.0);
  if (r >= 2147483647.0) return 2147483647;
  if (r <= -2147483648.0) return INT32_MIN;
  return (int32_t)r;
}

// Power series in which each term is the previous one times (x / 2k) squared. The largest argument
// used here is 6 pi, about 18.8, so terms shrink from k = 10 on and are negligible long before k =
// 59.
double bessel_i0(double x) {
  double sum = 1.0, term = 1.0;
  for (int k = 1; k < 60; k++) {
    term *= (x / (2.0 * k)) * (x / (2.0 * k));
    sum += term;
  }
  return sum;
}

std::vector<int32_t> sine_window(int L) {
  std::vector<int32_t> w((size_t)L);
  for (int n = 0; n < L; n++) w[(size_t)n] = q31(std::sin(M_PI / (2.0 * L) * (n + 0.5)));
  return w;
}

// The window is the square root of a running sum over a symmetric kernel of L + 1 points. By that
// symmetry the sums up to n and up to L - 1 - n add to the total, so the squares of w[n] and w[L -
// 1 - n] add to 1, as overlap-add needs.
std::vector<int32_t> kbd_window(int L, double alpha) {
  std::vector<double> kernel((size_t)L + 1);
  double total = 0;
  for (int j = 0; j <= L; j++) {
    double t = (j - L / 2.0) / (L / 2.0);
    kernel[(size_t)j] = bessel_i0(M_PI * alpha * std::sqrt(std::max(0.0, 1.0 - t * t)));
    total += kernel[(size_t)j];
  }
  std::vector<int32_t> w((size_t)L);
  double running = 0;
  for (int n = 0; n < L; n++) {
    running += kernel[(size_t)n];
    w[(size_t)n] = q31(std::sqrt(running / total));
  }
  return w;
}

// For L = 512 this gives 192 zeros, a sine rise over 128 values and 192 values at full scale.
std::vector<int32_t> low_overlap_window(int L) {
  std::vector<int32_t> w((size_t)L, 0);
  int zeros = 3 * L / 8, rise = L / 4;
  for (int m = 0; m < rise; m++) w[(size_t)(zeros + m)] = q31(std::sin(M_PI / (L / 2.0) * (m + 0.5)));
  for (int n = zeros + rise; n < L; n++) w[(size_t)n] = 2147483647;
  return w;
}

// Splits n into the radices that run_pass knows. 4 is tried before 2, so at most one factor 2 is
// left: 512 becomes 2, 4, 4, 4, 4 and 480 becomes 2, 3, 4, 4, 5. The sizes built here yield no
// factor above 5, which matters because run_pass treats any other radix as 5.
void plan_fft(fft_plan& p, int n) {
  p.n = n;
  p.factor_count = 0;
  int rest = n;
  static const int trial[4] = {3, 4, 2, 5};
  for (int t = 0; rest > 1; t++) {
    int f = t < 4 ? trial[t] : 2 * t - 1;
    while (rest % f == 0) {
      p.factors[p.factor_count++] = f;
      rest /= f;
    }
  }
  // A factor 2 found after the others moves to the front.
  for (int i = 1; i < p.factor_count; i++) {
    if (p.factors[i] != 2) continue;
    for (int j = i; j > 0; j--) p.factors[j] = p.factors[j - 1];
    p.factors[0] = 2;
  }
  // Stage s stores (ip - 1) * ido values, with output j at index (j - 1) * ido + i. fft_pass
  // indexes them that way and fft advances its pointer by the same amount, so the three must
  // change together. The entries for i = 0 are unused but keep the indexing regular.
  p.twiddles.clear();
  int l1 = 1;
  for (int s = 0; s < p.factor_count; s++) {
    int ip = p.factors[s];
    int ido = n / (l1 * ip);
    for (int j = 1; j < ip; j++)
      for (int i = 0; i < ido; i++) {
        double a = 2.0 * M_PI * i * j * l1 / n;
        p.twiddles.push_back({q31(std::cos(a)), q31(std::sin(a))});
      }
    l1 *= ip;
  }
}

void setup_record(mdct_record& r, int N) {
  r.N = N;
  plan_fft(r.plan, N / 4);
  r.twiddles.resize((size_t)N / 4);
  for (int k = 0; k < N / 4; k++) {
    double a = 2.0 * M_PI * (k + 0.125) / N;
    r.twiddles[(size_t)k] = {q31(std::cos(a)), q31(std::sin(a))};
  }
}

// The caller keeps the result for the life of the program; nothing frees it.
family* build_family(int frame_length) {
  auto* f = new family;
  setup_record(f->records[0], frame_length / 4);
  setup_record(f->records[1], frame_length * 2);
  setup_record(f->records[2], frame_length);
  int ls = frame_length / 8, ll = frame_length, ld = frame_length / 2;
  f->windows[0][0] = sine_window(ls);
  f->windows[0][1] = kbd_window(ls, 6.0);
  f->windows[1][0] = sine_window(ll);
  f->windows[1][1] = kbd_window(ll, 4.0);
  f->windows[2][0] = sine_window(ld);
  f->windows[2][1] = low_overlap_window(ld);
  return f;
}

// The once flags let several threads ask for a family at the same time. Any length other than 960
// gets the 1024 family.
const family* get_family(int frame_length) {
  static family* f1024 = nullptr;
  static family* f960 = nullptr;
  static std::once_flag once1024, once960;
  if (frame_length == 960) {
    std::call_once(once960, [] { f960 = build_family(960); });
    return f960;
  }
  std::call_once(once1024, [] { f1024 = build_family(1024); });
  return f1024;
}

// ---- FFT

// One self-sorting pass: in holds (ido, IP, l1), out gets (ido, l1, IP);
// every output but the first of each butterfly is turned by its twiddle.
template <int IP, int SIGN>
void fft_pass(int ido, int l1, const cpx* in, cpx* out, const cpx* tw) {
  // in and out must be separate buffers, because a butterfly's outputs land ido * l1 apart, on
  // places whose inputs may not have been read yet.
  for (int k = 0; k < l1; k++) {
    const cpx* src = in + ido * IP * k;
    cpx* dst = out + ido * k;
    for (int i = 0; i < ido; i++) {
      cpx x[IP];
      for (int j = 0; j < IP; j++) x[j] = src[i + ido * j];
      small_dft<IP, SIGN>(x);
      dst[i] = x[0];
      // The twiddle here is 1, which Q31 cannot hold exactly, so the values are copied instead of
      // multiplied.
      if (i == 0) {
        for (int m = 1; m < IP; m++) dst[ido * l1 * m] = x[m];
      } else {
        for (int m = 1; m < IP; m++) dst[i + ido * l1 * m] = cmul(x[m], tw[(m - 1) * ido + i], SIGN);
      }
    }
  }
}

template <int SIGN>
void run_pass(int ip, int ido, int l1, const cpx* in, cpx* out, const cpx* tw) {
  switch (ip) {
    case 2: fft_pass<2, SIGN>(ido, l1, in, out, tw); break;
    case 3: fft_pass<3, SIGN>(ido, l1, in, out, tw); break;
    case 4: fft_pass<4, SIGN>(ido, l1, in, out, tw); break;
    default: fft_pass<5, SIGN>(ido, l1, in, out, tw); break;
  }
}

// Unnormalised complex FFT of data, with work holding n more values; answers
// the buffer that holds the result (data or work).
cpx* fft(const fft_plan& p, cpx* data, cpx* work, int sign) {
  cpx* in = data;
  cpx* out = work;
  int l1 = 1;
  const cpx* tw = p.twiddles.data();
  for (int s = 0; s < p.factor_count; s++) {
    int ip = p.factors[s];
    int ido = p.n / (l1 * ip);
    static const bool vector = fft_avx2_usable();
    // The empty branch is intended: the call has already done the pass when it returns true. On
    // false it has written nothing and the scalar pass runs.
    if (vector && fft_pass_avx2(ip, sign, ido, l1, in, out, tw)) {
    } else if (sign > 0) {
      run_pass<1>(ip, ido, l1, in, out, tw);
    } else {
      run_pass<-1>(ip, ido, l1, in, out, tw);
    }
    // For n = 512 the passes have ido 256, 64, 16, 4, 1 and l1 1, 2, 8, 32, 128.
    tw += (ip - 1) * ido;
    l1 *= ip;
    cpx* t = in;
    in = out;
    out = t;
  }
  // After the swap, in is the buffer last written. An odd number of passes leaves the result in
  // work (five for 512) and an even number in data (four for 256), so callers must use the
  // returned pointer.
  return in;
}

}  // namespace

// Buffers are sized for the largest transform, N = 2048: 2048 samples and 512 complex values. fam
// stays null until filterbank_setup.
struct filterlore {
  const family* fam = nullptr;
  int frame_length = 0;
  int32_t transform_out[2048];
  int32_t mdct_in[2048];
  cpx z[512];
  cpx work[512];
};

filterlore* aac_filterlore_create() { return new filterlore; }
void aac_filterlore_destroy(filterlore* f) { delete f; }

const int32_t* filterbank_window(const filterlore* f, int row, int shape) {
  return f->fam->windows[row][shape & 1].data();
}

void filterbank_setup(int frame_length, filterlore* f) {
  if (frame_length != 960) frame_length = 1024;
  f->frame_length = frame_length;
  f->fam = get_family(frame_length);
}

// The size alone identifies the record, but it is taken from f's own family, so N must belong to
// the frame length given to filterbank_setup.
static const mdct_record& record_for(const filterlore* f, int N) {
  if (N == 240 || N == 256) return f->fam->records[0];
  if (N == 1920 || N == 2048) return f->fam->records[1];
  return f->fam->records[2];
}

// Writes N outputs from N/2 coefficients: turn into N/4 complex values, FFT, turn again, unfold.
void imdct_transform(filterlore* f, int N, const int32_t* X, int32_t* out) {
  const mdct_record& r = record_for(f, N);
  int N2 = N / 2, N4 = N / 4, N8 = N / 8;
  cpx* Z = f->z;
  static const bool vector = fft_avx2_usable();
  const bool turn_vector = vector && N % 16 == 0;
  const bool not_power_of_two = (N & (N - 1)) != 0;
  if (turn_vector) {
    imdct_pre_twiddle_avx2(N, X, r.twiddles.data(), Z);
  } else {
    for (int k = 0; k < N4; k++) {
      int64_t a = X[N2 - 1 - 2 * k], b = X[2 * k];
      int64_t c = r.twiddles[(size_t)k].re, s = r.twiddles[(size_t)k].im;
      // Keeps the high word of the 64-bit sum and doubles it, so the result is Q31 with a zero
      // lowest bit. The unsigned casts make the shift wrap instead of shifting a negative value.
      Z[k].re = (int32_t)(uint32_t)((uint64_t)((a * c - b * s) >> 32) << 1);
      Z[k].im = (int32_t)(uint32_t)((uint64_t)((b * c + a * s) >> 32) << 1);
    }
  }
  Z = fft(r.plan, Z, f->work, 1);
  // The vector turn has no step for the extra scaling below, so sizes that are not powers of two
  // take the scalar loop.
  if (turn_vector && !not_power_of_two) {
    imdct_post_twiddle_avx2(N, r.twiddles.data(), Z);
  } else {
    for (int k = 0; k < N4; k++) {
      int64_t a = Z[k].re, b = Z[k].im;
      int64_t c = r.twiddles[(size_t)k].re, s = r.twiddles[(size_t)k].im;
      Z[k].re = (int32_t)(uint32_t)((uint64_t)((a * c - b * s) >> 32) << 1);
      Z[k].im = (int32_t)(uint32_t)((uint64_t)((b * c + a * s) >> 32) << 1);
      if (not_power_of_two) {
        // 0x11111111 in Q28 is 16/15, the ratio of 1024 to 960.
        Z[k].re = mul_q28(Z[k].re, 0x11111111);
        Z[k].im = mul_q28(Z[k].im, 0x11111111);
      }
    }
  }
  // Of the sizes in use only 240 is not a multiple of 32 and reaches the loop below.
  if (vector && N % 32 == 0) {
    imdct_unfold_avx2(N, Z, out);
    return;
  }
  // Each part of Z is used twice. The first half of out is odd about its centre and the second
  // half even: for N = 256, out[0] is Z[32].im and out[127] its negative, while out[128] and
  // out[255] are both Z[32].re.
  for (int k = 0; k < N8; k += 2) {
    out[2 * k] = Z[N8 + k].im;
    out[2 * k + 2] = Z[N8 + k + 1].im;
    out[2 * k + 1] = -Z[N8 - 1 - k].re;
    out[2 * k + 3] = -Z[N8 - 2 - k].re;
    out[N4 + 2 * k] = Z[k].re;
    out[N4 + 2 * k + 2] = Z[k + 1].re;
    out[N4 + 2 * k + 1] = -Z[N4 - 1 - k].im;
    out[N4 + 2 * k + 3] = -Z[N4 - 2 - k].im;
    out[N2 + 2 * k] = Z[N8 + k].re;
    out[N2 + 2 * k + 2] = Z[N8 + k + 1].re;
    out[N2 + 2 * k + 1] = -Z[N8 - 1 - k].im;
    out[N2 + 2 * k + 3] = -Z[N8 - 2 - k].im;
    out[3 * N4 + 2 * k] = -Z[k].im;
    out[3 * N4 + 2 * k + 2] = -Z[k + 1].im;
    out[3 * N4 + 2 * k + 1] = Z[N4 - 1 - k].re;
    out[3 * N4 + 2 * k + 3] = Z[N4 - 2 - k].re;
  }
}

void mdct_transform(filterlore* f, int N, const int32_t* x, int32_t* out) {
  const mdct_record& r = record_for(f, N);
  int N2 = N / 2, N4 = N / 4, N8 = N / 8;
  // With the shift by 14 in fold, d scales by 4 / N: N = 2048 gives 32 / 16384 = 1/512. This
  // offsets the growth of the unnormalised N/4-point FFT.
  int32_t d = 65536 / N;
  // Brings the other sizes to the same factors as their neighbours: 1920 starts at 34 and ends at
  // 32, 960 starts at 68 and ends at 64.
  if (N & (N - 1)) d = (int32_t)((((int64_t)d * 0x108654A3) >> 32) << 4);
  cpx* Z = f->z;
  // Multiplies a + ib by the conjugate twiddle, the opposite turn to the inverse transform, and
  // scales before the FFT. a and b are 64-bit because a sum of two samples can need 33 bits.
  auto fold = [&](int at, int64_t a, int64_t b) {
    int64_t c = r.twiddles[(size_t)at].re, s = r.twiddles[(size_t)at].im;
    int32_t re = (int32_t)(uint32_t)((uint64_t)((a * c + b * s) >> 32) << 1);
    int32_t im = (int32_t)(uint32_t)((uint64_t)((b * c - a * s) >> 32) << 1);
    Z[at].re = (int32_t)(((int64_t)re * d) >> 14);
    Z[at].im = (int32_t)(((int64_t)im * d) >> 14);
  };
  for (int k = 0; k < N8; k++) {
    fold(k, (int64_t)x[3 * N4 + 2 * k] + x[3 * N4 - 1 - 2 * k], (int64_t)x[N4 + 2 * k] - x[N4 - 1 - 2 * k]);
    fold(N8 + k, (int64_t)x[N2 - 1 - 2 * k] - x[2 * k], (int64_t)x[N - 1 - 2 * k] + x[N2 + 2 * k]);
  }
  Z = fft(r.plan, Z, f->work, -1);
  // Fills all N places of out, not just N/2 coefficients: the upper half is the lower one mirrored
  // and negated, out[N - 1 - i] = -out[i]. The caller's buffer must have room for both.
  for (int k = 0; k < N4; k++) {
    int32_t c = r.twiddles[(size_t)k].re, s = r.twiddles[(size_t)k].im;
    int32_t B = wrap_add(mul_q31(Z[k].re, c), mul_q31(Z[k].im, s));
    int32_t U = wrap_sub(mul_q31(Z[k].im, c), mul_q31(Z[k].re, s));
    out[2 * k] = -B;
    out[N2 - 1 - 2 * k] = U;
    out[N2 + 2 * k] = -U;
    out[N - 1 - 2 * k] = B;
  }
}

void filterbank_synthesis(filterlore* f, int window_sequence, int window_shape, int window_shape_prev,
                          int32_t* spectrum, int32_t* samples_out, int32_t* overlap, int object_type,
                          int frame_length) {
  const family& fam = *f->fam;
  // 1024 gives 128 and 448, so a short slope sits between two flat parts: 448 + 128 + 448 = 1024.
  // For low delay, frame_length must be half the length given to filterbank_setup, to match the
  // row 2 windows.
  int nlong = frame_length, nshort = frame_length / 8, nflat = (nlong - nshort) / 2;
  bool ld = object_type == OT_ER_LD;
  int row = ld ? 2 : 1;
  const int32_t* W = fam.windows[row][window_shape & 1].data();
  // The rising half takes the previous frame's shape and the falling half the current one, so the
  // two slopes that overlap match and their aliasing cancels.
  const int32_t* Wp = fam.windows[row][window_shape_prev & 1].data();
  const int32_t* S = fam.windows[0][window_shape & 1].data();
  const int32_t* Sp = fam.windows[0][window_shape_prev & 1].data();
  int32_t* T = f->transform_out;
  int32_t* O = overlap;
  int32_t* out = samples_out;
  if (ld) window_sequence = ONLY_LONG;
  if (window_sequence == EIGHT_SHORT) {
    // Window w leaves its 2 * nshort outputs at T + 2 * w * nshort, so its falling half starts at
    // (2 * w + 1) * nshort.
    for (int w = 0; w < 8; w++) imdct_transform(f, 2 * nshort, spectrum + w * nshort, T + 2 * w * nshort);
    for (int i = 0; i < nflat; i++) out[i] = O[i];
    // Only the first short window meets the previous frame, so only it uses Sp. Block 4 straddles
    // the frame end: with 1024 it starts at 960, and its first 64 samples go out here while the
    // other 64 open the new overlap.
    for (int i = 0; i < nshort; i++) {
      int32_t sp = S[i], sm = S[nshort - 1 - i];
      out[nflat + i] = wrap_add(O[nflat + i], mul_q31(T[i], Sp[i]));
      for (int j = 1; j <= 3; j++)
        out[nflat + j * nshort + i] =
            wrap_add(O[nflat + j * nshort + i],
                     wrap_add(mul_q31(T[(2 * j - 1) * nshort + i], sm), mul_q31(T[2 * j * nshort + i], sp)));
      if (i < nshort / 2)
        out[nflat + 4 * nshort + i] = wrap_add(
            O[nflat + 4 * nshort + i], wrap_add(mul_q31(T[7 * nshort + i], sm), mul_q31(T[8 * nshort + i], sp)));
    }
    // A separate loop, because the one above still reads the old overlap that this one overwrites.
    // Subtracting nlong moves positions past the frame end to the start of O.
    for (int i = 0; i < nshort; i++) {
      int32_t sp = S[i], sm = S[nshort - 1 - i];
      if (i >= nshort / 2)
        O[nflat + 4 * nshort + i - nlong] = wrap_add(mul_q31(T[7 * nshort + i], sm), mul_q31(T[8 * nshort + i], sp));
      for (int j = 5; j <= 7; j++)
        O[nflat + j * nshort + i - nlong] =
            wrap_add(mul_q31(T[(2 * j - 1) * nshort + i], sm), mul_q31(T[2 * j * nshort + i], sp));
      O[nflat + 8 * nshort + i - nlong] = mul_q31(T[15 * nshort + i], sm);
    }
    for (int i = 0; i < nflat; i++) O[nflat + nshort + i] = 0;
    return;
  }
  imdct_transform(f, 2 * nlong, spectrum, T);
  static const bool vector = fft_avx2_usable();
  if (window_sequence == LONG_STOP) {
    // The rising window is zero over the first flat part, so T is ignored there; after the short
    // slope it is one, so T is added unscaled.
    for (int i = 0; i < nflat; i++) out[i] = O[i];
    for (int i = 0; i < nshort; i++) out[nflat + i] = wrap_add(O[nflat + i], mul_q31(T[nflat + i], Sp[i]));
    for (int i = 0; i < nflat; i++) out[nflat + nshort + i] = wrap_add(O[nflat + nshort + i], T[nflat + nshort + i]);
  } else if (vector && nlong % 8 == 0) {
    overlap_add_avx2(O, T, Wp, out, nlong);
  } else {
    for (int i = 0; i < nlong; i++) out[i] = wrap_add(O[i], mul_q31(T[i], Wp[i]));
  }
  // out is complete by now, so the overlap can be replaced. The start window stays at one, falls
  // over nshort samples and ends in zeros, ready for short windows in the next frame.
  if (window_sequence == LONG_START) {
    for (int i = 0; i < nflat; i++) O[i] = T[nlong + i];
    for (int i = 0; i < nshort; i++) O[nflat + i] = mul_q31(T[nlong + nflat + i], S[nshort - 1 - i]);
    for (int i = 0; i < nflat; i++) O[nflat + nshort + i] = 0;
  } else if (vector && nlong % 8 == 0) {
    window_reversed_avx2(T + nlong, W + nlong, O, nlong);
  } else {
    for (int i = 0; i < nlong; i++) O[i] = mul_q31(T[nlong + i], W[nlong - 1 - i]);
  }
}

void filterbank_analysis_ltp(filterlore* f, int window_sequence, int window_shape, int window_shape_prev,
                             const int32_t* x, int32_t* spectrum_out, int object_type, int frame_length) {
  // Leaves spectrum_out untouched for short windows.
  if (window_sequence == EIGHT_SHORT) return;
  const family& fam = *f->fam;
  int nlong = frame_length, nshort = frame_length / 8, nflat = (nlong - nshort) / 2;
  bool ld = object_type == OT_ER_LD;
  int row = ld ? 2 : 1;
  if (ld) window_sequence = ONLY_LONG;
  const int32_t* W = fam.windows[row][window_shape & 1].data();
  const int32_t* Wp = fam.windows[row][window_shape_prev & 1].data();
  const int32_t* S = fam.windows[0][window_shape & 1].data();
  const int32_t* Sp = fam.windows[0][window_shape_prev & 1].data();
  int32_t* B = f->mdct_in;
  // Applies the same window shapes as filterbank_synthesis, here to the 2 * nlong input samples
  // before the transform.
  switch (window_sequence) {
    case LONG_START:
      for (int i = 0; i < nlong; i++) B[i] = mul_q31(x[i], Wp[i]);
      for (int i = 0; i < nflat; i++) B[nlong + i] = x[nlong + i];
      for (int i = 0; i < nshort; i++) B[nlong + nflat + i] = mul_q31(x[nlong + nflat + i], S[nshort - 1 - i]);
      for (int i = 0; i < nflat; i++) B[nlong + nflat + nshort + i] = 0;
      break;
    case LONG_STOP:
      for (int i = 0; i < nflat; i++) B[i] = 0;
      for (int i = 0; i < nshort; i++) B[nflat + i] = mul_q31(x[nflat + i], Sp[i]);
      for (int i = 0; i < nflat; i++) B[nflat + nshort + i] = x[nflat + nshort + i];
      for (int i = 0; i < nlong; i++) B[nlong + i] = mul_q31(x[nlong + i], W[nlong - 1 - i]);
      break;
    default:
      for (int i = 0; i < nlong; i++) {
        B[i] = mul_q31(x[i], Wp[i]);
        B[nlong + i] = mul_q31(x[nlong + i], W[nlong - 1 - i]);
      }
      break;
  }
  // Writes 2 * nlong values, so spectrum_out must hold twice the frame length.
  mdct_transform(f, 2 * nlong, B, spectrum_out);
}

}  // namespace aac
