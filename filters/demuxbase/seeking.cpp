/*
 * Answers IMediaSeeking and IAMExtendedSeeking calls, leaving the seeking itself to an
 * IDemuxSeekTarget. A SeekingPolicy decides how calls are answered, above all through
 * ownPositions: Positions then reads start, stop and rate from this object, and otherwise from the
 * target. SetPositions works out the new range in NewPositions and hands it to the target. A pin
 * must win ClaimSeeking before it changes positions, rate or format; one that does not hold the
 * role gets S_OK for positions and rate, and nothing moves. The IDispatch calls need a type
 * library, either the module's own or the one m_dispatch looks for.
 */
#include "filters/demuxbase/seeking.h"

#include <algorithm>

namespace {
// Reported as the stop position while Refused() holds.
const REFERENCE_TIME MAX_TIME = 0x7FFFFFFFFFFFFFFFLL;
}  // namespace

// With own positions the target is asked for its duration right here, so it must be able to answer
// GetDuration before this object is built.
CSeekingObject::CSeekingObject(const SeekingPolicy& policy, IDemuxSeekTarget* target, LPUNKNOWN outer, IPin* pin)
    : CUnknown(nullptr, outer), m_policy(policy), m_target(target), m_pin(pin) {
  if (!m_policy.ownPositions) return;
  LONGLONG duration = 0;
  if (SUCCEEDED(m_target->GetDuration(&duration, &m_timeFormat))) m_duration = duration;
  // Zero stands for a duration not known yet: the stop keeps its initial value, and GetDuration
  // asks the target again.
  if (m_duration != 0) m_stop = m_duration;
}

