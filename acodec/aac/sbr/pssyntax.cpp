// Parametric-stereo bitstream: the SBR extension that carries it, the state
// it creates, and one frame's PS data read as raw Huffman values.
#include "ps.h"
#include "pstables.h"
#include "sbrdec.h"

namespace aac {

namespace {

const int nr_par[8] = {10, 20, 34, 10, 20, 34, 0, 0};
const int nr_ipdopd[8] = {5, 11, 17, 5, 11, 17, 0, 0};
const int num_env_table[2][4] = {{0, 1, 2, 4}, {1, 2, 3, 4}};

uint32_t read(aac_bitreader* br, int n) { return bitreader_read(br, (uint32_t)n); }

}  // namespace

void ps_init(PsState* ps) {
  *ps = PsState{};
  ps->frame_length = PS_SLOTS;
  const int s20[3] = {8, 2, 2}, s34[5] = {12, 8, 4, 4, 4};
  for (int i = 0; i < 3; i++) ps->split_20[i] = s20[i];
  for (int i = 0; i < 5; i++) ps->split_34[i] = s34[i];
  ps->allpass_limit = PS_ALLPASS_BANDS - 1;
  ps->link_delay[0] = 3;
  ps->link_delay[1] = 4;
  ps->link_delay[2] = 5;
  for (int k = 0; k < 64; k++) ps->delay_length[k] = k < 35 ? 14 : 1;
  ps->alpha_decay = 0x6209F096;
  ps->alpha_smooth = 0x20000000;
  for (auto& h : ps->h_prev) {
    h[0][0] = 1;  // Re h11
    h[1][1] = 1;  // Im h12
  }
  // The phase histories start at phase 0 (the unit vector), as an index
  // history of zeros means.
  for (int b = 0; b < 17; b++)
    for (int r = 0; r < 2; r++) {
      ps->ipd_history[b][r][0] = ps->opd_history[b][r][0] = 0x7FFFFFFF;
      ps->ipd_history[b][r][1] = ps->opd_history[b][r][1] = 0;
    }
}

// The SBR trees' walk: PS leaves hold value - 31 where SBR ones hold
// value - 64.
int ps_huff_value(const SbrTree& tree, aac_bitreader* br) { return sbr_huff_decode(tree, br) - (64 - 31); }

void ps_huff_decode(int direction, int count, const SbrTree& time_tree, const SbrTree& frequency_tree, int* out,
                    aac_bitreader* br) {
  const SbrTree& tree = direction ? time_tree : frequency_tree;
  if (!direction && count < 1) count = 1;
  for (int i = 0; i < count; i++) out[i] = ps_huff_value(tree, br);
}

int ps_data(PsState* ps, int* header_flag, aac_bitreader* br) {
  uint64_t start = bitreader_bits_used(br);
  int header = (int)read(br, 1);
  *header_flag = header;
  if (header) {
    ps->header_seen = 1;
    ps->use34 = 0;
    ps->enable_iid = (int)read(br, 1);
    if (ps->enable_iid) {
      ps->iid_mode = (int)read(br, 3);
      ps->nr_iid_par = nr_par[ps->iid_mode];
      ps->nr_ipdopd_par = nr_ipdopd[ps->iid_mode];
      ps->ipd_mode = ps->iid_mode;
      if (ps->iid_mode == 2 || ps->iid_mode == 5) ps->use34 = 1;
    }
    ps->enable_icc = (int)read(br, 1);
    if (ps->enable_icc) {
      ps->icc_mode = (int)read(br, 3);
      ps->nr_icc_par = nr_par[ps->icc_mode];
      if (ps->icc_mode == 2 || ps->icc_mode == 5) ps->use34 = 1;
    }
    ps->enable_ext = (int)read(br, 1);
  }
  if (!ps->header_seen) {
    ps->data_present = 0;
    return 1;
  }
  ps->frame_class = (int)read(br, 1);
  ps->num_env = num_env_table[ps->frame_class][read(br, 2)];
  if (ps->frame_class)
    for (int e = 0; e < ps->num_env; e++) ps->border_position[e] = (int)read(br, 5) + 1;
  if (ps->enable_iid) {
    bool fine = ps->iid_mode >= 3;
    for (int e = 0; e < ps->num_env; e++) {
      ps->iid_dt[e] = (int)read(br, 1);
      ps_huff_decode(ps->iid_dt[e], ps->nr_iid_par, fine ? ps_tree_iid_fine_time : ps_tree_iid_coarse_time,
                     fine ? ps_tree_iid_fine_freq : ps_tree_iid_coarse_freq, ps->iid[e], br);
    }
  }
  if (ps->enable_icc)
    for (int e = 0; e < ps->num_env; e++) {
      ps->icc_dt[e] = (int)read(br, 1);
      ps_huff_decode(ps->icc_dt[e], ps->nr_icc_par, ps_tree_icc_time, ps_tree_icc_freq, ps->icc[e], br);
    }
  // Phase parameters come only in an extension of this frame.
  ps->enable_ipdopd = 0;
  if (ps->enable_ext) {
    int size = (int)read(br, 4);
    if (size == 15) size += (int)read(br, 8);
    uint64_t ext_start = bitreader_bits_used(br);
    int64_t num_bits_left = 8 * size;
    while (num_bits_left >= 8) {
      int id = (int)read(br, 2);
      num_bits_left -= 2;
      if (id != 0) continue;
      uint64_t at = bitreader_bits_used(br);
      ps->enable_ipdopd = (int)read(br, 1);
      if (ps->enable_ipdopd)
        for (int e = 0; e < ps->num_env; e++) {
          ps->ipd_dt[e] = (int)read(br, 1);
          ps_huff_decode(ps->ipd_dt[e], ps->nr_ipdopd_par, ps_tree_ipd_time, ps_tree_ipd_freq, ps->ipd[e], br);
          ps->opd_dt[e] = (int)read(br, 1);
          ps_huff_decode(ps->opd_dt[e], ps->nr_ipdopd_par, ps_tree_opd_time, ps_tree_opd_freq, ps->opd[e], br);
        }
      read(br, 1);  // reserved
      num_bits_left -= (int64_t)(bitreader_bits_used(br) - at);
    }
    if (num_bits_left > 0) bitreader_skip(br, (uint32_t)num_bits_left);
    if (num_bits_left < 0) {
      // The phase block ran past the declared size: its values are not
      // trusted, and the reader goes back to the declared end.
      ps->enable_ipdopd = 0;
      bitreader_seek(br, ext_start + 8 * (uint64_t)size);
    }
  }
  ps->data_present = 1;
  return (int)(bitreader_bits_used(br) - start);
}

int sbr_extension(SbrDecoder* sbr, int bs_extension_id, int num_bits_left, aac_bitreader* br) {
  if (bs_extension_id == 2) {
    // One state for the whole decoder, attached to the SBR decoder that
    // reads the first PS extension.
    if (!sbr->ps) {
      ps_init(&sbr->pool->ps);
      sbr->ps = &sbr->pool->ps;
    }
    int header = 0;
    int used = ps_data(sbr->ps, &header, br);
    if (header) sbr->ps_in_use = 1;
    return used;
  }
  int skip = num_bits_left - 2;
  if (skip > 0) bitreader_skip(br, (uint32_t)skip);
  return skip > 0 ? skip : 0;
}

}  // namespace aac
