// What the player's list dialogs share: the small-screen layout, the list's
// one column sized to its widest text, and the semibold font of label rows.
#pragma once

#include "player/kestova.h"  // first: the window system's types

#include <new>

// In small-screen mode the dialog fills the work area (the screen less the
// menu bar when the work area is unknown) and the list keeps its margins to
// the dialog's edges; with the shell extension library loaded the dialog is
// then handed to SHInitDialog with the flags.
void ApplySmallScreenLayout(HWND dialog, HWND list, DWORD shellFlags);

// The list's one column: the widest text or the client width, whichever is
// larger, less a vertical scroll bar when the rows do not fit one page.
void SizeListColumn(HWND list, int widest);

// The width of a text in a font (the list's own when font is null).
int MeasureListText(HWND list, HFONT font, const WCHAR* text);

// Height -11, weight 600: the label rows of the information windows.
HFONT CreateSemiboldFont();

// The list's one column, as wide as its client area.
void InsertListColumn(HWND list);

// Custom draw of the information windows' lists: the label rows (even
// numbers) in the semibold font, the others in the list's own.
LRESULT DrawPairRow(NMLVCUSTOMDRAW* draw, HWND list, HFONT semibold);

// Inserts a row with a text at the position; its index or -1.
int InsertListRow(HWND list, int position, const WCHAR* text, int image = -1);

// What both information windows hold alike: the dialog, the player window
// told when it closes, the one-column list of label and value rows and the
// labels' font.
class CInfoWindow {
 public:
  CInfoWindow(HWND dialog, HWND parent, int listId, UINT closedMessage)
      : m_hwnd(dialog), m_parent(parent), m_listId(listId), m_closedMessage(closedMessage) {}
  ~CInfoWindow() {
    if (m_font) DeleteObject(m_font);
    PostMessageW(m_parent, m_closedMessage, 0, 0);
  }
  CInfoWindow(const CInfoWindow&) = delete;
  CInfoWindow& operator=(const CInfoWindow&) = delete;

  bool Init() {
    m_list = GetDlgItem(m_hwnd, m_listId);
    if (!m_list) return false;
    m_font = CreateSemiboldFont();
    ListView_SetExtendedListViewStyle(m_list, LVS_EX_GRIDLINES);
    InsertListColumn(m_list);
    ApplySmallScreenLayout(m_hwnd, m_list, SHIDIF_DONEBUTTON | SHIDIF_SIZEDLGFULLSCREEN | SHIDIF_SIPDOWN);
    return true;
  }
  LRESULT CustomDraw(NMLVCUSTOMDRAW* draw) { return DrawPairRow(draw, m_list, m_font); }

 protected:
  HWND m_hwnd, m_parent;
  HWND m_list = nullptr;
  HFONT m_font = nullptr;

 private:
  int m_listId;
  UINT m_closedMessage;
};

// The messages both information windows answer alike: making the window's
// object at WM_INITDIALOG (kept in the user data; a failed Init destroys the
// window), the list's custom draw, closing by OK, Cancel, command 10001 or
// WM_CLOSE, and freeing the object when the window goes. False for any other
// message; otherwise *result is the procedure's answer.
template <class Window>
bool InfoWindowCommonMessage(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam, int listId, INT_PTR* result) {
  auto* self = reinterpret_cast<Window*>(GetWindowLongPtrW(dialog, GWL_USERDATA));
  *result = TRUE;
  switch (message) {
    case WM_INITDIALOG: {
      auto* created = new (std::nothrow) Window(dialog, GetParent(dialog));
      if (!created || !created->Init()) {
        delete created;
        DestroyWindow(dialog);
        *result = FALSE;
        return true;
      }
      SetWindowLongPtrW(dialog, GWL_USERDATA, reinterpret_cast<LONG_PTR>(created));
      return true;
    }
    case WM_NOTIFY: {
      auto* header = reinterpret_cast<NMHDR*>(lParam);
      if (self && header && static_cast<int>(header->idFrom) == listId && header->code == NM_CUSTOMDRAW)
        SetWindowLongPtrW(dialog, DWL_MSGRESULT, self->CustomDraw(reinterpret_cast<NMLVCUSTOMDRAW*>(lParam)));
      else *result = FALSE;
      return true;
    }
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDOK:
        case IDCANCEL:
        case 10001: DestroyWindow(dialog); return true;
      }
      *result = FALSE;
      return true;
    case WM_CLOSE: DestroyWindow(dialog); return true;
    case WM_DESTROY:
      SetWindowLongPtrW(dialog, GWL_USERDATA, 0);
      delete self;
      return true;
  }
  return false;
}
