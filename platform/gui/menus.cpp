// Menus: items with text, ids, states, submenus and owner-drawn items; popup
// menus shown in a window of their own ("#32768") while TrackPopupMenuEx runs.
#include <algorithm>
#include <cwctype>
#include <set>

#include "controls.h"
#include "platform/gui/resources.h"

// Implements Win32-style menus in memory: an HMENU is a pointer to this struct, and handles are
// looked up in a locked set of live menus before their items are read. Menus are built item by
// item or from a resource, nest through `sub`, and are changed through item lookups by position or
// by command. To show one, track_menu opens a popup window and pumps messages itself; popup_proc
// turns mouse and key input into changes of a shared tracker_t, which records the open popups and
// the choice. The loop ends once `done` is set, and closes the popups before it reports the
// result.
struct kit_menu {
  struct item_t {
    UINT type = MFT_STRING;  // MFT_STRING, MFT_SEPARATOR, MFT_OWNERDRAW
    UINT state = 0;          // MFS_GRAYED, MFS_CHECKED
    UINT_PTR id = 0;
    // Kept raw: '&' marks the mnemonic for mnemonic_item, and a tab splits off the right-aligned
    // part when painting.
    std::wstring text;
    // Belongs to the menu holding the item: DestroyMenu destroys it too. An item with a submenu is
    // never found by command, only by position.
    HMENU sub = nullptr;
    // For owner-drawn items this is the application's own value, handed back as itemData when the
    // owner measures and draws.
    ULONG_PTR data = 0;
    int height = 16, width = 0;  // measured when shown
  };
  std::vector<item_t> items;
};

