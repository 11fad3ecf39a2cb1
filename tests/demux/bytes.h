// Byte helpers for the tests that build or damage container files in memory.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace demux_test {

using bytes = std::vector<uint8_t>;

// Where `what` starts in `b` at or after `from`; std::string::npos if nowhere.
inline size_t find(const bytes& b, const bytes& what, size_t from = 0) {
  auto it = std::search(b.begin() + (long)from, b.end(), what.begin(), what.end());
  return it == b.end() ? std::string::npos : (size_t)(it - b.begin());
}
inline uint32_t get32le(const bytes& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | (uint32_t)b[at + 3] << 24;
}
inline void put32le(bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) b[at + i] = (uint8_t)(v >> (8 * i));
}
inline uint32_t get32be(const bytes& b, size_t at) {
  return (uint32_t)b[at] << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3];
}
inline void put32be(bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) b[at + i] = (uint8_t)(v >> (24 - 8 * i));
}

}  // namespace demux_test
