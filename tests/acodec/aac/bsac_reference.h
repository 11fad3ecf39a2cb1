// A double-precision BSAC reference for the writer's frames: dequantisation,
// M/S, TNS and the IMDCT with windows and overlap, as the standard gives them,
// in 16-bit PCM units.
#pragma once

#include <cmath>
#include <vector>

#include "bsac_writer.h"

namespace bsactest {

// Rebuilds PCM from a frame's known values, not from its coded bits. frame() scales the integers
// of each channel into a 1024-line spectrum, undoes M/S once both channels exist, filters each
// spectrum in place with tns(), and hands it to synthesis(). That step runs imdct(), applies
// halves from rising_window() and adds the tail kept from the previous frame. The tail and the
// last window shape live in the object, so one Reference must see a stream's frames in order.
inline double bessel_i0(double x) {
  double sum = 1, term = 1;
  for (int k = 1; k < 60; k++) {
    term *= (x / (2 * k)) * (x / (2 * k));
    sum += term;
  }
  return sum;
}

// Rising half of a window of 2 * half values.
inline std::vector<double> rising_window(int half, int shape) {
  std::vector<double> w((size_t)half);
  if (shape == 0) {
    for (int n = 0; n < half; n++) w[(size_t)n] = std::sin(M_PI / (2 * half) * (n + 0.5));
    return w;
  }
  const double alpha = half == 1024 ? 4 : 6;
  std::vector<double> k((size_t)half + 1);
  double total = 0;
  for (int n = 0; n <= half; n++) {
    double r = 2.0 * n / half - 1;
    total += k[(size_t)n] = bessel_i0(M_PI * alpha * std::sqrt(1 - r * r));
  }
  double acc = 0;
  for (int n = 0; n < half; n++) {
    acc += k[(size_t)n];
    w[(size_t)n] = std::sqrt(acc / total);
  }
  return w;
}

// Direct sum of N/2 lines into N samples: slow, but with no fast-transform steps to get wrong. The
// 2/N factor sets the output scale.
inline std::vector<double> imdct(const double* X, int N) {
  std::vector<double> x((size_t)N);
  const double n0 = (N / 2.0 + 1) / 2;
  for (int n = 0; n < N; n++) {
    double s = 0;
    for (int k = 0; k < N / 2; k++) s += X[k] * std::cos(2 * M_PI / N * (n + n0) * (k + 0.5));
    x[(size_t)n] = 2.0 * s / N;
  }
  return x;
}

class Reference {
 public:
  // Decodes one frame's content; returns 1024 samples per channel.
  std::vector<std::vector<double>> frame(const FrameCase& c) {
    aac::bsac_header h{};
    h.window_sequence = c.window_sequence;
    h.scale_factor_grouping = c.scale_factor_grouping;
    // Needs the sequence and grouping set above; it yields the group lengths that the loops walk.
    aac::bsac_window_grouping(&h);
    const aac::bsac_bands* bands = aac::bsac_band_tables(c.sampling_rate);
    const bool sw = c.window_sequence == aac::EIGHT_SHORT;
    const int16_t* end = sw ? bands->short_end : bands->long_end;
    std::vector<std::vector<double>> spec(2, std::vector<double>(1024, 0.0));
    for (int ch = 0; ch < c.channels; ch++) {
      int window = 0;
      for (int g = 0; g < h.num_window_groups; g++) {
        for (int b = 0; b < c.max_sfb; b++)
          for (int w = window; w < window + h.window_group_length[g]; w++)
            for (int i = end[b]; i < end[b + 1]; i++) {
              int k = sw ? 128 * w + i : i;
              double q = c.q[ch][k];
              // A scalefactor of 100 is unit gain and each 4 steps double it: q = -8 at 104 gives
              // 16 * 2, stored as -32.
              double m = std::pow(std::fabs(q), 4.0 / 3) * std::pow(2.0, (c.scf[ch][g][b] - 100) / 4.0);
              spec[(size_t)ch][(size_t)k] = q < 0 ? -m : m;
            }
        window += h.window_group_length[g];
      }
    }
    if (c.channels == 2 && c.ms_mask_present) {
      int window = 0;
      for (int g = 0; g < h.num_window_groups; g++) {
        for (int b = 0; b < c.max_sfb; b++) {
          // A mask of 2 applies M/S to every band; otherwise the band's own flag decides.
          if (c.ms_mask_present != 2 && !c.ms_used[g][b]) continue;
          for (int w = window; w < window + h.window_group_length[g]; w++)
            for (int i = end[b]; i < end[b + 1]; i++) {
              size_t k = (size_t)(sw ? 128 * w + i : i);
              double l = spec[0][k], r = spec[1][k];
              spec[0][k] = l + r;
              spec[1][k] = l - r;
            }
        }
        window += h.window_group_length[g];
      }
    }
    // Always two entries; the second stays empty for mono.
    std::vector<std::vector<double>> out(2);
    for (int ch = 0; ch < c.channels; ch++) {
      if (c.tns_data_present[ch]) tns(c, *bands, c.tns[ch], spec[(size_t)ch].data());
      out[(size_t)ch] = synthesis(ch, spec[(size_t)ch].data(), c.window_sequence, c.window_shape);
    }
    return out;
  }

