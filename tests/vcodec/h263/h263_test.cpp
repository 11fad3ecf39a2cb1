// H.263 in this process: picture-layer words in the data images against an
// independent parse, raw streams cut at picture start codes, the PLUSPTYPE
// header, and every refusal with its error kind.
#include <gtest/gtest.h>

#include <algorithm>

#include "harness.h"
#include "testhost.h"
#include "vcodec/vcodec.h"

using namespace msm_test;

namespace {

// What the test reads from a header by itself, to compare with what the codec wrote. One object is
// kept across a stream: parsePicture overwrites only what a header carries, so size, source format
// and modes last from one picture to the next, as a PLUSPTYPE header without OPPTYPE requires.
// headerBits counts from the start code.
struct picture_t {
  uint32_t TR = 0, type = 0, PQUANT = 0, sf = 0, plus = 0, RPR = 0, RRU = 0, RTYPE = 0;
  uint32_t modes[11] = {};  // custom PCF, UMV, SAC, AP, AIC, DF, SS, RPS, ISD, AIV, MQ
  uint32_t width = 0, height = 0;
  size_t headerBits = 0;
};

// Reads the picture layer at a picture start code; fields a header does not
// carry keep the values of `p`.
void parsePicture(const bytes_t& s, size_t at, picture_t& p) {
  // Indexed by source format. Formats 0, 6 and 7 have no size of their own: 6 takes it from CPFMT,
  // and 7 in PTYPE announces PLUSPTYPE.
  static const uint32_t sizes[8][2] = {{0, 0},     {128, 96},    {176, 144}, {352, 288},
                                       {704, 576}, {1408, 1152}, {0, 0},     {0, 0}};
  bits_t b(s, at * 8);
  b.get(22);
  p.TR = b.get(8);
  uint32_t ptype = b.get(8);
  // The low three bits of PTYPE decide the layout of all that follows: with 7, the type, modes and
  // size move to the PLUSPTYPE fields, and CPM comes before PQUANT instead of after it.
  p.plus = (ptype & 7) == 7;
  if (!p.plus) {
    p.sf = ptype & 7;
    p.width = sizes[p.sf][0];
    p.height = sizes[p.sf][1];
    // Five bits: picture type, UMV, SAC, AP and PB-frames. The last is not kept, since the codec
    // refuses such pictures and no data image is compared for them.
    uint32_t q = b.get(5);
    p.type = q >> 4;
    p.modes[1] = q >> 3 & 1;
    p.modes[2] = q >> 2 & 1;
    p.modes[3] = q >> 1 & 1;
    p.PQUANT = b.get(5);
    // CPM, followed by a two-bit PSBI only when it is set.
    if (b.get(1)) b.get(2);
  } else {
    uint32_t ufep = b.get(3);
    // OPPTYPE is present only with UFEP 1. Otherwise the format, size and modes of the earlier
    // header stay in force, and the conditions on p.modes below rely on that.
    if (ufep == 1) {
      uint32_t opp = b.get(18);
      p.sf = opp >> 15;
      // Mode k is bit 14 - k of the 18-bit field: custom PCF at bit 14 down to MQ at bit 4, below
      // the three bits of source format.
      for (int k = 0; k < 11; k++) p.modes[k] = opp >> (14 - k) & 1;
      if (p.sf != 6) {
        p.width = sizes[p.sf][0];
        p.height = sizes[p.sf][1];
      }
    }
    // Nine bits: type in the top three, then RPR, RRU and RTYPE, with two zero bits and a one at
    // the end that are not checked here.
    uint32_t mpp = b.get(9);
    p.type = mpp >> 6;
    p.RPR = mpp >> 5 & 1;
    p.RRU = mpp >> 4 & 1;
    p.RTYPE = mpp >> 3 & 1;
    if (b.get(1)) b.get(2);
    if (ufep == 1 && p.sf == 6) {
      // CPFMT is PAR in 4 bits, width in 9, a one, and height in 9. Width is stored less one,
      // height is not: 43 gives 44 * 4 = 176, and 36 gives 144. A PAR of 15 is followed by 16 bits
      // of extended aspect ratio.
      uint32_t cpfmt = b.get(23);
      if (cpfmt >> 19 == 15) b.get(16);
      p.width = ((cpfmt >> 10 & 0x1FF) + 1) * 4;
      p.height = (cpfmt & 0x1FF) * 4;
    }
    // The clock code comes only with OPPTYPE, but the two extra bits of the temporal reference
    // come in each picture while the custom clock is on.
    if (ufep == 1 && p.modes[0]) b.get(8);
    if (p.modes[0]) b.get(2);
    // UUI is written 1 or 01, so a second bit is read only when the first is 0.
    if (ufep == 1 && p.modes[1] && !b.get(1)) b.get(1);
    if (ufep == 1 && p.modes[6]) b.get(2);
    if (ufep == 1 && p.modes[7]) b.get(3);
    if (p.modes[7] && b.get(1)) b.get(10);
    // The code 01 says that no back-channel message follows. A single 1 announces one, which the
    // codec refuses, so its bits are not read here.
    if (p.modes[7] && !b.get(1)) b.get(1);
    p.PQUANT = b.get(5);
  }
  while (b.get(1)) b.get(8);
  // Taken after the PEI loop, so that any PSUPP bytes and the closing zero count as header.
  p.headerBits = b.at - at * 8;
}

// Checks one data image against the parse of its picture.
void expectImage(const run_image_t& img, const picture_t& p, uint32_t counter) {
  // Partly covered macroblocks count as whole: 176 x 144 gives 11 x 9 = 99.
  uint32_t mbw = (p.width + 15) / 16, mbh = (p.height + 15) / 16;
  EXPECT_EQ(img.tag, "fwh263");
  struct {
    // Byte offset and size of a field in the data image, with the value it must hold. The pad is
    // what remains of the header after its whole bytes: a plain 50-bit header leaves 6 bytes out
    // of the input and has a pad of 2, so that the firmware starts at the first bit after the
    // header.
    uint32_t at;
    int bytes;
    uint32_t value;
    const char* name;
  } fields[] = {
      {2, 2, (uint32_t)(p.headerBits % 8), "pad"},
      {4, 4, counter, "counter"},
      {8, 4, mbw, "mb_width"},
      {12, 4, mbh, "mb_height"},
      {16, 4, mbw * mbh, "macroblocks"},
      {20, 1, p.type, "type"},
      {21, 1, p.TR, "TR"},
      {22, 1, p.PQUANT, "PQUANT"},
      {24, 4, 0, "TRB"},
      {28, 4, 0, "DBQUANT"},
      {32, 1, p.sf, "source format"},
      {33, 1, p.plus, "PLUSPTYPE"},
      {45, 1, p.RPR, "RPR"},
      {46, 1, p.RRU, "RRU"},
      {47, 1, p.RTYPE, "RTYPE"},
  };
  for (auto& f : fields) EXPECT_EQ(le(img.data, f.at, f.bytes), f.value) << f.name;
  for (int k = 0; k < 11; k++) EXPECT_EQ(img.data[34 + k], p.modes[k]) << "mode " << k;
  EXPECT_EQ(le(img.data, 48, 4) != 0, p.type == 1) << "reference of a P picture only";
}

// Clears the slice structured mode in every PLUSPTYPE header that carries
// OPPTYPE (bit 10 of OPPTYPE, 50 bits after the start code).
bytes_t withoutSliceStructure(bytes_t s) {
  // The argument is a copy, so the caller's stream stays as read.
  for (size_t at : psc_offsets(s)) {
    // Skips the 22 bits of start code and 8 of TR. PTYPE and UFEP take 11 more, so OPPTYPE begins
    // at bit 41 and its tenth bit is bit 50. Without this change the codec would refuse the
    // pictures that use the mode.
    bits_t b(s, at * 8 + 30);
    if ((b.get(8) & 7) == 7 && b.get(3) == 1) set_bit(s, at * 8 + 50, 0);
  }
  return s;
}

class Msmpeg4H263 : public kit_test::HostTest {};

TEST_F(Msmpeg4H263, RawStreamPicturesEndAtTheNextStartCode) {
  for (const char* file : {"h263.h263", "h263p.h263"}) {
    SCOPED_TRACE(file);
    // The codec is fed this changed stream and the parse below reads the same bytes, so both see
    // the mode cleared.
    bytes_t raw = withoutSliceStructure(read_file(data_path(file)));
    std::vector<size_t> at = psc_offsets(raw);
    ASSERT_EQ(at.size(), 25u);
    // Garbage before the first start code is skipped without a message.
    bytes_t input = {0x12, 0x34, 0x56};
    // The offsets in `at` refer to raw, without the three bytes of garbage; only lengths are
    // compared, so the shift does not matter.
    input.insert(input.end(), raw.begin(), raw.end());
    run_result_t r = play(options(VCODEC_H263, 0, 0, 1), {input});
    ASSERT_TRUE(r.opened);
    EXPECT_TRUE(kit_test::asserts().empty());
    ASSERT_EQ(r.images.size(), 25u);
    // Declared outside the loop because a later header may leave out its size and modes, which
    // then come from the picture before.
    picture_t p;
    for (size_t i = 0; i < at.size(); i++) {
      SCOPED_TRACE("picture " + std::to_string(i));
      parsePicture(raw, at[i], p);
      expectImage(r.images[i], p, (uint32_t)i);
      size_t end = i + 1 < at.size() ? at[i + 1] : raw.size();
      // The engine gets the bytes from the one in which the header ends up to the next start code,
      // or up to the end of the stream for the last picture.
      EXPECT_EQ(r.images[i].inputBits, 8 * (end - at[i] - p.headerBits / 8));
    }
    ASSERT_EQ(r.shown.size(), 25u);
    // Pictures 0, 12 and 24 must show 0x90 and the others 0x20; the mask also takes in
    // VS_NOT_RENDERED, which must be clear.
    for (uint32_t i = 0; i < 25; i++) EXPECT_EQ(r.shown[i].flags & (0xF0 | VS_NOT_RENDERED), i % 12 ? 0x20u : 0x90u);
  }
}

TEST_F(Msmpeg4H263, AviSamplesGoWholeToTheEngine) {
  std::vector<bytes_t> samples;
  for (auto& c : avi_frames(read_file(data_path("h263.avi")))) samples.push_back(c.bytes);
  ASSERT_EQ(samples.size(), 25u);
  run_result_t r = play(options(VCODEC_H263), samples);
  ASSERT_EQ(r.images.size(), 25u);
  picture_t p;
  for (size_t i = 0; i < samples.size(); i++) {
    SCOPED_TRACE("picture " + std::to_string(i));
    // One sample is one picture with its start code at byte 0, so the input runs to the end of the
    // sample and no search for a next start code is needed.
    parsePicture(samples[i], 0, p);
    expectImage(r.images[i], p, (uint32_t)i);
    EXPECT_EQ(r.images[i].inputBits, 8 * (samples[i].size() - p.headerBits / 8));
  }
  EXPECT_EQ(r.shown.size(), 25u);
}

// ---- Synthetic picture headers

constexpr uint32_t QCIF = 2;

struct header_t {
  uint32_t ptype = 0x80 | QCIF;                           // bit 1 set, source format in bits 6 to 8
  // Bit 4 is the type (0x10 makes a P picture), bit 2 SAC and bit 0 PB-frames.
  uint32_t ptype2 = 0;                                    // type, UMV, SAC, AP, PB (without PLUSPTYPE)
  std::vector<std::pair<uint32_t, int>> plus;             // the PLUSPTYPE fields as written
  std::vector<std::pair<uint32_t, int>> tail = {{0, 1}};  // PEI and PSUPP
};

bytes_t picture(const header_t& h, size_t payload = 64) {
  bitwriter_t w;
  // Sixteen zeros, a one and five zeros: in bytes 00 00 8x, with the top two bits of TR in the x.
  w.put(0x20, 22);
  w.put(7, 8);
  w.put(h.ptype, 8);
  if ((h.ptype & 7) != 7) w.put(h.ptype2, 5);
  for (auto& [v, n] : h.plus) w.put(v, n);
  w.put(10, 5);                         // PQUANT
  // A PLUSPTYPE header has its CPM among the plus fields instead, where the cases write it as {0,
  // 1} right after MPPTYPE.
  if ((h.ptype & 7) != 7) w.put(0, 1);  // CPM
  for (auto& [v, n] : h.tail) w.put(v, n);
  // 0x5A has no long run of zeros at any bit offset, so the payload can't be taken for a start
  // code when pictures are joined into a raw stream.
  bytes_t body(payload, 0x5A);
  w.bytes(body);
  return w.out;
}

// OPPTYPE with a source format and modes (bits 4 to 14 of the field, as
// numbered by H.263), bit 15 set.
uint32_t opptype(uint32_t sf, std::initializer_list<int> bits) {
  // Bit n of the field, counted from 1 at the top, has the value 1 << (18 - n), so the mandatory
  // one in bit 15 is 1 << 3. UMV is bit 5, slice structure 10 and reference picture selection 11.
  uint32_t v = sf << 15 | 1u << 3;
  for (int k : bits) v |= 1u << (18 - k);
  return v;
}
// The last of the nine bits must be 1; extra sets the flags between it and the type, such as 1 <<
// 5 for RPR.
uint32_t mpptype(uint32_t type, uint32_t extra = 0) { return type << 6 | extra | 1; }

header_t plus(std::vector<std::pair<uint32_t, int>> fields) {
  header_t h;
  h.ptype = 0x87;
  h.plus = std::move(fields);
  return h;
}

TEST_F(Msmpeg4H263, PictureLayerChecks) {
  struct case_t {
    const char* name;
    header_t header;
    // Compared whole, so the number and order of the error kinds count: two wrong bits in one
    // field raise two errors.
    std::vector<int> kinds;
    const char* message;  // "" none
    // A refused picture may still be handed on, marked as not rendered. In the cases with a bad
    // size, and with slice structure, nothing is handed on.
    size_t pictures;      // handed on
    bool reconstructed;
  };
  header_t pb, sac, bit2, sf0, sf6, sf5, pei;
  pb.ptype2 = 0x01;
  sac.ptype2 = 0x04;
  bit2.ptype |= 0x40;
  sf0.ptype = 0x80;
  sf6.ptype = 0x86;
  sf5.ptype = 0x85;
  // Two PSUPP bytes, each announced by a PEI of 1, then the closing 0: the codec has to skip them
  // to find the first macroblock.
  pei.tail = {{1, 1}, {0x55, 8}, {1, 1}, {0xAA, 8}, {0, 1}};
  const uint32_t cpfmtQcif = 2u << 19 | 43u << 10 | 1u << 9 | 36u;  // PAR 2, PWI 43, PHI 36
  const uint32_t cpfmtExtended = 15u << 19 | 43u << 10 | 1u << 9 | 36u;
  std::vector<case_t> cases = {
      {"baseline", header_t{}, {}, "", 1, true},
      {"PEI and PSUPP", pei, {}, "", 1, true},
      {"SAC", sac, {NotImpl}, "SAC bit not 0", 1, false},
      {"PB-frames", pb, {NotImpl, NotImpl, NotImpl}, "pb_frame_mode bit not 0", 1, false},
      {"PTYPE bit 2", bit2, {OutOfBounds}, "bit2 not 0", 1, false},
      {"source format 0", sf0, {BadGeometry}, "Bad picture size 0 x 0", 0, false},
      {"source format 6", sf6, {BadGeometry}, "Bad picture size 0 x 0", 0, false},
      {"16CIF", sf5, {BadGeometry}, "Bad picture size 1408 x 1152", 0, false},
      {"UFEP 1, QCIF", plus({{1, 3}, {opptype(QCIF, {}), 18}, {mpptype(0), 9}, {0, 1}}), {}, "", 1, true},
      {"custom QCIF", plus({{1, 3}, {opptype(6, {}), 18}, {mpptype(0), 9}, {0, 1}, {cpfmtQcif, 23}}), {}, "", 1, true},
      {"custom with EPAR",
       plus({{1, 3}, {opptype(6, {}), 18}, {mpptype(0), 9}, {0, 1}, {cpfmtExtended, 23}, {0x1234, 16}}),
       {},
       "",
       1,
       true},
      {"custom of no lines",
       plus({{1, 3}, {opptype(6, {}), 18}, {mpptype(0), 9}, {0, 1}, {43u << 10 | 1u << 9, 23}}),
       {BadGeometry},
       "Bad picture size 176 x 0",
       0,
       false},
      {"CPFMT bit 14",
       plus({{1, 3}, {opptype(6, {}), 18}, {mpptype(0), 9}, {0, 1}, {43u << 10 | 36u, 23}}),
       {OutOfBounds},
       "Bit not 1",
       1,
       false},
      {"reserved format 7",
       plus({{1, 3}, {opptype(7, {}), 18}, {mpptype(0), 9}, {0, 1}}),
       {BadGeometry},
       "Bad picture size 0 x 0",
       0,
       false},
      {"UFEP 2", plus({{2, 3}, {mpptype(0), 9}, {0, 1}}), {OutOfBounds}, "Bad UFEP 2", 1, false},
      {"UUI 01", plus({{1, 3}, {opptype(QCIF, {5}), 18}, {mpptype(0), 9}, {0, 1}, {1, 2}}), {}, "", 1, true},
      {"UUI 00",
       plus({{1, 3}, {opptype(QCIF, {5}), 18}, {mpptype(0), 9}, {0, 1}, {0, 2}}),
       {OutOfBounds},
       "invalid UUI 00",
       1,
       false},
      {"slice structured",
       plus({{1, 3}, {opptype(QCIF, {10}), 18}, {mpptype(0), 9}, {0, 1}, {0, 2}}),
       {NotImpl},
       "slice structured mode not impl",
       0,
       false},
      {"back-channel message",
       plus({{1, 3}, {opptype(QCIF, {11}), 18}, {mpptype(0), 9}, {0, 1}, {0, 3}, {0, 1}, {1, 1}}),
       {NotImpl},
       "not yet impl",
       1,
       false},
      {"no back-channel message",
       plus({{1, 3}, {opptype(QCIF, {11}), 18}, {mpptype(0), 9}, {0, 1}, {0, 3}, {0, 1}, {1, 2}}),
       {},
       "",
       1,
       true},
      {"RPR",
       plus({{1, 3}, {opptype(QCIF, {}), 18}, {mpptype(0, 1u << 5), 9}, {0, 1}}),
       {NotImpl},
       "not yet impl",
       1,
       false},
      {"OPPTYPE bit 15",
       plus({{1, 3}, {opptype(QCIF, {}) & ~8u, 18}, {mpptype(0), 9}, {0, 1}}),
       {OutOfBounds},
       "Bit not 1",
       1,
       false},
      {"OPPTYPE bits 16 to 18",
       plus({{1, 3}, {opptype(QCIF, {}) | 5u, 18}, {mpptype(0), 9}, {0, 1}}),
       {OutOfBounds, OutOfBounds},
       "Bit not 0",
       1,
       false},
      {"MPPTYPE bit 9",
       plus({{1, 3}, {opptype(QCIF, {}), 18}, {mpptype(0) & ~1u, 9}, {0, 1}}),
       {OutOfBounds},
       "bit is not 1",
       1,
       false},
      {"MPPTYPE bits 7 and 8",
       plus({{1, 3}, {opptype(QCIF, {}), 18}, {mpptype(0) | 6u, 9}, {0, 1}}),
       {OutOfBounds, OutOfBounds},
       "bit is not 0",
       1,
       false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The error list and the debug text would otherwise carry over from the case before.
    kit_test::reset_asserts();
    debug.clear();
    bytes_t s = picture(c.header);
    run_result_t r = play(options(VCODEC_H263), {s});
    ASSERT_TRUE(r.opened);
    EXPECT_EQ(kit_test::asserts(), c.kinds);
    if (*c.message) {
      EXPECT_TRUE(debug.contains(std::string(">") + c.message) || debug.contains(c.message));
    }
    ASSERT_EQ(r.shown.size(), c.pictures);
    if (c.pictures) {
      EXPECT_EQ((r.shown[0].flags & VS_NOT_RENDERED) == 0, c.reconstructed);
    }
    // A refused header must not start an engine run, even when its picture is handed on.
    EXPECT_EQ(r.images.size(), c.reconstructed ? 1u : 0u);
    if (c.reconstructed) {
      picture_t p;
      parsePicture(s, 0, p);
      if (p.width == 0) p.width = 176, p.height = 144;  // the configured size holds
      expectImage(r.images[0], p, 0);
    }
  }
}

TEST_F(Msmpeg4H263, FirstPictureWithoutReferenceAndNewSizes) {
  header_t inter;
  inter.ptype2 = 0x10;
  header_t cif, cifInter;
  cif.ptype = cifInter.ptype = 0x80 | 3;
  cifInter.ptype2 = 0x10;
  // P (no reference: dropped), I, P, then CIF pictures: a new pool, and back.
  std::vector<bytes_t> s = {picture(inter),    picture(header_t{}), picture(inter), picture(cif),
                            picture(cifInter), picture(header_t{}), picture(inter)};
  // Without a container size, and with the QCIF size from the container.
  for (uint32_t width : {0u, 176u}) {
    SCOPED_TRACE(width);
    kit_test::reset_asserts();
    run_result_t r = play(options(VCODEC_H263, width, width ? 144 : 0), s);
    EXPECT_TRUE(kit_test::asserts().empty());
    ASSERT_EQ(r.shown.size(), 7u);
    // The dropped picture is still handed on with its P flag, but has no data image: seven
    // pictures are shown and six images recorded.
    EXPECT_EQ(r.shown[0].flags & (VS_DROPPED | VS_P_PICTURE), VS_DROPPED | VS_P_PICTURE);
    for (int i = 1; i < 7; i++) EXPECT_EQ(r.shown[i].flags & VS_NOT_RENDERED, 0u) << i;
    ASSERT_EQ(r.images.size(), 6u);
    // Because of that, image 2 belongs to the fourth sample, the first CIF picture: 352 / 16 = 22
    // and 288 / 16 = 18. Image 5 is the last sample, back at 176 / 16 = 11.
    EXPECT_EQ(le(r.images[2].data, 8, 4), 22u);
    EXPECT_EQ(le(r.images[2].data, 12, 4), 18u);
    EXPECT_EQ(le(r.images[5].data, 8, 4), 11u);
  }
}

TEST_F(Msmpeg4H263, FlushWhileWaitingForTheNextSample) {
  header_t inter;
  inter.ptype2 = 0x10;
  run_options_t opt = options(VCODEC_H263);
  opt.flushAfter = 2;
  // The level is global, so it is put back after the run for the tests that follow.
  uint8_t level = logLevel[LOG_VDEC];
  logLevel[LOG_VDEC] = LOG_INFO;  // the flush line's level
  run_result_t r =
      play(opt, {picture(header_t{}), picture(inter), picture(inter), picture(header_t{}), picture(inter)});
  logLevel[LOG_VDEC] = level;
  EXPECT_TRUE(debug.contains("H263 flush"));
  EXPECT_TRUE(kit_test::asserts().empty());
  // The P picture after the flush has no reference; decoding starts again
  // at the I picture.
  ASSERT_GE(r.shown.size(), 3u);
  // Counting from the end makes the checks independent of how many pictures were handed on before
  // the flush.
  size_t n = r.shown.size();
  EXPECT_NE(r.shown[n - 3].flags & VS_DROPPED, 0u);
  EXPECT_EQ(r.shown[n - 2].flags & VS_NOT_RENDERED, 0u);
  EXPECT_EQ(r.shown[n - 1].flags & VS_NOT_RENDERED, 0u);
}

TEST_F(Msmpeg4H263, RawPictureBeyondItsInputFifoIsRefused) {
  // 99 macroblocks: 38016 bytes of input FIFO; the next picture decodes.
  bytes_t stream = picture(header_t{}, 40000);
  bytes_t next = picture(header_t{}, 100);
  stream.insert(stream.end(), next.begin(), next.end());
  run_result_t r = play(options(VCODEC_H263, 0, 0, 1), {stream});
  EXPECT_EQ(kit_test::asserts(), std::vector<int>{UnsupportedMedia});
  ASSERT_EQ(r.shown.size(), 2u);
  // The refused picture keeps its place in the output, marked as skipped, ahead of the good one.
  EXPECT_NE(r.shown[0].flags & VS_MPE_SKIPPED, 0u);
  EXPECT_EQ(r.shown[1].flags & VS_NOT_RENDERED, 0u);
}

}  // namespace

namespace {

// Random samples (and a random stream) never crash, hang or read outside
// their data: every refusal is one of the parsers' kinds.
TEST_F(Msmpeg4H263, RandomInputIsRefusedSafely) {
  // A fixed seed gives the same samples on each run, so a failure can be repeated.
  uint32_t seed = 12345;
  auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    // The low bits of such a generator repeat after few steps (bit 0 simply alternates), so the
    // lowest eight are thrown away.
    return seed >> 8;
  };
  auto randomSample = [&](bool withPsc) {
    bytes_t s(next() % 3000);
    for (auto& b : s) b = (uint8_t)next();
    // A length of 0 to 2 is possible and leaves no room for the start code; such samples go in as
    // they are.
    if (withPsc && s.size() >= 3) {
      s[0] = s[1] = 0;
      // Forces the 22 bits of the start code and keeps two random bits, which belong to TR, so the
      // parser gets past the first check and into the random header.
      s[2] = (uint8_t)(0x80 | (s[2] & 3));
    }
    return s;
  };
  const std::vector<int> allowed = {OutOfBounds, NotImpl, BadStartCode, BadGeometry};
  size_t refusals = 0;
  for (uint32_t type : {VCODEC_MSMPEG4V1, VCODEC_MSMPEG4V2, VCODEC_MSMPEG4V3, VCODEC_WMV7, VCODEC_H263}) {
    for (uint32_t streaming : {0u, 1u}) {
      // Raw streams are tried for H.263 alone; the other types run once, sample by sample.
      if (streaming && type != VCODEC_H263) continue;
      SCOPED_TRACE(std::to_string(type) + (streaming ? " streaming" : ""));
      kit_test::reset_asserts();
      std::vector<bytes_t> samples;
      // For H.263 every fourth sample keeps its random start, so missing start codes are tried as
      // well.
      for (int i = 0; i < 40; i++) samples.push_back(randomSample(type == VCODEC_H263 && i % 4 != 3));
      run_result_t r = play(options(type, 176, 144, streaming), samples);
      ASSERT_TRUE(r.opened);
      for (int kind : kit_test::asserts())
        EXPECT_NE(std::find(allowed.begin(), allowed.end(), kind), allowed.end()) << kind;
      // The list is reset for each run, so adding its size here counts no error twice.
      refusals += kit_test::asserts().size();
    }
  }
  EXPECT_GT(refusals, 40u);  // version 1 alone refuses every random sample
}

}  // namespace
