// BSAC tables. Band layouts come from the AAC decoder's tables, inverse
// quantisation is computed once at set-up; the arithmetic models, the
// bit-slice tables and the TNS coefficients are in model_tables.cpp.
#include "tables.h"

#include <cmath>
#include <mutex>

#include "../tables.h"
#include "formats/adts.h"

namespace aac {

namespace {

bsac_bands bands[13];
uint32_t gains[128];  // scalefactors 100 to 227

// The integer part of 2^(e/4), from 2^((e mod 4)/4) scaled by 2^(e div 4).
uint32_t compute_gain(int e) { return (uint32_t)std::floor(std::ldexp((double)std::pow(2.0L, (e % 4) / 4.0L), e / 4)); }

void build_bands_and_gains() {
  for (int i = 0; i < 13; i++) {
    bsac_bands& b = bands[i];
    b.sf_index = i;
    band_layout l = long_band_layout(i < 12 ? i : 11, 1024);
    band_layout s = short_band_layout(i < 12 ? i : 11);
    b.num_swb_long = l.num_swb;
    b.num_swb_short = s.num_swb;
    for (int k = 0; k < l.num_swb; k++) b.long_end[k] = l.offsets[k];
    b.long_end[l.num_swb] = 1024;
    for (int k = 0; k < s.num_swb; k++) b.short_end[k] = s.offsets[k];
    b.short_end[s.num_swb] = 128;
  }
  for (int e = 0; e < 128; e++) gains[e] = compute_gain(e);
  for (int n = 0; n < 8192; n++) bsac_iquant_table[n] = (int32_t)std::lround(std::pow(n, 4.0 / 3.0) * 2048.0);
}

}  // namespace

int32_t bsac_iquant_table[8192];

void bsac_init_tables() {
  static std::once_flag once;
  std::call_once(once, build_bands_and_gains);
}

const bsac_bands* bsac_band_tables(int sampling_rate) {
  bsac_init_tables();
  for (int i = 0; i < 13; i++)
    if (formats::kAacSampleRates[i] == sampling_rate) return &bands[i];
  return &bands[3];
}

uint32_t bsac_gain(int s) {
  if (s < 100) return 0;
  if (s > 227) return 4294967295u;
  bsac_init_tables();
  return gains[s - 100];
}

int bsac_tns_max_order(int sf_index, int short_window) {
  if (short_window) return 7;
  return sf_index < 5 ? 20 : 12;
}

int bsac_tns_max_bands(int sf_index, int short_window) {
  static const uint8_t long_bands[13] = {31, 31, 34, 40, 42, 51, 46, 46, 42, 42, 42, 39, 39};
  static const uint8_t short_bands[13] = {9, 9, 10, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14};
  if (sf_index < 0 || sf_index > 12) sf_index = 3;
  return short_window ? short_bands[sf_index] : long_bands[sf_index];
}

}  // namespace aac
