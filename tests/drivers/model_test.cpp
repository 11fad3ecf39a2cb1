// The drivers linked statically with the engine hardware model: the ITE's
// formats, colour conversion and scaling, the BSA firmware table and job
// summary that the MPE pattern follows, blocks that never complete, and the
// skeleton's refusals and version lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "drivers/common/stream.h"
#include "drivers/drivers.h"
#include "jobs.h"
#include "platform/hw/ddk.h"
#include "platform/hw/model.h"
#include "testhost.h"

using namespace drvtest;
namespace hw = kit::hw;

namespace {

// Every test here starts from a freshly reset model with tracing on. Some tests go through a
// driver's exports by way of Driver; the reset and interrupt tests map registers and write them
// directly.
class DriversModel : public kit_test::HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    hw::reset();
    // The wrong-tag test expects an empty trace, which proves something only while accesses are
    // being recorded.
    hw::trace_keep(true);
  }
};

// One driver opened directly through its exports.
struct Driver {
  using init_t = ULONG_PTR (*)(ULONG_PTR);
  using open_t = ULONG_PTR (*)(ULONG_PTR, DWORD, DWORD);
  using ctl_t = BOOL (*)(ULONG_PTR, DWORD, BYTE*, DWORD, BYTE*, DWORD, DWORD*);
  using one_t = BOOL (*)(ULONG_PTR);
  // Init's result is the device and Open must hand back the same value as the handle. The checks
  // are EXPECT because gtest's ASSERT macros return from the function and cannot be used in a
  // constructor, so construction carries on after a failure.
  Driver(init_t init, open_t open, ctl_t ctl, one_t close, one_t deinit) : ctl_(ctl), close_(close), deinit_(deinit) {
    dev = init(0);
    EXPECT_NE(dev, 0u);
    handle = open(dev, 0, 0);
    EXPECT_EQ(handle, dev);
  }
  // Close comes before Deinit, while the device record still exists. A failed Open left handle at
  // 0, so there is nothing to close.
  ~Driver() {
    if (handle) close_(handle);
    deinit_(dev);
  }
  // The request is passed as the input buffer with no output buffer. Drivers write results back
  // into the same words, so callers read them from req after the call and must keep it writable.
  BOOL submit(DWORD code, void* req, DWORD bytes) {
    return ctl_(handle, code, static_cast<BYTE*>(req), bytes, nullptr, 0, nullptr);
  }
  ctl_t ctl_;
  one_t close_, deinit_;
  ULONG_PTR dev = 0, handle = 0;
};

// The braces build the Driver directly in the caller's variable. Driver owns an open handle and
// its destructor closes it, so a copy would close and deinitialise the device twice.
Driver bsa_driver() { return {BSA_Init, BSA_Open, BSA_IOControl, BSA_Close, BSA_Deinit}; }
Driver mpe_driver() { return {MPE_Init, MPE_Open, MPE_IOControl, MPE_Close, MPE_Deinit}; }
Driver ite_driver() { return {ITE_Init, ITE_Open, ITE_IOControl, ITE_Close, ITE_Deinit}; }

// ---------------------------------------------------------------- ITE

// Studio-swing red.
constexpr uint8_t RY = 81, RU = 90, RV = 240;

