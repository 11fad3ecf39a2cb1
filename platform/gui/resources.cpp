// Resource tables registered by modules, and the Load* calls over them.
#include "platform/gui/resources.h"

#include <algorithm>

#include "gdi.h"

// Finds registered resources by id and turns them into bitmaps, icons, strings and accelerator
// tables. The find_* functions go through lookup, which holds the lock while it searches but
// returns a pointer into the module's own table; the Load* calls copy from it after the lock is
// released, so the table must stay alive and unchanged. Bitmaps and icons are scaled to the size
// asked for, and magenta icon pixels become transparent in DrawIconEx. The last part answers
// system queries from fixed figures and a work area that callers can replace.
struct kit_icon {
  kit::gui::surface_t s;
};

namespace kit::gui::res {
namespace {

std::mutex lock;
std::vector<std::pair<HINSTANCE, const module_t*>> modules;

// A resource name: MAKEINTRESOURCE(id), or "#id" text.
bool id_of(LPCWSTR name, int* id) {
  if (!name) return false;
  // This test must come before name[0] is read: an integer name is no valid address. Text such as
  // "#101" gives 101, and other text fails, as resources have no text names here.
  if (IS_INTRESOURCE(name)) {
    *id = static_cast<int>(reinterpret_cast<uintptr_t>(name));
    return true;
  }
  if (name[0] == L'#') {
    *id = static_cast<int>(std::wcstol(name + 1, nullptr, 10));
    return true;
  }
  return false;
}

// Searches in two passes: first the table of the given instance, then every module in order of
// registration. The second pass serves a null instance and also an instance whose own table lacks
// the id. With duplicate ids the first one found wins.
template <class T, class Pick>
const T* lookup(HINSTANCE instance, LPCWSTR name, Pick pick) {
  int id;
  if (!id_of(name, &id)) return nullptr;
  std::lock_guard<std::mutex> g(lock);
  for (int pass = 0; pass < 2; ++pass)
    for (auto& [inst, m] : modules) {
      if (pass == 0 && inst != instance) continue;
      for (const T& r : pick(*m))
        if (r.id == id) return &r;
    }
  return nullptr;
}

}  // namespace

// Keeps at most one table per instance. Registering again replaces the old table and moves the
// instance to the end of the search order; a null table just removes it.
void register_module(HINSTANCE instance, const module_t* m) {
  std::lock_guard<std::mutex> g(lock);
  modules.erase(std::remove_if(modules.begin(), modules.end(), [&](auto& p) { return p.first == instance; }),
                modules.end());
  if (m) modules.emplace_back(instance, m);
}

void unregister_module(HINSTANCE instance) { register_module(instance, nullptr); }

// The lambda must return a reference. With a copy, lookup would hand out a pointer into a
// temporary vector.
const dialog_t* find_dialog(HINSTANCE i, LPCWSTR n) {
  return lookup<dialog_t>(
      i, n, [](const module_t& m) -> const auto& { return m.dialogs; });
}
const menu_t* find_menu(HINSTANCE i, LPCWSTR n) {
  return lookup<menu_t>(
      i, n, [](const module_t& m) -> const auto& { return m.menus; });
}
const bitmap_t* find_bitmap(HINSTANCE i, LPCWSTR n) {
  return lookup<bitmap_t>(
      i, n, [](const module_t& m) -> const auto& { return m.bitmaps; });
}
const bitmap_t* find_icon(HINSTANCE i, LPCWSTR n) {
  return lookup<bitmap_t>(
      i, n, [](const module_t& m) -> const auto& { return m.icons; });
}
// The number is wrapped as an integer name so that it passes through id_of like the others.
const string_t* find_string(HINSTANCE i, UINT id) {
  return lookup<string_t>(
      i, MAKEINTRESOURCEW(id), [](const module_t& m) -> const auto& { return m.strings; });
}
const accelerators_t* find_accelerators(HINSTANCE i, LPCWSTR n) {
  return lookup<accelerators_t>(
      i, n, [](const module_t& m) -> const auto& { return m.accelerators; });
}

}  // namespace kit::gui::res

using namespace kit::gui;

HMODULE GetModuleHandleW(LPCWSTR name) {
  // The address of this static serves as the program's handle: not null, and the same at each
  // call.
  static int program;
  return name ? nullptr : static_cast<HMODULE>(&program);
}

static HBITMAP bitmap_from(const res::bitmap_t* r, int cx, int cy) {
  // The pixel count must match width times height, because the scaling loop indexes the table
  // without further checks.
  if (!r || r->width <= 0 || r->height <= 0 ||
      r->pixels.size() != static_cast<size_t>(r->width) * static_cast<size_t>(r->height))
    return nullptr;
  HBITMAP b = CreateCompatibleBitmap(nullptr, cx > 0 ? cx : r->width, cy > 0 ? cy : r->height);
  auto* o = object_as<bitmap_obj>(b, obj_kind::bitmap);
  if (!o) return nullptr;
  // Nearest-pixel scaling with integer division. From 16 to 32 columns, x = 0 and 1 read column 0
  // and x = 31 reads 31 * 16 / 32 = 15, so the source index stays inside the row.
  for (int y = 0; y < o->s.height; ++y)
    for (int x = 0; x < o->s.width; ++x)
      o->s.pixels[static_cast<size_t>(y) * o->s.width + x] =
          r->pixels[static_cast<size_t>(y * r->height / o->s.height) * r->width + x * r->width / o->s.width];
  return b;
}

