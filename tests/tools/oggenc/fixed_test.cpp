// The encoder's fixed-point arithmetic: multiplies, the decibel conversion,
// divisions and the square root against double precision.
#include "fixed.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace {

double db_of(int32_t q16) { return q16 / 65536.0; }

TEST(VencFixed, MultipliesKeepTheHighWordOfTheProduct) {
  struct Case {
    int32_t a, b;
  } cases[] = {{1 << 23, 1 << 23}, {-(1 << 23), 3 << 22}, {123456789, 987654}, {-5, 7}, {INT32_MAX, 1 << 23}};
  for (const Case& c : cases) {
    const int64_t p = static_cast<int64_t>(c.a) * c.b;
    EXPECT_EQ(venc_mul_q23(c.a, c.b), static_cast<int32_t>((p >> 32) * 512)) << c.a << " " << c.b;
    EXPECT_EQ(venc_mul_q30(c.a, c.b), static_cast<int32_t>((p >> 32) * 4));
    EXPECT_EQ(venc_mul_q31(c.a, c.b), static_cast<int32_t>((p >> 32) * 2));
  }
  // 1.0 x 1.0 in Q23 is 1.0; 0.5 x -0.75 in Q31 is -0.375 (low bit cleared).
  EXPECT_EQ(venc_mul_q23(1 << 23, 1 << 23), 1 << 23);
  EXPECT_EQ(venc_mul_q31(1 << 30, -(3 << 29)), -(3 << 28));
  EXPECT_EQ(venc_mul_q23(1000, 1 << 23) & 511, 0);
}

TEST(VencFixed, DecibelsFollowTwentyLogTen) {
  EXPECT_EQ(venc_todb(0, 23), static_cast<int32_t>(0xFD036240u));
  EXPECT_EQ(venc_todb64(0, 30), static_cast<int32_t>(0xFD036240u));
  EXPECT_NEAR(db_of(venc_todb(1 << 23, 23)), 0.0, 0.1);
  EXPECT_NEAR(db_of(venc_todb(-(1 << 23), 23)), 0.0, 0.1);
  // Across the range, within the approximation's error (a straight line
  // between powers of two: about half a dB at worst).
  for (int32_t v : {1, 3, 100, 4567, 1 << 20, 77777777, INT32_MAX}) {
    for (int q : {0, 16, 23, 30}) {
      const double want = 20 * std::log10(v / std::pow(2.0, q));
      EXPECT_NEAR(db_of(venc_todb(v, q)), want, 0.6) << v << " q" << q;
      EXPECT_EQ(venc_todb64(static_cast<uint64_t>(v), q), venc_todb(v, q));
    }
  }
  // 64-bit magnitudes and the level of squares.
  const uint64_t big = 1ull << 40;
  EXPECT_NEAR(db_of(venc_todb64(big, 30)), 20 * std::log10(1024.0), 0.6);
  EXPECT_NEAR(db_of(venc_todb_half64(big, 30)), 10 * std::log10(1024.0), 0.3);
  EXPECT_EQ(venc_todb_half64(big, 30), venc_todb64(big, 30) >> 1);
}

TEST(VencFixed, DivisionsAndTheirLimits) {
  EXPECT_EQ(venc_div64_32(int64_t{3} << 40, 1 << 20), 3 << 20);
  EXPECT_EQ(venc_div64_32(-7, 2), -3);
  EXPECT_EQ(venc_div64_32(int64_t{1} << 50, 3), INT32_MAX);
  EXPECT_EQ(venc_div64_32(-(int64_t{1} << 50), 3), INT32_MIN);
  EXPECT_EQ(venc_div64_32(5, 0), 0);
  EXPECT_EQ(venc_q16_quotient(3, 4), 3 << 14);
  EXPECT_EQ(venc_q16_quotient(-(int64_t{5} << 40), int64_t{10} << 40), -(1 << 15));  // large divisor
  EXPECT_EQ(venc_q16_quotient(int64_t{1} << 46, 3), INT32_MAX);                      // saturated
  EXPECT_EQ(venc_q16_quotient(int64_t{1} << 40, int64_t{1} << 30), 1024 << 16);
  EXPECT_EQ(venc_q16_quotient(1, 0), 0);
  EXPECT_EQ(venc_q16_quotient(1, -5), 0);
}

TEST(VencFixed, SquareRootRoundsDown) {
  for (uint64_t v : {0ull, 1ull, 2ull, 3ull, 4ull, 99ull, 100ull, 1ull << 40, (1ull << 52) + 12345, ~0ull}) {
    const uint64_t r = venc_isqrt64(v);
    EXPECT_LE(static_cast<unsigned __int128>(r) * r, v) << v;
    EXPECT_GT(static_cast<unsigned __int128>(r + 1) * (r + 1), v) << v;
  }
  uint32_t seed = 1;
  for (int i = 0; i < 1000; i++) {
    seed = seed * 1664525u + 1013904223u;
    const uint64_t v = (static_cast<uint64_t>(seed) << 21) ^ seed;
    const uint64_t r = venc_isqrt64(v);
    ASSERT_TRUE(r * r <= v && (r + 1) * (r + 1) > v) << v;
  }
  // Just below and at squares of large roots, where a double rounds up.
  for (uint64_t k : {0xFFFFFFFFull, 0xFFFFFFFEull, 0xB504F333ull, (1ull << 27) + 1, 3037000499ull}) {
    for (uint64_t v : {k * k - 1, k * k, k * k + 2 * k}) {
      const uint64_t r = venc_isqrt64(v);
      EXPECT_LE(static_cast<unsigned __int128>(r) * r, v) << v;
      EXPECT_GT(static_cast<unsigned __int128>(r + 1) * (r + 1), v) << v;
    }
  }
}

}  // namespace
