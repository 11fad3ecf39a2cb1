// The shared container primitives: EBML numbers, RIFF chunk steps, PES
// packet fields and time stamps.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "formats/ebml.h"
#include "formats/pes.h"
#include "formats/riff.h"

namespace {

struct VintCase {
  const char* what;
  std::vector<uint8_t> bytes;
  int max_length;
  bool keep_marker;
  formats::EbmlStatus status;
  uint64_t value;
  int length;
  bool all_ones;
};

TEST(EbmlVint, Table) {
  const VintCase cases[] = {
      {"1-byte size", {0x81}, 8, false, formats::kEbmlOk, 1, 1, false},
      {"2-byte size", {0x40, 0x02}, 8, false, formats::kEbmlOk, 2, 2, false},
      {"unknown 1-byte size", {0xFF}, 8, false, formats::kEbmlOk, 0x7F, 1, true},
      {"unknown 8-byte size",
       {0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
       8,
       false,
       formats::kEbmlOk,
       0x00FFFFFFFFFFFFFF,
       8,
       true},
      {"not all ones",
       {0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE},
       8,
       false,
       formats::kEbmlOk,
       0x00FFFFFFFFFFFFFE,
       8,
       false},
      {"EBML ID keeps its marker", {0x1A, 0x45, 0xDF, 0xA3}, 4, true, formats::kEbmlOk, 0x1A45DFA3, 4, false},
      {"Segment ID", {0x18, 0x53, 0x80, 0x67}, 4, true, formats::kEbmlOk, 0x18538067, 4, false},
      {"ID of five bytes", {0x08, 0, 0, 0, 0}, 4, true, formats::kEbmlTooLong, 0x08, 5, false},
      {"zero first byte", {0x00, 0x81}, 8, false, formats::kEbmlTooLong, 0, 9, false},
      {"empty", {}, 8, false, formats::kEbmlEnd, 0, 0, false},
      {"truncated", {0x20, 0x01}, 8, false, formats::kEbmlTruncated, 0, 3, false},
  };
  for (const VintCase& c : cases) {
    SCOPED_TRACE(c.what);
    size_t pos = 0;
    auto next = [&] { return pos < c.bytes.size() ? static_cast<int>(c.bytes[pos++]) : -1; };
    formats::EbmlVint v{};
    ASSERT_EQ(formats::ebml_read_vint(next, c.max_length, c.keep_marker, &v), c.status);
    if (c.status == formats::kEbmlEnd) continue;
    EXPECT_EQ(v.length, c.length);
    if (c.status == formats::kEbmlTruncated) continue;
    EXPECT_EQ(v.value, c.value);
    if (c.status == formats::kEbmlOk) {
      EXPECT_EQ(v.all_ones, c.all_ones);
      EXPECT_EQ(pos, static_cast<size_t>(c.length));  // no byte read past the number
    }
  }
}

TEST(RiffChunk, HeaderAndNextChunk) {
  const uint8_t h[8] = {'L', 'I', 'S', 'T', 0x05, 0x01, 0x00, 0x00};
  const formats::RiffChunkHeader c = formats::riff_chunk_header(h);
  EXPECT_EQ(c.id, 0x5453494Cu);  // "LIST", first character lowest
  EXPECT_EQ(c.size, 0x105u);
  struct Case {
    const char* what;
    uint64_t data;
    uint32_t size, limit;
    uint64_t next;
  } cases[] = {
      {"even size", 8, 4, 100, 12},
      {"odd size: the pad byte", 8, 5, 100, 14},
      {"pad byte past the parent", 8, 5, 13, 13},
      {"size past the parent", 8, 200, 100, 100},
      {"largest size, no wrap", 8, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(formats::riff_next_chunk(k.data, k.size, k.limit), k.next);
  }
}

TEST(PesPacket, FieldsAndTimeStamps) {
  const uint8_t start[6] = {0, 0, 1, 0xE0, 0x12, 0x34};
  EXPECT_EQ(formats::pes_packet_length(start), 0x1234u);
  for (uint32_t id : {0xBCu, 0xBEu, 0xBFu, 0xF0u, 0xF1u, 0xF2u, 0xF8u, 0xFFu})
    EXPECT_TRUE(formats::pes_without_header_fields(id)) << id;
  for (uint32_t id : {0xBDu, 0xC0u, 0xE0u, 0xFAu}) EXPECT_FALSE(formats::pes_without_header_fields(id)) << id;
  // PTS 0x1_2345_6789 in the '0010' form with its marker bits; every bit set.
  const uint8_t pts[5] = {0x29, 0x8D, 0x15, 0xCF, 0x13};
  EXPECT_EQ(formats::pes_timestamp(pts), 0x123456789ull);
  const uint8_t ones[5] = {0x3F, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(formats::pes_timestamp(ones), (1ull << 33) - 1);
}

}  // namespace