// Unlike bitmap_from, this returns an icon even when the pixel count does not match; it then stays
// all magenta and draws nothing. The caller owns the icon and frees it with DestroyIcon.
static HICON icon_from(const res::bitmap_t* r, int cx, int cy) {
  auto* i = new kit_icon;
  int w = cx > 0 ? cx : (r ? r->width : 16), h = cy > 0 ? cy : (r ? r->height : 16);
  i->s.resize(w, h, 0xFF00FF);  // magenta: transparent when drawn
  if (r && r->width > 0 && r->height > 0 && r->pixels.size() == static_cast<size_t>(r->width) * r->height)
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        i->s.pixels[static_cast<size_t>(y) * w + x] =
            r->pixels[static_cast<size_t>(y * r->height / h) * r->width + x * r->width / w];
  return i;
}

HBITMAP LoadBitmapW(HINSTANCE inst, LPCWSTR name) { return bitmap_from(res::find_bitmap(inst, name), 0, 0); }

HICON LoadIconW(HINSTANCE inst, LPCWSTR name) {
  const res::bitmap_t* r = res::find_icon(inst, name);
  return r ? icon_from(r, 0, 0) : nullptr;
}

HCURSOR LoadCursorW(HINSTANCE, LPCWSTR) {
  static kit_icon arrow;  // cursors are not drawn: the platform's pointer stays
  return &arrow;
}

HCURSOR SetCursor(HCURSOR c) { return c; }

HANDLE LoadImageW(HINSTANCE inst, LPCWSTR name, UINT type, int cx, int cy, UINT) {
  if (type == IMAGE_BITMAP) return bitmap_from(res::find_bitmap(inst, name), cx, cy);
  if (type == IMAGE_ICON) {
    const res::bitmap_t* r = res::find_icon(inst, name);
    return r ? icon_from(r, cx, cy) : nullptr;
  }
  if (type == IMAGE_CURSOR) return LoadCursorW(inst, name);
  return nullptr;
}

BOOL DestroyIcon(HICON i) {
  // The shared cursor is a static object, so deleting it would be undefined behaviour.
  if (!i || i == LoadCursorW(nullptr, nullptr)) return FALSE;
  delete i;
  return TRUE;
}

BOOL DrawIconEx(HDC dc, int x, int y, HICON icon, int cx, int cy, UINT, HBRUSH, UINT) {
  if (!icon) return FALSE;
  HDC mem = CreateCompatibleDC(dc);
  HBITMAP b = CreateCompatibleBitmap(dc, icon->s.width, icon->s.height);
  // The icon's pixels go into a temporary bitmap, since TransparentImage reads from a device
  // context.
  if (auto* o = object_as<bitmap_obj>(b, obj_kind::bitmap)) o->s = icon->s;
  HGDIOBJ old = SelectObject(mem, b);
  // The key colour has to match the fill in icon_from. A size of zero or less means the icon's own
  // size.
  BOOL ok = TransparentImage(dc, x, y, cx > 0 ? cx : icon->s.width, cy > 0 ? cy : icon->s.height, mem, 0, 0,
                             icon->s.width, icon->s.height, RGB(255, 0, 255));
  // The old bitmap goes back first: a bitmap must not be deleted while it is selected into a
  // device context.
  SelectObject(mem, old);
  DeleteObject(b);
  DeleteDC(mem);
  return ok;
}

BOOL DrawIcon(HDC dc, int x, int y, HICON icon) { return DrawIconEx(dc, x, y, icon, 0, 0, 0, nullptr, DI_NORMAL); }

int LoadStringW(HINSTANCE inst, UINT id, LPWSTR out, int maxChars) {
  const res::string_t* s = res::find_string(inst, id);
  if (!s || !s->text || !out || maxChars <= 0) return 0;
  // One place is kept for the terminator: "Hello" with maxChars 4 is cut to "Hel" and returns 3.
  size_t n = std::min(std::wcslen(s->text), static_cast<size_t>(maxChars - 1));
  wmemcpy(out, s->text, n);
  out[n] = 0;
  return static_cast<int>(n);
}

HACCEL LoadAcceleratorsW(HINSTANCE inst, LPCWSTR name) {
  const res::accelerators_t* a = res::find_accelerators(inst, name);
  if (!a || a->entries.empty()) return nullptr;
  // The table is const, while CreateAcceleratorTableW takes a pointer to entries that are not.
  std::vector<ACCEL> copy = a->entries;
  return CreateAcceleratorTableW(copy.data(), static_cast<int>(copy.size()));
}

// ---- System information

namespace kit::gui {
RECT workArea{0, 0, 0, 0};
// A separate flag, so that an empty rectangle can also be set as the work area.
bool workAreaSet = false;
}  // namespace kit::gui

BOOL SystemParametersInfoW(UINT action, UINT, PVOID out, UINT) {
  // Until a work area is set, it is the screen less 26 rows at the bottom: 640 by 480 gives 0, 0,
  // 640, 454. The height is held at zero or more on tiny screens.
  if (action == SPI_GETWORKAREA && out) {
    *static_cast<RECT*>(out) = workAreaSet ? workArea : RECT{0, 0, screen_width(), std::max(0, screen_height() - 26)};
    return TRUE;
  }
  if (action == SPI_SETWORKAREA && out) {
    workArea = *static_cast<RECT*>(out);
    workAreaSet = true;
    return TRUE;
  }
  return FALSE;
}

// Figures of a small device: 64 MB of memory, half of it free.
void GlobalMemoryStatus(LPMEMORYSTATUS s) {
  if (!s) return;
  s->dwLength = sizeof *s;
  // Has to agree with the two figures below: 32 of 64 MB in use is 50 percent.
  s->dwMemoryLoad = 50;
  s->dwTotalPhys = 64u << 20;
  s->dwAvailPhys = 32u << 20;
  s->dwTotalPageFile = s->dwAvailPageFile = 0;
  s->dwTotalVirtual = 32u << 20;
  s->dwAvailVirtual = 16u << 20;
}

void MessageBeep(UINT) {}
