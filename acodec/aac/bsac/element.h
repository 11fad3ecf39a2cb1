// One BSAC element: its header fields, band layout, layer plan and the
// values the layered data carries. Shared by the element decoder, the layer
// decoder and the tests' frame writer.
#pragma once

#include <cstdint>

#include "../internal.h"
#include "tables.h"

namespace aac {

constexpr int BSAC_MAX_LAYERS = 100;
constexpr int BSAC_BLOCK_LENGTH = 1024;  // lines of a frame; the layer budgets scale with it

struct bsac_tns {
  int n_filt[8], coef_res[8];
  int length[8][4], order[8][4], direction[8][4], coef_compress[8][4];
  int coef[8][4][32];  // transmitted values, sign-extended
};

struct bsac_header {
  int frame_length;                                      // bytes
  int channel_code;                                      // extension elements only
  int header_length, sba_mode, top_layer, base_snf_thr;  // base_snf_thr as read (0 to 3)
  int max_scalefactor[2];
  int base_band;
  int cband_si_type[2], base_scf_model[2], enh_scf_model[2], max_sfb_si_len[2];
  int reserved_bit;
  int window_sequence, window_shape, max_sfb, scale_factor_grouping;
  int num_window_groups, window_group_length[8];
  int pns_data_present, pns_start_sfb;
  int ms_mask_present;
  int tns_data_present[2];
  bsac_tns tns[2];
  int channels;
};

// Band layout in coding order: per window group, band ends in the group's
// interleaved lines (short band ends times the group's windows).
struct bsac_layout {
  int groups;
  int group_offset[8];  // first line of the group in the element's 1024
  int num_swb;
  int max_sfb;
  int16_t band_end[8][52];
};

struct bsac_layer {
  int group;
  int top[8];       // highest line (exclusive) of every group after this layer
  int cbands[8];    // cbands covered per group after this layer
  int sfbs[8];      // scalefactor bands covered per group after this layer
  int segment_end;  // the next layer reaches a new cband or group
  long estimate;    // side-information estimate (bits, all channels)
};

struct bsac_plan {
  int slayer_size, layers;
  bsac_layer layer[BSAC_MAX_LAYERS];
  long P[BSAC_MAX_LAYERS + 1];  // layer l spans [P[l], P[l + 1])
};

// What the layered data decodes to.
struct bsac_values {
  int32_t q[2][1024];  // in coding order (interleaved within short groups)
  int scf[2][8][52];
  int ms_used[8][52];
  int intensity[8][52];  // 0 none, 1 in phase, 2 out of phase
  int noise[2][8][52];
  int noise_mode[8][52];
  int cband_si[2][8][32];
};

int bsac_window_grouping(bsac_header* h);
void bsac_make_layout(const bsac_header& h, const bsac_bands& bands, bsac_layout* layout);
// Layer structure, estimates and boundaries; header_end and frame_bits are
// bit positions from the element's start.
void bsac_plan_layers(const bsac_header& h, const bsac_layout& layout, int sampling_rate, long header_end,
                      long frame_bits, bsac_plan* plan);
// Layer budget B_l in bits per channel at this rate and block length (0 for
// a rate without budgets).
long bsac_layer_budget(int sampling_rate, int block_length, int layer);
// Lines added per layer above the base at this rate.
int bsac_layer_step(int sampling_rate, int previous_top);

}  // namespace aac
