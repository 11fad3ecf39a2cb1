// The skin of the running player on two.ts (MPEG-2 video with AAC): the
// Play/Pause button and Stop driving the clip, the tracker thumb following
// the position, the volume thumb dragged to its ends, Faster at the top of
// the rate table, the panel on the screen (read back from a PNG), and the
// menu states.
#include <png.h>

#include <cstdio>

#include "playerhost.h"
#include "player/layout.h"

namespace {

using kestova_test::data;
using kestova_test::wide;

class PanelTest : public kestova_test::PlayerTest {
 protected:
  // The player ends as WM_CLOSE sent to it ends it, before the fixture's
  // message loop runs to the quit.
  void TearDown() override {
    if (window) SendMessageW(window, WM_CLOSE, 0, 0);
    PlayerTest::TearDown();
  }
  // Ends the player within a test, as the fixture does.
  void end() {
    SendMessageW(window, WM_CLOSE, 0, 0);
    PlayerMessageLoop(window);
    window = nullptr;
  }
  POINT centre(const RECT& r) { return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }
  POINT button(int index) { return centre(player()->m_buttons[index].rect); }
  void click_button(int index) {
    POINT p = button(index);
    kit::gui::click(window, p.x, p.y);
  }
  bool wait_state(int state) {
    return pump_until([&] { return player()->m_playState == state; });
  }
  // The renderer's volume, as the control set it.
  LONG renderer_volume() {
    IBasicAudio* audio = nullptr;
    LONG volume = 1;
    if (SUCCEEDED(FindInterface(IID_IBasicAudio, reinterpret_cast<void**>(&audio))) && audio) {
      audio->get_Volume(&volume);
      audio->Release();
    }
    return volume;
  }
  // A pixel of the client area as the screen shows it.
  uint32_t pixel(const kit::gui::image_t& img, int x, int y) {
    POINT o{x, y};
    ClientToScreen(window, &o);
    return img.pixels[static_cast<size_t>(o.y * img.width + o.x)];
  }
  bool matches_bitmap(const kit::gui::image_t& img, POINT at, int id) {
    const auto* b = kit::gui::res::find_bitmap(instance, MAKEINTRESOURCEW(id));
    if (!b) return false;
    RECT client;
    GetClientRect(window, &client);
    for (int y = 0; y < b->height && at.y + y < client.bottom; y++)
      for (int x = 0; x < b->width; x++)
        if (pixel(img, at.x + x, at.y + y) != b->pixels[static_cast<size_t>(y * b->width + x)]) return false;
    return true;
  }
};

kit::gui::image_t read_png(const char* path) {
  kit::gui::image_t img;
  png_image p{};
  p.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&p, path)) return img;
  p.format = PNG_FORMAT_BGRA;  // little-endian words 0xAARRGGBB
  std::vector<uint32_t> pixels(PNG_IMAGE_SIZE(p) / 4);
  if (!png_image_finish_read(&p, nullptr, pixels.data(), 0, nullptr)) return img;
  img.width = static_cast<int>(p.width);
  img.height = static_cast<int>(p.height);
  for (uint32_t& px : pixels) px &= 0xFFFFFF;
  img.pixels = std::move(pixels);
  return img;
}

TEST_F(PanelTest, PauseAndStopButtonsDriveTheClip) {
  ASSERT_TRUE(start(data("tsdemux/two.ts")));
  ASSERT_TRUE(wait_state(PS_PLAYING));
  kit::gui::pump_until_idle();
  // Playing with a known duration: Pause is drawn in place of Play.
  EXPECT_EQ(player()->m_bShowPlay, 0);
  EXPECT_EQ(player()->m_buttons[SKIN_PAUSE].state, BUTTON_NORMAL);
  kit::gui::image_t screen = kit::gui::screen_image();
  RECT client;
  GetClientRect(window, &client);
  POINT origin = SkinPanelOrigin(client);
  EXPECT_TRUE(matches_bitmap(screen, origin, 1423));

  click_button(SKIN_PAUSE);
  ASSERT_TRUE(wait_state(PS_PAUSED));
  EXPECT_EQ(control_state(), MP_PLAY_PAUSED);
  kit::gui::pump_until_idle();
  EXPECT_EQ(player()->m_bShowPlay, 1);

  click_button(SKIN_STOP);
  ASSERT_TRUE(wait_state(PS_STOPPED));
  EXPECT_EQ(position(), 0.0);
  EXPECT_EQ(player()->m_buttons[SKIN_STOP].state, BUTTON_DISABLED);

  // Play is offered again.
  kit::gui::pump_until_idle();
  EXPECT_EQ(player()->m_buttons[SKIN_PLAY].state, BUTTON_NORMAL);
  EXPECT_EQ(player()->m_bShowPlay, 1);
}

