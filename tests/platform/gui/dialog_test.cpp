// Dialogs from resource tables, message boxes and the controls' notifications
// on the headless backend.
#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#include "platform/gui/commctrl.h"
#include "platform/gui/gui.h"
#include "platform/gui/resources.h"

namespace {

using kit::gui::res::item_t;

enum { ID_APPLY = 1005, ID_COMBO = 1132, ID_TRACK = 1140, ID_LIST = 1200, ID_EDIT = 1300 };

const kit::gui::res::module_t
    resources =
        {
            .dialogs =
                {{.id = 305,
                  .caption = L"Program Selection",
                  .style = WS_POPUP | WS_CAPTION | WS_VISIBLE | DS_CENTER,
                  .x = 0,
                  .y = 0,
                  .cx = 160,
                  .cy = 120,
                  .items =
                      {
                          item_t{L"BUTTON", L"OK", IDOK, WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 4, 100, 40, 14},
                          item_t{L"BUTTON", L"Cancel", IDCANCEL, WS_VISIBLE | WS_TABSTOP, 48, 100, 40, 14},
                          item_t{L"BUTTON", L"Apply", ID_APPLY, WS_VISIBLE | WS_TABSTOP, 92, 100, 40, 14},
                          item_t{L"COMBOBOX", L"", ID_COMBO, WS_VISIBLE | WS_TABSTOP | CBS_DROPDOWNLIST, 4, 4, 100, 12},
                          item_t{L"msctls_trackbar32", L"", ID_TRACK, WS_VISIBLE | WS_TABSTOP, 4, 20, 120, 16},
                          item_t{
                              L"SysListView32", L"", ID_LIST, WS_VISIBLE | WS_TABSTOP | LVS_REPORT | LVS_EDITLABELS, 4,
                              40, 150, 56},
                      }},
                 // A small box with marked letters: a label before an edit
                 // box, a button, a check box and an ampersand shown as such.
                 {.id = 306,
                  .caption = L"Location",
                  .style = WS_POPUP | WS_CAPTION | WS_VISIBLE,
                  .x = 10,
                  .y = 10,
                  .cx = 140,
                  .cy = 80,
                  .items =
                      {
                          item_t{L"STATIC", L"&Name:", 1400, WS_VISIBLE, 4, 4, 40, 10},
                          item_t{L"EDIT", L"", ID_EDIT, WS_VISIBLE | WS_TABSTOP, 48, 4, 80, 12},
                          item_t{L"BUTTON", L"&Browse…", ID_APPLY, WS_VISIBLE | WS_TABSTOP, 4, 20, 50, 14},
                          item_t{L"BUTTON", L"&Loop", 1401, WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, 4, 38, 50, 12},
                          item_t{L"BUTTON", L"Q&&A", 1402, WS_VISIBLE | WS_TABSTOP, 60, 38, 40, 14},
                          item_t{L"BUTTON", L"OK", IDOK, WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 4, 60, 40, 14},
                          item_t{L"BUTTON", L"Cancel", IDCANCEL, WS_VISIBLE | WS_TABSTOP, 48, 60, 40, 14},
                      }}},
};

struct event_t {
  UINT message;
  int id;
  UINT code;   // WM_COMMAND notification, WM_NOTIFY code or scroll code
  LONG value;  // the scroll position, the item of a list-view notification
};
std::vector<event_t> events;
LRESULT customDrawAnswer = CDRF_DODEFAULT;
HFONT firstRowFont = nullptr;   // the parent's font for the first row, when set
std::vector<HGDIOBJ> rowFonts;  // the font each row's item notification found in the DC
HWND editorAtBegin = nullptr;   // LVM_GETEDITCONTROL during LVN_BEGINLABELEDIT

INT_PTR CALLBACK dlg_proc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  switch (m) {
    case WM_INITDIALOG: return TRUE;
    case WM_COMMAND:
      events.push_back({m, LOWORD(wp), HIWORD(wp), 0});
      if (LOWORD(wp) == IDOK || LOWORD(wp) == IDCANCEL || LOWORD(wp) == ID_APPLY) EndDialog(h, LOWORD(wp));
      return TRUE;
    case WM_HSCROLL:
      events.push_back({m, GetDlgCtrlID(reinterpret_cast<HWND>(lp)), LOWORD(wp), static_cast<SHORT>(HIWORD(wp))});
      return TRUE;
    case WM_NOTIFY: {
      auto* hdr = reinterpret_cast<NMHDR*>(lp);
      if (hdr->code == NM_CUSTOMDRAW) {
        auto* cd = reinterpret_cast<NMLVCUSTOMDRAW*>(lp);
        LRESULT r = CDRF_DODEFAULT;
        if (cd->nmcd.dwDrawStage == CDDS_PREPAINT) r = customDrawAnswer;
        if (cd->nmcd.dwDrawStage == CDDS_ITEMPREPAINT && cd->nmcd.dwItemSpec == 1) cd->clrText = RGB(255, 0, 0);
        if (cd->nmcd.dwDrawStage == CDDS_ITEMPREPAINT) {
          rowFonts.push_back(GetCurrentObject(cd->nmcd.hdc, OBJ_FONT));
          if (firstRowFont && cd->nmcd.dwItemSpec == 0) {
            SelectObject(cd->nmcd.hdc, firstRowFont);
            r = CDRF_NEWFONT;
          }
        }
        SetWindowLongPtrW(h, DWL_MSGRESULT, r);
        return TRUE;
      }
      LONG item = -1;
      if (hdr->code == LVN_ITEMCHANGED || hdr->code == LVN_ITEMCHANGING || hdr->code == NM_CLICK)
        item = reinterpret_cast<NMLISTVIEW*>(lp)->iItem;
      events.push_back({m, static_cast<int>(hdr->idFrom), hdr->code, item});
      if (hdr->code == LVN_BEGINLABELEDITW)
        editorAtBegin = reinterpret_cast<HWND>(SendMessageW(hdr->hwndFrom, LVM_GETEDITCONTROL, 0, 0));
      if (hdr->code == LVN_ENDLABELEDITW) {
        auto* di = reinterpret_cast<NMLVDISPINFOW*>(lp);
        SetWindowLongPtrW(h, DWL_MSGRESULT, di->item.pszText && di->item.pszText[0] ? TRUE : FALSE);
      }
      return TRUE;
    }
  }
  return FALSE;
}

