// The spectrum analyser's transform: a 2048-point radix-2 FFT over complex
// values of two signed 32-bit words, in place, the result divided by 2048,
// with Q31 twiddles.
#pragma once

#include <cstdint>

namespace audiocore {

constexpr int FFT_SIZE = 2048;

struct fft_complex {
  int32_t re, im;
};

// Entry i is i with its 11 bits reversed.
extern const uint16_t* const fft_bitrev_table;
// Entry k is (cos(2 pi k / 2048), -sin(2 pi k / 2048)) in Q31, rounded,
// 1.0 stored as 0x7FFFFFFF; 1024 entries.
extern const fft_complex* const fft_twiddle_table;

// Forward transform in place; additions wrap in 32 bits. From 16-bit input
// no sum can overflow: the magnitude grows at most 2x per stage, 2^15 * 2^11
// * sqrt(2) < 2^31.
void fft_forward(fft_complex* v);

}  // namespace audiocore
