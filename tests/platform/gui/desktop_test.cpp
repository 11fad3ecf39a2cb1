// The window system used as a desktop user uses it, under an Xvfb server
// started here, every action an X event: menus opened by a click, their
// submenus, the menu keys; a combo box's field edited; dialogs by keyboard
// (the focus shown, Enter on the focused button), a dialog larger than the
// screen; Alt+F4 leaving no key held; the X window resized.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/gui/commctrl.h"
#include "platform/gui/gui.h"
#include "platform/gui/resources.h"
#include "platform/gui/wingdi.h"
#include "xserver.h"

namespace {

using kit::gui::res::item_t;
using kit::gui::res::menu_item_t;

constexpr int ID_EDIT = 100;

kit::gui::res::module_t resources = {
    .dialogs = {{.id = 200,
                 .caption = L"Choose",
                 .style = WS_POPUP | WS_CAPTION | DS_CENTER,
                 .x = 0,
                 .y = 0,
                 .cx = 140,
                 .cy = 60,
                 .items = {item_t{L"EDIT", L"name", ID_EDIT, WS_VISIBLE | WS_TABSTOP | WS_BORDER, 6, 6, 128, 12},
                           item_t{L"BUTTON", L"OK", IDOK, WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 30, 40, 46, 14},
                           item_t{L"BUTTON", L"Cancel", IDCANCEL, WS_VISIBLE | WS_TABSTOP, 84, 40, 46, 14}}},
                // Taller and wider than a 320 x 240 screen: its buttons lie past both edges.
                {.id = 201,
                 .caption = L"Large",
                 .style = WS_POPUP | WS_CAPTION | DS_CENTER,
                 .x = 0,
                 .y = 0,
                 .cx = 220,
                 .cy = 200,
                 .items = {item_t{L"EDIT", L"", ID_EDIT, WS_VISIBLE | WS_TABSTOP | WS_BORDER, 6, 6, 100, 12},
                           item_t{L"BUTTON", L"OK", IDOK, WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 110, 180, 46, 14},
                           item_t{L"BUTTON", L"Cancel", IDCANCEL, WS_VISIBLE | WS_TABSTOP, 164, 180, 46, 14}}}},
    .menus = {{103,
               {menu_item_t{L"&File",
                            0,
                            MF_POPUP,
                            {{L"&Open...\tCtrl+O", 40001},
                             {L"&Close\tCtrl+C", 40002, MF_GRAYED},
                             {nullptr, 0},
                             {L"F&avorites", 0, MF_POPUP, {{L"Add to Favorites", 40004}, {L"Organize", 40005}}},
                             {L"E&xit", 40007}}},
                menu_item_t{L"&Nav", 0, MF_POPUP, {{L"Play\tEnter", 40021}, {L"&Mute\tCtrl+M", 40024}}}}}},
    .bitmaps = {{60, 16, 16,
                 [] {
                   std::vector<uint32_t> p(256, 0xFF00FF);  // the transparent ground
                   for (int y = 4; y < 12; ++y)
                     for (int x = 4; x < 12; ++x) p[static_cast<size_t>(y) * 16 + x] = 0x00A000;
                   return p;
                 }()}},
};

std::vector<WPARAM> commands;  // WM_COMMAND ids to the main window

LRESULT CALLBACK main_proc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_COMMAND) commands.push_back(LOWORD(wp));
  if (m == WM_NOTIFY && reinterpret_cast<NMHDR*>(lp)->code == NM_CUSTOMDRAW) {
    // Dark text for every row, as the playlist dialog asks for its rows.
    auto* draw = reinterpret_cast<NMLVCUSTOMDRAW*>(lp);
    if (draw->nmcd.dwDrawStage == CDDS_PREPAINT) return CDRF_NOTIFYITEMDRAW;
    draw->clrText = GetSysColor(COLOR_WINDOWTEXT);
    return CDRF_NEWFONT;
  }
  if (m == WM_CLOSE) return 0;
  return DefWindowProcW(h, m, wp, lp);
}

INT_PTR CALLBACK ending_proc(HWND h, UINT m, WPARAM wp, LPARAM) {
  if (m == WM_INITDIALOG) return TRUE;
  if (m == WM_COMMAND && (LOWORD(wp) == IDOK || LOWORD(wp) == IDCANCEL)) {
    EndDialog(h, LOWORD(wp));
    return TRUE;
  }
  return FALSE;
}

