// The H.264 codec in this process, fed one access unit per sample through
// the codec core, the engine layer, the drivers and the engine model: a
// flush in the middle of a picture skips that picture and waits for the next
// IDR; a discontinuity and an end-of-sequence NAL unit hand on the waiting
// pictures and wait for the next IDR too.
#include "samplefeed.h"
#include "vcodec/h264/h264.h"

namespace {

using kit_test::bytes_t;

class H264Flush : public kit_test::SampleFeedTest {
 protected:
  void SetUp() override {
    SampleFeedTest::SetUp();
    samples = kit_test::h264_access_units(kit_test::data_file("h264/main.264"), &types);
    ASSERT_EQ(samples.size(), 25u);
    start(&h264_codec);
  }
  size_t next_idr(size_t from) {
    for (size_t i = from; i < types.size(); i++)
      if (types[i] == 5) return i;
    return types.size();
  }

  std::vector<int> types;  // nal_unit_type of each access unit's slices
};

TEST_F(H264Flush, FlushSkipsTheOpenPictureAndWaitsForAnIdr) {
  uint8_t level = logLevel[LOG_VCODEC];
  logLevel[LOG_VCODEC] = LOG_INFO;
  for (size_t i = 0; i < 8; i++) send(i);
  wait_progress(7);  // picture 7 stays open until the next one starts
  vcodecAsyncFlushStart();
  ASSERT_EQ(WaitForSingleObject(vcFlushDoneEvent, 10000), (DWORD)WAIT_OBJECT_0);
  logLevel[LOG_VCODEC] = level;
  for (size_t i = 8; i < samples.size(); i++) send(i);
  kit_test::end_codec();
  EXPECT_TRUE(debug.contains("H264 flush"));
  size_t idr = next_idr(8);
  ASSERT_LT(idr, samples.size());
  for (size_t i = 8; i < idr; i++) EXPECT_FALSE(flags_of(i)) << i << ": skipped until the IDR";
  for (size_t i = idr; i < samples.size(); i++) {
    ASSERT_TRUE(flags_of(i)) << i << " shown";
    EXPECT_FALSE(flags_of(i) & VS_NOT_RENDERED) << i;
  }
  EXPECT_TRUE(kit_test::asserts().empty());
}

TEST_F(H264Flush, DiscontinuityAndEndOfSequenceHandOnAndWait) {
  for (size_t i = 0; i < 5; i++) send(i);
  kit_test::push_marker(BB_DISCONTINUITY);
  ASSERT_EQ(WaitForSingleObject(vcDiscontinuityEvent, 10000), (DWORD)WAIT_OBJECT_0);
  // Everything before the discontinuity was handed on, the open picture too.
  for (size_t i = 0; i < 5; i++) {
    ASSERT_TRUE(flags_of(i)) << i;
    EXPECT_FALSE(flags_of(i) & VS_NOT_RENDERED) << i;
  }
  ResetEvent(vcDiscontinuityEvent);
  size_t idr = next_idr(5);
  for (size_t i = 5; i <= idr + 2; i++) send(i);
  const uint8_t eos[] = {0, 0, 0, 1, 0x0A};
  kit_test::push_copy(eos, sizeof eos, BB_PACKET | BB_PACKET_FIRST | BB_PACKET_LAST, 0);
  ASSERT_EQ(WaitForSingleObject(vcDiscontinuityEvent, 10000), (DWORD)WAIT_OBJECT_0);
  for (size_t i = idr; i <= idr + 2; i++) EXPECT_TRUE(flags_of(i)) << i << " handed on at the end of sequence";
  for (size_t i = idr + 3; i < samples.size(); i++) send(i);
  kit_test::end_codec();
  for (size_t i = 5; i < idr; i++) EXPECT_FALSE(flags_of(i)) << i << ": waits for the IDR";
  size_t last = next_idr(idr + 3);
  for (size_t i = idr + 3; i < last; i++) EXPECT_FALSE(flags_of(i)) << i << ": waits for the IDR";
  for (size_t i = last; i < samples.size(); i++) EXPECT_TRUE(flags_of(i)) << i;
  EXPECT_TRUE(kit_test::asserts().empty());
}

}  // namespace
