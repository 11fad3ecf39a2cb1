// The real forward FFT of the encoder's log spectrum, from fixed tables.
#pragma once

#include <cstdint>

struct venc_fft_lookup {
  int n;
  const int32_t* twiddle;  // cos, -sin of 2pi k/n for k < n/2, Q23; NULL: no table
  int ifac[32];            // n, factor count, factors (4, 2, 3, 5, then odd)
};

// Factors n and points at the twiddle table of 256 or 2048; another n prints
// "smallft trig table %d not implemented\n" on standard output and the
// forward transform then writes zeros.
void venc_fft_init(venc_fft_lookup* lookup, int n);
// n real samples in, the unscaled spectrum out in half-complex order:
// out[0] the DC term, out[2k-1] and out[2k] the real and imaginary part of
// bin k (0 < k < n/2), out[n-1] the Nyquist term. 64-bit output: a loud
// block reaches 2^34. n == 1 copies.
void venc_fft_forward(const venc_fft_lookup* lookup, const int32_t* in, int64_t* out);
void venc_fft_clear(venc_fft_lookup* lookup);
