// The 64-point modulation of the QMF banks: a pre-twiddle, a 32-point
// complex FFT and a post-twiddle, in a plain form (qmf.cpp) and with SSE4.1
// vectors (qmf_x86.cpp) that gives the same words; qmf_modulation_kernel
// (sbrdec.h) picks one once. Both have an AVX2 form besides.
#pragma once

#include <cstdint>

namespace aac {

struct QmfTwiddles {
  // Q28 pre- and post-twiddles as cos, -(cos + sin), sin - cos.
  int32_t pre[3][32], post[3][32];
  // Q31 FFT twiddles exp(-2 pi i k / 32), and those of the stages of 16,
  // 8 and 4 butterflies per block in the order the butterflies use them.
  int32_t fft_cos[16], fft_sin[16];
  int32_t stage_cos[3][16], stage_sin[3][16];
  uint8_t bit_reverse[32];
};
const QmfTwiddles& qmf_twiddles();

void qmf_modulation_plain(int32_t* re_in, int32_t* im_in, int32_t* re_out, int32_t* im_out);
void qmf_modulation_sse41(int32_t* re_in, int32_t* im_in, int32_t* re_out, int32_t* im_out);
void qmf_modulation_avx2(int32_t* re_in, int32_t* im_in, int32_t* re_out, int32_t* im_out);

// The windowing of both banks: out[j] = the top word of the 64-bit sum over
// t < taps of x[t][j] c[t][j], shifted left by 1, for j < 64.
void qmf_window_sums_plain(const int32_t* const* x, const int32_t* const* c, int taps, int32_t* out);
void qmf_window_sums_sse41(const int32_t* const* x, const int32_t* const* c, int taps, int32_t* out);
void qmf_window_sums_avx2(const int32_t* const* x, const int32_t* const* c, int taps, int32_t* out);

bool qmf_sse41_usable();
bool qmf_avx2_usable();

}  // namespace aac
