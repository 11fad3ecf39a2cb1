// The shared bit reader: reads across byte and word boundaries, 0- and
// 32-bit reads, peek against read, alignment, and the end of the buffer
// (zeros, no access beyond it, the overrun it reports).
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "formats/bitreader.h"

namespace {

using formats::BitReader;

const uint8_t kBytes[12] = {0xA5, 0x0F, 0xF0, 0x3C, 0x81, 0x7E, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};

// The reference: bit i of the buffer, most significant first; 0 outside.
uint32_t model(const uint8_t* data, int64_t end, int64_t pos, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; i++, pos++) v = v << 1 | (pos >= 0 && pos < end ? (data[pos >> 3] >> (7 - (pos & 7))) & 1 : 0);
  return v;
}

struct ReadCase {
  const char* what;
  int64_t end, pos;
  int n;
  uint32_t want;
};

TEST(BitReader, Reads) {
  const ReadCase cases[] = {
      {"zero bits", 96, 5, 0, 0},
      {"one bit", 96, 0, 1, 1},
      {"first byte", 96, 0, 8, 0xA5},
      {"across a byte", 96, 4, 8, 0x50},
      {"across a 32-bit word", 96, 28, 8, 0xC8},
      {"across a 64-bit word", 96, 60, 8, 0x45},
      {"32 bits aligned", 96, 0, 32, 0xA50FF03C},
      {"32 bits unaligned", 96, 3, 32, 0x287F81E4},
      {"32 bits at the last whole word", 96, 64, 32, 0x56789ABC},
      {"ends exactly at the end", 96, 88, 8, 0xBC},
      {"runs past the end: zeros", 96, 92, 8, 0xC0},
      {"wholly past the end", 96, 96, 32, 0},
      {"far past the end", 96, 1000, 16, 0},
      {"end inside a byte: later bits cleared", 13, 8, 8, 0x08},
      {"no data", 0, 0, 32, 0},
      {"before the start: zeros", 96, -4, 8, 0x0A},
  };
  for (const auto& c : cases) {
    BitReader r{kBytes, c.pos, c.end};
    EXPECT_EQ(r.peek(c.n), c.want) << c.what;
    EXPECT_EQ(r.pos, c.pos) << c.what << ": peek consumed";
    EXPECT_EQ(r.read(c.n), c.want) << c.what;
    EXPECT_EQ(r.pos, c.pos + c.n) << c.what;
  }
}

TEST(BitReader, AlignLeftAndOverrun) {
  BitReader r = BitReader::over(kBytes, 2);
  EXPECT_EQ(r.end, 16);
  EXPECT_EQ(r.align(), 0);  // already at a boundary
  EXPECT_EQ(r.read(3), 5u);
  EXPECT_EQ(r.align(), 5);
  EXPECT_EQ(r.pos, 8);
  EXPECT_EQ(r.left(), 8);
  EXPECT_EQ(r.read(8), 0x0Fu);
  EXPECT_FALSE(r.overrun());  // every bit read, none beyond
  EXPECT_EQ(r.bit(), 0u);
  EXPECT_TRUE(r.overrun());
  EXPECT_EQ(r.left(), -1);
  r.skip(-13);  // back inside: the overrun is a state of the position
  EXPECT_FALSE(r.overrun());
  EXPECT_EQ(r.read(8), 0x50u);
}

// Random reads against the reference, over buffers cut to every length
// (copied to the heap so that ASan catches any access beyond them).
TEST(BitReader, MatchesTheModel) {
  std::mt19937 rng(51);
  for (size_t bytes = 0; bytes <= 20; bytes++) {
    std::vector<uint8_t> buf(bytes);
    for (auto& b : buf) b = static_cast<uint8_t>(rng());
    for (int64_t end = static_cast<int64_t>(bytes) * 8 - 7; end <= static_cast<int64_t>(bytes) * 8; end++) {
      if (end < 0) continue;
      BitReader r{buf.data(), 0, end};
      for (int step = 0; step < 200; step++) {
        const int n = static_cast<int>(rng() % 33);
        ASSERT_EQ(r.peek(n), model(buf.data(), end, r.pos, n)) << bytes << " bytes, end " << end << ", pos " << r.pos;
        if (rng() % 8 == 0) r.align();
        r.skip(static_cast<int64_t>(rng() % 40) - 8);
        if (r.pos > end + 40 || r.pos < -40) r.pos = 0;
      }
    }
  }
}

}  // namespace
