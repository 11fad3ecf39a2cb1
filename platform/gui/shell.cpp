// Built-in libraries, the shell extension functions and ShellExecuteEx
// records. The open-file dialog is in filedlg.cpp.
#include "platform/gui/shell.h"

#include <algorithm>
#include <cstdlib>

#include "core.h"
#include "platform/gui/commctrl.h"
#include "platform/gui/resources.h"

namespace kit::gui {

namespace {

std::mutex shellLock;
std::vector<shell_execute_t> executes;

// ---- "aygshell.dll"

BOOL sh_init_extra_controls() {
  register_builtin_classes();
  return TRUE;
}

// Sizes the dialog to the work area when asked (full screen), and gives it
// the caption's OK box for the Done button, as the shell does.
BOOL sh_init_dialog(PSHINITDLGINFO info) {
  if (!info || !IsWindow(info->hDlg)) return FALSE;
  if ((info->dwMask & SHIDIM_FLAGS) && (info->dwFlags & SHIDIF_DONEBUTTON)) {
    SetWindowLongW(info->hDlg, GWL_EXSTYLE, GetWindowLongW(info->hDlg, GWL_EXSTYLE) | WS_EX_CAPTIONOKBTN);
    InvalidateRect(info->hDlg, nullptr, TRUE);  // the caption is drawn with the next paint
  }
  if ((info->dwMask & SHIDIM_FLAGS) && (info->dwFlags & (SHIDIF_SIZEDLG | SHIDIF_SIZEDLGFULLSCREEN))) {
    RECT wa;
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &wa, 0);
    SetWindowPos(info->hDlg, nullptr, wa.left, wa.top, wa.right - wa.left, wa.bottom - wa.top, SWP_NOZORDER);
  }
  return TRUE;
}

void sh_input_dialog(HWND, UINT, WPARAM) {}  // no input panel here

BOOL sh_handle_setting_change(HWND, WPARAM, LPARAM, SHACTIVATEINFO*) { return TRUE; }

// The input panel is always down: the visible desktop is the work area.
BOOL sh_sip_info(UINT action, UINT, PVOID out, UINT) {
  if (action != SPI_GETSIPINFO || !out) return FALSE;
  auto* si = static_cast<SIPINFO*>(out);
  if (si->cbSize != sizeof(SIPINFO)) return FALSE;
  si->fdwFlags = SIPF_OFF;
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &si->rcVisibleDesktop, 0);
  si->rcSipRect = RECT{0, 0, 0, 0};
  return TRUE;
}

// ---- "coredll.dll", ordinal 2562: is the media share locked?
DWORD media_share_locked(DWORD what, DWORD) {
  const char* v = std::getenv("KIT_MEDIA_SHARE_LOCKED");
  return what == 82 && v && std::strcmp(v, "1") == 0 ? 1 : 0;
}

struct entry_t {
  const wchar_t* name;  // nullptr: by ordinal only
  WORD ordinal;
  FARPROC proc;
};

struct library_t {
  const wchar_t* name;
  std::vector<entry_t> entries;
  int refs = 0;
};

library_t libraries[] = {
    {L"aygshell.dll",
     {{L"SHInitExtraControls", 0, reinterpret_cast<FARPROC>(sh_init_extra_controls)},
      {L"SHInitDialog", 0, reinterpret_cast<FARPROC>(sh_init_dialog)},
      {L"SHInputDialog", 0, reinterpret_cast<FARPROC>(sh_input_dialog)},
      {L"SHSipInfo", 0, reinterpret_cast<FARPROC>(sh_sip_info)},
      {L"SHHandleWMSettingChange", 83, reinterpret_cast<FARPROC>(sh_handle_setting_change)}}},
    {L"coredll.dll", {{nullptr, 2562, reinterpret_cast<FARPROC>(media_share_locked)}}},
};

library_t* library_of(HMODULE m) {
  for (auto& l : libraries)
    if (m == static_cast<HMODULE>(&l)) return &l;
  return nullptr;
}

}  // namespace

std::vector<shell_execute_t> shell_executes() {
  std::lock_guard<std::mutex> g(shellLock);
  return executes;
}

void clear_shell_records() {
  std::lock_guard<std::mutex> g(shellLock);
  executes.clear();
}

}  // namespace kit::gui

using namespace kit::gui;

HMODULE LoadLibraryW(LPCWSTR name) {
  if (name && !IS_INTRESOURCE(name)) {
    // The name may carry a folder ("\Windows\aygshell.dll").
    LPCWSTR leaf = name;
    for (LPCWSTR p = name; *p; ++p)
      if (*p == L'\\' || *p == L'/') leaf = p + 1;
    std::lock_guard<std::mutex> g(shellLock);
    for (auto& l : libraries)
      if (_wcsicmp(leaf, l.name) == 0) {
        ++l.refs;
        return static_cast<HMODULE>(&l);
      }
  }
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

BOOL FreeLibrary(HMODULE m) {
  std::lock_guard<std::mutex> g(shellLock);
  library_t* l = library_of(m);
  if (!l || l->refs <= 0) return FALSE;
  --l->refs;
  return TRUE;
}

FARPROC GetProcAddressW(HMODULE m, LPCWSTR name) {
  library_t* l = library_of(m);
  if (l && name) {
    for (auto& e : l->entries) {
      if (IS_INTRESOURCE(name) ? e.ordinal == static_cast<WORD>(reinterpret_cast<uintptr_t>(name))
                               : (e.name && std::wcscmp(e.name, name) == 0))
        return e.proc;
    }
  }
  SetLastError(ERROR_PROC_NOT_FOUND);
  return nullptr;
}

BOOL ShellExecuteExW(LPSHELLEXECUTEINFOW info) {
  if (!info || info->cbSize != sizeof *info || !info->lpFile) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> g(shellLock);
  executes.push_back(shell_execute_t{wstr(info->lpVerb), wstr(info->lpFile), wstr(info->lpParameters)});
  info->hInstApp = reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(33));  // > 32: success
  info->hProcess = nullptr;
  return TRUE;
}
