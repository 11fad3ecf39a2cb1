// The default window procedure: text, close, paint and font.
#include <algorithm>

#include "core.h"
#include "platform/gui/wingdi.h"

using namespace kit::gui;

namespace kit::gui {
void default_paint(HWND h, bool erase);  // gdi.cpp: erases with the class brush
}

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
    case WM_SYSKEYDOWN:
      // Alt+F4 closes the top-level window the key was typed in.
      if (wp == VK_F4) {
        HWND top = h;
        while (wptr t = find(top)) {
          if (!t->parent || !(t->style & WS_CHILD)) break;
          top = t->parent;
        }
        SendMessageW(top, WM_SYSCOMMAND, SC_CLOSE, 0);
      }
      return 0;
    case WM_SYSCOMMAND:
      if ((wp & 0xFFF0) == SC_CLOSE) SendMessageW(h, WM_CLOSE, 0, 0);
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
