// The codec core: registry, configuration check and trial open, drop
// decisions, error recording, the picture stop, and a small test codec run
// on the real codec and watchdog threads (output order, timestamps, flushes
// while waiting and while input is queued, the watchdog, the end of stream).
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "runtime_fixture.h"

using kit_test::assert_count;
using rt_test::Runtime;

namespace {

// ---- The test codec. Each sample is one node of two bytes: picture type
// (1 I, 2 P, 3 B, 0xEE stall until released) and picture number. Anchors
// are held back until the next anchor, as a decoder with B pictures does.
enum { T_I = 1, T_P = 2, T_B = 3, T_STALL = 0xEE };

struct TestCodecState {
  std::atomic<int> flush{0};
  std::atomic<int> opens{0}, closes{0}, runs{0};
  int acceptOpen = 1;
  HANDLE stallRelease = nullptr;
  std::atomic<int> stalled{0};
};
TestCodecState tc;

int tcOpen(void*, const uint8_t*, uint32_t, const vcodec_t*) {
  tc.opens++;
  return tc.acceptOpen;
}
void tcFlush(void*) { tc.flush = 1; }
void tcClose(void*) { tc.closes++; }

void tcRun(void*) {
  tc.runs++;
  bitstream_t* bs = &vcodecBitstream;
  vsampleLayout_t l{};
  l.colorSpace = CS_YUV420;
  l.width = l.height = 32;
  l.alloc_width_scale_factor = l.alloc_height_scale_factor = 16;
  l.lumaStrideRule = l.chromaStrideRule = 1;
  l.yuv_format = 1;
  vcodecAllocVideoSamples(0, &l, 3);
  VideoSample_t* held = nullptr;
  bool primed = true;  // the core put the first node in the bitstream
  for (;;) {
    if (!primed) vcodecNextPacket();
    primed = false;
    if (bs->endOfStream) break;
    if (tc.flush) {
      // Pictures held at a flush are not shown.
      if (held) vsampleRelease(held);
      held = nullptr;
      tc.flush = 0;
      vcodecFlushDone();
      continue;
    }
    if (bs->discontinuity) {
      if (held) {
        vcodecOutputPicture(held);
        vsampleRelease(held);
        held = nullptr;
      }
      bs->discontinuity = 0;
      SetEvent(vcDiscontinuityEvent);
      continue;
    }
    uint32_t type = bsGetBits(bs, 8), number = bsGetBits(bs, 8);
    if (bs->bitCount < 0) continue;  // no picture in this sample
    if (type == T_STALL) {
      tc.stalled = 1;
      WaitForSingleObject(tc.stallRelease, INFINITE);
      tc.stalled = 0;
      continue;
    }
    uint32_t flags = type == T_I ? VS_I_PICTURE : type == T_P ? VS_P_PICTURE : VS_B_PICTURE;
    VideoSample_t* pic = vcodecGetVideoSample(0);
    pic->pictureNumber = number;
    pic->flags |= flags;
    if (vcodecDropPicture(flags)) pic->flags |= VS_DROPPED;
    if (type == T_B) {
      vcodecOutputPicture(pic);
      vsampleRelease(pic);
    } else {
      if (held) {
        vcodecOutputPicture(held);
        vsampleRelease(held);
      }
      held = pic;
    }
    updatePicCurrent(pic);
  }
  if (held) {
    vcodecOutputPicture(held);
    vsampleRelease(held);
  }
}

const vcodec_t testCodec = {"test", "Test codec", VCODEC_MPEG2, 64, tcOpen, tcFlush, tcRun, tcClose};

// What left the core, in order.
struct Shown {
  uint32_t number, flags;
  int64_t timestamp;
};
std::mutex shownLock;
std::vector<Shown> shown;
int sink(void*, VideoSample_t* pic) {
  std::lock_guard<std::mutex> g(shownLock);
  shown.push_back({pic->pictureNumber, pic->flags, pic->timestamp});
  return 0;
}
std::vector<uint32_t> shownNumbers(bool withEos = false) {
  std::lock_guard<std::mutex> g(shownLock);
  std::vector<uint32_t> n;
  for (auto& s : shown)
    if (!(s.flags & VS_END_OF_STREAM)) n.push_back(s.number);
    else if (withEos) n.push_back(999);
  return n;
}

class RuntimeCore : public Runtime {
 protected:
  void SetUp() override {
    Runtime::SetUp();
    memset(vcodecs, 0, sizeof vcodecs);
    vcodec = nullptr;
    vcodecContext = nullptr;
    vcodecOverride[0] = 0;
    vcodecOutputSink = sink;
    shown.clear();
    tc.flush = 0;
    tc.opens = tc.closes = tc.runs = 0;
    tc.acceptOpen = 1;
    tc.stallRelease = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    vcodecConfig.watchdog = 1;
    vcodecConfig.watchdogPeriod = 3;
    picCurrent = 0;
    picStop = 0xFFFFFFFFu;
  }
  void TearDown() override {
    free(vcodecContext);
    vcodecContext = nullptr;
    vcodec = nullptr;
    CloseHandle(tc.stallRelease);
    vcodecOutputSink = vrenderOutputSink;
    Runtime::TearDown();
  }

