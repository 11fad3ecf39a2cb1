// The VC-1 codec in this process, fed one frame per sample through the
// codec core, the engine layer, the drivers and the engine model: a flush in
// the middle of the stream, a discontinuity and an end of sequence each end
// with the pending pictures handed on and the references dropped, so the
// pictures after them are marked bad until an I picture comes.
#include "samplefeed.h"
#include "vcodec/vc1/vc1.h"

namespace {

using kit_test::bytes_t;

class Vc1Flush : public kit_test::SampleFeedTest {
 protected:
  void SetUp() override {
    SampleFeedTest::SetUp();
    // One frame a sample: the first holds the sequence header and entry point too.
    samples = kit_test::cut_before_start_code(kit_test::data_file("vc1/ap.vc1"), 0x0D);
    ASSERT_EQ(samples.size(), 25u);
    start(&vc1_codec, 5);
  }
};

// Decode order of ap.vc1: I0 P1 B2 P3 BI4 P5 B6 P7 S8 P9 I10 B11 P12 B13 P14 ...
TEST_F(Vc1Flush, FlushDropsReferencesUntilTheNextIntraPicture) {
  uint8_t level = logLevel[LOG_VDEC];
  logLevel[LOG_VDEC] = LOG_INFO;
  // A picture ends when the next one starts: P7 is still in progress.
  for (size_t i = 0; i < 8; i++) send(i);
  wait_progress(7);
  vcodecAsyncFlushStart();
  logLevel[LOG_VDEC] = level;
  ASSERT_EQ(WaitForSingleObject(vcFlushDoneEvent, 10000), (DWORD)WAIT_OBJECT_0);
  for (size_t i = 8; i < samples.size(); i++) send(i);
  kit_test::end_codec();
  EXPECT_TRUE(debug.contains("VC1 flush"));
  // The flush abandons P7; S8 and P9 have no reference; B11's forward
  // reference is P9.
  EXPECT_TRUE(!flags_of(7) || (flags_of(7) & VS_MPE_SKIPPED));
  for (size_t i : {8, 9, 11}) EXPECT_TRUE(flags_of(i) & VS_BAD_REF) << i;
  for (size_t i : {10, 12, 13, 14, 24}) {
    ASSERT_TRUE(flags_of(i)) << i << " shown";
    EXPECT_FALSE(flags_of(i) & VS_NOT_RENDERED) << i;
  }
  EXPECT_TRUE(kit_test::asserts().empty());
}

TEST_F(Vc1Flush, DiscontinuityAndEndOfSequenceHandOnAndDrain) {
  for (size_t i = 0; i < 5; i++) send(i);
  kit_test::push_marker(BB_DISCONTINUITY);
  ASSERT_EQ(WaitForSingleObject(vcDiscontinuityEvent, 10000), (DWORD)WAIT_OBJECT_0);
  // P3, held back at the discontinuity, was handed on there.
  ASSERT_TRUE(flags_of(3));
  EXPECT_FALSE(flags_of(3) & VS_NOT_RENDERED);
  ResetEvent(vcDiscontinuityEvent);
  for (size_t i = 5; i < 13; i++) send(i);
  bytes_t eos = {0, 0, 1, 0x0A};
  kit_test::push_copy(eos.data(), eos.size(), BB_PACKET | BB_PACKET_FIRST | BB_PACKET_LAST, 0, 1);
  ASSERT_EQ(WaitForSingleObject(vcDiscontinuityEvent, 10000), (DWORD)WAIT_OBJECT_0);
  ASSERT_TRUE(flags_of(12)) << "the P picture held back at the end of sequence was handed on";
  for (size_t i = 13; i < samples.size(); i++) send(i);
  kit_test::end_codec();
  // Without references until I10, and again after the end of sequence
  // until I20; B22 has its references again.
  for (size_t i : {5, 6, 7, 8, 9, 11, 13, 14, 15, 16, 17, 18, 19}) EXPECT_TRUE(flags_of(i) & VS_BAD_REF) << i;
  for (size_t i : {10, 12, 20, 21, 22}) {
    ASSERT_TRUE(flags_of(i)) << i;
    EXPECT_FALSE(flags_of(i) & VS_NOT_RENDERED) << i;
  }
  EXPECT_TRUE(kit_test::asserts().empty());
}

// Samples that carry a frame without its start code (as a container may)
// open with the frame header.
TEST_F(Vc1Flush, FramesWithoutTheirStartCode) {
  send(0);
  for (size_t i = 1; i < 8; i++) {
    bytes_t f(samples[i].begin() + 4, samples[i].end());
    kit_test::push_copy(f.data(), f.size(), BB_PACKET | BB_PACKET_FIRST | BB_PACKET_LAST, (int64_t)i + 1, 1);
  }
  kit_test::end_codec();
  for (size_t i = 0; i < 8; i++) {
    ASSERT_TRUE(flags_of(i)) << i;
    EXPECT_FALSE(flags_of(i) & VS_NOT_RENDERED) << i;
  }
  EXPECT_TRUE(kit_test::asserts().empty());
}

// A forbidden unit in a sample abandons the rest of that sample only: the
// start code the reader had already met behind it is not carried into the
// next sample, whose frame decodes.
TEST_F(Vc1Flush, AnErrorEndsItsSampleOnly) {
  for (size_t i = 0; i < 4; i++) send(i);
  bytes_t bad = samples[4];
  bad.insert(bad.end(), {0, 0, 1, 0x80, 0, 0, 1, 0x1F, 'x', 0x80});
  kit_test::push_copy(bad.data(), bad.size(), BB_PACKET | BB_PACKET_FIRST | BB_PACKET_LAST, 5, 1);
  for (size_t i = 10; i < 13; i++) send(i);
  kit_test::end_codec();
  EXPECT_TRUE(debug.contains("SMPTE Forbidden 80"));
  EXPECT_FALSE(debug.contains("SMPTE Reserved")) << "no start code carried into the next sample";
  EXPECT_EQ(kit_test::assert_count(OutOfBounds), 1);
  // I10 and P12 decode; B11 lost its forward reference with the flush.
  for (size_t i : {10, 12}) {
    ASSERT_TRUE(flags_of(i)) << i;
    EXPECT_FALSE(flags_of(i) & VS_NOT_RENDERED) << i;
  }
}

}  // namespace
