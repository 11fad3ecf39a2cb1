// The LCD layer over the display's overlay escapes: open, window set-up with
// its descriptor bits, the screen checks, close, the display's own checks and
// the snapshot of the shown picture.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "osal/osal_lcd.h"
#include "platform/mempool/mempool.h"
#include "testhost.h"
#include "tests/support/files.h"

namespace mp = kit::mempool;
namespace dp = kit::display;

namespace {

// Drives the LCD functions against a simulated display and checks the result through the display's
// escape log, its overlay state and the memory pool. The usual path is open, which takes LCD
// memory and a DC, then a window set-up, which sends the overlay escapes, then close, which gives
// both back. Some tests skip that layer and talk to the display with raw escapes or system
// metrics. Pool, escape log and overlay are global state shared by the tests, so the fixture
// resets them before and after a test. The expected numbers rest on a screen of 320 by 240 pixels.
struct DisplayTest : kit_test::HostTest {
  qvxlcd_t lcd;
  void SetUp() override {
    kit_test::HostTest::SetUp();
    // Left over from the caller's environment, this variable would make the closes in these tests
    // write a bitmap.
    unsetenv("KIT_DISPLAY_BMP");
    mp::reset();
    dp::reset();
    // Comes after the reset, because the reset takes the screen size from KIT_SCREEN and would
    // undo a size set earlier.
    dp::set_screen_size(320, 240);
  }
  void TearDown() override {
    dp::reset();
    mp::reset();
    kit_test::HostTest::TearDown();
  }
  // Keeps just the codes in the order sent, so one comparison catches a missing, extra or
  // misplaced escape.
  std::vector<int> codes() {
    std::vector<int> c;
    for (const dp::escape_t& e : dp::escapes()) c.push_back(e.code);
    return c;
  }
};

TEST_F(DisplayTest, OpenTakesScreenAndThreePicturesOfLcdMemory) {
  ASSERT_EQ(osal_qvxlcd_driver_open(&lcd), 0);
  EXPECT_EQ(lcd.width, 320);
  EXPECT_EQ(lcd.height, 240);
  EXPECT_EQ(lcd.pictureBytes, 320 * 240 * 2);
  // A picture is 320 * 240 * 2 = 153600 bytes; three of them are 460800, and 6144 more give
  // 466944, the size named in the message of a failed open below.
  EXPECT_EQ(lcd.size, 320u * 240 * 2 * 3 + 6144);
  EXPECT_EQ(lcd.phys, mp::LCD_BASE);
  EXPECT_EQ(lcd.showPhys, lcd.phys);
  EXPECT_EQ(lcd.virt, mp::phys_to_host(lcd.phys, lcd.size));
  EXPECT_EQ(lcd.req.kind, 2u);
  EXPECT_EQ(lcd.overlayId, 1u);
  EXPECT_EQ(lcd.outputFormat, 0);
  // Width 0 means that no window has been set; a refused window must leave it so.
  EXPECT_EQ(lcd.windowWidth, 0);
  EXPECT_EQ(dp::dcs_out(), 1);
  // Open sends no escape. The overlay is created by the window set-up.
  EXPECT_TRUE(dp::escapes().empty());

  osal_qvxlcd_driver_close(&lcd);
  // Close sends both escapes although no overlay was created here. The log keeps escapes whether
  // or not the display accepted them.
  EXPECT_EQ(codes(), (std::vector<int>{LCD_ESC_OVERLAY_DISABLE, LCD_ESC_OVERLAY_DESTROY}));
  EXPECT_EQ(dp::dcs_out(), 0);
  EXPECT_EQ(mp::blocks_out(mp::KIND_LCD), 0u);
  EXPECT_TRUE(kit_test::asserts().empty());
}

TEST_F(DisplayTest, WindowOfTheScreenSizeIsProgrammedAndShown) {
  ASSERT_EQ(osal_qvxlcd_driver_open(&lcd), 0);
  ASSERT_EQ(osal_qvxlcd_set_output_window(&lcd, 320, 240, 0, 0), 0);
  // The window escape goes out twice before the overlay is enabled and shown; the two differ in
  // word 5.
  EXPECT_EQ(codes(), (std::vector<int>{LCD_ESC_OVERLAY_CREATE, LCD_ESC_OVERLAY_WINDOW, LCD_ESC_OVERLAY_WINDOW,
                                       LCD_ESC_OVERLAY_ENABLE, LCD_ESC_OVERLAY_SHOW}));
  std::vector<dp::escape_t> e = dp::escapes();
  for (const dp::escape_t& x : e) EXPECT_TRUE(x.ok) << std::hex << x.code << " " << x.error;
  EXPECT_EQ(e[0].words.size(), 8u);
  EXPECT_EQ(e[0].words[0], 1u);
  // Word 5 is 1 in the first window escape and 0 in the second.
  EXPECT_EQ(e[1].words[5], 1u);
  EXPECT_EQ(e[2].words[5], 0u);
  EXPECT_EQ(e[2].words[1], 0u);
  // Height minus one starts at bit 0 and width minus one at bit 11, so 320 by 240 is stored as 319
  // and 239. With bit 22 and the 3 at bit 26 the word is 0x0C49F8EF.
  EXPECT_EQ(e[2].words[2], 239u | 319u << 11 | 1u << 22 | 3u << 26);
  // The width is stored again from bit 9, this time without the minus one: 320 << 9 is 0x28000.
  // The display refuses a window whose two width fields disagree.
  EXPECT_EQ(e[2].words[3], 320u << 9);
  EXPECT_EQ(e[3].words, std::vector<uint32_t>{1});
  // The words are overlay id, mode 3 and the physical address of the picture. The display refuses
  // another id or mode 2.
  EXPECT_EQ(e[4].words, (std::vector<uint32_t>{1, 3, lcd.phys}));

  dp::overlay_t ov = dp::overlay();
  EXPECT_TRUE(ov.created);
  EXPECT_TRUE(ov.enabled);
  EXPECT_EQ(ov.width, 320);
  EXPECT_EQ(ov.height, 240);
  EXPECT_EQ(ov.shownPhys, lcd.phys);
  EXPECT_EQ(lcd.windowWidth, 320);
  EXPECT_EQ(lcd.windowHeight, 240);
  osal_qvxlcd_driver_close(&lcd);
  EXPECT_FALSE(dp::overlay().created);
}

// The bits the window step does not name keep what the descriptor held;
// a second window set moves the overlay.
TEST_F(DisplayTest, WindowKeepsTheOtherDescriptorBitsAndMoves) {
  ASSERT_EQ(osal_qvxlcd_driver_open(&lcd), 0);
  // 0x2A5 fits in the ten bits below the y field, which starts at bit 10, so it must come through
  // next to the new position.
  lcd.overlay[1] = 0x2A5;
  lcd.overlay[2] = 0xA0000000u | 0x10800000u;  // bits 29..31 kept, 23 and 28 cleared
  lcd.overlay[3] = 0xFC0001FFu;                // bits 26..31 kept, 0..8 cleared
  // Words 4, 6 and 7 must pass through untouched. Word 5 gets no mark, as the window step writes
  // it itself.
  lcd.overlay[4] = 0x44;
  lcd.overlay[6] = 0x66;
  lcd.overlay[7] = 0x77;
  ASSERT_EQ(osal_qvxlcd_set_output_window(&lcd, 160, 112, 80, 64), 0);
  std::vector<dp::escape_t> e = dp::escapes();
  // Entry 2 is the second window escape, after the create and the first window. The reference
  // points into the local copy e, so e has to stay unchanged while w is in use.
  const std::vector<uint32_t>& w = e[2].words;
  // x 80 from bit 21 gives 0x0A000000 and y 64 from bit 10 gives 0x10000; with the kept bits the
  // word is 0x0A0102A5.
  EXPECT_EQ(w[1], 80u << 21 | 64u << 10 | 0x2A5u);
  EXPECT_EQ(w[2], 0xA0000000u | 111u | 159u << 11 | 1u << 22 | 3u << 26);
  EXPECT_EQ(w[3], 0xFC000000u | 160u << 9);
  EXPECT_EQ(w[4], 0x44u);
  EXPECT_EQ(w[6], 0x66u);
  EXPECT_EQ(w[7], 0x77u);
  dp::overlay_t ov = dp::overlay();
  EXPECT_EQ(ov.x, 80);
  EXPECT_EQ(ov.y, 64);

  ASSERT_EQ(osal_qvxlcd_set_output_window(&lcd, 320, 176, 0, 32), 0);
  ov = dp::overlay();
  EXPECT_EQ(ov.width, 320);
  EXPECT_EQ(ov.height, 176);
  EXPECT_EQ(ov.y, 32);
  // One show per window set-up, so two after the move.
  EXPECT_EQ(ov.shows, 2);
  for (const dp::escape_t& x : dp::escapes()) EXPECT_TRUE(x.ok) << x.error;
  osal_qvxlcd_driver_close(&lcd);
}

TEST_F(DisplayTest, WindowLargerThanTheScreenSendsNothing) {
  ASSERT_EQ(osal_qvxlcd_driver_open(&lcd), 0);
  // The first two rows are one pixel over a limit. 640 by 480 breaks both limits, but just the
  // width is reported: that check comes first and ends the call.
  struct {
    int width, height;
    const char* message;
    int kind;
  } cases[] = {{321, 240, "video window width 321 exceeeds screen width 320", WidthTooLarge},
               {320, 241, "video window height 241 exceeeds screen height 240", HeightTooLarge},
               {640, 480, "video window width 640 exceeeds screen width 320", WidthTooLarge}};
  for (auto c : cases) {
    // Reports pile up across calls, so they are cleared to let a row expect exactly one.
    kit_test::reset_asserts();
    EXPECT_NE(osal_qvxlcd_set_output_window(&lcd, c.width, c.height, 0, 0), 0);
    EXPECT_EQ(kit_test::asserts(), std::vector<int>{c.kind});
    EXPECT_TRUE(dp::escapes().empty());
    EXPECT_EQ(lcd.windowWidth, 0);
  }
  EXPECT_TRUE(debug.contains(cases[0].message));
  EXPECT_TRUE(debug.contains("video window height 241 exceeeds screen height 240"));
  osal_qvxlcd_driver_close(&lcd);
}

TEST_F(DisplayTest, OpenFailuresAreReported) {
  // Arms a single failure; the second open in this test succeeds again.
  mp::fail_next(IOCTL_MEM_ALLOC, mp::KIND_LCD);
  EXPECT_NE(osal_qvxlcd_driver_open(&lcd), 0);
  EXPECT_TRUE(debug.contains("Cannot get LCD memory: size:466944"));
  EXPECT_EQ(kit_test::asserts(), std::vector<int>{FileFailed});
  // Closing after a failed open must return the DC without trying to free memory that was not
  // obtained.
  osal_qvxlcd_driver_close(&lcd);
  EXPECT_FALSE(debug.contains("Cannot free LCD memory"));
  EXPECT_EQ(dp::dcs_out(), 0);

  // LCD memory taken away behind the layer's back: the free fails quietly.
  ASSERT_EQ(osal_qvxlcd_driver_open(&lcd), 0);
  ASSERT_TRUE(mp::free(lcd.phys));
  osal_qvxlcd_driver_close(&lcd);
  EXPECT_TRUE(debug.contains("Cannot free LCD memory"));
  // The one report is still that of the failed open. A failed free adds a debug line but no
  // report.
  EXPECT_EQ(kit_test::asserts().size(), 1u);
}

// The display checks each escape on its own: DC, size, overlay id, geometry
// and the shown memory.
TEST_F(DisplayTest, DisplayRefusesMalformedEscapes) {
  uint32_t phys;
  // 64 * 32 * 2 is 4096 bytes, so phys + 4096 in the table below is the first address past the
  // block.
  ASSERT_NE(mp::alloc(mp::KIND_LCD, 64 * 32 * 2, &phys), nullptr);
  HDC dc = GetDC(nullptr);
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 320);
  EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 240);
  // Sends the words as raw bytes, four per word: a full descriptor of eight words is 32 bytes.
  auto esc = [&](HDC d, int code, std::vector<uint32_t> w) {
    return ExtEscape(d, code, static_cast<int>(w.size() * 4), reinterpret_cast<LPCSTR>(w.data()), 0, nullptr);
  };
  // Builds a descriptor for overlay 1 in the layout the LCD layer uses. Width and height must be
  // at least 1, since the minus one would wrap at 0.
  auto window = [](uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    return std::vector<uint32_t>{1, x << 21 | y << 10, (h - 1) | (w - 1) << 11 | 1u << 22 | 3u << 26, w << 9, 0, 0, 0,
                                 0};
  };
  std::vector<uint32_t> create(8, 0);
  create[0] = 1;
  // The rows depend on their order: create, window, enable and show build on each other, and the
  // refused rows between them must not disturb that state. Results are 1 for accepted, -1 for
  // refused and 0 for a code the display does not know. window(300, 0, 64, 32) would end at column
  // 364, while window(256, 208, 64, 32) ends exactly at 320 and 240 and is accepted.
  struct {
    const char* what;
    HDC dc;
    int code;
    std::vector<uint32_t> words;
    int result;
  } cases[] = {
      {"enable before create", dc, dp::ESC_OVERLAY_ENABLE, {1}, -1},
      {"bad DC", reinterpret_cast<HDC>(0x77), dp::ESC_OVERLAY_CREATE, create, -1},
      {"short create", dc, dp::ESC_OVERLAY_CREATE, {1, 0, 0, 0}, -1},
      {"unknown code", dc, 0x229C58, {1}, 0},
      {"create", dc, dp::ESC_OVERLAY_CREATE, create, 1},
      {"show before a window", dc, dp::ESC_OVERLAY_SHOW, {1, 3, phys}, -1},
      {"window off the screen", dc, dp::ESC_OVERLAY_WINDOW, window(300, 0, 64, 32), -1},
      {"width fields disagree", dc, dp::ESC_OVERLAY_WINDOW, {1, 0, 31 | 63u << 11, 32u << 9, 0, 0, 0, 0}, -1},
      {"window", dc, dp::ESC_OVERLAY_WINDOW, window(256, 208, 64, 32), 1},
      {"other overlay id", dc, dp::ESC_OVERLAY_ENABLE, {2}, -1},
      {"enable", dc, dp::ESC_OVERLAY_ENABLE, {1}, 1},
      {"show outside the pool", dc, dp::ESC_OVERLAY_SHOW, {1, 3, 0x14030000u}, -1},
      {"show past the block", dc, dp::ESC_OVERLAY_SHOW, {1, 3, phys + 4096}, -1},
      {"show mode", dc, dp::ESC_OVERLAY_SHOW, {1, 2, phys}, -1},
      {"show", dc, dp::ESC_OVERLAY_SHOW, {1, 3, phys}, 1},
  };
  for (auto& c : cases) EXPECT_EQ(esc(c.dc, c.code, c.words), c.result) << c.what;
  std::vector<dp::escape_t> e = dp::escapes();
  // Refused and unknown escapes are logged too, so log and table can be compared by index. The
  // assert keeps the loop below inside the table.
  ASSERT_EQ(e.size(), std::size(cases));
  for (size_t i = 0; i < e.size(); i++) EXPECT_EQ(e[i].ok, cases[i].result > 0) << cases[i].what;
  EXPECT_EQ(dp::overlay().shownPhys, phys);
  EXPECT_TRUE(debug.contains("refused"));
  EXPECT_EQ(ReleaseDC(nullptr, dc), 1);
  EXPECT_EQ(ReleaseDC(nullptr, dc), 0);
}

