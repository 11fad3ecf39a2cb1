// The player's bitmaps, drawn here at their fixed sizes: the skin's
// buttons, bars and thumbs, the Favorites images (54) and the "Web" button
// image (56). Each button comes as normal, pressed and disabled; the thumbs
// are drawn on magenta, which the skin paints as transparent.
#include "player/resources.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

using kit::gui::res::bitmap_t;

constexpr uint32_t kMagenta = 0xFF00FF;
constexpr uint32_t kPanel = 0x647CC0;  // RGB(100, 124, 192)

// The three looks of a button: face, edge and glyph colours.
struct look_t {
  uint32_t face, edge, glyph;
};
constexpr look_t kNormal{0xDCE4F8, 0x27346A, 0x1C2858};
constexpr look_t kPressed{0x8A9AD4, 0x101A40, 0xFFFFFF};
constexpr look_t kDisabled{0xA7B2D6, 0x7A86B0, 0x7F8AB2};

struct canvas_t {
  bitmap_t b;
  canvas_t(int id, int w, int h, uint32_t fill)
      : b{id, w, h, std::vector<uint32_t>(static_cast<size_t>(w * h), fill)} {}
  void set(int x, int y, uint32_t c) {
    if (x >= 0 && y >= 0 && x < b.width && y < b.height) b.pixels[static_cast<size_t>(y * b.width + x)] = c;
  }
  void rect(int x0, int y0, int x1, int y1, uint32_t c) {  // inclusive-exclusive
    for (int y = y0; y < y1; y++)
      for (int x = x0; x < x1; x++) set(x, y, c);
  }
  void frame(int x0, int y0, int x1, int y1, uint32_t c) {
    rect(x0, y0, x1, y0 + 1, c);
    rect(x0, y1 - 1, x1, y1, c);
    rect(x0, y0, x0 + 1, y1, c);
    rect(x1 - 1, y0, x1, y1, c);
  }
  // A filled triangle pointing right (dir 1) or left (dir -1), its flat side
  // at x, its tip w pixels away, centred on cy with half height hh.
  void arrow(int x, int cy, int w, int hh, int dir, uint32_t c) {
    for (int i = 0; i < w; i++) {
      int half = hh - (hh * i) / w;
      int px = dir > 0 ? x + i : x - i;
      for (int y = cy - half; y <= cy + half; y++) set(px, y, c);
    }
  }
  void disc(int cx, int cy, int r, uint32_t c) {
    for (int y = -r; y <= r; y++)
      for (int x = -r; x <= r; x++)
        if (x * x + y * y <= r * r + r / 2) set(cx + x, cy + y, c);
  }
  // A rounded button face with an edge.
  void face(const look_t& l) {
    int w = b.width, h = b.height;
    rect(0, 0, w, h, kPanel);
    rect(1, 0, w - 1, h, l.edge);
    rect(0, 1, w, h - 1, l.edge);
    rect(1, 1, w - 1, h - 1, l.face);
    rect(2, 1, w - 2, 2, l.face == kPressed.face ? l.edge : 0xFFFFFF);  // highlight (normal) or shade (pressed)
  }
};

enum class glyph_t { next, previous, mute, stop, play, pause, faster, slower };

void draw_glyph(canvas_t& c, glyph_t g, const look_t& l) {
  int w = c.b.width, h = c.b.height, cy = h / 2;
  switch (g) {
    case glyph_t::next:
      c.arrow(6, cy, 6, 4, 1, l.glyph);
      c.arrow(12, cy, 5, 4, 1, l.glyph);
      c.rect(w - 6, cy - 4, w - 4, cy + 5, l.glyph);
      break;
    case glyph_t::previous:
      c.rect(4, cy - 4, 6, cy + 5, l.glyph);
      c.arrow(w - 6, cy, 6, 4, -1, l.glyph);
      c.arrow(w - 12, cy, 5, 4, -1, l.glyph);
      break;
    case glyph_t::faster:
      c.arrow(5, cy, 6, 4, 1, l.glyph);
      c.arrow(11, cy, 6, 4, 1, l.glyph);
      break;
    case glyph_t::slower:
      c.arrow(w - 5, cy, 6, 4, -1, l.glyph);
      c.arrow(w - 11, cy, 6, 4, -1, l.glyph);
      break;
    case glyph_t::mute:  // a speaker
      c.rect(4, cy - 2, 8, cy + 3, l.glyph);
      c.arrow(12, cy, 5, 5, -1, l.glyph);
      c.rect(14, cy - 1, 15, cy + 2, l.glyph);
      c.rect(16, cy - 3, 17, cy + 4, l.glyph);
      break;
    case glyph_t::stop: c.rect(5, cy - 4, w - 5, cy + 5, l.glyph); break;
    case glyph_t::play: c.arrow(10, cy, 12, 8, 1, l.glyph); break;
    case glyph_t::pause:
      c.rect(9, cy - 8, 13, cy + 9, l.glyph);
      c.rect(17, cy - 8, 21, cy + 9, l.glyph);
      break;
  }
}

