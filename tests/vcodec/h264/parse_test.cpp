// The H.264 header parsers in this process, on NAL units held in memory:
// Exp-Golomb codes on exhausted data, emulation prevention, parameter sets
// (replacement, refused values), SEI pic_timing and the frame rate it
// selects, the slice-group maps and the DPB size from the level.
#include <cstring>
#include <memory>
#include <vector>

#include "testhost.h"
#include "vcodec/h264/h264.h"

namespace {

// An RBSP writer: bits, Exp-Golomb codes, trailing bits; nal() adds the
// header byte and emulation prevention.
struct Bits {
  std::vector<int> bits;
  void u(int n, uint32_t v) {
    for (int i = n - 1; i >= 0; i--) bits.push_back((v >> i) & 1);
  }
  void ue(uint32_t v) {
    uint64_t x = (uint64_t)v + 1;
    int n = 64 - __builtin_clzll(x);
    u(n - 1, 0);
    for (int i = n - 1; i >= 0; i--) bits.push_back((int)((x >> i) & 1));
  }
  void se(int32_t v) { ue(v > 0 ? 2 * (uint32_t)v - 1 : 2 * (uint32_t)(-v)); }
  void trailing() {
    bits.push_back(1);
    while (bits.size() % 8) bits.push_back(0);
  }
  std::vector<uint8_t> nal(int ref, int type) const {
    std::vector<uint8_t> out{(uint8_t)(ref << 5 | type)};
    int zeros = 0;
    for (size_t i = 0; i < bits.size(); i += 8) {
      uint8_t b = 0;
      for (size_t k = 0; k < 8; k++) b = (uint8_t)(b << 1 | (i + k < bits.size() ? bits[i + k] : 0));
      if (zeros >= 2 && b <= 3) {
        out.push_back(3);
        zeros = 0;
      }
      out.push_back(b);
      zeros = b == 0 ? zeros + 1 : 0;
    }
    return out;
  }
};

struct Sps {
  int profile = 77, level = 30, id = 0, pocType = 0, numRefFrames = 4;
  int widthMbs = 11, heightMbs = 9;
  bool vui = false;
  uint32_t unitsInTick = 1, timeScale = 50;
  std::vector<uint8_t> nal() const {
    Bits b;
    b.u(8, (uint32_t)profile);
    b.u(8, 0);
    b.u(8, (uint32_t)level);
    b.ue((uint32_t)id);
    b.ue(0);  // log2_max_frame_num_minus4
    b.ue((uint32_t)pocType);
    if (pocType == 0) b.ue(4);
    b.ue((uint32_t)numRefFrames);
    b.u(1, 0);
    b.ue((uint32_t)widthMbs - 1);
    b.ue((uint32_t)heightMbs - 1);
    b.u(1, 1);  // frame_mbs_only_flag
    b.u(1, 1);
    b.u(1, 0);
    b.u(1, vui);
    if (vui) {
      b.u(4, 0);  // aspect, overscan, video signal, chroma location
      b.u(1, 1);  // timing_info_present_flag
      b.u(32, unitsInTick);
      b.u(32, timeScale);
      b.u(1, 1);  // fixed_frame_rate_flag
      b.u(2, 0);  // no HRD
      b.u(1, 1);  // pic_struct_present_flag
      b.u(1, 0);
    }
    b.trailing();
    return b.nal(3, 7);
  }
};

std::vector<uint8_t> pps_nal(int id, int spsId, bool more = false) {
  Bits b;
  b.ue((uint32_t)id);
  b.ue((uint32_t)spsId);
  b.u(2, 0);
  b.ue(0);  // num_slice_groups_minus1
  b.ue(2);
  b.ue(0);
  b.u(3, 0);
  b.se(-3);  // pic_init_qp_minus26
  b.se(0);
  b.se(2);  // chroma_qp_index_offset
  b.u(3, 0);
  if (more) {
    b.u(2, 0);  // transform_8x8_mode_flag, pic_scaling_matrix_present_flag
    b.se(-4);   // second_chroma_qp_index_offset
  }
  b.trailing();
  return b.nal(3, 8);
}

class H264Parse : public kit_test::HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    ctx.reset(static_cast<h264_context_t*>(calloc(1, H264_CONTEXT_SIZE)));
    ASSERT_EQ(h264_open(ctx.get(), nullptr, 0, &h264_codec), 1);
  }
  void TearDown() override {
    h264_close(ctx.get());
    HostTest::TearDown();
  }
  void parse(const std::vector<uint8_t>& nal) { h264_parse_nal_buffer(ctx.get(), nal.data(), (uint32_t)nal.size()); }
  struct Free {
    void operator()(h264_context_t* p) const { free(p); }
  };
  std::unique_ptr<h264_context_t, Free> ctx;
};

