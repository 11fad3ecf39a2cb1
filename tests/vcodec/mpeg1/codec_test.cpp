// The MPEG-1 and MPEG-2 codecs on the engine model: what each picture's
// engine jobs carry (data-image words, MPE words, input bytes), field
// pairing, display order, and bad streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "common/vsample.h"
#include "harness.h"
#include "testhost.h"
#include "vcodec/mpeg1/mpeg1.h"
#include "vcodec/mpeg2/mpeg2.h"
#include "vcodec/vcodec.h"
#include "writer.h"
#include "tests/support/files.h"

using mpegw::Stream;

namespace {

uint32_t le32(const std::vector<uint8_t>& d, size_t at) {
  return d[at] | d[at + 1] << 8 | d[at + 2] << 16 | (uint32_t)d[at + 3] << 24;
}

// A matrix as sent (zigzag order) whose entries all differ.
std::vector<uint8_t> ramp(uint8_t first) {
  std::vector<uint8_t> m(64);
  for (int i = 0; i < 64; i++) m[i] = (uint8_t)(first + i);
  return m;
}

class MpegVideoCodec : public kit_test::HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    logLevel[LOG_QVX] = LOG_INFO;  // the engine layer's counts at close
  }
  void TearDown() override {
    logLevel[LOG_QVX] = LOG_NOTIFY;
    HostTest::TearDown();
  }
  // Plays a whole stream as one byte stream.
  void play(uint32_t type, const std::vector<uint8_t>& bytes, uint32_t w = 0, uint32_t h = 0) {
    ASSERT_TRUE(mpegvideo::start(type, w, h));
    mpegvideo::push(bytes, false);
    mpegvideo::stop();
  }
  static uint32_t notRendered(const std::vector<mpegvideo::shown_t>& s) {
    uint32_t n = 0;
    for (auto& p : s) n += (p.flags & VS_NOT_RENDERED) != 0;
    return n;
  }
};

// ---- MPEG-1

// I0 P3 B1 B2 with loaded matrices and f_codes that differ per picture.
Stream mpeg1Gop(const std::vector<uint8_t>& intra, const std::vector<uint8_t>& nonIntra) {
  Stream s;
  Stream::Sequence seq;
  seq.width = 64;
  seq.height = 48;
  seq.intra = intra.data();
  seq.nonIntra = nonIntra.data();
  s.sequenceHeader(seq);
  s.group();
  Stream::Picture i, p, b1, b2;
  i.type = 1;
  p.type = 2, p.temporalReference = 3, p.fullPelForward = 1, p.forwardFCode = 3;
  b1.type = 3, b1.temporalReference = 1, b1.forwardFCode = 2, b1.fullPelBackward = 1, b1.backwardFCode = 4;
  b2 = b1;
  b2.temporalReference = 2;
  b2.extra = {0x12, 0x34};
  int seed = 0;
  for (const Stream::Picture* pic : {&i, &p, &b1, &b2}) {
    s.pictureHeader(*pic);
    s.slice(1, 100 + 10 * seed, (uint8_t)seed);
    seed++;
  }
  s.sequenceEnd();
  return s;
}

TEST_F(MpegVideoCodec, Mpeg1DataImageCarriesEachPicturesHeaders) {
  std::vector<uint8_t> intra = ramp(8), nonIntra = ramp(100);
  play(VCODEC_MPEG1, mpeg1Gop(intra, nonIntra).bytes);
  auto runs = mpegvideo::runs();
  ASSERT_EQ(runs.size(), 4u);
  struct {
    uint8_t type, fullPelF, fCodeF, fullPelB, fCodeB;
  } want[] = {{1, 0, 0, 0, 0}, {2, 1, 3, 0, 0}, {3, 0, 2, 1, 4}, {3, 0, 2, 1, 4}};
  for (size_t k = 0; k < runs.size(); k++) {
    const std::vector<uint8_t>& d = runs[k].data;
    SCOPED_TRACE(k);
    ASSERT_EQ(d.size(), 6152u);
    EXPECT_EQ(le32(d, 4), k + 1);  // picture count
    EXPECT_EQ(le32(d, 12), 4u);    // mb_width
    EXPECT_EQ(le32(d, 16), 3u);    // mb_height
    EXPECT_EQ(d[20], want[k].type);
    EXPECT_EQ(d[21], want[k].fullPelF);
    EXPECT_EQ(d[22], want[k].fCodeF);
    EXPECT_EQ(d[23], want[k].fullPelB);
    EXPECT_EQ(d[24], want[k].fCodeB);
    EXPECT_EQ(d[25], 1);
    EXPECT_EQ(d[26], 1);
    // The matrices go back in the order they were sent.
    EXPECT_EQ(std::vector<uint8_t>(d.begin() + 27, d.begin() + 91), intra);
    EXPECT_EQ(std::vector<uint8_t>(d.begin() + 91, d.begin() + 155), nonIntra);
    EXPECT_EQ(d[156] | d[157], 0);
    EXPECT_EQ(d[168] | d[169], 0);
    EXPECT_EQ(runs[k].inputBytes, 4u + 100 + 10 * k);  // the slice: start code and bytes
  }
  // References: I none; P forward only; B forward the I (as P's), backward the P.
  EXPECT_EQ(le32(runs[0].data, 160) | le32(runs[0].data, 172), 0u);
  EXPECT_NE(le32(runs[1].data, 160), 0u);
  EXPECT_NE(le32(runs[1].data, 164), 0u);
  EXPECT_EQ(le32(runs[1].data, 172), 0u);
  EXPECT_EQ(le32(runs[2].data, 160), le32(runs[1].data, 160));
  EXPECT_NE(le32(runs[2].data, 172), 0u);
  EXPECT_NE(le32(runs[2].data, 172), le32(runs[2].data, 160));
  EXPECT_NE(le32(runs[2].data, 176), 0u);
  // Display order I B B P; every MPE job in the MPEG-1 mode.
  auto s = mpegvideo::shown();
  ASSERT_EQ(s.size(), 4u);
  uint32_t types[] = {VS_I_PICTURE, VS_B_PICTURE, VS_B_PICTURE, VS_P_PICTURE};
  for (int k = 0; k < 4; k++) EXPECT_TRUE(s[k].flags & types[k]) << k;
  EXPECT_EQ(notRendered(s), 0u);
  for (auto& j : mpegvideo::mpeJobs()) {
    EXPECT_EQ(j.w6, 4u | 3u << 9);
    EXPECT_EQ(j.w7, 0x380003u);
    EXPECT_EQ(j.w8, 256u);
    EXPECT_EQ(j.w9 | j.w10, 0u);
  }
  EXPECT_EQ(mpegvideo::mpeJobs().size(), 4u);
  EXPECT_TRUE(debug.contains("BSA no slice errors"));
  EXPECT_TRUE(kit_test::asserts().empty());
}

