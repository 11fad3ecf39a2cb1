// The graph's seeking (IMediaSeeking, and IMediaPosition in seconds over
// it): each call goes to the filters that seek; the position and duration
// come from the clock while the streams play and from the end of the run
// (RunEnd) once they ended.
#include <algorithm>

#include "dshow/graph/filtergraph.h"

namespace kit::dshow {

// ---- Seeking

std::vector<IMediaSeeking*> FilterGraph::SeekingFilters() {
  std::vector<IMediaSeeking*> list;
  for (auto& e : m_filters) {
    IMediaSeeking* s = nullptr;
    if (SUCCEEDED(e.filter->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&s)))) list.push_back(s);
  }
  return list;
}

namespace {
void release_seeking(std::vector<IMediaSeeking*>& list) {
  for (IMediaSeeking* s : list) s->Release();
  list.clear();
}

// A filter answering E_NOTIMPL does not take part (a sink whose upstream pin
// does not seek while the demultiplexer itself does); any other failure is
// the call's answer, and with no taker at all the call is E_NOTIMPL.
struct SeekAnswers {
  HRESULT failure = S_OK;
  bool taken = false;
  void add(HRESULT hr) {
    if (hr == E_NOTIMPL) return;
    if (FAILED(hr)) {
      if (SUCCEEDED(failure)) failure = hr;
    } else {
      taken = true;
    }
  }
  HRESULT result() const { return FAILED(failure) ? failure : taken ? S_OK : E_NOTIMPL; }
};
}  // namespace

HRESULT FilterGraph::GetCapabilities(DWORD* caps) {
  if (!caps) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  auto list = SeekingFilters();
  if (list.empty()) {
    *caps = 0;
    return E_NOTIMPL;
  }
  DWORD all = 0xFFFFFFFFu;
  for (IMediaSeeking* s : list) {
    DWORD c = 0;
    if (SUCCEEDED(s->GetCapabilities(&c))) all &= c;
  }
  release_seeking(list);
  *caps = all;
  return S_OK;
}

HRESULT FilterGraph::CheckCapabilities(DWORD* caps) {
  if (!caps) return E_POINTER;
  DWORD have = 0;
  HRESULT hr = GetCapabilities(&have);
  if (FAILED(hr)) return hr;
  DWORD wanted = *caps;
  *caps &= have;
  return *caps == wanted ? S_OK : (*caps ? S_FALSE : E_FAIL);
}

HRESULT FilterGraph::IsFormatSupported(const GUID* format) {
  if (!format) return E_POINTER;
  return IsEqualGUID(*format, TIME_FORMAT_MEDIA_TIME) ? S_OK : S_FALSE;
}

HRESULT FilterGraph::QueryPreferredFormat(GUID* format) {
  if (!format) return E_POINTER;
  *format = TIME_FORMAT_MEDIA_TIME;
  return S_OK;
}

HRESULT FilterGraph::GetTimeFormat(GUID* format) { return QueryPreferredFormat(format); }
HRESULT FilterGraph::IsUsingTimeFormat(const GUID* format) { return IsFormatSupported(format); }

HRESULT FilterGraph::SetTimeFormat(const GUID* format) {
  if (!format) return E_POINTER;
  return IsEqualGUID(*format, TIME_FORMAT_MEDIA_TIME) ? S_OK : E_INVALIDARG;
}

HRESULT FilterGraph::SourcesDuration(LONGLONG* duration) {
  auto list = SeekingFilters();
  HRESULT result = E_NOTIMPL;
  LONGLONG longest = 0;
  for (IMediaSeeking* s : list) {
    LONGLONG d = 0;
    if (SUCCEEDED(s->GetDuration(&d))) {
      longest = std::max(longest, d);
      result = S_OK;
    }
  }
  release_seeking(list);
  *duration = longest;
  return result;
}

RunEnd::Live FilterGraph::LiveTimes(bool sources) {
  RunEnd::Live live;
  live.base = m_seekBase;
  live.rate = m_rate;
  live.stream = m_tPausedAt;
  if (m_state == State_Running && m_pClock) {
    REFERENCE_TIME now = 0;
    m_pClock->GetTime(&now);
    live.stream = now - m_tStart;
  }
  if (sources) live.sourcesKnown = SUCCEEDED(SourcesDuration(&live.sources));
  live.stopped = m_state == State_Stopped;
  return live;
}

