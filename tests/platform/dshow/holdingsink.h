// A sink that keeps every sample it is given, so all the buffers (or cache
// blocks) behind them stay held: for the tests of a filter that must stop
// while downstream holds everything. What it still holds is released with
// it.
#pragma once

#include <mutex>
#include <vector>

#include "platform/dshow/streams.h"

namespace dstest {

class HoldingSink : public CBaseFilter {
 public:
  class Pin : public CBaseInputPin {
   public:
    Pin(HoldingSink* f, CCritSec* lock, HRESULT* phr) : CBaseInputPin(L"hold", f, lock, phr, L"Input") {}
    ~Pin() override { release(); }
    HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
    HRESULT Receive(IMediaSample* s) override {
      std::lock_guard<std::mutex> lock(m_mutex);
      s->AddRef();
      m_held.push_back(s);
      return S_OK;
    }
    void release() {
      std::lock_guard<std::mutex> lock(m_mutex);
      for (IMediaSample* s : m_held) s->Release();
      m_held.clear();
    }
    size_t held() {
      std::lock_guard<std::mutex> lock(m_mutex);
      return m_held.size();
    }

   private:
    std::mutex m_mutex;
    std::vector<IMediaSample*> m_held;
  };
  HoldingSink() : CBaseFilter(L"Holding sink", nullptr, &m_lock, GUID_NULL), m_pin(this, &m_lock, &m_hr) {}
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }
  CCritSec m_lock;
  HRESULT m_hr = S_OK;
  Pin m_pin;
};

}  // namespace dstest
