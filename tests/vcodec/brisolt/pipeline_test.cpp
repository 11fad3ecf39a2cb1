// The test codec on the engine model through the real drivers and the whole
// playback pipeline.
#include <gtest/gtest.h>

#include "common/vsample.h"
#include "pipeline.h"
#include "platform/devmgr/devmgr.h"
#include "platform/hw/hw.h"
#include "platform/mempool/mempool.h"
#include "qvxtest.h"
#include "testhost.h"
#include "vcodec/brisolt/qvxhal.h"
#include "vcodec/vcodec.h"

using namespace qvxtest;

namespace {

struct Pic {
  uint8_t type;
  int64_t display;
  uint8_t options = 0;
};

// I0 P3 B1 B2 P6 B4 B5 P9 B7 B8 in decode order.
std::vector<Pic> tenPictures() {
  return {{TYPE_I, 0}, {TYPE_P, 3}, {TYPE_B, 1}, {TYPE_B, 2}, {TYPE_P, 6},
          {TYPE_B, 4}, {TYPE_B, 5}, {TYPE_P, 9}, {TYPE_B, 7}, {TYPE_B, 8}};
}

class EnginePipeline : public kit_test::HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    kit::hw::reset();
    logLevel[LOG_QVX] = LOG_INFO;  // the engine layer's counts at close
  }
  void TearDown() override {
    logLevel[LOG_QVX] = LOG_NOTIFY;
    kit::hw::clear_faults();
    HostTest::TearDown();
  }
  void play(const std::vector<Pic>& pics, uint8_t pool = 4) {
    push_sample(seq(64, 48, pool), 0);
    for (size_t i = 0; i < pics.size(); i++)
      push_sample(picture(pics[i].type, QVX_FRAME, pics[i].options, 40 + i, (uint8_t)i), pics[i].display);
  }
};