void FilterGraph::RestartEnd(int renderers, LONGLONG base) {
  const RunEnd::Live live = LiveTimes(true);
  std::lock_guard<std::mutex> elock(m_eventLock);
  m_end.Restart(renderers, base, m_rate, m_end.LengthAfter(live));
}

HRESULT FilterGraph::GetDuration(LONGLONG* duration) {
  if (!duration) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  const RunEnd::Live live = LiveTimes(true);
  std::lock_guard<std::mutex> elock(m_eventLock);
  return m_end.Duration(live, duration);
}

HRESULT FilterGraph::GetStopPosition(LONGLONG* stop) {
  if (!stop) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  auto list = SeekingFilters();
  HRESULT result = E_NOTIMPL;
  for (IMediaSeeking* s : list)
    if (FAILED(result)) result = s->GetStopPosition(stop);
  release_seeking(list);
  return result;
}

HRESULT FilterGraph::GetCurrentPosition(LONGLONG* current) {
  if (!current) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  bool finished;
  {
    std::lock_guard<std::mutex> elock(m_eventLock);
    finished = m_end.finished();
  }
  // (The sources' duration bounds an end that only the clock tells.)
  const RunEnd::Live live = LiveTimes(finished);
  std::lock_guard<std::mutex> elock(m_eventLock);
  *current = m_end.Position(live);
  return S_OK;
}

HRESULT FilterGraph::ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                                       const GUID* sourceFormat) {
  if (!target) return E_POINTER;
  bool ok = (!targetFormat || IsEqualGUID(*targetFormat, TIME_FORMAT_MEDIA_TIME)) &&
            (!sourceFormat || IsEqualGUID(*sourceFormat, TIME_FORMAT_MEDIA_TIME));
  if (!ok) return E_INVALIDARG;
  *target = source;
  return S_OK;
}

HRESULT FilterGraph::SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  auto list = SeekingFilters();
  if (list.empty()) return E_NOTIMPL;
  FILTER_STATE was = m_state;
  // Filters flush and restart their streams; the graph restarts stream time.
  if (was == State_Running) ChangeState(State_Paused);
  SeekAnswers answers;
  // A source that starts at the frame holding the time asked says where that
  // frame begins: the position counts from what plays.
  LONGLONG landed = current ? *current : 0;
  for (IMediaSeeking* s : list) {
    LONGLONG c = current ? *current : 0, e = stop ? *stop : 0;
    HRESULT hr =
        s->SetPositions(current ? &c : nullptr, currentFlags | AM_SEEKING_ReturnTime, stop ? &e : nullptr, stopFlags);
    answers.add(hr);
    if (hr == S_OK && current && c != *current && c >= 0) landed = c;
  }
  HRESULT result = answers.result();
  release_seeking(list);
  if (SUCCEEDED(result) && (stopFlags & AM_SEEKING_PositioningBitsMask) && stop) {
    std::lock_guard<std::mutex> elock(m_eventLock);
    m_end.SetStopSet();
  }
  // A refused seek left the streams where they were, renderers that ended
  // included: their completions still count.
  if (SUCCEEDED(result) && (currentFlags & AM_SEEKING_PositioningBitsMask) == AM_SEEKING_AbsolutePositioning &&
      current) {
    if (currentFlags & AM_SEEKING_ReturnTime) *current = landed;
    int renderers;
    {
      std::lock_guard<std::mutex> elock(m_eventLock);
      renderers = m_end.renderers();
    }
    RestartEnd(renderers, landed);
    m_seekBase = landed;
    m_tPausedAt = 0;
    std::lock_guard<std::mutex> elock(m_eventLock);
    // The streams start again: an end they reached before (a seek past the
    // end, then one back) is not this playback's; the application would
    // take it for the end of what it asked for now.
    m_events.erase(
        std::remove_if(m_events.begin(), m_events.end(), [](const Event& e) { return e.code == EC_COMPLETE; }),
        m_events.end());
    if (m_events.empty()) ResetEvent(m_hEvent);
  }
  if (was == State_Running) ChangeState(State_Running);
  return result;
}

HRESULT FilterGraph::GetPositions(LONGLONG* current, LONGLONG* stop) {
  HRESULT hr = S_OK;
  if (current) hr = GetCurrentPosition(current);
  if (stop && SUCCEEDED(hr)) hr = GetStopPosition(stop);
  return hr;
}

