// The MPEG-4 header parsers on written streams, without the engine: layer
// header fields and their bit positions, the dispatcher, stuffing, user
// data, group of VOP, the VOP time and the B-VOP words, and the codec data
// parsed by the open entry (also on random bytes).
#include <cstring>
#include <memory>
#include <random>

#include "m4stream.h"
#include "testhost.h"
#include "vcodec/mpeg4/mpeg4.h"

namespace {

// Runs the MPEG-4 header parsers directly on streams written bit by bit, then checks the fields in
// the context, the asserts raised and the number of bits left unread. feed() points the global
// reader vcodecBitstream, which the parsers share, at a copy held by the fixture; the parser is
// then called with c. The tests of mpeg4_open point the reader at their own vectors or give no
// data at all. SetUp runs once per test, so loops over cases reset the context, the recorded
// asserts or the log themselves where a check depends on them.
class Mpeg4Parse : public kit_test::HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    // The configuration is global, so a size set by one test would otherwise still be there when
    // the next one opens the codec.
    memset(&vcodecConfig, 0, sizeof vcodecConfig);
    ctx = std::make_unique<mpeg4_ctx_t>();
    c = ctx.get();
  }
  // Points the codec's reader at a copy of the bytes, as one sample.
  void feed(const std::vector<uint8_t>& bytes) {
    // The copy is a member so that it outlives a temporary argument while the parser reads it.
    // Assigning may move the storage, so the reader has to be set up again after it.
    data = bytes;
    bitstreamInitBuffer(&vcodecBitstream, data.data(), (uint32_t)data.size());
  }
  void feed(const m4::Bits& b) { feed(b.data()); }
  // Bytes still to be read.
  int64_t bits_left() { return bsBitsLeftInNode(&vcodecBitstream); }

  std::unique_ptr<mpeg4_ctx_t> ctx;
  mpeg4_ctx_t* c = nullptr;
  std::vector<uint8_t> data;
};

// ---- Video object layer header

