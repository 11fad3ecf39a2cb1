// Registration of the built-in classes; buttons, static and edit controls.
#include "controls.h"

#include <algorithm>

namespace kit::gui {

void register_builtin_classes() {
  static std::once_flag once;
  std::call_once(once, [] {
    register_builtin(WC_BUTTON, button_proc, 0);
    register_builtin(WC_STATIC, static_proc, 0);
    register_builtin(WC_EDIT, edit_proc, 0);
    register_builtin(WC_COMBOBOX, combo_proc, 0);
    register_builtin(TRACKBAR_CLASS, trackbar_proc, 0);
    register_builtin(WC_LISTVIEW, listview_proc, CS_DBLCLKS);
    register_dialog_class();
    register_menu_classes();
    register_cmdbar_class();
    register_propsheet_class();
  });
}

void draw_3d_frame(HDC dc, RECT r, bool sunken) {
  HBRUSH light = GetSysColorBrush(COLOR_BTNHIGHLIGHT), dark = GetSysColorBrush(COLOR_BTNSHADOW);
  HBRUSH tl = sunken ? dark : light, br = sunken ? light : dark;
  RECT top{r.left, r.top, r.right, r.top + 1}, left{r.left, r.top, r.left + 1, r.bottom};
  RECT bottom{r.left, r.bottom - 1, r.right, r.bottom}, right{r.right - 1, r.top, r.right, r.bottom};
  FillRect(dc, &top, tl);
  FillRect(dc, &left, tl);
  FillRect(dc, &bottom, br);
  FillRect(dc, &right, br);
}

void draw_label(HDC dc, const std::wstring& text, RECT r, UINT format, bool enabled) {
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, GetSysColor(enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT));
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, format);
}

namespace {

struct button_t : control_t {
  UINT check = BST_UNCHECKED;
  bool pushed = false;
};

void paint_button(HWND h, HDC dc) {
  wptr w = find(h);
  auto& s = state<button_t>(h);
  RECT c;
  GetClientRect(h, &c);
  bool enabled = !(w->style & WS_DISABLED);
  DWORD type = w->style & BS_TYPEMASK;
  if (type == BS_OWNERDRAW) {
    // The parent draws it (WM_DRAWITEM, not used by the player's dialogs).
    return;
  }
  FillRect(dc, &c, GetSysColorBrush(COLOR_BTNFACE));
  if (type == BS_GROUPBOX) {
    RECT f{c.left, c.top + 6, c.right, c.bottom};
    FrameRect(dc, &f, GetSysColorBrush(COLOR_BTNSHADOW));
    RECT t{c.left + 6, c.top, c.right, c.top + 13};
    SetBkMode(dc, OPAQUE);
    SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
    DrawTextW(dc, w->text.c_str(), -1, &t, DT_SINGLELINE);
    return;
  }
  if (type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON ||
      type == BS_3STATE) {
    int box = 11, y = (c.bottom - box) / 2;
    RECT b{0, y, box, y + box};
    FillRect(dc, &b, GetSysColorBrush(COLOR_WINDOW));
    FrameRect(dc, &b, GetSysColorBrush(COLOR_WINDOWFRAME));
    if (s.check == BST_CHECKED) {
      RECT mark{3, y + 3, box - 3, y + box - 3};
      FillRect(dc, &mark, GetSysColorBrush(COLOR_WINDOWTEXT));
    }
    RECT t{box + 4, c.top, c.right, c.bottom};
    draw_label(dc, w->text, t, DT_SINGLELINE | DT_VCENTER, enabled);
    return;
  }
  draw_3d_frame(dc, c, s.pushed);
  if (type == BS_DEFPUSHBUTTON) FrameRect(dc, &c, GetSysColorBrush(COLOR_WINDOWFRAME));
  RECT t = c;
  if (s.pushed) OffsetRect(&t, 1, 1);
  draw_label(dc, w->text, t, DT_SINGLELINE | DT_CENTER | DT_VCENTER, enabled);
}

}  // namespace

