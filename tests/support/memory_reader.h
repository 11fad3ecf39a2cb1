// A reader over bytes in memory, for tests of the cache and the framework.
#pragma once

#include <atomic>
#include <cstring>
#include <vector>

#include "reader/reader.h"

namespace memory_reader {

inline std::vector<uint8_t> bytes;
inline std::atomic<int> reads{0};

inline uint32_t read(uint32_t position, uint8_t* buffer, uint32_t length, int* isShort) {
  reads++;
  uint32_t got = 0;
  if (position < bytes.size()) got = (uint32_t)std::min<size_t>(length, bytes.size() - position);
  if (got) memcpy(buffer, bytes.data() + position, got);
  *isShort = got != length;
  return got;
}

inline BOOL atEnd(uint32_t position) { return position >= bytes.size(); }

inline const reader_t record = {
    .name = "memory",
    .description = "bytes in memory",
    .type = 99,
    .open = [](const char*) { return 0; },
    .read = read,
    .atEnd = atEnd,
    .close = [] {},
};

// Installs the reader over a pattern of n bytes (byte i is i * 7 + i / 65536).
inline void install(size_t n) {
  bytes.resize(n);
  for (size_t i = 0; i < n; i++) bytes[i] = (uint8_t)(i * 7 + i / 65536);
  reads = 0;
  reader_install(&record);
}

}  // namespace memory_reader