TEST_F(EnginePipeline, TenPipelinedPicturesLeaveInDisplayOrder) {
  ASSERT_TRUE(engine_pipeline::start({}));
  play(tenPictures(), 10);
  for (int i = 0; i < 500 && __atomic_load_n(&vcodecConfig.progress, __ATOMIC_RELAXED) < 10; i++) Sleep(10);
  // The real drivers serve the requests.
  for (const char* dev : {"BSA1:", "MPE1:"}) {
    const char* from = kit::devmgr::loaded_from(dev);
    ASSERT_NE(from, nullptr) << dev;
    EXPECT_NE(std::string(from).find(dev[0] == 'B' ? "tindrel" : "sarnoth"), std::string::npos) << from;
  }
  engine_pipeline::stop();

  EXPECT_EQ(engine_pipeline::shown(), (std::vector<int64_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_TRUE(debug.contains("BSA no slice errors"));
  EXPECT_TRUE(debug.contains("BSA transactions: 10"));
  EXPECT_TRUE(debug.contains("MPE transactions: 10"));
  EXPECT_TRUE(kit_test::asserts().empty());
  ASSERT_EQ(obs.flags.size(), 10u);
  for (uint32_t f : obs.flags) {
    EXPECT_TRUE(f & VS_ENGINE_SUBMITTED);
    EXPECT_FALSE(f & VS_NOT_RENDERED) << std::hex << f;
  }
  EXPECT_EQ(kit::hw::completions(kit::hw::BLOCK_BSA), 10u);
  EXPECT_EQ(kit::hw::completions(kit::hw::BLOCK_MPE), 10u);
}

TEST_F(EnginePipeline, BadStatusFlagsOnePictureAndIsCounted) {
  ASSERT_TRUE(engine_pipeline::start({}));
  std::vector<Pic> pics = tenPictures();
  pics[5].options = OPT_BAD_STATUS;  // B4: nothing refers to it
  play(pics, 10);
  engine_pipeline::stop();

  ASSERT_EQ(obs.flags.size(), 10u);
  for (size_t i = 0; i < pics.size(); i++) EXPECT_EQ((obs.flags[i] & VS_MPE_SKIPPED) != 0, i == 5) << "picture " << i;
  EXPECT_EQ(engine_pipeline::shown(), (std::vector<int64_t>{0, 1, 2, 3, 5, 6, 7, 8, 9}));
  EXPECT_TRUE(debug.contains("BSA slice errors: 1, dropped: 0, bad reference: 0, total slices: 10"));
  EXPECT_FALSE(debug.contains("BSA no slice errors"));
  EXPECT_TRUE(debug.contains("MPE transactions: 10"));  // counted, not sent
  EXPECT_EQ(kit::hw::completions(kit::hw::BLOCK_MPE), 9u);
}

// A reference whose slice fails: every picture that depends on it is not
// shown, however far the engine's threads have got when the codec lists the
// reference or the next slice runs. One list in every run.
TEST_F(EnginePipeline, ABadReferenceDropsTheSamePicturesEveryRun) {
  const struct {
    size_t bad;  // decode order, of I0 P3 B1 B2 P6 B4 B5 P9 B7 B8
    std::vector<int64_t> shown;
  } cases[] = {
      {1, {0}},                    // P3: all after I0 depend on it
      {4, {0, 1, 2, 3}},           // P6: B4 B5 P9 B7 B8
      {7, {0, 1, 2, 3, 4, 5, 6}},  // P9: B7 B8
  };
  for (const auto& c : cases) {
    for (int run = 0; run < 30; run++) {
      SCOPED_TRACE("bad " + std::to_string(c.bad) + " run " + std::to_string(run));
      kit::hw::reset();
      ASSERT_TRUE(engine_pipeline::start({}));
      std::vector<Pic> pics = tenPictures();
      pics[c.bad].options = OPT_BAD_STATUS;
      play(pics, 10);
      engine_pipeline::stop();
      EXPECT_EQ(engine_pipeline::shown(), c.shown);
      if (HasFailure()) return;
    }
  }
}

TEST_F(EnginePipeline, BadStatusWithBsaErrorRaisesQvxFailed) {
  ASSERT_TRUE(engine_pipeline::start({}));
  vcodecConfig.bsaError = 1;
  play({{TYPE_I, 0, OPT_BAD_STATUS}}, 2);
  engine_pipeline::stop();
  EXPECT_EQ(kit_test::assert_count(QVXFailed), 1);
  EXPECT_TRUE(debug.contains("BSA STATUS: 00000201"));
  EXPECT_TRUE(debug.contains("BSA failed on transaction 0: 00000201"));
}

// A busy processor can hold up the interrupt thread for longer than the
// drivers' 300 ms: the jobs completed, so nothing fails. A block that never
// completes is an engine time-out, not a device that cannot be opened.
TEST_F(EnginePipeline, LateInterruptsAreWaitedForAndAHungBlockIsATimeOut) {
  struct Case {
    kit::hw::block_t block;
    kit::hw::fault_t fault;
    int timeouts;
  } cases[] = {
      {kit::hw::BLOCK_BSA, kit::hw::FAULT_LATE_IRQ, 0},
      {kit::hw::BLOCK_MPE, kit::hw::FAULT_LATE_IRQ, 0},
      {kit::hw::BLOCK_BSA, kit::hw::FAULT_NO_COMPLETION, 1},
      {kit::hw::BLOCK_MPE, kit::hw::FAULT_NO_COMPLETION, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "block " << c.block << " fault " << c.fault);
    kit_test::reset_asserts();
    ASSERT_TRUE(engine_pipeline::start({}));
    kit::hw::inject(c.block, c.fault, 400, 1);
    play({{TYPE_I, 0}, {TYPE_P, 1}});
    engine_pipeline::stop();
    kit::hw::clear_faults();
    EXPECT_EQ(kit_test::assert_count(TimedOut), c.timeouts);
    EXPECT_EQ(kit_test::assert_count(FileFailed), 0);
    if (c.timeouts == 0) {
      EXPECT_TRUE(kit_test::asserts().empty());
      EXPECT_EQ(engine_pipeline::shown(), (std::vector<int64_t>{0, 1}));
    }
  }
}

TEST_F(EnginePipeline, FieldPairCompletesAfterItsSecondJob) {
  ASSERT_TRUE(engine_pipeline::start({}));
  push_sample(seq(64, 48, 4), 0);
  push_sample(picture(TYPE_I, QVX_FRAME, 0, 64, 1), 0);
  push_sample(picture(TYPE_P, QVX_TOP_FIELD, 0, 64, 2), 1);
  push_sample(picture(TYPE_P, QVX_BOTTOM_FIELD, 0, 64, 3), 1);
  engine_pipeline::stop();

  EXPECT_EQ(obs.fieldDoneAfterFirst, std::vector<int>{0});
  EXPECT_EQ(obs.fieldDoneAfterSecond, std::vector<int>{1});
  EXPECT_EQ(engine_pipeline::shown(), (std::vector<int64_t>{0, 1}));
  EXPECT_TRUE(debug.contains("BSA no slice errors"));  // each field reported half the macroblocks
  EXPECT_EQ(kit::hw::completions(kit::hw::BLOCK_MPE), 3u);
}

TEST_F(EnginePipeline, TwentySixthPictureIsOutOfPictures) {
  ASSERT_TRUE(engine_pipeline::start({}));
  play({{TYPE_I, 0}, {TYPE_P, 1}}, 23);  // 23 + qvxExtra 0 + 3 records asked
  engine_pipeline::stop();
  EXPECT_EQ(kit_test::assert_count(OutOfPictures), 1);
  EXPECT_TRUE(debug.contains("Out of VideoSample_t 25"));
  EXPECT_EQ(kit_test::assert_count(AllocFailed), 0);  // all 25 records got a context
  EXPECT_EQ(engine_pipeline::shown(), (std::vector<int64_t>{0, 1}));
}

TEST_F(EnginePipeline, WatchdogFiresWithoutProgress) {
  engine_pipeline::options_t opt;
  opt.watchdogPeriod = 1;
  ASSERT_TRUE(engine_pipeline::start(opt));
  play({{TYPE_I, 0}}, 2);
  push_sample(stall(2600), 0);
  engine_pipeline::stop();
  EXPECT_GE(kit_test::assert_count(Watchdog), 1);
  EXPECT_TRUE(debug.contains("watchdog detected lack of forward progress 1"));
}

TEST_F(EnginePipeline, FlushWhileCodecWaitsForInputCompletes) {
  ASSERT_TRUE(engine_pipeline::start({}));
  play({{TYPE_I, 0}, {TYPE_P, 2}, {TYPE_B, 1}}, 4);
  // Wait until the codec has consumed everything and waits for input.
  for (int i = 0; i < 500 && __atomic_load_n(&vcodecConfig.progress, __ATOMIC_RELAXED) < 3; i++) Sleep(10);
  Sleep(50);
  ASSERT_EQ(__atomic_load_n(&vcodecConfig.progress, __ATOMIC_RELAXED), 3u);
  vcodecAsyncFlushStart();
  ASSERT_EQ(WaitForSingleObject(vcFlushDoneEvent, 5000), WAIT_OBJECT_0);
  EXPECT_EQ(obs.flushes, 1);
  EXPECT_EQ(qvxhal.qvxFlushing, 0);
  // Playback goes on after the flush.
  push_sample(picture(TYPE_I, QVX_FRAME, 0, 32, 9), 10);
  engine_pipeline::stop();
  std::vector<int64_t> shown = engine_pipeline::shown();
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.back(), 10);
  EXPECT_TRUE(kit_test::asserts().empty());
}

TEST_F(EnginePipeline, CloseLeavesNothingPointingAtReturnedMemory) {
  ASSERT_TRUE(engine_pipeline::start({}));
  play({{TYPE_I, 0}, {TYPE_P, 1}}, 2);
  engine_pipeline::stop();
  EXPECT_EQ(kit::mempool::blocks_out(kit::mempool::KIND_ENGINE), 0u);
  EXPECT_EQ(kit::mempool::blocks_out(kit::mempool::KIND_YUV), 0u);
  EXPECT_EQ(qvxhal.QVXMEM.physBase, 0u);
  EXPECT_EQ(qvxhal.QVXMEM.nextVirt, nullptr);
  EXPECT_EQ(qvxhal.YUV.physBase, 0u);
  EXPECT_EQ(qvxhal.YUV.nextVirt, nullptr);
  EXPECT_EQ(qvxhal.yuvBuilt, 0);
  EXPECT_EQ(qvxhal.mem.engineVirt, nullptr);
  EXPECT_EQ(qvxhal.mem.yuvVirt, nullptr);
  EXPECT_EQ(qvxhal.qvxCodeBuffer[0].va, nullptr);
  EXPECT_EQ(qvxhal.bsa[0].data.va, nullptr);
  EXPECT_EQ(qvxhal.contexts[0].ififo.va, nullptr);
  EXPECT_EQ(qvxhal.bsaDev.handle, nullptr);
  EXPECT_EQ(qvxhal.mpeDev.handle, nullptr);
  // A picture buffer asked for now must not come from the returned region.
  uint8_t* va = nullptr;
  uint32_t pa = 0;
  allocatorAllocBuffer(&qvxhal.QVXMEM, &va, &pa, 64, 0);
  EXPECT_EQ(va, nullptr);
}

TEST_F(EnginePipeline, UnpipelinedDecodingGivesTheSameOrder) {
  engine_pipeline::options_t opt;
  opt.pipeline = 0;
  ASSERT_TRUE(engine_pipeline::start(opt));
  play(tenPictures(), 10);
  engine_pipeline::stop();
  EXPECT_EQ(engine_pipeline::shown(), (std::vector<int64_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_TRUE(debug.contains("BSA no slice errors"));
}

}  // namespace
