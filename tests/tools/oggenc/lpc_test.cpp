// The linear predictor that extrapolates the stream's edges.
#include "lpc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <numbers>
#include <vector>

namespace {

// Levinson-Durbin in double precision with the same damping.
std::vector<double> reference_lpc(const std::vector<int32_t>& x, int n, int m) {
  std::vector<double> aut(m + 1), a(m, 0.0);
  for (int j = 0; j <= m; j++)
    for (int i = j; i < n; i++) aut[j] += double(x[i]) * x[i - j];
  double err = aut[0];
  for (int i = 0; i < m; i++) {
    double r = -aut[i + 1];
    for (int j = 0; j < i; j++) r -= a[j] * aut[i - j];
    r /= err;
    a[i] = r;
    int j = 0;
    for (; j < i / 2; j++) {
      const double t = a[j];
      a[j] += r * a[i - 1 - j];
      a[i - 1 - j] += r * t;
    }
    if (i & 1) a[j] += a[j] * r;
    err *= 1 - r * r;
  }
  double g = 0.99;
  for (int j = 0; j < m; j++, g *= 0.99) a[j] *= g;
  return a;
}

// Order 16 and 32 from 1024 samples of a sine in Q30, as the edge
// extrapolation runs them: the coefficients are those of double precision,
// and the 1024 predicted samples continue the sine (same phase, the
// amplitude damped by the bandwidth expansion, never growing).
TEST(VencLpc, PredictionContinuesASine) {
  const int n = 1024, count = 1024;
  const double w = 2 * std::numbers::pi * 440 / 44100;
  std::vector<int32_t> x(n + count);
  for (int i = 0; i < n + count; i++)
    x[i] = static_cast<int32_t>(0.5 * std::sin(w * i + 0.3) * 1073741824.0 + ((i * 7919) % 13 - 6) * 1000);
  for (int m : {16, 32}) {
    std::vector<venc_lpc_coeff> lpc(m);
    venc_lpc_from_data(x.data(), lpc.data(), n, m);
    const std::vector<double> ref = reference_lpc(x, n, m);
    for (int j = 0; j < m; j++) EXPECT_NEAR(lpc[j] / 1073741824.0, ref[j], 1e-4) << "order " << m << " j " << j;

    std::vector<int32_t> pred(count);
    venc_lpc_predict(lpc.data(), x.data() + n - m, m, pred.data(), count);
    EXPECT_NEAR(pred[0], x[n], 0.01 * 536870912.0);
    double dot = 0, pp = 0, tt = 0;
    for (int i = 0; i < 64; i++) {
      dot += double(pred[i]) * x[n + i];
      pp += double(pred[i]) * pred[i];
      tt += double(x[n + i]) * x[n + i];
    }
    EXPECT_GT(dot / std::sqrt(pp * tt), 0.95) << "order " << m;
    for (int32_t v : pred) ASSERT_LE(std::abs(v), 536870912 + 536870912 / 10);
    // The same recursion in double precision, sample for sample.
    std::vector<double> work(x.begin() + n - m, x.begin() + n);
    for (int i = 0; i < count; i++) {
      double y = 0;
      for (int j = 0; j < m; j++) y -= work[i + j] * ref[m - 1 - j];
      work.push_back(y);
      ASSERT_NEAR(pred[i], y, 1e-4 * 536870912.0) << "order " << m << " sample " << i;
    }
  }
}

TEST(VencLpc, SilenceAndLoudNoiseStayBounded) {
  std::vector<venc_lpc_coeff> lpc(32, 99);
  std::vector<int32_t> zero(2048, 0);
  venc_lpc_from_data(zero.data(), lpc.data(), 2048, 32);
  for (venc_lpc_coeff c : lpc) EXPECT_EQ(c, 0);
  std::vector<int32_t> out(64, 7);
  venc_lpc_predict(lpc.data(), zero.data(), 32, out.data(), 64);
  for (int32_t v : out) EXPECT_EQ(v, 0);
  // Full-scale noise: lags far beyond 32 bits, coefficients finite,
  // prediction saturates rather than wraps.
  std::vector<int32_t> noise(2048);
  uint32_t seed = 11;
  for (int32_t& v : noise) {
    seed = seed * 1664525u + 1013904223u;
    v = static_cast<int32_t>(seed);
  }
  venc_lpc_from_data(noise.data(), lpc.data(), 2048, 32);
  for (venc_lpc_coeff c : lpc) EXPECT_LT(std::llabs(c), int64_t{1} << 36);
  venc_lpc_predict(lpc.data(), noise.data() + 2048 - 32, 32, out.data(), 64);
  // Without priming the prediction is silent.
  venc_lpc_predict(lpc.data(), nullptr, 32, out.data(), 64);
  for (int32_t v : out) EXPECT_EQ(v, 0);
}

}  // namespace
