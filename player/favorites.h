// The owner-drawn items of the File menu's Favorites submenu: one record per
// item (the clip's kind for its image and the title), owned here and freed
// whenever the submenu is rebuilt.
#pragma once

#include <vector>

#include "platform/gui/commctrl.h"

enum { FAVORITES_FIRST_ITEM = 3, FAVORITES_FIRST_ID = 30000, FAVORITE_TITLE_CHARS = 50 };

// Item data of one Favorites menu item.
struct FavoriteMenuItem {
  LONG image;                         // the clip's kind: 0 local, 1 URL or network path, 2 storage card
  WCHAR title[FAVORITE_TITLE_CHARS];  // at most 49 characters and a terminator
};

struct FavoriteEntry {
  LONG kind;
  const WCHAR* title;
};

// Removes every item of the submenu from position 3 on, frees the records
// of the previous build and inserts one owner-drawn item (id 30000 + i) per
// entry.
void RebuildFavoritesMenu(HMENU favorites, const std::vector<FavoriteEntry>& entries);
// The records currently in the menu (for the owner-draw handlers' checks).
size_t FavoriteRecordCount();
void FreeFavoriteRecords();

// Height 20; width = the title's extent + 19, at most 200.
void MeasureFavorite(HDC dc, MEASUREITEMSTRUCT* item);
// Selected items in the highlight colours; the kind's image from the list at
// (left + 1, top + 1); the title from left + 18 with an ellipsis.
void DrawFavorite(HIMAGELIST images, DRAWITEMSTRUCT* item);
