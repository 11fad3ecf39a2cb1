// Start-up: the screen checks and both layouts' windows, the control created
// and connected at the first activation. The window system takes its screen
// size once per process, so each size runs in a process of its own.
#include "playerhost.h"

#include <cstdlib>

#include "program.h"
// After the window system's headers: Xlib defines None and Bool.
#include "xserver.h"

namespace kestova_test {
namespace {

class PlayerStart : public PlayerTest {};
// A suite whose name ends in Child runs only in a child process that its
// parent test starts; neither CTest nor .ci/run-programs runs it alone.
using PlayerStartChild = PlayerStart;

// Run by ScreenSizeChoosesTheLayoutOrRefuses with KIT_SCREEN set and
// KESTOVA_SCREEN_CASE naming what to expect: "refuse", "small" or "normal".
TEST_F(PlayerStartChild, StartOnThisScreen) {
  const char* expect = std::getenv("KESTOVA_SCREEN_CASE");
  if (!expect) GTEST_SKIP() << "run by PlayerStartScreens.ScreenSizeChoosesTheLayoutOrRefuses";
  // Shown on an X server: the whole box on the screen, its text and its
  // button inside it, the text's wrapped lines all in its field.
  bool shown = false;
  if (std::string(expect) == "refuse-shown") {
    ASSERT_TRUE(kit::gui::use_backend(kit::gui::backend_t::x11));
    kit::gui::script_modal([&](HWND box) {
      shown = true;
      RECT b, screen{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
      GetWindowRect(box, &b);
      EXPECT_TRUE(b.left >= screen.left && b.top >= screen.top && b.right <= screen.right && b.bottom <= screen.bottom)
          << "the box " << b.left << "," << b.top << " " << b.right << "," << b.bottom;
      HWND ok = GetDlgItem(box, IDOK);
      ASSERT_NE(ok, nullptr);
      for (HWND item : {ok, GetDlgItem(box, -1)}) {
        ASSERT_NE(item, nullptr);
        RECT r;
        GetWindowRect(item, &r);
        EXPECT_TRUE(r.left >= b.left && r.top >= b.top && r.right <= b.right && r.bottom <= b.bottom)
            << "an item at " << r.left << "," << r.top << " " << r.right << "," << r.bottom;
      }
      HWND text = GetDlgItem(box, -1);
      RECT field, need;
      GetClientRect(text, &field);
      need = field;
      wchar_t said[128] = {};
      GetWindowTextW(text, said, 128);
      HDC dc = GetDC(text);
      HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(text, WM_GETFONT, 0, 0)));
      DrawTextW(dc, said, -1, &need, DT_CALCRECT | DT_WORDBREAK);
      SelectObject(dc, old);
      ReleaseDC(text, dc);
      EXPECT_LE(need.bottom - need.top, field.bottom - field.top) << "the text's lines do not fit its field";
      EXPECT_LE(need.right - need.left, field.right - field.left);
      if (const char* folder = std::getenv("KIT_SHOTS"))
        kit::gui::save_png(nullptr, (std::string(folder) + "/refusal-160x100.png").c_str());
      PostMessageW(box, WM_COMMAND, IDOK, 0);
    });
    expect = "refuse";
  }
  HWND w = start();
  auto boxes = kit::gui::message_boxes();
  if (std::string(expect) == "refuse") {
    if (std::getenv("DISPLAY") && std::string(std::getenv("KESTOVA_SCREEN_CASE")) == "refuse-shown") {
      EXPECT_TRUE(shown) << "the box was not shown";
    }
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
        env.dir(), "/proc/self/exe", {"--gtest_filter=PlayerStartChild.StartOnThisScreen"},
        {std::string("KIT_SCREEN=") + c.screen, std::string("KESTOVA_SCREEN_CASE=") + c.expect, "KIT_GUI=headless"});
    EXPECT_EQ(run.code, 0) << c.screen << "\n" << run.output;
    EXPECT_TRUE(run.has("[  PASSED  ] 1 test")) << c.screen << "\n" << run.output;
  }
  // The smallest screens' box, shown on an X server.
  kit_test::xvfb_t server;
  if (server.start()) {
    auto run = kit_test::run_program(
        env.dir(), "/proc/self/exe", {"--gtest_filter=PlayerStartChild.StartOnThisScreen"},
        {"KIT_SCREEN=160x100", "KESTOVA_SCREEN_CASE=refuse-shown", "KIT_GUI=x11", "DISPLAY=" + server.display});
    EXPECT_EQ(run.code, 0) << run.output;
    EXPECT_TRUE(run.has("[  PASSED  ] 1 test")) << run.output;
  }
  // The program itself: no window, exit code 0, and without a display the
  // box's caption and text on standard error.
  auto run = kit_test::run_program(env.dir(), KESTOVA, {}, {"KIT_SCREEN=150x100", "KIT_GUI=headless"}, 60);
  EXPECT_EQ(run.code, 0) << run.output;
  EXPECT_TRUE(run.has("[ERROR] Kestova cannot function properly on a display this size.")) << run.output;
}