TEST_F(MpegVideoCodec, Mpeg1DefaultMatricesAreBackAfterAHeaderWithout) {
  std::vector<uint8_t> intra = ramp(8), nonIntra = ramp(100);
  Stream s = mpeg1Gop(intra, nonIntra);
  Stream::Sequence plain;
  plain.width = 64;
  plain.height = 48;
  s.sequenceHeader(plain);
  s.group();
  s.pictureHeader({});
  s.slice(1, 50, 9);
  play(VCODEC_MPEG1, s.bytes);
  auto runs = mpegvideo::runs();
  ASSERT_EQ(runs.size(), 5u);
  const std::vector<uint8_t>& d = runs[4].data;
  for (int k = 0; k < 64; k++) {
    EXPECT_EQ(d[27 + mpeg_zigzag[k]], mpeg1_default_intra_matrix[k]) << k;
    EXPECT_EQ(d[91 + k], 16) << k;
  }
}

TEST_F(MpegVideoCodec, Mpeg1ConstrainedLimitsReportEachFailure) {
  Stream s;
  Stream::Sequence seq;
  seq.width = 800;
  seq.height = 16;
  seq.constrained = true;
  s.sequenceHeader(seq);
  s.group();
  s.pictureHeader({});
  s.slice(1, 20, 1);
  play(VCODEC_MPEG1, s.bytes);
  EXPECT_TRUE(debug.contains("horizontal_size 800 <= 768"));
  EXPECT_FALSE(debug.contains("PicSizeInMbs 50 <= 396"));
  EXPECT_GE(kit_test::assert_count(OutOfBounds), 1);
}

// A picture past its input FIFO is refused by name and not decoded; the
// next picture that fits plays whole.
TEST_F(MpegVideoCodec, Mpeg1PictureLargerThanTheInputFifoIsRefused) {
  Stream s;
  s.sequenceHeader({});
  s.group();
  s.pictureHeader({});
  s.slice(1, 20000, 1);  // 64x64: 16 macroblocks, 6144 bytes of FIFO
  Stream::Picture p;
  p.temporalReference = 1;
  s.pictureHeader(p);
  s.slice(1, 300, 2);
  play(VCODEC_MPEG1, s.bytes);
  auto runs = mpegvideo::runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].inputBytes, 304u);  // the next picture is whole
  EXPECT_EQ(kit_test::assert_count(OutOfBounds), 0);
  EXPECT_EQ(kit_test::assert_count(UnsupportedMedia), 1);
  EXPECT_TRUE(debug.contains("does not fit the video engine's input buffer of 6144 bytes for 64 x 64: it is skipped"));
  auto shown = mpegvideo::shown();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_NE(shown[0].flags & VS_MPE_SKIPPED, 0u);
  EXPECT_EQ(shown[1].flags & VS_NOT_RENDERED, 0u);
}

TEST_F(MpegVideoCodec, Mpeg1SamplesWithoutSequenceHeaderStillDecode) {
  // One sample per picture; only the first carries the sequence header.
  std::vector<uint8_t> intra = ramp(8), nonIntra = ramp(100);
  Stream whole = mpeg1Gop(intra, nonIntra);
  ASSERT_TRUE(mpegvideo::start(VCODEC_MPEG1));
  std::vector<size_t> cuts;
  for (size_t i = 0; i + 3 < whole.bytes.size(); i++)
    if (whole.bytes[i] == 0 && whole.bytes[i + 1] == 0 && whole.bytes[i + 2] == 1 && whole.bytes[i + 3] == 0 && i > 0)
      cuts.push_back(i);
  cuts.erase(cuts.begin());  // the first picture stays with the headers
  size_t from = 0;
  for (size_t c : cuts) {
    mpegvideo::push(std::vector<uint8_t>(whole.bytes.begin() + from, whole.bytes.begin() + c), true, (int64_t)from);
    from = c;
  }
  mpegvideo::push(std::vector<uint8_t>(whole.bytes.begin() + from, whole.bytes.end()), true, (int64_t)from);
  mpegvideo::stop();
  EXPECT_EQ(mpegvideo::runs().size(), 4u);
  EXPECT_EQ(mpegvideo::shown().size(), 4u);
  EXPECT_EQ(notRendered(mpegvideo::shown()), 0u);
}

