// Window classes, the window table and tree, geometry, text, the window's
// longs, focus, capture and activation.
#include <algorithm>
#include <cwctype>
#include <unistd.h>

#include "core.h"

namespace kit::gui {
namespace {

// Guards the table, the z-order, the classes and the two shared handles below. It is recursive
// because code that holds it calls find, which takes it again.
std::recursive_mutex tableLock;
std::map<uintptr_t, wptr> table;                           // live windows
std::vector<HWND> zorder;                                  // top-level windows, bottom to top
std::map<std::wstring, std::shared_ptr<class_t>> classes;  // by lower-case name
uintptr_t nextHandle = 0x10000;                            // steps of 4: the lowest bit is free for SetForegroundWindow
ATOM nextAtom = 0xC000;

// Focus and activation belong to each thread, while capture and foreground are shared by all
// threads. These are plain handles that may outlive their window, so the getters check them with
// find.
thread_local HWND focusWindow = nullptr;
thread_local HWND activeWindow = nullptr;
HWND captureWindow = nullptr;
HWND foregroundWindow = nullptr;

constexpr int CAPTION_HEIGHT = 18;

std::wstring lower(const std::wstring& s) {
  std::wstring out(s);
  for (auto& c : out) c = static_cast<wchar_t>(towlower(static_cast<wint_t>(c)));
  return out;
}

// The frame's thickness on each side. A captioned top-level window gets 1 and a top of 19;
// WS_EX_CLIENTEDGE makes that 2 and 20. WS_CAPTION is made of two bits, border and dialog frame,
// so the test compares both: a plain border must not gain a caption.
RECT nonclient_inset(DWORD style, DWORD exStyle, bool child) {
  RECT r{0, 0, 0, 0};
  int border = 0;
  if (style & (WS_BORDER | WS_DLGFRAME | WS_THICKFRAME)) border = 1;
  if (exStyle & WS_EX_CLIENTEDGE) border += 1;
  r.left = r.right = r.bottom = r.top = border;
  if (!child && (style & WS_CAPTION) == WS_CAPTION) r.top += CAPTION_HEIGHT;
  return r;
}

}  // namespace

std::recursive_mutex& table_lock() { return tableLock; }

// Null and integer resource names both give an empty string, so a caller that needs the integer
// must keep the original pointer.
std::wstring wstr(LPCWSTR s) { return (s && !IS_INTRESOURCE(s)) ? std::wstring(s) : std::wstring(); }

bool same_name(LPCWSTR a, const std::wstring& b) {
  if (!a || IS_INTRESOURCE(a)) return false;
  return _wcsicmp(a, b.c_str()) == 0;
}

// The returned pointer keeps the record alive even if the window is destroyed meanwhile; its
// destroyed flag then tells. Null and unknown handles give a null pointer.
wptr find(HWND h) {
  std::lock_guard<std::recursive_mutex> g(tableLock);
  auto it = table.find(reinterpret_cast<uintptr_t>(h));
  return it == table.end() ? nullptr : it->second;
}

// A copy, so that callers can destroy windows or run their procedures while they walk it.
std::vector<wptr> all_windows() {
  std::lock_guard<std::recursive_mutex> g(tableLock);
  std::vector<wptr> out;
  for (auto& [k, w] : table) out.push_back(w);
  return out;
}

std::vector<HWND> top_levels() {
  std::lock_guard<std::recursive_mutex> g(tableLock);
  return zorder;
}

void raise_top_level(HWND h) {
  std::lock_guard<std::recursive_mutex> g(tableLock);
  auto it = std::find(zorder.begin(), zorder.end(), h);
  if (it == zorder.end()) return;
  zorder.erase(it);
  zorder.push_back(h);
  mark_screen_dirty();
}

// A window's rect is relative to its parent's client area, so each ancestor adds its position and
// frame. A child at 5,5 in a parent at 10,20 with insets 1 and 19 lands at 16,44. Owners are not
// followed: an owned window is already in screen coordinates.
RECT window_rect_screen(const window_t& w) {
  RECT r = w.rect;
  HWND p = w.parent;
  while (p) {
    wptr pw = find(p);
    if (!pw) break;
    LONG dx = pw->rect.left + pw->inset.left, dy = pw->rect.top + pw->inset.top;
    r.left += dx, r.right += dx, r.top += dy, r.bottom += dy;
    p = pw->parent;
  }
  return r;
}

// A square in the caption's right end, in screen coordinates, 2 pixels from the window's edges.
// With a top inset of 19 it is 16 wide, so a window from 0 to 240 has it at 222..238.
RECT close_box(const window_t& w) {
  RECT r = window_rect_screen(w);
  int size = std::max(0, static_cast<int>(w.inset.top) - 3);
  return RECT{r.right - 2 - size, r.top + 2, r.right - 2, r.top + 2 + size};
}

// Empty unless this is a top-level window with the style and a caption, which shows as a top inset
// larger than the left one. The box is twice as wide as high and sits 3 pixels left of the close
// box, or of that box's right edge if there is none: with the close box at 222 it spans 187..219.
RECT ok_box(const window_t& w) {
  if (!(w.exStyle & WS_EX_CAPTIONOKBTN) || w.parent || w.inset.top <= w.inset.left) return RECT{0, 0, 0, 0};
  RECT r = (w.style & WS_SYSMENU) ? close_box(w) : RECT{window_rect_screen(w).right - 2, 0, 0, 0};
  int size = std::max(0, static_cast<int>(w.inset.top) - 3);
  int right = r.left - 3;
  return RECT{right - 2 * size, window_rect_screen(w).top + 2, right, window_rect_screen(w).top + 2 + size};
}

RECT client_rect_screen(const window_t& w) {
  RECT r = window_rect_screen(w);
  r.left += w.inset.left;
  r.top += w.inset.top;
  r.right -= w.inset.right;
  r.bottom -= w.inset.bottom;
  // A window smaller than its frame gets an empty client area instead of a negative size.
  if (r.right < r.left) r.right = r.left;
  if (r.bottom < r.top) r.bottom = r.top;
  return r;
}

// WS_VISIBLE describes the window itself; it is on screen only if all its ancestors have the bit
// too. Owners play no part.
bool visible_on_screen(const window_t& w) {
  if (!(w.style & WS_VISIBLE)) return false;
  HWND p = w.parent;
  while (p) {
    wptr pw = find(p);
    if (!pw || !(pw->style & WS_VISIBLE)) return false;
    p = pw->parent;
  }
  return true;
}

// Runs the procedure directly on the calling thread. A window already destroyed answers 0, so
// callers may hold a pointer across messages and still use it here.
LRESULT call_proc(const wptr& w, UINT msg, WPARAM wp, LPARAM lp) {
  if (!w || w->destroyed || !w->proc) return 0;
  wptr keep = w;  // the procedure may destroy the window
  return keep->proc(keep->handle, msg, wp, lp);
}

}  // namespace kit::gui