LRESULT CALLBACK button_proc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  wptr w = find(h);
  if (!w) return 0;
  auto& s = state<button_t>(h);
  DWORD type = w->style & BS_TYPEMASK;
  switch (m) {
    case WM_PAINT: return paint_control(h, [&](HDC dc, const RECT&) { paint_button(h, dc); });
    case WM_ERASEBKGND: return 1;
    case WM_GETDLGCODE:
      if (type == BS_DEFPUSHBUTTON) return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
      return DLGC_BUTTON;
    case WM_LBUTTONDOWN:
      SetCapture(h);
      s.pushed = true;
      InvalidateRect(h, nullptr, TRUE);
      return 0;
    case WM_LBUTTONUP: {
      bool was = s.pushed;
      s.pushed = false;
      ReleaseCapture();
      InvalidateRect(h, nullptr, TRUE);
      RECT c;
      GetClientRect(h, &c);
      int x = GET_X_LPARAM(lp), y = GET_Y_LPARAM(lp);
      if (was && x >= 0 && y >= 0 && x < c.right && y < c.bottom) SendMessageW(h, BM_CLICK, 0, 0);
      return 0;
    }
    case WM_KEYUP:
      if (wp == VK_SPACE) SendMessageW(h, BM_CLICK, 0, 0);
      return 0;
    case BM_CLICK:
      if (type == BS_AUTOCHECKBOX) s.check = s.check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
      if (type == BS_AUTORADIOBUTTON) {
        // The other auto radio buttons of the parent are cleared.
        if (wptr p = find(w->parent))
          for (HWND k : p->children)
            if (wptr c = find(k); c && k != h && _wcsicmp(c->cls->name.c_str(), WC_BUTTON) == 0 &&
                                  (c->style & BS_TYPEMASK) == BS_AUTORADIOBUTTON)
              SendMessageW(k, BM_SETCHECK, BST_UNCHECKED, 0);
        s.check = BST_CHECKED;
      }
      InvalidateRect(h, nullptr, TRUE);
      notify_command(h, BN_CLICKED);
      return 0;
    case BM_GETCHECK: return s.check;
    case BM_SETCHECK:
      s.check = static_cast<UINT>(wp);
      InvalidateRect(h, nullptr, TRUE);
      return 0;
    case BM_GETSTATE: return s.check | (s.pushed ? BST_PUSHED : 0);
    case BM_SETSTATE:
      s.pushed = wp != 0;
      InvalidateRect(h, nullptr, TRUE);
      return 0;
  }
  return DefWindowProcW(h, m, wp, lp);
}

// ---- Static

namespace {
struct static_t : control_t {
  HANDLE image = nullptr;
};
}  // namespace

LRESULT CALLBACK static_proc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  wptr w = find(h);
  if (!w) return 0;
  switch (m) {
    case WM_PAINT:
      return paint_control(h, [&](HDC dc, const RECT& c) {
        HWND parent = GetParent(h);
        HBRUSH bg = reinterpret_cast<HBRUSH>(
            parent ? SendMessageW(parent, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(h))
                   : 0);
        FillRect(dc, &c, bg ? bg : GetSysColorBrush(COLOR_BTNFACE));
        DWORD kind = w->style & 0x1F;
        auto& s = state<static_t>(h);
        if (kind == SS_BITMAP && s.image) {
          HDC mem = CreateCompatibleDC(dc);
          HGDIOBJ old = SelectObject(mem, s.image);
          BITMAP bm{};
          GetObjectW(s.image, sizeof bm, &bm);
          BitBlt(dc, 0, 0, bm.bmWidth, bm.bmHeight, mem, 0, 0, SRCCOPY);
          SelectObject(mem, old);
          DeleteDC(mem);
        } else if (kind == SS_ICON && s.image) {
          DrawIcon(dc, 0, 0, static_cast<HICON>(s.image));
        } else {
          UINT fmt = DT_WORDBREAK | (kind == SS_CENTER ? DT_CENTER : kind == SS_RIGHT ? DT_RIGHT : 0);
          draw_label(dc, w->text, c, fmt, !(w->style & WS_DISABLED));
        }
      });
    case WM_ERASEBKGND: return 1;
    case STM_SETIMAGE: {
      auto& s = state<static_t>(h);
      HANDLE old = s.image;
      s.image = reinterpret_cast<HANDLE>(lp);
      InvalidateRect(h, nullptr, TRUE);
      return reinterpret_cast<LRESULT>(old);
    }
    case STM_GETIMAGE: return reinterpret_cast<LRESULT>(state<static_t>(h).image);
    case WM_LBUTTONUP:
      if (w->style & SS_NOTIFY) notify_command(h, STN_CLICKED);
      return 0;
  }
  return DefWindowProcW(h, m, wp, lp);
}

