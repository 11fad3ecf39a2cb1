// The ITE back end: scale ratios, the prepared requests, the per-picture
// request words, the geometry checks and the real conversion by the engine
// model through the ITE driver.
#include <gtest/gtest.h>

#include "drivers/drivers.h"
#include "platform/devmgr/devmgr.h"
#include "platform/hw/hw.h"
#include "render_fixture.h"
#include "render_host.h"
#include "vrender/qvxbe.h"
#include "vrender/vrender.h"

using namespace render_test;

namespace {

// Renders synthetic pictures through the ITE back end and reads back the request it filled. The
// fixture registers the driver before vrqvxbe_open and closes the back end before the drivers are
// unloaded. A test either clears beSubmit and inspects the request words alone, or leaves it set
// and also looks at submit counts, completions or converted pixels. Requests are kept per kind, so
// qvxbeLastRequestKind tells which one the last render filled, with -1 when there was none. An
// empty host::kinds() stands for a run without reported errors.
class Qvxbe : public ::testing::Test {
 protected:
  void SetUp() override {
    kit::hw::reset();
    kit::devmgr::install();
    kit::devmgr::stream_driver_t ite = {ITE_Init,      ITE_Deinit,  ITE_Open,     ITE_Close,
                                        ITE_IOControl, ITE_PowerUp, ITE_PowerDown};
    ASSERT_TRUE(kit::devmgr::register_driver("ITE", ite));
    vrenderConfigDefaults(&vrenderConfig);
    // Cleared before the open so that the assertion below sees only what vrqvxbe_open itself
    // reports.
    host::reset();
    vrqvxbe_open();
    ASSERT_EQ(host::kinds(), std::vector<int>{});
  }
  void TearDown() override {
    vrqvxbe_close();
    kit::devmgr::unload_all();
  }
};

// The ratio is source size over output size in 16.16 fixed point: 720 / 320 = 2.25 gives 0x24000.
// A refused pair yields 4096, which lies below 0x4000, the smallest ratio accepted here, and adds
// one BadGeometry report. No open back end is needed, hence the plain TEST.
TEST(QvxbeScale, RatiosForTheListedSizes) {
  struct {
    uint32_t a, b, ratio;
    bool error;
  } cases[] = {
      {720, 320, 0x24000, false},    // exact
      {576, 240, 0x26668, false},    // 0x26666 rounded up to a multiple of 4
      {320, 320, 0x10000, false},    // 1:1
      {1280, 320, 0x40000, false},   // 4:1 down
      {80, 320, 0x4000, false},      // the largest up-scale, 4x
      {176, 800, 4096, true},        // 4.55x up: refused
      {8000, 200, 4096, true},       // 40x down: refused
      {6400, 200, 0x200000, false},  // 32x down, the limit
  };
  for (const auto& c : cases) {
    host::reset();
    EXPECT_EQ(vrqvxbe_get_scale_ratio_register(c.a, c.b), c.ratio) << c.a << " => " << c.b;
    EXPECT_EQ(host::count(BadGeometry), c.error ? 1 : 0) << c.a << " => " << c.b;
  }
  host::reset();
  vrqvxbe_get_scale_ratio_register(176, 800);
  EXPECT_TRUE(host::logged("Exceeded maximum ITE upscale of 4x: 4.55x, 176 => 800"));
  host::reset();
  EXPECT_EQ(vrqvxbe_get_scale_ratio_register(100, 0), 4096u);  // no division by zero
  EXPECT_EQ(host::count(BadGeometry), 1);
}

TEST_F(Qvxbe, PreparedRequestsHoldTheirTablesAndConversionSet) {
  const uint32_t* progressive = iteRequestWords(qvxbeRequest(QVXBE_PROGRESSIVE));
  const uint32_t* interlaced = iteRequestWords(qvxbeRequest(QVXBE_INTERLACED));
  const uint32_t* down = iteRequestWords(qvxbeRequest(QVXBE_DOWNSCALE));
  for (int t = 0; t < 6; t++)
    for (int n = 0; n < 32; n++) {
      // Six tables of 32 words start at word 5 and end at word 196, which is why the conversion
      // set is read from word 197 below.
      const int w = 5 + 32 * t + n;
      EXPECT_EQ(progressive[w], qvxbeTableA[n]);
      // Interlaced requests alternate the two tables: even t holds table A, odd t holds table B.
      EXPECT_EQ(interlaced[w], (t & 1) ? qvxbeTableB[n] : qvxbeTableA[n]);
      // Four equal taps of 16 also sum to 64, so the down-scale filter is a plain average of four
      // samples.
      EXPECT_EQ(down[w], 0x10101010u);
    }
  // Each word holds four taps that sum to 64.
  for (const uint32_t* table : {qvxbeTableA, qvxbeTableB, qvxbeTableC})
    for (int n = 0; n < 32; n++) {
      const uint32_t v = table[n];
      // The shift binds tighter than the mask, so v >> 8 & 255 picks out the second byte; the top
      // byte needs no mask because v is unsigned.
      EXPECT_EQ((v & 255) + (v >> 8 & 255) + (v >> 16 & 255) + (v >> 24), 64u) << n;
    }
  const uint32_t set0[12] = {1191, 0, 1634, 1191, 4497, 4928, 1191, 2065, 0, 61969, 2169, 61107};
  for (int i = 0; i < 12; i++) EXPECT_EQ(down[197 + i], set0[i]);
  EXPECT_TRUE(host::logged("Using colorspace #0"));
}

TEST_F(Qvxbe, ConversionSetFiveIsRefused) {
  iteRequest_t req;
  // A recognisable fill makes any write by the refused call visible to the memcmp below, so the
  // request must stay untouched and not merely unused.
  memset(&req, 0x5A, sizeof(req));
  iteRequest_t before = req;
  init_csc(&req, 5, qvxbeTableA, qvxbeTableB);
  EXPECT_EQ(memcmp(&req, &before, sizeof(req)), 0);
  EXPECT_EQ(host::count(BadColorSpace), 1);
  EXPECT_TRUE(host::logged("Bad CSC: 5"));
  // Set 4 is still accepted, which puts the limit between 4 and 5. The same request now receives
  // its coefficients, and its second filter table comes from the second table argument.
  init_csc(&req, 4, qvxbeTableA, qvxbeTableB);
  EXPECT_EQ(req.csc[1], 0u);
  EXPECT_EQ(req.csc[2], 1435u);
  EXPECT_EQ(req.filter[1][0], qvxbeTableB[0]);
}

// Request words for one picture (no submission: the words are what counts).
TEST_F(Qvxbe, RequestWordsFollowThePictureAndTheOutput) {
  vrenderConfig.beSubmit = 0;
  SourcePicture src(720, 576, 1);
  src.vs.flags = VS_ENGINE_SUBMITTED;
  OutputPicture out(320, 240, CS_RGB565);
  vrqvxbe_render(&src.vs, &out.vs);
  ASSERT_EQ(qvxbeLastRequestKind(), QVXBE_PROGRESSIVE);
  const iteRequest_t* r = qvxbeRequest(QVXBE_PROGRESSIVE);
  EXPECT_EQ(r->magic, ITE_REQUEST_MAGIC);
  // No flush is requested because the picture is flagged as engine output; the loop below expects
  // 1 only with VS_CPU_WRITTEN.
  EXPECT_EQ(r->cacheFlush, 0u);
  EXPECT_EQ(r->hScale, 0x24000u);
  EXPECT_EQ(r->vScale, 0x26668u);
  EXPECT_EQ(r->unity, 0u);
  EXPECT_EQ(r->inFormat, 2u + 0x400u);
  // Height sits in the upper 16 bits and width in the lower 16.
  EXPECT_EQ(r->srcSize, (576u << 16) | 720u);
  EXPECT_EQ(r->yAddr, src.vs.planes.yPhys);
  EXPECT_EQ(r->yStride, src.vs.planes.yStride);
  EXPECT_EQ(r->cbAddr, src.vs.planes.uPhys);
  // With interleaved chroma both components share the u plane, so Cr starts one byte after Cb.
  EXPECT_EQ(r->crAddr, src.vs.planes.uPhys + 1);
  EXPECT_EQ(r->outFormat, ITE_OUT_RGB565);
  EXPECT_EQ(r->outHeight, 240u);
  EXPECT_EQ(r->outAddr, out.vs.planes.pixelsPhys);
  EXPECT_EQ(r->outStride, 640u);
  EXPECT_EQ(r->enable, 1u);
  EXPECT_EQ(host::kinds(), std::vector<int>{});

  // Format codes of other sources and outputs.
  struct {
    uint32_t colorSpace, yuvFormat, flags, outSpace, inCode, outCode;
  } formats[] = {
      {CS_YUV420, 0, VS_CPU_WRITTEN, CS_RGB555, 0, 14},
      {CS_YUV420, 2, 0, CS_RGB888, 3, 2},
      {CS_YUV422, 5, 0, CS_RGB565, 68, 10},
      {CS_YUV422, 0, 0, CS_RGB565, 4, 10},
      {CS_YUV444, 0, 0, CS_RGB565, 12, 10},
      {CS_YUV411, 0, 0, CS_RGB565, 8, 10},
  };
  // Only the tags change while the planes keep their 720 x 576 layout; that works because beSubmit
  // is 0 and no conversion reads them.
  for (const auto& f : formats) {
    src.vs.colorSpace = f.colorSpace;
    src.vs.layout.yuv_format = f.yuvFormat;
    src.vs.flags = f.flags;
    out.vs.colorSpace = f.outSpace;
    vrqvxbe_render(&src.vs, &out.vs);
    const iteRequest_t* q = qvxbeRequest(qvxbeLastRequestKind());
    EXPECT_EQ(q->inFormat, f.inCode) << f.colorSpace << "/" << f.yuvFormat;
    EXPECT_EQ(q->outFormat, f.outCode);
    EXPECT_EQ(q->cacheFlush, (f.flags & VS_CPU_WRITTEN) ? 1u : 0u);
    // Stride counts bytes: 320 pixels take 1280 at four bytes each for RGB888 and 640 at two bytes
    // for the 16-bit formats.
    EXPECT_EQ(q->outStride, 320u * (f.outSpace == CS_RGB888 ? 4 : 2));
  }
}

// Scan and scale together choose the request. An interlaced picture keeps its own kind and a unity
// of 0 even at equal size, where a progressive one sets unity to 1. A 4:1 width selects the
// down-scale request, but 720 x 576 to 320 x 240, which is 2.25 by 2.4, does not.
TEST_F(Qvxbe, RequestKindBySizeAndScan) {
  vrenderConfig.beSubmit = 0;
  struct {
    uint32_t w, h, ow, oh, flags;
    int kind;
    uint32_t unity;
  } cases[] = {
      {1280, 720, 320, 240, 0, QVXBE_DOWNSCALE, 0},  // 1280 / 320 = 4 > 2
      {320, 240, 320, 240, 0, QVXBE_PROGRESSIVE, 1},
      {320, 240, 320, 240, VS_INTERLACED, QVXBE_INTERLACED, 0},
      {720, 576, 320, 240, VS_INTERLACED, QVXBE_INTERLACED, 0},
  };
  for (const auto& c : cases) {
    SourcePicture src(c.w, c.h, 1);
    src.vs.flags = c.flags;
    OutputPicture out(c.ow, c.oh, CS_RGB565);
    vrqvxbe_render(&src.vs, &out.vs);
    EXPECT_EQ(qvxbeLastRequestKind(), c.kind) << c.w << "x" << c.h;
    EXPECT_EQ(qvxbeRequest(c.kind)->unity, c.unity) << c.w << "x" << c.h;
  }
  EXPECT_EQ(host::kinds(), std::vector<int>{});
}

TEST_F(Qvxbe, CropMovesTheFirstSamples) {
  vrenderConfig.beSubmit = 0;
  vrenderConfig.crop = 1;
  for (uint32_t yuvFormat : {1u, 0u}) {
    SourcePicture src(720, 576, yuvFormat);
    src.vs.layout.cropLeft = 8;
    // The right edge is inclusive, so columns 8 to 711 leave 711 - 8 + 1 = 704.
    src.vs.layout.cropRight = 711;
    OutputPicture out(320, 240, CS_RGB565);
    vrqvxbe_render(&src.vs, &out.vs);
    const iteRequest_t* r = qvxbeRequest(qvxbeLastRequestKind());
    EXPECT_EQ(r->srcSize & 0xFFFF, 704u);
    EXPECT_EQ(r->yAddr, src.vs.planes.yPhys + 8);
    // Eight luma columns cover four chroma samples: 8 bytes when Cb and Cr are interleaved, 4
    // bytes in a separate plane.
    EXPECT_EQ(r->cbAddr, src.vs.planes.uPhys + (yuvFormat ? 8 : 4));
  }
  // A top crop moves the chroma by whole chroma rows of the chroma stride.
  SourcePicture src(320, 240, 0);
  src.vs.layout.cropTop = 16;
  OutputPicture out(320, 240, CS_RGB565);
  vrqvxbe_render(&src.vs, &out.vs);
  const iteRequest_t* r = qvxbeRequest(qvxbeLastRequestKind());
  EXPECT_EQ(r->yAddr, src.vs.planes.yPhys + 16 * src.vs.planes.yStride);
  EXPECT_EQ(r->cbAddr, src.vs.planes.uPhys + 8 * src.vs.planes.uStride);
  EXPECT_EQ(r->crAddr, src.vs.planes.vPhys + 8 * src.vs.planes.vStride);
  EXPECT_EQ(host::kinds(), std::vector<int>{});
}

// With cropping the picture starts at the output's crop-top row; it gets
// the rows below that and never more.
TEST_F(Qvxbe, OutputRowOffsetStaysInsideTheBuffer) {
  vrenderConfig.crop = 1;
  SourcePicture src(176, 144, 1);
  src.fill(235, 16, 128, 128);
  OutputPicture out(176, 144, CS_RGB565);
  out.vs.layout.cropTop = 16;
  // Fills the picture and 64 bytes behind it, so the buffer must be larger than the picture
  // itself. The pattern then reveals writes on either side of the permitted rows.
  memset(out.mem.virt, 0xAB, 176 * 144 * 2 + 64);
  vrqvxbe_render(&src.vs, &out.vs);
  const iteRequest_t* r = qvxbeRequest(qvxbeLastRequestKind());
  // Skipping 16 rows of 176 two-byte pixels moves the start by 5632 bytes. Height has to shrink to
  // 144 - 16 = 128 along with it, and the vertical ratio must follow the reduced height, or the
  // picture would run past the end.
  EXPECT_EQ(r->outAddr, out.vs.planes.pixelsPhys + 176 * 16 * 2);
  EXPECT_EQ(r->outHeight, 128u);
  EXPECT_EQ(r->vScale, vrqvxbe_get_scale_ratio_register(144, 128));
  EXPECT_EQ(kit::hw::completions(kit::hw::BLOCK_ITE), 1u);
  EXPECT_EQ(out.mem.virt[176 * 144 * 2], 0xAB);  // the byte after the buffer
  EXPECT_EQ(out.mem.virt[0], 0xAB);              // the rows above the picture
  EXPECT_EQ(host::kinds(), std::vector<int>{});

  out.vs.layout.cropTop = 144;  // nothing left to draw into
  vrqvxbe_render(&src.vs, &out.vs);
  EXPECT_EQ(qvxbeLastRequestKind(), -1);
  EXPECT_EQ(host::count(BadGeometry), 1);
  // The count still stands at the one conversion made before the crop was changed.
  EXPECT_EQ(kit::hw::completions(kit::hw::BLOCK_ITE), 1u);
}

// The engine model converts for real: white on the left, black on the right.
TEST_F(Qvxbe, ConvertsAndScalesThroughTheDriver) {
  SourcePicture src(176, 144, 1);
  src.fill(235, 16, 128, 128);
  OutputPicture out(320, 240, CS_RGB888);
  // Compared as a difference, so the check does not depend on submissions made by earlier tests.
  const uint32_t before = qvxbeSubmitCount();
  vrqvxbe_render(&src.vs, &out.vs);
  EXPECT_EQ(qvxbeSubmitCount(), before + 1);
  EXPECT_EQ(host::kinds(), std::vector<int>{});
  EXPECT_EQ(kit::hw::completions(kit::hw::BLOCK_ITE), 1u) << kit::hw::last_refusal(kit::hw::BLOCK_ITE);
  const uint8_t* px = out.mem.virt;
  for (int y : {0, 120, 239}) {
    // Four bytes per pixel, with green at offset 1. Columns 20 and 300 lie well away from the edge
    // in the middle, where filtering mixes the two halves, and the bounds leave room for rounding.
    EXPECT_GT(px[(y * 320 + 20) * 4 + 1], 230) << y;  // left: white
    EXPECT_LT(px[(y * 320 + 300) * 4 + 1], 25) << y;  // right: black
  }
}

// A request that failed its geometry checks never reaches the block.
TEST_F(Qvxbe, BadGeometryIsNotSubmitted) {
  struct {
    uint32_t w, h, ow, oh;
    const char* message;
  } cases[] = {
      {8, 144, 320, 240, "Bad YUV width: 8"},       {176, 8, 320, 240, "Bad YUV height: 8"},
      {176, 144, 8, 240, "Bad RGB width: 8"},       {176, 144, 320, 2, "Bad RGB height: 2"},
      {176, 144, 5000, 240, "Bad RGB width: 5000"},
  };
  for (const auto& c : cases) {
    host::reset();
    SourcePicture src(c.w, c.h, 1);
    // The 5000-wide case gets a buffer only 16 pixels wide and has its width overwritten
    // afterwards. This relies on the request being refused, since a conversion would write far
    // beyond that buffer.
    OutputPicture out(c.ow < 4096 ? c.ow : 16, c.oh, CS_RGB565);
    out.vs.width = c.ow;
    const uint32_t before = qvxbeSubmitCount();
    vrqvxbe_render(&src.vs, &out.vs);
    EXPECT_EQ(qvxbeSubmitCount(), before) << c.message;
    // At least one report, because a bad size can break the scale limit as well: 8 => 320 is a 40x
    // up-scale.
    EXPECT_GE(host::count(BadGeometry), 1) << c.message;
    EXPECT_TRUE(host::logged(c.message)) << c.message;
  }
  EXPECT_EQ(kit::hw::completions(kit::hw::BLOCK_ITE), 0u);

  // Output width 0: reported, no request and no division by zero.
  host::reset();
  SourcePicture src(176, 144, 1);
  OutputPicture out(16, 16, CS_RGB565);
  // Set after construction, so the buffer itself is valid and the zero width is the only fault.
  out.vs.width = 0;
  vrqvxbe_render(&src.vs, &out.vs);
  EXPECT_EQ(qvxbeLastRequestKind(), -1);
  EXPECT_EQ(host::count(BadGeometry), 1);
}

// A crop edge that ends before it starts is reported and the picture is
// converted uncropped along that edge.
TEST_F(Qvxbe, BadCropIsReportedAndConvertedUncropped) {
  vrenderConfig.crop = 1;
  SourcePicture src(176, 144, 1);
  src.fill(235, 16, 128, 128);
  src.vs.layout.cropLeft = 40;
  // Equal edges already count as a bad crop, although an inclusive right edge would leave one
  // column.
  src.vs.layout.cropRight = 40;
  OutputPicture out(176, 144, CS_RGB565);
  const uint32_t before = qvxbeSubmitCount();
  vrqvxbe_render(&src.vs, &out.vs);
  EXPECT_EQ(host::count(BadGeometry), 1);
  EXPECT_TRUE(host::logged("Bad left/right crop: 40 => 40"));
  // Unlike a bad picture size, a bad crop does not stop the submission; the request falls back to
  // the full 176 x 144 and the uncropped luma address.
  EXPECT_EQ(qvxbeSubmitCount(), before + 1);
  const iteRequest_t* r = qvxbeRequest(qvxbeLastRequestKind());
  EXPECT_EQ(r->srcSize, (144u << 16) | 176u);
  EXPECT_EQ(r->yAddr, src.vs.planes.yPhys);
}

TEST_F(Qvxbe, BadColourSpacesAndMissingDestinationSendNothing) {
  SourcePicture src(176, 144, 1);
  OutputPicture out(176, 144, CS_RGB565);
  const uint32_t before = qvxbeSubmitCount();

  src.vs.colorSpace = 0;
  vrqvxbe_render(&src.vs, &out.vs);
  EXPECT_TRUE(host::logged("bad input colorspace 0"));
  // Restored so that the next render can fail on the output colour space alone; the count of 2
  // below relies on one report from each.
  src.vs.colorSpace = CS_YUV420;

  out.vs.colorSpace = CS_YUV420;
  vrqvxbe_render(&src.vs, &out.vs);
  EXPECT_TRUE(host::logged("bad output colorspace 1"));
  EXPECT_EQ(host::count(BadColorSpace), 2);

  out.vs.colorSpace = CS_RGB565;
  // The physical address is what gets tested: the output still has its memory, yet a zero here
  // counts as no destination.
  out.vs.planes.pixelsPhys = 0;
  vrqvxbe_render(&src.vs, &out.vs);
  EXPECT_EQ(host::count(NullSample), 1);
  EXPECT_TRUE(host::logged("ERROR: no destination buffer!"));
  // Covers all three renders above, none of which may submit.
  EXPECT_EQ(qvxbeSubmitCount(), before);
}

// A 4:0:0 picture has no chroma planes: it is converted with a warning and
// dumped with neutral chroma.
TEST_F(Qvxbe, MonochromePictureIsConvertedAndDumped) {
  ScratchDir dir;
  vrenderConfig.yuvDump = 1;
  SourcePicture src(32, 16, 0);
  // Chroma is filled with 0 on purpose: the 128 expected in the dump can then come only from the
  // back end, not from the source buffer.
  src.fill(200, 40, 0, 0);
  src.vs.colorSpace = CS_YUV400;
  src.vs.planes.u = src.vs.planes.v = nullptr;
  OutputPicture out(32, 16, CS_RGB565);
  vrqvxbe_render(&src.vs, &out.vs);
  EXPECT_TRUE(host::logged("WARNING: 400 not supported correctly in QVXBE"));
  // The same code that a 4:1:1 source gets in the format table above.
  EXPECT_EQ(qvxbeRequest(qvxbeLastRequestKind())->inFormat, 8u);
  const std::vector<uint8_t> dump = readFile("dump_32x16.yuv");
  ASSERT_EQ(dump.size(), 32u * 16 * 3 / 2);
  EXPECT_EQ(dump[0], 200);
  EXPECT_EQ(dump[31], 40);
  // Offset 512 is the first byte after the 32 x 16 luma plane, and the last byte of the 768 is the
  // end of the second chroma plane.
  EXPECT_EQ(dump[32 * 16], 128);
  EXPECT_EQ(dump.back(), 128);
  EXPECT_EQ(host::kinds(), std::vector<int>{});
}

TEST_F(Qvxbe, YuvAllocationIsRefused) {
  void* v = reinterpret_cast<void*>(1);
  uint32_t p = 1;
  // A result of 1 is the refusal, and it comes with one AllocFailed report.
  EXPECT_EQ(vrqvxbe_allocBuffer(&v, &p, 4096, 0), 1);
  EXPECT_EQ(host::count(AllocFailed), 1);
  EXPECT_TRUE(host::logged("QVXBE YUV allocation not enabled"));
}

}  // namespace
