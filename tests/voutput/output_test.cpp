// Outputs: the registry, the bitmap writer, the LCD output's fitting and its
// overlay escapes, and the file output's refusal of a buffer without memory.
#include <gtest/gtest.h>

#include "common/bmp.h"
#include "platform/display/display.h"
#include "render_fixture.h"
#include "render_host.h"
#include "voutput/voutput.h"

using namespace render_test;

namespace {

// Name matching ignores case, as "FILE" picks voutputFile, and an empty or unknown name falls back
// to the LCD output.
TEST(OutputRegistry, SelectsByNameElseTheLcd) {
  struct {
    const char* name;
    const voutput_t* chosen;
  } cases[] = {{"null", &voutputNull},
               {"FILE", &voutputFile},
               {"QvxLcd", &voutputQvxlcd},
               {"", &voutputQvxlcd},
               {"screen", &voutputQvxlcd}};
  for (const auto& c : cases) {
    snprintf(voutputName, sizeof(voutputName), "%s", c.name);
    voutputInit();
    EXPECT_EQ(voutput, c.chosen) << c.name;
    // Each pass calls voutputInit() again, so the two queues of this pass are destroyed before the
    // next one.
    queueDestroy(&displayQueue);
    queueDestroy(&freeBufferQueue);
  }
  // voutputName is global; clearing it keeps the last case's name out of later tests.
  voutputName[0] = 0;
  EXPECT_EQ(voutputNull.type, 1u);
  EXPECT_EQ(voutputFile.type, 2u);
  EXPECT_EQ(voutputQvxlcd.type, 4u);
}

TEST(Bitmap, OddWidthRowsArePaddedWithZeros) {
  ScratchDir dir;
  host::reset();
  // 3 x 2 pixels of 2 bytes: 6 bytes of picture per row, 8 in the file.
  const uint8_t pixels[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  bmp_create(3, 2, 2, 8, pixels, "odd.bmp");
  Bitmap bmp("odd.bmp");
  ASSERT_TRUE(bmp.ok);
  EXPECT_EQ(bmp.width, 3);
  EXPECT_EQ(bmp.height, -2);  // top-down
  EXPECT_EQ(bmp.bits, 16);
  // 54 bytes of headers (14 + 40), then two padded rows of 8 bytes.
  EXPECT_EQ(bmp.fileSize, 54u + 16u);
  // Offset 34 is the image size field of the info header; it counts the padding too.
  EXPECT_EQ(le32(&bmp.bytes[34]), 16u);
  const std::vector<uint8_t> rows(bmp.bytes.begin() + 54, bmp.bytes.end());
  EXPECT_EQ(rows, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0}));
  EXPECT_TRUE(host::logged("BMP odd.bmp (3 x 2)"));
}

TEST(Bitmap, OutputPicturesBySpace) {
  ScratchDir dir;
  host::reset();
  uint8_t pixels[5 * 2 * 4];
  // Each byte holds its own offset, so the first byte of a row read back tells where in the source
  // that row began: 5 x 4 = 20 for 32 bits, 5 x 2 = 10 for 16 bits.
  for (size_t i = 0; i < sizeof(pixels); i++) pixels[i] = (uint8_t)i;
  VideoSample_t vs = {};
  vs.width = 5;
  vs.height = 2;
  vs.planes.pixels = pixels;

  vs.colorSpace = CS_RGB888;
  vsample_to_bmp(&vs, "rgb888.bmp");
  Bitmap wide("rgb888.bmp");
  ASSERT_TRUE(wide.ok);
  EXPECT_EQ(wide.bits, 32);
  EXPECT_EQ(wide.row(1)[0], 20);

  vs.colorSpace = CS_RGB555;
  vsample_to_bmp(&vs, "rgb555.bmp");
  Bitmap narrow("rgb555.bmp");
  ASSERT_TRUE(narrow.ok);
  EXPECT_EQ(narrow.bits, 16);
  // 5 pixels of 2 bytes make 10, padded to a multiple of 4; byte 10 is the first padding byte.
  EXPECT_EQ(narrow.rowBytes, 12u);
  EXPECT_EQ(narrow.row(1)[0], 10);
  EXPECT_EQ(narrow.row(1)[10], 0);
  // Nothing has been recorded up to here, so the counts below come from the two refused pictures
  // alone.
  EXPECT_EQ(host::kinds(), std::vector<int>{});

  vs.colorSpace = CS_RGB565;
  vsample_to_bmp(&vs, "rgb565.bmp");
  EXPECT_FALSE(fileExists("rgb565.bmp"));
  EXPECT_EQ(host::count(BadColorSpace), 1);
  EXPECT_TRUE(host::logged("565 bitmap format not supported"));

  // Back to a format that was just written successfully, so that only the path can make this call
  // fail.
  vs.colorSpace = CS_RGB555;
  vsample_to_bmp(&vs, "missing/folder/x.bmp");
  EXPECT_EQ(host::count(FileFailed), 1);
  EXPECT_TRUE(host::logged("bmp open failed: missing/folder/x.bmp"));
}

TEST(FileOutput, BufferWithoutMemoryIsRefused) {
  ScratchDir dir;
  host::reset();
  VideoSample_t vs = {};
  vs.colorSpace = CS_RGB555;
  vs.width = 300;
  vs.height = 200;
  EXPECT_EQ(voutputFile.outputVideoSample(&vs), 1);
  EXPECT_EQ(host::count(BadPicture), 1);
  EXPECT_TRUE(host::logged("outputVideoSample()"));
  EXPECT_TRUE(host::logged("Output picture has NULL virt pointer"));
  EXPECT_FALSE(fileExists("image1.bmp"));
}

