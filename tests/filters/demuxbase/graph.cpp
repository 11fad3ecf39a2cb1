/*
 * Sets up a filter graph in which a memory-backed reader feeds the demux and a capture sink takes
 * the data of each output pin. The constructor connects everything but leaves the graph stopped;
 * run_to_end then plays it to completion, events empties the event queue, and sample_bytes joins
 * captured samples for comparison. The destructor stops and disconnects the graph before the last
 * references go.
 */
#include "tests/filters/demuxbase/graph.h"

#include <gtest/gtest.h>

extern "C" HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv);

namespace demuxtest {

CounterGraph::CounterGraph(std::vector<BYTE> bytes, bool connected) : file(std::move(bytes)) {
  kit::dshow::install();
  // Must come before the CoCreateInstance of the demux below, which finds the class through this
  // registration.
  kit::com::register_builtin(CLSID_CounterDemux, DllGetClassObject);
  EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                             reinterpret_cast<void**>(&graph)),
            S_OK);
  HRESULT hr = S_OK;
  auto memory = std::make_unique<kit::dshow::MemoryStream>(file);
  // Taken before the move, which hands ownership to the reader filter; the raw pointer is good
  // only while that filter lives.
  stream = memory.get();
  reader = dstest::make_filter<kit::dshow::AsyncReaderFilter>(nullptr, &hr, std::move(memory), GUID_NULL);
  EXPECT_EQ(CoCreateInstance(CLSID_CounterDemux, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             reinterpret_cast<void**>(&demux)),
            S_OK);
  graph->AddFilter(reader, L"reader");
  graph->AddFilter(demux, L"demux");
  IPin *out = nullptr, *in = nullptr;
  reader->FindPin(L"Output", &out);
  demux->FindPin(L"Input", &in);
  // Kept rather than checked, so a test can expect a refused connection.
  connectResult = graph->ConnectDirect(out, in, nullptr);
  out->Release();
  in->Release();
  if (connected && SUCCEEDED(connectResult)) {
    IEnumPins* pins = nullptr;
    demux->EnumPins(&pins);
    IPin* pin = nullptr;
    ULONG got = 0;
    // Every pin Next hands out carries a reference, released at the end of the loop for input pins
    // as well.
    while (pins->Next(1, &pin, &got) == S_OK) {
      PIN_DIRECTION dir;
      pin->QueryDirection(&dir);
      if (dir == PINDIR_OUTPUT) {
        auto* sink = dstest::make_filter<dstest::CaptureSink>();
        graph->AddFilter(sink, sinks.empty() ? L"sink" : L"sink 2");
        EXPECT_EQ(graph->ConnectDirect(pin, sink->Pin(), nullptr), S_OK);
        sinks.push_back(sink);
      }
      pin->Release();
    }
    pins->Release();
  }
  graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
  graph->QueryInterface(IID_IMediaEventEx, reinterpret_cast<void**>(&eventQueue));
  demux->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking));
}

CounterGraph::~CounterGraph() {
  if (control) {
    // Streaming has to end before the filters are taken out of the graph.
    control->Stop();
    control->Release();
  }
  if (eventQueue) eventQueue->Release();
  if (seeking) seeking->Release();
  // Disconnect before the filters go, so the pins' references are given back.
  if (graph) {
    graph->RemoveFilter(demux);
    for (auto* sink : sinks) graph->RemoveFilter(sink);
    graph->RemoveFilter(reader);
    graph->Release();
  }
  if (demux) demux->Release();
  for (auto* sink : sinks) sink->Release();
  if (reader) reader->Release();
  kit::com::unregister_builtin(CLSID_CounterDemux);
}

LONG CounterGraph::run_to_end(DWORD ms) {
  // Any result but S_OK gives 0, S_FALSE included, and so does a timeout below; a caller can't
  // tell these apart.
  if (control->Run() != S_OK) return 0;
  LONG code = 0;
  if (eventQueue->WaitForCompletion(static_cast<LONG>(ms), &code) != S_OK) return 0;
  return code;
}

std::vector<std::pair<LONG, LONG_PTR>> CounterGraph::events() {
  std::vector<std::pair<LONG, LONG_PTR>> all;
  LONG code;
  LONG_PTR p1, p2;
  // With a timeout of 0 GetEvent doesn't wait, so the loop ends as soon as the queue is empty.
  while (eventQueue->GetEvent(&code, &p1, &p2, 0) == S_OK) {
    all.emplace_back(code, p1);
    eventQueue->FreeEventParams(code, p1, p2);
  }
  return all;
}

std::vector<BYTE> sample_bytes(const std::vector<dstest::Record>& records) {
  std::vector<BYTE> all;
  // Records of other kinds are skipped; the samples keep their order, with no mark where one ends.
  for (auto& r : records)
    if (r.kind == dstest::Record::SAMPLE) all.insert(all.end(), r.data.begin(), r.data.end());
  return all;
}

}  // namespace demuxtest
