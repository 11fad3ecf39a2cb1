#include "fixed.h"

#include <cmath>

static int32_t saturate32(int64_t v) {
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

int32_t venc_div64_32(int64_t num, int32_t den) {
  if (den == 0) return 0;
  if (num == INT64_MIN && den == -1) return INT32_MAX;
  return saturate32(num / den);
}

int32_t venc_q16_quotient(int64_t num, int64_t den) {
  if (den <= 0) return 0;
  if (den < (int64_t{1} << 31)) {
    // Shift the dividend up as far as it goes without overflow.
    if (num >= (int64_t{1} << 47) || num <= -(int64_t{1} << 47)) {
      const __int128 wide = static_cast<__int128>(num) * 65536 / den;
      return wide > INT32_MAX ? INT32_MAX : wide < INT32_MIN ? INT32_MIN : static_cast<int32_t>(wide);
    }
    return saturate32(num * 65536 / den);
  }
  return saturate32(num / (den >> 16));
}

uint32_t venc_isqrt64(uint64_t value) {
  // The hardware square root of the nearest double is within one of the
  // floor of the exact root; the integer steps below make it exact.
  uint64_t root = static_cast<uint64_t>(std::sqrt(static_cast<double>(value)));
  if (root > 0xFFFFFFFFu) root = 0xFFFFFFFFu;
  while (root * root > value) root--;
  while (root < 0xFFFFFFFFu && (root + 1) * (root + 1) <= value) root++;
  return static_cast<uint32_t>(root);
}