namespace kit::gui {
namespace {

// Guards the set of live handles, not the items in a menu. It is not recursive, so valid() and
// make() must not be called while it is held.
std::mutex menusLock;
std::set<HMENU>& live() {
  static std::set<HMENU> s;
  return s;
}

// Compares the handle as a plain pointer without reading through it, so null or an already
// destroyed handle gives false instead of touching freed memory.
bool valid(HMENU m) {
  std::lock_guard<std::mutex> g(menusLock);
  return m && live().count(m);
}

HMENU make() {
  auto* m = new kit_menu;
  std::lock_guard<std::mutex> g(menusLock);
  live().insert(m);
  return m;
}

// The item by command (searched through submenus) or by position.
kit_menu::item_t* item_of(HMENU m, UINT which, bool byPosition, HMENU* owner = nullptr, size_t* index = nullptr) {
  // The returned pointer goes into the menu's `items`, so inserting or erasing there can
  // invalidate it. `owner` and `index` are written only when an item is found.
  if (!valid(m)) return nullptr;
  // A position refers to this menu alone; submenus are not entered.
  if (byPosition) {
    if (which >= m->items.size()) return nullptr;
    if (owner) *owner = m;
    if (index) *index = which;
    return &m->items[which];
  }
  // The search goes depth first in item order, so with duplicate ids the first one met wins, even
  // if it lies in a submenu that comes before a match at this level.
  for (size_t i = 0; i < m->items.size(); ++i) {
    auto& it = m->items[i];
    if (!it.sub && it.type != MFT_SEPARATOR && it.id == which) {
      if (owner) *owner = m;
      if (index) *index = i;
      return &it;
    }
    if (it.sub)
      if (auto* found = item_of(it.sub, which, false, owner, index)) return found;
  }
  return nullptr;
}

// The meaning of the arguments depends on the flags: with MF_POPUP `id` is a submenu handle and
// the item's own id stays 0; with MF_OWNERDRAW `text` is an opaque value and is not read as a
// string. MF_SEPARATOR wins over MF_OWNERDRAW.
kit_menu::item_t make_item(UINT flags, UINT_PTR id, LPCWSTR text) {
  kit_menu::item_t it;
  it.type = (flags & MF_SEPARATOR) ? MFT_SEPARATOR : (flags & MF_OWNERDRAW) ? MFT_OWNERDRAW : MFT_STRING;
  // Disabled and grayed become the same state, so a disabled item is also painted gray.
  it.state = ((flags & (MF_GRAYED | MF_DISABLED)) ? MFS_GRAYED : 0) | ((flags & MF_CHECKED) ? MFS_CHECKED : 0);
  if (flags & MF_POPUP) it.sub = reinterpret_cast<HMENU>(id);
  else it.id = id;
  if (it.type == MFT_OWNERDRAW) it.data = reinterpret_cast<ULONG_PTR>(text);
  else if (it.type == MFT_STRING) it.text = wstr(text);
  return it;
}

// Recurses for nested entries, so each submenu is complete before it is attached to its parent.
// The returned menu owns the whole tree.
HMENU build(const std::vector<res::menu_item_t>& items, bool popup) {
  HMENU m = popup ? CreatePopupMenu() : CreateMenu();
  for (const auto& r : items) {
    // A null text means a separator, and is tested first, so the flags and children of such an
    // entry are ignored.
    if (!r.text) AppendMenuW(m, MF_SEPARATOR, 0, nullptr);
    else if (!r.popup.empty() || (r.flags & MF_POPUP))
      AppendMenuW(m, MF_POPUP | (r.flags & ~MF_POPUP), reinterpret_cast<UINT_PTR>(build(r.popup, true)), r.text);
    else AppendMenuW(m, r.flags, static_cast<UINT_PTR>(r.id), r.text);
  }
  return m;
}

// ---- The popups while a menu is tracked: the menu and the submenus opened
// from it, each in a window of its own.

const wchar_t* const POPUP_CLASS = L"#32768";

// Lives on the stack of track_menu, and the popups hold a pointer to it; hence they are destroyed
// before that function returns.
struct tracker_t {
  // Receives WM_INITMENUPOPUP for submenus, and WM_MEASUREITEM and WM_DRAWITEM for owner-drawn
  // items.
  HWND owner = nullptr;
  std::vector<HWND> chain;  // the open popups, the menu first
  // Set together with `done` by take_item; if the menu closes any other way it stays 0.
  UINT_PTR chosen = 0;
  bool done = false;
  menu_bar_t* bar = nullptr;  // opened from a menu bar: Left and Right past it go to its neighbours
  // -1 for Left, 1 for Right, 0 for no move; track_menu returns it when no command was chosen.
  int barMove = 0;
  RECT exclude{};       // screen area where a press only closes the menu (its title on the bar)
  bool replay = false;  // a press elsewhere closed it: that press goes on to the window under it
  POINT press{};
};

struct popup_t : control_t {
  HMENU menu = nullptr;
  tracker_t* t = nullptr;
  // Index of the highlighted item, -1 for none. It can rest on a grayed item or, under the mouse,
  // on a separator; take_item refuses both.
  int hot = -1;
};

// item_at_y, item_top, measure and paint_popup must agree on these heights and on the one-pixel
// frame, or clicks would land on a different item from the one drawn.
int item_height(const kit_menu::item_t& it) { return it.type == MFT_SEPARATOR ? 7 : it.height; }

// Maps a y inside the popup to an index. With a 16-pixel item followed by a separator, y 1 to 16
// gives 0, y 17 to 23 gives 1, and y 0, the frame, gives -1.
int item_at_y(HMENU m, int y) {
  int top = 1;
  for (size_t i = 0; i < m->items.size(); ++i) {
    int h = item_height(m->items[i]);
    if (y >= top && y < top + h) return static_cast<int>(i);
    top += h;
  }
  return -1;
}

int item_top(HMENU m, int index) {
  int top = 1;
  for (int i = 0; i < index && i < static_cast<int>(m->items.size()); ++i)
    top += item_height(m->items[static_cast<size_t>(i)]);
  return top;
}

bool selectable(const kit_menu::item_t& it) { return it.type != MFT_SEPARATOR && !(it.state & MFS_GRAYED); }

// The item whose text marks `c` with '&', or -1.
int mnemonic_item(HMENU m, wchar_t c) {
  // The first match wins, ignoring case, and only the first '&' in a text counts: "E&xit" answers
  // to x. A trailing '&' marks nothing.
  for (size_t i = 0; i < m->items.size(); ++i) {
    const std::wstring& t = m->items[i].text;
    size_t amp = t.find(L'&');
    if (amp != std::wstring::npos && amp + 1 < t.size() && towupper(t[amp + 1]) == towupper(c))
      return static_cast<int>(i);
  }
  return -1;
}

// Sizes the items (owner-drawn ones ask the owner); the popup's size.
SIZE measure(HMENU m, HWND owner) {
  // The height starts at 2 for the frame above and below: two text items around a separator give 2
  // + 16 + 7 + 16 = 41. The width is at least 60.
  int width = 60, height = 2;
  for (auto& it : m->items) {
    if (it.type == MFT_SEPARATOR) {
      height += 7;
      continue;
    }
    if (it.type == MFT_OWNERDRAW) {
      MEASUREITEMSTRUCT mi{ODT_MENU, 0, static_cast<UINT>(it.id), 0, 0, it.data};
      SendMessageW(owner, WM_MEASUREITEM, 0, reinterpret_cast<LPARAM>(&mi));
      it.width = static_cast<int>(mi.itemWidth);
      // At least one pixel, so that an item the owner sized as 0 can still be hit by item_at_y.
      it.height = std::max(1, static_cast<int>(mi.itemHeight));
    } else {
      // Counts every character, including '&' and the tab; the extra 30 leaves room for the check
      // mark on the left and the submenu triangle on the right.
      it.width = static_cast<int>(it.text.size()) * char_width(nullptr) + 30;
      it.height = 16;
    }
    width = std::max(width, it.width + 2);
    height += it.height;
  }
  return SIZE{width, height};
}

// The deepest popup takes the pointer and the keys.
void take_input(tracker_t& t) {
  if (t.chain.empty()) return;
  // With the capture here, mouse messages reach the deepest popup even when the pointer is over a
  // parent or outside the menu; popup_proc then finds the real target from screen coordinates.
  SetCapture(t.chain.back());
  SetFocus(t.chain.back());
}

// Opens a popup at (x, y); one that does not fit left of the screen's right
// edge goes left of `flipX` (a submenu: its parent's left edge).
HWND open_popup(tracker_t& t, HMENU m, int x, int y, int flipX) {
  SIZE size = measure(m, t.owner);
  // The popup overlaps its parent by two pixels: with the parent's left edge at 500 and a width of
  // 100, x becomes 402 and the right edge 502. A negative `flipX` turns flipping off, as for the
  // first popup.
  if (flipX >= 0 && x + size.cx > screen_width()) x = flipX - size.cx + 2;
  // The inner max keeps the upper bound from going below 0, which std::clamp requires; a popup
  // larger than the screen starts at 0.
  x = std::clamp(x, 0, std::max(0, screen_width() - static_cast<int>(size.cx)));
  y = std::clamp(y, 0, std::max(0, screen_height() - static_cast<int>(size.cy)));
  HWND pop = CreateWindowExW(WS_EX_TOPMOST, POPUP_CLASS, L"", WS_POPUP, x, y, size.cx, size.cy, t.owner, nullptr,
                             nullptr, nullptr);
  if (!pop) return nullptr;
  // Until these fields are set the window has no tracker, and popup_proc leaves its messages other
  // than painting to the default handler.
  auto& s = state<popup_t>(pop);
  s.menu = m;
  s.t = &t;
  t.chain.push_back(pop);
  ShowWindow(pop, SW_SHOWNA);
  take_input(t);
  return pop;
}

// Closes the popups from `level` on.
void close_from(tracker_t& t, size_t level) {
  if (t.chain.size() <= level) return;
  while (t.chain.size() > level) {
    HWND pop = t.chain.back();
    // Taken off the chain before it is destroyed, so messages sent during destruction find no
    // closing window in the chain.
    t.chain.pop_back();
    if (GetCapture() == pop) ReleaseCapture();
    DestroyWindow(pop);
  }
  // Capture and focus return to the popup that is now deepest; with level 0 the chain is empty and
  // this does nothing.
  take_input(t);
}

void set_hot(HWND pop, int i) {
  auto& s = state<popup_t>(pop);
  // Mouse moves within one item end here, which avoids a repaint for each of them.
  if (s.hot == i) return;
  s.hot = i;
  InvalidateRect(pop, nullptr, TRUE);
}

// Passes over separators but not grayed items, matching the Up and Down keys: a grayed item can be
// highlighted, though not taken.
int first_selectable(HMENU m) {
  for (size_t i = 0; i < m->items.size(); ++i)
    if (m->items[i].type != MFT_SEPARATOR) return static_cast<int>(i);
  return -1;
}

// Opens the submenu of the hot item of the popup at `level` (once).
void open_sub(tracker_t& t, size_t level, bool keyboard) {
  HWND pop = t.chain[level];
  auto& s = state<popup_t>(pop);
  if (s.hot < 0) return;
  const auto& it = s.menu->items[static_cast<size_t>(s.hot)];
  if (!it.sub || !selectable(it) || !valid(it.sub)) return;
  // The submenu is already open one level down, so moving over its parent item again does not
  // close and reopen it. A key still moves the input to the deepest popup.
  if (t.chain.size() > level + 1 && state<popup_t>(t.chain[level + 1]).menu == it.sub) {
    if (keyboard) take_input(t);
    return;
  }
  close_from(t, level + 1);
  // Sent before open_popup measures the submenu, so changes the owner makes to its items now count
  // in the size.
  SendMessageW(t.owner, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(it.sub), MAKELPARAM(s.hot, FALSE));
  RECT r;
  GetWindowRect(pop, &r);
  // The -1 cancels the submenu's own frame, so its first item lines up with the hot one: for a
  // second item at offset 17 the window starts at offset 16 and its first item at 17.
  HWND sub = open_popup(t, it.sub, r.right - 2, r.top + item_top(s.menu, s.hot) - 1, r.left);
  // Opened by key, the submenu starts with an item highlighted; opened by mouse, it waits for the
  // pointer.
  if (sub && keyboard) set_hot(sub, first_selectable(it.sub));
}

// The hot item of the popup at `level` taken: a command ends the menu, a
// submenu opens.
void take_item(tracker_t& t, size_t level, bool keyboard) {
  auto& s = state<popup_t>(t.chain[level]);
  if (s.hot < 0) return;
  const auto& it = s.menu->items[static_cast<size_t>(s.hot)];
  if (it.sub) open_sub(t, level, keyboard);
  else if (selectable(it)) {
    t.chosen = it.id;
    t.done = true;
  }
}

// The level of the popup under a screen point, deepest first; -1: none.
int level_at(const tracker_t& t, POINT sp) {
  // Submenus overlap their parent's edge, so searching from the deepest gives the shared pixels to
  // the submenu. The decrement inside the test lets an unsigned index stop after 0.
  for (size_t k = t.chain.size(); k-- > 0;) {
    RECT r;
    if (GetWindowRect(t.chain[k], &r) && PtInRect(&r, sp)) return static_cast<int>(k);
  }
  return -1;
}

void paint_popup(HWND h, HDC dc, const RECT& c, popup_t& s) {
  FillRect(dc, &c, GetSysColorBrush(COLOR_MENU));
  FrameRect(dc, &c, GetSysColorBrush(COLOR_WINDOWFRAME));
  int top = 1;
  for (size_t i = 0; s.menu && i < s.menu->items.size(); ++i) {
    const auto& it = s.menu->items[i];
    if (it.type == MFT_SEPARATOR) {
      // One pixel high, in the middle of the separator's seven rows.
      RECT line{4, top + 3, c.right - 4, top + 4};
      FillRect(dc, &line, GetSysColorBrush(COLOR_BTNSHADOW));
      top += 7;
      continue;
    }
    RECT r{1, top, c.right - 1, top + it.height};
    bool hot = static_cast<int>(i) == s.hot, grayed = (it.state & MFS_GRAYED) != 0;
    if (it.type == MFT_OWNERDRAW) {
      DRAWITEMSTRUCT di{ODT_MENU,
                        0,
                        static_cast<UINT>(it.id),
                        ODA_DRAWENTIRE,
                        static_cast<UINT>((hot ? ODS_SELECTED : 0) | (grayed ? ODS_GRAYED : 0) |
                                          ((it.state & MFS_CHECKED) ? ODS_CHECKED : 0)),
                        nullptr,
                        dc,
                        r,
                        it.data};
      // For menus hwndItem carries the menu handle, not a window, hence the cast.
      di.hwndItem = reinterpret_cast<HWND>(s.menu);
      SendMessageW(s.t ? s.t->owner : GetParent(h), WM_DRAWITEM, 0, reinterpret_cast<LPARAM>(&di));
    } else {
      if (hot) FillRect(dc, &r, GetSysColorBrush(COLOR_HIGHLIGHT));
      SetBkMode(dc, TRANSPARENT);
      SetTextColor(dc, GetSysColor(grayed ? COLOR_GRAYTEXT : hot ? COLOR_HIGHLIGHTTEXT : COLOR_MENUTEXT));
      if (it.state & MFS_CHECKED) {
        RECT mark{5, top + 5, 10, top + 10};
        FillRect(dc, &mark, GetSysColorBrush(hot ? COLOR_HIGHLIGHTTEXT : COLOR_MENUTEXT));
      }
      std::wstring text = it.text, accel;
      // "Open\tCtrl+O" is drawn as "Open" on the left and "Ctrl+O" against the right edge of the
      // same rectangle.
      if (size_t tab = text.find(L'\t'); tab != std::wstring::npos) {
        accel = text.substr(tab + 1);
        text = text.substr(0, tab);
      }
      RECT t{14, top, c.right - 4, top + it.height};
      DrawTextW(dc, text.c_str(), -1, &t, DT_SINGLELINE | DT_VCENTER);
      if (!accel.empty()) DrawTextW(dc, accel.c_str(), -1, &t, DT_SINGLELINE | DT_VCENTER | DT_RIGHT);
      if (it.sub) {  // a small triangle pointing right: the submenu opens there
        HBRUSH ink = GetSysColorBrush(hot ? COLOR_HIGHLIGHTTEXT : COLOR_MENUTEXT);
        const int mid = top + it.height / 2;
        for (int i = 0; i < 4; ++i) {
          // Each column is one pixel wide and two shorter than the last: heights 7, 5, 3 and 1,
          // centred on `mid`.
          RECT col{c.right - 9 + i, mid - 3 + i, c.right - 8 + i, mid + 4 - i};
          FillRect(dc, &col, ink);
        }
      }
    }
    top += it.height;
  }
}

LRESULT CALLBACK popup_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  wptr w = find(h);
  if (!w) return 0;
  auto& s = state<popup_t>(h);
  if (msg == WM_PAINT) return paint_control(h, [&](HDC dc, const RECT& c) { paint_popup(h, dc, c, s); });
  if (!s.t) return DefWindowProcW(h, msg, wp, lp);
  tracker_t& t = *s.t;
  switch (msg) {
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP: {
      POINT sp{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
      // The message is relative to the window with the capture, which need not be the one under
      // the pointer, so the rest works in screen coordinates.
      ClientToScreen(h, &sp);
      int level = level_at(t, sp);
      if (level < 0 && msg == WM_MOUSEMOVE && t.bar) {
        // Pointing at another title of the bar opens its menu instead.
        for (size_t k = 0; k < t.bar->titles.size(); ++k)
          if (PtInRect(&t.bar->titles[k], sp) && !EqualRect(&t.bar->titles[k], &t.exclude)) {
            t.bar->pointed = static_cast<int>(k);
            t.done = true;
          }
        return 0;
      }
      if (level < 0) {
        // A press outside every popup closes the menu; it goes on to what is
        // under it unless it was on the menu's own title. A release outside
        // (the end of the click that opened the menu) does nothing.
        if (msg == WM_LBUTTONDOWN) {
          t.done = true;
          if (!PtInRect(&t.exclude, sp)) {
            t.replay = true;
            t.press = sp;
          }
        }
        return 0;
      }
      HWND pop = t.chain[static_cast<size_t>(level)];
      RECT r;
      GetWindowRect(pop, &r);
      HMENU m = state<popup_t>(pop).menu;
      // -1 on the frame: a move there keeps the highlight and any open submenu, and a release
      // there takes nothing.
      int i = item_at_y(m, sp.y - r.top);
      if (msg == WM_MOUSEMOVE) {
        if (i < 0) return 0;
        set_hot(pop, i);
        if (m->items[static_cast<size_t>(i)].sub) open_sub(t, static_cast<size_t>(level), false);
        else close_from(t, static_cast<size_t>(level) + 1);
      } else if (msg == WM_LBUTTONUP && i >= 0) {
        set_hot(pop, i);
        take_item(t, static_cast<size_t>(level), false);
      }
      return 0;
    }
    case WM_KEYDOWN: {
      size_t level = t.chain.size() - 1;
      HWND pop = t.chain[level];
      auto& p = state<popup_t>(pop);
      switch (wp) {
        case VK_ESCAPE:
          // Escape backs out one level at a time and ends the menu only from the first popup.
          if (level > 0) close_from(t, level);
          else t.done = true;
          break;
        case VK_UP:
        case VK_DOWN: {
          int n = static_cast<int>(p.menu->items.size());
          for (int k = 1; k <= n; ++k) {
            // Steps with wraparound, at most once round. With 5 items and item 2 hot, Down tries
            // 3, 4, 0, 1, 2 and Up tries 1, 0, 4, 3, 2. With nothing hot, Down starts at the first
            // item and Up at the last.
            int i = ((p.hot < 0 ? (wp == VK_DOWN ? -1 : 0) : p.hot) + (wp == VK_DOWN ? k : n - k)) % n;
            if (p.menu->items[static_cast<size_t>(i)].type != MFT_SEPARATOR) {
              set_hot(pop, i);
              break;
            }
          }
          break;
        }
        case VK_RIGHT:
          if (p.hot >= 0 && p.menu->items[static_cast<size_t>(p.hot)].sub) open_sub(t, level, true);
          else if (t.bar) {
            t.barMove = 1;
            t.done = true;
          }
          break;
        case VK_LEFT:
          // In a submenu Left only closes it; from the first popup it moves to the neighbouring
          // title, if there is a bar.
          if (level > 0) close_from(t, level);
          else if (t.bar) {
            t.barMove = -1;
            t.done = true;
          }
          break;
        case VK_RETURN: take_item(t, level, true); break;
      }
      return 0;
    }
    case WM_CHAR:
    case WM_SYSCHAR: {
      size_t level = t.chain.size() - 1;
      HWND pop = t.chain[level];
      int i = mnemonic_item(state<popup_t>(pop).menu, static_cast<wchar_t>(wp));
      if (i >= 0) {
        // take_item works on the hot item, so the match must be highlighted first. A mnemonic acts
        // at once, without Enter.
        set_hot(pop, i);
        take_item(t, level, true);
      }
      return 0;
    }
  }
  return DefWindowProcW(h, msg, wp, lp);
}

}  // namespace

void register_menu_classes() { register_builtin(POPUP_CLASS, popup_proc, 0); }

}  // namespace kit::gui

