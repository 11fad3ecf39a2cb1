// Picture pools: creation limits, plane layout, reference counting (with
// releases below zero), and the checksums with their file.
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <chrono>
#include <fstream>
#include <sstream>

#include "common/checksum.h"
#include "runtime_fixture.h"

using kit_test::assert_count;
using rt_test::Runtime;

namespace {

class RuntimeVSample : public Runtime {};

static vsampleLayout_t layout420(uint32_t w, uint32_t h, uint32_t yuvFormat = 0) {
  vsampleLayout_t l{};
  l.colorSpace = CS_YUV420;
  l.width = w;
  l.height = h;
  l.alloc_width_scale_factor = 16;
  l.alloc_height_scale_factor = 16;
  l.yuv_format = yuvFormat;
  l.lumaStrideRule = 1;
  l.chromaStrideRule = 1;
  l.cropRight = w - 1;
  l.cropBottom = h - 1;
  return l;
}

TEST_F(RuntimeVSample, CreationStopsAtTwentyFiveRecords) {
  vsampleLayout_t l = layout420(32, 32);
  vsampleCreateVideoSamples(VS_CREATE_NO_PLANES, &l, 23);
  EXPECT_EQ(vsCount, 23);
  vsampleCreateVideoSamples(VS_CREATE_NO_PLANES, &l, 3);
  EXPECT_EQ(vsCount, 25);
  EXPECT_EQ(vsPools[1].total, 25);
  EXPECT_EQ(assert_count(OutOfPictures), 1);
  EXPECT_TRUE(debug.contains("Out of VideoSample_t 25"));
  EXPECT_TRUE(debug.contains("ASSERTGE in vsampleCreateVideoSamples()"));
}

TEST_F(RuntimeVSample, BadLayoutsAreRefused) {
  vsampleLayout_t l = layout420(32, 32);
  l.alloc_height_scale_factor = 0;
  vsampleCreateVideoSamples(0, &l, 1);
  EXPECT_EQ(assert_count(BadParam), 1);
  EXPECT_TRUE(debug.contains("alloc_height_scale_factor == 0"));
  l = layout420(32, 32);
  l.colorSpace = CS_RGB565;
  vsampleCreateVideoSamples(0, &l, 1);
  EXPECT_EQ(assert_count(NotImpl), 1);
  EXPECT_EQ(assert_count(OutOfPictures), 1);
  EXPECT_TRUE(debug.contains("Failed initializing video sample for pool 0!"));
  EXPECT_EQ(vsPools[0].total, 0);
}

TEST_F(RuntimeVSample, AlignedSizeAndStrides) {
  struct {
    uint32_t width, padLeft, padRight, rule;
    uint32_t aligned, stride;
  } cases[] = {
      {176, 0, 0, 1, 176, 256},     // 176 -> next power of two
      {180, 0, 0, 1, 192, 256},     // rounded up to 16 first
      {176, 24, 24, 1, 176, 256},   // padded 224
      {16, 2, 2, 1, 16, 32},        // padded 20: at least 32
      {176, 0, 0, 0x1F, 176, 176},  // the padded width itself
      {1280, 24, 24, 1, 1280, 2048},
  };
  for (auto& k : cases) {
    vsampleDestroyVideoSamples(nullptr);
    vsampleLayout_t l = layout420(k.width, 144);
    l.lumaPadLeft = k.padLeft;
    l.lumaPadRight = k.padRight;
    l.lumaStrideRule = k.rule;
    vsampleCreateVideoSamples(0, &l, 1);
    VideoSample_t* vs = vsampleGet(0);
    EXPECT_EQ(l.alloc_width, k.width);  // written back
    EXPECT_EQ(vs->alignedWidth, k.aligned) << k.width;
    EXPECT_EQ(vs->planes.yStride, k.stride) << k.width;
    EXPECT_EQ(vs->planes.y, vs->planes.yBase + k.padLeft);
    vsampleRelease(vs);
  }
}

TEST_F(RuntimeVSample, PlaneLayoutByFormat) {
  // Interleaved chroma: V is U plus one, one chroma buffer.
  vsampleLayout_t l = layout420(64, 48, 1);
  l.lumaPadTop = l.lumaPadBottom = 48;
  l.lumaPadLeft = l.lumaPadRight = 24;
  l.chromaPadLeft = l.chromaPadRight = l.chromaPadTop = l.chromaPadBottom = 24;
  vsampleCreateVideoSamples(0, &l, 1);
  VideoSample_t* vs = vsampleGet(0);
  const vsamplePlanes_t& p = vs->planes;
  EXPECT_EQ(p.paddedLumaWidth, 112u);
  EXPECT_EQ(p.yStride, 128u);
  EXPECT_EQ(p.yRows, 144u);
  EXPECT_EQ(p.y, p.yBase + 128 * 48 + 24);
  EXPECT_EQ(p.yPhys, p.yBasePhys + 128 * 48 + 24);
  EXPECT_EQ(p.paddedChromaWidth, 24u + 24 + 32 + 32);
  EXPECT_EQ(p.uStride, 128u);
  EXPECT_EQ(p.uRows, 24u + 24 + 24);
  EXPECT_EQ(p.v, p.u + 1);
  EXPECT_EQ(p.vPhys, p.uPhys + 1);
  EXPECT_EQ(p.vBytes, 0u);
  EXPECT_EQ(vs->totalBytes, p.yBytes + p.uBytes);
  vsampleRelease(vs);

  // Planar 4:2:2 with the luma stride for chroma (creation flag 4).
  vsampleDestroyVideoSamples(nullptr);
  l = layout420(64, 48, 0);
  l.colorSpace = CS_YUV422;
  vsampleCreateVideoSamples(VS_CREATE_CHROMA_LUMA_STRIDE, &l, 1);
  vs = vsampleGet(0);
  EXPECT_EQ(vs->planes.chromaWidth, 32u);
  EXPECT_EQ(vs->planes.chromaHeight, 48u);
  EXPECT_EQ(vs->planes.uStride, vs->planes.yStride);
  EXPECT_EQ(vs->planes.vStride, vs->planes.yStride);
  EXPECT_NE(vs->planes.v, vs->planes.u);
  EXPECT_EQ(vs->totalBytes, vs->planes.yBytes + 2 * vs->planes.uBytes);
  vsampleRelease(vs);

  // Luma only: empty chroma planes, still a valid record.
  vsampleDestroyVideoSamples(nullptr);
  l = layout420(64, 48, 0);
  l.colorSpace = CS_YUV400;
  vsampleCreateVideoSamples(0, &l, 1);
  EXPECT_EQ(vsPools[0].total, 1);
  vs = vsampleGet(0);
  EXPECT_EQ(vs->planes.chromaWidth, 0u);
  EXPECT_EQ(vs->planes.uBytes, 0u);
  EXPECT_EQ(vs->totalBytes, vs->planes.yBytes);
  vsampleRelease(vs);

  // Packed 4:2:2: every plane points into the luma plane.
  vsampleDestroyVideoSamples(nullptr);
  l = layout420(64, 48, 3);
  l.colorSpace = CS_YUV422;
  vsampleCreateVideoSamples(0, &l, 1);
  vs = vsampleGet(0);
  EXPECT_EQ(vs->planes.u, vs->planes.y);
  EXPECT_EQ(vs->planes.v, vs->planes.y);
  EXPECT_EQ(vs->planes.yStride, 2 * 64u);
  EXPECT_EQ(vs->planes.uStride, 4 * 32u);
  vsampleRelease(vs);

  // A wider format value than the rules know is refused.
  vsampleDestroyVideoSamples(nullptr);
  l = layout420(64, 48, 7);
  l.colorSpace = CS_YUV444;
  vsampleCreateVideoSamples(0, &l, 1);
  EXPECT_TRUE(debug.contains("Bad YUV format: 7"));
  EXPECT_EQ(vsPools[0].total, 0);
}

// A packed picture's buffer holds each plane's rows at the stride the record
// gives: a walk from the plane base by stride stays in the buffer (the heap
// blocks here are exactly the size asked for, so a sanitizer build sees any
// byte past them).
TEST_F(RuntimeVSample, PackedPlanesHoldEveryRowAtTheirStride) {
  struct {
    uint32_t format, padTop, chromaPadTop;
  } cases[] = {{3, 0, 0}, {4, 16, 8}, {6, 0, 40}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.format);
    vsampleDestroyVideoSamples(nullptr);
    vsampleLayout_t l = layout420(64, 48, c.format);
    l.colorSpace = CS_YUV422;
    l.lumaPadTop = l.lumaPadBottom = c.padTop;
    l.chromaPadTop = l.chromaPadBottom = c.chromaPadTop;
    vsampleCreateVideoSamples(0, &l, 1);
    ASSERT_EQ(vsPools[0].total, 1);
    VideoSample_t* vs = vsampleGet(0);
    const vsamplePlanes_t& p = vs->planes;
    EXPECT_GE((uint64_t)p.yBytes, (uint64_t)p.yStride * p.yRows);
    EXPECT_GE((uint64_t)p.yBytes, (uint64_t)p.uStride * p.uRows);
    for (uint32_t r = 0; r < p.yRows; r++) memset(p.yBase + (size_t)r * p.yStride, 0x10, p.yStride);
    for (uint32_t r = 0; r < p.uRows; r++) memset(p.uBase + (size_t)r * p.uStride, 0x80, p.uStride);
    vsampleRelease(vs);
  }
}

