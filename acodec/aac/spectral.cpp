// Spectral tools: window grouping, dequantisation, noise substitution,
// mid/side and intensity stereo, the TNS filter and the Main predictor.
#include <cmath>

#include "internal.h"
#include "tables.h"

namespace aac {

namespace {

// Turns quantised integers into spectral lines and applies the tools that reshape, fill or predict
// them. window_grouping has to run first for a channel: it sets the band offsets, groups and
// window length that the other routines loop over. Noise, mid/side and intensity choose their
// bands by codebook and by the mid/side flags, so that one tool leaves alone what another fills.
// Constant tables are built on first use, while the noise registers live in the decoder record and
// the predictor state in an array passed by the caller.
const uint8_t tns_max_bands_long[12] = {31, 31, 34, 40, 42, 51, 46, 46, 42, 42, 42, 39};
const uint8_t tns_max_bands_short[12] = {9, 9, 10, 14, 14, 14, 14, 14, 14, 14, 14, 14};

// 2^(r/4) for r = 0..3 and 2^(-r/4), Q28.
const int32_t quarter_up[4] = {0x10000000, 0x1306FE0A, 0x16A09E66, 0x1AE89F99};
const int32_t quarter_down[4] = {0x10000000, 0x0D744FCD, 0x0B504F33, 0x09837F05};

// Lookup values shared by all decoders. The largest power entry, for 8191, is about 338 million
// and fits 32 bits.
struct spectral_tables {
  int32_t power[8192];    // round(q^(4/3) * 2048)
  int32_t tns[2][2][16];  // [coef_res][coef_compress][code], Q28
  uint8_t parity[256];
};

spectral_tables* build() {
  auto* t = new spectral_tables;
  for (int q = 0; q < 8192; q++) t->power[q] = (int32_t)std::lround(std::pow((double)q, 4.0 / 3.0) * 2048.0);
  for (int res = 0; res < 2; res++) {
    int bits = res + 3;
    // Positive and negative codes use different steps, which keeps the sine below 1 in magnitude.
    // With 3 bits, 3 gives sin(3 / 3.5 x pi/2), about 0.975, and -4 gives sin(-4 / 4.5 x pi/2),
    // about -0.985.
    double up = ((1 << (bits - 1)) - 0.5) / (M_PI / 2.0);
    double down = ((1 << (bits - 1)) + 0.5) / (M_PI / 2.0);
    for (int compress = 0; compress < 2; compress++) {
      int width = bits - compress;
      for (int code = 0; code < 16; code++) {
        // Keeps the low width bits and extends their sign: with width 3, code 5 becomes -3. Higher
        // codes repeat the pattern, so all 16 entries are filled.
        int v = code & ((1 << width) - 1);
        if (v >= 1 << (width - 1)) v -= 1 << width;
        double k = std::sin(v / (v >= 0 ? up : down));
        t->tns[res][compress][code] = (int32_t)std::lround(k * 268435456.0);
      }
    }
  }
  for (int i = 0; i < 256; i++) t->parity[i] = (uint8_t)(__builtin_popcount(i) & 1);
  return t;
}

const spectral_tables& tabs() {
  // The static is initialised once, at the first call, even with several threads; the tables stay
  // allocated for the life of the process.
  static spectral_tables* t = build();
  return *t;
}

// The root rounded down, found bit by bit from the top: for 10, trials 2 and 3 fit while 4 and
// above do not, giving 3.
uint32_t isqrt(uint32_t v) {
  uint32_t root = 0;
  for (int bit = 15; bit >= 0; bit--) {
    uint32_t trial = root | (1u << bit);
    if ((uint64_t)trial * trial <= v) root = trial;
  }
  return root;
}

// One band of one window: noise lines scaled to the band's noise energy.
void noise_band(aac_lore* lore, int32_t* lines, int count, int energy_sf, int d) {
  const uint8_t* parity = tabs().parity;
  // Two shift registers, one moving left and one right, each fed by the parity of its tapped bits.
  // They are stored back below so that the next band goes on with the sequence.
  uint32_t a = lore->noise_state[0], b = lore->noise_state[1];
  uint32_t energy = 0;
  for (int i = 0; i < count; i++) {
    a = (a << 1) | parity[(a >> 25) & 0x63];
    b = (uint32_t)parity[b & 0xF5] << 31 | (b >> 1);
    int32_t x = (int32_t)(a ^ b);
    // 13 bits of magnitude, with the sign taken from the top bit. One line adds at most 8191 x
    // 8191 >> 14 = 4095 to the energy, so the sum of a band stays far from overflow.
    int32_t m = x & 0x1FFF;
    lines[i] = x < 0 ? -m : m;
    energy += (uint32_t)(m * m) >> 14;
  }
  lore->noise_state[0] = a;
  lore->noise_state[1] = b;
  uint32_t scale_base = isqrt(energy) << 6;
  // Avoids a division by zero when the energy rounds down to nothing; such lines stay as drawn.
  if (!scale_base) return;
  int32_t q = (int32_t)(0x10000000u / scale_base);
  // Whole factors of two go into the shift, the rest into a quarter step. An energy_sf of 10 with
  // d 11 shifts by 2 - 11 = -9 and multiplies by 2^(2/4).
  q = shift_signed(q, (energy_sf >> 2) - d);
  if (energy_sf & 3) q = mul_q28(q, quarter_up[energy_sf & 3]);
  for (int i = 0; i < count; i++) lines[i] = (int32_t)(((int64_t)lines[i] * q) >> 14);
}

// Calls fn(group, window start line, band) for every band below max_sfb.
template <typename Fn>
void for_each_window_band(aac_ics* ics, int bands, Fn fn) {
  int window = 0;
  for (int g = 0; g < ics->num_window_groups; g++) {
    for (int w = 0; w < ics->window_group_length[g]; w++, window++) {
      for (int k = 0; k < bands; k++) fn(g, window * ics->window_line_count, k);
    }
  }
}

// Predictor state is kept as the upper half of a float: sign, exponent and 7 mantissa bits. pack
// cuts the rest off without rounding, which is part of the predictor's arithmetic.
inline float unpack(int32_t v) {
  uint32_t bits = (uint32_t)v << 16;
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

inline int32_t pack(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  return (int32_t)(bits >> 16);
}

}  // namespace

int window_grouping(aac_ics* ics, aac_lore* lore) {
  int fl = lore->frame_length;
  int sf = lore->samplingFrequencyIndex;
  if (ics->window_sequence == ONLY_LONG || ics->window_sequence == LONG_START || ics->window_sequence == LONG_STOP) {
    ics->num_windows = 1;
    ics->num_window_groups = 1;
    ics->window_group_length[0] = 1;
    band_layout layout = long_band_layout(sf, fl);
    ics->num_swb = layout.num_swb;
    // Checked before any offsets are written, so that later loops up to max_sfb stay within the
    // bands of this sampling rate.
    if (ics->max_sfb > ics->num_swb) return AAC_ERR_LONG_MAX_SFB;
    for (int i = 0; i < ics->num_swb; i++) ics->swb_offset[i] = layout.offsets[i];
    // The extra entry closes the last band, which lets loops use offsets k and k + 1 for each
    // band.
    ics->swb_offset[ics->num_swb] = fl;
    for (int i = 0; i <= ics->num_swb; i++) ics->sect_sfb_offset[0][i] = ics->swb_offset[i];
    ics->window_line_count = fl;
    return 0;
  }
  if (ics->window_sequence != EIGHT_SHORT) return AAC_ERR_WINDOW_SEQUENCE;
  ics->num_windows = 8;
  ics->num_window_groups = 1;
  ics->window_group_length[0] = 1;
  band_layout layout = short_band_layout(sf);
  ics->num_swb = layout.num_swb;
  if (ics->max_sfb > ics->num_swb) return AAC_ERR_SHORT_MAX_SFB;
  for (int i = 0; i < ics->num_swb; i++) ics->swb_offset[i] = layout.offsets[i];
  ics->swb_offset[ics->num_swb] = ics->window_line_count = fl / 8;
  // One bit for each window after the first, highest bit first; a set bit joins the window to the
  // group before it. Bits 1100101 give groups of 3, 1, 2 and 2 windows.
  for (int bit = 6; bit >= 0; bit--) {
    if (ics->scale_factor_grouping & (1 << bit)) {
      ics->window_group_length[ics->num_window_groups - 1]++;
    } else {
      ics->window_group_length[ics->num_window_groups++] = 1;
    }
  }
  for (int g = 0; g < ics->num_window_groups; g++) {
    int offset = 0;
    for (int i = 0; i < ics->num_swb; i++) {
      ics->sect_sfb_offset[g][i] = offset;
      // Within a group a band's lines of all its windows lie together, so a band 4 lines wide in a
      // group of 3 windows takes 12.
      offset += (ics->swb_offset[i + 1] - ics->swb_offset[i]) * ics->window_group_length[g];
    }
    ics->sect_sfb_offset[g][ics->num_swb] = offset;
  }
  return 0;
}

// Computes sign(q) x |q|^(4/3) x 2^((s - 100) / 4) in fixed point. The table holds 11 fraction
// bits, of which shift removes some: for a long window with s = 100, q = 8 gives 32768 >> 7 = 256.
void dequantise(aac_lore* lore, aac_ics* ics, const int32_t* quant, int32_t* spectrum) {
  const int32_t* power = tabs().power;
  int shift = lore->audioObjectType == OT_ER_LD ? 6 : ics->window_sequence == EIGHT_SHORT ? 4 : 7;
  int wl = ics->window_line_count;
  int window = 0;
  // The input runs group by group, band by band, then window by window, while the output is
  // ordered by window. The pointer must move past each band even where zeros are written.
  const int32_t* q = quant;
  for (int g = 0; g < ics->num_window_groups; g++) {
    int b = window * wl;
    for (int k = 0; k < ics->num_swb; k++) {
      int s = ics->scale_factors[g][k < 51 ? k : 50];
      int e = -25, r = 0;
      // A scale factor outside 0..255 is handled like 0: the smallest exponent and no quarter
      // step.
      if ((uint16_t)s < 256) {
        e = (s >> 2) - 25;
        r = s & 3;
      }
      e -= shift;
      int from = ics->swb_offset[k], to = ics->swb_offset[k + 1];
      // The power table is never negative: the shift is a plain unsigned
      // one, and 0 past 31 places either way.
      int left = e > 31 ? 32 : e > 0 ? e : 0, right = e < -31 ? 32 : e < 0 ? -e : 0;
      bool gone = left > 31 || right > 31;
      int32_t quarter = quarter_up[r];
      // Without pulses nothing is written above max_sfb.
      bool empty = !ics->pulse_data_present && k >= ics->max_sfb;
      for (int w = 0; w < ics->window_group_length[g]; w++) {
        int32_t* out = spectrum + b + w * wl;
        if (empty || gone) {  // every quantized value is 0, or every result
          for (int i = from; i < to; i++) out[i] = 0;
          q += to - from;
          continue;
        }
        static const bool vector = dequantise_avx2_usable();
        // The vector routine takes widths that are a multiple of four; other bands use the loop
        // below. It gets 0 for the quarter step when r is 0, where the loop skips the
        // multiplication.
        if (vector && (to - from) % 4 == 0) {
          dequantise_lines_avx2(q, out + from, to - from, power, left, right, r ? quarter : 0);
          q += to - from;
          continue;
        }
        for (int i = from; i < to; i++) {
          int32_t v = *q++;
          // Negating as unsigned is defined for the smallest integer too. Magnitudes past the end
          // of the table give 0.
          uint32_t mag = v < 0 ? 0u - (uint32_t)v : (uint32_t)v;
          uint32_t p = mag < 8192 ? (uint32_t)power[mag] : 0u;
          int32_t x = (int32_t)((p << left) >> right);
          if (r) x = mul_q28(x, quarter);
          out[i] = v < 0 ? wrap_neg(x) : x;
        }
      }
    }
    window += ics->window_group_length[g];
  }
}

void noise_substitution(aac_ics* ics1, aac_ics* ics2, int32_t* spec1, int32_t* spec2, int frame_length, int pair,
                        int object_type, aac_lore* lore) {
  (void)frame_length;
  // One more than the shifts that mirror dequantisation: each band's noise
  // then has the energy 2^(noise energy / 2) of the standard, not four times it.
  int d = object_type == OT_ER_LD ? 10 : ics1->window_sequence == EIGHT_SHORT ? 8 : 11;
  // Bands, groups and offsets of both channels are taken from ics1, so a pair must share its
  // window layout.
  for_each_window_band(ics1, ics1->max_sfb, [&](int g, int base, int k) {
    if (ics1->sfb_cb[g][k] != NOISE_HCB) {
      if (!pair || ics2->sfb_cb[g][k] != NOISE_HCB) return;
    }
    int from = base + ics1->swb_offset[k];
    int count = ics1->swb_offset[k + 1] - ics1->swb_offset[k];
    if (ics1->sfb_cb[g][k] == NOISE_HCB) {
      // A noise band carries no predicted signal, so prediction and long-term prediction are
      // switched off for it.
      ics1->ltp[0].ltp_long_used[k] = ics1->ltp[1].ltp_long_used[k] = 0;
      ics1->prediction_used[k] = 0;
      noise_band(lore, spec1 + from, count, ics1->scale_factors[g][k], d);
    }
    if (pair && ics2->sfb_cb[g][k] == NOISE_HCB) {
      ics2->ltp[0].ltp_long_used[k] = ics2->ltp[1].ltp_long_used[k] = 0;
      ics2->prediction_used[k] = 0;
      // On a band where both channels are noise, the mid/side flag means shared noise, not a sum
      // and difference. The first channel's lines have to be written before this copy.
      bool same = ics1->sfb_cb[g][k] == NOISE_HCB &&
                  (ics1->ms_mask_present == 2 || (ics1->ms_mask_present == 1 && ics1->ms_used[g][k]));
      if (same) std::memcpy(spec2 + from, spec1 + from, sizeof(int32_t) * (size_t)count);
      else noise_band(lore, spec2 + from, count, ics2->scale_factors[g][k], d);
    }
  });
}

void mid_side(aac_ics* ics1, aac_ics* ics2, int32_t* spec1, int32_t* spec2) {
  if (ics1->ms_mask_present <= 0) return;
  for_each_window_band(ics1, ics1->max_sfb, [&](int g, int base, int k) {
    // A mask of 2 turns mid/side on for all bands, whatever the individual flags say.
    if (!(ics1->ms_used[g][k] || ics1->ms_mask_present == 2)) return;
    if (ics1->sfb_cb[g][k] == NOISE_HCB || ics2->sfb_cb[g][k] == INTENSITY_HCB || ics2->sfb_cb[g][k] == INTENSITY_HCB2)
      return;
    int end = ics1->swb_offset[k + 1] < ics1->window_line_count ? ics1->swb_offset[k + 1] : ics1->window_line_count;
    for (int i = base + ics1->swb_offset[k]; i < base + end; i++) {
      // Both values are read before either is written, as the result replaces them in place: 5 and
      // 3 become 8 and 2.
      int32_t l = spec1[i], r = spec2[i];
      spec1[i] = wrap_add(l, r);
      spec2[i] = wrap_sub(l, r);
    }
  });
}

// Makes the second channel's band a scaled copy of the first's, so the first channel's lines there
// must already be dequantised.
void intensity(aac_ics* ics1, aac_ics* ics2, int32_t* spec1, int32_t* spec2) {
  for_each_window_band(ics2, ics2->max_sfb, [&](int g, int base, int k) {
    int cb = ics2->sfb_cb[g][k];
    if (cb != INTENSITY_HCB && cb != INTENSITY_HCB2) return;
    ics1->prediction_used[k] = ics2->prediction_used[k] = 0;
    int p = ics2->scale_factors[g][k];
    int sign = cb == INTENSITY_HCB ? 1 : -1;
    // With a per-band mask, a set ms_used flag turns the codebook's sign round; a mask of 2 does
    // not.
    int ms = ics1->ms_mask_present == 1 ? 1 - 2 * ics1->ms_used[g][k] : 1;
    bool negate = sign != ms;
    for (int i = base + ics2->swb_offset[k]; i < base + ics2->swb_offset[k + 1]; i++) {
      // Scales by 2^(-p / 4). The shift rounds down, so negative positions work as well: p = -3
      // doubles the value, then multiplies by 2^(-1/4), together 2^(3/4).
      int32_t v = shift_signed(spec1[i], -(p >> 2));
      v = mul_q28(v, quarter_down[p & 3]);
      spec2[i] = negate ? wrap_neg(v) : v;
    }
  });
}

void tns_filter(aac_ics* ics, aac_tns* tns, int sf_index, int object_type, int32_t* spectrum, int frame_length) {
  (void)object_type;
  // The band limit tables have 12 entries; with another index the spectrum stays unfiltered.
  if (sf_index < 0 || sf_index > 11) return;
  bool is_short = ics->window_sequence == EIGHT_SHORT;
  int max_bands = is_short ? tns_max_bands_short[sf_index] : tns_max_bands_long[sf_index];
  const spectral_tables& t = tabs();
  for (int w = 0; w < ics->num_windows; w++) {
    int32_t* spec = spectrum + w * (frame_length / 8);
    // Filters are listed from the top of the spectrum down, each beginning where the last one
    // ended. One of order 0 still uses up its length.
    int top = ics->num_swb;
    for (int f = 0; f < tns->n_filt[w]; f++) {
      int bottom = top - tns->length[w][f];
      if (bottom < 0) bottom = 0;
      int order = tns->order[w][f] > 20 ? 20 : tns->order[w][f];
      if (!order) {
        top = bottom;
        continue;
      }
      int32_t a[21], previous[21];
      a[0] = 0x10000000;
      // Turns reflection coefficients into direct filter coefficients, one order at a time. For
      // order 2 the result is a[1] = k1 + k2 x k1 and a[2] = k2. The copy is needed because each
      // step reads entries from both ends while overwriting them.
      for (int m = 1; m <= order; m++) {
        int32_t k = t.tns[tns->coef_res[w] & 1][tns->coef_compress[w][f] & 1][tns->coef[w][f][m - 1] & 15];
        for (int i = 0; i < m; i++) previous[i] = a[i];
        for (int i = 1; i < m; i++) a[i] = wrap_add(previous[i], mul_q28(k, previous[m - i]));
        a[m] = k;
      }
      // The range is cut to the rate's band limit and to max_sfb, which may leave it empty.
      int lo = bottom < max_bands ? bottom : max_bands;
      if (lo > ics->max_sfb) lo = ics->max_sfb;
      int hi = top < max_bands ? top : max_bands;
      if (hi > ics->max_sfb) hi = ics->max_sfb;
      int start = ics->swb_offset[lo] < ics->window_line_count ? ics->swb_offset[lo] : ics->window_line_count;
      int end = ics->swb_offset[hi] < ics->window_line_count ? ics->swb_offset[hi] : ics->window_line_count;
      if (end - start >= 1) {
        int32_t state[20] = {};
        int n = end - start;
        int step = tns->direction[w][f] ? -1 : 1;
        int32_t* x = spec + (step > 0 ? start : end - 1);
        // An all-pole filter run in place: each output is the input minus the weighted earlier
        // outputs, the newest in state[0]. With the direction flag set it runs from the highest
        // line down.
        for (int i = 0; i < n; i++, x += step) {
          int32_t y = *x;
          for (int j = 0; j < order; j++) y = wrap_sub(y, mul_q28(a[j + 1], state[j]));
          for (int j = order - 1; j > 0; j--) state[j] = state[j - 1];
          state[0] = y;
          *x = y;
        }
      }
      top = bottom;
    }
  }
}

// A two-stage backward-adaptive predictor per line, with six state words: two delayed values, two
// correlations and two energies. The state is updated on lines without prediction too, so that it
// keeps following the signal.
void main_prediction(aac_ics* ics, int32_t* spectrum, int32_t* state, int frame_length, int sf_index) {
  // Short windows are not predicted, and their lines do not match those of long frames, so the
  // history starts afresh.
  if (ics->window_sequence == EIGHT_SHORT) {
    std::memset(state, 0, sizeof(int32_t) * 6 * (size_t)frame_length);
    return;
  }
  const float alpha = 0.90625f, a = 0.953125f, b = 0.953125f;
  int bands = sf_index >= 0 && sf_index < 12 ? pred_sfb_max[sf_index] : 0;
  if (bands > ics->num_swb) bands = ics->num_swb;
  for (int k = 0; k < bands; k++) {
    bool apply = ics->predictor_data_present && ics->prediction_used[k];
    for (int i = ics->swb_offset[k]; i < ics->swb_offset[k + 1]; i++) {
      int32_t* s = state + 6 * i;
      float r0 = unpack(s[0]), r1 = unpack(s[1]), cor0 = unpack(s[2]), cor1 = unpack(s[3]);
      float var0 = unpack(s[4]), var1 = unpack(s[5]);
      // The gain is 0 until the energy exceeds 1, which also keeps the division away from a
      // cleared state.
      float k1 = var0 > 1.0f ? cor0 * b / var0 : 0.0f;
      float k2 = var1 > 1.0f ? cor1 * b / var1 : 0.0f;
      if (apply) {
        float estimate = k1 * r0 + k2 * r1;
        // Drops an estimate that is not a number or too large for a 32-bit integer.
        if (std::isfinite(estimate) && std::fabs(estimate) < 1.0e9f)
          spectrum[i] = wrap_add(spectrum[i], (int32_t)std::lrintf(estimate));
      }
      // Taken after the estimate was added: the state adapts to the finished line, not to the
      // transmitted remainder.
      float e0 = (float)spectrum[i];
      float e1 = e0 - k1 * r0;
      s[3] = pack(alpha * cor1 + r1 * e1);
      s[5] = pack(alpha * var1 + 0.5f * (r1 * r1 + e1 * e1));
      s[2] = pack(alpha * cor0 + r0 * e0);
      s[4] = pack(alpha * var0 + 0.5f * (r0 * r0 + e0 * e0));
      s[1] = pack(a * (r0 - k1 * e0));
      s[0] = pack(a * e0);
    }
  }
  if (ics->predictor_data_present && ics->predictor_reset) {
    for (int i = ics->predictor_reset_group_number - 1; i >= 0 && i < frame_length; i += 30)
      std::memset(state + 6 * i, 0, sizeof(int32_t) * 6);
  }
}

// Clears the six state words (24 bytes) of each line in a noise band. Long windows have a single
// group, hence index 0; for short ones main_prediction clears the state.
void noise_predictor_reset(aac_ics* ics, int32_t* state) {
  if (ics->window_sequence == EIGHT_SHORT) return;
  for (int k = 0; k < ics->max_sfb; k++) {
    if (ics->sfb_cb[0][k] != NOISE_HCB) continue;
    for (int i = ics->swb_offset[k]; i < ics->swb_offset[k + 1]; i++) std::memset(state + 6 * i, 0, 24);
  }
}

}  // namespace aac