// The source is one solid red in every layout, so a plane read from the wrong address, stride or
// byte position shows up as another colour in some pixel.
TEST_F(DriversModel, IteReadsEveryInputFormatFromItsLayout) {
  Driver ite = ite_driver();
  const uint32_t W = 32, H = 16;
  struct Case {
    uint32_t code;
    uint32_t hdiv, vdiv;  // planar chroma subsampling; 0: not planar
    const char* packed;   // packed 4:2:2 byte order, or "CbCr" for interleaved 4:2:0
  } cases[] = {{0, 2, 2, ""},       {0x400, 2, 2, ""},  {2, 0, 0, "CbCr"}, {3, 0, 0, "CbCr"},
               {4, 2, 1, ""},       {8, 4, 1, ""},      {12, 1, 1, ""},    {100, 0, 0, "YUYV"},
               {116, 0, 0, "UYVY"}, {68, 0, 0, "YVYU"}, {84, 0, 0, "VYUY"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.code) + " " + c.packed);
    // The largest layout, code 12 with full-size chroma, takes 3 x W x H = 1536 bytes, which fits
    // in the 2048 allocated.
    Block src(4 * W * H, kit::mempool::KIND_YUV), out(W * H * 4);
    uint8_t* p = src.host;
    uint32_t y = src.phys, ys = W, cb = 0, cbs = 0, cr = 0, crs = 0;
    if (c.hdiv) {
      // Planes follow each other: luma, Cb, Cr. For code 0 the chroma is 16 x 8, so Cb starts at
      // byte 512 and Cr at 640; for code 8 it is 8 x 16 with a stride of 8.
      uint32_t cw = W / c.hdiv, ch = H / c.vdiv;
      memset(p, RY, W * H);
      memset(p + W * H, RU, cw * ch);
      memset(p + W * H + cw * ch, RV, cw * ch);
      cb = src.phys + W * H, cbs = cw, cr = cb + cw * ch, crs = cw;
    } else if (std::string(c.packed) == "CbCr") {
      memset(p, RY, W * H);
      // Cb and Cr alternate byte by byte, so one row of W bytes holds W / 2 pairs. Cr is addressed
      // as Cb + 1 and its own stride is passed as 0.
      for (uint32_t i = 0; i < W * H / 2; i += 2) p[W * H + i] = RU, p[W * H + i + 1] = RV;
      cb = src.phys + W * H, cbs = W, cr = cb + 1, crs = 0;
    } else {
      for (uint32_t i = 0; i < W * H * 2; i++) {
        // The four-letter string gives the byte order of two pixels. For "UYVY", bytes 0 to 3
        // become RU, RY, RV, RY, and the pattern then repeats.
        char k = c.packed[i % 4];
        p[i] = k == 'Y' ? RY : k == 'U' ? RU : RV;
      }
      // Two bytes per pixel double the row stride to 64. All three components share one buffer, so
      // the chroma addresses equal the luma address and their strides stay 0.
      ys = 2 * W, cb = cr = y;
    }
    iteRequest_t req =
        ite_request(kCscSet0, 0x00033A03, c.code, W, H, y, ys, cb, cbs, cr, crs, ITE_OUT_RGB888, W, H, out.phys);
    ASSERT_TRUE(ite.submit(IOCTL_ITE_SUBMIT, &req, sizeof req));
    // Bytes 0, 1 and 2 of an output pixel are blue, green and red. The tolerance is needed: the
    // packing test below pins this same red at 0xFE, not 255.
    for (uint32_t i = 0; i < W * H; i++) {
      ASSERT_NEAR(out.host[4 * i + 2], 255, 2) << "pixel " << i;
      ASSERT_NEAR(out.host[4 * i + 1], 0, 2) << "pixel " << i;
      ASSERT_NEAR(out.host[4 * i + 0], 0, 2) << "pixel " << i;
    }
  }
}

