// Constant tables of the BSAC layer: band layouts by sampling rate,
// inverse quantisation and scalefactor gains, TNS constants, the arithmetic
// models and the bit-slice probability tables.
#pragma once

#include <cstdint>

namespace aac {

struct bsac_bands {
  int sf_index;  // position of the rate in the 13-rate list (7350 Hz is 12)
  int num_swb_long, num_swb_short;
  int16_t long_end[52];  // band ends with a leading 0
  int16_t short_end[16];
};

// The row of the rate (exact match; any other rate takes 48000 Hz).
const bsac_bands* bsac_band_tables(int sampling_rate);

// Builds the computed tables once (idempotent).
void bsac_init_tables();

// round(n^(4/3) * 2^11), n < 8192.
extern int32_t bsac_iquant_table[8192];
// 2^((s - 100) / 4) rounded down, 0 below 100 and 4294967295 above 227.
uint32_t bsac_gain(int s);

// TNS reflection coefficients in Q28 by code: 3-bit codes -4 to 3 at 0 to 7,
// 4-bit codes -8 to 7 at 0 to 15.
extern const int32_t bsac_tns_coef_res3[8];
extern const int32_t bsac_tns_coef_res4[16];
int bsac_tns_max_order(int sf_index, int short_window);
int bsac_tns_max_bands(int sf_index, int short_window);

// Per cband_si_type (0 to 31).
extern const uint8_t bsac_si_length[32];
extern const uint8_t bsac_si_model[32];
extern const uint8_t bsac_si_largest[32];
extern const uint8_t bsac_si_largest_cband0[32];

// Cumulative tables: decreasing values below 16384 ending with 0; symbol 0
// takes [c[0], 16384), symbol k takes [c[k], c[k - 1]).
extern const uint16_t* const bsac_cband_si_model[8];  // model 7: a group's cband 0
extern const uint16_t* const bsac_scf_model[8];       // entry 0 unused: model 0 reads no bits
extern const int bsac_cband_si_symbols[8];
extern const int bsac_scf_symbols[8];
extern const uint16_t bsac_ms_used_model[2];
extern const uint16_t bsac_stereo_info_model[4];
extern const uint16_t bsac_noise_flag_model[2];
extern const uint16_t bsac_noise_mode_model[4];
extern const uint16_t bsac_uniform_model[512];  // the first noise energy

// Bit-slice probabilities of a 0 bit in 1/16384, their offsets per cband_si
// (0 to 30) and the 512 context offsets; -1 in O and X: an entry a valid
// stream never reads.
extern const uint16_t bsac_P[1016];
extern const int16_t bsac_O[31][8];
extern const int16_t bsac_X[512];

}  // namespace aac
