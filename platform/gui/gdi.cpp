// Device contexts, GDI objects and the drawing calls on 32-bit surfaces.
// Window DCs draw into their top-level window's surface, clipped to the
// window's client area (and its ancestors'); memory DCs draw into the bitmap
// selected into them; the screen DC draws into a scratch surface of the
// screen's size (only the window system composes the real screen).
#include "gdi.h"

#include <algorithm>
#include <cstdlib>
#include <set>

namespace kit::gui {

surface_t& top_surface(const wptr& top);  // paint.cpp

namespace {

// What SaveDC records of a DC and RestoreDC puts back. It holds plain handles and does not own the
// objects.
struct saved_t {
  HBITMAP bitmap;
  HBRUSH brush;
  HPEN pen;
  HFONT font;
  COLORREF text, bk;
  int bkMode;
  RECT userClip;
  bool hasUserClip;
};

}  // namespace
}  // namespace kit::gui

// What an HDC points to. It stores no surface: resolve works out surface, origin and clip anew for
// each drawing call, so a window that moved or a bitmap that was swapped is picked up by itself.
struct kit_hdc {
  enum kind_t { wnd, memory, screen } kind = memory;
  HWND window = nullptr;
  bool paint = false;  // from BeginPaint: clipped to the update rectangle
  // In client coordinates, like userClip; resolve shifts both by the origin before it clips with
  // them.
  RECT paintClip{};
  // Set for memory DCs; window and screen DCs leave it null.
  HBITMAP bitmap = nullptr;
  HBRUSH brush = nullptr;
  HPEN pen = nullptr;
  HFONT font = nullptr;
  COLORREF text = 0, bk = 0xFFFFFF;
  int bkMode = OPAQUE;
  POINT pos{0, 0};
  RECT userClip{};
  bool hasUserClip = false;
  std::vector<kit::gui::saved_t> saved;
};