using namespace kit::gui;

// ---- Classes

ATOM RegisterClassW(const WNDCLASSW* wc) {
  if (!wc || !wc->lpszClassName || IS_INTRESOURCE(wc->lpszClassName) || !wc->lpfnWndProc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  backend_init();
  std::lock_guard<std::recursive_mutex> g(tableLock);
  std::wstring key = lower(wc->lpszClassName);
  if (classes.count(key)) {
    SetLastError(1410);  // ERROR_CLASS_ALREADY_EXISTS
    return 0;
  }
  auto c = std::make_shared<class_t>();
  c->wc = *wc;
  c->name = wc->lpszClassName;
  c->menuName = wstr(wc->lpszMenuName);
  // The stored record points at its own copies, since the caller's strings may not last. The menu
  // name keeps the caller's pointer when the copy is empty, because it may then be an integer
  // resource.
  c->wc.lpszClassName = c->name.c_str();
  c->wc.lpszMenuName = c->menuName.empty() ? wc->lpszMenuName : c->menuName.c_str();
  classes[key] = c;
  return nextAtom++;
}

BOOL UnregisterClassW(LPCWSTR name, HINSTANCE) {
  if (!name || IS_INTRESOURCE(name)) return FALSE;
  std::lock_guard<std::recursive_mutex> g(tableLock);
  std::wstring key = lower(name);
  for (auto& [k, w] : table)
    if (w->cls && lower(w->cls->name) == key) return FALSE;  // still in use
  return classes.erase(key) ? TRUE : FALSE;
}

BOOL GetClassInfoW(HINSTANCE, LPCWSTR name, WNDCLASSW* out) {
  if (!name || IS_INTRESOURCE(name) || !out) return FALSE;
  // Built-in classes are registered on demand, so that a query works before any window has been
  // created.
  register_builtin_classes();
  std::lock_guard<std::recursive_mutex> g(tableLock);
  auto it = classes.find(lower(name));
  if (it == classes.end()) return FALSE;
  *out = it->second->wc;
  return TRUE;
}

int GetClassNameW(HWND h, LPWSTR name, int maxChars) {
  wptr w = find(h);
  if (!w || !name || maxChars <= 0) return 0;
  // Leaves room for the terminator: a 6-character name with maxChars 4 gives 3 characters, and 3
  // is returned.
  size_t n = std::min(w->cls->name.size(), static_cast<size_t>(maxChars - 1));
  wmemcpy(name, w->cls->name.c_str(), n);
  name[n] = 0;
  return static_cast<int>(n);
}

// ---- Creation and destruction

HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  backend_init();
  register_builtin_classes();
  std::shared_ptr<class_t> cls;
  {
    // The lock covers just the lookup. The shared pointer keeps the class alive afterwards, and
    // the procedures called below run without this lock.
    std::lock_guard<std::recursive_mutex> g(tableLock);
    if (className && !IS_INTRESOURCE(className)) {
      auto it = classes.find(lower(className));
      if (it != classes.end()) cls = it->second;
    }
  }
  if (!cls) {
    SetLastError(1407);  // ERROR_CANNOT_FIND_WND_CLASS
    return nullptr;
  }
  wptr pw = parent ? find(parent) : nullptr;
  if (parent && !pw) {
    SetLastError(1400);  // ERROR_INVALID_WINDOW_HANDLE
    return nullptr;
  }
  // WS_CHILD decides what the parent argument means: a child is placed inside it and must have
  // one, any other window is merely owned by it. In the same way menu carries a child's control
  // id.
  bool child = (style & WS_CHILD) != 0;
  if (child && !pw) {
    SetLastError(1406);  // ERROR_TLW_WITH_WSCHILD
    return nullptr;
  }
  auto w = std::make_shared<window_t>();
  w->cls = cls;
  w->proc = cls->wc.lpfnWndProc;
  w->style = style;
  w->exStyle = exStyle;
  w->text = wstr(windowName);
  w->instance = instance;
  w->thread = GetCurrentThreadId();
  w->extra.assign(cls->wc.cbWndExtra > 0 ? static_cast<size_t>(cls->wc.cbWndExtra) : 0, 0);
  if (child) {
    w->parent = parent;
    w->id = reinterpret_cast<LONG_PTR>(menu);
  } else {
    w->owner = parent;
    w->id = reinterpret_cast<LONG_PTR>(menu);
  }
  // Default placement: top-level windows fill the screen, children get nothing.
  if (x == CW_USEDEFAULT) x = 0, y = 0;
  // A default width replaces the height as well, whatever was passed for it. On a 240-pixel screen
  // with x at 10 the width becomes 230.
  if (width == CW_USEDEFAULT) {
    width = child ? 0 : screen_width() - x;
    height = child ? 0 : screen_height() - y;
  }
  if (width < 0) width = 0;
  if (height < 0) height = 0;
  w->rect = RECT{x, y, x + width, y + height};
  w->inset = nonclient_inset(style, exStyle, child);
  w->creating = true;
  {
    // The window enters the table before its first message, so its procedure can already use the
    // handle. Appending puts it on top of its siblings.
    std::lock_guard<std::recursive_mutex> g(tableLock);
    w->handle = reinterpret_cast<HWND>(nextHandle);
    nextHandle += 4;
    table[reinterpret_cast<uintptr_t>(w->handle)] = w;
    if (child) pw->children.push_back(w->handle);
    else zorder.push_back(w->handle);
  }
  if (!child) start_window_server();
  CREATESTRUCTW cs{param,      instance,  menu,   parent, height, width, y, x, static_cast<LONG>(style),
                   windowName, className, exStyle};
  HWND h = w->handle;
  // Zero from WM_NCCREATE cancels the creation, except when the procedure is DefWindowProcW
  // itself.
  if (!call_proc(w, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs)) && w->proc != DefWindowProcW) {
    // a procedure that refuses NCCREATE refuses the window
    DestroyWindow(h);
    return nullptr;
  }
  if (call_proc(w, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
    DestroyWindow(h);
    return nullptr;
  }
  // The procedure may have destroyed the window during WM_CREATE without returning -1.
  if (!find(h)) return nullptr;
  w->creating = false;
  RECT cr;
  GetClientRect(h, &cr);
  call_proc(w, WM_SIZE, SIZE_RESTORED, MAKELPARAM(cr.right, cr.bottom));
  call_proc(w, WM_MOVE, 0, MAKELPARAM(w->rect.left, w->rect.top));
  if (style & WS_VISIBLE) {
    // ShowWindow returns early when the bit already matches. Clearing it first makes the call send
    // WM_SHOWWINDOW and raise and activate the window.
    w->style &= ~WS_VISIBLE;
    ShowWindow(h, SW_SHOW);
  }
  return find(h) ? h : nullptr;
}

