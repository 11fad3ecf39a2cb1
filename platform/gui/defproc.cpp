// The default window procedure: text, close, paint and font.
#include <algorithm>

#include "core.h"
#include "platform/gui/wingdi.h"

using namespace kit::gui;

namespace kit::gui {
void default_paint(HWND h, bool erase);          // gdi.cpp: erases with the class brush
bool open_menu_bar(HWND top, wchar_t mnemonic);  // cmdbar.cpp
int last_key_down();                             // input.cpp
}  // namespace kit::gui

namespace {

HWND top_of(HWND h) {
  HWND top = h;
  while (wptr t = find(top)) {
    if (!t->parent || !(t->style & WS_CHILD)) break;
    top = t->parent;
  }
  return top;
}

}  // namespace

LRESULT DefWindowProcW(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  wptr w = find(h);
  if (!w) return 0;
  switch (msg) {
    case WM_NCCREATE: return TRUE;
    case WM_SETTEXT: {
      std::wstring t = wstr(reinterpret_cast<LPCWSTR>(lp));
      {
        std::lock_guard<std::recursive_mutex> g(table_lock());
        w->text = std::move(t);
      }
      InvalidateRect(h, nullptr, TRUE);
      mark_screen_dirty();
      return TRUE;
    }
    case WM_GETTEXT: {
      auto* out = reinterpret_cast<LPWSTR>(lp);
      if (!out || wp == 0) return 0;
      size_t n = std::min(w->text.size(), static_cast<size_t>(wp) - 1);
      wmemcpy(out, w->text.c_str(), n);
      out[n] = 0;
      return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH: return static_cast<LRESULT>(w->text.size());
    case WM_CLOSE: DestroyWindow(h); return 0;
    case WM_MOUSEWHEEL:  // a child that does not scroll passes the wheel to its parent
      if ((w->style & WS_CHILD) && w->parent) return SendMessageW(w->parent, msg, wp, lp);
      return 0;
    case WM_SYSKEYDOWN:
      // Alt+F4 closes the top-level window the key was typed in; F10 (a
      // system key) opens the menu bar.
      if (wp == VK_F4) SendMessageW(top_of(h), WM_SYSCOMMAND, SC_CLOSE, 0);
      if (wp == VK_F10) SendMessageW(top_of(h), WM_SYSCOMMAND, SC_KEYMENU, 0);
      return 0;
    case WM_SYSKEYUP:
      // Alt pressed and released alone opens the menu bar.
      if (wp == VK_MENU && last_key_down() == VK_MENU) SendMessageW(top_of(h), WM_SYSCOMMAND, SC_KEYMENU, 0);
      return 0;
    case WM_SYSCHAR:
      // Alt and a letter: the menu whose title marks it.
      if (wp > L' ') SendMessageW(top_of(h), WM_SYSCOMMAND, SC_KEYMENU, static_cast<LPARAM>(wp));
      return 0;
    case WM_SYSCOMMAND:
      if ((wp & 0xFFF0) == SC_CLOSE) SendMessageW(h, WM_CLOSE, 0, 0);
      if ((wp & 0xFFF0) == SC_KEYMENU) open_menu_bar(h, static_cast<wchar_t>(lp));
      return 0;
    case WM_PAINT: default_paint(h, w->erase); return 0;
    case WM_ERASEBKGND: {
      // the class brush over the client area
      HBRUSH b = w->cls->wc.hbrBackground;
      if (!b) return 0;
      RECT c;
      GetClientRect(h, &c);
      FillRect(reinterpret_cast<HDC>(wp), &c, b);
      return 1;
    }
    case WM_SETFONT:
      w->font = reinterpret_cast<HFONT>(wp);
      if (LOWORD(lp)) InvalidateRect(h, nullptr, TRUE);
      return 0;
    case WM_GETFONT: return reinterpret_cast<LRESULT>(w->font);
    case WM_NOTIFY:
    case WM_COMMAND: return 0;
  }
  return 0;
}
