// CUnknown (reference counting, aggregation, the module's object count) and
// the class factory over a module's table of templates.
#pragma once

#include "dshow/strmif.h"

struct INonDelegatingUnknown {
  virtual HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) = 0;
  virtual ULONG NonDelegatingAddRef() = 0;
  virtual ULONG NonDelegatingRelease() = 0;
};
typedef INonDelegatingUnknown* PNDUNKNOWN;

// Objects of this module alive now (DllCanUnloadNow answers from it).
extern LONG g_cActiveObjects;
// The module's instance handle, set by DllEntryPoint (null when linked
// into a program).
extern HINSTANCE g_hInst;

class CBaseObject {
 public:
  explicit CBaseObject(LPCWSTR name);
  virtual ~CBaseObject();
  CBaseObject(const CBaseObject&) = delete;
  CBaseObject& operator=(const CBaseObject&) = delete;
  static LONG ObjectsActive() { return g_cActiveObjects; }

 protected:
  LPCWSTR m_pName;
};

class CUnknown : public INonDelegatingUnknown, public CBaseObject {
 public:
  CUnknown(LPCWSTR name, LPUNKNOWN outer, HRESULT* phr = nullptr);
  CUnknown(const CUnknown&) = delete;
  CUnknown& operator=(const CUnknown&) = delete;
  // The IUnknown that callers see: the outer object when aggregated.
  LPUNKNOWN GetOwner() const { return m_pUnknown; }
  // This object's own IUnknown (what an aggregating object holds): its
  // calls go to the non-delegating members.
  LPUNKNOWN NonDelegatingUnknown() { return &m_inner; }
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  ULONG NonDelegatingAddRef() override;
  ULONG NonDelegatingRelease() override;

 protected:
  volatile LONG m_cRef;

 private:
  struct Inner : IUnknown {
    CUnknown* self;
    HRESULT QueryInterface(REFIID riid, void** ppv) override { return self->NonDelegatingQueryInterface(riid, ppv); }
    ULONG AddRef() override { return self->NonDelegatingAddRef(); }
    ULONG Release() override { return self->NonDelegatingRelease(); }
  };
  Inner m_inner;
  const LPUNKNOWN m_pUnknown;
};

// IUnknown of a small object that is never aggregated and answers for one
// interface `Itf` besides IUnknown (the enumerators): its own count, deleted
// at the last Release.
template <class Itf>
class CSingleInterface : public Itf {
 public:
  explicit CSingleInterface(REFIID iid) : m_iid(iid) {}
  virtual ~CSingleInterface() = default;
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, m_iid) || IsEqualIID(riid, IID_IUnknown)) {
      *ppv = static_cast<Itf*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&m_cRef)); }
  ULONG Release() override {
    LONG ref = InterlockedDecrement(&m_cRef);
    if (ref == 0) delete this;
    return static_cast<ULONG>(ref);
  }

 private:
  REFIID m_iid;
  volatile LONG m_cRef = 1;
};

// Hands out `unk` (already the right interface pointer) with a reference.
HRESULT GetInterface(LPUNKNOWN unk, void** ppv);

// IUnknown members of a class derived from CUnknown, delegating to the owner.
#define DECLARE_IUNKNOWN                                                                                     \
  HRESULT QueryInterface(REFIID riid, void** ppv) override { return GetOwner()->QueryInterface(riid, ppv); } \
  ULONG AddRef() override { return GetOwner()->AddRef(); }                                                   \
  ULONG Release() override { return GetOwner()->Release(); }

// ---- Class factory
typedef CUnknown* (*LPFNNewCOMObject)(LPUNKNOWN outer, HRESULT* phr);
typedef void (*LPFNInitRoutine)(BOOL loading, const CLSID* clsid);
struct AMOVIESETUP_FILTER;

class CFactoryTemplate {
 public:
  const WCHAR* m_Name;
  const CLSID* m_ClsID;
  LPFNNewCOMObject m_lpfnNew;
  LPFNInitRoutine m_lpfnInit;
  const AMOVIESETUP_FILTER* m_pAMovieSetup_Filter;

  BOOL IsClassID(REFCLSID clsid) const { return IsEqualCLSID(*m_ClsID, clsid); }
  CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr) const { return m_lpfnNew(outer, phr); }
};

// Every filter file defines its table.
extern CFactoryTemplate g_Templates[];
extern int g_cTemplates;

class CClassFactory : public IClassFactory, public CBaseObject {
 public:
  explicit CClassFactory(const CFactoryTemplate* templ);
  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT CreateInstance(LPUNKNOWN outer, REFIID riid, void** ppv) override;
  HRESULT LockServer(BOOL lock) override;
  static BOOL IsLocked() { return m_cLocked > 0; }

 private:
  const CFactoryTemplate* const m_pTemplate;
  volatile LONG m_cRef;
  static LONG m_cLocked;
};
