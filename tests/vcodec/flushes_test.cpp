// Each engine codec flushed again and again while its decode loop runs, at
// a different point of the stream each time (in a header, in a picture, or
// waiting for input): every flush ends, and the stream sent after the last
// one decodes whole. Under ThreadSanitizer this is where the flushing
// thread's request meets the loop's own fields.
#include <algorithm>
#include <mutex>
#include <vector>

#include "samplefeed.h"
#include "vcodec/h263/h263.h"
#include "vcodec/h264/h264.h"
#include "vcodec/mpeg1/mpeg1.h"
#include "vcodec/mpeg2/mpeg2.h"
#include "vcodec/mpeg4/mpeg4.h"
#include "vcodec/vc1/vc1.h"

namespace {

using kit_test::bytes_t;

// An H.263 stream cut before each picture start code (22 bits, byte
// aligned in these files: 00 00 8x).
std::vector<bytes_t> h263_pictures(const bytes_t& s) {
  std::vector<size_t> cuts;
  for (size_t i = 0; i + 2 < s.size(); i++)
    if (s[i] == 0 && s[i + 1] == 0 && (s[i + 2] & 0xFC) == 0x80) cuts.push_back(i);
  return kit_test::cut_at(s, cuts);
}

// An MPEG-1 or MPEG-2 stream cut as a demultiplexer's packets would be:
// each sample from the sequence header, group or picture start code before
// a picture to the next.
std::vector<bytes_t> mpeg_pictures(const bytes_t& s) {
  std::vector<size_t> cuts;
  bool picture = true;
  for (size_t i = 0; i + 3 < s.size(); i++) {
    if (!(s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1)) continue;
    const uint8_t code = s[i + 3];
    if (picture && (code == 0xB3 || code == 0xB8 || code == 0)) {
      cuts.push_back(i);
      picture = false;
    }
    if (code == 0) picture = true;
  }
  return kit_test::cut_at(s, cuts);
}

struct Case {
  const char* name;
  const vcodec_t* codec;
  const char* file;
  std::vector<bytes_t> (*cut)(const bytes_t&);  // one picture a sample
  // Pictures this stream may leave not rendered even without a flush (with
  // an error kind raised): in clip.m1v, fed from the start, the first B
  // pictures of the open groups after the first.
  std::vector<size_t> unrendered;
};

const Case kCases[] = {
    {"mpeg1", &mpeg1_codec, "mpegvideo/clip.m1v", mpeg_pictures, {11, 12, 23, 24}},
    {"mpeg2", &mpeg2_codec, "mpegvideo/clip.m2v", mpeg_pictures, {}},
    {"mpeg4",
     &mpeg4_codec,
     "mpeg4/clip.m4v",
     [](const bytes_t& s) { return kit_test::cut_before_start_code(s, 0xB6); },
     {}},
    {"h264", &h264_codec, "h264/main.264", [](const bytes_t& s) { return kit_test::h264_access_units(s); }, {}},
    {"vc1", &vc1_codec, "vc1/ap.vc1", [](const bytes_t& s) { return kit_test::cut_before_start_code(s, 0x0D); }, {}},
    {"h263", &h263, "msmpeg4/h263.h263", h263_pictures, {}},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class CodecFlushes : public kit_test::SampleFeedTest, public testing::WithParamInterface<Case> {
 protected:
  // Sample i of a round, with a time of its own.
  void send(int round, size_t i) {
    kit_test::push_copy(samples[i].data(), samples[i].size(), BB_PACKET | BB_PACKET_FIRST | BB_PACKET_LAST,
                        time(round, i), 1);
  }
  static int64_t time(int round, size_t i) { return 1000 * (int64_t)round + (int64_t)i + 1; }
  static uint32_t progress() { return __atomic_load_n(&vcodecConfig.progress, __ATOMIC_RELAXED); }
};

TEST_P(CodecFlushes, FlushesWhileTheLoopRunsEndAndTheStreamAfterThemDecodes) {
  samples = GetParam().cut(kit_test::data_file(GetParam().file));
  ASSERT_GE(samples.size(), 10u);
  start(GetParam().codec);
  const int rounds = 8;
  for (int round = 0; round < rounds; round++) {
    // Flush once 0 to 6 more pictures have ended (or the codec waits).
    const uint32_t target = progress() + (uint32_t)((round * 3) % 7);
    for (size_t i = 0; i < samples.size(); i++) send(round, i);
    for (int k = 0; k < 2000 && progress() < target; k++) Sleep(1);
    vcodecAsyncFlushStart();
    ASSERT_EQ(WaitForSingleObject(vcFlushDoneEvent, 10000), (DWORD)WAIT_OBJECT_0) << "flush of round " << round;
  }
  for (size_t i = 0; i < samples.size(); i++) send(rounds, i);
  kit_test::end_codec();
  for (size_t i = 0; i < samples.size(); i++) {
    const uint32_t flags = shown.flags_of(time(rounds, i));
    ASSERT_TRUE(flags) << "picture " << i << " of the stream after the flushes was not handed on";
    const auto& unrendered = GetParam().unrendered;
    if (std::find(unrendered.begin(), unrendered.end(), i) == unrendered.end()) {
      EXPECT_FALSE(flags & VS_NOT_RENDERED) << "picture " << i;
    }
  }
  if (GetParam().unrendered.empty()) {
    EXPECT_TRUE(kit_test::asserts().empty());
  }
}

// Pictures kept past the codec (a renderer that never gives them back):
// the codec runs out of pictures and waits for one. A flush (a seek, a
// stop) ends that wait, and the flush with it; the stream ends once they
// come back.
std::mutex keptLock;
std::vector<VideoSample_t*> kept;

int keep(void*, VideoSample_t* pic) {
  if (pic->flags & VS_END_OF_STREAM) return 0;
  vsampleAddRef(pic);
  std::lock_guard<std::mutex> g(keptLock);
  kept.push_back(pic);
  return 0;
}

TEST_P(CodecFlushes, AFlushEndsTheWaitForAPictureKeptElsewhere) {
  samples = GetParam().cut(kit_test::data_file(GetParam().file));
  ASSERT_GE(samples.size(), 10u);
  start(GetParam().codec);
  vcodecOutputSink = keep;
  for (size_t i = 0; i < samples.size(); i++) send(0, i);
  // Until the codec stops finishing pictures: it waits for one.
  uint32_t last = ~0u;
  for (int k = 0; k < 100 && progress() != last; k++) {
    last = progress();
    Sleep(50);
  }
  EXPECT_LT(progress(), samples.size());
  vcodecAsyncFlushStart();
  EXPECT_EQ(WaitForSingleObject(vcFlushDoneEvent, 10000), (DWORD)WAIT_OBJECT_0);
  {
    std::lock_guard<std::mutex> g(keptLock);
    for (VideoSample_t* pic : kept) vsampleRelease(pic);
    kept.clear();
  }
  vcodecOutputSink = kit_test::ShownPictures::sink;
  for (size_t i = 0; i < samples.size(); i++) send(1, i);
  kit_test::end_codec();
  EXPECT_TRUE(shown.flags_of(time(1, samples.size() - 1)) || shown.flags_of(time(1, 0)))
      << "nothing of the stream after the flush was handed on";
}

INSTANTIATE_TEST_SUITE_P(Codecs, CodecFlushes, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
