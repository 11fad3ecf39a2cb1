// Text in the built-in bitmap font: drawing, extents and DrawTextW's layout.
#include <algorithm>

#include "gdi.h"

namespace kit::gui {
namespace {

#include "font/font.inc"

// U+2026, the horizontal ellipsis ("Browse…"): three dots in one cell.
constexpr uint8_t ELLIPSIS[FONT_HEIGHT] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x54, 0, 0};

// U+2014, the em dash: the hyphen's row across the whole cell.
constexpr uint8_t EM_DASH[FONT_HEIGHT] = {0, 0, 0, 0, 0, 0, 0xFE, 0, 0, 0, 0, 0, 0};

// Marks past the font's that names hold (typed by word processors): the
// character of the font that stands for it; 0 for none.
wchar_t stand_in(wchar_t c) {
  switch (c) {
    case 0x2032: return L'\'';
    case 0x2033: return L'"';
  }
  return 0;
}

// Returns the rows of one glyph, top row first, with the leftmost pixel in bit 0x80. A character
// that none of the steps finds gets FONT_BOX, so the caller can index the result without a null
// test.
const uint8_t* glyph(wchar_t c) {
  if (c == 0x2026) return ELLIPSIS;
  if (c == 0x2014 || c == 0x2015) return EM_DASH;
  // The replacement is looked up like any other character below, so stand_in must answer with
  // characters the font has.
  if (const wchar_t s = stand_in(c)) c = s;
  if (c >= 0x20 && c <= 0x7E) return FONT_GLYPHS[c - 0x20];
  // The table leaves out 0x7F to 0x9F: '~' is entry 94 and 0xA0 follows as entry 95 (0x7F - 0x20).
  // So 0xE9 is entry 95 + 0x49 = 168.
  if (c >= 0xA0 && c <= FONT_LAST) return FONT_GLYPHS[0x7F - 0x20 + (c - 0xA0)];
  const FontExtra* end = FONT_EXTRA + sizeof FONT_EXTRA / sizeof FONT_EXTRA[0];
  // The binary search needs FONT_EXTRA sorted by ascending code. It stops at the first code not
  // below c, which may be a larger one, hence the equality test after it.
  const FontExtra* at = std::lower_bound(FONT_EXTRA, end, c, [](const FontExtra& e, wchar_t v) { return e.code < v; });
  if (at != end && at->code == c) return at->rows;
  return FONT_BOX;
}

const font_obj* font_of(HFONT f) { return object_as<font_obj>(f, obj_kind::font); }

}  // namespace

// The advance of one character, the same for every character of a font. Bold adds one pixel
// whatever the scale. Measuring, wrapping and drawing all take their step from here, so they agree
// on where a character starts. A handle that is no font counts as scale 1, not bold.
int char_width(HFONT f) {
  const font_obj* o = font_of(f);
  int scale = o ? o->scale : 1;
  return FONT_WIDTH * scale + ((o && o->bold) ? 1 : 0);
}

int line_height(HFONT f) {
  const font_obj* o = font_of(f);
  return FONT_HEIGHT * (o ? o->scale : 1);
}

// With a fixed pitch the extent depends on the count alone. The text itself is not read, so a null
// pointer does no harm here.
SIZE text_extent(const wchar_t*, size_t n, HFONT f) {
  return SIZE{static_cast<LONG>(n) * char_width(f), line_height(f)};
}

// Paints the set pixels only; callers fill the background first. x and y are relative to the
// target's origin (t.ox, t.oy) while t.clip already includes it, which is why the clip test adds
// t.ox.
void draw_text_line(target_t& t, int x, int y, const wchar_t* text, size_t n, HFONT f, uint32_t pixel) {
  const font_obj* o = font_of(f);
  int scale = o ? o->scale : 1;
  bool bold = o && o->bold;
  int cw = char_width(f);
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* g = glyph(text[i]);
    int gx = x + static_cast<int>(i) * cw;
    // Skip glyphs wholly outside the clip.
    if (gx + cw + t.ox < t.clip.left || gx + t.ox >= t.clip.right) continue;
    for (int row = 0; row < FONT_HEIGHT; ++row)
      for (int col = 0; col < FONT_WIDTH; ++col) {
        if (!(g[row] & (0x80 >> col))) continue;
        // Bold draws each pixel a second time, one to the right. That uses the extra column
        // char_width reserves.
        for (int b = 0; b <= (bold ? 1 : 0); ++b)
          fill_rect(t, RECT{gx + col * scale + b, y + row * scale, gx + (col + 1) * scale + b, y + (row + 1) * scale},
                    pixel);
      }
  }
}

}  // namespace kit::gui

