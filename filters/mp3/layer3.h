// Layer III entry points beyond decode_layer3, for the tests.
#pragma once

#include "filters/mp3/internal.h"

namespace mp3 {

// Decodes the big-value and count1 regions of one granule into xr (Q23)
// with the exponents in s->exponent, reading until bit `end`. 1, or -1 at a
// bit pattern that is no code word (lines from there on are 0).
int decode_huffman_bits(mp3dec_info* s, const GranuleInfo& g, int32_t* xr, int64_t end);

}  // namespace mp3
