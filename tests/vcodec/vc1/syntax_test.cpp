// The VC-1 header syntax without the engine: bitplanes in every mode and
// their edge cases, the element readers, STRUCT_C and start-code codec data
// through the open entries, the sequence layer, user data and the log zones.
#include <cstring>
#include <memory>
#include <string>

#include "testhost.h"
#include "vcodec/vc1/vc1.h"

namespace {

// Bits from a string of '0' and '1' (other characters are spacing), padded
// with zeros to a whole byte.
std::vector<uint8_t> bits(const std::string& s) {
  std::vector<uint8_t> out;
  int n = 0;
  for (char ch : s) {
    if (ch != '0' && ch != '1') continue;
    if (n % 8 == 0) out.push_back(0);
    if (ch == '1') out.back() |= (uint8_t)(0x80 >> (n % 8));
    n++;
  }
  return out;
}

class Vc1Syntax : public kit_test::HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    memset(&vcodecConfig, 0, sizeof vcodecConfig);
    ctx.reset(new vc1_context_t());
    c = ctx.get();
  }
  void feed(const std::vector<uint8_t>& bytes) {
    data = bytes;
    bitstreamInitBuffer(&vcodecBitstream, data.data(), (uint32_t)data.size());
  }
  void feed(const std::string& s) { feed(bits(s)); }
  // Bits consumed so far.
  int64_t consumed() { return 8 * (int64_t)data.size() - bsBitsLeftInNode(&vcodecBitstream); }
  // The plane as rows of '0'/'1'.
  std::string plane(const vc1_bitplane_t& bp) {
    std::string s;
    for (int r = 0; r < vc1_bitplane_rows(c); r++) {
      if (r) s += '/';
      for (int x = 0; x < c->mb_width; x++) s += (char)('0' + bp.plane[r * c->mb_width + x]);
    }
    return s;
  }

  std::unique_ptr<vc1_context_t> ctx;
  vc1_context_t* c = nullptr;
  std::vector<uint8_t> data;
};

TEST_F(Vc1Syntax, BitplaneModes) {
  struct Case {
    const char* name;
    int width, height;
    const char* bits;
    const char* plane;
    int imode;
    int used;  // bits read
  };
  const Case cases[] = {
      {"INVERT 1, Row-skip, every row skipped: ones", 3, 2, "1 010 0 0", "111/111", VC1_ROWSKIP, 6},
      {"Row-skip: a coded row", 3, 2, "0 010 1 101 0", "101/000", VC1_ROWSKIP, 9},
      {"Col-skip: a coded column", 2, 3, "0 011 0 1 110", "01/01/00", VC1_COLSKIP, 9},
      {"3x3 Norm-6: 3-wide tiles from row 1, then row 0", 3, 3, "0 11 0010 1 101", "101/100/000", VC1_NORM6, 11},
      {"2 wide, 3 high: one tall tile, no leftovers", 2, 3, "0 11 000111", "11/11/11", VC1_NORM6, 9},
      {"5 wide, 3 high: column 0 by Col-skip", 5, 3, "0 11 1 1 1 101", "10000/00000/10000", VC1_NORM6, 9},
      {"Norm-2 over 5: one bit, then two pairs", 5, 1, "0 10 1 11 100", "11110", VC1_NORM2, 9},
      {"Diff-2, INVERT 1, no differences: ones", 2, 2, "1 001 0 0", "11/11", VC1_DIFF2, 6},
      {"Diff-6, INVERT 0, one difference spreads", 3, 2, "0 0001 0010", "111/111", VC1_DIFF6, 9},
      {"Norm-6, two-flag tile", 3, 2, "0 11 00000000", "110/000", VC1_NORM6, 11},
      {"Norm-6, three-flag tile", 3, 2, "0 11 00010 00111", "111/000", VC1_NORM6, 13},
      {"Norm-6, three-flag tile, two low flags and flag 5", 3, 2, "0 11 00010 00011", "110/001", VC1_NORM6, 13},
      {"Norm-6, four-flag tile", 3, 2, "0 11 000110000 0000", "001/111", VC1_NORM6, 16},
      {"Norm-6, five-flag tile", 3, 2, "0 11 000110 010", "011/111", VC1_NORM6, 12},
      {"Norm-6, one-flag tile: flag 5", 3, 2, "0 11 0111", "000/001", VC1_NORM6, 7},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    c->width = 16 * k.width;
    c->height = 16 * k.height;
    c->mb_width = k.width;
    c->mb_height = k.height;
    c->FCM = VC1_PROGRESSIVE;
    vc1_bitplane_t bp{};
    feed(k.bits);
    bitplane_coding_syntax(c, &bp);
    EXPECT_EQ(plane(bp), k.plane);
    EXPECT_EQ(bp.IMODE, k.imode);
    EXPECT_EQ(bp.coded, 1);
    EXPECT_EQ(consumed(), k.used);
  }
}

