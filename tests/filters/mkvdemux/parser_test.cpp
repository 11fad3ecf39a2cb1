// The Matroska parser on its own: the EBML primitives and the message
// formatter, the section parsers' refusals and silent drops, lacing and
// frame times, cue handling and seeking.
#include <gtest/gtest.h>

#include <cstdarg>
#include <fstream>
#include <string>

#include "filters/mkvdemux/internal.h"
#include "memstream.h"
#include "tests/demux/mkv_writer.h"
#include "tests/support/files.h"

namespace {

using mkvw::append;
using mkvw::bytes;
using mkvw::element;
using mkvw::str;
using mkvw::unum;
using mkvtest::MemStream;

// A context over `data` for the primitives (no headers parsed).
struct Reader {
  // `mf.io` points into this member, so a Reader has to stay where it was built; the deleted copy
  // constructor of MemStream enforces that.
  MemStream stream;
  mkv::MatroskaFile mf{};
  explicit Reader(bytes data) : stream(std::move(data)) { mf.io = &stream.io; }
  // Runs `f`; the message of the error it reported, or "" without one.
  template <class F>
  std::string error(F f) {
    // The primitives report a failure by throwing, with the text left in `mf.errmsg`. Catching it
    // here keeps the context usable, and the tests rely on that to go on reading after an error.
    try {
      f();
    } catch (const mkv::ParseError&) {
      return mf.errmsg;
    }
    return "";
  }
};

TEST(MatroskaEbml, IdsSizesAndIntegers) {
  // The leading one bit gives the length: EC is a one-byte ID, 1A 45 DF A3 a four-byte one, and
  // both keep their marker. The size 40 01 loses its marker and becomes 1. FF, all ones, means an
  // unknown size, and 08 has no marker in its top four bits, so it can't begin an ID of at most
  // four bytes.
  Reader r({0xEC, 0x1A, 0x45, 0xDF, 0xA3, 0x40, 0x01, 0xFF, 0x08});
  bool eof = false;
  EXPECT_EQ(mkv::readId(&r.mf, &eof), 0xECu);
  EXPECT_EQ(mkv::readId(&r.mf, &eof), 0x1A45DFA3u);
  EXPECT_EQ(mkv::readElementSize(&r.mf), 1u);
  EXPECT_EQ(r.error([&] { mkv::readElementSize(&r.mf); }), "Unspecified element size is not supported here.");
  EXPECT_EQ(r.error([&] { mkv::readId(&r.mf, &eof); }), "Invalid first byte of EBML ID: 08");
  EXPECT_TRUE(r.mf.flags & mkv::MKVF_ERROR);

  Reader u({0x12, 0x34});
  // A length of zero yields 0 and consumes nothing, which the position check after it confirms.
  EXPECT_EQ(mkv::readUInt(&u.mf, 0), 0u);
  EXPECT_EQ(mkv::filepos(&u.mf), 0u);
  // The length is refused before any byte is taken: the two-byte read that follows still gets
  // 0x1234 from the start of the data.
  EXPECT_EQ(u.error([&] { mkv::readUInt(&u.mf, 9); }), "Unsupported integer size in readUInt: 9");
  EXPECT_EQ(mkv::readUInt(&u.mf, 2), 0x1234u);
  EXPECT_EQ(u.error([&] { mkv::readUInt(&u.mf, 1); }), "Got EOF while reading EBML unsigned integer");
}

TEST(MatroskaEbml, FloatsBecome32Point32) {
  struct Case {
    bytes in;
    int64_t out;
  } cases[] = {
      {{0x3F, 0x80, 0x00, 0x00}, int64_t{1} << 32},                             // 1.0f
      {{0x45, 0xFA, 0x00, 0x00}, int64_t{8000} << 32},                          // 8000.0f
      {{0x40, 0xBF, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00}, int64_t{8000} << 32},  // 8000.0
      {{0xBF, 0x00, 0x00, 0x00}, -(int64_t{1} << 31)},                          // -0.5f
      {{0x7F, 0x80, 0x00, 0x00}, INT64_MAX},                                    // infinity saturates
      {{0x4F, 0x00, 0x00, 0x00}, INT64_MAX},                                    // 2^31: past the range
      {{0x00, 0x00, 0x00, 0x01}, 0},                                            // zero exponent
  };
  // The element's size alone selects the format, four bytes for a float and eight for a double, so
  // 8000 appears in both widths with the same result.
  for (const Case& c : cases) {
    Reader r(c.in);
    EXPECT_EQ(mkv::readFloat(&r.mf, static_cast<unsigned>(c.in.size())), c.out) << c.in.size();
  }
  Reader bad({0, 0, 0});
  EXPECT_EQ(bad.error([&] { mkv::readFloat(&bad.mf, 3); }), "Invalid float size in readFloat: 3");
}

TEST(MatroskaEbml, LongStringIsCutAndSkipped) {
  bytes data(2000, 'a');
  // The EC byte behind the string is a sentinel: reading it as an ID shows that the part that
  // didn't fit was skipped exactly.
  data.push_back(0xEC);
  Reader r(data);
  char buffer[1024];
  mkv::readString(&r.mf, 2000, buffer, sizeof buffer);
  // One byte of the 1024 goes to the terminator.
  EXPECT_EQ(strlen(buffer), 1023u);
  EXPECT_EQ(mkv::filepos(&r.mf), 2000u);
  bool eof;
  EXPECT_EQ(mkv::readId(&r.mf, &eof), 0xECu);
}

// Turns the variable arguments into the va_list that formatMessage takes. The 128-byte buffer sets
// the cut tested at the end of FormatMessage: 127 characters and the terminator.
std::string format(const char* f, ...) {
  char out[128];
  va_list a;
  va_start(a, f);
  mkv::formatMessage(out, f, a);
  va_end(a);
  return out;
}

TEST(MatroskaEbml, FormatMessage) {
  // Unlike printf, a doubled percent sign prints nothing.
  EXPECT_EQ(format("x%%y"), "xy");
  // The sign comes before the zero padding, -12 in five columns being -0012, and a minus flag
  // overrides the zero flag, so 7 is padded with blanks on the right.
  EXPECT_EQ(format("[%5d|%-5d|%05d|%-05d]", -12, -12, -12, 7), "[  -12|-12  |-0012|7    ]");
  EXPECT_EQ(format("%x %X %02X %u", 255u, 255u, 10u, 4000000000u), "ff FF 0A 4000000000");
  EXPECT_EQ(format("%llu %lld %llX", 1ull << 40, -(1ll << 40), 0xABCDEF0123ull),
            "1099511627776 -1099511627776 ABCDEF0123");
  EXPECT_EQ(format("a%lllub%qc", "x"), "abc");  // dropped conversions use no argument
  EXPECT_EQ(format("%s|%-4s|%4s", "hi", "a", "b"), "hi|a   |   b");
  std::string longText(300, 'z');
  EXPECT_EQ(format("%s", longText.c_str()).size(), 127u);
}

TEST(MatroskaEbml, MulFixed32IsAMagnitude) {
  EXPECT_EQ(mkv::mulFixed32(int64_t{1} << 32, 1000000), 1000000u);
  // 3 << 31 is 1.5 in 32.32 fixed point, and 1.5 times 10 is 15.
  EXPECT_EQ(mkv::mulFixed32(int64_t{3} << 31, 10), 15u);
  // The sign is dropped whichever operand carries it, as this line and the next show.
  EXPECT_EQ(mkv::mulFixed32(-(int64_t{1} << 32), 5), 5u);
  EXPECT_EQ(mkv::mulFixed32(int64_t{1} << 32, -40), 40u);
  // The raw product before the shift is about 5.3e26, far beyond 64 bits, although the result
  // fits; a plain 64-bit multiplication would lose the top.
  EXPECT_EQ(mkv::mulFixed32(int64_t{123456789} << 32, 1000000007), 123456789ull * 1000000007ull);
}

// ---- Whole files from the writer

bytes info(uint64_t scale = 1000000) { return element(0x1549A966, unum(0x2AD7B1, scale)); }

// Writes no TrackUID, Language or Audio element, so a test that needs one passes it in `extra`,
// and the others see the parser's defaults.
bytes track(uint64_t number, uint64_t type, const std::string& codec, const bytes& extra = {}) {
  bytes d = unum(0xD7, number);
  append(d, unum(0x83, type));
  append(d, str(0x86, codec));
  append(d, extra);
  return element(0xAE, d);
}

bytes segment(const bytes& body, const bytes& header = mkvw::ebmlHeader()) {
  bytes f = header;
  append(f, element(0x18538067, body, 8));
  return f;
}

// The timecode goes before the blocks because their times are relative to it. With the default
// scale of info() one unit is 1000000 ns, so timecode 1000 is one second.
bytes cluster(uint64_t timecode, const bytes& blocks) {
  bytes d = unum(0xE7, timecode);
  append(d, blocks);
  return element(0x1F43B675, d, 8);
}

// A SimpleBlock of `track` at `relative` with the lace header `laces`
// (flags' lacing bits set by the caller) and `payload` bytes of data.
bytes simpleBlock(uint8_t trackNumber, int16_t relative, uint8_t flags, const bytes& laces, size_t payload) {
  // The track number is a one-byte EBML number, marker bit included, which limits this helper to
  // small numbers. The signed 16-bit time follows, high byte first, then the flags: 0x80 for a key
  // frame, and 0x02, 0x04 or 0x06 for Xiph, fixed or EBML lacing.
  bytes b = {static_cast<uint8_t>(0x80 | trackNumber), static_cast<uint8_t>(relative >> 8),
             static_cast<uint8_t>(relative), flags};
  append(b, laces);
  b.resize(b.size() + payload, 0x55);
  return element(0xA3, b);
}

// Opens a whole file on construction and closes it on destruction. A refused file leaves `mf` null
// and the reason in `error`, so tests check `mf` before they use it.
struct Opened {
  MemStream stream;
  mkv::MatroskaFile* mf = nullptr;
  std::string error;
  explicit Opened(bytes data) : stream(std::move(data)) {
    char err[256] = "";
    mf = mkv::matroskaOpen(&stream.io, err);
    error = err;
  }
  ~Opened() {
    // Closing has to come before the count is checked, since it is what returns the parser's
    // blocks. It also runs with a null `mf` after a refused open, so the refusal tests check that
    // a failed open keeps nothing allocated.
    mkv::matroskaClose(mf);
    EXPECT_EQ(stream.allocations, 0u);  // every block went back
  }
  struct Frame {
    unsigned track;
    uint64_t start, end, position;
    unsigned size, flags;
  };
  // Reads from the current position until the parser returns nonzero, so a second call yields
  // frames only after a seek. `track` is an index from 0, not the track number stored in the file.
  std::vector<Frame> frames() {
    std::vector<Frame> out;
    Frame f;
    while (mkv::matroskaReadFrame(mf, &f.track, &f.start, &f.end, &f.position, &f.size, &f.flags) == 0)
      out.push_back(f);
    return out;
  }
};

TEST(MatroskaHeaders, RefusalsCarryTheirMessages) {
  bytes webmHeader = element(0x1A45DFA3, str(0x4282, "webm"));
  struct Case {
    bytes file;
    const char* message;
  } cases[] = {
      {segment(info(), webmHeader), "Unsupported DocType: webm"},
      {segment(info(), mkvw::ebmlHeader(3)), "File requires version 3 Matroska parser"},
      {bytes{0xEC, 0x80}, "First element in file is not EBML"},
      {bytes{}, "Unexpected EOF at start of file"},
      {mkvw::ebmlHeader(), "No segments found in the file"},
      {segment(element(0x1654AE6B, track(1, 1, "V_X"))), "Couldn't find SegmentInfo"},
      {segment([] {
         bytes b = info(0);
         return b;
       }()),
       "Segment timecode scale is zero"},
      {segment([] {
         bytes b = info();
         append(b, element(0x1654AE6B, track(300, 1, "V_X")));
         return b;
       }()),
       "Track number is >255 (300)"},
      {segment([] {
         bytes b = info();
         append(b, element(0x1654AE6B, element(0xAE, unum(0xD7, 1))));
         return b;
       }()),
       "Track has no Codec ID"},
  };
  // Each case is opened from scratch, and the destructor of Opened checks its allocations too.
  for (const Case& c : cases) {
    Opened o(c.file);
    EXPECT_EQ(o.mf, nullptr);
    EXPECT_EQ(o.error, c.message);
  }
}

TEST(MatroskaHeaders, TrackLimitsAndSilentDrops) {
  // 33 tracks: the 33rd is refused.
  bytes many;
  // The tracks carry no UID, so the check for repeated UIDs doesn't drop them before the limit is
  // reached.
  for (int i = 1; i <= 33; i++) append(many, track(static_cast<uint64_t>(i), 2, "A_X"));
  {
    bytes b = info();
    append(b, element(0x1654AE6B, many));
    Opened o(segment(b));
    EXPECT_EQ(o.error, "Too many tracks.");
  }
  // CodecPrivate (a Vorbis comment header may carry a cover picture): 16 MB
  // accepted, one byte more refused.
  for (size_t size : {size_t{262145}, size_t{16 << 20}, size_t{(16 << 20) + 1}}) {
    bytes b = info();
    append(b, element(0x1654AE6B, track(1, 1, "V_X", element(0x63A2, bytes(size, 1)))));
    Opened o(segment(b));
    // The branch follows kMaxCodecPrivate, but the text expected below is fixed at 16777217, one
    // more than 16 << 20. A change of the limit needs both the sizes and that text changed.
    if (size <= mkv::kMaxCodecPrivate) {
      ASSERT_NE(o.mf, nullptr);
      EXPECT_EQ(mkv::matroskaTrackInfo(o.mf, 0)->CodecPrivateSize, size);
    } else {
      EXPECT_EQ(o.error, "CodecPrivate is too large: 16777217");
    }
  }
  // A repeated UID: no track, no error. Two ContentEncodings, an encryption
  // (type 1), bzlib: the track stays, marked for the filter to refuse by
  // name. An audio track without settings gets 8000 Hz, 1 channel.
  bytes encoding = element(0x6240, element(0x5034, bytes{}));
  bytes twice = encoding;
  append(twice, encoding);
  bytes tracks = track(1, 2, "A_TWO", element(0x6D80, twice));
  // This ContentEncoding holds only its type, 1, and no compression settings.
  append(tracks, track(2, 2, "A_ENC", element(0x6D80, element(0x6240, unum(0x5033, 1)))));
  bytes first = unum(0x73C5, 77);
  append(first, element(0xE1, bytes{}));  // Audio without SamplingFrequency or Channels
  append(tracks, track(3, 2, "A_FIRST", first));
  // Repeats UID 77 of the track before it and is left out. Five of the six tracks remain and the
  // later ones move up: track number 5 is found at index 3.
  append(tracks, track(4, 2, "A_SAME", unum(0x73C5, 77)));
  append(tracks, track(5, 2, "A_ZLIB", element(0x6D80, element(0x6240, element(0x5034, unum(0x4254, 0))))));
  append(tracks, track(6, 2, "A_BZLIB", element(0x6D80, element(0x6240, element(0x5034, unum(0x4254, 1))))));
  bytes b = info();
  append(b, element(0x1654AE6B, tracks));
  Opened o(segment(b));
  ASSERT_NE(o.mf, nullptr) << o.error;
  ASSERT_EQ(mkv::matroskaTrackCount(o.mf), 5u);
  const mkv::TrackInfo* two = mkv::matroskaTrackInfo(o.mf, 0);
  EXPECT_STREQ(two->CodecID, "A_TWO");
  EXPECT_EQ(two->CompMethod, mkv::COMP_CHAINED);
  EXPECT_TRUE(mkv::matroskaTrackInfo(o.mf, 1)->Flags & mkv::TRACK_ENCRYPTED);
  const mkv::TrackInfo* t = mkv::matroskaTrackInfo(o.mf, 2);
  EXPECT_STREQ(t->CodecID, "A_FIRST");
  EXPECT_EQ(t->Audio.SamplingFreq, int64_t{8000} << 32);
  EXPECT_EQ(t->Audio.Channels, 1);
  // No Language element was written, so this is the default.
  EXPECT_STREQ(t->Language, "eng");
  const mkv::TrackInfo* zlib = mkv::matroskaTrackInfo(o.mf, 3);
  // Method 0 is zlib, so the flag is needed to tell that the track is compressed at all.
  EXPECT_TRUE((zlib->Flags & mkv::TRACK_COMPRESSED) && zlib->CompMethod == 0);
  EXPECT_EQ(mkv::matroskaTrackInfo(o.mf, 4)->CompMethod, 1u);
}

TEST(MatroskaClusters, LacingSplitsBlocksAndTimesLaces) {
  bytes tracks = track(1, 2, "A_X");
  // Only this track has a DefaultDuration, 40 ms in nanoseconds. Laces of track 1 therefore get no
  // times of their own.
  append(tracks, track(2, 2, "A_DD", unum(0x23E383, 40000000)));
  bytes blocks;
  // Xiph: 300 and 10, then the rest (5).
  append(blocks, simpleBlock(1, 0, 0x82, {2, 0xFF, 0x2D, 0x0A}, 315));
  // Fixed: 3 laces over 301 bytes, 100 each.
  append(blocks, simpleBlock(1, 10, 0x84, {2}, 301));
  // EBML: 20, 20 + 5, then the rest (7): the difference 5 is 5 + 63.
  append(blocks, simpleBlock(1, 20, 0x86, {2, 0x94, 0x80 | 68}, 52));
  // DefaultDuration 40 ms, 4 Xiph laces of 10: starts 0, 40, 80, 120 ms.
  append(blocks, simpleBlock(2, 30, 0x02, {3, 10, 10, 10}, 40));
  // Lace sizes beyond the block: dropped.
  append(blocks, simpleBlock(1, 40, 0x82, {1, 0xFF, 0xFF, 0x10}, 20));
  // The EBML size 40 FF is 255, more than the 20 bytes that follow. The Xiph size before it is 255
  // + 255 + 16 = 526, also too large. Neither block leaves a frame behind.
  append(blocks, simpleBlock(1, 40, 0x86, {1, 0x40, 0xFF}, 20));
  bytes b = info();
  append(b, element(0x1654AE6B, tracks));
  append(b, cluster(0, blocks));
  Opened o(segment(b));
  ASSERT_NE(o.mf, nullptr) << o.error;
  auto frames = o.frames();
  std::vector<unsigned> sizes;
  for (auto& f : frames) sizes.push_back(f.size);
  // Three laces from each of the first three blocks and four from the DefaultDuration block make
  // 13. The 301st byte of the fixed-laced block belongs to no lace.
  EXPECT_EQ(sizes, (std::vector<unsigned>{300, 10, 5, 100, 100, 100, 20, 25, 7, 10, 10, 10, 10}));
  ASSERT_EQ(frames.size(), 13u);
  // The block's time applies to its first lace, so only the end is unknown there; without a
  // DefaultDuration the laces after it don't know their start either.
  EXPECT_EQ(frames[0].flags, mkv::FRAME_KF | mkv::FRAME_UNKNOWN_END);
  EXPECT_EQ(frames[1].flags, mkv::FRAME_KF | mkv::FRAME_UNKNOWN_END | mkv::FRAME_UNKNOWN_START);
  // Laces lie back to back in the file, so the second starts where the 300 bytes of the first end.
  EXPECT_EQ(frames[1].position, frames[0].position + 300);
  EXPECT_EQ(frames[3].start, 10000000u);
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(frames[9 + i].track, 1u);
    // The block is at 30 ms and each lace adds 40 ms: the last one, i = 3, starts at 150 ms.
    EXPECT_EQ(frames[9 + i].start, 30000000u + 40000000u * i);
    EXPECT_EQ(frames[9 + i].end, frames[9 + i].start + 40000000u);
    EXPECT_EQ(frames[9 + i].flags, 0u);  // known times; flag byte 0x02: not a key frame
  }
}

