// Header reader, bit buffer and arithmetic decoder of the BSAC element
// decoder, over the decoder's SamIo record.
#include "samio.h"

#include <cstring>

#include "../internal.h"

namespace aac {

namespace {

// Reads are served below this byte, writes up to the buffer's end.
constexpr long read_limit_bits = 8L * (SAM_BITBUF_BYTES - 3);

}  // namespace

// A null stream is accepted: the reads below then return 0 and the bit count stays 0. Otherwise
// the current bit is kept as origin, so later positions count from the element's start and not
// from the stream's.
void sam_bs_begin(SamIo* io, BsStreamRecord* stream) {
  io->stream = stream;
  io->start = stream ? stream->currentBit : 0;
}

uint32_t sam_getbits(SamIo* io, int n) {
  uint32_t v = 0;
  if (io->stream) BsGetBit(io->stream, &v, n);
  return v;
}

long sam_bs_bits_read(const SamIo* io) { return io->stream ? io->stream->currentBit - io->start : 0; }

// Clamps to the element's start below and to numBit above. With start at 100, bit -5 lands on 100
// and bit 20 on 120.
void sam_bs_set_position(SamIo* io, long bit) {
  if (!io->stream) return;
  long p = io->start + (bit < 0 ? 0 : bit);
  if (p > io->stream->buffer->numBit) p = io->stream->buffer->numBit;
  io->stream->currentBit = p;
}

// The fetched bits are dropped without rewinding the position, since it is overwritten anyway. It
// is left at the buffer's end, 32768, where a put stores nothing and a get returns 0, so
// sam_bitbuf_set_position has to come before filling or reading.
void sam_bitbuf_init(SamIo* io) {
  io->arith.value >>= io->arith.ahead;
  io->arith.ahead = 0;
  std::memset(io->bitbuf, 0, sizeof(io->bitbuf));
  io->position = 8L * SAM_BITBUF_BYTES;
}

void sam_bitbuf_set_position(SamIo* io, long bits) {
  io->arith.value >>= io->arith.ahead;
  io->arith.ahead = 0;
  if (bits < 0) bits = 0;
  if (bits > 8L * SAM_BITBUF_BYTES) bits = 8L * SAM_BITBUF_BYTES;
  io->position = bits;
}

long sam_bitbuf_position(const SamIo* io) { return io->position - io->arith.ahead; }

int sam_bitbuf_put(SamIo* io, uint32_t value, int n) {
  sam_arith_flush(io);
  if (n <= 0) return 0;
  if (n > 32) {
    AAC_DEBUGF("Cannot read or write more than %d bits[%d] at a time.\n", 32, (int)value);
    return 0;
  }
  // Bits are ORed in, so the target bits must still be zero from sam_bitbuf_init; writing over old
  // data would merge the two. A run ending exactly at the buffer's end takes the loop below, which
  // reports the full buffer.
  if (io->position + n < 8L * SAM_BITBUF_BYTES) {
    // The n bits shifted into place over the (at most 5) bytes they touch.
    const int offset = (int)(io->position & 7);
    // At position 13 with n = 6, offset is 5, the shift is 53 and two bytes are touched: three
    // bits end byte 1 and three open byte 2. n = 32 skips the mask because a shift by 32 is
    // undefined.
    const uint64_t bits = (uint64_t)(n == 32 ? value : value & ((1u << n) - 1)) << (64 - offset - n);
    uint8_t* at = io->bitbuf + (io->position >> 3);
    for (int j = 0; j < (offset + n + 7) >> 3; j++) at[j] |= (uint8_t)(bits >> (56 - 8 * j));
    io->position += n;
    return n;
  }
  for (int i = n - 1; i >= 0; i--) {
    if (io->position >= 8L * SAM_BITBUF_BYTES) {
      AAC_DEBUG("SAM: bitstream buffer overflow!");
      return n;
    }
    if (value >> i & 1) io->bitbuf[io->position >> 3] |= (uint8_t)(0x80 >> (io->position & 7));
    io->position++;
  }
  if (io->position >= 8L * SAM_BITBUF_BYTES) AAC_DEBUG("SAM: bitstream buffer overflow!");
  return n;
}

uint32_t sam_bitbuf_get(SamIo* io, int n) {
  sam_arith_flush(io);
  if (n <= 0) return 0;
  if (n > 32) {
    AAC_DEBUGF("Cannot read or write more than %d bits at a time.\n", 32);
    return 0;
  }
  if (io->position + n > read_limit_bits) {
    AAC_DEBUG("Bit buffer error!");
    // Parking at the limit makes following reads fail the same way until the position is set back.
    io->position = read_limit_bits;
    return 0;
  }
  // The bytes that hold the n bits (at most 5, all below the read limit).
  const int offset = (int)(io->position & 7);
  const uint8_t* at = io->bitbuf + (io->position >> 3);
  uint64_t window = 0;
  const int bytes = (offset + n + 7) >> 3;
  for (int j = 0; j < bytes; j++) window = window << 8 | at[j];
  io->position += n;
  return (uint32_t)(window >> (8 * bytes - offset - n) & ((1ull << n) - 1));
}

void sam_arith_apply_pending_slow(SamIo* io) {
  // Must come first: the new bits are read at the buffer's position, which is right only once the
  // prefetched bits are given back.
  sam_arith_flush(io);
  SamArith& arith = io->arith;
  const int s = arith.pending;
  if (s <= 0) return;
  arith.range <<= s;
  // A 30-bit shift keeps the register within 32 bits: value is 0 then.
  arith.value = (uint32_t)((arith.value << s) | sam_bitbuf_get(io, s));
  arith.pending = 0;
}

// cum falls towards a final 0, and symbol k owns the interval from cum[k] up to cum[k - 1], or up
// to 16384 for k = 0. With cum = {12000, 5000, 0} and q = 7000, k is 1 and the new range is 7000 *
// r.
int sam_arith_decode_symbol(SamIo* io, const uint16_t* cum, int* consumed) {
  sam_arith_flush(io);
  sam_arith_apply_pending_slow(io);
  SamArith& arith = io->arith;
  uint32_t r = arith.range >> 14, value = (uint32_t)arith.value;
  // A range below 16384 gives r = 0; q = -1 then avoids the division by zero and sends the scan to
  // the table's 0 entry, where it stops.
  int64_t q = r ? (int64_t)(value / r) : -1;
  int k;
  if (q >= cum[0]) {
    k = 0;
    value -= r * cum[0];
    arith.range = r * (16384u - cum[0]);
  } else {
    k = 1;
    while (cum[k] > q && cum[k] != 0) k++;
    value -= r * cum[k];
    arith.range = r * (uint32_t)(cum[k - 1] - cum[k]);
  }
  arith.value = value;
  *consumed = sam_arith_renormalise(arith);
  return k;
}

void sam_arith_init_segment(SamIo* io, int s) {
  sam_arith_flush(io);
  // Range 1 with 30 bits pending makes the first decode widen the range to 2^30 and read the
  // 30-bit start value, so nothing is read here. The buffer position must be at the segment's
  // first bit by then.
  io->arith = {1, 0, 30, 0};
  if (s >= 0 && s < SAM_MAX_SEGMENTS) io->slots[s] = io->arith;
}

// The flush comes before the copy so that a slot never holds prefetched bits. The buffer position
// is not part of the slot; the caller keeps it.
void sam_arith_store_segment(SamIo* io, int s) {
  sam_arith_flush(io);
  if (s >= 0 && s < SAM_MAX_SEGMENTS) io->slots[s] = io->arith;
}

void sam_arith_load_segment(SamIo* io, int s) {
  // Gives the outgoing segment's prefetched bits back to the position before its state is
  // replaced; otherwise the position would stay up to 32 bits too far on.
  sam_arith_flush(io);
  if (s >= 0 && s < SAM_MAX_SEGMENTS) io->arith = io->slots[s];
}

}  // namespace aac