HRESULT CSeekingObject::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (IsEqualIID(riid, IID_IMediaSeeking)) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
  // IAMExtendedSeeking derives from IDispatch, so one pointer serves both requests.
  if (IsEqualIID(riid, IID_IAMExtendedSeeking) || IsEqualIID(riid, IID_IDispatch))
    return GetInterface(static_cast<IAMExtendedSeeking*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// With the target's positions the pointers are handed on as they are. The target must accept nulls
// among them, since GetStopPosition, NewPositions and GetRate ask for only some of the values.
void CSeekingObject::Positions(REFERENCE_TIME* start, REFERENCE_TIME* stop, double* rate) {
  if (!m_policy.ownPositions) return m_target->GetPositions(start, stop, rate);
  if (start) *start = m_current;
  if (stop) *stop = m_stop;
  if (rate) *rate = m_rate;
}

HRESULT CSeekingObject::GetCapabilities(DWORD* caps) {
  if (!caps) return E_POINTER;
  *caps = m_target->IsSeekable() ? m_policy.caps : m_policy.capsUnseekable;
  return S_OK;
}

HRESULT CSeekingObject::CheckCapabilities(DWORD* caps) {
  if (!caps) return E_POINTER;
  DWORD have = 0;
  GetCapabilities(&have);
  // One missing bit is enough for S_FALSE: asking for 0x3 when 0x1 is there leaves 0x2. The
  // caller's value is not narrowed to what is available.
  return (*caps & ~have) ? S_FALSE : S_OK;
}

HRESULT CSeekingObject::IsFormatSupported(const GUID* format) {
  if (!format) {
    if (!m_policy.ownPositions) return m_policy.otherFormat;
    format = &m_timeFormat;
  }
  // Only a plain 0 from the target counts as support; a success code such as S_FALSE does not.
  if (Refused() || m_target->IsFormatSupported(format) != 0) return m_policy.otherFormat;
  return S_OK;
}

HRESULT CSeekingObject::QueryPreferredFormat(GUID* format) {
  if (!format) return E_POINTER;
  *format = Refused() ? GUID_NULL : TIME_FORMAT_MEDIA_TIME;
  return S_OK;
}

HRESULT CSeekingObject::GetTimeFormat(GUID* format) {
  if (!format) return E_POINTER;
  *format = m_timeFormat;
  return S_OK;
}

HRESULT CSeekingObject::IsUsingTimeFormat(const GUID* format) {
  if (!format) return m_policy.ownPositions ? S_OK : S_FALSE;
  return IsEqualGUID(*format, m_timeFormat) ? S_OK : S_FALSE;
}

// Media time claims the seeking role, no format gives it up.
HRESULT CSeekingObject::SetTimeFormat(const GUID* format) {
  if (!format) {
    if (!m_policy.ownPositions) return E_POINTER;
    format = &m_timeFormat;
  }
  // While Refused() holds, each format ends up here, so the role can be given up but not claimed.
  // This relies on the policy's otherFormat not being S_OK.
  if (IsFormatSupported(format) != S_OK) {
    if (!IsEqualGUID(*format, TIME_FORMAT_NONE)) return E_NOTIMPL;
    m_target->ReleaseSeeking(m_pin);
    return S_OK;
  }
  // The claim comes before the comparison, so setting the format already in use still takes the
  // seeking role for this pin.
  if (!m_target->ClaimSeeking(m_pin)) return E_NOTIMPL;
  if (IsEqualGUID(*format, m_timeFormat)) return S_OK;
  // The only supported format is the one in use.
  m_timeFormat = *format;
  return m_target->SetTimeFormat(format);
}

HRESULT CSeekingObject::GetDuration(LONGLONG* duration) {
  if (!duration) return E_POINTER;
  // A known duration is kept unless the target says it may change. When the query fails, the last
  // value stands and the call still succeeds, so callers can see 0.
  if (m_duration == 0 || m_target->DurationMayChange()) {
    LONGLONG d = 0;
    if (SUCCEEDED(m_target->GetDuration(&d, &m_timeFormat))) m_duration = d;
  }
  *duration = m_duration;
  return S_OK;
}

HRESULT CSeekingObject::GetStopPosition(LONGLONG* stop) {
  if (!stop) return E_POINTER;
  if (Refused()) {
    *stop = MAX_TIME;
    return S_OK;
  }
  LONGLONG duration = 0;
  if (m_policy.stopClamp != SeekingPolicy::kStopAsStored) GetDuration(&duration);
  Positions(nullptr, stop, nullptr);
  // The two clamps differ only while the duration is unknown. With a stored stop of 900 and a
  // duration of 0, kStopToDuration gives 0 and kStopToKnownDuration keeps 900; with a duration of
  // 600 both give 600.
  if (m_policy.stopClamp == SeekingPolicy::kStopToDuration ||
      (m_policy.stopClamp == SeekingPolicy::kStopToKnownDuration && duration > 0))
    *stop = std::min(*stop, duration);
  return S_OK;
}

HRESULT CSeekingObject::GetCurrentPosition(LONGLONG* current) {
  if (!current && m_policy.ownPositions) return E_POINTER;
  return m_target->GetCurrentPosition(current, &m_timeFormat);
}

// No arithmetic is done: once both formats are supported the value is copied unchanged. A null
// format means the one in use.
HRESULT CSeekingObject::ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                                          const GUID* sourceFormat) {
  if (!target && m_policy.ownPositions) return E_POINTER;
  if (Refused()) return S_FALSE;
  if (!targetFormat) targetFormat = &m_timeFormat;
  if (!sourceFormat) sourceFormat = &m_timeFormat;
  if (m_target->IsFormatSupported(targetFormat) != 0 || m_target->IsFormatSupported(sourceFormat) != 0)
    return m_policy.convertOtherFormat;
  // With the target's positions a null target is noticed only here, so a refusal or an unsupported
  // format is reported first.
  if (!target) return E_POINTER;
  *target = source;
  return S_OK;
}

// With the target's positions: absolute (1) and incremental (3) current
// positions are the value, relative (2) adds it to the start; a stop is
// absolute, relative to the old stop or incremental from the new current.
// With the object's own: absolute positions only.
HRESULT CSeekingObject::NewPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags,
                                     REFERENCE_TIME* start, REFERENCE_TIME* end) {
  // The mask drops modifiers such as AM_SEEKING_ReturnTime and leaves the kind of move, 0 to 3,
  // where 0 means this end stays. Flags of 9 (absolute, return time) become 1.
  const DWORD cbits = currentFlags & AM_SEEKING_PositioningBitsMask;
  const DWORD sbits = stopFlags & AM_SEEKING_PositioningBitsMask;
  REFERENCE_TIME oldStart, oldStop;
  Positions(&oldStart, &oldStop, nullptr);
  if (m_policy.ownPositions) {
    if (cbits > AM_SEEKING_AbsolutePositioning) return E_NOTIMPL;
    if (cbits && !current) return E_POINTER;
    if (sbits > AM_SEEKING_AbsolutePositioning) return E_NOTIMPL;
    if (sbits && !stop) return E_POINTER;
    *start = cbits ? *current : oldStart;
    *end = sbits ? *stop : oldStop;
    return S_OK;
  }
  if ((cbits && !current) || (sbits && !stop)) return E_POINTER;
  *start = oldStart;
  // A relative move is limited at both ends. From an old start of 100, a move of -300 is raised to
  // -100 and gives 0, and one that would pass INT64_MAX gives INT64_MAX. The overflow test needs
  // an old start that is not negative.
  if (cbits == AM_SEEKING_AbsolutePositioning || cbits == AM_SEEKING_IncrementalPositioning) *start = *current;
  else if (cbits == AM_SEEKING_RelativePositioning)
    *start = *current > INT64_MAX - oldStart ? INT64_MAX : oldStart + std::max<REFERENCE_TIME>(*current, -oldStart);
  // Before the start is the start (the sample times subtract it).
  *start = std::max<REFERENCE_TIME>(*start, 0);
  *end = oldStop;
  // The incremental stop counts from the start after its limit at 0, so this must follow it: an
  // absolute start of -50 with an incremental stop of 200 ends at 200, not 150.
  if (sbits == AM_SEEKING_AbsolutePositioning) *end = *stop;
  else if (sbits == AM_SEEKING_RelativePositioning) *end = oldStop + *stop;
  else if (sbits == AM_SEEKING_IncrementalPositioning) *end = *start + *stop;
  return S_OK;
}