// Blocks of any size inside a cluster are queued whole (the reader
// delivers them in as many samples as they fill); a frame past 32 bits is
// queued empty and flagged, its size where the position goes.
TEST(MatroskaClusters, BlocksOfAnySizeAreQueued) {
  bytes blocks;
  // The relative time is taken from the bytes written so far, modulo 1000 to fit 16 bits. Only
  // sizes and their order are checked here.
  for (size_t payload : {size_t{100}, size_t{5} << 20, size_t{100}, size_t{9} << 20})
    append(blocks, simpleBlock(1, static_cast<int16_t>(blocks.size() % 1000), 0x80, {}, payload));
  bytes b = info();
  append(b, element(0x1654AE6B, track(1, 2, "A_X")));
  append(b, cluster(0, blocks));
  {
    Opened o(segment(b));
    ASSERT_NE(o.mf, nullptr) << o.error;
    std::vector<unsigned> sizes;
    for (auto& f : o.frames()) sizes.push_back(f.size);
    EXPECT_EQ(sizes, (std::vector<unsigned>{100, 5u << 20, 100, 9u << 20}));
  }
  // A cluster of unknown size whose block claims 5 GB (the file is cut).
  const uint64_t claimed = uint64_t{5} << 30;
  bytes tail = unum(0xE7, 0);
  append(tail, bytes{0xA3, 0x01});
  // The size field is eight bytes long: the 0x01 pushed above is its length marker, and the loop
  // adds the seven value bytes, high byte first, from shift 48 down to 0.
  for (int shift = 48; shift >= 0; shift -= 8) tail.push_back(static_cast<uint8_t>(claimed >> shift));
  // The block's own header: track 1, relative time 0, key frame without lacing.
  append(tail, bytes{0x81, 0x00, 0x00, 0x80});
  tail.resize(tail.size() + 1000, 0x55);
  b = info();
  append(b, element(0x1654AE6B, track(1, 2, "A_X")));
  // A Cluster ID followed by an eight-byte size of all ones, meaning unknown. The block's claim is
  // thus not bounded by a cluster size.
  append(b, bytes{0x1F, 0x43, 0xB6, 0x75, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  append(b, tail);
  Opened o(segment(b));
  ASSERT_NE(o.mf, nullptr) << o.error;
  auto frames = o.frames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].size, 0u);
  EXPECT_TRUE(frames[0].flags & mkv::FRAME_TOO_LARGE);
  // The four bytes of block header don't count as frame data: 5368709120 - 4 = 5368709116, which a
  // 32-bit size couldn't hold.
  EXPECT_EQ(frames[0].position, claimed - 4);
}

