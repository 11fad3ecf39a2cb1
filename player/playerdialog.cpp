// The base of the playlist dialogs, and their message boxes.
#include "player/playlistdialogs.h"

// Passes this object to StaticProc and blocks until EndDialog; its value is the result, or -1 when
// the dialog cannot be created.
INT_PTR CPlayerDialog::Run() {
  return DialogBoxParamW(g_hInstance, MAKEINTRESOURCEW(m_resource), m_hwndParent, StaticProc,
                         reinterpret_cast<LPARAM>(this));
}

// Messages before WM_INITDIALOG find no object yet and get the default handling.
INT_PTR CALLBACK CPlayerDialog::StaticProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<CPlayerDialog*>(GetWindowLongPtrW(dialog, GWL_USERDATA));
  if (message == WM_INITDIALOG) {
    self = reinterpret_cast<CPlayerDialog*>(lParam);
    SetWindowLongPtrW(dialog, GWL_USERDATA, lParam);
    if (!self || GetWindowLongPtrW(dialog, GWL_USERDATA) != lParam) {
      EndDialog(dialog, -1);
      return FALSE;
    }
    // Set before DialogProc sees WM_INITDIALOG, whose handlers use it.
    self->m_hwnd = dialog;
  }
  return self ? self->DialogProc(message, wParam, lParam) : FALSE;
}

// A string that fails to load leaves its zeroed buffer empty.
int PlaylistMessageBox(HWND owner, int text, UINT flags, int caption) {
  WCHAR body[256] = {}, title[64] = {};
  LoadStringW(g_hInstance, static_cast<UINT>(text), body, 256);
  LoadStringW(g_hInstance, static_cast<UINT>(caption), title, 64);
  return MessageBoxW(owner, body, title, flags);
}
