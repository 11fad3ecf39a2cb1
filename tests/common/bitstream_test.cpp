// The shared bit reader: reads against a reference bit reader, node
// boundaries, marker nodes, the byte limit and both unstuffing rules. Every
// input lies in a heap buffer of its exact size, so the sanitizer build
// catches any read past it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "common/bitstream.h"

namespace {

// Nodes over exact-size heap copies, handed out one by one by the refill.
struct Chain {
  std::vector<std::vector<uint8_t>*> buffers;
  std::vector<bitBuffer_t> nodes;
  size_t next = 0;
  bitstream_t bs{};

  explicit Chain(const std::vector<std::vector<uint8_t>>& parts, const std::vector<uint32_t>& flags = {}) {
    nodes.resize(parts.size());
    for (size_t i = 0; i < parts.size(); i++) {
      auto* b = new std::vector<uint8_t>(parts[i]);
      buffers.push_back(b);
      bitBuffer_t& n = nodes[i];
      memset(&n, 0, sizeof n);
      n.data = b->empty() ? nullptr : b->data();
      n.length = (uint32_t)b->size();
      n.flags = i < flags.size() ? flags[i] : 0;
    }
    memset(&bs, 0, sizeof bs);
    bs.refill = refill;
    bs.history = 0xFFFFFFFFu;
    current = this;
  }
  ~Chain() {
    for (auto* b : buffers) delete b;
  }
  static Chain* current;
  static bitBuffer_t* refill(bitstream_t*) {
    Chain* c = current;
    return c->next < c->nodes.size() ? &c->nodes[c->next++] : nullptr;
  }
};
Chain* Chain::current;

// Reference: a plain bit index over the concatenated bytes, zeros past the end.
struct RefReader {
  std::vector<uint8_t> bytes;
  size_t bit = 0;
  uint32_t get(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; i++, bit++) {
      size_t byte = bit / 8;
      uint32_t b = byte < bytes.size() ? bytes[byte] >> (7 - bit % 8) & 1 : 0;
      v = v << 1 | b;
    }
    return v;
  }
};

TEST(RuntimeBitstream, ReadsMatchReferenceAcrossNodesAndSizes) {
  std::mt19937 rng(12345);
  for (int round = 0; round < 300; round++) {
    std::vector<std::vector<uint8_t>> parts(1 + rng() % 5);
    RefReader ref;
    for (auto& p : parts) {
      p.resize(rng() % 9);  // empty nodes and nodes shorter than the cache included
      for (auto& b : p) b = (uint8_t)rng();
      ref.bytes.insert(ref.bytes.end(), p.begin(), p.end());
    }
    Chain c(parts);
    size_t total = ref.bytes.size() * 8;
    while (ref.bit < total + 40) {
      int op = (int)(rng() % 4);
      if (op == 0) {
        int n = (int)(rng() % 26);
        ASSERT_EQ(bsShowBits(&c.bs, n), RefReader(ref).get(n)) << "round " << round;
        bsSkipBits(&c.bs, n);
        ref.bit += n;
      } else if (op == 1) {
        int n = 1 + (int)(rng() % 32);
        ASSERT_EQ(bsGetBitsLong(&c.bs, n), ref.get(n)) << "round " << round << " n " << n;
      } else if (op == 2) {
        bsByteAlign(&c.bs);
        if (ref.bit < total) ref.bit = (ref.bit + 7) & ~size_t(7);
      } else {
        int n = (int)(rng() % 26);
        ASSERT_EQ(bsGetBits(&c.bs, n), ref.get(n)) << "round " << round;
      }
    }
    // Past the end: the count went negative and every bit read as zero.
    EXPECT_LT(c.bs.bitCount, 0);
    EXPECT_EQ(bsGetBits(&c.bs, 25), 0u);
  }
}

TEST(RuntimeBitstream, ByteAlignedWordsAndAlignment) {
  Chain c({{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x11}});
  EXPECT_EQ(bsGetBits32(&c.bs), 0x12345678u);
  EXPECT_EQ(bsGetBits(&c.bs, 3), 0x9Au >> 5);
  bsByteAlign(&c.bs);
  EXPECT_EQ(bsGetBits(&c.bs, 8), 0xBCu);
  EXPECT_EQ(bsGetBits32(&c.bs), 0xDEF01100u);  // one byte short: zeros follow
  EXPECT_LT(c.bs.bitCount, 0);
}

TEST(RuntimeBitstream, TruncatedInputNeverReadsPastTheBuffer) {
  // Lengths 0 to 7 cover every path of the fast load.
  for (size_t len = 0; len < 8; len++) {
    std::vector<uint8_t> data(len, 0xFF);
    auto* heap = new uint8_t[len ? len : 1];
    if (len) memcpy(heap, data.data(), len);
    bitstream_t bs;
    bitstreamInitBuffer(&bs, len ? heap : nullptr, (uint32_t)len);
    uint32_t ones = 0;
    for (int i = 0; i < 100; i++) ones += bsGetBit(&bs);
    EXPECT_EQ(ones, len * 8);
    EXPECT_EQ(bs.position, len);
    EXPECT_LT(bs.bitCount, 0);
    delete[] heap;
  }
}

