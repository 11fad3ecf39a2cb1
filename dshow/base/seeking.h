// Dispatch through a type library (which this platform never has, so it
// fails as such calls fail there), IMediaPosition on top of it, and
// CPosPassThru: seeking calls passed to the upstream peer of a pin.
#pragma once

#include "dshow/base/unknown.h"

class CBaseDispatch {
 public:
  CBaseDispatch() = default;
  ~CBaseDispatch();
  CBaseDispatch(const CBaseDispatch&) = delete;
  CBaseDispatch& operator=(const CBaseDispatch&) = delete;
  HRESULT GetTypeInfoCount(UINT* count);
  HRESULT GetTypeInfo(REFIID riid, UINT index, LCID lcid, ITypeInfo** info);
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids);

 private:
  ITypeInfo* m_pti = nullptr;
};

class CMediaPosition : public IMediaPosition, public CUnknown {
 public:
  CMediaPosition(LPCWSTR name, LPUNKNOWN outer, HRESULT* phr = nullptr);
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  HRESULT GetTypeInfoCount(UINT* count) override;
  HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
  HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
                 UINT* argErr) override;

 protected:
  CBaseDispatch m_basedisp;
};

class CPosPassThru : public IMediaSeeking, public CMediaPosition {
 public:
  CPosPassThru(LPCWSTR name, LPUNKNOWN outer, HRESULT* phr, IPin* pin);
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IMediaSeeking, each passed to the peer of the pin.
  KIT_IMEDIASEEKING_OVERRIDES;

  // IMediaPosition, likewise.
  HRESULT get_Duration(REFTIME* length) override;
  HRESULT put_CurrentPosition(REFTIME time) override;
  HRESULT get_CurrentPosition(REFTIME* time) override;
  HRESULT get_StopTime(REFTIME* time) override;
  HRESULT put_StopTime(REFTIME time) override;
  HRESULT get_PrerollTime(REFTIME* time) override;
  HRESULT put_PrerollTime(REFTIME time) override;
  HRESULT put_Rate(double rate) override;
  HRESULT get_Rate(double* rate) override;
  HRESULT CanSeekForward(LONG* can) override;
  HRESULT CanSeekBackward(LONG* can) override;

  // The position in media time that the pin last passed, when known
  // (a renderer overrides it); E_FAIL means ask the peer.
  virtual HRESULT GetMediaTime(LONGLONG*, LONGLONG*) { return E_FAIL; }

 protected:
  HRESULT GetPeer(IMediaPosition** peer);
  HRESULT GetPeerSeeking(IMediaSeeking** peer);
  IPin* m_pPin;
};
