// The player under an Xvfb server, used by mouse and keyboard as on a
// desktop, every action an X event through the program's own message loop:
// the menus by click and by Alt, the Open box edited, Cancel by Tab and
// Enter, Escape in every dialog, the Audio/Video sheet on the small screen.
// With KIT_SHOTS=folder each state is also saved there as a PNG (the
// manual's pictures: doc/kestova/shots.sh).
#include "playerhost.h"
// After the window system's headers: Xlib defines None and Bool.
#include "xserver.h"

#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>

#include "platform/gui/shell.h"
#include "tests/support/files.h"
#include "player/dialog_ids.h"
#include "player/dialoglayout.h"
#include "player/infodialogs.h"
#include "player/playlistdialogs.h"

namespace {

using kestova_test::data;
using kestova_test::wide;

class PlayerDesktop : public kit_test::with_xvfb_t<kestova_test::PlayerTest> {
 protected:
  void SetUp() override {
    if (!server) GTEST_SKIP() << "no X server could be started (Xvfb missing?): the desktop is not tested";
    PlayerTest::SetUp();
    setenv("DISPLAY", server->display.c_str(), 1);
    setlocale(LC_CTYPE, "C.UTF-8");  // as the program's main sets it
    ASSERT_TRUE(kit::gui::use_backend(kit::gui::backend_t::x11));
    user = std::make_unique<kit_test::x_user_t>(server->display);
    ASSERT_NE(user->dpy, nullptr);
    accelerators = LoadAcceleratorsW(instance, MAKEINTRESOURCEW(IDR_ACCELERATORS));
  }
  void TearDown() override {
    if (!server) return;
    user.reset();
    if (accelerators) DestroyAcceleratorTable(accelerators);
    PlayerTest::TearDown();
    kit::gui::use_backend(kit::gui::backend_t::headless);
    setlocale(LC_CTYPE, "C");
  }
  // The program's message loop (its dialog keys, accelerators, the
  // control's keys) until done() holds.
  bool loop_until(const std::function<bool()>& done, DWORD ms = 15000) {
    for (DWORD start = kit::gui::now(); !done();) {
      if (kit::gui::now() - start > ms) return false;
      MSG m;
      if (!PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
        usleep(1000);
        continue;
      }
      if (player() && player()->IsPlayerDialogMessage(&m)) continue;
      if (accelerators && TranslateAcceleratorW(window, accelerators, &m)) continue;
      if (player() && player()->TranslateControlAccelerator(&m)) continue;
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
    return true;
  }
  HWND dialog(const wchar_t* caption) { return kit::gui::find_window(nullptr, caption); }
  // The player started on a clip, once it plays.
  bool playing(const char* clip) {
    return start(data(clip)) && loop_until([&] { return player()->m_playState == PS_PLAYING; });
  }
  // A modeless window opened by a command, once shown (nullptr: not shown).
  HWND open_window(UINT command, const wchar_t* caption) {
    PostMessageW(window, WM_COMMAND, command, 0);
    HWND shown = nullptr;
    loop_until([&] { return (shown = dialog(caption)) != nullptr; });
    return shown;
  }
  void shot(const char* name) {
    const char* folder = std::getenv("KIT_SHOTS");
    if (!folder) return;
    kit::gui::pump_until_idle();
    kit::gui::save_png(nullptr, (std::string(folder) + "/" + name + ".png").c_str());
  }
  static std::wstring text_of(HWND h) {
    wchar_t buf[512] = {};
    GetWindowTextW(h, buf, 512);
    return buf;
  }
  std::unique_ptr<kit_test::x_user_t> user;
  HACCEL accelerators = nullptr;
};

// The menu bar of the main window: "View" after "File", which starts at x 2.
constexpr int VIEW_X = 50, BAR_Y = 12;

TEST_F(PlayerDesktop, MenusOpenByClickAndByAlt) {
  ASSERT_TRUE(playing("tsdemux/two.ts"));
  POINT origin{0, 0};
  ClientToScreen(window, &origin);
  // View > Zoom > 50%: a click on the title, on Zoom (its submenu opens
  // beside it), on the item.
  kit::gui::script_modal([&](HWND menu) {
    RECT r;
    GetWindowRect(menu, &r);
    user->move(r.left + 10, r.top + 1 + 8);  // "Zoom", the first row
    HWND sub = nullptr;
    ASSERT_TRUE(kit::gui::pump_until(
        [&] {
          for (HWND h : kit::gui::top_level_windows()) {
            wchar_t cls[16] = {};
            GetClassNameW(h, cls, 16);
            if (h != menu && std::wstring(cls) == L"#32768") sub = h;
          }
          return sub != nullptr;
        },
        10000));
    shot("menu-view-zoom");
    RECT s;
    GetWindowRect(sub, &s);
    user->move(s.left + 10, s.top + 1 + 8);
    user->click(s.left + 10, s.top + 1 + 8);  // "50%"
  });
  user->click(origin.x + VIEW_X, origin.y + BAR_Y);
  EXPECT_TRUE(loop_until([&] { return player()->m_zoomLevel == 0; })) << "zoom level " << player()->m_zoomLevel;

  // Alt alone opens File; Enter takes Open..., whose box Escape cancels.
  bool openBox = false;
  kit::gui::script_modal([&](HWND) {
    shot("menu-file-by-alt");
    user->key(XK_Return);
  });
  kit::gui::script_modal([&](HWND d) {
    openBox = text_of(d) == L"Open URL";
    user->key(XK_Escape);
  });
  SetFocus(window);
  user->key_event(XK_Alt_L, 0, true);
  user->key_event(XK_Alt_L, Mod1Mask, false);
  EXPECT_TRUE(loop_until([&] { return openBox && !dialog(L"Open URL"); }));
  EXPECT_EQ(player()->m_playState, PS_PLAYING);
}

// The control takes none of the window's messages (it answers S_FALSE): the
// window's default handles them, so its caption can be read and set, and
// Alt+F4 through the program's loop ends the player.
TEST_F(PlayerDesktop, MessagesTheControlLeavesGetTheWindowsDefault) {
  ASSERT_TRUE(playing("tsdemux/two.ts"));
  EXPECT_EQ(text_of(window), L"Kestova");
  // The desktop's title of the X window names the player.
  auto x_title = [&] {
    char* name = nullptr;
    XFetchName(user->dpy, user->win(), &name);
    std::string t = name ? name : "";
    if (name) XFree(name);
    return t;
  };
  EXPECT_TRUE(loop_until([&] { return x_title() == "Kestova"; }, 5000)) << "the X window is called " << x_title();
  SetWindowTextW(window, L"Kestova two.ts");
  EXPECT_EQ(text_of(window), L"Kestova two.ts");
  SetWindowTextW(window, L"Kestova");
  SetFocus(window);
  user->chord(XK_Alt_L, XK_F4);
  EXPECT_TRUE(loop_until([&] { return player() == nullptr; }));
}

// Alt+F4 in full screen ends the player as it does in a window: full screen
// is left first (the X window back to the device screen's size) and the
// Alt released after the window closed is not left held.
TEST_F(PlayerDesktop, AltF4InFullScreenQuits) {
  ASSERT_TRUE(playing("tsdemux/two.ts"));
  PostMessageW(window, WM_COMMAND, IDM_FULLSCREEN, 0);
  int w = 0, h = 0;
  ASSERT_TRUE(loop_until([&] {
    user->pixels(&w, &h);
    return w == 640;
  })) << "full screen did not cover the display";
  user->key_event(XK_Alt_L, 0, true);
  user->key(XK_F4, Mod1Mask);
  user->key_event(XK_Alt_L, Mod1Mask, false);
  EXPECT_TRUE(loop_until([&] { return player() == nullptr; })) << "the player runs on";
  kit::gui::pump_until([] { return false; }, 300);
  user->pixels(&w, &h);
  EXPECT_EQ(w, 320) << "the X window stays the size of the display";
  EXPECT_GE(GetKeyState(VK_MENU), 0) << "Alt is still down after its release";
}

// Enter in the Audio/Video sheet presses its OK and closes it; the same key
// is not then taken for the player's Play.
TEST_F(PlayerDesktop, EnterInTheSheetDoesNotPlay) {
  ASSERT_TRUE(playing("tsdemux/two.ts"));
  PostMessageW(window, WM_COMMAND, IDM_PAUSE, 0);
  ASSERT_TRUE(loop_until([&] { return player()->m_playState == PS_PAUSED; }));
  HWND sheet = open_window(IDM_AUDIO_VIDEO, L"Audio/Video Settings");
  ASSERT_NE(sheet, nullptr);
  user->key(XK_Return);
  EXPECT_TRUE(loop_until([&] { return !IsWindow(sheet); }));
  loop_until([] { return false; }, 500);
  EXPECT_EQ(player()->m_playState, PS_PAUSED) << "Enter in the sheet also played";
}

TEST_F(PlayerDesktop, TheOpenBoxIsEditedAndCancelledByKeys) {
  ASSERT_TRUE(playing("tsdemux/two.ts"));
  const std::wstring current = data("tsdemux/two.ts");
  std::wstring typed, afterHome;
  // The current name, selected: typing replaces it; Home and End move the
  // caret; then Tab twice reaches Cancel (OK, then Cancel) and Enter
  // presses it: nothing is opened.
  kit::gui::script_modal([&](HWND d) {
    HWND combo = GetDlgItem(d, IDC_URL_COMBO);
    EXPECT_EQ(text_of(combo), current);
    shot("open-prefilled");
    user->type(L"clip.ts");
    kit::gui::pump_until([&] { return text_of(combo) == L"clip.ts"; }, 10000);
    typed = text_of(combo);
    user->key(XK_Home);
    user->type(L"/x/");
    user->key(XK_End);
    user->key(XK_BackSpace);
    user->type(L"s");
    kit::gui::pump_until([&] { return text_of(combo) == L"/x/clip.ts"; }, 10000);
    afterHome = text_of(combo);
    shot("open-edited");
    user->key(XK_Tab);
    user->key(XK_Tab);
    kit::gui::pump_until([&] { return GetFocus() == GetDlgItem(d, IDCANCEL); }, 10000);
    shot("open-cancel-focused");
    user->key(XK_Return);
  });
  PostMessageW(window, WM_COMMAND, IDM_OPEN, 0);
  EXPECT_TRUE(loop_until([&] { return !typed.empty() && !dialog(L"Open URL"); }));
  EXPECT_EQ(typed, L"clip.ts");
  EXPECT_EQ(afterHome, L"/x/clip.ts");
  kit::gui::pump_until([] { return false; }, 300);
  EXPECT_EQ(player()->m_playState, PS_PLAYING) << "Cancel opened the name";
  EXPECT_TRUE(kit::gui::message_boxes().empty()) << "Cancel opened the name";

  // Down in the name box shows a recent name without opening it.
  bool stayed = false;
  kit::gui::script_modal([&](HWND d) {
    user->key(XK_Down);
    kit::gui::pump_until([] { return false; }, 300);
    stayed = IsWindow(d) && !text_of(GetDlgItem(d, IDC_URL_COMBO)).empty();
    user->key(XK_Escape);
  });
  PostMessageW(window, WM_COMMAND, IDM_OPEN, 0);
  EXPECT_TRUE(loop_until([&] { return stayed && !dialog(L"Open URL"); }));
  EXPECT_TRUE(stayed);
}

// Letters beyond ASCII typed in the Open box arrive as one character each
// (the X keyboard gives them as UTF-8) and name the file, which opens.
TEST_F(PlayerDesktop, TypedAccentsReachTheOpenBox) {
  char folder[] = "/tmp/kestova-typed-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string file = std::string(folder) + "/\xC3\xA9t\xC3\xA9.ts";  // "été.ts"
  std::filesystem::copy_file(std::string(KIT_DATA) + "/tsdemux/two.ts", file);
  const std::wstring name = wide(folder) + L"/\u00E9t\u00E9.ts";
  user->bind(XK_eacute);
  ASSERT_NE(start(), nullptr);
  std::wstring typed;
  kit::gui::script_modal([&](HWND d) {
    HWND combo = GetDlgItem(d, IDC_URL_COMBO);
    user->type(name);
    kit::gui::pump_until([&] { return text_of(combo) == name; }, 10000);
    typed = text_of(combo);
    user->key(XK_Return);
  });
  PostMessageW(window, WM_COMMAND, IDM_OPEN, 0);
  EXPECT_TRUE(loop_until([&] { return !typed.empty() && !dialog(L"Open URL"); }));
  EXPECT_EQ(typed, name) << "typed as " << typed.size() << " characters";
  EXPECT_TRUE(loop_until([&] { return player()->m_playState == PS_PLAYING; })) << "the typed name did not play";
  EXPECT_TRUE(kit::gui::message_boxes().empty());
  std::filesystem::remove_all(folder);
}

// A name pasted into the Open box, from the text another program selected
// (the primary selection, by the middle button) and from its clipboard
// (Ctrl+V), opens; Ctrl+C in the box gives the name to other programs.
TEST_F(PlayerDesktop, PasteIntoTheOpenBoxAndCopyOut) {
  const std::string folder = std::string(KIT_DATA) + "/tsdemux/";
  ASSERT_NE(start(), nullptr);
  std::wstring pasted;
  {
    kit_test::x_selection_owner_t primary(server->display, "PRIMARY", folder);
    kit_test::x_selection_owner_t clipboard(server->display, "CLIPBOARD", "two.ts\nsecond line");
    kit::gui::script_modal([&](HWND d) {
      HWND combo = GetDlgItem(d, IDC_URL_COMBO);
      RECT r;
      GetWindowRect(combo, &r);
      user->button(r.left + 10, (r.top + r.bottom) / 2, true, Button2);
      user->button(r.left + 10, (r.top + r.bottom) / 2, false, Button2);
      kit::gui::pump_until([&] { return text_of(combo) == wide(folder); }, 10000);
      user->chord(XK_Control_L, XK_v);
      kit::gui::pump_until([&] { return text_of(combo) == wide(folder) + L"two.ts"; }, 10000);
      pasted = text_of(combo);
      user->key(XK_Return);
    });
    PostMessageW(window, WM_COMMAND, IDM_OPEN, 0);
    EXPECT_TRUE(loop_until([&] { return !pasted.empty() && !dialog(L"Open URL"); }));
  }
  EXPECT_EQ(pasted, data("tsdemux/two.ts"));
  EXPECT_TRUE(loop_until([&] { return player()->m_playState == PS_PLAYING; })) << "the pasted name did not play";

  // The box shows the current name, selected: Ctrl+C offers it.
  bool copied = false;
  kit::gui::script_modal([&](HWND) {
    user->chord(XK_Control_L, XK_c);
    user->key(XK_Escape);
    copied = true;
  });
  PostMessageW(window, WM_COMMAND, IDM_OPEN, 0);
  EXPECT_TRUE(loop_until([&] { return copied && !dialog(L"Open URL"); }));
  kit_test::x_clipboard_request_t request(user->dpy);
  ASSERT_TRUE(loop_until([&] { return request.answered(); })) << "nobody answers for the clipboard";
  EXPECT_EQ(request.text, folder + "two.ts");
}

// Owners that refuse requests stamped CurrentTime and forms they do not list
// (as Tk does) paste at the first try: the clipboard as UTF-8, the primary
// selection of an owner that offers Latin-1 alone as such.
TEST_F(PlayerDesktop, APasteFromAStrictOwnerWorksAtTheFirstTry) {
  ASSERT_NE(start(), nullptr);
  std::wstring first, second;
  kit_test::x_selection_owner_t clipboard(server->display, "CLIPBOARD", "déjà vu.ts", 0, true);
  kit_test::x_selection_owner_t primary(server->display, "PRIMARY", "/tmp/café/", 0, true, true);
  bool done = false;
  kit::gui::script_modal([&](HWND d) {
    HWND combo = GetDlgItem(d, IDC_URL_COMBO);
    user->chord(XK_Control_L, XK_v);
    kit::gui::pump_until([&] { return !text_of(combo).empty(); }, 5000);
    first = text_of(combo);
    SetWindowTextW(combo, L"");
    RECT r;
    GetWindowRect(combo, &r);
    user->button(r.left + 10, (r.top + r.bottom) / 2, true, Button2);
    user->button(r.left + 10, (r.top + r.bottom) / 2, false, Button2);
    kit::gui::pump_until([&] { return !text_of(combo).empty(); }, 5000);
    second = text_of(combo);
    user->key(XK_Escape);
    done = true;
  });
  PostMessageW(window, WM_COMMAND, IDM_OPEN, 0);
  EXPECT_TRUE(loop_until([&] { return done && !dialog(L"Open URL"); }));
  EXPECT_EQ(first, L"déjà vu.ts");
  EXPECT_EQ(second, L"/tmp/café/");
  EXPECT_EQ(clipboard.refused + primary.refused, 0) << "a request at CurrentTime or for a form not offered";
}

// A clipboard owner that answers late (a program just started) is waited
// for in real time: other events arriving meanwhile (the pointer moving)
// do not end the wait early and leave the paste empty.
TEST_F(PlayerDesktop, APasteWaitsForASlowOwnerWhileOtherEventsArrive) {
  ASSERT_NE(start(), nullptr);
  kit_test::x_selection_owner_t clipboard(server->display, "CLIPBOARD", "two.ts", 400);
  std::wstring pasted;
  bool done = false;
  kit::gui::script_modal([&](HWND d) {
    HWND combo = GetDlgItem(d, IDC_URL_COMBO);
    RECT r;
    GetWindowRect(combo, &r);
    std::atomic<bool> moving{true};
    std::thread mover([&] {
      kit_test::x_user_t other(server->display);
      for (int i = 0; i < 400 && moving; ++i) {
        other.move(r.left + 10 + i % 20, (r.top + r.bottom) / 2);
        XFlush(other.dpy);
        usleep(2000);
      }
    });
    user->chord(XK_Control_L, XK_v);
    kit::gui::pump_until([&] { return text_of(combo) == L"two.ts"; }, 5000);
    moving = false;
    mover.join();
    pasted = text_of(combo);
    user->key(XK_Escape);
    done = true;
  });
  PostMessageW(window, WM_COMMAND, IDM_OPEN, 0);
  EXPECT_TRUE(loop_until([&] { return done && !dialog(L"Open URL"); }));
  EXPECT_EQ(pasted, L"two.ts");
}

TEST_F(PlayerDesktop, EscapeClosesEveryDialog) {
  ASSERT_TRUE(playing("tsdemux/two.ts"));
  const struct {
    UINT command;
    const wchar_t* caption;
  } modeless[] = {
      {IDM_SEEK, L"Playback Seek"},
      {IDM_SEEK_RANDOM, L"Playback Seek Random"},
      {IDM_AUDIO_VIDEO, L"Audio/Video Settings"},
      {IDM_PROGRAM_TRACK, L"Program Selection Menu"},
      {IDM_STATISTICS, L"Statistics"},
      {IDM_PROPERTIES, L"Properties"},
  };
  // The modal ones first, while the 4 s clip surely plays: under load the
  // modeless ones can outlast it, and once it ended Options was once seen
  // not to open (not yet traced).
  for (const auto& d : {std::make_pair(IDM_OPTIONS, L"Options"), std::make_pair(IDM_OPEN, L"Open URL")}) {
    bool seen = false;
    kit::gui::script_modal([&](HWND dlg) {
      seen = text_of(dlg) == d.second;
      user->key(XK_Escape);
    });
    PostMessageW(window, WM_COMMAND, d.first, 0);
    EXPECT_TRUE(loop_until([&] { return seen && !dialog(d.second); }));
  }
  for (const auto& d : modeless) {
    SCOPED_TRACE(std::string(d.caption, d.caption + wcslen(d.caption)));
    HWND shown = open_window(d.command, d.caption);
    ASSERT_NE(shown, nullptr);
    user->key(XK_Escape);
    EXPECT_TRUE(loop_until([&] { return !IsWindow(shown) || !IsWindowVisible(shown); }));
  }
}

TEST_F(PlayerDesktop, TheSeekFieldTakesANumberOnly) {
  ASSERT_TRUE(playing("tsdemux/two.ts"));
  HWND seek = open_window(IDM_SEEK, L"Playback Seek");
  ASSERT_NE(seek, nullptr);
  HWND field = GetDlgItem(seek, IDC_SEEK_EDIT);
  SetFocus(field);
  user->type(L"5a0.5.x");
  EXPECT_TRUE(loop_until([&] { return text_of(field) == L"50.5"; }, 5000))
      << "the field holds \"" << std::string(text_of(field).begin(), text_of(field).end()) << "\"";
  user->key(XK_Escape);
  EXPECT_TRUE(loop_until([&] { return !IsWindow(seek); }));
}

// On the 320 x 240 screen the Audio/Video sheet is cut to the screen; Tab
// brings its OK button into view and Enter presses it.
TEST_F(PlayerDesktop, TheAudioVideoSheetFitsTheSmallScreen) {
  ASSERT_TRUE(playing("tsdemux/two.ts"));
  HWND sheet = open_window(IDM_AUDIO_VIDEO, L"Audio/Video Settings");
  ASSERT_NE(sheet, nullptr);
  RECT r;
  GetWindowRect(sheet, &r);
  EXPECT_TRUE(r.left >= 0 && r.top >= 0 && r.right <= 320 && r.bottom <= 240)
      << r.left << "," << r.top << " " << r.right << "," << r.bottom;
  HWND ok = GetDlgItem(sheet, IDOK);
  for (int i = 0; i < 40 && GetFocus() != ok; ++i) {
    HWND before = GetFocus();
    user->key(XK_Tab);
    loop_until([&] { return GetFocus() != before; }, 3000);
  }
  ASSERT_EQ(GetFocus(), ok);
  RECT b;
  GetWindowRect(ok, &b);
  EXPECT_TRUE(b.left >= r.left && b.top >= r.top && b.right <= r.right && b.bottom <= r.bottom)
      << "OK at " << b.left << "," << b.top;
  shot("audio-video-ok");
  user->key(XK_Return);
  EXPECT_TRUE(loop_until([&] { return !IsWindow(sheet); }));
}

// The equaliser's bands are named (their centre frequencies) whatever
// plays: no clip, a mono clip, a stereo clip.
TEST_F(PlayerDesktop, TheEqualisersBandsAreNamedWithAnyClip) {
  ASSERT_GT(kit::com::register_libraries(KIT_FILTERS_DIR), 0);
  ASSERT_NE(start(), nullptr);
  for (const char* clip : {"", "lossless/mono.flac", "tsdemux/two.ts"}) {
    SCOPED_TRACE(*clip ? clip : "no clip");
    if (*clip) {
      player()->OpenFile(data(clip).c_str());
      ASSERT_TRUE(loop_until([&] { return player()->m_playState == PS_PLAYING; }));
    }
    HWND sheet = open_window(IDM_AUDIO_VIDEO, L"Audio/Video Settings");
    ASSERT_NE(sheet, nullptr);
    std::set<std::wstring> names;
    for (int band = 0; band < 5; ++band) {
      HWND box = kit::gui::find_control(sheet, IDC_EQ_CENTRE0 + band);
      ASSERT_NE(box, nullptr);
      const LRESULT chosen = SendMessageW(box, CB_GETCURSEL, 0, 0);
      wchar_t name[32] = L"";
      if (chosen >= 0) SendMessageW(box, CB_GETLBTEXT, static_cast<WPARAM>(chosen), reinterpret_cast<LPARAM>(name));
      EXPECT_NE(std::wstring(name).find(L"hz"), std::wstring::npos) << "band " << band << " shows nothing";
      names.insert(name);
    }
    EXPECT_EQ(names.size(), 5u) << "each band its own frequency";
    if (std::string(clip) == "lossless/mono.flac") shot("audio-video-mono-bands");
    SendMessageW(sheet, WM_COMMAND, IDCANCEL, 0);
    loop_until([&] { return !IsWindow(sheet); }, 3000);
  }
}

// By mouse alone on the 320 x 240 screen: the wheel over the page scrolls
// the whole sheet until its OK shows, and a click on OK closes it; the
// sheet has a close box.
TEST_F(PlayerDesktop, TheAudioVideoSheetOnTheSmallScreenByMouse) {
  ASSERT_TRUE(playing("tsdemux/two.ts"));
  HWND sheet = open_window(IDM_AUDIO_VIDEO, L"Audio/Video Settings");
  ASSERT_NE(sheet, nullptr);
  EXPECT_TRUE(GetWindowLongW(sheet, GWL_STYLE) & WS_SYSMENU) << "no close box";
  RECT r, b;
  GetWindowRect(sheet, &r);
  HWND ok = GetDlgItem(sheet, IDOK);
  auto ok_shown = [&] {
    GetWindowRect(ok, &b);
    return b.left >= r.left && b.top >= r.top + 18 && b.right <= r.right && b.bottom <= r.bottom;
  };
  ASSERT_FALSE(ok_shown()) << "the sheet fits: nothing to scroll";
  const int x = (r.left + r.right) / 2, y = (r.top + r.bottom) / 2;  // over the page
  for (int i = 0; i < 20 && !ok_shown(); ++i) {
    user->button(x, y, true, Button5);
    user->button(x, y, false, Button5);
    loop_until([] { return false; }, 50);
  }
  ASSERT_TRUE(ok_shown()) << "OK at " << b.left << "," << b.top << " out of view";
  shot("audio-video-scrolled");
  user->click((b.left + b.right) / 2, (b.top + b.bottom) / 2);
  EXPECT_TRUE(loop_until([&] { return !IsWindow(sheet); }));
}

// Once the sheet has been scrolled by the wheel (its page moved up under
// the caption), a click on the caption's close box still closes it.
TEST_F(PlayerDesktop, TheScrolledSheetClosesByItsCloseBox) {
  ASSERT_TRUE(playing("tsdemux/two.ts"));
  HWND sheet = open_window(IDM_AUDIO_VIDEO, L"Audio/Video Settings");
  ASSERT_NE(sheet, nullptr);
  RECT r, before, after;
  GetWindowRect(sheet, &r);
  HWND ok = GetDlgItem(sheet, IDOK);
  GetWindowRect(ok, &before);
  const int x = (r.left + r.right) / 2, y = (r.top + r.bottom) / 2;
  for (int i = 0; i < 20; ++i) {
    user->button(x, y, true, Button5);
    user->button(x, y, false, Button5);
  }
  loop_until([&] {
    GetWindowRect(ok, &after);
    return after.top < before.top;
  });
  ASSERT_LT(after.top, before.top) << "the wheel did not scroll the sheet";
  user->click(r.right - 9, r.top + 9);  // the close box, at the caption's right end
  EXPECT_TRUE(loop_until([&] { return !IsWindow(sheet); })) << "the close box did nothing";
}

// Properties on the small screen: the whole list lies inside the window
// (its bars' far ends in view), and the sideways bar reaches the end of the
// longest row.
TEST_F(PlayerDesktop, PropertiesShowTheirWholeListAndItsLongestRow) {
  ASSERT_TRUE(playing("tsdemux/two.ts"));
  HWND props = open_window(IDM_PROPERTIES, L"Properties");
  ASSERT_NE(props, nullptr);
  loop_until([] { return false; }, 300);
  shot("properties");
  HWND list = GetDlgItem(props, IDC_PROPERTIES_LIST);
  RECT l, c;
  GetWindowRect(list, &l);
  GetClientRect(props, &c);
  MapWindowPoints(props, nullptr, reinterpret_cast<POINT*>(&c), 2);
  EXPECT_LE(l.bottom, c.bottom) << "the list ends under the window's bottom";
  EXPECT_LE(l.right, c.right) << "the list ends past the window's right";
  // The column holds the longest row as drawn (label rows semibold), so
  // scrolling sideways reaches its end.
  HFONT semibold = CreateSemiboldFont();
  int widest = 0;
  for (int i = 0; i < ListView_GetItemCount(list); ++i) {
    wchar_t text[512] = {};
    ListView_GetItemText(list, i, 0, text, 512);
    widest = std::max(widest, MeasureListText(list, i % 2 == 0 ? semibold : nullptr, text));
  }
  DeleteObject(semibold);
  EXPECT_GE(static_cast<int>(SendMessageW(list, LVM_GETCOLUMNWIDTH, 0, 0)), widest);
  PostMessageW(props, WM_CLOSE, 0, 0);
  loop_until([&] { return !IsWindow(props); });
}

// Tab through the Audio/Video sheet: every slider that takes the focus
// shows it (its picture changes), as the buttons and fields do.
TEST_F(PlayerDesktop, AFocusedSliderShowsTheFocus) {
  ASSERT_TRUE(playing("tsdemux/two.ts"));
  HWND sheet = open_window(IDM_AUDIO_VIDEO, L"Audio/Video Settings");
  ASSERT_NE(sheet, nullptr);
  int sliders = 0, unmarked = 0;
  for (int i = 0; i < 40; ++i) {
    HWND before = GetFocus();
    user->key(XK_Tab);
    loop_until([&] { return GetFocus() != before; }, 3000);
    HWND f = GetFocus();
    wchar_t cls[32] = {};
    GetClassNameW(f, cls, 32);
    if (std::wstring(cls) != L"msctls_trackbar32") continue;
    ++sliders;
    kit::gui::pump_until_idle();
    if (sliders == 1) shot("audio-video-slider-focused");
    kit::gui::image_t focused = kit::gui::window_image(f);
    SetFocus(sheet);
    kit::gui::pump_until_idle();
    kit::gui::image_t unfocused = kit::gui::window_image(f);
    SetFocus(f);
    unmarked += focused.pixels == unfocused.pixels;
    if (GetDlgCtrlID(f) == 1140) break;  // the master volume, the page's last slider
  }
  EXPECT_GE(sliders, 6);
  EXPECT_EQ(unmarked, 0) << unmarked << " of " << sliders << " focused sliders look unfocused";
  user->key(XK_Escape);
  EXPECT_TRUE(loop_until([&] { return !IsWindow(sheet); }));
}

// Browse on a folder of 12 files, more than its list shows: the list has a
// scroll bar, whose arrow and the wheel bring the last files into view.
TEST_F(PlayerDesktop, AListLongerThanItsBoxScrolls) {
  std::string root = env.path("device");
  std::filesystem::create_directories(root + "/My Documents");
  for (int i = 1; i <= 12; ++i)
    std::filesystem::copy_file(std::string(KIT_DATA) + "/tsdemux/two.ts",
                               root + "/My Documents/clip" + std::to_string(100 + i) + ".ts");
  setenv("KIT_DEVICE_ROOT", root.c_str(), 1);
  struct Unset {
    ~Unset() { unsetenv("KIT_DEVICE_ROOT"); }
  } unset;
  ASSERT_NE(start(), nullptr);
  int files = 0, shown = 0, afterArrow = -1, afterWheel = -1;
  bool done = false;
  bool browsed = false;
  // The Open box: Browse by a click, then (the file dialog closed) Escape.
  kit::gui::script_modal([&](HWND d) {
    RECT b;
    GetWindowRect(GetDlgItem(d, IDC_URL_BROWSE), &b);
    user->click((b.left + b.right) / 2, (b.top + b.bottom) / 2);
    kit::gui::pump_until([&] { return browsed; }, 20000);
    user->key(XK_Escape);
    done = true;
  });
  kit::gui::script_modal([&](HWND f) {
    HWND list = GetDlgItem(f, lst1);
    files = ListView_GetItemCount(list);
    shown = ListView_GetCountPerPage(list);
    RECT r;
    GetWindowRect(list, &r);
    shot("browse-scroll-bar");
    user->click(r.right - 1 - 6, r.bottom - 1 - 6);  // the bar's down arrow
    kit::gui::pump_until([&] { return ListView_GetTopIndex(list) > 0; }, 5000);
    afterArrow = ListView_GetTopIndex(list);
    user->button((r.left + r.right) / 2, (r.top + r.bottom) / 2, true, Button5);
    user->button((r.left + r.right) / 2, (r.top + r.bottom) / 2, false, Button5);
    kit::gui::pump_until([&] { return ListView_GetTopIndex(list) > afterArrow; }, 5000);
    afterWheel = ListView_GetTopIndex(list);
    EndDialog(f, IDCANCEL);
    browsed = true;
  });
  PostMessageW(window, WM_COMMAND, IDM_OPEN, 0);
  EXPECT_TRUE(loop_until([&] { return done && !dialog(L"Open URL"); }));
  EXPECT_EQ(files, 12);
  EXPECT_LT(shown, files) << "the list shows every file: nothing to scroll";
  EXPECT_EQ(afterArrow, 1) << "the bar's arrow did not scroll a row";
  EXPECT_GT(afterWheel, afterArrow) << "the wheel did not scroll";
  EXPECT_LE(afterWheel, files - shown);
}

// Setup's items that can do nothing for an MP3 clip say why in a box
// instead of doing nothing silently.
TEST_F(PlayerDesktop, SetupItemsThatDoNothingSayWhy) {
  for (const char* lib : {"libwendrick.so", "libglandor.so", "libmirovel.so"})
    ASSERT_EQ(kit::com::register_library((std::string(KIT_FILTERS_DIR) + "/" + lib).c_str()), S_OK) << lib;
  ASSERT_TRUE(playing("mp3/cbr128.mp3"));
  const struct {
    UINT command;
    const wchar_t* says;
  } cases[] = {
      {IDM_DOLBY, L"no Dolby Digital"},
      {IDM_PROGRAM_TRACK, L"nothing to choose"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.says, c.says + wcslen(c.says)));
    size_t before = kit::gui::message_boxes().size();
    bool shown = false;
    kit::gui::script_modal([&](HWND) {
      shown = true;
      if (c.command == IDM_DOLBY) shot("dolby-digital-says-why");
      user->key(XK_Return);
    });
    PostMessageW(window, WM_COMMAND, c.command, 0);
    ASSERT_TRUE(loop_until([&] { return shown && kit::gui::message_boxes().size() > before; })) << "nothing said";
    EXPECT_NE(kit::gui::message_boxes().back().text.find(c.says), std::wstring::npos);
  }
  // Encode Audio opens; its check box tells that nothing would be written
  // and stays clear.
  HWND encode = open_window(IDM_ENCODE_AUDIO, L"Encode Audio Selection Menu");
  ASSERT_NE(encode, nullptr);
  size_t before = kit::gui::message_boxes().size();
  bool shown = false;
  kit::gui::script_modal([&](HWND) {
    shown = true;
    user->key(XK_Return);
  });
  RECT box;
  GetWindowRect(GetDlgItem(encode, IDC_ENCODE_ENABLE), &box);
  user->click(box.left + 5, (box.top + box.bottom) / 2);
  ASSERT_TRUE(loop_until([&] { return shown && kit::gui::message_boxes().size() > before; })) << "nothing said";
  EXPECT_NE(kit::gui::message_boxes().back().text.find(L"not built"), std::wstring::npos);
  EXPECT_EQ(IsDlgButtonChecked(encode, IDC_ENCODE_ENABLE), BST_UNCHECKED);
}

// Content and Playlists by keys: Delete removes the selected entry (Local
// Content: its file, once confirmed), Enter plays the selected one.
TEST_F(PlayerDesktop, DeleteAndEnterInContentAndPlaylists) {
  std::string root = env.path("device");
  std::filesystem::create_directories(root + "/My Documents");
  for (const char* name : {"a.ts", "b.ts"})
    std::filesystem::copy_file(std::string(KIT_DATA) + "/tsdemux/two.ts", root + "/My Documents/" + name);
  setenv("KIT_DEVICE_ROOT", root.c_str(), 1);
  struct Unset {
    ~Unset() { unsetenv("KIT_DEVICE_ROOT"); }
  } unset;
  ASSERT_NE(start(), nullptr);
  std::vector<std::wstring> before, after;
  bool done = false;
  kit::gui::script_message_box(IDYES);  // "Are you sure ...?"
  kit::gui::script_modal([&](HWND d) {
    HWND list = GetDlgItem(d, IDC_CONTENT_LIST);
    before = kit::gui::list_items(list);
    user->key(XK_Down);  // the first entry selected
    kit::gui::pump_until([&] { return ListView_GetNextItem(list, -1, LVNI_SELECTED) == 0; }, 5000);
    user->key(XK_Delete);
    kit::gui::pump_until([&] { return kit::gui::list_items(list).size() == 1; }, 5000);
    after = kit::gui::list_items(list);
    user->key(XK_Return);
    done = true;
  });
  PostMessageW(window, WM_COMMAND, IDM_PLAYLISTS, 0);
  EXPECT_TRUE(loop_until([&] { return done && !dialog(L"Content and Playlists"); }));
  EXPECT_EQ(before, (std::vector<std::wstring>{L"a.ts", L"b.ts"}));
  EXPECT_EQ(after, std::vector<std::wstring>{L"b.ts"});
  EXPECT_FALSE(std::filesystem::exists(root + "/My Documents/a.ts"));
  EXPECT_TRUE(loop_until([&] { return player()->m_playState == PS_PLAYING; })) << "Enter did not play";
  ASSERT_NE(player()->m_pszCurrentName, nullptr);
  EXPECT_NE(std::wstring(player()->m_pszCurrentName).find(L"b.ts"), std::wstring::npos);
}

// Names beyond ASCII, whole: the playlist "Soirée d'été" in Add Content's
// caption (two lines, not cut at its space) and an em dash in a file name
// in Add Content, Content and Playlists and a box, drawn as a dash (not "?").
TEST_F(PlayerDesktop, NamesWithSpacesAndDashesShowWhole) {
  std::string root = env.path("device");
  std::filesystem::create_directories(root + "/My Documents");
  std::filesystem::copy_file(std::string(KIT_DATA) + "/tsdemux/two.ts", root + "/My Documents/Jazz \u2014 live.ts");
  setenv("KIT_DEVICE_ROOT", root.c_str(), 1);
  struct Unset {
    ~Unset() { unsetenv("KIT_DEVICE_ROOT"); }
  } unset;
  ASSERT_NE(start(), nullptr);
  CPlaylist* list = new CPlaylist(L"\\My Documents\\Soir\u00e9e d'\u00e9t\u00e9.asx");
  list->SetOwn(1);
  std::wstring caption;
  std::vector<std::wstring> files;
  kit::gui::script_modal([&](HWND d) {
    caption = text_of(GetDlgItem(d, IDC_ADD_CONTENT_TEXT));
    files = kit::gui::list_items(GetDlgItem(d, IDC_CONTENT_LIST));
    RECT r{};
    GetClientRect(GetDlgItem(d, IDC_ADD_CONTENT_TEXT), &r);
    EXPECT_GE(r.bottom, 2 * 13) << "two lines of the font";
    shot("add-content-names");
    SendMessageW(d, WM_COMMAND, IDCANCEL, 0);
  });
  RunAddContent(window, list);
  EXPECT_EQ(caption, L"Add Content: Soir\u00e9e d'\u00e9t\u00e9");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0], L"\\My Documents\\Jazz \u2014 live.ts");
  list->Release();
  kit::gui::script_modal([&](HWND d) {
    shot("content-dash");
    SendMessageW(d, WM_COMMAND, IDCANCEL, 0);
  });
  RunContentDialog(window, false);
}

