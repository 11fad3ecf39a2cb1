// A test-only APE writer: it runs the decoding backwards (range encoder,
// inverted predictor and filter stages, frame CRC) and writes the
// descriptor, header, seek table and frames of a file of version 3980 and
// later. Frames whose channels are all zero are written as silent frames,
// stereo frames with equal channels as pseudo-stereo.
#pragma once

#include <cstdint>
#include <vector>

namespace apewriter {

struct Options {
  int version = 3990;  // 3980 to 3989 or 3990 and later
  int level = 2000;    // 1000 to 5000
  int channels = 2;    // 1 or 2
  int bits = 16;       // 8, 16 or 24
  int rate = 44100;
  int blocks_per_frame = 4096;
  bool store_wav_header = false;  // else the header is to be created (flag 0x20)
  // Stereo samples are given as the decoder's (X, Y) pairs, not as
  // channels (frames that no PCM gives, e.g. out of range).
  bool xy = false;
};

// samples: interleaved, signed (8-bit samples as -128..127). Answers the
// file's bytes.
std::vector<uint8_t> write_ape(const Options& options, const std::vector<int32_t>& samples);

// The range-coded residuals of one channel from a frame start (k = 10,
// kSum = 16384), as a logical byte stream: the skipped byte, the coded
// bytes and the flush.
std::vector<uint8_t> encode_residuals(int version, const std::vector<int32_t>& residuals);

// A logical byte stream as stored: 32-bit words, each little-endian.
std::vector<uint8_t> to_file_words(std::vector<uint8_t> logical);

// Little-endian fields, appended.
void put16(std::vector<uint8_t>& v, uint32_t x);
void put32(std::vector<uint8_t>& v, uint32_t x);

// The PCM bytes the file decodes to (16/24-bit little-endian, 8-bit unsigned).
std::vector<uint8_t> pcm_bytes(const Options& options, const std::vector<int32_t>& samples);

// Interleaved signed samples from PCM bytes.
std::vector<int32_t> samples_from_pcm(const Options& options, const std::vector<uint8_t>& pcm);

}  // namespace apewriter
