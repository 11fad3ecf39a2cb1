// RIFF chunks: an 8-byte header (FOURCC, little-endian size), the data, and
// a pad byte after an odd size.
#pragma once
#include <cstdint>

namespace formats {

constexpr uint32_t kRiffHeaderBytes = 8;

inline uint32_t riff_le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

struct RiffChunkHeader {
  uint32_t id;    // the FOURCC's bytes as a little-endian word (first character lowest)
  uint32_t size;  // of the data, without the pad byte
};

inline RiffChunkHeader riff_chunk_header(const uint8_t* h) { return {riff_le32(h), riff_le32(h + 4)}; }

// Where the chunk after one whose data starts at data and holds size bytes
// begins: past the pad byte of an odd size, but never past limit (the end of
// the parent list or of the data), so that a walk always ends.
inline uint64_t riff_next_chunk(uint64_t data, uint32_t size, uint64_t limit) {
  const uint64_t next = data + size + (size & 1);
  return next < limit ? next : limit;
}

}  // namespace formats
