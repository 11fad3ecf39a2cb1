// The generated MDCT and window tables against their formulas, the anchors
// of the 32-point butterflies, and the inverse MDCT against the direct sum.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "acodec/vorbis/internal.h"
#include "acodec/vorbis/tables.h"

using namespace ivorbis;

namespace {

const double kPi = 3.14159265358979323846;

TEST(IvorbisTables, ButterflyConstantsAreTheAnchors) {
  EXPECT_EQ(cPI1_8, 248002016);
  EXPECT_EQ(cPI2_8, 189812528);
  EXPECT_EQ(cPI3_8, 102725800);
  // Single-precision values of cos(pi/8), cos(pi/4), cos(3pi/8) x 2^28.
  EXPECT_EQ(cPI1_8, static_cast<int32_t>(static_cast<float>(std::cos(kPi / 8)) * 268435456.0));
  EXPECT_EQ(cPI2_8, static_cast<int32_t>(static_cast<float>(std::cos(kPi / 4)) * 268435456.0));
  EXPECT_EQ(cPI3_8, static_cast<int32_t>(static_cast<float>(std::cos(3 * kPi / 8)) * 268435456.0));
}

TEST(IvorbisTables, TrigAndBitReverseFollowTheirFormulas) {
  for (int n = 128; n <= 4096; n *= 2) {
    ivorbis_transform t;
    mdct_init(&t, n);
    ASSERT_NE(t.trig, nullptr) << n;
    auto q = [](double v) { return static_cast<int32_t>(v * 268435456.0); };
    for (int i = 0; i < n / 4; i++) {
      ASSERT_EQ(t.trig[2 * i], q(std::cos(4 * kPi * i / n))) << n << " " << i;
      ASSERT_EQ(t.trig[2 * i + 1], q(-std::sin(4 * kPi * i / n))) << n << " " << i;
      ASSERT_EQ(t.trig[n / 2 + 2 * i], q(std::cos(kPi * (2 * i + 1) / (2 * n)))) << n << " " << i;
      ASSERT_EQ(t.trig[n / 2 + 2 * i + 1], q(std::sin(kPi * (2 * i + 1) / (2 * n)))) << n << " " << i;
    }
    for (int i = 0; i < n / 8; i++) {
      ASSERT_EQ(t.trig[n + 2 * i], q(std::cos(kPi * (4 * i + 2) / n) / 2)) << n << " " << i;
      ASSERT_EQ(t.trig[n + 2 * i + 1], q(-std::sin(kPi * (4 * i + 2) / n) / 2)) << n << " " << i;
    }
    // Bit-reverse: entry 2i+1 is i reversed over log2(n) - 1 bits, entry 2i
    // its complement less one.
    const int bits = t.log2n - 1;
    for (int i = 0; i < n / 8; i++) {
      int rev = 0;
      for (int b = 0; b < bits; b++)
        if (i & (1 << b)) rev |= 1 << (bits - 1 - b);
      ASSERT_EQ(t.bitrev[2 * i + 1], rev) << n << " " << i;
      ASSERT_EQ(t.bitrev[2 * i], ((~rev) & ((1 << (t.log2n - 1)) - 1)) - 1) << n << " " << i;
    }
  }
  EXPECT_EQ(ivorbis_trig_2048[0], 268435456);  // cos 0 is exactly 2^28
}

TEST(IvorbisTables, WindowsFollowTheVorbisWindow) {
  for (int index = 0; index < 8; index++) {
    const int h = 32 << index;
    const int32_t* w = ivorbis_window(index);
    ASSERT_NE(w, nullptr);
    for (int i = 0; i < h; i++) {
      const double s = std::sin((i + 0.5) / h * kPi / 2);
      const double v = std::sin(kPi / 2 * s * s) * 2147483648.0;
      const int32_t expect = v >= 2147483647.0 ? 2147483647 : static_cast<int32_t>(v);
      ASSERT_EQ(w[i], expect) << h << " " << i;
      // Power complementary: w(i)^2 + w(h-1-i)^2 = 1.
      const double a = w[i] / 2147483648.0, b = w[h - 1 - i] / 2147483648.0;
      ASSERT_NEAR(a * a + b * b, 1.0, 1e-8);
    }
  }
  EXPECT_EQ(ivorbis_window(8), nullptr);
}

TEST(IvorbisTables, FloorTableAnchors) {
  EXPECT_EQ(ivorbis_floor_fromdB[0], 28);
  EXPECT_EQ(ivorbis_floor_fromdB[1], 30);
  EXPECT_EQ(ivorbis_floor_fromdB[2], 32);
  EXPECT_EQ(ivorbis_floor_fromdB[3], 34);
  EXPECT_EQ(ivorbis_floor_fromdB[255], 268435456);
  for (int i = 1; i < 256; i++) {
    ASSERT_GT(ivorbis_floor_fromdB[i], ivorbis_floor_fromdB[i - 1]);
    // Each step is 0.547 dB (where truncation to integers does not blur it).
    if (i >= 128) {
      ASSERT_NEAR(double(ivorbis_floor_fromdB[i]) / ivorbis_floor_fromdB[i - 1], 1.0649863, 1e-4);
    }
  }
}

// The inverse MDCT of the fixed-point path against the direct sum
// y[k] = sum_j X[j] cos(pi/(2N) (2k + 1 + N/2)(2j + 1)), N = n/2 inputs.
TEST(IvorbisTables, InverseMdctMatchesTheDirectSum) {
  for (int n = 128; n <= 4096; n *= 2) {
    ivorbis_transform t;
    mdct_init(&t, n);
    std::vector<int32_t> buf(n);
    std::vector<double> spec(n / 2);
    uint32_t seed = 12345u + n;
    for (int j = 0; j < n / 2; j++) {
      seed = seed * 1664525u + 1013904223u;
      spec[j] = ((seed >> 8) / double(1 << 24) - 0.5) * 0.02;  // keeps the sum inside full scale
      buf[j] = static_cast<int32_t>(spec[j] * 134217728.0);
    }
    ivorbis_imdct(&t, buf.data(), buf.data());
    double err = 0, sig = 0, dot = 0;
    for (int k = 0; k < n; k++) {
      double y = 0;
      for (int j = 0; j < n / 2; j++) y += spec[j] * std::cos(kPi / (2.0 * n) * (2 * k + 1 + n / 2.0) * (2 * j + 1));
      const double ours = buf[k] / 134217728.0;
      err += (ours - y) * (ours - y);
      sig += y * y;
      dot += ours * y;
    }
    const double snr = 10 * std::log10(sig / err);
    EXPECT_NEAR(dot / sig, 1.0, 1e-4) << "n " << n;  // unscaled, as the windows expect
    EXPECT_GT(snr, 90.0) << "n " << n;
  }
}

// The vector kernels give the plain forms' words exactly, on words of every
// scale up to full-range words whose sums wrap.
TEST(IvorbisTables, VectorKernelsMatchThePlainOnes) {
#if defined(__x86_64__) || defined(__i386__)
  if (!ivorbis_sse41_usable()) GTEST_SKIP() << "no SSE4.1 on this processor";
  const ivorbis_kernels& plain = ivorbis_kernels_plain;
  const ivorbis_kernels& simd = ivorbis_kernels_sse41;
  uint32_t seed = 99u;
  auto fill = [&seed](std::vector<int32_t>& v, size_t count, int bits) {
    for (size_t j = 0; j < count; j++) {
      seed = seed * 1664525u + 1013904223u;
      v[j] = bits == 32 ? static_cast<int32_t>(seed) : static_cast<int32_t>(seed) >> (32 - bits);
    }
  };
  for (int n = 128; n <= 4096; n *= 2) {
    ivorbis_transform t;
    mdct_init(&t, n);
    const int32_t* window = ivorbis_window(ivorbis_ilog(static_cast<uint32_t>(n)) - 7);
    for (const int bits : {8, 20, 27, 30, 32}) {
      std::vector<int32_t> a(n), b(n);
      fill(a, n / 2, bits);
      b = a;
      plain.imdct(&t, a.data(), a.data());
      simd.imdct(&t, b.data(), b.data());
      EXPECT_EQ(a, b) << "transform of " << n << ", " << bits << "-bit spectrum";

      std::vector<int32_t> next(n / 2);
      fill(a, n / 2, bits);
      fill(next, n / 2, bits);
      b = a;
      plain.overlap_add(a.data(), next.data(), window, n / 2);
      simd.overlap_add(b.data(), next.data(), window, n / 2);
      EXPECT_EQ(a, b) << "overlap of " << n / 2 << ", " << bits << "-bit words";

      // Coupling, with zero and the most negative word among the values.
      std::vector<int32_t> angle(n / 2), angle2;
      fill(a, n / 2, bits);
      fill(angle, n / 2, bits);
      for (int j = 0; j < n / 2; j += 7) (j % 2 ? a : angle)[j] = j % 3 ? 0 : INT32_MIN;
      b = a;
      angle2 = angle;
      plain.couple(a.data(), angle.data(), n / 2);
      simd.couple(b.data(), angle2.data(), n / 2);
      EXPECT_EQ(a, b) << "magnitudes of " << n / 2 << ", " << bits << "-bit words";
      EXPECT_EQ(angle, angle2) << "angles of " << n / 2 << ", " << bits << "-bit words";

      // The floor: values from the table, residues of any size.
      std::vector<int32_t> floor(n / 2);
      for (int j = 0; j < n / 2; j++) floor[j] = ivorbis_floor_fromdB[(j * 37 + bits) % 256];
      fill(a, n / 2, bits);
      b = a;
      plain.floor_scale(a.data(), floor.data(), n / 2);
      simd.floor_scale(b.data(), floor.data(), n / 2);
      EXPECT_EQ(a, b) << "floor of " << n / 2 << ", " << bits << "-bit residues";
    }
  }
#else
  GTEST_SKIP() << "no vector kernels on this processor";
#endif
}

}  // namespace
