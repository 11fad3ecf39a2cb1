// Drawing on window surfaces: a magenta-keyed TransparentImage, text in the
// built-in font, DIB sections, and the PNG dump read back with libpng.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include "platform/gui/gui.h"
#include "platform/gui/commctrl.h"
#include "platform/gui/wingdi.h"

namespace {

constexpr COLORREF PANEL = RGB(100, 124, 192);

LRESULT CALLBACK panel_proc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_PAINT) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(h, &ps);
    RECT c;
    GetClientRect(h, &c);
    HBRUSH b = CreateSolidBrush(PANEL);
    FillRect(dc, &c, b);
    DeleteObject(b);
    // A 16 x 16 thumb: a magenta field with a 6 x 6 black square in it.
    HDC mem = CreateCompatibleDC(dc);
    HBITMAP thumb = CreateCompatibleBitmap(dc, 16, 16);
    HGDIOBJ old = SelectObject(mem, thumb);
    RECT all{0, 0, 16, 16}, sq{5, 5, 11, 11};
    HBRUSH magenta = CreateSolidBrush(RGB(255, 0, 255));
    FillRect(mem, &all, magenta);
    FillRect(mem, &sq, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    TransparentImage(dc, 10, 10, 16, 16, mem, 0, 0, 16, 16, RGB(255, 0, 255));
    // The same through the bitmap handle, stretched twice as large.
    SelectObject(mem, old);
    TransparentImage(dc, 40, 10, 32, 32, thumb, 0, 0, 16, 16, RGB(255, 0, 255));
    DeleteObject(magenta);
    DeleteObject(thumb);
    DeleteDC(mem);
    EndPaint(h, &ps);
    return 0;
  }
  return DefWindowProcW(h, m, wp, lp);
}

// Reads an RGB PNG back with libpng.
bool read_png(const char* path, int* w, int* h, std::vector<uint32_t>* pixels) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, path)) return false;
  img.format = PNG_FORMAT_RGB;
  std::vector<png_byte> buf(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, buf.data(), 0, nullptr)) return false;
  *w = static_cast<int>(img.width);
  *h = static_cast<int>(img.height);
  pixels->resize(static_cast<size_t>(*w) * *h);
  for (size_t i = 0; i < pixels->size(); ++i)
    (*pixels)[i] = (buf[i * 3] << 16) | (buf[i * 3 + 1] << 8) | buf[i * 3 + 2];
  return true;
}

class GuiGdi : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kit::gui::use_backend(kit::gui::backend_t::headless));
    WNDCLASSW wc{};
    wc.lpfnWndProc = panel_proc;
    wc.lpszClassName = L"Panel";
    RegisterClassW(&wc);
  }
  void TearDown() override { kit::gui::reset(); }
};

