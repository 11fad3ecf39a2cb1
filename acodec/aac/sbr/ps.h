// Parametric stereo: the state one PS extension creates, its bitstream and
// the decoding that makes a left and a right QMF matrix from the mono one.
#pragma once

#include <cstdint>

#include "acodec/aac/bitreader.h"
#include "trees.h"

namespace aac {

constexpr int PS_SLOTS = 32;         // QMF slots per frame PS is built for
constexpr int PS_LOOKAHEAD = 6;      // extra low-band slots for the hybrid analysis
constexpr int PS_MAX_ENVELOPES = 5;  // 4 parsed, one more may be appended
constexpr int PS_MAX_GROUPS = 50;
constexpr int PS_MAX_SUBBANDS = 32;   // hybrid sub-bands of the 34-band layout
constexpr int PS_ALLPASS_BANDS = 23;  // QMF bands 0 to 22 are all-pass filtered

struct PsState {
  // header values, in force until the next PS header
  int enable_iid, enable_icc, enable_ext, iid_mode, icc_mode;
  int nr_iid_par, nr_ipdopd_par, nr_icc_par;
  int use34;     // 34-band configuration: iid_mode or icc_mode 2 or 5
  int ipd_mode;  // the copy of iid_mode that governs IPD/OPD
  int header_seen, data_present;
  // frame data
  int frame_class, num_env, border_position[PS_MAX_ENVELOPES];  // read value + 1
  int iid_dt[4], icc_dt[4], ipd_dt[4], opd_dt[4];
  int enable_ipdopd;
  int iid[PS_MAX_ENVELOPES][34], icc[PS_MAX_ENVELOPES][34];
  int ipd[PS_MAX_ENVELOPES][17], opd[PS_MAX_ENVELOPES][17];
  int iid_prev[34], icc_prev[34], ipd_prev[17], opd_prev[17];

  // hybrid analysis: 12 past samples of each split QMF band
  int32_t hybrid_history[5][12][2];
  int frame_length;
  int split_20[3], split_34[5];

  // decorrelation
  int64_t peak_decay[34], peak_diff[34], smooth_energy[34];
  int32_t alpha_decay, alpha_smooth;
  int allpass_limit;
  int link_delay[3];
  int32_t fract_qmf[64][2][2], fract_sub[PS_MAX_SUBBANDS][2][2];
  int fract_index;
  int32_t link_qmf[64][3][5][2], link_sub[PS_MAX_SUBBANDS][3][5][2];
  int link_index[3];
  int32_t delay[64][14][2];
  int delay_length[64], delay_index[64];

  // mixing: per group the previous h11, h12, h21, h22 (re, im), Q28
  int32_t h_prev[PS_MAX_GROUPS][4][2];
  // per parameter band the last two IPD and OPD vectors, Q31
  int32_t ipd_history[17][2][2], opd_history[17][2][2];
  int ring;

  // the working arrays of a frame
  int32_t hyb_left[PS_SLOTS][PS_MAX_SUBBANDS][2];
  int32_t hyb_right[PS_SLOTS][PS_MAX_SUBBANDS][2];
  int64_t slot_energy[PS_SLOTS][34];
  int32_t transient_ratio[PS_SLOTS][34];  // Q14
};

// Creates the state at the first PS extension (zeroed, then the defaults).
void ps_init(PsState* ps);

// One frame's PS data; header_flag receives enable_ps_header. Answers the
// bits read from enable_ps_header on.
int ps_data(PsState* ps, int* header_flag, aac_bitreader* br);

// count values with the time tree (direction 1) or the frequency tree.
void ps_huff_decode(int direction, int count, const SbrTree& time_tree, const SbrTree& frequency_tree, int* out,
                    aac_bitreader* br);

// One tree walk: the leaf's entry + 31.
int ps_huff_value(const SbrTree& tree, aac_bitreader* br);

// Maps one envelope's 20-band indices onto 34 bands in place (count 34 for
// IID and ICC, 17 for IPD and OPD).
void ps_map_20_to_34(int* indices, int count);

// Xleft: 38 slots x 64 bands (the mono matrix with 6 look-ahead slots in the
// lowest 5 bands), rewritten with the left output; Xright: 32 x 64, written.
void ps_process_frame(PsState* ps, int32_t (*Xleft)[64][2], int32_t (*Xright)[64][2]);

}  // namespace aac
