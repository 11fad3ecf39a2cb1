// The services the BSAC element decoder reads through: the header reader over
// the frame's concatenation stream, the 4096-byte bit buffer that holds an
// element's arithmetic-coded bits, and the arithmetic decoder (14-bit
// probabilities, 30-bit register) with its segment slots.
#pragma once

#include <cstdint>
#include <cstring>

#include "bitstream.h"

namespace aac {

constexpr int SAM_BITBUF_BYTES = 4096;
constexpr int SAM_MAX_SEGMENTS = 100;

// value holds the decoder's 32-bit value register followed by `ahead` (up
// to 32) bits of the stream already fetched from the bit buffer (register <<
// ahead | next bits): comparisons and subtractions shifted by `ahead` give
// the register's own results, and a renormalisation only lowers `ahead`, so
// the buffer is read once per 30-odd bits instead of at every decision.
struct SamArith {
  uint32_t range;
  uint64_t value;
  int pending;  // renormalisation shift not yet applied
  int ahead;
};

// The three services' state, one per decoder; reset per element and segment.
struct SamIo {
  BsStreamRecord* stream;  // the header reader's stream
  long start;              // the stream's bit at the element's start
  uint8_t bitbuf[SAM_BITBUF_BYTES];
  long position;  // in the bit buffer, in bits
  SamArith arith;
  SamArith slots[SAM_MAX_SEGMENTS];
};

// Header reader.
void sam_bs_begin(SamIo* io, BsStreamRecord* stream);
uint32_t sam_getbits(SamIo* io, int n);
long sam_bs_bits_read(const SamIo* io);
void sam_bs_set_position(SamIo* io, long bit);  // in bits from the element's start

// Bit buffer: positions count from 0; reads and writes never leave it.
void sam_bitbuf_init(SamIo* io);
void sam_bitbuf_set_position(SamIo* io, long bits);
long sam_bitbuf_position(const SamIo* io);
int sam_bitbuf_put(SamIo* io, uint32_t value, int n);
uint32_t sam_bitbuf_get(SamIo* io, int n);

// The next n bits (1 to 30), inline while eight whole bytes from the
// position's byte lie in the buffer; sam_bitbuf_get near its end.
inline uint32_t sam_bitbuf_get_inline(SamIo* io, int n) {
  const long byte = io->position >> 3;
  if (byte > SAM_BITBUF_BYTES - 8) return sam_bitbuf_get(io, n);
  const uint8_t* at = io->bitbuf + byte;
  uint64_t window = 0;
  for (int j = 0; j < 8; j++) window = window << 8 | at[j];
  const int offset = (int)(io->position & 7);
  io->position += n;
  return (uint32_t)(window << offset >> (64 - n));
}

// Arithmetic decoder. consumed: the renormalisation shift of this decode.
// The bit decoder is inline: the bit-slice passes call it for every bit.

// Gives back the fetched bits: the register alone, the buffer's position
// the bits decoded so far (what a reader of the position sees).
inline void sam_arith_flush(SamIo* io) {
  SamArith& arith = io->arith;
  arith.value >>= arith.ahead;
  io->position -= arith.ahead;
  arith.ahead = 0;
}

// Applies the pending shift one read at a time (the buffer's end rules).
void sam_arith_apply_pending_slow(SamIo* io);

// The bit decoder over a copy of the decoder's state: a caller that makes
// many decisions in a row keeps it in registers (stores into its own int
// arrays could otherwise alias the state), and hands it back with done().
// The copy holds the register in the top 32 bits of `value` and the `ahead`
// fetched bits right below it: the register's shift is a shift of the whole,
// which drops the bits above its 32 as the register does (a damaged stream's
// value can exceed the range).
struct SamBitLane {
  SamIo* io;
  uint64_t value;
  uint32_t range;
  int pending, ahead;
  long position;

  explicit SamBitLane(SamIo* s) : io(s) { load(); }
  void load() {
    value = io->arith.value << (32 - io->arith.ahead);
    range = io->arith.range;
    pending = io->arith.pending;
    ahead = io->arith.ahead;
    position = io->position;
  }
  void done() {
    io->arith = {range, value >> (32 - ahead), pending, ahead};
    io->position = position;
  }

  void apply_pending() {
    if (__builtin_expect(ahead < pending, 0)) {
      // Fetch up to 32 bits ahead (the register is 32 bits: the whole fits
      // in 64), from an 8-byte window that lies below the read limit; near
      // the buffer's end the shift is applied one read at a time.
      const int need = 32 - ahead;
      const long byte = position >> 3;
      if (position + need > 8L * (SAM_BITBUF_BYTES - 3) || byte > SAM_BITBUF_BYTES - 8) {
        done();
        sam_arith_apply_pending_slow(io);
        load();
        return;
      }
      uint64_t window;
      std::memcpy(&window, io->bitbuf + byte, 8);
      window = __builtin_bswap64(window);
      value |= window << (position & 7) >> (64 - need);
      position += need;
      ahead = 32;
    }
    value <<= pending;
    range <<= pending;
    ahead -= pending;
    pending = 0;
  }

  int bit(int p0, int* consumed) {
    apply_pending();
    const uint32_t r = range >> 14;
    const uint32_t t = (uint32_t)p0 * r;
    int bit;
    if ((uint32_t)(value >> 32) < t) {
      bit = 0;
      range = t;
    } else {
      bit = 1;
      value -= (uint64_t)t << 32;
      range = (uint32_t)(16384 - p0) * r;
    }
    const int shift = __builtin_clz(range | 1) - 2;  // range 0 (damaged state): shift by 29
    pending = shift > 0 ? shift : 0;
    *consumed = pending;
    return bit;
  }
};

inline int sam_arith_renormalise(SamArith& arith) {
  const uint32_t r = arith.range ? arith.range : 1;  // damaged state: shift by 29
  const int s = r < (1u << 29) ? __builtin_clz(r) - 2 : 0;
  arith.pending = s;
  return s;
}

inline int sam_arith_decode_bit(SamIo* io, int p0, int* consumed) {
  SamBitLane lane(io);
  const int bit = lane.bit(p0, consumed);
  lane.done();
  return bit;
}
int sam_arith_decode_symbol(SamIo* io, const uint16_t* cum, int* consumed);
void sam_arith_init_segment(SamIo* io, int s);
void sam_arith_store_segment(SamIo* io, int s);
void sam_arith_load_segment(SamIo* io, int s);

}  // namespace aac