using namespace kit::gui;

HMENU CreateMenu(void) { return make(); }
HMENU CreatePopupMenu(void) { return make(); }

BOOL DestroyMenu(HMENU m) {
  if (!valid(m)) return FALSE;
  {
    std::lock_guard<std::mutex> g(menusLock);
    // Removed from the live set before the submenus are visited, so a handle met again during the
    // recursion is refused rather than deleted twice. The lock is released first because the
    // recursive calls take it.
    live().erase(m);
  }
  for (auto& it : m->items)
    if (it.sub) DestroyMenu(it.sub);
  delete m;
  return TRUE;
}

HMENU LoadMenuW(HINSTANCE inst, LPCWSTR name) {
  const res::menu_t* r = res::find_menu(inst, name);
  return r ? build(r->items, false) : nullptr;
}

// On success an inserted submenu belongs to this menu. A dead submenu handle is refused before
// anything changes.
BOOL InsertMenuW(HMENU m, UINT pos, UINT flags, UINT_PTR id, LPCWSTR text) {
  if (!valid(m) || ((flags & MF_POPUP) && !valid(reinterpret_cast<HMENU>(id)))) return FALSE;
  kit_menu::item_t it = make_item(flags, id, text);
  HMENU owner = m;
  size_t at = m->items.size();
  if (flags & MF_BYPOSITION) {
    // Positions past the end append.
    at = std::min<size_t>(pos, m->items.size());
  } else if (pos != 0xFFFFFFFFu) {
    // By command, the new item goes before the match, in whichever submenu holds it; with no match
    // it is appended to `m` itself.
    if (!item_of(m, pos, false, &owner, &at)) {
      owner = m;
      at = m->items.size();
    }
  }
  owner->items.insert(owner->items.begin() + static_cast<long>(at), it);
  return TRUE;
}

