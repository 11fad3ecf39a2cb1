// Image lists: equal-sized images kept in one surface each, drawn with an
// optional transparent (mask) colour.
#include <algorithm>

#include "controls.h"
#include "platform/gui/resources.h"

// Holds each image as three parallel entries: its pixels, whether a transparent colour applies,
// and that colour. Adding, replacing and removing must change all three together, because
// ImageList_Draw reads them with one index. Bitmaps and icons both enter through add_bitmap, which
// copies pixels, so the source bitmap can be deleted afterwards. To draw, the stored surface goes
// into a temporary bitmap that is copied to the target device context. The caller owns the list
// and frees it with ImageList_Destroy.
struct kit_imagelist {
  int cx, cy;
  std::vector<kit::gui::surface_t> images;
  std::vector<bool> keyed;
  std::vector<uint32_t> key;
  COLORREF bk = CLR_NONE;
};

using namespace kit::gui;

HIMAGELIST ImageList_Create(int cx, int cy, UINT, int, int) {
  // add_bitmap divides by cx and sizes its surfaces from both values, so zero and negative sizes
  // must stop here.
  if (cx <= 0 || cy <= 0 || cx > 1024 || cy > 1024) return nullptr;
  auto* l = new kit_imagelist;
  l->cx = cx;
  l->cy = cy;
  return l;
}

BOOL ImageList_Destroy(HIMAGELIST l) {
  delete l;
  return l != nullptr;
}

// Adds the bitmap cut into images of the list's width; returns the first
// index. `mask` is the transparent colour: CLR_NONE none, CLR_DEFAULT the
// colour of the bitmap's top-left pixel.
static int add_bitmap(HIMAGELIST l, HBITMAP b, COLORREF mask) {
  auto* o = object_as<bitmap_obj>(b, obj_kind::bitmap);
  if (!l || !o) return -1;
  o->pull();
  const bool keyed = mask != CLR_NONE;
  // The empty test keeps CLR_DEFAULT from reading the first pixel of a bitmap that has none.
  const uint32_t key = mask == CLR_DEFAULT ? (o->s.pixels.empty() ? 0 : o->s.pixels[0]) : to_pixel(mask);
  int first = static_cast<int>(l->images.size());
  // Only whole images are cut: a bitmap 70 wide in a list 16 wide gives 4, and the last 6 columns
  // are dropped. One narrower than the list still gives one image.
  int n = std::max(1, o->s.width / l->cx);
  for (int i = 0; i < n; ++i) {
    surface_t s;
    s.resize(l->cx, l->cy);
    for (int y = 0; y < l->cy && y < o->s.height; ++y)
      for (int x = 0; x < l->cx && i * l->cx + x < o->s.width; ++x)
        s.pixels[static_cast<size_t>(y) * l->cx + x] = o->s.pixels[static_cast<size_t>(y) * o->s.width + i * l->cx + x];
    l->images.push_back(std::move(s));
    l->keyed.push_back(keyed);
    l->key.push_back(key);
  }
  return first;
}

int ImageList_Add(HIMAGELIST l, HBITMAP image, HBITMAP) { return add_bitmap(l, image, CLR_NONE); }

int ImageList_AddMasked(HIMAGELIST l, HBITMAP image, COLORREF mask) { return add_bitmap(l, image, mask); }

// Draws the icon over magenta and then treats magenta as the transparent colour. An index that
// exists is overwritten; other values, such as -1, append.
int ImageList_ReplaceIcon(HIMAGELIST l, int index, HICON icon) {
  if (!l || !icon) return -1;
  HBITMAP b = CreateCompatibleBitmap(nullptr, l->cx, l->cy);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, b);
  RECT all{0, 0, l->cx, l->cy};
  HBRUSH magenta = CreateSolidBrush(RGB(255, 0, 255));
  FillRect(dc, &all, magenta);
  DeleteObject(magenta);
  DrawIconEx(dc, 0, 0, icon, l->cx, l->cy, 0, nullptr, DI_NORMAL);
  SelectObject(dc, old);
  DeleteDC(dc);
  int at;
  if (index >= 0 && index < static_cast<int>(l->images.size())) {
    // A one-image list lets add_bitmap do the conversion, so replaced and appended icons are
    // stored alike.
    HIMAGELIST tmp = ImageList_Create(l->cx, l->cy, 0, 1, 1);
    add_bitmap(tmp, b, RGB(255, 0, 255));
    l->images[static_cast<size_t>(index)] = tmp->images[0];
    l->keyed[static_cast<size_t>(index)] = true;
    // Magenta is the same number in RRGGBB and BBGGRR order, so this pixel value matches the
    // RGB(255, 0, 255) used above.
    l->key[static_cast<size_t>(index)] = 0xFF00FF;
    ImageList_Destroy(tmp);
    at = index;
  } else {
    at = add_bitmap(l, b, RGB(255, 0, 255));
  }
  DeleteObject(b);
  return at;
}

