// Menus with owner-drawn items, the command bar and property sheets on the
// headless backend.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/gui/commctrl.h"
#include "platform/gui/gui.h"
#include "platform/gui/resources.h"

namespace {

using kit::gui::res::item_t;
using kit::gui::res::menu_item_t;

// Drives menus, the command bar and property sheets by simulated clicks and keys, then checks
// which messages reach the main window. The fixture registers these resources and creates a window
// whose procedure appends what it receives to `got` and counts owner-draw requests; the tests
// compare that log with the order of their actions. A script for a modal popup or sheet has to be
// queued before the call that opens it, because that call does not return until the popup closes.
// Menu choices are compared after the message queue has been pumped. Property sheet pages log to
// `pageEvents` instead, which the sheet tests clear themselves.
kit::gui::res::module_t resources = {
    .dialogs = {{.id = 40066,
                 .caption = L"Audio EQ",
                 .style = WS_CHILD,
                 .x = 0,
                 .y = 0,
                 .cx = 120,
                 .cy = 80,
                 .items = {item_t{L"BUTTON", L"Loud", 1161, WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, 4, 4, 60, 10}}},
                {.id = 40067,
                 .caption = L"Video",
                 .style = WS_CHILD,
                 .x = 0,
                 .y = 0,
                 .cx = 100,
                 .cy = 60,
                 .items = {item_t{L"BUTTON", L"Video Off", 1020, WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, 4, 4, 60,
                                  10}}}},
    .menus = {{103,
               {menu_item_t{L"&File",
                            0,
                            MF_POPUP,
                            {{L"&Open...\tCtrl+O", 40001},
                             {L"&Close\tCtrl+C", 40002, MF_GRAYED},
                             {nullptr, 0},
                             {L"Favorites", 0, MF_POPUP, {{L"Add to Favorites", 40004}}},
                             {L"E&xit", 40007}}},
                menu_item_t{L"&Nav", 0, MF_POPUP, {{L"Play\tEnter", 40021}, {L"Mute\tCtrl+M", 40024}}}}}},
    .bitmaps = {{56, 16, 16, std::vector<uint32_t>(256, 0x00FF00)}},
};

// Serves as item data for an owner-drawn menu entry. The tests compare its address and do not read
// its fields back.
struct record_t {
  int kind;
  wchar_t title[50];
};

// The second value depends on the message: the command id for WM_COMMAND, 0 for WM_CLOSE and the
// notification code for WM_NOTIFY.
std::vector<std::pair<UINT, WPARAM>> got;  // messages to the main window
int measured = 0, drawn = 0;
ULONG_PTR drawnData = 0;

LRESULT CALLBACK main_proc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  switch (m) {
    // LOWORD keeps the id and drops the notification code in the high word, so menu and button
    // commands compare alike.
    case WM_COMMAND: got.emplace_back(m, LOWORD(wp)); return 0;
    // Returning here keeps WM_CLOSE from DefWindowProcW, which would destroy the window while a
    // test still uses it.
    case WM_CLOSE: got.emplace_back(m, 0); return 0;
    case WM_NOTIFY: got.emplace_back(m, reinterpret_cast<NMHDR*>(lp)->code); return 0;
    case WM_MEASUREITEM: {
      auto* mi = reinterpret_cast<MEASUREITEMSTRUCT*>(lp);
      // The row height matters to the tests: a click meant for an owner-drawn row is aimed using
      // these 20 pixels.
      mi->itemHeight = 20;
      mi->itemWidth = 100;
      ++measured;
      return TRUE;
    }
    case WM_DRAWITEM: {
      auto* di = reinterpret_cast<DRAWITEMSTRUCT*>(lp);
      ++drawn;
      // Keeps the pointer given when the item was inserted, so a test can tell that the right
      // record came back.
      drawnData = di->itemData;
      return TRUE;
    }
  }
  return DefWindowProcW(h, m, wp, lp);
}

