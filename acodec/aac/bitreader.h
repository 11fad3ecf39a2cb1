// Most-significant-bit-first reader over one input buffer. Past the end it
// reads zero bits; over no buffer at all (no_data) it reads zero bits
// without advancing.
#pragma once

#include <cstdint>

namespace aac {

struct aac_bitreader {
  uint32_t cache_word;  // the next 32 bits, first bit most significant
  uint32_t next_word;   // the 32 bits after them
  uint32_t bits_left;   // unread bits of cache_word (1 to 32)
  uint32_t bytes_left;  // bytes not yet loaded
  uint32_t length;
  int no_data;
  const uint8_t* start;
  const uint8_t* base;   // base of the byte count
  uint64_t read_offset;  // next byte to load, from start (may pass the end)
};

inline uint32_t bitreader_load(aac_bitreader* br) {
  uint32_t w = 0;
  if (br->bytes_left >= 4) {
    const uint8_t* p = br->start + br->read_offset;
    w = (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
    br->bytes_left -= 4;
  } else {
    for (uint32_t i = 0; i < br->bytes_left; i++) w |= (uint32_t)br->start[br->read_offset + i] << (24 - 8 * i);
    br->bytes_left = 0;
  }
  br->read_offset += 4;
  return w;
}

inline void bitreader_init(aac_bitreader* br, const uint8_t* buffer, uint32_t length) {
  *br = aac_bitreader{};
  br->start = br->base = buffer;
  br->length = length;
  br->bits_left = 32;
  if (!buffer || length == 0) {
    br->no_data = 1;
    return;
  }
  br->bytes_left = length;
  br->cache_word = bitreader_load(br);
  br->next_word = bitreader_load(br);
}

// Up to 32 bits without consuming them.
inline uint32_t bitreader_peek(const aac_bitreader* br, uint32_t n) {
  if (n == 0) return 0;
  uint64_t both = (uint64_t)br->cache_word << 32 | br->next_word;
  return (uint32_t)((both << (32 - br->bits_left)) >> (64 - n));
}

inline void bitreader_skip(aac_bitreader* br, uint32_t n) {
  if (br->no_data) return;
  while (n >= br->bits_left) {
    n -= br->bits_left;
    br->cache_word = br->next_word;
    br->next_word = bitreader_load(br);
    br->bits_left = 32;
  }
  br->bits_left -= n;
}

inline uint32_t bitreader_read(aac_bitreader* br, uint32_t n) {
  uint32_t v = bitreader_peek(br, n);
  bitreader_skip(br, n);
  return v;
}

inline uint32_t bitreader_read_bit(aac_bitreader* br) { return bitreader_read(br, 1); }

// Skips to the next byte boundary; answers the bits skipped.
inline uint32_t bitreader_align(aac_bitreader* br) {
  uint32_t n = br->bits_left & 7;
  bitreader_skip(br, n);
  return n;
}

// Bits read so far, rounded up to whole bytes.
inline uint32_t bitreader_bytes_used(const aac_bitreader* br) {
  if (br->no_data) return 0;
  return (uint32_t)(((br->read_offset + (uint64_t)(br->start - br->base)) * 8 - br->bits_left - 25) >> 3);
}

// Bits read so far.
inline uint64_t bitreader_bits_used(const aac_bitreader* br) { return br->read_offset * 8 - 32 - br->bits_left; }

// True once every bit of the buffer has been read and the reader runs on zeros.
inline bool bitreader_past_end(const aac_bitreader* br) {
  return br->no_data || bitreader_bits_used(br) > (uint64_t)br->length * 8;
}

}  // namespace aac
