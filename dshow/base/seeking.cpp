/*
 * Answers seeking and position calls on a pin by handing them to whatever the pin is connected to
 * upstream. CPosPassThru looks the peer up anew for each forwarded call, so a changed connection
 * takes effect at once and no peer reference is held between calls. Two position getters first ask
 * the overridable GetMediaTime and go upstream only when it fails. Scripting calls take another
 * path: CMediaPosition gives them to CBaseDispatch, which loads a type description on first use
 * and keeps it until destruction.
 */
#include "dshow/base/seeking.h"

// The platform's library of the quartz interfaces; never present here.
KIT_GUID(LIBID_QuartzTypeLib, 0x56a868b0, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);

// Drops the one reference the cache holds. Callers of GetTypeInfo were given references of their
// own, so theirs stay valid after this.
CBaseDispatch::~CBaseDispatch() {
  if (m_pti) m_pti->Release();
}

HRESULT CBaseDispatch::GetTypeInfoCount(UINT* count) {
  if (!count) return E_POINTER;
  *count = 1;
  return S_OK;
}

HRESULT CBaseDispatch::GetTypeInfo(REFIID riid, UINT index, LCID lcid, ITypeInfo** info) {
  if (!info) return E_POINTER;
  *info = nullptr;
  // GetTypeInfoCount reports one description, so 0 is the only valid index. The out pointer is
  // already null here, and a caller that ignores the error sees no stale value.
  if (index != 0) return DISP_E_BADINDEX;
  // A successful load is kept in m_pti and later calls skip the library. A failed one leaves m_pti
  // null, so the next call tries again.
  if (!m_pti) {
    ITypeLib* lib = nullptr;
    HRESULT hr = LoadRegTypeLib(LIBID_QuartzTypeLib, 1, 0, lcid, &lib);
    if (FAILED(hr)) {
      // Second attempt, by file name, when the registered library cannot be loaded. If both fail,
      // the caller gets the error of this one.
      hr = LoadTypeLib(L"control.tlb", &lib);
      if (FAILED(hr)) return hr;
    }
    // The reference obtained here belongs to m_pti. The library pointer is released before the
    // result is tested, so the failure path does not leak it.
    hr = lib->GetTypeInfoOfGuid(riid, &m_pti);
    lib->Release();
    if (FAILED(hr)) return hr;
  }
  *info = m_pti;
  // This second reference is for the caller, who must release it; the cache keeps the first.
  m_pti->AddRef();
  return S_OK;
}

HRESULT CBaseDispatch::GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) {
  ITypeInfo* info = nullptr;
  HRESULT hr = GetTypeInfo(riid, 0, lcid, &info);
  if (FAILED(hr)) return hr;
  hr = info->GetIDsOfNames(names, count, ids);
  info->Release();
  return hr;
}

CMediaPosition::CMediaPosition(LPCWSTR name, LPUNKNOWN outer, HRESULT*) : CUnknown(name, outer) {}

HRESULT CMediaPosition::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  // IMediaPosition derives from IDispatch, so one pointer answers both requests. The cast picks
  // that base explicitly because the object has several interface bases.
  if (IsEqualIID(riid, IID_IMediaPosition) || IsEqualIID(riid, IID_IDispatch))
    return GetInterface(static_cast<IMediaPosition*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CMediaPosition::GetTypeInfoCount(UINT* count) { return m_basedisp.GetTypeInfoCount(count); }

HRESULT CMediaPosition::GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) {
  return m_basedisp.GetTypeInfo(IID_IMediaPosition, index, lcid, info);
}

HRESULT CMediaPosition::GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) {
  return m_basedisp.GetIDsOfNames(riid, names, count, lcid, ids);
}

HRESULT CMediaPosition::Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                               EXCEPINFO* excep, UINT* argErr) {
  // IDispatch reserves this argument, and it must be IID_NULL.
  if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNNAME;
  ITypeInfo* info = nullptr;
  HRESULT hr = GetTypeInfo(0, lcid, &info);
  if (FAILED(hr)) return hr;
  // The type description turns the dispatch id into a call on this object's IMediaPosition
  // methods, so overrides in a derived class such as CPosPassThru are the ones that run.
  hr = info->Invoke(static_cast<IMediaPosition*>(this), id, flags, params, result, excep, argErr);
  info->Release();
  return hr;
}

