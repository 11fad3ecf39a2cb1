// The equaliser, its design and the spectrum analyser's FFT: measured gains
// at band centres and off them, the bypass gains, the step a gain uses,
// saturation, the FFT against a double-precision DFT, and the octave
// spectrum of tones (with a band loud enough that its square needs 64 bits).
#include <gtest/gtest.h>

#include <complex>
#include <random>

#include "filters/audiocore/eq.h"
#include "filters/audiocore/fft.h"
#include "tests/filters/audiocore/audcore_support.h"

namespace {

using namespace audiocore;
using namespace audiocore_test;

TEST(AudioCoreEq, FiveBandGainsAtTheirCentres) {
  // 5-band layout: 125, 500, 1000, 5000, 8000 Hz.
  EXPECT_NEAR(measured_gain(48000, 1000, 5, 2, 12), 12.0, 0.1);
  EXPECT_LT(std::fabs(measured_gain(48000, 125, 5, 2, 12)), 0.2);
  EXPECT_NEAR(measured_gain(48000, 1000, 5, 2, -12), -12.0, 0.1);
  EXPECT_NEAR(measured_gain(48000, 125, 5, 0, 6), 6.0, 0.1);
  EXPECT_NEAR(measured_gain(48000, 500, 5, 1, -8), -8.0, 0.1);
  EXPECT_NEAR(measured_gain(48000, 5000, 5, 3, 10), 10.0, 0.1);
  EXPECT_NEAR(measured_gain(96000, 8000, 5, 4, 4), 4.0, 0.1);
  // 3-band layout: 125, 2000, 10000 Hz.
  EXPECT_NEAR(measured_gain(48000, 2000, 3, 1, 12), 12.0, 0.1);
  EXPECT_NEAR(measured_gain(192000, 10000, 3, 2, -6), -6.0, 0.1);
}

// 44.1 kHz takes the sets designed for 48 kHz: every frequency scales by
// 44100 / 48000, so the 1000 Hz band peaks at 918.75 Hz.
TEST(AudioCoreEq, At44100TheFortyEightKilohertzSetsMoveThePeak) {
  EXPECT_NEAR(measured_gain(44100, 918.75, 5, 2, 12), 12.0, 0.1);
  EXPECT_NEAR(measured_gain(44100, 1000, 5, 2, 12), 10.6, 0.1);
  // 88.2 kHz uses the 96 kHz sets in the same way.
  EXPECT_NEAR(measured_gain(88200, 918.75, 5, 2, 12), 12.0, 0.1);
}

TEST(AudioCoreEq, OddGainsUseTheEvenStepTowardZero) {
  const pcm_t in = tone(1000, 48000, 0.5, 3000);
  auto through = [&](int gain) {
    open(48000);
    set(AUDCORE_PARAM_EQ_BANDS, 5);
    set(AUDCORE_PARAM_EQ_GAIN + 2, gain);
    return run(in);
  };
  EXPECT_EQ(through(-11), through(-10));
  EXPECT_EQ(through(3), through(2));
  EXPECT_NE(through(4), through(2));
  for (int g : {-1, 0, 1}) EXPECT_EQ(through(g), in) << g;
  const struct {
    int gain, step;
  } steps[] = {{-12, 0}, {-11, 1}, {-10, 1}, {-2, 5}, {-3, 5}, {2, 6}, {3, 6}, {11, 10}, {12, 11}};
  for (const auto& s : steps) EXPECT_EQ(eq_gain_step(s.gain), s.step) << s.gain;
}

TEST(AudioCoreEq, FullScaleToneAtPlusTwelveSaturates) {
  open(48000);
  set(AUDCORE_PARAM_EQ_BANDS, 5);
  set(AUDCORE_PARAM_EQ_GAIN + 2, 12);
  const pcm_t out = run(tone(1000, 48000, 0.2, 32767));
  EXPECT_EQ(*std::max_element(out.begin(), out.end()), 32767);
  EXPECT_EQ(*std::min_element(out.begin(), out.end()), -32768);
  // Most samples of the settled tone lie at the rails.
  const size_t railed = static_cast<size_t>(
      std::count_if(out.begin() + 4800, out.end(), [](int16_t v) { return v == 32767 || v == -32768; }));
  EXPECT_GT(railed, (out.size() - 4800) / 2);
}

TEST(AudioCoreEq, DesignScaleFactorsAndBandParameters) {
  eq_coefs c{};
  design_peaking_biquad(&c, 12, 2000, 1000, 48000);
  // A peaking section: a1 == b1; a boost has b0 above unity.
  EXPECT_EQ(c.a1, c.b1);
  EXPECT_GT(c.b0, EQ_UNITY);
  EXPECT_LT(c.a2, 268427264);
  eq_coefs untouched{1, 2, 3, 4, 5};
  design_peaking_biquad(&untouched, 0, 2000, 1000, 48000);
  design_peaking_biquad(&untouched, 6, 2000, 0, 48000);
  EXPECT_EQ(untouched.a1, 1);
  EXPECT_EQ(untouched.b2, 5);

  // A double-precision recomputation of the same design, truncated.
  const double G = std::pow(10.0, 0.6), GB = std::pow(10.0, 0.05);
  const double beta = std::sqrt((GB * GB - 1) / (G * G - GB * GB)) * std::tan(M_PI * 2000 / 48000);
  EXPECT_EQ(c.b0, static_cast<int32_t>((1 + G * beta) * 268427264.0 / (1 + beta)));
  EXPECT_EQ(c.b1, static_cast<int32_t>(std::cos(2 * M_PI * 1000 / 48000) * -536862720.0 / (1 + beta)));

  eq_state s;
  eq_init(&s);
  int width = 0, centre = 0;
  ASSERT_TRUE(get_band_params(&s, 5, 2, &width, &centre));
  EXPECT_EQ(width, 50);
  EXPECT_EQ(centre, 4);
  ASSERT_TRUE(get_band_params(&s, 3, 2, &width, &centre));
  EXPECT_EQ(centre, 9);
  EXPECT_FALSE(set_band_params(&s, 3, 3, 50, 1));   // no band 3 in 3 bands
  EXPECT_FALSE(set_band_params(&s, 5, 0, 50, 10));  // no centre 10
  EXPECT_FALSE(set_band_params(&s, 4, 0, 50, 1));   // no 4-band layout
  // The layouts keep their own settings.
  ASSERT_TRUE(set_band_params(&s, 5, 0, 95, 2));
  ASSERT_TRUE(get_band_params(&s, 3, 0, &width, &centre));
  EXPECT_EQ(centre, 1);
  ASSERT_TRUE(get_band_params(&s, 5, 0, &width, &centre));
  EXPECT_EQ(width, 50);  // 95 is reported, and kept, as 50
  EXPECT_EQ(s.layout5.width[0], 50);

  // A width change marks the band for design; the new design is the same.
  const int32_t gains[5] = {8, 0, 0, 0, 0};
  s.band_count = 5;
  ASSERT_EQ(change_gain_5_band_eq(gains, 0, &s), 0);
  const eq_section before = s.sections[0][0];
  ASSERT_TRUE(set_band_params(&s, 5, 0, 70, 2));
  EXPECT_EQ(s.layout5.designed[0], 0);
  ASSERT_EQ(change_gain_5_band_eq(gains, 0, &s), 0);
  EXPECT_EQ(s.layout5.designed[0], 1);
  EXPECT_EQ(std::memcmp(&before, &s.sections[0][0], sizeof before), 0);
  EXPECT_EQ(s.sections[1][1].b0, EQ_UNITY);  // gain 0: bypass
  EXPECT_EQ(change_gain_3_band_eq(gains, 0, nullptr), -1);
}

TEST(AudioCoreFft, TablesAndAnImpulse) {
  EXPECT_EQ(fft_bitrev_table[1], 1024);
  EXPECT_EQ(fft_bitrev_table[2], 512);
  EXPECT_EQ(fft_bitrev_table[3], 1536);
  EXPECT_EQ(fft_bitrev_table[2047], 2047);
  EXPECT_EQ(fft_twiddle_table[0].re, 0x7FFFFFFF);
  EXPECT_EQ(fft_twiddle_table[0].im, 0);
  EXPECT_EQ(fft_twiddle_table[512].re, 0);
  EXPECT_EQ(fft_twiddle_table[512].im, INT32_MIN);   // -1.0
  EXPECT_EQ(fft_twiddle_table[256].re, 1518500250);  // cos(pi/4) in Q31, rounded

  std::vector<fft_complex> v(FFT_SIZE, fft_complex{0, 0});
  v[0] = {2048, 0};
  fft_forward(v.data());
  for (int k = 0; k < FFT_SIZE; k++) {
    ASSERT_EQ(v[k].re, 1) << k;
    ASSERT_EQ(v[k].im, 0) << k;
  }
}

// Full-scale random 16-bit input against a double-precision DFT divided by
// 2048: within a few units in every bin (truncations of 11 stages).
TEST(AudioCoreFft, MatchesADoublePrecisionTransform) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> sample(-32768, 32767);
  std::vector<fft_complex> v(FFT_SIZE);
  std::vector<std::complex<double>> x(FFT_SIZE);
  for (int i = 0; i < FFT_SIZE; i++) {
    v[i] = {sample(rng), sample(rng)};
    x[i] = {static_cast<double>(v[i].re), static_cast<double>(v[i].im)};
  }
  fft_forward(v.data());
  double worst = 0;
  for (int k = 0; k < FFT_SIZE; k += 7) {
    std::complex<double> sum = 0;
    for (int n = 0; n < FFT_SIZE; n++) sum += x[n] * std::polar(1.0, -2 * M_PI * k * n / FFT_SIZE);
    sum /= FFT_SIZE;
    worst = std::max({worst, std::fabs(sum.real() - v[k].re), std::fabs(sum.imag() - v[k].im)});
  }
  EXPECT_LT(worst, 4.0);
}