TEST_F(Mpeg4Parse, LayerFieldsLandWhereTheSyntaxPutsThem) {
  struct Case {
    const char* name;
    m4::Layer layer;
    // A plain function pointer, so the checks can capture nothing and get the context as their
    // argument.
    void (*check)(const mpeg4_ctx_t*);
  };
  std::vector<Case> cases = {
      {"version 1: one-bit sprite_enable, no quarter_sample", m4::Layer{},
       [](const mpeg4_ctx_t* c) {
         EXPECT_EQ(c->video_object_layer_verid, 1);
         EXPECT_EQ(c->video_object_layer_width, 176);
         EXPECT_EQ(c->video_object_layer_height, 144);
         EXPECT_EQ(c->quarter_sample, 0);
         // 25 needs 5 bits, as 16 < 25 <= 32.
         EXPECT_EQ(c->vop_time_increment_resolution_bits, 5u);
       }},
      {"version 2 with quarter-pel and interlacing",
       [] {
         m4::Layer l;
         l.verid = 2;
         l.quarterSample = 1;
         l.interlaced = 1;
         // data_partitioned stands behind the two-bit sprite_enable and quarter_sample, and the
         // writer puts a 0 after it. A parser that read one bit too many before it would find that
         // 0 instead of the 1.
         l.dataPartitioned = 1;
         return l;
       }(),
       [](const mpeg4_ctx_t* c) {
         EXPECT_EQ(c->video_object_layer_verid, 2);
         EXPECT_EQ(c->quarter_sample, 1);
         EXPECT_EQ(c->interlaced, 1);
         EXPECT_EQ(c->data_partitioned, 1);
         EXPECT_EQ(c->newpred_enable, 0);
       }},
      {"GMC sprite: no size or position fields, parsed to the end",
       [] {
         m4::Layer l;
         l.verid = 2;
         // The value 2 needs verid 2, because the version 1 syntax has a single bit for
         // sprite_enable.
         l.spriteEnable = 2;
         l.dataPartitioned = 1;
         return l;
       }(),
       [](const mpeg4_ctx_t* c) {
         EXPECT_EQ(c->sprite_enable, 2);
         EXPECT_EQ(c->data_partitioned, 1);
         EXPECT_EQ(c->scalability, 0);
       }},
      {"static sprite: size and position, each with its marker",
       [] {
         m4::Layer l;
         // The writer now adds four 13-bit values with a marker after each, and a low-latency bit
         // that the GMC case does not have. data_partitioned follows them and shows whether they
         // were all passed.
         l.spriteEnable = 1;
         l.dataPartitioned = 1;
         return l;
       }(),
       [](const mpeg4_ctx_t* c) {
         EXPECT_EQ(c->sprite_enable, 1);
         EXPECT_EQ(c->low_latency_sprite_enable, 0);
         EXPECT_EQ(c->data_partitioned, 1);
       }},
      {"fixed rate at resolution 30000: a 15-bit increment",
       [] {
         m4::Layer l;
         l.resolution = 30000;
         l.fixedRate = 1;
         // 0x5001 is 20481, below the resolution and with both the first and the last of its 15
         // bits set. A field read too short would damage the value and shift the width behind it,
         // hence the check of 320.
         l.fixedIncrement = 0x5001;
         l.width = 320;
         return l;
       }(),
       [](const mpeg4_ctx_t* c) {
         EXPECT_EQ(c->vop_time_increment_resolution_bits, 15u);
         EXPECT_EQ(c->fixed_vop_time_increment, 0x5001);
         EXPECT_EQ(c->video_object_layer_width, 320);
       }},
      {"intra list 8 17 18 0 repeats 18; non-intra list starting with 0 is all 1",
       [] {
         m4::Layer l;
         l.quantType = 1;
         // The 0 only ends the list and is not stored: entries 3 to 63 take the last value before
         // it. The other list has no value before its 0, and 1 is expected throughout.
         l.intraList = {8, 17, 18, 0};
         l.nonIntraList = {0};
         return l;
       }(),
       [](const mpeg4_ctx_t* c) {
         EXPECT_EQ(c->intra_quant_mat[0], 8);
         EXPECT_EQ(c->intra_quant_mat[1], 17);
         EXPECT_EQ(c->intra_quant_mat[2], 18);
         for (int i = 3; i < 64; i++) EXPECT_EQ(c->intra_quant_mat[i], 18) << i;
         for (int i = 0; i < 64; i++) EXPECT_EQ(c->nonintra_quant_mat[i], 1) << i;
         EXPECT_EQ(c->video_object_layer_width, 176);
       }},
      {"64 values end the list without a 0",
       [] {
         m4::Layer l;
         l.quantType = 1;
         // The values run from 1 to 64 with no 0 among them. The next bit is already the load flag
         // of the other matrix, so a parser that still looked for a terminator would swallow it.
         for (int i = 0; i < 64; i++) l.intraList.push_back((uint8_t)(i + 1));
         return l;
       }(),
       [](const mpeg4_ctx_t* c) {
         EXPECT_EQ(c->intra_quant_mat[63], 64);
         EXPECT_EQ(c->load_nonintra_quant_mat, 0);
         EXPECT_EQ(c->video_object_layer_height, 144);
       }},
      {"aspect 15 carries its own pixel aspect",
       [] {
         m4::Layer l;
         // Only the value 15 makes the writer add the two 8-bit aspect fields, which stand before
         // the resolution and the size.
         l.aspect = 15;
         l.parWidth = 64;
         l.parHeight = 45;
         return l;
       }(),
       [](const mpeg4_ctx_t* c) {
         EXPECT_EQ(c->par_width, 64);
         EXPECT_EQ(c->par_height, 45);
         EXPECT_EQ(c->video_object_layer_width, 176);
       }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    *c = mpeg4_ctx_t{};
    c->quant_precision = 3;  // from an earlier header: not_8_bit 0 restores 5
    c->opening = 1;          // as in codec data: a static sprite's VOP is not looked for
    m4::Bits b;
    m4::layer(b, k.layer);
    feed(b);
    kit_test::reset_asserts();
    VideoObjectLayer(c);
    k.check(c);
    // No case sets not8bit, so 5 and 8 are defaults, and the 5 has to replace the 3 stored above.
    EXPECT_EQ(c->quant_precision, 5);
    EXPECT_EQ(c->bits_per_pixel, 8);
    EXPECT_EQ(c->error, 0);
    EXPECT_TRUE(kit_test::asserts().empty());
    EXPECT_EQ(bits_left(), 0) << "the header and its stuffing are consumed";
  }
}

TEST_F(Mpeg4Parse, LayerAfterVersion2ObjectWithoutIdentifierUsesVersion1) {
  // This version must not carry over to the layer. Under version 2 rules sprite_enable would be
  // read as two bits and quarter_sample would be expected, which shifts all the fields after them.
  c->visual_object_verid = 2;
  m4::Layer l;  // is_object_layer_identifier 0, 1-bit sprite_enable
  l.width = 352;
  feed([&] {
    m4::Bits b;
    m4::layer(b, l);
    return b;
  }());
  VideoObjectLayer(c);
  EXPECT_EQ(c->video_object_layer_verid, 1);
  EXPECT_EQ(c->video_object_layer_width, 352);
  EXPECT_EQ(bits_left(), 0);
}

TEST_F(Mpeg4Parse, LayerFailuresAreReportedAndParsingGoesOn) {
  struct Case {
    const char* name;
    m4::Layer layer;
    // The one assert expected, followed by its log text and the increment width that must be set
    // in spite of the failure.
    int kind;
    const char* message;
    uint32_t bits;
  };
  m4::Layer zero;
  zero.resolution = 0;
  m4::Layer marker;
  marker.badMarker = true;
  // Resolution 0 falls back to a width of 1 bit, while the bad marker comes after a valid 25 and
  // keeps 5. Both fields precede the picture width, so reading 176 proves that parsing went on.
  for (const Case& k : {Case{"resolution 0", zero, OutOfBounds, "bad vop_time_increment_resolution 0", 1},
                        Case{"marker 0", marker, BadMarkerBit, "marker_bit not 1", 5}}) {
    SCOPED_TRACE(k.name);
    *c = mpeg4_ctx_t{};
    m4::Bits b;
    m4::layer(b, k.layer);
    feed(b);
    kit_test::reset_asserts();
    // Messages of the previous case would otherwise satisfy contains().
    debug.clear();
    VideoObjectLayer(c);
    EXPECT_EQ(kit_test::asserts(), std::vector<int>{k.kind});
    EXPECT_TRUE(debug.contains(k.message));
    EXPECT_EQ(c->error, 1);
    EXPECT_EQ(c->vop_time_increment_resolution_bits, k.bits);
    EXPECT_EQ(c->video_object_layer_width, 176);
  }
}

TEST_F(Mpeg4Parse, LayerStartCodeOutOfRangeReadsNothing) {
  // The first code is one below the layer range, which starts at 0x120; the second is that of a
  // VOP.
  for (uint32_t code : {0x0000011Fu, 0x000001B6u}) {
    m4::Bits b;
    b.put(code, 32);
    b.put(0xFFFF, 16);
    feed(b);
    c->error = 0;
    kit_test::reset_asserts();
    VideoObjectLayer(c);
    EXPECT_EQ(kit_test::asserts(), std::vector<int>{BadStartCode});
    // All 48 bits, the 32 of the code and the 16 after it, are still there, so the caller can look
    // at the code again.
    EXPECT_EQ(bits_left(), 48);
  }
}

TEST_F(Mpeg4Parse, FineGranularityLayerHeader) {
  // Written field by field because m4::layer() always sends the simple object type and has no
  // fields for fine granularity.
  m4::Bits b;
  b.start_code(0x00000120);
  b.put(0, 1);
  b.put(0x12, 8);  // Fine Granularity Scalable
  b.put(1, 2);     // fgs_layer_type 1: no reference layer, no fgst flags
  b.put(0, 3);
  b.put(1, 4);
  b.put(0, 1);
  b.put(1, 1);
  b.put(25, 16);
  b.put(1, 1);
  b.put(0, 1);
  b.put(1, 1);
  b.put(208, 13);
  b.put(1, 1);
  b.put(120, 13);
  b.put(1, 1);
  b.put(1, 1);  // interlaced
  b.put(1, 1);  // fgs_weighting_enable
  b.put(1, 1);  // fgs_weighting_matrix_flag: no matrix follows
  b.put(1, 1);  // quarter_sample
  b.put(0, 1);  // fgs_last_flag
  b.stuff();
  b.start_code(0x000001B3);
  // The 20 bits cover the group's time code and two flags, which the group test below writes one
  // by one: 5 + 6 + 1 + 6 + 1 + 1.
  b.put(0, 20);
  b.stuff();
  b.start_code(0x000001B9);  // an FGS VOP: left to the decode loop
  feed(b);
  VideoObjectLayer(c);
  EXPECT_EQ(c->fgs_layer_type, 1);
  EXPECT_EQ(c->video_object_layer_width, 208);
  EXPECT_EQ(c->video_object_layer_height, 120);
  EXPECT_EQ(c->interlaced, 1);
  EXPECT_EQ(c->fgs_weighting_matrix_flag, 1);
  EXPECT_EQ(c->quarter_sample, 1);
  EXPECT_EQ(c->fgs_last_flag, 0);
  EXPECT_EQ(c->newGroup, 1) << "the group header after it is read";
  EXPECT_EQ(c->error, 0);
  // Just the last start code remains: the call went through the layer and the group, and stopped
  // in front of it.
  EXPECT_EQ(bits_left(), 32);
}

// ---- Dispatcher, sequence and object

TEST_F(Mpeg4Parse, SequenceObjectLayerAndEndCode) {
  m4::Bits b;
  m4::sequence(b);
  m4::Layer l;
  l.width = 96;
  m4::layer(b, l);
  b.start_code(0x000001B1);
  feed(b);
  // One call covers the whole chain, since each parser goes on into the next level: sequence,
  // object, layer, and then the end code.
  mpeg4_start_code(c);
  EXPECT_EQ(c->visual_object_sequence_start_code, 0x000001B0u);
  EXPECT_EQ(c->visual_object_type, 1);
  EXPECT_EQ(c->video_object_start_code, 0x00000100u);
  EXPECT_EQ(c->video_object_layer_width, 96);
  // An end code right after the object is the sequence's own.
  EXPECT_EQ(c->visual_object_sequence_end_code, 0x000001B1u);
  EXPECT_EQ(c->endOfSequence, 0);
  // Met by the dispatcher, the same code asks for the finish step.
  m4::Bits e;
  e.start_code(0x000001B1);
  feed(e);
  mpeg4_start_code(c);
  EXPECT_EQ(c->endOfSequence, 1);
  EXPECT_EQ(bits_left(), 0);
}

TEST_F(Mpeg4Parse, DispatcherDropsOtherCodes) {
  for (uint32_t code : {0x000001B4u, 0x000001B8u, 0x00000105u, 0x000001C3u}) {
    m4::Bits b;
    b.start_code(code);
    b.put(0xABCD, 16);
    feed(b);
    mpeg4_start_code(c);
    // Only the 32 bits of the code are consumed; what follows it stays for the next search.
    EXPECT_EQ(bits_left(), 16) << std::hex << code;
  }
}

TEST_F(Mpeg4Parse, StudioProfileSearchesBitwiseAndParsesNoObject) {
  m4::Bits b;
  b.start_code(0x000001B0);
  b.put(0xE5, 8);
  b.put(0x5, 3);  // the next start code stands 3 bits into a byte
  b.put(0x000001B2, 32);
  // Completes the last byte. Bits hands out whole bytes only, so without these 5 bits the last 3
  // bits of the start code would be missing from the data.
  b.put(0, 5);
  feed(b);
  mpeg4_start_code(c);
  EXPECT_EQ(c->profile_and_level_indication, 0xE5);
  // Still 0, so the object parser did not run for this profile.
  EXPECT_EQ(c->visual_object_start_code, 0u);
  EXPECT_EQ(bsShowBits(&vcodecBitstream, 24), 0x000001u);
  // 32 bits of start code and 5 of padding: the search stopped at the first bit of the code
  // without consuming it.
  EXPECT_EQ(bits_left(), 37);
}

TEST_F(Mpeg4Parse, StillTextureObjectReadsSignalTypeAndNoLayer) {
  m4::Bits b;
  b.start_code(0x000001B5);
  b.put(0, 1);
  b.put(2, 4);  // still texture
  b.put(1, 1);  // video_signal_type
  b.put(5, 3);
  b.put(1, 1);
  b.put(1, 1);  // colour_description
  // Three different values tell the colour fields apart; matrix_coefficients is the third.
  b.put(0x11, 8);
  b.put(0x22, 8);
  b.put(0x33, 8);
  b.stuff();
  b.start_code(0x00000120);  // not parsed by the object
  feed(b);
  mpeg4_start_code(c);
  EXPECT_EQ(c->video_format, 5);
  EXPECT_EQ(c->matrix_coefficients, 0x33);
  EXPECT_EQ(c->video_object_layer_start_code, 0u);
  EXPECT_EQ(bits_left(), 32);
}

TEST_F(Mpeg4Parse, UserDataBlocksBeforeTheLayerAreSkipped) {
  m4::Bits b;
  b.start_code(0x000001B5);
  b.put(0, 1);
  b.put(1, 4);
  b.put(0, 1);
  b.stuff();
  for (int block = 0; block < 2; block++) {
    b.start_code(0x000001B2);
    // The values run from 2 to 252. With neither 0 nor 1 among them, no start code can appear
    // inside the block and end it early.
    for (int i = 0; i < 1000; i++) b.put((uint32_t)(i % 251) + 2, 8);
  }
  b.start_code(0x00000100);
  m4::Layer l;
  l.height = 64;
  m4::layer(b, l);
  feed(b);
  mpeg4_start_code(c);
  EXPECT_EQ(c->user_data_start_code, 0x000001B2u);
  EXPECT_EQ(c->video_object_layer_height, 64);
  EXPECT_EQ(bits_left(), 0);
}

// ---- Small parsers

TEST_F(Mpeg4Parse, NextStartCodeDropsStuffingOnly) {
  struct Case {
    const char* name;
    int lead;  // bits read before
    std::vector<uint8_t> bytes;
    int64_t left;
  };
  // Each case must leave exactly the 4 bytes of the start code. The second drops a whole stuffing
  // byte, the third the 5 bits that remain of the first byte, and the first nothing.
  for (const Case& k : {Case{"aligned, start code next", 0, {0, 0, 1, 0xB6}, 32},
                        Case{"aligned, stuffing byte", 0, {0x7F, 0, 0, 1, 0xB6}, 32},
                        Case{"3 bits into a byte", 3, {0xFF, 0, 0, 1, 0xB6}, 32}}) {
    SCOPED_TRACE(k.name);
    feed(k.bytes);
    bsGetBits(&vcodecBitstream, k.lead);
    next_start_code(c);
    EXPECT_EQ(bits_left(), k.left);
  }
}

TEST_F(Mpeg4Parse, GroupOfVopSetsTimeBaseFromSeconds) {
  m4::Bits b;
  b.start_code(0x000001B3);
  b.put(1, 5);
  b.put(2, 6);
  b.put(1, 1);
  b.put(3, 6);  // 01:02:03
  b.put(1, 1);
  b.put(0, 1);
  b.stuff();
  feed(b);
  // With a flush pending the call must leave both newGroup and the reader alone; the second call
  // then reads the same header from its start.
  c->flushRequest = 1;
  Group_of_VideoObjectPlane(c);
  EXPECT_EQ(c->newGroup, 0) << "a flush request comes first";
  c->flushRequest = 0;
  Group_of_VideoObjectPlane(c);
  EXPECT_EQ(c->newGroup, 1);
  EXPECT_EQ(c->closed_gov, 1);
  // Only the seconds field enters the time base: 01:02:03 gives 3, not 3723.
  EXPECT_EQ(c->timeBase, 3u);
  // An I-VOP without modulo_time_base then has 3 seconds.
  c->vop_coding_type = M4_I_VOP;
  c->vop_time_increment_resolution = 25;
  c->vop_time_increment = 4;
  EXPECT_EQ(mpeg4_vop_time(c), 3u * 25 + 4);
  EXPECT_EQ(bits_left(), 0);
}

TEST_F(Mpeg4Parse, LookAheadSeesStuffingBeforeAStartCode) {
  // In front of stuffing the answer is that single byte, not the four bytes 0x7F000001; a start
  // code comes back as all 32 bits.
  feed({0x7F, 0, 0, 1, 0xB3});
  EXPECT_EQ(nextbits_bytealigned(), 0x7Fu);
  feed({0, 0, 1, 0xB3});
  EXPECT_EQ(nextbits_bytealigned(), 0x000001B3u);
  EXPECT_EQ(bits_left(), 32) << "nothing consumed";
}

// ---- Times and the B-VOP words

TEST_F(Mpeg4Parse, ResolutionBits) {
  struct Case {
    uint16_t resolution;
    uint32_t bits;
  };
  // The field must hold 0 to resolution - 1, so 2 fits in 1 bit and 3 needs 2. 30000 lies between
  // 16384 and 32768 and needs 15. Resolution 0 raises an assert but still yields a width of 1.
  for (Case k : {Case{0, 1}, Case{1, 1}, Case{2, 1}, Case{3, 2}, Case{25, 5}, Case{30000, 15}, Case{65535, 16}}) {
    c->vop_time_increment_resolution = k.resolution;
    kit_test::reset_asserts();
    set_vop_time_increment_resolution_bits(c);
    EXPECT_EQ(c->vop_time_increment_resolution_bits, k.bits) << k.resolution;
    EXPECT_EQ(kit_test::assert_count(OutOfBounds), k.resolution == 0 ? 1 : 0);
  }
}

TEST_F(Mpeg4Parse, VopTimes) {
  mpeg4_picture_t forward{};
  // In second 7, with 2000 ticks left over that must not count in the B-VOP's time.
  forward.vopTime = 7 * 30000 + 2000;
  c->vop_time_increment_resolution = 30000;
  c->timeBase = 5;
  // I-VOP, modulo_time_base "110": two seconds on.
  c->vop_coding_type = M4_I_VOP;
  c->moduloTimeBase = 2;
  c->vop_time_increment = 100;
  // The time base moves from 5 to 7 and keeps that value, so the time is 210100.
  EXPECT_EQ(mpeg4_vop_time(c), 7u * 30000 + 100);
  EXPECT_EQ(c->timeBase, 7u);
  // A B-VOP counts from its forward reference's second; the time base stays.
  c->vop_coding_type = M4_B_VOP;
  c->moduloTimeBase = 1;
  c->forwardRef = &forward;
  c->vop_time_increment = 10;
  // 212000 / 30000 is 7 whole seconds, plus 1 from moduloTimeBase, which gives 240010.
  EXPECT_EQ(mpeg4_vop_time(c), 8u * 30000 + 10);
  EXPECT_EQ(c->timeBase, 7u);
  // Without a forward reference neither a second nor moduloTimeBase counts, and the bare increment
  // is the result.
  c->forwardRef = nullptr;
  EXPECT_EQ(mpeg4_vop_time(c), 10u);
  // A resolution of 0 (already refused by the layer header) divides nothing.
  c->forwardRef = &forward;
  c->vop_time_increment_resolution = 0;
  EXPECT_EQ(mpeg4_vop_time(c), 10u);
}

TEST_F(Mpeg4Parse, BVopWords) {
  struct Case {
    // Times of the forward anchor, the backward anchor and the B-VOP itself, in that order.
    uint32_t tf, tb, t;
    int interlaced;
    mpeg4_bvop_words_t want;
  };
  for (Case k : {
           // The expected R matches 512 * 1000 / 3000 = 170.67, cut to 170, and in the last row
           // 512 * 1000 / 500 = 1024. The same times appear twice because V1 to V3 are filled for
           // interlaced video only.
           Case{0, 3000, 1000, 0, {170, 0, 0, 0}}, Case{0, 3000, 1000, 1, {170, 170, 219, 102}},
           Case{500, 500, 700, 1, {0, 0, 0, 0}},        // no distance between the anchors
           Case{100, 900, 100, 1, {0, 0, 0, 0}},        // the B-VOP on its forward anchor
           Case{0, 500, 1000, 1, {1024, 1024, 768, 0}}  // L = 1: V3's divisor is 0
       }) {
    mpeg4_bvop_words_t w = mpeg4_bvop_words(k.tf, k.tb, k.t, k.interlaced);
    EXPECT_EQ(w.R, k.want.R) << k.tf << " " << k.tb << " " << k.t;
    EXPECT_EQ(w.V1, k.want.V1);
    EXPECT_EQ(w.V2, k.want.V2);
    EXPECT_EQ(w.V3, k.want.V3);
  }
}

TEST_F(Mpeg4Parse, DefaultMatricesAtTheFirstVopOfALayer) {
  // No layer header is parsed here, so the fields that one would have set are given by hand.
  c->vop_time_increment_resolution_bits = 5;
  c->quant_precision = 5;
  c->bits_per_pixel = 8;
  c->load_nonintra_quant_mat = 1;
  c->nonintra_quant_mat[0] = 99;
  c->video_object_layer_width = 720;
  c->video_object_layer_height = 577;
  VideoObjectPlane_start(c);
  EXPECT_EQ(c->intra_quant_mat[0], 8);
  EXPECT_EQ(c->intra_quant_mat[1], 17);
  // 17 again, where a matrix stored row by row would have 18: the defaults are kept in zigzag
  // order, like a list that was sent.
  EXPECT_EQ(c->intra_quant_mat[2], 17);
  EXPECT_EQ(c->intra_quant_mat[63], 45);
  EXPECT_EQ(c->nonintra_quant_mat[0], 99) << "a loaded matrix stays";
  // Sizes round up to whole macroblocks: 720 / 16 is exactly 45, while 577 is one line more than
  // 36 * 16 = 576 and needs a 37th row.
  EXPECT_EQ(c->mb_width, 45);
  EXPECT_EQ(c->mb_height, 37);
  EXPECT_TRUE(kit_test::asserts().empty());
  // Marks the matrices as set up, so the 1 stored next must survive the second call instead of
  // being replaced by the default 8.
  c->matricesReady = 1;
  c->intra_quant_mat[0] = 1;
  // A width of 0 bits must raise the assert. The first call raised none, so the list below holds
  // this one alone.
  c->vop_time_increment_resolution_bits = 0;
  VideoObjectPlane_start(c);
  EXPECT_EQ(c->intra_quant_mat[0], 1);
  EXPECT_EQ(kit_test::asserts(), std::vector<int>{OutOfBounds});
}

// ---- Codec data

std::vector<uint8_t> codec_data(const m4::Layer& l, bool withVop) {
  m4::Bits b;
  m4::sequence(b);
  m4::layer(b, l);
  // The VOP needs the same layer, because the width of its time increment follows from the
  // resolution.
  if (withVop) m4::vop(b, l, m4::Vop{});
  return b.data();
}

TEST_F(Mpeg4Parse, OpenParsesHeadersAndRefusesUnsupportedTools) {
  struct Case {
    const char* name;
    m4::Layer layer;
    // The return value expected from mpeg4_open: 0 for a tool that is refused, 1 otherwise.
    // Resolution 0 with a bad marker is a damaged header, not such a tool, and is accepted.
    int accepted;
  };
  m4::Layer plain, partitioned, gmc, zeroRes;
  plain.width = 320;
  plain.height = 240;
  partitioned.dataPartitioned = 1;
  gmc.verid = 2;
  gmc.spriteEnable = 2;
  zeroRes.resolution = 0;
  zeroRes.badMarker = true;
  for (const Case& k : {Case{"plain", plain, 1}, Case{"data partitioning", partitioned, 0}, Case{"GMC sprite", gmc, 0},
                        Case{"resolution 0", zeroRes, 1}}) {
    SCOPED_TRACE(k.name);
    *c = mpeg4_ctx_t{};
    // Differs from all the layers' widths, so the check below shows that the size in the codec
    // data wins over the configured one.
    vcodecConfig.width = 16;
    std::vector<uint8_t> bytes = codec_data(k.layer, true);
    bitstreamInitBuffer(&vcodecBitstream, bytes.data(), (uint32_t)bytes.size());
    EXPECT_EQ(mpeg4_open(c, bytes.data(), (uint32_t)bytes.size(), &mpeg4_codec), k.accepted);
    EXPECT_EQ(c->video_object_layer_width, k.layer.width);
    // The VOP in the codec data was passed over: the engine is not open.
    EXPECT_EQ(c->vopCount, 0u);
    EXPECT_EQ(c->vop_start_code, 0u);
    EXPECT_EQ(c->current, nullptr);
    // This matters for the resolution 0 case, where parsing the header sets the error flag and the
    // open entry has to clear it.
    EXPECT_EQ(c->error, 0) << "the run starts clean";
  }
}

TEST_F(Mpeg4Parse, OpenWithoutCodecDataTakesTheConfiguredSize) {
  vcodecConfig.width = 352;
  vcodecConfig.height = 288;
  EXPECT_EQ(mpeg4_open(c, nullptr, 0, &mpeg4_codec), 1);
  EXPECT_EQ(c->video_object_layer_width, 352);
  EXPECT_EQ(c->video_object_layer_height, 288);
  // These defaults are needed without a layer header too, as no parser has run to set them.
  EXPECT_EQ(c->quant_precision, 5);
  EXPECT_EQ(c->bits_per_pixel, 8);
}

// Random codec data, and damaged copies of a real header: the open entry
// ends, reads nothing outside the data and parses no VOP.
TEST_F(Mpeg4Parse, OpenSurvivesDamagedCodecData) {
  // A fixed seed gives the same sequence on each run, so a failing round can be repeated.
  std::mt19937 rng(4);
  std::vector<uint8_t> good = codec_data(m4::Layer{}, true);
  for (int round = 0; round < 400; round++) {
    std::vector<uint8_t> bytes;
    if (round % 2) {
      bytes = good;
      // The + 1 lets the full length occur as well as 0, so some copies are damaged by flipped
      // bits alone.
      bytes.resize(rng() % (good.size() + 1));
      for (int flips = 0; flips < 4 && !bytes.empty(); flips++)
        bytes[rng() % bytes.size()] ^= (uint8_t)(1 << (rng() % 8));
    } else {
      bytes.resize(rng() % 64);
      for (uint8_t& v : bytes) v = (uint8_t)rng();
      // Plenty of start codes among the noise.
      for (size_t at = 0; at + 4 <= bytes.size(); at += 5 + rng() % 7) {
        bytes[at] = 0;
        bytes[at + 1] = 0;
        bytes[at + 2] = 1;
        // Half of the codes fall in 0xB0 to 0xBF, with the sequence, object, group and VOP codes,
        // the other half in 0x20 to 0x2F, the layer codes. The step of 5 to 11 leaves 1 to 7 noise
        // bytes after each.
        bytes[at + 3] = (uint8_t)(rng() % 2 ? 0xB0 + rng() % 16 : 0x20 + rng() % 16);
      }
    }
    *c = mpeg4_ctx_t{};
    bitstreamInitBuffer(&vcodecBitstream, bytes.data(), (uint32_t)bytes.size());
    // The result is not checked, since damaged data may be accepted or refused; what counts is
    // that the call returns and has started no picture.
    mpeg4_open(c, bytes.data(), (uint32_t)bytes.size(), &mpeg4_codec);
    EXPECT_EQ(c->vopCount, 0u);
    EXPECT_EQ(c->current, nullptr);
  }
}

}  // namespace

// The m4log option names zones by these numbers.
TEST(Mpeg4LogZones, NamesGiveTheirZoneNumbersWhateverTheCase) {
  EXPECT_EQ(mpeg4_log_zone("vld"), 1);
  EXPECT_EQ(mpeg4_log_zone("VideoObjectLayer"), 6);
  EXPECT_EQ(mpeg4_log_zone("BLOCK"), 19);
  EXPECT_EQ(mpeg4_log_zone("VideoObjectPlaneHeader"), 0);
  // A null name is allowed and gives 0, the same answer as the name above.
  EXPECT_EQ(mpeg4_log_zone(nullptr), 0);
}