TEST_F(GuiGdi, MagentaKeyedTransparentImageKeepsTheBackground) {
  HWND h =
      CreateWindowExW(0, L"Panel", L"", WS_VISIBLE | WS_POPUP, 20, 30, 100, 60, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(kit::gui::save_png(h, "panel.png"));
  int w = 0, ht = 0;
  std::vector<uint32_t> px;
  ASSERT_TRUE(read_png("panel.png", &w, &ht, &px));
  ASSERT_EQ(w, 100);
  ASSERT_EQ(ht, 60);
  auto at = [&](int x, int y) { return px[static_cast<size_t>(y) * w + x]; };
  const uint32_t panel = 0x647CC0;
  EXPECT_EQ(at(10, 10), panel);  // the thumb's magenta corner: background left
  EXPECT_EQ(at(14, 14), panel);
  EXPECT_EQ(at(15, 15), 0u);  // its black square
  EXPECT_EQ(at(20, 20), 0u);
  EXPECT_EQ(at(21, 21), panel);
  EXPECT_EQ(at(45, 15), panel);  // stretched: magenta still keyed out
  EXPECT_EQ(at(50, 20), 0u);
  EXPECT_EQ(at(61, 31), 0u);
  EXPECT_EQ(at(62, 32), panel);
  int magenta = 0;
  for (uint32_t p : px) magenta += p == 0xFF00FF;
  EXPECT_EQ(magenta, 0);
  // The screen dump holds the window at its place.
  kit::gui::image_t screen = kit::gui::screen_image();
  EXPECT_EQ(screen.pixels[static_cast<size_t>(30 + 15) * screen.width + 20 + 15], 0u);
  EXPECT_EQ(screen.pixels[static_cast<size_t>(30 + 10) * screen.width + 20 + 10], panel);
}

TEST_F(GuiGdi, TextInTheBuiltInFont) {
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP b = CreateCompatibleBitmap(dc, 64, 16);
  SelectObject(dc, b);
  SIZE sz;
  ASSERT_TRUE(GetTextExtentPoint32W(dc, L"x1.5", 4, &sz));
  EXPECT_EQ(sz.cx, 4 * 7);
  EXPECT_EQ(sz.cy, 13);
  RECT all{0, 0, 64, 16};
  FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, RGB(0, 0, 0));
  ExtTextOutW(dc, 0, 0, 0, nullptr, L"I", 1, nullptr);
  // "I" of the font: a bar in column 3 from row 2 to row 10, serifs at rows 2 and 10.
  int black = 0;
  for (int y = 0; y < 13; ++y)
    for (int x = 0; x < 7; ++x) black += GetPixel(dc, x, y) == RGB(0, 0, 0);
  EXPECT_GT(black, 8);
  EXPECT_EQ(GetPixel(dc, 3, 5), RGB(0, 0, 0));
  EXPECT_EQ(GetPixel(dc, 0, 5), RGB(255, 255, 255));
  // Ellipsis: a long title is cut to fit.
  RECT r{0, 0, 35, 13};
  RECT calc = r;
  DrawTextW(dc, L"Organize Favorites", -1, &calc, DT_CALCRECT | DT_SINGLELINE);
  EXPECT_EQ(calc.right, 18 * 7);
  // A prefix underlines the access letter on the line's last row; "&&" is
  // an ampersand, DT_NOPREFIX draws none.
  const struct {
    const wchar_t* text;
    UINT format;
    int underlined;  // the character with the line, or -1
  } prefixes[] = {{L"E&xit", 0, 1}, {L"A&&B", 0, -1}, {L"E&xit", DT_NOPREFIX, -1}};
  for (const auto& p : prefixes) {
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    RECT line{0, 0, 64, 13};
    DrawTextW(dc, p.text, -1, &line, DT_SINGLELINE | p.format);
    for (int k = 0; k < 4; ++k) {
      bool full = true;
      for (int x = k * 7; x < k * 7 + 7; ++x) full = full && GetPixel(dc, x, 12) == RGB(0, 0, 0);
      EXPECT_EQ(full, k == p.underlined) << "character " << k;
    }
  }
  // Names people have: every character of Windows-1252 and of Latin
  // Extended-A is drawn as itself (a glyph of its own, not the base letter,
  // not "?"); any other character is a visible box, never "?" or blank.
  auto cell = [&](const wchar_t* text) {
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    ExtTextOutW(dc, 0, 0, 0, nullptr, text, 1, nullptr);
    std::vector<bool> on;
    for (int y = 0; y < 13; ++y)
      for (int x = 0; x < 7; ++x) on.push_back(GetPixel(dc, x, y) == RGB(0, 0, 0));
    return on;
  };
  const auto unknown = cell(L"?");
  const auto box = cell(L"\u4E2D");
  EXPECT_NE(box, unknown);
  EXPECT_GT(std::count(box.begin(), box.end(), true), 10);
  const auto dash = cell(L"\u2014");
  EXPECT_NE(dash, unknown);
  for (int x = 0; x < 7; ++x) EXPECT_TRUE(dash[6 * 7 + x]) << x;
  EXPECT_EQ(std::count(dash.begin(), dash.end(), true), 7);
  std::vector<wchar_t> names = {0x20AC, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030,
                                0x0160, 0x2039, 0x0152, 0x017D, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
                                0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x017E, 0x0178};
  for (wchar_t c = 0x100; c <= 0x17F; ++c) names.push_back(c);
  for (wchar_t c : names) {
    const wchar_t text[2] = {c, 0};
    const auto drawn = cell(text);
    EXPECT_NE(drawn, unknown) << std::hex << static_cast<int>(c);
    EXPECT_NE(drawn, box) << std::hex << static_cast<int>(c);
    EXPECT_GT(std::count(drawn.begin(), drawn.end(), true), 2) << std::hex << static_cast<int>(c);
  }
  // Letters with a mark of their own are not their base letter.
  for (auto [marked, base] :
       {std::pair{L"\u0142", L"l"}, std::pair{L"\u0153", L"o"}, std::pair{L"\u0152", L"O"}, std::pair{L"\u0114", L"E"},
        std::pair{L"\u0161", L"s"}, std::pair{L"\u017F", L"f"}, std::pair{L"\u0167", L"t"}, std::pair{L"\u0133", L"i"}})
    EXPECT_NE(cell(marked), cell(base)) << std::hex << static_cast<int>(marked[0]);
  // Primes past the font are drawn as the quotes they look like.
  EXPECT_EQ(cell(L"\u2032"), cell(L"'"));
  EXPECT_EQ(cell(L"\u2033"), cell(L"\""));
  DeleteDC(dc);
  DeleteObject(b);
}