// The same red goes into each packing. Red comes out as 254, whose top five bits are all set (254
// >> 3 = 31), giving 0xF800 and 0x7C00 in the 16-bit formats and 0x00FE0000 in the 32-bit one.
TEST_F(DriversModel, ItePacksEachOutputFormat) {
  Driver ite = ite_driver();
  Block luma(16 * 16), cb(64), cr(64), out(16 * 16 * 4 + 64);
  memset(luma.host, RY, 256);
  memset(cb.host, RU, 64);
  memset(cr.host, RV, 64);
  struct Case {
    uint32_t format, bytes, value;
  } cases[] = {{ITE_OUT_RGB565, 2, 0xF800}, {ITE_OUT_RGB555, 2, 0x7C00}, {ITE_OUT_RGB888, 4, 0x00FE0000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    // Refilled for each format, so pixels of the previous case cannot satisfy the checks and the
    // bytes behind the output are known.
    memset(out.host, 0xCC, 16 * 16 * 4 + 64);
    iteRequest_t req =
        ite_request(kCscSet0, 0x00033A03, 0, 16, 16, luma.phys, 16, cb.phys, 8, cr.phys, 8, c.format, 16, 16, out.phys);
    ASSERT_TRUE(ite.submit(IOCTL_ITE_SUBMIT, &req, sizeof req));
    for (uint32_t i = 0; i < 256; i++) {
      // Only c.bytes are copied in, so the upper half must start at zero for the 16-bit formats.
      uint32_t v = 0;
      memcpy(&v, out.host + i * c.bytes, c.bytes);
      ASSERT_EQ(v, c.value) << "pixel " << i;
    }
    // The first byte after the last pixel: offset 512 for the 16-bit formats, and 1024 for RGB888,
    // where the 64 spare bytes begin.
    EXPECT_EQ(out.host[256 * c.bytes], 0xCC) << "wrote past the output";
  }
}

// Converts a W x H grey picture (R = G = B = Y) to OW x OH; returns R.
std::vector<uint8_t> scale_grey(Driver& ite, const std::function<uint8_t(uint32_t, uint32_t)>& luma, uint32_t W,
                                uint32_t H, uint32_t OW, uint32_t OH, uint32_t taps) {
  // The chroma block keeps the zeros Block gives it and serves as both Cb and Cr, because kCscGrey
  // takes nothing from chroma.
  Block y(W * H), c(W * H / 2 + 64), out(OW * OH * 4);
  for (uint32_t j = 0; j < H; j++)
    for (uint32_t i = 0; i < W; i++) y.host[j * W + i] = luma(i, j);
  iteRequest_t req =
      ite_request(kCscGrey, taps, 0, W, H, y.phys, W, c.phys, W / 2, c.phys, W / 2, ITE_OUT_RGB888, OW, OH, out.phys);
  // EXPECT rather than ASSERT, because this function returns a value and ASSERT needs a void one.
  EXPECT_TRUE(ite.submit(IOCTL_ITE_SUBMIT, &req, sizeof req));
  std::vector<uint8_t> r(OW * OH);
  for (uint32_t i = 0; i < OW * OH; i++) r[i] = out.host[4 * i + 2];
  return r;
}

TEST_F(DriversModel, IteScalesThroughItsFilterTables) {
  Driver ite = ite_driver();
  // 1:1 bypasses the filters: a ramp comes out as it went in.
  auto ramp = [](uint32_t i, uint32_t j) { return uint8_t(i * 3 + j * 5); };
  // The ramp peaks at 31 x 3 + 15 x 5 = 168, so it never wraps around a byte.
  std::vector<uint8_t> same = scale_grey(ite, ramp, 32, 16, 32, 16, 0x00033A03);
  for (uint32_t j = 0; j < 16; j++)
    for (uint32_t i = 0; i < 32; i++) ASSERT_EQ(same[j * 32 + i], ramp(i, j)) << i << "," << j;

  // 2:1 with the box table: alternate columns of 0 and 200 average to 100.
  auto columns = [](uint32_t i, uint32_t) { return uint8_t(i & 1 ? 200 : 0); };
  // The table holds four taps of 16. Any four neighbouring columns hold two zeros and two 200s, so
  // the sum is 2 x 16 x 200 / 64 = 100. The outermost output columns are not checked, since the
  // taps can reach past the picture there.
  std::vector<uint8_t> half = scale_grey(ite, columns, 64, 16, 32, 16, 0x10101010);
  for (uint32_t j = 0; j < 16; j++)
    for (uint32_t i = 1; i < 31; i++) ASSERT_EQ(half[j * 32 + i], 100) << i << "," << j;

  // 1:2 up: an edge from 0 to 200 stays an edge, rising across the middle.
  auto edge = [](uint32_t i, uint32_t) { return uint8_t(i < 16 ? 0 : 200); };
  // Source column 16 lands on output column 32. Columns 24 and 40 correspond to source columns 12
  // and 20, far enough from the edge for four taps to see one flat value.
  std::vector<uint8_t> up = scale_grey(ite, edge, 32, 16, 64, 32, 0x00033A03);
  for (uint32_t j = 0; j < 32; j++) {
    const uint8_t* row = &up[j * 64];
    EXPECT_EQ(row[0], 0);
    EXPECT_EQ(row[24], 0);
    EXPECT_EQ(row[40], 200);
    EXPECT_EQ(row[63], 200);
    // A sorted row rules out overshoot and ringing around the edge; the count after it demands at
    // least one blended value between the two levels.
    EXPECT_TRUE(std::is_sorted(row, row + 64)) << "row " << j;
    EXPECT_GT(std::count_if(row, row + 64, [](uint8_t v) { return v > 0 && v < 200; }), 0) << "row " << j;
  }
}

// The conversion's exact values, pinned as hashes of the output: random
// pictures through every input layout, both filter regimes (tables whose
// taps sum to 64 and arbitrary tap bytes), shrinking, enlarging, positions
// past the source edge and the 1:1 bypass, into each output format.
TEST_F(DriversModel, IteValuesStayExactlyTheSame) {
  // One generator runs through all cases, so adding, removing, reordering or resizing a case
  // changes the input, and so the hash, of every case after it. New cases belong at the end.
  Driver ite = ite_driver();
  uint32_t seed = 12345;
  // Returns the upper 24 bits of the state, because the low bits of such a generator repeat after
  // short periods.
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
  struct Case {
    uint32_t code, w, h, ow, oh, out;
    int taps;            // 0 tables summing to 64, 1 small taps of any sum, 2 any tap bytes
    uint32_t overshoot;  // added to both scale ratios (reads past the edge)
    uint32_t hash;
  } cases[] = {
      {0, 72, 58, 30, 20, ITE_OUT_RGB555, 0, 0, 2360830410u},
      {0, 72, 58, 30, 20, ITE_OUT_RGB888, 1, 0, 2208023748u},
      {2, 40, 30, 64, 48, ITE_OUT_RGB565, 0, 0, 1009927318u},
      {3, 40, 30, 17, 9, ITE_OUT_RGB888, 1, 0, 1230138427u},
      {4, 36, 20, 36, 20, ITE_OUT_RGB565, 0, 0, 1099997822u},
      {8, 48, 16, 20, 30, ITE_OUT_RGB555, 1, 0, 426832357u},
      {12, 25, 19, 50, 7, ITE_OUT_RGB888, 0, 0, 113742208u},
      {100, 40, 24, 13, 11, ITE_OUT_RGB555, 0, 0, 3784470994u},
      {116, 40, 24, 80, 40, ITE_OUT_RGB888, 1, 0, 2235002693u},
      {68, 32, 16, 32, 16, ITE_OUT_RGB565, 0, 0, 2985390686u},
      {84, 44, 22, 21, 33, ITE_OUT_RGB888, 0, 0, 3495955449u},
      {0, 64, 32, 16, 8, ITE_OUT_RGB888, 0, 0x30000, 111533860u},
      {100, 40, 24, 20, 12, ITE_OUT_RGB555, 2, 0x9000, 225413253u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.code) + " " + std::to_string(c.w) + "x" + std::to_string(c.h) + " -> " +
                 std::to_string(c.ow) + "x" + std::to_string(c.oh));
    const uint32_t bytes = 4 * c.w * c.h + 64;
    Block src(bytes, kit::mempool::KIND_YUV), out(c.ow * c.oh * 4);
    for (uint32_t i = 0; i < bytes; i++) src.host[i] = uint8_t(next());
    // Plane addresses as in the layout test: chroma after luma.
    uint32_t ys = c.w, cb = src.phys + c.w * c.h, cbs = c.w, cr = cb + c.w * c.h, crs = c.w;
    // Strides are the full width even for subsampled planar chroma, unlike in the layout test.
    // Only the interleaved codes need Cr at the byte after Cb with stride 0.
    if (c.code == 2 || c.code == 3) cr = cb + 1, crs = 0;
    // The packed codes used here are 68, 84, 100 and 116; the planar and interleaved ones are all
    // 12 or less.
    if (c.code >= 68) ys = 2 * c.w, cb = cr = src.phys, cbs = crs = 0;
    iteRequest_t req =
        ite_request(kCscSet0, 0, c.code, c.w, c.h, src.phys, ys, cb, cbs, cr, crs, c.out, c.ow, c.oh, out.phys);
    // The request was built with zero taps, and random ones replace them here. A word takes one
    // random number in mode 0 and two in the others, so changing a case's mode also shifts the
    // input of later cases.
    for (auto& table : req.filter) {
      for (uint32_t& word : table) {
        uint32_t r = next();
        if (c.taps) {
          // The second number fills the upper bits that the 24-bit r lacks. The mask for mode 1
          // limits the taps to 31, 63, 31 and 63, so their sum can reach 188.
          word = (r ^ next() << 16) & (c.taps == 1 ? 0x3F1F3F1Fu : 0xFFFFFFFFu);
        } else {  // four taps summing to 64
          // a is at most 19 and b at most 39, so at least 6 remain, and d is kept within the
          // remainder so the last tap cannot go negative. For r = 100007 the taps are 7, 5, 48 and
          // 4.
          uint32_t a = r % 20, b = (r >> 5) % 40, d = (r >> 11) % (64 - a - b + 1);
          word = a | b << 8 | d << 16 | (64 - a - b - d) << 24;
        }
      }
    }
    // Added after the ratios were derived from the sizes. For 64 x 32 to 16 x 8 the ratio 0x40000
    // becomes 0x70000, seven source pixels per step, so output column 15 lies near source column
    // 105 of 64.
    req.hScale += c.overshoot;
    req.vScale += c.overshoot;
    ASSERT_TRUE(ite.submit(IOCTL_ITE_SUBMIT, &req, sizeof req));
    // RGB565 and RGB555 fill only half of the output block, so the hash stops at the bytes that
    // belong to the picture.
    uint32_t bpp = c.out == ITE_OUT_RGB888 ? 4 : 2;
    uint32_t hash = 2166136261u;  // FNV-1a over the output
    for (uint32_t i = 0; i < c.ow * c.oh * bpp; i++) hash = (hash ^ out.host[i]) * 16777619u;
    EXPECT_EQ(hash, c.hash);
  }
}

