// The program-stream engine without a graph: a host whose output streams
// record what the engine delivers (bytes, times, discontinuities), and a
// driver that feeds the engine a source in windows as the framework does.
// For the engine tests and the fuzz target.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "filters/psdemux/psdemux.h"
#include "tests/filters/psdemux/memreader.h"

namespace pstest {

struct Delivered {
  std::vector<BYTE> data;
  bool timed = false;
  REFERENCE_TIME start = 0;
  bool discontinuity = false;
};

class RecordingStream final : public IDemuxOutputStream {
 public:
  explicit RecordingStream(std::wstring name) : m_name(std::move(name)) {
    HRESULT hr = S_OK;
    m_allocator = new CMemAllocator(L"record", nullptr, &hr);
    m_allocator->NonDelegatingAddRef();
    m_allocator->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(&m_alloc));
  }
  ~RecordingStream() {
    m_alloc->Decommit();
    m_alloc->Release();
    m_allocator->NonDelegatingRelease();
    FreeMediaType(m_type);
  }
  // The sample size the engine asked for (GetOutputBufferInfo) and commit.
  // A few samples are enough: each one comes back as soon as it is put.
  void Commit(LONG size, LONG count) {
    ALLOCATOR_PROPERTIES request{count < 4 ? count : 4, size, 1, 0}, actual{};
    m_alloc->SetProperties(&request, &actual);
    m_alloc->Commit();
    m_committed = true;
  }
  BOOL IsConnected() override { return m_connected; }
  HRESULT GetBuffer(IMediaSample** sample) override {
    *sample = nullptr;
    if (!m_connected) return S_FALSE;
    if (!m_committed) return VFW_E_NOT_COMMITTED;
    return m_alloc->GetBuffer(sample, nullptr, nullptr, 0);
  }
  HRESULT PutSample(IMediaSample* sample) override {
    Delivered d;
    BYTE* p = nullptr;
    sample->GetPointer(&p);
    d.data.assign(p, p + sample->GetActualDataLength());
    REFERENCE_TIME start = 0, stop = 0;
    d.timed = SUCCEEDED(sample->GetTime(&start, &stop));
    d.start = start;
    d.discontinuity = sample->IsDiscontinuity() == S_OK;
    if (!d.data.empty()) samples.push_back(std::move(d));
    sample->Release();
    return S_OK;
  }
  HRESULT AddMediaType(const AM_MEDIA_TYPE* type) override {
    FreeMediaType(m_type);
    return CopyMediaType(&m_type, type);
  }
  HRESULT RemoveMediaType(const AM_MEDIA_TYPE*) override { return S_OK; }
  HRESULT CanChangeMediaType() override { return S_FALSE; }
  HRESULT GetMediaType(AM_MEDIA_TYPE* type) override { return CopyMediaType(type, &m_type); }
  void SetDiscontinuity() override {}
  HRESULT EndOfStream() override { return S_OK; }

  const AM_MEDIA_TYPE& Type() const { return m_type; }
  const std::wstring& Name() const { return m_name; }
  std::vector<BYTE> Bytes() const {
    std::vector<BYTE> all;
    for (const Delivered& d : samples) all.insert(all.end(), d.data.begin(), d.data.end());
    return all;
  }
  std::vector<Delivered> samples;
  bool m_connected = true;

 private:
  std::wstring m_name;
  CMemAllocator* m_allocator;
  IMemAllocator* m_alloc = nullptr;
  AM_MEDIA_TYPE m_type{};
  bool m_committed = false;
};

class RecordingHost final : public IDemuxHost {
 public:
  HRESULT CreateOutputPin(LPCWSTR name, IDemuxOutputStream** stream) override {
    streams.push_back(std::make_unique<RecordingStream>(name));
    *stream = streams.back().get();
    return S_OK;
  }
  RecordingStream* Find(const wchar_t* name) {
    for (auto& s : streams)
      if (s->Name() == name) return s.get();
    return nullptr;
  }
  std::vector<std::unique_ptr<RecordingStream>> streams;
};

// An engine over a source in memory, initialised and its outputs committed.
struct EngineRun {
  MemReader async;
  CDemuxReader reader{&async};
  RecordingHost host;
  CPSDemux engine{&host};
  HRESULT init = E_FAIL;

  explicit EngineRun(std::vector<BYTE> bytes) : async(std::move(bytes)) {
    init = engine.Init(&reader);
    for (auto& s : host.streams) {
      LONG size = 0, count = 0;
      engine.GetOutputBufferInfo(s->Type(), &size, &count);
      s->Commit(size, count);
    }
  }
  // Streams from byte `from` to the end in blocks of `block` bytes, the
  // unconsumed tail carried in front of the next block as the framework's
  // window does; then the end of the stream. The first error is returned.
  HRESULT Play(LONGLONG start = 0, LONGLONG stop = 0, ULONG block = 131072, LONGLONG from = 0) {
    engine.SetPositions(start, stop);
    std::vector<BYTE> window;
    const std::vector<BYTE>& data = async.data;
    for (size_t at = static_cast<size_t>(from); at < data.size(); at += block) {
      size_t n = data.size() - at < block ? data.size() - at : block;
      window.insert(window.end(), data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + n));
      LONG consumed = 0;
      HRESULT hr = engine.Process(window.data(), static_cast<LONG>(window.size()), &consumed, FALSE);
      if (FAILED(hr)) return hr;
      if (consumed < 0 || static_cast<size_t>(consumed) > window.size()) return E_UNEXPECTED;
      window.erase(window.begin(), window.begin() + consumed);
    }
    engine.EndOfStream();
    return S_OK;
  }
};

}  // namespace pstest
