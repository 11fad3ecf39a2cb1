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

extern const int32_t bsac_tns_coef[24];  // Q28, indices -12 to 11 at 0 to 23
int bsac_tns_max_order(int sf_index, int short_window);
int bsac_tns_max_bands(int sf_index, int short_window);

// Per cband_si_type (0 to 31).
extern const uint8_t bsac_si_length[32];
extern const uint8_t bsac_si_model[32];
extern const uint8_t bsac_si_largest[32];
extern const uint8_t bsac_si_largest_cband0[32];

// Cumulative tables: decreasing values below 16384 ending with 0.
extern const uint16_t* bsac_cband_si_model[8];
extern const uint16_t* bsac_scf_model[8];  // entry 0 unused: model 0 reads no bits
extern const uint16_t bsac_ms_used_model[2];
extern const uint16_t bsac_stereo_info_model[4];
extern const uint16_t bsac_noise_flag_model[2];
extern const uint16_t bsac_noise_mode_model[4];
extern uint16_t bsac_uniform_model[512];

// Bit-slice probabilities of a 0 bit in 1/16384, their offsets per cband_si
// (1 to 30) and the 512 context offsets (-1: a context that cannot occur).
extern uint16_t bsac_P[1016];
extern uint16_t bsac_O[31][8];
extern int16_t bsac_X[512];

}  // namespace aac
