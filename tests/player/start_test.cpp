// Start-up: the screen checks and both layouts' windows, the control created
// and connected at the first activation. The window system takes its screen
// size once per process, so each size runs in a process of its own.
#include "playerhost.h"

#include <cstdlib>

#include "program.h"

namespace kestova_test {
namespace {

class PlayerStart : public PlayerTest {};

// Run by ScreenSizeChoosesTheLayoutOrRefuses with KIT_SCREEN set and
// KESTOVA_SCREEN_CASE naming what to expect: "refuse", "small" or "normal".
TEST_F(PlayerStart, StartOnThisScreen) {
  const char* expect = std::getenv("KESTOVA_SCREEN_CASE");
  if (!expect) GTEST_SKIP() << "run by PlayerStartScreens.ScreenSizeChoosesTheLayoutOrRefuses";
  HWND w = start();
  auto boxes = kit::gui::message_boxes();
  if (std::string(expect) == "refuse") {
    EXPECT_EQ(w, nullptr);
    EXPECT_EQ(exitCode, 0);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, L"Kestova cannot function properly on a display this size.");
    EXPECT_EQ(boxes[0].caption, L"ERROR");
    EXPECT_EQ(boxes[0].flags, static_cast<UINT>(MB_ICONWARNING));
    EXPECT_TRUE(kit::gui::top_level_windows().empty());
    return;
  }
  const bool small = std::string(expect) == "small";
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(g_bSmallScreen, small ? 1 : 0);
  ASSERT_NE(player(), nullptr);
  EXPECT_NE(player()->m_pMP, nullptr) << "the control is created at the first activation";
  EXPECT_NE(player()->m_hwndCommandBar, nullptr);
  EXPECT_NE(player()->m_pConnectionPoint, nullptr) << "events connected";
  EXPECT_NE(g_hSmallIcon, nullptr);
  EXPECT_EQ(SendMessageW(w, WM_GETICON, 0, 0), reinterpret_cast<LRESULT>(g_hSmallIcon));
  const LONG style = GetWindowLongW(w, GWL_STYLE);
  if (small) {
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

TEST(PlayerStartScreens, ScreenSizeChoosesTheLayoutOrRefuses) {
  kit_test::TempEnv env;
  struct {
    const char* screen;
    const char* expect;
  } const cases[] = {{"150x100", "refuse"}, {"199x480", "refuse"}, {"480x119", "refuse"},
                     {"320x240", "small"},  {"640x479", "small"},  {"640x480", "normal"}};
  for (auto& c : cases) {
    auto run = kit_test::run_program(
        env.dir(), "/proc/self/exe", {"--gtest_filter=PlayerStart.StartOnThisScreen"},
        {std::string("KIT_SCREEN=") + c.screen, std::string("KESTOVA_SCREEN_CASE=") + c.expect, "KIT_GUI=headless"});
    EXPECT_EQ(run.code, 0) << c.screen << "\n" << run.output;
    EXPECT_TRUE(run.has("[  PASSED  ] 1 test")) << c.screen << "\n" << run.output;
  }
  // The program itself: no window, exit code 0, and without a display the
  // box's caption and text on standard error.
  auto run = kit_test::run_program(env.dir(), KESTOVA, {}, {"KIT_SCREEN=150x100", "KIT_GUI=headless"}, 60);
  EXPECT_EQ(run.code, 0) << run.output;
  EXPECT_TRUE(run.has("[ERROR] Kestova cannot function properly on a display this size.")) << run.output;
}

// --help tells how to run it instead of opening a file of that name.
TEST(PlayerStartScreens, HelpSaysHowToRunIt) {
  kit_test::TempEnv env;
  for (const char* ask : {"--help", "-h"}) {
    auto run = kit_test::run_program(env.dir(), KESTOVA, {ask}, {"KIT_GUI=headless"}, 60);
    EXPECT_EQ(run.code, 0) << run.output;
    EXPECT_TRUE(run.has("usage: kestova [NAME]")) << run.output;
    EXPECT_FALSE(run.has("KESTOVA:")) << "the player started:\n" << run.output;
  }
}

// The error box of a file that cannot be opened names the file.
TEST_F(PlayerStart, AnErrorBoxNamesTheFile) {
  ASSERT_TRUE(start(L"/nonexistent/clip.mpg"));
  ASSERT_TRUE(pump_until([] { return !kit::gui::message_boxes().empty(); }, 10000));
  auto boxes = kit::gui::message_boxes();
  EXPECT_NE(boxes[0].text.find(L"/nonexistent/clip.mpg"), std::wstring::npos)
      << std::string(boxes[0].text.begin(), boxes[0].text.end());
}

}  // namespace
}  // namespace kestova_test
