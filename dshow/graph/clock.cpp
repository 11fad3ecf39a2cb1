/*
 * Keeps a list of timed requests and signals their handles from one worker thread when the clock
 * reaches their due time. The advise calls add entries under m_mutex, start the thread if needed
 * and wake it; the same mutex guards the list, the stop flag and the highest time handed out.
 * Derived classes supply the time through Now, so their destructors must call Shutdown while that
 * override still exists.
 */
#include "dshow/graph/clock.h"

#include <chrono>

namespace kit::dshow {

REFERENCE_TIME monotonic_now() {
  static const auto origin = std::chrono::steady_clock::now();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - origin).count();
  return ns / 100;
}

ReferenceClock::ReferenceClock(LPCWSTR name, LPUNKNOWN outer) : CUnknown(name, outer) {}

// The advise thread starts with the first advise: a graph that never paces
// to its clock (or is only built and torn down) creates no thread for it.
void ReferenceClock::StartWorker() {
  if (!m_thread.joinable() && !m_stop) m_thread = std::thread([this] { Worker(); });
}

ReferenceClock::~ReferenceClock() { Shutdown(); }

void ReferenceClock::Shutdown() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_stop) return;
    m_stop = true;
  }
  m_wake.notify_all();
  // Joined with the mutex released, because the worker must take it again to see m_stop and leave.
  if (m_thread.joinable()) m_thread.join();
}

HRESULT ReferenceClock::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (IsEqualIID(riid, IID_IReferenceClock)) return GetInterface(static_cast<IReferenceClock*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT ReferenceClock::GetTime(REFERENCE_TIME* time) {
  if (!time) return E_POINTER;
  REFERENCE_TIME now = Now();
  std::lock_guard<std::mutex> lock(m_mutex);
  // Concurrent callers can read Now in one order and get the lock in another; the later one then
  // receives m_last.
  if (now < m_last) now = m_last;
  m_last = now;
  *time = now;
  return S_OK;
}

HRESULT ReferenceClock::AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT event,
                                   DWORD_PTR* cookie) {
  if (!cookie) return E_POINTER;
  *cookie = 0;
  if (!event) return E_INVALIDARG;
  if (baseTime + streamTime <= 0) return E_INVALIDARG;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    *cookie = m_nextCookie++;
    // A base of 1000 and a stream time of 500 are due at 1500; a time already past is signalled on
    // the worker's next pass.
    m_advises.push_back(Advise{*cookie, baseTime + streamTime, 0, event});
    StartWorker();
  }
  m_wake.notify_all();
  return S_OK;
}

HRESULT ReferenceClock::AdvisePeriodic(REFERENCE_TIME start, REFERENCE_TIME period, HSEMAPHORE semaphore,
                                       DWORD_PTR* cookie) {
  if (!cookie) return E_POINTER;
  *cookie = 0;
  if (!semaphore || start < 0 || period <= 0) return E_INVALIDARG;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    *cookie = m_nextCookie++;
    m_advises.push_back(Advise{*cookie, start, period, semaphore});
    StartWorker();
  }
  m_wake.notify_all();
  return S_OK;
}

HRESULT ReferenceClock::Unadvise(DWORD_PTR cookie) {
  // Handles are signalled under this lock, so once this returns the worker no longer uses the
  // entry's handle. A one-shot that has fired is already gone and gives S_FALSE.
  std::lock_guard<std::mutex> lock(m_mutex);
  for (auto it = m_advises.begin(); it != m_advises.end(); ++it) {
    if (it->cookie == cookie) {
      m_advises.erase(it);
      return S_OK;
    }
  }
  return S_FALSE;
}

void ReferenceClock::TimeChanged() { m_wake.notify_all(); }

void ReferenceClock::Worker() {
  std::unique_lock<std::mutex> lock(m_mutex);
  while (!m_stop) {
    if (m_advises.empty()) {
      m_wake.wait(lock);
      continue;
    }
    // Now is a derived class's code, so it runs without the mutex; the list is scanned only after
    // relocking, since it may change meanwhile.
    lock.unlock();
    REFERENCE_TIME now = Now();
    lock.lock();
    if (now < m_last) now = m_last;
    REFERENCE_TIME next = INT64_MAX;
    for (auto it = m_advises.begin(); it != m_advises.end();) {
      if (it->due <= now) {
        if (it->period == 0) {
          SetEvent(it->handle);
          it = m_advises.erase(it);
          continue;
        }
        ReleaseSemaphore(it->handle, 1, nullptr);
        // Moves one period per pass, so missed periods are caught up one by one: due 1000, period
        // 100, now 1250 releases for 1000, 1100 and 1200, as a negative wait returns at once.
        it->due += it->period;
      }
      if (it->due < next) next = it->due;
      ++it;
    }
    // A clock that does not follow real time may move faster: look again
    // at least every 5 ms.
    REFERENCE_TIME wait = next == INT64_MAX ? 50 * MILLISECONDS : next - now;
    if (wait > 5 * MILLISECONDS) wait = 5 * MILLISECONDS;
    // Units of 100 ns divided by 10 give microseconds.
    m_wake.wait_for(lock, std::chrono::microseconds(wait / 10));
  }
}

SystemClock::SystemClock(LPUNKNOWN outer, HRESULT*) : ReferenceClock(L"System clock", outer) {}
SystemClock::~SystemClock() { Shutdown(); }

CUnknown* SystemClock::CreateInstance(LPUNKNOWN outer, HRESULT* phr) { return new SystemClock(outer, phr); }

}  // namespace kit::dshow