// Plane memory may hold an earlier picture: each plane is cleared unless the
// codec says it writes all of it and the plane holds nothing more (no
// padding, no wider stride, no interleaved chroma).
static int dirtyAlloc(void** virt, uint32_t* phys, uint32_t bytes, uint32_t mask) {
  int r = rt_test::heapAlloc(virt, phys, bytes, mask);
  if (r == 0) memset(*virt, 0xA5, bytes);
  return r;
}

TEST_F(RuntimeVSample, PlanesAreClearedUnlessWrittenWhole) {
  static const vrender_t dirty = {"dirty", "dirty memory", 0, 0, 0, nullptr, nullptr, dirtyAlloc, nullptr, nullptr};
  vrender = &dirty;
  struct {
    const char* name;
    uint32_t flags, width, strideRule, pad, format;
    bool yCleared, cCleared;
  } cases[] = {
      {"not written whole", 0, 64, 0, 0, 0, true, true},
      {"written whole, bare planes", VS_CREATE_WRITTEN_WHOLE, 64, 0, 0, 0, false, false},
      {"padded planes", VS_CREATE_WRITTEN_WHOLE, 64, 0, 8, 0, true, true},
      {"power-of-two stride wider than the picture", VS_CREATE_WRITTEN_WHOLE, 48, 1, 0, 0, true, true},
      {"power-of-two strides equal to the widths", VS_CREATE_WRITTEN_WHOLE, 64, 1, 0, 0, false, false},
      {"interleaved chroma", VS_CREATE_WRITTEN_WHOLE, 64, 0, 0, 1, true, true},
  };
  auto cleared = [](const uint8_t* p, uint32_t n) {
    for (uint32_t i = 0; i < n; i++)
      if (p[i] != 0) return false;
    return true;
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    vsampleDestroyVideoSamples(nullptr);
    vsampleLayout_t l = layout420(c.width, 32, c.format);
    l.lumaStrideRule = l.chromaStrideRule = c.strideRule;
    l.lumaPadLeft = l.lumaPadTop = l.chromaPadRight = l.chromaPadBottom = c.pad;
    vsampleCreateVideoSamples(c.flags, &l, 1);
    ASSERT_EQ(vsPools[0].total, 1);
    VideoSample_t* vs = vsampleGet(0);
    const vsamplePlanes_t& p = vs->planes;
    EXPECT_EQ(cleared(p.yBase, p.yBytes), c.yCleared);
    EXPECT_EQ(cleared(p.uBase, p.uBytes), c.cCleared);
    if (c.format == 0) {
      EXPECT_EQ(cleared(p.vBase, p.vBytes), c.cCleared);
    }
    vsampleRelease(vs);
  }
}