TEST(MatroskaClusters, BlockGroupsKeyFramesAndOrder) {
  bytes tracks = track(1, 1, "V_X");
  append(tracks, track(2, 2, "A_X"));
  bytes blocks;
  // The audio block is written first although both start together, so file order alone would fail
  // the check on the first frame.
  append(blocks, simpleBlock(2, 0, 0x80, {}, 3));
  append(blocks, simpleBlock(1, 0, 0x80, {}, 4));
  // A BlockGroup with a ReferenceBlock and a duration of 40.
  bytes group = element(0xA1, bytes{0x81, 0x00, 0x28, 0x00, 9, 9});
  append(group, unum(0x9B, 40));
  // D8 is -40 as a signed byte: the frame refers back to the one at relative time 0. The mere
  // presence of this element makes it no key frame, as a block in a BlockGroup has no key flag of
  // its own.
  append(group, element(0xFB, bytes{0xD8}));
  append(blocks, element(0xA0, group));
  // An unknown track number: nothing queued.
  append(blocks, simpleBlock(9, 50, 0x80, {}, 3));
  bytes b = info();
  append(b, element(0x1654AE6B, tracks));
  append(b, cluster(100, blocks));
  Opened o(segment(b));
  ASSERT_NE(o.mf, nullptr) << o.error;
  auto frames = o.frames();
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].track, 0u);  // equal starts: the lower track index first
  EXPECT_EQ(frames[0].size, 4u);
  EXPECT_EQ(frames[1].track, 1u);
  // Times count from the first cluster's timecode: 100 + 40 - 100 gives 40 ms, and the duration of
  // 40 puts the end at 80 ms.
  EXPECT_EQ(frames[2].start, 40000000u);
  EXPECT_EQ(frames[2].end, 80000000u);
  EXPECT_EQ(frames[2].flags, 0u);  // not a key frame, end known
  EXPECT_EQ(frames[0].flags & mkv::FRAME_KF, mkv::FRAME_KF);
  EXPECT_EQ(mkv::matroskaDuration(o.mf), 80000000);  // estimated from the video track
}