TEST_F(PanelTest, TrackerThumbFollowsThePositionWithinItsRange) {
  ASSERT_TRUE(start(data("tsdemux/two.ts")));
  ASSERT_TRUE(wait_state(PS_PLAYING));
  EXPECT_EQ(player()->m_trackerStart, 44);
  EXPECT_EQ(player()->m_trackerEnd, 157);
  ASSERT_GT(player()->m_duration, 3.0);
  // Pause half-way, so the position stands still while the timer runs.
  ASSERT_TRUE(pump_until([&] { return position() >= 1.5; }));
  command(IDM_PAUSE);
  ASSERT_TRUE(wait_state(PS_PAUSED));
  double fraction = position() / player()->m_duration;
  command(IDM_PLAY);
  ASSERT_TRUE(wait_state(PS_PLAYING));
  kit::gui::advance_time(750);  // one tracker tick
  int x = player()->m_trackerThumb.x;
  EXPECT_GE(x, 44);
  EXPECT_LE(x, 157);
  EXPECT_NEAR(x, 44 + 113 * fraction, 8);  // the clip moved on a little since
  // A thumb released beyond the start of its range (still inside the
  // window) seeks to the start.
  command(IDM_PAUSE);
  ASSERT_TRUE(wait_state(PS_PAUSED));
  kit::gui::pump_until_idle();
  POINT t = centre(player()->m_trackerThumb.rect);
  kit::gui::drag(window, t.x, t.y, player()->m_panelX + 2, t.y);
  EXPECT_EQ(player()->m_trackerThumb.x, 44);
  EXPECT_LT(position(), 0.1);
}

TEST_F(PanelTest, VolumeThumbDraggedToItsEndsSetsTheRenderer) {
  ASSERT_TRUE(start(data("tsdemux/two.ts")));
  ASSERT_TRUE(wait_state(PS_PLAYING));
  kit::gui::pump_until_idle();
  EXPECT_EQ(player()->m_volumeStart, 134);
  EXPECT_EQ(player()->m_volumeEnd, 154);
  POINT t = centre(player()->m_volumeThumb.rect);
  RECT client;
  GetClientRect(window, &client);
  kit::gui::drag(window, t.x, t.y, client.right - 1, t.y);  // past the range's end
  EXPECT_EQ(renderer_volume(), 0);
  kit::gui::pump_until_idle();
  t = centre(player()->m_volumeThumb.rect);
  EXPECT_EQ(player()->m_volumeThumb.x, 154);
  kit::gui::drag(window, t.x, t.y, 0, t.y);
  EXPECT_EQ(renderer_volume(), -9640);
  // Moving the volume unmutes a muted control.
  command(IDM_MUTE);
  VARIANT_BOOL muted = VARIANT_FALSE;
  player()->m_pMP->get_Mute(&muted);
  ASSERT_TRUE(muted);
  EXPECT_EQ(player()->m_buttons[SKIN_MUTE].state, BUTTON_PRESSED);
  kit::gui::pump_until_idle();
  t = centre(player()->m_volumeThumb.rect);
  kit::gui::drag(window, t.x, t.y, t.x + 10, t.y);
  player()->m_pMP->get_Mute(&muted);
  EXPECT_FALSE(muted);
  EXPECT_EQ(player()->m_buttons[SKIN_MUTE].state, BUTTON_NORMAL);
}

TEST_F(PanelTest, FasterAtTheTopOfTheRateTableDoesNothing) {
  ASSERT_TRUE(start(data("tsdemux/two.ts")));
  ASSERT_TRUE(wait_state(PS_PLAYING));
  kit::gui::pump_until_idle();
  ASSERT_EQ(player()->m_buttons[SKIN_FASTER].state, BUTTON_NORMAL);  // the control can scan
  click_button(SKIN_FASTER);
  EXPECT_EQ(player()->m_rateIndex, 8);
  double rate = 0;
  player()->m_pMP->get_Rate(&rate);
  EXPECT_EQ(rate, 2.0);
  player()->m_rateIndex = 13;
  click_button(SKIN_FASTER);
  EXPECT_EQ(player()->m_rateIndex, 13);
  player()->m_pMP->get_Rate(&rate);
  EXPECT_EQ(rate, 2.0);
  player()->m_rateIndex = 0;
  click_button(SKIN_SLOWER);
  EXPECT_EQ(player()->m_rateIndex, 0);
}

