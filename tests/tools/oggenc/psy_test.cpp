// The psychoacoustic steps on synthetic spectra and the channel coupling
// against the Vorbis I decoder's inverse coupling.
#include "psy.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "testhost.h"

namespace {

const int32_t kDb = 1 << 23, kPsyStep = 1 << 23;
const long kPsyBlockSizes[2] = {256, 2048};

// A lookup of n bins at 44.1 kHz over one parameter set, cleared at the end.
struct Lookup {
  venc_psy_lookup p;
  Lookup(const venc_psy_info* info, const venc_psy_global* g, int n) { _vp_psy_init(&p, info, g, n, 44100); }
  ~Lookup() { venc_psy_clear(&p); }
};

struct Config {
  venc_psy_info info[4];
  venc_psy_global global;
  Config() { venc_psy_setup_params(info, &global, -6, 44100, kPsyBlockSizes); }
};

TEST(VencPsy, TablesAndConfiguration) {
  EXPECT_EQ(venc_floor_inverse[0], 0);
  EXPECT_EQ(venc_floor_inverse[1], 8816830);
  EXPECT_EQ(venc_floor_inverse[2], 8278820);
  EXPECT_EQ(venc_floor_inverse[3], 7773650);
  EXPECT_EQ(venc_floor_inverse[255], 1);
  for (int i = 2; i < 256; i++) ASSERT_LE(venc_floor_inverse[i], venc_floor_inverse[i - 1]);
  EXPECT_EQ(venc_hypot_correction[0], -83340);
  EXPECT_EQ(venc_hypot_correction[31], -2456964);
  EXPECT_EQ(venc_psy_ath[0], -51);
  EXPECT_EQ(venc_psy_ath[64], -107);
  EXPECT_EQ(venc_psy_ath[87], -30);

  const Config c;
  EXPECT_EQ(c.global.coupling_pointlimit[0][7], 46);
  EXPECT_EQ(c.global.coupling_pointlimit[1][7], 371);
  EXPECT_GT(c.global.sliding_lowpass[0][7], 128);
  EXPECT_GT(c.global.sliding_lowpass[1][7], 1024);
  EXPECT_EQ(venc_stereo_thresholds[c.global.coupling_postpointamp[7]], 5);          // 2.5 steps, short
  EXPECT_EQ(venc_stereo_thresholds_limited[c.global.coupling_postpointamp[7]], 4);  // 2.0 steps, long
  EXPECT_EQ(c.info[0].noiseoff[1][0], -30);
  EXPECT_EQ(c.info[3].noiseoff[1][16], 1);
  EXPECT_EQ(c.info[1].normal_partition, 8);
  EXPECT_EQ(c.info[3].normal_partition, 32);
}

// The lookup's curves against the formulas in double precision.
TEST(VencPsy, LookupCurvesFollowTheirFormulas) {
  const Config c;
  for (int n : {128, 1024}) {
    Lookup look(&c.info[n == 128 ? 1 : 3], &c.global, n);
    venc_psy_lookup& p = look.p;
    EXPECT_EQ(p.firstoc, n == 128 ? -42 : -234);
    EXPECT_EQ(p.total_octave_lines, n == 128 ? 585 : 777);
    std::vector<double> ath(n);
    int j = 0;
    for (int i = 0; i < 87; i++) {
      const int end = static_cast<int>(std::nearbyint(62.5 * std::pow(2.0, (i + 1) * 0.125 - 2) * 2 * n / 44100));
      double base = venc_psy_ath[i] + 100;
      if (j < end) {
        const double delta = double(venc_psy_ath[i + 1] - venc_psy_ath[i]) / (end - j);
        for (; j < end && j < n; j++, base += delta) ath[j] = base;
      }
    }
    for (; j < n; j++) ath[j] = ath[j - 1];
    for (int i = 0; i < n; i++) {
      ASSERT_NEAR(p.ath[i] / double(kDb), ath[i], 0.01) << n << " bin " << i;
      double h = std::log2((i + 0.5) * 44100 / (2.0 * n) / 62.5) * 2;
      h = std::min(std::max(h, 0.0), 16.0);
      const int b = static_cast<int>(h);
      const double del = h - b;
      const int* curve = p.vi->noiseoff[1];
      const double want = curve[b] * (1 - del) + (b < 16 ? curve[b + 1] : curve[b]) * del;
      ASSERT_NEAR(p.noiseoffset[1][i] / double(kDb), want, 0.001) << n << " bin " << i;
    }
  }
  kit_test::DebugCapture capture;
  const Lookup look(&c.info[1], &c.global, 512);
  EXPECT_TRUE(capture.contains("_vp_psy_init unimplemented n 512"));
  EXPECT_TRUE(capture.contains("ERROR rint_fromOC n 512 not implemented"));
}

// A silent block: the noise mask 10.5 dB above the -115 dB floor, the tone
// mask at the ATH's maximum attenuation, the MDCT untouched, residues 0 and
// no coupling.
TEST(VencPsy, SilentBlock) {
  const Config c;
  const int n = 128;
  Lookup look(&c.info[1], &c.global, n);
  venc_psy_lookup& p = look.p;
  std::vector<int32_t> logmdct(n, -0x39800000), noise(n), tone(n), mask(n), mdct(n, 0);
  venc_psy_noisemask(&p, logmdct.data(), noise.data());
  for (int32_t v : noise) ASSERT_EQ(v, -0x39800000 + 0x5400000);
  EXPECT_DOUBLE_EQ(noise[0] / double(kDb), -104.5);
  venc_psy_tonemask(&p, tone.data(), -115 * kDb);
  for (int i = 0; i < n; i++) ASSERT_EQ(tone[i], p.ath[i] - 140 * kDb);
  venc_psy_offset_and_mix(&p, noise.data(), tone.data(), 1, mask.data(), mdct.data(), logmdct.data());
  for (int i = 0; i < n; i++) {
    const int32_t val = std::min(noise[i] + p.noiseoffset[1][i], -24 * kDb);
    ASSERT_EQ(mask[i], std::max(val, tone[i] + 9 * kDb)) << i;
    ASSERT_EQ(mdct[i], 0);
  }
  std::vector<int> floor(n, 0);
  std::vector<int32_t> l(2 * n, 123), r(2 * n, 456);
  venc_psy_remove_floor(&p, mdct.data(), floor.data(), l.data(), c.global.sliding_lowpass[0][7]);
  venc_psy_noise_normalize(&p, l.data(), l.data() + n, nullptr);
  for (int i = 0; i < 2 * n; i++) ASSERT_EQ(l[i], 0);
  int32_t* res[2] = {l.data(), r.data()};
  std::vector<int32_t> memo(n, 0);
  int32_t* memos[1] = {memo.data()};
  const int* floors[2] = {floor.data(), floor.data()};
  const int mag[1] = {0}, ang[1] = {1};
  const venc_psy_coupling coupling = {1, mag, ang};
  int nonzero[2] = {0, 0};
  venc_psy_couple(&p, &c.global, &coupling, res, memos, floors, nonzero, c.global.sliding_lowpass[0][7], 7);
  EXPECT_EQ(nonzero[0], 0);
  EXPECT_EQ(nonzero[1], 0);
  EXPECT_EQ(r[n], 456);  // untouched
}

// With the compensation factor 0 the MDCT is left exactly as it was (a Q23
// multiply by 1.0 would floor small negative lines to -512).
TEST(VencPsy, CompensationOffLeavesTheMdct) {
  const Config c;
  Lookup look(&c.info[3], &c.global, 1024);
  venc_psy_lookup& p = look.p;
  std::vector<int32_t> logmdct(1024), noise(1024), tone(1024), mask(1024), mdct(1024);
  for (int i = 0; i < 1024; i++) {
    mdct[i] = i < 8 ? i - 4 : (i * 7919 - 4000000) * 3;
    logmdct[i] = (-100 + i % 90) * kDb;
  }
  const std::vector<int32_t> before = mdct;
  venc_psy_noisemask(&p, logmdct.data(), noise.data());
  venc_psy_tonemask(&p, tone.data(), -3 * kDb);
  venc_psy_offset_and_mix(&p, noise.data(), tone.data(), 1, mask.data(), mdct.data(), logmdct.data());
  EXPECT_EQ(mdct[1], -3);
  for (int i = 0; i < 1024; i++) ASSERT_EQ(mdct[i], before[i]) << i;
  // With compensation on, lines far below their mask are damped, never grown.
  p.m_val = kDb;
  for (int i = 0; i < 1024; i++) logmdct[i] = -110 * kDb;
  venc_psy_offset_and_mix(&p, noise.data(), tone.data(), 1, mask.data(), mdct.data(), logmdct.data());
  for (int i = 0; i < 1024; i++) ASSERT_LE(std::abs(mdct[i]), std::abs(before[i]) + 511) << i;  // 2^-14 steps
}

TEST(VencPsy, RemoveFloorScalesAndSaturates) {
  const Config c;
  Lookup look(&c.info[1], &c.global, 128);
  venc_psy_lookup& p = look.p;
  std::vector<int32_t> mdct(128, 0), res(128, 99);
  std::vector<int> floor(128, 255);
  mdct[0] = 3 * kPsyStep;           // floor amplitude 1.0: 3 steps
  mdct[1] = -1000, floor[1] = 100;  // an ordinary line
  mdct[2] = 1 << 20, floor[2] = 1;  // far above a low floor: saturated
  mdct[3] = -(1 << 20), floor[3] = 1;
  mdct[4] = 40000, floor[4] = 10;  // 40000 x 5327980 needs 64 bits
  venc_psy_remove_floor(&p, mdct.data(), floor.data(), res.data(), 128);
  EXPECT_EQ(res[0], 3 * kPsyStep);
  EXPECT_EQ(res[1], -1000 * venc_floor_inverse[100]);
  EXPECT_EQ(res[2], 0x7F800000);
  EXPECT_EQ(res[3], -0x7F800000);
  EXPECT_EQ(res[4], 0x7F800000);
  // Bins from the sliding lowpass on are cleared.
  venc_psy_remove_floor(&p, mdct.data(), floor.data(), res.data(), 2);
  EXPECT_EQ(res[1], -1000 * venc_floor_inverse[100]);
  EXPECT_EQ(res[2], 0);
}

TEST(VencPsy, NoiseNormaliseRounds) {
  Config c;
  Lookup look(&c.info[1], &c.global, 128);
  venc_psy_lookup& p = look.p;
  struct Case {
    double in;
    int out;
  } cases[] = {{0.5, 1}, {-0.5, 0}, {1.49, 1}, {-1.5, -1}, {-1.51, -2}, {254.6, 255}, {0.0, 0}};
  std::vector<int32_t> in(128, 0), out(128, 7);
  for (size_t i = 0; i < std::size(cases); i++) in[i] = static_cast<int32_t>(cases[i].in * kPsyStep);
  venc_psy_noise_normalize(&p, in.data(), out.data(), nullptr);  // start 9999: everything rounded
  for (size_t i = 0; i < std::size(cases); i++) EXPECT_EQ(out[i], cases[i].out * kPsyStep) << cases[i].in;
  venc_psy_clear(&p);

  // The partition branch (a start below n): large values rounded, small ones
  // dropped while the energy is under the threshold; above it the
  // unit-normalised branch is reported and writes 0.
  c.info[1].normal_start = 0;
  _vp_psy_init(&p, &c.info[1], &c.global, 128, 44100);
  std::fill(in.begin(), in.end(), 0);
  in[0] = static_cast<int32_t>(0.3 * kPsyStep);
  in[3] = static_cast<int32_t>(-2.7 * kPsyStep);
  in[5] = static_cast<int32_t>(0.6 * kPsyStep);
  std::vector<int> sorted(128);
  venc_psy_noise_normalize_sort(&p, in.data(), sorted.data());
  EXPECT_EQ(sorted[0], 3);
  EXPECT_EQ(sorted[1], 5);
  EXPECT_EQ(sorted[2], 0);
  venc_psy_noise_normalize(&p, in.data(), out.data(), sorted.data());
  EXPECT_EQ(out[3], -3 * kPsyStep);
  EXPECT_EQ(out[5], 1 * kPsyStep);
  EXPECT_EQ(out[0], 0);
  kit_test::DebugCapture capture;
  c.info[1].normal_thresh = 0;
  venc_psy_noise_normalize(&p, in.data(), out.data(), sorted.data());
  EXPECT_TRUE(capture.contains("iunitnorm not implemented"));
  EXPECT_EQ(out[0], 0);
}

// The Vorbis I decoder's inverse coupling.
void decouple(int32_t M, int32_t A, int32_t* m, int32_t* a) {
  if (M > 0) {
    if (A > 0) {
      *m = M, *a = M - A;
    } else {
      *a = M, *m = M + A;
    }
  } else {
    if (A > 0) {
      *m = M, *a = M + A;
    } else {
      *a = M, *m = M - A;
    }
  }
}

struct Pair {
  std::vector<int32_t> l, r, memo;
  std::vector<int> fl, fr;
  int32_t* res[2];
  int32_t* memos[1];
  const int* floors[2];
  int nonzero[2] = {1, 0};
  explicit Pair(int n) : l(2 * n), r(2 * n), memo(n), fl(n, 100), fr(n, 100) {
    res[0] = l.data(), res[1] = r.data(), memos[0] = memo.data();
    floors[0] = fl.data(), floors[1] = fr.data();
  }
};

const int kMag[1] = {0}, kAng[1] = {1};
const venc_psy_coupling kCoupling = {1, kMag, kAng};

// Lossless coupling of every pair of whole steps from -20 to 20, then the
// decoder's decoupling, gives the pair back.
TEST(VencPsy, LosslessCouplingRoundTrips) {
  Config c;
  c.global.coupling_pointlimit[1][7] = 1024;  // no point stereo
  Lookup look(&c.info[3], &c.global, 1024);
  venc_psy_lookup& p = look.p;
  const int n = 1024;
  for (int base = -20; base <= 20; base++) {
    Pair pr(n);
    for (int k = 0; k < 41; k++) {
      const int qm = base, qa = k - 20;
      // Unrounded residues break ties by which one is louder.
      pr.l[k] = qm * kPsyStep + (k % 2 ? 1000 : -1000);
      pr.r[k] = qa * kPsyStep;
      pr.l[n + k] = qm * kPsyStep;
      pr.r[n + k] = qa * kPsyStep;
    }
    venc_psy_couple(&p, &c.global, &kCoupling, pr.res, pr.memos, pr.floors, pr.nonzero, 4096, 7);
    EXPECT_EQ(pr.nonzero[1], 1);
    for (int k = 0; k < 41; k++) {
      int32_t m, a;
      decouple(pr.l[n + k] / kPsyStep, pr.r[n + k] / kPsyStep, &m, &a);
      ASSERT_EQ(pr.l[n + k] % kPsyStep, 0);
      ASSERT_EQ(m, base) << base << " " << k - 20;
      ASSERT_EQ(a, k - 20) << base << " " << k - 20;
      if (base == k - 20) {
        EXPECT_EQ(pr.r[n + k], 0);  // equal channels: angle 0
      }
    }
  }
  // The limits: 255 and -250 steps survive; what lies beyond is limited.
  Pair pr(n);
  const int32_t big[3][2] = {{255, 0}, {-250, 0}, {0, 250}};
  for (int k = 0; k < 3; k++) {
    pr.l[n + k] = pr.l[k] = big[k][0] * kPsyStep;
    pr.r[n + k] = pr.r[k] = big[k][1] * kPsyStep;
  }
  pr.l[n + 3] = pr.l[3] = -255 * kPsyStep;
  pr.r[n + 3] = pr.r[3] = 255 * kPsyStep;
  venc_psy_couple(&p, &c.global, &kCoupling, pr.res, pr.memos, pr.floors, pr.nonzero, 4096, 7);
  for (int k = 0; k < 3; k++) {
    int32_t m, a;
    decouple(pr.l[n + k] / kPsyStep, pr.r[n + k] / kPsyStep, &m, &a);
    EXPECT_EQ(m, big[k][0]);
    EXPECT_EQ(a, big[k][1]);
  }
  EXPECT_GE(pr.l[n + 3], -250 * kPsyStep);
  EXPECT_GE(pr.r[n + 3], -250 * kPsyStep);
  EXPECT_LE(pr.r[n + 3], 255 * kPsyStep);
  // Bins from the sliding lowpass on are cleared in both channels.
  venc_psy_couple(&p, &c.global, &kCoupling, pr.res, pr.memos, pr.floors, pr.nonzero, 2, 7);
  EXPECT_EQ(pr.l[n + 2], 0);
  EXPECT_EQ(pr.r[n + 2], 0);
}

// The memo's signed magnitudes, dipole below the limit and full above it.
TEST(VencPsy, CouplingMemoSigns) {
  const Config c;
  Lookup look(&c.info[1], &c.global, 128);
  venc_psy_lookup& p = look.p;
  const int32_t pairs[][2] = {{3000, 4000},  {5000, -3000}, {3000, -5000},    {-3000, -4000},
                              {-5000, 3000}, {-3000, 5000}, {300000, 400000}, {70000, -10000}};
  const int count = static_cast<int>(std::size(pairs));
  std::vector<int32_t> a(128, 0), b(128, 0), memo(128, 0);
  for (int k = 0; k < count; k++) {
    a[k] = a[64 + k] = pairs[k][0];
    b[k] = b[64 + k] = pairs[k][1];
  }
  int32_t* mdct[2] = {a.data(), b.data()};
  int32_t* memos[1] = {memo.data()};
  venc_psy_couple_memo(&p, &kCoupling, mdct, memos, 64);
  for (int k = 0; k < count; k++) {
    const double x = pairs[k][0], y = pairs[k][1];
    const double sum = std::sqrt(x * x + y * y), diff = std::sqrt(std::fabs(x * x - y * y));
    double dip, full;
    if (x > 0) {
      dip = y > 0 ? sum : x > -y ? diff : -diff;
      full = (y > 0 || x > -y) ? sum : -sum;
    } else {
      dip = y < 0 ? -sum : -x > y ? -diff : diff;
      full = (y < 0 || -x > y) ? -sum : sum;
    }
    EXPECT_NEAR(memo[k], dip, std::fabs(dip) * 0.002 + 64) << k;
    EXPECT_NEAR(memo[64 + k], full, std::fabs(full) * 0.002 + 64) << k;
  }
  // Near full scale the squares need 64 bits.
  a[0] = 0x50000000, b[0] = 0x50000000;
  a[1] = 0x7F000000, b[1] = 0x7F000000;
  venc_psy_couple_memo(&p, &kCoupling, mdct, memos, 0);
  EXPECT_NEAR(memo[0], 0x50000000 * std::sqrt(2.0), 0x50000000 * 0.001);
  EXPECT_EQ(memo[1], INT32_MAX);  // saturated, not wrapped
  // The sort orders each partition by magnitude, relative to its start.
  std::vector<int> sorted(128);
  int* sorts[1] = {sorted.data()};
  for (int i = 0; i < 128; i++) memo[i] = (i % 8) * ((i & 1) ? -1 : 1);
  venc_psy_couple_sort(&p, &kCoupling, memos, sorts);
  for (int j = 0; j < 128; j += 8) {
    EXPECT_EQ(sorted[j], 7);
    EXPECT_EQ(sorted[j + 7], 0);
  }
  // High-frequency reduction with compensation off changes nothing; with it
  // on, the memo falls linearly from the limit (1 - 0.3 at the top).
  for (int i = 0; i < 128; i++) memo[i] = 1000003 * (i - 64) + (i % 3) - 1;
  const std::vector<int32_t> before = memo;
  venc_psy_hf_reduction(&p, &kCoupling, memos, 46);
  for (int i = 0; i < 128; i++) ASSERT_EQ(memo[i], before[i]);
  p.m_val = 1 << 23;
  venc_psy_hf_reduction(&p, &kCoupling, memos, 46);
  for (int i = 0; i < 46; i++) ASSERT_EQ(memo[i], before[i]);
  for (int i = 46; i < 128; i++)
    ASSERT_NEAR(memo[i], before[i] * (1 - 0.3 * (i - 46) / 82.0), std::fabs(before[i]) * 1e-4 + 1024) << i;
}

// Above the point limit of a short block, residues under 2.5 steps become
// one magnitude on the louder floor and a zero angle.
TEST(VencPsy, PointStereoAboveTheLimit) {
  const Config c;
  const int n = 128;
  Lookup look(&c.info[1], &c.global, n);
  venc_psy_lookup& p = look.p;
  Pair pr(n);
  const int bin = 60, below = 20;
  for (int k : {bin, below}) {
    pr.l[k] = static_cast<int32_t>(1.2 * kPsyStep), pr.r[k] = static_cast<int32_t>(-2.0 * kPsyStep);
    pr.l[n + k] = 1 * kPsyStep, pr.r[n + k] = -2 * kPsyStep;
    pr.memo[k] = 50000;
  }
  pr.fl[bin] = 120, pr.fr[bin] = 110;
  venc_psy_couple(&p, &c.global, &kCoupling, pr.res, pr.memos, pr.floors, pr.nonzero, 4096, 7);
  const double want = 50000 * (1 + venc_hypot_correction[31 - 10] / double(kDb)) * venc_floor_inverse[120] * 1.005;
  EXPECT_NEAR(pr.l[n + bin], want, want * 1e-4);
  EXPECT_EQ(pr.r[n + bin], 0);
  // Below the limit the same pair is coupled losslessly.
  int32_t m, a;
  decouple(pr.l[n + below] / kPsyStep, pr.r[n + below] / kPsyStep, &m, &a);
  EXPECT_EQ(m, 1);
  EXPECT_EQ(a, -2);
}

}  // namespace
