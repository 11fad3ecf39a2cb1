// The class-object exports of a filter file, over its g_Templates table.
#include "dshow/base/setup.h"

// Finds the template whose class id matches and hands out a new class factory for it. Unknown
// classes give CLASS_E_CLASSNOTAVAILABLE, with *ppv already null.
KIT_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IClassFactory)) return E_NOINTERFACE;
  for (int i = 0; i < g_cTemplates; i++) {
    if (!g_Templates[i].IsClassID(clsid)) continue;
    auto* factory = new CClassFactory(&g_Templates[i]);
    // This temporary reference spans the query, so afterwards only the caller's reference is left,
    // or none if the query failed.
    factory->AddRef();
    HRESULT hr = factory->QueryInterface(riid, ppv);
    factory->Release();
    return hr;
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

KIT_EXPORT HRESULT DllCanUnloadNow() {
  // Class factories count as objects too.
  return (CClassFactory::IsLocked() || CBaseObject::ObjectsActive() > 0) ? S_FALSE : S_OK;
}

BOOL DllEntryPoint(HINSTANCE instance, ULONG reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    // Set before the templates' init routines run, so that they can already use it.
    g_hInst = instance;
    for (int i = 0; i < g_cTemplates; i++)
      if (g_Templates[i].m_lpfnInit) g_Templates[i].m_lpfnInit(TRUE, g_Templates[i].m_ClsID);
  } else if (reason == DLL_PROCESS_DETACH) {
    for (int i = 0; i < g_cTemplates; i++)
      if (g_Templates[i].m_lpfnInit) g_Templates[i].m_lpfnInit(FALSE, g_Templates[i].m_ClsID);
  }
  return TRUE;
}

// Registers or unregisters every template. A failure does not stop the loop; the first one is
// remembered and returned at the end.
HRESULT AMovieDllRegisterServer2(BOOL bRegister) {
  HRESULT result = S_OK;
  for (int i = 0; i < g_cTemplates; i++) {
    const CFactoryTemplate& t = g_Templates[i];
    HRESULT hr;
    if (t.m_pAMovieSetup_Filter) {
      hr = AMovieSetupRegisterFilter(t.m_pAMovieSetup_Filter, bRegister);
    } else {
      // A plain COM class: only its server keys.
      AMOVIESETUP_FILTER plain{t.m_ClsID, t.m_Name, 0, 0, nullptr};
      hr = AMovieSetupRegisterFilter(&plain, bRegister);
      if (SUCCEEDED(hr) && bRegister) {
        WCHAR text[48] = L"Filter\\";
        // The prefix takes 7 characters and the GUID text 38 plus its terminator, so 46 of the 48
        // are used.
        StringFromGUID2(*t.m_ClsID, text + 7, 39);
        RegDeleteKeyW(HKEY_CLASSES_ROOT, text);
      }
    }
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
  }
  return result;
}

HRESULT AMovieDllRegisterServer() { return AMovieDllRegisterServer2(TRUE); }
HRESULT AMovieDllUnregisterServer() { return AMovieDllRegisterServer2(FALSE); }
