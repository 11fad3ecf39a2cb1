// Ogg pages: a 27-byte header ("OggS", version 0, flags, 64-bit granule
// position, serial number, sequence number, CRC, segment count), the
// segment table, then the body the table's lacing values add up to.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace formats {

struct OggPage {
  int64_t granule;  // -1: no packet ends on the page
  uint32_t serial;
  size_t headerBytes;  // 27 + the segment count
  size_t bodyBytes;
};

// The page whose header begins at p, when the header and its segment
// table lie within the `left` bytes there (the body may run past them).
inline bool ogg_page_at(const uint8_t* p, size_t left, OggPage* page) {
  if (left < 27 || std::memcmp(p, "OggS", 4) != 0 || p[4] != 0) return false;
  const size_t segments = p[26];
  if (left < 27 + segments) return false;
  uint64_t granule = 0;
  for (int i = 7; i >= 0; i--) granule = granule << 8 | p[6 + i];
  page->granule = static_cast<int64_t>(granule);
  page->serial = static_cast<uint32_t>(p[14]) | static_cast<uint32_t>(p[15]) << 8 | static_cast<uint32_t>(p[16]) << 16 |
                 static_cast<uint32_t>(p[17]) << 24;
  page->headerBytes = 27 + segments;
  page->bodyBytes = 0;
  for (size_t i = 0; i < segments; i++) page->bodyBytes += p[27 + i];
  return true;
}

}  // namespace formats