// The rate shown is the rate the clip took: Matroska refuses to play
// backwards, and the panel stays at rate 1; an AVI file takes -1 (its key
// frames backwards).
TEST_F(PanelTest, TheRateShownIsTheRateTheClipTook) {
  const struct {
    const char* file;
    int index;
    double rate;
  } cases[] = {{"mkvdemux/mpeg4_mp3.mkv", 7, 1.0}, {"avidemux/mpeg4_mp3.avi", 6, -1.0}};
  for (const char* lib : {"libpellarion.so", "libtressin.so"})
    ASSERT_EQ(kit::com::register_library((std::string(KIT_FILTERS_DIR) + "/" + lib).c_str()), S_OK) << lib;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    ASSERT_TRUE(start(data(c.file)));
    ASSERT_TRUE(wait_state(PS_PLAYING));
    kit::gui::pump_until_idle();
    ASSERT_EQ(player()->m_buttons[SKIN_SLOWER].state, BUTTON_NORMAL);
    click_button(SKIN_SLOWER);
    EXPECT_EQ(player()->m_rateIndex, c.index);
    double rate = 0;
    player()->m_pMP->get_Rate(&rate);
    EXPECT_EQ(rate, c.rate);
    kit::gui::pump_until_idle();
    if (const char* folder = getenv("KIT_SHOTS"))
      kit::gui::save_png(nullptr, (std::string(folder) + "/rate-" + std::to_string(c.index) + ".png").c_str());
    end();
  }
}