std::vector<UINT> codes(UINT message, int id) {
  std::vector<UINT> out;
  for (auto& e : events)
    if (e.message == message && e.id == id) out.push_back(e.code);
  return out;
}

class GuiDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kit::gui::use_backend(kit::gui::backend_t::headless));
    kit::gui::res::register_module(GetModuleHandleW(nullptr), &resources);
    events.clear();
    customDrawAnswer = CDRF_DODEFAULT;
  }
  void TearDown() override {
    kit::gui::reset();
    kit::gui::res::unregister_module(GetModuleHandleW(nullptr));
  }
  // A modeless copy of dialog 305 to drive its controls.
  HWND open() {
    HWND d = CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(305), nullptr, dlg_proc, 0);
    kit::gui::pump_until_idle();
    events.clear();
    return d;
  }
};

TEST_F(GuiDialog, ModalDialogReturnsTheScriptedButton) {
  HWND seen = nullptr;
  kit::gui::script_modal([&](HWND d) {
    seen = d;
    HWND apply = kit::gui::find_control(d, ID_APPLY);
    ASSERT_NE(apply, nullptr);
    kit::gui::click(apply, 3, 3);
  });
  INT_PTR r = DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(305), nullptr, dlg_proc, 0);
  EXPECT_EQ(r, ID_APPLY);
  EXPECT_FALSE(IsWindow(seen));  // the dialog is gone once it returned
  EXPECT_EQ(codes(WM_COMMAND, ID_APPLY), std::vector<UINT>{BN_CLICKED});
  // Unscripted, a headless modal dialog is cancelled rather than hanging.
  EXPECT_EQ(DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(305), nullptr, dlg_proc, 0), IDCANCEL);
  // An unknown template fails.
  EXPECT_EQ(DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(999), nullptr, dlg_proc, 0), -1);
}

TEST_F(GuiDialog, EnterAndEscapeGoToTheDefaultAndCancelButtons) {
  kit::gui::script_modal([](HWND) { kit::gui::key(VK_RETURN); });
  EXPECT_EQ(DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(305), nullptr, dlg_proc, 0), IDOK);
  kit::gui::script_modal([](HWND) { kit::gui::key(VK_ESCAPE); });
  EXPECT_EQ(DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(305), nullptr, dlg_proc, 0), IDCANCEL);
}