TEST(MatroskaClusters, NoClusterOpensWithoutFrames) {
  bytes b = info();
  append(b, element(0x1654AE6B, track(1, 1, "V_X")));
  Opened o(segment(b));
  // Missing clusters are no error on open; reading simply ends at once.
  ASSERT_NE(o.mf, nullptr);
  EXPECT_TRUE(o.frames().empty());
}

// As streaming writers leave a file: the Segment and the Clusters of unknown
// size, no SeekHead, no Cues. A cluster ends where the next element of the
// Segment's level begins (an empty one at once).
TEST(MatroskaClusters, UnknownSizesAsStreamingWritersLeaveThem) {
  // Writes only the start of a cluster. Whatever is appended to the file next belongs to it until
  // another element of the Segment's level appears.
  auto open = [](uint64_t timecode) {
    bytes c = mkvw::id(0x1F43B675);
    append(c, mkvw::unknownSize());
    append(c, unum(0xE7, timecode));
    return c;
  };
  bytes b = info();
  append(b, element(0x1654AE6B, track(1, 1, "V_X")));
  append(b, open(0));
  append(b, simpleBlock(1, 0, 0x80, {}, 3));
  append(b, simpleBlock(1, 10, 0x00, {}, 4));
  append(b, open(50));  // no block
  append(b, open(100));
  append(b, simpleBlock(1, 0, 0x80, {}, 5));
  append(b, element(0x1254C367, {}));  // Tags end the last cluster
  bytes f = mkvw::ebmlHeader();
  append(f, mkvw::id(0x18538067));
  append(f, mkvw::unknownSize());
  append(f, b);
  Opened o(f);
  ASSERT_NE(o.mf, nullptr) << o.error;
  auto frames = o.frames();
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].size, 3u);
  EXPECT_EQ(frames[1].start, 10000000u);
  EXPECT_EQ(frames[1].flags & mkv::FRAME_KF, 0u);
  EXPECT_EQ(frames[2].start, 100000000u);
  EXPECT_EQ(frames[2].size, 5u);
  // No block here has a duration, so the estimate stops at the start of the last frame, 100 ms.
  EXPECT_EQ(mkv::matroskaDuration(o.mf), 100000000);
  // A seek builds its index from the clusters found by scanning.
  mkv::matroskaSeek(o.mf, 100000000, 1);
  auto after = o.frames();
  // All frames had been read before the seek, so a frame here shows that the seek moved the parser
  // back.
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after[0].start, 100000000u);
}

