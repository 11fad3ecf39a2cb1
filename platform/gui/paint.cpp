// Invalid regions (kept as one rectangle per window), the choice of the next
// window to paint (parents before children) and the composition of the screen
// from the top-level windows' surfaces.
#include <algorithm>

#include "core.h"

namespace kit::gui {
namespace {

// Tracks which parts of windows need painting and builds pictures from window surfaces.
// Invalidating grows a window's rectangle, passes the overlap down to visible children, wakes the
// owner thread and marks the screen dirty. Message loops then ask for the next invalid window,
// while UpdateWindow paints without waiting for the loop. present() composes and hands the result
// to the backend only when the dirty flag is set; screenLock guards that flag and the stored
// picture. The rectangle functions at the end are separate arithmetic, with right and bottom edges
// exclusive.
std::mutex screenLock;
bool screenDirty = true;
surface_t screen;

RECT unite(const RECT& a, const RECT& b) {
  return RECT{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
              std::max(a.bottom, b.bottom)};
}

bool has_no_area(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

bool intersect(RECT* out, const RECT& a, const RECT& b) {
  RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
  *out = r;
  return !has_no_area(r);
}

// Adds a client-coordinate rectangle to the window's invalid area, and the
// overlapping part to each child (a parent's painting covers them).
void invalidate(const wptr& w, const RECT& r, bool erase) {
  RECT c;
  GetClientRect(w->handle, &c);
  RECT part;
  if (!intersect(&part, r, c)) return;
  // The union can cover area nobody asked for: (0,0,10,10) and (90,90,100,100) become
  // (0,0,100,100).
  w->invalid ? (w->invalidRect = unite(w->invalidRect, part)) : (w->invalidRect = part);
  w->invalid = true;
  // A request to erase sticks: a later call without it does not cancel it.
  w->erase |= erase;
  wake_thread(w->thread);  // its loop may sleep
  for (HWND k : w->children) {
    wptr kw = find(k);
    if (!kw || !(kw->style & WS_VISIBLE)) continue;
    RECT kr;
    // kw->rect is in this window's client coordinates. With a child at left 20 and inset 2, an
    // overlap starting at 30 starts at 8 for the child.
    if (!intersect(&kr, part, kw->rect)) continue;
    // into the child's client coordinates
    kr.left -= kw->rect.left + kw->inset.left;
    kr.right -= kw->rect.left + kw->inset.left;
    kr.top -= kw->rect.top + kw->inset.top;
    kr.bottom -= kw->rect.top + kw->inset.top;
    // The child is erased whatever the caller asked for its parent. An overlap that touches only
    // the child's frame ends at the clip to its client area.
    invalidate(kw, kr, true);
  }
  mark_screen_dirty();
}

HWND first_invalid(HWND h, DWORD thread) {
  wptr w = find(h);
  // A hidden window hides its whole subtree from the search.
  if (!w || !(w->style & WS_VISIBLE)) return nullptr;
  // Tested before the children, so a parent never paints over a child already painted. A window of
  // another thread is passed over, but its children are still searched.
  if (w->invalid && w->thread == thread) return h;
  for (HWND k : w->children)
    if (HWND f = first_invalid(k, thread)) return f;
  return nullptr;
}

void blit(surface_t& dst, const surface_t& src, int x, int y) {
  for (int row = 0; row < src.height; ++row) {
    int dy = y + row;
    if (dy < 0 || dy >= dst.height) continue;
    // Clips columns to both surfaces: with x = -5, a source 20 wide and a target 100 wide, source
    // columns 5 to 19 land on 0 to 14.
    int x0 = std::max(0, -x), x1 = std::min(src.width, dst.width - x);
    if (x1 <= x0) continue;
    std::copy(src.pixels.begin() + static_cast<size_t>(row) * src.width + x0,
              src.pixels.begin() + static_cast<size_t>(row) * src.width + x1,
              dst.pixels.begin() + static_cast<size_t>(dy) * dst.width + x + x0);
  }
}

}  // namespace

void mark_screen_dirty() {
  bool was;
  {
    std::lock_guard<std::mutex> g(screenLock);
    // Only the change from clean to dirty can wake the loops, so repeated drawing before the next
    // present() wakes them once at most.
    was = screenDirty;
    screenDirty = true;
  }
  // A thread without a message loop drew: the loops present it.
  if (!was && !my_queue_exists()) wake_all_queues();
}

void invalidate_all(HWND h, bool erase) {
  wptr w = find(h);
  if (!w) return;
  RECT c;
  GetClientRect(h, &c);
  invalidate(w, c, erase);
}

// Changes nothing, so the same window comes back until it is validated. pump_one calls this
// holding its queue's mutex, so the search must not lock that queue.
HWND next_invalid_window(DWORD thread) {
  for (HWND t : top_levels())
    if (HWND f = first_invalid(t, thread)) return f;
  return nullptr;
}

// The surface of a top-level window: the whole window rectangle, resized to
// it when it changed (the contents then need painting again).
surface_t& top_surface(const wptr& top) {
  int w = top->rect.right - top->rect.left, h = top->rect.bottom - top->rect.top;
  if (top->surface.width != w || top->surface.height != h) top->surface.resize(w, h, 0xFFFFFF);
  return top->surface;
}

surface_t compose(HWND only) {
  surface_t out;
  if (only) {
    wptr w = find(only);
    if (!w) return out;
    wptr top = w;
    while (top->parent) top = find(top->parent);
    // A child's picture is cut out of its top-level window's surface: a child at screen x 130 in a
    // window at 100 reads from column 30.
    RECT r = window_rect_screen(*w), tr = window_rect_screen(*top);
    surface_t& s = top_surface(top);
    out.resize(r.right - r.left, r.bottom - r.top);
    for (int y = 0; y < out.height; ++y)
      for (int x = 0; x < out.width; ++x) {
        int sx = x + r.left - tr.left, sy = y + r.top - tr.top;
        if (sx >= 0 && sy >= 0 && sx < s.width && sy < s.height)
          out.pixels[static_cast<size_t>(y) * out.width + x] = s.pixels[static_cast<size_t>(sy) * s.width + sx];
      }
    return out;
  }
  out.resize(screen_width(), screen_height(), 0x000000);
  // Later windows in the list overwrite earlier ones where they overlap.
  for (HWND t : top_levels()) {
    wptr w = find(t);
    if (!w || !(w->style & WS_VISIBLE)) continue;
    blit(out, top_surface(w), w->rect.left, w->rect.top);
  }
  return out;
}

void present() {
  {
    std::lock_guard<std::mutex> g(screenLock);
    if (!screenDirty) return;
    // Cleared before composing, so drawing done meanwhile sets it again and gets its own present;
    // clearing it afterwards would lose that change.
    screenDirty = false;
  }
  surface_t s = compose(nullptr);
  backend_present(s);
  std::lock_guard<std::mutex> g(screenLock);
  screen = std::move(s);
}

image_t screen_image() {
  pump_until_idle();
  surface_t s = compose(nullptr);
  return image_t{s.width, s.height, std::move(s.pixels)};
}

image_t window_image(HWND h) {
  pump_until_idle();
  surface_t s = compose(h);
  return image_t{s.width, s.height, std::move(s.pixels)};
}

}  // namespace kit::gui

using namespace kit::gui;

BOOL InvalidateRect(HWND h, LPCRECT rect, BOOL erase) {
  wptr w = find(h);
  if (!w) return FALSE;
  RECT c;
  GetClientRect(h, &c);
  invalidate(w, rect ? *rect : c, erase != FALSE);
  return TRUE;
}

BOOL InvalidateRgn(HWND h, HRGN, BOOL erase) { return InvalidateRect(h, nullptr, erase); }

BOOL ValidateRect(HWND h, LPCRECT rect) {
  wptr w = find(h);
  if (!w) return FALSE;
  // Null validates everything and drops the erase request. A partial cover changes nothing: with
  // (0,0,50,50) invalid, validating (0,0,50,40) leaves all of it invalid.
  if (!rect) {
    w->invalid = false;
    w->erase = false;
  } else if (w->invalid && rect->left <= w->invalidRect.left && rect->top <= w->invalidRect.top &&
             rect->right >= w->invalidRect.right && rect->bottom >= w->invalidRect.bottom) {
    w->invalid = false;  // one rectangle: only a cover validates
  }
  return TRUE;
}

BOOL GetUpdateRect(HWND h, LPRECT rect, BOOL) {
  wptr w = find(h);
  if (!w) return FALSE;
  if (rect) *rect = w->invalid ? w->invalidRect : RECT{0, 0, 0, 0};
  return w->invalid ? TRUE : FALSE;
}

BOOL UpdateWindow(HWND h) {
  wptr w = find(h);
  if (!w) return FALSE;
  if (w->invalid && (w->style & WS_VISIBLE)) {
    call_proc(w, WM_PAINT, 0, 0);
    // The procedure may have destroyed the window, hence the new lookup. One that did not validate
    // is validated here, or the loop would deliver WM_PAINT again and again.
    if (find(h) && w->invalid) ValidateRect(h, nullptr);
  }
  return TRUE;
}

// ---- Rectangles

BOOL SetRect(LPRECT r, int l, int t, int rr, int b) {
  if (!r) return FALSE;
  *r = RECT{l, t, rr, b};
  return TRUE;
}
BOOL SetRectEmpty(LPRECT r) { return SetRect(r, 0, 0, 0, 0); }
BOOL CopyRect(LPRECT d, const RECT* s) {
  if (!d || !s) return FALSE;
  *d = *s;
  return TRUE;
}
BOOL OffsetRect(LPRECT r, int dx, int dy) {
  if (!r) return FALSE;
  r->left += dx, r->right += dx, r->top += dy, r->bottom += dy;
  return TRUE;
}
BOOL InflateRect(LPRECT r, int dx, int dy) {
  if (!r) return FALSE;
  // Negative amounts shrink and can cross the edges: 0 to 10 with dx -6 becomes 6 to 4, which
  // counts as empty.
  r->left -= dx, r->right += dx, r->top -= dy, r->bottom += dy;
  return TRUE;
}
BOOL IsRectEmpty(const RECT* r) { return !r || r->right <= r->left || r->bottom <= r->top; }
BOOL IntersectRect(LPRECT d, const RECT* a, const RECT* b) {
  if (!d || !a || !b) return FALSE;
  // Built in a local first, so d may be the same rectangle as a or b.
  RECT r{std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right),
         std::min(a->bottom, b->bottom)};
  if (IsRectEmpty(&r)) r = RECT{0, 0, 0, 0};
  *d = r;
  return !IsRectEmpty(&r);
}
BOOL UnionRect(LPRECT d, const RECT* a, const RECT* b) {
  if (!d || !a || !b) return FALSE;
  // An empty rectangle adds nothing, whatever its position, unlike in unite(). When both are
  // empty, d receives b and the result is FALSE.
  if (IsRectEmpty(a)) return CopyRect(d, b) && !IsRectEmpty(b);
  if (IsRectEmpty(b)) return CopyRect(d, a);
  *d = RECT{std::min(a->left, b->left), std::min(a->top, b->top), std::max(a->right, b->right),
            std::max(a->bottom, b->bottom)};
  return TRUE;
}
BOOL PtInRect(const RECT* r, POINT p) {
  // Rectangles that share an edge never both contain a point: 0 to 10 holds 9 but not 10.
  return r && p.x >= r->left && p.x < r->right && p.y >= r->top && p.y < r->bottom;
}
BOOL EqualRect(const RECT* a, const RECT* b) {
  return a && b && a->left == b->left && a->top == b->top && a->right == b->right && a->bottom == b->bottom;
}
