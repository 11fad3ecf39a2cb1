/*
 * Implements reference counting and interface lookup for COM objects that may be aggregated, and
 * the factory that builds them from a template. The non-delegating methods work on the object's
 * own count, while GetInterface adds its reference through the pointer it hands out, which may
 * lead to an outer object's count. A new object starts at zero, so CreateInstance has to take a
 * reference before it queries one.
 */
#include "dshow/base/unknown.h"

LONG g_cActiveObjects = 0;
HINSTANCE g_hInst = nullptr;
LONG CClassFactory::m_cLocked = 0;

CBaseObject::CBaseObject(LPCWSTR name) : m_pName(name) { InterlockedIncrement(&g_cActiveObjects); }

CBaseObject::~CBaseObject() { InterlockedDecrement(&g_cActiveObjects); }

CUnknown::CUnknown(LPCWSTR name, LPUNKNOWN outer, HRESULT*)
    : CBaseObject(name),
      m_cRef(0),
      // Not aggregated: the owner is this object's own non-delegating side.
      m_pUnknown(outer ? outer : &m_inner) {
  m_inner.self = this;
}

HRESULT CUnknown::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (IsEqualIID(riid, IID_IUnknown)) {
    return GetInterface(&m_inner, ppv);
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

ULONG CUnknown::NonDelegatingAddRef() { return static_cast<ULONG>(InterlockedIncrement(&m_cRef)); }

ULONG CUnknown::NonDelegatingRelease() {
  LONG ref = InterlockedDecrement(&m_cRef);
  if (ref == 0) {
    // Guard against a release from inside the destructor re-entering.
    m_cRef = 1;
    // With the count at 1, an AddRef and Release pair made during destruction goes 1, 2, 1 and
    // does not reach zero again.
    delete this;
    return 0;
  }
  return static_cast<ULONG>(ref < 1 ? 1 : ref);
}

HRESULT GetInterface(LPUNKNOWN unk, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = unk;
  unk->AddRef();
  return S_OK;
}

CClassFactory::CClassFactory(const CFactoryTemplate* templ)
    : CBaseObject(L"Class Factory"), m_pTemplate(templ), m_cRef(0) {}

HRESULT CClassFactory::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
    *ppv = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  return E_NOINTERFACE;
}

ULONG CClassFactory::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&m_cRef)); }

ULONG CClassFactory::Release() {
  LONG ref = InterlockedDecrement(&m_cRef);
  if (ref == 0) {
    delete this;
    return 0;
  }
  return static_cast<ULONG>(ref);
}

HRESULT CClassFactory::CreateInstance(LPUNKNOWN outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // An aggregating outer object may ask only for IUnknown.
  if (outer && !IsEqualIID(riid, IID_IUnknown)) return E_NOINTERFACE;
  HRESULT hr = S_OK;
  CUnknown* obj = m_pTemplate->CreateInstance(outer, &hr);
  if (!obj) return FAILED(hr) ? hr : E_OUTOFMEMORY;
  if (FAILED(hr)) {
    // No reference has been taken yet, so the object is deleted directly.
    delete obj;
    return hr;
  }
  // The count goes from 0 to 1 here, to 2 if the query succeeds, and back to 1 for the caller.
  obj->NonDelegatingAddRef();
  hr = obj->NonDelegatingQueryInterface(riid, ppv);
  obj->NonDelegatingRelease();  // frees it when the interface was refused
  return hr;
}

HRESULT CClassFactory::LockServer(BOOL lock) {
  if (lock) InterlockedIncrement(&m_cLocked);
  else InterlockedDecrement(&m_cLocked);
  return S_OK;
}
