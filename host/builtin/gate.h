// What the platform's renderers share: holding a sample while the graph is
// paused, waiting until its time while running, and giving up at once when
// stopped or flushed.
#pragma once

#include <atomic>
#include <functional>

#include "dshow/strmif.h"

namespace kit::dshow {

class RenderGate {
 public:
  RenderGate();
  ~RenderGate();
  RenderGate(const RenderGate&) = delete;
  RenderGate& operator=(const RenderGate&) = delete;

  // Waits while `state` is paused, then until now() reaches t (at once when
  // fast or t < 0); false when Cancel came first.
  bool Wait(const std::atomic<FILTER_STATE>& state, REFERENCE_TIME t, bool fast,
            const std::function<REFERENCE_TIME()>& now);
  // Waits until the graph runs (through the running event only, so it reads
  // no filter state); false when Cancel came first.
  bool WaitRunning();
  void Cancel() { SetEvent(cancel); }      // Stop, BeginFlush
  void Uncancel() { ResetEvent(cancel); }  // Pause from stopped, EndFlush
  void SetRunning(bool on) { on ? SetEvent(running) : ResetEvent(running); }

  HANDLE cancel;   // manual reset
  HANDLE running;  // manual reset: set while running
};

}  // namespace kit::dshow