TEST_F(MpegVideoCodec, Mpeg1StreamEdges) {
  std::vector<uint8_t> intra = ramp(8), nonIntra = ramp(100);
  Stream gop = mpeg1Gop(intra, nonIntra);  // I P B B, then a sequence end
  struct Case {
    const char* name;
    std::vector<std::vector<uint8_t>> samples;  // one sample each; empty: one byte stream
    std::vector<uint8_t> stream;
    size_t shown, runs;
  };
  // Garbage (no start code) in front of the first sequence header, and a
  // group and picture before it, which are skipped.
  Stream early;
  early.bytes = {0x12, 0x34, 0x00, 0x56, 0x00, 0x00, 0x02};
  early.group();
  early.pictureHeader({});
  early.slice(1, 20, 1);
  std::vector<uint8_t> garbage = early.bytes;
  garbage.insert(garbage.end(), gop.bytes.begin(), gop.bytes.end());
  // Pictures after the sequence end, without a new header: skipped.
  std::vector<uint8_t> afterEnd = gop.bytes;
  afterEnd.insert(afterEnd.end(), early.bytes.begin() + 7, early.bytes.end());
  // A second sequence of another size: the pool is made again.
  Stream bigger;
  Stream::Sequence big;
  big.width = 96;
  big.height = 64;
  bigger.sequenceHeader(big);
  bigger.group();
  bigger.pictureHeader({});
  bigger.slice(1, 30, 2);
  std::vector<uint8_t> resized = gop.bytes;
  resized.insert(resized.end(), bigger.bytes.begin(), bigger.bytes.end());
  Case cases[] = {
      {"garbage and pictures before the first sequence header", {}, garbage, 4, 4},
      {"pictures after a sequence end", {}, afterEnd, 4, 4},
      {"a new picture size", {}, resized, 5, 5},
      {"samples of fewer than 4 bytes are skipped", {gop.bytes, {0, 0, 1}, {0}, bigger.bytes}, {}, 5, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kit_test::reset_asserts();
    ASSERT_TRUE(mpegvideo::start(VCODEC_MPEG1));
    if (c.samples.empty()) mpegvideo::push(c.stream, false);
    for (auto& sample : c.samples) mpegvideo::push(sample, true);
    mpegvideo::stop();
    EXPECT_EQ(mpegvideo::shown().size(), c.shown);
    EXPECT_EQ(notRendered(mpegvideo::shown()), 0u);
    EXPECT_EQ(mpegvideo::runs().size(), c.runs);
    EXPECT_TRUE(kit_test::asserts().empty());
  }
  // The new size's picture has its own geometry in its data image.
  EXPECT_EQ(le32(mpegvideo::runs().back().data, 12), 6u);
  EXPECT_EQ(le32(mpegvideo::runs().back().data, 16), 4u);
}

// ---- MPEG-2

struct Pic2 {
  uint32_t type, structure, temporalReference;
};

// A 64x64 MPEG-2 stream of the given pictures (each one slice).
Stream mpeg2Stream(const std::vector<Pic2>& pics, uint32_t progressive = 1, uint32_t chroma = 1,
                   const Stream::Coding& base = {}) {
  Stream s;
  s.sequenceHeader({});
  s.sequenceExtension({progressive, chroma, 0, 0});
  s.group();
  uint8_t seed = 0;
  for (const Pic2& p : pics) {
    Stream::Picture h;
    h.type = p.type;
    h.temporalReference = p.temporalReference;
    s.pictureHeader(h);
    Stream::Coding c = base;
    c.structure = p.structure;
    s.pictureCodingExtension(c);
    s.slice(1, 60 + seed, seed);
    seed++;
  }
  return s;
}

TEST_F(MpegVideoCodec, Mpeg2DataImageCarriesTheCodingExtension) {
  Stream::Coding c;
  c.fCode[0][0] = 1, c.fCode[0][1] = 2, c.fCode[1][0] = 3, c.fCode[1][1] = 4;
  c.dcPrecision = 2, c.concealment = 1, c.qScaleType = 1, c.alternateScan = 1;
  c.framePredFrameDct = 0, c.intraVlc = 1, c.topFirst = 1;
  std::vector<uint8_t> intra = ramp(20);
  Stream s;
  s.sequenceHeader({});
  s.sequenceExtension({});
  s.group();
  s.pictureHeader({});
  s.pictureCodingExtension(c);
  s.quantMatrixExtension(intra.data());  // from this picture on
  s.slice(1, 80, 1);
  play(VCODEC_MPEG2, s.bytes);
  auto runs = mpegvideo::runs();
  ASSERT_EQ(runs.size(), 1u);
  const std::vector<uint8_t>& d = runs[0].data;
  ASSERT_EQ(d.size(), 7848u);
  EXPECT_EQ(le32(d, 4), 2u);  // a frame counts two fields
  EXPECT_EQ(le32(d, 12), 4u);
  EXPECT_EQ(le32(d, 16), 4u);
  std::vector<uint8_t> bytes(d.begin() + 20, d.begin() + 37);
  EXPECT_EQ(bytes, (std::vector<uint8_t>{1, 1, 2, 1, 1, 1, 3, 0, 1, 2, 3, 4, 0, 1, 1, 1, 1}));
  EXPECT_EQ(std::vector<uint8_t>(d.begin() + 37, d.begin() + 101), intra);
  for (int k = 0; k < 64; k++) EXPECT_EQ(d[101 + k], 16) << k;
  EXPECT_EQ(d[165], 0);
  EXPECT_EQ(le32(d, 168) | le32(d, 180), 0u);
  EXPECT_EQ(runs[0].inputBytes, 84u);
  ASSERT_EQ(mpegvideo::mpeJobs().size(), 1u);
  auto j = mpegvideo::mpeJobs()[0];
  EXPECT_EQ(j.w6, 4u | 4u << 9);
  EXPECT_EQ(j.w7, 0x180003u);
  EXPECT_EQ(j.w8, 256u);
  EXPECT_EQ(j.w9, 0u);  // progressive sequence
  EXPECT_TRUE(kit_test::asserts().empty());
}

// Picture-level extensions and user data after a picture coding extension:
// each is read to its end, so the picture's FIFO gets exactly its slice;
// misplaced or broken ones are reported as their routines say.
TEST_F(MpegVideoCodec, Mpeg2PictureExtensionsAreReadToTheirEnd) {
  struct Case {
    const char* name;
    uint32_t progressive, structure, topFirst, repeatFirst;
    std::function<void(Stream&)> write;
    uint32_t extraFifoBytes;  // bytes left in front of the slice
    int kind;                 // error kind raised, 0 none
    const char* message;
  };
  auto displayPairs = [](int pairs, uint32_t marker) {
    return [=](Stream& s) {
      s.startCode(0x1B5);
      s.put(7, 4);
      for (int i = 0; i < pairs; i++) {
        s.put(0x1234, 16);
        s.put(marker, 1);
        s.put(0x8765, 16);
        s.put(1, 1);
      }
    };
  };
  Case cases[] = {
      {"display, progressive, repeat and top first: 3 offsets", 1, 3, 1, 1, displayPairs(3, 1), 0, 0, nullptr},
      {"display, progressive, repeat only: 2 offsets", 1, 3, 0, 1, displayPairs(2, 1), 0, 0, nullptr},
      {"display, interlaced field: 1 offset", 0, 1, 0, 0, displayPairs(1, 1), 0, 0, nullptr},
      {"display, interlaced frame: 2 offsets", 0, 3, 0, 0, displayPairs(2, 1), 0, 0, nullptr},
      {"display with a marker of 0", 1, 3, 0, 0, displayPairs(1, 0), 0, BadMarkerBit, "marker_bit not 1"},
      {"user data holding zeros, ended by the slice's prefix", 1, 3, 0, 0,
       [](Stream& s) {
         s.startCode(0x1B2);
         for (uint32_t b : {0x55u, 0x00u, 0x00u, 0x02u, 0x00u}) s.put(b, 8);
       },
       0, 0, nullptr},
      {"ITU-T extension, searched bit by bit", 1, 3, 0, 0,
       [](Stream& s) {
         s.startCode(0x1B5);
         s.put(12, 4);
         s.put(0x5A5, 12);
         s.put(0, 3);  // the slice's prefix then starts at a byte boundary
       },
       0, 0, nullptr},
      {"copyright extension", 1, 3, 0, 0,
       [](Stream& s) {
         s.startCode(0x1B5);
         s.put(4, 4);
         s.put(1, 1), s.put(7, 8), s.put(1, 1), s.put(0, 7);
         s.put(1, 1), s.put(0x12345, 20), s.put(1, 1), s.put(0x2ABCD, 22), s.put(1, 1), s.put(0x1234, 22);
       },
       0, 0, nullptr},
      {"sequence display extension at picture level: its payload stays", 1, 3, 0, 0,
       [](Stream& s) {
         s.startCode(0x1B5);
         s.put(2, 4);
         s.put(0x5, 3), s.put(0, 1), s.put(720, 14), s.put(1, 1), s.put(576, 14), s.put(0, 3);
       },
       5, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kit_test::reset_asserts();
    debug.clear();
    Stream s;
    s.sequenceHeader({});
    s.sequenceExtension({c.progressive, 1, 0, 0});
    s.group();
    s.pictureHeader({});
    Stream::Coding coding;
    coding.structure = c.structure;
    coding.topFirst = c.topFirst;
    coding.repeatFirst = c.repeatFirst;
    s.pictureCodingExtension(coding);
    c.write(s);
    s.slice(1, 30, 3);
    play(VCODEC_MPEG2, s.bytes);
    auto runs = mpegvideo::runs();
    if (!c.kind) {
      EXPECT_TRUE(kit_test::asserts().empty());
      ASSERT_EQ(runs.size(), 1u);
      EXPECT_EQ(runs[0].inputBytes, 34u + c.extraFifoBytes);
    } else {
      EXPECT_EQ(kit_test::assert_count(c.kind), 1);
      EXPECT_TRUE(debug.contains(c.message));
    }
  }
}

TEST_F(MpegVideoCodec, Mpeg2ReportsWhatIsNotMpeg2) {
  // An MPEG-1 stream: no sequence extension, pictures without a coding
  // extension.
  Stream s;
  s.sequenceHeader({});
  s.group();
  s.pictureHeader({});
  s.slice(1, 30, 1);
  play(VCODEC_MPEG2, s.bytes);
  EXPECT_TRUE(debug.contains("sequence_extension does not follow sequence_header, is ISO/IEC 11172-2? 000001B8"));
  EXPECT_TRUE(debug.contains("bad sequence extension_start_code 000001B8"));
  EXPECT_GE(kit_test::assert_count(BadStartCode), 2);
}

// A run of nonzero stuffing bytes is one error per start-code search, not
// one per byte (megabytes of junk made as many errors).
TEST_F(MpegVideoCodec, StuffingBytesAreOneErrorPerSearch) {
  Stream s;
  s.sequenceHeader({});
  // The header ends at a byte boundary.
  for (uint32_t b : {0x00u, 0x7Fu, 0x00u, 0x01u}) s.put(b, 8);  // two nonzero stuffing bytes
  s.group();
  s.put(0, 5);                                           // to the byte boundary
  for (uint32_t b : {0x05u, 0x06u, 0x07u}) s.put(b, 8);  // three more before the picture
  s.pictureHeader({});
  s.slice(1, 30, 1);
  play(VCODEC_MPEG1, s.bytes);
  EXPECT_EQ(kit_test::assert_count(BadMarkerBit), 2);
  EXPECT_EQ(debug.count("zero_byte not zero"), 2);
}

// mb_height counts the macroblock rows of the whole frame, for frame
// pictures and for field pictures alike.
TEST_F(MpegVideoCodec, Mpeg2MacroblockRowsOfFramesAndFields) {
  struct Case {
    uint32_t height, frameRows, fieldRows;
  } cases[] = {{1080, 68, 68}, {1088, 68, 68}, {1090, 69, 70}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.height);
    for (uint32_t structure : {3u, 1u}) {
      Stream s;
      Stream::Sequence seq;
      seq.width = 32;
      seq.height = c.height;
      s.sequenceHeader(seq);
      s.sequenceExtension({0, 1, 0, 0});
      s.group();
      s.pictureHeader({});
      Stream::Coding coding;
      coding.structure = structure;
      s.pictureCodingExtension(coding);
      s.slice(1, 30, 1);
      play(VCODEC_MPEG2, s.bytes);
      auto runs = mpegvideo::runs();
      ASSERT_EQ(runs.size(), 1u);
      EXPECT_EQ(le32(runs[0].data, 16), structure == 3 ? c.frameRows : c.fieldRows);
    }
  }
}

// The pool's layout from the sequence header and its display extension:
// rate, aspect and a crop rectangle that never reaches outside the picture.
TEST_F(MpegVideoCodec, Mpeg2PoolLayoutFromTheSequence) {
  struct Case {
    uint32_t aspect, rate, displayWidth, displayHeight;
    uint32_t kind, aspectNum, aspectDen, rateNum, rateDen, cropRight, cropBottom;
  } cases[] = {
      {3, 4, 48, 32, 1, 16, 9, 30000, 1001, 47, 31},
      {1, 3, 0, 0, 0, 1, 1, 25, 1, 63, 63},        // no display size: the whole picture
      {9, 15, 4000, 4000, 1, 0, 0, 0, 0, 63, 63},  // reserved codes; a display larger than the picture
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.aspect << " " << c.rate << " " << c.displayWidth);
    Stream s;
    Stream::Sequence seq;
    seq.aspect = c.aspect;
    seq.rate = c.rate;
    s.sequenceHeader(seq);
    s.sequenceExtension({});
    if (c.displayWidth) {
      s.startCode(0x1B5);
      s.put(2, 4), s.put(5, 3), s.put(0, 1);
      s.put(c.displayWidth, 14), s.put(1, 1), s.put(c.displayHeight, 14);
    }
    s.group();
    s.pictureHeader({});
    s.pictureCodingExtension({});
    s.slice(1, 30, 1);
    play(VCODEC_MPEG2, s.bytes);
    auto shown = mpegvideo::shown();
    ASSERT_EQ(shown.size(), 1u);
    const vsampleLayout_t& l = shown[0].layout;
    EXPECT_EQ(l.colorSpace, (uint32_t)CS_YUV420);
    EXPECT_EQ(l.width, 64u);
    EXPECT_EQ(l.aspectKind, c.kind);
    EXPECT_EQ(l.aspectNum, c.aspectNum);
    EXPECT_EQ(l.aspectDen, c.aspectDen);
    EXPECT_EQ(l.frameRateNum, c.rateNum);
    EXPECT_EQ(l.frameRateDen, c.rateDen);
    EXPECT_EQ(l.cropRight, c.cropRight);
    EXPECT_EQ(l.cropBottom, c.cropBottom);
  }
}