// ---------------------------------------------------------------- BSA and MPE

TEST_F(DriversModel, MpeCoversTheMacroblocksThatTheJobsTransactionsDecoded) {
  // The test firmware reports the macroblock count it finds in the data image. Transactions that
  // share a PMM buffer form one job, and the MPE must cover the sum of their counts.
  Driver bsa = bsa_driver(), mpe = mpe_driver();
  // 2 x 2 macroblocks: rows of the picture written = macroblock rows decoded.
  auto luma_rows_written = [&](std::vector<uint32_t> perTransaction) {
    // Block zeroes the new picture, so a nonzero luma byte marks a row the MPE wrote.
    Picture pic(2, 2);
    BsaJob first(perTransaction[0]);
    EXPECT_TRUE(bsa.submit(IOCTL_BSA_SUBMIT, &first.req, sizeof first.req));
    EXPECT_EQ(first.req.w[26], 0x80u);
    // Keeps the later jobs and their pool blocks allocated until the MPE has run. They are held by
    // pointer because Block cannot be copied, so a BsaJob cannot be moved when the vector grows.
    std::vector<std::unique_ptr<BsaJob>> more;
    // Words 27 and 28 come back holding the addresses where the two output FIFOs stopped.
    uint32_t o0 = first.req.w[27], o1 = first.req.w[28];
    for (size_t t = 1; t < perTransaction.size(); t++) {
      auto job = std::make_unique<BsaJob>(perTransaction[t], uint8_t(0x30 + t));
      // Same job: the same PMM, output FIFOs continuing where the last run stopped.
      job->req.w[BSA_W_PMM_ADDR] = first.pmm.phys;
      job->req.w[BSA_W_OFIFO0_START] = o0;
      // The continued start lies inside the first job's FIFO, so the end must come from that job
      // as well, not from the buffers this job allocated.
      job->req.w[BSA_W_OFIFO0_END] = first.ofifo0.phys + 1024;
      job->req.w[BSA_W_OFIFO1_START] = o1;
      job->req.w[BSA_W_OFIFO1_END] = first.ofifo1.phys + 1024;
      EXPECT_TRUE(bsa.submit(IOCTL_BSA_SUBMIT, &job->req, sizeof job->req));
      EXPECT_EQ(job->req.w[27], o0 + 16) << "OFIFO0 continues";
      o0 = job->req.w[27];
      o1 = job->req.w[28];
      more.push_back(std::move(job));
    }
    mpeRequest_t req = mpe_request(pic, first.pmm.phys, 0);
    EXPECT_TRUE(mpe.submit(IOCTL_MPE_SUBMIT, &req, sizeof req));
    uint32_t rows = 0;
    // Ends as the index of the last row with any nonzero byte, plus one; empty rows in between
    // would not be noticed.
    for (uint32_t j = 0; j < pic.h; j++)
      if (std::any_of(pic.luma.host + j * pic.w, pic.luma.host + (j + 1) * pic.w, [](uint8_t v) { return v; }))
        rows = j + 1;
    return rows;
  };
  // Two macroblocks fill one row of the 2 x 2 picture, 16 lines. In the cases below, 2 + 2 and 1 +
  // 1 + 2 both make four macroblocks and 32 lines.
  EXPECT_EQ(luma_rows_written({2}), 16u);
  EXPECT_EQ(luma_rows_written({2, 2}), 32u);
  EXPECT_EQ(luma_rows_written({1, 1, 2}), 32u);
}

