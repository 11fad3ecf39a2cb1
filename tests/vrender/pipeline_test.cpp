// The whole picture pipeline: vrenderRegister, vrenderStart, a codec thread
// that hands pictures on, the render thread converting each through the ITE
// driver and the engine model, the display thread and its output, then
// vrenderStop. The codec here writes its pictures itself (planes in YUV
// memory), so every file checked below comes from known picture content.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "common/allocator.h"
#include "common/bitbuffer.h"
#include "drivers/drivers.h"
#include "platform/devmgr/devmgr.h"
#include "platform/display/display.h"
#include "platform/hw/hw.h"
#include "render_fixture.h"
#include "render_host.h"
#include "vcodec/brisolt/qvxhal.h"
#include "vcodec/vcodec.h"
#include "voutput/voutput.h"
#include "vrender/qvxbe.h"
#include "vrender/vrender.h"

using namespace render_test;

namespace {

// What the test codec produces.
struct Script {
  uint32_t width = 176, height = 144, yuvFormat = 0;
  int pictures = 4;
  std::vector<uint32_t> extraFlags;  // per picture
} script;

PhysBlock* yuvMemory;

// Picture i: luma left half bright and right half dark for even i, the other
// way round for odd i; chroma 128 + i and 128 - i.
uint8_t lumaAt(int i, uint32_t x) {
  const bool left = x < script.width / 2;
  return (left == (i % 2 == 0)) ? 220 : 30;
}

void fillPicture(VideoSample_t* pic, int i) {
  vsamplePlanes_t& p = pic->planes;
  for (uint32_t y = 0; y < script.height; y++)
    for (uint32_t x = 0; x < script.width; x++) p.y[y * p.yStride + x] = lumaAt(i, x);
  for (uint32_t y = 0; y < script.height / 2; y++)
    for (uint32_t x = 0; x < script.width / 2; x++) {
      if (script.yuvFormat == 1) {
        p.u[y * p.uStride + 2 * x] = (uint8_t)(128 + i);
        p.u[y * p.uStride + 2 * x + 1] = (uint8_t)(128 - i);
      } else {
        p.u[y * p.uStride + x] = (uint8_t)(128 + i);
        p.v[y * p.vStride + x] = (uint8_t)(128 - i);
      }
    }
}

int testOpen(void*, const uint8_t*, uint32_t, const vcodec_t*) { return 1; }

void testRun(void*) {
  // Pictures without the engine: their planes come from a YUV allocator.
  allocatorInit(&qvxhal.YUV, "YUV", yuvMemory->phys, yuvMemory->virt, 16u << 20, 2048);
  qvxhal.yuvBuilt = 1;
  vsampleLayout_t layout = {};
  layout.colorSpace = CS_YUV420;
  layout.width = script.width;
  layout.height = script.height;
  layout.alloc_width_scale_factor = layout.alloc_height_scale_factor = 16;
  layout.yuv_format = script.yuvFormat;
  layout.lumaStrideRule = layout.chromaStrideRule = 1;
  layout.cropRight = script.width - 1;
  layout.cropBottom = script.height - 1;
  vcodecAllocVideoSamples(0, &layout, 3);
  for (int i = 0; i < script.pictures; i++) {
    VideoSample_t* pic = vcodecGetVideoSample(0);
    fillPicture(pic, i);
    pic->flags |= VS_CPU_WRITTEN | (i < (int)script.extraFlags.size() ? script.extraFlags[i] : 0);
    vcodecOutputPicture(pic);
    updatePicCurrent(pic);
    vsampleRelease(pic);
  }
}

void noFlush(void*) {}
void noClose(void*) {}

const vcodec_t testCodec = {"testpic", "Pictures written by the test", VCODEC_MPEG1, 16, testOpen, noFlush, testRun,
                            noClose};

class Pipeline : public ::testing::Test {
 protected:
  void SetUp() override {
    kit::hw::reset();
    kit::display::reset();
    kit::display::set_screen_size(320, 240);
    kit::devmgr::install();
    kit::devmgr::stream_driver_t ite = {ITE_Init,      ITE_Deinit,  ITE_Open,     ITE_Close,
                                        ITE_IOControl, ITE_PowerUp, ITE_PowerDown};
    ASSERT_TRUE(kit::devmgr::register_driver("ITE", ite));
    yuv = std::make_unique<PhysBlock>(kit::mempool::KIND_YUV, 16u << 20);
    ASSERT_NE(yuv->virt, nullptr);
    yuvMemory = yuv.get();
    script = Script();
    memset(&vcodecConfig, 0, sizeof(vcodecConfig));
    vrenderConfigDefaults(&vrenderConfig);
    voutputConfigDefaults(&voutputConfig);
    host::reset();
  }
  void TearDown() override {
    yuv.reset();
    kit::devmgr::unload_all();
  }

