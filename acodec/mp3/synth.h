// The synthesis filterbank's parts, for the tests.
#pragma once

#include <cstdint>

namespace mp3 {

// D[i] x 65536 of the standard's synthesis window, i = 0..511.
int32_t synth_window_d(int i);
// X[k] = sum S[n] cos((2n + 1) k pi / 64), k = 0..31, from 32 Q23 samples.
void dct32(int64_t* out, const int32_t* samples);

// The window over one step's ring of V vectors (1024 values from v): out[j
// stride] = sat16((sum over i of V[128 i + j] D[64 i + j] + V[128 i + 96 + j]
// D[64 i + 32 + j]) >> 24), j = 0..31. The plain form, and the AVX2 one
// (64-bit products of 32-bit lanes, even and odd outputs apart), which gives
// its values for every input.
void synth_window_plain(const int32_t* v, int16_t* out, int stride);
void synth_window_avx2(const int32_t* v, int16_t* out, int stride);
bool synth_window_avx2_usable();
// D x 65536 as the window uses it: 512 words and a zero after them.
const int32_t* synth_window_table();

}  // namespace mp3
