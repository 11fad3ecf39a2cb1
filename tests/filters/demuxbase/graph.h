// A graph of the platform's file source over a counter file in memory, the
// counter demultiplexer (linked into the test) and a capture sink on each
// of its outputs.
#pragma once

#include <memory>
#include <vector>

#include "host/builtin/asyncreader.h"
#include "host/host.h"
#include "tests/demuxbase/counter.h"
#include "tests/dshow/support.h"

namespace demuxtest {

// The window and position tests' counter files: megabytes, read at kRate
// bytes a second.
constexpr size_t kMegabyte = 1 << 20;
constexpr uint32_t kRate = 100000;

struct CounterGraph {
  // Builds and connects the graph; `connected` says whether the outputs
  // get their sinks.
  explicit CounterGraph(std::vector<BYTE> file, bool connected = true);
  ~CounterGraph();
  CounterGraph(const CounterGraph&) = delete;
  CounterGraph& operator=(const CounterGraph&) = delete;

  // Runs and waits for EC_COMPLETE or another ending event; answers the
  // event code (0 on time-out).
  LONG run_to_end(DWORD ms = 10000);
  // Events after the run, in order.
  std::vector<std::pair<LONG, LONG_PTR>> events();

  std::vector<BYTE> file;
  kit::dshow::MemoryStream* stream = nullptr;
  HRESULT connectResult = E_FAIL;
  IGraphBuilder* graph = nullptr;
  kit::dshow::AsyncReaderFilter* reader = nullptr;
  IBaseFilter* demux = nullptr;
  std::vector<dstest::CaptureSink*> sinks;
  IMediaControl* control = nullptr;
  IMediaEventEx* eventQueue = nullptr;
  IMediaSeeking* seeking = nullptr;  // the demultiplexer's own
};

// Every byte the sink's samples carried, in order.
std::vector<BYTE> sample_bytes(const std::vector<dstest::Record>& records);

}  // namespace demuxtest
