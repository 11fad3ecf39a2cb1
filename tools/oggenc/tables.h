// The encoder's constant tables, written at build time by gen_tables.cpp
// from their formulas.
#pragma once

#include <cstdint>

// MDCT of n = 128 << k (k = 0..5): trig n + n/4 values (Q23), bit-reverse n/4.
extern const int32_t* const venc_mdct_trig[6];
extern const int32_t* const venc_mdct_bitrev[6];
// Real FFT of 256 and 2048: cos and -sin of 2pi k/n, k < n/2, interleaved, Q23.
extern const int32_t venc_fft_twiddle_256[256];
extern const int32_t venc_fft_twiddle_2048[2048];
// Vorbis window slopes of half-length 32 << k (k = 0..7), Q31.
extern const int32_t* const venc_window_table[8];
// Envelope: the 128-point analysis window sin^2(i/127 pi) (Q23) and the band
// windows sin((i + 0.5)/n pi) of 4, 5, 6, 8 points (Q30).
extern const int32_t venc_env_mdct_win[128];
extern const int32_t venc_env_band_win4[4];
extern const int32_t venc_env_band_win5[5];
extern const int32_t venc_env_band_win6[6];
extern const int32_t venc_env_band_win8[8];
// Psychoacoustics at 44100 Hz for n = 128 and 1024 bins: the bin where each
// of the 87 ATH steps ends, the half-octave position of each bin (Q23), and
// the first and total octave lines.
extern const int16_t venc_ath_endpos_128[87];
extern const int16_t venc_ath_endpos_1024[87];
extern const int32_t venc_halfoc_128[128];
extern const int32_t venc_halfoc_1024[1024];
extern const int venc_octave_lines_128[2];
extern const int venc_octave_lines_1024[2];
