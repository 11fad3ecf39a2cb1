// Native FLAC: the frame header (sync code, block size, rate, channels,
// the frame's first sample) and the metadata blocks a seek needs
// (STREAMINFO and SEEKTABLE).
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace formats {

struct FlacFrameHeader {
  bool variable;       // blocking strategy 1: the header codes a sample number
  uint64_t number;     // the frame number (fixed blocking) or the first sample's number
  uint32_t blockSize;  // samples per channel
  uint32_t rate;       // 0: STREAMINFO's
  int channels;
  int bytes;  // the header's length, CRC-8 included
};

// The frame header at p (n bytes readable): false where the sync code,
// a reserved value or the CRC-8 does not fit.
bool flac_frame_header(const uint8_t* p, size_t n, FlacFrameHeader* out);

// The frame's first sample: fixed blocking counts frames of `fixedBlock`
// samples (STREAMINFO's largest block).
inline uint64_t flac_frame_sample(const FlacFrameHeader& h, uint32_t fixedBlock) {
  return h.variable ? h.number : h.number * fixedBlock;
}

struct FlacSeekPoint {
  uint64_t sample;  // the target frame's first sample
  uint64_t offset;  // its byte offset from the first frame header
};

struct FlacStreamInfo {
  uint32_t minBlock, maxBlock;
  uint32_t rate;
  int channels, bits;
  uint64_t samples;  // 0: unknown
};

// Reads one metadata block body of `type` (0 STREAMINFO, 3 SEEKTABLE).
// STREAMINFO: false when shorter than 34 bytes or its rate is 0.
bool flac_stream_info(const uint8_t* body, size_t n, FlacStreamInfo* out);
// SEEKTABLE: the points in order of sample, placeholders and points out of
// order dropped.
void flac_seek_table(const uint8_t* body, size_t n, std::vector<FlacSeekPoint>* out);

}  // namespace formats