HRESULT CSeekingObject::SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) {
  if (Refused()) return E_NOTIMPL;
  // The arguments are not examined and nothing is written back, even when AM_SEEKING_ReturnTime is
  // set.
  if (!m_target->ClaimSeeking(m_pin)) return S_OK;  // another pin moves the positions
  REFERENCE_TIME start, end;
  HRESULT hr = NewPositions(current, currentFlags, stop, stopFlags, &start, &end);
  if (FAILED(hr)) return hr;
  const bool seek = (currentFlags & AM_SEEKING_PositioningBitsMask) != 0;
  // The requested times are written back before the seek, so the caller has them even if it fails.
  // This overwrites the caller's inputs and so must come after NewPositions has read them.
  if (m_policy.returnTime == SeekingPolicy::kReturnRequested) {
    if ((currentFlags & AM_SEEKING_ReturnTime) && current)
      ConvertTimeFormat(current, nullptr, start, &TIME_FORMAT_MEDIA_TIME);
    if ((stopFlags & AM_SEEKING_ReturnTime) && stop) ConvertTimeFormat(stop, nullptr, end, &TIME_FORMAT_MEDIA_TIME);
  }
  if (m_policy.ownPositions) {
    // The target gets both ends on each call, even when only the stop was given; the end not given
    // keeps its old value.
    hr = m_target->Seek(start, end);
    // Where it really starts: the frame that holds the time asked.
    if (hr == S_OK && seek && m_policy.returnTime != SeekingPolicy::kNoReturnTime &&
        (currentFlags & AM_SEEKING_ReturnTime) && current)
      *current = m_target->ActualStart();
    return hr;
  }
  if (seek) {
    hr = m_target->Seek(start, end);
    // Where it really starts, after the key-frame search.
    if (hr == S_OK && m_policy.returnTime == SeekingPolicy::kReturnActualStart &&
        (currentFlags & AM_SEEKING_ReturnTime) && current)
      *current = m_target->ActualStart();
    return hr;
  }
  // A new stop alone goes through SetStop, so the target is not made to seek. With neither end
  // given, S_FALSE says that nothing moved.
  if (stopFlags & AM_SEEKING_PositioningBitsMask) return m_target->SetStop(end);
  return S_FALSE;
}

HRESULT CSeekingObject::GetPositions(LONGLONG* current, LONGLONG* stop) {
  if (!m_policy.ownPositions) {
    Positions(current, stop, nullptr);
    return S_OK;
  }
  // Both pointers are required in this mode, while the branch above passes nulls on to the target.
  if (!current || !stop) return E_POINTER;
  *current = 0;
  if (Refused()) *stop = MAX_TIME;
  else GetDuration(stop);
  return S_OK;
}

HRESULT CSeekingObject::GetAvailable(LONGLONG* earliest, LONGLONG* latest) {
  if (m_policy.ownPositions) {
    Positions(earliest, latest, nullptr);
    return S_OK;
  }
  if (earliest) *earliest = 0;
  if (latest) GetDuration(latest);
  return S_OK;
}

HRESULT CSeekingObject::SetRate(double rate) {
  if (!m_target->ClaimSeeking(m_pin)) return S_OK;  // another pin sets the rate
  // Written as !(rate > 0), the first check also turns away NaN. kNonZeroRate lets negative rates
  // through to the target.
  if ((m_policy.rateCheck == SeekingPolicy::kPositiveRate && !(rate > 0)) ||
      (m_policy.rateCheck == SeekingPolicy::kNonZeroRate && rate == 0))
    return E_INVALIDARG;
  // A rate the filter refuses is not the rate in force.
  HRESULT hr = m_target->SetRate(rate);
  if (SUCCEEDED(hr)) m_rate = rate;
  return hr;
}

