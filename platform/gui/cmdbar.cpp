// Command bar: a strip along the top of its parent with the menu bar's
// names, image buttons (plain, check, drop-down; a text beside the image
// when given) and the close box. Menu names open their popup; buttons send
// WM_COMMAND, drop-downs TBN_DROPDOWN, the close box WM_CLOSE, all to the parent.
#include <algorithm>
#include <cwctype>

#include "controls.h"
#include "platform/gui/resources.h"

namespace kit::gui {
namespace {

// Keeps each bar's menu, buttons and images in a cmdbar_t tied to its window, and draws and
// hit-tests them from one set of rectangles. Changes to the bar mostly just alter that state and
// invalidate the window; layout() then rebuilds the rectangles before painting, a press, menu
// tracking or TB_GETRECT. cmdbar_proc turns presses into a call of track_bar, which runs the
// popups, or into messages to the parent. The CommandBar_ functions at the end reach the state
// through bar(), which turns away windows of another class.
constexpr int HEIGHT = 26, BUTTON = 23, SEPARATOR = 6, CLOSE = 21;
const wchar_t* const CLASS = L"CommandBar";

// The text is a copy taken at insertion or by TB_SETBUTTONINFO, so the caller's string need not
// outlive the call. The rectangle is in client coordinates and holds what the last layout() worked
// out.
struct bar_button_t {
  TBBUTTON b;
  std::wstring text;
  RECT r{};
};

struct cmdbar_t : control_t {
  HMENU menu = nullptr;
  // One rectangle for each menu item, by position, so an index here is also the item's position in
  // the menu.
  std::vector<RECT> menuRects;
  std::vector<bar_button_t> buttons;
  // A button's iBitmap is an index into this list. Images are appended and not removed, so indexes
  // handed out by CommandBar_AddBitmap stay good.
  std::vector<surface_t> images;
  bool closeBox = false;
  RECT closeRect{};
  // Index of the button held down by the mouse, or -1. It is set together with the capture and
  // cleared at the release, apart from the button's own TBSTATE_PRESSED bit.
  int pressed = -1;
  int open = -1;  // the menu shown now
};

// Places menu names, then buttons, from left to right starting at x = 2. The close box is placed
// from the right edge, whatever x has reached.
void layout(HWND h) {
  auto& s = state<cmdbar_t>(h);
  RECT c;
  GetClientRect(h, &c);
  int x = 2;
  s.menuRects.clear();
  for (int i = 0; s.menu && i < GetMenuItemCount(s.menu); ++i) {
    wchar_t text[64];
    int n = GetMenuStringW(s.menu, static_cast<UINT>(i), text, 64, MF_BYPOSITION);
    std::wstring t(text, static_cast<size_t>(n));
    // The mnemonic mark takes no room on screen, so it must not count in the width: "&File" is
    // measured as 4 characters, which at 6 pixels each gives 4 * 6 + 8 = 32.
    t.erase(std::remove(t.begin(), t.end(), L'&'), t.end());
    int w = static_cast<int>(t.size()) * char_width(nullptr) + 8;
    s.menuRects.push_back(RECT{x, 2, x + w, HEIGHT - 2});
    x += w;
  }
  for (auto& b : s.buttons) {
    // A hidden button gets a rectangle of no width. PtInRect then fails for every point, and the
    // next button starts at the same x, closing the gap.
    if (b.b.fsState & TBSTATE_HIDDEN) {
      b.r = RECT{x, 2, x, HEIGHT - 2};
      continue;
    }
    int w = (b.b.fsStyle & TBSTYLE_SEP) ? SEPARATOR : BUTTON;
    // The text's width replaces the fixed one. With an image, 4 characters of 6 pixels give 20 +
    // 24 + 4 = 48; without one, 32.
    if ((b.b.fsStyle & TBSTYLE_AUTOSIZE) && !b.text.empty())
      w = (b.b.iBitmap >= 0 ? 20 : 4) + static_cast<int>(b.text.size()) * char_width(nullptr) + 4;
    // Added after either width is chosen: room for the arrow mark that paint_bar draws near the
    // right edge.
    if (b.b.fsStyle & TBSTYLE_DROPDOWN) w += 10;
    b.r = RECT{x, 2, x + w, HEIGHT - 2};
    x += w;
  }
  s.closeRect = s.closeBox ? RECT{c.right - CLOSE - 2, 3, c.right - 2, HEIGHT - 3} : RECT{0, 0, 0, 0};
}

// Lays out first, because the calls that change the menu or the buttons leave the rectangles stale
// until the repaint.
void paint_bar(HWND h, HDC dc) {
  auto& s = state<cmdbar_t>(h);
  layout(h);
  RECT c;
  GetClientRect(h, &c);
  FillRect(dc, &c, GetSysColorBrush(COLOR_BTNFACE));
  for (int i = 0; s.menu && i < static_cast<int>(s.menuRects.size()); ++i) {
    wchar_t text[64];
    GetMenuStringW(s.menu, static_cast<UINT>(i), text, 64, MF_BYPOSITION);
    if (i == s.open) draw_3d_frame(dc, s.menuRects[static_cast<size_t>(i)], true);
    draw_label(dc, text, s.menuRects[static_cast<size_t>(i)], DT_SINGLELINE | DT_CENTER | DT_VCENTER, true);
  }
  for (size_t i = 0; i < s.buttons.size(); ++i) {
    auto& b = s.buttons[i];
    if ((b.b.fsStyle & TBSTYLE_SEP) || (b.b.fsState & TBSTATE_HIDDEN)) continue;
    bool enabled = (b.b.fsState & TBSTATE_ENABLED) != 0;
    // A button looks sunk for any of three reasons: the program pressed it, it is checked, or the
    // mouse holds it now.
    if ((b.b.fsState & (TBSTATE_PRESSED | TBSTATE_CHECKED)) || static_cast<int>(i) == s.pressed)
      draw_3d_frame(dc, b.r, true);
    int x = b.r.left + 3;
    // An index outside the image list draws nothing and leaves x alone, so the text then starts
    // where the image would have.
    if (b.b.iBitmap >= 0 && b.b.iBitmap < static_cast<int>(s.images.size())) {
      const surface_t& img = s.images[static_cast<size_t>(b.b.iBitmap)];
      HBITMAP bm = CreateCompatibleBitmap(dc, img.width, img.height);
      // The image's pixels go straight into the new bitmap's surface. It is then drawn with gray
      // 192 as the transparent colour, the same 0xC0C0C0 with which CommandBar_AddBitmap fills
      // what the resource does not cover.
      if (auto* o = object_as<bitmap_obj>(bm, obj_kind::bitmap)) o->s = img;
      HDC mem = CreateCompatibleDC(dc);
      HGDIOBJ old = SelectObject(mem, bm);
      int y = (HEIGHT - img.height) / 2;
      TransparentImage(dc, x, y, img.width, img.height, mem, 0, 0, img.width, img.height, RGB(192, 192, 192));
      // The old bitmap goes back first, since GDI does not delete a bitmap that is still selected
      // into a device context.
      SelectObject(mem, old);
      DeleteDC(mem);
      DeleteObject(bm);
      x += img.width + 2;
    }
    if (!b.text.empty()) {
      RECT t{x, b.r.top, b.r.right, b.r.bottom};
      draw_label(dc, b.text, t, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX, enabled);
    }
    if (b.b.fsStyle & TBSTYLE_DROPDOWN) {
      RECT arrow{b.r.right - 8, HEIGHT / 2 - 1, b.r.right - 3, HEIGHT / 2 + 1};
      FillRect(dc, &arrow, GetSysColorBrush(COLOR_BTNTEXT));
    }
  }
  if (s.closeBox) {
    draw_3d_frame(dc, s.closeRect, false);
    draw_label(dc, L"X", s.closeRect, DT_SINGLELINE | DT_CENTER | DT_VCENTER, true);
  }
}

// Shows menu i of the bar until it is closed; Left and Right go on to its
// neighbours. The chosen command goes to the parent.
void track_bar(HWND h, int i, bool keyboard) {
  auto& s = state<cmdbar_t>(h);
  layout(h);
  HWND parent = GetParent(h);
  const int n = static_cast<int>(s.menuRects.size());
  menu_bar_t bar;
  // The titles are handed to track_menu in screen coordinates, as the pointer may lie over the bar
  // while a popup is shown. They are worked out once, before the first menu opens.
  for (RECT r : s.menuRects) {
    POINT tl{r.left, r.top}, br{r.right, r.bottom};
    ClientToScreen(h, &tl);
    ClientToScreen(h, &br);
    bar.titles.push_back(RECT{tl.x, tl.y, br.x, br.y});
  }
  // An empty bar has n = 0 and leaves here at once, which also keeps the remainder by n below from
  // dividing by zero.
  while (i >= 0 && i < n && IsWindow(h)) {
    HMENU sub = GetSubMenu(s.menu, i);
    RECT title = s.menuRects[static_cast<size_t>(i)];
    POINT at{title.left, HEIGHT};
    ClientToScreen(h, &at);
    POINT tl{title.left, title.top}, br{title.right, title.bottom};
    ClientToScreen(h, &tl);
    ClientToScreen(h, &br);
    RECT exclude{tl.x, tl.y, br.x, br.y};
    // Cleared on each round, so that a title pointed at during the previous menu is not taken for
    // a new choice.
    bar.pointed = -1;
    s.open = i;
    InvalidateRect(h, nullptr, TRUE);
    // Sent, not posted: the parent can enable, check or change the items before the popup is
    // drawn.
    SendMessageW(parent, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(sub), static_cast<LPARAM>(i));
    UINT_PTR chosen = 0;
    // A title without a submenu gives no move and no command, so the loop ends after this round.
    int move = sub ? track_menu(sub, at.x, at.y, parent, &exclude, &bar, keyboard, &chosen) : 0;
    // The parent may have destroyed the bar while the menu was up. The reference s would then
    // point at state that is gone, so nothing of it is touched.
    if (!IsWindow(h)) return;
    s.open = -1;
    InvalidateRect(h, nullptr, TRUE);
    if (chosen) PostMessageW(parent, WM_COMMAND, MAKEWPARAM(chosen, 0), 0);
    if (bar.pointed >= 0) {  // the pointer went on to another title: its menu
      i = bar.pointed;
      keyboard = false;
      continue;
    }
    if (!move) return;
    // Adding n keeps the value from going negative: with 3 menus, Left from the first gives (0 - 1
    // + 3) % 3 = 2, the last, and Right from the last gives 0.
    i = (i + move + n) % n;
    keyboard = true;
  }
}

// Finds a button by its command, not its position. With duplicate commands the first one answers;
// -1 means none.
int button_index(cmdbar_t& s, int id) {
  for (size_t i = 0; i < s.buttons.size(); ++i)
    if (s.buttons[i].b.idCommand == id) return static_cast<int>(i);
  return -1;
}

// The TB_ messages that concern one button carry its command in wParam and go through
// button_index.
LRESULT CALLBACK cmdbar_proc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  wptr w = find(h);
  if (!w) return 0;
  auto& s = state<cmdbar_t>(h);
  switch (m) {
    case WM_PAINT: return paint_control(h, [&](HDC dc, const RECT&) { paint_bar(h, dc); });
    // paint_bar fills the whole client area itself, so erasing it beforehand would only add
    // flicker.
    case WM_ERASEBKGND: return 1;
    // The bar owns its menu, which is attached to no window that would destroy it. Clearing the
    // handle keeps it from being used or destroyed again.
    case WM_DESTROY:
      if (s.menu) DestroyMenu(s.menu);
      s.menu = nullptr;
      return 0;
    case WM_LBUTTONDOWN: {
      layout(h);
      POINT pt{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
      HWND parent = GetParent(h);
      for (size_t i = 0; i < s.menuRects.size(); ++i)
        if (PtInRect(&s.menuRects[i], pt)) {
          // Returns straight after tracking, because a menu may have led to the bar's destruction
          // and s must not be used again.
          track_bar(h, static_cast<int>(i), false);
          return 0;
        }
      // The close box acts on the press. The message is posted, so the parent closes after this
      // procedure has returned.
      if (s.closeBox && PtInRect(&s.closeRect, pt)) {
        PostMessageW(parent, WM_CLOSE, 0, 0);
        return 0;
      }
      for (size_t i = 0; i < s.buttons.size(); ++i) {
        auto& b = s.buttons[i];
        if (!PtInRect(&b.r, pt) || (b.b.fsStyle & TBSTYLE_SEP) || !(b.b.fsState & TBSTATE_ENABLED)) continue;
        // A drop-down reports at the press and sets neither pressed nor the capture, so its
        // release posts no WM_COMMAND.
        if (b.b.fsStyle & TBSTYLE_DROPDOWN) {
          NMTOOLBARW nm{};
          nm.iItem = b.b.idCommand;
          nm.tbButton = b.b;
          nm.rcButton = b.r;
          notify(h, &nm.hdr, TBN_DROPDOWN);
          return 0;
        }
        // The capture brings the release here even when the pointer has left the bar, so the
        // button cannot stay drawn as held.
        s.pressed = static_cast<int>(i);
        SetCapture(h);
        InvalidateRect(h, nullptr, TRUE);
        return 0;
      }
      return 0;
    }
    case WM_LBUTTONUP: {
      if (s.pressed < 0) return 0;
      ReleaseCapture();
      auto& b = s.buttons[static_cast<size_t>(s.pressed)];
      // Cleared before the test of the point: sliding off the button and releasing cancels the
      // click but still lifts the button.
      s.pressed = -1;
      InvalidateRect(h, nullptr, TRUE);
      if (!PtInRect(&b.r, POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)})) return 0;
      // Toggled before the command is posted, so a parent that asks TB_ISBUTTONCHECKED on
      // receiving it sees the new state.
      if (b.b.fsStyle & TBSTYLE_CHECK) b.b.fsState ^= TBSTATE_CHECKED;
      PostMessageW(GetParent(h), WM_COMMAND, MAKEWPARAM(b.b.idCommand, 0), reinterpret_cast<LPARAM>(h));
      return 0;
    }
    case TB_AUTOSIZE: {
      RECT pc;
      GetClientRect(GetParent(h), &pc);
      SetWindowPos(h, nullptr, 0, 0, pc.right, HEIGHT, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case TB_BUTTONCOUNT: return static_cast<LRESULT>(s.buttons.size());
    case TB_GETSTATE: {
      int i = button_index(s, static_cast<int>(wp));
      return i < 0 ? -1 : s.buttons[static_cast<size_t>(i)].b.fsState;
    }
    case TB_SETSTATE:
    case TB_ENABLEBUTTON:
    case TB_CHECKBUTTON:
    case TB_PRESSBUTTON:
    case TB_HIDEBUTTON: {
      int i = button_index(s, static_cast<int>(wp));
      if (i < 0) return FALSE;
      BYTE& st = s.buttons[static_cast<size_t>(i)].b.fsState;
      BYTE bit = m == TB_ENABLEBUTTON  ? TBSTATE_ENABLED
                 : m == TB_CHECKBUTTON ? TBSTATE_CHECKED
                 : m == TB_PRESSBUTTON ? TBSTATE_PRESSED
                                       : TBSTATE_HIDDEN;
      // TB_SETSTATE replaces the whole state byte; the others change one bit. An enabled and
      // checked button (4 | 1 = 5) given TB_CHECKBUTTON with 0 keeps 4.
      if (m == TB_SETSTATE) st = static_cast<BYTE>(LOWORD(lp));
      else st = LOWORD(lp) ? static_cast<BYTE>(st | bit) : static_cast<BYTE>(st & ~bit);
      InvalidateRect(h, nullptr, TRUE);
      return TRUE;
    }
    case TB_ISBUTTONENABLED:
    case TB_ISBUTTONCHECKED: {
      int i = button_index(s, static_cast<int>(wp));
      if (i < 0) return FALSE;
      return (s.buttons[static_cast<size_t>(i)].b.fsState &
              (m == TB_ISBUTTONENABLED ? TBSTATE_ENABLED : TBSTATE_CHECKED)) != 0;
    }
    case TB_SETBUTTONINFO: {  // a button's text and image, by command
      int i = button_index(s, static_cast<int>(wp));
      auto* info = reinterpret_cast<const TBBUTTONINFOW*>(lp);
      if (i < 0 || !info) return FALSE;
      bar_button_t& b = s.buttons[static_cast<size_t>(i)];
      // Fields not named in the mask keep their values. A null text with TBIF_TEXT empties the
      // text.
      if (info->dwMask & TBIF_IMAGE) b.b.iBitmap = info->iImage;
      if (info->dwMask & TBIF_TEXT) b.text = info->pszText ? info->pszText : L"";
      layout(h);
      InvalidateRect(h, nullptr, TRUE);
      return TRUE;
    }
    case TB_GETBUTTONINFOW: {  // the text only
      int i = button_index(s, static_cast<int>(wp));
      auto* info = reinterpret_cast<TBBUTTONINFOW*>(lp);
      if (i < 0 || !info) return -1;
      const bar_button_t& b = s.buttons[static_cast<size_t>(i)];
      // cchText counts the terminator: with 10, at most 9 characters are copied and element 9 is
      // set to zero, since wcsncpy does not end a text it has cut.
      if ((info->dwMask & TBIF_TEXT) && info->pszText && info->cchText > 0)
        wcsncpy(info->pszText, b.text.c_str(), static_cast<size_t>(info->cchText - 1))[info->cchText - 1] = 0;
      if (info->dwMask & TBIF_IMAGE) info->iImage = b.b.iBitmap;
      return i;
    }
    case TB_GETRECT: {
      int i = button_index(s, static_cast<int>(wp));
      if (i < 0 || !lp) return FALSE;
      // Laid out here so that the answer is right even when buttons were added since the last
      // paint.
      layout(h);
      *reinterpret_cast<RECT*>(lp) = s.buttons[static_cast<size_t>(i)].r;
      return TRUE;
    }
  }
  return DefWindowProcW(h, m, wp, lp);
}

// The class check must come before state<cmdbar_t>, which would otherwise treat another control's
// state as a bar's.
cmdbar_t* bar(HWND h) {
  wptr w = find(h);
  if (!w || _wcsicmp(w->cls->name.c_str(), CLASS) != 0) return nullptr;
  return &state<cmdbar_t>(h);
}

}  // namespace

void register_cmdbar_class() { register_builtin(CLASS, cmdbar_proc, 0); }

// A mnemonic of 0 opens the first menu. True comes back after the menu has been tracked to its
// end; false means no visible bar had a match.
bool open_menu_bar(HWND top, wchar_t mnemonic) {
  wptr t = find(top);
  if (!t) return false;
  for (HWND k : t->children) {
    wptr c = find(k);
    if (!c || _wcsicmp(c->cls->name.c_str(), CLASS) != 0 || !(c->style & WS_VISIBLE)) continue;
    auto& s = state<cmdbar_t>(k);
    if (!s.menu || GetMenuItemCount(s.menu) <= 0) continue;
    int index = 0;
    if (mnemonic) {
      index = -1;
      for (int i = 0; i < GetMenuItemCount(s.menu) && index < 0; ++i) {
        wchar_t text[64];
        int n = GetMenuStringW(s.menu, static_cast<UINT>(i), text, 64, MF_BYPOSITION);
        std::wstring title(text, static_cast<size_t>(n));
        // The letter after the first & counts, in either case: 'f' finds "&File". A mark at the
        // very end has no letter and is passed over.
        size_t amp = title.find(L'&');
        if (amp != std::wstring::npos && amp + 1 < title.size() && towupper(title[amp + 1]) == towupper(mnemonic))
          index = i;
      }
      if (index < 0) continue;
    }
    track_bar(k, index, true);
    return true;
  }
  return false;
}

}  // namespace kit::gui