// A dialog whose user lets go of Alt once it is asked to close.
kit_test::x_user_t* altReleaser = nullptr;
INT_PTR CALLBACK alt_released_on_close(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_CLOSE && altReleaser) {
    altReleaser->key_event(XK_Alt_L, Mod1Mask, false);
    XSync(altReleaser->dpy, False);
  }
  return ending_proc(h, m, wp, lp);
}

class GuiDesktop : public kit_test::with_xvfb_t<::testing::Test> {
 protected:
  void SetUp() override {
    if (!server) GTEST_SKIP() << "no X server could be started (Xvfb missing?): the desktop is not tested";
    setenv("DISPLAY", server->display.c_str(), 1);
    ASSERT_TRUE(kit::gui::use_backend(kit::gui::backend_t::x11));
    user = std::make_unique<kit_test::x_user_t>(server->display);
    ASSERT_NE(user->dpy, nullptr);
    kit::gui::res::register_module(GetModuleHandleW(nullptr), &resources);
    WNDCLASSW wc{};
    wc.lpfnWndProc = main_proc;
    wc.lpszClassName = L"DesktopMain";
    wc.hbrBackground = GetSysColorBrush(COLOR_WINDOW);
    RegisterClassW(&wc);
    main = CreateWindowExW(0, L"DesktopMain", L"Main", WS_VISIBLE | WS_POPUP, 0, 0, 320, 240, nullptr, nullptr,
                           GetModuleHandleW(nullptr), nullptr);
    bar = CommandBar_Create(GetModuleHandleW(nullptr), main, 1);
    CommandBar_InsertMenubar(bar, GetModuleHandleW(nullptr), 103, 0);
    SetActiveWindow(main);
    SetFocus(main);
    commands.clear();
    kit::gui::pump_until_idle();
  }
  void TearDown() override {
    user.reset();
    kit::gui::reset();
    kit::gui::res::unregister_module(GetModuleHandleW(nullptr));
    kit::gui::use_backend(kit::gui::backend_t::headless);
  }
  bool pump_until(const std::function<bool()>& done) { return kit::gui::pump_until(done, 10000); }
  // The open popup menus, the menu first.
  static std::vector<HWND> popups() {
    std::vector<HWND> out;
    for (HWND h : kit::gui::top_level_windows()) {
      wchar_t cls[16] = {};
      GetClassNameW(h, cls, 16);
      if (std::wstring(cls) == L"#32768" && IsWindowVisible(h)) out.push_back(h);
    }
    return out;
  }
  static RECT rect_of(HWND h) {
    RECT r{};
    GetWindowRect(h, &r);
    return r;
  }
  std::unique_ptr<kit_test::x_user_t> user;
  HWND main = nullptr, bar = nullptr;
};

// The File title is at x 2..38 of the bar; its menu opens below it at
// (2, 26); rows are 16 pixels from y 1, a separator 7.
constexpr int FILE_X = 10, NAV_X = 50, BAR_Y = 12, MENU_TOP = 26;
int row_y(int row, int separators = 0) { return MENU_TOP + 1 + row * 16 + separators * 7 + 8; }

TEST_F(GuiDesktop, AClickOnAMenuTitleOpensItAndAClickOnAnItemChoosesIt) {
  bool openAfterRelease = false;
  kit::gui::script_modal([&](HWND) {
    // The press has opened the menu; the click's release comes now.
    user->button(FILE_X, BAR_Y, false);
    kit::gui::pump_until([] { return false; }, 200);
    openAfterRelease = popups().size() == 1;
    user->click(20, row_y(0));  // "Open..."
  });
  user->button(FILE_X, BAR_Y, true);
  ASSERT_TRUE(pump_until([] { return !commands.empty(); }));
  EXPECT_TRUE(openAfterRelease);
  EXPECT_EQ(commands, std::vector<WPARAM>{40001});
  EXPECT_TRUE(popups().empty());

  // A click elsewhere closes the menu without a command; a click on a
  // grayed item keeps it open.
  commands.clear();
  bool stayed = false, scripted = false;
  kit::gui::script_modal([&](HWND) {
    user->button(FILE_X, BAR_Y, false);
    kit::gui::pump_until([] { return false; }, 200);  // the popup mapped first
    user->click(20, row_y(1));                        // "Close", grayed
    kit::gui::pump_until([] { return false; }, 300);
    stayed = popups().size() == 1;
    user->click(300, 200);
    scripted = true;
  });
  user->button(FILE_X, BAR_Y, true);
  // The press may not have opened the menu yet: wait for the script's end.
  EXPECT_TRUE(pump_until([&] { return scripted && popups().empty(); }));
  EXPECT_TRUE(stayed);
  kit::gui::pump_until_idle();
  EXPECT_TRUE(commands.empty());
}

