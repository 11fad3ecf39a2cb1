// The ADTS header of AAC frames (7 bytes, 9 with its CRC), and the program
// config element that lays out a stream's channels (in ADIF, an
// AudioSpecificConfig, or a frame's raw data).
#pragma once
#include <cstddef>
#include <cstdint>

#include "formats/bitreader.h"

namespace formats {

struct AdtsHeader {
  int id;                 // 0: MPEG-4, 1: MPEG-2
  int layer;              // 0 in a valid header
  int protection_absent;  // 0 when a CRC follows
  int profile;            // object type minus one
  int sampling_index;     // 0 to 15 (13 and above are reserved or escape)
  int private_bit;
  int channel_config;  // 0 to 7
  int frame_length;    // the whole frame, header included
  int buffer_fullness;
  int raw_blocks;  // raw data blocks in the frame minus one
};

constexpr size_t kAdtsHeaderBytes = 7;

// The 12-bit sync word and layer 0 at p (two bytes).
inline bool adts_sync(const uint8_t* p) { return p[0] == 0xFF && (p[1] & 0xF6) == 0xF0; }

// The frame length field of a header at p (six bytes).
inline int adts_frame_length(const uint8_t* p) { return (p[3] & 3) << 11 | p[4] << 3 | p[5] >> 5; }

// The sample rates of the sampling-frequency indices 0 to 12 (13 and 14
// are reserved, 15 an escape to an explicit rate), shared by every AAC
// header and configuration.
inline constexpr int kAacSampleRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                            22050, 16000, 12000, 11025, 8000,  7350};

// The sample rate of a sampling-frequency index (0 above 12).
inline int adts_sample_rate(int sampling_index) {
  return sampling_index >= 0 && sampling_index < 13 ? kAacSampleRates[sampling_index] : 0;
}

// Reads the header's fields from n bytes at p: false without the 12-bit
// sync word or when fewer than kAdtsHeaderBytes are given. The layer and
// the reserved indices are the caller's to judge.
bool adts_parse(const uint8_t* p, size_t n, AdtsHeader* out);

// One front, side or back channel element a program config element names.
struct AacPceElement {
  bool is_cpe;  // a channel pair; else a single channel
  int tag;      // the element_instance_tag it selects
};

// program_config_element() (ISO/IEC 14496-3, 4.4.1.1). Channel numbers go
// to the elements in order: front, side, back (two for a pair), then LFE.
struct AacProgramConfig {
  int element_instance_tag;
  int object_type;                          // 2 bits: profile
  int sampling_index;                       // 0 to 15
  int front_count, side_count, back_count;  // 0 to 15 each
  AacPceElement front[15], side[15], back[15];
  int lfe_count, lfe_tag[3];
  int assoc_count, assoc_tag[7];
  int cc_count, cc_tag[15];
  bool cc_is_ind_sw[15];
  int mono_mixdown;    // element number; -1: none
  int stereo_mixdown;  // element number; -1: none
  int matrix_mixdown;  // matrix_mixdown_idx; -1: none
  int pseudo_surround;
  int comment_bytes;  // the comment field is skipped
  int channels;       // every channel the elements and the LFE elements carry
};

// Reads a program config element from `b` (after its element ID), through
// its byte alignment (counted from the reader's first bit) and comment
// field. False when the element runs past the reader's end; the fields are
// then those read, over zero bits.
bool aac_pce_read(BitReader& b, AacProgramConfig* out);

}  // namespace formats
