// a * b / c for 64-bit lengths and times without overflow of the product:
// the seek estimates and durations of the demultiplexers. The quotient
// saturates at the 64-bit limits; c of 0 answers 0.
#pragma once

#include <cstdint>

inline int64_t kit_muldiv(int64_t a, int64_t b, int64_t c) {
  if (c == 0) return 0;
  __int128 q = static_cast<__int128>(a) * b / c;
  if (q > INT64_MAX) return INT64_MAX;
  if (q < INT64_MIN) return INT64_MIN;
  return static_cast<int64_t>(q);
}

// A time scaled by a rate factor (t * factor), as the rate's sample times
// need it: saturates at the 64-bit limits, and a factor that is not a
// number answers t unchanged.
inline int64_t kit_scale_time(int64_t t, double factor) {
  if (factor != factor) return t;
  const double q = static_cast<double>(t) * factor;
  if (q != q) return 0;  // 0 times an infinite factor
  if (q >= 9.2233720368547758e18) return INT64_MAX;
  if (q <= -9.2233720368547758e18) return INT64_MIN;
  return static_cast<int64_t>(q);
}
