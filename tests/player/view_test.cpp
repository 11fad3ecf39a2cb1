// What a person sees of a clip in the player: the duration, the buttons and
// seeking of files whose demultiplexer seeks on its output pins (AVI), the
// control's status line in every play state, the picture after a seek while
// paused, full screen, and a clip with sound only.
#include "playerhost.h"

#include <cstdio>

namespace kestova_test {
namespace {

constexpr uint32_t kStatusGrey = 0x303030;  // the status line's background

class PlayerView : public PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    for (const char* lib : {"libtressin.so", "libwendrick.so", "libquorlen.so"})
      ASSERT_EQ(kit::com::register_library((std::string(KIT_FILTERS_DIR) + "/" + lib).c_str()), S_OK) << lib;
  }
  void start_playing(const char* name) {
    ASSERT_NE(start(data(name)), nullptr);
    ASSERT_TRUE(pump_until([&] { return player()->m_playState == PS_PLAYING; })) << player()->m_playState;
  }
  // The main window as it is on the screen, and the control's rectangle in
  // the image's coordinates.
  kit::gui::image_t image(RECT* control) {
    kit::gui::pump_until_idle();
    RECT window{};
    GetWindowRect(this->window, &window);
    POINT origin{0, 0};
    ClientToScreen(this->window, &origin);
    *control = player()->m_rcControl;
    OffsetRect(control, origin.x - window.left, origin.y - window.top);
    return kit::gui::window_image(this->window);
  }
  // Pixels of the row that are the status line's grey.
  static int grey_in_row(const kit::gui::image_t& im, int y, const RECT& r) {
    int n = 0;
    for (int x = r.left; x < r.right; x++)
      n += (im.pixels[static_cast<size_t>(y) * im.width + x] & 0xFFFFFF) == kStatusGrey;
    return n;
  }
  // The status line is at the bottom of the control's rectangle; when still
  // (paused, stopped), the screen holds what a paint of the whole window
  // gives, not a picture squeezed into a part that was repainted.
  void expect_status_line_and_whole_picture(const char* when, bool still = true) {
    SCOPED_TRACE(when);
    RECT r{};
    kit::gui::image_t now = image(&r);
    ASSERT_GT(r.bottom, r.top);
    EXPECT_GT(grey_in_row(now, r.bottom - 1, r), (r.right - r.left) / 2) << "no status line";
    if (!still) return;
    InvalidateRect(window, nullptr, TRUE);
    kit::gui::image_t whole = image(&r);
    EXPECT_TRUE(now.pixels == whole.pixels) << "the screen differs from a paint of the whole window";
  }
};

TEST_F(PlayerView, AviHasDurationPauseAndSeek) {
  start_playing("avidemux/mpeg4_pcm.avi");
  EXPECT_TRUE(player()->m_bDurationKnown);
  EXPECT_NEAR(player()->m_duration, 3.0, 0.05);
  EXPECT_TRUE(player()->m_bSeekable);
  EXPECT_TRUE(player()->CanSeek());
  EXPECT_EQ(player()->m_bShowPlay, 0) << "Pause is drawn while playing";
  EXPECT_EQ(player()->m_buttons[SKIN_PAUSE].state, BUTTON_NORMAL);

  command(IDM_PAUSE);
  ASSERT_TRUE(pump_until([&] { return player()->m_playState == PS_PAUSED; }));
  command(IDM_PLAY);
  ASSERT_TRUE(pump_until([&] { return player()->m_playState == PS_PLAYING; }));
  ASSERT_EQ(player()->m_pMP->put_CurrentPosition(2.0), S_OK);
  EXPECT_GE(position(), 2.0);
  // From 2 s the clip ends in about 1 s, not 3.
  const DWORD t0 = GetTickCount();
  ASSERT_TRUE(pump_until([&] { return player()->m_playState == PS_STOPPED; }, 10000));
  EXPECT_LT(GetTickCount() - t0, 2500u);
}

TEST_F(PlayerView, StatusLineStaysInEveryState) {
  start_playing("avidemux/mpeg4_pcm.avi");
  ASSERT_TRUE(pump_until([&] { return position() > 0.5; }));
  expect_status_line_and_whole_picture("playing", false);
  command(IDM_PAUSE);
  ASSERT_TRUE(pump_until([&] { return player()->m_playState == PS_PAUSED; }));
  expect_status_line_and_whole_picture("paused");
  command(IDM_PLAY);
  ASSERT_TRUE(pump_until([&] { return player()->m_playState == PS_STOPPED; }));
  expect_status_line_and_whole_picture("after the end");
}