TEST_F(RuntimeVSample, ReleasingAReusedPictureReturnsItsSourceToo) {
  vsampleLayout_t l = layout420(32, 32);
  vsampleCreateVideoSamples(0, &l, 2);
  VideoSample_t* ref = vsampleGet(0);
  VideoSample_t* copy = vsampleGet(0);
  vcodecReusePicture(copy, ref);
  EXPECT_EQ(copy->shownSource, ref);
  EXPECT_EQ(copy->planes.y, ref->planes.y);
  EXPECT_EQ(ref->refCount, 2);
  vsampleRelease(ref);  // the codec drops the reference picture
  EXPECT_EQ(vsampleFreeCount(0), 0);
  vsampleRelease(copy);  // the last holder of the copy
  EXPECT_EQ(vsampleFreeCount(0), 2);
}

TEST_F(RuntimeVSample, ReleaseBelowZeroNeverEntersTheFreeListTwice) {
  vsampleLayout_t l = layout420(32, 32);
  vsampleCreateVideoSamples(0, &l, 3);
  VideoSample_t* a = vsampleGet(0);
  vsampleRelease(a);
  vsampleRelease(a);  // one release too many
  vsampleRelease(a);
  EXPECT_EQ(vsampleFreeCount(0), 3);
  EXPECT_EQ(a->refCount, 0);
  EXPECT_TRUE(debug.contains("released while free"));
  // Three takes give three different records, and the pool is then empty.
  VideoSample_t* x = vsampleGet(0);
  VideoSample_t* y = vsampleGet(0);
  VideoSample_t* z = vsampleGet(0);
  EXPECT_NE(x, y);
  EXPECT_NE(y, z);
  EXPECT_NE(x, z);
  EXPECT_EQ(vsampleFreeCount(0), 0);
  for (auto* v : {x, y, z}) vsampleRelease(v);
}

