// The ADTS header of AAC frames (7 bytes, 9 with its CRC).
#pragma once
#include <cstddef>
#include <cstdint>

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

}  // namespace formats
