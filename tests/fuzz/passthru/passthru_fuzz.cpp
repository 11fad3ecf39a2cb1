// Fuzz target of the pass-through demultiplexer: the input is a file. The
// engine's Init runs the prescan over it (MPEG audio scan, VC-1 probe and
// every kind's probe), then Process delivers it to the end into samples of
// the size the prescan chose.
#include <cstdint>
#include <cstring>
#include <vector>

#include "filters/passthrudemux/engine.h"
#include "dshow/streams.h"
#include "tests/filters/passthrudemux/memreader.h"

namespace {

// One output stream whose samples come from a memory allocator.
struct Sink : IDemuxOutputStream {
  IMemAllocator* allocator = nullptr;
  BOOL IsConnected() override { return TRUE; }
  HRESULT GetBuffer(IMediaSample** sample) override { return allocator->GetBuffer(sample, nullptr, nullptr, 0); }
  HRESULT PutSample(IMediaSample* sample) override {
    sample->Release();
    return S_OK;
  }
  HRESULT AddMediaType(const AM_MEDIA_TYPE*) override { return S_OK; }
  HRESULT RemoveMediaType(const AM_MEDIA_TYPE*) override { return S_OK; }
  HRESULT CanChangeMediaType() override { return S_OK; }
  HRESULT GetMediaType(AM_MEDIA_TYPE*) override { return S_OK; }
  void SetDiscontinuity() override {}
  HRESULT EndOfStream() override { return S_OK; }
};

struct Host : IPassThruHost {
  Sink sink;
  HRESULT CreateOutputPin(LPCWSTR, IDemuxOutputStream** stream) override {
    *stream = &sink;
    return S_OK;
  }
  HRESULT GetMp3Bitrate(LONG*) override { return E_FAIL; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (2u << 20)) return 0;
  pttest::MemReader reader(std::vector<BYTE>(data, data + size));
  Host host;
  CPTDemux engine(&host);
  if (FAILED(engine.Init(&reader)) || !engine.Record()) return 0;
  LONG sampleSize = 0, sampleCount = 0;
  engine.GetOutputBufferInfo(AM_MEDIA_TYPE{}, &sampleSize, &sampleCount);
  HRESULT hr = S_OK;
  CMemAllocator* allocator = new CMemAllocator(L"fuzz", nullptr, &hr);
  allocator->NonDelegatingAddRef();
  ALLOCATOR_PROPERTIES want{1, sampleSize, 1, 0}, got{};
  allocator->SetProperties(&want, &got);
  allocator->Commit();
  host.sink.allocator = allocator;
  LONGLONG duration = 0;
  engine.GetDuration(&duration, &TIME_FORMAT_MEDIA_TIME);
  engine.IsStreamSeekable();
  engine.SetPositions(duration / 2, 0);
  engine.SetPositions(0, 0);
  for (int i = 0; i < 100000 && engine.Process(&reader) == PT_PROCESS_MORE; i++) {
  }
  allocator->Decommit();
  allocator->NonDelegatingRelease();
  return 0;
}
