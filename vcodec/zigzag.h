// The zigzag scan of the MPEG video standards (one table for MPEG-1, MPEG-2
// and MPEG-4): for each raster position k = 8 * row + column, its index in
// the scan.
#pragma once

#include <cstdint>

inline constexpr uint8_t mpeg_zigzag[64] = {
    0,  1,  5,  6,  14, 15, 27, 28, 2,  4,  7,  13, 16, 26, 29, 42, 3,  8,  12, 17, 25, 30,
    41, 43, 9,  11, 18, 24, 31, 40, 44, 53, 10, 19, 23, 32, 39, 45, 52, 54, 20, 22, 33, 38,
    46, 51, 55, 60, 21, 34, 37, 47, 50, 56, 59, 61, 35, 36, 48, 49, 57, 58, 62, 63,
};
