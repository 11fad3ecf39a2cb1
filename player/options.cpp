// The modal "Options" (111: repeat, zoom, the platform player's network
// buffering time, the media network share) and "Open URL" (4: a name or URL
// to play, with the recent names and a file browser) dialogs.
#include <cstdarg>
#include <cwchar>
#include <new>

#include "player/dialog_ids.h"
#include "player/playerwindow.h"
#include "player/playlistmanager.h"
#include "player/resources.h"

namespace {

// InitOptions reads the buffering values under this key and AcceptOptions writes one back, so both
// must use the same path.
const WCHAR kNetshowKey[] = L"SOFTWARE\\Microsoft\\Netshow\\Player\\General";
constexpr int kUrlChars = 2048;  // the returned text: at most 2047 characters

// The open-file dialog's filter index and folder, kept between Browse calls.
DWORD g_lastFilterIndex = 1;
constexpr int kPathChars = 260;  // the file buffer of the open-file dialog
// Stays empty until a file is first chosen; Browse then passes null, which leaves the starting
// folder to the system.
WCHAR g_lastFolder[kPathChars] = {};

// A REG_DWORD value of exactly 4 bytes, or the default.
DWORD ReadDword(HKEY key, const WCHAR* name, bool* found) {
  // A null key, a missing value, another type or another size all end as found = false and 0. The
  // caller must look at found, since a stored 0 returns the same number.
  DWORD type = 0, value = 0, size = sizeof value;
  *found = key &&
           RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) == ERROR_SUCCESS &&
           type == REG_DWORD && size == sizeof value;
  return *found ? value : 0;
}

// The slider counts from 0 but stands for whole seconds from 1, so position 0 reads "1 second" and
// position 4 reads "5 seconds".
void ShowBufferingText(HWND dialog) {
  int position = static_cast<int>(SendDlgItemMessageW(dialog, IDC_OPT_BUFFERING, TBM_GETPOS, 0, 0));
  WCHAR text[32];
  if (position == 0) wcscpy(text, L"1 second");
  else swprintf(text, 32, L"%d seconds", position + 1);
  SetDlgItemTextW(dialog, IDC_OPT_BUFFERING_TEXT, text);
}

// Fills the controls from two sources: repeat and zoom from the player window, buffering from the
// registry. Without a player window the dialog shows play once and 100%.
void InitOptions(HWND dialog) {
  CPlayerWindow* w = g_pPlayerWindow;
  WNDCLASSW sip{};
  // The SIPPREF control is created only where its class is registered; at -10, -10 and without
  // WS_VISIBLE it is never seen.
  if (g_bSmallScreen && IsAygShellLoaded() && GetClassInfoW(nullptr, L"SIPPREF", &sip))
    CreateWindowExW(0, L"SIPPREF", L"", WS_CHILD, -10, -10, 5, 5, dialog, nullptr, g_hInstance, nullptr);
  bool repeat = w && w->m_bRepeat;
  CheckRadioButton(dialog, IDC_OPT_PLAY_ONCE, IDC_OPT_REPEAT, repeat ? IDC_OPT_REPEAT : IDC_OPT_PLAY_ONCE);
  for (const WCHAR* zoom : {L"50%", L"100%", L"200%"})
    SendDlgItemMessageW(dialog, IDC_OPT_ZOOM, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(zoom));
  SendDlgItemMessageW(dialog, IDC_OPT_ZOOM, CB_SETCURSEL, static_cast<WPARAM>(w ? w->m_zoomLevel : 1), 0);

  HKEY key = nullptr;
  // A key that cannot be opened is not an error: the null key makes both reads below fall back to
  // their defaults.
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kNetshowKey, 0, 0, &key) != ERROR_SUCCESS) key = nullptr;
  bool found = false;
  DWORD maximum = ReadDword(key, L"Maximum Buffering Time", &found);
  // The registry holds milliseconds and the slider whole seconds less one: 5000 gives 5 - 1 = 4,
  // thus five positions. Without a value the top is also 4, and the position below defaults to 2,
  // which is 3 seconds.
  int top = found ? static_cast<int>(maximum / 1000) - 1 : 4;
  DWORD buffering = ReadDword(key, L"Buffering Time", &found);
  int position = found ? static_cast<int>(buffering / 1000) - 1 : 2;
  if (key) RegCloseKey(key);
  // A maximum below 1000 gives 0 - 1 = -1; the slider then keeps the single position 0.
  if (top < 0) top = 0;
  // The range goes in before the position because the trackbar clamps a position to its current
  // range. ShowBufferingText comes last, as it reads the clamped position back.
  SendDlgItemMessageW(dialog, IDC_OPT_BUFFERING, TBM_SETRANGE, TRUE, MAKELPARAM(0, top));
  SendDlgItemMessageW(dialog, IDC_OPT_BUFFERING, TBM_SETPOS, TRUE, position);
  ShowBufferingText(dialog);

  // The share box: read-only and empty while the share is locked, else the
  // manager's media share.
  if (CPlaylistManager::IsShareLocked()) {
    SendDlgItemMessageW(dialog, IDC_OPT_SHARE, EM_SETREADONLY, TRUE, 0);
  } else if (CPlaylistManager* manager = CPlaylistManager::GetInstance()) {
    WCHAR share[MAX_PATH];
    manager->GetMediaShare(share, MAX_PATH);
    SetDlgItemTextW(dialog, IDC_OPT_SHARE, share);
  }

  if (g_bSmallScreen && IsAygShellLoaded()) {
    // Done button, full screen and input panel down; the shell's function is called only after the
    // check that its library is loaded.
    SHINITDLGINFO info{SHIDIM_FLAGS, dialog, SHIDIF_DONEBUTTON | SHIDIF_SIZEDLGFULLSCREEN | SHIDIF_SIPDOWN};
    g_AygShell.SHInitDialog(&info);
  }
}

