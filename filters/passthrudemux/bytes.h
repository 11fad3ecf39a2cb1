// Reading and writing the fields of the headers the prescan looks at:
// little- and big-endian words (bits: formats/bitreader.h).
#pragma once

#include <cstdint>
#include <cstring>

#include "dshow/strmif.h"

inline uint32_t le32(const BYTE* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
inline uint16_t le16(const BYTE* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t be32(const BYTE* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         p[3];
}
inline uint16_t be16(const BYTE* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
// An ID3v2 size: four 7-bit bytes.
inline LONG synchsafe(const BYTE* p) {
  return (p[0] & 0x7F) << 21 | (p[1] & 0x7F) << 14 | (p[2] & 0x7F) << 7 | (p[3] & 0x7F);
}
// `text` at `offset` of the `length` bytes at data.
inline bool at(const BYTE* data, ULONG length, ULONG offset, const char* text) {
  const size_t n = strlen(text);
  return offset + n <= length && memcmp(data + offset, text, n) == 0;
}
inline void put32(BYTE* p, uint32_t v) { memcpy(p, &v, 4); }
inline void put16(BYTE* p, uint16_t v) { memcpy(p, &v, 2); }