// The model finds firmware by the tag in the code image. An unknown tag still ends with the same
// word 26 as a normal run, and only the count in the low half of word 31 shows that nothing was
// decoded.
TEST_F(DriversModel, BsaFirmwareWithoutATableEntryDecodesNothing) {
  Driver bsa = bsa_driver();
  BsaJob job(7);
  auto other = fw_placeholder_code<64>("fwunknown");
  // Must follow the job's construction, which put the known test tag into the code image.
  memcpy(job.code.host, other.w, sizeof other.w);
  ASSERT_TRUE(bsa.submit(IOCTL_BSA_SUBMIT, &job.req, sizeof job.req));
  EXPECT_EQ(job.req.w[26], 0x80u);
  EXPECT_EQ(job.req.w[31] & 0xFFFF, 0u);
  // The same request, now with a table entry, reports the 7 from the data image, so the missing
  // entry alone caused the zero.
  hw::register_firmware("fwunknown", test_mb_count);
  ASSERT_TRUE(bsa.submit(IOCTL_BSA_SUBMIT, &job.req, sizeof job.req));
  EXPECT_EQ(job.req.w[31] & 0xFFFF, 7u);
  hw::register_firmware("fwunknown", nullptr);
}

// A load leaves nothing of an earlier, longer one in the block's memory:
// the firmware sees zeros past each image, whatever the order of lengths.
TEST_F(DriversModel, BsaLoadLeavesZerosPastTheImage) {
  Driver bsa = bsa_driver();
  BsaJob job(7);
  // A nonzero fill makes every leftover byte countable.
  memset(job.data.host, 0xA5, 1024);
  // Static so that the lambda can use them without a capture and stay a plain function like
  // test_mb_count.
  static uint32_t seenBytes, nonzeroPast;
  // Replaces the entry that BsaJob's constructor registered, so it has to come after the job is
  // built.
  hw::register_firmware(kTestTag, [](hw::bsa_run_t* run) -> uint32_t {
    const auto* d = reinterpret_cast<const uint8_t*>(run->data);
    seenBytes = run->dataBytes;
    nonzeroPast = uint32_t(std::count_if(d + run->dataBytes, d + hw::bsa::DRAM_BYTES, [](uint8_t v) { return v; }));
    return 0;
  });
  // Going from 1024 to 8 would leave 1016 stale bytes if a load did not clear the rest; the later
  // lengths repeat this after a short load has grown again.
  for (uint32_t len : {1024u, 8u, 64u, 1024u, 4u}) {
    SCOPED_TRACE(len);
    job.req.w[BSA_W_DATA_LEN] = len;
    ASSERT_TRUE(bsa.submit(IOCTL_BSA_SUBMIT, &job.req, sizeof job.req));
    EXPECT_EQ(seenBytes, len);
    EXPECT_EQ(nonzeroPast, 0u);
  }
  hw::register_firmware(kTestTag, test_mb_count);
}