// The reverse of InitOptions: moves the controls' values to the player window, the registry and
// the playlist manager. It must run before EndDialog, while the controls still exist.
void AcceptOptions(HWND dialog) {
  if (CPlayerWindow* w = g_pPlayerWindow) {
    // The field is stored before ApplyRepeat, which takes no argument; zoom follows the same
    // order.
    w->m_bRepeat = IsDlgButtonChecked(dialog, IDC_OPT_REPEAT) == BST_CHECKED;
    w->ApplyRepeat();
    LRESULT zoom = SendDlgItemMessageW(dialog, IDC_OPT_ZOOM, CB_GETCURSEL, 0, 0);
    // CB_GETCURSEL gives -1 when nothing is selected; the old zoom level then stays.
    if (zoom >= 0 && zoom <= 2) w->m_zoomLevel = static_cast<LONG>(zoom);
    w->ApplyZoom();
  }
  int position = static_cast<int>(SendDlgItemMessageW(dialog, IDC_OPT_BUFFERING, TBM_GETPOS, 0, 0));
  // Position 2 is written as (2 + 1) * 1000 = 3000. Only whole seconds survive: a stored 2500 is
  // shown as position 1 and written back as 2000.
  DWORD value = static_cast<DWORD>(position + 1) * 1000;
  HKEY key = nullptr;
  DWORD disposition = 0;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, kNetshowKey, 0, nullptr, REG_OPTION_NON_VOLATILE, 0, nullptr, &key,
                      &disposition) == ERROR_SUCCESS) {
    RegSetValueExW(key, L"Buffering Time", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(key);
  }
  if (g_pPlayerWindow) g_pPlayerWindow->SaveSettings();
  WCHAR share[MAX_PATH] = {};
  GetDlgItemTextW(dialog, IDC_OPT_SHARE, share, MAX_PATH);
  if (CPlaylistManager* manager = CPlaylistManager::GetInstance()) manager->SetMediaShare(share);
}

