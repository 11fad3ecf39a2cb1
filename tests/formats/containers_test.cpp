// The shared container primitives: EBML numbers, RIFF chunk steps, PES
// packet fields and time stamps, the MPEG-1 packet header.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "formats/ebml.h"
#include "formats/pes.h"
#include "formats/riff.h"
#include "formats/chunks.h"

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

// The walk over a WAVE file's chunks, given in blocks: it asks for the
// block that holds the next header, takes the data size from the chunk or
// from "ds64", and stops at an id that is no characters.
TEST(WaveWalk, ChunksInBlocks) {
  auto chunk = [](std::vector<uint8_t>& f, const char* id, uint32_t size) {
    f.insert(f.end(), id, id + 4);
    for (int i = 0; i < 4; i++) f.push_back(static_cast<uint8_t>(size >> (8 * i)));
  };
  std::vector<uint8_t> f = {'R', 'F', '6', '4', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
  chunk(f, "ds64", 28);
  f.resize(f.size() + 28, 0);
  f[12 + 8 + 8 + 4] = 1;  // data size 2^32
  chunk(f, "fmt ", 16);
  f.resize(f.size() + 16, 0);
  chunk(f, "bext", 999);  // odd: a pad byte follows
  f.resize(f.size() + 1000, 'x');
  chunk(f, "data", 0xFFFFFFFF);
  ASSERT_TRUE(formats::wave_form(f.data(), f.size()));
  const uint64_t bext = 12 + 36 + 24, data = bext + 8 + 1000 + 8;
  formats::ChunkWalk w = formats::kWaveWalkStart;
  // The first block ends inside bext: the walk wants the header behind it.
  EXPECT_EQ(formats::chunk_walk(w, f.data(), 0, bext + 100), formats::ChunkWalkStatus::More);
  EXPECT_EQ(w.fmtAt, 12u + 36 + 8);
  EXPECT_EQ(w.next, data - 8);
  // A block from a later place holds it.
  EXPECT_EQ(formats::chunk_walk(w, f.data() + data - 10, data - 10, 10), formats::ChunkWalkStatus::Data);
  EXPECT_EQ(w.dataAt, data);
  EXPECT_EQ(w.dataSize, uint64_t{1} << 32);
  // RIFF sizes: as stored; 0 and 0xFFFFFFFF (a writer that could not go
  // back) run to the end.
  for (const auto& [size, want] : {std::pair<uint32_t, uint64_t>{1234, 1234},
                                   {0, formats::kWaveDataToEnd},
                                   {0xFFFFFFFF, formats::kWaveDataToEnd}}) {
    std::vector<uint8_t> r = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
    chunk(r, "fmt ", 16);
    r.resize(r.size() + 16, 0);
    chunk(r, "data", size);
    w = formats::kWaveWalkStart;
    EXPECT_EQ(formats::chunk_walk(w, r.data(), 0, r.size()), formats::ChunkWalkStatus::Data);
    EXPECT_EQ(w.dataSize, want);
  }
  // An id of bytes that are no characters; a form that is not WAVE.
  f[bext] = 0;
  w = formats::kWaveWalkStart;
  EXPECT_EQ(formats::chunk_walk(w, f.data(), 0, f.size()), formats::ChunkWalkStatus::Damaged);
  f[8] = 'A';
  EXPECT_FALSE(formats::wave_form(f.data(), f.size()));
}

// The walk in the orders files have: the first format chunk wherever it
// lies (behind a large chunk, after the samples, twice), a format chunk cut
// at the block's end taken from the next block, "fact", and AIFF's SSND
// bounded past its offset.
TEST(WaveWalk, FormatAndSoundChunksInAnyOrder) {
  auto chunk = [](std::vector<uint8_t>& f, const char* id, uint32_t size, bool be) {
    f.insert(f.end(), id, id + 4);
    for (int i = 0; i < 4; i++) f.push_back(static_cast<uint8_t>(size >> (be ? 24 - 8 * i : 8 * i)));
  };
  auto riff = [] { return std::vector<uint8_t>{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}; };
  // data (100 bytes), JUNK, fmt (16), fmt (18): data first, the first fmt.
  std::vector<uint8_t> f = riff();
  chunk(f, "data", 100, false);
  f.resize(f.size() + 100, 0x80);
  chunk(f, "JUNK", 3, false);
  f.resize(f.size() + 4, 0);
  const uint64_t fmt = f.size() + 8;
  chunk(f, "fmt ", 16, false);
  f.resize(f.size() + 16, 1);
  chunk(f, "fmt ", 18, false);
  f.resize(f.size() + 18, 2);
  formats::ChunkWalk w = formats::kWaveWalkStart;
  EXPECT_EQ(formats::chunk_walk(w, f.data(), 0, f.size()), formats::ChunkWalkStatus::Data);
  EXPECT_EQ(w.dataAt, 20u);
  EXPECT_EQ(w.dataSize, 100u);
  EXPECT_EQ(w.fmtAt, fmt);
  EXPECT_EQ(w.fmtSize, 16u);
  // A block that ends inside the first fmt stops at its header; the next
  // block, from there, takes it.
  w = formats::kWaveWalkStart;
  EXPECT_EQ(formats::chunk_walk(w, f.data(), 0, fmt + 10), formats::ChunkWalkStatus::More);
  EXPECT_EQ(w.next, fmt - 8);
  EXPECT_EQ(w.fmtAt, 0u);
  EXPECT_EQ(formats::chunk_walk(w, f.data() + fmt - 8, fmt - 8, 8 + 16), formats::ChunkWalkStatus::Data);
  EXPECT_EQ(w.fmtAt, fmt);
  // fact before the data.
  std::vector<uint8_t> g = riff();
  chunk(g, "fmt ", 20, false);
  g.resize(g.size() + 20, 0);
  chunk(g, "fact", 4, false);
  g.insert(g.end(), {0x46, 0xAC, 0x03, 0x00});
  chunk(g, "data", 8, false);
  w = formats::kWaveWalkStart;
  EXPECT_EQ(formats::chunk_walk(w, g.data(), 0, g.size()), formats::ChunkWalkStatus::Data);
  EXPECT_EQ(w.factSamples, 240710u);
  // AIFF: text chunks (one odd: a pad byte), COMM, SSND with an offset of
  // 6 and a block size of 8 over 20 bytes, an ID3 chunk after.
  std::vector<uint8_t> a = {'F', 'O', 'R', 'M', 0, 0, 0, 0, 'A', 'I', 'F', 'F'};
  chunk(a, "AUTH", 3, true);
  a.insert(a.end(), {'a', 'b', 'c', 0});
  const uint64_t comm = a.size() + 8;
  chunk(a, "COMM", 18, true);
  a.resize(a.size() + 18, 0);
  const uint64_t ssnd = a.size() + 8;
  chunk(a, "SSND", 8 + 6 + 20, true);
  a.insert(a.end(), {0, 0, 0, 6, 0, 0, 0, 8});
  a.resize(a.size() + 26, 0);
  chunk(a, "ID3 ", 10, true);
  a.resize(a.size() + 10, 0);
  w = formats::chunk_walk_start(formats::ChunkForm::Aiff);
  EXPECT_EQ(formats::chunk_walk(w, a.data(), 0, a.size()), formats::ChunkWalkStatus::Data);
  EXPECT_EQ(w.fmtAt, comm);
  EXPECT_EQ(w.dataAt, ssnd + 8 + 6);
  EXPECT_EQ(w.dataSize, 20u);
  // SSND's offset and block size cut at the block's end: the walk stops at
  // its header. An offset past the chunk leaves no samples.
  w = formats::chunk_walk_start(formats::ChunkForm::Aiff);
  EXPECT_EQ(formats::chunk_walk(w, a.data(), 0, ssnd + 4), formats::ChunkWalkStatus::More);
  EXPECT_EQ(w.next, ssnd - 8);
  a[ssnd + 3] = 200;
  w = formats::chunk_walk_start(formats::ChunkForm::Aiff);
  EXPECT_EQ(formats::chunk_walk(w, a.data(), 0, a.size()), formats::ChunkWalkStatus::Data);
  EXPECT_EQ(w.dataSize, 0u);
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

constexpr int64_t S = 90000;  // one second at 90 kHz
constexpr int64_t kWrap = formats::kPesTimestampWrap;

// Time stamps counted on past the counter's wrap; a join that goes back is no
// wrap (it once put the second recording 26.5 hours ahead).
TEST(PesTimestamps, UnwrapCountsOnPastTheWrapOnly) {
  struct Case {
    int64_t pts, last, first, expected;
  } cases[] = {
      {5 * S, -1, 600 * S, 5 * S},                    // an earlier time base, none before it
      {5 * S, 601 * S, 600 * S, 5 * S},               // the same after the first's timestamps
      {599 * S, -1, 600 * S, 599 * S},                // just ahead of the first
      {1 * S, -1, kWrap - 10 * S, kWrap + 1 * S},     // a seek behind the wrap
      {1 * S, kWrap - S, kWrap - 10 * S, kWrap + S},  // playing across it
      {kWrap - S, kWrap + S, kWrap - 10 * S, kWrap - S},
      {3 * S, 2 * kWrap + S, 0, 2 * kWrap + 3 * S},  // the second wrap
  };
  for (const Case& c : cases)
    EXPECT_EQ(formats::pes_unwrap_timestamp(c.pts, c.last, c.first), c.expected) << c.pts << " after " << c.last;
}

// A program's start from its streams' first stamps in the order met: the
// wrap may fall before, between or after them (video 300 ticks past it,
// audio 602 before it, as a shifted DVD capture has them).
TEST(PesTimestamps, TheStartIsTheEarliestFirstStampRoundTheWrap) {
  constexpr int64_t kWithin = 10 * S;
  struct Case {
    int64_t a, b, expected;
  } cases[] = {
      {kWrap - 602, 300, kWrap - 602},             // the wrap between them, audio met first
      {300, kWrap - 602, kWrap - 602},             // and video met first
      {5 * S, 5 * S - 902, 5 * S - 902},           // no wrap between
      {5 * S - 902, 5 * S, 5 * S - 902},           //
      {kWrap - 2000, kWrap - 1098, kWrap - 2000},  // both below it
      {1098, 200, 200},                            // both past it
      {600 * S, 5 * S, 600 * S},                   // far before: a join that went back
      {0, kWrap - 1, kWrap - 1},                   // one tick round the wrap
  };
  for (const Case& c : cases) {
    const int64_t start = formats::pes_earlier_start(formats::pes_earlier_start(-1, c.a, kWithin), c.b, kWithin);
    EXPECT_EQ(start, c.expected) << c.a << " then " << c.b;
    // Every first stamp counted from the start lies at or after it (but
    // for the earlier time base).
    if (c.a == 600 * S) continue;
    for (int64_t t : {c.a, c.b}) EXPECT_GE(formats::pes_unwrap_timestamp(t, -1, start), start) << t;
  }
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
  ByteSource in{good, sizeof good};
  Mpeg1PacketHeader h;
  ASSERT_EQ(mpeg1_packet_layout(in, sizeof good, Mpeg1PacketPolicy{}, &h), kMpeg1PacketOk);
  EXPECT_EQ(in.p - good, 4);
  EXPECT_EQ(h.size, 9u);
  const uint8_t bad[] = {0xFF, 0x00, 0x00, 0x01};
  ByteSource at_bad{bad, sizeof bad};
  EXPECT_EQ(mpeg1_packet_layout(at_bad, sizeof bad, Mpeg1PacketPolicy{}, &h), kMpeg1PacketBadSyntax);
  EXPECT_EQ(at_bad.p - bad, 1);
  // The data ends before the packet does, inside the STD field.
  ByteSource cut{good, 3};
  EXPECT_EQ(mpeg1_packet_layout(cut, sizeof good, Mpeg1PacketPolicy{}, &h), kMpeg1PacketTruncated);
}

// The MPEG-2 PES header from the bytes after PES_packet_length.
TEST(Mpeg2PesHeader, TableOfHeaders) {
  using namespace formats;
  // PTS 0x1_2345_6789 in the '0011' form, DTS 0x1_2345_6789 - 3003 in '0001'.
  const std::vector<uint8_t> pts = {0x39, 0x8D, 0x15, 0xCF, 0x13}, dts = {0x19, 0x8D, 0x15, 0xB7, 0x9D};
  auto header = [](uint8_t flags, std::vector<uint8_t> fields, int data_length = -1) {
    std::vector<uint8_t> b = {0x84, flags, static_cast<uint8_t>(data_length >= 0 ? data_length : fields.size())};
    b.insert(b.end(), fields.begin(), fields.end());
    return b;
  };
  auto join = [](std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    size_t at_hand;  // 0: all
    uint32_t packet_length;
    Mpeg2PesStatus status;
    bool has_pts, has_dts;
    uint32_t size;
  } cases[] = {
      {"no fields", header(0x00, {}), 0, 0, kMpeg2PesOk, false, false, 3},
      {"PTS", header(0x80, pts), 0, 0, kMpeg2PesOk, true, false, 8},
      {"PTS and DTS", header(0xC0, join(pts, dts)), 0, 0, kMpeg2PesOk, true, true, 13},
      {"DTS alone (forbidden flags 01) read as a DTS", header(0x40, dts), 0, 0, kMpeg2PesOk, false, true, 8},
      {"stuffing after the PTS", header(0x80, join(pts, {0xFF, 0xFF})), 0, 0, kMpeg2PesOk, true, false, 10},
      {"ESCR, ES rate, trick mode, copy info, CRC", header(0x3E, std::vector<uint8_t>(13, 0)), 0, 0, kMpeg2PesOk, false,
       false, 16},
      {"extension: private data, pack field, counter, P-STD, extension 2",
       header(0x01, join({0xF1}, join(std::vector<uint8_t>(16, 0), {2, 0, 0, 0, 0, 0, 0, 0x85}))), 0, 0, kMpeg2PesOk,
       false, false, 28},
      {"PTS past the header data", header(0x80, pts, 4), 0, 0, kMpeg2PesBadField, false, false, 7},
      {"DTS past the header data, PTS kept", header(0xC0, join(pts, dts), 9), 0, 0, kMpeg2PesBadField, true, false, 12},
      {"pack field past the header data", header(0x01, {0x40, 9, 0}), 0, 0, kMpeg2PesBadField, false, false, 6},
      {"header data past the bytes at hand, PTS at hand", header(0x80, join(pts, {0, 0})), 9, 0, kMpeg2PesTruncated,
       true, false, 10},
      {"PTS cut by the bytes at hand", header(0x80, pts), 6, 0, kMpeg2PesTruncated, false, false, 8},
      {"two bytes", {0x80, 0x80}, 0, 0, kMpeg2PesTruncated, false, false, 0},
      {"header data past PES_packet_length", header(0x80, pts), 0, 7, kMpeg2PesBadLength, false, false, 8},
      {"header data exactly PES_packet_length", header(0x80, pts), 0, 8, kMpeg2PesOk, true, false, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t n = c.at_hand ? c.at_hand : c.bytes.size();
    // Exactly the bytes at hand, so that a read past them is a read past the buffer.
    const std::vector<uint8_t> bytes(c.bytes.begin(), c.bytes.begin() + static_cast<long>(n));
    Mpeg2PesHeader h;
    ASSERT_EQ(mpeg2_pes_header(bytes.data(), n, c.packet_length, &h), c.status);
    EXPECT_EQ(h.has_pts, c.has_pts);
    EXPECT_EQ(h.has_dts, c.has_dts);
    EXPECT_EQ(h.size, c.size);
    if (h.has_pts) {
      EXPECT_EQ(h.pts, 0x123456789ull);
    }
    if (h.has_dts) {
      EXPECT_EQ(h.dts, 0x123456789ull - 3003);
    }
  }
  Mpeg2PesHeader h;
  const std::vector<uint8_t> ext =
      header(0x01, join({0xF1}, join(std::vector<uint8_t>(16, 0), {2, 0, 0, 0, 0, 0, 0, 0x85})));
  ASSERT_EQ(mpeg2_pes_header(ext.data(), ext.size(), 0, &h), kMpeg2PesOk);
  EXPECT_EQ(h.data_alignment_indicator, 1u);
  EXPECT_EQ(h.pack_field_length, 2u);
  EXPECT_EQ(h.PES_extension_field_length, 5u);
  EXPECT_TRUE(pes_mpeg2_form(0x84));
  EXPECT_FALSE(pes_mpeg2_form(0x21));
}

// Pack and system headers of program streams, from their start codes.
TEST(ProgramStreamHeaders, PackHeaders) {
  using namespace formats;
  // MPEG-2: SCR base 0x1_2345_6789, extension 0x155, mux rate 0x2_5A5A, 2 stuffing bytes.
  const std::vector<uint8_t> mpeg2 = {0,    0,    1,    0xBA, 0x66, 0x34, 0x57, 0x3C,
                                      0x4E, 0xAB, 0x09, 0x69, 0x6B, 0xFA, 0xFF, 0xFF};
  // MPEG-1: SCR 0x1_2345_6789, mux rate 0x2_5A5A.
  const std::vector<uint8_t> mpeg1 = {0, 0, 1, 0xBA, 0x29, 0x8D, 0x15, 0xCF, 0x13, 0x84, 0xB4, 0xB5};
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    size_t at_hand;
    PackKind kind;
    PackStatus status;
    uint32_t size;
  } cases[] = {
      {"MPEG-2 with stuffing", mpeg2, 16, kPackMpeg2, kPackOk, 16},
      {"MPEG-2 stuffing not at hand", mpeg2, 15, kPackMpeg2, kPackTruncated, 16},
      {"MPEG-2 stuffing length not at hand", mpeg2, 13, kPackMpeg2, kPackTruncated, 0},
      {"MPEG-1", mpeg1, 12, kPackMpeg1, kPackOk, 12},
      {"MPEG-1 cut", mpeg1, 11, kPackMpeg1, kPackTruncated, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> bytes(c.bytes.begin(), c.bytes.begin() + static_cast<long>(c.at_hand));
    PackHeader h;
    ASSERT_EQ(pack_header(bytes.data(), bytes.size(), c.kind, &h), c.status);
    EXPECT_EQ(h.size, c.size);
    if (c.status == kPackOk) {
      EXPECT_EQ(h.system_clock_reference_base, 0x123456789ull);
      EXPECT_EQ(h.system_clock_reference_extension, c.kind == kPackMpeg2 ? 0x155u : 0u);
    }
  }
  EXPECT_EQ(pack_kind(0x44), kPackMpeg2);
  EXPECT_EQ(pack_kind(0x21), kPackMpeg1);
  EXPECT_EQ(pack_kind(0x00), kPackNone);
  EXPECT_EQ(pack_kind(0xC4), kPackNone);
  PackHeader h;
  ASSERT_EQ(pack_header(mpeg2.data(), mpeg2.size(), kPackMpeg2, &h), kPackOk);
  EXPECT_EQ(h.program_mux_rate, 0x25A5Au);
  EXPECT_EQ(h.pack_stuffing_length, 2u);
  ASSERT_EQ(pack_header(mpeg1.data(), mpeg1.size(), kPackMpeg1, &h), kPackOk);
  EXPECT_EQ(h.program_mux_rate, 0x25A5Au);
}

TEST(ProgramStreamHeaders, SystemHeaders) {
  using namespace formats;
  // rate_bound 0x1234, audio_bound 1, video_bound 1, entries for 0xE0 and 0xC0.
  auto header = [](std::vector<uint8_t> entries, int length = -1) {
    std::vector<uint8_t> b = {0, 0, 1, 0xBB, 0, 0, 0x80, 0x24, 0x69, 0x04, 0xE1, 0xFF};
    b.insert(b.end(), entries.begin(), entries.end());
    const int l = length >= 0 ? length : static_cast<int>(b.size()) - 6;
    b[4] = static_cast<uint8_t>(l >> 8);
    b[5] = static_cast<uint8_t>(l);
    return b;
  };
  const std::vector<uint8_t> two = header({0xE0, 0xE0, 0xE8, 0xC0, 0xC0, 0x20});
  std::vector<uint8_t> badMarker = two;
  badMarker[10] &= ~0x20;
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    size_t at_hand;  // 0: all
    SystemHeaderStatus status;
    uint32_t size, entries;
  } cases[] = {
      {"two entries", two, 0, kSystemHeaderOk, 18, 2},
      {"no entries", header({}), 0, kSystemHeaderOk, 12, 0},
      {"length not at hand", two, 5, kSystemHeaderTruncated, 0, 0},
      {"entries not at hand", two, 17, kSystemHeaderTruncated, 18, 0},
      {"header_length 5", header({}, 5), 0, kSystemHeaderShort, 11, 0},
      {"a marker bit 0", badMarker, 0, kSystemHeaderBadMarker, 18, 0},
      {"stream id 0xB0", header({0xB0, 0xE0, 0xE8}), 0, kSystemHeaderBadStreamId, 15, 0},
      {"0xB8 and 0xB9 stand for all streams of a kind", header({0xB8, 0xE0, 0xE8, 0xB9, 0xE0, 0xE8}), 0,
       kSystemHeaderOk, 18, 2},
      {"a cut entry", header({0xE0, 0xE0, 0xE8, 0xC0}), 0, kSystemHeaderBadEntries, 16, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t n = c.at_hand ? c.at_hand : c.bytes.size();
    const std::vector<uint8_t> bytes(c.bytes.begin(), c.bytes.begin() + static_cast<long>(n));
    SystemHeader h;
    ASSERT_EQ(system_header(bytes.data(), n, &h), c.status);
    EXPECT_EQ(h.size, c.size);
    EXPECT_EQ(h.entries, c.entries);
  }
  SystemHeader h;
  ASSERT_EQ(system_header(two.data(), two.size(), &h), kSystemHeaderOk);
  EXPECT_EQ(h.rate_bound, 0x1234u);
  EXPECT_EQ(h.audio_bound, 1u);
  EXPECT_EQ(h.video_bound, 1u);
}

TEST(DvdLpcmHeader, Table) {
  using namespace formats;
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    DvdLpcmStatus status;
    uint32_t rate, channels, quantization;
    bool has_dynamic_range;
  } cases[] = {
      {"48 kHz stereo 16-bit", {0xA0, 0x07, 0x00, 0x04, 0x00, 0x01, 0x80}, kDvdLpcmOk, 48000, 2, 0, true},
      {"96 kHz 6 channels 24-bit", {0xA1, 0x01, 0x00, 0x04, 0x00, 0x95, 0x80}, kDvdLpcmOk, 96000, 6, 2, true},
      {"44.1 kHz mono, no range byte", {0xA7, 0x01, 0x00, 0x04, 0x00, 0x20}, kDvdLpcmOk, 44100, 1, 0, false},
      {"32 kHz 8 channels, reserved quantisation",
       {0xA0, 0x01, 0x00, 0x04, 0x00, 0xF7, 0x80},
       kDvdLpcmOk,
       32000,
       8,
       3,
       true},
      {"AC-3 sub-stream", {0x80, 0x01, 0x00, 0x04, 0x00, 0x01, 0x80}, kDvdLpcmBadSubStream, 48000, 2, 0, true},
      {"five bytes", {0xA0, 0x01, 0x00, 0x04, 0x00}, kDvdLpcmTruncated, 0, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DvdLpcmHeader h;
    ASSERT_EQ(dvd_lpcm_header(c.bytes.data(), c.bytes.size(), &h), c.status);
    EXPECT_EQ(h.sample_rate, c.rate);
    EXPECT_EQ(h.channels, c.channels);
    EXPECT_EQ(h.quantization_word_length, c.quantization);
    EXPECT_EQ(h.has_dynamic_range, c.has_dynamic_range);
  }
}

}  // namespace