// Damaged saved settings. A position of the wrong length is 0; one off the
// work area, negative or too large for the window's coordinates, comes back
// onto it; a number the program never writes (a volume over 100 percent, a
// zoom level of 7) keeps its default; flags read as set when not 0. On the
// test's screen (small) and, run by DamagedSettingsOnBothLayouts, a normal
// one.
TEST_F(PlayerStart, DamagedSettingsAreBroughtBackOrDefaulted) {
  enum Place { kStored, kFirst, kLast };  // the stored value, the work area's first or last place
  auto dword = [](uint32_t v) { return std::vector<BYTE>{BYTE(v), BYTE(v >> 8), BYTE(v >> 16), BYTE(v >> 24)}; };
  struct Row {
    const char* name;
    std::vector<BYTE> x, y;
    Place wantX, wantY;
    DWORD volume, zoom, repeat, muted;
    LONG wantVolume, wantZoom, wantRepeat;
    VARIANT_BOOL wantMuted;
  };
  const std::vector<BYTE> eight = {1, 2, 3, 4, 5, 6, 7, 8};
  const Row rows[] = {
      {"in range", dword(40), dword(30), kStored, kStored, 100, 0, 1, 0xFFFFFFFF, 0, 0, 1, VARIANT_TRUE},
      {"largest", dword(0x7FFFFFFF), dword(0x7FFFFFFF), kLast, kLast, 0xFFFFFFFF, 7, 5, 0x10000, -600, 1, 1,
       VARIANT_FALSE},
      {"most negative", dword(0x80000000), dword(0x80000000), kFirst, kFirst, 0x7FFFFFFF, 0xFFFFFFFF, 0x80000000, 3,
       -600, 1, 1, VARIANT_TRUE},
      {"negative", dword(uint32_t(-50)), dword(uint32_t(-20)), kFirst, kFirst, 101, 3, 0, 0, -600, 1, 0, VARIANT_FALSE},
      {"beyond the screen", dword(100000), dword(5000), kLast, kLast, 50, 2, 0, 0, PercentToVolume(50), 2, 0,
       VARIANT_FALSE},
      {"two bytes", {0x10, 0x01}, {0xFF, 0xFF}, kFirst, kFirst, 0, 0, 0, 0, PercentToVolume(0), 0, 0, VARIANT_FALSE},
      {"eight bytes", eight, dword(10), kFirst, kStored, 0, 0, 0, 0, PercentToVolume(0), 0, 0, VARIANT_FALSE},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    HKEY key;
    DWORD disposition;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, PLAYER_KEY_SETTINGS, 0, nullptr, 0, 0, nullptr, &key, &disposition),
              ERROR_SUCCESS);
    RegSetValueExW(key, L"XPos", 0, REG_DWORD, row.x.data(), static_cast<DWORD>(row.x.size()));
    RegSetValueExW(key, L"YPos", 0, REG_DWORD, row.y.data(), static_cast<DWORD>(row.y.size()));
    const std::pair<const WCHAR*, DWORD> numbers[] = {
        {L"Volume", row.volume}, {L"ZoomLevel", row.zoom}, {L"PlayForever", row.repeat}, {L"Muted", row.muted}};
    for (const auto& [name, value] : numbers)
      RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(key);

    ASSERT_NE(start(), nullptr);
    ASSERT_NE(player(), nullptr);
    RECT work, r;
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    GetWindowRect(window, &r);
    auto want = [](Place p, const std::vector<BYTE>& stored, LONG first, LONG last) -> LONG {
      if (p == kFirst) return first;
      if (p == kLast) return last;
      return static_cast<LONG>(stored[0] | stored[1] << 8 | stored[2] << 16 | stored[3] << 24);
    };
    // Room for the normal layout's smallest window, 239 x 88 (the small
    // layout's window is the work area's size).
    EXPECT_EQ(r.left, want(row.wantX, row.x, work.left, work.right - 239));
    EXPECT_EQ(r.top, want(row.wantY, row.y, work.top, work.bottom - 88));
    if (g_bSmallScreen) {
      EXPECT_EQ(r.right - r.left, work.right - work.left);
    }
    LONG volume = 1;
    player()->m_pMP->get_Volume(&volume);
    EXPECT_EQ(volume, row.wantVolume);
    EXPECT_EQ(player()->m_zoomLevel, row.wantZoom);
    EXPECT_EQ(player()->m_bRepeat, row.wantRepeat);
    VARIANT_BOOL muted = 1;
    player()->m_pMP->get_Mute(&muted);
    EXPECT_EQ(muted, row.wantMuted);
    EXPECT_EQ(close(), 0);
    kit::gui::reset();
    kestova::register_resources(instance);
  }
}

TEST(PlayerStartScreens, DamagedSettingsOnBothLayouts) {
  kit_test::TempEnv env;
  for (const char* screen : {"320x240", "800x600"}) {
    auto run = kit_test::run_program(env.dir(), "/proc/self/exe",
                                     {"--gtest_filter=PlayerStart.DamagedSettingsAreBroughtBackOrDefaulted"},
                                     {std::string("KIT_SCREEN=") + screen, "KIT_GUI=headless"});
    EXPECT_EQ(run.code, 0) << screen << "\n" << run.output;
    EXPECT_TRUE(run.has("[  PASSED  ] 1 test")) << screen << "\n" << run.output;
  }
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