int ImageList_AddIcon(HIMAGELIST l, HICON icon) { return ImageList_ReplaceIcon(l, -1, icon); }

BOOL ImageList_Remove(HIMAGELIST l, int index) {
  if (!l) return FALSE;
  if (index == -1) {
    l->images.clear(), l->keyed.clear(), l->key.clear();
    return TRUE;
  }
  if (index < 0 || index >= static_cast<int>(l->images.size())) return FALSE;
  // Later images move down by one, so indexes a caller kept for them are out of date after this.
  l->images.erase(l->images.begin() + index);
  l->keyed.erase(l->keyed.begin() + index);
  l->key.erase(l->key.begin() + index);
  return TRUE;
}

int ImageList_GetImageCount(HIMAGELIST l) { return l ? static_cast<int>(l->images.size()) : 0; }

BOOL ImageList_GetIconSize(HIMAGELIST l, int* cx, int* cy) {
  if (!l) return FALSE;
  if (cx) *cx = l->cx;
  if (cy) *cy = l->cy;
  return TRUE;
}

COLORREF ImageList_SetBkColor(HIMAGELIST l, COLORREF c) {
  if (!l) return CLR_NONE;
  COLORREF old = l->bk;
  l->bk = c;
  return old;
}

BOOL ImageList_Draw(HIMAGELIST l, int index, HDC dc, int x, int y, UINT style) {
  if (!l || index < 0 || index >= static_cast<int>(l->images.size())) return FALSE;
  HBITMAP b = CreateCompatibleBitmap(dc, l->cx, l->cy);
  if (auto* o = object_as<bitmap_obj>(b, obj_kind::bitmap)) o->s = l->images[static_cast<size_t>(index)];
  HDC mem = CreateCompatibleDC(dc);
  HGDIOBJ old = SelectObject(mem, b);
  // A keyed image is drawn transparent when the style asks for it or when the list has no
  // background colour; otherwise its key colour is copied like the other pixels.
  bool transparent = l->keyed[static_cast<size_t>(index)] && ((style & ILD_TRANSPARENT) || l->bk == CLR_NONE);
  BOOL ok = transparent ? TransparentImage(dc, x, y, l->cx, l->cy, mem, 0, 0, l->cx, l->cy,
                                           to_colorref(l->key[static_cast<size_t>(index)]))
                        : BitBlt(dc, x, y, l->cx, l->cy, mem, 0, 0, SRCCOPY);
  SelectObject(mem, old);
  DeleteDC(mem);
  DeleteObject(b);
  return ok;
}

HIMAGELIST ImageList_LoadImageW(HINSTANCE inst, LPCWSTR name, int cx, int, COLORREF mask, UINT type, UINT) {
  if (type != IMAGE_BITMAP) return nullptr;
  const res::bitmap_t* r = res::find_bitmap(inst, name);
  if (!r || cx <= 0) return nullptr;
  HBITMAP b = LoadBitmapW(inst, name);
  // The images take the bitmap's full height and the caller's width, so the resource is read as
  // one horizontal strip.
  HIMAGELIST l = ImageList_Create(cx, r->height, ILC_MASK, 1, 1);
  if (!l || add_bitmap(l, b, mask) < 0) {
    ImageList_Destroy(l);
    l = nullptr;
  }
  DeleteObject(b);
  return l;
}
