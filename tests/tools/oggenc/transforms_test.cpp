// The MDCT, the real FFT and the window against double-precision sums.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "fft.h"
#include "mdct.h"
#include "testhost.h"
#include "window.h"

namespace {

// A block of noise and tones at about -6 dBFS in the 2^23 scale, windowed by
// a sine so that the MDCT sees what the encoder gives it.
std::vector<int32_t> test_block(int n, uint32_t seed) {
  std::vector<int32_t> x(n);
  for (int i = 0; i < n; i++) {
    seed = seed * 1664525u + 1013904223u;
    const double noise = ((seed >> 8) / double(1 << 24) - 0.5) * 0.2;
    const double v =
        0.3 * std::sin(2 * std::numbers::pi * 5.3 * i / n) + 0.15 * std::sin(2 * std::numbers::pi * 0.21 * i) + noise;
    x[i] = static_cast<int32_t>(v * std::sin(std::numbers::pi * (i + 0.5) / n) * 8388608.0);
  }
  return x;
}

double snr_db(const std::vector<double>& want, const std::vector<double>& got) {
  double sig = 0, err = 0;
  for (size_t i = 0; i < want.size(); i++) {
    sig += want[i] * want[i];
    err += (want[i] - got[i]) * (want[i] - got[i]);
  }
  return 10 * std::log10(sig / (err > 0 ? err : 1e-30));
}

// out[k] = 4/n sum x[j] cos(2pi/n (j + 1/2 + n/4)(k + 1/2)): the scale at
// which the decoder's unscaled inverse MDCT and overlap-add give x back.
TEST(VencMdct, MatchesTheDirectSumAtEverySize) {
  for (int n = 128; n <= 4096; n *= 2) {
    venc_mdct_lookup m;
    mdct_init(&m, n);
    ASSERT_NE(m.trig, nullptr);
    EXPECT_EQ(m.scale, (1 << 25) / n);
    const std::vector<int32_t> x = test_block(n, 7u + n);
    std::vector<int32_t> out(n / 2);
    mdct_forward(&m, x.data(), out.data());
    std::vector<double> want(n / 2), got(n / 2);
    for (int k = 0; k < n / 2; k++) {
      double s = 0;
      for (int j = 0; j < n; j++) s += x[j] * std::cos(2 * std::numbers::pi / n * (j + 0.5 + n / 4.0) * (k + 0.5));
      want[k] = s * 4 / n;
      got[k] = out[k];
    }
    EXPECT_GT(snr_db(want, got), 90.0) << "n " << n;  // 60 dB asked; the 64-bit sums give more
    mdct_clear(&m);
  }
}

// Forward MDCT, the inverse as the decoder defines it, the window twice and
// overlap-add: the middle block comes back.
TEST(VencMdct, OverlapAddRebuildsTheSignal) {
  const int n = 256, h = n / 2;
  venc_mdct_lookup m;
  mdct_init(&m, n);
  std::vector<int32_t> signal(3 * h);
  for (int i = 0; i < 3 * h; i++) signal[i] = static_cast<int32_t>(3000000 * std::sin(0.05 * i) + 1000 * (i % 7));
  std::vector<double> rebuilt(3 * h, 0.0);
  const int32_t* w = venc_window(2);  // half-length 128
  for (int b = 0; b < 2; b++) {
    std::vector<int32_t> blk(signal.begin() + b * h, signal.begin() + b * h + n);
    const int winno[2] = {2, 2};
    const long sizes[2] = {n, n};
    venc_window_apply(blk.data(), winno, sizes, 0, 0, 0);
    std::vector<int32_t> X(h);
    mdct_forward(&m, blk.data(), X.data());
    for (int k = 0; k < n; k++) {
      double y = 0;
      for (int j = 0; j < h; j++)
        y += X[j] * std::cos(std::numbers::pi / (2.0 * n) * (2 * k + 1 + n / 2.0) * (2 * j + 1));
      const double win = (k < h ? w[k] : w[n - 1 - k]) / 2147483648.0;
      rebuilt[b * h + k] += y * win;
    }
  }
  for (int i = h; i < 2 * h; i++) ASSERT_NEAR(rebuilt[i], signal[i], 40.0) << i;
}

TEST(VencMdct, UntabledSizeIsReported) {
  kit_test::DebugCapture capture;
  venc_mdct_lookup m;
  mdct_init(&m, 1000);
  EXPECT_EQ(m.trig, nullptr);
  EXPECT_EQ(m.scale, (1 << 25) / 128);
  EXPECT_TRUE(capture.contains("mdct_init trig table size 1000 not implemented"));
  std::vector<int32_t> in(1000, 5), out(500, 7);
  mdct_forward(&m, in.data(), out.data());
  for (int32_t v : out) ASSERT_EQ(v, 0);
}

// The unscaled DFT in half-complex order, 64 bits wide.
TEST(VencFft, MatchesTheDftInHalfComplexOrder) {
  for (int n : {256, 2048}) {
    venc_fft_lookup f;
    venc_fft_init(&f, n);
    ASSERT_NE(f.twiddle, nullptr);
    std::vector<int32_t> x = test_block(n, 99u + n);
    std::vector<int64_t> out(n);
    venc_fft_forward(&f, x.data(), out.data());
    std::vector<double> want(n), got(n);
    for (int k = 0; k <= n / 2; k++) {
      double re = 0, im = 0;
      for (int j = 0; j < n; j++) {
        re += x[j] * std::cos(2 * std::numbers::pi * j * k / n);
        im -= x[j] * std::sin(2 * std::numbers::pi * j * k / n);
      }
      if (k == 0) {
        want[0] = re;
      } else if (k == n / 2) {
        want[n - 1] = re;
      } else {
        want[2 * k - 1] = re;
        want[2 * k] = im;
      }
    }
    for (int i = 0; i < n; i++) got[i] = static_cast<double>(out[i]);
    EXPECT_GT(snr_db(want, got), 90.0) << "n " << n;
    venc_fft_clear(&f);
  }
}

// A full-scale tone puts more than 2^32 into one bin of 2048.
TEST(VencFft, LoudToneExceedsThirtyTwoBits) {
  const int n = 2048;
  venc_fft_lookup f;
  venc_fft_init(&f, n);
  std::vector<int32_t> x(n);
  for (int j = 0; j < n; j++) x[j] = static_cast<int32_t>(8388607 * std::cos(2 * std::numbers::pi * 64 * j / n));
  std::vector<int64_t> out(n);
  venc_fft_forward(&f, x.data(), out.data());
  EXPECT_NEAR(static_cast<double>(out[2 * 64 - 1]), 8388607.0 * n / 2, 8388607.0 * n / 2 * 1e-5);
  EXPECT_GT(out[2 * 64 - 1], int64_t{1} << 32);
}

TEST(VencFft, FactorsAndUntabledSizes) {
  venc_fft_lookup f;
  venc_fft_init(&f, 2048);
  EXPECT_EQ(f.ifac[0], 2048);
  EXPECT_EQ(f.ifac[1], 6);
  EXPECT_EQ(f.ifac[2], 2);
  for (int i = 3; i < 8; i++) EXPECT_EQ(f.ifac[i], 4);
  venc_fft_init(&f, 256);
  EXPECT_EQ(f.ifac[1], 4);
  testing::internal::CaptureStdout();
  venc_fft_init(&f, 60);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("smallft trig table 60 not implemented"), std::string::npos);
  EXPECT_EQ(f.ifac[1], 3);  // 4, 3, 5
  EXPECT_EQ(f.twiddle, nullptr);
}

