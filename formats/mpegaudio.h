// The MPEG audio frame header (MPEG-1, MPEG-2 and MPEG-2.5, layers I to
// III): its fields, bit rate, sample rate and frame length.
#pragma once
#include <cstdint>

namespace formats {

struct MpegAudioHeader {
  int version;         // 1, 2 or 25 (MPEG-2.5)
  int lsf;             // 1 for the half rates (MPEG-2 and 2.5)
  int layer;           // 1 to 3
  int protection;      // 1 when a CRC follows the header
  int bitrate_index;   // 0 (free format) to 14
  int sampling_index;  // 0 to 2
  int kbps;            // 0 for free format
  int sample_rate;     // in Hz
  int padding;
  int mode;  // 3: single channel
  int mode_ext;
  int channels;
  int frame_bytes;  // the whole frame, header included; 0 for free format
};

// What a caller lets through beside the standard's values.
enum MpegAudioFlags : unsigned {
  // The reserved version (01) read as MPEG-2.5, as a lenient decoder does.
  kMpegAudioReservedVersionAs25 = 1u << 0,
};

// The big-endian header word of the four bytes at p.
inline uint32_t mpeg_audio_word(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         p[3];
}

// Bit rate in kbit/s of bitrate_index 0-14 (0: free format), or 0 when out of range.
int mpeg_audio_kbps(int lsf, int layer, int bitrate_index);

// Frame length in bytes, header included (0 for free format).
int mpeg_audio_frame_bytes(int layer, int lsf, int kbps, int sample_rate, int padding);

// Reads the header word: false when the sync is missing or the version,
// layer, bit-rate index or sample-rate index is reserved.
bool mpeg_audio_parse(uint32_t word, MpegAudioHeader* out, unsigned flags = 0);

}  // namespace formats