  // One playback of the script through the output named `output`.
  void play(const char* output) {
    snprintf(voutputName, sizeof(voutputName), "%s", output);
    vcodecConfig.type = VCODEC_MPEG1;
    // Size unknown to the container: the codec finds it in the stream.
    vcodecConfig.width = 0;
    vcodecConfig.height = 0;
    vcodecConfig.watchdog = 0;
    vcodecConfig.watchdogPeriod = 1;
    ASSERT_EQ(vrenderRegister(), 0);
    bitBufferPoolInit();
    memset(vcodecs, 0, sizeof(vcodecs));
    vcodecRegister(&testCodec);
    ASSERT_NE(vcodecConfigValid(), 0);
    vrenderStart();
    static const uint8_t bytes[4] = {0, 0, 1, 0xB3};
    bitBuffer_t* node = bitBufferAlloc();
    node->data = bytes;
    node->length = sizeof(bytes);
    node->flags = BB_PACKET | BB_PACKET_FIRST | BB_PACKET_LAST;
    vcodecStreamPush(node);
    vrenderStop();
    bitBufferPoolTeardown();
  }

  std::unique_ptr<PhysBlock> yuv;
};

TEST_F(Pipeline, FileOutputWritesConvertedBitmaps) {
  ScratchDir dir;
  play("file");
  EXPECT_EQ(host::kinds(), std::vector<int>{});
  EXPECT_EQ(vrenderConfig.handled, 4u);
  EXPECT_EQ(vrenderConfig.notRendered, 0u);
  EXPECT_EQ(vrenderConfig.progressive, 4u);
  for (int i = 0; i < 4; i++) {
    const std::string name = "image" + std::to_string(i + 1) + ".bmp";
    Bitmap bmp(name);
    ASSERT_TRUE(bmp.ok) << name;
    EXPECT_EQ(bmp.width, 300);
    EXPECT_EQ(bmp.height, -200);
    EXPECT_EQ(bmp.bits, 16);
    // The ITE's conversion of the picture, scaled to 300 x 200.
    const bool leftBright = i % 2 == 0;
    for (int y : {0, 100, 199}) {
      EXPECT_EQ(bmp.green(10, y) > 180, leftBright) << name << " row " << y;
      EXPECT_EQ(bmp.green(290, y) > 180, !leftBright) << name << " row " << y;
      EXPECT_LT(std::min(bmp.green(10, y), bmp.green(290, y)), 40) << name;
    }
    EXPECT_TRUE(host::logged(("Output #" + std::to_string(i + 1) + ", 300 x 200 => " + name).c_str()));
  }
  EXPECT_FALSE(fileExists("image5.bmp"));
}

// The null output refuses every picture: none is converted or shown.
TEST_F(Pipeline, NullOutputRendersNothing) {
  ScratchDir dir;
  vrenderConfig.crcDump = 1;
  play("null");
  EXPECT_EQ(vrenderConfig.handled, 4u);
  EXPECT_EQ(vrenderConfig.notRendered, 4u);
  EXPECT_EQ(voutputConfig.prepared, 4u);
  EXPECT_TRUE(host::logged("DROP 4000 0"));
  EXPECT_TRUE(host::logged("DROP 4000 3"));
  EXPECT_EQ(kit::hw::completions(kit::hw::BLOCK_ITE), 0u);
  EXPECT_TRUE(kit::display::escapes().empty());
  EXPECT_FALSE(fileExists("dump_176x144.crc"));
  EXPECT_FALSE(fileExists("image1.bmp"));
  EXPECT_EQ(host::kinds(), std::vector<int>{});
}

TEST_F(Pipeline, CrcDumpHasOneLinePerPicture) {
  ScratchDir dir;
  script.yuvFormat = 1;  // interleaved chroma, as the engine writes it
  vrenderConfig.crcDump = 1;
  play("file");
  std::ifstream f("dump_176x144.crc");
  ASSERT_TRUE(f.good());
  std::vector<std::string> lines;
  for (std::string line; std::getline(f, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 4u);
  std::vector<uint8_t> y(176 * 144), u(88 * 72), v(88 * 72);
  for (int i = 0; i < 4; i++) {
    int frame = -1, end = 0;
    unsigned cy = 0, cu = 0, cv = 0;
    ASSERT_EQ(sscanf(lines[i].c_str(), "Frame %d: 0x%8X 0x%8X 0x%8X%n", &frame, &cy, &cu, &cv, &end), 4) << lines[i];
    EXPECT_EQ(end, (int)lines[i].size()) << lines[i];
    EXPECT_EQ(frame, i);
    EXPECT_EQ(lines[i].substr(0, 13), "Frame      " + std::to_string(i) + ":");
    EXPECT_EQ(lines[i].size(), 13u + 3 * 11);
    for (uint32_t r = 0; r < 144; r++)
      for (uint32_t x = 0; x < 176; x++) y[r * 176 + x] = lumaAt(i, x);
    std::fill(u.begin(), u.end(), (uint8_t)(128 + i));
    std::fill(v.begin(), v.end(), (uint8_t)(128 - i));
    EXPECT_EQ(cy, crcRef(y.data(), y.size())) << i;
    EXPECT_EQ(cu, crcRef(u.data(), u.size())) << i;
    EXPECT_EQ(cv, crcRef(v.data(), v.size())) << i;
  }
  EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()).size(), 4u);
  EXPECT_EQ(host::kinds(), std::vector<int>{});
}

