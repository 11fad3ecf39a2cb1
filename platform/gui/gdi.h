// Internal GDI records shared by the drawing modules.
#pragma once

#include "core.h"
#include "platform/gui/wingdi.h"

namespace kit::gui {

enum class obj_kind { bitmap, brush, pen, font, region };

struct gdi_object {
  obj_kind kind;
  bool stock = false;
  explicit gdi_object(obj_kind k) : kind(k) {}
  virtual ~gdi_object() = default;
};

struct bitmap_obj : gdi_object {
  surface_t s;
  int bpp = 32;              // as reported by GetObject
  std::vector<uint8_t> raw;  // DIB sections other than top-down 32-bit: the caller's pixels
  bool dib = false, bottomUp = false, rgb555 = false;
  int rawBpp = 32;
  bitmap_obj() : gdi_object(obj_kind::bitmap) {}
  void pull();  // raw pixels -> surface (before reading)
  void push();  // surface -> raw pixels (after writing)
};

struct brush_obj : gdi_object {
  COLORREF color = 0;
  bool null = false;
  brush_obj() : gdi_object(obj_kind::brush) {}
};

struct pen_obj : gdi_object {
  COLORREF color = 0;
  int width = 1;
  bool null = false;
  pen_obj() : gdi_object(obj_kind::pen) {}
};

struct font_obj : gdi_object {
  LOGFONTW lf{};
  int scale = 1;
  bool bold = false;
  font_obj() : gdi_object(obj_kind::font) {}
};

struct region_obj : gdi_object {
  RECT r{};
  region_obj() : gdi_object(obj_kind::region) {}
};

// Valid objects only (deleted or foreign pointers give nullptr).
gdi_object* object(HGDIOBJ h);
template <class T>
T* object_as(HGDIOBJ h, obj_kind k) {
  gdi_object* o = object(h);
  return o && o->kind == k ? static_cast<T*>(o) : nullptr;
}

// A drawing target resolved for one call: the surface, the DC's origin in it
// and the clip rectangle in surface coordinates.
struct target_t {
  surface_t* s = nullptr;
  int ox = 0, oy = 0;
  RECT clip{};
  bitmap_obj* bitmap = nullptr;  // memory DCs: push() after drawing
};
bool resolve(HDC dc, target_t* t);
void finish(target_t* t);  // after drawing into a target

// Colours
uint32_t to_pixel(COLORREF c);  // COLORREF (0x00BBGGRR) -> 0x00RRGGBB
COLORREF to_colorref(uint32_t p);
COLORREF brush_color(HBRUSH b, bool* null);  // system colour index + 1 accepted

// DC state used by the text module
struct dc_state {
  COLORREF text, bk;
  int bkMode;
  HFONT font;
};
dc_state state_of(HDC dc);

void fill_rect(target_t& t, RECT r, uint32_t pixel);  // r in DC coordinates, clipped

// The built-in font: draws one string at (x, y) in DC coordinates.
void draw_text_line(target_t& t, int x, int y, const wchar_t* text, size_t n, HFONT font, uint32_t pixel);
SIZE text_extent(const wchar_t* text, size_t n, HFONT font);
int char_width(HFONT font);
int line_height(HFONT font);

}  // namespace kit::gui
