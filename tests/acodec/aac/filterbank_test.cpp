// The fixed-point transforms against the formulas they compute, evaluated in
// double precision: out[n] = sum X[k] cos(2 pi / N (n + n0)(k + 1/2)), times
// 16/15 for the 960 family; the forward MDCT times d / 2^14.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "acodec/aac/internal.h"

namespace {

struct transforms {
  aac::filterlore* f = aac::aac_filterlore_create();
  ~transforms() { aac::aac_filterlore_destroy(f); }
};

double relative_error(const std::vector<double>& want, const int32_t* got) {
  double e = 0, s = 0;
  for (size_t i = 0; i < want.size(); i++) {
    e += (want[i] - got[i]) * (want[i] - got[i]);
    s += want[i] * want[i];
  }
  return std::sqrt(e / s);
}

TEST(AacFilterbank, InverseMdctMatchesDefinition) {
  for (int N : {256, 2048, 1024, 240, 1920, 960}) {
    SCOPED_TRACE(N);
    transforms t;
    aac::filterbank_setup(N == 256 || N == 2048 || N == 1024 ? 1024 : 960, t.f);
    std::vector<int32_t> X((size_t)N / 2);
    for (int k = 0; k < N / 2; k++) X[(size_t)k] = (int32_t)(((k * 7919) % 2001) - 1000) * 64;
    std::vector<int32_t> out((size_t)N);
    aac::imdct_transform(t.f, N, X.data(), out.data());
    double n0 = (N / 2.0 + 1) / 2.0, gain = (N & (N - 1)) ? 16.0 / 15.0 : 1.0;
    std::vector<double> want((size_t)N);
    for (int n = 0; n < N; n++) {
      double s = 0;
      for (int k = 0; k < N / 2; k++) s += X[(size_t)k] * std::cos(2 * M_PI / N * (n + n0) * (k + 0.5));
      want[(size_t)n] = s * gain;
    }
    EXPECT_LT(relative_error(want, out.data()), 2e-4);
  }
}

TEST(AacFilterbank, ForwardMdctMatchesDefinition) {
  for (int N : {2048, 1024, 1920, 960}) {
    SCOPED_TRACE(N);
    transforms t;
    aac::filterbank_setup(N == 2048 || N == 1024 ? 1024 : 960, t.f);
    std::vector<int32_t> x((size_t)N);
    for (int n = 0; n < N; n++) x[(size_t)n] = (int32_t)(20000 * std::sin(n * 0.05) * 16384 / 4);
    std::vector<int32_t> out((size_t)N);
    aac::mdct_transform(t.f, N, x.data(), out.data());
    int d = 65536 / N;
    if (N & (N - 1)) d = (int)((((int64_t)d * 0x108654A3) >> 32) << 4);
    double n0 = (N / 2.0 + 1) / 2.0;
    std::vector<double> want((size_t)N / 2);
    for (int k = 0; k < N / 2; k++) {
      double s = 0;
      for (int n = 0; n < N; n++) s += x[(size_t)n] * std::cos(2 * M_PI / N * (n + n0) * (k + 0.5));
      want[(size_t)k] = s * d / 16384.0;
    }
    EXPECT_LT(relative_error(want, out.data()), 1e-4);
    for (int j = 0; j < N / 2; j++) ASSERT_EQ(out[(size_t)(N / 2 + j)], -out[(size_t)(N / 2 - 1 - j)]);
  }
}

// Overlap-add for every window sequence and shape pair of both families
// against the windows written out sample by sample: the frame's 2N windowed
// samples z (long halves, flat ones and zeros, or eight short windows summed
// where they overlap), out = overlap + z[0, N), the new overlap z[N, 2N).
TEST(AacFilterbank, SynthesisWindowsEverySequence) {
  std::mt19937 rng(7);
  for (int fl : {1024, 960})
    for (int sequence : {0, 1, 2, 3})
      for (int shape = 0; shape < 4; shape++) {
        SCOPED_TRACE(testing::Message() << fl << " " << sequence << " " << shape);
        transforms t;
        aac::filterbank_setup(fl, t.f);
        const int ns = fl / 8, nflat = (fl - ns) / 2;
        std::vector<int32_t> spectrum((size_t)fl), overlap((size_t)fl), out((size_t)fl);
        for (int32_t& x : spectrum) x = (int32_t)(rng() >> 8) - (1 << 23);
        for (int32_t& x : overlap) x = (int32_t)rng();
        std::vector<int32_t> spectrum_in = spectrum, overlap_in = overlap;
        aac::filterbank_synthesis(t.f, sequence, shape & 1, shape >> 1, spectrum.data(), out.data(), overlap.data(),
                                  aac::OT_LC, fl);
        const int32_t* W = aac::filterbank_window(t.f, 1, shape & 1);
        const int32_t* Wp = aac::filterbank_window(t.f, 1, shape >> 1);
        const int32_t* S = aac::filterbank_window(t.f, 0, shape & 1);
        const int32_t* Sp = aac::filterbank_window(t.f, 0, shape >> 1);
        std::vector<int32_t> z((size_t)2 * fl, 0), T((size_t)2 * fl);
        if (sequence == aac::EIGHT_SHORT) {
          std::vector<int32_t> t8((size_t)2 * ns);
          for (int w = 0; w < 8; w++) {
            aac::imdct_transform(t.f, 2 * ns, spectrum_in.data() + w * ns, t8.data());
            for (int n = 0; n < 2 * ns; n++) {
              int32_t win = n >= ns ? S[2 * ns - 1 - n] : w == 0 ? Sp[n] : S[n];
              int32_t& at = z[(size_t)(nflat + w * ns + n)];
              at = aac::wrap_add(at, aac::mul_q31(t8[(size_t)n], win));
            }
          }
        } else {
          aac::imdct_transform(t.f, 2 * fl, spectrum_in.data(), T.data());
          for (int n = 0; n < 2 * fl; n++) {
            int32_t v = T[(size_t)n];
            bool start = sequence == aac::LONG_START, stop = sequence == aac::LONG_STOP;
            if (n < fl && stop) v = n < nflat ? 0 : n < nflat + ns ? aac::mul_q31(v, Sp[n - nflat]) : v;
            else if (n < fl) v = aac::mul_q31(v, Wp[n]);
            else if (start)
              v = n < fl + nflat ? v : n < fl + nflat + ns ? aac::mul_q31(v, S[fl + nflat + ns - 1 - n]) : 0;
            else v = aac::mul_q31(v, W[2 * fl - 1 - n]);
            z[(size_t)n] = v;
          }
        }
        for (int n = 0; n < fl; n++) {
          ASSERT_EQ(out[(size_t)n], aac::wrap_add(overlap_in[(size_t)n], z[(size_t)n])) << n;
          ASSERT_EQ(overlap[(size_t)n], z[(size_t)(fl + n)]) << n;
        }
      }
}

// The stereo output's vector form clamps to 30 bits and keeps the top 16,
// as the plain one does, at and around the limits and between.
TEST(AacOutput, VectorInterleaveMatchesPlain) {
  if (!aac::output_avx2_usable()) GTEST_SKIP() << "no AVX2 on this processor";
  const int32_t edges[] = {INT32_MIN, -(1 << 29) - 1, -(1 << 29),    -(1 << 29) + 1, -16385,  -16384,    -1,       0, 1,
                           16383,     16384,          (1 << 29) - 2, (1 << 29) - 1,  1 << 29, INT32_MAX, 123456789};
  std::vector<int32_t> l, r;
  std::mt19937 rng(3);
  for (int32_t e : edges)
    for (int32_t f : edges) {
      l.push_back(e);
      r.push_back(f);
    }
  for (int i = 0; i < 64; i++) {
    l.push_back((int32_t)rng());
    r.push_back((int32_t)rng() >> 2);
  }
  std::vector<int16_t> out(2 * l.size());
  aac::interleave_stereo_avx2(l.data(), r.data(), out.data(), (int)l.size());
  auto plain = [](int32_t v) { return (int16_t)(std::min(std::max(v, -(1 << 29)), (1 << 29) - 1) >> 14); };
  for (size_t i = 0; i < l.size(); i++) {
    ASSERT_EQ(out[2 * i], plain(l[i])) << l[i];
    ASSERT_EQ(out[2 * i + 1], plain(r[i])) << r[i];
  }
}

}  // namespace