std::vector<uint8_t> read_file(const std::string& path) { return kit_test::read_bytes(path); }

// The caller must see to it that at + 3 lies inside b. The top byte is cast before its shift,
// because a value of 0x80 or more shifted by 24 would not fit a signed int.
uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// The shown picture, RGB565 in the LCD memory, lands in a 24-bit bitmap: on
// request, and when the overlay is disabled with KIT_DISPLAY_BMP set.
TEST_F(DisplayTest, SnapshotWritesTheShownPicture) {
  ASSERT_EQ(osal_qvxlcd_driver_open(&lcd), 0);
  EXPECT_FALSE(dp::snapshot_bmp(env.path("none.bmp").c_str()));  // nothing shown yet
  const int w = 5, h = 3;
  // The picture is packed at the window's width: row y starts at pixel y * 5, with no padding.
  auto* px = reinterpret_cast<uint16_t*>(lcd.virt);
  // Red fills the two left columns, green the rest of the top row and blue the remainder, so
  // swapped rows, columns or colour channels show up in the pixels checked below.
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) px[y * w + x] = x < 2 ? 0xF800 : (y == 0 ? 0x07E0 : 0x001F);
  ASSERT_EQ(osal_qvxlcd_set_output_window(&lcd, w, h, 10, 10), 0);
  std::string path = env.path("shown.bmp");
  ASSERT_TRUE(dp::snapshot_bmp(path.c_str()));
  std::vector<uint8_t> b = read_file(path);
  const size_t row = 16;  // 5 * 3 bytes padded to 4
  ASSERT_EQ(b.size(), 54 + row * h);
  EXPECT_EQ(b[0], 'B');
  EXPECT_EQ(b[1], 'M');
  EXPECT_EQ(le32(b, 2), 54 + row * h);
  EXPECT_EQ(le32(b, 18), 5u);
  EXPECT_EQ(static_cast<int32_t>(le32(b, 22)), -3);  // top-down
  EXPECT_EQ(b[28], 24);
  // Bitmap pixels are stored blue first. Pixel (2, 1) starts at 54 + 16 + 6 = 76. The lambda holds
  // b by reference, so it also reads the second file once b is reloaded.
  auto pixel = [&](int x, int y) {
    size_t at = 54 + y * row + x * 3;
    return std::vector<int>{b[at + 2], b[at + 1], b[at]};  // r, g, b
  };
  // Full red is 31 in RGB565 and must be widened to 255, not just shifted to 248.
  EXPECT_EQ(pixel(0, 0), (std::vector<int>{255, 0, 0}));
  EXPECT_EQ(pixel(1, 2), (std::vector<int>{255, 0, 0}));
  EXPECT_EQ(pixel(4, 0), (std::vector<int>{0, 255, 0}));
  EXPECT_EQ(pixel(2, 1), (std::vector<int>{0, 0, 255}));

  std::string atClose = env.path("close.bmp");
  setenv("KIT_DISPLAY_BMP", atClose.c_str(), 1);
  // Changed after the first snapshot, so the file written at close proves that the memory is read
  // again at that moment.
  px[0] = 0xFFFF;
  osal_qvxlcd_driver_close(&lcd);
  unsetenv("KIT_DISPLAY_BMP");
  b = read_file(atClose);
  ASSERT_EQ(b.size(), 54 + row * h);
  EXPECT_EQ(pixel(0, 0), (std::vector<int>{255, 255, 255}));
}

TEST_F(DisplayTest, ScreenSizeComesFromTheEnvironment) {
  // Only two nonzero numbers joined by an x are taken. Plain text, a zero width and trailing
  // characters fall back to 320 by 240.
  struct {
    const char* value;
    int width, height;
  } cases[] = {
      {"800x480", 800, 480}, {"176x220", 176, 220}, {"wide", 320, 240}, {"0x240", 320, 240}, {"800x480x2", 320, 240}};
  for (auto c : cases) {
    setenv("KIT_SCREEN", c.value, 1);
    // The variable is read by the reset, which also drops the size set in SetUp.
    dp::reset();
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), c.width) << c.value;
    EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), c.height) << c.value;
  }
  // Cleared before TearDown, whose reset would read the last value again.
  unsetenv("KIT_SCREEN");
}

}  // namespace
