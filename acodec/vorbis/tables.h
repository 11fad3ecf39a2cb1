// The decoder's constant tables, generated at build time by gentables.cpp.
#pragma once

#include <cstdint>

namespace ivorbis {

// Inverse MDCT for n = 128 ... 4096: trig (n + n/4 words, x 2^28) and
// bit-reverse (n/4 words) tables.
extern const int32_t ivorbis_trig_128[160], ivorbis_trig_256[320], ivorbis_trig_512[640], ivorbis_trig_1024[1280],
    ivorbis_trig_2048[2560], ivorbis_trig_4096[5120];
extern const int32_t ivorbis_bitrev_128[32], ivorbis_bitrev_256[64], ivorbis_bitrev_512[128], ivorbis_bitrev_1024[256],
    ivorbis_bitrev_2048[512], ivorbis_bitrev_4096[1024];
// Vorbis windows for blocks of 64 ... 8192 (half the block in entries, x 2^31).
extern const int32_t ivorbis_window_64[32], ivorbis_window_128[64], ivorbis_window_256[128], ivorbis_window_512[256],
    ivorbis_window_1024[512], ivorbis_window_2048[1024], ivorbis_window_4096[2048], ivorbis_window_8192[4096];

// Floor 1 inverse dB table x 2^28.
extern const int32_t ivorbis_floor_fromdB[256];

// cos(pi/8), cos(pi/4), cos(3pi/8) x 2^28 for the 32-point butterflies.
constexpr int32_t cPI1_8 = 248002016;
constexpr int32_t cPI2_8 = 189812528;
constexpr int32_t cPI3_8 = 102725800;

}  // namespace ivorbis