TEST_F(Vc1Syntax, TileCodesThatBeginNoCodeGiveZero) {
  struct Case {
    const char* bits;
    int used;
  };
  // 00001111 consumes nothing; the others stop after the lookup that fails.
  for (Case k : {Case{"00001111 1", 0}, Case{"00010 00000", 10}, Case{"00010 11111", 10}, Case{"000110 001", 9},
                 Case{"000110000 1111", 13}}) {
    SCOPED_TRACE(k.bits);
    feed(k.bits);
    EXPECT_EQ(vc1_norm6_code(), 0);
    EXPECT_EQ(consumed(), k.used);
  }
}

TEST_F(Vc1Syntax, RawPlaneIsOnlyNoted) {
  c->mb_width = c->mb_height = 2;
  vc1_bitplane_t bp{};
  bp.plane[0] = 1;
  feed("1 0000 1111");
  bitplane_coding_syntax(c, &bp);
  EXPECT_EQ(bp.IMODE, VC1_RAW);
  EXPECT_EQ(bp.coded, 0);
  EXPECT_EQ(bp.INVERT, 1);
  EXPECT_EQ(plane(bp), "10/00") << "untouched";
  EXPECT_EQ(consumed(), 5);
}

TEST_F(Vc1Syntax, FieldPlanesCoverHalfTheRows) {
  c->mb_width = 2;
  c->mb_height = 5;
  c->FCM = VC1_FIELD_INTERLACE;
  vc1_bitplane_t bp{};
  feed("1 010 0 0");  // two rows, both skipped, inverted
  bitplane_coding_syntax(c, &bp);
  EXPECT_EQ(plane(bp), "11/11");
  EXPECT_EQ(bp.plane[4], 0) << "nothing below the field's rows";
}

TEST_F(Vc1Syntax, PlanesOfOversizedPicturesStayInBounds) {
  // 80 x 60 macroblocks: 4800 flags for a plane of 3600 bytes.
  c->mb_width = 80;
  c->mb_height = 60;
  struct Two {
    vc1_bitplane_t plane, after;
  };
  auto two = std::make_unique<Two>();
  for (const char* mode : {"1 010", "1 011", "1 10", "1 11", "0 001", "0 0001"}) {
    SCOPED_TRACE(mode);
    memset(two.get(), 0, sizeof *two);
    std::string s = mode;
    for (int i = 0; i < 6000; i++) s += "1";
    feed(s);
    bitplane_coding_syntax(c, &two->plane);
    for (uint8_t b : two->after.plane) ASSERT_EQ(b, 0);
  }
}

TEST_F(Vc1Syntax, PackedPlanes) {
  vc1_bitplane_t bp{};
  for (int k : {0, 5, 15, 16, 20}) bp.plane[k] = 1;
  uint8_t out[8] = {};
  EXPECT_EQ(vc1_pack_bitplane(&bp, 21, out), 4u) << "one halfword, then one with the rest";
  EXPECT_EQ(out[0] | out[1] << 8, (1 << 0) | (1 << 5) | (1 << 15));
  EXPECT_EQ(out[2] | out[3] << 8, (1 << 0) | (1 << 4));
  EXPECT_EQ(vc1_pack_bitplane(&bp, 16, out), 4u) << "the halfword after a full one is 0";
  EXPECT_EQ(out[2] | out[3] << 8, 0);
}