namespace {

// The active window is going (destroyed or hidden): its owner, when it can
// take it, becomes active, as on a desktop, so the keys that follow reach a
// window instead of none (a modeless dialog closed by Escape, then Ctrl+O).
// A window destroyed gets no deactivation.
void pass_activation(HWND gone, HWND owner, bool destroyed) {
  // Compares with this thread's active window; for any other window there is no activation to hand
  // on.
  if (activeWindow != gone) return;
  if (destroyed) activeWindow = nullptr;
  auto can_take = [&](const wptr& o) {
    return o && o->handle != gone && (o->style & WS_VISIBLE) && !(o->style & WS_DISABLED);
  };
  wptr o = find(owner);
  // An owner held by a modal dialog (a box opened over it) cannot: the
  // modal dialog takes the keys back instead.
  if (!can_take(o)) o = find(current_modal());
  // With no window to take over, activation stays as it is: none after a destruction, the hidden
  // window after a hide.
  if (!can_take(o)) return;
  SetActiveWindow(o->handle);
}

}  // namespace

// Takes down the window with everything it owns or contains. WM_DESTROY reaches the window before
// its children are destroyed, WM_NCDESTROY after, and the handle stays valid for both. Then the
// record leaves the table and the shared handles to it are dropped.
BOOL DestroyWindow(HWND h) {
  wptr w = find(h);
  if (!w) {
    SetLastError(1400);
    return FALSE;
  }
  if (w->destroyed) return TRUE;
  const HWND owner = w->parent ? nullptr : w->owner;
  // Has to be read before WS_VISIBLE is cleared, as it decides on the repaint at the end.
  bool wasVisible = visible_on_screen(*w);
  // Owned top-level windows go first, then the window, then its children.
  for (auto& o : all_windows())
    if (o->owner == h && !o->parent) DestroyWindow(o->handle);
  if (w->style & WS_VISIBLE) w->style &= ~WS_VISIBLE;
  call_proc(w, WM_DESTROY, 0, 0);
  // A copy, because each child removes itself from the parent's list as it goes.
  std::vector<HWND> kids = w->children;
  for (HWND k : kids) DestroyWindow(k);
  call_proc(w, WM_NCDESTROY, 0, 0);
  kill_window_timers(h);
  {
    std::lock_guard<std::recursive_mutex> g(tableLock);
    // Code that still holds the record sees this flag, and call_proc stops sending to it.
    w->destroyed = true;
    table.erase(reinterpret_cast<uintptr_t>(h));
    zorder.erase(std::remove(zorder.begin(), zorder.end(), h), zorder.end());
    if (w->parent)
      if (wptr p = find(w->parent))
        p->children.erase(std::remove(p->children.begin(), p->children.end(), h), p->children.end());
    if (captureWindow == h) captureWindow = nullptr;
    if (foregroundWindow == h) foregroundWindow = nullptr;
  }
  if (focusWindow == h) focusWindow = nullptr;
  // Runs after the window has left the table, so it can neither be found as a candidate nor
  // receive a deactivation message.
  pass_activation(h, owner, true);
  if (wasVisible) {
    if (wptr p = find(w->parent)) invalidate_all(p->handle, true);
    mark_screen_dirty();
  }
  return TRUE;
}

