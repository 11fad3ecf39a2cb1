// Base-2 logarithm and power in the Q14 log domain of the envelope
// adjustment: table lookup with linear interpolation (6-bit index, 8-bit
// fraction).
#include "sbrdec.h"

namespace aac {

namespace {

// log2(1 + i / 64) and 2^(i / 64), both times 2^14, i = 0 .. 64.
const int32_t log2_table[65] = {
    0,     366,   727,   1083,  1433,  1778,  2118,  2453,  2784,  3110,  3432,  3749,  4062,
    4371,  4676,  4977,  5274,  5568,  5858,  6145,  6428,  6707,  6984,  7257,  7527,  7794,
    8059,  8320,  8578,  8834,  9086,  9337,  9584,  9829,  10071, 10311, 10549, 10784, 11017,
    11248, 11476, 11702, 11926, 12148, 12368, 12586, 12802, 13016, 13228, 13438, 13646, 13853,
    14057, 14260, 14461, 14661, 14858, 15055, 15249, 15442, 15634, 15823, 16012, 16199, 16384,
};
const int32_t exp2_table[65] = {
    16384, 16562, 16743, 16925, 17109, 17296, 17484, 17674, 17867, 18061, 18258, 18457, 18658,
    18861, 19066, 19274, 19484, 19696, 19911, 20127, 20347, 20568, 20792, 21019, 21247, 21479,
    21713, 21949, 22188, 22430, 22674, 22921, 23170, 23423, 23678, 23936, 24196, 24460, 24726,
    24995, 25268, 25543, 25821, 26102, 26386, 26674, 26964, 27258, 27554, 27855, 28158, 28464,
    28774, 29088, 29405, 29725, 30048, 30376, 30706, 31041, 31379, 31720, 32066, 32415, 32768,
};

// 2^(r / 2^14) for 0 <= r < 2^14, in Q14.
int32_t exp2_fraction(int32_t r) {
  int i = (r >> 8) & 63, f = r & 255;
  return exp2_table[i] + (((exp2_table[i + 1] - exp2_table[i]) * f) >> 8);
}

}  // namespace

// The bit length n of a value other than 0 is 1 to 64, so the normalising
// shift 15 - n lies in -49 to 14: either way fewer than 64 positions, and
// the normalised value has exactly 15 bits (i is 32 to 63). Value 0 (n = 0)
// has no logarithm: its callers answer it themselves.
int32_t sbr_log2_v(uint64_t value) {
  int n = 0;
  for (uint64_t v = value; v; v >>= 1) n++;
  const int shift = 15 - n;
  uint32_t norm = (uint32_t)(shift >= 0 ? value << shift : value >> -shift);
  int i = (norm >> 8) & 63, f = norm & 255;
  return (n - 1) * 16384 + log2_table[i] + (((log2_table[i + 1] - log2_table[i]) * f) >> 8);
}

// Whole parts of 32 and more (energies near the 32-bit limit) saturate.
uint32_t sbr_exp2_int(int32_t v) {
  if (v == 0) return 1;
  int32_t w = v >> 14;
  if (w <= 0) return 0;
  if (w >= 32) return 0xFFFFFFFFu;
  uint64_t r = ((uint64_t)1 << w) * (uint64_t)exp2_fraction(v - w * 16384) >> 14;
  return r > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)r;
}

uint64_t sbr_exp2_u64(int32_t v) {
  int32_t w = v >> 14;
  if (w < 0) return 0;
  if (w >= 55) return uint64_t{1} << 55;
  const uint64_t p = (uint64_t)exp2_fraction(v - w * 16384);  // 2^14 to 2^15
  return w >= 14 ? p << (w - 14) : (p << w) >> 14;
}

int32_t sbr_exp2_q14(int32_t v) {
  if (v == 0) return 16384;
  int32_t w = v >> 14;
  int32_t p = exp2_fraction(v - w * 16384);
  if (w > 0) {
    if (w >= 17) return 0x7FFFFFFF;
    int64_t r = (int64_t)p << w;
    return r > 0x7FFFFFFF ? 0x7FFFFFFF : (int32_t)r;
  }
  if (w < -14) return 0;
  return (int32_t)(((int64_t)1 << (14 + w)) * p >> 14);
}

}  // namespace aac
