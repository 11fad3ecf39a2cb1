/*
 * Writes or removes the registry entries that describe one filter under HKEY_CLASSES_ROOT. Old
 * keys are deleted first in both cases; registration then builds the class key, the server key,
 * the pins with their media types and finally the filter list entry. A key that cannot be created
 * ends the work with SELFREG_E_CLASS.
 */
#include "dshow/base/setup.h"

#include <dlfcn.h>

#include <string>

namespace {

// The registry takes the size in bytes including the terminator: "Both" is stored as 4 + 1 WCHARs.
// The value must not be null, so callers replace a missing name with an empty string.
LONG set_string(HKEY key, const WCHAR* name, const WCHAR* value) {
  size_t n = 0;
  while (value[n]) n++;
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                        static_cast<DWORD>((n + 1) * sizeof(WCHAR)));
}

LONG set_dword(HKEY key, const WCHAR* name, DWORD value) {
  return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

// Opens the key or creates it with its missing parents. The caller must close the result; null
// means failure.
HKEY create_key(const std::wstring& path) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return nullptr;
  return key;
}

std::wstring guid_text(const GUID* g) {
  // 32 hex digits, 4 dashes and 2 braces make 38 characters, plus the terminator. A null pointer
  // is written as GUID_NULL, which lets a pin leave its target filter unset.
  WCHAR text[39];
  StringFromGUID2(g ? *g : GUID_NULL, text, 39);
  return text;
}

// The path of the library that holds this code.
bool own_module_path(WCHAR* out, DWORD chars) {
  if (g_hInst && GetModuleFileNameW(static_cast<HMODULE>(g_hInst), out, chars) > 0) return true;
  Dl_info info{};
  // Without a usable module handle, the dynamic loader is asked which library contains the address
  // of a function defined here.
  if (!dladdr(reinterpret_cast<void*>(&AMovieSetupRegisterFilter), &info) || !info.dli_fname) return false;
  kit::to_wide(info.dli_fname, out, chars);
  return true;
}

}  // namespace

HRESULT AMovieSetupRegisterFilter(const AMOVIESETUP_FILTER* f, BOOL bRegister, const WCHAR* path) {
  if (!f || !f->clsID) return E_POINTER;
  std::wstring clsid = guid_text(f->clsID);
  std::wstring base = L"CLSID\\" + clsid;
  kit::registry_batch batch;  // the file is written once, and not at all when nothing changed
  // The results are ignored, so a key that does not exist yet is no error on a first registration
  // or a repeated removal.
  RegDeleteKeyW(HKEY_CLASSES_ROOT, base.c_str());
  RegDeleteKeyW(HKEY_CLASSES_ROOT, (L"Filter\\" + clsid).c_str());
  if (!bRegister) return S_OK;

  WCHAR module[1024];
  if (!path) {
    if (!own_module_path(module, 1024)) return SELFREG_E_CLASS;
    path = module;
  }
  HKEY key = create_key(base);
  if (!key) return SELFREG_E_CLASS;
  set_string(key, L"", f->strName ? f->strName : L"");
  set_dword(key, L"Merit", f->dwMerit);
  RegCloseKey(key);
  key = create_key(base + L"\\InprocServer32");
  if (!key) return SELFREG_E_CLASS;
  set_string(key, L"", path);
  set_string(key, L"ThreadingModel", L"Both");
  RegCloseKey(key);

  for (UINT i = 0; i < f->nPins; i++) {
    const AMOVIESETUP_PIN& pin = f->lpPin[i];
    std::wstring pinKey = base + L"\\Pins\\" + (pin.strName ? pin.strName : L"");
    key = create_key(pinKey);
    if (!key) return SELFREG_E_CLASS;
    // A BOOL may hold any nonzero value; the stored flag is exactly 0 or 1.
    set_dword(key, L"Direction", pin.bOutput ? 1 : 0);
    set_dword(key, L"IsRendered", pin.bRendered ? 1 : 0);
    set_dword(key, L"AllowedZero", pin.bZero ? 1 : 0);
    set_dword(key, L"AllowedMany", pin.bMany ? 1 : 0);
    // The temporary string lives until the end of the full statement, so its c_str() stays valid
    // during the call.
    set_string(key, L"ConnectsToFilter", guid_text(pin.clsConnectsToFilter).c_str());
    set_string(key, L"ConnectsToPin", pin.strConnectsToPin ? pin.strConnectsToPin : L"");
    RegCloseKey(key);
    for (UINT t = 0; t < pin.nMediaTypes; t++) {
      const AMOVIESETUP_MEDIATYPE& mt = pin.lpMediaType[t];
      // The key path itself is the record and holds no values. Two entries with the same major and
      // minor type share one key.
      key = create_key(pinKey + L"\\Types\\" + guid_text(mt.clsMajorType) + L"\\" + guid_text(mt.clsMinorType));
      if (!key) return SELFREG_E_CLASS;
      RegCloseKey(key);
    }
  }
  // Written last, so the filter is listed only after its class, server and pin keys were created.
  key = create_key(L"Filter\\" + clsid);
  if (!key) return SELFREG_E_CLASS;
  set_string(key, L"", f->strName ? f->strName : L"");
  RegCloseKey(key);
  return S_OK;
}
