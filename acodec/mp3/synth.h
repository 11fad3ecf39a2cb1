// The synthesis filterbank's parts, for the tests.
#pragma once

#include <cstdint>

namespace mp3 {

// D[i] x 65536 of the standard's synthesis window, i = 0..511.
int32_t synth_window_d(int i);
// X[k] = sum S[n] cos((2n + 1) k pi / 64), k = 0..31, from 32 Q23 samples.
void dct32(int64_t* out, const int32_t* samples);

}  // namespace mp3