TEST(MatroskaCues, SortedWithALeadingCueAndDroppedWhenDamaged) {
  bytes tracks = track(1, 1, "V_X");
  bytes c1 = cluster(0, simpleBlock(1, 0, 0x80, {}, 2000));
  bytes c2 = cluster(1000, simpleBlock(1, 0, 0x80, {}, 2000));
  // Builds a CuePoint for track 1. The time is in timecode units, the position an offset from the
  // start of the Segment's data.
  auto cuePoint = [](uint64_t time, uint64_t position) {
    bytes p = unum(0xB3, time);
    bytes tp = unum(0xF7, 1);
    append(tp, unum(0xF1, position));
    append(p, element(0xB7, tp));
    return element(0xBB, p);
  };
  // A SeekHead points at the Cues behind the clusters.
  auto seekHead = [](uint64_t cuesAt) {
    bytes position(8);
    // The position is written in all eight bytes, high byte first, so a SeekHead has the same
    // length whatever it points at. The layout below depends on that.
    for (int i = 0; i < 8; i++) position[static_cast<size_t>(i)] = static_cast<uint8_t>(cuesAt >> (56 - 8 * i));
    bytes seek = element(0x53AB, bytes{0x1C, 0x53, 0xBB, 0x6B});
    append(seek, element(0x53AC, position));
    return element(0x114D9B74, element(0x4DBB, seek));
  };
  // The position 0 only holds the place: the offset of the Cues isn't known until everything
  // before them has been measured.
  bytes head = seekHead(0);
  append(head, info());
  append(head, element(0x1654AE6B, tracks));
  // `head` is the first part of the Segment's data, so its length is the offset of the first
  // cluster, in the same terms as a cue position.
  uint64_t first = head.size();
  uint64_t second = first + c1.size();
  for (bool damaged : {false, true}) {
    bytes cues = cuePoint(2000, second + 1);  // out of order, and not at the first cluster
    append(cues, cuePoint(1000, second));
    // One more CuePoint, with track number 300 and no position. The test expects it to cost the
    // whole list and not just its own entry.
    if (damaged) append(cues, element(0xBB, element(0xB7, unum(0xF7, 300))));
    bytes b = seekHead(second + c2.size());
    // Puts the real SeekHead in place of the provisional one: `b` already holds as many bytes as
    // that one took, and the rest of `head` follows.
    b.insert(b.end(), head.begin() + static_cast<long>(b.size()), head.end());
    append(b, c1);
    append(b, c2);
    append(b, element(0x1C53BB6B, cues));
    Opened o(segment(b));
    ASSERT_NE(o.mf, nullptr) << o.error;
    mkv::Cue* list;
    unsigned n;
    mkv::matroskaCues(o.mf, &list, &n);
    if (damaged) {
      EXPECT_EQ(n, 0u);
      // Seeking then scans for clusters instead.
      mkv::matroskaSeek(o.mf, 1500000000, 1);
      mkv::matroskaCues(o.mf, &list, &n);
      // One entry for each of the two clusters.
      EXPECT_EQ(n, 2u);
    } else {
      // Two cues were written; the third entry is one added at time 0 for the first cluster, which
      // no cue covered. The other two come out sorted by time.
      ASSERT_EQ(n, 3u);
      EXPECT_EQ(list[0].Time, 0u);
      EXPECT_EQ(list[0].Position, first);
      EXPECT_EQ(list[1].Time, 1000000000u);
      EXPECT_EQ(list[2].Time, 2000000000u);
      mkv::matroskaSeek(o.mf, 1500000000, 1);
    }
    auto frames = o.frames();
    // Both ways end at the second cluster: the cue at 1 s is the last one not after 1.5 s, and
    // that cluster holds a single frame.
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].start, 1000000000u);  // the key frame at or before 1.5 s
  }
}

