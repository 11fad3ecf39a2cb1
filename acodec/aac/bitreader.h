// The decoder's reader over one input buffer: the shared bit reader, most
// significant bit first. Past the end it reads zero bits; over no buffer at
// all (no_data) it reads zero bits without advancing.
#pragma once

#include <cstdint>

#include "formats/bitreader.h"

namespace aac {

struct aac_bitreader {
  formats::BitReader bits;
  uint32_t length;  // bytes
  int no_data;
};

inline void bitreader_init(aac_bitreader* br, const uint8_t* buffer, uint32_t length) {
  br->length = length;
  br->no_data = !buffer || length == 0;
  br->bits = br->no_data ? formats::BitReader{nullptr, 0, 0} : formats::BitReader::over(buffer, length);
}

// Up to 32 bits without consuming them.
inline uint32_t bitreader_peek(const aac_bitreader* br, uint32_t n) { return br->bits.peek((int)n); }

inline void bitreader_skip(aac_bitreader* br, uint32_t n) {
  if (!br->no_data) br->bits.skip(n);
}

inline uint32_t bitreader_read(aac_bitreader* br, uint32_t n) {
  uint32_t v = bitreader_peek(br, n);
  bitreader_skip(br, n);
  return v;
}

inline uint32_t bitreader_read_bit(aac_bitreader* br) { return bitreader_read(br, 1); }

// Skips to the next byte boundary; answers the bits skipped.
inline uint32_t bitreader_align(aac_bitreader* br) { return (uint32_t)br->bits.align(); }

// Bits read so far, rounded up to whole bytes.
inline uint32_t bitreader_bytes_used(const aac_bitreader* br) {
  return br->no_data ? 0 : (uint32_t)((br->bits.pos + 7) >> 3);
}

// Bits read so far.
inline uint64_t bitreader_bits_used(const aac_bitreader* br) { return (uint64_t)br->bits.pos; }

// Back or forward to a position counted from the first bit.
inline void bitreader_seek(aac_bitreader* br, uint64_t bits_used) {
  if (!br->no_data) br->bits.pos = (int64_t)bits_used;
}

// True once every bit of the buffer has been read and the reader runs on zeros.
inline bool bitreader_past_end(const aac_bitreader* br) { return br->no_data || br->bits.overrun(); }

}  // namespace aac