// ---- Edit: one line (or several with ES_MULTILINE), the caret at the end
// of a selection; typing replaces the selection.

namespace {
struct edit_t : control_t {
  int selStart = 0, selEnd = 0;
  size_t limit = 30000;
};
}  // namespace

LRESULT CALLBACK edit_proc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  wptr w = find(h);
  if (!w) return 0;
  auto& s = state<edit_t>(h);
  auto clampSel = [&] {
    int n = static_cast<int>(w->text.size());
    s.selStart = std::clamp(s.selStart, 0, n);
    s.selEnd = std::clamp(s.selEnd, 0, n);
  };
  auto replace = [&](const std::wstring& with) {
    clampSel();
    int a = std::min(s.selStart, s.selEnd), b = std::max(s.selStart, s.selEnd);
    std::wstring t = w->text.substr(0, static_cast<size_t>(a)) + with + w->text.substr(static_cast<size_t>(b));
    if (t.size() > s.limit) {
      notify_command(h, EN_MAXTEXT);
      return;
    }
    w->text = t;
    s.selStart = s.selEnd = a + static_cast<int>(with.size());
    InvalidateRect(h, nullptr, TRUE);
    notify_command(h, EN_CHANGE);
  };
  switch (m) {
    case WM_CREATE: s.selStart = s.selEnd = static_cast<int>(w->text.size()); break;
    case WM_PAINT:
      return paint_control(h, [&](HDC dc, const RECT& c) {
        bool ro = (w->style & ES_READONLY) || (w->style & WS_DISABLED);
        FillRect(dc, &c, GetSysColorBrush(ro ? COLOR_BTNFACE : COLOR_WINDOW));
        FrameRect(dc, &c, GetSysColorBrush(COLOR_WINDOWFRAME));
        std::wstring shown = (w->style & ES_PASSWORD) ? std::wstring(w->text.size(), L'*') : w->text;
        RECT t{c.left + 2, c.top + 1, c.right - 2, c.bottom - 1};
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
        // A line longer than the box scrolls so that the caret stays in view.
        int caret = std::min(s.selEnd, static_cast<int>(shown.size()));
        int first = 0;
        if (!(w->style & ES_MULTILINE)) {
          int room = static_cast<int>(t.right - t.left) / char_width(w->font);
          if (static_cast<int>(shown.size()) > room) first = std::max(0, caret - std::max(1, room - 1));
          shown.erase(0, static_cast<size_t>(first));
        }
        DrawTextW(dc, shown.c_str(), -1, &t, DT_NOPREFIX | ((w->style & ES_MULTILINE) ? DT_WORDBREAK : DT_SINGLELINE));
        if (GetFocus() == h) {  // the caret
          int x = t.left + (caret - first) * char_width(w->font);
          RECT caret{x, t.top, x + 1, t.top + 13};
          FillRect(dc, &caret, GetSysColorBrush(COLOR_WINDOWTEXT));
        }
      });
    case WM_ERASEBKGND: return 1;
    case WM_SETTEXT:
      DefWindowProcW(h, m, wp, lp);
      s.selStart = s.selEnd = static_cast<int>(w->text.size());
      notify_command(h, EN_CHANGE);
      return TRUE;
    case WM_GETDLGCODE: return DLGC_WANTCHARS | DLGC_WANTARROWS | ((w->style & ES_MULTILINE) ? DLGC_WANTALLKEYS : 0);
    case WM_LBUTTONDOWN: SetFocus(h); return 0;
    case WM_SETFOCUS:
      InvalidateRect(h, nullptr, FALSE);
      notify_command(h, EN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      InvalidateRect(h, nullptr, FALSE);
      notify_command(h, EN_KILLFOCUS);
      return 0;
    case WM_CHAR: {
      if (w->style & ES_READONLY) return 0;
      wchar_t c = static_cast<wchar_t>(wp);
      if (c == VK_BACK) {
        clampSel();
        if (s.selStart == s.selEnd && s.selStart > 0) --s.selStart;
        replace(L"");
      } else if (c == L'\r' || c == L'\n') {
        if (w->style & ES_MULTILINE) replace(L"\r\n");
      } else if (c >= 0x20 && c != 0x7F) {
        if ((w->style & ES_NUMBER) && (c < L'0' || c > L'9')) return 0;
        replace(std::wstring(1, c));
      }
      return 0;
    }
    case WM_KEYDOWN:
      clampSel();
      if (wp == VK_LEFT && s.selEnd > 0) s.selStart = s.selEnd = s.selEnd - 1;
      if (wp == VK_RIGHT) s.selStart = s.selEnd = std::min(s.selEnd + 1, static_cast<int>(w->text.size()));
      if (wp == VK_HOME) s.selStart = s.selEnd = 0;
      if (wp == VK_END) s.selStart = s.selEnd = static_cast<int>(w->text.size());
      if (wp == VK_DELETE && !(w->style & ES_READONLY)) {
        if (s.selStart == s.selEnd) s.selEnd = std::min(s.selEnd + 1, static_cast<int>(w->text.size()));
        replace(L"");
      }
      InvalidateRect(h, nullptr, FALSE);
      return 0;
    case EM_SETSEL:
      s.selStart = static_cast<int>(static_cast<intptr_t>(wp));
      s.selEnd = static_cast<int>(lp);
      if (s.selEnd < 0) s.selEnd = static_cast<int>(w->text.size());
      if (s.selStart < 0) s.selStart = s.selEnd;
      clampSel();
      InvalidateRect(h, nullptr, FALSE);
      return 0;
    case EM_GETSEL:
      if (wp) *reinterpret_cast<DWORD*>(wp) = static_cast<DWORD>(std::min(s.selStart, s.selEnd));
      if (lp) *reinterpret_cast<DWORD*>(lp) = static_cast<DWORD>(std::max(s.selStart, s.selEnd));
      return MAKELONG(std::min(s.selStart, s.selEnd), std::max(s.selStart, s.selEnd));
    case EM_REPLACESEL: replace(wstr(reinterpret_cast<LPCWSTR>(lp))); return 0;
    case EM_LIMITTEXT: s.limit = wp ? static_cast<size_t>(wp) : 30000; return 0;
    case EM_SETREADONLY:
      w->style = wp ? (w->style | ES_READONLY) : (w->style & ~static_cast<DWORD>(ES_READONLY));
      InvalidateRect(h, nullptr, TRUE);
      return TRUE;
  }
  return DefWindowProcW(h, m, wp, lp);
}

}  // namespace kit::gui

using namespace kit::gui;

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* icc) {
  if (!icc || icc->dwSize != sizeof *icc) return FALSE;
  register_builtin_classes();
  return TRUE;
}

void InitCommonControls(void) { register_builtin_classes(); }