// Both ways of accepting end with IDC_ACCEPTED and the ways of leaving with IDC_REJECTED;
// ShowOptions tests for the first. Nothing is applied before OK, as moving the slider only
// refreshes its text.
INT_PTR CALLBACK OptionsDlgProc(HWND dialog, UINT message, WPARAM wp, LPARAM) {
  switch (message) {
    case WM_INITDIALOG: InitOptions(dialog); return TRUE;
    case WM_HSCROLL: ShowBufferingText(dialog); return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wp)) {
        case IDOK:
        case IDC_ACCEPTED:
          AcceptOptions(dialog);
          EndDialog(dialog, IDC_ACCEPTED);
          return TRUE;
        case IDCANCEL:
        case IDC_REJECTED: EndDialog(dialog, IDC_REJECTED); return TRUE;
      }
      return FALSE;
    case WM_KEYUP:
      if (wp != VK_ESCAPE) return FALSE;
      EndDialog(dialog, IDC_REJECTED);
      return TRUE;
    case WM_CLOSE: EndDialog(dialog, IDC_REJECTED); return TRUE;
  }
  return FALSE;
}

// ---- Open URL

struct OpenUrlParam {
  WCHAR** result;        // where the returned text goes (the caller frees it)
  const WCHAR* initial;  // the name of the current clip
  const WCHAR* recent[5];
};

// The text to return: a new buffer with at most 2047 characters.
void ReturnText(HWND dialog, const WCHAR* text) {
  // Stored by WM_INITDIALOG. It points into OpenUrl's stack frame, which outlives the modal
  // dialog.
  auto* p = reinterpret_cast<OpenUrlParam*>(GetWindowLongPtrW(dialog, DWL_USER));
  if (!p || !p->result) {
    EndDialog(dialog, 0);
    return;
  }
  *p->result = new (std::nothrow) WCHAR[kUrlChars];
  // When the allocation fails the result stays null and the dialog still ends as accepted; OpenUrl
  // checks for null before it opens anything.
  if (*p->result) {
    // wcsncpy writes no terminator when the text fills the count, so the last element is set by
    // hand.
    wcsncpy(*p->result, text, kUrlChars - 1);
    (*p->result)[kUrlChars - 1] = 0;
  }
  EndDialog(dialog, IDC_ACCEPTED);
}

// Puts the chosen path in the combo box's field without confirming it; the user still has to press
// OK.
void Browse(HWND dialog) {
  CPlayerWindow* w = g_pPlayerWindow;
  // Starts empty because the open-file dialog takes the buffer's content as the name to show
  // first.
  WCHAR file[kPathChars] = {};
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = dialog;
  ofn.lpstrFilter = w ? w->m_pszFilter : nullptr;
  ofn.nFilterIndex = g_lastFilterIndex;
  ofn.lpstrFile = file;
  ofn.nMaxFile = kPathChars;
  ofn.lpstrInitialDir = g_lastFolder[0] ? g_lastFolder : nullptr;
  ofn.Flags = OFN_FILEMUSTEXIST;
  BOOL chosen = GetOpenFileNameW(&ofn);
  // Kept even after a cancel, so the next Browse starts with the same filter.
  g_lastFilterIndex = ofn.nFilterIndex;
  if (!chosen) {
    SetDlgItemTextW(dialog, IDC_URL_COMBO, L"");
    return;
  }
  file[kPathChars - 1] = 0;
  // nFileOffset is where the file name begins. For "\My Documents\a.wma" it is 14, so the 14
  // characters up to and including the second backslash become the folder. With 0 the previous
  // folder stays.
  size_t folder = ofn.nFileOffset < wcslen(file) ? ofn.nFileOffset : 0;
  if (folder > 0 && folder < kPathChars) {
    wcsncpy(g_lastFolder, file, folder);
    g_lastFolder[folder] = 0;
  }
  SetDlgItemTextW(dialog, IDC_URL_COMBO, file);
}