// Boxes and windows that say which and why: the delete question names the
// playlist; Properties of a file whose decoder plays another clip says why
// its facts are not read.
TEST_F(PlayerDesktop, TheDeleteQuestionAndPropertiesSayWhichAndWhy) {
  ASSERT_GT(kit::com::register_libraries(KIT_FILTERS_DIR), 0);
  std::string root = env.path("device");
  std::filesystem::create_directories(root + "/My Documents");
  std::ofstream(root + "/My Documents/Road Trip.asx") << "<ASX>\n</ASX>\n";
  for (const char* name : {"a.mp3", "b.mp3"})
    std::filesystem::copy_file(std::string(KIT_DATA) + "/realworld/lame-cbr.mp3", root + "/My Documents/" + name);
  setenv("KIT_DEVICE_ROOT", root.c_str(), 1);
  struct Unset {
    ~Unset() { unsetenv("KIT_DEVICE_ROOT"); }
  } unset;
  ASSERT_NE(start(), nullptr);
  std::wstring asked;
  kit::gui::script_modal([&](HWND d) {
    HWND list = GetDlgItem(d, IDC_PLAYLIST_LIST);
    const std::vector<std::wstring> names = kit::gui::list_items(list);
    const int at = static_cast<int>(std::find(names.begin(), names.end(), L"Road Trip") - names.begin());
    ListView_SetItemState(list, at, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    kit::gui::script_modal([&](HWND box) {
      shot("delete-playlist-named");
      SendMessageW(box, WM_COMMAND, IDNO, 0);
    });
    SendMessageW(d, WM_COMMAND, IDC_DELETE_PLAYLIST, 0);
    SendMessageW(d, WM_COMMAND, IDCANCEL, 0);
  });
  RunOrganizePlaylists(window);
  ASSERT_FALSE(kit::gui::message_boxes().empty());
  asked = kit::gui::message_boxes().back().text;
  EXPECT_NE(asked.find(L"Road Trip"), std::wstring::npos) << std::string(asked.begin(), asked.end());
  EXPECT_TRUE(std::filesystem::exists(root + "/My Documents/Road Trip.asx"));

  player()->OpenFile(L"\\My Documents\\a.mp3");
  ASSERT_TRUE(loop_until([&] { return player()->m_playState == PS_PLAYING; }));
  HWND props = open_window(IDM_PROPERTIES, L"Properties");
  ASSERT_NE(props, nullptr);
  player()->RefreshProperties(L"\\My Documents\\b.mp3");
  loop_until([] { return false; }, 300);
  shot("properties-says-why");
  const std::vector<std::wstring> rows = kit::gui::list_items(GetDlgItem(props, IDC_PROPERTIES_LIST));
  EXPECT_NE(std::find(rows.begin(), rows.end(), L"Not read:"), rows.end());
}

// A playlist written by hand, reordered by a click on the bar's button and
// accepted with the caption's OK: the file has the new order and every
// other byte it had; names beyond Latin-1 (œ, Ł, ź, €) drawn as themselves
// in the list, which sorts Local Content as a person reads.
TEST_F(PlayerDesktop, AHandWrittenPlaylistReorderedWithOkKeepsItsText) {
  std::string root = env.path("device");
  std::filesystem::create_directories(root + "/My Documents");
  const std::vector<std::string> names = {"ch\u0153ur.ts", "\u0141\u00f3d\u017a \u2013 \u20ac5.ts", "zebra.ts"};
  for (const std::string& name : names)
    std::filesystem::copy_file(std::string(KIT_DATA) + "/tsdemux/two.ts", root + "/My Documents/" + name);
  auto entry = [&](size_t i) {
    return "  <entry><title>Song " + std::to_string(i + 1) + "</title><ref href=\"" + names[i] + "\"/></entry>\r\n";
  };
  const std::string head = "<asx version=\"3.0\">\r\n  <title>Evening</title>\r\n  <!-- by hand -->\r\n";
  const std::string tail = "</asx>\r\n";
  const std::string before = head + entry(0) + entry(1) + entry(2) + tail;
  std::ofstream(root + "/My Documents/Evening.asx", std::ios::binary) << before;
  setenv("KIT_DEVICE_ROOT", root.c_str(), 1);
  struct Unset {
    ~Unset() { unsetenv("KIT_DEVICE_ROOT"); }
  } unset;
  ASSERT_NE(start(), nullptr);
  CPlaylistManager::GetInstance()->SelectPlaylistByPath(L"\\My Documents\\Evening.asx");
  std::vector<std::wstring> shown, reordered;
  bool done = false;
  kit::gui::script_modal([&](HWND d) {
    HWND list = GetDlgItem(d, IDC_CONTENT_LIST);
    shown = kit::gui::list_items(list);
    user->key(XK_Down);  // the first entry selected
    kit::gui::pump_until([&] { return ListView_GetNextItem(list, -1, LVNI_SELECTED) == 0; }, 5000);
    HWND bar = kit::gui::find_control(d, IDC_BOTTOM_BAR);
    RECT button{};
    SendMessageW(bar, TB_GETRECT, IDC_MOVE_LATER, reinterpret_cast<LPARAM>(&button));
    MapWindowPoints(bar, nullptr, reinterpret_cast<POINT*>(&button), 2);
    user->click((button.left + button.right) / 2, (button.top + button.bottom) / 2);
    kit::gui::pump_until([&] { return ListView_GetNextItem(list, -1, LVNI_SELECTED) == 1; }, 5000);
    reordered = kit::gui::list_items(list);
    shot("content-hand-written-reordered");
    kit::gui::click_caption_ok(d);
    done = true;
  });
  PostMessageW(window, WM_COMMAND, IDM_PLAYLISTS, 0);
  ASSERT_TRUE(loop_until([&] { return done && !dialog(L"Content and Playlists"); }));
  const std::vector<std::wstring> wide_names = {L"ch\u0153ur.ts", L"\u0141\u00f3d\u017a \u2013 \u20ac5.ts",
                                                L"zebra.ts"};
  EXPECT_EQ(shown, wide_names);
  EXPECT_EQ(reordered, (std::vector<std::wstring>{wide_names[1], wide_names[0], wide_names[2]}));
  EXPECT_EQ(kit_test::read_text(root + "/My Documents/Evening.asx"), head + entry(1) + entry(0) + entry(2) + tail);
  EXPECT_TRUE(kit::gui::message_boxes().empty());
  // Local Content: the same names in the order a person reads them.
  kit::gui::script_modal([&](HWND d) {
    SendMessageW(d, WM_COMMAND, IDC_LOCAL_CONTENT, 0);
    kit::gui::pump_until_idle();
    shown = kit::gui::list_items(GetDlgItem(d, IDC_CONTENT_LIST));
    shot("content-local-names");
    SendMessageW(d, WM_COMMAND, IDCANCEL, 0);
  });
  RunContentDialog(window, false);
  EXPECT_EQ(shown, wide_names);
}

}  // namespace

