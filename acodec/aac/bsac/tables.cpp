// BSAC tables. Band layouts come from the AAC decoder's tables; the rest is
// either given constants or computed once at set-up.
//
// The arithmetic models (cband_si, scalefactor differences) and the
// bit-slice tables P, O and X of ISO/IEC 14496-3 were not available to this
// build. They are stand-ins with the same layout and the known anchor values
// (the first four entries of P, the two- and four-symbol models): a stream
// from another encoder decodes to wrong values until the standard's tables
// replace them here.
#include "tables.h"

#include <cmath>
#include <mutex>

#include "../tables.h"

namespace aac {

namespace {

const int band_rates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};

bsac_bands bands[13];

// Stand-in cumulative tables: symbol k weighs decay^k, at least 64/16384.
uint16_t cband_si_cum[8][24];
uint16_t scf_cum[8][64];

void make_cum(uint16_t* cum, int n, double decay) {
  double w[64], total = 0;
  for (int k = 0; k < n; k++) total += w[k] = std::pow(decay, k);
  int budget = 16384 - 64 * n, left = 16384;
  for (int k = 0; k < n; k++) {
    left -= 64 + (int)(budget * w[k] / total);
    cum[k] = (uint16_t)(k == n - 1 ? 0 : left);
  }
}

void build() {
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
  for (int n = 0; n < 8192; n++) bsac_iquant_table[n] = (int32_t)std::lround(std::pow(n, 4.0 / 3.0) * 2048.0);
  for (int k = 0; k < 512; k++) bsac_uniform_model[k] = (uint16_t)(16352 - 32 * k);
  const int si_symbols[8] = {5, 7, 9, 11, 13, 15, 23, 23};
  for (int m = 0; m < 8; m++) make_cum(cband_si_cum[m], si_symbols[m], m == 7 ? 0.85 : 0.75);
  const int scf_symbols[8] = {1, 4, 8, 16, 16, 32, 32, 64};
  for (int m = 1; m < 8; m++) make_cum(scf_cum[m], scf_symbols[m], 0.6);
  // Stand-in bit-slice tables (see the top of this file).
  const uint16_t anchor[4] = {14592, 14848, 12032, 15104};
  for (int i = 0; i < 1016; i++) bsac_P[i] = i < 4 ? anchor[i] : (uint16_t)(2048 + (i * 7919) % 12289);
  for (int m = 1; m <= 30; m++)
    for (int j = 0; j < 8; j++) bsac_O[m][j] = (uint16_t)(((m - 1) * 8 + j) * 4 % 968);
  for (int prev = 0; prev < 16; prev++)
    for (int pos = 0; pos < 4; pos++)
      for (int cur = 0; cur < 8; cur++)
        bsac_X[(prev * 4 + pos) * 8 + cur] = cur >= (1 << pos) ? -1 : (int16_t)((prev + 3 * pos + cur) % 48);
}

}  // namespace

int32_t bsac_iquant_table[8192];
uint16_t bsac_uniform_model[512];
uint16_t bsac_P[1016];
uint16_t bsac_O[31][8];
int16_t bsac_X[512];

const uint16_t* bsac_cband_si_model[8] = {cband_si_cum[0], cband_si_cum[1], cband_si_cum[2], cband_si_cum[3],
                                          cband_si_cum[4], cband_si_cum[5], cband_si_cum[6], cband_si_cum[7]};
const uint16_t* bsac_scf_model[8] = {nullptr,    scf_cum[1], scf_cum[2], scf_cum[3],
                                     scf_cum[4], scf_cum[5], scf_cum[6], scf_cum[7]};
const uint16_t bsac_ms_used_model[2] = {11469, 0};
const uint16_t bsac_stereo_info_model[4] = {13926, 4096, 1638, 0};
const uint16_t bsac_noise_flag_model[2] = {8192, 0};
const uint16_t bsac_noise_mode_model[4] = {12288, 8192, 4096, 0};

void bsac_init_tables() {
  static std::once_flag once;
  std::call_once(once, build);
}

const bsac_bands* bsac_band_tables(int sampling_rate) {
  bsac_init_tables();
  for (int i = 0; i < 13; i++)
    if (band_rates[i] == sampling_rate) return &bands[i];
  return &bands[3];
}

uint32_t bsac_gain(int s) {
  if (s < 100) return 0;
  if (s > 227) return 4294967295u;
  // The integer part of 2^(e/4), from 2^((e mod 4)/4) scaled by 2^(e div 4).
  const int e = s - 100;
  return (uint32_t)std::floor(std::ldexp((double)std::pow(2.0L, (e % 4) / 4.0L), e / 4));
}

const int32_t bsac_tns_coef[24] = {-270293566, -258188105, -250293566, -240293566, -214216118, -198000000,
                                   -180843797, -141313057, -122222220, -96970071,  -49324885,  -24444440,
                                   0,          55810869,   80000000,   109182536,  130000000,  157782402,
                                   199486420,  210000000,  232471924,  252471924,  272471924,  292471924};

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

const uint8_t bsac_si_length[32] = {6, 5, 6, 5, 6, 6, 5,  6, 5,  6, 5,  6,  8,  6,  5,  6,
                                    8, 9, 6, 5, 6, 8, 10, 8, 10, 9, 10, 10, 12, 12, 12, 12};
const uint8_t bsac_si_model[32] = {0, 1, 0, 1, 2, 0, 1, 2, 3, 0, 1, 2, 4, 0, 1, 2,
                                   4, 5, 0, 1, 2, 4, 6, 4, 6, 5, 6, 6, 6, 6, 6, 6};
const uint8_t bsac_si_largest[32] = {4,  6,  4, 6, 8, 4,  6,  8,  10, 4,  6,  8,  12, 4,  6,  8,
                                     12, 14, 4, 6, 8, 12, 15, 12, 16, 14, 17, 18, 19, 20, 21, 22};
const uint8_t bsac_si_largest_cband0[32] = {6,  6,  8,  8,  8,  10, 10, 10, 10, 12, 12, 12, 12, 14, 14, 14,
                                            14, 14, 15, 15, 15, 15, 15, 16, 16, 17, 17, 18, 19, 20, 21, 22};

}  // namespace aac