BOOL IsWindow(HWND h) { return find(h) ? TRUE : FALSE; }

BOOL IsWindowVisible(HWND h) {
  wptr w = find(h);
  return w && visible_on_screen(*w);
}

BOOL IsWindowEnabled(HWND h) {
  wptr w = find(h);
  return w && !(w->style & WS_DISABLED);
}

// Returns whether the window was disabled before, not whether the call worked. Without a change
// there is no message and no repaint.
BOOL EnableWindow(HWND h, BOOL enable) {
  wptr w = find(h);
  if (!w) return FALSE;
  BOOL wasDisabled = (w->style & WS_DISABLED) != 0;
  if (enable == !wasDisabled) return wasDisabled;
  if (enable) w->style &= ~WS_DISABLED;
  else w->style |= WS_DISABLED;
  call_proc(w, WM_ENABLE, enable ? TRUE : FALSE, 0);
  InvalidateRect(h, nullptr, TRUE);
  return wasDisabled;
}

BOOL ShowWindow(HWND h, int cmd) {
  wptr w = find(h);
  if (!w) return FALSE;
  BOOL was = (w->style & WS_VISIBLE) != 0;
  // Any command but hide and minimize shows the window. The result is the window's own earlier
  // WS_VISIBLE bit, without regard to its ancestors.
  bool show = cmd != SW_HIDE && cmd != SW_MINIMIZE;
  if (show == static_cast<bool>(was)) return was;
  if (show) w->style |= WS_VISIBLE;
  else w->style &= ~WS_VISIBLE;
  call_proc(w, WM_SHOWWINDOW, show, 0);
  if (show) {
    invalidate_all(h, true);
    // SW_SHOWNA shows a top-level window without raising or activating it; SetWindowPos relies on
    // this for SWP_SHOWWINDOW.
    if (!w->parent && cmd != SW_SHOWNA) {
      raise_top_level(h);
      SetActiveWindow(h);
    }
  } else {
    if (wptr p = find(w->parent)) invalidate_all(p->handle, true);
    // Focus inside a hidden window is dropped without WM_KILLFOCUS. This comes before activation
    // passes on, whose messages may set a new focus.
    if (focusWindow == h || IsChild(h, focusWindow)) focusWindow = nullptr;
    if (!w->parent) pass_activation(h, w->owner, false);
  }
  mark_screen_dirty();
  return was;
}