TEST_F(Pipeline, YuvDumpHoldsThePlanarPictures) {
  ScratchDir dir;
  script.yuvFormat = 1;
  vrenderConfig.yuvDump = 1;
  play("file");
  const std::vector<uint8_t> dump = readFile("dump_176x144.yuv");
  const size_t frame = 176 * 144 * 3 / 2;
  ASSERT_EQ(dump.size(), 4 * frame);
  EXPECT_EQ(vrenderConfig.dumpCount, 4 * frame);
  for (int i = 0; i < 4; i++) {
    const uint8_t* f = &dump[i * frame];
    EXPECT_EQ(f[0], lumaAt(i, 0));
    EXPECT_EQ(f[175], lumaAt(i, 175));
    EXPECT_EQ(f[176 * 143 + 175], lumaAt(i, 175));
    EXPECT_EQ(f[176 * 144], 128 + i);                // first Cb
    EXPECT_EQ(f[176 * 144 + 88 * 72 - 1], 128 + i);  // last Cb
    EXPECT_EQ(f[176 * 144 + 88 * 72], 128 - i);      // first Cr
    EXPECT_EQ(f[frame - 1], 128 - i);                // last Cr
  }
  EXPECT_EQ(host::kinds(), std::vector<int>{});
}

// Bytes per dumped picture: an odd size carries the odd last chroma row; a
// picture larger than the buffers made at start (a 1280 x 720 luma plane)
// gets larger buffers instead of overflowing them.
TEST_F(Pipeline, YuvDumpSizes) {
  struct {
    uint32_t width, height;
    size_t frameBytes;
  } cases[] = {
      {175, 145, 25375 + 2 * (72 * 87 + 87)}, {1280, 736, 1280 * 736 * 3 / 2},  // 942080 luma bytes
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    script.width = c.width;
    script.height = c.height;
    script.pictures = 2;
    script.yuvFormat = 1;
    vrenderConfigDefaults(&vrenderConfig);
    vrenderConfig.yuvDump = 1;
    host::reset();
    play("file");
    char name[64];
    snprintf(name, sizeof(name), "dump_%ux%u.yuv", c.width, c.height);
    EXPECT_EQ(readFile(name).size(), 2 * c.frameBytes) << name;
    EXPECT_EQ(host::kinds(), std::vector<int>{}) << name;
  }
}

