// The Vorbis window: sin(pi/2 sin^2((i + 0.5)/h pi/2)), Q31, half-lengths
// 32 ... 4096 indexed by block size exponent minus 6.
#pragma once

#include <cstdint>

// The rising slope of half-length 32 << index (index 0 to 7), or NULL.
const int32_t* venc_window(int index);

// Windows one block in place as the Vorbis I decoder does: a long block
// takes the slope of the previous block size on the left and of the next on
// the right; short blocks their own; zero outside the slopes. winno[] holds
// the window index of each block size (exponent minus 6).
void venc_window_apply(int32_t* d, const int* winno, const long* blocksizes, int lW, int W, int nW);
