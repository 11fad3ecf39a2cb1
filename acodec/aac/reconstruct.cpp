// Channel element reconstruction: spectral tools in their fixed order,
// long-term prediction, TNS, dynamic range control, the filterbank and the
// LTP history.
#include "internal.h"
#include "sbr/sbr.h"

namespace aac {

namespace {

// Prediction gains in Q14, from 0.571 (9352 / 16384) to 1.370. A 16-bit history sample times the
// largest gain stays below 2^31 (32768 * 22438 = 735248384), so the product in
// long_term_prediction fits int32_t.
const int32_t ltp_coef_table[8] = {9352, 11413, 13320, 14931, 16137, 17496, 19572, 22438};

bool is_ltp_type(int type) { return type == OT_LTP || type == OT_ER_LTP || type == OT_ER_LD; }

bool sbr_expected(const aac_lore* lore) {
  return lore->sbr_enabled && (lore->sbrPresentFlag == 1 || lore->implicit_sbr_upsampling);
}

// Clears a channel's buffers for a new element set-up.
void set_up_channel(aac_lore* lore, int ch, int time_length) {
  // Runs while element_ready is clear. Only the time buffer grows with SBR; the overlap, the
  // predictor state (six words a line) and the LTP history (four frames) follow the core frame
  // length.
  int fl = lore->frame_length;
  if (lore->audioObjectType == OT_MAIN) std::memset(lore->predictor_state[ch], 0, sizeof(int32_t) * 6 * (size_t)fl);
  if (is_ltp_type(lore->audioObjectType)) std::memset(lore->ltp_history[ch], 0, sizeof(int32_t) * 4 * (size_t)fl);
  std::memset(lore->channel_time[ch], 0, sizeof(int32_t) * (size_t)time_length);
  std::memset(lore->channel_overlap[ch], 0, sizeof(int32_t) * (size_t)fl);
}

// Checks the frame length and gives the time length of the element's
// channels; 0 on failure (after the message).
int element_time_length(aac_lore* lore, const char* message) {
  if (lore->frame_length > 1024) {
    AAC_DEBUGF(message, lore->frame_length, 1024);
    return 0;
  }
  // SBR doubles the sampling rate, so a 1024-line frame needs 2048 time samples. A frame length of
  // zero also comes out as 0, which the callers take for failure.
  int length = sbr_expected(lore) ? 2 * lore->frame_length : lore->frame_length;
  if (length > 2048) {
    AAC_DEBUGF(message, length, 1024);
    return 0;
  }
  return length;
}

// Builds 2N predicted time samples from the history, transforms them with the current frame's
// window and adds the result in the bands flagged by ltp_long_used. The lag must already be
// settled by update_lag, and previous_window_shape must still hold the last frame's shape.
void long_term_prediction(aac_lore* lore, aac_ics* ics, aac_ltp* ltp, int ch, int32_t* spectrum) {
  if (ics->window_sequence == EIGHT_SHORT || !ltp->ltp_data_present) return;
  int N = lore->frame_length;
  const int32_t* history = lore->ltp_history[ch];
  int32_t coef = ltp_coef_table[ltp->ltp_coef & 7];
  int32_t* x = lore->ltp_time;
  for (int i = 0; i < 2 * N; i++) {
    // A lag beyond the history (possible with 960- and 480-line frames)
    // reads zeros.
    int at = i + 2 * N - ltp->ltp_lag;
    // History holds time samples shifted right by 14, and the Q14 gain brings them back to the
    // scale of channel_time. With N = 1024 and a lag of 1500, x[0] reads history[548] and x[2047]
    // reads history[2595].
    x[i] = at >= 0 && at < 4 * N ? history[at] * coef : 0;
  }
  int32_t* estimate = lore->ltp_spectrum;
  filterbank_analysis_ltp(lore->filters, ics->window_sequence, ics->window_shape, lore->previous_window_shape[ch], x,
                          estimate, lore->audioObjectType, N);
  if (ics->tns_data_present) AAC_DEBUG("window ltp_prediction unexpected tns_data_present error\n");
  for (int k = 0; k < ltp->ltp_band_count && k < ics->num_swb; k++) {
    if (!ltp->ltp_long_used[k]) continue;
    int end = ics->swb_offset[k + 1] < ics->window_line_count ? ics->swb_offset[k + 1] : ics->window_line_count;
    for (int i = ics->swb_offset[k]; i < end; i++) spectrum[i] = wrap_add(spectrum[i], estimate[i]);
  }
}

// In the low-delay type a frame may leave the lag out, and the last one sent for the channel then
// holds. Other types keep the lag as parsed.
void update_lag(aac_lore* lore, aac_ltp* ltp, int ch) {
  if (lore->audioObjectType != OT_ER_LD) return;
  if (ltp->ltp_data_present && ltp->ltp_lag_update) lore->last_ltp_lag[ch] = ltp->ltp_lag;
  ltp->ltp_lag = lore->last_ltp_lag[ch];
}

// History samples are rounded to 16 bits: a truncated history biases every
// estimate by half a unit, and the bias feeds back through the prediction.
inline int32_t to_pcm16(int32_t v) {
  // The limits come before the rounding add, which could overflow near the top of int32_t. The
  // upper limit allows for the rounding: 2^29 - 8193 still gives 32767, while 2^29 - 8192 would
  // give 32768. At the low end of the scale 8191 gives 0 and 8192 gives 1.
  if (v < -(1 << 29)) return -32768;
  if (v < (1 << 29) - 8192) return (v + 8192) >> 14;
  return 32767;
}

// Must run after the synthesis and before run_sbr, which writes its doubled-rate output over
// channel_time; the prediction works on core-rate samples.
void update_ltp_history(aac_lore* lore, int ch) {
  int type = lore->audioObjectType;
  if (!is_ltp_type(type)) return;
  int N = lore->frame_length;
  int32_t* h = lore->ltp_history[ch];
  const int32_t* time = lore->channel_time[ch];
  const int32_t* overlap = lore->channel_overlap[ch];
  for (int i = 0; i < N; i++) {
    // A single pass in place works because each sample moves down from N + i before that slot is
    // overwritten.
    h[i] = h[N + i];
    if (type == OT_ER_LD) {
      h[N + i] = h[2 * N + i];
      h[2 * N + i] = to_pcm16(time[i]);
      h[3 * N + i] = to_pcm16(overlap[i]);
    } else {
      // These types keep one older frame, the newest output and the overlap. The fourth quarter is
      // not written here and keeps the zeros of set_up_channel, so short lags run into them: with
      // N = 1024 and a lag of 500, from i = 1524 on.
      h[N + i] = to_pcm16(time[i]);
      h[2 * N + i] = to_pcm16(overlap[i]);
    }
  }
}

// Hands the element's time samples to its SBR decoder, created on first use;
// a positive result of the decoder is the element's.
int run_sbr(aac_lore* lore, const aac_ics* ics, int e, int32_t* first, int32_t* second) {
  // Without SBR the core samples are already the result, hence 0. SBR expected but inactive, or
  // without a decoder, is a failure, since the doubled-rate samples would be missing.
  if (!sbr_expected(lore)) return 0;
  if (!lore->element_sbr_active[e]) return 1;
  SbrDecoder* sbr = element_sbr(lore, e);
  if (!sbr) return 1;
  // The line passed on is the lower edge of the last coded band, or of band 0 when max_sfb is 0 or
  // 1. A short window has an eighth of the frame's lines, so its offset is scaled up: 112 becomes
  // 896.
  int sfb = ics->max_sfb - 1 > 0 ? ics->max_sfb - 1 : 0;
  int line = ics->swb_offset[sfb] < ics->window_line_count ? ics->swb_offset[sfb] : ics->window_line_count;
  sbr_set_highest_line(sbr, ics->window_sequence == EIGHT_SHORT ? 8 * line : line);
  int r;
  // A pair carries two coded channels. With parametric stereo only first is input, and second
  // receives the other half of the stereo output.
  if (lore->element_syntax_id[e] == ID_CPE) r = sbr_decode_paired_frame(sbr, first, second, lore->downSampledSBR);
  else if (lore->element_ps_active[e]) r = sbr_decode_frame_ps(sbr, first, second, lore->downSampledSBR, e);
  else r = sbr_decode_frame(sbr, first, lore->downSampledSBR);
  return r > 0 ? r : 0;
}

void apply_channel_drc(aac_lore* lore, int ch, int32_t* spectrum) {
  aac_drc_info* drc = lore->drc;
  // The exclusion mask counts only when the stream sent one; otherwise present data applies to
  // every channel.
  if (drc->present && (!drc->excluded_chns_present || !drc->exclude_mask[ch])) apply_drc(drc, spectrum);
}

}  // namespace

int setup_for_single_channel(aac_lore* lore, int32_t* quant, aac_ics* ics, aac_element* element) {
  int ch = element->channel;
  int e = lore->frame_element_count;
  if (lore->downmix_active && (lore->active_downmix_type & 0x10) && ch > 2) return 0;
  // With parametric stereo a single coded channel yields two output channels, so ch + 1 must exist
  // as well: channel 7 passes alone but not with n = 2.
  int n = lore->sbr_enabled && lore->element_ps_active[e] ? 2 : 1;
  if (ch + n > 8) return AAC_ERR_SINGLE_CHANNELS;
  if (lore->element_channel_count[e] == 0) {
    lore->element_channel_count[e] = n;
  } else if (lore->element_channel_count[e] != n) {
    // A changed channel count forces a new set-up below, so the second channel's time buffer
    // starts from zeros.
    lore->element_ready[e] = 0;
    lore->element_channel_count[e] = n;
  }
  if (!lore->element_ready[e]) {
    int length = element_time_length(lore, "window setup_for_single_channel error aac_frame_length %d > %d\n");
    if (!length) return 1;
    lore->element_sbr_active[e] = sbr_expected(lore);
    set_up_channel(lore, ch, length);
    if (n == 2) std::memset(lore->channel_time[ch + 1], 0, sizeof(int32_t) * (size_t)length);
    lore->element_ready[e] = 1;
  }
  int32_t* spectrum = lore->vars->channel_spectrum;
  int type = lore->audioObjectType;
  int fl = lore->frame_length;
  dequantise(lore, ics, quant, spectrum);
  noise_substitution(ics, nullptr, spectrum, nullptr, fl, 0, type, lore);
  if (type == OT_MAIN) {
    main_prediction(ics, spectrum, lore->predictor_state[ch], fl, lore->samplingFrequencyIndex);
    // The reset comes after the prediction so that it has the last word on the state the next
    // frame starts from.
    noise_predictor_reset(ics, lore->predictor_state[ch]);
  }
  if (is_ltp_type(type)) {
    update_lag(lore, &ics->ltp[0], ch);
    long_term_prediction(lore, ics, &ics->ltp[0], ch, spectrum);
  }
  if (ics->tns_data_present) tns_filter(ics, &ics->tns, lore->samplingFrequencyIndex, type, spectrum, fl);
  apply_channel_drc(lore, ch, spectrum);
  if (!lore->filters) {
    lore->element_ready[e] = 0;
    return 1;
  }
  filterbank_synthesis(lore->filters, ics->window_sequence, ics->window_shape, lore->previous_window_shape[ch],
                       spectrum, lore->channel_time[ch], lore->channel_overlap[ch], type, fl);
  // Changed only now because both the LTP analysis and the synthesis above need the previous
  // frame's shape for the first half of the window.
  lore->previous_window_shape[ch] = ics->window_shape;
  update_ltp_history(lore, ch);
  return run_sbr(lore, ics, e, lore->channel_time[ch], n == 2 ? lore->channel_time[ch + 1] : nullptr);
}

int setup_for_channel_pair(aac_lore* lore, int32_t* quant1, int32_t* quant2, aac_ics* ics1, aac_ics* ics2,
                           aac_element* element) {
  int a = element->channel, b = element->paired_channel;
  int e = lore->frame_element_count;
  if (lore->downmix_active && (lore->active_downmix_type & 0x10) && a > 2) return 0;
  if (b > 7) return AAC_ERR_PAIR_CHANNELS;
  if (!lore->element_ready[e]) {
    int length = element_time_length(lore, "window setup_for_channel_pair error aac_frame_length %d > %d\n");
    if (!length) return 1;
    lore->element_sbr_active[e] = sbr_expected(lore);
    set_up_channel(lore, a, length);
    set_up_channel(lore, b, length);
    lore->element_ready[e] = 1;
  }
  int32_t* spec1 = lore->vars->pair_spectrum[0];
  int32_t* spec2 = lore->vars->pair_spectrum[1];
  int type = lore->audioObjectType;
  int fl = lore->frame_length;
  int sf = lore->samplingFrequencyIndex;
  dequantise(lore, ics1, quant1, spec1);
  dequantise(lore, ics2, quant2, spec2);
  // With a mask the noise of the two channels can be correlated, which takes both spectra in one
  // call; without one each channel is filled on its own.
  if (ics1->ms_mask_present) {
    noise_substitution(ics1, ics2, spec1, spec2, fl, 1, type, lore);
  } else {
    noise_substitution(ics1, nullptr, spec1, nullptr, fl, 0, type, lore);
    noise_substitution(ics2, nullptr, spec2, nullptr, fl, 0, type, lore);
  }
  // Intensity derives the second channel from the first, so mid/side must already have turned the
  // first into a true left channel. Both precede the prediction, which works on each channel
  // separately.
  mid_side(ics1, ics2, spec1, spec2);
  intensity(ics1, ics2, spec1, spec2);
  if (type == OT_MAIN) {
    main_prediction(ics1, spec1, lore->predictor_state[a], fl, sf);
    main_prediction(ics2, spec2, lore->predictor_state[b], fl, sf);
    noise_predictor_reset(ics1, lore->predictor_state[a]);
    noise_predictor_reset(ics2, lore->predictor_state[b]);
  }
  if (is_ltp_type(type)) {
    // With a common window the shared window data carries LTP data for both channels, the second
    // channel's in slot 1; otherwise each channel has its own in slot 0.
    aac_ltp* ltp_b = element->common_window ? &ics2->ltp[1] : &ics2->ltp[0];
    update_lag(lore, &ics1->ltp[0], a);
    update_lag(lore, ltp_b, b);
    long_term_prediction(lore, ics1, &ics1->ltp[0], a, spec1);
    long_term_prediction(lore, ics2, ltp_b, b, spec2);
  }
  if (ics1->tns_data_present) tns_filter(ics1, &ics1->tns, sf, type, spec1, fl);
  if (ics2->tns_data_present) tns_filter(ics2, &ics2->tns, sf, type, spec2, fl);
  apply_channel_drc(lore, a, spec1);
  apply_channel_drc(lore, b, spec2);
  if (!lore->filters) {
    lore->element_ready[e] = 0;
    return 1;
  }
  filterbank_synthesis(lore->filters, ics1->window_sequence, ics1->window_shape, lore->previous_window_shape[a], spec1,
                       lore->channel_time[a], lore->channel_overlap[a], type, fl);
  filterbank_synthesis(lore->filters, ics2->window_sequence, ics2->window_shape, lore->previous_window_shape[b], spec2,
                       lore->channel_time[b], lore->channel_overlap[b], type, fl);
  lore->previous_window_shape[a] = ics1->window_shape;
  lore->previous_window_shape[b] = ics2->window_shape;
  update_ltp_history(lore, a);
  update_ltp_history(lore, b);
  // Both channels must be synthesised by now, as the pair decoder takes them together; the highest
  // line comes from the first channel's window data alone.
  return run_sbr(lore, ics1, e, lore->channel_time[a], lore->channel_time[b]);
}

}  // namespace aac