// Names compared as a person reads them: letters first (case and marks
// aside, letters like "œ" and "ß" as the two they stand for), marks next,
// case never.
TEST(GuiText, NamesCompareByLetter) {
  const struct {
    const wchar_t *a, *b;
    int sign;
  } cases[] = {
      {L"apple", L"Apple", 0},
      {L"apple", L"Banana", -1},
      {L"Zebra", L"apple", 1},
      {L"\u00e9t\u00e9", L"ete", 1},
      {L"\u00c9cho", L"ecco", 1},
      {L"\u00c9cho", L"edge", -1},
      {L"\u0153uvre", L"oeuvre", 1},
      {L"\u0153uvre", L"oeuvres", -1},
      {L"Stra\u00dfe", L"strasse", 1},
      {L"\u0141\u00f3d\u017a", L"lodz", 1},
      {L"\u0141\u00f3d\u017a", L"Oboe", -1},
      {L"a", L"ab", -1},
      {L"", L"", 0},
      {L"\u4E2D", L"z", 1},
  };
  for (const auto& c : cases) {
    const int got = lstrcmpiW(c.a, c.b), back = lstrcmpiW(c.b, c.a);
    EXPECT_EQ((got > 0) - (got < 0), c.sign) << static_cast<int>(c.a[0]) << " " << static_cast<int>(c.b[0]);
    EXPECT_EQ((back > 0) - (back < 0), -c.sign);
  }
}

TEST_F(GuiGdi, DibSectionsBottomUpAnd565) {
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = 4;
  bi.bmiHeader.biHeight = 2;  // bottom-up
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 16;
  bi.bmiHeader.biCompression = BI_BITFIELDS;
  auto* masks = reinterpret_cast<DWORD*>(bi.bmiColors);
  masks[0] = 0xF800, masks[1] = 0x07E0, masks[2] = 0x001F;
  void* bits = nullptr;
  HBITMAP b = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(b, nullptr);
  ASSERT_NE(bits, nullptr);
  auto* p = static_cast<uint16_t*>(bits);
  p[0] = 0xF800;  // first row in memory is the bottom row: red at (0, 1)
  p[4] = 0x001F;  // blue at (0, 0)
  HDC dc = CreateCompatibleDC(nullptr);
  SelectObject(dc, b);
  EXPECT_EQ(GetPixel(dc, 0, 1), RGB(255, 0, 0));
  EXPECT_EQ(GetPixel(dc, 0, 0), RGB(0, 0, 255));
  SetPixel(dc, 3, 0, RGB(0, 255, 0));
  EXPECT_EQ(p[4 + 3], 0x07E0);
  // A bitmap still selected is not deleted; an unknown handle is refused.
  EXPECT_FALSE(DeleteObject(b));
  DeleteDC(dc);
  EXPECT_TRUE(DeleteObject(b));
  EXPECT_FALSE(DeleteObject(b));
  // Sizes out of range are refused.
  bi.bmiHeader.biWidth = 100000;
  EXPECT_EQ(CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
  EXPECT_EQ(bits, nullptr);
}

}  // namespace

namespace {

TEST_F(GuiGdi, ImageListsCutAndDrawWithTheMask) {
  // Two 4 x 4 images side by side: a red one, and a blue one with a magenta corner.
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP strip = CreateCompatibleBitmap(dc, 8, 4);
  HGDIOBJ old = SelectObject(dc, strip);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x)
      SetPixel(dc, x, y, x < 4 ? RGB(255, 0, 0) : (x == 4 && y == 0) ? RGB(255, 0, 255) : RGB(0, 0, 255));
  SelectObject(dc, old);
  HIMAGELIST list = ImageList_Create(4, 4, ILC_MASK | ILC_COLOR32, 2, 1);
  EXPECT_EQ(ImageList_AddMasked(list, strip, RGB(255, 0, 255)), 0);
  EXPECT_EQ(ImageList_GetImageCount(list), 2);
  HBITMAP canvas = CreateCompatibleBitmap(dc, 8, 8);
  SelectObject(dc, canvas);
  RECT all{0, 0, 8, 8};
  FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  EXPECT_TRUE(ImageList_Draw(list, 1, dc, 2, 2, ILD_TRANSPARENT));
  EXPECT_EQ(GetPixel(dc, 2, 2), RGB(255, 255, 255));  // the masked corner
  EXPECT_EQ(GetPixel(dc, 3, 2), RGB(0, 0, 255));
  EXPECT_EQ(GetPixel(dc, 5, 5), RGB(0, 0, 255));
  EXPECT_EQ(GetPixel(dc, 6, 6), RGB(255, 255, 255));
  EXPECT_FALSE(ImageList_Draw(list, 2, dc, 0, 0, ILD_NORMAL));  // no such image
  ImageList_Destroy(list);
  DeleteDC(dc);
  DeleteObject(canvas);
  DeleteObject(strip);
}

}  // namespace
