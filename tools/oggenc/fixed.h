// Fixed-point arithmetic of the encoder: the multiply conventions, the
// integer decibel conversion, divisions and the integer square root.
//
// Formats: PCM 2^23 full scale; twiddles Q23; the Vorbis window Q31; band
// windows and predictor coefficients Q30; decibels from venc_todb in Q16
// (1 dB = 65536), decibel vectors Q23 (shift a Q16 level left by 7).
#pragma once

#include <cstdint>

// The high word of the 64-bit product, shifted back: (a * b) / 2^23 with the
// nine lowest bits cleared.
inline int32_t venc_mul_q23(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>((static_cast<int64_t>(a) * b) >> 32) << 9);
}
inline int32_t venc_mul_q30(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>((static_cast<int64_t>(a) * b) >> 32) << 2);
}
inline int32_t venc_mul_q31(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>((static_cast<int64_t>(a) * b) >> 32) << 1);
}

// 1 dB in Q16 and Q23.
constexpr int32_t VENC_DB_Q16 = 65536;
constexpr int32_t VENC_DB_Q23 = 1 << 23;
// The level of 0: -765.6 dB in Q16.
constexpr int32_t VENC_DB_OF_ZERO = static_cast<int32_t>(0xFD036240u);

// 20 * log10(value / 2^q) in Q16 for a 64-bit magnitude, by the fast
// approximation on the single-precision bit pattern (about 0.3 dB off at
// worst). Inline: the spectra convert every bin.
inline int32_t venc_todb64(uint64_t value, int q) {
  if (value == 0) return VENC_DB_OF_ZERO;
  // Normalise so that bit 63 is set; the float exponent counts the shifts.
  const int s = __builtin_clzll(value);
  value <<= s;
  const int64_t mantissa = static_cast<int64_t>((value >> 40) & 0x7FFFFF);
  const int64_t exponent = 0x9E + 32 - q - s;
  const int64_t pattern = exponent * (1 << 23) + mantissa;
  return static_cast<int32_t>((((pattern * 98642) >> 16) - 1603516416) >> 5);
}

// The same for |value|: venc_todb64(v, q) == venc_todb(v, q) for every v
// that fits 31 bits.
inline int32_t venc_todb(int32_t value, int q) {
  const int64_t v = value;
  return venc_todb64(static_cast<uint64_t>(v < 0 ? -v : v), q);
}

// The level of a squared value, 10 * log10(value / 2^q) in Q16: the
// conversion halved (>> 6 in place of >> 5).
inline int32_t venc_todb_half64(uint64_t value, int q) {
  if (value == 0) return VENC_DB_OF_ZERO >> 1;
  // The level of the square root: the same pattern, halved.
  const int32_t full = venc_todb64(value, q);
  return full >> 1;
}

// A Q16 level as Q23, limited to +-255 dB (Q23 holds +-256 dB; the level of
// 0 is -765.6 dB, which would wrap).
inline int32_t venc_db_q23(int32_t q16) {
  const int32_t lim = 255 * VENC_DB_Q16;
  if (q16 < -lim) q16 = -lim;
  if (q16 > lim) q16 = lim;
  return q16 * 128;
}

// A signed 64-bit value divided by a signed 32-bit one; the quotient is
// saturated to 32 bits and a zero divisor gives 0.
int32_t venc_div64_32(int64_t num, int32_t den);
// num / den in Q16 (num * 65536 / den) for den > 0: the dividend shifted up
// when the divisor is below 2^31, else the divisor shifted down; saturated to
// 32 bits; a divisor of 0 or below gives 0.
int32_t venc_q16_quotient(int64_t num, int64_t den);

// The integer square root, rounded down.
uint32_t venc_isqrt64(uint64_t value);

// The level of a spectral bin, 10 * log10((re^2 + im^2) / 2^(2q)) in Q16:
// the power held in 128 bits, brought into 64 by an even shift.
int32_t venc_todb_power(int64_t re, int64_t im, int q);