TEST(RuntimeBitstream, MarkerNodesStopLoadingUntilTheCodecMovesOn) {
  Chain c({{0xAB}, {0xEE, 0xEE}, {0xCD}}, {0, BB_DISCONTINUITY, 0});
  EXPECT_EQ(bsGetBits(&c.bs, 8), 0xABu);
  EXPECT_EQ(bsShowBits(&c.bs, 8), 0u);  // the marker stops the load
  EXPECT_EQ(c.bs.discontinuity, 1);
  EXPECT_EQ(c.bs.flags, 0u);
  EXPECT_EQ(c.next, 2u);  // the node behind it is not taken
  // Cleared by the codec: the marker's own data is never read, the next node is.
  c.bs.discontinuity = 0;
  c.bs.bitCount = 0;
  c.bs.cache = 0;
  EXPECT_EQ(bsGetBits(&c.bs, 8), 0xCDu);

  Chain e({{0x01}, {}, {0x02}}, {0, BB_END_OF_STREAM, 0});
  EXPECT_EQ(bsGetBits(&e.bs, 8), 0x01u);
  EXPECT_EQ(bsGetBits(&e.bs, 8), 0u);
  EXPECT_EQ(e.bs.endOfStream, 1);
  EXPECT_EQ(e.next, 2u);
}

TEST(RuntimeBitstream, ByteLimitStopsLoading) {
  Chain c({{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}});
  c.bs.byteLimit = 2;
  EXPECT_EQ(bsGetBits(&c.bs, 16), 0xFFFFu);
  EXPECT_EQ(bsGetBits(&c.bs, 8), 0u);
  EXPECT_EQ(c.bs.position, 2u);
}

// Every byte of input through the reader with an unstuffing rule.
static std::vector<uint8_t> readAll(Chain& c, size_t maxBytes = 64) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < maxBytes; i++) {
    bsLoad(&c.bs);
    if (c.bs.bitCount < 8) break;
    out.push_back((uint8_t)bsGetBits(&c.bs, 8));
  }
  return out;
}

TEST(RuntimeBitstream, JpegUnstuffingDropsZeroAfterFF) {
  struct {
    std::vector<uint8_t> in, out;
  } cases[] = {
      {{0x12, 0xFF, 0x00, 0x34}, {0x12, 0xFF, 0x34}},
      {{0xFF, 0x00, 0xFF, 0x00}, {0xFF, 0xFF}},
      {{0xFF, 0x00, 0x00}, {0xFF, 0x00}},  // only the zero right after 0xFF goes
      {{0x00, 0xFF, 0xD9}, {0x00, 0xFF, 0xD9}},
  };
  for (auto& k : cases) {
    Chain c({k.in});
    c.bs.unstuffing = BS_UNSTUFF_JPEG;
    c.bs.history = 0;  // the scan's decoder starts the history when it switches the rule on
    EXPECT_EQ(readAll(c), k.out);
  }
  // Split across nodes: the history carries over.
  Chain s({{0x11, 0xFF}, {0x00, 0x22}});
  s.bs.unstuffing = BS_UNSTUFF_JPEG;
  s.bs.history = 0;
  EXPECT_EQ(readAll(s), (std::vector<uint8_t>{0x11, 0xFF, 0x22}));
}

TEST(RuntimeBitstream, EmulationPreventionDropsThree) {
  Chain c({{0x00, 0x00, 0x03, 0x01, 0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x03}});
  c.bs.unstuffing = BS_UNSTUFF_EPB;
  EXPECT_EQ(readAll(c), (std::vector<uint8_t>{0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x03}));
}

TEST(RuntimeBitstream, UnstuffingMatchesReferenceAcrossNodeSplits) {
  std::mt19937 rng(7);
  for (int rule : {BS_UNSTUFF_EPB, BS_UNSTUFF_JPEG}) {
    for (int round = 0; round < 200; round++) {
      // Bytes rich in the values the rules look at.
      static const uint8_t alphabet[] = {0x00, 0x00, 0x03, 0xFF, 0x01, 0x5A};
      std::vector<uint8_t> in(rng() % 40);
      for (auto& b : in) b = alphabet[rng() % sizeof alphabet];
      std::vector<uint8_t> want;
      uint32_t history = 0;
      for (uint8_t b : in) {
        history = history << 8 | b;
        bool drop = rule == BS_UNSTUFF_EPB ? (history & 0xFFFFFF) == 0x000003 : (history & 0xFFFF) == 0xFF00;
        if (!drop) want.push_back(b);
      }
      std::vector<std::vector<uint8_t>> parts;
      for (size_t at = 0; at < in.size();) {
        size_t n = std::min(in.size() - at, (size_t)(rng() % 6));
        parts.emplace_back(in.begin() + at, in.begin() + at + n);
        at += n;
      }
      Chain c(parts);
      c.bs.unstuffing = (uint8_t)rule;
      c.bs.history = 0;
      EXPECT_EQ(readAll(c), want) << "rule " << rule << " round " << round;
    }
  }
}

