// BSAC spectral reconstruction: short-window reordering, inverse
// quantisation, M/S and TNS in integer arithmetic. Intensity stereo and
// noise substitution are reported, not performed.
#include "spectrum.h"

#include "../internal.h"

namespace aac {

namespace {

// The band table of the element's window sequence, bands limited to it.
struct band_view {
  // Members are initialised in declaration order: end and num_swb depend on short_windows, and
  // max_sfb on num_swb, so this order has to stay.
  bool short_windows;
  const int16_t* end;
  int num_swb, max_sfb;
  // Band b covers lines end[b] up to end[b + 1]; limiting max_sfb to num_swb keeps the b + 1
  // lookup within the table's bands.
  band_view(const bsac_header& h, const bsac_bands& bands)
      : short_windows(h.window_sequence == EIGHT_SHORT),
        end(short_windows ? bands.short_end : bands.long_end),
        num_swb(short_windows ? bands.num_swb_short : bands.num_swb_long),
        max_sfb(h.max_sfb < num_swb ? h.max_sfb : num_swb) {}
};

}  // namespace

void bsac_reorder_short(const bsac_header& h, const int32_t* decoded, int32_t* window_order) {
  if (h.window_sequence != EIGHT_SHORT) {
    std::memcpy(window_order, decoded, 1024 * sizeof(int32_t));
    return;
  }
  // B is the group's first window. The same offset serves both sides, since a group of G windows
  // fills G * 128 values in either order.
  int B = 0;
  for (int g = 0; g < h.num_window_groups; g++) {
    int G = h.window_group_length[g];
    for (int u = 0; u < 128; u += 4)
      for (int m = 0; m < G; m++)
        for (int l = 0; l < 4; l++) window_order[(B + m) * 128 + u + l] = decoded[B * 128 + G * u + 4 * m + l];
    B += G;
  }
}

namespace {

// Run only after a kernel has returned false, as a second pass over the band, which keeps the
// logging out of the kernels' loops.
void report_too_large(const int32_t* quant, int n) {
  for (int i = 0; i < n; i++) {
    const int32_t q = quant[i];
    if (q > (int32_t)bsac_iquant_max) AAC_DEBUGF("sam_decoder i_sam_iquant_exp pos input too large %d\n", q);
    else if (q < -(int32_t)bsac_iquant_max) AAC_DEBUGF("sam_decoder i_sam_iquant_exp neg input too large %d\n", q);
  }
}

}  // namespace

// No branch on the values: their signs follow no pattern.
bool bsac_iquant_plain(const int32_t* quant, int32_t* out, int n, uint32_t gain) {
  uint32_t too_large = 0;
  for (int i = 0; i < n; i++) {
    const int32_t q = quant[i];
    // sign is 0 or all ones, and xor followed by subtraction negates in the second case. In
    // unsigned arithmetic the most negative q becomes 2^31 without overflow and counts as too
    // large.
    const uint32_t sign = (uint32_t)(q >> 31);
    const uint32_t magnitude = ((uint32_t)q ^ sign) - sign;
    too_large |= magnitude > bsac_iquant_max;
    // The index is clamped even though the clamped constant is chosen for large values, so the
    // table load stays in bounds if both sides are evaluated.
    const int32_t r = magnitude > bsac_iquant_max
                          ? bsac_iquant_clamped
                          : bsac_iquant_table[magnitude < bsac_iquant_max ? magnitude : bsac_iquant_max];
    const int32_t signed_r = (int32_t)(((uint32_t)r ^ sign) - sign);
    // The sign goes in before the shift, so negative products round down: -100 >> 6 is -2, while
    // 100 >> 6 is 1. Applying the sign afterwards would give different words.
    out[i] = (int32_t)(uint32_t)(uint64_t)(((int64_t)signed_r * (int64_t)gain) >> 6);
  }
  return !too_large;
}

void i_sam_iquant_exp(const bsac_header& h, const bsac_bands& bands, const bsac_values& v, const int32_t* quant,
                      int32_t* spectrum, int ch) {
  // Picked once, at the first call, for all decoders; both forms give the same words, so the
  // choice affects speed only.
  static const auto iquant = bsac_iquant_avx2_usable() ? bsac_iquant_avx2 : bsac_iquant_plain;
  // Lines of bands from max_sfb up, and of skipped intensity bands in channel 1, are not written
  // below and rely on this zero.
  std::memset(spectrum, 0, 1024 * sizeof(int32_t));
  const band_view bv(h, bands);
  int window = 0;
  for (int g = 0; g < h.num_window_groups; g++) {
    for (int b = 0; b < bv.max_sfb; b++) {
      if (ch == 1 && v.intensity[g][b]) continue;
      const uint32_t gain = bsac_gain(v.scf[ch][g][b]);
      for (int w = window; w < window + h.window_group_length[g]; w++) {
        const int first = (bv.short_windows ? 128 * w : 0) + bv.end[b], n = bv.end[b + 1] - bv.end[b];
        if (!iquant(quant + first, spectrum + first, n, gain)) report_too_large(quant + first, n);
      }
    }
    window += h.window_group_length[g];
  }
}

// Works in place on both spectra, which must be dequantised and in window order. Sums and
// differences wrap at 32 bits instead of saturating.
void sam_ms_stereo(const bsac_header& h, const bsac_bands& bands, const bsac_values& v, int32_t* left, int32_t* right) {
  const band_view bv(h, bands);
  const bool short_windows = bv.short_windows;
  const int16_t* end = bv.end;
  const int max_sfb = bv.max_sfb;
  int window = 0;
  for (int g = 0; g < h.num_window_groups; g++) {
    for (int w = window; w < window + h.window_group_length[g]; w++)
      for (int b = 0; b < max_sfb; b++) {
        // A mask value of 2 switches every band on; for any other value, 0 included, the ms_used
        // flags alone decide.
        if (h.ms_mask_present != 2 && !v.ms_used[g][b]) continue;
        for (int i = end[b]; i < end[b + 1]; i++) {
          int k = short_windows ? 128 * w + i : i;
          // Both inputs are copied first, as the left line is overwritten before the right one is
          // formed.
          int32_t l = left[k], r = right[k];
          left[k] = wrap_add(l, r);
          right[k] = wrap_sub(l, r);
        }
      }
    window += h.window_group_length[g];
  }
}

// The coefficient of a code: sin(code / iq) in Q28, iq from the coefficient
// resolution (3 or 4 bits); every value is below 1 in magnitude, so the
// all-pole filter stays stable. Codes are sign-extended to the resolution.
int32_t bsac_tns_reflection(int coef, int coef_res) {
  // The clamp keeps the index within the table: -8 to 7 becomes 0 to 15 here, and -4 to 3 becomes
  // 0 to 7 below.
  if (coef_res) {
    if (coef < -8) coef = -8;
    if (coef > 7) coef = 7;
    return bsac_tns_coef_res4[coef + 8];
  }
  if (coef < -4) coef = -4;
  if (coef > 3) coef = 3;
  return bsac_tns_coef_res3[coef + 4];
}

// Each window's filters are laid out from the highest band downwards, each starting where the one
// before ended. For each, the reflection coefficients become direct-form ones, and an all-pole
// filter then runs over the spectrum in place.
void sam_tns_channel(const bsac_header& h, const bsac_bands& bands, const bsac_tns& tns, int32_t* spectrum) {
  const bool short_windows = h.window_sequence == EIGHT_SHORT;
  const int16_t* swb = short_windows ? bands.short_end : bands.long_end;
  const int num_swb = short_windows ? bands.num_swb_short : bands.num_swb_long;
  const int max_order = bsac_tns_max_order(bands.sf_index, short_windows);
  int limit = bsac_tns_max_bands(bands.sf_index, short_windows);
  if (limit > h.max_sfb) limit = h.max_sfb;
  if (limit > num_swb) limit = num_swb;
  const int windows = short_windows ? 8 : 1;
  for (int w = 0; w < windows; w++) {
    int32_t* x = spectrum + (short_windows ? 128 * w : 0);
    // Counting starts at num_swb and not at limit, because filter lengths are measured from the
    // top of the band table; limit only cuts the filtered range later.
    int top = num_swb;
    for (int f = 0; f < tns.n_filt[w] && f < 4; f++) {
      int bottom = top - tns.length[w][f];
      if (bottom < 0) bottom = 0;
      int order = tns.order[w][f];
      int filter_top = top;
      // Moved before the order is looked at, so a filter of order 0 still uses up its bands and
      // the next one starts below them.
      top = bottom;
      if (order > max_order) {
        AAC_DEBUGF("sam_tns Error in tns max order: %d %d", order, max_order);
        order = max_order;
      }
      if (order <= 0) continue;
      int32_t k[32], a[33], prev[33];
      for (int i = 0; i < order; i++) k[i] = bsac_tns_reflection(tns.coef[w][f][i], tns.coef_res[w]);
      a[0] = 1 << 28;
      // Step-up recursion, one order per pass. Each a[i] needs the previous pass's a[m - i], hence
      // the copy in prev. For order 2 it ends with a[1] = k0 + k1 * k0 and a[2] = k1.
      for (int m = 1; m <= order; m++) {
        std::memcpy(prev, a, sizeof(int32_t) * (size_t)m);
        for (int i = 1; i < m; i++) a[i] = wrap_add(prev[i], mul_q28(k[m - 1], prev[m - i]));
        a[m] = k[m - 1];
      }
      // With filter_top 40, bottom 25 and limit 30, bands 25 up to 30 are filtered. A filter
      // wholly above the limit gets lo = hi and is skipped.
      int lo = bottom < limit ? bottom : limit;
      int hi = filter_top < limit ? filter_top : limit;
      int start = swb[lo], end = swb[hi];
      if (end <= start) continue;
      // The history starts at zero for every filter and window; nothing carries over from the
      // neighbouring range.
      int32_t y[33] = {0};  // y[j]: the j-th previous output
      const int step = tns.direction[w][f] ? -1 : 1;
      // With direction set, the filter runs from the highest line down to the lowest, over the
      // same range.
      int n = tns.direction[w][f] ? end - 1 : start;
      for (int c = 0; c < end - start; c++, n += step) {
        int32_t acc = x[n];
        for (int j = 1; j <= order; j++) acc = wrap_sub(acc, mul_q28(a[j], y[j]));
        // The history moves up from its far end, so no entry is overwritten before it has been
        // copied.
        for (int j = order; j > 1; j--) y[j] = y[j - 1];
        y[1] = acc;
        x[n] = acc;
      }
    }
  }
}

}  // namespace aac