BOOL MoveWindow(HWND h, int x, int y, int width, int height, BOOL repaint) {
  return SetWindowPos(h, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
}

BOOL SetWindowPos(HWND h, HWND after, int x, int y, int cx, int cy, UINT flags) {
  wptr w = find(h);
  if (!w) return FALSE;
  RECT old = w->rect;
  RECT r = old;
  // The right and bottom edges are computed from the old left and top, so they must be set first
  // for the size to survive the move.
  if (!(flags & SWP_NOMOVE)) {
    r.right = x + (r.right - r.left);
    r.bottom = y + (r.bottom - r.top);
    r.left = x;
    r.top = y;
  }
  if (!(flags & SWP_NOSIZE)) {
    r.right = r.left + std::max(cx, 0);
    r.bottom = r.top + std::max(cy, 0);
  }
  // Changing the style through SetWindowLongPtrW leaves the insets alone; a new border or caption
  // takes up room once this flag is passed.
  if (flags & SWP_FRAMECHANGED) w->inset = nonclient_inset(w->style, w->exStyle, w->parent != nullptr);
  if (wptr p = find(w->parent)) invalidate_all(p->handle, true);
  // Stored before any message goes out, so that handlers of WM_MOVE and WM_SIZE read the new
  // geometry.
  w->rect = r;
  if (!(flags & SWP_NOZORDER) && !w->parent && after != HWND_BOTTOM) raise_top_level(h);
  bool sized = (r.right - r.left) != (old.right - old.left) || (r.bottom - r.top) != (old.bottom - old.top);
  bool moved = r.left != old.left || r.top != old.top;
  if (flags & SWP_SHOWWINDOW) ShowWindow(h, SW_SHOWNA);
  if (flags & SWP_HIDEWINDOW) ShowWindow(h, SW_HIDE);
  if (moved) call_proc(w, WM_MOVE, 0, MAKELPARAM(r.left, r.top));
  // A frame change can alter the client area while the outer size stays, so it sends WM_SIZE as
  // well.
  if (sized || (flags & SWP_FRAMECHANGED)) {
    RECT cr;
    GetClientRect(h, &cr);
    call_proc(w, WM_SIZE, SIZE_RESTORED, MAKELPARAM(cr.right, cr.bottom));
  }
  if (sized || moved || (flags & SWP_FRAMECHANGED)) invalidate_all(h, true);
  mark_screen_dirty();
  return TRUE;
}

BOOL GetWindowRect(HWND h, LPRECT rect) {
  wptr w = find(h);
  if (!w || !rect) return FALSE;
  *rect = window_rect_screen(*w);
  return TRUE;
}

// The origin is always 0,0; right and bottom are the client's width and height.
BOOL GetClientRect(HWND h, LPRECT rect) {
  wptr w = find(h);
  if (!w || !rect) return FALSE;
  RECT c = client_rect_screen(*w);
  *rect = RECT{0, 0, c.right - c.left, c.bottom - c.top};
  return TRUE;
}

BOOL ClientToScreen(HWND h, LPPOINT pt) {
  wptr w = find(h);
  if (!w || !pt) return FALSE;
  RECT c = client_rect_screen(*w);
  pt->x += c.left;
  pt->y += c.top;
  return TRUE;
}

BOOL ScreenToClient(HWND h, LPPOINT pt) {
  wptr w = find(h);
  if (!w || !pt) return FALSE;
  RECT c = client_rect_screen(*w);
  pt->x -= c.left;
  pt->y -= c.top;
  return TRUE;
}

// Both client origins are taken in screen coordinates and the points shift by their difference:
// from 16,44 to 11,39 adds 5 and 5. A null window stands for the screen, with origin 0,0.
int MapWindowPoints(HWND from, HWND to, LPPOINT pts, UINT count) {
  POINT o{0, 0};
  if (from) ClientToScreen(from, &o);
  POINT t{0, 0};
  if (to) ClientToScreen(to, &t);
  LONG dx = o.x - t.x, dy = o.y - t.y;
  for (UINT i = 0; pts && i < count; ++i) pts[i].x += dx, pts[i].y += dy;
  return MAKELONG(dx, dy);
}

// A top-level window answers with its owner, so a result here does not prove that the window is a
// child.
HWND GetParent(HWND h) {
  wptr w = find(h);
  if (!w) return nullptr;
  return w->parent ? w->parent : w->owner;
}

// Moves the window to the top of the new parent's children, or of the top-level windows for a null
// parent. Its rect keeps its numbers, now read relative to the new parent. The result is null both
// on failure and when there was no parent before.
HWND SetParent(HWND child, HWND parent) {
  wptr w = find(child);
  wptr p = find(parent);
  if (!w || (parent && !p)) return nullptr;
  HWND old = w->parent;
  std::lock_guard<std::recursive_mutex> g(tableLock);
  if (wptr op = find(old))
    op->children.erase(std::remove(op->children.begin(), op->children.end(), child), op->children.end());
  zorder.erase(std::remove(zorder.begin(), zorder.end(), child), zorder.end());
  w->parent = parent;
  if (p) p->children.push_back(child);
  else zorder.push_back(child);
  mark_screen_dirty();
  return old;
}

HWND GetWindow(HWND h, UINT rel) {
  wptr w = find(h);
  if (!w) return nullptr;
  if (rel == GW_OWNER) return w->owner;
  // Lists run bottom to top, so the last child is the topmost one.
  if (rel == GW_CHILD) return w->children.empty() ? nullptr : w->children.back();
  // Siblings, top first (the platform's order).
  std::vector<HWND> sib;
  if (wptr p = find(w->parent)) sib = p->children;
  else sib = top_levels();
  // After the reversal "next" means the window below and "previous" the one above.
  std::reverse(sib.begin(), sib.end());
  if (sib.empty()) return nullptr;
  if (rel == GW_HWNDFIRST) return sib.front();
  if (rel == GW_HWNDLAST) return sib.back();
  auto it = std::find(sib.begin(), sib.end(), h);
  if (it == sib.end()) return nullptr;
  if (rel == GW_HWNDNEXT) return ++it == sib.end() ? nullptr : *it;
  if (rel == GW_HWNDPREV) return it == sib.begin() ? nullptr : *--it;
  return nullptr;
}

// Follows parents, not owners, at any depth. A window is not its own child.
BOOL IsChild(HWND parent, HWND h) {
  if (!parent || !h) return FALSE;
  wptr w = find(h);
  while (w && w->parent) {
    if (w->parent == parent) return TRUE;
    w = find(w->parent);
  }
  return FALSE;
}

HWND GetDesktopWindow(void) { return nullptr; }

// Takes the point in the parent's client coordinates and looks at direct children, topmost first,
// skipping hidden ones. Right and bottom edges are outside: 10..20 contains 10 but not 20. If no
// child matches, the parent itself is returned, even for a point outside it.
HWND ChildWindowFromPoint(HWND parent, POINT pt) {
  wptr p = find(parent);
  if (!p) return nullptr;
  for (auto it = p->children.rbegin(); it != p->children.rend(); ++it) {
    wptr c = find(*it);
    if (c && (c->style & WS_VISIBLE) && pt.x >= c->rect.left && pt.x < c->rect.right && pt.y >= c->rect.top &&
        pt.y < c->rect.bottom)
      return c->handle;
  }
  return parent;
}

HWND WindowFromPoint(POINT pt) {
  auto tops = top_levels();
  for (auto it = tops.rbegin(); it != tops.rend(); ++it) {
    wptr w = find(*it);
    if (!w || !(w->style & WS_VISIBLE)) continue;
    RECT r = window_rect_screen(*w);
    if (pt.x < r.left || pt.x >= r.right || pt.y < r.top || pt.y >= r.bottom) continue;
    // Descend into the deepest visible child under the point.
    HWND h = w->handle;
    for (;;) {
      POINT c = pt;
      ScreenToClient(h, &c);
      HWND k = ChildWindowFromPoint(h, c);
      // Getting the same window back means that no child lies under the point, which ends the
      // descent.
      if (!k || k == h) return h;
      h = k;
    }
  }
  return nullptr;
}

BOOL SetWindowTextW(HWND h, LPCWSTR text) {
  wptr w = find(h);
  if (!w) return FALSE;
  // Text goes through messages, here and in the two functions below, so that a window procedure
  // can keep its text in its own way.
  return SendMessageW(h, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)) ? TRUE : FALSE;
}

