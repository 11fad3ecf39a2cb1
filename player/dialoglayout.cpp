#include "player/dialoglayout.h"

#include <algorithm>

namespace {
constexpr int kMenuBarHeight = 26;  // the shell's menu bar, when the work area is unknown
constexpr int kRowHeight = 16;      // the list view's rows
constexpr int kTextPadding = 12;    // the list's margins around a column's text
}  // namespace

void ApplySmallScreenLayout(HWND dialog, HWND list, DWORD shellFlags) {
  if (!g_bSmallScreen) return;
  RECT work{};
  if (!SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0) || work.right <= work.left || work.bottom <= work.top)
    work = RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN) - kMenuBarHeight};
  // The list's margins to the client edges, taken before the dialog moves.
  RECT client{}, item{};
  GetClientRect(dialog, &client);
  if (list) {
    GetWindowRect(list, &item);
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&item), 2);
  }
  MoveWindow(dialog, work.left, work.top, work.right - work.left, work.bottom - work.top, TRUE);
  if (list) {
    RECT now{};
    GetClientRect(dialog, &now);
    // A dialog made larger than the screen was cut to it, the list's far
    // edges with it: those take the margin of its near edge.
    int right = client.right - item.right, bottom = client.bottom - item.bottom;
    if (right < 0) right = std::max<LONG>(0, item.left);
    if (bottom < 0) bottom = std::max<LONG>(0, item.left);
    MoveWindow(list, item.left, item.top, std::max<LONG>(0, now.right - right - item.left),
               std::max<LONG>(0, now.bottom - bottom - item.top), TRUE);
  }
  if (IsAygShellLoaded()) {
    SHINITDLGINFO info{SHIDIM_FLAGS, dialog, shellFlags};
    g_AygShell.SHInitDialog(&info);
  }
}

void SizeListColumn(HWND list, int widest) {
  RECT client{};
  GetClientRect(list, &client);
  // The vertical bar narrows the client width only: a text wider than
  // that keeps its whole width, so sideways scrolling reaches its end.
  int room = static_cast<int>(client.right - client.left);
  int page = std::max(1, static_cast<int>(client.bottom - client.top) / kRowHeight);
  if (ListView_GetItemCount(list) > page) room -= GetSystemMetrics(SM_CXVSCROLL);
  ListView_SetColumnWidth(list, 0, std::max(widest, room));
  InvalidateRect(list, nullptr, TRUE);
}

int MeasureListText(HWND list, HFONT font, const WCHAR* text) {
  if (!text) return 0;
  HDC dc = GetDC(list);
  if (!dc) return 0;
  HFONT use = font ? font : reinterpret_cast<HFONT>(SendMessageW(list, WM_GETFONT, 0, 0));
  HGDIOBJ old = use ? SelectObject(dc, use) : nullptr;
  SIZE size{};
  GetTextExtentPoint32W(dc, text, static_cast<int>(wcslen(text)), &size);
  if (old) SelectObject(dc, old);
  ReleaseDC(list, dc);
  return size.cx + kTextPadding;
}

HFONT CreateSemiboldFont() {
  LOGFONTW font{};
  font.lfHeight = -11;
  font.lfWeight = 600;
  font.lfCharSet = 1;  // DEFAULT_CHARSET
  wcscpy(font.lfFaceName, L"MS Sans Serif");
  return CreateFontIndirectW(&font);
}

int InsertListRow(HWND list, int position, const WCHAR* text, int image) {
  LVITEMW item{};
  item.mask = LVIF_TEXT | (image >= 0 ? LVIF_IMAGE : 0);
  item.iItem = position;
  item.pszText = const_cast<WCHAR*>(text ? text : L"");
  item.iImage = image;
  return ListView_InsertItem(list, &item);
}

void InsertListColumn(HWND list) {
  RECT client{};
  GetClientRect(list, &client);
  LVCOLUMNW column{};
  column.mask = LVCF_WIDTH;
  column.cx = client.right;
  ListView_InsertColumn(list, 0, &column);
}

LRESULT DrawPairRow(NMLVCUSTOMDRAW* draw, HWND list, HFONT semibold) {
  if (draw->nmcd.dwDrawStage == CDDS_PREPAINT) return CDRF_NOTIFYITEMDRAW;
  if (draw->nmcd.dwDrawStage != CDDS_ITEMPREPAINT) return CDRF_DODEFAULT;
  HFONT font =
      draw->nmcd.dwItemSpec % 2 == 0 ? semibold : reinterpret_cast<HFONT>(SendMessageW(list, WM_GETFONT, 0, 0));
  if (font) SelectObject(draw->nmcd.hdc, font);
  return CDRF_NEWFONT;
}