// Works on the registers without a driver. A block completes only when it is powered and out of
// reset, so each condition is taken away once before both are met.
TEST_F(DriversModel, ABlockUnpoweredOrHeldInResetNeverCompletes) {
  Block pmm(256);
  auto* bsa = static_cast<volatile ULONG*>(MmMapIoSpace({hw::BSA_PHYS}, hw::BSA_BYTES, FALSE));
  auto* mpe = static_cast<volatile ULONG*>(MmMapIoSpace({hw::MPE_PHYS}, hw::MPE_BYTES, FALSE));
  auto* ctrl = static_cast<volatile ULONG*>(MmMapIoSpace({hw::CTRL_PHYS}, hw::CTRL_BYTES, FALSE));
  ASSERT_TRUE(bsa && mpe && ctrl);
  EXPECT_EQ(MmMapIoSpace({hw::MPE_PHYS + 64}, 32, FALSE), nullptr) << "mapping past the block";
  auto power = [](uint32_t block, uint32_t on) {
    DWORD req[4] = {block, on, 0, 0};
    EXPECT_TRUE(KernelIoControl(IOCTL_HAL_ENGINE_POWER, req, sizeof req, nullptr, 0, nullptr));
  };
  WRITE_REGISTER_ULONG(mpe + 1, pmm.phys);  // word 2: PMM
  struct Case {
    bool on;
    uint32_t control;
    bool completes;
  } cases[] = {{false, hw::CTRL_RUN, false}, {true, hw::CTRL_RESET, false}, {true, hw::CTRL_RUN, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.on) + " " + std::to_string(c.control));
    power(hw::POWER_BSA, c.on);
    power(hw::POWER_MPE, c.on);
    // Register constants are byte offsets and the mapped pointers count 32-bit words, hence the
    // division by 4.
    WRITE_REGISTER_ULONG(ctrl + hw::CTRL_BSA / 4, c.control);
    WRITE_REGISTER_ULONG(ctrl + hw::CTRL_MPE / 4, c.control);
    // Counts are taken just before the start and compared without waiting, as the model finishes a
    // run within the write to START. The bool adds 0 or 1.
    uint32_t b = hw::completions(hw::BLOCK_BSA), m = hw::completions(hw::BLOCK_MPE);
    WRITE_REGISTER_ULONG(bsa + hw::bsa::START / 4, 1);
    WRITE_REGISTER_ULONG(mpe + hw::mpe::START / 4, 1);
    EXPECT_EQ(hw::completions(hw::BLOCK_BSA), b + c.completes);
    EXPECT_EQ(hw::completions(hw::BLOCK_MPE), m + c.completes);
  }
  // With no firmware loaded the BSA run ends in an error STATUS.
  EXPECT_EQ(READ_REGISTER_ULONG(bsa + hw::bsa::STATUS / 4), hw::bsa::STATUS_ERROR | hw::bsa::ERR_NO_FIRMWARE);
}