TEST_F(GuiDesktop, PointingAtASubmenuOpensIt) {
  kit::gui::script_modal([&](HWND) {
    user->move(20, row_y(2, 1));  // "Favorites"
    if (!pump_until([] { return popups().size() == 2; })) {
      ADD_FAILURE() << "no submenu";
      user->key(XK_Escape);
      return;
    }
    RECT sub = rect_of(popups()[1]);
    RECT menu = rect_of(popups()[0]);
    EXPECT_GE(sub.left, menu.right - 4) << "the submenu opens beside its item";
    user->move(sub.left + 10, sub.top + 1 + 16 + 8);
    user->click(sub.left + 10, sub.top + 1 + 16 + 8);  // "Organize"
  });
  user->click(FILE_X, BAR_Y);
  ASSERT_TRUE(pump_until([] { return !commands.empty(); }));
  EXPECT_EQ(commands, std::vector<WPARAM>{40005});

  // By keyboard: Right opens the submenu, Escape closes only it.
  commands.clear();
  kit::gui::script_modal([&](HWND) {
    user->key(XK_Down);
    user->key(XK_Down);
    user->key(XK_Down);  // "Open", "Close" (grayed), then "Favorites"
    user->key(XK_Right);
    EXPECT_TRUE(pump_until([] { return popups().size() == 2; }));
    user->key(XK_Escape);
    EXPECT_TRUE(pump_until([] { return popups().size() == 1; }));
    user->key(XK_Return);
    EXPECT_TRUE(pump_until([] { return popups().size() == 2; }));
    user->key(XK_Return);  // its first item
  });
  user->click(FILE_X, BAR_Y);
  ASSERT_TRUE(pump_until([] { return !commands.empty(); }));
  EXPECT_EQ(commands, std::vector<WPARAM>{40004});
}

// With a menu open, pointing at another title of the bar opens its menu,
// whose item a click then chooses.
TEST_F(GuiDesktop, PointingAtAnotherTitleSwitchesMenus) {
  bool fileOpen = false;
  kit::gui::script_modal([&](HWND) {
    fileOpen = true;
    user->move(NAV_X, BAR_Y);  // onto "Nav"
  });
  kit::gui::script_modal([&](HWND menu) {
    RECT r = rect_of(menu);
    user->move(r.left + 10, r.top + 1 + 16 + 8);
    user->click(r.left + 10, r.top + 1 + 16 + 8);  // "Mute", Nav's second item
  });
  user->click(FILE_X, BAR_Y);
  ASSERT_TRUE(pump_until([] { return !commands.empty(); }));
  EXPECT_TRUE(fileOpen);
  EXPECT_EQ(commands, std::vector<WPARAM>{40024});
  EXPECT_TRUE(pump_until([] { return popups().empty(); }));
}

TEST_F(GuiDesktop, AltAndF10OpenTheMenuBar) {
  struct way_t {
    const char* name;
    std::function<void(kit_test::x_user_t&)> open;
    std::function<void(kit_test::x_user_t&)> choose;
    WPARAM want;
  };
  const way_t ways[] = {
      {"Alt alone, Enter on the first item",
       [](kit_test::x_user_t& u) {
         u.key_event(XK_Alt_L, 0, true);
         u.key_event(XK_Alt_L, Mod1Mask, false);
       },
       [](kit_test::x_user_t& u) { u.key(XK_Return); }, 40001},
      {"F10, Right to the next menu, its mnemonic", [](kit_test::x_user_t& u) { u.key(XK_F10); },
       [](kit_test::x_user_t& u) {
         u.key(XK_Right);
         u.key(XK_m);
       },
       40024},
      {"Alt+N, Enter on its first item", [](kit_test::x_user_t& u) { u.chord(XK_Alt_L, XK_n); },
       [](kit_test::x_user_t& u) { u.key(XK_Return); }, 40021},
  };
  for (const way_t& way : ways) {
    SCOPED_TRACE(way.name);
    commands.clear();
    SetFocus(main);
    // The script runs in the first menu; Right ends it and opens the next,
    // which takes the keys that follow.
    kit::gui::script_modal([&](HWND) { way.choose(*user); });
    way.open(*user);
    ASSERT_TRUE(pump_until([] { return !commands.empty(); }));
    EXPECT_EQ(commands, std::vector<WPARAM>{way.want});
    EXPECT_TRUE(pump_until([] { return popups().empty(); }));
  }
}