TEST_F(PlayerView, SeekWhilePausedShowsTheNewPicture) {
  start_playing("avidemux/mpeg4_pcm.avi");
  ASSERT_TRUE(pump_until([&] { return position() > 0.3; }));
  command(IDM_PAUSE);
  ASSERT_TRUE(pump_until([&] { return player()->m_playState == PS_PAUSED; }));
  RECT r{};
  InvalidateRect(window, nullptr, TRUE);
  kit::gui::image_t before = image(&r);
  // The tracker's thumb dragged to near the end, as a person seeks.
  const SliderThumb& thumb = player()->m_trackerThumb;
  const int y = (thumb.rect.top + thumb.rect.bottom) / 2;
  kit::gui::drag(window, (thumb.rect.left + thumb.rect.right) / 2, y,
                 player()->m_panelX + player()->m_trackerEnd - 10 + thumb.width / 2, y);
  EXPECT_GT(position(), 2.3);
  kit::gui::pump_until([] { return false; }, 1000);  // the graph decodes the new picture
  kit::gui::advance_time(500);                       // the control's repaint timer
  kit::gui::image_t after = image(&r);
  InvalidateRect(window, nullptr, TRUE);
  kit::gui::image_t whole = image(&r);
  EXPECT_EQ(player()->m_playState, PS_PAUSED);
  EXPECT_FALSE(after.pixels == before.pixels);
  EXPECT_TRUE(after.pixels == whole.pixels);
}

TEST_F(PlayerView, FullScreenFillsTheScreenAndComesBack) {
  start_playing("avidemux/mpeg4_pcm.avi");
  ASSERT_TRUE(pump_until([&] { return position() > 0.3; }));
  command(IDM_PAUSE);
  ASSERT_TRUE(pump_until([&] { return player()->m_playState == PS_PAUSED; }));
  const int sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
  auto full_screen = [] { return kit::gui::find_window(L"KitMediaPlayerFullScreen", nullptr); };
  auto display_size = [&] {
    LONG size = -1;
    player()->m_pMP->get_DisplaySize(&size);
    return size;
  };
  // Lit pixels of the screen's middle row: the picture across the screen.
  auto lit_in_middle_row = [&] {
    kit::gui::pump_until_idle();
    kit::gui::image_t screen = kit::gui::screen_image();
    int n = 0;
    for (int x = 0; x < screen.width; x++)
      n += (screen.pixels[static_cast<size_t>(screen.height / 2) * screen.width + x] & 0xFFFFFF) != 0;
    return n;
  };
  MSG altEnter{};
  altEnter.message = WM_SYSKEYDOWN;
  altEnter.wParam = VK_RETURN;
  struct Way {
    const char* name;
    std::function<void()> on, off;
  } ways[] = {
      {"View > Full Screen twice", [&] { command(IDM_FULLSCREEN); }, [&] { command(IDM_FULLSCREEN); }},
      {"Alt+Enter twice",
       [&] {
         altEnter.hwnd = GetFocus();
         EXPECT_TRUE(player()->TranslateControlAccelerator(&altEnter));
       },
       [&] {
         altEnter.hwnd = GetFocus();
         EXPECT_TRUE(player()->TranslateControlAccelerator(&altEnter));
       }},
      {"Alt+Enter, then Escape",
       [&] {
         altEnter.hwnd = GetFocus();
         player()->TranslateControlAccelerator(&altEnter);
       },
       [&] { kit::gui::key(VK_ESCAPE); }},
      {"View > Full Screen, then a click", [&] { command(IDM_FULLSCREEN); },
       [&] { kit::gui::click(full_screen(), sw / 2, sh / 2); }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    const int windowed = lit_in_middle_row();
    way.on();
    kit::gui::pump_until_idle();
    HWND full = full_screen();
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(display_size(), 3);
    RECT r{};
    GetWindowRect(full, &r);
    EXPECT_TRUE(r.left == 0 && r.top == 0 && r.right == sw && r.bottom == sh) << r.right << "x" << r.bottom;
    EXPECT_EQ(kit::gui::top_level_windows().back(), full) << "full screen is on top";
    EXPECT_GE(lit_in_middle_row(), sw * 9 / 10) << "the picture spans the screen";
    EXPECT_GT(lit_in_middle_row(), windowed);
    way.off();
    kit::gui::pump_until_idle();
    EXPECT_EQ(full_screen(), nullptr);
    EXPECT_EQ(display_size(), 0) << "back to the zoom's size";
    EXPECT_EQ(player()->m_playState, PS_PAUSED);
  }
}

TEST_F(PlayerView, SoundOnlyClipShowsItsStatusLine) {
  start_playing("dshow/stereo.wav");
  ASSERT_TRUE(pump_until([&] { return position() > 0.2; }));
  EXPECT_TRUE(player()->m_bDurationKnown);
  RECT r{};
  kit::gui::image_t playing = image(&r);
  ASSERT_GT(r.bottom - r.top, 8) << "the control has room for its status line";
  EXPECT_GT(grey_in_row(playing, r.bottom - 1, r), (r.right - r.left) / 2);
  command(IDM_PAUSE);
  ASSERT_TRUE(pump_until([&] { return player()->m_playState == PS_PAUSED; }));
  expect_status_line_and_whole_picture("paused");
}

}  // namespace
}  // namespace kestova_test
