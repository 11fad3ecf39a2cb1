#include "dshow/base/renderer.h"

CRenderGate::CRenderGate() {
  m_cancel = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  m_running = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

CRenderGate::~CRenderGate() {
  CloseHandle(m_cancel);
  CloseHandle(m_running);
}

bool CRenderGate::Wait(const std::atomic<FILTER_STATE>& state, REFERENCE_TIME t, bool fast,
                       const std::function<REFERENCE_TIME()>& now) {
  for (;;) {
    if (WaitForSingleObject(m_cancel, 0) == WAIT_OBJECT_0) return false;
    if (state != State_Running) {
      // Paused: a renderer holds its sample until the graph runs.
      HANDLE handles[2] = {m_cancel, m_running};
      WaitForMultipleObjects(2, handles, FALSE, INFINITE);
      continue;
    }
    if (fast || t < 0) return true;
    REFERENCE_TIME n = now();
    // Paused while the clock was read: held. (A graph reads where it paused
    // after its renderers paused, so every picture shown is due by then.)
    if (state != State_Running) continue;
    if (n >= t) return true;
    REFERENCE_TIME ms = (t - n) / MILLISECONDS + 1;
    WaitForSingleObject(m_cancel, static_cast<DWORD>(ms > 20 ? 20 : ms));
  }
}

bool CRenderGate::WaitRunning() {
  HANDLE handles[2] = {m_cancel, m_running};
  DWORD r = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
  return r == WAIT_OBJECT_0 + 1 && WaitForSingleObject(m_cancel, 0) != WAIT_OBJECT_0;
}

CBaseRenderer::CBaseRenderer(LPCWSTR name, LPUNKNOWN outer, REFCLSID clsid, bool fast)
    : CBaseFilter(name, outer, &m_lock, clsid), m_fast(fast) {}

HRESULT CBaseRenderer::Pause() {
  CAutoLock lock(&m_lock);
  if (m_State == State_Stopped) {
    m_gate.Uncancel();
    m_eos = false;
    m_completeSent = false;
    OnStreamStart();
  } else if (m_State == State_Running) {
    OnPauseRunning();
  }
  m_gate.SetRunning(false);
  return CBaseFilter::Pause();
}

HRESULT CBaseRenderer::Run(REFERENCE_TIME start) {
  CAutoLock lock(&m_lock);
  if (m_State == State_Stopped) {
    HRESULT hr = Pause();
    if (FAILED(hr)) return hr;
  }
  OnRun(start);
  HRESULT hr = CBaseFilter::Run(start);
  m_gate.SetRunning(true);
  OnRunning();
  return hr;
}

HRESULT CBaseRenderer::Stop() {
  m_gate.Cancel();  // a wait in Receive or EndOfStream returns at once
  HRESULT hr;
  {
    CAutoLock lock(&m_lock);
    m_gate.SetRunning(false);
    hr = CBaseFilter::Stop();
  }
  // After the sample in progress.
  CAutoLock receive(&m_receive);
  OnStopped();
  return hr;
}

void CBaseRenderer::BeginFlushGate() { m_gate.Cancel(); }

void CBaseRenderer::EndFlushGate() {
  m_gate.Uncancel();
  m_eos = false;
  m_completeSent = false;
}

bool CBaseRenderer::WaitUntil(REFERENCE_TIME t) {
  return m_gate.Wait(m_State, t, m_fast, [this] { return StreamNow(); });
}

REFERENCE_TIME CBaseRenderer::StreamNow() {
  CRefTime n;
  return FAILED(StreamTime(n)) ? INT64_MAX : n.m_time;
}

void CBaseRenderer::NotifyComplete(bool whileRunning) {
  CAutoLock lock(&m_lock);
  if (m_completeSent || (whileRunning && m_State != State_Running)) return;
  m_completeSent = true;
  NotifyEvent(EC_COMPLETE, S_OK, 0);
}

CBaseRendererInputPin::CBaseRendererInputPin(LPCWSTR name, CBaseRenderer* renderer, CCritSec* lock, CCritSec* receive,
                                             HRESULT* phr, LPCWSTR pinName)
    : CBaseInputPin(name, renderer, lock, phr, pinName), m_renderer(renderer), m_receive(receive) {}

HRESULT CBaseRendererInputPin::BeginFlush() {
  CAutoLock lock(m_pLock);
  CBaseInputPin::BeginFlush();
  m_renderer->BeginFlushGate();
  OnBeginFlush();
  return S_OK;
}

HRESULT CBaseRendererInputPin::EndFlush() {
  CAutoLock lock(m_pLock);
  CAutoLock receive(m_receive);
  OnEndFlush();
  m_renderer->EndFlushGate();
  return CBaseInputPin::EndFlush();
}