// The stretches the copiers take in one step: up to the first byte of 0 to
// 3 behind two zeros (the two bytes before the data included), within the
// node and the byte limit, and only where the load caches bytes as they are.
TEST(RuntimeBitstream, PlainBytesStopAtTheFirstPossibleEscape) {
  std::mt19937 rng(11);
  for (int round = 0; round < 2000; round++) {
    static const uint8_t alphabet[] = {0x00, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0xFF, 0x5A};
    std::vector<uint8_t> in(rng() % 24);
    for (auto& b : in) b = alphabet[rng() % sizeof alphabet];
    uint32_t prev = alphabet[rng() % sizeof alphabet] << 8 | alphabet[rng() % sizeof alphabet];
    uint32_t want = 0;
    for (uint32_t h = prev; want < in.size(); want++) {
      h = h << 8 | in[want];
      if ((h & 0xFFFF00) == 0 && in[want] <= 3) break;
    }
    EXPECT_EQ(bitstreamEscapeFree(in.data(), (uint32_t)in.size(), prev), want) << "round " << round;
  }
  Chain c({{0x11, 0x22, 0x00, 0x00, 0x03, 0x44}});
  bitstream_t& bs = c.bs;
  bsLoad(&bs);                              // 0x11 to 0x00; two bytes left in the node
  EXPECT_EQ(bitstreamPlainBytes(&bs), 2u);  // no unstuffing: as far as the node goes
  bs.unstuffing = BS_UNSTUFF_EPB;
  bs.history = 0x11220000;
  EXPECT_EQ(bitstreamPlainBytes(&bs), 0u);  // 0x03 behind the two zeros
  bs.history = 0x11220100;
  EXPECT_EQ(bitstreamPlainBytes(&bs), 2u);
  bs.byteLimit = bs.byteCount;
  EXPECT_EQ(bitstreamPlainBytes(&bs), 0u);
  bs.byteLimit = 0;
  bs.unstuffing = BS_UNSTUFF_JPEG;
  EXPECT_EQ(bitstreamPlainBytes(&bs), 0u);
}

TEST(RuntimeBitstream, StartCodeDetectionDelimitsUnits) {
  // Garbage, a start code, a unit with an escaped byte, the next start code.
  Chain c({{0x55, 0x00, 0x00, 0x01, 0x65, 0x00, 0x00, 0x03, 0x01, 0x88, 0x00, 0x00, 0x01, 0x41}});
  bitstream_t& bs = c.bs;
  bs.unstuffing = BS_UNSTUFF_EPB;
  bs.startCodeState = BS_SC_SEARCHING;
  // Search: drop bytes until the next 24 bits are the prefix.
  while (bsShowBits(&bs, 24) != 0x000001) bsSkipBits(&bs, 8);
  EXPECT_EQ(bs.startCodeState, BS_SC_INSIDE);
  EXPECT_EQ(bsGetBits(&bs, 24), 0x000001u);
  std::vector<uint8_t> unit = readAll(c);
  EXPECT_EQ(unit, (std::vector<uint8_t>{0x65, 0x00, 0x00, 0x01, 0x88}));
  EXPECT_EQ(bs.startCodeState, BS_SC_OFF);
  EXPECT_EQ(bs.startCode[BS_PENDING_KIND], 2u);
  EXPECT_EQ(bs.startCode[BS_PENDING_CACHE], 0x00000100u);
  EXPECT_EQ(bs.startCode[BS_PENDING_BITS], 24u);
  EXPECT_EQ(bs.byteLimit, 9u);  // 3 of the start code + 6 of the unit, the escape included
  EXPECT_EQ(bs.position, 13u);  // the 0x41 behind the prefix is not taken
}

TEST(RuntimeBitstream, UnitEndsAtTheEndOfTheData) {
  Chain c({{0x00, 0x00, 0x01, 0x09, 0x10}});
  c.bs.unstuffing = BS_UNSTUFF_EPB;
  c.bs.startCodeState = BS_SC_SEARCHING;
  EXPECT_EQ(bsGetBits(&c.bs, 24), 1u);
  EXPECT_EQ(readAll(c), (std::vector<uint8_t>{0x09, 0x10}));
  EXPECT_EQ(c.bs.startCodeState, BS_SC_OFF);
  EXPECT_EQ(c.bs.byteLimit, 5u);
}

}  // namespace
