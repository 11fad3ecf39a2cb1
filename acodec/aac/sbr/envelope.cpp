// SBR envelope and noise-floor data: Huffman-coded differences along
// frequency or time, turned into absolute quantised values.
#include "sbrdec.h"
#include "trees.h"

namespace aac {

// Every tree ends in a leaf within 20 bits; a bound keeps a damaged table
// from looping.
int sbr_huff_decode(const SbrTree& tree, aac_bitreader* br) {
  // Walks from the root one bit at a time. A non-negative entry is the next node; a negative one
  // is a leaf holding its value less 64, so -64 means 0 and -61 means 3. An entry outside the
  // table ends the walk with 0.
  int node = 0;
  for (int depth = 0; depth < 32; depth++) {
    int entry = tree.nodes[node][bitreader_read(br, 1)];
    if (entry < 0) return entry + 64;
    if (entry >= tree.count) break;
    node = entry;
  }
  return 0;
}

namespace {

// In a coupled pair the second channel carries the balance between the channels instead of a
// level, with its own trees and doubled steps.
bool balance_channel(const SbrDecoder* sbr, int channel) { return channel == 1 && sbr->bs_coupling; }

}  // namespace

int sbr_envelope(SbrDecoder* sbr, int channel, aac_bitreader* br) {
  SbrChannel* c = &sbr->ch[channel];
  // A FIXFIX frame with a single envelope uses the fine resolution whatever the header says. This
  // must be settled first, as it selects the trees and the start width.
  c->amp_res = c->frame_class == FIXFIX && c->L_E == 1 ? 0 : sbr->bs_amp_res;
  bool balance = balance_channel(sbr, channel);
  const SbrTree* time_tree;
  const SbrTree* freq_tree;
  int start_bits;
  if (balance) {
    time_tree = c->amp_res ? &sbr_tree_env_bal_3_0_time : &sbr_tree_env_bal_1_5_time;
    freq_tree = c->amp_res ? &sbr_tree_env_bal_3_0_freq : &sbr_tree_env_bal_1_5_freq;
    start_bits = c->amp_res ? 5 : 6;
  } else {
    time_tree = c->amp_res ? &sbr_tree_env_3_0_time : &sbr_tree_env_1_5_time;
    freq_tree = c->amp_res ? &sbr_tree_env_3_0_freq : &sbr_tree_env_1_5_freq;
    start_bits = c->amp_res ? 6 : 7;
  }
  int shift = balance ? 1 : 0;
  for (int l = 0; l < c->L_E; l++) {
    int n = sbr->n[c->freq_res[l]];
    if (c->df_env[l] == 0) {
      c->E[0][l] = (int32_t)bitreader_read(br, (uint32_t)start_bits) << shift;
      // Leaves differences in E for sbr_envelope_delta_decode to sum. They can be negative, so
      // they are multiplied rather than shifted: a balance difference of -3 becomes -6.
      for (int k = 1; k < n; k++) c->E[k][l] = sbr_huff_decode(*freq_tree, br) * (1 << shift);
    } else {
      for (int k = 0; k < n; k++) c->E[k][l] = sbr_huff_decode(*time_tree, br) * (1 << shift);
    }
  }
  return 0;
}

int sbr_noise(SbrDecoder* sbr, int channel, aac_bitreader* br) {
  SbrChannel* c = &sbr->ch[channel];
  bool balance = balance_channel(sbr, channel);
  const SbrTree& time_tree = balance ? sbr_tree_noise_bal_3_0_time : sbr_tree_noise_3_0_time;
  // Only the time direction has noise trees of its own; differences along frequency share the
  // coarse envelope trees.
  const SbrTree& freq_tree = balance ? sbr_tree_env_bal_3_0_freq : sbr_tree_env_3_0_freq;
  int shift = balance ? 1 : 0;
  for (int l = 0; l < c->L_Q; l++) {
    if (c->df_noise[l] == 0) {
      c->Q[0][l] = (int32_t)bitreader_read(br, 5) << shift;
      for (int k = 1; k < sbr->N_Q; k++) c->Q[k][l] = sbr_huff_decode(freq_tree, br) * (1 << shift);
    } else {
      for (int k = 0; k < sbr->N_Q; k++) c->Q[k][l] = sbr_huff_decode(time_tree, br) * (1 << shift);
    }
  }
  return 0;
}

// Works in place and in rising l, since an envelope coded along time needs the one before it
// already absolute.
void sbr_envelope_delta_decode(SbrDecoder* sbr, int channel) {
  SbrChannel* c = &sbr->ch[channel];
  for (int l = 0; l < c->L_E; l++) {
    int r = c->freq_res[l];
    int n = sbr->n[r];
    if (c->df_env[l] == 0) {
      for (int k = 1; k < n; k++) {
        int32_t v = c->E[k][l] + c->E[k - 1][l];
        // The floored value feeds the next band: a start of 10 with differences -12 and 3 gives
        // 10, 0, 3, not 10, -2, 1.
        c->E[k][l] = v < 0 ? 0 : v;
      }
      continue;
    }
    // The first envelope refers to the last one of the previous frame, kept by
    // sbr_store_frame_history. ref takes a band number in that earlier envelope's resolution.
    int r_prev = l == 0 ? c->freq_res_prev : c->freq_res[l - 1];
    auto ref = [&](int k) { return l == 0 ? c->E_prev[k] : c->E[k][l - 1]; };
    if (r == r_prev) {
      for (int k = 0; k < n; k++) c->E[k][l] = wrap_add(c->E[k][l], ref(k));
    } else if (r == 0) {
      // Low resolution from high: the high band whose lower edge is the low band's.
      for (int k = 0; k < sbr->N_low; k++)
        for (int j = 0; j < sbr->N_high; j++)
          if (sbr->f_high[j] == sbr->f_low[k]) {
            c->E[k][l] = wrap_add(c->E[k][l], ref(j));
            break;
          }
    } else {
      // High resolution from low: the low band that holds the high band's lower edge.
      for (int k = 0; k < sbr->N_high; k++)
        for (int j = 0; j < sbr->N_low; j++)
          if (sbr->f_low[j] <= sbr->f_high[k] && sbr->f_high[k] < sbr->f_low[j + 1]) {
            // With low edges 10, 14, 18 and high edges 10, 12, 14, 16, the high band at 12 takes
            // low band 0.
            c->E[k][l] = wrap_add(c->E[k][l], ref(j));
            break;
          }
    }
  }
}

void sbr_noise_delta_decode(SbrDecoder* sbr, int channel) {
  SbrChannel* c = &sbr->ch[channel];
  for (int l = 0; l < c->L_Q; l++) {
    if (c->df_noise[l] == 0) {
      for (int k = 1; k < sbr->N_Q; k++) c->Q[k][l] = wrap_add(c->Q[k][l], c->Q[k - 1][l]);
    } else {
      // Noise floors have N_Q bands whatever the envelope's resolution, so the band number carries
      // over without a mapping.
      for (int k = 0; k < sbr->N_Q; k++) c->Q[k][l] = wrap_add(c->Q[k][l], l == 0 ? c->Q_prev[k] : c->Q[k][l - 1]);
    }
  }
}

}  // namespace aac