TEST_F(Vc1Syntax, Quantizers) {
  struct Case {
    int quantizer, pqindex, pquant, nonuniform;
  };
  for (Case k : {Case{0, 9, 6, 1},
                 {0, 29, 27, 1},
                 {0, 31, 31, 1},
                 {0, 8, 8, 0},
                 {0, 0, 0, 0},
                 {3, 17, 17, 0},
                 {2, 4, 4, 1},
                 {1, 12, 12, 0}}) {
    c->QUANTIZER = (uint8_t)k.quantizer;
    c->PQINDEX = (uint8_t)k.pqindex;
    vc1_set_pquant(c);
    EXPECT_EQ(c->PQUANT, k.pquant) << k.quantizer << "/" << k.pqindex;
    EXPECT_EQ(c->nonuniform_quant, k.nonuniform) << k.quantizer << "/" << k.pqindex;
  }
}

TEST_F(Vc1Syntax, Bfraction) {
  struct Case {
    const char* bits;
    int num, den, ptype, position;
  };
  for (Case k : {Case{"000", 1, 2, VC1_B, 1},
                 {"110", 2, 5, VC1_B, 7},
                 {"1110000", 3, 5, VC1_B, 8},
                 {"1111010", 1, 8, VC1_B, 18},
                 {"1111011", 3, 8, VC1_B, 19},
                 {"1111101", 7, 8, VC1_B, 21},
                 {"1111111", 0, 0, VC1_BI, 24}}) {
    SCOPED_TRACE(k.bits);
    c->PTYPE = VC1_B;
    feed(k.bits);
    EXPECT_EQ(vc1_read_BFRACTION(c), k.position);
    EXPECT_EQ(c->bfraction_num, k.num);
    EXPECT_EQ(c->bfraction_den, k.den);
    EXPECT_EQ(c->PTYPE, k.ptype);
    EXPECT_EQ(c->resync, 0);
  }
  // The reserved code has no fraction: the picture cannot be decoded.
  feed("1111110");
  vc1_read_BFRACTION(c);
  EXPECT_EQ(c->resync, 1);
  EXPECT_EQ(kit_test::assert_count(OutOfBounds), 1);
}

TEST_F(Vc1Syntax, Refdist) {
  for (auto [s, v] : {std::pair{"00", 0}, {"10", 2}, {"110", 3}, {"1110", 4}, {"1111111111111110", 17 - 1}}) {
    feed(s);
    EXPECT_EQ(vc1_read_REFDIST(c), v) << s;
    EXPECT_EQ(c->resync, 0) << s;
  }
  // Beyond 16 the count stops and the picture is given up.
  feed(std::string(40, '1'));
  EXPECT_EQ(vc1_read_REFDIST(c), 17);
  EXPECT_EQ(c->resync, 1);
}

TEST_F(Vc1Syntax, MotionVectorModes) {
  struct Case {
    int ptype, fcm, pquant;
    const char* bits;
    int mode, intensity;
  };
  for (Case k : {Case{VC1_P, 1, 13, "1", 5, 0},
                 {VC1_P, 1, 12, "1", 4, 0},
                 {VC1_P, 1, 12, "0001", 2, 1},
                 {VC1_P, 1, 13, "0001", 2, 1},
                 {VC1_P, 1, 12, "0000", 5, 0},
                 {VC1_P, 1, 13, "0000", 1, 0},
                 {VC1_B, 3, 13, "000", 1, 0},
                 {VC1_B, 3, 12, "01", 1, 0},
                 {VC1_B, 1, 5, "0", 5, 0},
                 {VC1_B, 1, 5, "1", 4, 0}}) {
    SCOPED_TRACE(k.bits);
    c->PTYPE = k.ptype;
    c->FCM = k.fcm;
    c->PQUANT = k.pquant;
    c->intensity_comp = 1;
    feed(k.bits);
    EXPECT_EQ(vc1_read_MVMODE(c), k.mode);
    EXPECT_EQ(c->intensity_comp, k.intensity);
  }
}