TEST_F(GuiDialog, MessageBoxesAreRecordedAndAnswered) {
  kit::gui::script_message_box(IDNO);
  EXPECT_EQ(MessageBoxW(nullptr, L"Delete the playlist?", L"Kestova", MB_YESNO | MB_ICONWARNING), IDNO);
  EXPECT_EQ(MessageBoxW(nullptr, L"Cannot open", L"Error", MB_OK | MB_ICONERROR | MB_SETFOREGROUND), IDOK);
  EXPECT_EQ(MessageBoxW(nullptr, L"Again?", nullptr, MB_YESNOCANCEL), IDYES);  // the first button
  auto boxes = kit::gui::message_boxes();
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[0].text, L"Delete the playlist?");
  EXPECT_EQ(boxes[0].caption, L"Kestova");
  EXPECT_EQ(boxes[0].flags, static_cast<UINT>(MB_YESNO | MB_ICONWARNING));
  EXPECT_EQ(boxes[1].flags, static_cast<UINT>(MB_OK | MB_ICONERROR | MB_SETFOREGROUND));
  EXPECT_EQ(boxes[2].caption, L"Error");  // no caption: the platform's default
}

TEST_F(GuiDialog, ComboBoxSelectionNotifies) {
  HWND d = open();
  HWND combo = GetDlgItem(d, ID_COMBO);
  for (const wchar_t* t : {L"60hz ", L"125hz", L"250hz"})
    SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(t));
  SendMessageW(combo, CB_SETCURSEL, 0, 0);  // by the program: no notification
  kit::gui::pump_until_idle();
  EXPECT_TRUE(events.empty());
  kit::gui::click(combo, 5, 5);  // opens the list
  HWND list = kit::gui::find_window(L"ComboLBox", nullptr);
  ASSERT_NE(list, nullptr);
  kit::gui::click(list, 10, 2 * 15 + 5);  // the third item
  EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 2);
  EXPECT_EQ(codes(WM_COMMAND, ID_COMBO), (std::vector<UINT>{CBN_DROPDOWN, CBN_SELCHANGE, CBN_SELENDOK, CBN_CLOSEUP}));
  EXPECT_FALSE(IsWindow(list));
  events.clear();
  SetFocus(combo);
  kit::gui::key(VK_UP);
  EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 1);
  EXPECT_EQ(codes(WM_COMMAND, ID_COMBO), std::vector<UINT>{CBN_SELCHANGE});
  wchar_t text[16];
  EXPECT_EQ(SendMessageW(combo, CB_GETLBTEXT, 1, reinterpret_cast<LPARAM>(text)), 5);
  EXPECT_STREQ(text, L"125hz");
  EXPECT_EQ(SendMessageW(combo, CB_GETLBTEXT, 7, reinterpret_cast<LPARAM>(text)), CB_ERR);
  EXPECT_EQ(SendMessageW(combo, CB_SETCURSEL, 9, 0), CB_ERR);
  EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), CB_ERR);
}

TEST_F(GuiDialog, TrackbarMovesTellTheParent) {
  HWND d = open();
  HWND tb = GetDlgItem(d, ID_TRACK);
  SendMessageW(tb, TBM_SETRANGE, TRUE, MAKELPARAM(0, 128));
  SendMessageW(tb, TBM_SETPOS, TRUE, 64);
  EXPECT_EQ(SendMessageW(tb, TBM_GETPOS, 0, 0), 64);
  SendMessageW(tb, TBM_SETPOS, TRUE, 500);  // clamped to the range
  EXPECT_EQ(SendMessageW(tb, TBM_GETPOS, 0, 0), 128);
  RECT c;
  GetClientRect(tb, &c);
  // The channel runs from 6 pixels in to 6 pixels short of the right edge.
  int len = c.right - 12;
  kit::gui::drag(tb, 6, c.bottom / 2, 6 + len / 4, c.bottom / 2, 2);
  EXPECT_EQ(SendMessageW(tb, TBM_GETPOS, 0, 0), 32);
  std::vector<UINT> got = codes(WM_HSCROLL, ID_TRACK);
  ASSERT_GE(got.size(), 3u);
  EXPECT_EQ(got.front(), static_cast<UINT>(TB_THUMBTRACK));
  EXPECT_EQ(got[got.size() - 2], static_cast<UINT>(TB_THUMBPOSITION));
  EXPECT_EQ(got.back(), static_cast<UINT>(TB_ENDTRACK));
  EXPECT_EQ(events[events.size() - 2].value, 32);
  events.clear();
  SetFocus(tb);
  kit::gui::key(VK_RIGHT);
  EXPECT_EQ(SendMessageW(tb, TBM_GETPOS, 0, 0), 33);
  EXPECT_EQ(codes(WM_HSCROLL, ID_TRACK), (std::vector<UINT>{TB_LINEDOWN, TB_ENDTRACK}));
}