using namespace kit::gui;

// Takes the parent's client width once; a later change of that width reaches the bar through
// TB_AUTOSIZE.
HWND CommandBar_Create(HINSTANCE inst, HWND parent, int id) {
  if (!IsWindow(parent)) return nullptr;
  register_builtin_classes();
  RECT pc;
  GetClientRect(parent, &pc);
  HWND h = CreateWindowExW(0, CLASS, L"", WS_CHILD | WS_VISIBLE, 0, 0, pc.right, HEIGHT, parent,
                           reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), inst, nullptr);
  return h;
}

BOOL CommandBar_InsertMenubarEx(HWND h, HINSTANCE inst, LPWSTR name, WORD) {
  cmdbar_t* s = bar(h);
  if (!s) return FALSE;
  // The new menu is loaded before the old one is destroyed, so a failed load leaves the bar as it
  // was.
  HMENU m = LoadMenuW(inst, name);
  if (!m) return FALSE;
  if (s->menu) DestroyMenu(s->menu);
  s->menu = m;
  InvalidateRect(h, nullptr, TRUE);
  return TRUE;
}

BOOL CommandBar_InsertMenubar(HWND h, HINSTANCE inst, WORD id, WORD button) {
  return CommandBar_InsertMenubarEx(h, inst, MAKEINTRESOURCEW(id), button);
}