CPosPassThru::CPosPassThru(LPCWSTR name, LPUNKNOWN outer, HRESULT* phr, IPin* pin)
    : CMediaPosition(name, outer), m_pPin(pin) {
  // A constructor cannot return a failure, so a null pin is reported through phr and the creator
  // must check it before use. The pin is stored without a reference and has to outlive this
  // object.
  if (!pin && phr) *phr = E_POINTER;
}

HRESULT CPosPassThru::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (IsEqualIID(riid, IID_IMediaSeeking)) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
  return CMediaPosition::NonDelegatingQueryInterface(riid, ppv);
}

// Finds the position interface of the connected pin. On S_OK the caller owns a reference to the
// peer. No connection and no such interface both end as E_NOTIMPL, so callers cannot tell the two
// apart.
HRESULT CPosPassThru::GetPeer(IMediaPosition** peer) {
  *peer = nullptr;
  IPin* connected = nullptr;
  if (FAILED(m_pPin->ConnectedTo(&connected)) || !connected) return E_NOTIMPL;
  HRESULT hr = connected->QueryInterface(IID_IMediaPosition, reinterpret_cast<void**>(peer));
  // The peer carries its own reference from QueryInterface, so the pin reference can go whether or
  // not the query succeeded.
  connected->Release();
  return FAILED(hr) ? E_NOTIMPL : S_OK;
}

// Works as GetPeer does, with the same ownership and the same E_NOTIMPL, but for IMediaSeeking.
HRESULT CPosPassThru::GetPeerSeeking(IMediaSeeking** peer) {
  *peer = nullptr;
  IPin* connected = nullptr;
  if (FAILED(m_pPin->ConnectedTo(&connected)) || !connected) return E_NOTIMPL;
  HRESULT hr = connected->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(peer));
  connected->Release();
  return FAILED(hr) ? E_NOTIMPL : S_OK;
}

// Each pass-through: get the peer, call it, release it.
#define KIT_PASS_SEEKING(call)        \
  IMediaSeeking* peer = nullptr;      \
  HRESULT hr = GetPeerSeeking(&peer); \
  if (FAILED(hr)) return hr;          \
  hr = peer->call;                    \
  peer->Release();                    \
  return hr

// Declares peer and hr and ends in a return without its semicolon, so it must be the last
// statement of a body and can appear once per scope. KIT_PASS_SEEKING has the same shape.
#define KIT_PASS_POSITION(call)   \
  IMediaPosition* peer = nullptr; \
  HRESULT hr = GetPeer(&peer);    \
  if (FAILED(hr)) return hr;      \
  hr = peer->call;                \
  peer->Release();                \
  return hr

