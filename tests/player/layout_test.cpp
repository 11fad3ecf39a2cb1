// Every dialog of the player, laid out by the window system from its
// template: controls lie inside the dialog and do not cover each other, the
// texts fit their controls, a combo box is one text line high and drops its
// list right below itself.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/gui/commctrl.h"
#include "platform/gui/gui.h"
#include "platform/gui/wingdi.h"
#include "player/dialog_ids.h"
#include "player/resources.h"
#include "testhost.h"

namespace {

INT_PTR CALLBACK plain_proc(HWND, UINT m, WPARAM, LPARAM) { return m == WM_INITDIALOG; }

struct control_t {
  HWND h;
  std::wstring cls, text;
  DWORD style;
  RECT r;  // in the dialog's client coordinates
};

std::vector<control_t> controls_of(HWND dlg) {
  std::vector<control_t> out;
  for (HWND c = GetWindow(dlg, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    control_t k{c, {}, {}, static_cast<DWORD>(GetWindowLongW(c, GWL_STYLE)), {}};
    wchar_t buf[512] = {};
    GetClassNameW(c, buf, 512);
    k.cls = buf;
    GetWindowTextW(c, buf, 512);
    k.text = buf;
    GetWindowRect(c, &k.r);
    MapWindowPoints(nullptr, dlg, reinterpret_cast<POINT*>(&k.r), 2);
    if (k.style & WS_VISIBLE) out.push_back(k);
  }
  return out;
}

bool is(const control_t& c, const wchar_t* cls) { return _wcsicmp(c.cls.c_str(), cls) == 0; }
bool group_box(const control_t& c) { return is(c, L"BUTTON") && (c.style & BS_TYPEMASK) == BS_GROUPBOX; }

// The text as drawn: without the prefix marks.
std::wstring shown(const std::wstring& t) {
  std::wstring s;
  for (size_t i = 0; i < t.size(); ++i)
    if (t[i] != L'&' || (i + 1 < t.size() && t[i + 1] == L'&')) s += t[i];
  return s;
}

int text_width(HWND h, const std::wstring& t) {
  HDC dc = GetDC(h);
  SIZE size{};
  GetTextExtentPoint32W(dc, t.c_str(), static_cast<int>(t.size()), &size);
  ReleaseDC(h, dc);
  return size.cx;
}

// Room a control leaves for its text.
int text_room(const control_t& c) {
  int w = c.r.right - c.r.left;
  if (!is(c, L"BUTTON")) return w;
  switch (c.style & BS_TYPEMASK) {
    case BS_GROUPBOX: return w - 8;
    case BS_CHECKBOX:
    case BS_AUTOCHECKBOX:
    case BS_RADIOBUTTON:
    case BS_AUTORADIOBUTTON: return w - 15;  // the box and its gap
  }
  return w - 4;
}

class LayoutTest : public kit_test::HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    kit::gui::use_backend(kit::gui::backend_t::headless);
    instance = GetModuleHandleW(nullptr);
    kestova::register_resources(instance);
  }
  void TearDown() override {
    kit::gui::reset();
    kit::gui::res::unregister_module(instance);
    HostTest::TearDown();
  }
  HINSTANCE instance = nullptr;
};

