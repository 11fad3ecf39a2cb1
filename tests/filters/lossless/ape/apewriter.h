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
    int version = 3990;        // 3980 to 3989 or 3990 and later
    int level = 2000;          // 1000 to 5000
    int channels = 2;          // 1 or 2
    int bits = 16;             // 8, 16 or 24
    int rate = 44100;
    int blocks_per_frame = 4096;
    bool store_wav_header = false;  // else the header is to be created (flag 0x20)
};

// samples: interleaved, signed (8-bit samples as -128..127). Answers the
// file's bytes.
std::vector<uint8_t> write_ape(const Options& options, const std::vector<int32_t>& samples);

// The PCM bytes the file decodes to (16/24-bit little-endian, 8-bit unsigned).
std::vector<uint8_t> pcm_bytes(const Options& options, const std::vector<int32_t>& samples);

// Interleaved signed samples from PCM bytes.
std::vector<int32_t> samples_from_pcm(const Options& options, const std::vector<uint8_t>& pcm);

}  // namespace apewriter
