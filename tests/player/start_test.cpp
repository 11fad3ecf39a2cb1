// Start-up: the screen checks and both layouts' windows, the control created
// and connected at the first activation, the window procedure's routing.
#include "playerhost.h"

#include "platform/display/display.h"

namespace kestova_test {
namespace {

class PlayerStart : public PlayerTest {};

TEST_F(PlayerStart, ScreenSizeChoosesTheLayoutOrRefuses) {
  struct {
    int width, height;
    bool window;
    BYTE small;
  } const cases[] = {{150, 100, false, 0}, {199, 480, false, 0}, {480, 119, false, 0},
                     {320, 240, true, 1},  {640, 479, true, 1},  {640, 480, true, 0}};
  for (auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    kit::display::set_screen_size(c.width, c.height);
    kit::gui::reset();
    kestova::register_resources(instance);
    HWND w = start();
    auto boxes = kit::gui::message_boxes();
    if (!c.window) {
      EXPECT_EQ(w, nullptr);
      EXPECT_EQ(exitCode, 0);
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].text, L"Kestova cannot function properly on a display this size.");
      EXPECT_EQ(boxes[0].caption, L"ERROR");
      EXPECT_TRUE(kit::gui::top_level_windows().empty());
      continue;
    }
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(g_bSmallScreen, c.small);
    ASSERT_NE(player(), nullptr);
    EXPECT_NE(player()->m_pMP, nullptr) << "the control is created at the first activation";
    EXPECT_NE(player()->m_hwndCommandBar, nullptr);
    const LONG style = GetWindowLongW(w, GWL_STYLE);
    if (c.small) {
      EXPECT_EQ(style & WS_CAPTION, 0);
      RECT work, r;
      SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
      GetWindowRect(w, &r);
      EXPECT_EQ(r.right - r.left, work.right - work.left);
      EXPECT_EQ(r.bottom - r.top, work.bottom - work.top);
    } else {
      EXPECT_EQ(style & WS_CAPTION, WS_CAPTION);
      EXPECT_EQ(GetWindowLongW(w, GWL_EXSTYLE) & WS_EX_WINDOWEDGE, WS_EX_WINDOWEDGE);
    }
    EXPECT_EQ(close(), 0);
    EXPECT_EQ(player(), nullptr);
  }
  kit::display::set_screen_size(320, 240);
}

}  // namespace
}  // namespace kestova_test
