// One instance of an audio decoder filter at a time on the whole device: a
// named mutex whose existence, not ownership, is the guard (the codec
// libraries keep one state per process).
#pragma once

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