TEST_F(DriversModel, InterruptIsHeldUntilDoneAndDeliveredThen) {
  DWORD id = InterruptConnect(0, 0, hw::IRQ_ITE, 0);
  ASSERT_NE(id, SYSINTR_UNDEFINED);
  EXPECT_EQ(InterruptConnect(0, 0, hw::IRQ_ITE, 0), SYSINTR_UNDEFINED) << "line taken twice";
  // Auto-reset, so each successful wait uses up the signal. With a manual-reset event the later
  // timeouts would see the first interrupt again.
  HANDLE ev = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ASSERT_TRUE(InterruptInitialize(id, ev, nullptr, 0));
  auto* ite = static_cast<volatile ULONG*>(MmMapIoSpace({hw::ITE_PHYS}, hw::ITE_BYTES, FALSE));
  hw::inject(hw::BLOCK_ITE, hw::FAULT_NONE);
  // Two refused conversions would not interrupt; drive the line with a
  // conversion that completes twice instead.
  Block y(256), c(128), out(16 * 16 * 2);
  iteRequest_t req =
      ite_request(kCscGrey, 0x10101010, 0, 16, 16, y.phys, 16, c.phys, 8, c.phys, 8, ITE_OUT_RGB565, 16, 16, out.phys);
  const uint32_t* w = iteRequestWords(&req);
  // Loads by hand just the request words this 1:1 conversion uses. Filter tables and colour
  // conversion are left out because only the interrupt is checked, not the pixels.
  for (const auto& o : {std::pair{hw::ite::SRC_SIZE, 211},
                        {hw::ite::Y_ADDR, 212},
                        {hw::ite::Y_STRIDE, 213},
                        {hw::ite::CB_ADDR, 214},
                        {hw::ite::CB_STRIDE, 215},
                        {hw::ite::CR_ADDR, 216},
                        {hw::ite::CR_STRIDE, 217},
                        {hw::ite::OUT_FORMAT, 218},
                        {hw::ite::OUT_HEIGHT, 219},
                        {hw::ite::OUT_ADDR, 220},
                        {hw::ite::OUT_STRIDE, 221},
                        {hw::ite::UNITY, 4}})
    WRITE_REGISTER_ULONG(ite + o.first / 4, w[o.second]);
  // Writing CONTROL runs the conversion before the write returns, so a wait with zero timeout is
  // enough.
  WRITE_REGISTER_ULONG(ite + hw::ite::CONTROL / 4, 1);
  EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_OBJECT_0);
  WRITE_REGISTER_ULONG(ite + hw::ite::CONTROL / 4, 1);
  EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_TIMEOUT) << "delivered while masked";
  InterruptDone(id);
  EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_OBJECT_0) << "held interrupt lost";
  InterruptDisable(id);
  // The last delivery left the line masked. Ending that mask after the disable makes the disable
  // the only reason for the silence that follows.
  InterruptDone(id);
  WRITE_REGISTER_ULONG(ite + hw::ite::CONTROL / 4, 1);
  EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_TIMEOUT) << "delivered while disabled";
  EXPECT_TRUE(InterruptDisconnect(id));
  CloseHandle(ev);
}

// An interrupt raised while the model's lock is held reaches its event only
// after the release: the interrupt thread it wakes reads registers at once.
TEST_F(DriversModel, InterruptEventIsSetAfterTheLockIsReleased) {
  // Takes the model's lock itself and raises the interrupt from inside, which a register write
  // could not show.
  DWORD id = InterruptConnect(0, 0, hw::IRQ_MPE, 0);
  ASSERT_NE(id, SYSINTR_UNDEFINED);
  HANDLE ev = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ASSERT_TRUE(InterruptInitialize(id, ev, nullptr, 0));
  hw::detail::model_t& m = hw::detail::model();
  {
    // Holds the lock until the closing brace, and the postponed event is set on that release.
    hw::detail::held_t held(m);
    hw::detail::complete(m, hw::BLOCK_MPE);
    EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_TIMEOUT) << "set under the lock";
  }
  EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_OBJECT_0) << "lost at the release";
  {
    // No InterruptDone has followed the first delivery, so this time releasing the lock is not
    // enough; the interrupt waits for the mask to end too.
    hw::detail::held_t held(m);
    hw::detail::complete(m, hw::BLOCK_MPE);  // masked until InterruptDone: held as pending
  }
  EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_TIMEOUT) << "delivered while masked";
  InterruptDone(id);
  EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_OBJECT_0) << "pending interrupt lost";
  InterruptDisable(id);
  EXPECT_TRUE(InterruptDisconnect(id));
  CloseHandle(ev);
}

