// The processor's work around MPE jobs: tables, whole-plane conversions,
// padding and the pre- and post-work decisions.
#include <gtest/gtest.h>

#include <vector>

#include "common/vsample.h"
#include "vcodec/brisolt/qvxhal.h"

namespace {

// A picture in the engine's layout (interleaved chroma, margins of 24
// samples, 48 luma and 24 chroma rows), in host memory.
struct EnginePicture {
  // vs and ctx point at each other and the planes point into the two vectors, so a copy would
  // still refer to the original object; the tests build pictures in place and pass addresses.
  VideoSample_t vs = {};
  au2qvx_t ctx = {};
  std::vector<uint8_t> luma, chroma;
  EnginePicture(int w, int h) {
    // Rounds up to whole macroblocks: 40 gives 48, 136 gives 144, and 176 stays 176.
    uint32_t A = (w + 15) & ~15, B = (h + 15) & ~15;
    vsamplePlanes_t& p = vs.planes;
    // The 48 is two margins of 24. Chroma gets the same width as luma, because its two components
    // share a row at half resolution each.
    p.paddedLumaWidth = 48 + A;
    p.paddedLumaHeight = 96 + B;
    p.paddedChromaWidth = 48 + A;
    p.paddedChromaHeight = 48 + B / 2;
    // The stride is the next power of two: a 176 wide picture has 224 padded samples and a stride
    // of 256. The bytes between the two stay 0, since fill() stops at the padded width.
    p.yStride = p.uStride = 1;
    while (p.yStride < p.paddedLumaWidth) p.yStride <<= 1;
    p.uStride = p.yStride;
    p.yRows = p.paddedLumaHeight;
    p.uRows = p.paddedChromaHeight;
    luma.assign((size_t)p.yStride * p.yRows, 0);
    chroma.assign((size_t)p.uStride * p.uRows, 0);
    p.yBase = luma.data();
    p.uBase = chroma.data();
    vs.width = w;
    vs.height = h;
    vs.engine = &ctx;
    ctx.picture = &vs;
    ctx.width = w;
    ctx.height = h;
    ctx.job1.owner = ctx.job2.owner = &ctx;
  }
  uint8_t& y(int row, int col) { return luma[(size_t)row * vs.planes.yStride + col]; }
  uint8_t& c(int row, int col) { return chroma[(size_t)row * vs.planes.uStride + col]; }
  // Every sample of the whole luma plane gets v(row, col).
  template <class F>
  void fill(F v) {
    for (uint32_t r = 0; r < vs.planes.yRows; r++)
      for (uint32_t x = 0; x < vs.planes.paddedLumaWidth; x++) y(r, x) = v(r, x);
    for (uint32_t r = 0; r < vs.planes.uRows; r++)
      for (uint32_t x = 0; x < vs.planes.paddedChromaWidth; x++) c(r, x) = v(r, x + 1);
  }
};

TEST(EngineWork, RangeReductionAndExpansionValues) {
  // The reduced values fit ((v - 128) >> 1) + 128, where the shift rounds down: 1 gives -127 >> 1
  // = -64, so 64, the same as for 0. Expansion fits (v - 128) * 2 + 128, clamped: 63 gives -2 and
  // so 0, 192 gives 256 and so 255.
  const std::pair<int, int> reduce[] = {{0, 64}, {1, 64}, {128, 128}, {255, 191}};
  const std::pair<int, int> expand[] = {{63, 0}, {64, 0}, {128, 128}, {191, 254}, {192, 255}};
  EnginePicture src(32, 32), dst(32, 32);
  for (auto [in, out] : reduce) {
    src.fill([v = in](int, int) { return (uint8_t)v; });
    qvxhal_range_reduce(&src.vs, &dst.vs);
    EXPECT_EQ(dst.y(0, 0), out) << in;
    EXPECT_EQ(dst.y(dst.vs.planes.yRows - 1, dst.vs.planes.paddedLumaWidth - 1), out);  // whole plane
    EXPECT_EQ(dst.c(dst.vs.planes.uRows - 1, 0), out);
  }
  for (auto [in, out] : expand) {
    src.fill([v = in](int, int) { return (uint8_t)v; });
    qvxhal_range_expand(&src.vs, &dst.vs);
    // Row 50, column 30 lies inside the picture, past the 48 rows and 24 columns of margin; the
    // reduction above is checked at the plane's corners instead.
    EXPECT_EQ(dst.y(50, 30), out) << in;
    EXPECT_EQ(dst.c(30, 31), out) << in;
  }
  EXPECT_TRUE(dst.vs.flags & VS_CPU_WRITTEN);
}

TEST(EngineWork, IntensityCompensationTables) {
  uint8_t luma[256], chroma[256];
  // An entry is (iShift + 32 + iScale * i) >> 6, so here (16352 - 64 * i) >> 6, which is 255 - i.
  qvxhal_intensity_tables(0, 0, luma, chroma);  // iScale -64, iShift 16320
  for (int i = 0; i < 256; i++) EXPECT_EQ(luma[i], 255 - i) << i;
  qvxhal_intensity_tables(32, 0, luma, chroma);  // iScale 64: identity
  for (int i = 0; i < 256; i++) {
    EXPECT_EQ(luma[i], i) << i;
    EXPECT_EQ(chroma[i], i) << i;
  }
  // Shift 40 (>= 32) with scale 10: iScale 42, iShift 64 * (40 - 64).
  qvxhal_intensity_tables(10, 40, luma, chroma);
  EXPECT_EQ(luma[0], 0);                               // clamped below
  EXPECT_EQ(luma[255], (-1536 + 32 + 42 * 255) >> 6);  // 143
  // At 128 the two products cancel and 8224 >> 6 is 128: neutral chroma stays neutral whatever the
  // scale.
  EXPECT_EQ(chroma[128], (8224 - 128 * 42 + 42 * 128) >> 6);
}

TEST(EngineWork, IntensityCompensationUsesBothTablesOnWholePlanes) {
  EnginePicture src(32, 32), dst(32, 32);
  src.fill([](int, int) { return (uint8_t)10; });
  qvxhal_intensity_compensation(&src.vs, &dst.vs, 0, 0);
  EXPECT_EQ(dst.y(0, 0), 245);
  EXPECT_EQ(dst.y(dst.vs.planes.yRows - 1, 0), 245);
  uint8_t luma[256], chroma[256];
  qvxhal_intensity_tables(0, 0, luma, chroma);
  // With the chroma formula checked above, 10 becomes (8224 + 8192 - 640) >> 6 = 246, not the 245
  // of luma, so using one table for both planes would show here.
  EXPECT_EQ(dst.c(0, 0), chroma[10]);
  EXPECT_FALSE(dst.vs.flags & VS_CPU_WRITTEN);
}

TEST(EngineWork, RangeMapping) {
  // The factor is the coefficient plus 9: (16 * -28 + 4) >> 3 = -56, and 128 added gives 72. For
  // 200 the same steps reach 272, which is clamped to 255.
  EXPECT_EQ(qvxhal_range_map(100, 7), 72);
  EXPECT_EQ(qvxhal_range_map(200, 7), 255);
  EXPECT_EQ(qvxhal_range_map(128, 3), 128);
  EXPECT_EQ(qvxhal_range_map(64, 0), 56);  // (9 * -64 + 4) >> 3 = -72, + 128
  EXPECT_EQ(qvxhal_range_map(0, 0), 0);    // clamped
}

TEST(EnginePadding, HeightNotMultipleOf16PadsRowsBelowOnly) {
  EnginePicture p(176, 136);  // dH = 8, dW = 0
  p.fill([](int r, int c) { return (uint8_t)(r * 3 + c); });
  std::vector<uint8_t> before = p.luma;
  qvxhal_pad_picture(&p.vs);
  // Row 183 is the last picture row. The 8 rows that complete the macroblock and the 48 of the
  // margin reach row 239, the last of the plane's 240.
  const int lastRow = 48 + 136 - 1;
  for (int r = lastRow + 1; r < lastRow + 1 + 8 + 48; r++) {
    EXPECT_EQ(p.y(r, 0), p.y(lastRow, 24)) << r;          // left margin: first sample
    EXPECT_EQ(p.y(r, 24 + 100), p.y(lastRow, 24 + 100));  // picture samples
    EXPECT_EQ(p.y(r, 24 + 176 + 5), p.y(lastRow, 24 + 175));
  }
  // Rows above, and every column of the picture rows, stay as they were.
  for (int r = 0; r <= lastRow; r++)
    for (int x = 0; x < 48 + 176; x++) ASSERT_EQ(p.y(r, x), before[(size_t)r * p.vs.planes.yStride + x]);
  // Chroma has 68 picture rows, so 4 rows complete the macroblock and 24 more are margin. Columns
  // 24 and 25 hold the first sample of either component, which is why margin columns 0 and 1 have
  // different sources.
  const int lastC = 24 + 68 - 1;
  for (int r = lastC + 1; r < lastC + 1 + 4 + 24; r++) {
    EXPECT_EQ(p.c(r, 0), p.c(lastC, 24));
    EXPECT_EQ(p.c(r, 1), p.c(lastC, 25));
    EXPECT_EQ(p.c(r, 24 + 50), p.c(lastC, 24 + 50));
  }
  EXPECT_EQ(p.ctx.padded, 1);
}

TEST(EnginePadding, WidthNotMultipleOf16PadsColumnsRight) {
  EnginePicture p(40, 32);  // dW = 8
  p.fill([](int r, int c) { return (uint8_t)(r + 2 * c); });
  qvxhal_pad_picture(&p.vs);
  // Rows 0 and 127 are the first and last of the plane: the columns are extended in the margin
  // rows too, not just beside the picture.
  for (int r : {0, 10, 48, 48 + 31, 48 + 32 + 47}) {
    for (int i = 0; i < 8 + 24; i++) EXPECT_EQ(p.y(r, 24 + 40 + i), p.y(r, 24 + 39)) << r << " " << i;
  }
  for (int r : {0, 24, 24 + 15 + 24}) {
    for (int i = 0; i < 8 + 24; i++) {
      // The last pair of interleaved samples, columns 62 and 63, is repeated as a pair, so even
      // and odd offsets keep to their own component.
      uint8_t want = (i & 1) ? p.c(r, 24 + 39) : p.c(r, 24 + 38);
      EXPECT_EQ(p.c(r, 24 + 40 + i), want) << r << " " << i;
    }
  }
}

TEST(EnginePadding, MultipleOf16AndAlreadyPaddedAreLeftAlone) {
  EnginePicture p(320, 240);
  p.fill([](int r, int c) { return (uint8_t)(r ^ c); });
  std::vector<uint8_t> luma = p.luma, chroma = p.chroma;
  qvxhal_pad_picture(&p.vs);
  EXPECT_EQ(p.luma, luma);
  EXPECT_EQ(p.chroma, chroma);

  EnginePicture q(176, 136);
  // This size would need 8 more rows, as in the first padding test, so an unchanged plane shows
  // that the mark alone stops the work.
  q.ctx.padded = 1;
  q.fill([](int r, int c) { return (uint8_t)(r ^ c); });
  luma = q.luma;
  qvxhal_pad_picture(&q.vs);
  EXPECT_EQ(q.luma, luma);
}

TEST(EngineWork, PreworkRunsByFlagsAndAsksForWriteBack) {
  // The reference is 136 rows high so that padding has something to do; a and b only carry sample
  // values.
  EnginePicture ref(176, 136), a(32, 32), b(32, 32);
  a.fill([](int, int) { return (uint8_t)0; });
  au2mpe_t& job = ref.ctx.job1;  // any job record will do
  job.refCount = 1;
  job.refs[0] = &ref.vs;
  job.flags = 0;
  // Starting from 0 shows that the pre-work leaves the request's flags alone when it has nothing
  // to do, and sets the write-back bit once it has written samples.
  job.req.w[MPE_W_FLAGS] = 0;
  qvxhal_mpe_prework(&job);
  EXPECT_EQ(job.req.w[MPE_W_FLAGS], 0u);
  EXPECT_EQ(ref.ctx.padded, 0);

  job.flags = MPE_PAD_REFS | MPE_RANGE1;  // pad, then reduce pair 1
  job.range1Src = &a.vs;
  job.range1Dst = &b.vs;
  qvxhal_mpe_prework(&job);
  EXPECT_EQ(ref.ctx.padded, 1);
  EXPECT_EQ(b.y(0, 0), 64);
  EXPECT_EQ(job.req.w[MPE_W_FLAGS] & MPE_FLAGS_WRITEBACK, 1u);

  job.flags = MPE_INTENSITY;
  job.intensitySrc = &a.vs;
  job.intensityDst = &b.vs;
  job.req.w[MPE_W_CODEC10] = 0;  // scale 0, shift 0: luma 255 - v
  qvxhal_mpe_prework(&job);
  // b held 64 from the range reduction, so 255 can only come from the intensity step on a's zeros.
  EXPECT_EQ(b.y(5, 5), 255);
}

TEST(EngineWork, RangeMapPostworkWaitsForTheSecondField) {
  queueInit(&qvxhal.displayOrderQueue, QUEUE_LINK(au2qvx_t, qNext));  // guards the done word
  EnginePicture dec(32, 32), out(32, 32);
  dec.fill([](int, int) { return (uint8_t)100; });
  dec.vs.flags = VS_P_PICTURE;
  au2mpe_t& top = dec.ctx.job1;
  top.flags = MPE_POST_MAP;
  top.postOutput = &out.vs;
  top.rangeMap[0] = 1;  // luma on, coefficient 7
  top.rangeMap[1] = 7;
  top.rangeMap[2] = 0;  // chroma copied
  top.complete = 1;
  // Both job records belong to one context, and the post-work for top has to wait until job2, the
  // other field's job, is complete as well.
  dec.ctx.job2.complete = 0;
  qvxhal_mpe_postwork(&top);
  EXPECT_EQ(out.y(48, 24), 0);  // nothing yet
  dec.ctx.job2.complete = 1;
  qvxhal_mpe_postwork(&top);
  // The coefficient 7 maps 100 to 72, as in the range mapping test, while chroma with its switch
  // off arrives as 100.
  EXPECT_EQ(out.y(48, 24), 72);
  EXPECT_EQ(out.c(24, 24), 100);
  EXPECT_TRUE(out.vs.flags & VS_CPU_WRITTEN);
  EXPECT_TRUE(out.vs.flags & VS_P_PICTURE);  // took the decoded picture's flags
  EXPECT_EQ(out.ctx.done, 1);
  // The queue is part of the global engine state, so it is taken down again before another test
  // can set it up.
  queueDestroy(&qvxhal.displayOrderQueue);
}

}  // namespace
