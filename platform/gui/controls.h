// Internal helpers of the built-in controls.
#pragma once

#include <algorithm>

#include "gdi.h"
#include "platform/gui/commctrl.h"

namespace kit::gui {

struct control_t {
  virtual ~control_t() = default;
};

// The control's state record, made on first use.
template <class T>
T& state(HWND h) {
  wptr w = find(h);
  if (!w->control) w->control = std::make_shared<T>();
  return static_cast<T&>(*w->control);
}

// WM_COMMAND to the parent with the control's id and a notification code.
inline void notify_command(HWND h, UINT code) {
  HWND p = GetParent(h);
  if (p) SendMessageW(p, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(h), code), reinterpret_cast<LPARAM>(h));
}

// WM_NOTIFY to the parent; fills the header.
inline LRESULT notify(HWND h, NMHDR* hdr, UINT code) {
  hdr->hwndFrom = h;
  hdr->idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(h));
  hdr->code = code;
  HWND p = GetParent(h);
  return p ? SendMessageW(p, WM_NOTIFY, hdr->idFrom, reinterpret_cast<LPARAM>(hdr)) : 0;
}

// WM_PAINT of a control: draw(dc, client rectangle) between BeginPaint and EndPaint.
template <class Draw>
LRESULT paint_control(HWND h, Draw draw) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(h, &ps);
  RECT c;
  GetClientRect(h, &c);
  draw(dc, c);
  EndPaint(h, &ps);
  return 0;
}

// Text and colours shared by the controls' painting.
void draw_3d_frame(HDC dc, RECT r, bool sunken);
void draw_label(HDC dc, const std::wstring& text, RECT r, UINT format, bool enabled);
void draw_focus_mark(HDC dc, RECT r);  // a dotted frame: the keyboard focus

// Text typed into window h as WM_CHAR messages, up to its first line end.
void type_into(HWND h, const std::wstring& text);

// A line of text being edited, as the edit control and the combo box's field
// keep it: the caret and the other end of the selection (equal: none).
struct text_line_t {
  int anchor = 0, caret = 0;
  int lo() const { return std::min(anchor, caret); }
  int hi() const { return std::max(anchor, caret); }
  void clamp(const std::wstring& text);
  void select_all(const std::wstring& text);
  // Left, Right, Home, End (Shift extends the selection), Delete, Ctrl+A;
  // *edited when the text changed. False: not a key of the line.
  bool key(std::wstring& text, WPARAM vk, bool readOnly, bool* edited);
  // The selection replaced by `with` (Backspace: `with` empty and nothing
  // selected takes the character before the caret); false when the result
  // would exceed `limit` characters.
  bool replace(std::wstring& text, const std::wstring& with, size_t limit);
  // Ctrl+C, Ctrl+X and Ctrl+V (or Ctrl+Insert, Shift+Delete, Shift+Insert):
  // the selection copied or cut to the clipboard, or the clipboard's first
  // line typed into window h (each character a WM_CHAR, so the control's
  // own rules apply). False: not one of these keys.
  bool clipboard_key(HWND h, std::wstring& text, WPARAM vk, bool readOnly, bool secret, bool* edited);
  // The text in r, scrolled so the caret shows, the selection highlighted;
  // the caret drawn when focused; at r's top, or centred in it.
  void paint(HDC dc, const std::wstring& shown, RECT r, HFONT font, bool focused, bool enabled, bool vcenter);
};

LRESULT CALLBACK button_proc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK static_proc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK edit_proc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK combo_proc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK trackbar_proc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK listview_proc(HWND, UINT, WPARAM, LPARAM);
void register_dialog_class();
void register_menu_classes();  // menus.cpp: popup menus
// The titles of a menu bar (screen rectangles) whose menu is tracked: the
// pointer moved onto another title sets `pointed` to its index, and that
// title's menu is wanted instead.
struct menu_bar_t {
  std::vector<RECT> titles;
  int pointed = -1;
};
// Tracks a popup menu at (x, y) until an item is chosen (*chosen, else 0) or
// the menu is closed. A press in `exclude` (screen) only closes it. From a
// menu bar (`bar`), Left or Right past the menu returns -1 or +1: the
// neighbouring menu is wanted. `keyboard`: opened by a key, the first item hot.
int track_menu(HMENU m, int x, int y, HWND owner, const RECT* exclude, menu_bar_t* bar, bool keyboard,
               UINT_PTR* chosen);
// The command bar of a top-level window opens its menu by keyboard: the one
// whose title marks `mnemonic` with '&', or the first for 0. False: no bar
// or no such menu.
bool open_menu_bar(HWND top, wchar_t mnemonic);
void register_cmdbar_class();     // cmdbar.cpp
void register_propsheet_class();  // propsheet.cpp

}  // namespace kit::gui
