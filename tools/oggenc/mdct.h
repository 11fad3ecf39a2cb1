// The forward MDCT of the encoder, in 32-bit integers from fixed tables:
// out[k] = 4/n * sum_j in[j] cos(2pi/n (j + 1/2 + n/4)(k + 1/2)), the scale
// at which the decoder's unscaled inverse gives the samples back after
// windowing and overlap-add.
#pragma once

#include <cstdint>

struct venc_mdct_lookup {
  int n;
  int log2n;
  const int32_t* trig;    // n + n/4 values, Q23 (see mdct.cpp); NULL: no table
  const int32_t* bitrev;  // n/4 entries
  int32_t scale;          // 4/n in Q23
};

// Points the lookup at the tables of n = 128 ... 4096; any other n prints
// "mdct_init trig table size %d not implemented\n" and leaves the tables
// empty (the forward transform then writes zeros).
void mdct_init(venc_mdct_lookup* lookup, int n);
// n windowed samples (2^23 full scale) in, n/2 coefficients out. in and out
// may not overlap.
void mdct_forward(const venc_mdct_lookup* lookup, const int32_t* in, int32_t* out);
void mdct_clear(venc_mdct_lookup* lookup);
