// A demultiplexer filter in a graph for the filter tests: the file source,
// the filter (from its library, by class id) and a capture sink on each of
// its output pins.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "host/host.h"
#include "tests/dshow/support.h"

namespace dstest {

struct DemuxGraph {
  IGraphBuilder* graph = nullptr;
  IBaseFilter* source = nullptr;
  IBaseFilter* demux = nullptr;
  IMediaControl* control = nullptr;
  std::vector<std::wstring> pinNames;
  std::vector<IPin*> pins;
  std::vector<CaptureSink*> sinks;
  HRESULT connected = E_FAIL;

  // The graph's own file source for `file`.
  DemuxGraph(const std::string& library, REFCLSID clsid, const std::string& file, bool attachSinks = true)
      : DemuxGraph(
            library, clsid,
            [&file](IGraphBuilder* g) {
              IBaseFilter* s = nullptr;
              std::wstring wide(file.begin(), file.end());
              EXPECT_EQ(g->AddSourceFilter(wide.c_str(), L"source", &s), S_OK);
              return s;
            },
            attachSinks) {}
  // A source that `makeSource` creates and adds to the graph.
  DemuxGraph(const std::string& library, REFCLSID clsid, const std::function<IBaseFilter*(IGraphBuilder*)>& makeSource,
             bool attachSinks = true) {
    kit::dshow::install();
    EXPECT_EQ(kit::com::register_library(library.c_str()), S_OK);
    EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                               reinterpret_cast<void**>(&graph)),
              S_OK);
    graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
    source = makeSource(graph);
    if (!source) return;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, reinterpret_cast<void**>(&demux)),
              S_OK);
    if (!demux) return;  // a filter that allows one instance, say
    graph->AddFilter(demux, L"demux");
    IPin *out = nullptr, *in = nullptr;
    source->FindPin(L"Output", &out);
    demux->FindPin(L"Input", &in);
    connected = graph->ConnectDirect(out, in, nullptr);
    out->Release();
    in->Release();
    if (FAILED(connected)) return;
    IEnumPins* e = nullptr;
    demux->EnumPins(&e);
    IPin* pin = nullptr;
    ULONG got;
    while (e->Next(1, &pin, &got) == S_OK) {
      PIN_INFO info{};
      pin->QueryPinInfo(&info);
      info.pFilter->Release();
      if (info.dir == PINDIR_OUTPUT) {
        pinNames.push_back(info.achName);
        pins.push_back(pin);
      } else {
        pin->Release();
      }
    }
    e->Release();
    if (!attachSinks) return;
    for (IPin* p : pins) {
      auto* sink = make_filter<CaptureSink>();
      graph->AddFilter(sink, nullptr);
      EXPECT_EQ(graph->ConnectDirect(p, sink->Pin(), nullptr), S_OK);
      sinks.push_back(sink);
    }
  }
  ~DemuxGraph() {
    if (control) {
      control->Stop();
      control->Release();
    }
    for (IPin* p : pins) p->Release();
    if (graph) graph->Release();
    for (auto* s : sinks) s->Release();
    if (demux) demux->Release();
    if (source) source->Release();
  }
  DemuxGraph(const DemuxGraph&) = delete;
  DemuxGraph& operator=(const DemuxGraph&) = delete;

  // IMediaSeeking of output pin n, or of the filter with no pin given.
  IMediaSeeking* seeking(int pin = -1) {
    IMediaSeeking* s = nullptr;
    if (pin < 0) demux->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&s));
    else pins[static_cast<size_t>(pin)]->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&s));
    return s;
  }
  // Waits for the end of the pass a Pause starts (the sinks do not block, so
  // it runs to the end) and clears it: a seek made after this is the only
  // pass left, and only its end of stream ends runToEnd.
  bool endFirstPass() {
    for (auto* s : sinks)
      if (!s->wait_end(20000)) return false;
    for (auto* s : sinks) s->clear();
    return true;
  }
  bool runToEnd() {
    if (control->Run() != S_OK) return false;
    for (auto* s : sinks)
      if (!s->wait_end(20000)) return false;
    return true;
  }
  // The samples of pin n (after its last flush when `afterFlush`).
  std::vector<Record> samples(size_t n, bool afterFlush = false) {
    std::vector<Record> out;
    for (const Record& r : sinks[n]->records()) {
      if (afterFlush && r.kind == Record::END_FLUSH) out.clear();
      if (r.kind == Record::SAMPLE) out.push_back(r);
    }
    return out;
  }
  // Every byte pin n delivered, in order.
  std::vector<BYTE> bytes(size_t n) {
    std::vector<BYTE> all;
    for (const Record& r : samples(n)) all.insert(all.end(), r.data.begin(), r.data.end());
    return all;
  }
  // Pin n's connection type, or the first type it offers when unconnected.
  CMediaType type(size_t n) {
    AM_MEDIA_TYPE mt{};
    pins[n]->ConnectionMediaType(&mt);
    if (IsEqualGUID(mt.majortype, GUID_NULL)) {
      IEnumMediaTypes* e = nullptr;
      pins[n]->EnumMediaTypes(&e);
      AM_MEDIA_TYPE* first = nullptr;
      ULONG got;
      e->Next(1, &first, &got);
      e->Release();
      CMediaType out(*first);
      DeleteMediaType(first);
      return out;
    }
    CMediaType out(mt);
    FreeMediaType(mt);
    return out;
  }
  // The codes of the events the graph queued since the last call.
  std::vector<LONG> events() {
    std::vector<LONG> codes;
    IMediaEventEx* queue = nullptr;
    graph->QueryInterface(IID_IMediaEventEx, reinterpret_cast<void**>(&queue));
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    while (queue && queue->GetEvent(&code, &p1, &p2, 0) == S_OK) {
      codes.push_back(code);
      queue->FreeEventParams(code, p1, p2);
    }
    if (queue) queue->Release();
    return codes;
  }
  // The properties of the allocator pin n delivers through.
  ALLOCATOR_PROPERTIES allocator(size_t n) {
    ALLOCATOR_PROPERTIES props{};
    IMemInputPin* mem = nullptr;
    IMemAllocator* alloc = nullptr;
    sinks[n]->Pin()->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&mem));
    if (mem && SUCCEEDED(mem->GetAllocator(&alloc)) && alloc) {
      alloc->GetProperties(&props);
      alloc->Release();
    }
    if (mem) mem->Release();
    return props;
  }
};

}  // namespace dstest
