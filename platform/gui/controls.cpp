// Registration of the built-in classes; buttons, static and edit controls.
#include "controls.h"

#include <algorithm>

namespace kit::gui {

// Both InitCommonControls functions come here, and call_once makes repeat calls, also from several
// threads, register the classes a single time; a call that arrives during the registration waits
// for it to end.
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

// right and bottom lie one past the frame, hence the - 1 on those edges. The bottom and right
// strips are filled last, so the two corners they share with the top and left strips take the
// bottom-right colour.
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

// A dotted frame: the control with the keyboard focus.
void draw_focus_mark(HDC dc, RECT r) {
  HBRUSH b = GetSysColorBrush(COLOR_WINDOWFRAME);
  for (LONG x = r.left; x < r.right; x += 2) {
    RECT top{x, r.top, x + 1, r.top + 1}, bottom{x, r.bottom - 1, x + 1, r.bottom};
    FillRect(dc, &top, b);
    FillRect(dc, &bottom, b);
  }
  for (LONG y = r.top; y < r.bottom; y += 2) {
    RECT left{r.left, y, r.left + 1, y + 1}, right{r.right - 1, y, r.right, y + 1};
    FillRect(dc, &left, b);
    FillRect(dc, &right, b);
  }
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
    // The frame starts 6 pixels down, near the middle of the 13-pixel title. The title is drawn
    // opaque in the face colour, which blots out the frame line behind it.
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
    // Centres the 11-pixel box: in a control 21 high, y is (21 - 11) / 2 = 5. The mark is inset by
    // 3, from 3 to 8, which leaves a 5 by 5 square. Radio buttons use the same drawing.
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
    if (GetFocus() == h) {
      RECT f{box + 2, c.top,
             std::min(c.right, static_cast<LONG>(box + 6 + static_cast<int>(w->text.size()) * char_width(w->font))),
             c.bottom};
      draw_focus_mark(dc, f);
    }
    return;
  }
  draw_3d_frame(dc, c, s.pushed);
  // The default button, and a push button with the focus (which Enter
  // presses), wear the dark frame.
  if (type == BS_DEFPUSHBUTTON || GetFocus() == h) FrameRect(dc, &c, GetSysColorBrush(COLOR_WINDOWFRAME));
  RECT t = c;
  if (s.pushed) OffsetRect(&t, 1, 1);
  draw_label(dc, w->text, t, DT_SINGLELINE | DT_CENTER | DT_VCENTER, enabled);
  if (GetFocus() == h) draw_focus_mark(dc, RECT{c.left + 3, c.top + 3, c.right - 3, c.bottom - 3});
}

}  // namespace

// Mouse, keyboard and callers meet in BM_CLICK: a release inside the button and a released space
// bar both send it, so the state change and the notice to the parent are in one place. An unknown
// window answers 0.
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
      if (type == BS_PUSHBUTTON) return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
      return DLGC_BUTTON;
    case WM_SETFOCUS:
    case WM_KILLFOCUS: InvalidateRect(h, nullptr, FALSE); return 0;
    case WM_LBUTTONDOWN:
      // Capture brings the release here even when the mouse has left the button; without it pushed
      // could stay set.
      SetCapture(h);
      s.pushed = true;
      InvalidateRect(h, nullptr, TRUE);
      return 0;
    case WM_LBUTTONUP: {
      // pushed is read and cleared before the click is sent, so a release that had no press before
      // it does not click. The coordinates are signed, since a captured mouse can be left of or
      // above the window; such a release cancels the click.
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
      // BS_CHECKBOX, BS_3STATE and BS_RADIOBUTTON keep their value here; their parent sets it with
      // BM_SETCHECK after BN_CLICKED.
      if (type == BS_AUTOCHECKBOX) s.check = s.check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
      // The group is the whole set of auto radio buttons directly under one parent; WS_GROUP is
      // not looked at. The others are cleared with BM_SETCHECK rather than a click, so they send
      // no BN_CLICKED of their own.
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
      // Sent after check is updated, so a parent that asks BM_GETCHECK while handling it sees the
      // new value.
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
  // Not owned: nothing here deletes it, and STM_SETIMAGE hands the previous handle back so that
  // the caller can.
  HANDLE image = nullptr;
};
}  // namespace