TEST_F(MpegVideoCodec, Mpeg2FieldPicturesPairIntoFrames) {
  // Decode order: I top + P bottom (frame 0), P top + P bottom (frame 2),
  // B top + B bottom (frame 1), then a P frame picture (frame 3).
  play(VCODEC_MPEG2,
       mpeg2Stream({{1, 1, 0}, {2, 2, 0}, {2, 1, 2}, {2, 2, 2}, {3, 1, 1}, {3, 2, 1}, {2, 3, 3}}, 0).bytes);
  auto runs = mpegvideo::runs();
  ASSERT_EQ(runs.size(), 7u);
  uint32_t count[] = {1, 2, 3, 4, 5, 6, 8};
  uint8_t structure[] = {1, 2, 1, 2, 1, 2, 3};
  for (size_t k = 0; k < 7; k++) {
    SCOPED_TRACE(k);
    EXPECT_EQ(le32(runs[k].data, 4), count[k]);
    EXPECT_EQ(le32(runs[k].data, 16), 4u);  // rows of the whole frame
    EXPECT_EQ(runs[k].data[26], structure[k]);
    EXPECT_EQ(runs[k].data[165], k % 2 == 1 && k < 6 ? 1 : 0);  // the second field of its frame
  }
  // The P bottom field of frame 0 may refer to its own top field: its
  // backward reference is frame 0, which the B fields then use as forward.
  uint32_t frame0 = le32(runs[1].data, 180);
  EXPECT_NE(frame0, 0u);
  EXPECT_EQ(le32(runs[0].data, 168) | le32(runs[0].data, 180), 0u);
  EXPECT_EQ(le32(runs[2].data, 168), frame0);
  EXPECT_EQ(le32(runs[4].data, 168), frame0);
  EXPECT_EQ(le32(runs[5].data, 168), frame0);
  EXPECT_EQ(le32(runs[4].data, 180), le32(runs[3].data, 180));  // frame 2
  // MPE: a job per field with the field words, then the frame job of an
  // interlaced sequence.
  auto jobs = mpegvideo::mpeJobs();
  ASSERT_EQ(jobs.size(), 7u);
  for (size_t k = 0; k < 7; k++) {
    SCOPED_TRACE(k);
    EXPECT_EQ(jobs[k].w6, 4u | 4u << 9);
    EXPECT_EQ(jobs[k].w7, 0x180003u);
    EXPECT_EQ(jobs[k].w8, k < 6 ? 512u : 256u);
    EXPECT_EQ(jobs[k].w9, k < 6 ? 0x180u : 0x100u);
    EXPECT_EQ(jobs[k].w10, 0u);
  }
  // Four frames, in display order, all decoded and interlaced.
  auto s = mpegvideo::shown();
  ASSERT_EQ(s.size(), 4u);
  uint32_t types[] = {VS_I_PICTURE, VS_B_PICTURE, VS_P_PICTURE, VS_P_PICTURE};
  for (int k = 0; k < 4; k++) {
    EXPECT_TRUE(s[k].flags & types[k]) << k;
    EXPECT_TRUE(s[k].flags & VS_INTERLACED) << k;
  }
  EXPECT_EQ(notRendered(s), 0u);
  EXPECT_TRUE(debug.contains("BSA no slice errors"));
  EXPECT_TRUE(kit_test::asserts().empty());
}

