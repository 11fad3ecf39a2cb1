// The in-process graph of the decoder tests: a push source, the filter
// loaded from libmarvask.so, and the MPE1 renderer or a capture sink.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "filters/ivdecoder.h"
#include "host/host.h"
#include "tests/filters/videodecoder/clips.h"
#include "tests/dshow/support.h"
#include "tests/support/files.h"

namespace marvask_test {

using dstest::make_filter;

// Runs the test in its own folder: the renderer writes its dumps into the
// current one, and tests run in parallel.
class InFolder {
 public:
  explicit InFolder(const std::string& dir) {
    if (getcwd(m_old, sizeof m_old) && chdir(dir.c_str()) != 0) m_old[0] = 0;
  }
  ~InFolder() {
    if (m_old[0] && chdir(m_old) != 0) m_old[0] = 0;
  }
  InFolder(const InFolder&) = delete;
  InFolder& operator=(const InFolder&) = delete;

 private:
  char m_old[4096] = {};
};

inline std::string data(const std::string& name) { return std::string(KIT_DATA) + "/" + name; }

using kit_test::read_text;

// The CRC triples of a list, without the frame numbers.
inline std::vector<std::string> crc_values(const std::string& list) {
  std::vector<std::string> out;
  std::istringstream in(list);
  std::string line;
  while (std::getline(in, line))
    if (line.size() > 15) out.push_back(line.substr(15));
  return out;
}

inline IPin* pin_of(IBaseFilter* f, LPCWSTR name) {
  IPin* pin = nullptr;
  f->FindPin(name, &pin);
  return pin;
}

// One graph: source -> decoder -> MPE1 renderer.
class Graph {
 public:
  // `sink` (one reference taken) in place of the MPE1 renderer.
  explicit Graph(const Clip& clip, IBaseFilter* sink = nullptr) {
    kit::dshow::install();
    kit::com::register_library(KIT_MARVASK);
    CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                     reinterpret_cast<void**>(&graph));
    source = make_filter<dstest::PushSource>(std::vector<CMediaType>{clip.type});
    size_t largest = 1;
    for (const auto& s : clip.samples) largest = std::max(largest, s.size());
    source->m_bufferSize = static_cast<LONG>(largest);
    decoderResult = CoCreateInstance(CLSID_VDecoderFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                     reinterpret_cast<void**>(&decoder));
    if (sink) {
      renderer = sink;
      sink->AddRef();
    } else {
      CoCreateInstance(kit::dshow::CLSID_MPE1Renderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                       reinterpret_cast<void**>(&renderer));
    }
    graph->AddFilter(source, L"source");
    if (decoder) graph->AddFilter(decoder, L"decoder");
    graph->AddFilter(renderer, L"renderer");
    graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
    graph->QueryInterface(IID_IMediaEventEx, reinterpret_cast<void**>(&events));
  }
  ~Graph() {
    if (control) {
      control->Stop();
      control->Release();
    }
    if (events) events->Release();
    if (graph) graph->Release();
    if (decoder) decoder->Release();
    if (renderer) renderer->Release();
    source->Release();
  }

  HRESULT Connect() {
    IPin* in = pin_of(decoder, L"In");
    HRESULT hr = graph->ConnectDirect(source->Pin(), in, nullptr);
    if (in) in->Release();
    if (FAILED(hr)) return hr;
    IPin* out = pin_of(decoder, L"Out");
    IPin* render = pin_of(renderer, L"Input");
    if (!render) render = pin_of(renderer, L"In");
    hr = graph->ConnectDirect(out, render, nullptr);
    out->Release();
    render->Release();
    return hr;
  }

  // Pushes every sample (times by the clip's step), then end of stream.
  HRESULT Feed(const Clip& clip) {
    REFERENCE_TIME t = 0;
    for (size_t n = 0; n < clip.samples.size(); n++, t += clip.step) {
      HRESULT hr = clip.timed ? source->Push(clip.samples[n], t, t + clip.step, n == 0) : PushUntimed(clip.samples[n]);
      if (hr != S_OK) return hr;
    }
    return source->Pin()->DeliverEndOfStream();
  }

  HRESULT PushUntimed(const std::vector<BYTE>& bytes) {
    IMediaSample* s = nullptr;
    HRESULT hr = source->Pin()->GetDeliveryBuffer(&s, nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;
    BYTE* p = nullptr;
    s->GetPointer(&p);
    if (!bytes.empty()) memcpy(p, bytes.data(), bytes.size());
    s->SetActualDataLength(static_cast<LONG>(bytes.size()));
    hr = source->Pin()->Deliver(s);
    s->Release();
    return hr;
  }

  // The events up to EC_COMPLETE (or the time-out), in order.
  std::vector<LONG> WaitEvents(DWORD ms = 20000, LONG until = EC_COMPLETE) {
    std::vector<LONG> seen;
    LONG code;
    LONG_PTR p1, p2;
    while (events->GetEvent(&code, &p1, &p2, ms) == S_OK) {
      seen.push_back(code);
      if (code == until) break;
    }
    return seen;
  }

  IGraphBuilder* graph = nullptr;
  dstest::PushSource* source = nullptr;
  IBaseFilter* decoder = nullptr;
  IBaseFilter* renderer = nullptr;
  IMediaControl* control = nullptr;
  IMediaEventEx* events = nullptr;
  HRESULT decoderResult = E_FAIL;
};

}  // namespace marvask_test
