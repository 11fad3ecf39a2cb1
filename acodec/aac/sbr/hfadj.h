// The last step of the envelope adjustment, one QMF slot at a time: each
// band's gain, noise and sinusoid applied in place. A plain form and one with
// SSE4.1 vectors (hfadj_x86.cpp) that gives the same words; picked once.
#pragma once

#include <cstdint>

namespace aac {

// For band m < count: x[m] = x[m] G[m] (Q14) + Q[m] V[(index + 1 + m) & 511]
// (Q31) + the sinusoid S[m] << 14 added, subtracted or left out by sign_re
// (+1, -1, 0) in the real part and by sign_im, negated from band to band,
// in the imaginary part.
void sbr_apply_gains_plain(int32_t (*x)[2], int count, const int32_t* G, const int32_t* Q, const int32_t* S, int index,
                           int sign_re, int sign_im);
void sbr_apply_gains_sse41(int32_t (*x)[2], int count, const int32_t* G, const int32_t* Q, const int32_t* S, int index,
                           int sign_re, int sign_im);

}  // namespace aac