// The first channel of 4096 frames becomes 2048 complex values, so at
// 44.1 kHz a bin is 44100 / 4096 Hz: 1000 Hz lies in bins 64-127 (band 6),
// 5000 Hz in bins 256-511 (band 8). One analysis needs one second skipped
// and 4096 frames collected.
TEST(AudioCoreSpectrum, TonesLandInTheirOctaveAfterASecond) {
  const struct {
    double freq;
    int band;
  } cases[] = {{1000, 6}, {5000, 8}, {250, 4}, {60, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.freq);
    open(44100);
    const pcm_t in = tone(c.freq, 44100, 2.0, 8000);
    const size_t before = 2 * (44100 + 4095);  // one frame short of the first analysis
    run(pcm_t(in.begin(), in.begin() + static_cast<long>(before)), 4096);
    for (int b = 0; b < 16; b++) ASSERT_EQ(get(AUDCORE_PARAM_SPECTRUM + b), 0);
    run(pcm_t(in.begin() + static_cast<long>(before), in.end()), 4096);
    int best = 0;
    for (int b = 1; b < 16; b++)
      if (get(AUDCORE_PARAM_SPECTRUM + b) > get(AUDCORE_PARAM_SPECTRUM + best)) best = b;
    EXPECT_EQ(best, c.band);
    EXPECT_GT(get(AUDCORE_PARAM_SPECTRUM + c.band), 0);
    for (int b = 11; b < 16; b++) EXPECT_EQ(get(AUDCORE_PARAM_SPECTRUM + b), 0);
  }
}