// The handle stays the bar's own: it ends with the window or when another menu is inserted.
HMENU CommandBar_GetMenu(HWND h, WORD) {
  cmdbar_t* s = bar(h);
  return s ? s->menu : nullptr;
}

int CommandBar_AddBitmap(HWND h, HINSTANCE inst, int id, int count, int cx, int cy) {
  cmdbar_t* s = bar(h);
  const res::bitmap_t* r = res::find_bitmap(inst, MAKEINTRESOURCEW(id));
  // The copy below indexes rows by the resource's width, so the pixel array must be complete.
  if (!s || !r || count <= 0 || cx <= 0 || cy <= 0 ||
      r->pixels.size() != static_cast<size_t>(r->width) * static_cast<size_t>(r->height))
    return -1;
  int first = static_cast<int>(s->images.size());
  // Cuts a horizontal strip: image i starts at column i * cx. From a strip 40 wide with cx = 16,
  // the third image gets columns 32 to 39 and stays gray in its other 8.
  for (int i = 0; i < count; ++i) {
    surface_t img;
    img.resize(cx, cy, 0xC0C0C0);
    for (int y = 0; y < cy && y < r->height; ++y)
      for (int x = 0; x < cx && i * cx + x < r->width; ++x)
        img.pixels[static_cast<size_t>(y) * cx + x] = r->pixels[static_cast<size_t>(y) * r->width + i * cx + x];
    s->images.push_back(std::move(img));
  }
  return first;
}

