/*
 * Fills a menu with owner-drawn items and later measures and paints them. A rebuild creates one
 * heap record per entry and passes its address as the item data; the measure and draw routines
 * cast that address back to read the title and image. The records live in g_records, so they must
 * outlast the menu items that point at them.
 */
#include "player/favorites.h"

#include <algorithm>
#include <cwchar>
#include <memory>

#include "player/kestova.h"

namespace {
// The records of the items now in the menu; a rebuild frees them.
std::vector<std::unique_ptr<FavoriteMenuItem>> g_records;
}  // namespace

// Items still in the menu would be left with dangling item data, so they have to be removed before
// this is called, as the rebuild does.
void FreeFavoriteRecords() { g_records.clear(); }
size_t FavoriteRecordCount() { return g_records.size(); }

void RebuildFavoritesMenu(HMENU favorites, const std::vector<FavoriteEntry>& entries) {
  if (!favorites) return;
  while (GetMenuItemCount(favorites) > FAVORITES_FIRST_ITEM) DeleteMenu(favorites, FAVORITES_FIRST_ITEM, MF_BYPOSITION);
  FreeFavoriteRecords();
  UINT position = FAVORITES_FIRST_ITEM;
  // The bound on i keeps the ids within 30000 to 31000.
  for (size_t i = 0; i < entries.size() && i <= 1000; i++) {
    auto record = std::make_unique<FavoriteMenuItem>();
    record->image = entries[i].kind;
    // Copies at most 49 characters; wcsncpy adds no terminator when it cuts a title, so the next
    // line sets one.
    wcsncpy(record->title, entries[i].title ? entries[i].title : L"", FAVORITE_TITLE_CHARS - 1);
    record->title[FAVORITE_TITLE_CHARS - 1] = 0;
    // The record is kept only if the insert succeeds; otherwise it is freed at the end of this
    // pass. Moving the unique_ptr does not move the record, so the address given to the menu stays
    // good as the vector grows.
    if (InsertMenuW(favorites, position++, MF_BYPOSITION | MF_OWNERDRAW, FAVORITES_FIRST_ID + i,
                    reinterpret_cast<LPCWSTR>(record.get())))
      g_records.push_back(std::move(record));
  }
}

void MeasureFavorite(HDC dc, MEASUREITEMSTRUCT* item) {
  const auto* record = reinterpret_cast<const FavoriteMenuItem*>(item->itemData);
  SIZE extent{0, 0};
  if (record) GetTextExtentPoint32W(dc, record->title, static_cast<int>(wcslen(record->title)), &extent);
  item->itemHeight = 20;
  // A title 100 wide gives 119; one 190 wide would give 209 and is held to 200, leaving
  // DrawFavorite to shorten it with an ellipsis.
  item->itemWidth = static_cast<UINT>(std::min<LONG>(extent.cx + 19, 200));
}

void DrawFavorite(HIMAGELIST images, DRAWITEMSTRUCT* item) {
  // A change of focus alone alters nothing drawn here.
  if (!(item->itemAction & (ODA_DRAWENTIRE | ODA_SELECT))) return;
  const auto* record = reinterpret_cast<const FavoriteMenuItem*>(item->itemData);
  bool selected = item->itemState & ODS_SELECTED;
  HDC dc = item->hDC;
  COLORREF text = GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_MENUTEXT);
  COLORREF back = GetSysColor(selected ? COLOR_HIGHLIGHT : COLOR_MENU);
  COLORREF oldText = SetTextColor(dc, text), oldBack = SetBkColor(dc, back);
  HBRUSH brush = CreateSolidBrush(back);
  FillRect(dc, &item->rcItem, brush);
  DeleteObject(brush);
  if (record) {
    if (images) ImageList_Draw(images, record->image, dc, item->rcItem.left + 1, item->rcItem.top + 1, ILD_TRANSPARENT);
    RECT r = item->rcItem;
    r.left += 18;
    int mode = SetBkMode(dc, TRANSPARENT);
    DrawTextEllipsis(dc, record->title, static_cast<int>(wcslen(record->title)), &r,
                     DT_NOPREFIX | DT_NOCLIP | DT_SINGLELINE | DT_VCENTER);
    SetBkMode(dc, mode);
  }
  // The device context is lent by the menu, so its colours are put back as they were found.
  SetTextColor(dc, oldText);
  SetBkColor(dc, oldBack);
}
