// Shared by the lossless filter's tests: the fixtures' references (CRC-32
// from byte 96 and length of the PCM the filter must deliver, refs.txt),
// the format block the pass-through demultiplexer announces, and a decode
// of a whole file through the LSS_ entries as the filter drives them.
#pragma once

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "acodec/codec.h"
#include "tests/dshow/support.h"
#include "tests/support/pieces.h"
#include "tests/support/wavdata.h"

namespace lossless_test {

using bytes_t = std::vector<BYTE>;

inline std::string data(const std::string& name) { return std::string(KIT_DATA) + "/lossless/" + name; }

struct Reference {
  uint32_t crc = 0;  // of the PCM from byte 96
  size_t length = 0;
};

// refs.txt: "<file> <s16|u8> <crc> <length>" lines.
inline std::map<std::string, Reference> references() {
  std::map<std::string, Reference> out;
  std::ifstream in(data("refs.txt"));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string file, mode, crc;
    Reference r;
    if (words >> file >> mode >> crc >> r.length) {
      r.crc = static_cast<uint32_t>(std::stoul(crc, nullptr, 16));
      out[file + " " + mode] = r;
    }
  }
  return out;
}

inline uint32_t crc_from_96(const bytes_t& pcm) {
  return pcm.size() > 96 ? dstest::crc32(pcm.data() + 96, pcm.size() - 96) : 0;
}

// The 24 words of the in-band marker at the start of `pcm`.
inline std::vector<uint32_t> marker_words(const bytes_t& pcm) {
  std::vector<uint32_t> w(24);
  for (size_t i = 0; i < 24 && 4 * i + 4 <= pcm.size(); i++) memcpy(&w[i], pcm.data() + 4 * i, 4);
  return w;
}

// The marker a stream of `channels` at `rate` carries; `second` its second
// value (the output buffer size for FLAC).
inline std::vector<uint32_t> expected_marker(uint32_t channels, uint32_t rate, uint32_t second) {
  std::vector<uint32_t> w = {15, 7, 0xFFFA, 3, 0xFFF4, 0xFFF3, 0xFFFF, 8, channels, 8};
  for (int i = 0; i < 6; i++) w.push_back((rate >> (4 * i)) & 0xF);
  for (int i = 0; i < 6; i++) w.push_back((second >> (4 * i)) & 0xF);
  w.push_back(0);
  w.push_back(0);
  return w;
}

// The WAVEFORMATEX the pass-through demultiplexer gives a FLAC stream.
inline WAVEFORMATEX flac_format(WORD channels, DWORD rate, WORD bits = 16) {
  WAVEFORMATEX wfx{};
  wfx.wFormatTag = 0x674F;
  wfx.nChannels = channels;
  wfx.nSamplesPerSec = rate;
  wfx.wBitsPerSample = bits;
  return wfx;
}

using kit_test::wav_data;

using kit_test::pieces;

}  // namespace lossless_test