// The label editor covers the label where it is drawn: in a list without
// check boxes or images it starts where the item's text starts, so the old
// text does not show beside it.
TEST_F(GuiDialog, TheLabelEditorLiesOverTheLabel) {
  HWND d = open();
  HWND lv = GetDlgItem(d, ID_LIST);
  LVCOLUMNW col{LVCF_WIDTH, 0, 150, nullptr, 0, 0};
  ListView_InsertColumn(lv, 0, &col);
  LVITEMW it{};
  it.mask = LVIF_TEXT;
  it.pszText = const_cast<LPWSTR>(L"Playlist");
  ListView_InsertItem(lv, &it);
  kit::gui::pump_until_idle();
  RECT row{};
  SendMessageW(lv, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&row));
  kit::gui::image_t img = kit::gui::window_image(lv);
  int inkLeft = img.width;
  for (int y = row.top; y < row.bottom && y < img.height; ++y)
    for (int x = 0; x < img.width; ++x)
      if (img.pixels[static_cast<size_t>(y * img.width + x)] == 0x000000) inkLeft = std::min(inkLeft, x);
  HWND ed = ListView_EditLabel(lv, 0);
  ASSERT_NE(ed, nullptr);
  RECT er{};
  GetWindowRect(ed, &er);
  POINT at{er.left, er.top};
  ScreenToClient(lv, &at);
  EXPECT_LE(at.x, inkLeft);
  EXPECT_GE(at.x, inkLeft - 3) << "text at " << inkLeft;
  kit::gui::key(VK_ESCAPE, ed);
  DestroyWindow(d);
}