TEST_F(H264Parse, ContextFitsTheRecord) {
  EXPECT_GE(h264_codec.contextSize, sizeof(h264_context_t));
  EXPECT_GE(h264_codec.contextSize, 26200u);
  EXPECT_EQ(h264_codec.type, 6u);
  EXPECT_STREQ(h264_codec.name, "h264");
}

TEST_F(H264Parse, LogZonesByName) {
  EXPECT_EQ(h264_log_zone("vld"), 1);
  EXPECT_EQ(h264_log_zone("SPS"), 14);
  EXPECT_EQ(h264_log_zone("avcc"), 16);
  EXPECT_EQ(h264_log_zone("nothing"), 0);
}

// Exp-Golomb codes from a buffer: values, then exhausted data.
TEST_F(H264Parse, ExpGolombEndsOnExhaustedData) {
  Bits b;
  for (uint32_t v : {0u, 1u, 2u, 254u, 65535u}) b.ue(v);
  b.se(-7);
  b.se(8);
  std::vector<uint8_t> bytes = b.nal(0, 0);
  bitstream_t saved = vcodecBitstream;
  bitstreamInitBuffer(&vcodecBitstream, bytes.data() + 1, (uint32_t)bytes.size() - 1);
  vcodecBitstream.unstuffing = BS_UNSTUFF_EPB;
  vcodecBitstream.history = 0xFFFFFFFFu;
  for (uint32_t v : {0u, 1u, 2u, 254u, 65535u}) EXPECT_EQ(read_ue(), v);
  EXPECT_EQ(read_se(), -7);
  EXPECT_EQ(read_se(), 8);
  // Past the data everything reads as zeros: the code stops at 32 of them.
  EXPECT_EQ(read_ue(), 0xFFFFFFFFu);
  EXPECT_EQ(read_ue(), 0xFFFFFFFFu);
  vcodecBitstream = saved;
}

TEST_F(H264Parse, ParameterSetsAreStoredAndReplacedInPlace) {
  parse(Sps{}.nal());
  parse(pps_nal(0, 0));
  ASSERT_NE(ctx->sps[0], nullptr);
  ASSERT_NE(ctx->pps[0], nullptr);
  EXPECT_EQ(ctx->pps[0]->pic_init_qp_minus26, -3);
  EXPECT_EQ(ctx->pps[0]->second_chroma_qp_index_offset, 2) << "absent: equals chroma_qp_index_offset";
  h264_sps_t* first = ctx->sps[0];
  parse(Sps{}.nal());
  EXPECT_EQ(ctx->sps[0], first);
  EXPECT_EQ(first->changed, 0);
  Sps other;
  other.numRefFrames = 2;
  uint8_t level = logLevel[LOG_VDEC];
  uint32_t zones = logZoneMask[LOG_VDEC];
  logLevel[LOG_VDEC] = LOG_INFO;
  logZoneMask[LOG_VDEC] |= 1u << h264_log_zone("sps");  // what the h264log option sets
  parse(other.nal());
  logLevel[LOG_VDEC] = level;
  logZoneMask[LOG_VDEC] = zones;
  EXPECT_TRUE(debug.contains("num_ref_frames 4 2")) << "the difference is logged in the sps zone";
  EXPECT_FALSE(debug.contains("level_idc"));
  EXPECT_EQ(ctx->sps[0], first) << "the slot keeps its record";
  EXPECT_EQ(first->num_ref_frames, 2u);
  EXPECT_EQ(first->changed, 1);
  parse(pps_nal(0, 0, true));
  EXPECT_EQ(ctx->pps[0]->second_chroma_qp_index_offset, -4);
  ASSERT_NE(activate_pps(ctx.get(), 0), nullptr);
  EXPECT_EQ(ctx->PicWidthInMbs, 11);
  EXPECT_EQ(ctx->FrameHeightInMbs, 9);
  EXPECT_EQ(ctx->crop_right, 175);
  EXPECT_EQ(ctx->crop_bottom, 143);
  EXPECT_EQ(ctx->resync, 0);
}

TEST_F(H264Parse, OutOfRangeIdsAreRefused) {
  Sps s;
  s.id = 32;
  parse(s.nal());
  for (h264_sps_t* p : ctx->sps) EXPECT_EQ(p, nullptr) << "an SPS id without a slot is discarded";
  parse(pps_nal(256, 0));
  for (h264_pps_t* p : ctx->pps) EXPECT_EQ(p, nullptr);
  parse(pps_nal(1, 40));
  EXPECT_EQ(ctx->pps[1], nullptr);
  EXPECT_EQ(ctx->resync, 1);
  EXPECT_EQ(kit_test::assert_count(OutOfBounds), 1);
  ctx->resync = 0;
  EXPECT_EQ(activate_pps(ctx.get(), 5), nullptr);
  EXPECT_EQ(kit_test::assert_count(NullParam), 1);
}

