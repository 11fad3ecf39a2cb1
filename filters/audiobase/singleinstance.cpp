/*
 * Acquire tells a new mutex from an existing one by the last error, since CreateMutexW returns a
 * handle for both.
 */
#include "filters/audiobase/singleinstance.h"

HRESULT CSingleInstance::Acquire() {
  if (m_handle) return E_FAIL;
  HANDLE mutex = CreateMutexW(nullptr, TRUE, m_name);
  if (!mutex) return E_FAIL;
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(mutex);
    return E_FAIL;
  }
  m_handle = mutex;
  return S_OK;
}

void CSingleInstance::Release() {
  if (m_handle) CloseHandle(m_handle);
  m_handle = nullptr;
}
