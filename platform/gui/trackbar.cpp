// Trackbar: a range (0..100 by default), a position and a thumb; a press or
// drag moves the thumb and tells the parent through WM_HSCROLL (WM_VSCROLL
// when vertical) with TB_THUMBTRACK while dragging and TB_THUMBPOSITION and
// TB_ENDTRACK at the release; keys move by line and page.
#include <algorithm>

#include "controls.h"

namespace kit::gui {
namespace {

constexpr int THUMB = 10, MARGIN = 6;

// The control's own state. pos stays within lo..hi through set_pos, so code that changes the range
// calls it again.
struct trackbar_t : control_t {
  LONG lo = 0, hi = 100, pos = 0, tic = 1, page = 20, line = 1;
  bool dragging = false;
};

bool vertical(const wptr& w) { return (w->style & TBS_VERT) != 0; }

// Channel length in pixels and the pixel of a position.
int channel(HWND h, const wptr& w) {
  RECT c;
  GetClientRect(h, &c);
  // At least 1, because pos_at divides by this length. A client 112 pixels long has a channel of
  // 100.
  return std::max(1, static_cast<int>((vertical(w) ? c.bottom : c.right) - 2 * MARGIN));
}

// Maps a mouse coordinate to the nearest position; a pixel beyond either end counts as that end.
// Adding len / 2 rounds: with range 0..100 and a 200-pixel channel, pixel 57 is 51 along, and
// (5100 + 100) / 200 gives 26. The product is taken in 64 bits so that a wide range does not
// overflow it.
LONG pos_at(HWND h, const wptr& w, int pixel) {
  auto& s = state<trackbar_t>(h);
  int len = channel(h, w);
  int p = std::clamp(pixel - MARGIN, 0, len);
  if (s.hi <= s.lo) return s.lo;
  return s.lo + static_cast<LONG>((static_cast<int64_t>(p) * (s.hi - s.lo) + len / 2) / len);
}

// The reverse of pos_at, giving the centre of the thumb. An empty range would divide by zero, so
// it puts the thumb at the start.
int pixel_of(HWND h, const wptr& w) {
  auto& s = state<trackbar_t>(h);
  if (s.hi <= s.lo) return MARGIN;
  return MARGIN + static_cast<int>(static_cast<int64_t>(s.pos - s.lo) * channel(h, w) / (s.hi - s.lo));
}

// Sends the code in the low word and the position in the high word, cut to 16 bits; a parent with
// a wider range has to ask with TBM_GETPOS. Call it after set_pos, so that the parent gets the
// clamped value.
void tell(HWND h, const wptr& w, WORD code) {
  auto& s = state<trackbar_t>(h);
  HWND p = GetParent(h);
  if (p)
    SendMessageW(p, vertical(w) ? WM_VSCROLL : WM_HSCROLL, MAKEWPARAM(code, static_cast<WORD>(s.pos)),
                 reinterpret_cast<LPARAM>(h));
}

// Changes the position without telling the parent; the input handlers call tell themselves, so
// TBM_SETPOS sends no notification.
void set_pos(HWND h, LONG v) {
  auto& s = state<trackbar_t>(h);
  // std::clamp requires its lower bound not to exceed the upper, which a parent setting the two
  // ends one by one can break for a moment.
  LONG n = std::clamp(v, s.lo, std::max(s.lo, s.hi));
  if (n != s.pos) {
    s.pos = n;
    InvalidateRect(h, nullptr, TRUE);
  }
}

}  // namespace

LRESULT CALLBACK trackbar_proc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  wptr w = find(h);
  if (!w) return 0;
  auto& s = state<trackbar_t>(h);
  switch (m) {
    case WM_PAINT:
      return paint_control(h, [&](HDC dc, const RECT& c) {
        FillRect(dc, &c, GetSysColorBrush(COLOR_BTNFACE));
        bool v = vertical(w);
        int mid = (v ? c.right : c.bottom) / 2, len = channel(h, w);
        RECT ch = v ? RECT{mid - 2, MARGIN, mid + 2, MARGIN + len} : RECT{MARGIN, mid - 2, MARGIN + len, mid + 2};
        draw_3d_frame(dc, ch, true);
        // The range test guards the division in the loop, and a tick step of 0 would never end it.
        if (!(w->style & TBS_NOTICKS) && s.tic > 0 && s.hi > s.lo)
          for (LONG t = s.lo; t <= s.hi; t += s.tic) {
            int px = MARGIN + static_cast<int>(static_cast<int64_t>(t - s.lo) * len / (s.hi - s.lo));
            RECT tick = v ? RECT{c.right - 4, px, c.right - 1, px + 1} : RECT{px, c.bottom - 4, px + 1, c.bottom - 1};
            FillRect(dc, &tick, GetSysColorBrush(COLOR_BTNTEXT));
          }
        // The thumb is drawn after the channel and the ticks so that it covers them.
        int px = pixel_of(h, w);
        RECT th = v ? RECT{mid - 8, px - THUMB / 2, mid + 8, px + THUMB / 2}
                    : RECT{px - THUMB / 2, mid - 8, px + THUMB / 2, mid + 8};
        FillRect(dc, &th, GetSysColorBrush(COLOR_BTNFACE));
        draw_3d_frame(dc, th, s.dragging);
        if (GetFocus() == h) draw_focus_mark(dc, c);  // the keys move this one
      });
    // WM_PAINT fills the whole client area itself, so there is nothing to erase.
    case WM_ERASEBKGND: return 1;
    case WM_SETFOCUS:
    case WM_KILLFOCUS: InvalidateRect(h, nullptr, FALSE); return 0;
    case WM_GETDLGCODE: return DLGC_WANTARROWS;
    case WM_LBUTTONDOWN:
      SetFocus(h);
      // Capture keeps the moves and the release coming here when the pointer leaves the control.
      SetCapture(h);
      s.dragging = true;
      set_pos(h, pos_at(h, w, vertical(w) ? GET_Y_LPARAM(lp) : GET_X_LPARAM(lp)));
      tell(h, w, TB_THUMBTRACK);
      return 0;
    case WM_MOUSEMOVE:
      if (!s.dragging) return 0;
      {
        LONG before = s.pos;
        set_pos(h, pos_at(h, w, vertical(w) ? GET_Y_LPARAM(lp) : GET_X_LPARAM(lp)));
        // Moves within the same position stay silent, whereas the press above reports even if the
        // thumb did not move.
        if (s.pos != before) tell(h, w, TB_THUMBTRACK);
      }
      return 0;
    case WM_LBUTTONUP:
      if (!s.dragging) return 0;
      s.dragging = false;
      ReleaseCapture();
      set_pos(h, pos_at(h, w, vertical(w) ? GET_Y_LPARAM(lp) : GET_X_LPARAM(lp)));
      tell(h, w, TB_THUMBPOSITION);
      tell(h, w, TB_ENDTRACK);
      // The thumb's frame depends on dragging, and set_pos repaints only when the position
      // changed.
      InvalidateRect(h, nullptr, TRUE);
      return 0;
    case WM_KEYDOWN: {
      WORD code;
      LONG n = s.pos;
      switch (wp) {
        case VK_LEFT:
        case VK_UP:
          n -= s.line;
          code = TB_LINEUP;
          break;
        case VK_RIGHT:
        case VK_DOWN:
          n += s.line;
          code = TB_LINEDOWN;
          break;
        case VK_PRIOR:
          n -= s.page;
          code = TB_PAGEUP;
          break;
        case VK_NEXT:
          n += s.page;
          code = TB_PAGEDOWN;
          break;
        case VK_HOME:
          n = s.lo;
          code = TB_TOP;
          break;
        case VK_END:
          n = s.hi;
          code = TB_BOTTOM;
          break;
        default: return 0;
      }
      // The clamp handles steps past the ends: from 95 a page of 20 asks for 115 and gets 100. The
      // parent is told even when the position stays the same.
      set_pos(h, n);
      tell(h, w, code);
      return 0;
    }
    case WM_KEYUP:
      if (wp == VK_LEFT || wp == VK_RIGHT || wp == VK_UP || wp == VK_DOWN || wp == VK_PRIOR || wp == VK_NEXT ||
          wp == VK_HOME || wp == VK_END)
        tell(h, w, TB_ENDTRACK);
      return 0;
    case TBM_GETPOS: return s.pos;
    case TBM_SETPOS: set_pos(h, static_cast<LONG>(lp)); return 0;
    case TBM_GETRANGEMIN: return s.lo;
    case TBM_GETRANGEMAX: return s.hi;
    case TBM_SETRANGE:
      // Both ends are signed 16-bit halves of lp, so the cast is what keeps a minimum of -10 from
      // turning into 65526.
      s.lo = static_cast<SHORT>(LOWORD(lp));
      s.hi = static_cast<SHORT>(HIWORD(lp));
      set_pos(h, s.pos);
      // The thumb and ticks shift with the range even if the position number stays, so this
      // repaint does not depend on set_pos.
      InvalidateRect(h, nullptr, TRUE);
      return 0;
    case TBM_SETRANGEMIN:
      s.lo = static_cast<LONG>(lp);
      set_pos(h, s.pos);
      InvalidateRect(h, nullptr, TRUE);
      return 0;
    case TBM_SETRANGEMAX:
      s.hi = static_cast<LONG>(lp);
      set_pos(h, s.pos);
      InvalidateRect(h, nullptr, TRUE);
      return 0;
    case TBM_SETTICFREQ:
      // A step below 1 is raised to 1, as the tick loop in WM_PAINT advances by it.
      s.tic = std::max<LONG>(1, static_cast<LONG>(wp));
      InvalidateRect(h, nullptr, TRUE);
      return 0;
    case TBM_SETPAGESIZE: {
      LONG o = s.page;
      s.page = static_cast<LONG>(lp);
      return o;
    }
    case TBM_GETPAGESIZE: return s.page;
    case TBM_SETLINESIZE: {
      LONG o = s.line;
      s.line = static_cast<LONG>(lp);
      return o;
    }
    case TBM_GETLINESIZE: return s.line;
  }
  return DefWindowProcW(h, m, wp, lp);
}

}  // namespace kit::gui