HRESULT CSeekingObject::GetRate(double* rate) {
  if (!rate) return E_POINTER;
  Positions(nullptr, nullptr, rate);
  return S_OK;
}

HRESULT CSeekingObject::GetPreroll(LONGLONG* preroll) {
  if (!preroll) return E_POINTER;
  *preroll = 0;
  return S_OK;
}

// Unlike SetRate this needs no claim and makes no policy check, so it takes effect whichever pin
// holds the role.
void CSeekingObject::ResetRate() {
  m_rate = 1.0;
  m_target->ResetRate();
}

// ---- Dispatch: no type library is found on this platform, so these fail
// as the load fails.

HRESULT CSeekingObject::GetTypeInfoCount(UINT* count) { return m_dispatch.GetTypeInfoCount(count); }

HRESULT CSeekingObject::GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) {
  if (!m_policy.moduleTypeLibrary) return m_dispatch.GetTypeInfo(IID_IMediaSeeking, index, lcid, info);
  // The type library of the module's own file.
  if (!info) return E_POINTER;
  *info = nullptr;
  // One element longer than the size passed below, and zeroed, so the path is terminated even if
  // it is cut or the call fails.
  WCHAR path[261] = {};
  GetModuleFileNameW(static_cast<HMODULE>(g_hInst), path, 260);
  ITypeLib* lib = nullptr;
  HRESULT hr = LoadTypeLib(path, &lib);
  if (FAILED(hr)) return hr;
  hr = lib->GetTypeInfoOfGuid(IID_IAMExtendedSeeking, info);
  // The type info holds its own reference, so the library can be released whether or not the
  // lookup succeeded.
  lib->Release();
  return hr;
}

HRESULT CSeekingObject::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) {
  if (!m_policy.moduleTypeLibrary) return m_dispatch.GetIDsOfNames(IID_IMediaSeeking, names, count, lcid, ids);
  ITypeInfo* info = nullptr;
  HRESULT hr = GetTypeInfo(0, lcid, &info);
  if (FAILED(hr)) return hr;
  hr = info->GetIDsOfNames(names, count, ids);
  info->Release();
  return hr;
}

HRESULT CSeekingObject::Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                               EXCEPINFO* excep, UINT* argErr) {
  if (!m_policy.moduleTypeLibrary && !IsEqualGUID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
  ITypeInfo* info = nullptr;
  HRESULT hr = GetTypeInfo(0, lcid, &info);
  if (FAILED(hr)) return hr;
  // The pointer must be the interface the type info describes, because Invoke calls through its
  // vtable and a void pointer is not adjusted. The module's library describes IAMExtendedSeeking,
  // m_dispatch was asked for IMediaSeeking.
  void* self = m_policy.moduleTypeLibrary ? static_cast<void*>(static_cast<IAMExtendedSeeking*>(this))
                                          : static_cast<void*>(static_cast<IMediaSeeking*>(this));
  hr = info->Invoke(self, id, flags, params, result, excep, argErr);
  info->Release();
  return hr;
}

HRESULT CSeekingObject::get_ExSeekCapabilities(LONG* caps) {
  if (!caps) return E_POINTER;
  *caps = m_target->IsSeekable() ? AM_EXSEEK_CANSEEK : 0;
  return S_OK;
}

HRESULT CSeekingObject::get_MarkerCount(LONG*) { return E_NOTIMPL; }
HRESULT CSeekingObject::get_CurrentMarker(LONG*) { return E_NOTIMPL; }
HRESULT CSeekingObject::GetMarkerTime(LONG, double*) { return E_NOTIMPL; }
HRESULT CSeekingObject::GetMarkerName(LONG, BSTR*) { return E_NOTIMPL; }

HRESULT CSeekingObject::put_PlaybackSpeed(double speed) {
  // A negativeSpeed of S_OK lets negative speeds on to SetRate, whose own check still applies:
  // under kPositiveRate a speed of -1 then gives E_INVALIDARG. Any other value is the answer
  // itself, given before the role is claimed.
  if (speed < 0 && m_policy.negativeSpeed != S_OK) return m_policy.negativeSpeed;
  return SetRate(speed);
}

HRESULT CSeekingObject::get_PlaybackSpeed(double* speed) { return GetRate(speed); }
