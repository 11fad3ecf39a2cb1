// The MPEG-4 codec in this process, fed one VOP per sample through the codec
// core, the engine layer, the drivers and the engine model: a flush in the
// middle of the stream, a discontinuity and an end of sequence each end with
// the pending pictures handed on and the references dropped, so the next
// B- and P-VOPs are marked bad until an I-VOP comes.
#include "samplefeed.h"
#include "vcodec/mpeg4/mpeg4.h"

namespace {

using kit_test::bytes_t;

void push(const bytes_t& bytes, uint32_t flags, int64_t timestamp) {
  kit_test::push_copy(bytes.data(), bytes.size(), flags, timestamp, 1);
}

class Mpeg4Flush : public kit_test::SampleFeedTest {
 protected:
  void SetUp() override {
    SampleFeedTest::SetUp();
    // One VOP a sample: the first holds the headers too.
    samples = kit_test::cut_before_start_code(kit_test::data_file("mpeg4/clip.m4v"), 0xB6);
    ASSERT_EQ(samples.size(), 25u);
    start(&mpeg4_codec, 5);
  }
  void finish() { kit_test::end_codec(); }
};

// Decode order of clip.m4v: I0 P1 B2 B3 P4 B5 B6 P7 B8 B9 I10 B11 B12 P13 ...
TEST_F(Mpeg4Flush, FlushDropsReferencesUntilTheNextIntraVop) {
  uint8_t level = logLevel[LOG_VDEC];
  uint32_t zones = logZoneMask[LOG_VDEC];
  logLevel[LOG_VDEC] = LOG_INFO;
  logZoneMask[LOG_VDEC] |= 1;
  for (size_t i = 0; i < 8; i++) send(i);
  wait_progress(8);
  vcodecAsyncFlushStart();
  logLevel[LOG_VDEC] = level;
  logZoneMask[LOG_VDEC] = zones;
  ASSERT_EQ(WaitForSingleObject(vcFlushDoneEvent, 10000), (DWORD)WAIT_OBJECT_0);
  for (size_t i = 8; i < samples.size(); i++) send(i);
  finish();
  EXPECT_TRUE(debug.contains("MPEG4 flush"));
  // B8 and B9 have no anchors; B11 and B12 lack their forward anchor.
  for (size_t i : {8, 9, 11, 12}) EXPECT_TRUE(flags_of(i) & VS_BAD_REF) << i;
  for (size_t i : {10, 13, 14, 24}) {
    ASSERT_TRUE(flags_of(i)) << i << " shown";
    EXPECT_FALSE(flags_of(i) & VS_NOT_RENDERED) << i;
  }
  EXPECT_TRUE(kit_test::asserts().empty());
}

TEST_F(Mpeg4Flush, DiscontinuityAndEndOfSequenceHandOnAndDrain) {
  for (size_t i = 0; i < 5; i++) send(i);
  push({}, BB_DISCONTINUITY, 0);
  ASSERT_EQ(WaitForSingleObject(vcDiscontinuityEvent, 10000), (DWORD)WAIT_OBJECT_0);
  // P4, pending at the discontinuity, was handed on there.
  ASSERT_TRUE(flags_of(4));
  EXPECT_FALSE(flags_of(4) & VS_NOT_RENDERED);
  ResetEvent(vcDiscontinuityEvent);
  for (size_t i = 5; i < 11; i++) send(i);
  push({0, 0, 1, 0xB1}, BB_PACKET | BB_PACKET_FIRST | BB_PACKET_LAST, 0);
  ASSERT_EQ(WaitForSingleObject(vcDiscontinuityEvent, 10000), (DWORD)WAIT_OBJECT_0);
  ASSERT_TRUE(flags_of(10)) << "the I-VOP pending at the end of sequence was handed on";
  for (size_t i = 11; i < samples.size(); i++) send(i);
  finish();
  // Without references until I10, and again after the end of sequence
  // until I22; B23 and B24 still lack their forward anchor.
  for (size_t i : {5, 6, 7, 8, 9, 11, 12, 13, 23, 24}) EXPECT_TRUE(flags_of(i) & VS_BAD_REF) << i;
  ASSERT_TRUE(flags_of(22));
  EXPECT_FALSE(flags_of(22) & VS_NOT_RENDERED);
  EXPECT_TRUE(kit_test::asserts().empty());
}

}  // namespace
