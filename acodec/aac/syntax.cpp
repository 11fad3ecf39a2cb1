// Frame syntax: raw_data_block and the fixed error-resilient element order,
// channel elements, ics_info, section and scale factor data, and the pulse,
// TNS, LTP and gain-control data.
#include "internal.h"
#include "bsac/bsac.h"

#include <cstddef>

namespace aac {

namespace {

// Puts channels ch (and ch + 1 for two) at output position pos; positions
// outside the 8 entries of the map are left unmapped.
void map_channels(aac_lore* lore, int pos, int ch, int count) {
  // The map is indexed by output position and holds decoded channel numbers: pos 2, ch 4 and count
  // 2 set entry 2 to 4 and entry 3 to 5.
  for (int i = 0; i < count; i++)
    if (pos + i >= 0 && pos + i < 8) lore->output_channel_map[pos + i] = ch + i;
}

// Roles for channels outside 0 to 7 are dropped. raw_data_block zeroes the array first in each
// frame, so a channel not named here keeps role 0.
void set_role(aac_lore* lore, int ch, aac_fold_role role) {
  if (ch >= 0 && ch < 8) lore->channel_role[ch] = role;
}

// Decodes one SCE or LFE into the next free element and channel slots. Both counters move on after
// the element even when it failed; the caller stops on a positive result. The limit checks return
// before any bit is read.
int decode_single(aac_lore* lore, aac_frame_info* info, int syntax_id, aac_bitreader* br) {
  if (lore->frame_channel_count > 7) return AAC_ERR_SINGLE_CHANNELS;
  if (lore->frame_element_count > 7) return AAC_ERR_SINGLE_ELEMENTS;
  int e = lore->frame_element_count;
  int ch = lore->frame_channel_count;
  lore->element_syntax_id[e] = (uint8_t)syntax_id;
  int tag = 0;
  int result = single_channel_element(lore, ch, &tag, br);
  info->error_code = (uint32_t)result;
  // The channel count is read after the element has been decoded, and two channels here mean one
  // coded channel with parametric stereo. Such a pair goes to its own decode position even when a
  // program config is loaded; otherwise the element's tag picks the position from that config.
  if (lore->element_channel_count[e] == 2) map_channels(lore, ch, ch, 2);
  else if (lore->pce_loaded) map_channels(lore, lore->pce.sce_channel[tag & 15], ch, 1);
  else map_channels(lore, ch, ch, 1);
  if (lore->element_channel_count[e] == 2) {  // parametric stereo: a left and a right
    set_role(lore, ch, FOLD_LEFT);
    set_role(lore, ch + 1, FOLD_RIGHT);
  } else {
    set_role(lore, ch, pce_fold_role(&lore->pce, syntax_id, tag, 0));
  }
  lore->frame_channel_count += lore->element_channel_count[e];
  lore->frame_element_count += 1;
  return result;
}

// Decodes one CPE into two neighbouring channel slots. The limit is 6, not 7, because both ch and
// ch + 1 must fit: with six channels done the pair takes 6 and 7.
int decode_pair(aac_lore* lore, aac_frame_info* info, aac_bitreader* br) {
  if (lore->frame_channel_count > 6) return AAC_ERR_PAIR_CHANNELS;
  if (lore->frame_element_count > 7) return AAC_ERR_PAIR_ELEMENTS;
  int e = lore->frame_element_count;
  int ch = lore->frame_channel_count;
  // A slot with no count yet becomes a pair. A slot already holding another count is refused
  // rather than changed, since the count belongs to that element position and not to this frame
  // alone.
  if (lore->element_channel_count[e] == 0) lore->element_channel_count[e] = 2;
  if (lore->element_channel_count[e] != 2) return AAC_ERR_PAIR_ELEMENT_CHANNELS;
  lore->element_syntax_id[e] = ID_CPE;
  int tag = 0;
  int result = channel_pair_element(lore, ch, &tag, br);
  info->error_code = (uint32_t)result;
  map_channels(lore, lore->pce_loaded ? lore->pce.cpe_channel[tag & 15] : ch, ch, 2);
  set_role(lore, ch, pce_fold_role(&lore->pce, ID_CPE, tag, 0));
  set_role(lore, ch + 1, pce_fold_role(&lore->pce, ID_CPE, tag, 1));
  lore->frame_channel_count += 2;
  lore->frame_element_count += 1;
  return result;
}

// These streams carry no element ids, so the channel configuration alone fixes what is read. Each
// letter is one element: S a single, C a pair, L an LFE. Configuration 6, "SCCL", gives 1 + 2 + 2
// + 1 = 6 channels. Entry 0 is null and must stay behind the range check.
void er_raw_data_block(aac_lore* lore, aac_frame_info* info, aac_bitreader* br) {
  static const char* const orders[8] = {nullptr, "S", "C", "SC", "SCS", "SCC", "SCCL", "SCCCL"};
  int config = lore->channelConfiguration;
  if (config <= 0 || config > 7) {
    info->error_code = AAC_ERR_ER_CHANNEL_CONFIG;
    return;
  }
  for (const char* p = orders[config]; *p; p++) {
    int result = *p == 'C' ? decode_pair(lore, info, br) : decode_single(lore, info, *p == 'L' ? ID_LFE : ID_SCE, br);
    if (result > 0) {
      info->error_code = (uint32_t)result;
      return;
    }
  }
  bitreader_align(br);
}

// One BSAC frame through the BSAC layer; its channels go to channel_time.
void bsac_raw_data_block(aac_lore* lore, aac_bitreader* br) {
  // The cap is stored back, so it holds for later frames too. This path has just two output
  // buffers.
  if (lore->channelConfiguration > 2) lore->channelConfiguration = 2;
  // A copy: a frame that yields fewer channels must not change what the
  // next frames ask for.
  int channels = lore->channelConfiguration;
  int32_t* c0 = nullptr;
  int32_t* c1 = nullptr;
  int samples = 0;
  const uint64_t start = bitreader_bits_used(br) / 8;
  int length = bsac_frame_decode(lore->bsac, br, &c0, &c1, &channels, &samples);
  // Both copies below take their size from this count, so it is capped at 1024 before they run.
  if (samples > 1024) samples = 1024;
  // A frame length of 0 or past the unit takes the rest of the unit, so
  // the caller always moves on.
  const uint64_t rest = br->length > start ? br->length - start : 0;
  // Sizes here are in bytes. With a unit of 100 bytes and a start at 40, rest is 60: a length of
  // 50 is taken as it is, while 0 or 70 becomes 60.
  uint64_t skip = length > 0 && (uint64_t)length <= rest ? (uint64_t)length : rest;
  if (!br->no_data)
    for (uint64_t i = 0; i < skip; i++) bitreader_skip(br, 8);
  // The output pointers are set to the buffers in vars before the copies write through them.
  lore->channel_time[0] = lore->vars->channel_time[0];
  lore->channel_time[1] = lore->vars->channel_time[1];
  lore->output_channel_map[0] = 0;
  if (channels >= 1) std::memcpy(lore->channel_time[0], c0, sizeof(int32_t) * (size_t)samples);
  if (channels == 2) {
    std::memcpy(lore->channel_time[1], c1, sizeof(int32_t) * (size_t)samples);
    lore->output_channel_map[1] = 1;
  }
  lore->frame_channel_count = channels;
  bitreader_align(br);
}

}  // namespace

// Reads one frame's elements and dispatches on the object type. The BSAC test must come before the
// one for 17 and above, because BSAC is itself an error-resilient type and would otherwise be read
// in the fixed element order.
void raw_data_block(aac_lore* lore, aac_frame_info* info, aac_bitreader* br, aac_program_config* pce,
                    aac_drc_info* drc) {
  // 25 stands for "no element seen yet". The first SCE turns it into 0 or the first CPE into 1,
  // whichever comes first; an LFE leaves it alone.
  lore->first_element_id = 25;
  lore->frame_lfe_count = 0;
  lore->frame_channel_count = 0;
  lore->frame_element_count = 0;
  std::memset(lore->channel_role, 0, sizeof(lore->channel_role));
  if (lore->audioObjectType == OT_ER_BSAC) {
    bsac_raw_data_block(lore, br);
    return;
  }
  if (lore->audioObjectType >= 17) {
    er_raw_data_block(lore, info, br);
    return;
  }
  // The counter goes up for each element of whatever kind, fill and data elements included, and
  // serves only to tell whether a program config comes first.
  for (int elements = 0;; elements++) {
    // An empty reader reads the same zero bits for ever: end here and
    // let the frame driver report it.
    if (br->no_data) return;
    int id = (int)bitreader_read(br, 3);
    int result = 0;
    switch (id) {
      case ID_SCE:
      case ID_LFE:
        if (id == ID_SCE && lore->first_element_id == 25) lore->first_element_id = 0;
        if (id == ID_LFE) lore->frame_lfe_count++;
        result = decode_single(lore, info, id, br);
        break;
      case ID_CPE:
        if (lore->first_element_id == 25) lore->first_element_id = 1;
        result = decode_pair(lore, info, br);
        break;
      case ID_CCE: result = AAC_ERR_CCE; break;
      // The payload is skipped unread. A length byte of 255 calls for a second one that is added
      // to it: 255 then 10 gives 265 bytes, and the most is 510. Alignment comes after the length
      // and before the payload, so the order of these reads matters.
      case ID_DSE: {
        bitreader_skip(br, 4);
        int align = (int)bitreader_read(br, 1);
        int count = (int)bitreader_read(br, 8);
        if (count == 255) count += (int)bitreader_read(br, 8);
        if (align) bitreader_align(br);
        for (int i = 0; i < count; i++) bitreader_skip(br, 8);
        break;
      }
      // A program config counts only as the first element of the block, since decode_single and
      // decode_pair use the loaded one to place their channels. Even a fill element ahead of it
      // makes it an error.
      case ID_PCE:
        if (elements != 0) {
          result = AAC_ERR_PCE_AFTER_ELEMENTS;
          break;
        }
        program_config_element(pce, br);
        break;
      // A fill element that directly follows a channel element is taken by that element's own
      // parser when SBR is enabled. The ones that arrive here belong to no element, and 255 is
      // passed where those parsers pass their element index.
      case ID_FIL: result = fill_element(lore, drc, 255, br); break;
      case ID_END: bitreader_align(br); return;
    }
    // decode_single and decode_pair can fail on their limits before they set error_code, so it is
    // stored here for each kind of failure. Only positive results end the frame.
    if (result > 0) {
      info->error_code = (uint32_t)result;
      return;
    }
  }
}

// Clears an element for its next frame. The section tables (two thirds of
// the record) are left: section_data and window_grouping write every entry
// that the spectral decoder reads, and clearing them cost more than any tool.
static_assert(offsetof(aac_ics, sfb_cb) == offsetof(aac_ics, sect_end) + sizeof(aac_ics::sect_end),
              "only the section tables lie between the cleared parts");
static void clear_element(aac_element* el) {
  // Clearing goes by position in the record. This covers the fields ahead of the ics array; a
  // field placed after that array would keep its value from the last frame.
  std::memset(el, 0, offsetof(aac_element, ics));
  for (aac_ics& ics : el->ics) {
    std::memset(&ics, 0, offsetof(aac_ics, sect_sfb_offset));
    std::memset(&ics.sfb_cb, 0, sizeof(aac_ics) - offsetof(aac_ics, sfb_cb));
  }
}

// The second channel of a common window takes the first's ics_info: every
// field but the section tables, which its own section_data writes, and of
// the section offsets only the rows of its window groups. (A whole copy is
// two thirds section tables.)
static void copy_common_window(aac_ics* to, const aac_ics* from) {
  // Copies the part ahead of the section tables, then the used rows of sect_sfb_offset, then the
  // part from sfb_cb on. Rows past the group count keep old contents, so code must not read them.
  std::memcpy(to, from, offsetof(aac_ics, sect_sfb_offset));
  int groups = from->num_window_groups < 8 ? from->num_window_groups : 8;
  std::memcpy(to->sect_sfb_offset, from->sect_sfb_offset, sizeof(from->sect_sfb_offset[0]) * (size_t)groups);
  std::memcpy(&to->sfb_cb, &from->sfb_cb, sizeof(aac_ics) - offsetof(aac_ics, sfb_cb));
}

// Parses one channel and hands it on for reconstruction. It uses quant_spec[0], while a pair uses
// 1 and 2. clear_element leaves common_window at 0, which makes ics_side_info read this channel's
// own ics_info.
int single_channel_element(aac_lore* lore, int channel, int* tag, aac_bitreader* br) {
  aac_element* el = &lore->single;
  clear_element(el);
  int32_t* quant = lore->vars->quant_spec[0];
  std::memset(quant, 0, sizeof(int32_t) * 1024);
  el->element_instance_tag = (int32_t)bitreader_read(br, 4);
  *tag = el->element_instance_tag;
  el->channel = channel;
  // -1 marks an element without a partner channel.
  el->paired_channel = -1;
  int r = individual_channel_stream(lore, el, br, &el->ics[0], quant);
  if (r > 0) return r;
  // section_data raises this flag when it meets an intensity codebook. Intensity stereo derives
  // one channel from the other, so it has no meaning in a single channel.
  if (el->ics[0].intensity_bands_present) return AAC_ERR_SINGLE_INTENSITY;
  // The id is peeked, so if it is no fill element the three bits stay for raw_data_block. The
  // element index is still this element's own, because decode_single raises the counter only after
  // this returns.
  if (lore->sbr_enabled && bitreader_peek(br, 3) == ID_FIL) {
    bitreader_skip(br, 3);
    r = fill_element(lore, lore->drc, lore->frame_element_count, br);
    if (r > 0) return r;
  }
  return setup_for_single_channel(lore, quant, &el->ics[0], el);
}

// Parses two channels and reconstructs them together. With a common window the ics_info comes
// once, ahead of both streams, followed by the mid/side mask; without it each channel's stream
// brings its own.
int channel_pair_element(aac_lore* lore, int channel, int* tag, aac_bitreader* br) {
  aac_element* el = &lore->pair;
  clear_element(el);
  int32_t* quant1 = lore->vars->quant_spec[1];
  int32_t* quant2 = lore->vars->quant_spec[2];
  std::memset(quant1, 0, sizeof(int32_t) * 1024);
  std::memset(quant2, 0, sizeof(int32_t) * 1024);
  el->channel = channel;
  el->paired_channel = channel + 1;
  el->element_instance_tag = (int32_t)bitreader_read(br, 4);
  *tag = el->element_instance_tag;
  el->common_window = (int32_t)bitreader_read(br, 1);
  aac_ics* a = &el->ics[0];
  aac_ics* b = &el->ics[1];
  bool er = lore->audioObjectType >= 17;
  if (el->common_window) {
    int r = ics_info(lore, a, 1, br);
    if (r > 0) return r;
    // 0 means no mid/side bands, 1 means a flag for each band follows, and 2 means it applies
    // throughout without flags. The value 3 is reserved. For 1, two window groups and max_sfb 10
    // cost 20 bits.
    a->ms_mask_present = (int32_t)bitreader_read(br, 2);
    if (a->ms_mask_present == 3) return AAC_ERR_MS_MASK_RESERVED;
    if (a->ms_mask_present == 1) {
      for (int g = 0; g < a->num_window_groups; g++)
        for (int k = 0; k < a->max_sfb; k++) a->ms_used[g][k] = (uint8_t)bitreader_read(br, 1);
    }
    // For types 17 and up ics_info reads no LTP data when the window is common. The first
    // channel's set comes here, after the mask, and the second's only after the first channel's
    // stream.
    if (er && a->predictor_data_present) {
      a->ltp[0].ltp_data_present = (int32_t)bitreader_read(br, 1);
      if (a->ltp[0].ltp_data_present) ltp_data(lore, a, &a->ltp[0], br);
    }
    // This must come before the first channel's stream is read. At this point the record holds
    // just the shared window data, so the second channel does not inherit the first's gain,
    // codebooks, pulses or TNS.
    copy_common_window(b, a);
  }
  int r = individual_channel_stream(lore, el, br, a, quant1);
  if (r > 0) return r;
  if (el->common_window && er && a->predictor_data_present) {
    a->ltp[1].ltp_data_present = (int32_t)bitreader_read(br, 1);
    if (a->ltp[1].ltp_data_present) ltp_data(lore, a, &a->ltp[1], br);
    // The second channel reconstructs from its own record: give it these data too.
    b->ltp[1] = a->ltp[1];
  }
  r = individual_channel_stream(lore, el, br, b, quant2);
  if (r > 0) return r;
  if (lore->sbr_enabled && bitreader_peek(br, 3) == ID_FIL) {
    bitreader_skip(br, 3);
    r = fill_element(lore, lore->drc, lore->frame_element_count, br);
    if (r > 0) return r;
  }
  return setup_for_channel_pair(lore, quant1, quant2, a, b, el);
}

// Reads the window layout of one channel, or of both under a common window, and returns 0 or an
// error code. The record must have been cleared first, since fields absent from the stream, such
// as the predictor flag for short windows, are not written here.
int ics_info(aac_lore* lore, aac_ics* ics, int common_window, aac_bitreader* br) {
  if (bitreader_read(br, 1)) return AAC_ERR_ICS_RESERVED_BIT;
  ics->window_sequence = (int32_t)bitreader_read(br, 2);
  ics->window_shape = (int32_t)bitreader_read(br, 1);
  if (lore->audioObjectType == OT_ER_LD) {
    AAC_DEBUG("frame ics_info OBJECT_TYPE_ER_AAC_LD\n");
    if (ics->window_sequence != ONLY_LONG) return AAC_ERR_LD_WINDOW_SEQUENCE;
  }
  // Short windows need just four bits for max_sfb and carry seven grouping bits, each telling
  // whether a window joins the group of the one before it. They have no predictor flag, so they
  // leave at the test for it below.
  if (ics->window_sequence == EIGHT_SHORT) {
    ics->max_sfb = (int32_t)bitreader_read(br, 4);
    ics->scale_factor_grouping = (int32_t)bitreader_read(br, 7);
  } else {
    ics->max_sfb = (int32_t)bitreader_read(br, 6);
    ics->predictor_data_present = (int32_t)bitreader_read(br, 1);
  }
  // The grouping must come before the max_sfb check, because it supplies num_swb for this window
  // type and sampling rate. Six bits can say up to 63 bands, more than any layout has.
  int r = window_grouping(ics, lore);
  if (r) return r;
  if (ics->num_swb < ics->max_sfb) return AAC_ERR_MAX_SFB;
  if (!ics->predictor_data_present) return 0;
  int type = lore->audioObjectType;
  if (type == OT_MAIN) {
    int sf = lore->samplingFrequencyIndex;
    // Prediction flags exist only up to the limit for the sampling rate. At index 3 the limit is
    // 40, so max_sfb 49 gives 40 flags and max_sfb 30 gives 30. An index outside the table gives
    // none.
    int limit = sf >= 0 && sf < 12 ? pred_sfb_max[sf] : 0;
    ics->pred_band_count = ics->max_sfb < limit ? ics->max_sfb : limit;
    ics->predictor_reset = (int32_t)bitreader_read(br, 1);
    if (ics->predictor_reset) ics->predictor_reset_group_number = (int32_t)bitreader_read(br, 5);
    for (int k = 0; k < ics->pred_band_count; k++) ics->prediction_used[k] = (uint8_t)bitreader_read(br, 1);
  } else if (type < 17) {
    ics->ltp[0].ltp_data_present = (int32_t)bitreader_read(br, 1);
    if (ics->ltp[0].ltp_data_present) ltp_data(lore, ics, &ics->ltp[0], br);
    if (common_window) {
      ics->ltp[1].ltp_data_present = (int32_t)bitreader_read(br, 1);
      if (ics->ltp[1].ltp_data_present) ltp_data(lore, ics, &ics->ltp[1], br);
    }
  } else if (!common_window) {
    ics->ltp[0].ltp_data_present = (int32_t)bitreader_read(br, 1);
    if (ics->ltp[0].ltp_data_present) ltp_data(lore, ics, &ics->ltp[0], br);
  }
  return 0;
}

// Reads one channel from its side info to its finished integer spectrum. The caller must have
// zeroed the spectrum. Pulses are added last, because they correct values that spectral_data has
// already decoded.
int individual_channel_stream(aac_lore* lore, aac_element* element, aac_bitreader* br, aac_ics* ics,
                              int32_t* spectrum) {
  int r = ics_side_info(lore, element, br, ics);
  if (r > 0) return r;
  if (lore->audioObjectType >= 17 && ics->tns_data_present) tns_data(ics, &ics->tns, br);
  // Reordered spectral data is not decoded: the result 1 ends the element as an error does.
  if (lore->aacSpectralDataResilienceFlag) return 1;
  r = spectral_data(lore, ics, spectrum, br);
  if (r) return r;
  return apply_pulse_data(lore, ics, spectrum);
}

// Splits each window group's bands into runs that share a codebook. It fills the section tables
// and also sfb_cb, the codebook of each single band, which scale_factor_data needs next.
static int section_data(aac_lore* lore, aac_ics* ics, aac_bitreader* br) {
  bool is_short = ics->window_sequence == EIGHT_SHORT;
  int len_bits = is_short ? 3 : 5;
  int escape = is_short ? 7 : 31;
  int resilient = lore->aacSectionDataResilienceFlag;
  for (int g = 0; g < ics->num_window_groups && g < 8; g++) {
    int k = 0, i = 0;
    while (k < ics->max_sfb) {
      // An empty reader gives zero bits, which read as sections of length 0 that never move k
      // forward. This ends the group at once with its own error.
      if (br->no_data) return AAC_ERR_SECTION_NO_DATA;
      int cb = (int)bitreader_read(br, resilient ? 5 : 4);
      if (cb == 12) return AAC_ERR_SECTION_CODEBOOK;
      if (cb == NOISE_HCB) ics->noise_bands_present = 1;
      if (cb == INTENSITY_HCB || cb == INTENSITY_HCB2) ics->intensity_bands_present = 1;
      int length = 0;
      // In resilient streams codebook 11 and those from 16 to 31 cover exactly one band and have
      // no length field, so reading one would put the parser out of step.
      if (resilient && (cb == 11 || (cb >= 16 && cb <= 31))) {
        length = 1;
      } else {
        // An all-ones field adds its value and asks for another. For long windows 31 then 4 makes
        // 35; for short ones 7, 7 and 2 make 16. A run of exactly 31 is written as 31 then 0.
        int incr;
        while ((incr = (int)bitreader_read(br, (uint32_t)len_bits)) == escape) length += escape;
        length += incr;
      }
      int end = k + length;
      // Both limits are tested before anything is stored. The count needs its own test, since a
      // section of length 0 uses up an entry without moving k.
      if (is_short) {
        if (end > 120) return AAC_ERR_SECTION_SHORT_END;
        if (i >= 120) return AAC_ERR_SECTION_SHORT_COUNT;
      } else {
        if (end > 51) return AAC_ERR_SECTION_LONG_END;
        if (i >= 51) return AAC_ERR_SECTION_LONG_COUNT;
      }
      ics->sect_cb[g][i] = cb;
      ics->sect_start[g][i] = (uint16_t)k;
      ics->sect_end[g][i] = (uint16_t)end;
      for (int band = k; band < end; band++) ics->sfb_cb[g][band] = (uint8_t)cb;
      k = end;
      i++;
    }
    ics->num_sec[g] = (uint8_t)i;
    // The runs must end exactly on max_sfb. With max_sfb 40, a last run of 10 from band 35 ends at
    // 45 and is refused.
    if (k != ics->max_sfb) return AAC_ERR_SECTION_MAX_SFB;
  }
  return 0;
}

// Keeps three separate running values, for scale factors, noise energies and intensity positions.
// Each band adds a difference to the one its codebook selects, and the values carry on from group
// to group. With global_gain 120, differences of 3 and -5 give 123 and 118, whatever noise or
// intensity bands lie between them.
static int scale_factor_data(aac_ics* ics, aac_bitreader* br) {
  int scale_factor = ics->global_gain;
  int noise_energy = ics->global_gain - 90;
  int position = 0;
  bool first_noise = true;
  for (int g = 0; g < ics->num_window_groups && g < 8; g++) {
    for (int k = 0; k < ics->max_sfb; k++) {
      switch (ics->sfb_cb[g][k]) {
        case ZERO_HCB: ics->scale_factors[g][k] = 0; break;
        case NOISE_HCB:
          if (first_noise) {
            // The first noise band has a plain 9-bit value in place of a Huffman code, offset by
            // 256. With global_gain 120 the energy starts at 30, and a value of 260 makes it 34.
            noise_energy += (int)bitreader_read(br, 9) - 256;
            first_noise = false;
          } else {
            noise_energy += decode_scale_factor_difference(br);
          }
          ics->scale_factors[g][k] = (int16_t)noise_energy;
          break;
        case INTENSITY_HCB:
        case INTENSITY_HCB2:
          position += decode_scale_factor_difference(br);
          ics->scale_factors[g][k] = (int16_t)position;
          break;
        default:
          scale_factor += decode_scale_factor_difference(br);
          if (scale_factor < 0 || scale_factor > 255) return 1;
          ics->scale_factors[g][k] = (int16_t)scale_factor;
          break;
      }
    }
  }
  return 0;
}

static void rvlc_side_info(aac_ics* ics, aac_bitreader* br) {
  ics->sf_concealment = (int32_t)bitreader_read(br, 1);
  ics->rev_global_gain = (int32_t)bitreader_read(br, 8);
  ics->length_of_rvlc_sf = (int32_t)bitreader_read(br, ics->window_sequence == EIGHT_SHORT ? 11 : 9);
  if (ics->noise_bands_present) {
    ics->dpcm_noise_nrg = (int32_t)bitreader_read(br, 9);
    // The coded length includes the nine bits of dpcm_noise_nrg just read, so they are taken off:
    // 200 becomes 191.
    ics->length_of_rvlc_sf -= 9;
  }
  ics->sf_escapes_present = (int32_t)bitreader_read(br, 1);
  if (ics->sf_escapes_present) ics->length_of_rvlc_escapes = (int32_t)bitreader_read(br, 8);
  if (ics->noise_bands_present) ics->dpcm_noise_last_position = (int32_t)bitreader_read(br, 9);
}

// Reads gain changes by band, window and change. The window sequence sets how many windows there
// are and how wide each location field is. Bands count from 1, so row 0 is not written, and each
// window has at most seven changes.
static void gain_control_data(aac_ics* ics, aac_bitreader* br) {
  int max_band = (int)bitreader_read(br, 2);
  int windows, loc_bits[8];
  switch (ics->window_sequence) {
    case ONLY_LONG:
      windows = 1;
      loc_bits[0] = 5;
      break;
    case LONG_START:
      windows = 2;
      loc_bits[0] = 4;
      loc_bits[1] = 2;
      break;
    case EIGHT_SHORT:
      windows = 8;
      for (int w = 0; w < 8; w++) loc_bits[w] = 2;
      break;
    default:
      windows = 2;
      loc_bits[0] = 4;
      loc_bits[1] = 5;
      break;
  }
  for (int band = 1; band <= max_band; band++) {
    for (int w = 0; w < windows; w++) {
      int n = (int)bitreader_read(br, 3);
      ics->adjust_num[band][w] = n;
      for (int i = 0; i < n; i++) {
        ics->alevcode[band][w][i] = (int32_t)bitreader_read(br, 4);
        ics->aloccode[band][w][i] = (int32_t)bitreader_read(br, (uint32_t)loc_bits[w]);
      }
    }
  }
}

// Reads what comes ahead of the spectrum, in stream order. Sections must come before scale
// factors, which look up each band's codebook. With RVLC scale factors the fields are still parsed
// to the end, but the result is 1, which stops individual_channel_stream.
int ics_side_info(aac_lore* lore, aac_element* element, aac_bitreader* br, aac_ics* ics) {
  ics->global_gain = (int32_t)bitreader_read(br, 8);
  if (!element->common_window) {
    int r = ics_info(lore, ics, 0, br);
    if (r > 0) return r;
  }
  int r = section_data(lore, ics, br);
  if (r) return r;
  bool rvlc = lore->aacScalefactorDataResilienceFlag != 0;
  if (rvlc) {
    rvlc_side_info(ics, br);
  } else {
    r = scale_factor_data(ics, br);
    if (r) return r;
  }
  ics->pulse_data_present = (int32_t)bitreader_read(br, 1);
  if (ics->pulse_data_present) {
    ics->number_pulse = (int32_t)bitreader_read(br, 2);
    ics->pulse_start_sfb = (int32_t)bitreader_read(br, 6);
    // Keeps the later lookup in swb_offset by apply_pulse_data within the layout. number_pulse is
    // one less than the number of pulses, so 0 to 3 means one to four.
    if (ics->pulse_start_sfb > ics->num_swb) return 1;
    for (int i = 0; i <= ics->number_pulse; i++) {
      ics->pulse_offset[i] = (int32_t)bitreader_read(br, 5);
      ics->pulse_amp[i] = (int32_t)bitreader_read(br, 4);
    }
  }
  ics->tns_data_present = (int32_t)bitreader_read(br, 1);
  // Types from 17 on have only the flag at this point; individual_channel_stream reads their TNS
  // data after the whole side info.
  if (ics->tns_data_present && lore->audioObjectType < 17) tns_data(ics, &ics->tns, br);
  ics->gain_control_data_present = (int32_t)bitreader_read(br, 1);
  if (ics->gain_control_data_present) gain_control_data(ics, br);
  if (lore->aacSpectralDataResilienceFlag) {
    ics->length_of_reordered_spectral_data = (int32_t)bitreader_read(br, 14);
    int limit = lore->channelConfiguration == 2 ? 6144 : 12288;
    // The field can say up to 16383, so it is cut to the limit instead of being refused.
    if (ics->length_of_reordered_spectral_data > limit) ics->length_of_reordered_spectral_data = limit;
    ics->length_of_longest_codeword = (int32_t)bitreader_read(br, 6);
    if (ics->length_of_longest_codeword >= 49) ics->length_of_longest_codeword = 49;
  }
  return rvlc ? 1 : 0;
}

// Reads the filters of each window. Short windows have narrower fields: at most one filter,
// against three for long ones. A filter of order 0 ends after its order field, with no direction
// or coefficients.
void tns_data(aac_ics* ics, aac_tns* tns, aac_bitreader* br) {
  bool is_short = ics->window_sequence == EIGHT_SHORT;
  for (int w = 0; w < ics->num_windows && w < 8; w++) {
    tns->n_filt[w] = (uint8_t)bitreader_read(br, is_short ? 1 : 2);
    if (!tns->n_filt[w]) continue;
    tns->coef_res[w] = (uint8_t)bitreader_read(br, 1);
    for (int f = 0; f < tns->n_filt[w]; f++) {
      tns->length[w][f] = (uint8_t)bitreader_read(br, is_short ? 4 : 6);
      tns->order[w][f] = (uint8_t)bitreader_read(br, is_short ? 3 : 5);
      if (!tns->order[w][f]) continue;
      tns->direction[w][f] = (uint8_t)bitreader_read(br, 1);
      tns->coef_compress[w][f] = (uint8_t)bitreader_read(br, 1);
      // The width is two to four bits: coef_res 1 with compression gives 1 + 3 - 1 = 3.
      // Coefficients are stored as raw codes, so their sign must be worked out later from this
      // same width.
      uint32_t bits = (uint32_t)(tns->coef_res[w] + 3 - tns->coef_compress[w][f]);
      for (int i = 0; i < tns->order[w][f]; i++) tns->coef[w][f][i] = (uint8_t)bitreader_read(br, bits);
    }
  }
}

// Reads one channel's LTP set. An LD stream may leave out the lag; it is then 0 with
// ltp_lag_update 0, which tells this apart from a sent lag of 0. Band flags stop at 40, and short
// windows have none here.
int ltp_data(aac_lore* lore, aac_ics* ics, aac_ltp* ltp, aac_bitreader* br) {
  ltp->ltp_lag = 0;
  if (lore->audioObjectType == OT_ER_LD) {
    ltp->ltp_lag_update = (int32_t)bitreader_read(br, 1);
    if (ltp->ltp_lag_update) ltp->ltp_lag = (int32_t)bitreader_read(br, 10);
  } else {
    ltp->ltp_lag = (int32_t)bitreader_read(br, 11);
  }
  ltp->ltp_coef = (int32_t)bitreader_read(br, 3);
  if (ics->window_sequence != EIGHT_SHORT) {
    ltp->ltp_band_count = ics->max_sfb < 40 ? ics->max_sfb : 40;
    for (int k = 0; k < ltp->ltp_band_count; k++) ltp->ltp_long_used[k] = (uint8_t)bitreader_read(br, 1);
  }
  return 0;
}

int apply_pulse_data(aac_lore* lore, aac_ics* ics, int32_t* spectrum) {
  if (!ics->pulse_data_present) return 0;
  if (ics->window_sequence == EIGHT_SHORT) return AAC_ERR_PULSE_IN_SHORT;
  int first = ics->swb_offset[ics->pulse_start_sfb];
  int last = ics->swb_offset[ics->num_swb];
  int position = (first < last ? first : last) + ics->pulse_offset[0];
  for (int k = 0; k <= ics->number_pulse; k++) {
    if (position >= lore->frame_length) return AAC_ERR_PULSE_POSITION;
    // A pulse moves a value away from zero, and zero itself goes negative: with amplitude 3, 5
    // becomes 8, -5 becomes -8 and 0 becomes -3.
    if (spectrum[position] > 0) spectrum[position] += ics->pulse_amp[k];
    else spectrum[position] -= ics->pulse_amp[k];
    // pulse_offset has been filled for four pulses at most, so the last round must not look for a
    // fifth.
    if (k < 3) position += ics->pulse_offset[k + 1];
  }
  return 0;
}

}  // namespace aac