TEST_F(LayoutTest, ControlsFitTheirDialogsAndTheirTexts) {
  for (const auto& t : kestova::dialog_resources()) {
    SCOPED_TRACE(testing::Message() << "dialog " << t.id << " \""
                                    << std::string(t.caption, t.caption + wcslen(t.caption)) << "\"");
    // A page of a property sheet is a child: it gets a window to live in.
    HWND host = (t.style & WS_CHILD) ? CreateWindowExW(0, L"STATIC", L"", WS_VISIBLE | WS_POPUP, 0, 0, 640, 480,
                                                       nullptr, nullptr, nullptr, nullptr)
                                     : nullptr;
    HWND dlg = CreateDialogParamW(instance, MAKEINTRESOURCEW(t.id), host, plain_proc, 0);
    ASSERT_NE(dlg, nullptr);
    // The template's size: a dialog larger than the screen is cut to it
    // (and scrolls), its controls still fit the size it was laid out for.
    RECT client{0, 0, t.cx, t.cy};
    MapDialogRect(dlg, &client);
    auto controls = controls_of(dlg);
    for (const control_t& c : controls) {
      std::string name(c.text.begin(), c.text.end());
      SCOPED_TRACE(testing::Message() << "control " << GetDlgCtrlID(c.h) << " \"" << name << "\"");
      EXPECT_TRUE(c.r.left >= 0 && c.r.top >= 0 && c.r.right <= client.right && c.r.bottom <= client.bottom)
          << "outside the dialog: " << c.r.left << "," << c.r.top << " - " << c.r.right << "," << c.r.bottom;
      if (is(c, L"COMBOBOX")) {
        EXPECT_LE(c.r.bottom - c.r.top, 24) << "a combo box is one text line high";
      }
      std::wstring text = shown(c.text);
      if (text.empty() || is(c, L"EDIT") || is(c, L"COMBOBOX")) continue;
      if (is(c, L"STATIC") && (c.r.bottom - c.r.top) >= 2 * 13) {
        // Several lines: the wrapped text fits the height.
        HDC dc = GetDC(c.h);
        RECT need{0, 0, c.r.right - c.r.left, 0};
        DrawTextW(dc, text.c_str(), -1, &need, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
        ReleaseDC(c.h, dc);
        EXPECT_LE(need.bottom, c.r.bottom - c.r.top) << "wrapped text taller than its control";
      } else {
        EXPECT_LE(text_width(c.h, text), text_room(c)) << "text clipped";
      }
    }
    // No control covers another (a group box frames the ones inside it).
    for (size_t i = 0; i < controls.size(); ++i)
      for (size_t j = i + 1; j < controls.size(); ++j) {
        if (group_box(controls[i]) || group_box(controls[j])) continue;
        RECT both;
        EXPECT_FALSE(IntersectRect(&both, &controls[i].r, &controls[j].r))
            << "controls " << GetDlgCtrlID(controls[i].h) << " and " << GetDlgCtrlID(controls[j].h) << " overlap";
      }
    DestroyWindow(dlg);
    if (host) DestroyWindow(host);
  }
}

TEST_F(LayoutTest, AComboBoxDropsItsListRightBelowIt) {
  HWND dlg = CreateDialogParamW(instance, MAKEINTRESOURCEW(IDD_OPTIONS), nullptr, plain_proc, 0);
  ASSERT_NE(dlg, nullptr);
  ShowWindow(dlg, SW_SHOW);
  HWND zoom = GetDlgItem(dlg, IDC_OPT_ZOOM);
  ASSERT_NE(zoom, nullptr);
  for (const wchar_t* s : {L"50%", L"100%", L"200%"}) SendMessageW(zoom, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
  SendMessageW(zoom, CB_SHOWDROPDOWN, TRUE, 0);
  kit::gui::pump_until_idle();
  RECT box, list;
  GetWindowRect(zoom, &box);
  EXPECT_TRUE(SendMessageW(zoom, CB_GETDROPPEDSTATE, 0, 0));
  HWND drop = WindowFromPoint(POINT{box.left + 4, box.bottom + 4});
  ASSERT_NE(drop, nullptr);
  ASSERT_NE(drop, zoom);
  ASSERT_NE(drop, dlg) << "no list below the box";
  GetWindowRect(drop, &list);
  EXPECT_EQ(list.top, box.bottom);
  EXPECT_EQ(list.left, box.left);
  EXPECT_GE(list.bottom - list.top, 3 * 15) << "all three entries show";
  DestroyWindow(dlg);
}

}  // namespace
