// Reads bits most significant first from a byte buffer holding `end` bits.
// It never touches memory outside [data, data + (end + 7) / 8): bits past
// the end read as zeros, so a length taken from the stream can move the
// position anywhere without making a read unsafe, and overrun() tells the
// parse afterwards that it ran out. The fields are plain so that a decoder
// may save, restore or advance the position itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace formats {

struct BitReader {
  const uint8_t* data;  // first byte
  int64_t pos;          // next bit, counted from data's first bit; may pass end
  int64_t end;          // bits available

  // A reader at the first bit of `bytes` bytes.
  static BitReader over(const uint8_t* data, size_t bytes) {
    return BitReader{data, 0, static_cast<int64_t>(bytes) * 8};
  }

  // The next n bits (0 to 32) without consuming them.
  uint32_t peek(int n) const {
    // A logical shift: a negative position gives a byte beyond any end.
    const uint64_t byte = static_cast<uint64_t>(pos) >> 3;
    const uint64_t w = byte + 8 <= static_cast<uint64_t>(end) >> 3 ? load64(data + byte) : window();
    // Two shifts so that n = 0 shifts by 32 at most.
    return static_cast<uint32_t>((w << (pos & 7)) >> 32 >> (32 - n));
  }
  void skip(int64_t n) { pos += n; }
  uint32_t read(int n) {
    const uint32_t v = peek(n);
    pos += n;
    return v;
  }
  uint32_t bit() { return read(1); }
  // Skips to the next byte boundary; answers the bits skipped.
  int align() {
    const int n = static_cast<int>(-pos & 7);
    pos += n;
    return n;
  }
  // Bits not yet read (negative after an overrun).
  int64_t left() const { return end - pos; }
  // The reads have gone past the end: some of what they gave was zero fill.
  bool overrun() const { return pos > end; }

 private:
  static uint64_t load64(const uint8_t* p) {
    uint64_t w;
    memcpy(&w, p, 8);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    w = __builtin_bswap64(w);
#endif
    return w;
  }
  // The 64 bits from the byte holding pos, near or past either end: bytes
  // outside the buffer and bits at or past end are zeros. Out of line, so
  // that the inlined fast path stays small.
  [[gnu::noinline, gnu::cold]] uint64_t window() const {
    const int64_t first = pos >> 3;  // rounds towards minus infinity
    const int64_t valid = end - first * 8;
    if (valid <= 0) return 0;
    uint64_t w = 0;
    for (int64_t b = first; b < first + 8; b++) w = w << 8 | (b >= 0 && b * 8 < end ? data[b] : 0);
    return valid < 64 ? w & ~(~0ull >> valid) : w;
  }
};

}  // namespace formats