class GuiMenus : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kit::gui::use_backend(kit::gui::backend_t::headless));
    kit::gui::res::register_module(GetModuleHandleW(nullptr), &resources);
    WNDCLASSW wc{};
    wc.lpfnWndProc = main_proc;
    wc.lpszClassName = L"MPContainerWindow";
    RegisterClassW(&wc);
    main = CreateWindowExW(0, L"MPContainerWindow", L"Kestova", WS_VISIBLE | WS_CAPTION, 0, 0, 240, 200, nullptr,
                           nullptr, GetModuleHandleW(nullptr), nullptr);
    // Cleared after the window is created, so nothing logged during creation or by an earlier test
    // counts.
    got.clear();
    measured = drawn = 0;
  }
  void TearDown() override {
    kit::gui::reset();
    kit::gui::res::unregister_module(GetModuleHandleW(nullptr));
  }
  HWND main = nullptr;
};

TEST_F(GuiMenus, CommandBarMenuWithOwnerDrawnItems) {
  HWND bar = CommandBar_Create(GetModuleHandleW(nullptr), main, 1);
  ASSERT_NE(bar, nullptr);
  ASSERT_TRUE(CommandBar_InsertMenubar(bar, GetModuleHandleW(nullptr), 103, 0));
  EXPECT_EQ(CommandBar_Height(bar), 26);
  HMENU menu = CommandBar_GetMenu(bar, 0);
  HMENU file = GetSubMenu(menu, 0);
  ASSERT_NE(file, nullptr);
  // The separator, written as a null text with id 0, counts as an item: Open, Close, separator,
  // Favorites, Exit.
  EXPECT_EQ(GetMenuItemCount(file), 5);
  // States by command reach into submenus.
  EXPECT_EQ(GetMenuState(menu, 40002, MF_BYCOMMAND) & MF_GRAYED, static_cast<UINT>(MF_GRAYED));
  // The template grays this command. It has to be enabled here for the click further down to
  // produce a WM_COMMAND.
  EnableMenuItem(menu, 40002, MF_BYCOMMAND | MF_ENABLED);
  CheckMenuItem(menu, 40024, MF_BYCOMMAND | MF_CHECKED);
  EXPECT_EQ(GetMenuState(menu, 40024, MF_BYCOMMAND) & MF_CHECKED, static_cast<UINT>(MF_CHECKED));
  // Position 3 includes the separator at position 2.
  HMENU favorites = GetSubMenu(file, 3);
  ASSERT_NE(favorites, nullptr);
  // Static because the menu is given only a pointer to the record, which must stay valid whenever
  // the item is drawn.
  static record_t rec{1, L"two.ts"};
  // With MF_OWNERDRAW the last argument is item data and not a string. Position 1 puts the entry
  // after "Add to Favorites".
  ASSERT_TRUE(InsertMenuW(favorites, 1, MF_BYPOSITION | MF_OWNERDRAW, 30000, reinterpret_cast<LPCWSTR>(&rec)));
  EXPECT_EQ(GetMenuItemID(favorites, 1), 30000u);

  // Open "&File" and choose "&Close" (now enabled): the second row.
  kit::gui::script_modal([](HWND popup) { kit::gui::click(popup, 20, 1 + 16 + 8); });
  // Opens the popup, inside which the script queued above makes its choice.
  kit::gui::click(bar, 6, 10);
  kit::gui::pump_until_idle();
  EXPECT_EQ(got, (std::vector<std::pair<UINT, WPARAM>>{{WM_COMMAND, 40002}}));

  // An owner-drawn item is measured and drawn by the owner.
  got.clear();
  // The y value is a 1 pixel border, one text row of 16 and half of the 20 pixel row that
  // main_proc asked for: 27, the middle of the span 17 to 37.
  kit::gui::script_modal([](HWND popup) { kit::gui::click(popup, 20, 1 + 16 + 10); });
  EXPECT_TRUE(TrackPopupMenuEx(favorites, TPM_LEFTALIGN, 10, 10, main, nullptr));
  kit::gui::pump_until_idle();
  EXPECT_EQ(measured, 1);
  // A lower bound, since the item may be painted again, for instance when its highlight changes.
  EXPECT_GE(drawn, 1);
  EXPECT_EQ(drawnData, reinterpret_cast<ULONG_PTR>(&rec));
  EXPECT_EQ(got, (std::vector<std::pair<UINT, WPARAM>>{{WM_COMMAND, 30000}}));
  // Dismissed (no script): no command; with TPM_RETURNCMD the choice is the result.
  got.clear();
  EXPECT_EQ(TrackPopupMenuEx(favorites, TPM_RETURNCMD, 10, 10, main, nullptr), 0);
  // From a popup with nothing selected, Down moves to the first row and Return chooses it, which
  // gives 40004 and not the owner-drawn 30000.
  kit::gui::script_modal([](HWND popup) { kit::gui::key(VK_DOWN, popup), kit::gui::key(VK_RETURN, popup); });
  EXPECT_EQ(TrackPopupMenuEx(favorites, TPM_RETURNCMD, 10, 10, main, nullptr), 40004);
  // Pumping first makes the empty log meaningful: a WM_COMMAND posted despite TPM_RETURNCMD would
  // show up here.
  kit::gui::pump_until_idle();
  EXPECT_TRUE(got.empty());
  EXPECT_TRUE(DeleteMenu(favorites, 30000, MF_BYCOMMAND));
  EXPECT_EQ(GetMenuItemCount(favorites), 1);
}