bitmap_t button(int id, int w, int h, glyph_t g, const look_t& l) {
  canvas_t c(id, w, h, kPanel);
  c.face(l);
  draw_glyph(c, g, l);
  return c.b;
}

// The volume bar: a wedge that grows to the right, on the panel colour.
bitmap_t volume_bar(int id, uint32_t colour) {
  canvas_t c(id, 36, 15, kPanel);
  for (int x = 0; x < 36; x++) {
    int top = 13 - (x * 11) / 35;
    c.rect(x, top, x + 1, 14, colour);
  }
  return c.b;
}

// The position tracker: a groove across the bar.
bitmap_t tracker_bar(int id, int w, uint32_t groove) {
  canvas_t c(id, w, 15, kPanel);
  c.rect(2, 6, w - 2, 9, groove);
  c.rect(2, 6, w - 2, 7, 0x27346A);
  return c.b;
}

bitmap_t thumb(int id, uint32_t colour) {
  canvas_t c(id, 16, 16, kMagenta);
  c.disc(7, 7, 7, 0x1C2858);
  c.disc(7, 7, 5, colour);
  return c.b;
}

// Bitmap 54: the Favorites images, 16 x 16 each: local clip, URL or network
// path, storage card, and a fourth for anything else.
bitmap_t favorites_strip() {
  canvas_t c(54, 64, 16, kMagenta);
  // 0: a page
  c.rect(3, 1, 12, 15, 0x1C2858);
  c.rect(4, 2, 11, 14, 0xFFFFFF);
  c.rect(5, 5, 10, 6, 0x1C2858);
  c.rect(5, 8, 10, 9, 0x1C2858);
  // 1: a globe
  c.disc(16 + 7, 7, 6, 0x1C2858);
  c.disc(16 + 7, 7, 5, 0x4FA0E0);
  c.rect(16 + 2, 7, 16 + 13, 8, 0x1C2858);
  c.rect(16 + 7, 2, 16 + 8, 13, 0x1C2858);
  // 2: a card
  c.rect(32 + 2, 3, 32 + 14, 13, 0x1C2858);
  c.rect(32 + 3, 4, 32 + 13, 12, 0x3CB371);
  c.rect(32 + 4, 5, 32 + 7, 8, 0xFFD700);
  // 3: a star
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 16; x++)
      if (std::abs(x - 7) + std::abs(y - 7) <= 6 &&
          (std::abs(x - 7) <= 1 || std::abs(y - 7) <= 1 || std::abs(x - 7) + std::abs(y - 7) <= 3))
        c.set(48 + x, y, 0xE0A000);
  return c.b;
}

// Bitmap 52: the list kinds, 16 x 16 each: a built-in list (lines beside
// bullets), a playlist file (a page with lines).
bitmap_t list_kinds() {
  canvas_t c(52, 32, 16, kMagenta);
  for (int row = 0; row < 3; row++) {
    c.rect(2, 3 + row * 4, 5, 6 + row * 4, 0x1C2858);
    c.rect(7, 4 + row * 4, 14, 5 + row * 4, 0x1C2858);
  }
  c.rect(16 + 3, 1, 16 + 13, 15, 0x1C2858);
  c.rect(16 + 4, 2, 16 + 12, 14, 0xFFFFFF);
  for (int row = 0; row < 3; row++) c.rect(16 + 5, 4 + row * 3, 16 + 11, 5 + row * 3, 0x4FA0E0);
  return c.b;
}

