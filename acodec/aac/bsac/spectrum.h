// BSAC spectral reconstruction steps (see spectrum.cpp).
#pragma once

#include "element.h"

namespace aac {

// Interleaved short-window coefficients to window order (a copy for long).
void bsac_reorder_short(const bsac_header& h, const int32_t* decoded, int32_t* window_order);
// quant in window order; the spectrum in units of 1/32.
void i_sam_iquant_exp(const bsac_header& h, const bsac_bands& bands, const bsac_values& v, const int32_t* quant,
                      int32_t* spectrum, int ch);
// The n lines of one band and window: out[i] from quant[i] and the band's
// gain; false when a magnitude is past the table (those lines take its last
// value). The AVX2 form gives the plain one's words.
bool bsac_iquant_plain(const int32_t* quant, int32_t* out, int n, uint32_t gain);
bool bsac_iquant_avx2(const int32_t* quant, int32_t* out, int n, uint32_t gain);  // spectrum_x86.cpp
bool bsac_iquant_avx2_usable();
// The largest magnitude of the table; larger ones take its last value.
constexpr uint32_t bsac_iquant_max = 8191;
constexpr int32_t bsac_iquant_clamped = 338152436;
void sam_ms_stereo(const bsac_header& h, const bsac_bands& bands, const bsac_values& v, int32_t* left, int32_t* right);
// The Q28 reflection coefficient of a transmitted TNS value.
int32_t bsac_tns_reflection(int coef, int coef_res);
void sam_tns_channel(const bsac_header& h, const bsac_bands& bands, const bsac_tns& tns, int32_t* spectrum);

}  // namespace aac