TEST_F(Vc1Syntax, InterlacedFramePIntensityCompensation) {
  // RNDCTRL, UVSAMP, PQINDEX 9, 4MVSWITCH 0, INTCOMP, [LUMSCALE, LUMSHIFT],
  // SKIPMB raw, MBMODETAB, IMVTAB, ICBPTAB, 2MVBPTAB, TRANSACFRM, TRANSDCTAB.
  c->FCM = VC1_FRAME_INTERLACE;
  c->PTYPE = VC1_P;
  c->mb_width = c->mb_height = 2;
  feed("0 0 01001 0 1 101010 000111 0 0000 00 00 000 00 0 0 1");
  P_INTERLACED_FRAME_PICTURE(c);
  EXPECT_EQ(c->intensity_comp, 1) << "the forward reference gets an intensity-compensated copy";
  EXPECT_EQ(c->LUMSCALE, 42);
  EXPECT_EQ(c->LUMSHIFT, 7);
  EXPECT_EQ(consumed(), 37);
  c->intensity_comp = 0;
  feed("0 0 01001 0 0 0 0000 00 00 000 00 0 0 1");
  P_INTERLACED_FRAME_PICTURE(c);
  EXPECT_EQ(c->intensity_comp, 0);
  EXPECT_EQ(consumed(), 25);
}

TEST_F(Vc1Syntax, Vopdquant) {
  // DQUANT 1, DQUANTFRM 1, DQPROFILE 3 (all macroblocks), DQBILEVEL 0: no PQDIFF.
  c->DQUANT = 1;
  feed("1 11 0 111");
  VOPDQUANT(c);
  EXPECT_EQ(c->dquant_active, 1);
  EXPECT_EQ(c->DQPROFILE, 3);
  EXPECT_EQ(consumed(), 4);
  // DQBILEVEL 1: PQDIFF 7, then ABSPQ.
  feed("1 11 1 111 10101");
  VOPDQUANT(c);
  EXPECT_EQ(c->PQDIFF, 7);
  EXPECT_EQ(c->ABSPQ, 21);
  // DQUANT 2: PQDIFF only.
  c->DQUANT = 2;
  c->DQUANTFRM = 0;
  feed("011 11111");
  VOPDQUANT(c);
  EXPECT_EQ(c->dquant_active, 1);
  EXPECT_EQ(c->PQDIFF, 3);
  EXPECT_EQ(consumed(), 3);
  EXPECT_EQ(c->DQUANTFRM, 0) << "not read";
}

TEST_F(Vc1Syntax, StructCOpens) {
  // PROFILE 8 (complex) is main; every element lands in its field.
  //        PROF FRM BITRT L R3 M R4 F E DQ V R5 O S R MAX Q  F R6
  feed(bits("1000 011 11111 1 0  1 1  1 0 10 1 0  1 0 1 001 01 0 1"));
  EXPECT_EQ(wmv9_open(c, data.data(), 4, &wmv9_codec), 1);
  EXPECT_EQ(c->wmv9_mode, 1);
  EXPECT_EQ(c->PROFILE, 1);
  EXPECT_EQ(c->LOOPFILTER, 1);
  EXPECT_EQ(c->MULTIRES, 1);
  EXPECT_EQ(c->FASTUVMC, 1);
  EXPECT_EQ(c->DQUANT, 2);
  EXPECT_EQ(c->OVERLAP, 1);
  EXPECT_EQ(c->RANGERED, 1);
  EXPECT_EQ(c->MAXBFRAMES, 1);
  EXPECT_EQ(c->QUANTIZER, 1);
  EXPECT_EQ(c->Reserved6, 1);
  EXPECT_TRUE(kit_test::asserts().empty());

  // Reserved3 set: OutOfBounds, and the stream still opens; Reserved6 0 warns.
  SetUp();
  feed(bits("0100 011 11111 1 1  0 1  1 0 00 1 0  0 0 0 000 00 0 0"));
  EXPECT_EQ(wmv9_open(c, data.data(), 4, &wmv9_codec), 1);
  EXPECT_EQ(c->PROFILE, 1);
  EXPECT_EQ(kit_test::assert_count(OutOfBounds), 1);
  EXPECT_TRUE(debug.contains("Reserved3 not 0"));
  EXPECT_TRUE(debug.contains("WARNING: WMV3 codec may not be fully supported"));

  // PROFILE 12 switches a WMV9 stream to the advanced path.
  SetUp();
  feed(bits("1100 0000 00000000 00000000 0000"));
  wmv9_open(c, data.data(), 4, &wmv9_codec);
  EXPECT_EQ(c->wmv9_mode, 0);
  EXPECT_EQ(c->PROFILE, 3);

  // No codec data: the configured size and the entry's mode.
  SetUp();
  vcodecConfig.width = 320;
  vcodecConfig.height = 240;
  feed(std::vector<uint8_t>{});
  EXPECT_EQ(vc1_open(c, nullptr, 0, &vc1_codec), 1);
  EXPECT_EQ(c->wmv9_mode, 0);
  EXPECT_EQ(c->width, 320);
  EXPECT_EQ(c->ASPECT_RATIO, 1);
  SetUp();
  EXPECT_EQ(wmv9_open(c, nullptr, 0, &wmv9_codec), 1);
  EXPECT_EQ(c->wmv9_mode, 1);
}