TEST_F(RuntimeVSample, GetWaitsForARecordAndPoolsAreFifo) {
  vsampleLayout_t l = layout420(32, 32);
  vsampleCreateVideoSamples(0, &l, 2);
  VideoSample_t* a = vsampleGet(0);
  VideoSample_t* b = vsampleGet(0);
  VideoSample_t* got = nullptr;
  std::thread taker([&] { got = vsampleGet(0); });
  Sleep(30);
  vsampleRelease(b);
  taker.join();
  EXPECT_EQ(got, b);
  vsampleRelease(got);
  vsampleRelease(a);
  // Returned b, then a: handed out in that order.
  EXPECT_EQ(vsampleGet(0), b);
  EXPECT_EQ(vsampleGet(0), a);
  vsampleRelease(a);
  vsampleRelease(b);
}

// The waits for records have a way out: a cancel word set while the pool
// is empty (a flush, a stop) ends the take with none, and the wait for
// every record with false, the pools left as they are. Without a cancel,
// or with one never set, a returned record ends them.
TEST_F(RuntimeVSample, WaitsForRecordsEndOnTheirCancelWord) {
  vsampleLayout_t l = layout420(32, 32);
  vsampleCreateVideoSamples(0, &l, 1);
  VideoSample_t* held = vsampleGet(0);
  // Runs wait while another thread, 60 ms on, either sets the cancel word
  // or gives the record back.
  auto during = [&](bool cancelled, const std::function<void(const int*)>& wait) {
    SCOPED_TRACE(cancelled ? "cancelled" : "record returned");
    int cancel = 0;
    std::thread other([&] {
      Sleep(60);
      if (cancelled) __atomic_store_n(&cancel, 1, __ATOMIC_RELAXED);
      else vsampleRelease(held);
    });
    wait(&cancel);
    other.join();
  };
  for (const bool cancelled : {true, false}) {
    during(cancelled, [&](const int* cancel) {
      VideoSample_t* got = vsampleGet(0, cancel);
      EXPECT_EQ(got, cancelled ? nullptr : held);
      if (got) held = got;
    });
  }
  for (const bool cancelled : {true, false}) {
    during(cancelled, [&](const int* cancel) { EXPECT_EQ(vsampleDestroyVideoSamples(nullptr, cancel), !cancelled); });
    EXPECT_EQ(vsPools[0].total, cancelled ? 1 : 0);
    EXPECT_EQ(vsCount, cancelled ? 1 : 0);
  }
}

// A waiter for a record asks the holders, with their context, once for each
// record they kept since the last ask, and at once: not again while nothing
// new was kept, however long it waits. A record kept while it waits is asked
// for in turn.
TEST_F(RuntimeVSample, AWaiterAsksOnceForEachKeptRecord) {
  vsampleLayout_t l = layout420(32, 32);
  vsampleCreateVideoSamples(0, &l, 2);
  VideoSample_t* a = vsampleGet(0);
  VideoSample_t* b = vsampleGet(0);
  struct Holder {
    std::mutex lock;
    std::condition_variable asked;
    int asks = 0;
    void* context = nullptr;
  } holder;
  vsampleHooks.reclaimContext = &holder;
  vsampleHooks.reclaim = [](void* context) {
    auto* h = static_cast<Holder*>(context);
    std::lock_guard<std::mutex> lock(h->lock);
    h->asks++;
    h->context = context;
    h->asked.notify_all();
  };
  auto wait_asks = [&](int n) {
    std::unique_lock<std::mutex> lock(holder.lock);
    return holder.asked.wait_for(lock, std::chrono::seconds(30), [&] { return holder.asks >= n; });
  };
  vsampleKept();  // the holder has a: the waiter asks before it waits
  VideoSample_t* got = nullptr;
  std::thread taker([&] { got = vsampleGet(0); });
  ASSERT_TRUE(wait_asks(1));
  Sleep(350);     // a timer would have asked again meanwhile
  vsampleKept();  // and b, kept while it waits: asked for too
  ASSERT_TRUE(wait_asks(2));
  Sleep(350);
  vsampleRelease(a);  // given back
  taker.join();
  vsampleHooks.reclaim = nullptr;
  vsampleHooks.reclaimContext = nullptr;
  EXPECT_EQ(got, a);
  EXPECT_EQ(holder.asks, 2);
  EXPECT_EQ(holder.context, &holder);
  vsampleRelease(got);
  vsampleRelease(b);
}