BOOL AppendMenuW(HMENU m, UINT flags, UINT_PTR id, LPCWSTR text) {
  // An invalid handle must not be read for its size; 0 is passed instead and InsertMenuW returns
  // FALSE.
  return InsertMenuW(m, static_cast<UINT>(valid(m) ? m->items.size() : 0), flags | MF_BYPOSITION, id, text);
}

static BOOL remove_item(HMENU m, UINT pos, UINT flags, bool destroy) {
  HMENU owner;
  size_t at;
  // The match may lie in a submenu, so the erase works on `owner` rather than `m`.
  if (!item_of(m, pos, (flags & MF_BYPOSITION) != 0, &owner, &at)) return FALSE;
  // Saved before the erase, which destroys the item holding it.
  HMENU sub = owner->items[at].sub;
  owner->items.erase(owner->items.begin() + static_cast<long>(at));
  if (destroy && sub) DestroyMenu(sub);
  return TRUE;
}

BOOL DeleteMenu(HMENU m, UINT pos, UINT flags) { return remove_item(m, pos, flags, true); }
// Detaches a submenu without destroying it, so the caller must keep its handle and destroy it or
// attach it again.
BOOL RemoveMenu(HMENU m, UINT pos, UINT flags) { return remove_item(m, pos, flags, false); }

