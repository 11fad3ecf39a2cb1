// The demultiplexer's seeking object: IMediaSeeking and IAMExtendedSeeking
// (with IDispatch) for the filter, aggregated into it, in media time only;
// positions and rate go to CBaseDemuxFilter.
#pragma once

#include "platform/dshow/streams.h"

class CBaseDemuxFilter;

class CDemuxSeeking : public CUnknown, public IMediaSeeking, public IAMExtendedSeeking {
 public:
  CDemuxSeeking(CBaseDemuxFilter* filter, LPUNKNOWN outer, HRESULT* phr);
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IMediaSeeking
  KIT_IMEDIASEEKING_OVERRIDES;

  // IDispatch, through the type library "control.tlb" (absent here).
  HRESULT GetTypeInfoCount(UINT* count) override;
  HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
  HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* excep, UINT* argErr) override;
  // IAMExtendedSeeking
  HRESULT get_ExSeekCapabilities(LONG* caps) override;
  HRESULT get_MarkerCount(LONG* count) override;
  HRESULT get_CurrentMarker(LONG* marker) override;
  HRESULT GetMarkerTime(LONG marker, double* seconds) override;
  HRESULT GetMarkerName(LONG marker, BSTR* name) override;
  HRESULT put_PlaybackSpeed(double speed) override;
  HRESULT get_PlaybackSpeed(double* speed) override;

  // Back to rate 1.0 when the filter stops (its reading thread has ended).
  void ResetRate();

 private:
  double m_rate = 1.0;
  REFERENCE_TIME m_stop = 0x7FFFFFFFFFFFFFFFLL;
  REFERENCE_TIME m_current = 0;
  REFERENCE_TIME m_duration = 0;
  CBaseDemuxFilter* m_pFilter;
  GUID m_timeFormat = TIME_FORMAT_MEDIA_TIME;
  CBaseDispatch m_dispatch;
};
