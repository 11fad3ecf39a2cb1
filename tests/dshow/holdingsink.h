// A sink that keeps every sample it is given, so all the buffers of the
// pin feeding it end up held: for the tests that stop or seek a filter
// whose delivery waits for a buffer.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "dshow/streams.h"
#include "tests/dshow/support.h"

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

// A holding sink on each of `pins`, added to `graph`; released (with what
// they hold) at the end.
struct HoldingSinks {
  std::vector<HoldingSink*> sinks;
  HoldingSinks(IGraphBuilder* graph, const std::vector<IPin*>& pins) {
    for (IPin* p : pins) {
      auto* sink = make_filter<HoldingSink>();
      graph->AddFilter(sink, nullptr);
      EXPECT_EQ(graph->ConnectDirect(p, &sink->m_pin, nullptr), S_OK);
      sinks.push_back(sink);
    }
  }
  ~HoldingSinks() {
    for (auto* s : sinks) {
      s->m_pin.release();
      s->Release();
    }
  }
  HoldingSinks(const HoldingSinks&) = delete;
  HoldingSinks& operator=(const HoldingSinks&) = delete;
  size_t held(size_t n) { return sinks[n]->m_pin.held(); }
  // Whether sink n holds every buffer of its allocator (the pin feeding it
  // then waits for one).
  bool full(size_t n) {
    IMemAllocator* allocator = nullptr;
    if (FAILED(sinks[n]->m_pin.GetAllocator(&allocator)) || !allocator) return false;
    ALLOCATOR_PROPERTIES props{};
    allocator->GetProperties(&props);
    allocator->Release();
    return props.cBuffers > 0 && held(n) == static_cast<size_t>(props.cBuffers);
  }
  // Waits up to 5 s until `done` holds; its last answer.
  template <class F>
  bool waitUntil(F done) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return done();
  }
  void releaseAll() {
    for (auto* s : sinks) s->m_pin.release();
  }
};

}  // namespace dstest