TEST_F(GuiMenus, CommandBarButtonsAndCloseBox) {
  HWND bar = CommandBar_Create(GetModuleHandleW(nullptr), main, 1);
  // The result is the index of the first image added. The buttons below use that 0 as their image
  // index.
  EXPECT_EQ(CommandBar_AddBitmap(bar, GetModuleHandleW(nullptr), 56, 1, 16, 16), 0);
  TBBUTTON buttons[3] = {};
  buttons[0].fsStyle = TBSTYLE_SEP;
  buttons[1] = TBBUTTON{0, 40100, TBSTATE_ENABLED, TBSTYLE_AUTOSIZE, {0, 0}, 0, reinterpret_cast<INT_PTR>(L"Web")};
  // A drop-down button reports a press by a TBN_DROPDOWN notification, where the plain button
  // sends WM_COMMAND.
  buttons[2] = TBBUTTON{0, 91, TBSTATE_ENABLED, TBSTYLE_DROPDOWN, {0, 0}, 0, 0};
  ASSERT_TRUE(CommandBar_AddButtons(bar, 3, buttons));
  // No flags are passed, yet the close box is still expected at the right end, where the last
  // click goes.
  ASSERT_TRUE(CommandBar_AddAdornments(bar, 0, 0));
  SendMessageW(bar, TB_AUTOSIZE, 0, 0);
  RECT web, drop;
  // TB_GETRECT looks the button up by command id, so the leading separator does not shift
  // anything.
  ASSERT_TRUE(SendMessageW(bar, TB_GETRECT, 40100, reinterpret_cast<LPARAM>(&web)));
  ASSERT_TRUE(SendMessageW(bar, TB_GETRECT, 91, reinterpret_cast<LPARAM>(&drop)));
  kit::gui::click(bar, web.left + 3, 10);
  kit::gui::click(bar, drop.left + 3, 10);
  SendMessageW(bar, TB_ENABLEBUTTON, 40100, FALSE);
  kit::gui::click(bar, web.left + 3, 10);  // disabled: nothing
  RECT c;
  GetClientRect(bar, &c);
  kit::gui::click(bar, c.right - 8, 10);  // the close box
  // Three entries for four clicks: the click on the disabled button leaves no trace between the
  // drop-down and the close.
  EXPECT_EQ(got, (std::vector<std::pair<UINT, WPARAM>>{{WM_COMMAND, 40100}, {WM_NOTIFY, TBN_DROPDOWN}, {WM_CLOSE, 0}}));
  kit::gui::image_t img = kit::gui::window_image(bar);
  // 0x00FF00 is the pixel value that fills bitmap 56 in the resources.
  EXPECT_NE(std::count(img.pixels.begin(), img.pixels.end(), 0x00FF00u), 0);  // the button's image is drawn
}