HMENU GetSubMenu(HMENU m, int pos) {
  if (!valid(m) || pos < 0 || static_cast<size_t>(pos) >= m->items.size()) return nullptr;
  return m->items[static_cast<size_t>(pos)].sub;
}

int GetMenuItemCount(HMENU m) { return valid(m) ? static_cast<int>(m->items.size()) : -1; }

// An item with a submenu has no command, so it gives the same value as a bad position.
UINT GetMenuItemID(HMENU m, int pos) {
  if (!valid(m) || pos < 0 || static_cast<size_t>(pos) >= m->items.size()) return 0xFFFFFFFFu;
  const auto& it = m->items[static_cast<size_t>(pos)];
  return it.sub ? 0xFFFFFFFFu : static_cast<UINT>(it.id);
}

UINT GetMenuState(HMENU m, UINT id, UINT flags) {
  auto* it = item_of(m, id, (flags & MF_BYPOSITION) != 0);
  if (!it) return 0xFFFFFFFFu;
  // MF_POPUP can appear only for lookups by position, since a search by command skips items with
  // submenus.
  return it->state | it->type | (it->sub ? MF_POPUP : 0);
}

DWORD CheckMenuItem(HMENU m, UINT id, UINT flags) {
  auto* it = item_of(m, id, (flags & MF_BYPOSITION) != 0);
  if (!it) return 0xFFFFFFFFu;
  DWORD old = (it->state & MFS_CHECKED) ? MF_CHECKED : MF_UNCHECKED;
  it->state = (flags & MF_CHECKED) ? (it->state | MFS_CHECKED) : (it->state & ~static_cast<UINT>(MFS_CHECKED));
  return old;
}