TEST_F(MpegVideoCodec, Mpeg2FieldPairsInDecodeOrderLeaveOncePerFrame) {
  ASSERT_TRUE(mpegvideo::start(VCODEC_MPEG2));
  vcodecConfig.vcDecodeOrder = 1;
  mpegvideo::push(mpeg2Stream({{1, 1, 0}, {2, 2, 0}, {2, 1, 2}, {2, 2, 2}, {3, 1, 1}, {3, 2, 1}}, 0).bytes, false);
  mpegvideo::stop();
  auto s = mpegvideo::shown();
  ASSERT_EQ(s.size(), 3u);
  uint32_t types[] = {VS_I_PICTURE, VS_P_PICTURE, VS_B_PICTURE};
  for (int k = 0; k < 3; k++) EXPECT_TRUE(s[k].flags & types[k]) << k;
  EXPECT_EQ(vcodecConfig.progress, 6u);  // once per field
}

TEST_F(MpegVideoCodec, Mpeg2LoneFieldAtTheEndLeavesWithTheOtherFrames) {
  play(VCODEC_MPEG2, mpeg2Stream({{1, 3, 0}, {2, 1, 1}}, 0).bytes);
  auto s = mpegvideo::shown();
  ASSERT_EQ(s.size(), 2u);  // the cut pair does not block the display order
}

