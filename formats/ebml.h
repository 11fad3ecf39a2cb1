// EBML variable-length numbers: element IDs (marker kept) and sizes (marker
// dropped, all ones meaning an unknown size). The bytes come from the
// caller's reader, so that each host keeps its own buffering and errors.
#pragma once
#include <cstdint>

namespace formats {

enum EbmlStatus {
  kEbmlOk,
  kEbmlEnd,        // no byte at all: the data ended before the number
  kEbmlTooLong,    // the first byte announces more than the allowed length
  kEbmlTruncated,  // the data ended inside the number
};

struct EbmlVint {
  uint64_t value;  // on kEbmlTooLong: the first byte
  int length;      // in bytes, 1 to 8 (9 for a zero first byte)
  bool all_ones;   // every value bit set: an unknown size
};

// The length in bytes that a first byte announces (9 for a zero byte).
inline int ebml_vint_length(uint8_t first) { return first ? __builtin_clz(first) - 23 : 9; }

// Reads one number through next(), which returns the next byte or -1 at the
// end; at most max_length bytes (4 for IDs, 8 for sizes).
template <class NextByte>
EbmlStatus ebml_read_vint(NextByte&& next, int max_length, bool keep_marker, EbmlVint* out) {
  const int first = next();
  if (first < 0) return kEbmlEnd;
  const int length = ebml_vint_length(static_cast<uint8_t>(first));
  out->length = length;
  if (length > max_length) {
    out->value = static_cast<uint64_t>(first);
    return kEbmlTooLong;
  }
  const uint32_t mask = 0xFFu >> length;
  uint64_t v = keep_marker ? static_cast<uint32_t>(first) : (first & mask);
  bool ones = (first & mask) == mask;
  for (int i = 1; i < length; i++) {
    const int b = next();
    if (b < 0) return kEbmlTruncated;
    ones = ones && b == 0xFF;
    v = v << 8 | static_cast<uint32_t>(b);
  }
  out->value = v;
  out->all_ones = ones;
  return kEbmlOk;
}

}  // namespace formats
