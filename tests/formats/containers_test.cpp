// The shared container primitives: EBML numbers, RIFF chunk steps, PES
// packet fields and time stamps, the MPEG-1 packet header.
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

// The MPEG-1 packet header under the three policies: strict (the stand-alone
// player), fields in any order (the program-stream filter), lenient (the
// MPEG-2 demultiplexer filter). Bytes are those after packet_length.
struct Mpeg1Case {
  const char* what;
  std::vector<uint8_t> bytes;
  bool repeated, lenient;
  formats::Mpeg1PacketStatus status;
  uint32_t size, stuffing;
  bool has_std;
  formats::Mpeg1Stamps stamps;
};

TEST(Mpeg1PacketHeader, TableOfHeaders) {
  using namespace formats;
  const std::vector<uint8_t> pts = {0x21, 0x00, 0x01, 0x00, 0x01};
  const std::vector<uint8_t> both = {0x31, 0x00, 0x01, 0x00, 0x01, 0x11, 0x00, 0x01, 0x00, 0x01};
  auto cat = [](std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const Mpeg1Case cases[] = {
      {"no stamps", {0x0F, 0xAA}, false, false, kMpeg1PacketOk, 1, 0, false, kMpeg1NoStamps},
      {"pts", cat(pts, {0xAA}), false, false, kMpeg1PacketOk, 5, 0, false, kMpeg1Pts},
      {"pts and dts", both, false, false, kMpeg1PacketOk, 10, 0, false, kMpeg1PtsDts},
      {"stuffing, std, pts", cat({0xFF, 0xFF, 0xFF, 0x7F, 0xFF}, pts), false, false, kMpeg1PacketOk, 10, 3, true,
       kMpeg1Pts},
      {"payload is all that follows", {0xFF, 0x0F}, false, false, kMpeg1PacketOk, 2, 1, false, kMpeg1NoStamps},
      // Fields out of order: only the program-stream filter's reading takes them.
      {"stuffing after std", {0x40, 0x00, 0xFF, 0x0F}, false, false, kMpeg1PacketBadSyntax, 0, 0, true, {}},
      {"stuffing after std, any order",
       {0x40, 0x00, 0xFF, 0x0F},
       true,
       false,
       kMpeg1PacketOk,
       4,
       1,
       true,
       kMpeg1NoStamps},
      {"two std fields, any order",
       {0x40, 0x00, 0x41, 0x02, 0x0F},
       true,
       false,
       kMpeg1PacketOk,
       5,
       0,
       true,
       kMpeg1NoStamps},
      {"two std fields, lenient",
       {0x40, 0x00, 0x41, 0x02, 0x0F},
       false,
       true,
       kMpeg1PacketOk,
       3,
       0,
       true,
       kMpeg1Unknown},
      // A byte that starts no field.
      {"bad code", {0x12, 0x00}, false, false, kMpeg1PacketBadSyntax, 0, 0, false, {}},
      {"high byte, any order", {0x80, 0x0F}, true, false, kMpeg1PacketBadSyntax, 0, 0, false, {}},
      {"bad code, lenient", {0x12, 0x00}, false, true, kMpeg1PacketOk, 1, 0, false, kMpeg1Unknown},
      // Truncation: by the packet's length (the vector's size here).
      {"empty", {}, false, false, kMpeg1PacketTruncated, 0, 0, false, {}},
      {"only stuffing", {0xFF, 0xFF}, true, false, kMpeg1PacketTruncated, 0, 2, false, {}},
      {"std cut", {0xFF, 0x40}, false, false, kMpeg1PacketTruncated, 0, 1, false, {}},
      {"std then nothing", {0x40, 0x00}, false, true, kMpeg1PacketTruncated, 0, 0, true, {}},
      {"pts cut", {0x21, 0x00, 0x01, 0x00}, false, false, kMpeg1PacketTruncated, 0, 0, false, {}},
      {"pts cut, lenient", {0x21, 0x00, 0x01, 0x00}, false, true, kMpeg1PacketOk, 1, 0, false, kMpeg1Unknown},
      {"dts cut",
       std::vector<uint8_t>(both.begin(), both.end() - 4),
       false,
       false,
       kMpeg1PacketTruncated,
       0,
       0,
       false,
       {}},
  };
  for (const Mpeg1Case& k : cases) {
    SCOPED_TRACE(k.what);
    Mpeg1PacketPolicy policy;
    policy.repeated_fields = k.repeated;
    policy.lenient = k.lenient;
    // Copied to the heap with nothing after: a read past the length is caught under ASan.
    std::vector<uint8_t> bytes = k.bytes;
    Mpeg1PacketFields f;
    ASSERT_EQ(mpeg1_packet_header(bytes.data(), bytes.size(), policy, &f), k.status);
    EXPECT_EQ(f.layout.stuffing, k.stuffing);
    EXPECT_EQ(f.layout.has_std, k.has_std);
    if (k.status != kMpeg1PacketOk) continue;
    EXPECT_EQ(f.layout.size, k.size);
    EXPECT_EQ(f.layout.stamps, k.stamps);
    EXPECT_EQ(f.has_pts, k.stamps == kMpeg1Pts || k.stamps == kMpeg1PtsDts);
    EXPECT_EQ(f.has_dts, k.stamps == kMpeg1PtsDts);
  }
}

TEST(Mpeg1PacketHeader, FieldValues) {
  using namespace formats;
  // STD scale 1, size 0x1ABC; PTS 0x1_2345_6789 and DTS 0x0_0000_0001.
  const uint8_t bytes[] = {0xFF, 0x7A, 0xBC, 0x39, 0x8D, 0x15, 0xCF, 0x13, 0x11, 0x00, 0x01, 0x00, 0x03, 0xEE};
  Mpeg1PacketFields f;
  ASSERT_EQ(mpeg1_packet_header(bytes, sizeof bytes, Mpeg1PacketPolicy{}, &f), kMpeg1PacketOk);
  EXPECT_EQ(f.std_buffer_scale, 1u);
  EXPECT_EQ(f.std_buffer_size, 0x1ABCu);
  EXPECT_EQ(f.layout.std_at, 1u);
  EXPECT_EQ(f.layout.stamps_at, 3u);
  EXPECT_EQ(f.pts, 0x123456789ull);
  EXPECT_EQ(f.dts, 1ull);
  EXPECT_EQ(f.layout.size, 13u);
}

// The sequential entry leaves the time-stamp code byte to the caller and
// stops where a failing field starts, so a stream reader resumes there.
TEST(Mpeg1PacketHeader, SequentialSourceStopsBeforeTheStamps) {
  using namespace formats;
  const uint8_t good[] = {0xFF, 0xFF, 0x40, 0x00, 0x21, 0x00, 0x01, 0x00, 0x01};
  PesByteSource in{good, sizeof good};
  Mpeg1PacketHeader h;
  ASSERT_EQ(mpeg1_packet_layout(in, sizeof good, Mpeg1PacketPolicy{}, &h), kMpeg1PacketOk);
  EXPECT_EQ(in.p - good, 4);
  EXPECT_EQ(h.size, 9u);
  const uint8_t bad[] = {0xFF, 0x00, 0x00, 0x01};
  PesByteSource at_bad{bad, sizeof bad};
  EXPECT_EQ(mpeg1_packet_layout(at_bad, sizeof bad, Mpeg1PacketPolicy{}, &h), kMpeg1PacketBadSyntax);
  EXPECT_EQ(at_bad.p - bad, 1);
  // The data ends before the packet does, inside the STD field.
  PesByteSource cut{good, 3};
  EXPECT_EQ(mpeg1_packet_layout(cut, sizeof good, Mpeg1PacketPolicy{}, &h), kMpeg1PacketTruncated);
}

}  // namespace
