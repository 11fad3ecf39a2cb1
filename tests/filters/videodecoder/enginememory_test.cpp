// The decoder with too little engine memory: the allocation failure is
// posted, and the next input sample ends the stream with an error. A
// program of its own, because the memory pool reads its size once.
#include <cstdlib>

#include "platform/devmgr/devmgr.h"
#include "testhost.h"
#include "tests/filters/videodecoder/graph.h"

namespace {

using namespace marvask_test;

// Before anything touches the pool: 1 MB of engine memory, too little for
// the MPEG-2 clip's buffers.
const int kSmallEngine = setenv("KIT_MEM_ENGINE", "1048576", 1);

class MarvaskEngineMemory : public kit_test::HostTest {
 protected:
  void TearDown() override {
    kit::devmgr::unload_all();
    HostTest::TearDown();
  }
};

TEST_F(MarvaskEngineMemory, AllocationFailureStopsTheStream) {
  ASSERT_EQ(kSmallEngine, 0);
  kit::dshow::settings() = kit::dshow::settings_t{};
  kit::dshow::settings().fast = true;
  Clip clip = raw_clip(data("mpegvideo/clip.m2v"), MEDIASUBTYPE_MPEG2_VIDEO);
  auto* sink = make_filter<dstest::CaptureSink>();
  {
    Graph g(clip, sink);
    ASSERT_EQ(g.Connect(), S_OK);
    ASSERT_EQ(g.control->Run(), S_OK);
    ASSERT_EQ(g.PushUntimed(clip.samples[0]), S_OK);
    // The codec fails to allocate its buffers on its own thread.
    auto seen = g.WaitEvents(10000, EC_VDECODER_ERROR);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), EC_VDECODER_ERROR);
    // The next sample: end of stream downstream, the event, and E_FAIL.
    EXPECT_EQ(g.PushUntimed(clip.samples[1]), E_FAIL);
    auto records = sink->records();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().kind, dstest::Record::END_OF_STREAM);
    seen = g.WaitEvents(10000, EC_STREAM_ERROR_STOPPED);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), EC_STREAM_ERROR_STOPPED);
  }
  sink->Release();
}

}  // namespace