TEST_F(GuiDesktop, TheComboBoxFieldIsEditedAsATextField) {
  HWND combo = CreateWindowExW(0, L"COMBOBOX", L"", WS_VISIBLE | WS_CHILD | WS_TABSTOP | CBS_DROPDOWN, 10, 40, 200, 120,
                               main, reinterpret_cast<HMENU>(7), nullptr, nullptr);
  SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"/recent/one.mpg"));
  SetWindowTextW(combo, L"/old/path.mpg");
  SetFocus(combo);
  auto text = [&] {
    wchar_t buf[128] = {};
    GetWindowTextW(combo, buf, 128);
    return std::wstring(buf);
  };
  struct step_t {
    std::function<void(kit_test::x_user_t&)> keys;
    const wchar_t* want;
  };
  const step_t steps[] = {
      // A text the program set is selected: typing replaces it.
      {[](kit_test::x_user_t& u) { u.type(L"new.mpg"); }, L"new.mpg"},
      {[](kit_test::x_user_t& u) {
         u.key(XK_Home);
         u.type(L"/a/");
       },
       L"/a/new.mpg"},
      {[](kit_test::x_user_t& u) {
         u.key(XK_End);
         u.key(XK_BackSpace);
         u.key(XK_BackSpace);
       },
       L"/a/new.m"},
      {[](kit_test::x_user_t& u) {
         u.key(XK_Left);
         u.key(XK_Left);
         u.key(XK_Delete);
       },
       L"/a/newm"},
      {[](kit_test::x_user_t& u) {
         u.key(XK_Right);
         u.type(L"x");
       },
       L"/a/newmx"},
      // Shift+Left selects; Backspace takes the selection.
      {[](kit_test::x_user_t& u) {
         u.chord(XK_Shift_L, XK_Left);
         u.chord(XK_Shift_L, XK_Left);
         u.key(XK_BackSpace);
       },
       L"/a/new"},
      // Ctrl+A selects all; typing replaces it.
      {[](kit_test::x_user_t& u) {
         u.chord(XK_Control_L, XK_a);
         u.type(L"/b.ts");
       },
       L"/b.ts"},
  };
  for (const step_t& step : steps) {
    step.keys(*user);
    EXPECT_TRUE(pump_until([&] { return text() == step.want; }))
        << "got \"" << std::string(text().begin(), text().end()) << "\"";
  }
  // Down shows the recent name in the field, selected, and tells the parent;
  // the list stays closed.
  user->key(XK_Down);
  EXPECT_TRUE(pump_until([&] { return text() == L"/recent/one.mpg"; }));
  EXPECT_FALSE(SendMessageW(combo, CB_GETDROPPEDSTATE, 0, 0));
  user->type(L"z");
  EXPECT_TRUE(pump_until([&] { return text() == L"z"; }));
}

TEST_F(GuiDesktop, DialogKeysFollowTheFocus) {
  HWND cancel = nullptr;
  kit::gui::image_t unfocused, focused;
  kit::gui::script_modal([&](HWND d) {
    cancel = GetDlgItem(d, IDCANCEL);
    unfocused = kit::gui::window_image(cancel);
    user->key(XK_Tab);
    user->key(XK_Tab);
    EXPECT_TRUE(pump_until([&] { return GetFocus() == cancel; }));
    focused = kit::gui::window_image(cancel);
    user->key(XK_Return);
  });
  EXPECT_EQ(DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(200), main, ending_proc, 0), IDCANCEL);
  EXPECT_NE(focused.pixels, unfocused.pixels) << "the focused button looks as it did without the focus";

  // Enter in the text field is the default button; Escape is Cancel.
  kit::gui::script_modal([&](HWND) { user->key(XK_Return); });
  EXPECT_EQ(DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(200), main, ending_proc, 0), IDOK);
  kit::gui::script_modal([&](HWND) { user->key(XK_Escape); });
  EXPECT_EQ(DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(200), main, ending_proc, 0), IDCANCEL);
}