BOOL CommandBar_InsertButton(HWND h, int before, const TBBUTTON* b) {
  cmdbar_t* s = bar(h);
  if (!s || !b) return FALSE;
  bar_button_t nb{*b, L"", {}};
  // iString may hold a small integer instead of a pointer; that must not be read as a string, and
  // the text stays empty.
  if (b->iString && !IS_INTRESOURCE(reinterpret_cast<LPCWSTR>(b->iString)))
    nb.text = reinterpret_cast<LPCWSTR>(b->iString);
  // A negative position, or one past the end, appends.
  size_t at = before < 0 ? s->buttons.size() : std::min<size_t>(static_cast<size_t>(before), s->buttons.size());
  s->buttons.insert(s->buttons.begin() + static_cast<long>(at), nb);
  InvalidateRect(h, nullptr, TRUE);
  return TRUE;
}

BOOL CommandBar_AddButtons(HWND h, UINT count, const TBBUTTON* b) {
  if (!bar(h) || (count && !b)) return FALSE;
  for (UINT i = 0; i < count; ++i) CommandBar_InsertButton(h, -1, &b[i]);
  return TRUE;
}

BOOL CommandBar_AddAdornments(HWND h, DWORD, DWORD) {
  cmdbar_t* s = bar(h);
  if (!s) return FALSE;
  s->closeBox = true;
  InvalidateRect(h, nullptr, TRUE);
  return TRUE;
}

// Only a repaint is needed, since layout() puts the close box at the current right edge.
BOOL CommandBar_AlignAdornments(HWND h) {
  if (!bar(h)) return FALSE;
  InvalidateRect(h, nullptr, TRUE);
  return TRUE;
}

// A hidden bar counts as 0, so a parent that subtracts this height gets the space back.
int CommandBar_Height(HWND h) {
  RECT r;
  return bar(h) && IsWindowVisible(h) && GetWindowRect(h, &r) ? static_cast<int>(r.bottom - r.top) : 0;
}

// ShowWindow returns the former visibility, not success, so its result is dropped for TRUE.
BOOL CommandBar_Show(HWND h, BOOL show) { return bar(h) ? ShowWindow(h, show ? SW_SHOW : SW_HIDE), TRUE : FALSE; }

BOOL CommandBar_IsVisible(HWND h) { return bar(h) && IsWindowVisible(h); }