TEST_F(GuiDialog, ListViewChecksSelectionLabelEditAndCustomDraw) {
  HWND d = open();
  HWND lv = GetDlgItem(d, ID_LIST);
  ListView_SetExtendedListViewStyle(lv, LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT);
  LVCOLUMNW col{LVCF_TEXT | LVCF_WIDTH, 0, 150, const_cast<LPWSTR>(L"Name"), 0, 0};
  ListView_InsertColumn(lv, 0, &col);
  for (int i = 0; i < 3; ++i) {
    std::wstring name = L"clip " + std::to_wstring(i);
    LVITEMW it{};
    it.mask = LVIF_TEXT | LVIF_PARAM;
    it.iItem = i;
    it.pszText = name.data();
    it.lParam = 100 + i;
    EXPECT_EQ(ListView_InsertItem(lv, &it), i);
  }
  kit::gui::pump_until_idle();
  events.clear();
  // The check box of the second row (rows are 16 pixels under a 16-pixel header).
  kit::gui::click(lv, 4, 16 + 16 + 8);
  EXPECT_EQ(ListView_GetCheckState(lv, 1), 1u);
  std::vector<UINT> got = codes(WM_NOTIFY, ID_LIST);
  EXPECT_EQ(got, (std::vector<UINT>{LVN_ITEMCHANGING, LVN_ITEMCHANGED, NM_CLICK}));
  EXPECT_EQ(events[1].value, 1);
  events.clear();
  // A press on the third row's text selects it.
  kit::gui::click(lv, 60, 16 + 32 + 8);
  EXPECT_EQ(ListView_GetNextItem(lv, -1, LVNI_SELECTED), 2);
  EXPECT_EQ(ListView_GetSelectedCount(lv), 1u);
  EXPECT_EQ(codes(WM_NOTIFY, ID_LIST), (std::vector<UINT>{LVN_ITEMCHANGING, LVN_ITEMCHANGED, NM_CLICK}));
  events.clear();
  // Label editing: the label starts selected; End, a character, Enter; the
  // parent accepts a non-empty name.
  HWND ed = ListView_EditLabel(lv, 2);
  ASSERT_NE(ed, nullptr);
  EXPECT_EQ(editorAtBegin, ed);  // the parent can set its text and limit
  kit::gui::key(VK_END, ed);
  kit::gui::type_text(L"!");
  kit::gui::key(VK_RETURN, ed);
  wchar_t text[32];
  ListView_GetItemText(lv, 2, 0, text, 32);
  EXPECT_STREQ(text, L"clip 2!");
  EXPECT_EQ(codes(WM_NOTIFY, ID_LIST), (std::vector<UINT>{LVN_BEGINLABELEDITW, LVN_ENDLABELEDITW}));
  // Escape cancels the edit; the dialog stays.
  ed = ListView_EditLabel(lv, 2);
  ASSERT_NE(ed, nullptr);
  kit::gui::type_text(L"?");
  kit::gui::key(VK_ESCAPE, ed);
  EXPECT_EQ(SendMessageW(lv, LVM_GETEDITCONTROL, 0, 0), 0);
  ListView_GetItemText(lv, 2, 0, text, 32);
  EXPECT_STREQ(text, L"clip 2!");
  EXPECT_TRUE(IsWindow(d));
  events.clear();
  // Custom draw: the parent colours the second item's text red.
  auto red_pixels = [&] {
    kit::gui::image_t img = kit::gui::window_image(lv);
    int n = 0;
    for (uint32_t p : img.pixels) n += p == 0xFF0000;
    return n;
  };
  EXPECT_EQ(red_pixels(), 0);
  customDrawAnswer = CDRF_NOTIFYITEMDRAW;
  InvalidateRect(lv, nullptr, TRUE);
  EXPECT_GT(red_pixels(), 20);
  // A font the parent picks for one row (the current entry in bold) is not
  // left to the rows after it: each starts in the list's own font.
  LOGFONTW bold{};
  bold.lfHeight = 12;
  bold.lfWeight = FW_BOLD;
  HFONT boldFont = CreateFontIndirectW(&bold);
  ASSERT_NE(boldFont, nullptr);
  firstRowFont = boldFont;
  rowFonts.clear();
  InvalidateRect(lv, nullptr, TRUE);
  kit::gui::window_image(lv);
  ASSERT_GE(rowFonts.size(), 3u);  // three rows a paint
  for (size_t i = 0; i < rowFonts.size(); i++) {
    EXPECT_NE(rowFonts[i], boldFont) << i;
    EXPECT_EQ(rowFonts[i], rowFonts[i - i % 3]) << i;
  }
  firstRowFont = nullptr;
  DeleteObject(boldFont);
  // Deleting tells the parent per item.
  events.clear();
  ListView_DeleteAllItems(lv);
  EXPECT_EQ(ListView_GetItemCount(lv), 0);
  EXPECT_EQ(codes(WM_NOTIFY, ID_LIST),
            (std::vector<UINT>{LVN_DELETEALLITEMS, LVN_DELETEITEM, LVN_DELETEITEM, LVN_DELETEITEM}));
}

// A box that records its commands apart from the modal one's.
std::vector<int> modelessCommands;
INT_PTR CALLBACK modeless_proc(HWND h, UINT m, WPARAM wp, LPARAM) {
  if (m == WM_INITDIALOG) return TRUE;
  if (m != WM_COMMAND || LOWORD(wp) == ID_EDIT) return FALSE;  // the edit box's focus notes
  modelessCommands.push_back(LOWORD(wp));
  if (LOWORD(wp) == IDOK || LOWORD(wp) == IDCANCEL) EndDialog(h, LOWORD(wp));
  return TRUE;
}

