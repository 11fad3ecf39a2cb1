// BSAC filterbank: fixed-point IMDCT (through a complex transform with
// rotated twiddles), windowing and overlap-add for the four window sequences.
#pragma once

#include <cstdint>

namespace aac {

void bsac_init_synthesis();
// The Q28 window table of 1024 or 128 values; shape 0 sine, 1 KBD.
const int32_t* i_calc_window(int length, int shape);
// In-place inverse MDCT of buffer[0 .. N/2) into buffer[0 .. N), N 2048 or 256.
void i_MDCT(int32_t* buffer, int N);
// In-place unnormalised inverse DFT of n interleaved complex points.
void i_CompFFT(int32_t* data, int n);
void mdct_synthesis(const int32_t* spectrum, int32_t* time_out, int32_t* overlap, int window_sequence, int long_length,
                    int short_length, int window_shape, int previous_window_shape);

}  // namespace aac
