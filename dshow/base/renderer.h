// CBaseRenderer: a filter at the end of a stream that renders what its one
// input pin receives. It holds a sample while the graph is paused and waits
// for the sample's time while running (the gate), and gives up at once on
// Stop and on a flush. The base owns the state changes, the gate and the
// order of the two locks (filter lock, then receive lock); a renderer says
// what it does at each change through the hooks, and its input pin, a
// CBaseRendererInputPin, passes the flush halves through them.
#pragma once

#include <atomic>
#include <functional>

#include "dshow/base/filter.h"

// Holding a sample while paused, waiting until its time while running.
class CRenderGate {
 public:
  CRenderGate();
  ~CRenderGate();
  CRenderGate(const CRenderGate&) = delete;
  CRenderGate& operator=(const CRenderGate&) = delete;

  // Waits while `state` is paused, then until now() reaches t (at once when
  // fast or t < 0); false when Cancel came first.
  bool Wait(const std::atomic<FILTER_STATE>& state, REFERENCE_TIME t, bool fast,
            const std::function<REFERENCE_TIME()>& now);
  // Waits until the graph runs (through the running event only, so it reads
  // no filter state); false when Cancel came first.
  bool WaitRunning();
  void Cancel() { SetEvent(m_cancel); }      // Stop, BeginFlush
  void Uncancel() { ResetEvent(m_cancel); }  // Pause from stopped, EndFlush
  void SetRunning(bool on) { on ? SetEvent(m_running) : ResetEvent(m_running); }

 private:
  HANDLE m_cancel;   // manual reset
  HANDLE m_running;  // manual reset: set while running
};

class CBaseRenderer : public CBaseFilter {
 public:
  // `fast`: samples are rendered as they come, not paced to the clock.
  CBaseRenderer(LPCWSTR name, LPUNKNOWN outer, REFCLSID clsid, bool fast);

  // Pause from Stopped starts a new stream (OnStreamStart); Run opens the
  // gate; Stop cancels any wait first, then (receive lock held, the state
  // Stopped) lets the renderer put its stream down (OnStopped).
  HRESULT Pause() override;
  HRESULT Run(REFERENCE_TIME start) override;
  HRESULT Stop() override;

  // The flush halves, from the input pin (filter lock held): a wait returns
  // at once; after the flush a new stream starts, its end not yet seen.
  void BeginFlushGate();
  void EndFlushGate();

 protected:
  // Hooks, called with the filter lock held.
  virtual void OnStreamStart() {}                  // Pause from Stopped
  virtual void OnPauseRunning() {}                 // Pause from Running
  virtual void OnRun(REFERENCE_TIME /*start*/) {}  // Run, before the pins run
  virtual void OnRunning() {}                      // Run, the gate open
  virtual void OnStopped() {}                      // Stop; the receive lock held too

  // Waits while paused, then until stream time t (t < 0: until running);
  // false when Stop or a flush came first.
  bool WaitUntil(REFERENCE_TIME t);
  // The stream time the gate waits for (the graph's clock by default).
  virtual REFERENCE_TIME StreamNow();
  // EC_COMPLETE, once a stream; with `whileRunning` only while running.
  void NotifyComplete(bool whileRunning);

  CCritSec m_lock;     // filter state
  CCritSec m_receive;  // streaming
  CRenderGate m_gate;
  std::atomic<bool> m_eos{false};  // set by the streaming thread, read by Run
  bool m_completeSent = false;
  const bool m_fast;
};

// The input pin of a CBaseRenderer: the flush halves take the renderer's
// locks in order and go through its gate.
class CBaseRendererInputPin : public CBaseInputPin {
 public:
  CBaseRendererInputPin(LPCWSTR name, CBaseRenderer* renderer, CCritSec* lock, CCritSec* receive, HRESULT* phr,
                        LPCWSTR pinName);
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;

 protected:
  // The renderer's part of each half: after the gate is cancelled; before
  // it opens again (both locks held).
  virtual void OnBeginFlush() {}
  virtual void OnEndFlush() {}

 private:
  CBaseRenderer* m_renderer;
  CCritSec* m_receive;
};
