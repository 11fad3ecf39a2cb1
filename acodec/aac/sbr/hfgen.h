// The patching of one source band to one high band through the second-order
// predictor, in a plain form and with SSE4.1 vectors (hfgen_x86.cpp) that
// gives the same words; picked once.
#pragma once

#include <cstdint>

namespace aac {

// For slot l < count: high[l][k] = low[l][p] + a0 low[l - 1][p] + a1 low[l - 2][p],
// complex, each of the eight real products in Q28 truncated apart; a holds
// a0 re, a0 im, a1 re, a1 im. The two slots before low are read.
void sbr_patch_band_plain(const int32_t (*low)[64][2], int32_t (*high)[64][2], int k, int p, int count,
                          const int32_t* a);
void sbr_patch_band_sse41(const int32_t (*low)[64][2], int32_t (*high)[64][2], int k, int p, int count,
                          const int32_t* a);

}  // namespace aac