// pic_timing keeps pic_struct and its clock-timestamp count; the frame rate
// of the pools divides by Table E-6's divisor for it.
TEST_F(H264Parse, PicStructSelectsTheFrameRateDivisor) {
  Sps s;
  s.vui = true;
  parse(s.nal());
  parse(pps_nal(0, 0));
  ASSERT_NE(activate_pps(ctx.get(), 0), nullptr);
  ctx->idr_seen = 1;
  struct Case {
    uint32_t picStruct, clocks, den;
  };
  for (Case k : {Case{3, 2, 2}, Case{1, 1, 1}, Case{7, 2, 4}, Case{8, 3, 6}, Case{0, 1, 2}}) {
    SCOPED_TRACE(k.picStruct);
    Bits b;
    b.u(8, 1);  // payloadType pic_timing
    Bits p;
    p.u(4, k.picStruct);
    for (uint32_t i = 0; i < k.clocks; i++) p.u(1, 0);
    p.u(1, 1);
    while (p.bits.size() % 8) p.u(1, 0);
    b.u(8, (uint32_t)p.bits.size() / 8);
    b.bits.insert(b.bits.end(), p.bits.begin(), p.bits.end());
    b.trailing();
    parse(b.nal(0, 6));
    EXPECT_EQ(ctx->pic_struct, k.picStruct);
    EXPECT_EQ(ctx->NumClockTS, k.clocks);
    uint32_t num, den;
    h264_decode_frame_rate(ctx.get(), &num, &den);
    EXPECT_EQ(num, 50u);
    EXPECT_EQ(den, k.den);
    EXPECT_EQ(ctx->resync, 0);
  }
  ctx->active_sps->num_units_in_tick = 0;
  uint32_t num, den;
  h264_decode_frame_rate(ctx.get(), &num, &den);
  EXPECT_EQ(num, 0u);
  EXPECT_EQ(den, 1u) << "no tick: no rate";
}

// An SEI message of reserved type 300 (one 0xFF byte, then 45) is passed
// over by its size; so is a user_data_unregistered shorter than its UUID.
// spare_pic (8) and motion_constrained_slice_group_set (18) depend on the
// active parameter sets: without them they are passed over by size too.
TEST_F(H264Parse, SeiPayloadsPassedOverBySize) {
  ctx->idr_seen = 1;
  std::vector<uint8_t> nal = {0x06, 0xFF, 45, 3, 1, 2, 3, 5, 2, 'h', 'i', 8, 4, 0x88, 1, 2, 3, 18, 2, 0x41, 0x42, 0x80};
  parse(nal);
  EXPECT_EQ(ctx->resync, 0) << "every message read to its size";
  EXPECT_TRUE(kit_test::asserts().empty());
}

// AVCC codec data: the length size and the parameter sets it carries; a set
// of 1024 bytes stops the parse (OutOfBounds) and leaves the stream Annex B.
TEST_F(H264Parse, AvccCodecData) {
  auto avcc = [](std::vector<std::vector<uint8_t>> sps, std::vector<std::vector<uint8_t>> pps) {
    std::vector<uint8_t> d = {1, 77, 0, 30, 0xFF, (uint8_t)(0xE0 | sps.size())};
    auto put = [&](const std::vector<uint8_t>& n) {
      d.push_back((uint8_t)(n.size() >> 8));
      d.push_back((uint8_t)n.size());
      d.insert(d.end(), n.begin(), n.end());
    };
    for (auto& n : sps) put(n);
    d.push_back((uint8_t)pps.size());
    for (auto& n : pps) put(n);
    return d;
  };
  bitstream_t saved = vcodecBitstream;
  std::vector<uint8_t> good = avcc({Sps{}.nal()}, {pps_nal(0, 0)});
  bitstreamInitBuffer(&vcodecBitstream, good.data(), (uint32_t)good.size());
  EXPECT_EQ(h264_open(ctx.get(), good.data(), (uint32_t)good.size(), &h264_codec), 1);
  EXPECT_EQ(ctx->nal_length_bits, 32u);
  EXPECT_NE(ctx->sps[0], nullptr);
  EXPECT_NE(ctx->pps[0], nullptr);

  h264_close(ctx.get());
  memset(ctx.get(), 0, H264_CONTEXT_SIZE);
  std::vector<uint8_t> big(1024, 0x55);
  big[0] = 0x67;
  std::vector<uint8_t> bad = avcc({big}, {});
  bitstreamInitBuffer(&vcodecBitstream, bad.data(), (uint32_t)bad.size());
  EXPECT_EQ(h264_open(ctx.get(), bad.data(), (uint32_t)bad.size(), &h264_codec), 1);
  EXPECT_EQ(ctx->nal_length_bits, 0u) << "read as Annex B";
  EXPECT_EQ(kit_test::assert_count(OutOfBounds), 1);
  EXPECT_TRUE(debug.contains("AVCC SPS too large: 1024"));

  std::vector<uint8_t> high = good;
  high[1] = 100;
  h264_close(ctx.get());
  memset(ctx.get(), 0, H264_CONTEXT_SIZE);
  bitstreamInitBuffer(&vcodecBitstream, high.data(), (uint32_t)high.size());
  EXPECT_EQ(h264_open(ctx.get(), high.data(), (uint32_t)high.size(), &h264_codec), 0);
  EXPECT_TRUE(debug.contains("WARNING: unsupported h.264 profile: 100, compatibility: 0x0"));
  vcodecBitstream = saved;
}

