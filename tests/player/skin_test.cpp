// The skin's parts that stand alone: the bitmaps and their sizes, the rate
// table, the panel and slider arithmetic, the layout's fit to the work area,
// menu 103, the dialog templates and the Favorites menu records.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/gui/commctrl.h"
#include "platform/gui/gui.h"
#include "platform/gui/resources.h"
#include "player/layout.h"
#include "player/resources.h"
#include "player/favorites.h"
#include "player/skin.h"

namespace {

// Checks the skin's tables and arithmetic without starting the player. Bitmaps, menus and dialogs
// are fetched as resource lists and looked up by id, while the geometry and layout functions get
// plain numbers and are compared with results worked out by hand. Only the Favorites test needs
// the GUI layer: it picks the headless backend first, builds a real menu, and resets the layer at
// the end.
TEST(SkinArtwork, EveryBitmapHasItsListedSize) {
  std::map<int, std::pair<int, int>> want;
  for (int id : {1401, 1402, 1403, 1405, 1406, 1407, 1432, 1433, 1434, 1436, 1437, 1438}) want[id] = {22, 16};
  for (int id : {1409, 1410, 1411}) want[id] = {21, 16};
  want[1413] = {129, 15};
  want[1415] = {130, 15};
  want[1417] = {19, 23};
  want[1418] = {19, 22};
  want[1419] = {19, 28};
  want[1421] = want[1422] = {36, 15};
  for (int id : {1423, 1424, 1426, 1427, 1428}) want[id] = {30, 34};
  want[1430] = want[1431] = {16, 16};
  want[54] = {64, 16};
  want[56] = {16, 16};
  want[51] = {96, 16};  // the playlist browser's six buttons
  want[52] = {32, 16};  // built-in list, playlist file
  std::map<int, std::pair<int, int>> have;
  for (const auto& b : kestova::bitmap_resources()) {
    // One element per pixel: a 22 by 16 bitmap has 352.
    EXPECT_EQ(b.pixels.size(), static_cast<size_t>(b.width * b.height)) << b.id;
    have[b.id] = {b.width, b.height};
  }
  // Comparing whole maps catches a missing id, an extra one and a wrong size alike, so a new
  // bitmap has to be added to the list above.
  EXPECT_EQ(have, want);
  // Thumbs are drawn on magenta, which the skin keys out.
  for (const auto& b : kestova::bitmap_resources())
    if (b.id == 1430) {
      // Magenta reads the same with red and blue swapped, so this does not check the channel
      // order.
      EXPECT_EQ(b.pixels[0], 0xFF00FFu);
    }
}

TEST(SkinGeometry, RatesOriginAndSliderArithmetic) {
  const int rates[14] = {-600, -60, -30, -15, -4, -2, -1, 1, 2, 4, 15, 30, 60, 600};
  // Position matters as well as value: -1 sits at index 6 and 1 at index 7, with no entry for 0
  // between them.
  for (int i = 0; i < 14; i++) EXPECT_EQ(RateTable[i], rates[i]) << i;
  // The panel is 210 wide and centred: (320 - 210) / 2 = 55.
  EXPECT_EQ(SkinPanelOrigin(RECT{0, 0, 320, 200}).x, 55);
  EXPECT_EQ(SkinPanelOrigin(RECT{0, 0, 320, 200}).y, 162);
  EXPECT_EQ(SkinPanelOrigin(RECT{0, 0, 209, 100}).x, 0);  // (209 - 210) / 2 truncates toward zero
  struct {
    int percent, offset;
  } offsets[] = {{0, 0}, {1, 0}, {50, 10}, {99, 19}, {100, 20}, {101, 0}, {-5, 0}};
  // The product is cut, not rounded: 99 * 20 / 100 = 19.8 gives 19. A percent outside 0 to 100
  // gives 0, so 101 does not stay at the far end.
  for (auto c : offsets) EXPECT_EQ(VolumeThumbOffset(c.percent, 20), c.offset) << c.percent;
  struct {
    int x, percent;
  } percents[] = {{120, 0}, {134, 0}, {144, 50}, {154, 100}, {170, 100}};
  // The track runs from 134 to 154, so x = 144 is 10 of 20, or 50 percent. Positions off the track
  // clamp to the nearer end, unlike the thumb offsets above.
  for (auto c : percents) EXPECT_EQ(SliderPercent(c.x, 134, 154), c.percent) << c.x;
}

TEST(SkinLayout, ClientFitsTheWorkAreaAndMinimum) {
  RECT work{0, 0, 640, 454};
  ClientFit f = FitClient(work, 800, 600, 239, 88);
  EXPECT_EQ(f.width, 640);
  EXPECT_EQ(f.height, 454);
  // Cutting the size down to the work area does not count as forced; only raising it to the
  // minimum does, as in the next case.
  EXPECT_FALSE(f.forced);
  f = FitClient(work, 100, 50, 239, 88);
  EXPECT_EQ(f.width, 239);
  EXPECT_EQ(f.height, 88);
  EXPECT_TRUE(f.forced);
  f = FitClient(RECT{0, 0, 200, 80}, 100, 50, 239, 88);  // a work area smaller than the minimum
  // The minimum of 239 by 88 cannot fit in 200 by 80, so it is dropped and the requested size
  // stays.
  EXPECT_EQ(f.width, 100);
  EXPECT_EQ(f.height, 50);
  EXPECT_FALSE(f.forced);
  EXPECT_TRUE(LiesOnWorkArea(RECT{10, 10, 300, 200}, work, 26));
  // Starts 10 past the right edge at 640.
  EXPECT_FALSE(LiesOnWorkArea(RECT{650, 10, 900, 200}, work, 26));
  // The top is 40 above the work area; even 26 lower it would still be outside.
  EXPECT_FALSE(LiesOnWorkArea(RECT{10, -40, 300, 200}, work, 26));
  RECT placed = PlaceOnWorkArea(RECT{500, 400, 700, 500}, work, 239, 128, 8, 30);
  EXPECT_EQ(placed.right, 640);
  EXPECT_EQ(placed.bottom, 454);
  // The 200-wide window grows to 239 + 8 = 247. With its right edge held at 640, the left one
  // lands at 393.
  EXPECT_EQ(placed.right - placed.left, 247);
}

TEST(SkinFavorites, EachRebuildReplacesItemsAndFreesTheOldRecords) {
  ASSERT_TRUE(kit::gui::use_backend(kit::gui::backend_t::headless));
  HMENU favorites = CreatePopupMenu();
  AppendMenuW(favorites, MF_STRING, 40004, L"Add to Favorites");
  AppendMenuW(favorites, MF_STRING, 40005, L"Organize Favorites");
  AppendMenuW(favorites, MF_SEPARATOR, 0, nullptr);
  // Far longer than a record's title can hold, to exercise the cut checked below.
  std::wstring longTitle(300, L'x');
  // The three fixed items stay and three favorites follow, which makes 6. A null title is accepted
  // and still gets its record.
  RebuildFavoritesMenu(favorites, {{0, L"clip one"}, {1, longTitle.c_str()}, {2, nullptr}});
  EXPECT_EQ(GetMenuItemCount(favorites), 6);
  EXPECT_EQ(FavoriteRecordCount(), 3u);
  // Positions 0 to 2 are the fixed items, so position 4 is the second favorite.
  EXPECT_EQ(GetMenuItemID(favorites, 4), 30001u);
  MENUITEMINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = MIIM_DATA | MIIM_TYPE;
  // TRUE makes the 4 a position and not a command id.
  ASSERT_TRUE(GetMenuItemInfoW(favorites, 4, TRUE, &info));
  EXPECT_EQ(info.fType & MFT_OWNERDRAW, static_cast<UINT>(MFT_OWNERDRAW));
  // The record belongs to the menu code and is freed by the next rebuild, so it must not be used
  // after that.
  const auto* record = reinterpret_cast<const FavoriteMenuItem*>(info.dwItemData);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->image, 1);
  EXPECT_EQ(std::wstring(record->title), std::wstring(49, L'x'));  // cut to 49 and a terminator
  // A rebuild with fewer entries leaves the commands and frees the old records.
  RebuildFavoritesMenu(favorites, {{0, L"only"}});
  EXPECT_EQ(GetMenuItemCount(favorites), 4);
  EXPECT_EQ(FavoriteRecordCount(), 1u);
  // An empty list leaves just the fixed items and no records, so nothing is left over when the
  // menu is destroyed.
  RebuildFavoritesMenu(favorites, {});
  EXPECT_EQ(GetMenuItemCount(favorites), 3);
  EXPECT_EQ(FavoriteRecordCount(), 0u);
  DestroyMenu(favorites);
  kit::gui::reset();
}

