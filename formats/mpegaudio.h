// The MPEG audio frame header (MPEG-1, MPEG-2 and MPEG-2.5, layers I to
// III): its fields, bit rate, sample rate and frame length.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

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

// The frames an MPEG audio frame holds samples for: 384 (layer I), 1152,
// or 576 (layer III at the half rates).
int mpeg_audio_frame_samples(const MpegAudioHeader& h);

// The table an encoder writes into the first frame of a stream: "Xing" (a
// variable bit rate) or "Info" (a constant one) after the side
// information, or "VBRI" 32 bytes after the header. Counts are of the
// frames after this one; bytes and seek points count from this frame's
// first byte.
struct MpegAudioVbrPoint {
  uint64_t frame;  // frames after the table's frame
  uint64_t byte;   // from the table frame's first byte
};
struct MpegAudioVbrHeader {
  enum Kind { kNone = 0, kXing, kInfo, kVbri } kind = kNone;
  uint32_t frames = 0;  // 0: not given
  uint32_t bytes = 0;   // the stream's bytes, this frame's included; 0: not given
  // Rising in both fields, from {0, 0}. Xing's 100 entries stand at each
  // hundredth of the play time (the frame is that share of `frames`, and
  // the byte is given in 256ths of `bytes`); VBRI's at each run of frames.
  std::vector<MpegAudioVbrPoint> toc;
  // The LAME extension's samples the encoder put before and after the
  // sound; -1 when absent.
  int encoder_delay = -1, encoder_padding = -1;
};

// The most VBRI seek points read (a larger table is refused).
constexpr unsigned kMpegAudioVbriMaxEntries = 65535;

// Reads the table in the frame at `frame` (`length` bytes of the file from
// the frame's header on). False when the frame holds none or its fields run
// past the frame. A Xing TOC that falls is left out; VBRI points past the
// frames or bytes given are left out.
bool mpeg_audio_vbr_parse(const uint8_t* frame, size_t length, MpegAudioVbrHeader* out);

}  // namespace formats
