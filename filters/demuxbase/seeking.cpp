#include "filters/demuxbase/seeking.h"

namespace {
const REFERENCE_TIME MAX_TIME = 0x7FFFFFFFFFFFFFFFLL;
const DWORD SEEKING_CAPS = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards | AM_SEEKING_CanSeekBackwards |
                           AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetDuration;  // 55
}  // namespace

CDemuxSeeking::CDemuxSeeking(IDemuxSeekTarget* filter, LPUNKNOWN outer, HRESULT*)
    : CUnknown(nullptr, outer), m_pFilter(filter) {
  LONGLONG duration = 0;
  if (SUCCEEDED(m_pFilter->GetDuration(&duration, &m_timeFormat))) m_duration = duration;
  if (m_duration != 0) m_stop = m_duration;
}

HRESULT CDemuxSeeking::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (IsEqualIID(riid, IID_IMediaSeeking)) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
  if (IsEqualIID(riid, IID_IAMExtendedSeeking) || IsEqualIID(riid, IID_IDispatch))
    return GetInterface(static_cast<IAMExtendedSeeking*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CDemuxSeeking::GetCapabilities(DWORD* caps) {
  if (!caps) return E_POINTER;
  *caps = m_pFilter->IsSeekable() ? SEEKING_CAPS : 0;
  return S_OK;
}

HRESULT CDemuxSeeking::CheckCapabilities(DWORD* caps) {
  if (!caps) return E_POINTER;
  DWORD have = 0;
  GetCapabilities(&have);
  return (*caps & ~have) ? S_FALSE : S_OK;
}

HRESULT CDemuxSeeking::IsFormatSupported(const GUID* format) {
  if (!format) format = &m_timeFormat;
  if (!m_pFilter->IsSeekable() || m_pFilter->IsFormatSupported(format) != 0) return S_FALSE;
  return S_OK;
}

HRESULT CDemuxSeeking::QueryPreferredFormat(GUID* format) {
  if (!format) return E_POINTER;
  *format = m_pFilter->IsSeekable() ? TIME_FORMAT_MEDIA_TIME : GUID_NULL;
  return S_OK;
}

HRESULT CDemuxSeeking::GetTimeFormat(GUID* format) {
  if (!format) return E_POINTER;
  *format = m_timeFormat;
  return S_OK;
}

HRESULT CDemuxSeeking::IsUsingTimeFormat(const GUID* format) {
  if (!format) return S_OK;
  return IsEqualGUID(*format, m_timeFormat) ? S_OK : S_FALSE;
}

HRESULT CDemuxSeeking::SetTimeFormat(const GUID* format) {
  if (!format) format = &m_timeFormat;
  if (IsFormatSupported(format) != S_OK) return IsEqualGUID(*format, TIME_FORMAT_NONE) ? S_OK : E_NOTIMPL;
  if (IsEqualGUID(*format, m_timeFormat)) return S_OK;
  // The only supported format is the one in use.
  m_timeFormat = *format;
  return m_pFilter->SetTimeFormat(format);
}

HRESULT CDemuxSeeking::GetDuration(LONGLONG* duration) {
  if (!duration) return E_POINTER;
  if (m_duration == 0 || m_pFilter->DurationMayChange()) {
    LONGLONG d = 0;
    if (SUCCEEDED(m_pFilter->GetDuration(&d, &m_timeFormat))) m_duration = d;
  }
  *duration = m_duration;
  return S_OK;
}

HRESULT CDemuxSeeking::GetStopPosition(LONGLONG* stop) {
  if (!stop) return E_POINTER;
  *stop = m_pFilter->IsSeekable() ? m_stop : MAX_TIME;
  return S_OK;
}

HRESULT CDemuxSeeking::GetCurrentPosition(LONGLONG* current) {
  return current ? m_pFilter->GetCurrentPosition(current, &m_timeFormat) : E_POINTER;
}

HRESULT CDemuxSeeking::ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                                         const GUID* sourceFormat) {
  if (!target) return E_POINTER;
  if (!m_pFilter->IsSeekable()) return S_FALSE;
  if (!targetFormat) targetFormat = &m_timeFormat;
  if (!sourceFormat) sourceFormat = &m_timeFormat;
  if (m_pFilter->IsFormatSupported(targetFormat) != 0 || m_pFilter->IsFormatSupported(sourceFormat) != 0) return E_FAIL;
  *target = source;
  return S_OK;
}