TEST(PlayerResources, MenuAndTemplatesHoldTheirItems) {
  // The map below keeps pointers into this list, so the list has to outlive it; the dialogs
  // further down work the same way.
  const auto menus = kestova::menu_resources();
  std::map<int, const kit::gui::res::menu_t*> menuById;
  for (const auto& m : menus) menuById[m.id] = &m;
  ASSERT_EQ(menuById.size(), 3u);
  // Indexing a map with a missing id would insert a null pointer, which the lines below would
  // dereference, so all three ids are asserted first.
  ASSERT_TRUE(menuById.count(103) && menuById.count(93) && menuById.count(94));
  // Menu 93: the entry menu and the list menu (two separators before
  // "Organize Playlists"); menu 94: the organise menu.
  ASSERT_EQ(menuById[93]->items.size(), 2u);
  EXPECT_EQ(menuById[93]->items[0].popup.size(), 6u);
  ASSERT_EQ(menuById[93]->items[1].popup.size(), 5u);
  EXPECT_EQ(menuById[93]->items[1].popup[4].id, 72);
  // An item with null text is a separator.
  EXPECT_EQ(menuById[93]->items[1].popup[3].text, nullptr);
  ASSERT_EQ(menuById[94]->items.size(), 1u);
  EXPECT_EQ(menuById[94]->items[0].popup.size(), 6u);
  const auto& menu = *menuById[103];
  ASSERT_EQ(menu.items.size(), 5u);
  const auto& file = menu.items[0].popup;
  ASSERT_EQ(file.size(), 7u);
  EXPECT_STREQ(file[4].text, L"Favorites");
  // The same three items that a rebuild of the Favorites menu leaves in place.
  EXPECT_EQ(file[4].popup.size(), 3u);  // the two commands and the separator
  std::map<int, const kit::gui::res::dialog_t*> byId;
  const auto dialogs = kestova::dialog_resources();
  for (const auto& d : dialogs) byId[d.id] = &d;
  for (int id : {3, 4, 5, 6, 7, 8, 110, 111, 303, 305, 306, 307, 308, 309, 40066, 40067})
    EXPECT_TRUE(byId.count(id)) << id;
  // Packs both sizes into one number: 137 * 1000 + 175 = 137175, so one comparison checks width
  // and height.
  for (int id : {5, 7}) EXPECT_EQ(byId[id]->cx * 1000 + byId[id]->cy, 137175) << id;
  EXPECT_EQ(byId[303]->cx, 271);
  EXPECT_EQ(byId[303]->cy, 169);
  EXPECT_EQ(byId[111]->cx, 137);
  EXPECT_EQ(byId[4]->cy, 83);
}

}  // namespace
