#include "dshow/base/sync.h"

BOOL CAMThread::Create() {
  CAutoLock lock(&m_AccessLock);
  if (ThreadExists()) return FALSE;
  m_hThread = CreateThread(nullptr, 0, InitialThreadProc, this, 0, nullptr);
  return m_hThread != nullptr;
}

DWORD CAMThread::InitialThreadProc(LPVOID arg) {
  auto* self = static_cast<CAMThread*>(arg);
  CAutoLock lock(&self->m_WorkerLock);
  return self->ThreadProc();
}

DWORD CAMThread::CallWorker(DWORD param) {
  CAutoLock lock(&m_AccessLock);
  if (!ThreadExists()) return static_cast<DWORD>(E_FAIL);
  m_dwParam = param;
  m_EventSend.Set();
  m_EventComplete.Wait();
  return m_dwReturnVal;
}

DWORD CAMThread::GetRequest() {
  m_EventSend.Wait();
  return m_dwParam;
}

BOOL CAMThread::CheckRequest(DWORD* param) {
  if (!m_EventSend.Check()) return FALSE;
  if (param) *param = m_dwParam;
  return TRUE;
}

void CAMThread::Reply(DWORD result) {
  m_dwReturnVal = result;
  // Cleared before the caller is woken, so a polling worker does not see
  // the answered request again (and a new one is not lost).
  m_EventSend.Reset();
  m_EventComplete.Set();
}

void CAMThread::Close() {
  HANDLE thread = m_hThread;
  if (!thread) return;
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  m_hThread = nullptr;
}
