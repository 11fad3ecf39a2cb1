// Shared by the lossless filter's tests: the fixtures' references (CRC-32
// and length of the PCM the filter must deliver, refs.txt and frames.txt),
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
  uint32_t crc = 0;  // of the whole PCM, from its first byte
  size_t length = 0;
};

// refs.txt (or `list`): "<file> <s16|u8> <crc> <length>" lines.
inline std::map<std::string, Reference> references(const std::string& list = "refs.txt") {
  std::map<std::string, Reference> out;
  std::ifstream in(data(list));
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

inline uint32_t crc_of(const bytes_t& pcm) { return dstest::crc32(pcm.data(), pcm.size()); }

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
