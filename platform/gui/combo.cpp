// Combo box: a list of strings with item data and a selection; a press
// opens the drop-down list (a popup window below the box), a press on an
// item there selects it. Up and down keys move the selection. As on the
// platform, the height it is created or sized with is that of the box with
// its list dropped: the window itself is one text line high.
#include <algorithm>

#include "controls.h"

namespace kit::gui {
namespace {

// Runs two windows on one state: combo_proc handles the field and the CB_ messages, and list_proc
// the popup, which finds its combo through GWL_USERDATA and reads the items from there. Choices by
// mouse, key or message go through select(), which keeps the index and the edit text in step.
// open_list and close_list create and destroy the popup, and a non-null list handle in combo_t is
// the one sign that it is open. The parent learns of changes by CBN_ notifications.
const wchar_t* const LIST_CLASS = L"ComboLBox";
constexpr int ITEM_HEIGHT = 15;

// items and data run in parallel, with one data value for each string, so an insertion or removal
// must touch both. sel is CB_ERR or an index into them.
struct combo_t : control_t {
  std::vector<std::wstring> items;
  std::vector<LPARAM> data;
  int sel = CB_ERR;
  HWND list = nullptr;  // the open drop-down
  // Longest text that may be typed; 0 means no limit.
  size_t limit = 0;
  int dropped = 0;   // height with the list dropped
  text_line_t line;  // the edit field's caret and selection
};

// The edit or static part: a text line and its frame.
int field_height(HWND h) {
  HFONT f = reinterpret_cast<HFONT>(SendMessageW(h, WM_GETFONT, 0, 0));
  return line_height(f) + 7;
}

// Keeps the window at the field's height; a taller size is the dropped one.
void fit_field(HWND h) {
  // Writes the rectangle directly, so the correction raises no further WM_SIZE. Created 100 high
  // with a field of 20, the box keeps dropped = 100 and becomes 20 high. A height below the
  // field's is raised without changing dropped.
  wptr w = find(h);
  if (!w) return;
  int field = field_height(h), height = w->rect.bottom - w->rect.top;
  if (height == field) return;
  if (height > field) state<combo_t>(h).dropped = height;
  w->rect.bottom = w->rect.top + field;
}

// The low two bits of the style hold the kind of combo box, so they are compared as a number, not
// tested as separate flags.
bool has_edit(const wptr& w) { return (w->style & 3) == CBS_DROPDOWN || (w->style & 3) == CBS_SIMPLE; }

void close_list(HWND combo, bool notifyCloseUp) {
  auto& s = state<combo_t>(combo);
  if (!s.list) return;
  HWND l = s.list;
  // Cleared before the window is destroyed, so a call that comes back here meanwhile finds no list
  // and does nothing.
  s.list = nullptr;
  DestroyWindow(l);
  if (notifyCloseUp) notify_command(combo, CBN_CLOSEUP);
}

// An index out of range clears the selection and, with an edit field, its text. byUser adds
// CBN_SELCHANGE; list_proc passes false because it sends its own, and CB_SETCURSEL because the
// program made that choice itself.
void select(HWND combo, int index, bool byUser) {
  wptr w = find(combo);
  auto& s = state<combo_t>(combo);
  if (index < 0 || index >= static_cast<int>(s.items.size())) index = CB_ERR;
  s.sel = index;
  if (has_edit(w)) {
    w->text = index >= 0 ? s.items[static_cast<size_t>(index)] : std::wstring();
    s.line.select_all(w->text);
  }
  InvalidateRect(combo, nullptr, TRUE);
  if (byUser) {
    notify_command(combo, CBN_SELCHANGE);
  }
}

LRESULT CALLBACK list_proc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  HWND combo = reinterpret_cast<HWND>(GetWindowLongPtrW(h, GWL_USERDATA));
  // The combo's handle is stored after the popup has been created, so messages that come earlier,
  // or after the combo is gone, get the default handling.
  if (!find(combo) && m != WM_NCCREATE && m != WM_CREATE) return DefWindowProcW(h, m, wp, lp);
  switch (m) {
    case WM_PAINT:
      return paint_control(h, [&](HDC dc, const RECT& c) {
        FillRect(dc, &c, GetSysColorBrush(COLOR_WINDOW));
        auto& s = state<combo_t>(combo);
        for (size_t i = 0; i < s.items.size(); ++i) {
          // Row i spans 15 pixels from y = 15 * i + 1; the 1 leaves room for the frame.
          // WM_LBUTTONUP turns this round, so both must change together.
          RECT r{1, static_cast<LONG>(i) * ITEM_HEIGHT + 1, c.right - 1, static_cast<LONG>(i + 1) * ITEM_HEIGHT + 1};
          bool selected = static_cast<int>(i) == s.sel;
          if (selected) FillRect(dc, &r, GetSysColorBrush(COLOR_HIGHLIGHT));
          SetBkMode(dc, TRANSPARENT);
          SetTextColor(dc, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
          RECT t{r.left + 2, r.top + 1, r.right, r.bottom};
          DrawTextW(dc, s.items[i].c_str(), -1, &t, DT_SINGLELINE | DT_NOPREFIX);
        }
        // Drawn last so that no row covers the frame.
        FrameRect(dc, &c, GetSysColorBrush(COLOR_WINDOWFRAME));
      });
    case WM_LBUTTONUP: {
      // y = 16 gives 15 / 15 = 1, the second row. For y = 0 the division rounds -1 / 15 to row 0,
      // which is why y >= 1 is tested as well.
      int i = (GET_Y_LPARAM(lp) - 1) / ITEM_HEIGHT;
      auto& s = state<combo_t>(combo);
      bool inside = GET_Y_LPARAM(lp) >= 1 && i < static_cast<int>(s.items.size());
      if (inside) {
        // Compared before select() overwrites sel. Choosing the current item again sends
        // CBN_SELENDOK but no CBN_SELCHANGE.
        bool changed = i != s.sel;
        select(combo, i, false);
        if (changed) notify_command(combo, CBN_SELCHANGE);
        notify_command(combo, CBN_SELENDOK);
      }
      // A release beside the items closes the list too, with the selection unchanged.
      close_list(combo, true);
      return 0;
    }
  }
  return DefWindowProcW(h, m, wp, lp);
}

void open_list(HWND combo) {
  auto& s = state<combo_t>(combo);
  if (s.list) return;
  register_builtin(LIST_CLASS, list_proc, 0);
  // Sent before the items are counted, so a parent may fill the list in answer to it.
  notify_command(combo, CBN_DROPDOWN);
  RECT r;
  GetWindowRect(combo, &r);
  // As many rows as the dropped height holds below the field (at most the
  // items); a box never sized taller than its field shows up to 8.
  int n = std::max<int>(1, static_cast<int>(s.items.size()));
  // The 2 is the list's frame. Dropped at 100 with a field of 20, 78 pixels remain, which hold 78
  // / 15 = 5 rows.
  int below = s.dropped - static_cast<int>(r.bottom - r.top) - 2;
  int rows = s.dropped ? std::clamp(below / ITEM_HEIGHT, 1, 30) : 8;
  // n is at least 1, so a combo without items still shows one blank row.
  int h = std::min(n, rows) * ITEM_HEIGHT + 2;
  int y = r.bottom;
  // A list that would pass the screen's bottom opens above the box instead, but not above the
  // screen's top.
  if (y + h > screen_height()) y = std::max(0, static_cast<int>(r.top) - h);
  // Climbs to the first window that is not a child, since a popup is owned by a top-level window.
  HWND owner = combo;
  while (HWND p = GetParent(owner)) {
    if (!(GetWindowLongW(owner, GWL_STYLE) & WS_CHILD)) break;
    owner = p;
  }
  s.list = CreateWindowExW(WS_EX_TOPMOST, LIST_CLASS, L"", WS_POPUP, r.left, y, r.right - r.left, h, owner, nullptr,
                           nullptr, nullptr);
  // Stored before the window is shown, so that its first paint finds the items.
  SetWindowLongPtrW(s.list, GWL_USERDATA, reinterpret_cast<LONG_PTR>(combo));
  // Shown without activation: the focus must stay with the combo, which takes the list's keys and
  // closes the list on WM_KILLFOCUS.
  ShowWindow(s.list, SW_SHOWNA);
}

}  // namespace

LRESULT CALLBACK combo_proc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  wptr w = find(h);
  if (!w) return 0;
  auto& s = state<combo_t>(h);
  // Brings a -1 passed in the unsigned wParam back as -1, so that valid() rejects it.
  auto index = [&](WPARAM i) { return static_cast<int>(static_cast<intptr_t>(i)); };
  auto valid = [&](int i) { return i >= 0 && i < static_cast<int>(s.items.size()); };
  switch (m) {
    case WM_PAINT:
      return paint_control(h, [&](HDC dc, const RECT& c) {
        bool enabled = !(w->style & WS_DISABLED);
        bool focused = GetFocus() == h;
        FillRect(dc, &c, GetSysColorBrush(enabled ? COLOR_WINDOW : COLOR_BTNFACE));
        FrameRect(dc, &c, GetSysColorBrush(COLOR_WINDOWFRAME));
        // The button takes the 13 pixels at the right edge. WM_LBUTTONDOWN uses the same 13 to
        // tell the edit field from the button.
        RECT arrow{c.right - 13, c.top + 1, c.right - 1, c.bottom - 1};
        FillRect(dc, &arrow, GetSysColorBrush(COLOR_BTNFACE));
        draw_3d_frame(dc, arrow, false);
        for (int i = 0; i < 4; ++i) {  // a small down-pointing triangle
          // Each row is one pixel high and 2 narrower than the last: 8, 6, 4 and 2 wide in the
          // 12-pixel button.
          RECT t{arrow.left + 2 + i, (c.bottom / 2) - 2 + i, arrow.right - 2 - i, (c.bottom / 2) - 1 + i};
          FillRect(dc, &t, GetSysColorBrush(COLOR_BTNTEXT));
        }
        RECT t{c.left + 2, c.top, arrow.left - 1, c.bottom};
        if (has_edit(w)) {
          s.line.paint(dc, w->text, t, w->font, focused, enabled, true);
          return;
        }
        std::wstring shown = valid(s.sel) ? s.items[static_cast<size_t>(s.sel)] : L"";
        if (focused) {  // the focus: the shown entry highlighted
          RECT mark{c.left + 1, c.top + 1, arrow.left, c.bottom - 1};
          FillRect(dc, &mark, GetSysColorBrush(COLOR_HIGHLIGHT));
          SetBkMode(dc, TRANSPARENT);
          SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
          DrawTextW(dc, shown.c_str(), -1, &t, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
          return;
        }
        draw_label(dc, shown, t, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX, enabled);
      });
    case WM_ERASEBKGND: return 1;
    case WM_CREATE:
    case WM_SIZE: fit_field(h); return 0;
    case WM_SETFONT:
      // The default handling comes first, because fit_field measures with the font that WM_GETFONT
      // then returns.
      DefWindowProcW(h, m, wp, lp);
      fit_field(h);
      return 0;
    // No CBN_CLOSEUP here, as the box itself is going away.
    case WM_DESTROY: close_list(h, false); return 0;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      if (m == WM_KILLFOCUS) close_list(h, true);
      InvalidateRect(h, nullptr, FALSE);
      return 0;
    case WM_GETDLGCODE:
      // While the list is open Enter and Escape are the list's.
      return DLGC_WANTARROWS | (has_edit(w) ? DLGC_WANTCHARS : 0) | (s.list ? DLGC_WANTALLKEYS : 0);
    case WM_LBUTTONDOWN: {
      SetFocus(h);
      RECT c;
      GetClientRect(h, &c);
      int x = GET_X_LPARAM(lp);
      if (has_edit(w) && x < c.right - 13 && !s.list) {  // in the edit field: the caret goes there
        // The 2 is the text's left margin in WM_PAINT. With characters 6 wide, x = 26 puts the
        // caret at (26 - 2) / 6 = 4; clamp then brings it back to the end of a shorter text.
        // Anchor and caret are equal, so nothing is selected.
        s.line.anchor = s.line.caret = std::max(0, x - 2) / char_width(w->font);
        s.line.clamp(w->text);
        InvalidateRect(h, nullptr, FALSE);
        return 0;
      }
      if (s.list) close_list(h, true);
      else open_list(h);
      return 0;
    }
    case WM_MBUTTONUP:  // the desktop's primary selection, typed into the field
      SetFocus(h);
      if (has_edit(w) && !s.list) type_into(h, clipboard_text(true));
      return 0;
    case WM_KEYDOWN:
      if (wp == VK_F4) {  // the list opens or closes
        if (s.list) close_list(h, true);
        else open_list(h);
        return 0;
      }
      if ((wp == VK_DOWN || wp == VK_UP) && !s.items.empty()) {
        // Clamped, so at either end n equals sel and no notification is sent. With nothing
        // selected, both keys go to the first item.
        int n = std::clamp(s.sel + (wp == VK_DOWN ? 1 : -1), 0, static_cast<int>(s.items.size()) - 1);
        if (s.sel < 0) n = 0;
        if (n != s.sel) select(h, n, true);
        // select() repaints the box alone; the open list needs its own repaint to move the
        // highlight.
        if (s.list) InvalidateRect(s.list, nullptr, TRUE);
        return 0;
      }
      // The arrow keys have already moved sel, so Enter just closes the list and confirms with
      // CBN_SELENDOK.
      if (wp == VK_RETURN && s.list) {  // the entry shown in the open list is taken
        close_list(h, true);
        if (valid(s.sel)) notify_command(h, CBN_SELENDOK);
        return 0;
      }
      if (wp == VK_ESCAPE || wp == VK_RETURN) {
        close_list(h, true);
        return 0;
      }
      if (has_edit(w)) {
        bool edited = false;
        // The second call runs only when the first did not take the key. The parent hears
        // CBN_EDITCHANGE when the text changed, not when the caret merely moved.
        if (s.line.clipboard_key(h, w->text, wp, false, false, &edited) || s.line.key(w->text, wp, false, &edited))
          InvalidateRect(h, nullptr, FALSE);
        if (edited) notify_command(h, CBN_EDITCHANGE);
      }
      return 0;
    case WM_CHAR: {
      if (!has_edit(w)) return 0;
      auto c = static_cast<wchar_t>(wp);
      if (c == VK_BACK) {
        s.line.clamp(w->text);
        // With nothing selected, Backspace first selects the character before the caret: caret 3
        // moves the anchor to 2, and replacing that with nothing deletes it. At caret 0 there is
        // nothing to select.
        if (s.line.anchor == s.line.caret && s.line.caret > 0) --s.line.anchor;
        if (!s.line.replace(w->text, L"", w->text.size())) return 0;
      } else if (c >= 0x20 && c != 0x7F) {
        // A limit of 0 is passed as the largest size_t, that is, no limit. When replace refuses,
        // the parent is not notified.
        if (!s.line.replace(w->text, std::wstring(1, c), s.limit ? s.limit : static_cast<size_t>(-1))) return 0;
      } else {
        return 0;
      }
      InvalidateRect(h, nullptr, TRUE);
      notify_command(h, CBN_EDITCHANGE);
      return 0;
    }
    case WM_SETTEXT:
      w->text = wstr(reinterpret_cast<LPCWSTR>(lp));
      s.line.select_all(w->text);  // typing replaces a text set by the program
      InvalidateRect(h, nullptr, TRUE);
      return TRUE;
    case CB_ADDSTRING:
    case CB_INSERTSTRING: {
      int at = m == CB_ADDSTRING ? static_cast<int>(s.items.size()) : index(wp);
      // A position of -1 or past the end appends.
      if (at < 0 || at > static_cast<int>(s.items.size())) at = static_cast<int>(s.items.size());
      s.items.insert(s.items.begin() + at, wstr(reinterpret_cast<LPCWSTR>(lp)));
      s.data.insert(s.data.begin() + at, 0);
      // Keeps the same string selected: with sel = 2, an insertion at 1 moves it to 3. CB_ERR is
      // below every position and stays.
      if (s.sel >= at) ++s.sel;
      if (s.list) InvalidateRect(s.list, nullptr, TRUE);
      return at;
    }
    case CB_DELETESTRING: {
      int i = index(wp);
      if (!valid(i)) return CB_ERR;
      s.items.erase(s.items.begin() + i);
      s.data.erase(s.data.begin() + i);
      // Deleting the selected item leaves none selected; deleting an earlier one moves sel down,
      // so it still names the same string.
      if (s.sel == i) s.sel = CB_ERR;
      else if (s.sel > i) --s.sel;
      InvalidateRect(h, nullptr, TRUE);
      return static_cast<LRESULT>(s.items.size());
    }
    case CB_RESETCONTENT:
      s.items.clear();
      s.data.clear();
      s.sel = CB_ERR;
      InvalidateRect(h, nullptr, TRUE);
      return 0;
    case CB_GETCOUNT: return static_cast<LRESULT>(s.items.size());
    case CB_GETCURSEL: return s.sel;
    // An invalid index, such as -1, clears the selection and returns CB_ERR.
    case CB_SETCURSEL: select(h, index(wp), false); return valid(index(wp)) ? index(wp) : CB_ERR;
    case CB_GETLBTEXT: {
      int i = index(wp);
      auto* out = reinterpret_cast<LPWSTR>(lp);
      if (!valid(i) || !out) return CB_ERR;
      const std::wstring& t = s.items[static_cast<size_t>(i)];
      wmemcpy(out, t.c_str(), t.size() + 1);  // the caller sized it by CB_GETLBTEXTLEN
      return static_cast<LRESULT>(t.size());
    }
    case CB_GETLBTEXTLEN: return valid(index(wp)) ? static_cast<LRESULT>(s.items[wp].size()) : CB_ERR;
    case CB_GETITEMDATA: return valid(index(wp)) ? s.data[wp] : CB_ERR;
    case CB_SETITEMDATA:
      if (!valid(index(wp))) return CB_ERR;
      s.data[wp] = lp;
      return 0;
    case CB_FINDSTRING:
    case CB_FINDSTRINGEXACT:
    case CB_SELECTSTRING: {
      auto* text = reinterpret_cast<LPCWSTR>(lp);
      if (!text) return CB_ERR;
      int start = index(wp), n = static_cast<int>(s.items.size());
      size_t len = std::wcslen(text);
      for (int k = 1; k <= n; ++k) {
        // Starts after the given index, wraps round and tests that index last: start 2 of 4 items
        // gives 3, 0, 1, 2. A start of -1 goes from 0 to the end. Without items the loop does not
        // run, so n is not 0 in the remainder.
        int i = ((start < 0 ? -1 : start) + k) % n;
        const std::wstring& t = s.items[static_cast<size_t>(i)];
        // CB_FINDSTRINGEXACT compares whole strings; the other two accept an item that begins with
        // the text. Case is ignored in both.
        bool match = m == CB_FINDSTRINGEXACT ? _wcsicmp(t.c_str(), text) == 0
                                             : t.size() >= len && _wcsnicmp(t.c_str(), text, len) == 0;
        if (!match) continue;
        if (m == CB_SELECTSTRING) select(h, i, false);
        return i;
      }
      return CB_ERR;
    }
    case CB_SHOWDROPDOWN: wp ? open_list(h) : close_list(h, true); return TRUE;
    case CB_GETDROPPEDSTATE: return s.list ? TRUE : FALSE;
    case CB_LIMITTEXT: s.limit = wp; return TRUE;
  }
  return DefWindowProcW(h, m, wp, lp);
}

}  // namespace kit::gui
