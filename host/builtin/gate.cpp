/*
 * Parks a rendering thread on two manual-reset events until its sample is due. Cancel wins over
 * everything else, and stays in force until Uncancel, so a wait begun in between returns false at
 * once.
 */
#include "host/builtin/gate.h"

namespace kit::dshow {

RenderGate::RenderGate() {
  cancel = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  running = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

RenderGate::~RenderGate() {
  CloseHandle(cancel);
  CloseHandle(running);
}

bool RenderGate::Wait(const std::atomic<FILTER_STATE>& state, REFERENCE_TIME t, bool fast,
                      const std::function<REFERENCE_TIME()>& now) {
  for (;;) {
    if (WaitForSingleObject(cancel, 0) == WAIT_OBJECT_0) return false;
    if (state != State_Running) {
      // Paused: a renderer holds its sample until the graph runs.
      HANDLE handles[2] = {cancel, running};
      WaitForMultipleObjects(2, handles, FALSE, INFINITE);
      continue;
    }
    if (fast || t < 0) return true;
    REFERENCE_TIME n = now();
    if (n >= t) return true;
    // The added 1 keeps the wait from being zero, and the cap of 20 makes the loop read the state
    // and the clock again soon.
    REFERENCE_TIME ms = (t - n) / MILLISECONDS + 1;
    WaitForSingleObject(cancel, static_cast<DWORD>(ms > 20 ? 20 : ms));
  }
}

bool RenderGate::WaitRunning() {
  HANDLE handles[2] = {cancel, running};
  DWORD r = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
  return r == WAIT_OBJECT_0 + 1 && WaitForSingleObject(cancel, 0) != WAIT_OBJECT_0;
}

}  // namespace kit::dshow