// A clip whose video is not decoded says so in a box while its sound plays:
// the box comes once playback has started, and playback goes on under it.
TEST_F(PlayerDesktop, AWarningBoxDoesNotHoldPlaybackBack) {
  for (const char* lib : {"libpellarion.so", "libhastrel.so", "libmirovel.so"})
    ASSERT_EQ(kit::com::register_library((std::string(KIT_FILTERS_DIR) + "/" + lib).c_str()), S_OK) << lib;
  int stateAtBox = -1;
  double from = -1, to = -1, length = 0;
  bool shown = false;
  kit::gui::script_modal([&](HWND) {
    shown = true;
    stateAtBox = player()->m_playState;
    player()->m_pMP->get_CurrentPosition(&from);
    player()->m_pMP->get_Duration(&length);
    // The clip is 2 s long: a second under the box.
    kit::gui::pump_until([] { return false; }, 1000);
    player()->m_pMP->get_CurrentPosition(&to);
    shot("warning-while-playing");
    user->key(XK_Return);
  });
  ASSERT_NE(start(data("mkvdemux/h264_vorbis.mkv")), nullptr);
  ASSERT_TRUE(loop_until([&] { return shown && !kit::gui::message_boxes().empty(); })) << "no box";
  auto boxes = kit::gui::message_boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].text.find(L"The video is H.264 High profile, which is not decoded"), std::wstring::npos);
  EXPECT_EQ(boxes[0].flags & 0xF0, static_cast<UINT>(MB_ICONINFORMATION));
  EXPECT_EQ(stateAtBox, PS_PLAYING) << "the box came before playback started";
  // (A box that came late, on a loaded machine, may see the clip end.)
  EXPECT_TRUE(to - from > 0.5 || (length > 0 && to > length - 0.2))
      << "playback stood still under the box (" << from << " s to " << to << " s of " << length << " s)";
}