// A sequence header of 1920x1080, display extension, entry point, as codec data.
TEST_F(Vc1Syntax, StartCodeCodecData) {
  std::vector<uint8_t> cd = {0, 0, 1, 0x0F};
  std::vector<uint8_t> body =
      bits("11 011 01 011 11111 0 001110111111 001000011011 0 1 0 0 1 0 0 0 1");  // no display ext, HRD 0, stop
  cd.insert(cd.end(), body.begin(), body.end());
  std::vector<uint8_t> entry = {0, 0, 1, 0x0E};
  std::vector<uint8_t> eb = bits("0 1 1 1 1 1 0 01 1 1 10 0 0 0 1");  // ... CODED_SIZE 0, RANGE flags 0, stop
  entry.insert(entry.end(), eb.begin(), eb.end());
  cd.insert(cd.end(), entry.begin(), entry.end());
  feed(cd);
  EXPECT_EQ(wmv9_open(c, data.data(), (uint32_t)data.size(), &wmv9_codec), 1);
  EXPECT_EQ(c->wmv9_mode, 0) << "start codes whatever the codec type";
  EXPECT_EQ(c->width, 1920);
  EXPECT_EQ(c->height, 1080);
  EXPECT_EQ(c->INTERLACE, 1);
  EXPECT_EQ(c->PANSCAN_FLAG, 1);
  EXPECT_EQ(c->DQUANT, 1);
  EXPECT_EQ(c->QUANTIZER, 2);
  EXPECT_TRUE(kit_test::asserts().empty()) << "stop bits in place";
}

TEST_F(Vc1Syntax, EntryPointCodedSize) {
  c->MAX_CODED_WIDTH = 87;  // 176x144
  c->MAX_CODED_HEIGHT = 71;
  struct Case {
    const char* size;  // CODED_SIZE_FLAG and the sizes
    int width, height;
  };
  for (Case k : {Case{"1 000000101111 000000011111", 96, 64},
                 {"0", 176, 144},
                 {"1 000001100100 000000011111", 176, 144}}) {  // wider than the maximum: ignored
    SCOPED_TRACE(k.size);
    feed(std::string("0 1 0 0 0 0 0 00 0 0 00 ") + k.size + " 0 0");
    ENTRYPOINT_LAYER(c);
    EXPECT_EQ(c->width, k.width);
    EXPECT_EQ(c->height, k.height);
  }
}

