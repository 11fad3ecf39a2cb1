// Layer III entry points beyond decode_layer3, for the tests.
#pragma once

#include "acodec/mp3/internal.h"

namespace mp3 {

// Decodes the big-value and count1 regions of one granule into xr (Q23)
// with the exponents in s->exponent and the values of count1's ones in
// s->unit, reading until bit `end`. 1, or -1 at a bit pattern that is no
// code word (lines from there on are 0).
int decode_huffman_bits(mp3dec_info* s, const GranuleInfo& g, int32_t* xr, int64_t end);
// One exponent for every line, and its count1 value.
void set_exponents(mp3dec_info* s, int exponent);

// The alias reduction's eight butterflies between subband sb (1 to 31) and
// the one below it, in 64 bits, saturated; its coefficients (Q23, ca as
// magnitudes).
void alias_subband(int32_t* xr, int sb);
void alias_coefficients(const int32_t** cs, const int32_t** ca);
// Subbands 1 to 31 in AVX2 where their 16 values are within 2^30 (then no
// sum leaves 32 bits); answers the mask (1 << sb) of those it left for
// alias_subband.
uint32_t alias_avx2(int32_t* xr, const int32_t* cs, const int32_t* ca);
bool alias_avx2_usable();

}  // namespace mp3

namespace mp3 {

// Constants of the requantisation and stereo steps, for the tests.
int32_t layer3_pow2_quarter(int k);  // 2^(k/4) in Q23
int32_t layer3_inv_sqrt2();          // 1/sqrt(2) in Q29
}  // namespace mp3