// A refused file gives one box, which says why; a second box opened over a
// first (two failures at once) gives the keyboard back to the first when it
// closes, so Enter closes each in turn.
TEST_F(PlayerDesktop, ARefusalIsOneBoxThatSaysWhyAndNestedBoxesKeepTheKeyboard) {
  ASSERT_EQ(kit::com::register_library((std::string(KIT_FILTERS_DIR) + "/libwendrick.so").c_str()), S_OK);
  bool shown = false;
  kit::gui::script_modal([&](HWND) {
    shown = true;
    shot("refusal-says-why");
    user->key(XK_Return);
  });
  ASSERT_NE(start(data("realworld/cjpeg-rgb.jpg")), nullptr);
  ASSERT_TRUE(loop_until([&] { return shown && !kit::gui::message_boxes().empty(); })) << "no box";
  loop_until([] { return false; }, 1000);  // a second box would come now
  auto boxes = kit::gui::message_boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].text.find(L"RGB JPEG (colour space 2, 3 components) is not decoded: YCbCr and greyscale are"),
            std::wstring::npos);
  EXPECT_EQ(boxes[0].flags & MB_ICONERROR, static_cast<UINT>(MB_ICONERROR));

  // Two boxes of the player's window, the second opened over the first.
  // A box the keyboard does not reach is ended after 5 s, and that fails.
  static bool timedOut;
  timedOut = false;
  const UINT_PTR watchdog = SetTimer(nullptr, 0, 5000, [](HWND, UINT, UINT_PTR, DWORD) {
    timedOut = true;
    for (HWND h : kit::gui::top_level_windows())
      if (text_of(h) == L"Error" || text_of(h) == L"Warning...") EndDialog(h, IDCANCEL);
  });
  bool secondShown = false;
  kit::gui::script_modal([&](HWND) {
    kit::gui::script_modal([&](HWND) {
      secondShown = true;
      user->key(XK_Return);
    });
    MessageBoxW(window, L"second", L"Warning...", MB_ICONINFORMATION);
    user->key(XK_Return);  // now for the first box
  });
  MessageBoxW(window, L"first", nullptr, MB_ICONERROR);
  KillTimer(nullptr, watchdog);
  EXPECT_TRUE(secondShown);
  EXPECT_FALSE(timedOut) << "Enter did not reach the first box once the second closed";
}