TEST(MatroskaHeaders, AttachmentsChaptersAndTags) {
  bytes file = str(0x466E, "cover.png");
  append(file, str(0x4660, "image/png"));
  append(file, unum(0x46AE, 9));
  // The fill value 7 lets the test recognise the data at the position the parser reports.
  append(file, element(0x465C, bytes(50, 7)));
  bytes attachments = element(0x61A7, file);
  append(attachments, element(0x61A7, str(0x466E, "no data")));  // no FileData: not kept

  bytes display = str(0x85, "Opening");
  append(display, str(0x437C, "fre"));
  bytes inner = unum(0x73C4, 3);
  append(inner, unum(0x91, 1500000000));
  append(inner, element(0x80, display));
  bytes atom = unum(0x73C4, 2);
  append(atom, unum(0x91, 1000000000));
  append(atom, unum(0x92, 2000000000));
  append(atom, element(0x80, str(0x437C, "eng")));  // a display without text is dropped
  // Names track 1 as one the chapter applies to; it is counted in `nTracks` below.
  append(atom, element(0x8F, unum(0x89, 1)));
  append(atom, element(0xB6, inner));
  bytes command = unum(0x6922, 1);
  append(command, element(0x6933, bytes{0xAB, 0xCD}));
  bytes process = unum(0x6955, 1);
  append(process, element(0x450D, bytes{9}));
  append(process, element(0x6911, command));
  append(process, element(0x6911, unum(0x6922, 2)));  // a command without data is dropped
  append(atom, element(0x6944, process));
  append(atom, element(0x6944, unum(0x6955, 0)));  // a process without commands is dropped
  // An edition with UID 1 and its default flag set. The parser returns it as a top-level chapter,
  // with the atoms as its children.
  bytes edition = unum(0x45BC, 1);
  append(edition, unum(0x45DB, 1));
  append(edition, element(0xB6, atom));

  bytes simple = str(0x45A3, "TITLE");
  append(simple, str(0x4487, "Clip"));
  bytes tag = element(0x63C0, unum(0x63C5, 1));
  append(tag, element(0x67C8, simple));
  append(tag, element(0x67C8, str(0x45A3, "NOVALUE")));  // removed again

  bytes b = info();
  append(b, element(0x1941A469, attachments));
  append(b, element(0x1043A770, element(0x45B9, edition)));
  append(b, element(0x1254C367, element(0x7373, tag)));
  append(b, element(0x1654AE6B, track(1, 1, "V_X")));
  // The first cluster starts at 200 ms, and the chapter times checked below are shifted by that
  // much.
  append(b, cluster(200, simpleBlock(1, 0, 0x80, {}, 2)));
  Opened o(segment(b));
  ASSERT_NE(o.mf, nullptr) << o.error;
  mkv::Attachment* a;
  unsigned n;
  mkv::matroskaAttachments(o.mf, &a, &n);
  ASSERT_EQ(n, 1u);
  EXPECT_STREQ(a[0].Name, "cover.png");
  EXPECT_STREQ(a[0].MimeType, "image/png");
  EXPECT_EQ(a[0].UID, 9u);
  EXPECT_EQ(a[0].Length, 50u);
  // The attachment isn't copied out: the position indexes the file's bytes directly.
  EXPECT_EQ(o.stream.data[a[0].Position], 7);
  mkv::Chapter* c;
  mkv::matroskaChapters(o.mf, &c, &n);
  ASSERT_EQ(n, 1u);
  EXPECT_EQ(c[0].UID, 1u);
  EXPECT_EQ(c[0].Flags, 4u);  // default edition
  ASSERT_EQ(c[0].nChildren, 1u);
  const mkv::Chapter& ch = c[0].Children[0];
  // The atom has no enabled element, so the flag comes from the default.
  EXPECT_EQ(ch.Flags, 2u);          // enabled
  EXPECT_EQ(ch.Start, 800000000u);  // rebased by the first timecode, 200 ms
  // The end moves with the start: 2000 - 200 = 1800 ms.
  EXPECT_EQ(ch.End, 1800000000u);
  EXPECT_EQ(ch.nDisplay, 0u);
  ASSERT_EQ(ch.nTracks, 1u);
  ASSERT_EQ(ch.nProcess, 1u);
  EXPECT_EQ(ch.Process[0].CodecID, 1u);
  EXPECT_EQ(ch.Process[0].CodecPrivateLength, 1u);
  ASSERT_EQ(ch.Process[0].nCommands, 1u);
  EXPECT_EQ(ch.Process[0].Commands[0].CommandLength, 2u);
  EXPECT_EQ(static_cast<uint8_t*>(ch.Process[0].Commands[0].Command)[1], 0xCD);
  ASSERT_EQ(ch.nChildren, 1u);
  ASSERT_EQ(ch.Children[0].nDisplay, 1u);
  EXPECT_STREQ(ch.Children[0].Display[0].String, "Opening");
  EXPECT_STREQ(ch.Children[0].Display[0].Language, "fre");
  // Nested chapters are shifted as well: 1500 - 200 = 1300 ms.
  EXPECT_EQ(ch.Children[0].Start, 1300000000u);
  mkv::Tag* t;
  mkv::matroskaTags(o.mf, &t, &n);
  ASSERT_EQ(n, 1u);
  ASSERT_EQ(t[0].nTargets, 1u);
  // The target was written as a track UID, which is type 0 here.
  EXPECT_EQ(t[0].Targets[0].Type, 0u);
  ASSERT_EQ(t[0].nSimpleTags, 1u);
  EXPECT_STREQ(t[0].SimpleTags[0].Value, "Clip");
}

