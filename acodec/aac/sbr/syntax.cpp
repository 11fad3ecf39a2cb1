// SBR bitstream: decoder creation, the extension payload with its header and
// reset decision, the channel element syntax and the time grid.
#include <new>

#include "sbrdec.h"

namespace aac {

// Unpacks SBR payloads into the fields of an SbrDecoder and leaves the reader at the payload's
// declared end. initSbrDec clears one slot of the pool and gives it start values; sbr_data then
// takes one payload at a time, saves the last header values, reads a new header if there is one,
// rebuilds the frequency tables when they changed and hands over to the single or pair element
// routine. Those read the grid first, because its envelope and noise-floor counts decide how many
// flags follow. A return of 1 means that the payload cannot be used.
SbrPool* sbr_pool_create() { return new (std::nothrow) SbrPool{}; }
void sbr_pool_destroy(SbrPool* pool) { delete pool; }

// Matches the fallbacks sbr_header takes when its optional groups are absent. Stop frequency and
// crossover band are not written here, so they keep what the record already holds.
void sbr_header_defaults(SbrDecoder* sbr) {
  sbr->bs_amp_res = 1;
  sbr->bs_start_freq = 5;
  sbr->bs_freq_scale = 2;
  sbr->bs_alter_scale = 1;
  sbr->bs_noise_bands = 2;
  sbr->bs_limiter_bands = 2;
  sbr->bs_limiter_gains = 2;
  sbr->bs_interpol_freq = 1;
  sbr->bs_smoothing_mode = 1;
}

namespace {

// Bits of bs_pointer by the number of relative borders.
const int pointer_bits[8] = {1, 2, 2, 3, 3, 3, 3, 4};

uint32_t read(aac_bitreader* br, int n) { return bitreader_read(br, (uint32_t)n); }

void sbr_header(SbrDecoder* sbr, aac_bitreader* br) {
  sbr->bs_amp_res = (int)read(br, 1);
  sbr->bs_start_freq = (int)read(br, 4);
  sbr->bs_stop_freq = (int)read(br, 4);
  sbr->bs_xover_band = (int)read(br, 3);
  // These two bits have no field; reading them keeps the following flags in step.
  read(br, 2);
  int extra_1 = (int)read(br, 1);
  int extra_2 = (int)read(br, 1);
  // An absent group means the default values, not those of the last header. A header without it
  // can therefore change the frequency scale and cause a reset in sbr_data.
  if (extra_1) {
    sbr->bs_freq_scale = (int)read(br, 2);
    sbr->bs_alter_scale = (int)read(br, 1);
    sbr->bs_noise_bands = (int)read(br, 2);
  } else {
    sbr->bs_freq_scale = 2;
    sbr->bs_alter_scale = 1;
    sbr->bs_noise_bands = 2;
  }
  if (extra_2) {
    sbr->bs_limiter_bands = (int)read(br, 2);
    sbr->bs_limiter_gains = (int)read(br, 2);
    sbr->bs_interpol_freq = (int)read(br, 1);
    sbr->bs_smoothing_mode = (int)read(br, 1);
  } else {
    sbr->bs_limiter_bands = 2;
    sbr->bs_limiter_gains = 2;
    sbr->bs_interpol_freq = 1;
    sbr->bs_smoothing_mode = 1;
  }
}

// Rebuilds the tables from the prev_ copies that sbr_data takes before it reads a header. A
// nonzero return is treated by the callers as failure.
int tables_from_previous(SbrDecoder* sbr) {
  return sbr_frequency_tables(sbr, sbr->prev_start_freq, sbr->prev_stop_freq, sbr->prev_freq_scale,
                              sbr->prev_alter_scale, sbr->prev_xover_band);
}

// Extended data of an element: extensions until fewer than 8 bits remain.
int extended_data(SbrDecoder* sbr, aac_bitreader* br, bool single) {
  if (!read(br, 1)) return 0;
  int size = (int)read(br, 4);
  // A size of 15 is an escape that adds another 8 bits: 15 followed by 3 gives 18 bytes, so 144
  // bits. The largest size is 15 + 255 = 270 bytes.
  if (size == 15) size += (int)read(br, 8);
  int num_bits_left = 8 * size;
  bool ps_seen = false;
  while (num_bits_left >= 8) {
    int id = (int)read(br, 2);
    // A second parametric-stereo block in a single-channel element is skipped.
    if (single && id == 2 && ps_seen) id = 3;
    if (id == 2) ps_seen = true;
    int used = sbr_extension(sbr, id, num_bits_left, br);
    // The 2 id bits come on top of what sbr_extension reports as used. An extension that claims
    // more than the remainder fails the whole element.
    if (num_bits_left < used + 2) return 1;
    num_bits_left -= used + 2;
  }
  // At most 7 bits are left here, too few for another extension; they are passed over as fill.
  if (num_bits_left > 0) bitreader_skip(br, (uint32_t)num_bits_left);
  return 0;
}

// Copies what the later reading steps and the envelope timing need. The raw border fields
// (abs_bord_*, num_rel_*, rel_*) of the target stay as they are.
void copy_grid(SbrChannel* to, const SbrChannel* from) {
  to->frame_class = from->frame_class;
  to->bs_pointer = from->bs_pointer;
  to->L_E = from->L_E;
  to->L_Q = from->L_Q;
  for (int i = 0; i < 6; i++) {
    to->freq_res[i] = from->freq_res[i];
    to->t_E[i] = from->t_E[i];
  }
  for (int i = 0; i < 3; i++) to->t_Q[i] = from->t_Q[i];
}

// One channel's envelopes then noise floors, each read and delta decoded.
int envelope_and_noise(SbrDecoder* sbr, int channel, aac_bitreader* br) {
  if (sbr_envelope(sbr, channel, br)) return 1;
  sbr_envelope_delta_decode(sbr, channel);
  if (sbr_noise(sbr, channel, br)) return 1;
  sbr_noise_delta_decode(sbr, channel);
  return 0;
}

}  // namespace

// The record stays owned by the pool and must not be deleted by the caller. A second call with the
// same index wipes all state of that element.
SbrDecoder* initSbrDec(SbrPool* pool, int frame_length, int element_id, int sample_rate, int downSampledSBR,
                       int element_index) {
  if (!pool || element_index < 0 || element_index > 7) return nullptr;
  SbrDecoder* sbr = &pool->element[element_index];
  *sbr = SbrDecoder{};
  sbr->pool = pool;
  if (downSampledSBR) AAC_DEBUGF("sbrps initSbrDec ERROR downSampledSBR %d, not implemented\n", downSampledSBR);
  sbr->down_sampled = downSampledSBR;
  sbr->sample_rate = sample_rate;
  sbr->element_type = element_id;
  sbr->frame_length = frame_length;
  // One slot covers 32 core samples: 32 x 32 = 1024 and 30 x 32 = 960. A time slot of the grid is
  // two QMF slots, hence 16 and 15 below.
  sbr->qmf_slots = frame_length == 960 ? 30 : 32;
  sbr->time_slots = frame_length == 960 ? 15 : 16;
  sbr->t_HFGen = 8;
  sbr->t_HFAdj = 2;
  sbr->reset = 1;
  sbr->header_count = 0;
  // Makes the first sbr_data count as a reset even if its header equals the defaults. While
  // header_count is 0 no element syntax is read at all.
  sbr->forced_change = 1;
  sbr_header_defaults(sbr);  // bs_stop_freq and bs_xover_band stay 0
  sbr->ch[0].short_prev = sbr->ch[1].short_prev = -1;
  int channels = element_id == 1 ? 2 : 1;
  int synthesis_words = downSampledSBR ? 640 : 1280;
  for (int c = 0; c < channels; c++) {
    // The banks point into rings inside the same record, so copying an SbrDecoder by value would
    // leave the copy working on the original's rings.
    sbr->analysis[c] = QmfBank{sbr->analysis_ring[c], 0, 32};
    sbr->synthesis[c] = QmfBank{sbr->synthesis_ring[c], 0, downSampledSBR ? 32 : 64};
    (void)synthesis_words;
  }
  return sbr;
}

int sbr_data(SbrDecoder* sbr, int count, aac_bitreader* br) {
  // Must come before the header is read: the copies serve both to detect a change and to go back
  // to the old tables.
  sbr->prev_start_freq = sbr->bs_start_freq;
  sbr->prev_stop_freq = sbr->bs_stop_freq;
  sbr->prev_xover_band = sbr->bs_xover_band;
  sbr->prev_freq_scale = sbr->bs_freq_scale;
  sbr->prev_alter_scale = sbr->bs_alter_scale;
  sbr->prev_noise_bands = sbr->bs_noise_bands;
  // Taken before the type bits, so those 4 bits are part of count: with count 10 the payload ends
  // 80 bits from here, 76 after the type.
  uint64_t start = bitreader_bits_used(br);
  // Stays 1 if no header has been seen yet; the payload is then skipped and reported as unusable.
  int result = 1;
  int type = (int)read(br, 4);
  // Type 14 has 10 more bits ahead of the header flag; they are read to stay in step and their
  // value is dropped.
  if (type == 14) read(br, 10);
  if (read(br, 1)) {
    sbr->header_count++;
    sbr_header(sbr, br);
  }
  // Only values that shape the frequency tables count. A change of limiter, smoothing or amplitude
  // resolution takes effect without a reset.
  sbr->reset = sbr->forced_change || sbr->bs_start_freq != sbr->prev_start_freq ||
               sbr->bs_stop_freq != sbr->prev_stop_freq || sbr->bs_xover_band != sbr->prev_xover_band ||
               sbr->bs_freq_scale != sbr->prev_freq_scale || sbr->bs_alter_scale != sbr->prev_alter_scale ||
               sbr->bs_noise_bands != sbr->prev_noise_bands;
  sbr->forced_change = 0;
  if (sbr->header_count != 0) {
    if (sbr->reset) {
      // Tables that cannot be built from the new header fall back to the previous values; the flag
      // drops to 0 only if that fails too.
      sbr->tables_valid = 1;
      if (sbr_frequency_tables(sbr, sbr->bs_start_freq, sbr->bs_stop_freq, sbr->bs_freq_scale, sbr->bs_alter_scale,
                               sbr->bs_xover_band) &&
          tables_from_previous(sbr))
        sbr->tables_valid = 0;
    }
    if (sbr->element_type == 0) result = sbr_single_channel_element(sbr, br);
    else if (sbr->element_type == 1) result = sbr_channel_pair_element(sbr, br);
    else result = 0;
    // The element failed after the tables were changed, so the previous tables are put back.
    if (result == 1 && sbr->reset && tables_from_previous(sbr)) sbr->tables_valid = 0;
  }
  uint64_t end = start + 8 * (uint64_t)count;
  uint64_t now = bitreader_bits_used(br);
  if (now > end) {
    // Overrun: back to the declared end of the payload.
    bitreader_seek(br, end);
    sbr->ps_in_use = 0;
    result = 1;
  } else if (now < end) {
    bitreader_skip(br, (uint32_t)(end - now));
  }
  return result;
}

// Parses into locals and writes the channel only after the border checks pass, so a refused grid
// leaves the previous one in place. Borders are read in time slots and stored in QMF slots, twice
// as many.
int sbr_grid(SbrDecoder* sbr, int channel, aac_bitreader* br) {
  SbrChannel* c = &sbr->ch[channel];
  int saved_class = c->frame_class, saved_L_E = c->L_E, saved_L_Q = c->L_Q;
  int frame_class = (int)read(br, 2);
  int numTimeSlots = sbr->time_slots;
  int count = 1, lead = 0, trail = numTimeSlots, pointer = 0;
  int rel0[4] = {0}, rel1[4] = {0}, n0 = 0, n1 = 0;
  int freq_res[6] = {0};
  switch (frame_class) {
    case FIXFIX: {
      int tmp = (int)read(br, 2);
      // Gives 1, 2, 4 or 8; the 8 ends up as 4 envelopes through the two caps.
      count = 1 << tmp;
      if (count > 5) count = 5;
      int r = (int)read(br, 1);
      for (int i = 0; i < 6; i++) freq_res[i] = r;
      break;
    }
    case FIXVAR: {
      trail = numTimeSlots + (int)read(br, 2);
      n1 = (int)read(br, 2);
      // Two bits give a distance of 2, 4, 6 or 8 time slots between neighbouring borders.
      for (int i = 0; i < n1; i++) rel1[i] = 2 * (int)read(br, 2) + 2;
      pointer = (int)read(br, pointer_bits[n1]);
      count = n1 + 1;
      // The resolution bits come last envelope first here: with three envelopes they fill entries
      // 2, 1, 0.
      for (int i = 0; i < count; i++) freq_res[count - 1 - i] = (int)read(br, 1);
      break;
    }
    case VARFIX: {
      lead = (int)read(br, 2);
      n0 = (int)read(br, 2);
      for (int i = 0; i < n0; i++) rel0[i] = 2 * (int)read(br, 2) + 2;
      pointer = (int)read(br, pointer_bits[n0]);
      count = n0 + 1;
      for (int i = 0; i < count; i++) freq_res[i] = (int)read(br, 1);
      break;
    }
    default: {
      lead = (int)read(br, 2);
      trail = numTimeSlots + (int)read(br, 2);
      n0 = (int)read(br, 2);
      n1 = (int)read(br, 2);
      count = n0 + n1 + 1;
      if (count > 5) count = 5;
      for (int i = 0; i < n0; i++) rel0[i] = 2 * (int)read(br, 2) + 2;
      for (int i = 0; i < n1; i++) rel1[i] = 2 * (int)read(br, 2) + 2;
      // The width follows the uncapped number of relative borders, at most 3 + 3 = 6, as that is
      // what the bitstream is laid out by.
      pointer = (int)read(br, pointer_bits[n0 + n1]);
      for (int i = 0; i < count; i++) freq_res[i] = (int)read(br, 1);
      break;
    }
  }
  int L_E = count > (frame_class == VARVAR ? 5 : 4) ? (frame_class == VARVAR ? 5 : 4) : count;
  int L_Q = L_E == 1 ? 1 : 2;
  int t_E[6] = {0};
  t_E[0] = SBR_RATE * lead;
  t_E[L_E] = SBR_RATE * trail;
  // With 32 slots this is 32 + 8 - 2 = 38, the latest slot a border counted from the start may
  // have.
  int limit = sbr->qmf_slots + sbr->t_HFGen - sbr->t_HFAdj;
  bool ok = true;
  if (frame_class == FIXFIX) {
    // Integer division leaves the remainder to the last envelope: 15 time slots in four envelopes
    // give borders 0, 6, 12, 18 and 30.
    if (L_E == 2) t_E[1] = SBR_RATE * (numTimeSlots >> 1);
    if (L_E == 4)
      for (int l = 1; l < 4; l++) t_E[l] = SBR_RATE * l * (numTimeSlots >> 2);
  } else {
    // Borders going up from the leading border, then down from the trailing one.
    int up = frame_class == VARFIX ? L_E - 1 : frame_class == VARVAR ? n0 : 0;
    if (up > L_E - 1) up = L_E - 1;
    int b = lead;
    for (int l = 1; l <= up; l++) {
      b += rel0[l - 1];
      if (SBR_RATE * b > limit) ok = false;
      t_E[l] = SBR_RATE * b;
    }
    b = trail;
    // For FIXVAR with trail 17 and distances 4 and 2, b goes 17, 13, 11, so the borders t_E[3],
    // t_E[2], t_E[1] are 34, 26 and 22.
    for (int l = L_E - 1, i = 0; l > up && i < 4; l--, i++) {
      if (b < rel1[i]) ok = false;
      b -= rel1[i];
      t_E[l] = SBR_RATE * b;
    }
  }
  if (!ok) {
    c->frame_class = saved_class;
    c->L_E = saved_L_E;
    c->L_Q = saved_L_Q;
    return 1;
  }
  int t_Q[3];
  t_Q[0] = t_E[0];
  if (L_E == 1) {
    t_Q[1] = t_E[1];
    t_Q[2] = 0;
  } else {
    // The index of the envelope border that splits the two noise floors. With three envelopes in
    // FIXVAR, pointer 0 or 1 gives border 2, pointer 2 gives 2 and pointer 3 gives 1.
    int middle;
    if (frame_class == FIXFIX) middle = L_E / 2;
    else if (frame_class == VARFIX) middle = pointer == 0 ? 1 : pointer == 1 ? L_E - 1 : pointer - 1;
    else middle = pointer <= 1 ? L_E - 1 : L_E + 1 - pointer;
    // A pointer outside the standard's range takes the nearest border
    // inside the grid.
    if (middle < 0) middle = 0;
    if (middle > L_E) middle = L_E;
    t_Q[1] = t_E[middle];
    t_Q[2] = t_E[L_E];
  }
  c->frame_class = frame_class;
  c->bs_pointer = pointer;
  c->abs_bord_lead = lead;
  c->abs_bord_trail = trail;
  c->num_rel_0 = n0;
  c->num_rel_1 = n1;
  for (int i = 0; i < 4; i++) {
    c->rel_0[i] = rel0[i];
    c->rel_1[i] = rel1[i];
  }
  c->L_E = L_E;
  c->L_Q = L_Q;
  for (int i = 0; i < 6; i++) {
    c->freq_res[i] = freq_res[i];
    c->t_E[i] = t_E[i];
  }
  for (int i = 0; i < 3; i++) c->t_Q[i] = t_Q[i];
  return 0;
}

// Needs L_E and L_Q of this frame, so the channel's grid must have been read or copied before.
void sbr_dtdf(SbrDecoder* sbr, int channel, aac_bitreader* br) {
  SbrChannel* c = &sbr->ch[channel];
  for (int l = 0; l < c->L_E; l++) c->df_env[l] = (int)read(br, 1);
  for (int l = 0; l < c->L_Q; l++) c->df_noise[l] = (int)read(br, 1);
}

void sbr_invf(SbrDecoder* sbr, int channel, aac_bitreader* br) {
  SbrChannel* c = &sbr->ch[channel];
  // N_Q comes from the frequency tables, which must therefore be current. Modes of bands above it
  // keep their old values.
  for (int q = 0; q < sbr->N_Q && q < 5; q++) c->invf_mode[q] = (int)read(br, 2);
}

void sbr_sinusoidal_coding(SbrDecoder* sbr, int channel, aac_bitreader* br) {
  SbrChannel* c = &sbr->ch[channel];
  for (int k = 0; k < sbr->N_high && k < 64; k++) c->add_harmonic[k] = (int)read(br, 1);
}

int sbr_single_channel_element(SbrDecoder* sbr, aac_bitreader* br) {
  if (read(br, 1)) read(br, 4);
  if (sbr_grid(sbr, 0, br)) return 1;
  sbr_dtdf(sbr, 0, br);
  sbr_invf(sbr, 0, br);
  if (envelope_and_noise(sbr, 0, br)) return 1;
  SbrChannel* c = &sbr->ch[0];
  // Cleared first because the list is read only if the flag is set; otherwise the last frame's
  // harmonics would remain.
  for (int k = 0; k < 64; k++) c->add_harmonic[k] = 0;
  c->add_harmonic_flag = (int)read(br, 1);
  if (c->add_harmonic_flag) sbr_sinusoidal_coding(sbr, 0, br);
  return extended_data(sbr, br, true);
}

int sbr_channel_pair_element(SbrDecoder* sbr, aac_bitreader* br) {
  if (read(br, 1)) read(br, 8);
  sbr->bs_coupling = (int)read(br, 1);
  SbrChannel* c0 = &sbr->ch[0];
  SbrChannel* c1 = &sbr->ch[1];
  if (sbr->bs_coupling) {
    if (sbr_grid(sbr, 0, br)) return 1;
    // Coupled channels share one grid. The copy has to precede sbr_dtdf for channel 1, which loops
    // over that channel's own counts.
    copy_grid(c1, c0);
    sbr_dtdf(sbr, 0, br);
    sbr_dtdf(sbr, 1, br);
    sbr_invf(sbr, 0, br);
    for (int q = 0; q < 5; q++) c1->invf_mode[q] = c0->invf_mode[q];
    if (envelope_and_noise(sbr, 0, br) || envelope_and_noise(sbr, 1, br)) return 1;
  } else {
    // If the second grid is refused, the first channel returns to its old grid, so both still
    // describe the same earlier frame.
    SbrChannel saved = *c0;
    if (sbr_grid(sbr, 0, br)) return 1;
    if (sbr_grid(sbr, 1, br)) {
      copy_grid(c0, &saved);
      return 1;
    }
    sbr_dtdf(sbr, 0, br);
    sbr_dtdf(sbr, 1, br);
    sbr_invf(sbr, 0, br);
    sbr_invf(sbr, 1, br);
    // Without coupling both channels' envelopes come before either noise floor; the coupled branch
    // has envelopes and noise of channel 0, then those of channel 1.
    for (int ch = 0; ch < 2; ch++) {
      if (sbr_envelope(sbr, ch, br)) return 1;
      sbr_envelope_delta_decode(sbr, ch);
    }
    for (int ch = 0; ch < 2; ch++) {
      if (sbr_noise(sbr, ch, br)) return 1;
      sbr_noise_delta_decode(sbr, ch);
    }
  }
  for (int k = 0; k < 64; k++) c0->add_harmonic[k] = c1->add_harmonic[k] = 0;
  for (int ch = 0; ch < 2; ch++) {
    sbr->ch[ch].add_harmonic_flag = (int)read(br, 1);
    if (sbr->ch[ch].add_harmonic_flag) sbr_sinusoidal_coding(sbr, ch, br);
  }
  return extended_data(sbr, br, false);
}

}  // namespace aac
