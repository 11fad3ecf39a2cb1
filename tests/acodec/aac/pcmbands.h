// Comparing decoded 16-bit PCM with an independent decoder's: SNR, and the
// energy per third-octave band above the SBR crossover.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "aac_run.h"

namespace aactest {

// A raw 16-bit reference file.
inline std::vector<int16_t> read_pcm(const std::string& path) {
  auto bytes = read_file(path);
  std::vector<int16_t> pcm(bytes.size() / 2);
  std::memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
  return pcm;
}

inline double snr(const std::vector<int16_t>& got, const std::vector<int16_t>& want, int* worst) {
  double signal = 0, noise = 0;
  *worst = 0;
  for (size_t i = 0; i < want.size() && i < got.size(); i++) {
    double d = (double)got[i] - want[i];
    signal += (double)want[i] * want[i];
    noise += d * d;
    *worst = std::max(*worst, (int)std::fabs(d));
  }
  return noise ? 10 * std::log10(signal / noise) : 200.0;
}

// One channel of a decoded stereo stream.
inline std::vector<int16_t> channel_of(const std::vector<int16_t>& stereo, int channel) {
  std::vector<int16_t> one(stereo.size() / 2);
  for (size_t i = 0; i < one.size(); i++) one[i] = stereo[2 * i + (size_t)channel];
  return one;
}

// Energy per third-octave band from `from_hz` up, over Hann-windowed blocks
// of 2048 samples at `rate` starting at sample `first`.
inline std::vector<double> band_energies(const std::vector<int16_t>& pcm, double from_hz, size_t first, size_t blocks,
                                         double rate = 44100) {
  const int N = 2048;
  static std::vector<double> c, s, w;
  if (c.empty()) {
    for (int i = 0; i < N; i++) {
      c.push_back(std::cos(2 * M_PI * i / N));
      s.push_back(std::sin(2 * M_PI * i / N));
      w.push_back(0.5 - 0.5 * std::cos(2 * M_PI * i / N));
    }
  }
  std::vector<double> e(20, 0);
  for (size_t at = first, b = 0; b < blocks && at + N <= pcm.size(); at += N, b++)
    for (int k = (int)(from_hz * N / rate) + 1; k < N / 2; k++) {
      int band = (int)std::floor(3 * std::log2(k * rate / N / from_hz));
      if (band < 0 || band >= 20) continue;
      double re = 0, im = 0;
      for (int i = 0; i < N; i++) {
        double v = w[i] * pcm[at + i];
        re += v * c[(size_t)(k * i) % N];
        im -= v * s[(size_t)(k * i) % N];
      }
      e[(size_t)band] += re * re + im * im;
    }
  return e;
}

// One channel against the reference: at least `min_snr` dB, and every
// third-octave band above `crossover` that carries signal within 1 dB of the
// reference's energy (at least five such bands).
inline void expect_near_reference(const std::vector<int16_t>& got, const std::vector<int16_t>& ref, double rate,
                                  double crossover, double min_snr, const std::string& label) {
  int worst = 0;
  double db = snr(got, ref, &worst);
  EXPECT_GE(db, min_snr) << label;
  auto ours = band_energies(got, crossover, 2048, 10, rate);
  auto theirs = band_energies(ref, crossover, 2048, 10, rate);
  double top = *std::max_element(theirs.begin(), theirs.end());
  ASSERT_GT(top, 0) << label;
  double widest = 0;
  int bands = 0;
  for (size_t b = 0; b < ours.size(); b++) {
    if (theirs[b] < 1e-4 * top) continue;
    double diff = 10 * std::log10(ours[b] / theirs[b]);
    widest = std::max(widest, std::fabs(diff));
    bands++;
    EXPECT_LT(std::fabs(diff), 1.0) << label << " band " << b << " from " << crossover * std::pow(2, b / 3.0) << " Hz";
  }
  EXPECT_GE(bands, 5) << label;  // the high band carries signal
  std::printf("%s: SNR %.1f dB, max difference %d, %d bands above %.0f Hz within %.2f dB\n", label.c_str(), db, worst,
              bands, crossover, widest);
}

}  // namespace aactest