TEST_F(RuntimeVSample, BytesPerPixel) {
  EXPECT_EQ(colorspaceBPP(CS_RGB555), 2);
  EXPECT_EQ(colorspaceBPP(CS_RGB565), 2);
  EXPECT_EQ(colorspaceBPP(CS_RGB888), 4);
  EXPECT_EQ(colorspaceBPP(CS_YUV420), -1);
  EXPECT_EQ(assert_count(BadColorSpace), 1);
  EXPECT_TRUE(debug.contains("Bad colorspace: 1"));
}

TEST(RuntimeChecksum, Functions) {
  const uint8_t abc[] = {'a', 'b', 'c'};
  EXPECT_EQ(checksum_crc32(abc, 1, 3, 3, 1), 0xCADBBE3Du);
  EXPECT_EQ(checksum_crc32(nullptr, 1, 3, 3, 1), 0u);
  // Rows and step: the samples a, c of two rows equal one row "acac".
  const uint8_t grid[] = {'a', 'x', 'c', 'y', 'a', 'x', 'c', 'y'};
  const uint8_t flat[] = {'a', 'c', 'a', 'c'};
  EXPECT_EQ(checksum_crc32(grid, 2, 4, 2, 2), checksum_crc32(flat, 1, 4, 4, 1));
  const uint8_t m[] = {10, 99, 20, 99, 30, 99, 40, 99};
  EXPECT_EQ(checksum_mean(m, 2, 4, 2, 2), 25u);
  EXPECT_EQ(checksum_mean(m, 1, 8, 0, 1), 0u);  // no samples, no division
  EXPECT_EQ(get_video_checksum("h264"), checksum_crc32);
  EXPECT_EQ(get_video_checksum("mpeg2"), checksum_mean);
  EXPECT_EQ(get_video_checksum("h263"), nullptr);
}

TEST_F(RuntimeVSample, ChecksumFileAndLimit) {
  std::string path = env.path("sums.txt");
  vsampleLayout_t l = layout420(32, 16, 1);
  l.cropRight = 29;
  vsampleCreateVideoSamples(0, &l, 2);
  vsample_checksum_init("vc1", path.c_str(), 2, 0);
  VideoSample_t* vs = vsampleGet(0);
  memset(vs->planes.yBase, 7, vs->planes.yBytes);
  memset(vs->planes.uBase, 9, vs->planes.uBytes);
  vs->timestamp = 400000;
  vsample_checksum(vs);
  int code = kit_test::exit_code_of([&] { vsample_checksum(vs); });
  EXPECT_EQ(code, 0);  // the limit ends the process
  EXPECT_TRUE(debug.contains("Ending early after 2 checksums"));
  vsampleRelease(vs);
  std::ifstream f(path);
  std::stringstream text;
  text << f.rdbuf();
  std::vector<uint8_t> y(30 * 16, 7), c(15 * 8, 9);
  char line[64];
  snprintf(line, sizeof line, "[      400000] %08x %08x %08x\n", checksum_crc32(y.data(), 1, 30, 30, 16),
           checksum_crc32(c.data(), 1, 15, 15, 8), checksum_crc32(c.data(), 1, 15, 15, 8));
  EXPECT_EQ(text.str(), std::string("Dimensions:   30 x   16\n") + line + line);
}

TEST_F(RuntimeVSample, ChecksumOfACodecWithoutAFunction) {
  std::string path = env.path("sums.txt");
  vsample_checksum_init("h263", path.c_str(), 0, 0);
  EXPECT_EQ(assert_count(FileFailed), 1);
  EXPECT_TRUE(debug.contains("Video codec [h263] does not have a checksum function"));
  vsample_checksum_close();
  vsample_checksum_init("mpeg1", "/nonexistent-dir/x/sums.txt", 0, 0);
  EXPECT_EQ(assert_count(FileFailed), 2);
  EXPECT_TRUE(debug.contains("Could not open '/nonexistent-dir/x/sums.txt'"));
}

}  // namespace