int GetWindowTextW(HWND h, LPWSTR text, int maxChars) {
  if (!find(h) || !text || maxChars <= 0) return 0;
  return static_cast<int>(SendMessageW(h, WM_GETTEXT, static_cast<WPARAM>(maxChars), reinterpret_cast<LPARAM>(text)));
}

int GetWindowTextLengthW(HWND h) {
  if (!find(h)) return 0;
  return static_cast<int>(SendMessageW(h, WM_GETTEXTLENGTH, 0, 0));
}

LONG_PTR GetWindowLongPtrW(HWND h, int index) {
  wptr w = find(h);
  if (!w) return 0;
  switch (index) {
    case GWL_WNDPROC: return reinterpret_cast<LONG_PTR>(w->proc);
    case GWL_HINSTANCE: return reinterpret_cast<LONG_PTR>(w->instance);
    case GWL_HWNDPARENT: return reinterpret_cast<LONG_PTR>(w->parent ? w->parent : w->owner);
    case GWL_STYLE: return static_cast<LONG>(w->style);
    case GWL_EXSTYLE: return static_cast<LONG>(w->exStyle);
    case GWL_ID: return w->id;
  }
  // Windows without a dialog procedure keep these values in the class's extra bytes, addressed by
  // byte offset. With 8 extra bytes and a 4-byte LONG, offset 4 is the last valid one. Dialogs use
  // the map further down, where an index never set reads as 0.
  if (index >= 0 && !w->dlgProc) {
    if (static_cast<size_t>(index) + sizeof(LONG) > w->extra.size()) return 0;
    LONG v;
    // Copied bytewise because the offset need not be aligned for a LONG.
    std::memcpy(&v, w->extra.data() + index, sizeof v);
    return v;
  }
  auto it = w->longs.find(index);
  return it == w->longs.end() ? 0 : it->second;
}