TEST_F(Pipeline, DumpLimitSplitsTheYuvFiles) {
  ScratchDir dir;
  script.pictures = 5;
  vrenderConfig.yuvDump = 1;
  vrenderConfig.dumpLimit = 2;
  play("file");
  const size_t frame = 176 * 144 * 3 / 2;
  EXPECT_EQ(readFile("dump_176x144.yuv").size(), 2 * frame);
  EXPECT_EQ(readFile("dump_176x144.yuv_0001").size(), 2 * frame);
  EXPECT_EQ(readFile("dump_176x144.yuv_0002").size(), frame);
  EXPECT_EQ(readFile("dump_176x144.yuv_0002")[0], lumaAt(4, 0));
}

TEST_F(Pipeline, SkippedPicturesAreDroppedWithoutABuffer) {
  ScratchDir dir;
  script.extraFlags = {0, VS_DROPPED, VS_BAD_REF | VS_INTERLACED, 0};
  play("file");
  EXPECT_EQ(vrenderConfig.notRendered, 2u);
  EXPECT_EQ(vrenderConfig.handled, 4u);
  EXPECT_EQ(vrenderConfig.interlaced, 1u);
  EXPECT_EQ(voutputConfig.prepared, 2u);
  EXPECT_TRUE(host::logged("DROP 4400 0"));
  EXPECT_TRUE(host::logged("DROP 4201 1"));
  EXPECT_TRUE(fileExists("image2.bmp"));
  EXPECT_FALSE(fileExists("image3.bmp"));
  // Picture 3 (even content... odd index 3: left dark) is the second bitmap.
  Bitmap second("image2.bmp");
  ASSERT_TRUE(second.ok);
  EXPECT_LT(second.green(10, 100), 40);
}

// The LCD output draws into the overlay memory and shows it centred and
// fitted to the screen; the window escapes go out once for a size.
TEST_F(Pipeline, LcdShowsThePicturePlacedByTheFittingRules) {
  struct {
    uint32_t width, height;
    int pictures;
    uint32_t x, y, shownWidth, shownHeight;
    const char* scaled;  // the fitting message, or none
  } cases[] = {
      {176, 144, 3, 72, 48, 176, 144, nullptr},                                 // fits: centred
      {400, 208, 2, 0, 40, 320, 160, "Picture 400 x 208 scaled to 320 x 166"},  // too wide
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    const std::string shownFile = dir.path() + "/shown.bmp";
    setenv("KIT_DISPLAY_BMP", shownFile.c_str(), 1);
    kit::display::reset();
    kit::display::set_screen_size(320, 240);
    host::reset();
    script.width = c.width;
    script.height = c.height;
    script.pictures = c.pictures;
    play("qvxlcd");
    unsetenv("KIT_DISPLAY_BMP");
    EXPECT_EQ(host::kinds(), std::vector<int>{});
    if (c.scaled) {
      EXPECT_TRUE(host::logged(c.scaled));
    }

    using namespace kit::display;
    const std::vector<escape_t> sent = escapes();
    std::vector<int> codes;
    for (const auto& e : sent) {
      codes.push_back(e.code);
      EXPECT_TRUE(e.ok) << e.error;
    }
    EXPECT_EQ(codes, (std::vector<int>{ESC_OVERLAY_CREATE, ESC_OVERLAY_WINDOW, ESC_OVERLAY_WINDOW, ESC_OVERLAY_ENABLE,
                                       ESC_OVERLAY_SHOW, ESC_OVERLAY_DISABLE, ESC_OVERLAY_DESTROY}));
    // The second window escape places the window.
    ASSERT_GE(sent.size(), 3u);
    const std::vector<uint32_t>& w = sent[2].words;
    ASSERT_GE(w.size(), 4u);
    EXPECT_EQ(w[1] >> 21, c.x);
    EXPECT_EQ((w[1] >> 10) & 0x7FF, c.y);
    EXPECT_EQ(w[2] & 0x7FF, c.shownHeight - 1);
    EXPECT_EQ((w[2] >> 11) & 0x7FF, c.shownWidth - 1);

    // The last picture as the display shows it: left bright for an even index.
    Bitmap shown(shownFile);
    ASSERT_TRUE(shown.ok);
    EXPECT_EQ(shown.width, (int)c.shownWidth);
    EXPECT_EQ(shown.rows(), (int)c.shownHeight);
    const bool leftBright = (c.pictures - 1) % 2 == 0;
    const int row = (int)c.shownHeight / 2;
    EXPECT_EQ(shown.green(5, row) > 180, leftBright);
    EXPECT_EQ(shown.green((int)c.shownWidth - 5, row) > 180, !leftBright);
  }
}

