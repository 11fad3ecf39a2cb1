// The complex radix-2 FFT that the MDCT and the real FFT share: 64-bit
// values (sums of a long block exceed 32 bits), Q23 twiddles, each rotation
// one 64-bit sum of two products rounded once.
#pragma once

#include <cstdint>

// (a * c - b * s) rounded from Q23, the rotation's product sum.
inline int64_t venc_rot_q23(int64_t a, int32_t c, int64_t b, int32_t s) { return (a * c - b * s + (1 << 22)) >> 23; }

// In-place forward transform of k points (re, im interleaved) that are
// already in bit-reversed order. tw holds exp(-2pi i m / (k * twstride))
// as (cos, -sin) pairs, m < k * twstride / 2.
inline void venc_cfft(int64_t* z, int k, const int32_t* tw, int twstride) {
  for (int len = 2; len <= k; len <<= 1) {
    const int half = len >> 1, step = (k / len) * twstride;
    for (int j = 0; j < half; j++) {
      const int32_t c = tw[2 * j * step], s = tw[2 * j * step + 1];
      // The twiddles 1 and -i rotate exactly: skip their products.
      if (j == 0) {
        for (int base = 0; base < k; base += len) {
          int64_t* a = z + 2 * base;
          int64_t* b = a + 2 * half;
          const int64_t br = b[0], bi = b[1];
          b[0] = a[0] - br;
          b[1] = a[1] - bi;
          a[0] += br;
          a[1] += bi;
        }
      } else if (c == 0 && s == -(1 << 23)) {
        for (int base = 0; base < k; base += len) {
          int64_t* a = z + 2 * (base + j);
          int64_t* b = a + 2 * half;
          const int64_t br = b[1], bi = -b[0];
          b[0] = a[0] - br;
          b[1] = a[1] - bi;
          a[0] += br;
          a[1] += bi;
        }
      } else {
        for (int base = 0; base < k; base += len) {
          int64_t* a = z + 2 * (base + j);
          int64_t* b = a + 2 * half;
          const int64_t br = venc_rot_q23(b[0], c, b[1], s);
          const int64_t bi = venc_rot_q23(b[0], s, -b[1], c);
          b[0] = a[0] - br;
          b[1] = a[1] - bi;
          a[0] += br;
          a[1] += bi;
        }
      }
    }
  }
}

// The index i with its low `bits` bits reversed.
inline int venc_bitrev(int i, int bits) {
  int r = 0;
  for (int b = 0; b < bits; b++) r |= ((i >> b) & 1) << (bits - 1 - b);
  return r;
}