// Bitmap 51: the bottom bar of "Content and Playlists", 16 x 16 each: add,
// delete, move earlier, move later, play, properties.
bitmap_t content_buttons() {
  canvas_t c(51, 96, 16, 0xC0C0C0);
  constexpr uint32_t ink = 0x1C2858;
  c.rect(7, 2, 9, 14, 0x2E8B57);  // add: a plus
  c.rect(2, 7, 14, 9, 0x2E8B57);
  for (int i = 0; i < 10; i++) {  // delete: a cross
    c.rect(16 + 3 + i, 3 + i, 16 + 5 + i, 4 + i, 0xC02020);
    c.rect(16 + 11 - i, 3 + i, 16 + 13 - i, 4 + i, 0xC02020);
  }
  for (int i = 0; i < 6; i++) {  // earlier and later: arrows up and down
    c.rect(32 + 8 - i, 3 + i, 32 + 8 + i, 4 + i, ink);
    c.rect(48 + 8 - i, 12 - i, 48 + 8 + i, 13 - i, ink);
  }
  c.rect(32 + 6, 9, 32 + 10, 14, ink);
  c.rect(48 + 6, 2, 48 + 10, 7, ink);
  c.arrow(64 + 4, 7, 9, 5, 1, 0x2E8B57);  // play
  c.rect(80 + 3, 1, 80 + 13, 15, ink);    // properties: a page with an "i"
  c.rect(80 + 4, 2, 80 + 12, 14, 0xFFFFFF);
  c.rect(80 + 7, 4, 80 + 9, 6, ink);
  c.rect(80 + 7, 7, 80 + 9, 13, ink);
  return c.b;
}

// Bitmap 56: the "Web" button's image, one 16 x 16 globe.
bitmap_t web_image() {
  canvas_t c(56, 16, 16, 0xC0C0C0);
  c.disc(7, 7, 6, 0x1C2858);
  c.disc(7, 7, 5, 0x4FA0E0);
  c.rect(2, 5, 13, 6, 0x1C2858);
  c.rect(2, 9, 13, 10, 0x1C2858);
  c.rect(7, 1, 8, 14, 0x1C2858);
  return c.b;
}

std::vector<bitmap_t> make_all() {
  std::vector<bitmap_t> v;
  struct set_t {
    int first, w, h;
    glyph_t g;
    bool disabled;
  };
  // Stop's three looks have their own heights (23, 22, 28).
  for (const set_t& s : {set_t{1401, 22, 16, glyph_t::next, true}, set_t{1405, 22, 16, glyph_t::previous, true},
                         set_t{1409, 21, 16, glyph_t::mute, true}, set_t{1423, 30, 34, glyph_t::pause, false},
                         set_t{1426, 30, 34, glyph_t::play, true}, set_t{1432, 22, 16, glyph_t::faster, true},
                         set_t{1436, 22, 16, glyph_t::slower, true}}) {
    v.push_back(button(s.first, s.w, s.h, s.g, kNormal));
    v.push_back(button(s.first + 1, s.w, s.h, s.g, kPressed));
    if (s.disabled) v.push_back(button(s.first + 2, s.w, s.h, s.g, kDisabled));
  }
  v.push_back(button(1417, 19, 23, glyph_t::stop, kNormal));
  v.push_back(button(1418, 19, 22, glyph_t::stop, kPressed));
  v.push_back(button(1419, 19, 28, glyph_t::stop, kDisabled));
  v.push_back(tracker_bar(1413, 129, 0xDCE4F8));
  v.push_back(tracker_bar(1415, 130, 0x8A96BC));
  v.push_back(volume_bar(1421, 0xDCE4F8));
  v.push_back(volume_bar(1422, 0x8A96BC));
  v.push_back(thumb(1430, 0xF4F6FC));
  v.push_back(thumb(1431, 0xFFC040));
  v.push_back(favorites_strip());
  v.push_back(web_image());
  v.push_back(list_kinds());
  v.push_back(content_buttons());
  return v;
}

}  // namespace

std::vector<kit::gui::res::bitmap_t> kestova::bitmap_resources() { return make_all(); }
