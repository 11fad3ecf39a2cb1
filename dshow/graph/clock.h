// Reference clocks: a base that serves AdviseTime/AdvisePeriodic from one
// worker thread over any time source, and the monotonic system clock.
#pragma once

#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>

#include "dshow/base/unknown.h"

namespace kit::dshow {

class ReferenceClock : public CUnknown, public IReferenceClock {
 public:
  ReferenceClock(LPCWSTR name, LPUNKNOWN outer);
  ~ReferenceClock() override;
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // Never goes back: the highest time handed out so far at least.
  HRESULT GetTime(REFERENCE_TIME* time) override;
  HRESULT AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT event, DWORD_PTR* cookie) override;
  HRESULT AdvisePeriodic(REFERENCE_TIME start, REFERENCE_TIME period, HSEMAPHORE semaphore, DWORD_PTR* cookie) override;
  HRESULT Unadvise(DWORD_PTR cookie) override;

  // Wakes the advise thread (the time source moved on its own).
  void TimeChanged();

 protected:
  // The time source, in 100 ns units.
  virtual REFERENCE_TIME Now() = 0;
  // Called by derived destructors before their state goes.
  void Shutdown();

 private:
  struct Advise {
    DWORD_PTR cookie;
    REFERENCE_TIME due;
    REFERENCE_TIME period;  // 0: one shot
    HANDLE handle;          // event (one shot) or semaphore (periodic)
  };
  void Worker();
  void StartWorker();  // under m_mutex
  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::list<Advise> m_advises;
  DWORD_PTR m_nextCookie = 1;
  REFERENCE_TIME m_last = 0;
  bool m_stop = false;
  std::thread m_thread;  // started by the first advise
};

// Monotonic time since the first use, in 100 ns units.
REFERENCE_TIME monotonic_now();

class SystemClock : public ReferenceClock {
 public:
  SystemClock(LPUNKNOWN outer, HRESULT* phr);
  ~SystemClock() override;
  static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr);

 protected:
  REFERENCE_TIME Now() override { return monotonic_now(); }
};

}  // namespace kit::dshow