BOOL EnableMenuItem(HMENU m, UINT id, UINT flags) {
  auto* it = item_of(m, id, (flags & MF_BYPOSITION) != 0);
  if (!it) return -1;
  BOOL old = (it->state & MFS_GRAYED) ? MF_GRAYED : MF_ENABLED;
  it->state =
      (flags & (MF_GRAYED | MF_DISABLED)) ? (it->state | MFS_GRAYED) : (it->state & ~static_cast<UINT>(MFS_GRAYED));
  return old;
}

// With a range of 10 to 12 and `check` 11, item 11 gets the mark and 10 and 12 lose it. Missing
// ids are skipped; the result is false only if none was found.
BOOL CheckMenuRadioItem(HMENU m, UINT first, UINT last, UINT check, UINT flags) {
  bool any = false;
  for (UINT id = first; id <= last; ++id)
    if (item_of(m, id, (flags & MF_BYPOSITION) != 0)) {
      CheckMenuItem(m, id, (flags & MF_BYPOSITION) | (id == check ? MF_CHECKED : MF_UNCHECKED));
      any = true;
    }
  return any;
}

BOOL GetMenuItemInfoW(HMENU m, UINT item, BOOL byPos, MENUITEMINFOW* info) {
  auto* it = item_of(m, item, byPos != 0);
  if (!it || !info) return FALSE;
  if (info->fMask & MIIM_STATE) info->fState = it->state;
  if (info->fMask & MIIM_ID) info->wID = static_cast<UINT>(it->id);
  if (info->fMask & MIIM_SUBMENU) info->hSubMenu = it->sub;
  if (info->fMask & MIIM_DATA) info->dwItemData = it->data;
  if (info->fMask & MIIM_TYPE) {
    info->fType = it->type;
    if (info->dwTypeData && info->cch > 0 && it->type == MFT_STRING) {
      // Room for the terminator is kept, and `cch` becomes the count copied without it: "Save As"
      // with cch 5 gives "Save" and 4. The test for cch > 0 keeps the subtraction from wrapping.
      size_t n = std::min<size_t>(it->text.size(), info->cch - 1);
      wmemcpy(info->dwTypeData, it->text.c_str(), n);
      info->dwTypeData[n] = 0;
      info->cch = static_cast<UINT>(n);
    }
  }
  return TRUE;
}

