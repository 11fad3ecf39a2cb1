// One instance of an audio decoder filter at a time on the whole device: a
// named mutex whose existence, not ownership, is the guard (the codec
// libraries keep one state per process).
#pragma once

#include <new>

#include "platform/com/com.h"

class CSingleInstance {
 public:
  explicit CSingleInstance(LPCWSTR name) : m_name(name) {}
  // E_FAIL while another instance lives, in this process or another, or
  // when the mutex cannot be made; S_OK and the guard held otherwise.
  HRESULT Acquire();
  // Closes the mutex, so the next instance can be created.
  void Release();

 private:
  LPCWSTR m_name;
  HANDLE m_handle = nullptr;
};

// The CreateInstance of a single-instance filter: E_FAIL while another
// lives; when the filter cannot be made the guard goes again, else it would
// refuse every later instance.
template <class Filter>
Filter* CreateSingleInstanceFilter(CSingleInstance& guard, HRESULT* phr) {
  if (FAILED(guard.Acquire())) {
    *phr = E_FAIL;
    return nullptr;
  }
  auto* filter = new (std::nothrow) Filter(phr);
  if (!filter) {
    guard.Release();
    *phr = E_OUTOFMEMORY;
  }
  return filter;
}