TEST_F(GuiDesktop, ADialogLargerThanTheScreenStaysUsable) {
  RECT dialog{}, ok{};
  bool okShown = false;
  kit::gui::script_modal([&](HWND d) {
    dialog = rect_of(d);
    user->key(XK_Tab);
    EXPECT_TRUE(pump_until([&] { return GetFocus() == GetDlgItem(d, IDOK); }));
    kit::gui::pump_until_idle();
    ok = rect_of(GetDlgItem(d, IDOK));
    okShown =
        IsWindowVisible(GetDlgItem(d, IDOK)) && ok.left >= 0 && ok.top >= 0 && ok.right <= 320 && ok.bottom <= 240;
    user->key(XK_Return);
  });
  EXPECT_EQ(DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(201), main, ending_proc, 0), IDOK);
  EXPECT_GE(dialog.left, 0);
  EXPECT_GE(dialog.top, 0);
  EXPECT_LE(dialog.right, 320);
  EXPECT_LE(dialog.bottom, 240);
  EXPECT_TRUE(ok.left >= dialog.left && ok.right <= dialog.right && ok.top >= dialog.top && ok.bottom <= dialog.bottom)
      << "OK at " << ok.left << "," << ok.top << " outside the dialog";
  EXPECT_TRUE(okShown);
}

TEST_F(GuiDesktop, AltF4LeavesNoKeyHeld) {
  // Alt+F4 closes the dialog; Alt is released as it closes (its Cancel is
  // on the way), so the release is taken for the dialog's field, which is
  // gone when the key comes.
  kit::gui::script_modal([&](HWND) {
    user->key_event(XK_Alt_L, 0, true);
    user->key(XK_F4, Mod1Mask);
    XSync(user->dpy, False);
  });
  altReleaser = user.get();
  EXPECT_EQ(DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(200), main, alt_released_on_close, 0),
            IDCANCEL);
  altReleaser = nullptr;
  kit::gui::pump_until([] { return false; }, 300);
  EXPECT_GE(GetKeyState(VK_MENU), 0) << "Alt is still down after its release";
  EXPECT_TRUE(popups().empty()) << "Alt released after Alt+F4 is not the menu key";
  // A shortcut (Ctrl+O) works at once.
  ACCEL entry{FVIRTKEY | FCONTROL, 'O', 40001};
  HACCEL table = CreateAcceleratorTableW(&entry, 1);
  SetActiveWindow(main);
  SetFocus(main);
  user->chord(XK_Control_L, XK_o);
  // A loop as a program's: the accelerators before dispatching.
  for (DWORD start = kit::gui::now(); commands.empty() && kit::gui::now() - start < 10000;) {
    MSG m;
    if (!PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      usleep(1000);
      continue;
    }
    if (!TranslateAcceleratorW(main, table, &m)) DispatchMessageW(&m);
  }
  EXPECT_EQ(commands, std::vector<WPARAM>{40001});
  DestroyAcceleratorTable(table);
}

// A modeless dialog closed by Escape, destroyed or hidden (EndDialog): its
// owner is active again, so a shortcut typed next reaches it.
INT_PTR CALLBACK destroying_proc(HWND h, UINT m, WPARAM wp, LPARAM) {
  if (m == WM_INITDIALOG) return TRUE;
  if (m == WM_COMMAND && LOWORD(wp) == IDCANCEL) {
    DestroyWindow(h);
    return TRUE;
  }
  return FALSE;
}

TEST_F(GuiDesktop, AModelessDialogClosedGivesTheKeysBackToItsOwner) {
  ACCEL entry{FVIRTKEY | FCONTROL, 'O', 40001};
  HACCEL table = CreateAcceleratorTableW(&entry, 1);
  for (DLGPROC proc : {destroying_proc, ending_proc}) {
    SCOPED_TRACE(proc == ending_proc ? "hidden" : "destroyed");
    commands.clear();
    HWND dialog = CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(200), main, proc, 0);
    ASSERT_NE(dialog, nullptr);
    ShowWindow(dialog, SW_SHOW);
    EXPECT_EQ(GetActiveWindow(), dialog);
    // A loop as a program's: the dialog's keys, the accelerators, dispatch.
    auto loop_until = [&](const std::function<bool()>& done) {
      for (DWORD start = kit::gui::now(); !done();) {
        if (kit::gui::now() - start > 10000) return false;
        MSG m;
        if (!PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
          usleep(1000);
          continue;
        }
        if (IsWindow(dialog) && IsWindowVisible(dialog) && IsDialogMessageW(dialog, &m)) continue;
        if (!TranslateAcceleratorW(main, table, &m)) DispatchMessageW(&m);
      }
      return true;
    };
    user->key(XK_Escape);
    EXPECT_TRUE(loop_until([&] { return !IsWindow(dialog) || !IsWindowVisible(dialog); }));
    user->chord(XK_Control_L, XK_o);
    EXPECT_TRUE(loop_until([] { return !commands.empty(); })) << "the shortcut reached no window";
    EXPECT_EQ(GetActiveWindow(), main);
    if (IsWindow(dialog)) DestroyWindow(dialog);
  }
  DestroyAcceleratorTable(table);
}

