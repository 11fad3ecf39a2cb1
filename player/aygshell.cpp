// The shell extension library, loaded once for the dialogs; without it (or
// any of its five entry points) they run without full-screen and input-panel
// handling.
#include "player/kestova.h"

AygShellFunctions g_AygShell;

bool LoadAygShell() {
  HMODULE module = LoadLibraryW(L"aygshell.dll");
  if (!module) return false;
  AygShellFunctions f;
  f.module = module;
  f.SHInitExtraControls = reinterpret_cast<SHInitExtraControls_t>(GetProcAddressW(module, L"SHInitExtraControls"));
  f.SHInitDialog = reinterpret_cast<SHInitDialog_t>(GetProcAddressW(module, L"SHInitDialog"));
  f.SHInputDialog = reinterpret_cast<SHInputDialog_t>(GetProcAddressW(module, L"SHInputDialog"));
  f.SHSipInfo = reinterpret_cast<SHSipInfo_t>(GetProcAddressW(module, L"SHSipInfo"));
  f.SHHandleWMSettingChange =
      reinterpret_cast<SHHandleWMSettingChange_t>(GetProcAddressW(module, MAKEINTRESOURCEW(83)));
  if (!f.SHInitExtraControls || !f.SHInitDialog || !f.SHInputDialog || !f.SHSipInfo || !f.SHHandleWMSettingChange) {
    FreeLibrary(module);
    return false;
  }
  g_AygShell = f;
  g_AygShell.SHInitExtraControls();
  return true;
}

void FreeAygShell() {
  if (g_AygShell.module) FreeLibrary(g_AygShell.module);
  g_AygShell = AygShellFunctions{};
}

bool IsAygShellLoaded() { return g_AygShell.module != nullptr; }
