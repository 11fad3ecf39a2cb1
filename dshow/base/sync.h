// Locks, events and the worker thread of the filter base classes.
#pragma once

#include "dshow/strmif.h"

class CCritSec {
 public:
  CCritSec() { InitializeCriticalSection(&m_CritSec); }
  ~CCritSec() { DeleteCriticalSection(&m_CritSec); }
  CCritSec(const CCritSec&) = delete;
  CCritSec& operator=(const CCritSec&) = delete;
  void Lock() { EnterCriticalSection(&m_CritSec); }
  void Unlock() { LeaveCriticalSection(&m_CritSec); }

 private:
  CRITICAL_SECTION m_CritSec;
};

class CAutoLock {
 public:
  explicit CAutoLock(CCritSec* lock) : m_pLock(lock) { m_pLock->Lock(); }
  ~CAutoLock() { m_pLock->Unlock(); }
  CAutoLock(const CAutoLock&) = delete;
  CAutoLock& operator=(const CAutoLock&) = delete;

 protected:
  CCritSec* m_pLock;
};

class CAMEvent {
 public:
  explicit CAMEvent(BOOL manualReset = FALSE) { m_hEvent = CreateEventW(nullptr, manualReset, FALSE, nullptr); }
  ~CAMEvent() {
    if (m_hEvent) CloseHandle(m_hEvent);
  }
  CAMEvent(const CAMEvent&) = delete;
  CAMEvent& operator=(const CAMEvent&) = delete;
  operator HANDLE() const { return m_hEvent; }
  void Set() { SetEvent(m_hEvent); }
  void Reset() { ResetEvent(m_hEvent); }
  BOOL Wait(DWORD timeout = INFINITE) { return WaitForSingleObject(m_hEvent, timeout) == WAIT_OBJECT_0; }
  BOOL Check() { return Wait(0); }

 protected:
  HANDLE m_hEvent;
};

// A worker thread that takes requests one at a time: CallWorker sends a
// request and waits for the worker's Reply; the worker loops on GetRequest
// (blocking) or CheckRequest (polling) inside ThreadProc.
class CAMThread {
 public:
  CAMThread() = default;
  virtual ~CAMThread() { Close(); }
  CAMThread(const CAMThread&) = delete;
  CAMThread& operator=(const CAMThread&) = delete;

  BOOL Create();
  DWORD CallWorker(DWORD param);
  DWORD GetRequest();
  BOOL CheckRequest(DWORD* param);
  void Reply(DWORD result);
  DWORD GetRequestParam() const { return m_dwParam; }
  HANDLE GetRequestHandle() const { return m_EventSend; }
  BOOL ThreadExists() const { return m_hThread != nullptr; }
  // Waits for the thread to end and forgets it.
  void Close();
  virtual DWORD ThreadProc() = 0;

  CCritSec m_AccessLock;  // one caller at a time
  CCritSec m_WorkerLock;  // held by the worker while it runs

 protected:
  HANDLE m_hThread = nullptr;

 private:
  static DWORD InitialThreadProc(LPVOID arg);
  CAMEvent m_EventSend{TRUE};  // manual reset: CheckRequest only looks; Reply clears it
  CAMEvent m_EventComplete;
  DWORD m_dwParam = 0;
  DWORD m_dwReturnVal = 0;
};