HRESULT FilterGraph::GetAvailable(LONGLONG* earliest, LONGLONG* latest) {
  if (earliest) *earliest = 0;
  if (latest) return GetDuration(latest);
  return S_OK;
}

HRESULT FilterGraph::SetRate(double rate) {
  // The sample times are divided by the rate: one beyond these bounds means
  // nothing a player can show. Negative rates play backwards where the
  // filters take them.
  if (!rate_taken(rate)) return E_INVALIDARG;
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  // What the streams hold is timed for the old rate: a change while playing
  // pauses them, and every stream starts again where playback is, at the
  // new rate. A source that cannot seek there carries on as it is.
  const FILTER_STATE was = m_state;
  const bool restart = rate != m_rate && was != State_Stopped;
  LONGLONG position = 0;
  if (restart) {
    // Paused first: a picture shown between reading the position and
    // pausing would be shown again after the restart.
    if (was == State_Running) ChangeState(State_Paused);
    GetCurrentPosition(&position);
  }
  auto list = SeekingFilters();
  SeekAnswers answers;
  for (IMediaSeeking* s : list) answers.add(s->SetRate(rate));
  HRESULT result = answers.result();
  release_seeking(list);
  if (SUCCEEDED(result)) {
    // The position carries on from where it is at the new rate.
    REFERENCE_TIME stream = m_tPausedAt;
    if (m_state == State_Running && m_pClock) {
      REFERENCE_TIME now = 0;
      m_pClock->GetTime(&now);
      stream = now - m_tStart;
    }
    if (stream < 0) stream = 0;
    m_seekBase += static_cast<LONGLONG>(static_cast<double>(stream) * (m_rate - rate));
    m_rate = rate;
    if (restart) SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
  }
  if (restart && was == State_Running) ChangeState(State_Running);
  return result;
}

HRESULT FilterGraph::GetRate(double* rate) {
  if (!rate) return E_POINTER;
  *rate = m_rate;
  return S_OK;
}

HRESULT FilterGraph::GetPreroll(LONGLONG* preroll) {
  if (!preroll) return E_POINTER;
  *preroll = 0;
  return S_OK;
}

// IMediaPosition in seconds.
HRESULT FilterGraph::get_Duration(REFTIME* length) {
  if (!length) return E_POINTER;
  LONGLONG d = 0;
  HRESULT hr = GetDuration(&d);
  *length = static_cast<double>(d) / UNITS;
  return hr;
}

HRESULT FilterGraph::put_CurrentPosition(REFTIME time) {
  LONGLONG t = static_cast<LONGLONG>(time * UNITS);
  return SetPositions(&t, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
}

HRESULT FilterGraph::get_CurrentPosition(REFTIME* time) {
  if (!time) return E_POINTER;
  LONGLONG t = 0;
  HRESULT hr = GetCurrentPosition(&t);
  *time = static_cast<double>(t) / UNITS;
  return hr;
}

HRESULT FilterGraph::get_StopTime(REFTIME* time) {
  if (!time) return E_POINTER;
  LONGLONG t = 0;
  HRESULT hr = GetStopPosition(&t);
  *time = static_cast<double>(t) / UNITS;
  return hr;
}

HRESULT FilterGraph::put_StopTime(REFTIME time) {
  LONGLONG t = static_cast<LONGLONG>(time * UNITS);
  return SetPositions(nullptr, AM_SEEKING_NoPositioning, &t, AM_SEEKING_AbsolutePositioning);
}

HRESULT FilterGraph::get_PrerollTime(REFTIME* time) {
  if (!time) return E_POINTER;
  *time = 0;
  return S_OK;
}

HRESULT FilterGraph::put_PrerollTime(REFTIME) { return S_OK; }
HRESULT FilterGraph::put_Rate(double rate) { return SetRate(rate); }
HRESULT FilterGraph::get_Rate(double* rate) { return GetRate(rate); }

HRESULT FilterGraph::CanSeekForward(LONG* can) {
  if (!can) return E_POINTER;
  DWORD caps = 0;
  GetCapabilities(&caps);
  *can = (caps & AM_SEEKING_CanSeekForwards) ? -1 : 0;
  return S_OK;
}

HRESULT FilterGraph::CanSeekBackward(LONG* can) {
  if (!can) return E_POINTER;
  DWORD caps = 0;
  GetCapabilities(&caps);
  *can = (caps & AM_SEEKING_CanSeekBackwards) ? -1 : 0;
  return S_OK;
}

}  // namespace kit::dshow