  // Accepts the configuration and starts the codec and watchdog threads,
  // as the renderer's start does.
  void startPipeline() {
    vcodecRegister(&testCodec);
    vcodecConfig.type = VCODEC_MPEG2;
    ASSERT_NE(vcodecConfigValid(), 0);
    queueDestroy(&videoStreamQueue);  // the fixture's; the start makes its own
    vcodecStartThreads();
  }
  // The renderer's stop: the end-of-stream node, then the core's teardown.
  void stopPipeline() {
    bitBuffer_t* n = bitBufferAlloc();
    n->flags = BB_END_OF_STREAM;
    vcodecStreamPush(n);
    vcodecStopThreads();
    queueInit(&videoStreamQueue, QUEUE_LINK(bitBuffer_t, streamNext));  // for the fixture's teardown
  }
  static void push(uint8_t type, uint8_t number) {
    static uint8_t data[256][2];
    data[number][0] = type;
    data[number][1] = number;
    vcodecStreamPush(node(data[number], 2, BB_PACKET | BB_PACKET_FIRST | BB_PACKET_LAST, number * 1000));
  }
  static bool waitFor(const std::function<bool()>& cond, int ms = 10000) {
    for (int t = 0; t < ms; t += 5) {
      if (cond()) return true;
      Sleep(5);
    }
    return cond();
  }
};

// ---- Registry and configuration

TEST_F(RuntimeCore, RegistryRefusesASecondRecordOfOneType) {
  vcodecRegister(&testCodec);
  vcodecRegister(&testCodec);
  EXPECT_EQ(assert_count(BadCodec), 1);
  EXPECT_TRUE(debug.contains("error: vcodec for type 3 already registered"));
  vcodec_t outside = testCodec;
  outside.type = 15;
  vcodecRegister(&outside);  // ignored
  vcodecRegister(nullptr);
  EXPECT_EQ(assert_count(BadCodec), 1);
}

TEST_F(RuntimeCore, SelectionByTypeAndByTheOptionName) {
  vcodec_t other = testCodec;
  other.name = "Other";
  other.type = VCODEC_H263;
  vcodecRegister(&testCodec);
  vcodecRegister(&other);
  EXPECT_EQ(vcodec_select(VCODEC_MPEG2), 0);
  EXPECT_EQ(vcodec, &testCodec);
  ASSERT_NE(vcodecContext, nullptr);
  EXPECT_EQ(((uint8_t*)vcodecContext)[63], 0);
  strcpy(vcodecOverride, "other");  // any case
  EXPECT_EQ(vcodec_select(VCODEC_MPEG2), 0);
  EXPECT_EQ(vcodec, &other);
  strcpy(vcodecOverride, "nothing");  // no match: the type stands
  EXPECT_EQ(vcodec_select(VCODEC_MPEG2), 0);
  EXPECT_EQ(vcodec, &testCodec);
  vcodecOverride[0] = 0;
  EXPECT_EQ(vcodec_select(VCODEC_H264), -1);  // empty slot
  EXPECT_EQ(vcodec, nullptr);
  EXPECT_EQ(vcodec_select(15), -1);
  EXPECT_STREQ(vcodecTypeName(VCODEC_YUV), "yuv");
  EXPECT_STREQ(vcodecTypeName(VCODEC_MSMPEG4V3), "msmpeg4v3");
  EXPECT_STREQ(vcodecTypeName(15), "<unknown>");
}

TEST_F(RuntimeCore, ConfigurationCheck) {
  vcodecRegister(&testCodec);
  struct {
    uint32_t type, width, height;
    int valid;
    const char* line;
  } cases[] = {
      {VCODEC_MPEG2, 1280, 720, 1, nullptr},
      {VCODEC_MPEG2, 0, 0, 1, nullptr},  // size not known yet
      {VCODEC_MPEG2, 1280, 721, 0, "Unsupported resolution: 1280 x 721, max is 1280 x 720"},
      {VCODEC_MPEG2, 1296, 200, 0, "Unsupported resolution: 1296 x 200, max is 1280 x 720"},
      {VCODEC_LIBJPEG, 4000, 4000, 0, "Unsupported codec: libjpeg (14)"},
      {VCODEC_YUV, 64, 64, 0, "Unsupported codec: yuv (1)"},
      {VCODEC_H264, 64, 64, 0, "vcodec is NULL"},  // valid but not registered
  };
  for (auto& k : cases) {
    debug.clear();
    vcodecConfig.type = k.type;
    vcodecConfig.width = k.width;
    vcodecConfig.height = k.height;
    EXPECT_EQ(vcodecConfigValid() != 0, k.valid != 0) << k.width << "x" << k.height;
    if (k.line) {
      EXPECT_TRUE(debug.contains(k.line)) << k.line;
    }
  }
  EXPECT_TRUE(debug.contains("ASSERTEQ in vcodecConfigValid()"));
  EXPECT_EQ(assert_count(BadCodec), 1);
}

TEST_F(RuntimeCore, TrialOpenSeesTheCodecDataAndARejectionIsUndone) {
  static const uint8_t header[] = {0x00, 0x00, 0x01, 0xB3, 0x12};
  static uint32_t seen;
  vcodec_t peek = testCodec;
  peek.open = [](void*, const uint8_t*, uint32_t, const vcodec_t*) {
    seen = bsGetBits32(&vcodecBitstream);
    tc.opens++;
    return tc.acceptOpen;
  };
  vcodecRegister(&peek);
  vcodecConfig.type = VCODEC_MPEG2;
  vcodecConfig.codecData = header;
  vcodecConfig.codecDataLength = sizeof header;
  tc.acceptOpen = 0;
  EXPECT_EQ(vcodecConfigValid(), 0);
  EXPECT_EQ(seen, 0x000001B3u);
  EXPECT_EQ(tc.closes, 1);
  EXPECT_EQ(vcodecContext, nullptr);
  tc.acceptOpen = 1;
  EXPECT_NE(vcodecConfigValid(), 0);
  EXPECT_NE(vcodecContext, nullptr);
  // A second check closes the context of the first.
  EXPECT_NE(vcodecConfigValid(), 0);
  EXPECT_EQ(tc.closes, 2);
  EXPECT_EQ(tc.opens, 3);
}

TEST_F(RuntimeCore, ErrorsRecordTheFirstAndLastKind) {
  static int calls;
  calls = 0;
  vcodecConfig.errorCallback = [](int kind, const char* name) {
    calls++;
    EXPECT_STREQ(name, errorKindString(kind));
  };
  vcodecError(BadVLC);
  vcodecError(BadMacroblock);
  EXPECT_EQ(vcodecConfig.firstError, (uint32_t)BadVLC);
  EXPECT_EQ(vcodecConfig.lastError, (uint32_t)BadMacroblock);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(assert_count(BadVLC), 1);
  EXPECT_EQ(assert_count(BadMacroblock), 1);
}

TEST_F(RuntimeCore, DropDecisions) {
  vcodecConfig.type = VCODEC_MPEG2;
  struct {
    uint32_t dropI, dropP, dropB, nonI, flags;
    int drop;
  } cases[] = {
      {1, 0, 0, 0, VS_I_PICTURE, 1}, {1, 0, 0, 0, VS_P_PICTURE, 0}, {0, 1, 0, 0, VS_P_PICTURE, 1},
      {0, 0, 0, 1, VS_P_PICTURE, 1}, {0, 0, 0, 1, VS_I_PICTURE, 0}, {0, 0, 0, 0, VS_B_PICTURE, 0},
  };
  for (auto& k : cases) {
    vcodecConfig.dropI = k.dropI;
    vcodecConfig.dropP = k.dropP;
    vcodecConfig.dropB = k.dropB;
    vcodecConfig.dropNonI = k.nonI;
    EXPECT_EQ(vcodecDropPicture(k.flags), k.drop) << k.flags;
  }
  vcodecConfig.dropNonI = 0;
  // B dropping is remembered after the switch is cleared (as a flush does)
  // until a picture marked 0x80.
  vcodecConfig.dropB = 1;
  EXPECT_EQ(vcodecDropPicture(VS_B_PICTURE), 1);
  vcodecConfig.dropB = 0;
  EXPECT_EQ(vcodecDropPicture(VS_P_PICTURE), 0);
  EXPECT_EQ(vcodecDropPicture(VS_B_PICTURE), 1);
  EXPECT_EQ(vcodecDropPicture(VS_I_PICTURE | VS_FORGET_B_DROP), 0);
  EXPECT_EQ(vcodecDropPicture(VS_B_PICTURE), 0);
  // A size the engine cannot decode drops everything.
  vcodecConfig.width = 8200;  // 513 macroblocks across
  vcodecConfig.height = 64;
  EXPECT_EQ(vcodecDropPicture(VS_I_PICTURE), 1);
  EXPECT_EQ(vcodecConfig.dropped, 6u);
}

TEST_F(RuntimeCore, PictureStopEndsTheProcess) {
  picStop = 10;
  for (int i = 0; i < 10; i++) updatePicCurrent(nullptr);
  EXPECT_EQ(picCurrent, 10u);
  EXPECT_EQ(assert_count(PicStop), 0);
  EXPECT_EQ(kit_test::exit_code_of([] { updatePicCurrent(nullptr); }), -1);
  EXPECT_EQ(assert_count(PicStop), 1);
  EXPECT_TRUE(debug.contains("ASSERTGE in updatePicCurrent()"));
  EXPECT_TRUE(debug.contains("encountered picStop 10"));
  EXPECT_EQ(vcodecConfig.progress, 11u);
}

// A 32 x 32 picture layout with power-of-two strides.
vsampleLayout_t layout32() {
  vsampleLayout_t l{};
  l.colorSpace = CS_YUV420;
  l.width = l.height = 32;
  l.alloc_width_scale_factor = l.alloc_height_scale_factor = 16;
  l.lumaStrideRule = l.chromaStrideRule = 1;
  return l;
}

TEST_F(RuntimeCore, MainPoolWithoutTheEngineHasOneSpare) {
  vsampleLayout_t l = layout32();
  vcodecAllocVideoSamples(0, &l, 3);
  EXPECT_EQ(vsPools[0].total, 4);
  vcodecAllocVideoSamples(VS_CREATE_POOL_MASK & 2, &l, 2);  // another pool: as asked
  EXPECT_EQ(vsPools[2].total, 2);
  l.width = 48;  // a new size: every pool starts anew
  vcodecAllocVideoSamples(0, &l, 1);
  EXPECT_EQ(vsPools[0].total, 2);
  EXPECT_EQ(vsPools[2].total, 0);
  EXPECT_EQ(vsCount, 2);
}

// A pool asked for again is made anew when its size or its number of
// pictures changed (a sequence header asking for more references at the
// same size): added to, it would run out of records after a few changes.
TEST_F(RuntimeCore, PoolsAreMadeAnewForANewSizeOrCount) {
  vsampleLayout_t l = layout32();
  ASSERT_EQ(vcodecAllocVideoSamples(0, &l, 3), 1);
  const struct {
    uint32_t width;
    int count;
    int total;    // pool 0 after the request
    int created;  // records in all pools
  } steps[] = {
      {32, 17, 18, 18},  // more pictures, same size
      {32, 2, 3, 3},     // fewer
      {32, 21, 22, 22},  // more again
      {48, 21, 22, 22},  // a new size
      {48, 3, 4, 4},     // fewer at the new size
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(std::to_string(step.width) + " x " + std::to_string(step.count));
    l.width = step.width;
    EXPECT_EQ(vcodecAllocVideoSamples(0, &l, step.count), 1);
    EXPECT_EQ(vsPools[0].total, step.total);
    EXPECT_EQ(vsCount, step.created);
  }
}

// The wait for the old pictures at a size change ends on a flush (a seek,
// a stop): nothing is made, the old pools stay as they are, and the codec
// asks again once the picture is back.
TEST_F(RuntimeCore, ASizeChangeWaitEndsOnAFlush) {
  vsampleLayout_t l = layout32();
  ASSERT_EQ(vcodecAllocVideoSamples(0, &l, 3), 1);
  VideoSample_t* kept = vsampleGet(0);  // held by someone who never gives it back
  std::thread flusher([] {
    Sleep(100);
    __atomic_store_n(&vcFlushing, 1, __ATOMIC_RELAXED);
  });
  l.width = 48;
  EXPECT_EQ(vcodecAllocVideoSamples(0, &l, 3), 0);
  flusher.join();
  EXPECT_EQ(vsPools[0].total, 4);  // the old pool, whole
  EXPECT_EQ(vsCount, 4);
  __atomic_store_n(&vcFlushing, 0, __ATOMIC_RELAXED);
  vsampleRelease(kept);
  EXPECT_EQ(vcodecAllocVideoSamples(0, &l, 3), 1);
  EXPECT_EQ(vsPools[0].total, 4);
  EXPECT_EQ(vsSamples[0].width, 48u);
}

TEST_F(RuntimeCore, ReusedPictureNeedsNoEngineWorkAndPlanelessSourcesAreBad) {
  vsampleLayout_t l{};
  l.colorSpace = CS_YUV420;
  l.width = l.height = 32;
  l.alloc_width_scale_factor = l.alloc_height_scale_factor = 16;
  vsampleCreateVideoSamples(3, &l, 2);  // pool 3: no planes of their own
  VideoSample_t* a = vsampleGet(3);
  VideoSample_t* b = vsampleGet(3);
  vcodecReusePicture(b, a);
  EXPECT_TRUE(a->flags & VS_BAD_REF);
  EXPECT_EQ(b->shownSource, nullptr);
  EXPECT_EQ(a->refCount, 1);
  vsampleRelease(a);
  vsampleRelease(b);
}

// ---- The threads

TEST_F(RuntimeCore, PicturesLeaveInDisplayOrderWithTheirTimestamps) {
  startPipeline();
  // Decode order I0 P3 B1 B2 P6 B4 B5.
  for (auto [t, n] :
       std::vector<std::pair<uint8_t, uint8_t>>{{T_I, 0}, {T_P, 3}, {T_B, 1}, {T_B, 2}, {T_P, 6}, {T_B, 4}, {T_B, 5}})
    push(t, n);
  stopPipeline();
  EXPECT_EQ(shownNumbers(true), (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 999}));
  for (auto& s : shown) {
    if (s.flags & VS_END_OF_STREAM) continue;
    EXPECT_EQ(s.timestamp, s.number * 1000);
  }
  EXPECT_EQ(vcodecConfig.progress, 7u);
  EXPECT_EQ(vcodecConfig.handedOn, 8u);  // the end-of-stream record counts
  EXPECT_EQ(tc.runs, 1);
  EXPECT_EQ(tc.closes, 1);
  EXPECT_EQ(vsCount, 0);  // the pools were destroyed
  EXPECT_EQ(bitBufferFreeCount(), BB_POOL_NODES);
  EXPECT_TRUE(debug.contains("VCODEC: Test codec"));
}