TEST_F(MpegVideoCodec, Mpeg2ReservedPictureStructureIsRefused) {
  // I, a picture of structure 0, I, P: the refused picture waits for no
  // second field; decoding resumes at the next I picture.
  play(VCODEC_MPEG2, mpeg2Stream({{1, 3, 0}, {2, 0, 1}, {1, 3, 0}, {2, 3, 1}}).bytes);
  EXPECT_EQ(kit_test::assert_count(BadPicture), 1);
  EXPECT_TRUE(debug.contains("picture_structure 0 reserved"));
  auto s = mpegvideo::shown();
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(notRendered(s), 0u);
  EXPECT_EQ(mpegvideo::runs().size(), 3u);
}

TEST_F(MpegVideoCodec, Mpeg2SamplesWithoutSequenceHeaderStillDecode) {
  // One sample per picture, the way containers deliver frames; only the
  // first sample has the sequence header and its extension.
  Stream whole = mpeg2Stream({{1, 3, 0}, {2, 3, 3}, {3, 3, 1}, {3, 3, 2}, {2, 3, 6}, {3, 3, 4}, {3, 3, 5}});
  std::vector<size_t> cuts;
  for (size_t i = 1; i + 3 < whole.bytes.size(); i++)
    if (whole.bytes[i] == 0 && whole.bytes[i + 1] == 0 && whole.bytes[i + 2] == 1 && whole.bytes[i + 3] == 0)
      cuts.push_back(i);
  cuts.erase(cuts.begin());
  ASSERT_TRUE(mpegvideo::start(VCODEC_MPEG2));
  size_t from = 0;
  for (size_t c : cuts) {
    mpegvideo::push(std::vector<uint8_t>(whole.bytes.begin() + from, whole.bytes.begin() + c), true);
    from = c;
  }
  mpegvideo::push(std::vector<uint8_t>(whole.bytes.begin() + from, whole.bytes.end()), true);
  mpegvideo::stop();
  EXPECT_EQ(mpegvideo::runs().size(), 7u);
  auto s = mpegvideo::shown();
  ASSERT_EQ(s.size(), 7u);
  EXPECT_EQ(notRendered(s), 0u);
  EXPECT_TRUE(debug.contains("BSA no slice errors"));
}

