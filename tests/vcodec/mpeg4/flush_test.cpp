// The MPEG-4 codec in this process, fed one VOP per sample through the codec
// core, the engine layer, the drivers and the engine model: a flush in the
// middle of the stream, a discontinuity and an end of sequence each end with
// the pending pictures handed on and the references dropped, so the next
// B- and P-VOPs are marked bad until an I-VOP comes.
#include <cstring>
#include <fstream>
#include <mutex>

#include "common/bitbuffer.h"
#include "tests/support/enginehost.h"
#include "platform/devmgr/devmgr.h"
#include "platform/mempool/mempool.h"
#include "testhost.h"
#include "vcodec/mpeg4/mpeg4.h"
#include "vrender/vrender.h"

namespace {

using bytes_t = std::vector<uint8_t>;

struct shown_t {
  int64_t timestamp;  // the decode index of the VOP's sample, from 1
  uint32_t flags;
};

std::mutex lock;
std::vector<shown_t>* shown;

void push(const bytes_t& bytes, uint32_t flags, int64_t timestamp) {
  kit_test::push_copy(bytes.data(), bytes.size(), flags, timestamp, 1);
}

int sink(VideoSample_t* pic) {
  std::lock_guard<std::mutex> g(lock);
  if (shown && !(pic->flags & VS_END_OF_STREAM)) shown->push_back({pic->timestamp, pic->flags});
  return 0;
}

// The stream cut before each VOP: the first sample holds the headers too.
std::vector<bytes_t> vop_samples(const bytes_t& s) {
  std::vector<size_t> cuts;
  for (size_t i = 0; i + 3 < s.size(); i++)
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1 && s[i + 3] == 0xB6) cuts.push_back(i);
  std::vector<bytes_t> out;
  for (size_t k = 0; k < cuts.size(); k++)
    out.emplace_back(s.begin() + (long)(k ? cuts[k] : 0), s.begin() + (long)(k + 1 < cuts.size() ? cuts[k + 1] : s.size()));
  return out;
}

class Mpeg4Flush : public kit_test::HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    std::ifstream in(std::string(KIT_DATA) + "/mpeg4/clip.m4v", std::ios::binary);
    samples = vop_samples(bytes_t(std::istreambuf_iterator<char>(in), {}));
    ASSERT_EQ(samples.size(), 25u);
    kit::devmgr::install();
    kit::mempool::reset();
    kit_test::engine_config(VCODEC_MPEG4, 0, 0);
    vcodecConfig.watchdog = 1;
    vcodecConfig.watchdogPeriod = 5;
    picCurrent = 0;
    picStop = 0xFFFFFFFFu;
    bitBufferPoolInit();
    memset(vcodecs, 0, sizeof vcodecs);
    vcodecRegister(&mpeg4_codec);
    ASSERT_NE(vcodecConfigValid(), 0);
    shown = &pictures;
    kit_test::start_codec(sink);
  }
  void TearDown() override {
    vcodecOutputSink = vrenderVideoSample;
    {
      std::lock_guard<std::mutex> g(lock);
      shown = nullptr;
    }
    bitBufferPoolTeardown();
    kit::devmgr::unload_all();
    HostTest::TearDown();
  }
  void send(size_t index) { push(samples[index], BB_PACKET | BB_PACKET_FIRST | BB_PACKET_LAST, (int64_t)index + 1); }
  // Waits until the codec has ended n VOPs.
  void wait_progress(uint32_t n) {
    for (int i = 0; i < 500 && __atomic_load_n(&vcodecConfig.progress, __ATOMIC_RELAXED) < n; i++) Sleep(10);
    ASSERT_GE(__atomic_load_n(&vcodecConfig.progress, __ATOMIC_RELAXED), n);
  }
  void finish() { kit_test::end_codec(); }
  // Flags of the picture of the sample at a decode index (0 when not shown).
  uint32_t flags_of(size_t index) {
    for (const shown_t& s : pictures)
      if (s.timestamp == (int64_t)index + 1) return s.flags | 0x80000000u;
    return 0;
  }

  std::vector<bytes_t> samples;
  std::vector<shown_t> pictures;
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