TEST(VencWindow, SlopesAndFlatMiddle) {
  for (int idx = 0; idx < 8; idx++) {
    const int h = 32 << idx;
    const int32_t* w = venc_window(idx);
    ASSERT_NE(w, nullptr);
    for (int i = 0; i < h; i += h / 16) {
      const double s = std::sin((i + 0.5) / h * std::numbers::pi / 2);
      ASSERT_NEAR(w[i] / 2147483648.0, std::sin(std::numbers::pi / 2 * s * s), 1e-9) << h << " " << i;
    }
    // Power complementary, and just under 1.0 at the centre.
    for (int i = 0; i < h; i++) {
      const double a = w[i] / 2147483648.0, b = w[h - 1 - i] / 2147483648.0;
      ASSERT_NEAR(a * a + b * b, 1.0, 1e-8);
    }
    EXPECT_GT(w[h - 1], 2147483647 - 2000);
  }
  EXPECT_EQ(venc_window(8), nullptr);
  // A long block between short ones: zero outside the short slopes, the
  // constant unchanged in the flat middle.
  const int winno[2] = {2, 5};
  const long sizes[2] = {256, 2048};
  std::vector<int32_t> d(2048, 1 << 22);
  venc_window_apply(d.data(), winno, sizes, 0, 1, 0);
  EXPECT_EQ(d[0], 0);
  EXPECT_EQ(d[447], 0);
  EXPECT_GT(d[448], 0);
  EXPECT_LT(d[448], 1 << 12);
  for (int i = 576; i < 1472; i++) ASSERT_EQ(d[i], 1 << 22) << i;
  EXPECT_EQ(d[1600], 0);
  EXPECT_EQ(d[2047], 0);
}

}  // namespace