TEST_F(MpegVideoCodec, Mpeg2ChromaOtherThan420IsReportedAndDropped) {
  play(VCODEC_MPEG2, mpeg2Stream({{1, 3, 0}, {2, 3, 1}}, 1, 2).bytes);
  EXPECT_EQ(kit_test::assert_count(BadColorSpace), 2);
  EXPECT_TRUE(mpegvideo::runs().empty());
  auto s = mpegvideo::shown();
  ASSERT_EQ(s.size(), 2u);
  for (auto& p : s) EXPECT_TRUE(p.flags & VS_DROPPED);
}

TEST_F(MpegVideoCodec, SizesOutsideTheEngineMakeNoPool) {
  struct Case {
    uint32_t type, width, height, heightExt;
  } cases[] = {
      {VCODEC_MPEG2, 4095, 4095, 3},  // 4095 x 16383
      {VCODEC_MPEG2, 0, 0, 0},
      {VCODEC_MPEG1, 4095, 4095, 0},
      {VCODEC_MPEG1, 0, 64, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.type << " " << c.width << "x" << c.height);
    kit_test::reset_asserts();
    debug.clear();
    Stream s;
    Stream::Sequence seq;
    seq.width = c.width;
    seq.height = c.height;
    s.sequenceHeader(seq);
    if (c.type == VCODEC_MPEG2) s.sequenceExtension({1, 1, 0, c.heightExt});
    s.group();
    s.pictureHeader({});
    if (c.type == VCODEC_MPEG2) s.pictureCodingExtension({});
    s.slice(1, 40, 1);
    play(c.type, s.bytes);
    EXPECT_GE(kit_test::assert_count(OutOfBounds), 1);
    EXPECT_TRUE(debug.contains("out of range"));
    EXPECT_FALSE(debug.contains("VideoSamples of type 0"));
    EXPECT_TRUE(mpegvideo::shown().empty());
  }
}

}  // namespace