TEST_F(Vc1Syntax, SequenceLayerDisplaySizeAndFlush) {
  // 959 x 539, DISPLAY_EXT 1 with 1279 x 719, aspect 15 (4:3), frame rate ind 1.
  feed(
      bits("11 011 01 011 11111 0 001110111111 001000011011 0 0 0 0 1 0 1"
           " 00010011111111 00001011001111 1 1111 00000100 00000011 1 1 0000000000000011 0 0"));
  SEQUENCE_LAYER(c);
  EXPECT_EQ(c->width, 1920);
  EXPECT_EQ(c->height, 1080);
  EXPECT_EQ(c->DISP_HORIZ_SIZE, 1280);
  EXPECT_EQ(c->DISP_VERT_SIZE, 720);
  EXPECT_EQ(c->ASPECT_HORIZ_SIZE, 4);
  EXPECT_EQ(c->ASPECT_VERT_SIZE, 3);
  EXPECT_EQ(c->FRAMERATEEXP, 3);
  // With a flush pending nothing is read.
  SetUp();
  c->flush_request = 1;
  feed(bits("11 011 01 011 11111 0 001110111111 001000011011"));
  SEQUENCE_LAYER(c);
  EXPECT_EQ(c->width, 0);
  EXPECT_EQ(consumed(), 0);
}

TEST_F(Vc1Syntax, UserDataStopsAtTheFlushingByteOrTheEnd) {
  feed(std::vector<uint8_t>{0x41, 0x42, 0x43, 0x80});
  User_data_parameters(c);
  EXPECT_EQ(consumed(), 24) << "on the flushing byte";
  // No flushing byte: the pass ends with the data.
  feed(std::vector<uint8_t>{0x41, 0x42, 0x43, 0x44});
  User_data_parameters(c);
  EXPECT_EQ(consumed(), 32);
  // 0x80 followed by a non-zero bit within 23 is payload.
  feed(std::vector<uint8_t>{0x80, 0x00, 0x01, 0x00, 0x80});
  User_data_parameters(c);
  EXPECT_EQ(consumed(), 32);
}

// With no free picture record the picture has nowhere to go: OutOfPictures,
// and the frame layer passes over the rest of its unit.
TEST_F(Vc1Syntax, OutOfPicturesDropsToTheEndOfTheUnit) {
  c->width = 176;
  c->height = 144;
  c->pool_mb_width = 11;
  c->pool_mb_height = 9;  // the pools fit: none are made here
  c->free_pictures = nullptr;
  // I picture: PTYPE 110, RNDCTRL, PQINDEX 9 (no HALFQP), ACPRED raw,
  // TRANSACFRM 0, TRANSACFRM2 0, TRANSDCTAB 0; then macroblock bytes.
  std::vector<uint8_t> frame = bits("110 0 01001 0 0000 0 0 0");
  for (int i = 0; i < 40; i++) frame.push_back((uint8_t)(0x5A + i));
  feed(frame);
  ADVANCED_FRAME_LAYER(c, 0);
  EXPECT_EQ(kit_test::assert_count(OutOfPictures), 1);
  EXPECT_TRUE(debug.contains("Out of Pictures!"));
  EXPECT_EQ(c->current_picture, nullptr);
  EXPECT_EQ(c->drop_picture, 1);
  EXPECT_LT(bsBitsLeftInNode(&vcodecBitstream), 8) << "the unit is passed over";
}

TEST_F(Vc1Syntax, LogZones) {
  EXPECT_EQ(vc1_log_zone("bitplane_coding_syntax"), 3);
  EXPECT_EQ(vc1_log_zone("block"), 5);
  EXPECT_EQ(vc1_log_zone("STRUCT_C"), 32);
  EXPECT_EQ(vc1_log_zone("SLICE_ADV"), 26);
  EXPECT_EQ(vc1_log_zone("nothing"), 0);
  EXPECT_EQ(vc1_log_zone(nullptr), 0);
}

TEST_F(Vc1Syntax, RecordsAnnounceTheContext) {
  EXPECT_STREQ(wmv9_codec.name, "wmv9");
  EXPECT_STREQ(vc1_codec.name, "vc1");
  EXPECT_EQ(wmv9_codec.type, 8u);
  EXPECT_EQ(vc1_codec.type, 9u);
  EXPECT_GE(vc1_codec.contextSize, 28580u);
  EXPECT_GE(vc1_codec.contextSize, sizeof(vc1_context_t));
  EXPECT_EQ(wmv9_codec.run, vc1_codec.run);
  EXPECT_EQ(wmv9_codec.flush, vc1_codec.flush);
}

}  // namespace