TEST_F(RuntimeCore, DroppedPicturesKeepTheirPlaceAndAreCounted) {
  vcodecConfig.dropB = 1;
  startPipeline();
  for (auto [t, n] : std::vector<std::pair<uint8_t, uint8_t>>{{T_I, 0}, {T_P, 2}, {T_B, 1}, {T_P, 3}}) push(t, n);
  stopPipeline();
  ASSERT_EQ(shownNumbers(), (std::vector<uint32_t>{0, 1, 2, 3}));
  for (auto& s : shown) EXPECT_EQ((s.flags & VS_DROPPED) != 0, s.number == 1) << s.number;
  EXPECT_EQ(vcodecConfig.dropped, 1u);
}

TEST_F(RuntimeCore, FlushWhileTheCodecWaitsForInputCompletes) {
  startPipeline();
  push(T_I, 0);
  push(T_P, 1);
  ASSERT_TRUE(waitFor([] { return __atomic_load_n(&vcodecConfig.progress, __ATOMIC_RELAXED) == 2; }));
  ASSERT_TRUE(waitFor([] { return videoStreamQueue.waiters == 1; }));  // waiting for input
  vcodecConfig.dropB = 1;
  vcodecAsyncFlushStart();
  EXPECT_EQ(WaitForSingleObject(vcFlushDoneEvent, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(vcodecConfig.dropB, 0u);  // drop switches are cleared by a flush
  EXPECT_EQ(vcFlushing, 0);
  // Input after the flush decodes; the held P picture was never shown.
  push(T_I, 5);
  push(T_P, 6);
  stopPipeline();
  EXPECT_EQ(shownNumbers(), (std::vector<uint32_t>{0, 5, 6}));
}

TEST_F(RuntimeCore, FlushWithInputQueuedDrainsItThenCompletes) {
  startPipeline();
  push(T_I, 0);
  push(T_STALL, 1);
  ASSERT_TRUE(waitFor([] { return tc.stalled.load() == 1; }));
  push(T_P, 2);
  push(T_B, 3);
  push(T_P, 4);
  vcodecAsyncFlushStart();  // the codec does not wait on the queue: nothing to wake
  SetEvent(tc.stallRelease);
  EXPECT_EQ(WaitForSingleObject(vcFlushDoneEvent, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(videoStreamQueue.count, 0);
  ResetEvent(tc.stallRelease);
  push(T_I, 7);
  stopPipeline();
  // Nothing queued before the flush reached the output; I0 was held and dropped.
  EXPECT_EQ(shownNumbers(), (std::vector<uint32_t>{7}));
  EXPECT_EQ(bitBufferFreeCount(), BB_POOL_NODES);
}

// A drain's marker still queued when a seek flushes: the flush ends that
// drain (its waiter is released) and leaves nothing of it for the input
// after the flush, whose first picture must not be cut and whose own drain
// is answered only when its pictures are out.
TEST_F(RuntimeCore, FlushEndsADrainQueuedBeforeIt) {
  startPipeline();
  push(T_I, 0);
  push(T_STALL, 1);
  ASSERT_TRUE(waitFor([] { return tc.stalled.load() == 1; }));
  push(T_P, 2);
  ResetEvent(vcDiscontinuityEvent);
  vcodecStreamPush(node(nullptr, 0, BB_DISCONTINUITY));
  vcodecAsyncFlushStart();
  SetEvent(tc.stallRelease);
  ASSERT_EQ(WaitForSingleObject(vcFlushDoneEvent, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(vcDiscontinuityEvent, 0), WAIT_OBJECT_0);  // the old drain's waiter goes
  ResetEvent(vcDiscontinuityEvent);
  push(T_I, 5);
  push(T_P, 6);
  vcodecStreamPush(node(nullptr, 0, BB_DISCONTINUITY));
  EXPECT_EQ(WaitForSingleObject(vcDiscontinuityEvent, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(shownNumbers(), (std::vector<uint32_t>{5, 6}));
  stopPipeline();
  EXPECT_EQ(bitBufferFreeCount(), BB_POOL_NODES);
}

TEST_F(RuntimeCore, DiscontinuityIsConsumedAndSignalled) {
  startPipeline();
  push(T_I, 0);
  push(T_P, 1);
  vcodecStreamPush(node(nullptr, 0, BB_DISCONTINUITY));
  EXPECT_EQ(WaitForSingleObject(vcDiscontinuityEvent, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(shownNumbers(), (std::vector<uint32_t>{0, 1}));  // held pictures finished first
  push(T_I, 2);
  stopPipeline();
  EXPECT_EQ(shownNumbers(), (std::vector<uint32_t>{0, 1, 2}));
}

TEST_F(RuntimeCore, WatchdogFiresWhileTheCodecMakesNoProgress) {
  vcodecConfig.watchdogPeriod = 1;
  startPipeline();
  push(T_I, 0);
  push(T_STALL, 1);
  ASSERT_TRUE(waitFor([] { return assert_count(Watchdog) >= 2; }));
  EXPECT_TRUE(debug.contains("watchdog detected lack of forward progress 1"));
  EXPECT_TRUE(debug.contains("ASSERTEQ in vcWatchdog_thread()"));
  SetEvent(tc.stallRelease);
  stopPipeline();  // the watchdog ends with the pipeline
  EXPECT_EQ(vcodecConfig.watchdog, 0u);
}

// A codec starved while the input before it is still being read (a
// demultiplexer passing over megabytes of junk) is not hung; once the input
// stops too, the watchdog fires.
TEST_F(RuntimeCore, WatchdogCountsInputTakenAsProgress) {
  vcodecConfig.watchdogPeriod = 1;
  startPipeline();
  push(T_I, 0);
  for (int i = 0; i < 35; i++) {  // 3.5 periods without a picture
    vcodecNoteInput();
    Sleep(100);
  }
  EXPECT_EQ(assert_count(Watchdog), 0);
  ASSERT_TRUE(waitFor([] { return assert_count(Watchdog) >= 1; }));
  stopPipeline();
}

TEST_F(RuntimeCore, WatchdogStaysQuietWhileTheCodecIsIdleAtStart) {
  // Nothing has been decoded and the period has not passed twice: the first
  // period only records the progress.
  vcodecConfig.watchdogPeriod = 60;
  startPipeline();
  push(T_I, 0);
  stopPipeline();
  EXPECT_EQ(assert_count(Watchdog), 0);
}

}  // namespace