namespace {

// I0 P3 B1 B2 of MPEG-1 or MPEG-2, with or without the sequence header.
Stream gop(uint32_t type, bool headers) {
  Stream s;
  if (headers) {
    s.sequenceHeader({});
    if (type == VCODEC_MPEG2) s.sequenceExtension({});
  }
  s.group();
  uint32_t tr[] = {0, 3, 1, 2}, kind[] = {1, 2, 3, 3};
  for (int k = 0; k < 4; k++) {
    Stream::Picture p;
    p.type = kind[k];
    p.temporalReference = tr[k];
    s.pictureHeader(p);
    if (type == VCODEC_MPEG2) s.pictureCodingExtension({});
    s.slice(1, 50 + k, (uint8_t)k);
  }
  return s;
}

TEST_F(MpegVideoCodec, DiscontinuityHandsOnTheAnchorAndDropsTheReferences) {
  for (uint32_t type : {VCODEC_MPEG1, VCODEC_MPEG2}) {
    SCOPED_TRACE(type);
    ASSERT_TRUE(mpegvideo::start(type));
    mpegvideo::push(gop(type, true).bytes, false);
    mpegvideo::discontinuity();
    // A P picture of the same sequence with no picture to refer to, then a
    // new group.
    Stream after;
    Stream::Picture p;
    p.type = 2;
    after.pictureHeader(p);
    if (type == VCODEC_MPEG2) after.pictureCodingExtension({});
    after.slice(1, 40, 7);
    for (uint8_t b : gop(type, false).bytes) after.bytes.push_back(b);
    mpegvideo::push(after.bytes, false);
    // The codec tells the feeder once it has dealt with the marker.
    EXPECT_EQ(WaitForSingleObject(vcDiscontinuityEvent, 10000), WAIT_OBJECT_0);
    mpegvideo::stop();
    auto s = mpegvideo::shown();
    ASSERT_EQ(s.size(), 9u);
    uint32_t types[] = {VS_I_PICTURE, VS_B_PICTURE, VS_B_PICTURE, VS_P_PICTURE, VS_P_PICTURE,
                        VS_I_PICTURE, VS_B_PICTURE, VS_B_PICTURE, VS_P_PICTURE};
    for (int k = 0; k < 9; k++) {
      EXPECT_TRUE(s[k].flags & types[k]) << k;
      EXPECT_EQ((s[k].flags & VS_BAD_REF) != 0, k == 4) << k;
    }
  }
}

TEST_F(MpegVideoCodec, FlushDiscardsWhatIsQueuedAndDecodingStartsAgain) {
  logLevel[LOG_VDEC] = LOG_INFO;
  for (uint32_t type : {VCODEC_MPEG1, VCODEC_MPEG2}) {
    SCOPED_TRACE(type);
    debug.clear();
    ASSERT_TRUE(mpegvideo::start(type));
    mpegvideo::push(gop(type, true).bytes, true);
    ASSERT_TRUE(mpegvideo::waitProgress(4));
    mpegvideo::flush();
    size_t before = mpegvideo::shown().size();
    EXPECT_LE(before, 4u);
    mpegvideo::push(gop(type, true).bytes, true, 100);
    mpegvideo::stop();
    auto s = mpegvideo::shown();
    ASSERT_EQ(s.size(), before + 4);
    for (size_t k = before; k < s.size(); k++) EXPECT_FALSE(s[k].flags & VS_NOT_RENDERED) << k;
    EXPECT_TRUE(debug.contains(type == VCODEC_MPEG1 ? "MPEG1 flush" : "MPEG2 flush"));
  }
  logLevel[LOG_VDEC] = LOG_NOTIFY;
}

std::vector<uint8_t> committed(const std::string& name) {
  return kit_test::read_bytes(std::string(KIT_DATA) + "/mpegvideo/" + name);
}

// The engine gets each picture's bits exactly, wherever the input's nodes
// end: the committed streams in one node and cut into nodes of a few bytes
// (start codes straddle them) give the same FIFO contents.
TEST_F(MpegVideoCodec, FifoContentsDoNotDependOnNodeBoundaries) {
  for (auto [file, type] : {std::pair{"clip.m1v", VCODEC_MPEG1}, std::pair{"clip.m2v", VCODEC_MPEG2}}) {
    SCOPED_TRACE(file);
    std::vector<uint8_t> bytes = committed(file);
    ASSERT_TRUE(mpegvideo::start(type));
    mpegvideo::push(bytes, false);
    mpegvideo::stop();
    auto whole = mpegvideo::runs();
    ASSERT_EQ(whole.size(), 25u);
    ASSERT_TRUE(mpegvideo::start(type));
    for (size_t at = 0, n = 1; at < bytes.size(); at += n, n = n % 7 + 1)
      mpegvideo::push(std::vector<uint8_t>(bytes.begin() + at, bytes.begin() + std::min(bytes.size(), at + n)), false);
    mpegvideo::stop();
    auto cut = mpegvideo::runs();
    ASSERT_EQ(cut.size(), 25u);
    for (size_t k = 0; k < 25; k++) {
      EXPECT_EQ(cut[k].input, whole[k].input) << k;
      // The header words (the reference addresses after them depend on
      // which pool pictures were free).
      EXPECT_EQ(std::vector<uint8_t>(cut[k].data.begin(), cut[k].data.begin() + 160),
                std::vector<uint8_t>(whole[k].data.begin(), whole[k].data.begin() + 160))
          << k;
    }
    // A picture's FIFO holds its slices: it begins with the first slice's
    // start code.
    for (auto& r : whole)
      EXPECT_EQ(std::vector<uint8_t>(r.input.begin(), r.input.begin() + 4), (std::vector<uint8_t>{0, 0, 1, 1}));
  }
}

// Damaged copies of the committed streams (bytes changed at random,
// truncations, as one byte stream and cut into samples) end without a
// crash, a hang or a read outside the data, and hand on no more pictures
// than the data has picture, group and sequence headers (a header that
// fails its check is parsed on, as read).
TEST_F(MpegVideoCodec, DamagedStreamsEndCleanly) {
  struct Case {
    const char* file;
    uint32_t type;
  } cases[] = {{"clip.m1v", VCODEC_MPEG1}, {"clip.m2v", VCODEC_MPEG2}, {"interlaced.m2v", VCODEC_MPEG2}};
  uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
  for (const Case& c : cases) {
    std::vector<uint8_t> clean = committed(c.file);
    ASSERT_GT(clean.size(), 1000u) << c.file;
    for (int round = 0; round < 8; round++) {
      SCOPED_TRACE(testing::Message() << c.file << " round " << round);
      std::vector<uint8_t> bytes = clean;
      for (int k = 0; k < 12; k++) bytes[next() % bytes.size()] = (uint8_t)next();
      if (round % 3 == 2) bytes.resize(next() % bytes.size());
      ASSERT_TRUE(mpegvideo::start(c.type));
      if (round % 2) {
        for (size_t at = 0; at < bytes.size();) {
          size_t n = std::min<size_t>(bytes.size() - at, 1 + next() % 3000);
          mpegvideo::push(std::vector<uint8_t>(bytes.begin() + at, bytes.begin() + at + n), true);
          at += n;
        }
      } else {
        mpegvideo::push(bytes, false);
      }
      mpegvideo::stop();
      size_t headers = 0;
      for (size_t i = 0; i + 3 < bytes.size(); i++)
        headers += bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1 &&
                   (bytes[i + 3] == 0 || bytes[i + 3] == 0xB3 || bytes[i + 3] == 0xB8);
      EXPECT_LE(mpegvideo::shown().size(), headers);
    }
  }
}

}  // namespace

// The m1log and m2log options name zones by these numbers.
TEST(MpegVideoLogZones, NamesGiveTheirZoneNumbersWhateverTheCase) {
  EXPECT_EQ(mpeg1_log_zone("vld"), 1);
  EXPECT_EQ(mpeg1_log_zone("Video_Sequence"), 10);
  EXPECT_EQ(mpeg1_log_zone("extension"), 0);
  EXPECT_EQ(mpeg1_log_zone(nullptr), 0);
  EXPECT_EQ(mpeg2_log_zone("VLD"), 1);
  EXPECT_EQ(mpeg2_log_zone("picture_header"), 11);
  EXPECT_EQ(mpeg2_log_zone("extension"), 17);
  EXPECT_EQ(mpeg2_log_zone("picture"), 0);
  EXPECT_EQ(mpeg2_log_zone(nullptr), 0);
}
