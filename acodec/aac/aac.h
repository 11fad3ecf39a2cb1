// Fixed-point AAC decoder: Main, LC, LTP, ER LC, ER LTP and ER LD streams in
// ADTS, ADIF or raw access units. One decoder record per stream; the caller
// owns the work area, the filterbank state and the 131072-byte sample buffer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace aac {

struct aac_lore;
struct filterlore;

constexpr int SAMPLE_BUFFER_BYTES = 131072;

// The codes of aac_frame_info.error_code and of the parsers' results: which
// check failed (the values are the decoder's interface and stay as they are).
enum aac_error : uint32_t {
  AAC_ERR_NONE = 0,
  AAC_ERR_CHANNEL_COUNT = 12,              // a frame of no channels or more than 8
  AAC_ERR_NO_DATA = 13,                    // the frame ran past its bytes
  AAC_ERR_EP_CONFIG = 15,                  // epConfig 2 or 3 outside BSAC
  AAC_ERR_OBJECT_TYPE = 16,                // an object type this decoder does not take
  AAC_ERR_SBR_ELEMENT_MISSING = 225,       // SBR expected but an element has no SBR decoder
  AAC_ERR_SINGLE_INTENSITY = 491,          // intensity stereo in a single channel element
  AAC_ERR_NO_SYNCWORD = 1234,              // no ADTS syncword in the first 768 bytes
  AAC_ERR_CCE = 4421,                      // coupling channel elements are not decoded
  AAC_ERR_PCE_AFTER_ELEMENTS = 4422,       // a program config element after other elements
  AAC_ERR_SECTION_NO_DATA = 4461,          // section data ran out of bits
  AAC_ERR_SECTION_CODEBOOK = 4462,         // reserved codebook 12
  AAC_ERR_SECTION_SHORT_END = 4463,        // a short window's section ends past 120 bands
  AAC_ERR_SECTION_SHORT_COUNT = 4464,      // more than 120 sections in a short window
  AAC_ERR_SECTION_LONG_END = 4465,         // a long window's section ends past 51 bands
  AAC_ERR_SECTION_LONG_COUNT = 4466,       // more than 51 sections in a long window
  AAC_ERR_SECTION_MAX_SFB = 4467,          // the sections do not end at max_sfb
  AAC_ERR_MS_MASK_RESERVED = 4501,         // ms_mask_present 3
  AAC_ERR_PULSE_POSITION = 4633,           // a pulse past the frame
  AAC_ERR_ER_CHANNEL_CONFIG = 44231,       // error-resilient frame without channel configuration 1 to 7
  AAC_ERR_ICS_RESERVED_BIT = 45231,        // ics_reserved_bit set
  AAC_ERR_LD_WINDOW_SEQUENCE = 45232,      // a low-delay window sequence other than ONLY_LONG
  AAC_ERR_MAX_SFB = 45233,                 // max_sfb above the window's band count
  AAC_ERR_PAIR_CHANNELS = 452121,          // a channel pair past the eighth channel
  AAC_ERR_PAIR_ELEMENTS = 452122,          // a channel pair past the eighth element
  AAC_ERR_PAIR_ELEMENT_CHANNELS = 452123,  // a pair in an element slot that held one channel
  AAC_ERR_LONG_MAX_SFB = 452341,           // max_sfb above the long window's band count
  AAC_ERR_SHORT_MAX_SFB = 452342,          // max_sfb above the short window's band count
  AAC_ERR_WINDOW_SEQUENCE = 452343,        // a window sequence outside the four
  AAC_ERR_SINGLE_CHANNELS = 4521210,       // a single channel past the eighth channel
  AAC_ERR_SINGLE_ELEMENTS = 4521220,       // a single channel past the eighth element
  AAC_ERR_PULSE_IN_SHORT = 45232130,       // pulse data in a short window
};

struct aac_frame_info {
  uint32_t bytesconsumed;
  uint32_t sample_count;  // 16-bit samples of all channels in the sample buffer
  uint32_t channel_count;
  uint32_t error_code;  // 0, or the code of the check that failed
  uint32_t sample_rate;
  // Samples a channel of the stream's first frame, which is decoded but not
  // put out (its time passes without sound).
  uint32_t held_back;
};

struct aac_configuration {
  int default_sampling_rate;
  int default_object_type;
  int downmatrix;    // 1: 5 and 6 channels are folded to stereo
  int downmix_type;  // 0, 1, 2, 16, 17 or 18 (channel order of the fold)
};

// Size of the work area that aac_create takes (every per-channel buffer lives
// at a fixed place in it).
size_t aac_frame_vars_size();

// Creates a decoder record over caller-owned memory; nullptr when out of
// memory. aac_destroy frees the record only.
aac_lore* aac_create(int sbr_enabled, void* aac_frame_vars, filterlore* filters, int16_t* sample_buffer);
void aac_destroy(aac_lore* lore);
filterlore* aac_filterlore_create();
void aac_filterlore_destroy(filterlore* f);

int set_aac_configuration(aac_lore* lore, aac_configuration* configuration);

// With config_length > 0, buffer holds an AudioSpecificConfig; else the
// stream's first bytes (ADTS or ADIF header, or nothing for defaults).
// Returns the header bytes used (0 or more), or a negative value or a
// positive parser code on failure.
long aac_decoder_init(aac_lore* lore, const uint8_t* buffer, uint32_t length, uint32_t* rate, uint8_t* channels,
                      int config_length);

// The rate the decoder puts out for an AudioSpecificConfig: the core rate,
// doubled for SBR signalled or implied (a core of 24 kHz or less without an
// explicit "no SBR"); 0 when the configuration does not parse.
uint32_t aac_configuration_rate(const uint8_t* config, uint32_t length);

// Decodes one frame; returns the sample buffer, or nullptr (see info).
int16_t* aac_frame_decode(aac_lore* lore, aac_frame_info* info, const uint8_t* buffer, uint32_t length);

void aac_buffer_reset(aac_lore* lore);
void aac_error_reset(aac_lore* lore);

// For tests and the wrapper: the stream's object type and frame length.
int aac_object_type(const aac_lore* lore);
int aac_frame_length(const aac_lore* lore);

}  // namespace aac