// The LCD output's buffers have no virtual address: thumbnails are skipped
// instead of reading address 0.
TEST_F(Pipeline, LcdThumbnailsNeverReadAddressZero) {
  ScratchDir dir;
  vrenderConfig.thumbInterval = 0;
  script.pictures = 2;
  play("qvxlcd");
  EXPECT_TRUE(host::logged("Storing picture thumbnails every 0 pictures"));
  EXPECT_TRUE(host::logged("no thumbnail: the output buffer has no virtual address"));
  EXPECT_FALSE(fileExists("thumb0000.bmp"));
  EXPECT_EQ(vrenderConfig.notRendered, 0u);
}

TEST_F(Pipeline, ThumbnailsAndTheirIndex) {
  ScratchDir dir;
  script.pictures = 9;
  vrenderConfig.thumbInterval = 2;
  vrenderConfig.thumbHtml = 1;
  vrenderConfig.thumbMaxWidth = 100;
  vrenderConfig.thumbHtmlWidth = 300;  // three to a row
  vrenderConfig.crcDump = 1;
  play("file");
  EXPECT_EQ(host::kinds(), std::vector<int>{});
  for (int n = 0; n < 9; n++) {
    char name[32];
    snprintf(name, sizeof(name), "thumb%04d.bmp", n);
    EXPECT_EQ(fileExists(name), n % 2 == 0) << name;
  }
  Bitmap thumb("thumb0002.bmp");
  ASSERT_TRUE(thumb.ok);
  EXPECT_EQ(thumb.width, 100);
  EXPECT_EQ(thumb.rows(), 66);  // 200 x 100 / 300
  EXPECT_GT(thumb.green(5, 30), 180);
  EXPECT_LT(thumb.green(95, 30), 40);
  std::ifstream f("thumbs.html");
  std::stringstream html;
  html << f.rdbuf();
  EXPECT_EQ(html.str(),
            "<html><head><title>Thumbnails</title></head><body>\n"
            "Image: 100 x 66, 16bpp<br />\nImage: 100 x 66, 16bpp<br />\n"
            "<br />0:<br />\n"
            "<img src = 'thumb0000.bmp' width = 100 height = 66/>\n"
            "<img src = 'thumb0002.bmp' width = 100 height = 66/>\n"
            "<img src = 'thumb0004.bmp' width = 100 height = 66/>\n"
            "<br />6:<br />\n"
            "<img src = 'thumb0006.bmp' width = 100 height = 66/>\n"
            "<img src = 'thumb0008.bmp' width = 100 height = 66/>\n"
            "<br />Rendered 9 frames\n</html>\n");
  // The thumbnails' renders are not pictures of the stream: 9 CRC lines.
  std::ifstream crc("dump_176x144.crc");
  int lines = 0;
  for (std::string line; std::getline(crc, line);) lines++;
  EXPECT_EQ(lines, 9);
}

}  // namespace