TEST_F(GuiMenus, CommandBarButtonInfo) {
  HWND bar = CommandBar_Create(GetModuleHandleW(nullptr), main, 1);
  TBBUTTON button{
      0, 91, TBSTATE_ENABLED, TBSTYLE_DROPDOWN | TBSTYLE_AUTOSIZE, {0, 0}, 0, reinterpret_cast<INT_PTR>(L"A")};
  ASSERT_TRUE(CommandBar_AddButtons(bar, 1, &button));
  RECT before, after;
  ASSERT_TRUE(SendMessageW(bar, TB_GETRECT, 91, reinterpret_cast<LPARAM>(&before)));
  // The mask limits the change to text and image. The zeros in the id, state and style fields are
  // therefore ignored and do not disable the button.
  TBBUTTONINFOW info{sizeof info, TBIF_TEXT | TBIF_IMAGE, 0, 1, 0, 0, 0, 0, const_cast<LPWSTR>(L"Local Content"), 0};
  EXPECT_TRUE(SendMessageW(bar, TB_SETBUTTONINFO, 91, reinterpret_cast<LPARAM>(&info)));
  EXPECT_FALSE(SendMessageW(bar, TB_SETBUTTONINFO, 92, reinterpret_cast<LPARAM>(&info)));  // no such button
  ASSERT_TRUE(SendMessageW(bar, TB_GETRECT, 91, reinterpret_cast<LPARAM>(&after)));
  EXPECT_GT(after.right - after.left, before.right - before.left);  // sized to the longer text
  // Room for five characters and the terminator, so "Local Content" has to come back as "Local".
  wchar_t text[6] = {};
  // The image starts as -1, so the 1 checked below can only come from the call.
  TBBUTTONINFOW read{sizeof read, TBIF_TEXT | TBIF_IMAGE, 0, -1, 0, 0, 0, 0, text, 6};
  // The result is the button's index, with -1 for failure, so 0 means the first button was found.
  EXPECT_EQ(SendMessageW(bar, TB_GETBUTTONINFOW, 91, reinterpret_cast<LPARAM>(&read)), 0);
  EXPECT_STREQ(text, L"Local");  // cut to the buffer
  EXPECT_EQ(read.iImage, 1);
}

// Property sheet pages record their notifications; the Audio EQ page closes
// the sheet on PSN_APPLY and PSN_RESET, as the player's pages do.
std::vector<std::pair<int, UINT>> pageEvents;

// Logs each notification before acting on it, so the PSN_APPLY that destroys the sheet is still
// recorded. The page's parent is the sheet itself.
INT_PTR CALLBACK eq_page(HWND h, UINT m, WPARAM, LPARAM lp) {
  if (m == WM_INITDIALOG) return TRUE;
  if (m == WM_NOTIFY) {
    UINT code = reinterpret_cast<NMHDR*>(lp)->code;
    pageEvents.emplace_back(40066, code);
    if (code == PSN_APPLY || code == PSN_RESET) DestroyWindow(GetParent(h));
    return TRUE;
  }
  return FALSE;
}

// Records notifications but never closes the sheet, so with this page alone the property sheet
// code decides when to end.
INT_PTR CALLBACK video_page(HWND, UINT m, WPARAM, LPARAM lp) {
  if (m == WM_NOTIFY) {
    pageEvents.emplace_back(40067, reinterpret_cast<NMHDR*>(lp)->code);
    return TRUE;
  }
  return m == WM_INITDIALOG;
}

// Answers the sheet's setup calls. On PSCB_INITIALIZED it adds a style bit to the tab control,
// which the test reads back to show that the callback ran with the control already created.
int sheet_callback(HWND sheet, UINT m, LPARAM lp) {
  if (m == PSCB_INITIALIZED) {
    HWND tab = GetDlgItem(sheet, 12320);
    // Reads the style and ORs the bit in, so the tab control keeps its other style bits.
    SetWindowLongW(tab, GWL_STYLE, GetWindowLongW(tab, GWL_STYLE) | 2);
  }
  if (m == PSCB_GETVERSION) return 526;
  if (m == PSCB_GETTITLE) {
    // For this message `lp` is a buffer to be filled with the title, and the 1 returned reports
    // that it was.
    wcscpy(reinterpret_cast<wchar_t*>(lp), L"Audio/Video Settings");
    return 1;
  }
  return 0;
}