LRESULT CALLBACK static_proc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  wptr w = find(h);
  if (!w) return 0;
  switch (m) {
    case WM_PAINT:
      return paint_control(h, [&](HDC dc, const RECT& c) {
        // The parent may supply the background brush by answering WM_CTLCOLORSTATIC; with no
        // parent, or an answer of 0, the button face colour is used.
        HWND parent = GetParent(h);
        HBRUSH bg = reinterpret_cast<HBRUSH>(
            parent ? SendMessageW(parent, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(h))
                   : 0);
        FillRect(dc, &c, bg ? bg : GetSysColorBrush(COLOR_BTNFACE));
        DWORD kind = w->style & 0x1F;
        auto& s = state<static_t>(h);
        if (kind == SS_BITMAP && s.image) {
          // BitBlt copies between device contexts, so the bitmap is selected into a temporary one.
          // The old object goes back before DeleteDC, which leaves the bitmap free to be selected
          // again. It is drawn at its own size, unscaled.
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

// ---- A line being edited

void text_line_t::clamp(const std::wstring& text) {
  // The text may have been replaced since the positions were set; a caret of 10 in a text of 4
  // characters becomes 4.
  int n = static_cast<int>(text.size());
  anchor = std::clamp(anchor, 0, n);
  caret = std::clamp(caret, 0, n);
}

void text_line_t::select_all(const std::wstring& text) {
  anchor = 0;
  caret = static_cast<int>(text.size());
}

// Answers whether the key was used. *edited is written just for Delete, so the caller sets it to
// false beforehand. Movement keys work out a target in to and share the last lines.
bool text_line_t::key(std::wstring& text, WPARAM vk, bool readOnly, bool* edited) {
  clamp(text);
  const bool shift = GetKeyState(VK_SHIFT) < 0, ctrl = GetKeyState(VK_CONTROL) < 0;
  const int n = static_cast<int>(text.size());
  int to = caret;
  switch (vk) {
    case VK_LEFT:
      // Without Shift a selection collapses to its start.
      to = (!shift && anchor != caret) ? lo() : std::max(0, caret - 1);
      break;
    // With anchor 2 and caret 5, Left goes to 2 and Right to 5; with no selection they move by one
    // character and stop at the ends.
    case VK_RIGHT: to = (!shift && anchor != caret) ? hi() : std::min(n, caret + 1); break;
    case VK_HOME: to = 0; break;
    case VK_END: to = n; break;
    case 'A':
      if (!ctrl) return false;
      select_all(text);
      return true;
    case VK_DELETE:
      if (readOnly) return true;
      // With no selection the next character is selected, so replace removes it. At the end of the
      // text anchor and caret stay equal and *edited becomes false.
      if (anchor == caret) anchor = std::min(n, caret + 1);
      *edited = anchor != caret && replace(text, L"", text.size());
      return true;
    default: return false;
  }
  caret = to;
  if (!shift) anchor = caret;
  return true;
}

// A recognised combination answers true even when nothing was copied or changed, so that edit_proc
// does not pass it on to key, where Shift+Delete would count as a plain Delete.
bool text_line_t::clipboard_key(HWND h, std::wstring& text, WPARAM vk, bool readOnly, bool secret, bool* edited) {
  const bool shift = GetKeyState(VK_SHIFT) < 0, ctrl = GetKeyState(VK_CONTROL) < 0;
  const bool copy = ctrl && (vk == 'C' || vk == VK_INSERT);
  const bool cut = (ctrl && vk == 'X') || (shift && vk == VK_DELETE);
  const bool paste = (ctrl && vk == 'V') || (shift && vk == VK_INSERT);
  if (!copy && !cut && !paste) return false;
  clamp(text);
  if ((copy || cut) && lo() < hi() && !secret)
    set_clipboard_text(text.substr(static_cast<size_t>(lo()), static_cast<size_t>(hi() - lo())));
  if (cut && !readOnly && !secret && lo() < hi()) *edited = replace(text, L"", text.size());
  // Paste leaves *edited alone: type_into sends WM_CHAR for the characters, and in the edit
  // control that path applies the limit and sends EN_CHANGE itself.
  if (paste && !readOnly) type_into(h, clipboard_text(false));
  return true;
}

// SendMessageW returns after the character is handled, so the order is kept and the window's own
// input rules apply. The input a, tab, b, line break, c is typed as a, space, b.
void type_into(HWND h, const std::wstring& text) {
  for (wchar_t c : text) {
    if (c == L'\r' || c == L'\n') break;  // a line holds the first line only
    if (c == L'\t') c = L' ';
    if (c >= 0x20) SendMessageW(h, WM_CHAR, c, 0);
  }
}

// The result is built aside and checked against limit before the text changes, so a refusal leaves
// the text as it was and the selection merely clamped. The text hello with anchor 1 and caret 4,
// replaced by X, becomes hXo with the caret at 2.
bool text_line_t::replace(std::wstring& text, const std::wstring& with, size_t limit) {
  clamp(text);
  int a = lo(), b = hi();
  std::wstring t = text.substr(0, static_cast<size_t>(a)) + with + text.substr(static_cast<size_t>(b));
  if (t.size() > limit) return false;
  text = std::move(t);
  anchor = caret = a + static_cast<int>(with.size());
  return true;
}

void text_line_t::paint(HDC dc, const std::wstring& shown, RECT r, HFONT font, bool focused, bool enabled,
                        bool vcenter) {
  const int cw = char_width(font);
  const int n = static_cast<int>(shown.size());
  const int at = std::min(caret, n);
  // A line longer than the box scrolls so that the caret stays in view.
  int room = static_cast<int>(r.right - r.left) / cw, first = 0;
  // With 20 characters, room for 10 and the caret at 15, first is 15 - 9 = 6 and the caret stands
  // at cell 9, the last one. A caret at 4 gives a negative number, raised to 0.
  if (n > room) first = std::max(0, at - std::max(1, room - 1));
  std::wstring visible = shown.substr(static_cast<size_t>(first));
  const UINT format = DT_NOPREFIX | DT_SINGLELINE | (vcenter ? DT_VCENTER : 0);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, GetSysColor(enabled ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT));
  RECT t = r;
  DrawTextW(dc, visible.c_str(), -1, &t, format);
  const int top = vcenter ? (r.top + r.bottom) / 2 - 7 : static_cast<int>(r.top);
  const int shownChars = static_cast<int>(visible.size());
  int a = std::clamp(lo() - first, 0, shownChars), b = std::clamp(hi() - first, 0, shownChars);
  // The selected part is drawn a second time over the highlight. Its place is characters times
  // cell width, so this relies on a font of fixed width.
  if (focused && a < b) {
    RECT sel{r.left + a * cw, top, std::min(r.right, static_cast<LONG>(r.left + b * cw)), top + 13};
    FillRect(dc, &sel, GetSysColorBrush(COLOR_HIGHLIGHT));
    SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
    std::wstring part = visible.substr(static_cast<size_t>(a), static_cast<size_t>(b - a));
    RECT pt{sel.left, r.top, sel.right, r.bottom};
    DrawTextW(dc, part.c_str(), -1, &pt, format);
  }
  if (focused) {
    int x = r.left + (at - first) * cw;
    RECT bar{x, top, x + 1, top + 13};
    FillRect(dc, &bar, GetSysColorBrush(COLOR_WINDOWTEXT));
  }
}

// ---- Edit: one line (or several with ES_MULTILINE), a caret and a
// selection; typing replaces the selection.

namespace {
struct edit_t : control_t {
  text_line_t line;
  size_t limit = 30000;
};
}  // namespace

LRESULT CALLBACK edit_proc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  wptr w = find(h);
  if (!w) return 0;
  auto& s = state<edit_t>(h);
  text_line_t& line = s.line;
  // Common path for typing, Backspace and EM_REPLACESEL: on refusal the parent gets EN_MAXTEXT and
  // the text is unchanged, otherwise a repaint and EN_CHANGE follow.
  auto replace = [&](const std::wstring& with) {
    if (!line.replace(w->text, with, s.limit)) {
      notify_command(h, EN_MAXTEXT);
      return;
    }
    InvalidateRect(h, nullptr, TRUE);
    notify_command(h, EN_CHANGE);
  };
  switch (m) {
    case WM_CREATE: line.anchor = line.caret = static_cast<int>(w->text.size()); break;
    case WM_PAINT:
      return paint_control(h, [&](HDC dc, const RECT& c) {
        bool ro = (w->style & ES_READONLY) || (w->style & WS_DISABLED);
        FillRect(dc, &c, GetSysColorBrush(ro ? COLOR_BTNFACE : COLOR_WINDOW));
        FrameRect(dc, &c, GetSysColorBrush(COLOR_WINDOWFRAME));
        // One asterisk for each character keeps the length the same, so caret and selection
        // positions fit the masked text too.
        std::wstring shown = (w->style & ES_PASSWORD) ? std::wstring(w->text.size(), L'*') : w->text;
        RECT t{c.left + 2, c.top + 1, c.right - 2, c.bottom - 1};
        if (!(w->style & ES_MULTILINE)) {
          line.paint(dc, shown, t, w->font, GetFocus() == h, true, false);
          return;
        }
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
        DrawTextW(dc, shown.c_str(), -1, &t, DT_NOPREFIX | DT_WORDBREAK);
      });
    case WM_ERASEBKGND: return 1;
    case WM_SETTEXT:
      DefWindowProcW(h, m, wp, lp);
      line.anchor = line.caret = static_cast<int>(w->text.size());
      notify_command(h, EN_CHANGE);
      return TRUE;
    case WM_GETDLGCODE: return DLGC_WANTCHARS | DLGC_WANTARROWS | ((w->style & ES_MULTILINE) ? DLGC_WANTALLKEYS : 0);
    case WM_LBUTTONDOWN: SetFocus(h); return 0;
    case WM_MBUTTONUP:  // the desktop's primary selection, typed in
      SetFocus(h);
      if (!(w->style & ES_READONLY)) type_into(h, clipboard_text(true));
      return 0;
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
        line.clamp(w->text);
        if (line.anchor == line.caret && line.caret > 0) --line.anchor;
        replace(L"");
      } else if (c == L'\r' || c == L'\n') {
        if (w->style & ES_MULTILINE) replace(L"\r\n");
      } else if (c >= 0x20 && c != 0x7F) {
        // Filters typed and pasted characters; WM_SETTEXT and EM_REPLACESEL do not pass through
        // here.
        if ((w->style & ES_NUMBER) && (c < L'0' || c > L'9')) return 0;
        replace(std::wstring(1, c));
      }
      return 0;
    }
    case WM_KEYDOWN: {
      bool edited = false;
      const bool ro = (w->style & ES_READONLY) != 0;
      if (!line.clipboard_key(h, w->text, wp, ro, (w->style & ES_PASSWORD) != 0, &edited))
        line.key(w->text, wp, ro, &edited);
      if (edited) notify_command(h, EN_CHANGE);
      InvalidateRect(h, nullptr, FALSE);
      return 0;
    }
    case EM_SETSEL:
      line.anchor = static_cast<int>(static_cast<intptr_t>(wp));
      line.caret = static_cast<int>(lp);
      // The order matters: 0 and -1 give anchor 0 and the caret at the end, which selects the
      // whole text; a start of -1 takes the caret as just resolved and leaves no selection.
      if (line.caret < 0) line.caret = static_cast<int>(w->text.size());
      if (line.anchor < 0) line.anchor = line.caret;
      line.clamp(w->text);
      InvalidateRect(h, nullptr, FALSE);
      return 0;
    case EM_GETSEL:
      if (wp) *reinterpret_cast<DWORD*>(wp) = static_cast<DWORD>(line.lo());
      if (lp) *reinterpret_cast<DWORD*>(lp) = static_cast<DWORD>(line.hi());
      // The packed answer has 16 bits for each end, so positions over 65535 need the pointers.
      return MAKELONG(line.lo(), line.hi());
    case EM_REPLACESEL: replace(wstr(reinterpret_cast<LPCWSTR>(lp))); return 0;
    case EM_LIMITTEXT: s.limit = wp ? static_cast<size_t>(wp) : 30000; return 0;
    case EM_SETREADONLY:
      // The flag lives in the window style, which painting, typing and key handling read afresh
      // each time.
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
