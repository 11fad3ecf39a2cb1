// SBR frame processing: the frame entries that the channel reconstruction
// calls, the per-channel run, the history the next frame needs and the reset.
#include <algorithm>
#include <cstring>

#include "ps.h"
#include "sbrdec.h"

namespace aac {

namespace {

// Frames are processed only with a header, usable data and tables that fit
// the arrays; the others are resampled.
int decide(SbrDecoder* sbr) {
  if (sbr->bitstream_error && sbr->reset) sbr->forced_change = 1;
  // Tables that failed their checks (the new and the previous header's
  // both) can exceed the 49-band arrays: such frames are only resampled.
  return !sbr->bitstream_error && sbr->header_count != 0 && sbr->tables_valid && sbr->M <= 48 && sbr->N_high <= 48;
}

void shift_history(SbrDecoder* sbr, int channel) {
  int32_t(*X)[64][2] = sbr->X[channel];
  const int kept = std::clamp(std::min(sbr->t_HFGen, SBR_MAX_SLOTS - sbr->qmf_slots), 0, SBR_MAX_SLOTS);
  std::memmove(X, X + sbr->qmf_slots, sizeof X[0] * (size_t)kept);
  const int from = std::clamp(sbr->t_HFGen, 0, SBR_MAX_SLOTS);
  std::memset(X + from, 0, sizeof X[0] * (size_t)(SBR_MAX_SLOTS - from));
}

// A slot's bands below top, zeros above.
void copy_bands(int32_t (*to)[2], const int32_t (*from)[2], int top) {
  top = std::min(std::max(top, 0), 64);
  std::memcpy(to, from, sizeof(int32_t[2]) * (size_t)top);
  std::memset(to + top, 0, sizeof(int32_t[2]) * (size_t)(64 - top));
}

}  // namespace

int sbr_transient_envelope(const SbrChannel* c) {
  switch (c->frame_class) {
    case FIXFIX: return -1;
    case VARFIX: return c->bs_pointer > 1 ? c->bs_pointer - 1 : -1;
    default: return c->bs_pointer == 0 ? -1 : c->L_E + 1 - c->bs_pointer;
  }
}

int sbr_run_channel(SbrDecoder* sbr, const int32_t* samples, int32_t (*out)[64][2], int channel, int process) {
  sbr->xover_offset = 0;
  int32_t(*X)[64][2] = sbr->X[channel];
  SbrChannel* c = &sbr->ch[channel];
  if (!process) {
    // Resampling only: the low 32 bands pass, the high band stays empty.
    qmf_analyse_slots(sbr, &sbr->analysis[channel], samples, X, sbr->t_HFGen, 32);
    for (int l = 0; l < sbr->qmf_slots; l++) copy_bands(out[l], X[l + sbr->t_HFAdj], 32);
    return 0;
  }
  qmf_analyse_slots(sbr, &sbr->analysis[channel], samples, X, sbr->t_HFGen, sbr->kx);
  sbr_generate_highband(sbr, X, X, channel);
  c->l_A = sbr_transient_envelope(c);
  sbr_adjust_envelope(sbr, X, channel);
  for (int l = 0; l < sbr->qmf_slots; l++) {
    int top = l < c->t_E[0] ? sbr->kx_prev + sbr->M_prev : sbr->kx + sbr->M;
    copy_bands(out[l], X[l + sbr->t_HFAdj], top);
  }
  return 0;
}

int sbr_store_frame_history(SbrDecoder* sbr, int channel) {
  SbrChannel* c = &sbr->ch[channel];
  sbr->kx_prev = sbr->kx;
  sbr->M_prev = sbr->M;
  sbr->xover_offset_prev = sbr->xover_offset;
  c->L_E_prev = c->L_E;
  if (c->L_E < 1) return 1;
  c->freq_res_prev = c->freq_res[c->L_E - 1];
  for (int k = 0; k < 49; k++) {
    c->E_prev[k] = c->E[k][c->L_E - 1];
    c->Q_prev[k] = c->Q[k][c->L_Q > 0 ? c->L_Q - 1 : 0];
    c->add_harmonic_prev[k] = c->add_harmonic[k];
  }
  c->add_harmonic_flag_prev = c->add_harmonic_flag;
  c->short_prev = c->l_A == c->L_E ? 0 : -1;
  return 0;
}

namespace {

// After a frame's synthesis: each channel's values kept for the next frame
// (when the frame was whole), its history shifted, the frame counted.
int end_frame(SbrDecoder* sbr, int channels) {
  if (sbr->header_count && !sbr->bitstream_error)
    for (int ch = 0; ch < channels; ch++)
      if (int r = sbr_store_frame_history(sbr, ch)) return r;
  for (int ch = 0; ch < channels; ch++) shift_history(sbr, ch);
  sbr->frame_counter++;
  return 0;
}

}  // namespace

int sbr_decode_frame(SbrDecoder* sbr, int32_t* samples, int downSampledSBR) {
  if (!sbr) return 1;
  if (downSampledSBR) {
    AAC_DEBUGF("sbrps sbr_decode_frame ERROR downSampledSBR %d, not implemented\n", downSampledSBR);
    return 1;
  }
  if (sbr->element_type != 0 && sbr->element_type != 3) return 1;
  int process = decide(sbr);
  int32_t(*output_matrix)[64][2] = sbr->pool->output_matrix;
  sbr->bitstream_error += sbr_run_channel(sbr, samples, output_matrix, 0, process);
  qmf_synthesise_slots(sbr, &sbr->synthesis[0], output_matrix, samples);
  return end_frame(sbr, 1);
}

int sbr_decode_paired_frame(SbrDecoder* sbr, int32_t* left, int32_t* right, int downSampledSBR) {
  if (!sbr) return 1;
  if (downSampledSBR) {
    AAC_DEBUGF("sbrps sbr_decode_paired_frame ERROR downSampledSBR %d, not implemented\n", downSampledSBR);
    return 1;
  }
  if (sbr->element_type != 1) return 1;
  int process = decide(sbr);
  int32_t(*output_matrix)[64][2] = sbr->pool->output_matrix;
  sbr->bitstream_error += sbr_run_channel(sbr, left, output_matrix, 0, process);
  qmf_synthesise_slots(sbr, &sbr->synthesis[0], output_matrix, left);
  sbr->bitstream_error += sbr_run_channel(sbr, right, output_matrix, 1, process);
  qmf_synthesise_slots(sbr, &sbr->synthesis[1], output_matrix, right);
  return end_frame(sbr, 2);
}

int sbr_decode_frame_ps(SbrDecoder* sbr, int32_t* left, int32_t* right, int downSampledSBR, int elementIndex) {
  if (!sbr) return 1;
  if (downSampledSBR) {
    AAC_DEBUGF("sbrps sbr_decode_frame_ps ERROR downSampledSBR %d, not implemented\n", downSampledSBR);
    return 1;
  }
  (void)elementIndex;
  if (sbr->element_type != 0 && sbr->element_type != 3) return 1;
  // Parametric stereo is built for 32 slots: 960-sample frames (30 slots)
  // and an element without PS state put the mono result on both channels.
  if (!sbr->ps || sbr->qmf_slots != PS_SLOTS) {
    int r = sbr_decode_frame(sbr, left, 0);
    if (r) return r;
    for (int i = 0; i < 2 * sbr->frame_length; i++) right[i] = left[i];
    return 0;
  }
  int process = decide(sbr);
  // The second synthesis bank (the record's second, unused by a single
  // channel) is made at the first PS frame.
  if (!sbr->synthesis[1].ring) {
    for (auto& w : sbr->synthesis_ring[1]) w = 0;
    sbr->synthesis[1] = QmfBank{sbr->synthesis_ring[1], 0, 64};
  }
  int32_t(*ps_left)[64][2] = sbr->pool->ps_left;
  int32_t(*ps_right)[64][2] = sbr->pool->ps_right;
  sbr->bitstream_error += sbr_run_channel(sbr, left, ps_left, 0, process);
  // Look-ahead for the hybrid analysis: the newest analysed slots of the
  // lowest five bands.
  for (int l = PS_SLOTS; l < PS_SLOTS + PS_LOOKAHEAD; l++)
    for (int k = 0; k < 5; k++) {
      ps_left[l][k][0] = sbr->X[0][sbr->t_HFAdj + l][k][0];
      ps_left[l][k][1] = sbr->X[0][sbr->t_HFAdj + l][k][1];
    }
  ps_process_frame(sbr->ps, ps_left, ps_right);
  qmf_synthesise_slots(sbr, &sbr->synthesis[0], ps_left, left);
  qmf_synthesise_slots(sbr, &sbr->synthesis[1], ps_right, right);
  return end_frame(sbr, 1);
}

void sbr_clear_state(SbrDecoder* sbr) {
  if (!sbr) return;
  for (int c = 0; c < 2; c++) {
    for (auto& w : sbr->analysis_ring[c]) w = 0;
    for (auto& w : sbr->synthesis_ring[c]) w = 0;
    for (auto& slot : sbr->X[c])
      for (auto& band : slot) band[0] = band[1] = 0;
    SbrChannel* ch = &sbr->ch[c];
    ch->smooth_index = 0;
    ch->L_E_prev = 0;
    ch->freq_res_prev = 0;
    ch->short_prev = -1;
    for (int k = 0; k < 49; k++) ch->E_prev[k] = ch->Q_prev[k] = ch->add_harmonic_prev[k] = 0;
    ch->add_harmonic_flag_prev = 0;
  }
  sbr_clear_smoothing(sbr->pool);
  sbr_header_defaults(sbr);
  sbr->forced_change = 1;
  sbr->reset = 1;
  sbr->header_count = 0;
  sbr->xover_offset_prev = sbr->M_prev = sbr->xover_offset = 0;
}

void sbr_set_bitstream_error(SbrDecoder* sbr, int error) { sbr->bitstream_error = error; }
int sbr_ps_in_use(const SbrDecoder* sbr) { return sbr->ps_in_use; }
void sbr_set_highest_line(SbrDecoder* sbr, int line) { sbr->highest_line = line; }

}  // namespace aac
