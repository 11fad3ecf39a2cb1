// The player's strings, accelerators and icon, and the assembly of its
// resource table.
#include "player/resources.h"

#include "platform/gui/winuser.h"

namespace kestova {

namespace {

// Icon 108: a play triangle on the skin's blue, 32 x 32 (scaled when loaded
// smaller).
kit::gui::res::bitmap_t make_icon() {
  const int size = 32;
  // Every pixel starts as background, stored row by row, so the pixel at x, y is at y * size + x.
  kit::gui::res::bitmap_t icon{IDI_KESTOVA, size, size, std::vector<uint32_t>(size * size, 0x647CC0)};
  for (int y = 6; y < 26; ++y) {
    // Row 6 gives 0 and one white pixel at x 10; rows 15 and 16 both give 9 and reach x 28, the
    // tip; row 25 is back at 0.
    const int half = y < 16 ? y - 6 : 25 - y;  // the triangle's width at this row
    for (int x = 10; x <= 10 + 2 * half && x < size; ++x) icon.pixels[y * size + x] = 0xFFFFFF;
  }
  return icon;
}

kit::gui::res::module_t build() {
  kit::gui::res::module_t m;
  // These texts serve as registry value names when the settings are read and written, so changing
  // one loses the name saved under the old text. The ids must stay consecutive, because they are
  // reached as IDS_FILENAME1 + i.
  m.strings = {{IDS_FILENAME1, L"Filename1"},
               {IDS_FILENAME1 + 1, L"Filename2"},
               {IDS_FILENAME1 + 2, L"Filename3"},
               {IDS_FILENAME1 + 3, L"Filename4"},
               {IDS_FILENAME1 + 4, L"Filename5"},
               {IDS_PLAYLIST1, L"Playlist1"},
               {IDS_PLAYLIST1 + 1, L"Playlist2"},
               {IDS_PLAYLIST1 + 2, L"Playlist3"},
               {IDS_PLAYLIST1 + 3, L"Playlist4"},
               {IDS_PLAYLIST1 + 4, L"Playlist5"},
               // The Statistics window's source protocols 1..7.
               {114, L"Multicast (with no connection)"},
               {115, L"Multicast (with connection)"},
               {116, L"Unicast (UDP)"},
               {117, L"Unicast (TCP)"},
               {118, L"Unicast (Distribution)"},
               {119, L"Unicast (HTTP)"},
               {120, L"Networked File"},
               // The playlist dialogs' boxes.
               {30, L"Windows Media"},
               {31, L"Are you sure you want to delete the playlist?"},
               {32, L"Are you sure you want to permanantly delete this item?"},
               {33, L"Unable to delete this item!"},
               {34, L"Unable to rename this item.  Perhaps you have a duplicate item name already."},
               {35, L"Empty Playlist"},
               {36, L"The contents of the selected Playlist are not available.  Would you like to view Local Content?"},
               {37, L"Invalid characters in Playlist name."}};
  // With FVIRTKEY the letters are virtual-key codes, which equal the capital letters. Enter alone
  // works without Ctrl.
  m.accelerators = {{IDR_ACCELERATORS,
                     {{FVIRTKEY | FCONTROL, 'O', IDM_OPEN},
                      {FVIRTKEY | FCONTROL, 'C', IDM_CLOSE},
                      {FVIRTKEY, VK_RETURN, IDM_PLAY},
                      {FVIRTKEY | FCONTROL, 'P', IDM_PAUSE},
                      {FVIRTKEY | FCONTROL, 'S', IDM_STOP},
                      {FVIRTKEY | FCONTROL, 'M', IDM_MUTE},
                      {FVIRTKEY | FCONTROL, 'R', IDM_REPEAT},
                      {FVIRTKEY | FCONTROL, 'H', IDM_SHUFFLE}}}};
  m.icons = {make_icon()};
  // The lists made elsewhere are fetched during the build, so those functions must not call
  // resources() themselves.
  m.menus = menu_resources();
  m.bitmaps = bitmap_resources();
  m.dialogs = dialog_resources();
  return m;
}

}  // namespace

const kit::gui::res::module_t& resources() {
  // Built on the first call and kept until the program ends, so references to the table stay good.
  static const kit::gui::res::module_t table = build();
  return table;
}

// The address handed over is that of the static table, not of a temporary.
void register_resources(HINSTANCE instance) { kit::gui::res::register_module(instance, &resources()); }

}  // namespace kestova