LONG_PTR SetWindowLongPtrW(HWND h, int index, LONG_PTR value) {
  wptr w = find(h);
  if (!w) return 0;
  LONG_PTR old = GetWindowLongPtrW(h, index);
  switch (index) {
    case GWL_WNDPROC: w->proc = reinterpret_cast<WNDPROC>(value); return old;
    // Stores the bits and nothing else: no message, no repaint and no new frame.
    case GWL_STYLE: w->style = static_cast<DWORD>(value); return old;
    case GWL_EXSTYLE: w->exStyle = static_cast<DWORD>(value); return old;
    case GWL_ID: w->id = value; return old;
    case GWL_HINSTANCE: return old;
    case GWL_HWNDPARENT: w->owner = reinterpret_cast<HWND>(value); return old;
  }
  if (index >= 0 && !w->dlgProc) {
    if (static_cast<size_t>(index) + sizeof(LONG) > w->extra.size()) return 0;
    LONG v = static_cast<LONG>(value);
    std::memcpy(w->extra.data() + index, &v, sizeof v);
    return old;
  }
  if (index == DWL_DLGPROC && w->dlgProc) {
    w->dlgProc = reinterpret_cast<DLGPROC>(value);
    return old;
  }
  w->longs[index] = value;
  return old;
}

LONG GetWindowLongW(HWND h, int index) { return static_cast<LONG>(GetWindowLongPtrW(h, index)); }
LONG SetWindowLongW(HWND h, int index, LONG value) { return static_cast<LONG>(SetWindowLongPtrW(h, index, value)); }

int GetDlgCtrlID(HWND h) {
  wptr w = find(h);
  return w && w->parent ? static_cast<int>(w->id) : 0;
}

DWORD GetWindowThreadProcessId(HWND h, DWORD* pid) {
  wptr w = find(h);
  if (!w) return 0;
  if (pid) *pid = static_cast<DWORD>(getpid());
  return w->thread;
}

// ---- Activation, focus and capture

HWND SetActiveWindow(HWND h) {
  HWND old = activeWindow;
  wptr w = find(h);
  if (!w) return nullptr;
  while (w->parent) w = find(w->parent);
  if (old == w->handle) return old;
  activeWindow = w->handle;
  if (wptr o = find(old)) call_proc(o, WM_ACTIVATE, WA_INACTIVE, reinterpret_cast<LPARAM>(w->handle));
  // Looked up again because the old window's handler may have destroyed this one.
  if (find(w->handle)) call_proc(w, WM_ACTIVATE, WA_ACTIVE, reinterpret_cast<LPARAM>(old));
  {
    std::lock_guard<std::recursive_mutex> g(tableLock);
    foregroundWindow = w->handle;
  }
  return old;
}

HWND GetActiveWindow(void) { return find(activeWindow) ? activeWindow : nullptr; }