class LcdOutput : public ::testing::Test {
 protected:
  // The tests change the scale in the global voutputConfig, so the defaults are restored each time
  // before the output is opened.
  void SetUp() override {
    kit::display::reset();
    kit::display::set_screen_size(320, 240);
    voutputConfigDefaults(&voutputConfig);
    host::reset();
    voutputQvxlcd.open();
  }
  void TearDown() override { voutputQvxlcd.close(); }

  // Fits a picture as the LCD output does; returns the output buffer's size.
  std::pair<uint32_t, uint32_t> fit(uint32_t w, uint32_t h) {
    VideoSample_t pic = {}, out = {};
    pic.width = w;
    pic.height = h;
    EXPECT_EQ(voutputQvxlcd.initOutputVideoSample(&pic, &out), 0);
    EXPECT_EQ(out.colorSpace, (uint32_t)CS_RGB565);
    return {out.width, out.height};
  }
};

TEST_F(LcdOutput, FitsPicturesToTheScreen) {
  EXPECT_EQ(voutputConfig.lcdSubmit, 0u);
  uint32_t w, h;
  voutputQvxlcd.getSize(&w, &h);
  EXPECT_EQ(w, 320u);
  EXPECT_EQ(h, 240u);
  using P = std::pair<uint32_t, uint32_t>;
  EXPECT_EQ(fit(720, 576), P(320, 240));  // both sides too large
  // Width is the limit: 200 x 320 / 400 = 160. When both sides are too large, as above, the
  // picture fills the screen and its aspect ratio is not kept.
  EXPECT_EQ(fit(400, 200), P(320, 160));
  EXPECT_EQ(fit(300, 480), P(144, 240));  // 150 rounded down to 144
  EXPECT_EQ(fit(176, 144), P(176, 144));
  // A picture that already fits is still rounded down to multiples of 16 on both sides.
  EXPECT_EQ(fit(180, 100), P(176, 96));
  voutputConfig.numerator = 1;
  voutputConfig.denominator = 2;
  // The scale is applied before the fitting: half size is 160 x 120, and 120 rounds down to 112.
  EXPECT_EQ(fit(320, 240), P(160, 112));
  voutputConfig.numerator = 2;
  voutputConfig.denominator = 1;
  EXPECT_EQ(fit(176, 144), P(320, 240));  // 352 x 288: both sides too large
  voutputConfig.numerator = 3;
  voutputConfig.denominator = 4;
  EXPECT_EQ(fit(320, 240), P(240, 176));  // 240 x 180
  EXPECT_EQ(host::kinds(), std::vector<int>{});
}

TEST_F(LcdOutput, ZeroDenominatorKeepsThePictureSize) {
  voutputConfig.numerator = 3;
  voutputConfig.denominator = 0;
  // The numerator of 3 has no effect here; the fitting to the screen still applies, as the next
  // line shows.
  EXPECT_EQ(fit(176, 144), std::make_pair(176u, 144u));
  EXPECT_EQ(fit(720, 576), std::make_pair(320u, 240u));
  EXPECT_TRUE(host::logged("voDenominator is 0"));
  EXPECT_EQ(host::kinds(), std::vector<int>{});
}

TEST_F(LcdOutput, WindowEscapesOncePerSizeInOrder) {
  // A non-null start value proves that getBuffer() itself clears the pointer: the caller gets only
  // a physical address.
  void* virt = reinterpret_cast<void*>(1);
  uint32_t phys = 0;
  EXPECT_EQ(voutputQvxlcd.getBuffer(&virt, &phys), 1);
  EXPECT_EQ(virt, nullptr);
  EXPECT_NE(phys, 0u);

  VideoSample_t out = {};
  out.width = 176;
  out.height = 144;
  out.planes.pixelsPhys = phys;
  for (int i = 0; i < 3; i++) EXPECT_EQ(voutputQvxlcd.outputVideoSample(&out), 0);
  std::vector<int> codes;
  for (const auto& e : kit::display::escapes()) {
    codes.push_back(e.code);
    EXPECT_TRUE(e.ok) << e.error;
  }
  using namespace kit::display;
  // Three outputs of the same buffer at one size leave a single show escape, not three.
  EXPECT_EQ(codes, (std::vector<int>{ESC_OVERLAY_CREATE, ESC_OVERLAY_WINDOW, ESC_OVERLAY_WINDOW, ESC_OVERLAY_ENABLE,
                                     ESC_OVERLAY_SHOW}));
  overlay_t o = overlay();
  EXPECT_EQ(o.x, (320 - 176) / 2);
  EXPECT_EQ(o.y, (240 - 144) / 2);
  EXPECT_EQ(o.width, 176);
  EXPECT_EQ(o.height, 144);
  EXPECT_EQ(o.shownPhys, phys);

  out.width = 320;
  out.height = 160;
  voutputQvxlcd.outputVideoSample(&out);
  // The new size adds five escapes to the five above.
  EXPECT_EQ(escapes().size(), 10u);
  EXPECT_EQ(overlay().x, 0);
  // Centred again: (240 - 160) / 2 = 40, while the full width leaves no side margin.
  EXPECT_EQ(overlay().y, 40);
}

}  // namespace
