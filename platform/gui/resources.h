// Resources as tables: a module (the program, or a library) registers its
// dialogs, menus, bitmaps, icons, strings and accelerators under its
// instance handle; the Load* calls and dialog creation find them there (or,
// for a null instance, in any module registered).
#pragma once

#include <cstdint>
#include <vector>

#include "platform/gui/winuser.h"

namespace kit::gui::res {

// A dialog item: its class ("BUTTON", "STATIC", "EDIT", "COMBOBOX",
// "msctls_trackbar32", "SysListView32", ...), text, id, style and place in
// dialog units.
struct item_t {
  const wchar_t* cls;
  const wchar_t* text;
  int id;
  DWORD style;
  int x, y, cx, cy;
  DWORD exStyle = 0;
};

struct dialog_t {
  int id;
  const wchar_t* caption;
  DWORD style;
  int x, y, cx, cy;  // dialog units
  std::vector<item_t> items;
  DWORD exStyle = 0;
  const wchar_t* font = L"MS Sans Serif";
  int pointSize = 8;
};

// A menu item: text nullptr is a separator; popup items hold a submenu.
struct menu_item_t {
  const wchar_t* text;
  int id;
  UINT flags = 0;  // MF_GRAYED, MF_CHECKED, ...
  std::vector<menu_item_t> popup = {};
};

struct menu_t {
  int id;
  std::vector<menu_item_t> items;
};

// Bitmaps and icons: 0x00RRGGBB pixels, rows top to bottom.
struct bitmap_t {
  int id;
  int width, height;
  std::vector<uint32_t> pixels;
};

struct string_t {
  int id;
  const wchar_t* text;
};

struct accelerators_t {
  int id;
  std::vector<ACCEL> entries;
};

struct module_t {
  std::vector<dialog_t> dialogs = {};
  std::vector<menu_t> menus = {};
  std::vector<bitmap_t> bitmaps = {};
  std::vector<bitmap_t> icons = {};
  std::vector<string_t> strings = {};
  std::vector<accelerators_t> accelerators = {};
};

// The table must outlive its registration.
void register_module(HINSTANCE instance, const module_t* module);
void unregister_module(HINSTANCE instance);

const dialog_t* find_dialog(HINSTANCE instance, LPCWSTR name);
const menu_t* find_menu(HINSTANCE instance, LPCWSTR name);
const bitmap_t* find_bitmap(HINSTANCE instance, LPCWSTR name);
const bitmap_t* find_icon(HINSTANCE instance, LPCWSTR name);
const string_t* find_string(HINSTANCE instance, UINT id);
const accelerators_t* find_accelerators(HINSTANCE instance, LPCWSTR name);

}  // namespace kit::gui::res