TEST_F(H264Parse, DpbSizeFromTheLevel) {
  struct Case {
    int level, width, height, frames;
  };
  for (Case k : {Case{30, 45, 36, 5}, Case{21, 45, 36, 5}, Case{11, 11, 9, 9}, Case{31, 80, 45, 5}}) {
    SCOPED_TRACE(k.level);
    Sps s;
    s.level = k.level;
    s.numRefFrames = 1;
    s.widthMbs = k.width;
    s.heightMbs = k.height;
    parse(s.nal());
    parse(pps_nal(0, 0));
    ASSERT_NE(activate_pps(ctx.get(), 0), nullptr);
    EXPECT_EQ(DPB_compute_size(ctx.get()), k.frames);
  }
  Sps nine;
  nine.level = 9;
  nine.numRefFrames = 1;
  parse(nine.nal());
  ASSERT_NE(activate_pps(ctx.get(), 0), nullptr);
  kit_test::reset_asserts();
  // The level gives no size, which num_ref_frames exceeds: reported, and
  // the DPB holds the references all the same (its pool would run dry).
  EXPECT_EQ(DPB_compute_size(ctx.get()), 1);
  EXPECT_EQ(kit_test::assert_count(OutOfBounds), 1) << "num_ref_frames exceeds the size";
}

// Slice-group maps of the map types that need no extra syntax beyond the
// PPS fields, on a 4 x 3 picture.
TEST_F(H264Parse, SliceGroupMaps) {
  parse(Sps{}.nal());
  parse(pps_nal(0, 0));
  ASSERT_NE(activate_pps(ctx.get(), 0), nullptr);
  h264_pps_t* p = ctx->active_pps;
  ctx->PicWidthInMbs = 4;
  ctx->PicHeightInMapUnits = 3;
  ctx->PicSizeInMapUnits = ctx->PicSizeInMbs = 12;
  ctx->field_pic_flag = 0;
  ctx->MbaffFrameFlag = 0;
  p->num_slice_groups_minus1 = 1;
  auto map = [&]() {
    decoding_process_for_macroblock_to_slice_group_map(ctx.get());
    std::string s;
    for (int i = 0; i < 12; i++) s += char('0' + ctx->MbToSliceGroupMap[i]);
    return s;
  };
  p->slice_group_map_type = 0;
  p->run_length_minus1[0] = 2;
  p->run_length_minus1[1] = 0;
  EXPECT_EQ(map(), "000100010001");
  p->slice_group_map_type = 1;
  EXPECT_EQ(map(), "010110100101");
  p->slice_group_map_type = 2;
  p->top_left[0] = 5;
  p->bottom_right[0] = 10;
  EXPECT_EQ(map(), "111110011001");
  p->slice_group_map_type = 4;
  p->slice_group_change_direction_flag = 0;
  ctx->MapUnitsInSliceGroup0 = 5;
  EXPECT_EQ(map(), "000001111111");
  p->slice_group_map_type = 5;
  EXPECT_EQ(map(), "001100110111");
  p->slice_group_map_type = 3;
  ctx->MapUnitsInSliceGroup0 = 3;
  EXPECT_EQ(map(), "101110011111");
  p->slice_group_map_type = 6;
  p->pic_size_in_map_units_minus1 = 11;
  for (int i = 0; i < 12; i++) p->slice_group_id[i] = (uint32_t)(i % 2);
  EXPECT_EQ(map(), "010101010101");
  EXPECT_EQ(ctx->resync, 0);
}

}  // namespace
