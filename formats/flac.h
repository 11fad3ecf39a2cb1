// Native FLAC: the frame header (the sync code to the CRC-8) and the CRC-16
// that ends each frame, how a stream that starts at a frame (no "fLaC" and
// no metadata) is found and followed and how a seek finds its frame; the
// metadata blocks a seek needs (STREAMINFO and SEEKTABLE).
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace formats {

struct FlacFrameHeader {
  bool variable;       // blocking strategy 1: `number` counts samples
  uint32_t blockSize;  // samples per channel, 1 to 65536
  uint32_t rate;       // Hz; 0: the stream header's
  int channels;        // 1 to 8
  int bits;            // bits per sample; 0: the stream header's
  uint64_t number;     // the frame's number, or its first sample's
  size_t length;       // the header's bytes, CRC-8 included
};

// The longest header: 2 + 2 bytes, a 7-byte coded number, 2 + 2 bytes of
// block size and rate, the CRC-8.
constexpr size_t kFlacMaxFrameHeader = 16;

// CRC-8 (polynomial 0x07) and CRC-16 (0x8005) as FLAC frames carry them:
// most significant bit first, initial value 0.
uint8_t flac_crc8(const uint8_t* p, size_t n);
uint16_t flac_crc16(uint16_t crc, const uint8_t* p, size_t n);

// The frame header at p (n bytes): false without the sync code, with a
// reserved value, a coded number that is not one, or a wrong CRC-8.
bool flac_frame_header(const uint8_t* p, size_t n, FlacFrameHeader* out);

// The number of the frame's first sample; `nominal` is the block size of
// the stream's frames (a fixed-size stream's last frame may be shorter).
inline uint64_t flac_first_sample(const FlacFrameHeader& h, uint32_t nominal) {
  return h.variable ? h.number : h.number * nominal;
}

// Headers of one stream: the blocking strategy, rate, channels and bits
// agree.
inline bool flac_same_stream(const FlacFrameHeader& a, const FlacFrameHeader& b) {
  return a.variable == b.variable && a.rate == b.rate && a.channels == b.channels && a.bits == b.bits;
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
