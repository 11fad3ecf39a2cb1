// Shell calls: libraries by name (the built-in "aygshell.dll" and the core
// library's ordinals), the shell extension functions, ShellExecuteEx
// (recorded, nothing is started) and the open-file dialog.
#pragma once

#include "platform/gui/winuser.h"

// ---- Libraries. Only the built-in ones load: "aygshell.dll" (by name:
// SHInitExtraControls, SHInitDialog, SHInputDialog, SHSipInfo; ordinal 83,
// the settings-change handler) and "coredll.dll" (ordinal 2562, the media
// share lock query: KIT_MEDIA_SHARE_LOCKED=1 makes it answer 1, else 0).
typedef void (*FARPROC)(void);
HMODULE LoadLibraryW(LPCWSTR name);
BOOL FreeLibrary(HMODULE module);
FARPROC GetProcAddressW(HMODULE module, LPCWSTR name);  // MAKEINTRESOURCE(n) for an ordinal
#define LoadLibrary LoadLibraryW
#define GetProcAddress GetProcAddressW
#define ERROR_MOD_NOT_FOUND 126
#define ERROR_PROC_NOT_FOUND 127

// ---- The shell extension library's records and entries
#define SHIDIM_FLAGS 0x0001
#define SHIDIF_DONEBUTTON 0x0001
#define SHIDIF_SIZEDLG 0x0002
#define SHIDIF_SIZEDLGFULLSCREEN 0x0004
#define SHIDIF_SIPDOWN 0x0008
#define SHIDIF_FULLSCREENNOMENUBAR 0x0010
typedef struct tagSHINITDLGINFO {
  DWORD dwMask;
  HWND hDlg;
  DWORD dwFlags;
} SHINITDLGINFO, *PSHINITDLGINFO;

#define SPI_SETSIPINFO 224
#define SPI_GETSIPINFO 225
#define SIPF_OFF 0x00000000
#define SIPF_ON 0x00000001
typedef struct tagSIPINFO {
  DWORD cbSize;
  DWORD fdwFlags;
  RECT rcVisibleDesktop;
  RECT rcSipRect;
  DWORD dwImDataSize;
  void* pvImData;
} SIPINFO;

typedef struct tagSHACTIVATEINFO {
  DWORD cbSize;
  HWND hwndLastFocus;
  UINT fSipUp : 1;
  UINT fSipOnDeactivation : 1;
  UINT fActive : 1;
  UINT fReserved : 29;
} SHACTIVATEINFO, *PSHACTIVATEINFO;

typedef BOOL (*SHInitDialog_t)(PSHINITDLGINFO info);
typedef void (*SHInputDialog_t)(HWND dialog, UINT message, WPARAM wParam);
typedef BOOL (*SHHandleWMSettingChange_t)(HWND window, WPARAM wParam, LPARAM lParam, SHACTIVATEINFO* info);
typedef BOOL (*SHSipInfo_t)(UINT action, UINT param, PVOID info, UINT winIni);
typedef BOOL (*SHInitExtraControls_t)(void);

// ---- ShellExecuteEx
#define SEE_MASK_NOCLOSEPROCESS 0x00000040
#define SEE_MASK_FLAG_NO_UI 0x00000400
typedef struct _SHELLEXECUTEINFOW {
  DWORD cbSize;
  ULONG fMask;
  HWND hwnd;
  LPCWSTR lpVerb, lpFile, lpParameters, lpDirectory;
  int nShow;
  HINSTANCE hInstApp;
  LPVOID lpIDList;
  LPCWSTR lpClass;
  HKEY hkeyClass;
  DWORD dwHotKey;
  HANDLE hIcon;
  HANDLE hProcess;
} SHELLEXECUTEINFOW, SHELLEXECUTEINFO, *LPSHELLEXECUTEINFOW;
// Records the request (kit::gui::shell_executes) and answers success;
// hProcess stays NULL.
BOOL ShellExecuteExW(LPSHELLEXECUTEINFOW info);
#define ShellExecuteEx ShellExecuteExW

// ---- The open-file dialog
#define OFN_READONLY 0x00000001
#define OFN_HIDEREADONLY 0x00000004
#define OFN_PATHMUSTEXIST 0x00000800
#define OFN_FILEMUSTEXIST 0x00001000
#define OFN_EXPLORER 0x00080000
#define FNERR_BUFFERTOOSMALL 0x3003
typedef struct tagOFNW {
  DWORD lStructSize;
  HWND hwndOwner;
  HINSTANCE hInstance;
  LPCWSTR lpstrFilter;
  LPWSTR lpstrCustomFilter;
  DWORD nMaxCustFilter;
  DWORD nFilterIndex;
  LPWSTR lpstrFile;
  DWORD nMaxFile;
  LPWSTR lpstrFileTitle;
  DWORD nMaxFileTitle;
  LPCWSTR lpstrInitialDir;
  LPCWSTR lpstrTitle;
  DWORD Flags;
  WORD nFileOffset, nFileExtension;
  LPCWSTR lpstrDefExt;
  LPARAM lCustData;
  void* lpfnHook;
  LPCWSTR lpTemplateName;
} OPENFILENAMEW, OPENFILENAME, *LPOPENFILENAMEW;
// The name comes from the driver's script (kit::gui::script_open_file); in
// X11 mode without one, or headless with a modal script waiting, the dialog
// shows the folders and files of a device folder (lpstrInitialDir, else
// "\My Documents", else "\"), its files narrowed by the type chosen from
// lpstrFilter (nFilterIndex, 1-based, is updated), hidden items left out.
// Folders open by activation, psh1 goes up, and OK takes the name field
// (relative to the folder shown; with OFN_FILEMUSTEXIST only an existing
// file). The result is a device path. FALSE when cancelled or when the name
// does not fit nMaxFile (CommDlgExtendedError then says why).
// Its controls: the folder shown stc1, "Up" psh1, the list lst1 (folders
// as "[name]" first, then files), the name edt1, the types cmb1.
#define psh1 0x0400
#define stc1 0x0440
#define lst1 0x0460
#define cmb1 0x0470
#define edt1 0x0480
BOOL GetOpenFileNameW(LPOPENFILENAMEW ofn);
DWORD CommDlgExtendedError(void);
#define GetOpenFileName GetOpenFileNameW