using namespace kit::gui;

// The order matters: the clip is narrowed first so that both fills and the text respect it, and
// the text comes last so that no fill covers it. The caller's spacing array is ignored; characters
// advance by char_width.
BOOL ExtTextOutW(HDC dc, int x, int y, UINT options, const RECT* rect, LPCWSTR text, UINT count, const int*) {
  target_t t;
  if (!resolve(dc, &t)) return FALSE;
  dc_state st = state_of(dc);
  size_t n = text ? count : 0;
  if (rect && (options & ETO_CLIPPED)) {
    // The caller's rectangle is moved into the target's coordinates before it is intersected with
    // the clip.
    RECT c{rect->left + t.ox, rect->top + t.oy, rect->right + t.ox, rect->bottom + t.oy};
    t.clip = RECT{std::max(t.clip.left, c.left), std::max(t.clip.top, c.top), std::min(t.clip.right, c.right),
                  std::min(t.clip.bottom, c.bottom)};
  }
  if (rect && (options & ETO_OPAQUE)) fill_rect(t, *rect, to_pixel(st.bk));
  SIZE sz = text_extent(text, n, st.font);
  if (st.bkMode == OPAQUE && n) fill_rect(t, RECT{x, y, x + sz.cx, y + sz.cy}, to_pixel(st.bk));
  if (n) draw_text_line(t, x, y, text, n, st.font, to_pixel(st.text));
  finish(&t);
  return TRUE;
}

BOOL GetTextExtentPoint32W(HDC dc, LPCWSTR text, int count, LPSIZE size) {
  if (!size || count < 0) return FALSE;
  *size = text_extent(text, text ? static_cast<size_t>(count) : 0, state_of(dc).font);
  return TRUE;
}

// Fills dx for all count characters, even those past maxExtent, while fit gets how many fit. With
// 8-pixel characters and maxExtent 30, three fit (24) and the fourth (32) does not.
BOOL GetTextExtentExPointW(HDC dc, LPCWSTR text, int count, int maxExtent, LPINT fit, LPINT dx, LPSIZE size) {
  if (count < 0 || (count > 0 && !text)) return FALSE;
  int cw = char_width(state_of(dc).font);
  int n = 0;
  for (int i = 0; i < count; ++i) {
    if (dx) dx[i] = (i + 1) * cw;
    if ((i + 1) * cw <= maxExtent) n = i + 1;
  }
  if (fit) *fit = n;
  if (size) *size = text_extent(text, static_cast<size_t>(count), state_of(dc).font);
  return TRUE;
}

BOOL GetTextMetricsW(HDC dc, TEXTMETRICW* tm) {
  if (!tm) return FALSE;
  HFONT f = state_of(dc).font;
  *tm = TEXTMETRICW{};
  tm->tmHeight = line_height(f);
  // Ten thirteenths of the height lie above the baseline: a 13-pixel line gives 10 and 3, a
  // 26-pixel one 20 and 6. The descent is the remainder, so the two add up to the height.
  tm->tmAscent = tm->tmHeight * 10 / 13;
  tm->tmDescent = tm->tmHeight - tm->tmAscent;
  tm->tmAveCharWidth = tm->tmMaxCharWidth = char_width(f);
  tm->tmWeight = FW_NORMAL;
  tm->tmFirstChar = 0x20;
  tm->tmLastChar = 0xFF;
  tm->tmDefaultChar = '?';
  tm->tmBreakChar = ' ';
  return TRUE;
}

// Lines of DrawTextW: split at line feeds unless single-line; with
// DT_WORDBREAK also at spaces so each line fits the width.
static std::vector<std::wstring> layout(const std::wstring& text, UINT fmt, int width, int cw) {
  std::vector<std::wstring> lines;
  if (fmt & DT_SINGLELINE) {
    std::wstring s = text;
    // The feed becomes a space and the return is dropped, so a "\r\n" pair shows as one space.
    std::replace(s.begin(), s.end(), L'\n', L' ');
    s.erase(std::remove(s.begin(), s.end(), L'\r'), s.end());
    lines.push_back(s);
    return lines;
  }
  size_t start = 0;
  // The comparison includes the end of the text, so an empty text still yields one empty line and
  // "a\n" yields two.
  while (start <= text.size()) {
    size_t nl = text.find(L'\n', start);
    std::wstring para = text.substr(start, nl == std::wstring::npos ? std::wstring::npos : nl - start);
    if (!para.empty() && para.back() == L'\r') para.pop_back();
    if ((fmt & DT_WORDBREAK) && cw > 0 && width > 0) {
      // At least one character per line, so that the loop below makes progress in a rectangle
      // narrower than a character.
      size_t maxChars = std::max(1, width / cw);
      while (para.size() > maxChars) {
        // The search may hit the space just past the last fitting character, as the part before it
        // still fits. With room for 10, "hello wonderful" is cut at 5, and the spaces at the cut
        // are dropped.
        size_t cut = para.rfind(L' ', maxChars);
        // Without a usable space the word is broken at the width. A space at index 0 is refused
        // too, since it would yield an empty line.
        if (cut == std::wstring::npos || cut == 0) cut = maxChars;
        lines.push_back(para.substr(0, cut));
        para.erase(0, cut);
        while (!para.empty() && para[0] == L' ') para.erase(0, 1);
      }
    }
    lines.push_back(para);
    if (nl == std::wstring::npos) break;
    start = nl + 1;
  }
  return lines;
}

