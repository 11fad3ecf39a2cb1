// The bit reader shared by every parser: a 32-bit cache filled most
// significant bit first from a chain of bit-buffer nodes. The read
// operations are inline; a refill operation supplies the next node when the
// current one is used up. Bits that cannot be fetched (end of a sample, a
// marker node, the byte limit) read as zeros and drive the bit count below
// zero; a read never touches memory outside the current node's slice.
#pragma once

#include <cstdint>

#include "common/bitbuffer.h"

// Unstuffing rules (the unstuffing byte).
#define BS_UNSTUFF_OFF 0
#define BS_UNSTUFF_EPB 1   // drop 0x03 after 0x0000; start-code detection by state
#define BS_UNSTUFF_JPEG 2  // drop 0x00 after 0xFF

// Start-code detection states (with BS_UNSTUFF_EPB).
#define BS_SC_OFF 0
#define BS_SC_SEARCHING 1  // waiting for the first start code of a unit
#define BS_SC_INSIDE 2     // inside a unit: the next 0x000000 or 0x000001 ends it

// Start-code words: the pending start code recorded when a unit ends.
#define BS_PENDING_BITS 0   // 24
#define BS_PENDING_CACHE 1  // the prefix in the top of a cache word
#define BS_PENDING_COUNT 2  // 3 bytes
#define BS_PENDING_KIND 3   // 1 after 0x000000, 2 after 0x000001; 0 none

struct bitstream_t;
typedef bitBuffer_t* (*bitstreamRefill_t)(bitstream_t* bs);

struct bitstream_t {
  int32_t bitCount;     // valid bits in the cache; negative after reading past the data
  uint32_t cache;       // next bits, MSB first; bits below the valid ones are 0
  const uint8_t* data;  // current node's data
  uint32_t length;      // bytes in the current node
  uint32_t position;    // next byte to load
  uint32_t flags;       // current node's flags; 0 for a marker; 0x50 after a drain mid-sample
  uint32_t packetLength;
  uint32_t filePosition;
  bitBuffer_t* node;  // current node, or none
  bitstreamRefill_t refill;
  uint8_t discontinuity;  // a discontinuity node was met; the codec clears it
  uint8_t endOfStream;    // an end-of-stream node was met
  int64_t timestamp;      // of the node most recently taken from the stream queue
  int64_t duration;
  // The time of the node before it, which no picture had taken when the
  // load ran on into the next node with that node's bits still cached
  // (both 0: none).
  int64_t heldTimestamp;
  int64_t heldDuration;
  uint8_t unstuffing;      // BS_UNSTUFF_*
  uint8_t startCodeState;  // BS_SC_*
  uint32_t history;        // last four bytes loaded while unstuffing, newest lowest
  uint32_t byteCount;      // bytes loaded since the last reset
  uint32_t byteLimit;      // 0 none; loading stops when byteCount reaches it
  uint32_t startCode[4];   // BS_PENDING_*
};

// Resets the reader onto a node: the marker bytes are set by the node and
// never cleared here.
void bitstreamReset(bitstream_t* bs, bitBuffer_t* node);
// Points a cleared reader at one complete sample in memory (flags 0x70) whose
// refill supplies nothing: codec data, a parameter set held in memory.
void bitstreamInitBuffer(bitstream_t* bs, const uint8_t* data, uint32_t length);
// A refill that supplies nothing.
bitBuffer_t* return_zero(bitstream_t* bs);
// Frees the reader's node and leaves nothing pointing into it, so a reader
// that steps back over its cached bytes finds none to step over. Inline: the
// reader itself never frees a node.
static inline void bitstreamFreeNode(bitstream_t* bs) {
  bitBufferFree(bs->node);
  bs->node = nullptr;
  bs->data = nullptr;
  bs->length = bs->position = 0;
}

// Out-of-line part of the load: node changes and unstuffing.
void bitstreamLoadSlow(bitstream_t* bs);

// The length of the longest prefix of p[0..n) in which no byte of 0 to 3
// follows two zero bytes (an escape, a start code or the zeros that end a
// unit); `prev` holds the two bytes before p in its low 16 bits.
uint32_t bitstreamEscapeFree(const uint8_t* p, uint32_t n, uint32_t prev);

// Bytes of the current node, from the position on, that the load would
// cache as they stand: no unstuffing rule or start-code detection acts on
// them and the byte limit is not reached. 0 after reading past the data.
uint32_t bitstreamPlainBytes(const bitstream_t* bs);

// Load: fill the cache until at least 25 bits are valid or no byte can be had.
static inline void bsLoad(bitstream_t* bs) {
  if (bs->bitCount >= 25) return;
  // Fast path: plain bytes, at least four of them in the node, no limit.
  if (bs->unstuffing == BS_UNSTUFF_OFF && bs->byteLimit == 0 && bs->bitCount >= 0 && bs->position <= bs->length &&
      bs->length - bs->position >= 4) {
    const uint8_t* p = bs->data + bs->position;
    uint32_t w = (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
    uint32_t k = (uint32_t)(32 - bs->bitCount) >> 3;  // whole bytes that fit: 1 to 4
    w &= ~0u << (32 - 8 * k);
    bs->cache |= w >> bs->bitCount;
    bs->bitCount += (int32_t)(8 * k);
    bs->position += k;
    bs->byteCount += k;
    return;
  }
  bitstreamLoadSlow(bs);
}

// Top n bits (0 to 25) without consuming them.
static inline uint32_t bsShowBits(bitstream_t* bs, int n) {
  bsLoad(bs);
  return (uint32_t)((uint64_t)bs->cache >> (32 - n));
}

// Consumes n bits (0 to 32) already shown.
static inline void bsSkipBits(bitstream_t* bs, int n) {
  bs->cache = (uint32_t)((uint64_t)bs->cache << n);
  bs->bitCount -= n;
}

// Reads n bits (0 to 25).
static inline uint32_t bsGetBits(bitstream_t* bs, int n) {
  uint32_t v = bsShowBits(bs, n);
  bsSkipBits(bs, n);
  return v;
}

static inline uint32_t bsGetBit(bitstream_t* bs) { return bsGetBits(bs, 1); }

// Reads n bits (0 to 32) at any position.
static inline uint32_t bsGetBitsLong(bitstream_t* bs, int n) {
  if (n <= 25) return bsGetBits(bs, n);
  uint32_t hi = bsGetBits(bs, n - 16);
  return hi << 16 | bsGetBits(bs, 16);
}

// Reads 32 bits at a byte boundary (the cache then holds exactly 32 bits).
static inline uint32_t bsGetBits32(bitstream_t* bs) {
  bsLoad(bs);
  if (bs->bitCount < 32) return bsGetBitsLong(bs, 32);  // not aligned, or short of data
  uint32_t v = bs->cache;
  bs->cache = 0;
  bs->bitCount -= 32;
  return v;
}

// Skips to the next byte boundary.
static inline void bsByteAlign(bitstream_t* bs) {
  if (bs->bitCount > 0) bsSkipBits(bs, bs->bitCount & 7);
}

// Bits still to be read from the cache and the current node (not counting
// later nodes).
static inline int64_t bsBitsLeftInNode(const bitstream_t* bs) {
  return (int64_t)bs->bitCount + 8 * ((int64_t)bs->length - bs->position);
}