// A flat multi-tone over bins 256-511 (phases chosen for a low crest
// factor) at full scale: band 8 sums to m of about 63000, whose square does
// not fit 32 bits. Two analyses, so the history average is m itself.
TEST(AudioCoreSpectrum, LoudBandSquaresInSixtyFourBits) {
  std::vector<std::complex<double>> z(FFT_SIZE);
  double peak = 0, sum_cos = 0;
  for (int b = 256; b < 512; b++) sum_cos += std::fabs(std::cos(M_PI * (b - 256) * (b - 256) / 256.0));
  for (int k = 0; k < FFT_SIZE; k++) {
    for (int b = 256; b < 512; b++)
      z[k] += std::polar(1.0, 2 * M_PI * k * b / FFT_SIZE + M_PI * (b - 256) * (b - 256) / 256.0);
    peak = std::max({peak, std::fabs(z[k].real()), std::fabs(z[k].imag())});
  }
  const double amplitude = 32000 / peak;
  pcm_t block(2 * 4096);
  for (int k = 0; k < FFT_SIZE; k++) {
    block[2 * (2 * k)] = static_cast<int16_t>(std::lround(amplitude * z[k].real()));
    block[2 * (2 * k + 1)] = static_cast<int16_t>(std::lround(amplitude * z[k].imag()));
  }
  const double m = amplitude * sum_cos / 4;
  ASSERT_GT(m, 46341);  // m * m overflows 32 bits
  open(44100);
  for (int round = 0; round < 2; round++) {
    run(pcm_t(2 * 44100, 0));
    run(block);
  }
  const double expected = m * m / 4096;
  const int32_t value = get(AUDCORE_PARAM_SPECTRUM + 8);
  EXPECT_NEAR(value, expected, expected * 0.02);
}

}  // namespace