HRESULT CPosPassThru::GetCapabilities(DWORD* caps) { KIT_PASS_SEEKING(GetCapabilities(caps)); }
HRESULT CPosPassThru::CheckCapabilities(DWORD* caps) { KIT_PASS_SEEKING(CheckCapabilities(caps)); }
HRESULT CPosPassThru::IsFormatSupported(const GUID* f) { KIT_PASS_SEEKING(IsFormatSupported(f)); }
HRESULT CPosPassThru::QueryPreferredFormat(GUID* f) { KIT_PASS_SEEKING(QueryPreferredFormat(f)); }
HRESULT CPosPassThru::GetTimeFormat(GUID* f) { KIT_PASS_SEEKING(GetTimeFormat(f)); }
HRESULT CPosPassThru::IsUsingTimeFormat(const GUID* f) { KIT_PASS_SEEKING(IsUsingTimeFormat(f)); }
HRESULT CPosPassThru::SetTimeFormat(const GUID* f) { KIT_PASS_SEEKING(SetTimeFormat(f)); }
HRESULT CPosPassThru::GetDuration(LONGLONG* d) { KIT_PASS_SEEKING(GetDuration(d)); }
HRESULT CPosPassThru::GetStopPosition(LONGLONG* s) { KIT_PASS_SEEKING(GetStopPosition(s)); }
HRESULT CPosPassThru::GetCurrentPosition(LONGLONG* current) {
  if (!current) return E_POINTER;
  LONGLONG start, stop;
  // The base GetMediaTime returns E_FAIL, which leads to the peer. An override that succeeds
  // answers here without needing a connection; the stop value is fetched but not used.
  if (SUCCEEDED(GetMediaTime(&start, &stop))) {
    *current = start;
    return S_OK;
  }
  KIT_PASS_SEEKING(GetCurrentPosition(current));
}
HRESULT CPosPassThru::ConvertTimeFormat(LONGLONG* t, const GUID* tf, LONGLONG s, const GUID* sf) {
  KIT_PASS_SEEKING(ConvertTimeFormat(t, tf, s, sf));
}
HRESULT CPosPassThru::SetPositions(LONGLONG* c, DWORD cf, LONGLONG* s, DWORD sf) {
  KIT_PASS_SEEKING(SetPositions(c, cf, s, sf));
}
HRESULT CPosPassThru::GetPositions(LONGLONG* c, LONGLONG* s) { KIT_PASS_SEEKING(GetPositions(c, s)); }
HRESULT CPosPassThru::GetAvailable(LONGLONG* e, LONGLONG* l) { KIT_PASS_SEEKING(GetAvailable(e, l)); }
HRESULT CPosPassThru::SetRate(double r) {
  // Refused before the peer is looked up, so a zero rate gives E_INVALIDARG even on an unconnected
  // pin.
  if (r == 0.0) return E_INVALIDARG;
  KIT_PASS_SEEKING(SetRate(r));
}
HRESULT CPosPassThru::GetRate(double* r) { KIT_PASS_SEEKING(GetRate(r)); }
HRESULT CPosPassThru::GetPreroll(LONGLONG* p) { KIT_PASS_SEEKING(GetPreroll(p)); }

HRESULT CPosPassThru::get_Duration(REFTIME* t) { KIT_PASS_POSITION(get_Duration(t)); }
HRESULT CPosPassThru::put_CurrentPosition(REFTIME t) { KIT_PASS_POSITION(put_CurrentPosition(t)); }
HRESULT CPosPassThru::get_CurrentPosition(REFTIME* t) {
  if (!t) return E_POINTER;
  LONGLONG start, stop;
  // Media time counts 100-nanosecond units while REFTIME is in seconds: a start of 25,000,000
  // divided by UNITS (10,000,000) gives 2.5. Casting before the division keeps the fraction.
  if (SUCCEEDED(GetMediaTime(&start, &stop))) {
    *t = static_cast<double>(start) / UNITS;
    return S_OK;
  }
  KIT_PASS_POSITION(get_CurrentPosition(t));
}
HRESULT CPosPassThru::get_StopTime(REFTIME* t) { KIT_PASS_POSITION(get_StopTime(t)); }
HRESULT CPosPassThru::put_StopTime(REFTIME t) { KIT_PASS_POSITION(put_StopTime(t)); }
HRESULT CPosPassThru::get_PrerollTime(REFTIME* t) { KIT_PASS_POSITION(get_PrerollTime(t)); }
HRESULT CPosPassThru::put_PrerollTime(REFTIME t) { KIT_PASS_POSITION(put_PrerollTime(t)); }
HRESULT CPosPassThru::put_Rate(double r) {
  if (r == 0.0) return E_INVALIDARG;
  KIT_PASS_POSITION(put_Rate(r));
}
HRESULT CPosPassThru::get_Rate(double* r) { KIT_PASS_POSITION(get_Rate(r)); }
HRESULT CPosPassThru::CanSeekForward(LONG* c) { KIT_PASS_POSITION(CanSeekForward(c)); }
HRESULT CPosPassThru::CanSeekBackward(LONG* c) { KIT_PASS_POSITION(CanSeekBackward(c)); }
