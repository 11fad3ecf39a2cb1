// The bytes of a WAV file's data chunk (cut at the file's end), as the
// decoder tests read what graphrun or a decoder program wrote.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kit_test {

inline std::vector<uint8_t> wav_data(const std::vector<uint8_t>& wav) {
  for (size_t at = 12; at + 8 <= wav.size();) {
    uint32_t size;
    memcpy(&size, &wav[at + 4], 4);
    if (memcmp(&wav[at], "data", 4) == 0)
      return std::vector<uint8_t>(wav.begin() + static_cast<long>(at + 8),
                                  wav.begin() + static_cast<long>(std::min<size_t>(wav.size(), at + 8 + size)));
    at += 8 + size + (size & 1);
  }
  return {};
}

}  // namespace kit_test
