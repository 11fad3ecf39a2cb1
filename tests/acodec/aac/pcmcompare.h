// Comparing 16-bit PCM with a reference.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace velitra_test {

// Signal-to-noise ratio in dB of little-endian 16-bit `got` against `ref`
// over `bytes` bytes of both.
inline double snr_db(const uint8_t* got, const uint8_t* ref, size_t bytes) {
  double signal = 0, noise = 0;
  for (size_t i = 0; i + 1 < bytes; i += 2) {
    const double r = static_cast<int16_t>(ref[i] | ref[i + 1] << 8);
    const double g = static_cast<int16_t>(got[i] | got[i + 1] << 8);
    signal += r * r;
    noise += (g - r) * (g - r);
  }
  return noise == 0 ? 200.0 : 10.0 * std::log10(signal / noise);
}

}  // namespace velitra_test