int DrawTextW(HDC dc, LPCWSTR text, int count, LPRECT rect, UINT fmt) {
  if (!text || !rect) return 0;
  std::wstring s = count < 0 ? std::wstring(text) : std::wstring(text, static_cast<size_t>(count));
  // "&&" is one ampersand; a single one underlines the character after it
  // (the access key of a menu title, item or button).
  size_t mark = std::wstring::npos;
  if (!(fmt & DT_NOPREFIX)) {
    std::wstring out;
    for (size_t i = 0; i < s.size(); ++i) {
      if (s[i] == L'&' && i + 1 < s.size()) {
        // The mark is an index into the text with the ampersands removed, and the first one wins:
        // "&File" gives "File" with mark 0. An ampersand at the very end is dropped.
        if (s[i + 1] != L'&' && mark == std::wstring::npos) mark = out.size();
        out += s[i + 1];
        ++i;
      } else if (s[i] != L'&') {
        out += s[i];
      }
    }
    s = out;
  }
  dc_state st = state_of(dc);
  int cw = char_width(st.font), lh = line_height(st.font);
  int width = rect->right - rect->left;
  auto lines = layout(s, fmt, width, cw);
  if ((fmt & DT_END_ELLIPSIS) && cw > 0)
    for (auto& l : lines)
      if (static_cast<int>(l.size()) * cw > width) {
        // Three cells go to the dots: at 80 pixels and 8 per character, 7 characters stay. Under
        // three cells, the dots alone remain.
        int keepChars = std::max(0, width / cw - 3);
        l = l.substr(0, static_cast<size_t>(keepChars)) + L"...";
      }
  int total = static_cast<int>(lines.size()) * lh;
  // Measuring ends before the target is resolved, so nothing is drawn. The width in rect is read
  // as the wrapping limit above, then replaced by the widest line.
  if (fmt & DT_CALCRECT) {
    int widest = 0;
    for (auto& l : lines) widest = std::max(widest, static_cast<int>(l.size()) * cw);
    rect->right = rect->left + widest;
    rect->bottom = rect->top + total;
    return total;
  }
  target_t t;
  if (!resolve(dc, &t)) return 0;
  if (!(fmt & DT_NOCLIP)) {
    RECT c{rect->left + t.ox, rect->top + t.oy, rect->right + t.ox, rect->bottom + t.oy};
    t.clip = RECT{std::max(t.clip.left, c.left), std::max(t.clip.top, c.top), std::min(t.clip.right, c.right),
                  std::min(t.clip.bottom, c.bottom)};
  }
  int y = rect->top;
  // Vertical placement applies to single-line text only; several lines start at the top. DT_BOTTOM
  // wins if both flags are set.
  if (fmt & DT_SINGLELINE) {
    if (fmt & DT_VCENTER) y = rect->top + (rect->bottom - rect->top - lh) / 2;
    if (fmt & DT_BOTTOM) y = rect->bottom - lh;
  }
  for (auto& l : lines) {
    int w = static_cast<int>(l.size()) * cw;
    int x = rect->left;
    if (fmt & DT_CENTER) x = rect->left + (width - w) / 2;
    if (fmt & DT_RIGHT) x = rect->right - w;
    if (st.bkMode == OPAQUE) fill_rect(t, RECT{x, y, x + w, y + lh}, to_pixel(st.bk));
    draw_text_line(t, x, y, l.c_str(), l.size(), st.font, to_pixel(st.text));
    // The underline takes the bottom pixel row of the line. Without a mark the value is npos,
    // which fails this comparison too.
    if (lines.size() == 1 && mark < l.size())
      fill_rect(t, RECT{x + static_cast<int>(mark) * cw, y + lh - 1, x + static_cast<int>(mark + 1) * cw, y + lh},
                to_pixel(st.text));
    y += lh;
  }
  finish(&t);
  return total;
}
