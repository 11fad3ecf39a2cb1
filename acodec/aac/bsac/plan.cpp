// BSAC layer structure: window grouping, band layout in coding order, the
// layers' line ranges, bit budgets, side-information estimates and the layer
// boundaries in the element's bit buffer.
#include <algorithm>
#include <cstring>

#include "../internal.h"
#include "formats/adts.h"
#include "element.h"

namespace aac {

namespace {

int ceil32(int lines) { return (lines + 31) / 32; }

// First band whose end reaches top, counted as bands covered (at most
// max_sfb). from: the count for a lower top of the same group, where the
// scan may start (the layers' tops only grow), or 0.
int bands_covering(const int16_t* end, int max_sfb, int top, int from) {
  if (top <= 0 || max_sfb <= 0) return 0;
  int b = from < 1 ? 1 : from;
  while (b < max_sfb && end[b] < top) b++;
  return b;
}

int short_base_top(int rate, int lines) {
  switch (rate) {
    case 22050:
    case 24000:
    case 32000: return lines / 16 * 16;
    case 11025:
    case 12000:
    case 16000: return lines / 32 * 32;
    case 8000: return lines / 64 * 64;
    case 44100:
    case 48000: {
      int r = lines % 32, base = lines - r;
      if (r >= 16) return base + 20;
      if (r >= 4) return base + 8;
      return lines;
    }
    default: return lines;
  }
}

void report_si_offset(int s, long leftover) {
  switch (s) {
    case 10: AAC_DEBUGF("bsac_sam_decode_bsac ERROR si_offset %d < %d MODTABSIZE 10\n", (int)leftover, 256); break;
    case 11: AAC_DEBUGF("bsac_sam_decode_bsac ERROR si_offset %d < %d MODTABSIZE 11\n", (int)leftover, 256); break;
    case 12: AAC_DEBUGF("bsac_sam_decode_bsac ERROR si_offset %d < %d MODTABSIZE 12\n", (int)leftover, 256); break;
    default: AAC_DEBUGF("bsac_sam_decode_bsac ERROR si_offset %d < %d MODTABSIZE 13\n", (int)leftover, 256); break;
  }
}

}  // namespace

long bsac_layer_budget(int rate, int L, int layer) {
  static const int64_t R[12] = {22370, 24348, 33554, 44739, 48696, 67109, 89478, 97392, 134218, 178957, 194783, 268435};
  if (layer < 0 || layer >= BSAC_MAX_LAYERS) return 0;
  int64_t r = 0, d = 0;
  for (int i = 0; i < 12; i++)
    if (formats::kAacSampleRates[i] == rate) {
      r = R[i];
      d = rate % 8000 == 0 ? (int64_t)1 << 30 : 0;
    }
  return r ? 8 * (((r * (16000 + 1000 * layer) * L + d) >> 31) / 8) : 0;
}

int bsac_layer_step(int rate, int previous_top) {
  switch (rate) {
    case 11025:
    case 12000:
    case 16000: return 32;
    case 22050:
    case 24000:
    case 32000: return 16;
    case 44100:
    case 48000: return (previous_top + 8) % 32 ? 12 : 8;
    default: return 64;
  }
}

int bsac_window_grouping(bsac_header* h) {
  if (h->window_sequence != EIGHT_SHORT) {
    h->num_window_groups = 1;
    h->window_group_length[0] = 1;
    return 1;
  }
  h->num_window_groups = 1;
  h->window_group_length[0] = 1;
  for (int w = 1; w < 8; w++) {
    if (h->scale_factor_grouping >> (6 - (w - 1)) & 1) {
      h->window_group_length[h->num_window_groups - 1]++;
    } else {
      h->window_group_length[h->num_window_groups++] = 1;
    }
  }
  return h->num_window_groups;
}

void bsac_make_layout(const bsac_header& h, const bsac_bands& bands, bsac_layout* layout) {
  std::memset(layout, 0, sizeof(*layout));
  const bool short_windows = h.window_sequence == EIGHT_SHORT;
  layout->num_swb = short_windows ? bands.num_swb_short : bands.num_swb_long;
  // max_sfb is a 6-bit field: never past the rate's band table.
  layout->max_sfb = h.max_sfb < layout->num_swb ? h.max_sfb : layout->num_swb;
  if (!short_windows) {
    layout->groups = 1;
    for (int b = 0; b <= layout->num_swb; b++) layout->band_end[0][b] = bands.long_end[b];
    return;
  }
  layout->groups = h.num_window_groups;
  int window = 0;
  for (int g = 0; g < h.num_window_groups; g++) {
    layout->group_offset[g] = 128 * window;
    for (int b = 0; b <= layout->num_swb; b++)
      layout->band_end[g][b] = (int16_t)(bands.short_end[b] * h.window_group_length[g]);
    window += h.window_group_length[g];
  }
}

void bsac_plan_layers(const bsac_header& h, const bsac_layout& lay, int rate, long header_end, long frame_bits,
                      bsac_plan* plan) {
  // Only the layers made here are cleared (each as it is added), not the
  // whole table.
  plan->slayer_size = plan->layers = 0;
  const int max_sfb = lay.max_sfb;
  int group_end[8] = {0};
  for (int g = 0; g < lay.groups; g++) group_end[g] = lay.band_end[g][max_sfb];

  // Layer line ranges: the small layers (the base's cbands), then layers of
  // one rate-dependent step each.
  int top[8] = {0};
  int n = 0;
  auto add_layer = [&](int g, int new_top) {
    if (n >= BSAC_MAX_LAYERS) return;
    top[g] = new_top < group_end[g] ? new_top : group_end[g];
    bsac_layer& L = plan->layer[n++];
    L = bsac_layer{};
    L.group = g;
    std::memcpy(L.top, top, sizeof(top));
  };
  if (h.window_sequence != EIGHT_SHORT) {
    int base = 32 * h.base_band < group_end[0] ? 32 * h.base_band : group_end[0];
    if (base == 0) base = 32 < group_end[0] ? 32 : group_end[0];  // at least one small layer
    for (int c = 0; c < ceil32(base); c++) add_layer(0, 32 * (c + 1) < base ? 32 * (c + 1) : base);
  } else {
    int base[8];
    for (int g = 0; g < lay.groups; g++) {
      int b = short_base_top(rate, h.base_band * h.window_group_length[g] * 4);
      base[g] = b < group_end[g] ? b : group_end[g];
    }
    for (int g = 0; g < lay.groups; g++)
      for (int c = 0; c < ceil32(base[g]); c++) add_layer(g, 32 * (c + 1) < base[g] ? 32 * (c + 1) : base[g]);
    if (n == 0) add_layer(0, 32);
  }
  plan->slayer_size = n;
  int window_group[8];
  for (int g = 0, w = 0; g < lay.groups; g++)
    for (int k = 0; k < h.window_group_length[g] && w < 8; k++) window_group[w++] = g;
  if (lay.groups == 1)
    for (int w = 0; w < 8; w++) window_group[w] = 0;
  int total = plan->slayer_size + h.top_layer;
  if (total > BSAC_MAX_LAYERS) total = BSAC_MAX_LAYERS;
  // One layer a step (add_layer raises n).
  for (int k = 0; k < total - plan->slayer_size; k++) {
    int g = window_group[k % 8];
    add_layer(g, top[g] + bsac_layer_step(rate, top[g]));
  }
  plan->layers = n;

  // Coding bands and segment ends: a segment ends where the next layer
  // reaches a new cband or another group (the last layer ends one).
  for (int l = 0; l < n; l++) {
    bsac_layer& L = plan->layer[l];
    for (int k = 0; k < lay.groups; k++) L.cbands[k] = ceil32(L.top[k]);
    if (l == n - 1) {
      L.segment_end = 1;
    } else {
      const bsac_layer& next = plan->layer[l + 1];
      L.segment_end = next.group != L.group || ceil32(next.top[next.group]) > L.cbands[next.group];
    }
  }
  // A layer covers the scalefactor bands up to the last line its segment
  // reaches (the segment's layers share its group and cband): every band of
  // a cband comes with the cband's first layer of the segment.
  int reach[BSAC_MAX_LAYERS];
  for (int l = n - 1; l >= 0; l--) {
    const bsac_layer& L = plan->layer[l];
    reach[l] = L.segment_end ? L.top[L.group] : reach[l + 1];
  }
  const int ch = h.channels;
  for (int l = 0; l < n; l++) {
    bsac_layer& L = plan->layer[l];
    const int g = L.group;
    int prev_cb = 0, prev_sfb = 0;
    if (l > 0) {
      std::memcpy(L.sfbs, plan->layer[l - 1].sfbs, sizeof(L.sfbs));
      prev_cb = plan->layer[l - 1].cbands[g];
      prev_sfb = plan->layer[l - 1].sfbs[g];
    }
    const int covered = bands_covering(lay.band_end[g], max_sfb, reach[l], prev_sfb);
    if (covered > prev_sfb) L.sfbs[g] = covered;
    long est = 0;
    for (int c = 0; c < ch; c++) {
      for (int cb = prev_cb; cb < L.cbands[g]; cb++) est += cb == 0 ? 11 : bsac_si_length[h.cband_si_type[c] & 31];
      est += (long)(h.max_sfb_si_len[c] + 5) * (L.sfbs[g] - prev_sfb);
    }
    L.estimate = est;
  }

  // Boundaries, top-down from the frame's end.
  long* P = plan->P;
  std::fill(P, P + n + 1, 0L);
  const int s = plan->slayer_size;
  P[0] = header_end;
  long top_budget = ch * bsac_layer_budget(rate, BSAC_BLOCK_LENGTH, h.top_layer);
  P[n] = frame_bits > top_budget ? frame_bits : top_budget;
  long V = P[n] - plan->layer[n - 1].estimate;
  for (int l = n - 1; l >= s; l--) {
    long cap = ch * bsac_layer_budget(rate, BSAC_BLOCK_LENGTH, l - s);
    P[l] = V < cap ? V : cap;
    V = P[l] - (l > 0 ? plan->layer[l - 1].estimate : 0);
  }
  for (int l = s - 1; l >= 1; l--) {
    P[l] = V;
    V = P[l] - plan->layer[l - 1].estimate;
  }
  if (V < header_end) {
    long shortfall = header_end - V;
    for (int l = n - 1; l >= s && shortfall > 0; l--) {
      long give = P[l + 1] - P[l] - plan->layer[l].estimate;
      if (give <= 0) continue;
      if (give > shortfall) give = shortfall;
      for (int k = 1; k <= l; k++) P[k] += give;
      shortfall -= give;
    }
  } else if (s > 1) {
    // The leftover is spread over the small layers whatever their count
    // and size; the reports about either change nothing.
    const long leftover = V - header_end;
    for (int i = 1; i < s; i++) {
      if (s < 10 || s > 13) AAC_DEBUGF("bsac_sam_decode_bsac ERROR slayer_size %d != 10, 11, 12, or 13\n", s);
      else if (leftover > 255) report_si_offset(s, leftover);
      P[i] = P[i - 1] + plan->layer[i - 1].estimate + leftover / s + (i <= leftover % s ? 1 : 0);
    }
  }
  for (int l = n - 1; l >= 1; l--)
    if (P[l] > frame_bits) P[l] = frame_bits;
  // A frame cut short of its top layer's budget (layers dropped on the way)
  // ends its last layer with the frame too: decoding the missing bits as
  // zeros would put noise into every line that layer reaches.
  if (P[n] > frame_bits) P[n] = P[n - 1] > frame_bits ? P[n - 1] : frame_bits;
  // A base layer whose side information outruns the frame leaves its lowest
  // boundaries below the header's end: those spans stay negative. Such a
  // layer copies no bits and has none to decode, and the frame's bits go to
  // the layers after it (they may run past the frame's end, reading zeros).
}

}  // namespace aac
