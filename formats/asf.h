// ASF: a file opens with the Header Object's GUID. Streamed ASF (what a
// server sends, and ffmpeg's asf_stream) carries the same objects in
// chunks, each behind a 12-byte framing header that opens with "$H" for
// the chunk holding the Header Object.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace formats {

inline constexpr uint8_t kAsfHeaderGuid[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                               0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
constexpr size_t kAsfStreamFraming = 12;

// 1: an ASF file; 2: streamed ASF ("$H" framing); 0: neither.
inline int asf_kind(const uint8_t* data, size_t length) {
  if (length >= 16 && std::memcmp(data, kAsfHeaderGuid, 16) == 0) return 1;
  if (length >= kAsfStreamFraming + 16 && data[0] == '$' && data[1] == 'H' &&
      std::memcmp(data + kAsfStreamFraming, kAsfHeaderGuid, 16) == 0)
    return 2;
  return 0;
}

}  // namespace formats