// A playlist with refused entries, as a person meets it: each box names
// the entry and its reason while the list goes on; and Play on a clip a
// decoder refused gives its box again.
TEST_F(PlayerDesktop, ARefusedPlaylistEntryIsNamedAndPlayTellsAgain) {
  for (const char* lib : {"libwendrick.so"})
    ASSERT_EQ(kit::com::register_library((std::string(KIT_FILTERS_DIR) + "/" + lib).c_str()), S_OK) << lib;
  std::string root = env.path("device");
  std::filesystem::create_directories(root + "/My Documents");
  std::filesystem::copy_file(std::string(KIT_DATA) + "/tsdemux/two.ts", root + "/My Documents/first.ts");
  std::ofstream(root + "/My Documents/noise.ts") << std::string(5000, 'Z');
  std::filesystem::copy_file(std::string(KIT_DATA) + "/realworld/cjpeg-rgb.jpg", root + "/My Documents/rgb.jpg");
  std::filesystem::copy_file(std::string(KIT_DATA) + "/tsdemux/qm.ts", root + "/My Documents/second.ts");
  std::ofstream(root + "/My Documents/Mixed.asx")
      << "<ASX version = \"3.0\">\n    <PARAM name = \"Generator\" value = \"kestova\"/>\n"
         "    <ENTRY><REF href=\"file://\\My Documents\\first.ts\"/></ENTRY>\n"
         "    <ENTRY><REF href=\"file://\\My Documents\\noise.ts\"/></ENTRY>\n"
         "    <ENTRY><REF href=\"file://\\My Documents\\rgb.jpg\"/></ENTRY>\n"
         "    <ENTRY><REF href=\"file://\\My Documents\\second.ts\"/></ENTRY>\n</ASX>\n";
  setenv("KIT_DEVICE_ROOT", root.c_str(), 1);
  struct Unset {
    ~Unset() { unsetenv("KIT_DEVICE_ROOT"); }
  } unset;
  // Each box is ended by its own window: the second may open over the first
  // before a key sent to the first arrives. Any further box is ended after
  // 20 s, and that fails.
  static bool timedOut;
  timedOut = false;
  const UINT_PTR watchdog = SetTimer(nullptr, 0, 20000, [](HWND, UINT, UINT_PTR, DWORD) {
    timedOut = true;
    for (HWND h : kit::gui::top_level_windows())
      if (text_of(h) == L"Error") EndDialog(h, IDCANCEL);
  });
  bool shown = false;
  for (const char* name : {"playlist-refused-at-open", "playlist-refused-entry"})
    kit::gui::script_modal([&, name](HWND box) {
      shown = std::string(name) == "playlist-refused-entry";
      shot(name);
      EndDialog(box, IDOK);
    });
  ASSERT_NE(start(L"\\My Documents\\Mixed.asx"), nullptr);
  ASSERT_TRUE(loop_until([&] { return shown; })) << "no second box";
  EXPECT_TRUE(loop_until([&] {
    return player()->m_playState == PS_PLAYING && player()->m_pCurrentPlaylist &&
           player()->m_pCurrentPlaylist->IsNowPlaying(3);
  })) << "the list did not go on";
  // (Recorded as they close: the second box came over the first, as the
  // list went on under it.)
  auto boxes = kit::gui::message_boxes();
  ASSERT_EQ(boxes.size(), 2u);
  std::set<std::wstring> said{boxes[0].text, boxes[1].text};
  EXPECT_EQ(said.begin()->find(L"\\My Documents\\noise.ts: The file's format is not supported."), 0u);
  EXPECT_EQ(said.rbegin()->find(L"\\My Documents\\rgb.jpg: The clip could not be played. RGB JPEG (colour space 2, 3 "
                                L"components) is not decoded"),
            0u);
  close();

  shown = false;
  kit::gui::script_modal([&](HWND box) {
    shown = true;
    EndDialog(box, IDOK);
  });
  ASSERT_NE(start(data("realworld/cjpeg-rgb.jpg")), nullptr);
  ASSERT_TRUE(loop_until([&] { return shown && player()->m_playState == PS_STOPPED; }));
  shown = false;
  kit::gui::script_modal([&](HWND box) {
    shown = true;
    shot("play-after-refusal");
    EndDialog(box, IDOK);
  });
  SetFocus(window);
  user->key(XK_Return);  // Play
  EXPECT_TRUE(loop_until([&] { return shown; })) << "Play said nothing";
  boxes = kit::gui::message_boxes();
  ASSERT_EQ(boxes.size(), 4u);
  EXPECT_EQ(boxes[3].text, boxes[2].text);
  KillTimer(nullptr, watchdog);
  EXPECT_FALSE(timedOut) << "a box came that nobody expected";
}
