// A file cut into samples of `size` bytes (the last one shorter), as the
// decoder tests feed their inputs to a library or a graph.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace kit_test {

inline std::vector<std::vector<uint8_t>> pieces(const std::vector<uint8_t>& file, size_t size) {
  std::vector<std::vector<uint8_t>> out;
  for (size_t at = 0; at < file.size(); at += size)
    out.emplace_back(file.begin() + static_cast<long>(at),
                     file.begin() + static_cast<long>(std::min(file.size(), at + size)));
  return out;
}

}  // namespace kit_test
