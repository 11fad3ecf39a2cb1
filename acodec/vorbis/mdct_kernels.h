// The scalar arithmetic of the inverse MDCT and the overlap-add: the
// truncating fixed-point products, wrapping sums and the butterflies of the
// last 32 points, shared by the plain and the vector transforms.
#pragma once

#include <cstdint>

#include "tables.h"

namespace ivorbis::mdct {

// a x t with t scaled by 2^28.
inline int32_t M(int32_t a, int32_t t) {
  return static_cast<int32_t>(static_cast<uint32_t>((int64_t(a) * t) >> 32) << 4);
}
// a x w with w scaled by 2^31.
inline int32_t W(int32_t a, int32_t w) {
  return static_cast<int32_t>(static_cast<uint32_t>((int64_t(a) * w) >> 32) << 1);
}
inline int32_t add(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t sub(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline int32_t neg(int32_t a) { return sub(0, a); }

// One butterfly pair: a from the upper half, b from the lower, (t0, t1)
// the pair's trig words.
inline void pair(int32_t* a, int32_t* b, int32_t t0, int32_t t1) {
  const int32_t r0 = sub(a[0], b[0]);
  const int32_t r1 = sub(a[1], b[1]);
  a[0] = add(a[0], b[0]);
  a[1] = add(a[1], b[1]);
  b[0] = add(M(r1, t1), M(r0, t0));
  b[1] = sub(M(r1, t0), M(r0, t1));
}
// Pairs at angle 0 (t = 1, 0), pi/2 (t = 0, -1) and the multiples of pi/4,
// where the sum or difference is formed first and multiplied once.
inline void pair_0(int32_t* a, int32_t* b) {
  const int32_t r0 = sub(a[0], b[0]), r1 = sub(a[1], b[1]);
  a[0] = add(a[0], b[0]);
  a[1] = add(a[1], b[1]);
  b[0] = r0;
  b[1] = r1;
}
inline void pair_half_pi(int32_t* a, int32_t* b) {
  const int32_t r0 = sub(a[0], b[0]), r1 = sub(a[1], b[1]);
  a[0] = add(a[0], b[0]);
  a[1] = add(a[1], b[1]);
  b[0] = neg(r1);
  b[1] = r0;
}
inline void pair_quarter_pi(int32_t* a, int32_t* b) {  // t = c, -c
  const int32_t r0 = sub(a[0], b[0]), r1 = sub(a[1], b[1]);
  a[0] = add(a[0], b[0]);
  a[1] = add(a[1], b[1]);
  b[0] = M(sub(r0, r1), cPI2_8);
  b[1] = M(add(r0, r1), cPI2_8);
}
inline void pair_three_quarter_pi(int32_t* a, int32_t* b) {  // t = -c, -c
  const int32_t r0 = sub(a[0], b[0]), r1 = sub(a[1], b[1]);
  a[0] = add(a[0], b[0]);
  a[1] = add(a[1], b[1]);
  b[0] = neg(M(add(r0, r1), cPI2_8));
  b[1] = M(sub(r0, r1), cPI2_8);
}

// A butterfly stage over `points` words, the trig pair advancing by `step`.
inline void butterfly_generic(const int32_t* T, int32_t* x, int points, int step) {
  const int half = points >> 1;
  for (int k = half - 2; k >= 0; k -= 2, T += step) pair(x + half + k, x + k, T[0], T[1]);
}

inline void butterfly_8(int32_t* x) {
  pair_0(x + 6, x + 2);
  pair_half_pi(x + 4, x + 0);
  pair_0(x + 6, x + 4);
  pair_0(x + 2, x + 0);
}

inline void butterfly_16(int32_t* x) {
  pair_0(x + 14, x + 6);
  pair_quarter_pi(x + 12, x + 4);
  pair_half_pi(x + 10, x + 2);
  pair_three_quarter_pi(x + 8, x + 0);
  butterfly_8(x + 8);
  butterfly_8(x);
}

// Angles k pi/8 for the pairs from the top: cos and -sin.
inline void butterfly_32(int32_t* x) {
  pair_0(x + 30, x + 14);
  pair(x + 28, x + 12, cPI1_8, -cPI3_8);
  pair_quarter_pi(x + 26, x + 10);
  pair(x + 24, x + 8, cPI3_8, -cPI1_8);
  pair_half_pi(x + 22, x + 6);
  pair(x + 20, x + 4, -cPI3_8, -cPI1_8);
  pair_three_quarter_pi(x + 18, x + 2);
  pair(x + 16, x + 0, -cPI1_8, -cPI3_8);
  butterfly_16(x + 16);
  butterfly_16(x);
}

}  // namespace ivorbis::mdct
