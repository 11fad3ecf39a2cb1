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
// The filterbank's kernels, in a plain form and with AVX2 vectors that give
// the same words; i_MDCT and mdct_synthesis use the AVX2 ones where the
// processor has them.
struct bsac_synthesis_kernels {
  // i_MDCT for N 2048 or 256 (the caller checks N and builds the tables).
  void (*imdct)(int32_t* buffer, int N);
  // out[n] = base[n] + y[n] w[n] in Q28, wrapping (no base: the product
  // alone), for n < count (a multiple of 8); with reverse, w[n] is read
  // backwards from w (w[-n]). out may be base.
  void (*window)(int32_t* out, const int32_t* base, const int32_t* y, const int32_t* w, int count, bool reverse);
};
const bsac_synthesis_kernels* bsac_synthesis_plain();
const bsac_synthesis_kernels* bsac_synthesis_avx2();  // nullptr without AVX2 (synthesis_x86.cpp)
// The tables the kernels read, built by bsac_init_synthesis.
struct bsac_synthesis_tables {
  const int32_t* fft_cos;  // FFT stage j at offset 2^j - 1
  const int32_t* fft_sin;
  const uint16_t* bit_reverse;      // n points (a power of two) at offset n - 1
  const int32_t* twiddle_cos_long;  // the IMDCT's: 512 for N = 2048
  const int32_t* twiddle_sin_long;
  const int32_t* twiddle_cos_short;  // 64 for N = 256
  const int32_t* twiddle_sin_short;
};
const bsac_synthesis_tables& bsac_tables();

void mdct_synthesis(const int32_t* spectrum, int32_t* time_out, int32_t* overlap, int window_sequence, int long_length,
                    int short_length, int window_shape, int previous_window_shape);

}  // namespace aac