// A modeless box opened over a modal dialog (Properties from a modal list)
// takes the dialog keys while it is up; once it is closed, by a key or by
// the mouse, the modal dialog under it takes them again without a click.
TEST_F(GuiDialog, AModelessBoxOverAModalDialogTakesTheKeysAndGivesThemBack) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = L"OwnerTest";
  RegisterClassW(&wc);
  HWND owner = CreateWindowExW(0, L"OwnerTest", L"Owner", WS_POPUP | WS_VISIBLE, 0, 0, 200, 200, nullptr, nullptr,
                               nullptr, nullptr);
  ASSERT_NE(owner, nullptr);
  for (bool byMouse : {false, true}) {
    SCOPED_TRACE(byMouse ? "closed by mouse" : "closed by Escape");
    modelessCommands.clear();
    events.clear();
    HWND box = nullptr;
    kit::gui::script_modal([&](HWND modal) {
      box = CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(306), owner, modeless_proc, 0);
      ASSERT_NE(box, nullptr);
      kit::gui::pump_until_idle();
      EXPECT_EQ(GetActiveWindow(), box);
      // Tab moves within the box, not within the modal dialog.
      HWND before = GetFocus();
      ASSERT_TRUE(before && IsChild(box, before));
      kit::gui::key(VK_TAB);
      EXPECT_NE(GetFocus(), before);
      EXPECT_TRUE(IsChild(box, GetFocus()));
      if (byMouse) {
        HWND cancel = GetDlgItem(box, IDCANCEL);
        kit::gui::click(cancel, 3, 3);
      } else {
        kit::gui::key(VK_ESCAPE);
      }
      EXPECT_EQ(modelessCommands, std::vector<int>{IDCANCEL});
      EXPECT_FALSE(IsWindowVisible(box));
      EXPECT_TRUE(codes(WM_COMMAND, IDCANCEL).empty()) << "the modal dialog took the box's Escape";
      // The modal dialog has the keyboard back: Escape closes it.
      EXPECT_EQ(GetActiveWindow(), modal);
      EXPECT_TRUE(GetFocus() && IsChild(modal, GetFocus()));
      kit::gui::key(VK_ESCAPE);
    });
    EXPECT_EQ(DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(305), owner, dlg_proc, 0), IDCANCEL);
    EXPECT_EQ(codes(WM_COMMAND, IDCANCEL).size(), 1u);
    if (box) DestroyWindow(box);
  }
  DestroyWindow(owner);
}

// A box disables the dialog under it (its owner), not each control: while
// the dialog is disabled none of its controls takes a click or a key.
TEST_F(GuiDialog, ADisabledDialogsControlsTakeNoInput) {
  HWND d = open();
  ASSERT_NE(d, nullptr);
  HWND apply = GetDlgItem(d, ID_APPLY);
  ASSERT_TRUE(IsWindowEnabled(apply));
  EnableWindow(d, FALSE);
  kit::gui::click(apply, 3, 3);
  kit::gui::key(VK_SPACE, apply);
  kit::gui::key(VK_RETURN, apply);
  EXPECT_TRUE(codes(WM_COMMAND, ID_APPLY).empty());
  EXPECT_TRUE(codes(WM_COMMAND, IDOK).empty());
  // Enabled again, the same click presses the button.
  EnableWindow(d, TRUE);
  kit::gui::click(apply, 3, 3);
  EXPECT_EQ(codes(WM_COMMAND, ID_APPLY).size(), 1u);
  DestroyWindow(d);
}

// Alt and a marked letter, as in menus: a button is pressed, a check box
// toggled, a label gives the focus to its field; "&&" marks nothing.
TEST_F(GuiDialog, AltAndAMarkedLetterPressesItsControl) {
  modelessCommands.clear();
  HWND d = CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(306), nullptr, modeless_proc, 0);
  ASSERT_NE(d, nullptr);
  kit::gui::pump_until_idle();
  auto alt = [&](wchar_t c) {
    PostMessageW(GetFocus() ? GetFocus() : d, WM_SYSCHAR, c, 0x20000001);
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE))
      if (!IsDialogMessageW(d, &m)) DispatchMessageW(&m);
    kit::gui::pump_until_idle();
  };
  SetFocus(GetDlgItem(d, IDOK));
  alt(L'b');
  EXPECT_EQ(modelessCommands, std::vector<int>{ID_APPLY});
  alt(L'L');
  EXPECT_EQ(IsDlgButtonChecked(d, 1401), 1u);
  EXPECT_EQ(GetFocus(), GetDlgItem(d, 1401));
  alt(L'n');
  EXPECT_EQ(GetFocus(), GetDlgItem(d, ID_EDIT));
  modelessCommands.clear();
  alt(L'a');
  EXPECT_TRUE(modelessCommands.empty());
  DestroyWindow(d);
}

}  // namespace