// A selected row is readable whatever text colour the owner asks for; an
// icon's ground (its top-left colour, CLR_DEFAULT) does not show.
TEST_F(GuiDesktop, ListRowsAndIconsAreDrawnReadably) {
  HWND list = CreateWindowExW(0, WC_LISTVIEW, L"", WS_VISIBLE | WS_CHILD | LVS_REPORT | LVS_NOCOLUMNHEADER, 10, 40, 200,
                              80, main, reinterpret_cast<HMENU>(8), nullptr, nullptr);
  HIMAGELIST icons = ImageList_LoadBitmap(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(60), 16, 1, CLR_DEFAULT);
  ASSERT_NE(icons, nullptr);
  ListView_SetImageList(list, icons, LVSIL_SMALL);
  LVCOLUMNW col{};
  col.mask = LVCF_WIDTH;
  col.cx = 190;
  ListView_InsertColumn(list, 0, &col);
  for (int i = 0; i < 2; ++i) {
    LVITEMW it{};
    it.mask = LVIF_TEXT | LVIF_IMAGE;
    it.iItem = i;
    it.pszText = const_cast<LPWSTR>(i ? L"Second playlist" : L"First playlist");
    ListView_InsertItem(list, &it);
  }
  ListView_SetItemState(list, 1, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  user->click(60, 40 + 2);  // the first row is clicked: it is selected
  EXPECT_TRUE(pump_until([&] { return ListView_GetNextItem(list, -1, LVNI_SELECTED) == 0; }));
  kit::gui::pump_until_idle();
  kit::gui::image_t img = kit::gui::window_image(list);
  const uint32_t highlight = (GetSysColor(COLOR_HIGHLIGHTTEXT) & 0xFF) << 16 |
                             (GetSysColor(COLOR_HIGHLIGHTTEXT) & 0xFF00) |
                             (GetSysColor(COLOR_HIGHLIGHTTEXT) >> 16 & 0xFF);
  int magenta = 0, light = 0;
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) {
      uint32_t p = img.pixels[static_cast<size_t>(y) * img.width + x];
      magenta += p == 0xFF00FF;
      light += y < 16 && x > 20 && p == highlight;  // the selected first row's text
    }
  EXPECT_EQ(magenta, 0) << "the icons' ground shows";
  EXPECT_GT(light, 20) << "the selected row's text is not in the highlight's text colour";
  DestroyWindow(list);
  ImageList_Destroy(icons);
}

TEST_F(GuiDesktop, AResizedWindowShowsTheWholeScreenScaled) {
  kit::gui::image_t screen = kit::gui::screen_image();
  XResizeWindow(user->dpy, user->win(), 640, 480);
  XSync(user->dpy, False);
  int w = 0, h = 0;
  std::vector<uint32_t> px;
  // The device screen, twice its size, fills the window.
  auto scaled = [&] {
    kit::gui::pump_until_idle();
    px = user->pixels(&w, &h);
    if (w != 640 || h != 480) return false;
    for (int y = 0; y < screen.height; y += 7)
      for (int x = 0; x < screen.width; x += 7)
        if (px[static_cast<size_t>(2 * y + 1) * 640 + 2 * x + 1] !=
            screen.pixels[static_cast<size_t>(y) * screen.width + x])
          return false;
    return true;
  };
  EXPECT_TRUE(pump_until(scaled));
  // Input maps back: a click on the Nav title at twice its place opens it.
  kit::gui::script_modal([&](HWND) { user->click(2 * (NAV_X + 10), 2 * row_y(1)); });  // "Mute"
  user->click(2 * NAV_X, 2 * BAR_Y);
  ASSERT_TRUE(pump_until([] { return !commands.empty(); }));
  EXPECT_EQ(commands, std::vector<WPARAM>{40024});
  XResizeWindow(user->dpy, user->win(), 320, 240);
  XSync(user->dpy, False);
}

}  // namespace