INT_PTR CALLBACK OpenUrlDlgProc(HWND dialog, UINT message, WPARAM wp, LPARAM lp) {
  // The shell's input handling sees each message before the dialog's own switch does.
  if (IsAygShellLoaded()) g_AygShell.SHInputDialog(dialog, message, wp);
  switch (message) {
    case WM_INITDIALOG: {
      auto* p = reinterpret_cast<OpenUrlParam*>(lp);
      SetWindowLongPtrW(dialog, DWL_USER, lp);
      SendDlgItemMessageW(dialog, IDC_URL_ICON, STM_SETIMAGE, IMAGE_ICON,
                          reinterpret_cast<LPARAM>(LoadIconW(g_hInstance, MAKEINTRESOURCEW(IDI_KESTOVA))));
      if (p) {
        // Sets only the field; the recent names go to the drop-down list, where null and empty
        // ones are skipped.
        if (p->initial) SetDlgItemTextW(dialog, IDC_URL_COMBO, p->initial);
        for (const WCHAR* name : p->recent)
          if (name && name[0])
            SendDlgItemMessageW(dialog, IDC_URL_COMBO, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
      }
      if (g_bSmallScreen && IsAygShellLoaded()) {
        SHINITDLGINFO info{SHIDIM_FLAGS, dialog, SHIDIF_SIZEDLG};
        g_AygShell.SHInitDialog(&info);
      }
      return TRUE;
    }
    case WM_SIZE: SetFocus(GetDlgItem(dialog, IDC_URL_COMBO)); return TRUE;
    case WM_DESTROY:  // the icon loaded for the dialog goes with it
      if (HICON icon = reinterpret_cast<HICON>(SendDlgItemMessageW(dialog, IDC_URL_ICON, STM_GETIMAGE, IMAGE_ICON, 0)))
        DestroyIcon(icon);
      return FALSE;
    case WM_CLOSE: EndDialog(dialog, IDC_REJECTED); return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wp)) {
        case IDOK: {
          WCHAR text[kUrlChars] = {};
          GetDlgItemTextW(dialog, IDC_URL_COMBO, text, kUrlChars);
          ReturnText(dialog, text);
          return TRUE;
        }
        case IDCANCEL: EndDialog(dialog, IDC_REJECTED); return TRUE;
        case IDC_URL_BROWSE: Browse(dialog); return TRUE;
        case IDC_URL_COMBO: {
          // A name chosen in the drop-down list (a click on it, Enter in the
          // open list) confirms; the arrow keys in the closed box only show
          // the recent names in its field.
          if (HIWORD(wp) != CBN_SELENDOK) return FALSE;
          // The text is taken from the chosen list entry, not from the field.
          LRESULT sel = SendDlgItemMessageW(dialog, IDC_URL_COMBO, CB_GETCURSEL, 0, 0);
          if (sel < 0) return TRUE;
          // CB_GETLBTEXT takes no buffer size, so the length is asked for first. It does not count
          // the terminator, hence 2047 is the longest that fits.
          LRESULT length = SendDlgItemMessageW(dialog, IDC_URL_COMBO, CB_GETLBTEXTLEN, static_cast<WPARAM>(sel), 0);
          if (length < 0 || length >= kUrlChars) return TRUE;  // the recent names are at most 2047
          WCHAR text[kUrlChars] = {};
          SendDlgItemMessageW(dialog, IDC_URL_COMBO, CB_GETLBTEXT, static_cast<WPARAM>(sel),
                              reinterpret_cast<LPARAM>(text));
          ReturnText(dialog, text);
          return TRUE;
        }
      }
      return FALSE;
  }
  return FALSE;
}

}  // namespace

LRESULT CPlayerWindow::ShowOptions() {
  // 1 when the options were accepted, 0 when they were not or the dialog could not be created.
  return DialogBoxParamW(m_hInstance, MAKEINTRESOURCEW(IDD_OPTIONS), m_hwnd, OptionsDlgProc, 0) == IDC_ACCEPTED;
}

// Runs the dialog and opens the returned text. The buffer allocated by ReturnText belongs to this
// function from then on.
LRESULT CPlayerWindow::OpenUrl() {
  WCHAR* name = nullptr;
  OpenUrlParam param{&name, m_pszCurrentName, {}};
  // Only the pointers are taken; the strings stay the player's and are read while the dialog is
  // being set up.
  for (int i = 0; i < 5; i++) param.recent[i] = m_recentNames[i];
  INT_PTR result = DialogBoxParamW(m_hInstance, MAKEINTRESOURCEW(IDD_OPEN_URL), m_hwnd, OpenUrlDlgProc,
                                   reinterpret_cast<LPARAM>(&param));
  LRESULT opened = 0;
  if (result == IDC_ACCEPTED && name && name[0]) opened = OpenFile(name);  // an empty text opens nothing
  // Freed only after OpenFile has used it; deleting null, as after a cancel, does nothing.
  delete[] name;
  return opened;
}