std::vector<uint8_t> read_file(const std::string& path) { return kit_test::read_bytes(path); }

TEST(MatroskaSeek, NoCuesFileSeeksThroughAScannedIndex) {
  Opened o(read_file(KIT_DATA "/mkvdemux/nocues.mkv"));
  ASSERT_NE(o.mf, nullptr) << o.error;
  mkv::Cue* list;
  unsigned n;
  mkv::matroskaCues(o.mf, &list, &n);
  // Opening alone doesn't scan for clusters; the list is filled by the first seek, as the second
  // query shows.
  EXPECT_EQ(n, 0u);
  mkv::matroskaSeek(o.mf, 1000000000, 1);
  mkv::matroskaCues(o.mf, &list, &n);
  EXPECT_GE(n, 2u);
  unsigned track, size, flags;
  uint64_t start, end, position;
  // The first frame is read ahead of the loop, which therefore tests its track before reading the
  // next one.
  ASSERT_EQ(mkv::matroskaReadFrame(o.mf, &track, &start, &end, &position, &size, &flags), 0);
  // The video restarts at its last key frame at or before 1 s (every 12th frame of 25/s).
  std::vector<uint64_t> videoStarts;
  do
    if (track == 0) videoStarts.push_back(start);
  while (mkv::matroskaReadFrame(o.mf, &track, &start, &end, &position, &size, &flags) == 0);
  ASSERT_FALSE(videoStarts.empty());
  EXPECT_LE(videoStarts[0], 1000000000u);
  // Twelve frames of 40 ms are 480 ms, so the first video frame must start after 520 ms and no
  // later than 1000 ms. An earlier one would mean that a nearer key frame was missed.
  EXPECT_GT(videoStarts[0] + 12 * 40000000u, 1000000000u);
  // The file has been read to its end by now, so this also checks that a seek can start over from
  // there.
  mkv::matroskaSeek(o.mf, 0, 1);
  ASSERT_EQ(mkv::matroskaReadFrame(o.mf, &track, &start, &end, &position, &size, &flags), 0);
  EXPECT_EQ(start, 0u);
}

}  // namespace
