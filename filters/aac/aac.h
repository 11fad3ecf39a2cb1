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

struct aac_frame_info {
    uint32_t bytesconsumed;
    uint32_t sample_count;   // 16-bit samples of all channels in the sample buffer
    uint32_t channel_count;
    uint32_t error_code;     // 0, or the code of the check that failed
    uint32_t sample_rate;
};

struct aac_configuration {
    int default_sampling_rate;
    int default_object_type;
    int downmatrix;          // 1: 5 and 6 channels are folded to stereo
    int downmix_type;        // 0, 1, 2, 16, 17 or 18 (channel order of the fold)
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
long aac_decoder_init(aac_lore* lore, const uint8_t* buffer, uint32_t length, uint32_t* rate,
                      uint8_t* channels, int config_length);

// Decodes one frame; returns the sample buffer, or nullptr (see info).
int16_t* aac_frame_decode(aac_lore* lore, aac_frame_info* info, const uint8_t* buffer, uint32_t length);

void aac_buffer_reset(aac_lore* lore);
void aac_error_reset(aac_lore* lore);

// For tests and the wrapper: the stream's object type and frame length.
int aac_object_type(const aac_lore* lore);
int aac_frame_length(const aac_lore* lore);

}  // namespace aac