BOOL SetMenuItemInfoW(HMENU m, UINT item, BOOL byPos, const MENUITEMINFOW* info) {
  auto* it = item_of(m, item, byPos != 0);
  if (!it || !info) return FALSE;
  // Replaces the whole state: a caller changing one flag must pass the others too.
  if (info->fMask & MIIM_STATE) it->state = info->fState;
  if (info->fMask & MIIM_ID) it->id = info->wID;
  if (info->fMask & MIIM_SUBMENU) it->sub = info->hSubMenu;
  if (info->fMask & MIIM_DATA) it->data = info->dwItemData;
  if (info->fMask & MIIM_TYPE) {
    it->type = info->fType;
    if (it->type == MFT_STRING) it->text = wstr(info->dwTypeData);
  }
  return TRUE;
}

int GetMenuStringW(HMENU m, UINT item, LPWSTR text, int maxChars, UINT flags) {
  auto* it = item_of(m, item, (flags & MF_BYPOSITION) != 0);
  if (!it) return 0;
  // Without a usable buffer the full length is returned, so a caller can size one first; otherwise
  // the result is the count copied, as 3 for "Paste" with maxChars 4.
  if (!text || maxChars <= 0) return static_cast<int>(it->text.size());
  size_t n = std::min(it->text.size(), static_cast<size_t>(maxChars - 1));
  wmemcpy(text, it->text.c_str(), n);
  text[n] = 0;
  return static_cast<int>(n);
}

