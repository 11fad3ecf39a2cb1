// Header reader, bit buffer and arithmetic decoder of the BSAC element
// decoder: process-wide single instances, reset per element and segment.
#include "samio.h"

#include <cstring>

#include "../internal.h"

namespace aac {

namespace {

struct {
  BsStreamRecord* stream;
  long start;  // the stream's bit at the element's start
} reader;

struct {
  uint8_t data[SAM_BITBUF_BYTES];
  long position;  // in bits
} bitbuf;

struct arith_state {
  uint32_t range, value;
  int pending;
};
arith_state arith;
arith_state slots[SAM_MAX_SEGMENTS];

// Reads are served below this byte, writes up to the buffer's end.
constexpr long read_limit_bits = 8L * (SAM_BITBUF_BYTES - 3);

void apply_pending() {
  int s = arith.pending;
  if (s <= 0) return;
  arith.range <<= s;
  // A 30-bit shift keeps the register within 32 bits: value is 0 then.
  arith.value = (uint32_t)(((uint64_t)arith.value << s) | sam_bitbuf_get(s));
  arith.pending = 0;
}

int renormalise() {
  int s = 0;
  uint32_t r = arith.range;
  if (r == 0) r = 1;  // damaged state: never loop
  while (r < (1u << 29)) {
    r <<= 1;
    s++;
  }
  arith.pending = s;
  return s;
}

}  // namespace

void sam_bs_begin(BsStreamRecord* stream) {
  reader.stream = stream;
  reader.start = stream ? stream->currentBit : 0;
}

uint32_t sam_getbits(int n) {
  uint32_t v = 0;
  if (reader.stream) BsGetBit(reader.stream, &v, n);
  return v;
}

long sam_bs_bits_read() { return reader.stream ? reader.stream->currentBit - reader.start : 0; }

void sam_bs_set_position(long bit) {
  if (!reader.stream) return;
  long p = reader.start + (bit < 0 ? 0 : bit);
  if (p > reader.stream->buffer->numBit) p = reader.stream->buffer->numBit;
  reader.stream->currentBit = p;
}

void sam_bitbuf_init() {
  std::memset(bitbuf.data, 0, sizeof(bitbuf.data));
  bitbuf.position = 8L * SAM_BITBUF_BYTES;
}

void sam_bitbuf_set_position(long bits) {
  if (bits < 0) bits = 0;
  if (bits > 8L * SAM_BITBUF_BYTES) bits = 8L * SAM_BITBUF_BYTES;
  bitbuf.position = bits;
}

long sam_bitbuf_position() { return bitbuf.position; }

int sam_bitbuf_put(uint32_t value, int n) {
  if (n <= 0) return 0;
  if (n > 32) {
    AAC_DEBUGF("Cannot read or write more than %d bits[%d] at a time.\n", 32, (int)value);
    return 0;
  }
  for (int i = n - 1; i >= 0; i--) {
    if (bitbuf.position >= 8L * SAM_BITBUF_BYTES) {
      AAC_DEBUG("SAM: bitstream buffer overflow!");
      return n;
    }
    if (value >> i & 1) bitbuf.data[bitbuf.position >> 3] |= (uint8_t)(0x80 >> (bitbuf.position & 7));
    bitbuf.position++;
  }
  if (bitbuf.position >= 8L * SAM_BITBUF_BYTES) AAC_DEBUG("SAM: bitstream buffer overflow!");
  return n;
}

uint32_t sam_bitbuf_get(int n) {
  if (n <= 0) return 0;
  if (n > 32) {
    AAC_DEBUGF("Cannot read or write more than %d bits at a time.\n", 32);
    return 0;
  }
  if (bitbuf.position + n > read_limit_bits) {
    AAC_DEBUG("Bit buffer error!");
    bitbuf.position = read_limit_bits;
    return 0;
  }
  uint32_t v = 0;
  for (int i = 0; i < n; i++) {
    v = v << 1 | (uint32_t)(bitbuf.data[bitbuf.position >> 3] >> (7 - (bitbuf.position & 7)) & 1);
    bitbuf.position++;
  }
  return v;
}

int sam_arith_decode_bit(int p0, int* consumed) {
  apply_pending();
  uint32_t r = arith.range >> 14;
  uint32_t t = (uint32_t)p0 * r;
  int bit;
  if (arith.value < t) {
    bit = 0;
    arith.range = t;
  } else {
    bit = 1;
    arith.value -= t;
    arith.range = (uint32_t)(16384 - p0) * r;
  }
  *consumed = renormalise();
  return bit;
}

int sam_arith_decode_symbol(const uint16_t* cum, int* consumed) {
  apply_pending();
  uint32_t r = arith.range >> 14;
  int64_t q = r ? (int64_t)(arith.value / r) : -1;
  int k;
  if (q >= cum[0]) {
    k = 0;
    arith.value -= r * cum[0];
    arith.range = r * (16384u - cum[0]);
  } else {
    k = 1;
    while (cum[k] > q && cum[k] != 0) k++;
    arith.value -= r * cum[k];
    arith.range = r * (uint32_t)(cum[k - 1] - cum[k]);
  }
  *consumed = renormalise();
  return k;
}

void sam_arith_init_segment(int s) {
  arith = {1, 0, 30};
  if (s >= 0 && s < SAM_MAX_SEGMENTS) slots[s] = arith;
}

void sam_arith_store_segment(int s) {
  if (s >= 0 && s < SAM_MAX_SEGMENTS) slots[s] = arith;
}

void sam_arith_load_segment(int s) {
  if (s >= 0 && s < SAM_MAX_SEGMENTS) arith = slots[s];
}

}  // namespace aac