TEST_F(GuiMenus, ModelessPropertySheet) {
  PROPSHEETPAGEW pages[2] = {};
  for (auto& p : pages) {
    p.dwSize = sizeof p;
    p.hInstance = GetModuleHandleW(nullptr);
  }
  pages[0].pszTemplate = MAKEINTRESOURCEW(40066);
  pages[0].pfnDlgProc = eq_page;
  pages[1].pszTemplate = MAKEINTRESOURCEW(40067);
  pages[1].pfnDlgProc = video_page;
  // PSH_MODELESS makes PropertySheetW return at once with the sheet's window handle, where a modal
  // sheet returns a result code. The two pages start at index 0.
  PROPSHEETHEADERW hdr{sizeof hdr, PSH_PROPSHEETPAGE | PSH_USECALLBACK | PSH_MODELESS,
                       main,       GetModuleHandleW(nullptr),
                       nullptr,    L"Audio/Video Settings",
                       2,          0,
                       pages,      sheet_callback};
  pageEvents.clear();
  HWND sheet = reinterpret_cast<HWND>(PropertySheetW(&hdr));
  ASSERT_TRUE(IsWindow(sheet));
  wchar_t title[64];
  GetWindowTextW(sheet, title, 64);
  EXPECT_STREQ(title, L"Audio/Video Settings");
  EXPECT_NE(GetWindowLongW(GetDlgItem(sheet, 12320), GWL_STYLE) & 2, 0);
  HWND page0 = PropSheet_GetCurrentPageHwnd(sheet);
  ASSERT_NE(page0, nullptr);
  // Control 1161 is the check box of template 40066, which shows that the first page was built
  // from its own template.
  EXPECT_NE(GetDlgItem(page0, 1161), nullptr);
  // To the second page and back.
  PropSheet_SetCurSel(sheet, nullptr, 1);
  HWND page1 = PropSheet_GetCurrentPageHwnd(sheet);
  ASSERT_NE(page1, page0);
  // Makes the first page current again, so it is the one asked to give up focus when OK arrives.
  PropSheet_SetCurSel(sheet, nullptr, 0);
  // The owner's loop offers messages to the sheet.
  MSG msg{page0, WM_KEYDOWN, VK_TAB, 0, 0, {0, 0}};
  EXPECT_TRUE(PropSheet_IsDialogMessage(sheet, &msg));
  // OK: the page shown is asked, then every page made applies; the first
  // page destroys the sheet on its PSN_APPLY.
  SendMessageW(sheet, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  kit::gui::pump_until_idle();
  EXPECT_FALSE(IsWindow(sheet));
  // Moving to page two and back gives the KILLACTIVE and SETACTIVE pairs. The list ends with the
  // first page's PSN_APPLY: that page destroys the sheet, so the second page gets none although it
  // was created.
  std::vector<std::pair<int, UINT>> want = {{40066, PSN_SETACTIVE},  {40066, PSN_KILLACTIVE}, {40067, PSN_SETACTIVE},
                                            {40067, PSN_KILLACTIVE}, {40066, PSN_SETACTIVE},  {40066, PSN_KILLACTIVE},
                                            {40066, PSN_APPLY}};
  EXPECT_EQ(pageEvents, want);
}

TEST_F(GuiMenus, ModalPropertySheetCancel) {
  PROPSHEETPAGEW page{};
  page.dwSize = sizeof page;
  page.hInstance = GetModuleHandleW(nullptr);
  page.pszTemplate = MAKEINTRESOURCEW(40067);
  page.pfnDlgProc = video_page;
  // Without PSH_MODELESS the call runs its own loop until the sheet closes. The header points at
  // `page`, so a later change to `page` affects the next call.
  PROPSHEETHEADERW hdr{sizeof hdr, PSH_PROPSHEETPAGE, main, GetModuleHandleW(nullptr), nullptr, L"Video", 1, 0, &page,
                       nullptr};
  pageEvents.clear();
  kit::gui::script_modal([](HWND sheet) { kit::gui::click(kit::gui::find_control(sheet, IDCANCEL), 3, 3); });
  EXPECT_EQ(PropertySheetW(&hdr), 0);
  // Cancel sends PSN_RESET without a PSN_KILLACTIVE before it, unlike the OK path of the modeless
  // sheet.
  EXPECT_EQ(pageEvents, (std::vector<std::pair<int, UINT>>{{40067, PSN_SETACTIVE}, {40067, PSN_RESET}}));
  kit::gui::script_modal([](HWND sheet) { kit::gui::click(kit::gui::find_control(sheet, IDOK), 3, 3); });
  // A modal sheet returns 1 when closed by OK and 0 when cancelled.
  EXPECT_EQ(PropertySheetW(&hdr), 1);
  // A page template that does not exist fails the sheet.
  page.pszTemplate = MAKEINTRESOURCEW(1);
  // No script is queued, because the failure comes before there is a sheet to act on.
  EXPECT_EQ(PropertySheetW(&hdr), -1);
}

}  // namespace