namespace kit::gui {

// Blocks until the menu closes. The command goes to `chosen`, 0 if none; the return value is the
// step along the menu bar, and is 0 whenever a command was chosen.
int track_menu(HMENU m, int x, int y, HWND owner, const RECT* exclude, menu_bar_t* bar, bool keyboard,
               UINT_PTR* chosen) {
  *chosen = 0;
  if (!valid(m) || !IsWindow(owner)) return 0;
  register_builtin_classes();
  register_menu_classes();
  tracker_t t;
  t.owner = owner;
  t.bar = bar;
  if (exclude) t.exclude = *exclude;
  HWND first = open_popup(t, m, x, y, -1);
  if (!first) return 0;
  if (keyboard) set_hot(first, first_selectable(m));
  bool scripted = false;
  while (!t.chain.empty() && IsWindow(t.chain.front()) && !t.done) {
    MSG msg;
    // Takes messages for every window of the thread, so the other windows keep working while the
    // menu is up.
    if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        // Posted again so that the caller's own message loop also sees the quit.
        PostQuitMessage(static_cast<int>(msg.wParam));
        break;
      }
      // Keys go to the deepest popup while the menu is up; Alt or F10 again
      // closes it.
      bool isKey = msg.message >= WM_KEYDOWN && msg.message <= WM_SYSCHAR;
      // The loop condition guarantees that the chain is not empty here.
      if (isKey) msg.hwnd = t.chain.back();
      DispatchMessageW(&msg);
      if ((msg.message == WM_SYSKEYDOWN || msg.message == WM_KEYDOWN) &&
          (msg.wParam == VK_MENU || msg.wParam == VK_F10))
        t.done = true;
      continue;
    }
    // Reached only when the queue is empty, so pending changes are handled before the screen is
    // shown.
    present();
    if (!scripted) {
      // Set before the call, so the script runs at most once per tracked menu.
      scripted = true;
      if (run_script(t.chain.front())) continue;
    }
    if (backend() == backend_t::headless) break;  // nobody to choose: dismissed
    WaitMessage();
  }
  *chosen = t.done ? t.chosen : 0;
  close_from(t, 0);
  // Must follow close_from: with the popups and their capture gone, the press can reach the window
  // beneath.
  if (t.replay) route_mouse(WM_LBUTTONDOWN, t.press.x, t.press.y, MK_LBUTTON);
  return *chosen ? 0 : t.barMove;
}

}  // namespace kit::gui

BOOL TrackPopupMenuEx(HMENU m, UINT flags, int x, int y, HWND owner, TPMPARAMS* params) {
  if (!valid(m) || !IsWindow(owner)) return FALSE;
  UINT_PTR chosen = 0;
  track_menu(m, x, y, owner, params ? &params->rcExclude : nullptr, nullptr, false, &chosen);
  // With TPM_RETURNCMD the command is the return value and nothing is posted. Otherwise the owner
  // gets WM_COMMAND, and TRUE is returned even if the menu was dismissed.
  if (flags & TPM_RETURNCMD) return static_cast<BOOL>(chosen);
  if (chosen && !(flags & TPM_NONOTIFY)) PostMessageW(owner, WM_COMMAND, MAKEWPARAM(chosen, 0), 0);
  return TRUE;
}

BOOL TrackPopupMenu(HMENU m, UINT flags, int x, int y, int, HWND owner, const RECT*) {
  return TrackPopupMenuEx(m, flags, x, y, owner, nullptr);
}

BOOL DrawMenuBar(HWND h) { return InvalidateRect(h, nullptr, TRUE); }