// With no clip (after File > Close or a refused file) Faster and Slower are
// grey and a click sets no rate; the next clip plays at x1 and the panel
// says so. Play (Enter) after a refused file gives its box again.
TEST_F(PanelTest, TheRateButtonsWithNoClip) {
  const std::string bad = env.path("bad.mp3");
  {
    FILE* f = std::fopen(bad.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    for (int i = 0; i < 4000; ++i) std::fputc(0x55, f);
    std::fclose(f);
  }
  ASSERT_TRUE(start(data("tsdemux/two.ts")));
  ASSERT_TRUE(wait_state(PS_PLAYING));
  kit::gui::pump_until_idle();
  ASSERT_EQ(player()->m_buttons[SKIN_FASTER].state, BUTTON_NORMAL);
  click_button(SKIN_FASTER);
  ASSERT_EQ(player()->m_rateIndex, 8);

  auto no_rate_to_set = [&](const char* when) {
    SCOPED_TRACE(when);
    kit::gui::pump_until_idle();
    EXPECT_EQ(player()->m_playState, PS_CLOSED);
    EXPECT_EQ(player()->m_buttons[SKIN_FASTER].state, BUTTON_DISABLED);
    EXPECT_EQ(player()->m_buttons[SKIN_SLOWER].state, BUTTON_DISABLED);
    click_button(SKIN_SLOWER);
    click_button(SKIN_FASTER);
    EXPECT_EQ(player()->m_rateIndex, 7) << "a rate shown with nothing open";
  };
  command(IDM_CLOSE);
  ASSERT_TRUE(wait_state(PS_CLOSED));
  no_rate_to_set("closed");
  EXPECT_EQ(command(IDM_PLAY), 0);  // nothing to play: no box either
  EXPECT_TRUE(kit::gui::message_boxes().empty());

  player()->OpenFile(wide(bad).c_str());
  ASSERT_TRUE(pump_until([&] { return kit::gui::message_boxes().size() == 1; }));
  no_rate_to_set("refused");
  command(IDM_PLAY);
  ASSERT_TRUE(pump_until([&] { return kit::gui::message_boxes().size() == 2; })) << "Play said nothing";
  auto boxes = kit::gui::message_boxes();
  EXPECT_EQ(boxes[1].text, boxes[0].text);

  player()->OpenFile(data("tsdemux/two.ts").c_str());
  ASSERT_TRUE(wait_state(PS_PLAYING));
  kit::gui::pump_until_idle();
  EXPECT_EQ(player()->m_rateIndex, 7);
  double rate = 0;
  player()->m_pMP->get_Rate(&rate);
  EXPECT_EQ(rate, 1.0);
  EXPECT_EQ(player()->m_buttons[SKIN_FASTER].state, BUTTON_NORMAL);
}

TEST_F(PanelTest, PngShowsThePanelColourAndPlayAtThePanelOrigin) {
  ASSERT_TRUE(start(data("tsdemux/two.ts")));
  ASSERT_TRUE(wait_state(PS_PLAYING));
  command(IDM_STOP);
  ASSERT_TRUE(wait_state(PS_STOPPED));
  kit::gui::pump_until_idle();
  ASSERT_TRUE(kit::gui::save_png(nullptr, "screen.png"));
  kit::gui::image_t img = read_png("screen.png");
  ASSERT_GT(img.width, 0);
  RECT client;
  GetClientRect(window, &client);
  POINT origin = SkinPanelOrigin(client);
  EXPECT_EQ(origin.x, (client.right - 210) / 2);
  EXPECT_EQ(origin.y, client.bottom - 38);
  EXPECT_EQ(pixel(img, 0, client.bottom - 40), 0x647CC0u);
  EXPECT_EQ(pixel(img, client.right - 1, client.bottom - 1), 0x647CC0u);
  EXPECT_TRUE(matches_bitmap(img, origin, 1426));  // Play, normal
  std::remove("screen.png");
}

TEST_F(PanelTest, MenusFollowThePlayState) {
  ASSERT_TRUE(start());
  HMENU menu = CommandBar_GetMenu(player()->m_hwndCommandBar, 0);
  ASSERT_NE(menu, nullptr);
  auto grayed = [&](UINT id) { return (GetMenuState(menu, id, MF_BYCOMMAND) & MF_GRAYED) != 0; };
  auto checked = [&](UINT id) { return (GetMenuState(menu, id, MF_BYCOMMAND) & MF_CHECKED) != 0; };
  EXPECT_TRUE(grayed(IDM_CLOSE));
  EXPECT_TRUE(grayed(IDM_PLAY));
  EXPECT_TRUE(checked(IDM_ZOOM_100));
  // With no Favorites entries the submenu holds its two commands and the separator.
  EXPECT_EQ(GetMenuItemCount(GetSubMenu(GetSubMenu(menu, 0), 4)), 3);
  player()->OpenFile(data("tsdemux/two.ts").c_str());
  ASSERT_TRUE(wait_state(PS_PLAYING));
  EXPECT_FALSE(grayed(IDM_CLOSE));
  EXPECT_FALSE(grayed(IDM_PAUSE));
  EXPECT_FALSE(grayed(IDM_STOP));
  EXPECT_TRUE(grayed(IDM_PLAY));
  EXPECT_FALSE(grayed(IDM_FULLSCREEN));  // the control reports a picture size
  EXPECT_TRUE(grayed(IDM_SHUFFLE));      // no current playlist
  command(IDM_ZOOM_200);
  EXPECT_TRUE(checked(IDM_ZOOM_200));
  EXPECT_FALSE(checked(IDM_ZOOM_100));
}

TEST_F(PanelTest, WebButtonOnlyWithAHomePageAndABrowser) {
  ASSERT_TRUE(start());
  LRESULT plain = SendMessageW(player()->m_hwndCommandBar, TB_BUTTONCOUNT, 0, 0);
  end();
  kit::gui::reset();
  kestova::register_resources(instance);
  const wchar_t home[] = L"http://example.invalid/";
  HKEY key = nullptr;
  DWORD disposition = 0;
  ASSERT_EQ(
      RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Tavrenn\\Kestora", 0, nullptr, 0, 0, nullptr, &key, &disposition),
      ERROR_SUCCESS);
  RegSetValueExW(key, L"HomePage", 0, REG_SZ, reinterpret_cast<const BYTE*>(home), sizeof home);
  RegCloseKey(key);
  // A home page without a browser: no button.
  ASSERT_TRUE(start());
  EXPECT_EQ(SendMessageW(player()->m_hwndCommandBar, TB_BUTTONCOUNT, 0, 0), plain);
  end();
  kit::gui::reset();
  kestova::register_resources(instance);
  ASSERT_EQ(
      RegCreateKeyExW(HKEY_CLASSES_ROOT, L"http\\Shell\\Open\\Command", 0, nullptr, 0, 0, nullptr, &key, &disposition),
      ERROR_SUCCESS);
  RegCloseKey(key);
  ASSERT_TRUE(start());
  EXPECT_EQ(SendMessageW(player()->m_hwndCommandBar, TB_BUTTONCOUNT, 0, 0), plain + 2);  // a separator and "Web"
  EXPECT_EQ(player()->OnCommand(IDM_WEB, 0), 1);
  auto opened = kit::gui::shell_executes();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].file, home);
}

}  // namespace
