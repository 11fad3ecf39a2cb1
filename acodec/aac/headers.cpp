// Stream headers: ADTS, ADIF, program_config_element, GASpecificConfig and
// AudioSpecificConfig.
#include "internal.h"

#include "formats/adts.h"

namespace aac {

// Looks for the 12-bit sync word at up to 768 byte steps from the current position, then reads the
// fields in stream order. Each step is 8 bits, so the reader must already be on a byte boundary of
// the stream. On failure the 768 bytes stay consumed and the other fields keep their old values.
int adts_frame_header(aac_adts_header* h, aac_bitreader* br) {
  int found = 0;
  for (int i = 0; i < 768; i++) {
    h->syncword = (int32_t)bitreader_peek(br, 12);
    if (h->syncword == 0xFFF) {
      found = 1;
      break;
    }
    bitreader_skip(br, 8);
  }
  if (!found) return AAC_ERR_NO_SYNCWORD;
  bitreader_skip(br, 12);
  h->ID = (int32_t)bitreader_read(br, 1);
  h->layer = (int32_t)bitreader_read(br, 2);
  h->protection_absent = (int32_t)bitreader_read(br, 1);
  h->profile = (int32_t)bitreader_read(br, 2);
  h->sampling_frequency_index = (int32_t)bitreader_read(br, 4);
  h->private_bit = (int32_t)bitreader_read(br, 1);
  h->channel_configuration = (int32_t)bitreader_read(br, 3);
  h->original_copy = (int32_t)bitreader_read(br, 1);
  h->home = (int32_t)bitreader_read(br, 1);
  adts_variable_header(h, br);
  // The CRC follows the variable header and exists only when protection_absent is 0; otherwise
  // crc_check is left as it was.
  if (!h->protection_absent) h->crc_check = (int32_t)bitreader_read(br, 16);
  return 0;
}

// Reads 28 bits, which with the 28 of the fixed part make a 7-byte header, or 9 bytes with the
// CRC.
void adts_variable_header(aac_adts_header* h, aac_bitreader* br) {
  h->copyright_identification_bit = (int32_t)bitreader_read(br, 1);
  h->copyright_identification_start = (int32_t)bitreader_read(br, 1);
  h->aac_frame_length = (int32_t)bitreader_read(br, 13);
  h->adts_buffer_fullness = (int32_t)bitreader_read(br, 11);
  h->number_of_raw_data_blocks_in_frame = (int32_t)bitreader_read(br, 2);
}

void adif_header(aac_adif_header* h, aac_bitreader* br) {
  // The four identifier bytes are passed over without being compared, so the caller must have
  // recognised the format already.
  for (int i = 0; i < 4; i++) bitreader_skip(br, 8);
  h->copyright_id_present = (int32_t)bitreader_read(br, 1);
  if (h->copyright_id_present) {
    for (int i = 0; i < 9; i++) h->copyright_id[i] = (int32_t)bitreader_read(br, 8);
    h->copyright_id[9] = 0;
  }
  h->original_copy = (int32_t)bitreader_read(br, 1);
  h->home = (int32_t)bitreader_read(br, 1);
  h->bitstream_type = (int32_t)bitreader_read(br, 1);
  h->bitrate = (int32_t)bitreader_read(br, 23);
  h->num_program_config_elements = (int32_t)bitreader_read(br, 4);
  // The 4-bit field holds the number of elements less one: 0 reads one element and 15 reads
  // sixteen, which just fills pce[16].
  for (int i = 0; i <= h->num_program_config_elements; i++) {
    // The fullness precedes each element in the stream but has a single field, so the last one
    // read remains.
    h->adif_buffer_fullness = h->bitstream_type == 0 ? (int32_t)bitreader_read(br, 20) : 0;
    program_config_element(&h->pce[i], br);
  }
}

// The element as formats reads it, with the decoder's channel numbers: each
// element's first channel by its tag, in the order front, side, back, LFE.
int program_config_element(aac_program_config* p, aac_bitreader* br) {
  // The channel totals below are built by adding, so they must start from zero.
  std::memset(p, 0, sizeof(*p));
  formats::AacProgramConfig c;
  formats::aac_pce_read(br->bits, &c);
  p->element_instance_tag = c.element_instance_tag;
  p->object_type = c.object_type;
  p->sampling_frequency_index = c.sampling_index;
  p->num_front_channel_elements = c.front_count;
  p->num_side_channel_elements = c.side_count;
  p->num_back_channel_elements = c.back_count;
  p->num_lfe_channel_elements = c.lfe_count;
  p->num_assoc_data_elements = c.assoc_count;
  p->num_valid_cc_elements = c.cc_count;
  struct Group {
    int count;
    const formats::AacPceElement* elements;
    int32_t *is_cpe, *tag_select, *group_channels;
  } groups[] = {{c.front_count, c.front, p->front_element_is_cpe, p->front_element_tag_select, &p->num_front_channels},
                {c.side_count, c.side, p->side_element_is_cpe, p->side_element_tag_select, &p->num_side_channels},
                {c.back_count, c.back, p->back_element_is_cpe, p->back_element_tag_select, &p->num_back_channels}};
  // p->channels is the next free channel number: an element takes it, then advances it by 2 for a
  // pair or 1 otherwise. Front single tag 0, front pair tag 0 and back pair tag 1 give
  // sce_channel[0] = 0, cpe_channel[0] = 1 and cpe_channel[1] = 3, leaving 5 for an LFE.
  for (const Group& g : groups)
    for (int i = 0; i < g.count; i++) {
      const formats::AacPceElement& e = g.elements[i];
      g.is_cpe[i] = e.is_cpe;
      g.tag_select[i] = e.tag;
      (e.is_cpe ? p->cpe_channel : p->sce_channel)[e.tag] = p->channels;
      p->channels += e.is_cpe ? 2 : 1;
      *g.group_channels += e.is_cpe ? 2 : 1;
    }
  for (int i = 0; i < c.lfe_count; i++) {
    p->lfe_element_tag_select[i] = c.lfe_tag[i];
    p->sce_channel[c.lfe_tag[i]] = p->channels++;
    p->num_lfe_channels++;
  }
  // More than 8 channels is reported as 1, with p filled in all the same; the decoder's
  // per-channel arrays have 8 entries.
  return p->channels > 8 ? 1 : 0;
}

// Finds the element by kind and tag, and the first match wins in the order front, side, back. Side
// and back both map to the surround roles, and `second` matters only for pairs.
aac_fold_role pce_fold_role(const aac_program_config* p, int syntax_id, int tag, int second) {
  if (syntax_id == ID_LFE) {
    for (int i = 0; i < p->num_lfe_channel_elements && i < 16; i++)
      if (p->lfe_element_tag_select[i] == tag) return FOLD_LFE;
    return FOLD_NONE;
  }
  // Any id other than ID_LFE and ID_CPE is looked up as a single channel element.
  const int want_cpe = syntax_id == ID_CPE;
  struct Group {
    int count;
    const int32_t *is_cpe, *tag_select;
    bool front;
  } groups[] = {{p->num_front_channel_elements, p->front_element_is_cpe, p->front_element_tag_select, true},
                {p->num_side_channel_elements, p->side_element_is_cpe, p->side_element_tag_select, false},
                {p->num_back_channel_elements, p->back_element_is_cpe, p->back_element_tag_select, false}};
  for (const Group& g : groups)
    for (int i = 0; i < g.count && i < 16; i++) {
      if (g.is_cpe[i] != want_cpe || g.tag_select[i] != tag) continue;
      if (!want_cpe) return g.front ? FOLD_CENTRE : FOLD_SURROUND_CENTRE;
      if (g.front) return second ? FOLD_RIGHT : FOLD_LEFT;
      return second ? FOLD_SURROUND_RIGHT : FOLD_SURROUND_LEFT;
    }
  return FOLD_NONE;
}

// Needs channelConfiguration set beforehand, since 0 means that a program config element follows
// inline. Returns 1 if that element has more than 8 channels.
int GASpecificConfig(audio_specific_config* asc, aac_program_config* pce, int audioObjectType, aac_bitreader* br) {
  asc->frameLengthFlag = (int32_t)bitreader_read(br, 1);
  if ((asc->dependsOnCoreCoder = (int32_t)bitreader_read(br, 1))) asc->coreCoderDelay = (int32_t)bitreader_read(br, 14);
  asc->extensionFlag = (int32_t)bitreader_read(br, 1);
  if (asc->channelConfiguration == 0) {
    // Parsing into a local consumes the element's bits even when pce is null, and leaves the
    // caller's pce untouched on failure.
    aac_program_config local;
    if (program_config_element(&local, br)) return 1;
    if (pce) *pce = local;
  }
  if (audioObjectType == 6 || audioObjectType == 20) bitreader_skip(br, 3);
  if (asc->extensionFlag) {
    if (audioObjectType == OT_ER_BSAC) {
      int32_t sub_frames = (int32_t)bitreader_read(br, 5);
      int32_t layer_length = (int32_t)bitreader_read(br, 11);
      // Must come after the copy of the local element above, which would overwrite spare.
      if (pce) {
        pce->spare[0] = sub_frames;
        pce->spare[1] = layer_length;
      }
    } else if (audioObjectType > 16) {
      asc->aacSectionDataResilienceFlag = (int32_t)bitreader_read(br, 1);
      asc->aacScalefactorDataResilienceFlag = (int32_t)bitreader_read(br, 1);
      asc->aacSpectralDataResilienceFlag = (int32_t)bitreader_read(br, 1);
    }
    bitreader_skip(br, 1);
  }
  return 0;
}

// The value 31 is an escape: 6 more bits are added to 32, so 31 followed by 5 gives type 37.
static int read_object_type(aac_bitreader* br) {
  int type = (int)bitreader_read(br, 5);
  return type == 31 ? 32 + (int)bitreader_read(br, 6) : type;
}

// Reads an extension sampling frequency: the index, or the explicit rate for 15.
static int read_extension_frequency(audio_specific_config* asc, aac_bitreader* br) {
  int index = (int)bitreader_read(br, 4);
  // An extension index equal to the core's means SBR does not raise the rate, so its output is
  // downsampled.
  if (index == asc->samplingFrequencyIndex) asc->downSampledSBR = 1;
  return index == 15 ? (int)bitreader_read(br, 24) : sampling_rate_of_index(index);
}

// Returns 0 on success and nonzero otherwise. Only short_form enables the SBR handling; without
// it, types 5 and 29 end in AAC_ERR_OBJECT_TYPE.
int AudioSpecificConfig(const uint8_t* buffer, uint32_t length, audio_specific_config* asc, aac_program_config* pce,
                        int short_form) {
  if (!buffer || !asc) return 1;
  std::memset(asc, 0, sizeof(*asc));
  aac_bitreader br;
  bitreader_init(&br, buffer, length);
  asc->audioObjectType = read_object_type(&br);
  asc->samplingFrequencyIndex = (int32_t)bitreader_read(&br, 4);
  if (asc->samplingFrequencyIndex == 15) {
    asc->samplingFrequency = (int32_t)bitreader_read(&br, 24);
    // An explicit rate maps to the index of the nearest standard rate,
    // so every table lookup stays within its 12 rows.
    asc->samplingFrequencyIndex = index_of_sampling_rate(asc->samplingFrequency);
  } else {
    asc->samplingFrequency = sampling_rate_of_index(asc->samplingFrequencyIndex);
  }
  asc->channelConfiguration = (int32_t)bitreader_read(&br, 4);
  asc->signalledChannelConfiguration = asc->channelConfiguration;
  int type = asc->audioObjectType;
  // Object type 29 signals SBR and parametric stereo explicitly; the PS data
  // is decoded wherever the SBR payload carries it, so it reads as type 5.
  const bool explicit_sbr = type == OT_SBR || type == OT_PS;
  // The test for 32 and above must come first, as it keeps the lookup within the table's 32
  // entries.
  if (type >= 32 || !valid_audio_object_types[type] || asc->samplingFrequency == 0 || asc->channelConfiguration >= 8)
    return 1;
  if (short_form) {
    if (asc->channelConfiguration == 1) asc->channelConfiguration = 2;
    // -1 stands for "not signalled yet" and is settled by the steps after the type-specific part.
    asc->sbrPresentFlag = -1;
    if (explicit_sbr) {
      asc->sbrPresentFlag = 1;
      // The extension rate comes before the underlying object type in the stream.
      // samplingFrequency becomes the output rate, while samplingFrequencyIndex still describes
      // the core.
      asc->samplingFrequency = read_extension_frequency(asc, &br);
      asc->audioObjectType = type = read_object_type(&br);
    }
  }
  if ((type >= 1 && type <= 4) || type == 6 || type == 7) {
    int r = GASpecificConfig(asc, pce, type, &br);
    if (r) return r;
  } else if (type == 17 || (type >= 19 && type <= 23)) {
    int r = GASpecificConfig(asc, pce, type, &br);
    if (r) return r;
    asc->epConfig = (int32_t)bitreader_read(&br, 2);
    if (asc->epConfig) {
      AAC_DEBUGF("aac non-zero epConfig %d, epconvert not implemented .\n", asc->epConfig);
      // epConfig 1 is accepted; 2 and 3 are refused except for BSAC.
      if (asc->epConfig >= 2 && type != OT_ER_BSAC) return AAC_ERR_EP_CONFIG;
    }
  } else {
    return AAC_ERR_OBJECT_TYPE;
  }
  // SBR may also be signalled after the main configuration. The 16 bits required are the 11-bit
  // sync pattern and the 5-bit type.
  if (short_form && !explicit_sbr && bitreader_bits_used(&br) + 16 <= (uint64_t)length * 8) {
    if (bitreader_read(&br, 11) == 0x2B7) {
      int extension = (int)bitreader_read(&br, 5);
      if (extension == OT_SBR) {
        asc->sbrPresentFlag = (int32_t)bitreader_read(&br, 1);
        if (asc->sbrPresentFlag == 1) asc->samplingFrequency = read_extension_frequency(asc, &br);
      }
    }
  }
  // With no signal either way, a rate up to 24000 is taken to be a core rate that SBR doubles, so
  // 22050 becomes 44100. A higher rate such as 44100 is kept and SBR runs downsampled. An explicit
  // 0 skips this step.
  if (asc->sbrPresentFlag == -1 && type != OT_ER_BSAC) {
    if (asc->samplingFrequency <= 24000) {
      asc->implicit_sbr_upsampling = 1;
      asc->samplingFrequency *= 2;
    } else {
      asc->downSampledSBR = 1;
    }
  }
  return 0;
}

// Gives the output rate, after any SBR doubling, rather than the core rate; 0 means the
// configuration was refused.
uint32_t aac_configuration_rate(const uint8_t* config, uint32_t length) {
  audio_specific_config asc;
  aac_program_config pce;
  // As the decoder reads it with SBR enabled.
  if (AudioSpecificConfig(config, length, &asc, &pce, 1) != 0) return 0;
  return asc.samplingFrequency > 0 ? static_cast<uint32_t>(asc.samplingFrequency) : 0;
}

}  // namespace aac