HRESULT CDemuxSeeking::SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) {
  if (!m_pFilter->IsSeekable()) return E_NOTIMPL;
  LONGLONG start, end;
  switch (currentFlags & AM_SEEKING_PositioningBitsMask) {
    case AM_SEEKING_NoPositioning: start = m_current; break;
    case AM_SEEKING_AbsolutePositioning:
      if (!current) return E_POINTER;
      start = *current;
      break;
    default: return E_NOTIMPL;
  }
  switch (stopFlags & AM_SEEKING_PositioningBitsMask) {
    case AM_SEEKING_NoPositioning: end = m_stop; break;
    case AM_SEEKING_AbsolutePositioning:
      if (!stop) return E_POINTER;
      end = *stop;
      break;
    default: return E_NOTIMPL;
  }
  if ((currentFlags & AM_SEEKING_ReturnTime) && current)
    ConvertTimeFormat(current, nullptr, start, &TIME_FORMAT_MEDIA_TIME);
  if ((stopFlags & AM_SEEKING_ReturnTime) && stop) ConvertTimeFormat(stop, nullptr, end, &TIME_FORMAT_MEDIA_TIME);
  return m_pFilter->Seek(start, end);
}

HRESULT CDemuxSeeking::GetPositions(LONGLONG* current, LONGLONG* stop) {
  if (!current || !stop) return E_POINTER;
  *current = 0;
  if (m_pFilter->IsSeekable()) GetDuration(stop);
  else *stop = MAX_TIME;
  return S_OK;
}

HRESULT CDemuxSeeking::GetAvailable(LONGLONG* earliest, LONGLONG* latest) {
  if (earliest) *earliest = m_current;
  if (latest) *latest = m_stop;
  return S_OK;
}

HRESULT CDemuxSeeking::SetRate(double rate) {
  m_rate = rate;
  return m_pFilter->SetRate(rate);
}

HRESULT CDemuxSeeking::GetRate(double* rate) {
  if (!rate) return E_POINTER;
  *rate = m_rate;
  return S_OK;
}

HRESULT CDemuxSeeking::GetPreroll(LONGLONG* preroll) {
  if (!preroll) return E_POINTER;
  *preroll = 0;
  return S_OK;
}

void CDemuxSeeking::ResetRate() {
  m_rate = 1.0;
  m_pFilter->ResetRate();
}

// ---- Dispatch

HRESULT CDemuxSeeking::GetTypeInfoCount(UINT* count) { return m_dispatch.GetTypeInfoCount(count); }

HRESULT CDemuxSeeking::GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) {
  return m_dispatch.GetTypeInfo(IID_IMediaSeeking, index, lcid, info);
}

HRESULT CDemuxSeeking::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) {
  return m_dispatch.GetIDsOfNames(IID_IMediaSeeking, names, count, lcid, ids);
}

HRESULT CDemuxSeeking::Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                              EXCEPINFO* excep, UINT* argErr) {
  if (!IsEqualGUID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
  ITypeInfo* info = nullptr;
  HRESULT hr = GetTypeInfo(0, lcid, &info);
  if (FAILED(hr)) return hr;
  hr = info->Invoke(static_cast<IMediaSeeking*>(this), id, flags, params, result, excep, argErr);
  info->Release();
  return hr;
}

HRESULT CDemuxSeeking::get_ExSeekCapabilities(LONG* caps) {
  if (!caps) return E_POINTER;
  *caps = m_pFilter->IsSeekable() ? AM_EXSEEK_CANSEEK : 0;
  return S_OK;
}

HRESULT CDemuxSeeking::get_MarkerCount(LONG*) { return E_NOTIMPL; }
HRESULT CDemuxSeeking::get_CurrentMarker(LONG*) { return E_NOTIMPL; }
HRESULT CDemuxSeeking::GetMarkerTime(LONG, double*) { return E_NOTIMPL; }
HRESULT CDemuxSeeking::GetMarkerName(LONG, BSTR*) { return E_NOTIMPL; }
HRESULT CDemuxSeeking::put_PlaybackSpeed(double speed) { return SetRate(speed); }
HRESULT CDemuxSeeking::get_PlaybackSpeed(double* speed) { return GetRate(speed); }
