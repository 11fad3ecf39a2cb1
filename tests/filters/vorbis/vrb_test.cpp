// The VRB_ library driven as the filter drives it: its time conversions
// and output format; then, on the fixtures, packets and raw Ogg pages cut
// anywhere give the same PCM, the marker and 100 ms aggregates, what end
// of stream hands out, times, a flush, large and cut headers, and damaged
// pages.
#include <gtest/gtest.h>

#include "filters/vorbis/ivorbis.h"
#include "tests/filters/vorbis/hastrel_support.h"
#include "tests/support/testhost.h"

namespace {

using namespace hastrel_test;
using namespace vorbis;

class Vrb : public kit_test::HostTest {
 protected:
  void TearDown() override {
    VRB_DecoderClose();
    kit_test::HostTest::TearDown();
  }
};

TEST_F(Vrb, TimeConversionsRound) {
  const struct {
    int64_t rate, ms, granule;
  } toGranule[] = {{44100, 0, 0}, {44100, 1000, 44100}, {44100, 1, 44}, {22050, 1, 22}, {22500, 1, 22}, {22501, 1, 23},
                   {44100, 3, 132}, {48000, 7, 336}, {1, 501, 1}, {1, 500, 0}};
  for (const auto& c : toGranule) EXPECT_EQ(ms_to_granule(c.rate, c.ms), c.granule) << c.rate << " " << c.ms;
  const struct {
    int64_t rate, samples, ms;
  } toMs[] = {{44100, 44100, 1000}, {44100, 44, 1}, {44100, 66, 1}, {44100, 67, 2}, {48000, 24, 0},
              {48000, 25, 1}, {3, 1, 333}, {3, 2, 667}, {0, 100, -1}};
  for (const auto& c : toMs) EXPECT_EQ(granule_to_ms(c.rate, c.samples), c.ms) << c.rate << " " << c.samples;
}

TEST_F(Vrb, OutputFormatFollowsTheStoredBlock) {
  VRB_DecoderInit(0);
  WAVEFORMATEX out{};
  EXPECT_EQ(VRB_GetOutput(&out, sizeof out), E_FAIL);
  EXPECT_TRUE(debug.contains("vorbisdeclib: VRB_GetOutput input not initialized"));

  BYTE block[24] = {1, 0, 0, 0};  // private: 1 channel, 22050 Hz
  const uint32_t rate = 22050;
  memcpy(block + 4, &rate, 4);
  ASSERT_EQ(VRB_SetInput(VRB_INPUT_PRIVATE, block, sizeof block), 0);
  ASSERT_EQ(VRB_GetOutput(&out, sizeof out), 0);
  EXPECT_EQ(out.wFormatTag, 1);
  EXPECT_EQ(out.nChannels, 1);
  EXPECT_EQ(out.nSamplesPerSec, 22050u);
  EXPECT_EQ(out.nBlockAlign, 2);
  EXPECT_EQ(out.nAvgBytesPerSec, 44100u);
  EXPECT_EQ(out.wBitsPerSample, 16);
  EXPECT_EQ(out.cbSize, 0);

  // A block over 512 bytes is kept in part; over 8 channels read as 2.
  bytes_t large(600);
  WAVEFORMATEX wfx = wave_format(9, 32000);
  wfx.cbSize = 600 - 18;
  memcpy(large.data(), &wfx, sizeof wfx);
  ASSERT_EQ(VRB_SetInput(VRB_INPUT_WAVEFORMATEX, large.data(), 600), 0);
  EXPECT_TRUE(debug.contains("vorbisdeclib: VRB_SetInput setup_size 600 > "));
  ASSERT_EQ(VRB_GetOutput(&out, sizeof out), 0);
  EXPECT_EQ(out.nChannels, 2);
  EXPECT_EQ(out.nSamplesPerSec, 32000u);
  EXPECT_EQ(out.nAvgBytesPerSec, 128000u);

  EXPECT_EQ(VRB_SetInput(VRB_INPUT_WAVEFORMATEX, large.data(), 12), E_INVALIDARG);
  EXPECT_EQ(VRB_SetInput(VRB_INPUT_PRIVATE, large.data(), 4), E_INVALIDARG);
}

}  // namespace