// ---------------------------------------------------------------- Skeleton

TEST_F(DriversModel, EachDriverPrintsItsVersionLineAtInit) {
  struct Case {
    ULONG_PTR (*init)(ULONG_PTR);
    BOOL (*deinit)(ULONG_PTR);
    const char* line;
  } cases[] = {{BSA_Init, BSA_Deinit, "BSA: Driver, v1.2 "},
               {MPE_Init, MPE_Deinit, "MPE: Driver, v1.2 "},
               {ITE_Init, ITE_Deinit, "ITE: Driver, v1.0 "}};
  for (const Case& c : cases) {
    // Cleared for each driver, so the count covers this Init alone.
    debug.clear();
    ULONG_PTR dev = c.init(0);
    ASSERT_NE(dev, 0u);
    EXPECT_EQ(debug.count(c.line), 1) << c.line;
    EXPECT_TRUE(c.deinit(dev));
  }
  // After Deinit the BSA must be left without power and held in reset.
  EXPECT_FALSE(hw::powered(hw::BLOCK_BSA));
  EXPECT_TRUE(hw::in_reset(hw::BLOCK_BSA));
}

TEST_F(DriversModel, ARecordWithAWrongTagIsRefusedWithoutTouchingTheHardware) {
  // An all-zero record stands in for a device and carries no driver's tag. The alignment lets the
  // drivers read it as a drvDevice_t.
  alignas(drvDevice_t) unsigned char fake[sizeof(drvDevice_t)] = {};
  auto ctx = reinterpret_cast<ULONG_PTR>(fake);
  struct Case {
    ULONG_PTR (*open)(ULONG_PTR, DWORD, DWORD);
    BOOL (*close)(ULONG_PTR);
    BOOL (*deinit)(ULONG_PTR);
  } cases[] = {{BSA_Open, BSA_Close, BSA_Deinit}, {MPE_Open, MPE_Close, MPE_Deinit}, {ITE_Open, ITE_Close, ITE_Deinit}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.open(ctx, 0, 0), 0u);
    EXPECT_FALSE(c.close(ctx));
    EXPECT_FALSE(c.deinit(ctx));
  }
  // These two calls have no result to check, so the empty trace is their test. No driver was
  // initialised here, so an entry could come only from a refused call.
  ITE_PowerUp(ctx);
  ITE_PowerDown(ctx);
  EXPECT_TRUE(hw::trace().empty());
}

TEST_F(DriversModel, TheLastCloseEndsTheInterruptThreadAndClosesItsEvents) {
  ULONG_PTR ctx = MPE_Init(0);
  ASSERT_NE(ctx, 0u);
  // Init's return value is the address of the driver's own record, which lets the test watch the
  // thread and events directly.
  auto* dev = reinterpret_cast<drvDevice_t*>(ctx);
  // Repeating the cycle on one device shows that an open after the last close creates the thread
  // and events anew without another Init.
  for (int round = 0; round < 3; round++) {
    ASSERT_EQ(MPE_Open(ctx, 0, 0), ctx);
    // The second open brings the count to 2, so the first close must leave the thread running and
    // only the second may end it.
    ASSERT_EQ(MPE_Open(ctx, 0, 0), ctx);
    HANDLE thread = dev->interruptThread;
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(CeGetThreadPriority(thread), 0);
    EXPECT_TRUE(MPE_Close(ctx));
    EXPECT_EQ(dev->interruptThread, thread) << "first close ended the thread";
    EXPECT_TRUE(MPE_Close(ctx));
    EXPECT_EQ(dev->interruptThread, nullptr);
    EXPECT_EQ(dev->interruptEvent, nullptr);
    EXPECT_EQ(dev->completionEvent, nullptr);
    EXPECT_EQ(dev->threadExitEvent, nullptr);
    EXPECT_EQ(dev->idleEvent, nullptr);
    EXPECT_EQ(dev->openCount, 0);
  }
  EXPECT_TRUE(MPE_Close(ctx)) << "a close beyond the opens only returns";
  EXPECT_TRUE(MPE_Deinit(ctx));
}

}  // namespace
