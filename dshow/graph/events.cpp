// The graph's events: the queue the application reads, the end of a run
// decided from the renderers' EC_COMPLETE and the streams in error, and the
// refusals' sentences, kept by the graph for its life (EC_REFUSAL*), from
// filters while running and from the builds that fail.
#include <chrono>

#include "dshow/graph/filtergraph.h"
#include "platform/wince/refusal.h"

namespace kit::dshow {

// ---- Refusals of a build

void FilterGraph::BeginBuild() {
  if (m_building++ == 0) kit::refusal_build_begin();
}

HRESULT FilterGraph::EndBuild(HRESULT hr) {
  if (--m_building > 0) return hr;
  // Refusals of candidates that another filter stood in for explain nothing:
  // they go out only when the build failed or left something unrendered.
  // (Each once: every candidate tried may have refused in the same words.)
  const std::vector<std::wstring> notes = kit::refusal_build_end();
  if (hr != S_OK)
    for (const std::wstring& sentence : notes) PostRefusal(EC_REFUSAL, sentence.c_str(), 0);
  return hr;
}

// ---- Events

void FilterGraph::PostRefusal(LONG code, const WCHAR* sentence, LONG_PTR filter) {
  if (!sentence || !*sentence) return;
  // A filter's EC_REFUSAL goes just before the error it explains; the
  // others (warnings, a failed build's notes) explain no error.
  const bool forError = code == EC_REFUSAL && filter;
  const WCHAR* kept = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_eventLock);
    for (const std::wstring& s : m_reasons)
      if (s == sentence) kept = s.c_str();
    // A filter that refuses sample after sample with ever new words fills
    // no more than this; warnings leave the errors' reasons their room.
    size_t& count = forError ? m_errorReasons : m_otherReasons;
    if (!kept && count < kMaxReasons) {
      kept = m_reasons.emplace_back(sentence).c_str();
      count++;
    } else if (!kept) {
      // Not kept, but neither lost without a trace: the event says that a
      // sentence was left out, and the count goes to the log at the end.
      m_reasonsLeftOut++;
      kept = kLeftOutReason;
    }
  }
  PostEvent(code, reinterpret_cast<LONG_PTR>(kept), filter);
}

void FilterGraph::PostEvent(LONG code, LONG_PTR param1, LONG_PTR param2) {
  {
    std::lock_guard<std::mutex> lock(m_eventLock);
    m_events.push_back(Event{code, param1, param2});
    if (code == EC_COMPLETE || code == EC_ERRORABORT || code == EC_USERABORT || code == EC_STREAM_ERROR_STOPPED)
      m_end.Finished(code);
    SetEvent(m_hEvent);
  }
  m_eventWake.notify_all();
}

HRESULT FilterGraph::Notify(LONG code, LONG_PTR param1, LONG_PTR param2) {
  if (code == EC_REFUSAL || code == EC_REFUSAL_STILLPLAYING) {
    // The filter's text lives only for this call: the graph keeps a copy.
    PostRefusal(code, reinterpret_cast<const WCHAR*>(param1), param2);
    return S_OK;
  }
  if (code == EC_COMPLETE && m_defaultComplete) {
    // One EC_COMPLETE for the application, after every renderer sent its own.
    bool post = false, nothingPlayed = false;
    LONG_PTR result = param1;
    // What the renderer says it rendered, and the clock as it completed
    // (read here, outside the lock: a clock may be a filter's).
    REFERENCE_TIME rendered = -1, now = -1;
    bool says = false;
    IRenderedEnd* said = nullptr;
    auto* renderer = reinterpret_cast<IBaseFilter*>(param2);
    if (renderer && SUCCEEDED(renderer->QueryInterface(IID_IRenderedEnd, reinterpret_cast<void**>(&said))) && said) {
      const HRESULT hr = said->GetRenderedEnd(&rendered);
      says = SUCCEEDED(hr);
      if (hr != S_OK) rendered = -1;
      said->Release();
    }
    if (IReferenceClock* clock = m_runClock) clock->GetTime(&now);
    {
      std::lock_guard<std::mutex> lock(m_eventLock);
      post = m_end.RendererCompleted(renderer, rendered, says);
      // Every stream ended in an error: nothing of the file played, and the
      // run ends as aborted, with the first stream's error.
      nothingPlayed = !m_streamErrors.empty() && static_cast<int>(m_streamErrors.size()) >= m_end.renderers();
      if (nothingPlayed) result = m_firstStreamError;
      else if (post) m_end.AllCompleted(now);
    }
    if (post) PostEvent(nothingPlayed ? EC_ERRORABORT : EC_COMPLETE, result, 0);
    return S_OK;
  }
  if (code == EC_STREAM_ERROR_STILLPLAYING && param2) {
    // A decoder's stream that plays nothing (each counted once, by filter).
    std::lock_guard<std::mutex> lock(m_eventLock);
    if (m_streamErrors.empty()) m_firstStreamError = static_cast<HRESULT>(param1);
    m_streamErrors.insert(reinterpret_cast<IBaseFilter*>(param2));
  }
  PostEvent(code, param1, param2);
  return S_OK;
}

HRESULT FilterGraph::GetEventHandle(OAEVENT* handle) {
  if (!handle) return E_POINTER;
  *handle = reinterpret_cast<OAEVENT>(m_hEvent);
  return S_OK;
}

HRESULT FilterGraph::GetEvent(LONG* code, LONG_PTR* param1, LONG_PTR* param2, LONG timeout) {
  if (!code || !param1 || !param2) return E_POINTER;
  std::unique_lock<std::mutex> lock(m_eventLock);
  auto ready = [&] { return !m_events.empty(); };
  if (timeout < 0) m_eventWake.wait(lock, ready);
  else if (!m_eventWake.wait_for(lock, std::chrono::milliseconds(timeout), ready)) return E_ABORT;
  Event e = m_events.front();
  m_events.pop_front();
  if (m_events.empty()) ResetEvent(m_hEvent);
  *code = e.code;
  *param1 = e.param1;
  *param2 = e.param2;
  return S_OK;
}

HRESULT FilterGraph::WaitForCompletion(LONG timeout, LONG* code) {
  if (!code) return E_POINTER;
  *code = 0;
  {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (m_state != State_Running) return VFW_E_WRONG_STATE;
  }
  std::unique_lock<std::mutex> lock(m_eventLock);
  auto ended = [&] { return m_end.finished(); };
  if (timeout < 0) m_eventWake.wait(lock, ended);
  else if (!m_eventWake.wait_for(lock, std::chrono::milliseconds(timeout), ended)) return E_ABORT;
  *code = m_end.code();
  return S_OK;
}

HRESULT FilterGraph::CancelDefaultHandling(LONG code) {
  if (code != EC_COMPLETE) return S_FALSE;
  m_defaultComplete = false;
  return S_OK;
}

HRESULT FilterGraph::RestoreDefaultHandling(LONG code) {
  if (code != EC_COMPLETE) return S_FALSE;
  m_defaultComplete = true;
  return S_OK;
}

HRESULT FilterGraph::SetNotifyWindow(OAHWND, LONG, LONG_PTR) { return S_OK; }

HRESULT FilterGraph::SetNotifyFlags(LONG flags) {
  m_notifyFlags = flags;
  return S_OK;
}

HRESULT FilterGraph::GetNotifyFlags(LONG* flags) {
  if (!flags) return E_POINTER;
  *flags = m_notifyFlags;
  return S_OK;
}

}  // namespace kit::dshow
