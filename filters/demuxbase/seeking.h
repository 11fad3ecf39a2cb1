// The demultiplexer's seeking object: IMediaSeeking and IAMExtendedSeeking
// (with IDispatch) for the filter, aggregated into it, in media time only;
// positions and rate go to the filter (IDemuxSeekTarget).
#pragma once

#include "dshow/streams.h"

// What the seeking object asks of its filter: the framework's filter base
// and the pass-through variant's.
struct IDemuxSeekTarget {
  virtual HRESULT Seek(REFERENCE_TIME start, REFERENCE_TIME stop) = 0;
  virtual HRESULT SetRate(double rate) = 0;
  virtual HRESULT GetDuration(LONGLONG* duration, const GUID* format) = 0;
  virtual BOOL IsSeekable() = 0;
  virtual int IsFormatSupported(const GUID* format) = 0;
  virtual HRESULT SetTimeFormat(const GUID* format) = 0;
  // Rate 1 again, with the reading thread stopped.
  virtual void ResetRate() = 0;
  // TRUE where the duration can change after connection (the seeking
  // object then asks each time instead of keeping the first answer).
  virtual BOOL DurationMayChange() { return FALSE; }
  // E_NOTIMPL where the filter keeps no current position.
  virtual HRESULT GetCurrentPosition(LONGLONG*, const GUID*) { return E_NOTIMPL; }

 protected:
  ~IDemuxSeekTarget() = default;
};

class CDemuxSeeking : public CUnknown, public IMediaSeeking, public IAMExtendedSeeking {
 public:
  CDemuxSeeking(IDemuxSeekTarget* filter, LPUNKNOWN outer, HRESULT* phr);
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IMediaSeeking
  KIT_IMEDIASEEKING_OVERRIDES;

  // IDispatch, through the type library "control.tlb" (absent here).
  HRESULT GetTypeInfoCount(UINT* count) override;
  HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
  HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
                 UINT* argErr) override;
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
  IDemuxSeekTarget* m_pFilter;
  GUID m_timeFormat = TIME_FORMAT_MEDIA_TIME;
  CBaseDispatch m_dispatch;
};
