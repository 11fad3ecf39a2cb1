// The bit reader's out-of-line part: moving to the next node, the byte
// limit and the two unstuffing rules with start-code detection.
#include "common/bitstream.h"

#include <algorithm>
#include <cstring>

bitBuffer_t* return_zero(bitstream_t*) { return nullptr; }

static void attach(bitstream_t* bs, bitBuffer_t* node) {
  bs->node = node;
  bs->position = 0;
  bs->data = node->data;
  bs->length = node->length;
  bs->flags = node->flags;
  bs->packetLength = node->packetLength;
  bs->filePosition = node->filePosition;
  if (node->flags & BB_DISCONTINUITY) bs->discontinuity = 1;
  if (node->flags & BB_END_OF_STREAM) bs->endOfStream = 1;
  if (node->flags & BB_MARKER) {
    bs->flags = 0;
    bs->length = 0;  // a marker's data is never read
  }
}

void bitstreamReset(bitstream_t* bs, bitBuffer_t* node) {
  bs->bitCount = 0;
  bs->cache = 0;
  attach(bs, node);
  bs->unstuffing = BS_UNSTUFF_OFF;
  bs->startCodeState = BS_SC_OFF;
  bs->history = 0xFFFFFFFFu;
  bs->byteCount = 0;
  bs->byteLimit = 0;
}

void bitstreamInitBuffer(bitstream_t* bs, const uint8_t* data, uint32_t length) {
  memset(bs, 0, sizeof *bs);
  bs->refill = return_zero;
  bs->history = 0xFFFFFFFFu;
  bs->data = data;
  bs->length = data ? length : 0;
  bs->flags = BB_PACKET | BB_PACKET_FIRST | BB_PACKET_LAST;
}

// The data ran out while a unit was open (start-code detection on): the
// unit ends here.
static void endUnit(bitstream_t* bs) {
  if (bs->startCodeState != BS_SC_OFF) {
    bs->byteLimit = bs->byteCount;
    bs->startCodeState = BS_SC_OFF;
  }
}

// Emulation prevention with start-code detection. Returns true when the
// byte is to be cached.
static bool unstuffEpb(bitstream_t* bs, uint32_t byte) {
  bs->history = bs->history << 8 | byte;
  uint32_t v = bs->history & 0xFFFFFF;
  if (bs->startCodeState == BS_SC_SEARCHING && v == 0x000001) {
    // A start code opens the unit: the cache holds the start code itself,
    // its two zero bytes and the 0x01 after them. Bytes still cached ahead
    // of the zeros (a fourth zero, or garbage the search has not dropped
    // yet) go, so the search finds the prefix whatever preceded it.
    bs->byteCount = 3;
    bs->startCodeState = BS_SC_INSIDE;
    bs->bitCount = 16;
    bs->cache = 0;
    return true;
  }
  if (bs->startCodeState == BS_SC_INSIDE && (v == 0x000000 || v == 0x000001)) {
    // The unit ended two bytes ago: withdraw its two zero bytes and keep
    // the start code pending for the next unit.
    bs->byteLimit = bs->byteCount > 3 ? bs->byteCount - 3 : 1;
    bs->bitCount -= 16;
    if (bs->bitCount <= 0) bs->cache = 0;
    else bs->cache &= ~0u << (32 - bs->bitCount);
    bs->startCode[BS_PENDING_BITS] = 24;
    bs->startCode[BS_PENDING_CACHE] = v << 8;
    bs->startCode[BS_PENDING_COUNT] = 3;
    bs->startCode[BS_PENDING_KIND] = v == 0x000001 ? 2 : 1;
    bs->startCodeState = BS_SC_OFF;
    return false;
  }
  return v != 0x000003;
}

uint32_t bitstreamEscapeFree(const uint8_t* p, uint32_t n, uint32_t prev) {
  // The first two bytes end a triple with the bytes before them.
  if (n > 0 && (prev & 0xFFFF) == 0 && p[0] <= 3) return 0;
  if (n > 1 && (prev & 0xFF) == 0 && p[0] == 0 && p[1] <= 3) return 1;
  uint32_t i = 2;
  while (i < n) {
    // A byte above 3 is neither the end of a triple nor one of its zeros:
    // the next triple that can match ends three bytes on.
    if (p[i] > 3) {
      i += 3;
      continue;
    }
    if (p[i - 1] == 0 && p[i - 2] == 0) return i;
    i++;
  }
  return n;
}

uint32_t bitstreamPlainBytes(const bitstream_t* bs) {
  if (bs->bitCount < 0 || bs->position >= bs->length) return 0;
  uint32_t n = bs->length - bs->position;
  if (bs->byteLimit != 0) n = bs->byteCount < bs->byteLimit ? std::min(n, bs->byteLimit - bs->byteCount) : 0;
  if (bs->unstuffing == BS_UNSTUFF_OFF) return n;
  // The unstuffing rule looks at the bytes loaded before, raw.
  if (bs->unstuffing == BS_UNSTUFF_EPB) return bitstreamEscapeFree(bs->data + bs->position, n, bs->history);
  return 0;
}

void bitstreamLoadSlow(bitstream_t* bs) {
  while (bs->bitCount < 25) {
    if (bs->byteLimit != 0 && bs->byteCount >= bs->byteLimit) return;
    if (bs->position >= bs->length) {
      if (bs->discontinuity || bs->endOfStream || !bs->refill) return;
      bitBuffer_t* node = bs->refill(bs);
      bs->node = node;
      if (!node) {
        endUnit(bs);
        return;
      }
      attach(bs, node);
      if (bs->discontinuity || bs->endOfStream) {
        endUnit(bs);
        return;
      }
      continue;
    }
    uint32_t byte = bs->data[bs->position++];
    bs->byteCount++;
    if (bs->unstuffing == BS_UNSTUFF_EPB) {
      if (!unstuffEpb(bs, byte)) continue;
    } else if (bs->unstuffing == BS_UNSTUFF_JPEG) {
      bs->history = bs->history << 8 | byte;
      if ((bs->history & 0xFFFF) == 0xFF00) continue;
    }
    if (bs->bitCount < 0) {  // bits read past the end were zeros; start afresh
      bs->bitCount = 0;
      bs->cache = 0;
    }
    bs->cache |= byte << (24 - bs->bitCount);
    bs->bitCount += 8;
  }
}