namespace kit::gui {
namespace {

// Recursive because functions that hold it call others that take it again, as SelectObject does
// with object().
std::recursive_mutex gdiLock;
// The addresses that count as valid object handles. A handle is looked up here before it is read
// through, so a deleted or made-up one is turned down.
std::set<const void*> liveObjects;
// The same for DCs. DeleteObject also walks this set to see whether an object is still selected
// somewhere.
std::set<const kit_hdc*> liveDcs;
surface_t scratchScreen;
HBITMAP defaultBitmap = nullptr;  // 1 x 1, selected into new memory DCs

// Stock objects: never deleted.
brush_obj stockBrush[6];
pen_obj stockPen[3];
font_obj stockFont;
// Brushes handed out by GetSysColorBrush. The handles point into the map, which works because a
// std::map does not move its elements when others are added.
std::map<int, brush_obj> sysBrushes;
bool stockReady = false;

// Runs on first use, from the functions that look up or create handles. The caller holds gdiLock,
// which also guards stockReady.
void make_stock() {
  if (stockReady) return;
  stockReady = true;
  const COLORREF colors[5] = {RGB(255, 255, 255), RGB(192, 192, 192), RGB(128, 128, 128), RGB(64, 64, 64),
                              RGB(0, 0, 0)};
  // The array index is the stock number GetStockObject receives, so the order is fixed: white,
  // three grays, black, and the null brush at 5.
  for (int i = 0; i < 6; ++i) {
    stockBrush[i].stock = true;
    if (i < 5) stockBrush[i].color = colors[i];
    else stockBrush[i].null = true;
    liveObjects.insert(&stockBrush[i]);
  }
  // Same rule as for the brushes: white, black, null, indexed by the distance from WHITE_PEN.
  stockPen[0].color = RGB(255, 255, 255);
  stockPen[1].color = RGB(0, 0, 0);
  stockPen[2].null = true;
  for (auto& p : stockPen) {
    p.stock = true;
    liveObjects.insert(&p);
  }
  stockFont.stock = true;
  stockFont.lf.lfHeight = 13;
  stockFont.lf.lfWeight = FW_NORMAL;
  liveObjects.insert(&stockFont);
  auto* b = new bitmap_obj;
  b->s.resize(1, 1, 0);
  b->stock = true;
  liveObjects.insert(b);
  // The handle is the address of the gdi_object part, because object() casts a handle straight
  // back to that type.
  defaultBitmap = reinterpret_cast<HBITMAP>(static_cast<gdi_object*>(b));
}

// Indexed by the COLOR_ constants, so entries may not be reordered. The length matters too:
// brush_color takes handle values from 1 to this length as colour numbers.
const COLORREF sysColors[] = {
    RGB(200, 200, 200),  // 0 scroll bar
    RGB(0, 128, 128),    // 1 background
    RGB(0, 0, 128),      // 2 active caption
    RGB(128, 128, 128),  // 3 inactive caption
    RGB(255, 255, 255),  // 4 menu
    RGB(255, 255, 255),  // 5 window
    RGB(0, 0, 0),        // 6 window frame
    RGB(0, 0, 0),        // 7 menu text
    RGB(0, 0, 0),        // 8 window text
    RGB(255, 255, 255),  // 9 caption text
    RGB(192, 192, 192),  // 10
    RGB(192, 192, 192),  // 11
    RGB(128, 128, 128),  // 12
    RGB(0, 0, 128),      // 13 highlight
    RGB(255, 255, 255),  // 14 highlight text
    RGB(192, 192, 192),  // 15 button face
    RGB(128, 128, 128),  // 16 button shadow
    RGB(128, 128, 128),  // 17 gray text
    RGB(0, 0, 0),        // 18 button text
    RGB(192, 192, 192),  // 19
    RGB(255, 255, 255),  // 20 button highlight
    RGB(64, 64, 64),     // 21
    RGB(224, 224, 224),  // 22
    RGB(0, 0, 0),        // 23
    RGB(255, 255, 225),  // 24
    RGB(192, 192, 192),  // 25 static
    RGB(0, 0, 0),        // 26 static text
};

// Compares the pointer without reading through it, so a DC that was released answers false.
// Callers hold gdiLock.
bool live_dc(HDC dc) { return dc && liveDcs.count(dc); }

// Rectangles that do not meet give one with its edges crossed: 0..10 and 20..30 become left 20,
// right 10. empty() recognises that, and loops over it run zero times.
RECT intersect(const RECT& a, const RECT& b) {
  return RECT{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
              std::min(a.bottom, b.bottom)};
}

bool empty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

// The client area of a window in its top-level surface, clipped by its ancestors.
bool window_area(const wptr& w, wptr* top, RECT* client, RECT* clip) {
  // Climbs to the top-level window, whose surface the child shares. A parent that no longer exists
  // ends the climb with null, and the call fails.
  wptr t = w;
  while (t && t->parent) t = find(t->parent);
  if (!t) return false;
  // Offsets count from the window rectangle and not from the client area, since the surface also
  // holds caption and frame. A window at (10, 20) whose client area starts at (11, 38) gets the
  // origin (1, 18).
  RECT tr = window_rect_screen(*t);
  RECT c = client_rect_screen(*w);
  *client = RECT{c.left - tr.left, c.top - tr.top, c.right - tr.left, c.bottom - tr.top};
  RECT cl = *client;
  // Clipping to each ancestor in turn keeps a child from drawing over its grandparent's frame even
  // where its parent sticks out.
  for (wptr a = find(w->parent); a; a = find(a->parent)) {
    RECT ac = client_rect_screen(*a);
    cl = intersect(cl, RECT{ac.left - tr.left, ac.top - tr.top, ac.right - tr.left, ac.bottom - tr.top});
  }
  *top = t;
  *clip = cl;
  return true;
}

}  // namespace

// Expands the raw DIB bits into the 32-bit surface. The program writes to raw through the pointer
// from CreateDIBSection without telling anyone, so this runs before the surface is used. Bitmaps
// without raw bits live in the surface alone and return at once.
void bitmap_obj::pull() {
  if (raw.empty()) return;
  int w = s.width, h = s.height;
  // DIB rows are padded to 4 bytes: 3 pixels of 24 bits are 9 bytes and take 12.
  int stride = ((w * rawBpp + 31) / 32) * 4;
  for (int y = 0; y < h; ++y) {
    // In a bottom-up image the first raw row is the lowest line, so surface row 0 reads raw row h
    // - 1.
    const uint8_t* row = raw.data() + static_cast<size_t>(bottomUp ? h - 1 - y : y) * stride;
    uint32_t* out = s.pixels.data() + static_cast<size_t>(y) * w;
    for (int x = 0; x < w; ++x) {
      if (rawBpp == 32) {
        // The bytes are stored as blue, green, red. The fourth is left out, so it cannot disturb a
        // comparison with a colour key.
        out[x] = static_cast<uint32_t>(row[x * 4] | (row[x * 4 + 1] << 8) | (row[x * 4 + 2] << 16));
      } else if (rawBpp == 24) {
        out[x] = static_cast<uint32_t>(row[x * 3] | (row[x * 3 + 1] << 8) | (row[x * 3 + 2] << 16));
      } else {
        unsigned v = static_cast<unsigned>(row[x * 2] | (row[x * 2 + 1] << 8));
        unsigned r, g, b;
        // Five-bit green is shifted up to the six-bit range so that one expansion below serves
        // both layouts.
        if (rgb555) r = (v >> 10) & 31, g = ((v >> 5) & 31) << 1, b = v & 31;
        else r = v >> 11, g = (v >> 5) & 63, b = v & 31;
        // The top bits are repeated in the low ones to spread the values over the full range: red
        // 31 becomes 248 | 7 = 255, and 0 stays 0.
        out[x] = ((r << 3 | r >> 2) << 16) | ((g << 2 | g >> 4) << 8) | (b << 3 | b >> 2);
      }
    }
  }
}

// The way back, after drawing: the program sees the result in its raw bits, and the next pull
// would overwrite the surface with old bits if this were left out.
void bitmap_obj::push() {
  if (raw.empty()) return;
  int w = s.width, h = s.height;
  int stride = ((w * rawBpp + 31) / 32) * 4;
  for (int y = 0; y < h; ++y) {
    uint8_t* row = raw.data() + static_cast<size_t>(bottomUp ? h - 1 - y : y) * stride;
    const uint32_t* in = s.pixels.data() + static_cast<size_t>(y) * w;
    for (int x = 0; x < w; ++x) {
      uint32_t p = in[x];
      if (rawBpp == 32) {
        row[x * 4] = p & 0xFF, row[x * 4 + 1] = (p >> 8) & 0xFF, row[x * 4 + 2] = (p >> 16) & 0xFF, row[x * 4 + 3] = 0;
      } else if (rawBpp == 24) {
        row[x * 3] = p & 0xFF, row[x * 3 + 1] = (p >> 8) & 0xFF, row[x * 3 + 2] = (p >> 16) & 0xFF;
      } else {
        unsigned r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
        // Sixteen-bit formats lose low bits: red 200 is stored as 25 and comes back from pull as
        // 200 | 6 = 206.
        unsigned v = rgb555 ? ((r >> 3) << 10 | (g >> 3) << 5 | (b >> 3)) : ((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
        row[x * 2] = v & 0xFF, row[x * 2 + 1] = (v >> 8) & 0xFF;
      }
    }
  }
}

// The gate for object handles: creates the stock objects if needed, then returns null for null and
// for addresses not in liveObjects. The kind is not checked here.
gdi_object* object(HGDIOBJ h) {
  std::lock_guard<std::recursive_mutex> g(gdiLock);
  make_stock();
  return h && liveObjects.count(h) ? static_cast<gdi_object*>(h) : nullptr;
}

// COLORREF keeps red in the low byte, surface pixels keep it in bits 16 to 23: RGB(255, 0, 0) is
// 0x0000FF and becomes 0xFF0000.
uint32_t to_pixel(COLORREF c) { return (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c); }
COLORREF to_colorref(uint32_t p) { return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF); }

COLORREF brush_color(HBRUSH b, bool* null) {
  *null = false;
  uintptr_t v = reinterpret_cast<uintptr_t>(b);
  // A caller may pass a colour number plus one in place of a handle: COLOR_WINDOW is 5, arrives as
  // 6 and reads sysColors[5]. This has to be settled before the value is looked up as an object.
  if (v > 0 && v <= sizeof sysColors / sizeof sysColors[0]) return sysColors[v - 1];  // colour index + 1
  auto* o = object_as<brush_obj>(b, obj_kind::brush);
  // An unknown handle is treated like the null brush. The 0 returned with it is no colour to
  // paint; callers test the flag.
  if (!o || o->null) {
    *null = true;
    return 0;
  }
  return o->color;
}

// Turns a DC into what the drawing code needs: surface, origin and a clip in surface coordinates.
// Fails for a dead DC, a window that is gone or a bitmap handle that is no longer valid. A caller
// that draws calls finish afterwards.
bool resolve(HDC dc, target_t* t) {
  std::lock_guard<std::recursive_mutex> g(gdiLock);
  if (!live_dc(dc)) return false;
  *t = target_t{};
  if (dc->kind == kit_hdc::wnd) {
    wptr w = find(dc->window);
    wptr top;
    RECT client, clip;
    if (!w || !window_area(w, &top, &client, &clip)) return false;
    t->s = &top_surface(top);
    t->ox = client.left;
    t->oy = client.top;
    // Cutting to the surface's size is what lets fill_rect, put and stretch write without a bounds
    // check of their own.
    t->clip = intersect(clip, RECT{0, 0, t->s->width, t->s->height});
    if (dc->paint)
      t->clip = intersect(t->clip, RECT{dc->paintClip.left + t->ox, dc->paintClip.top + t->oy,
                                        dc->paintClip.right + t->ox, dc->paintClip.bottom + t->oy});
  } else if (dc->kind == kit_hdc::screen) {
    // The screen size may have changed since the last call, so the scratch surface is brought up
    // to date here.
    if (scratchScreen.width != screen_width() || scratchScreen.height != screen_height())
      scratchScreen.resize(screen_width(), screen_height());
    t->s = &scratchScreen;
    t->clip = RECT{0, 0, scratchScreen.width, scratchScreen.height};
  } else {
    auto* b = object_as<bitmap_obj>(dc->bitmap, obj_kind::bitmap);
    if (!b) return false;
    // Fetches what the program wrote into the raw bits since the last drawing call; drawing first
    // and pulling later would lose the drawing.
    b->pull();
    t->s = &b->s;
    // Tells finish to write the result back into this bitmap.
    t->bitmap = b;
    t->clip = RECT{0, 0, b->s.width, b->s.height};
  }
  // Applied last and only as an intersection, so a clip chosen by the program can narrow the area
  // but not reach beyond window or bitmap.
  if (dc->hasUserClip)
    t->clip = intersect(t->clip, RECT{dc->userClip.left + t->ox, dc->userClip.top + t->oy, dc->userClip.right + t->ox,
                                      dc->userClip.bottom + t->oy});
  return true;
}

// Ends a drawing call: a bitmap gets its raw bits updated, while window and screen drawing marks
// the screen for composing. Calls that only read, such as GetPixel, leave it out.
void finish(target_t* t) {
  if (t->bitmap) t->bitmap->push();
  if (!t->bitmap) mark_screen_dirty();
}

// A dead DC yields the defaults of a new one, with a null font, so callers need no failure path.
dc_state state_of(HDC dc) {
  std::lock_guard<std::recursive_mutex> g(gdiLock);
  if (!live_dc(dc)) return dc_state{0, 0xFFFFFF, OPAQUE, nullptr};
  return dc_state{dc->text, dc->bk, dc->bkMode, dc->font};
}

void fill_rect(target_t& t, RECT r, uint32_t pixel) {
  // Shifted by the origin first and clipped after, because the clip is in surface coordinates.
  // Right and bottom are exclusive.
  r = intersect(RECT{r.left + t.ox, r.top + t.oy, r.right + t.ox, r.bottom + t.oy}, t.clip);
  if (empty(r)) return;
  for (LONG y = r.top; y < r.bottom; ++y)
    std::fill_n(t.s->pixels.begin() + static_cast<size_t>(y) * t.s->width + r.left, r.right - r.left, pixel);
}

namespace {

// Takes coordinates relative to the DC's origin; a pixel outside the clip is dropped without a
// report.
void put(target_t& t, int x, int y, uint32_t pixel) {
  x += t.ox, y += t.oy;
  if (x < t.clip.left || x >= t.clip.right || y < t.clip.top || y >= t.clip.bottom) return;
  t.s->pixels[static_cast<size_t>(y) * t.s->width + x] = pixel;
}

// Starts with a white brush, a black pen and the stock font. A memory DC also gets the 1 x 1
// bitmap, so it can be drawn on before a real bitmap is selected. Callers hold gdiLock.
HDC new_dc(kit_hdc::kind_t kind, HWND w) {
  make_stock();
  auto* dc = new kit_hdc;
  dc->kind = kind;
  dc->window = w;
  dc->brush = reinterpret_cast<HBRUSH>(static_cast<gdi_object*>(&stockBrush[WHITE_BRUSH]));
  dc->pen = reinterpret_cast<HPEN>(static_cast<gdi_object*>(&stockPen[1]));
  dc->font = reinterpret_cast<HFONT>(static_cast<gdi_object*>(&stockFont));
  if (kind == kit_hdc::memory) dc->bitmap = defaultBitmap;
  liveDcs.insert(dc);
  return dc;
}

HDC window_dc(HWND h) {
  std::lock_guard<std::recursive_mutex> g(gdiLock);
  // A null window asks for the screen DC, which draws into the scratch surface.
  if (!h) return new_dc(kit_hdc::screen, nullptr);
  wptr w = find(h);
  if (!w) return nullptr;
  HDC dc = new_dc(kit_hdc::wnd, h);
  // The window's own font replaces the stock one, so text drawn without selecting a font looks
  // like the rest of the window.
  if (w->font) dc->font = w->font;
  return dc;
}

int release_window_dc(HWND, HDC dc) {
  std::lock_guard<std::recursive_mutex> g(gdiLock);
  // Memory DCs are refused here; they are freed by DeleteDC.
  if (!live_dc(dc) || dc->kind == kit_hdc::memory) return 0;
  liveDcs.erase(dc);
  delete dc;
  return 1;
}

// Metrics not listed are answered with 0.
int metric(int index) {
  switch (index) {
    case 2: return 13;  // SM_CXVSCROLL
    case 3: return 13;  // SM_CYHSCROLL
    case 4: return 18;  // SM_CYCAPTION
    case 5:
    case 6: return 1;  // SM_CXBORDER, SM_CYBORDER
    case 7:
    case 8: return 1;  // SM_CXDLGFRAME, SM_CYDLGFRAME
    case 11:
    case 12: return 32;  // SM_CXICON, SM_CYICON
    case 15: return 26;  // SM_CYMENU (the command bar's height)
    case 32:
    case 33: return 1;  // SM_CXFRAME, SM_CYFRAME
    case 49:
    case 50: return 16;  // SM_CXSMICON, SM_CYSMICON
  }
  return 0;
}

// Static, because install_window_system hands out its address and not a copy.
const kit::display::window_system_t ops = {window_dc, release_window_dc, metric};

}  // namespace

void install_window_system() { kit::display::set_window_system(&ops); }

// Non-client area of a window: the caption (top-level windows with one) and a
// one-pixel frame.
void draw_nonclient(const wptr& w) {
  // No inset at the left or top means the window has neither frame nor caption to draw.
  if (w->inset.left == 0 && w->inset.top == 0) return;
  wptr top = w;
  while (top && top->parent) top = find(top->parent);
  if (!top) return;
  surface_t& s = top_surface(top);
  RECT tr = window_rect_screen(*top), wr = window_rect_screen(*w);
  // Built by hand and not through resolve, whose origin is the client area; here (0, 0) must be
  // the corner of the whole window.
  target_t t;
  t.s = &s;
  t.ox = wr.left - tr.left;
  t.oy = wr.top - tr.top;
  t.clip = RECT{0, 0, s.width, s.height};
  for (wptr a = find(w->parent); a; a = find(a->parent)) {
    RECT ac = client_rect_screen(*a);
    t.clip = intersect(t.clip, RECT{ac.left - tr.left, ac.top - tr.top, ac.right - tr.left, ac.bottom - tr.top});
  }
  int W = wr.right - wr.left, H = wr.bottom - wr.top;
  uint32_t frame = to_pixel(sysColors[COLOR_WINDOWFRAME]);
  fill_rect(t, RECT{0, 0, W, 1}, frame);
  fill_rect(t, RECT{0, H - 1, W, H}, frame);
  fill_rect(t, RECT{0, 0, 1, H}, frame);
  fill_rect(t, RECT{W - 1, 0, W, H}, frame);
  // A frame alone insets the top no more than the left; a larger top inset means there is a
  // caption.
  if (w->inset.top > w->inset.left) {
    bool active = GetActiveWindow() == w->handle;
    fill_rect(t, RECT{1, 1, W - 1, w->inset.top},
              to_pixel(sysColors[active ? COLOR_ACTIVECAPTION : COLOR_INACTIVECAPTION]));
    // Centres the title in the caption: with a top inset of 19 and a line height of 13 the text
    // starts at 1 + (18 - 13) / 2 = 3.
    draw_text_line(t, 4, 1 + (w->inset.top - 1 - line_height(nullptr)) / 2, w->text.c_str(), w->text.size(), nullptr,
                   to_pixel(sysColors[COLOR_CAPTIONTEXT]));
    if (w->style & WS_SYSMENU) {
      // The close box: a cross on a raised square at the caption's right.
      RECT b = close_box(*w);
      OffsetRect(&b, -wr.left, -wr.top);
      fill_rect(t, b, to_pixel(sysColors[COLOR_BTNFACE]));
      uint32_t ink = to_pixel(sysColors[COLOR_BTNTEXT]);
      // Two diagonals, one pixel per row, with a margin of 3 on both sides: in a box 13 wide i
      // runs from 3 to 9.
      for (int i = 3; i < (b.right - b.left) - 3; ++i) {
        fill_rect(t, RECT{b.left + i, b.top + i, b.left + i + 1, b.top + i + 1}, ink);
        fill_rect(t, RECT{b.right - 1 - i, b.top + i, b.right - i, b.top + i + 1}, ink);
      }
    }
    RECT ok = ok_box(*w);
    // An empty rectangle means the window has no OK box.
    if (ok.right > ok.left) {
      // The OK box: "OK" on a raised square left of the close box.
      OffsetRect(&ok, -wr.left, -wr.top);
      fill_rect(t, ok, to_pixel(sysColors[COLOR_BTNFACE]));
      // Centres two characters: a box 18 wide with characters of 6 starts the text 3 pixels in.
      int tx = ok.left + ((ok.right - ok.left) - 2 * char_width(nullptr)) / 2;
      int ty = ok.top + ((ok.bottom - ok.top) - line_height(nullptr)) / 2;
      draw_text_line(t, tx, ty, L"OK", 2, nullptr, to_pixel(sysColors[COLOR_BTNTEXT]));
    }
  }
  mark_screen_dirty();
}

// Painting with nothing drawn in between still has its effect: BeginPaint clears the pending
// update, draws the frame and has the background erased.
void default_paint(HWND h, bool) {
  PAINTSTRUCT ps;
  BeginPaint(h, &ps);
  EndPaint(h, &ps);
}

}  // namespace kit::gui

using namespace kit::gui;

// ---- DCs

HDC BeginPaint(HWND h, LPPAINTSTRUCT ps) {
  wptr w = find(h);
  if (!w || !ps) return nullptr;
  RECT c;
  GetClientRect(h, &c);
  // Read before the flags are cleared. A window painted without a pending update gets its whole
  // client area.
  RECT upd = w->invalid ? w->invalidRect : c;
  bool erase = w->erase;
  // Cleared before the erase message and the program's own painting, so an invalidation made
  // during either is kept for another paint.
  w->invalid = false;
  w->erase = false;
  draw_nonclient(w);
  HDC dc = GetDC(h);
  if (!dc) return nullptr;
  {
    // The lock ends with this block, so it is not held here while the window procedure runs below.
    // The clip is set before the erase message, which keeps the erasing inside the update area
    // too.
    std::lock_guard<std::recursive_mutex> g(gdiLock);
    dc->paint = true;
    dc->paintClip = upd;
  }
  *ps = PAINTSTRUCT{};
  ps->hdc = dc;
  ps->rcPaint = upd;
  ps->fErase = erase ? TRUE : FALSE;
  // A nonzero answer means the background was erased; fErase stays TRUE only when that is still
  // left to the program.
  if (erase) ps->fErase = call_proc(w, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0) ? FALSE : TRUE;
  return dc;
}

BOOL EndPaint(HWND h, const PAINTSTRUCT* ps) {
  if (!ps) return FALSE;
  // Frees the DC from BeginPaint, so the handle in ps is dead after this call.
  ReleaseDC(h, ps->hdc);
  mark_screen_dirty();
  return TRUE;
}

HDC GetWindowDC(HWND h) { return GetDC(h); }

HDC CreateCompatibleDC(HDC) {
  std::lock_guard<std::recursive_mutex> g(gdiLock);
  return new_dc(kit_hdc::memory, nullptr);
}

BOOL DeleteDC(HDC dc) {
  std::lock_guard<std::recursive_mutex> g(gdiLock);
  if (!live_dc(dc)) return FALSE;
  // The objects selected into the DC are not freed. They merely become deletable, as DeleteObject
  // looks at live DCs.
  liveDcs.erase(dc);
  delete dc;
  return TRUE;
}

int SaveDC(HDC dc) {
  std::lock_guard<std::recursive_mutex> g(gdiLock);
  if (!live_dc(dc)) return 0;
  dc->saved.push_back(
      saved_t{dc->bitmap, dc->brush, dc->pen, dc->font, dc->text, dc->bk, dc->bkMode, dc->userClip, dc->hasUserClip});
  // The new depth serves as the level to hand to RestoreDC later.
  return static_cast<int>(dc->saved.size());
}

BOOL RestoreDC(HDC dc, int n) {
  std::lock_guard<std::recursive_mutex> g(gdiLock);
  if (!live_dc(dc) || dc->saved.empty()) return FALSE;
  // A negative n counts from the latest state: with 3 saved, -1 gives index 2, and -5 is held to
  // index 0. A positive n is a level from SaveDC, so 1 gives index 0. Zero wraps to a huge index
  // and is refused below.
  size_t idx = n < 0 ? dc->saved.size() - std::min<size_t>(dc->saved.size(), static_cast<size_t>(-n))
                     : static_cast<size_t>(n - 1);
  if (idx >= dc->saved.size()) return FALSE;
  saved_t s = dc->saved[idx];
  // Drops the restored level together with those saved after it.
  dc->saved.resize(idx);
  dc->bitmap = s.bitmap, dc->brush = s.brush, dc->pen = s.pen, dc->font = s.font;
  dc->text = s.text, dc->bk = s.bk, dc->bkMode = s.bkMode, dc->userClip = s.userClip, dc->hasUserClip = s.hasUserClip;
  return TRUE;
}

int GetDeviceCaps(HDC, int index) {
  switch (index) {
    case HORZRES: return screen_width();
    case VERTRES: return screen_height();
    case BITSPIXEL: return 32;
    case PLANES: return 1;
    case LOGPIXELSX:
    case LOGPIXELSY: return 96;
  }
  return 0;
}

HWND WindowFromDC(HDC dc) {
  std::lock_guard<std::recursive_mutex> g(gdiLock);
  // Null also for memory and screen DCs, which carry no window.
  return live_dc(dc) ? dc->window : nullptr;
}

// ---- Objects

static HGDIOBJ keep(gdi_object* o) {
  // Registers a new object. Until it is in liveObjects its handle would be rejected by object().
  std::lock_guard<std::recursive_mutex> g(gdiLock);
  make_stock();
  liveObjects.insert(o);
  return o;
}

HBITMAP CreateCompatibleBitmap(HDC, int width, int height) {
  // The limit of 8192 also keeps the size calculations within int and one surface within 256 MiB.
  if (width <= 0 || height <= 0 || width > 8192 || height > 8192) return nullptr;
  auto* b = new bitmap_obj;
  b->s.resize(width, height, 0);
  return static_cast<HBITMAP>(keep(b));
}

HBITMAP CreateBitmap(int width, int height, UINT, UINT bpp, const void* bits) {
  if (width <= 0 || height <= 0 || width > 8192 || height > 8192) return nullptr;
  auto* b = new bitmap_obj;
  b->s.resize(width, height, 0);
  if (bits && bpp == 32) std::memcpy(b->s.pixels.data(), bits, b->s.pixels.size() * 4);
  if (bits && bpp == 1) {  // monochrome rows padded to 16 bits
    const auto* p = static_cast<const uint8_t*>(bits);
    // Seventeen pixels need 3 bytes and take 4. Within a byte the leftmost pixel is the highest
    // bit; a set bit becomes white, a clear one black.
    int stride = ((width + 15) / 16) * 2;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        b->s.pixels[static_cast<size_t>(y) * width + x] = (p[y * stride + x / 8] & (0x80 >> (x % 8))) ? 0xFFFFFF : 0;
  }
  // The surface holds 32-bit pixels either way; this value is what GetObjectW reports.
  b->bpp = bpp == 1 ? 1 : 32;
  return static_cast<HBITMAP>(keep(b));
}

HBITMAP CreateDIBSection(HDC, const BITMAPINFO* info, UINT, void** bits, HANDLE, DWORD) {
  if (bits) *bits = nullptr;
  if (!info) return nullptr;
  const BITMAPINFOHEADER& h = info->bmiHeader;
  // A negative height marks a top-down image; the size is its magnitude, the sign goes into
  // bottomUp.
  int w = h.biWidth, hh = h.biHeight < 0 ? -h.biHeight : h.biHeight;
  int bpp = h.biBitCount;
  if (w <= 0 || hh <= 0 || w > 8192 || hh > 8192 || (bpp != 16 && bpp != 24 && bpp != 32)) return nullptr;
  auto* b = new bitmap_obj;
  b->s.resize(w, hh, 0);
  b->dib = true;
  b->bpp = bpp;
  b->rawBpp = bpp;
  b->bottomUp = h.biHeight > 0;
  if (bpp == 16) {
    // 5-6-5 when its bit fields say so, else 5-5-5 (the default of 16-bit DIBs)
    const auto* masks = reinterpret_cast<const DWORD*>(info->bmiColors);
    b->rgb555 = !(h.biCompression == BI_BITFIELDS && masks[0] == 0xF800);
  }
  int stride = ((w * bpp + 31) / 32) * 4;
  // The program keeps a pointer into this vector for the bitmap's lifetime, so it must not be
  // resized or reassigned afterwards.
  b->raw.assign(static_cast<size_t>(stride) * hh, 0);
  if (bits) *bits = b->raw.data();
  return static_cast<HBITMAP>(keep(b));
}

HBRUSH CreateSolidBrush(COLORREF c) {
  auto* b = new brush_obj;
  // Keeps the three colour bytes and drops the top byte, which is not part of the colour.
  b->color = c & 0xFFFFFF;
  return static_cast<HBRUSH>(keep(b));
}

HPEN CreatePen(int style, int width, COLORREF c) {
  auto* p = new pen_obj;
  p->color = c & 0xFFFFFF;
  p->width = std::clamp(width, 1, 64);
  p->null = style == PS_NULL;
  return static_cast<HPEN>(keep(p));
}

HFONT CreateFontIndirectW(const LOGFONTW* lf) {
  if (!lf) return nullptr;
  auto* f = new font_obj;
  f->lf = *lf;
  // The sign of lfHeight selects how a height is measured; only the magnitude counts here.
  LONG h = lf->lfHeight < 0 ? -lf->lfHeight : lf->lfHeight;
  // Glyphs grow in whole steps of the 13-pixel base font: below 26 the scale is 1, 40 gives 3, and
  // from 52 on it stays at 4.
  f->scale = h >= 26 ? std::min<LONG>(4, h / 13) : 1;
  f->bold = lf->lfWeight >= FW_BOLD;
  return static_cast<HFONT>(keep(f));
}

HRGN CreateRectRgn(int l, int t, int r, int b) {
  auto* o = new region_obj;
  o->r = RECT{l, t, r, b};
  return static_cast<HRGN>(keep(o));
}

HGDIOBJ GetStockObject(int i) {
  std::lock_guard<std::recursive_mutex> g(gdiLock);
  make_stock();
  if (i >= WHITE_BRUSH && i <= NULL_BRUSH) return static_cast<gdi_object*>(&stockBrush[i]);
  if (i >= WHITE_PEN && i <= NULL_PEN) return static_cast<gdi_object*>(&stockPen[i - WHITE_PEN]);
  if (i == SYSTEM_FONT || i == DEFAULT_GUI_FONT) return static_cast<gdi_object*>(&stockFont);
  return nullptr;
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ h) {
  std::lock_guard<std::recursive_mutex> g(gdiLock);
  gdi_object* o = object(h);
  if (!live_dc(dc) || !o) return nullptr;
  HGDIOBJ old = nullptr;
  switch (o->kind) {
    case obj_kind::bitmap:
      // Window and screen DCs have a fixed surface, so a bitmap goes into memory DCs only.
      if (dc->kind != kit_hdc::memory) return nullptr;
      old = dc->bitmap;
      dc->bitmap = static_cast<HBITMAP>(h);
      break;
    case obj_kind::brush:
      old = dc->brush;
      dc->brush = static_cast<HBRUSH>(h);
      break;
    case obj_kind::pen:
      old = dc->pen;
      dc->pen = static_cast<HPEN>(h);
      break;
    case obj_kind::font:
      old = dc->font;
      dc->font = static_cast<HFONT>(h);
      break;
    case obj_kind::region: {
      auto* r = static_cast<region_obj*>(o);
      // The rectangle is copied, so the region may be deleted right after. The result is a region
      // code and not a handle to select back.
      dc->userClip = r->r;
      dc->hasUserClip = true;
      return reinterpret_cast<HGDIOBJ>(static_cast<uintptr_t>(2));  // SIMPLEREGION
    }
  }
  // The previous object, which the caller normally selects again before deleting its own.
  return old;
}

BOOL DeleteObject(HGDIOBJ h) {
  std::lock_guard<std::recursive_mutex> g(gdiLock);
  gdi_object* o = object(h);
  if (!o) return FALSE;
  // Reports success but keeps the object: stock objects and system colour brushes are shared, and
  // they were not created with new for the caller.
  if (o->stock) return TRUE;
  // An object still selected into a DC is not deleted (as on the platform).
  for (const kit_hdc* dc : liveDcs)
    if (dc->bitmap == h || dc->brush == h || dc->pen == h || dc->font == h) return FALSE;
  liveObjects.erase(h);
  delete o;
  return TRUE;
}

int GetObjectW(HGDIOBJ h, int size, LPVOID out) {
  gdi_object* o = object(h);
  if (!o) return 0;
  if (o->kind == obj_kind::bitmap) {
    auto* b = static_cast<bitmap_obj*>(o);
    // Without a buffer the answer is the size the caller has to provide.
    if (!out) return sizeof(BITMAP);
    if (size < static_cast<int>(sizeof(BITMAP))) return 0;
    BITMAP bm{0,
              b->s.width,
              b->s.height,
              ((b->s.width * b->bpp + 15) / 16) * 2,
              1,
              static_cast<WORD>(b->bpp),
              b->dib ? static_cast<LPVOID>(b->raw.data()) : nullptr};
    std::memcpy(out, &bm, sizeof bm);
    return sizeof bm;
  }
  if (o->kind == obj_kind::font) {
    if (!out) return sizeof(LOGFONTW);
    if (size < static_cast<int>(sizeof(LOGFONTW))) return 0;
    std::memcpy(out, &static_cast<font_obj*>(o)->lf, sizeof(LOGFONTW));
    return sizeof(LOGFONTW);
  }
  return 0;
}

DWORD GetObjectType(HGDIOBJ h) {
  {
    std::lock_guard<std::recursive_mutex> g(gdiLock);
    // DCs are asked for first, because they are kept in liveDcs and object() would not know them.
    if (live_dc(static_cast<HDC>(h))) return static_cast<HDC>(h)->kind == kit_hdc::memory ? OBJ_MEMDC : OBJ_DC;
  }
  gdi_object* o = object(h);
  if (!o) return 0;
  switch (o->kind) {
    case obj_kind::bitmap: return OBJ_BITMAP;
    case obj_kind::brush: return OBJ_BRUSH;
    case obj_kind::pen: return OBJ_PEN;
    case obj_kind::font: return OBJ_FONT;
    case obj_kind::region: return OBJ_REGION;
  }
  return 0;
}

HGDIOBJ GetCurrentObject(HDC dc, UINT kind) {
  std::lock_guard<std::recursive_mutex> g(gdiLock);
  if (!live_dc(dc)) return nullptr;
  switch (kind) {
    case OBJ_BITMAP: return dc->bitmap;
    case OBJ_BRUSH: return dc->brush;
    case OBJ_PEN: return dc->pen;
    case OBJ_FONT: return dc->font;
  }
  return nullptr;
}

DWORD GetSysColor(int i) {
  // An index outside the table reads as black.
  if (i < 0 || i >= static_cast<int>(sizeof sysColors / sizeof sysColors[0])) return 0;
  return sysColors[i];
}

HBRUSH GetSysColorBrush(int i) {
  std::lock_guard<std::recursive_mutex> g(gdiLock);
  make_stock();
  auto it = sysBrushes.find(i);
  if (it == sysBrushes.end()) {
    brush_obj& b = sysBrushes[i];
    // Marked as stock so that DeleteObject leaves it alone: it lies inside the map, and later
    // calls hand out the same brush again.
    b.stock = true;
    b.color = GetSysColor(i);
    liveObjects.insert(&b);
    return reinterpret_cast<HBRUSH>(static_cast<gdi_object*>(&b));
  }
  return reinterpret_cast<HBRUSH>(static_cast<gdi_object*>(&it->second));
}

// ---- DC attributes

#define DC_ATTR(getter, setter, field, type)          \
  type setter(HDC dc, type v) {                       \
    std::lock_guard<std::recursive_mutex> g(gdiLock); \
    if (!live_dc(dc)) return 0;                       \
    type old = dc->field;                             \
    dc->field = v;                                    \
    return old;                                       \
  }                                                   \
  type getter(HDC dc) {                               \
    std::lock_guard<std::recursive_mutex> g(gdiLock); \
    return live_dc(dc) ? dc->field : 0;               \
  }
// The setters return the previous value so a caller can put it back; both setter and getter give 0
// for a dead DC.
DC_ATTR(GetTextColor, SetTextColor, text, COLORREF)
DC_ATTR(GetBkColor, SetBkColor, bk, COLORREF)
DC_ATTR(GetBkMode, SetBkMode, bkMode, int)
#undef DC_ATTR

int IntersectClipRect(HDC dc, int l, int t, int r, int b) {
  std::lock_guard<std::recursive_mutex> g(gdiLock);
  if (!live_dc(dc)) return 0;
  RECT n{l, t, r, b};
  // Can only shrink an existing clip; with none set, the new rectangle becomes the clip.
  dc->userClip = dc->hasUserClip ? intersect(dc->userClip, n) : n;
  dc->hasUserClip = true;
  return 2;  // SIMPLEREGION
}

int SelectClipRgn(HDC dc, HRGN rgn) {
  std::lock_guard<std::recursive_mutex> g(gdiLock);
  if (!live_dc(dc)) return 0;
  // A null region removes the program's clip; the limits of window, update area and bitmap still
  // hold in resolve.
  if (!rgn) {
    dc->hasUserClip = false;
    return 2;
  }
  auto* r = object_as<region_obj>(rgn, obj_kind::region);
  if (!r) return 0;
  dc->userClip = r->r;
  dc->hasUserClip = true;
  return 2;
}

// ---- Drawing

COLORREF SetPixel(HDC dc, int x, int y, COLORREF c) {
  target_t t;
  if (!resolve(dc, &t)) return CLR_INVALID;
  put(t, x, y, to_pixel(c));
  finish(&t);
  return c & 0xFFFFFF;
}

COLORREF GetPixel(HDC dc, int x, int y) {
  target_t t;
  if (!resolve(dc, &t)) return CLR_INVALID;
  x += t.ox, y += t.oy;
  // A point outside the clip has no readable colour. This test also keeps the index below inside
  // the surface.
  if (x < t.clip.left || x >= t.clip.right || y < t.clip.top || y >= t.clip.bottom) return CLR_INVALID;
  return to_colorref(t.s->pixels[static_cast<size_t>(y) * t.s->width + x]);
}

int FillRect(HDC dc, const RECT* r, HBRUSH brush) {
  target_t t;
  if (!r || !resolve(dc, &t)) return 0;
  bool null;
  COLORREF c = brush_color(brush, &null);
  // A null brush paints nothing, yet the call counts as successful.
  if (!null) fill_rect(t, *r, to_pixel(c));
  finish(&t);
  return 1;
}

int FrameRect(HDC dc, const RECT* r, HBRUSH brush) {
  target_t t;
  if (!r || !resolve(dc, &t)) return 0;
  bool null;
  COLORREF c = brush_color(brush, &null);
  if (!null && !empty(*r)) {
    uint32_t p = to_pixel(c);
    // Four bands one pixel wide, inside the rectangle because right and bottom are exclusive.
    fill_rect(t, RECT{r->left, r->top, r->right, r->top + 1}, p);
    fill_rect(t, RECT{r->left, r->bottom - 1, r->right, r->bottom}, p);
    fill_rect(t, RECT{r->left, r->top, r->left + 1, r->bottom}, p);
    fill_rect(t, RECT{r->right - 1, r->top, r->right, r->bottom}, p);
  }
  finish(&t);
  return 1;
}

// Reads the DC without checking it, so callers must have had resolve accept it first.
static void pen_of(HDC dc, uint32_t* pixel, bool* null) {
  std::lock_guard<std::recursive_mutex> g(gdiLock);
  auto* p = object_as<pen_obj>(dc->pen, obj_kind::pen);
  *null = !p || p->null;
  *pixel = p ? to_pixel(p->color) : 0;
}

BOOL Rectangle(HDC dc, int l, int tp, int r, int b) {
  target_t t;
  if (!resolve(dc, &t)) return FALSE;
  bool nullBrush;
  COLORREF fill = brush_color(dc->brush, &nullBrush);
  // The fill goes first and the outline over its border; the other way round the fill would cover
  // the outline.
  if (!nullBrush) fill_rect(t, RECT{l, tp, r, b}, to_pixel(fill));
  uint32_t pen;
  bool nullPen;
  pen_of(dc, &pen, &nullPen);
  if (!nullPen) {
    fill_rect(t, RECT{l, tp, r, tp + 1}, pen);
    fill_rect(t, RECT{l, b - 1, r, b}, pen);
    fill_rect(t, RECT{l, tp, l + 1, b}, pen);
    fill_rect(t, RECT{r - 1, tp, r, b}, pen);
  }
  finish(&t);
  return TRUE;
}

BOOL Ellipse(HDC dc, int l, int tp, int r, int b) {
  target_t t;
  if (!resolve(dc, &t)) return FALSE;
  bool nullBrush, nullPen;
  uint32_t fill = to_pixel(brush_color(dc->brush, &nullBrush)), pen;
  pen_of(dc, &pen, &nullPen);
  // Centre and radii in pixel centres: l = 0 and r = 10 give cx = 4.5 and rx = 5, so columns 0 to
  // 9 lie symmetrically.
  double cx = (l + r - 1) / 2.0, cy = (tp + b - 1) / 2.0, rx = (r - l) / 2.0, ry = (b - tp) / 2.0;
  if (rx > 0 && ry > 0)
    for (int y = tp; y < b; ++y)
      for (int x = l; x < r; ++x) {
        double dx = (x - cx) / rx, dy = (y - cy) / ry, d = dx * dx + dy * dy;
        if (d > 1.0) continue;
        // A pixel is on the edge when it falls outside an ellipse one pixel smaller. In a 10 x 10
        // circle, row 4, column 0 gives 4.5 / 4 > 1 and is edge, column 1 gives 3.5 / 4 and is
        // fill. The lower bound of 0.5 prevents a division by zero at small radii.
        double ix = (x - cx) / std::max(rx - 1, 0.5), iy = (y - cy) / std::max(ry - 1, 0.5);
        bool edge = ix * ix + iy * iy > 1.0;
        // With a null pen the edge pixels go to the brush, so the shape keeps its full size.
        if (edge && !nullPen) put(t, x, y, pen);
        else if (!nullBrush) put(t, x, y, fill);
      }
  finish(&t);
  return TRUE;
}

BOOL MoveToEx(HDC dc, int x, int y, LPPOINT old) {
  std::lock_guard<std::recursive_mutex> g(gdiLock);
  if (!live_dc(dc)) return FALSE;
  if (old) *old = dc->pos;
  dc->pos = POINT{x, y};
  return TRUE;
}

BOOL LineTo(HDC dc, int x, int y) {
  target_t t;
  if (!resolve(dc, &t)) return FALSE;
  uint32_t pen;
  bool nullPen;
  pen_of(dc, &pen, &nullPen);
  int x0 = dc->pos.x, y0 = dc->pos.y;
  // Bresenham; the end point is not drawn, as on the platform.
  int dx = std::abs(x - x0), sx = x0 < x ? 1 : -1, dy = -std::abs(y - y0), sy = y0 < y ? 1 : -1, err = dx + dy;
  // dy is negative by design, so err adds up both distances. From (0, 0) to (3, 1), err starts at
  // 3 - 1 = 2 and the pixels drawn are (0, 0), (1, 0) and (2, 1).
  while (!(x0 == x && y0 == y) && !nullPen) {
    put(t, x0, y0, pen);
    int e2 = 2 * err;
    if (e2 >= dy) err += dy, x0 += sx;
    if (e2 <= dx) err += dx, y0 += sy;
  }
  // The position moves with a null pen too, so a following LineTo starts in the right place.
  dc->pos = POINT{x, y};
  finish(&t);
  return TRUE;
}

BOOL Polyline(HDC dc, const POINT* pts, int n) {
  if (!pts || n < 2) return FALSE;
  MoveToEx(dc, pts[0].x, pts[0].y, nullptr);
  // Each segment omits its end point and the next one starts by drawing it, so joints are drawn
  // once and the last point stays open.
  for (int i = 1; i < n; ++i) LineTo(dc, pts[i].x, pts[i].y);
  return TRUE;
}

BOOL PatBlt(HDC dc, int x, int y, int w, int h, DWORD rop) {
  target_t t;
  if (!resolve(dc, &t)) return FALSE;
  bool null;
  uint32_t p = to_pixel(brush_color(dc->brush, &null));
  // Black and white do not depend on the brush, so they paint even when a null brush is selected.
  if (rop == BLACKNESS) p = 0, null = false;
  if (rop == WHITENESS) p = 0xFFFFFF, null = false;
  if (rop == DSTINVERT) {
    // Needs its own clipping, as it reads the pixels it changes and cannot go through fill_rect.
    // Inverting twice restores the picture.
    RECT r = intersect(RECT{x + t.ox, y + t.oy, x + w + t.ox, y + h + t.oy}, t.clip);
    for (LONG yy = r.top; yy < r.bottom; ++yy)
      for (LONG xx = r.left; xx < r.right; ++xx) t.s->pixels[static_cast<size_t>(yy) * t.s->width + xx] ^= 0xFFFFFF;
  } else if (!null) {
    fill_rect(t, RECT{x, y, x + w, y + h}, p);
  }
  finish(&t);
  return TRUE;
}

namespace {

uint32_t apply_rop(uint32_t dst, uint32_t src, DWORD rop) {
  switch (rop) {
    case SRCPAINT: return dst | src;
    case SRCAND: return dst & src;
    case SRCINVERT: return dst ^ src;
    case BLACKNESS: return 0;
    case WHITENESS: return 0xFFFFFF;
    case DSTINVERT: return dst ^ 0xFFFFFF;
  }
  // SRCCOPY ends up here, and so does a code not listed above: the source simply replaces the
  // target.
  return src;
}

// Copies (stretching by nearest pixel) a source rectangle of a surface into
// the target; pixels equal to `key` are skipped when keyed.
void stretch(target_t& t, int x, int y, int w, int h, const surface_t& src, int sx, int sy, int sw, int sh, DWORD rop,
             bool keyed, uint32_t key) {
  if (w <= 0 || h <= 0 || sw <= 0 || sh <= 0) return;
  // Read from a copy when source and destination are one surface.
  surface_t copy;
  const surface_t* s = &src;
  if (&src == t.s) {
    // Otherwise an overlapping move, such as scrolling down by a few rows, would read pixels it
    // had already overwritten.
    copy = src;
    s = &copy;
  }
  for (int j = 0; j < h; ++j) {
    int dy = y + j + t.oy;
    if (dy < t.clip.top || dy >= t.clip.bottom) continue;
    // Nearest-pixel mapping: 2 source rows stretched to 4 are read as 0, 0, 1, 1. The 64-bit
    // product keeps j * sh from overflowing.
    int syy = sy + static_cast<int>(static_cast<int64_t>(j) * sh / h);
    // Parts of the source rectangle outside the surface are skipped, which leaves the target
    // unchanged there.
    if (syy < 0 || syy >= s->height) continue;
    for (int i = 0; i < w; ++i) {
      int dx = x + i + t.ox;
      if (dx < t.clip.left || dx >= t.clip.right) continue;
      int sxx = sx + static_cast<int>(static_cast<int64_t>(i) * sw / w);
      if (sxx < 0 || sxx >= s->width) continue;
      uint32_t p = s->pixels[static_cast<size_t>(syy) * s->width + sxx];
      if (keyed && p == key) continue;
      uint32_t& d = t.s->pixels[static_cast<size_t>(dy) * t.s->width + dx];
      d = apply_rop(d, p, rop);
    }
  }
}

// The source of a blit: a DC's surface (with its origin) or a bitmap.
bool source_of(HANDLE src, target_t* t) {
  // Trying the handle as a DC first works for bitmaps as well: it is merely looked up, not found,
  // and then tested as an object.
  if (resolve(static_cast<HDC>(src), t)) return true;
  if (auto* b = object_as<bitmap_obj>(src, obj_kind::bitmap)) {
    b->pull();
    *t = target_t{};
    // The target's bitmap field stays null, since the source is only read and needs no push.
    t->s = &b->s;
    t->clip = RECT{0, 0, b->s.width, b->s.height};
    return true;
  }
  return false;
}

}  // namespace

BOOL StretchBlt(HDC dst, int x, int y, int w, int h, HDC src, int sx, int sy, int sw, int sh, DWORD rop) {
  target_t t, s;
  if (!resolve(dst, &t)) return FALSE;
  // These operations use no source, so they leave before src is examined and work with a null one.
  if (rop == BLACKNESS || rop == WHITENESS || rop == DSTINVERT || rop == PATCOPY) return PatBlt(dst, x, y, w, h, rop);
  if (!source_of(src, &s)) return FALSE;
  if (&s.s == &t.s) {
  }
  // The source origin is added here because stretch takes surface coordinates for the source,
  // while it adds the target's origin itself.
  stretch(t, x, y, w, h, *s.s, sx + s.ox, sy + s.oy, sw, sh, rop, false, 0);
  finish(&t);
  return TRUE;
}

BOOL BitBlt(HDC dst, int x, int y, int w, int h, HDC src, int sx, int sy, DWORD rop) {
  return StretchBlt(dst, x, y, w, h, src, sx, sy, w, h, rop);
}

BOOL TransparentImage(HDC dst, int x, int y, int w, int h, HANDLE src, int sx, int sy, int sw, int sh, COLORREF key) {
  target_t t, s;
  if (!resolve(dst, &t) || !source_of(src, &s)) return FALSE;
  // The key is compared with expanded 32-bit pixels, so for a 16-bit source it has to equal the
  // colour as pull produces it.
  stretch(t, x, y, w, h, *s.s, sx + s.ox, sy + s.oy, sw, sh, SRCCOPY, true, to_pixel(key));
  finish(&t);
  return TRUE;
}

static bool dib_to_surface(const void* bits, const BITMAPINFO* info, surface_t* out) {
  if (!bits || !info) return false;
  const BITMAPINFOHEADER& h = info->bmiHeader;
  int w = h.biWidth, hh = h.biHeight < 0 ? -h.biHeight : h.biHeight;
  if (w <= 0 || hh <= 0 || w > 8192 || hh > 8192) return false;
  if (h.biBitCount != 16 && h.biBitCount != 24 && h.biBitCount != 32) return false;
  // A temporary bitmap_obj lets pull do the format conversion, so there is one decoder for DIB
  // sections and for loose bits.
  bitmap_obj b;
  b.s.resize(w, hh);
  b.rawBpp = h.biBitCount;
  b.bottomUp = h.biHeight > 0;
  const auto* masks = reinterpret_cast<const DWORD*>(info->bmiColors);
  b.rgb555 = h.biBitCount == 16 && !(h.biCompression == BI_BITFIELDS && masks[0] == 0xF800);
  size_t stride = static_cast<size_t>(((w * h.biBitCount + 31) / 32) * 4);
  // Reads stride * hh bytes from the caller, who must provide the whole image even when a small
  // part of it is drawn.
  b.raw.assign(static_cast<const uint8_t*>(bits), static_cast<const uint8_t*>(bits) + stride * hh);
  b.pull();
  *out = std::move(b.s);
  return true;
}

int StretchDIBits(HDC dc, int x, int y, int w, int h, int sx, int sy, int sw, int sh, const void* bits,
                  const BITMAPINFO* info, UINT, DWORD rop) {
  target_t t;
  surface_t s;
  if (!resolve(dc, &t) || !dib_to_surface(bits, info, &s)) return 0;
  // Source coordinates count from the bottom-left for bottom-up images.
  if (info->bmiHeader.biHeight > 0) sy = s.height - sy - sh;
  stretch(t, x, y, w, h, s, sx, sy, sw, sh, rop, false, 0);
  finish(&t);
  return sh;
}

int SetDIBitsToDevice(HDC dc, int x, int y, DWORD w, DWORD h, int sx, int sy, UINT, UINT lines, const void* bits,
                      const BITMAPINFO* info, UINT usage) {
  (void)lines;
  // Equal source and target sizes make this a copy without scaling; the result is the row count h.
  return StretchDIBits(dc, x, y, static_cast<int>(w), static_cast<int>(h), sx, sy, static_cast<int>(w),
                       static_cast<int>(h), bits, info, usage, SRCCOPY);
}