 private:
  void tns(const FrameCase& c, const aac::bsac_bands& bands, const aac::bsac_tns& t, double* spec) {
    const bool sw = c.window_sequence == aac::EIGHT_SHORT;
    const int num_swb = sw ? bands.num_swb_short : bands.num_swb_long;
    const int16_t* swb = sw ? bands.short_end : bands.long_end;
    int limit = aac::bsac_tns_max_bands(bands.sf_index, sw);
    if (limit > c.max_sfb) limit = c.max_sfb;
    for (int w = 0; w < (sw ? 8 : 1); w++) {
      double* x = spec + (sw ? 128 * w : 0);
      // Filters are laid from the highest band downwards, each starting where the previous one
      // ended.
      int top = num_swb;
      for (int f = 0; f < t.n_filt[w]; f++) {
        int bottom = std::max(top - t.length[w][f], 0);
        int order = t.order[w][f];
        int lo = std::min(bottom, limit), hi = std::min(top, limit);
        // Moves on by the unclamped edge, and before the order test, so a clipped or zero-order
        // filter still takes up its bands.
        top = bottom;
        if (!order) continue;
        int res = t.coef_res[w] + 3;
        // Separate divisors for the two signs keep |k| below 1: at res 4, v = 7 gives sin(84
        // degrees), and v = -8 divides by the larger one.
        double iqfac = ((1 << (res - 1)) - 0.5) / (M_PI / 2), iqfac_m = ((1 << (res - 1)) + 0.5) / (M_PI / 2);
        std::vector<double> a((size_t)order + 1, 0.0), tmp;
        a[0] = 1;
        for (int m = 1; m <= order; m++) {
          int v = t.coef[w][f][m - 1];
          double k = std::sin(v / (v >= 0 ? iqfac : iqfac_m));
          // The recursion reads the previous order's coefficients from both ends, so it needs an
          // untouched copy. For order 2, a[1] = k1 + k2 * k1 and a[2] = k2.
          tmp = a;
          for (int i = 1; i < m; i++) a[(size_t)i] = tmp[(size_t)i] + k * tmp[(size_t)(m - i)];
          a[(size_t)m] = k;
        }
        int start = swb[lo], stop = swb[hi];
        if (stop <= start) continue;
        // Past outputs, newest in y[1]; they start at zero for each filter and window.
        std::vector<double> y((size_t)order + 1, 0.0);
        int step = t.direction[w][f] ? -1 : 1, n = t.direction[w][f] ? stop - 1 : start;
        for (int i = 0; i < stop - start; i++, n += step) {
          double acc = x[n];
          for (int j = 1; j <= order; j++) acc -= a[(size_t)j] * y[(size_t)j];
          for (int j = order; j > 1; j--) y[(size_t)j] = y[(size_t)(j - 1)];
          y[1] = acc;
          x[n] = acc;
        }
      }
    }
  }

  std::vector<double> synthesis(int ch, const double* X, int seq, int shape) {
    std::vector<double>& ov = overlap_[ch];
    if (ov.empty()) ov.assign(1024, 0.0);
    const int prev = previous_shape_[ch];
    // Replaced only after prev is read: the rising half must match the shape with which the
    // previous frame fell.
    previous_shape_[ch] = shape;
    std::vector<double> L_prev = rising_window(1024, prev), L_cur = rising_window(1024, shape);
    std::vector<double> S_prev = rising_window(128, prev), S_cur = rising_window(128, shape);
    std::vector<double> win(2048, 0.0), y;
    std::vector<double> acc(2048, 0.0);
    if (seq == aac::EIGHT_SHORT) {
      for (int w = 0; w < 8; w++) {
        std::vector<double> z = imdct(X + 128 * w, 256);
        // Only the first short window overlaps the previous frame, so only it rises with the old
        // shape.
        const std::vector<double>& rise = w == 0 ? S_prev : S_cur;
        for (int n = 0; n < 128; n++) {
          // Window w starts at 448 + 128 * w; the last one ends at 1600, inside the 2048 values.
          acc[(size_t)(448 + 128 * w + n)] += z[(size_t)n] * rise[(size_t)n];
          acc[(size_t)(576 + 128 * w + n)] += z[(size_t)(128 + n)] * S_cur[(size_t)(127 - n)];
        }
      }
    } else {
      y = imdct(X, 2048);
      for (int n = 0; n < 1024; n++) {
        double r;
        // After short windows the rise is 448 zeros, a 128-value short slope, then ones;
        // LONG_START below mirrors it.
        if (seq == aac::LONG_STOP) r = n < 448 ? 0 : n < 576 ? S_prev[(size_t)(n - 448)] : 1;
        else r = L_prev[(size_t)n];
        double f;
        if (seq == aac::LONG_START) f = n < 448 ? 1 : n < 576 ? S_cur[(size_t)(127 - (n - 448))] : 0;
        else f = L_cur[(size_t)(1023 - n)];
        acc[(size_t)n] = y[(size_t)n] * r;
        acc[(size_t)(1024 + n)] = y[(size_t)(1024 + n)] * f;
      }
    }
    std::vector<double> out(1024);
    for (int n = 0; n < 1024; n++) {
      out[(size_t)n] = ov[(size_t)n] + acc[(size_t)n];
      // The second half is unfinished until the next frame's first half is added.
      ov[(size_t)n] = acc[(size_t)(1024 + n)];
    }
    return out;
  }

  std::vector<double> overlap_[2];
  // A stream's first frame rises as if a sine-shaped frame came before it.
  int previous_shape_[2] = {0, 0};
};

}  // namespace bsactest
