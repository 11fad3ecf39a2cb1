// Decoder record, configuration, initialisation from a header or an
// AudioSpecificConfig, and the frame driver with its 16-bit output (folding
// multichannel to stereo, doubling mono).
#include <new>

#include "internal.h"
#include "bsac/bsac.h"
#include "sbr/sbr.h"

namespace aac {

namespace {

// The fold to stereo: Q31 constants 1/sqrt(2) and about 0.3204.
const int32_t fold_k = 0x5A82799A;
const int32_t fold_g = 0x29021F16;

// Full scale is 2^29, so the shift by 14 gives 16 bits: 2^29 - 1 becomes 32767 and -2^29 becomes
// -32768. Clamping comes first because the cast alone would wrap a loud sample to the opposite
// sign.
inline int16_t to_output(int32_t v) {
  if (v < -(1 << 29)) v = -(1 << 29);
  if (v > (1 << 29) - 1) v = (1 << 29) - 1;
  return (int16_t)(v >> 14);
}

// Points the record's per-channel pointers into the caller's work area. Nothing is copied or
// allocated, so the area has to outlive the record.
void bind_buffers(aac_lore* lore) {
  aac_frame_vars* v = lore->vars;
  for (int ch = 0; ch < 8; ch++) {
    lore->channel_time[ch] = v->channel_time[ch];
    lore->channel_overlap[ch] = v->channel_overlap[ch];
    lore->predictor_state[ch] = v->predictor_state[ch];
    lore->ltp_history[ch] = v->ltp_history[ch];
  }
}

// Left and right of one sample from the output positions, by downmix type.
void fold(const aac_lore* lore, int type, int i, int32_t* left, int32_t* right) {
  int32_t P[6];
  // The map is zeroed before each frame, so a position that no channel claims reads channel 0. The
  // mask keeps the index within the eight channels.
  for (int p = 0; p < 6; p++) P[p] = lore->channel_time[lore->output_channel_map[p] & 7][i];
  int c, l, r, sl = -1, sr = -1, lfe = -1;
  // Types 0 to 2 also place surrounds and LFE. Types 16 to 18 are the same front orders with sl
  // left at -1, which skips the surround branch below.
  switch (type) {
    case 0:
      c = 0;
      l = 1;
      r = 2;
      sl = 3;
      sr = 4;
      lfe = 5;
      break;
    case 1:
      l = 0;
      c = 1;
      r = 2;
      sl = 3;
      sr = 4;
      lfe = 5;
      break;
    case 2:
      l = 0;
      r = 1;
      c = 2;
      lfe = 3;
      sl = 4;
      sr = 5;
      break;
    case 17:
      l = 0;
      c = 1;
      r = 2;
      break;
    case 18:
      l = 0;
      r = 1;
      c = 2;
      break;
    // Type 16 arrives here: the front order of type 0 without surrounds.
    default:
      c = 0;
      l = 1;
      r = 2;
      break;
  }
  int32_t centre = mul_q31(P[c], fold_k);
  int32_t a = wrap_add(P[l], centre), b = wrap_add(P[r], centre);
  if (sl >= 0) {
    // A 5-channel frame has no LFE: its position holds no channel of its own.
    int32_t low = lfe < lore->frame_channel_count ? P[lfe] >> 2 : 0;
    // Each surround goes to its own side only, while the LFE, already cut to a quarter, goes to
    // both.
    a = wrap_add(wrap_add(a, mul_q31(P[sl], fold_k)), low);
    b = wrap_add(wrap_add(b, mul_q31(P[sr], fold_k)), low);
  } else if (lore->frame_channel_count == 4) {
    // 3/1 (channel configuration 4): the back centre goes into both sides
    // at 1/sqrt(2), as the front centre does.
    const int32_t back = mul_q31(P[3], fold_k);
    a = wrap_add(a, back);
    b = wrap_add(b, back);
  }
  *left = mul_q31(a, fold_g);
  *right = mul_q31(b, fold_g);
}

// The stream's layout is in a program configuration (that of its
// AudioSpecificConfig or ADIF header, or one in band where the ADTS header
// names no channel configuration) and it places every channel of this frame.
bool folds_by_program(const aac_lore* lore) {
  if (lore->pce.channels <= 0 || !(lore->pce_loaded || lore->channelConfiguration == 0)) return false;
  // One channel without a role sends the whole frame to fold, because fold_by_program would leave
  // that channel out of the sum.
  for (int ch = 0; ch < lore->frame_channel_count && ch < 8; ch++)
    if (lore->channel_role[ch] == FOLD_NONE) return false;
  return true;
}

// Left and right of one sample from every channel by its place in the
// program configuration, with the weights of the 5.1 fold: front left and
// right whole, centres and surrounds at 1/sqrt(2), LFE a quarter, then g.
void fold_by_program(const aac_lore* lore, int i, int32_t* left, int32_t* right) {
  int32_t a = 0, b = 0;
  for (int ch = 0; ch < lore->frame_channel_count && ch < 8; ch++) {
    const int32_t v = lore->channel_time[ch][i];
    // Every case adds into the running sums, so several channels with the same role mix together
    // and their order does not matter.
    switch (lore->channel_role[ch]) {
      case FOLD_LEFT: a = wrap_add(a, v); break;
      case FOLD_RIGHT: b = wrap_add(b, v); break;
      case FOLD_SURROUND_LEFT: a = wrap_add(a, mul_q31(v, fold_k)); break;
      case FOLD_SURROUND_RIGHT: b = wrap_add(b, mul_q31(v, fold_k)); break;
      case FOLD_CENTRE:
      case FOLD_SURROUND_CENTRE: {
        const int32_t c = mul_q31(v, fold_k);
        a = wrap_add(a, c);
        b = wrap_add(b, c);
        break;
      }
      case FOLD_LFE:
        a = wrap_add(a, v >> 2);
        b = wrap_add(b, v >> 2);
        break;
      case FOLD_NONE: break;
    }
  }
  *left = mul_q31(a, fold_g);
  *right = mul_q31(b, fold_g);
}

// Common exit for a frame that cannot be used: it records the code, clears the overlap and SBR
// history through aac_error_reset, and returns the nullptr that the caller passes on.
int16_t* fail_frame(aac_lore* lore, aac_frame_info* info, uint32_t code) {
  info->error_code = code;
  aac_error_reset(lore);
  return nullptr;
}

}  // namespace

// The caller provides the work area handed to aac_create, and this tells it how many bytes to
// reserve.
size_t aac_frame_vars_size() { return sizeof(aac_frame_vars); }

// Only the record itself is allocated here. The work area, filters and sample buffer are kept as
// pointers and aac_destroy does not free them. The sample buffer must hold SAMPLE_BUFFER_BYTES,
// since aac_buffer_reset clears that much. Returns nullptr when the allocation fails.
aac_lore* aac_create(int sbr_enabled, void* aac_frame_vars_area, filterlore* filters, int16_t* sample_buffer) {
  auto* lore = new (std::nothrow) aac_lore;
  if (!lore) return nullptr;
  // The later code relies on this zeroing: the SBR pool, SBR elements and BSAC decoder are created
  // on first use, which is recognised by a null pointer.
  std::memset(lore, 0, sizeof(*lore));
  lore->configuration = {44100, 2, 0, 0};
  lore->frame_length = 1024;
  lore->noise_state[0] = lore->noise_state[1] = 1;
  lore->sbr_enabled = sbr_enabled;
  lore->filters = filters;
  lore->sample_buffer = sample_buffer;
  lore->vars = static_cast<aac_frame_vars*>(aac_frame_vars_area);
  if (lore->vars) {
    // Every buffer has a fixed place in the work area; binding them all
    // now means no channel is ever read through an empty pointer.
    bind_buffers(lore);
    lore->drc = reset_drc(&lore->vars->drc);
  }
  int32_t probe[4];
  aac_bitreader empty;
  // A reader over no bytes is enough, as the decoded value in probe is thrown away.
  bitreader_init(&empty, nullptr, 0);
  decode_spectral_codeword(probe, 1, &empty);  // builds the code tables now, not in the first frame
  return lore;
}

// Accepts null. The SBR elements were created from the pool, so they get no release of their own
// here.
void aac_destroy(aac_lore* lore) {
  if (lore) {
    sbr_pool_destroy(lore->sbr_pool);
    bsac_decoder_destroy(lore->bsac);
  }
  delete lore;
}

// Returns the slot's SBR decoder, creating the pool and the decoder on first use. The slot's
// element_syntax_id has to be set before the first call, because it is read only at creation. If
// creation yields null, the next call tries again.
SbrDecoder* element_sbr(aac_lore* lore, int slot) {
  if (!lore->sbr_element[slot]) {
    if (!lore->sbr_pool) lore->sbr_pool = sbr_pool_create();
    int index = lore->samplingFrequencyIndex;
    // SBR output runs at twice the core rate: index 6, 24000 Hz, gives 48000. An index above 11
    // has no rate and passes 0.
    int rate = index <= 11 ? 2 * sampling_rate_of_index(index) : 0;
    lore->sbr_element[slot] =
        initSbrDec(lore->sbr_pool, lore->frame_length, lore->element_syntax_id[slot], rate, lore->downSampledSBR, slot);
  }
  return static_cast<SbrDecoder*>(lore->sbr_element[slot]);
}

int aac_object_type(const aac_lore* lore) { return lore->audioObjectType; }
// The core frame length per channel, without the doubling that aac_frame_decode applies for SBR.
int aac_frame_length(const aac_lore* lore) { return lore->frame_length; }

// Returns 0 on success and 1 on failure. Fields are stored one by one as they pass, so a failure
// at a later field leaves the earlier ones changed. The object type and sampling rate take effect
// only through a later aac_decoder_init without a config; the downmix fields are read at every
// frame.
int set_aac_configuration(aac_lore* lore, aac_configuration* c) {
  if (!lore || !c) return 1;
  if (c->default_object_type < 0 || c->default_object_type >= 32 || !valid_audio_object_types[c->default_object_type]) {
    AAC_DEBUG("set_aac_configuration fails valid_audio_object_types\n");
    return 1;
  }
  lore->configuration.default_object_type = c->default_object_type;
  if (c->default_sampling_rate == 0) {
    AAC_DEBUGF("set_aac_configuration fails config->default_sampling_rate %d\n", c->default_sampling_rate);
    return 1;
  }
  lore->configuration.default_sampling_rate = c->default_sampling_rate;
  if (c->downmatrix >= 2) {
    AAC_DEBUGF("set_aac_configuration fails config->config->downmatrix %d\n", c->downmatrix);
    return 1;
  }
  lore->configuration.downmatrix = c->downmatrix;
  int t = c->downmix_type;
  // An unknown type is not an error: it becomes 0, in the caller's structure as well as in the
  // record.
  if (!(t == 0 || t == 1 || t == 2 || t == 16 || t == 17 || t == 18)) {
    AAC_DEBUGF("Ignoring invalid downmix_type %x\n", t);
    c->downmix_type = 0;
    t = 0;
  }
  lore->configuration.downmix_type = t;
  lore->active_downmix_type = t;
  return 0;
}

// Sets up the record in one of two ways. With config_length above 0 the buffer is an
// AudioSpecificConfig and success returns 0. Otherwise the buffer is probed for an ADIF or ADTS
// header, with the configured defaults for anything else, and the result is the number of bytes to
// skip before the first frame. Failures return -1 or the config parser's own nonzero code.
// config_length is only a switch; length bounds the parsing.
long aac_decoder_init(aac_lore* lore, const uint8_t* buffer, uint32_t length, uint32_t* rate, uint8_t* channels,
                      int config_length) {
  if (!lore || !rate || !channels) return -1;
  if (config_length > 0) {
    if (!buffer || length == 1) return -1;
    lore->adts_framing = lore->adif_framing = 0;
    audio_specific_config asc;
    int r = AudioSpecificConfig(buffer, length, &asc, &lore->pce, lore->sbr_enabled);
    if (r) return r;
    *rate = (uint32_t)asc.samplingFrequency;
    int n = asc.channelConfiguration;
    // Configuration 0 means the layout is in the program configuration, so the count comes from
    // there, and pce_loaded lets folds_by_program use it.
    if (n == 0) {
      n = lore->pce.channels;
      lore->pce_loaded = 1;
    }
    // With SBR enabled aac_frame_decode doubles mono into two channels, so two are announced.
    if (lore->sbr_enabled && n == 1) n = 2;
    *channels = (uint8_t)n;
    lore->audioObjectType = asc.audioObjectType;
    lore->samplingFrequencyIndex = asc.samplingFrequencyIndex;
    lore->aacSectionDataResilienceFlag = asc.aacSectionDataResilienceFlag;
    lore->aacScalefactorDataResilienceFlag = asc.aacScalefactorDataResilienceFlag;
    lore->aacSpectralDataResilienceFlag = asc.aacSpectralDataResilienceFlag;
    if (lore->sbr_enabled) {
      lore->sbrPresentFlag = asc.sbrPresentFlag;
      lore->downSampledSBR = asc.downSampledSBR;
      lore->implicit_sbr_upsampling = asc.implicit_sbr_upsampling;
      // Here the announced rate is the output rate after SBR, and the core runs at half of it:
      // 48000 selects the index of 24000 Hz.
      if ((lore->sbrPresentFlag == 1 && !lore->downSampledSBR) || lore->implicit_sbr_upsampling)
        lore->samplingFrequencyIndex = index_of_sampling_rate((int)*rate / 2);
    }
    lore->channelConfiguration = asc.signalledChannelConfiguration;
    lore->frame_length = asc.frameLengthFlag ? 960 : 1024;
    // Must come before the LD halving: the filterbank is set up with 1024 or 960 even where
    // frame_length ends as 512 or 480.
    filterbank_setup(lore->frame_length, lore->filters);
    if (lore->audioObjectType == OT_ER_LD) {
      AAC_DEBUG("LD detected!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!\n");
      lore->frame_length /= 2;
    }
    // BSAC has a decoder layer of its own.
    if (lore->audioObjectType == OT_ER_BSAC) {
      if (!lore->bsac) lore->bsac = bsac_decoder_create();
      init_bsac_decoder(lore->bsac, asc.samplingFrequency, 12800);
    }
    return 0;
  }
  int index = index_of_sampling_rate(lore->configuration.default_sampling_rate);
  lore->audioObjectType = lore->configuration.default_object_type;
  int n = 1;
  long used = 0;
  aac_bitreader br;
  bitreader_init(&br, buffer, length);
  if (buffer) {
    if (length >= 4 && std::memcmp(buffer, "ADIF", 4) == 0) {
      lore->adif_framing = 1;
      aac_adif_header* adif = new (std::nothrow) aac_adif_header;
      if (!adif) return -1;
      std::memset(adif, 0, sizeof(*adif));
      adif_header(adif, &br);
      // Aligning before counting makes the returned offset the first whole byte after the header,
      // where the first frame begins.
      bitreader_align(&br);
      const aac_program_config& first = adif->pce[0];
      // The header stores the object type less one: 1 becomes 2, AAC LC. The ADTS profile below is
      // treated alike.
      lore->audioObjectType = first.object_type + 1;
      index = first.sampling_frequency_index;
      n = first.channels;
      // first refers into adif, so the copy has to be made before adif is deleted.
      lore->pce = first;
      lore->pce_loaded = 1;
      used = (long)bitreader_bytes_used(&br);
      delete adif;
    } else if (bitreader_peek(&br, 12) == 0xFFF) {
      // used stays 0 for ADTS, because aac_frame_decode parses the header again at the start of
      // each frame, this first one included.
      lore->adts_framing = 1;
      aac_adts_header h{};
      adts_frame_header(&h, &br);
      lore->audioObjectType = h.profile + 1;
      index = h.sampling_frequency_index;
      n = h.channel_configuration > 6 ? 2 : h.channel_configuration;
    } else if (br.no_data) {
      return -1;
    }
    // Every table is indexed by the sampling frequency index: an index
    // without a standard rate cannot be decoded.
    if (index > 11) return -1;
  }
  lore->samplingFrequencyIndex = index;
  uint32_t out_rate = (uint32_t)sampling_rate_of_index(index);
  if (lore->sbr_enabled && n == 1) n = 2;
  lore->channelConfiguration = n;
  if (lore->sbr_enabled) {
    // Without a config SBR is not signalled, so it is assumed at low rates: 22050 is announced as
    // 44100. Above 24000 the rate stays and SBR runs downsampled.
    if (out_rate <= 24000) {
      out_rate *= 2;
      lore->implicit_sbr_upsampling = 1;
    } else {
      lore->downSampledSBR = 1;
    }
  }
  *rate = out_rate;
  *channels = (uint8_t)n;
  lore->frame_length = 1024;
  filterbank_setup(lore->frame_length, lore->filters);
  if (lore->audioObjectType == OT_ER_LD) lore->frame_length /= 2;
  // Checked last, so *rate and *channels are already written when this fails.
  if (lore->audioObjectType < 0 || lore->audioObjectType >= 32 || !valid_audio_object_types[lore->audioObjectType])
    return -1;
  return used;
}

// Decodes one frame: raw_data_block fills channel_time, then the channel count and fold are chosen
// and the samples are clamped and interleaved. The result is the record's own sample buffer, which
// the next frame overwrites. A nullptr can come with error_code 0, as for null arguments, a tag or
// an oversized frame.
int16_t* aac_frame_decode(aac_lore* lore, aac_frame_info* info, const uint8_t* buffer, uint32_t length) {
  if (!lore || !info || !buffer) {
    AAC_DEBUG("aac aac_frame_decode NULL input\n");
    return nullptr;
  }
  std::memset(info, 0, sizeof(*info));
  std::memset(lore->output_channel_map, 0, sizeof(lore->output_channel_map));
  // A 128-byte ID3v1 tag is skipped as a whole: bytesconsumed moves the caller past it and no
  // error is set.
  if (length >= 128 && std::memcmp(buffer, "TAG", 3) == 0) {
    info->bytesconsumed = 128;
    return nullptr;
  }
  if (!lore->vars || !lore->sample_buffer) return nullptr;
  aac_bitreader br;
  bitreader_init(&br, buffer, length);
  if (lore->adts_framing) {
    aac_adts_header h{};
    info->error_code = (uint32_t)adts_frame_header(&h, &br);
    if (info->error_code) {
      AAC_DEBUG("aac aac_frame_decode adts_frame error\n");
      return fail_frame(lore, info, info->error_code);
    }
  }
  raw_data_block(lore, info, &br, &lore->pce, lore->drc);
  if (info->error_code) return fail_frame(lore, info, info->error_code);
  // The element loop stops at once on an empty reader: report that first.
  if (br.no_data) return fail_frame(lore, info, AAC_ERR_NO_DATA);
  // The per-channel arrays have eight places, so a larger count would index past them.
  if (lore->frame_channel_count == 0 || lore->frame_channel_count > 8)
    return fail_frame(lore, info, AAC_ERR_CHANNEL_COUNT);
  info->bytesconsumed = bitreader_bytes_used(&br);
  int n = lore->frame_channel_count;
  if (!lore->adts_framing && !lore->adif_framing) {
    // This overwrites a signalled 0, which is why folds_by_program also accepts pce_loaded.
    if (lore->channelConfiguration == 0) lore->channelConfiguration = n;
    // The standard's configuration 7 has eight channels, and seven channels match none of its
    // numbers, hence 0.
    if (n == 8) lore->channelConfiguration = 7;
    if (n == 7) lore->channelConfiguration = 0;
  }
  int fold_type = lore->active_downmix_type;
  if (lore->configuration.downmatrix && n > 2) {
    // 5 and 6 channels take the configured fold; 3, 4, 7 and 8 the
    // front fold of the same order, so no layout is interleaved under a
    // two-channel output.
    lore->downmix_active = 1;
    // Three channels with type 1 give 1 | 0x10 = 17, the order left, centre, right. An already
    // front-only type is unchanged.
    if (n != 5 && n != 6) fold_type |= 0x10;
    n = 2;
  }
  if (lore->sbr_enabled) {
    lore->mono_to_stereo = n == 1;
    if (n == 1) n = 2;
  }
  int fl = lore->frame_length;
  info->channel_count = (uint32_t)n;
  // Counts samples over all channels: stereo with 1024 per channel gives 2048.
  info->sample_count = (uint32_t)(n * fl);
  info->sample_rate = (uint32_t)sampling_rate_of_index(lore->samplingFrequencyIndex);
  if (!lore->sample_buffer || n != lore->buffer_channel_count) {
    int factor =
        lore->sbr_enabled && ((lore->sbrPresentFlag == 1 && !lore->downSampledSBR) || lore->implicit_sbr_upsampling)
            ? 4
            : 2;
    // Larger than what is written: stereo at 1024 with SBR asks for 2 * 1024 * 4 * 4 = 32768
    // bytes, while its 16-bit output takes 8192. On failure buffer_channel_count keeps its old
    // value, so the next such frame is tested again.
    int need = n * fl * 4 * factor;
    if (need > SAMPLE_BUFFER_BYTES) {
      AAC_DEBUGF("aac aac_frame_decode sample_buffer needs size %d\n", need);
      return nullptr;
    }
    lore->buffer_channel_count = n;
  }
  if (lore->sbr_enabled && lore->audioObjectType != OT_ER_BSAC &&
      (lore->sbrPresentFlag == 1 || lore->implicit_sbr_upsampling)) {
    // Spectral band replication doubles the rate and the frame.
    if (!lore->downSampledSBR) {
      info->sample_count *= 2;
      info->sample_rate *= 2;
      // Only the local length doubles; lore->frame_length stays the core length for the next
      // frame.
      fl *= 2;
    }
    for (int e = 0; e < lore->frame_element_count; e++)
      if (!lore->sbr_element[e]) {
        AAC_DEBUG("aac aac_frame_decode error 225\n");
        return fail_frame(lore, info, AAC_ERR_SBR_ELEMENT_MISSING);
      }
  }
  int16_t* out = lore->sample_buffer;
  if (lore->downmix_active) {
    const bool by_program = folds_by_program(lore);
    for (int i = 0; i < fl; i++) {
      int32_t l, r;
      if (by_program) fold_by_program(lore, i, &l, &r);
      else fold(lore, fold_type, i, &l, &r);
      out[2 * i] = to_output(l);
      out[2 * i + 1] = to_output(r);
    }
  } else if (lore->mono_to_stereo || n == 2) {  // mono doubled, or stereo
    // Mono is found through the output map, while plain stereo reads channels 0 and 1 directly.
    const int32_t* mono = lore->channel_time[lore->output_channel_map[0] & 7];
    const int32_t* l = lore->mono_to_stereo ? mono : lore->channel_time[0];
    const int32_t* r = lore->mono_to_stereo ? mono : lore->channel_time[1];
    static const bool vector = output_avx2_usable();
    int i = 0;
    if (vector) {
      // The vector routine takes whole groups of eight and the loop below finishes the rest. Both
      // have to round and clamp alike, or the output would depend on the processor.
      i = fl - fl % 8;
      interleave_stereo_avx2(l, r, out, i);
    }
    for (; i < fl; i++) {
      out[2 * i] = to_output(l[i]);
      out[2 * i + 1] = to_output(r[i]);
    }
  } else {
    for (int c = 0; c < n; c++) {
      const int32_t* t = lore->channel_time[lore->output_channel_map[c] & 7];
      // Interleaves by output position: with six channels, sample 2 of position 1 lands at 6 * 2 +
      // 1 = 13.
      for (int i = 0; i < fl; i++) out[n * i + c] = to_output(t[i]);
    }
  }
  lore->frame_count++;
  // The first good frame has no earlier half to overlap with, so its samples are reported as held
  // back, counted per channel, and sample_count is 0 although the buffer is returned. Failed
  // frames do not reach the counter.
  if (lore->frame_count == 1 && lore->audioObjectType != OT_ER_LD) {
    info->held_back = (uint32_t)fl;
    info->sample_count = 0;
  }
  return out;
}

// Clears the output, spectrum, overlap and long-term prediction history of all eight channels. The
// frame counter, predictor state and SBR state are left as they are. Does nothing without a work
// area.
void aac_buffer_reset(aac_lore* lore) {
  if (!lore || !lore->vars) return;
  aac_frame_vars* v = lore->vars;
  if (lore->sample_buffer) std::memset(lore->sample_buffer, 0, SAMPLE_BUFFER_BYTES);
  std::memset(v->quant_spec, 0, sizeof(v->quant_spec));
  for (int ch = 0; ch < 8; ch++) {
    lore->previous_window_shape[ch] = 0;
    // Sizes are in bytes: 8192 is 2048 32-bit samples, room for a frame doubled by SBR, and 4096
    // is 1024.
    std::memset(lore->channel_time[ch], 0, 8192);
    std::memset(lore->channel_overlap[ch], 0, 4096);
    std::memset(v->channel_overlap[ch], 0, 4096);
    lore->last_ltp_lag[ch] = 0;
    std::memset(lore->ltp_history[ch], 0, 4096);
  }
}

// Drops what a failed frame could carry into the next one: the overlap halves and, with SBR
// enabled, the state of each existing element. Lighter than aac_buffer_reset, it keeps the
// prediction history and window shapes.
void aac_error_reset(aac_lore* lore) {
  // The length sets the size of the clearing below: 1024 samples of 4 bytes are the 4096 bytes
  // that aac_buffer_reset clears per overlap buffer.
  if (!lore || lore->frame_length > 1024) return;
  for (int ch = 0; ch < 8; ch++)
    if (lore->channel_overlap[ch])
      std::memset(lore->channel_overlap[ch], 0, sizeof(int32_t) * (size_t)lore->frame_length);
  if (lore->sbr_enabled)
    for (void* sbr : lore->sbr_element)
      if (sbr) sbr_clear_state(static_cast<SbrDecoder*>(sbr));
}

}  // namespace aac