BOOL SetForegroundWindow(HWND h) {
  // The lowest bit asks for the owned windows too: they are raised with it.
  if (is_remote(h)) return foreground_remote(h);
  // The flag bit is not part of the handle and has to be cleared before the lookup.
  HWND base = reinterpret_cast<HWND>(reinterpret_cast<uintptr_t>(h) & ~static_cast<uintptr_t>(1));
  wptr w = find(base);
  if (!w) return FALSE;
  while (w->parent) w = find(w->parent);
  raise_top_level(w->handle);
  if (reinterpret_cast<uintptr_t>(h) & 1)
    for (auto& o : all_windows())
      if (o->owner == w->handle && !o->parent) raise_top_level(o->handle);
  // activeWindow is separate for each thread, so a window of another thread can merely be recorded
  // as foreground here; it gets no WM_ACTIVATE.
  if (w->thread == GetCurrentThreadId()) SetActiveWindow(w->handle);
  else {
    std::lock_guard<std::recursive_mutex> g(tableLock);
    foregroundWindow = w->handle;
  }
  return TRUE;
}

HWND GetForegroundWindow(void) {
  std::lock_guard<std::recursive_mutex> g(tableLock);
  return find(foregroundWindow) ? foregroundWindow : nullptr;
}

// A null handle clears the focus, while an unknown one changes nothing. focusWindow is set before
// the messages, so handlers that ask see the new window.
HWND SetFocus(HWND h) {
  HWND old = focusWindow;
  if (h && !find(h)) return nullptr;
  if (old == h) return old;
  focusWindow = h;
  if (wptr w = find(h)) {
    while (w->parent && (w->style & WS_CHILD))
      if (wptr p = find(w->parent)) w = p;
      else break;
    // The top-level window remembers which of its descendants had the focus last.
    if (w->handle != h) w->lastFocus = h;
  }
  if (wptr o = find(old)) call_proc(o, WM_KILLFOCUS, reinterpret_cast<WPARAM>(h), 0);
  // Found again by handle, since the WM_KILLFOCUS handler may have destroyed it.
  if (wptr w = find(h)) call_proc(w, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
  return find(old) ? old : nullptr;
}

HWND GetFocus(void) { return find(focusWindow) ? focusWindow : nullptr; }

HWND SetCapture(HWND h) {
  std::lock_guard<std::recursive_mutex> g(tableLock);
  HWND old = captureWindow;
  captureWindow = find(h) ? h : nullptr;
  return find(old) ? old : nullptr;
}

BOOL ReleaseCapture(void) {
  HWND old;
  {
    std::lock_guard<std::recursive_mutex> g(tableLock);
    old = captureWindow;
    captureWindow = nullptr;
  }
  // Sent after the lock is released and the capture cleared, so the handler sees no capture and
  // may take it anew.
  if (wptr o = find(old)) call_proc(o, WM_CAPTURECHANGED, 0, 0);
  return TRUE;
}

HWND GetCapture(void) {
  std::lock_guard<std::recursive_mutex> g(tableLock);
  return find(captureWindow) ? captureWindow : nullptr;
}

namespace kit::gui {

void reset_windows_of_thread() {
  DWORD me = GetCurrentThreadId();
  // The list is a snapshot, and destroying one window takes its owned windows along, so each is
  // looked up again first. Children go with their parents.
  for (auto& w : all_windows())
    if (w->thread == me && !w->parent && find(w->handle)) DestroyWindow(w->handle);
  std::lock_guard<std::recursive_mutex> g(tableLock);
  for (auto it = classes.begin(); it != classes.end();) {
    bool used = false;
    // Windows of other threads may still use a class, so it is removed only when no window left in
    // the table refers to it.
    for (auto& [k, w] : table) used |= w->cls == it->second;
    if (!used && !(it->second->wc.style & 0x80000000u))  // built-in classes stay
      it = classes.erase(it);
    else ++it;
  }
  focusWindow = activeWindow = nullptr;
  captureWindow = nullptr;
}

// Registers a built-in class (marked so reset keeps it).
void register_builtin(const wchar_t* name, WNDPROC proc, UINT style) {
  std::lock_guard<std::recursive_mutex> g(tableLock);
  std::wstring key = lower(name);
  // Repeated calls do nothing, which lets window creation and class queries ask for the built-in
  // classes every time.
  if (classes.count(key)) return;
  WNDCLASSW wc{};
  wc.style = style | 0x80000000u;
  wc.lpfnWndProc = proc;
  auto c = std::make_shared<class_t>();
  c->wc = wc;
  c->name = name;
  c->wc.lpszClassName = c->name.c_str();
  classes[key] = c;
}

}  // namespace kit::gui
