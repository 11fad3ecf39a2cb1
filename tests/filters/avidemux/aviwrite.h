// Small AVI files built in memory for the parser's edge cases: RIFF chunks
// and lists, and the headers with the fields the parser reads.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace avitest {

struct Bytes : std::vector<uint8_t> {
  Bytes& u16(uint32_t v) { return put(v, 2); }
  Bytes& u32(uint32_t v) { return put(v, 4); }
  Bytes& u64(uint64_t v) { return put(v, 8); }
  Bytes& fcc(const char* c) {
    insert(end(), c, c + 4);
    return *this;
  }
  Bytes& add(const Bytes& b) {
    insert(end(), b.begin(), b.end());
    return *this;
  }
  Bytes& zeros(size_t n) {
    insert(end(), n, 0);
    return *this;
  }
  Bytes& put(uint64_t v, int n) {
    for (int i = 0; i < n; i++) push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
};

inline Bytes chunk(const char* id, const Bytes& body) {
  Bytes b;
  b.fcc(id).u32(static_cast<uint32_t>(body.size())).add(body);
  if (body.size() & 1) b.push_back(0);
  return b;
}

inline Bytes list(const char* kind, const char* type, const Bytes& body) {
  Bytes inner;
  inner.fcc(type).add(body);
  return chunk(kind, inner);
}

inline Bytes avih(uint32_t usPerFrame, uint32_t frames, uint32_t streams) {
  Bytes b;
  b.u32(usPerFrame).zeros(12).u32(frames).zeros(4).u32(streams).zeros(28);
  return chunk("avih", b);  // 56 bytes
}

inline Bytes strh(const char* type, uint32_t scale, uint32_t rate, uint32_t length, uint32_t sampleSize = 0) {
  Bytes b;
  b.fcc(type).zeros(16).u32(scale).u32(rate).u32(0).u32(length).u32(0).u32(0xFFFFFFFF).u32(sampleSize).zeros(8);
  return chunk("strh", b);  // 56 bytes
}

inline Bytes bitmapInfo(const char* fourcc, uint32_t width = 16, uint32_t height = 16) {
  Bytes b;
  b.u32(40).u32(width).u32(height).u16(1).u16(24).fcc(fourcc).zeros(20);
  return b;
}

inline Bytes waveFormat(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t blockAlign) {
  Bytes b;
  b.u16(tag).u16(channels).u32(rate).u32(rate * blockAlign).u16(blockAlign).u16(16).u16(0);
  return b;  // 18 bytes
}

// A file: RIFF 'AVI ' around the given top-level chunks.
inline Bytes riff(const Bytes& body) { return list("RIFF", "AVI ", body); }

// A standard index chunk body (OpenDML), entries of (offset, size|flag).
inline Bytes stdIndex(uint8_t type, uint32_t inUse, uint64_t base,
                      const std::vector<std::pair<uint32_t, uint32_t>>& e) {
  Bytes b;
  b.u16(2).push_back(0);
  b.push_back(type);
  b.u32(inUse).fcc("00dc").u64(base).u32(0);
  for (auto [offset, size] : e) b.u32(offset).u32(size);
  return b;
}

}  // namespace avitest
