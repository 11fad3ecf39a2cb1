// A graph of three for filter tests: a push source offering one media type,
// the filter under test (made by CoCreateInstance, so from its library or a
// class registered in the test) and a capture sink. The test pushes samples
// and reads what reached the sink. The filter's pins are "Input" and
// "Output"; CLSID_FilterGraph must be installed (kit::dshow::install).
#pragma once

#include <vector>

#include "tests/dshow/support.h"

namespace dstest {

class Chain {
 public:
  // `accept`: the types the sink takes (nullptr: any).
  Chain(const CMediaType& input, REFCLSID filterClass, bool (*accept)(const CMediaType*) = nullptr) {
    CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                     reinterpret_cast<void**>(&graph));
    source = make_filter<PushSource>(std::vector<CMediaType>{input});
    source->m_bufferSize = 65536;
    created = CoCreateInstance(filterClass, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               reinterpret_cast<void**>(&filter));
    sink = make_filter<CaptureSink>(accept);
    graph->AddFilter(source, L"source");
    if (filter) graph->AddFilter(filter, L"filter");
    graph->AddFilter(sink, L"sink");
    graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
    graph->QueryInterface(IID_IMediaEventEx, reinterpret_cast<void**>(&events));
  }
  ~Chain() {
    control->Stop();
    control->Release();
    events->Release();
    graph->Release();
    if (filter) filter->Release();
    sink->Release();
    source->Release();
  }
  Chain(const Chain&) = delete;
  Chain& operator=(const Chain&) = delete;

  // Takes the filter out of the graph and lets it go (to test what comes
  // after its end).
  void ReleaseFilter() {
    graph->RemoveFilter(filter);
    filter->Release();
    filter = nullptr;
  }

  HRESULT ConnectInput() { return ConnectPins(source->Pin(), filter, L"Input"); }
  // Source to filter, filter to sink.
  HRESULT Connect() {
    HRESULT hr = ConnectInput();
    if (FAILED(hr)) return hr;
    IPin* out = nullptr;
    filter->FindPin(L"Output", &out);
    if (!out) return E_FAIL;
    hr = graph->ConnectDirect(out, sink->Pin(), nullptr);
    out->Release();
    return hr;
  }

  // One sample, a time of `ms` (none when negative); Deliver's result.
  HRESULT Push(const std::vector<BYTE>& bytes, LONGLONG ms, bool discontinuity = false) {
    IMediaSample* s = nullptr;
    HRESULT hr = source->Pin()->GetDeliveryBuffer(&s, nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;
    BYTE* p = nullptr;
    s->GetPointer(&p);
    if (!bytes.empty()) memcpy(p, bytes.data(), bytes.size());
    s->SetActualDataLength(static_cast<LONG>(bytes.size()));
    if (ms >= 0) {
      REFERENCE_TIME start = ms * 10000, stop = start + 10000;
      s->SetTime(&start, &stop);
    }
    s->SetDiscontinuity(discontinuity);
    hr = source->Pin()->Deliver(s);
    s->Release();
    return hr;
  }
  // Every sample (times from `ms` where given; the first a discontinuity),
  // then end of stream.
  HRESULT Feed(const std::vector<std::vector<BYTE>>& samples, const std::vector<LONGLONG>& ms = {}) {
    for (size_t n = 0; n < samples.size(); n++) {
      HRESULT hr = Push(samples[n], n < ms.size() ? ms[n] : -1, n == 0);
      if (hr != S_OK) return hr;
    }
    return source->Pin()->DeliverEndOfStream();
  }

  std::vector<Record> Samples() {
    std::vector<Record> out;
    for (auto& r : sink->records())
      if (r.kind == Record::SAMPLE) out.push_back(r);
    return out;
  }
  // The samples' bytes joined.
  std::vector<BYTE> Bytes() {
    std::vector<BYTE> out;
    for (auto& r : Samples()) out.insert(out.end(), r.data.begin(), r.data.end());
    return out;
  }
  bool Saw(Record::Kind kind) {
    for (auto& r : sink->records())
      if (r.kind == kind) return true;
    return false;
  }

  IGraphBuilder* graph = nullptr;
  PushSource* source = nullptr;
  IBaseFilter* filter = nullptr;
  CaptureSink* sink = nullptr;
  IMediaControl* control = nullptr;
  IMediaEventEx* events = nullptr;
  HRESULT created = E_FAIL;

 private:
  HRESULT ConnectPins(IPin* from, IBaseFilter* to, LPCWSTR name) {
    if (!to) return E_FAIL;
    IPin* in = nullptr;
    to->FindPin(name, &in);
    if (!in) return E_FAIL;
    HRESULT hr = graph->ConnectDirect(from, in, nullptr);
    in->Release();
    return hr;
  }
};

}  // namespace dstest