// The vector dequantisation against the plain form's formula, on the edges:
// zero, the table's last entry and the first past it, the most negative
// value, every shift either way, with and without the quarter step.
TEST(AacDequantise, VectorLinesMatchThePlainFormula) {
  if (!aac::dequantise_avx2_usable()) GTEST_SKIP() << "no AVX2 on this processor";
  std::vector<int32_t> power(8192);
  for (int i = 0; i < 8192; i++) power[(size_t)i] = (int32_t)std::lround(std::pow((double)i, 4.0 / 3.0) * 2048.0);
  // Runs of eight all below 8 (looked up without a gather), runs with large
  // and out-of-table values, one with 8 among small ones, a tail of four.
  const std::vector<int32_t> q = {0,     1,    -1,    2,         -3,        7,  -7,   5,    0, 1,  -1, 8191,
                                  -8191, 8192, -8192, INT32_MIN, INT32_MAX, 17, -300, 4095, 6, -6, 3,  -2,
                                  8,     1,    0,     0,         -1,        2,  3,    4,    1, 0,  -7, 4};
  for (int32_t quarter : {0, 0x1306FE0A, 0x1AE89F99})
    for (int left = 0; left < 32; left += 5)
      for (int right = 0; right < 32; right += 7) {
        std::vector<int32_t> out(q.size(), 0x5555);
        aac::dequantise_lines_avx2(q.data(), out.data(), (int)q.size(), power.data(), left, right, quarter);
        for (size_t i = 0; i < q.size(); i++) {
          const uint32_t mag = q[i] < 0 ? 0u - (uint32_t)q[i] : (uint32_t)q[i];
          const uint32_t p = mag < 8192 ? (uint32_t)power[mag] : 0u;
          int32_t x = (int32_t)((p << left) >> right);
          if (quarter) x = aac::mul_q28(x, quarter);
          ASSERT_EQ(out[i], q[i] < 0 ? aac::wrap_neg(x) : x) << q[i] << " " << left << " " << right << " " << quarter;
        }
      }
}
