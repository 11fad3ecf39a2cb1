// Internal helpers of the built-in controls.
#pragma once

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

LRESULT CALLBACK button_proc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK static_proc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK edit_proc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK combo_proc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK trackbar_proc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK listview_proc(HWND, UINT, WPARAM, LPARAM);
void register_dialog_class();
void register_menu_classes();     // menus.cpp: popup menus
void register_cmdbar_class();     // cmdbar.cpp
void register_propsheet_class();  // propsheet.cpp

}  // namespace kit::gui
