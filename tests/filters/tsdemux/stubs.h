// Stand-ins for the framework around a CTSDemux: a reader over bytes in
// memory (it can count its reads and fail them), output streams that keep
// what the engine delivers, and a host that makes them. For the engine's
// unit tests and the fuzz target.
#pragma once

#include <cstring>
#include <memory>
#include <vector>

#include "filters/demuxbase/demux.h"

namespace tstest {

// Reads are all or nothing: a request that does not fit entirely returns S_FALSE, copies nothing
// and leaves the position where it was. SetPosition accepts any value, and the range is checked at
// the next Read.
class MemReader final : public IDemuxReader {
 public:
  explicit MemReader(std::vector<BYTE> bytes) : m_bytes(std::move(bytes)) {}
  HRESULT GetLength(LONGLONG* total) override {
    *total = static_cast<LONGLONG>(m_bytes.size());
    return S_OK;
  }
  HRESULT GetPosition(LONGLONG* position) override {
    *position = m_position;
    return S_OK;
  }
  HRESULT SetPosition(LONGLONG position) override {
    m_position = position;
    return S_OK;
  }
  HRESULT Read(BYTE* buffer, LONG length) override {
    // Recorded before the checks, so failed and refused reads are counted too.
    reads.push_back(m_position);
    if (failReads) return E_FAIL;
    // With 1000 bytes, reading 188 at position 900 would end at 1088 and is refused, although 100
    // bytes are left.
    if (m_position < 0 || m_position + length > static_cast<LONGLONG>(m_bytes.size())) return S_FALSE;
    std::memcpy(buffer, m_bytes.data() + m_position, static_cast<size_t>(length));
    m_position += length;
    return S_OK;
  }
  BOOL IsFullyAvailable() override { return TRUE; }
  HRESULT GetAvailable(LONGLONG* available) override {
    *available = static_cast<LONGLONG>(m_bytes.size());
    return S_OK;
  }

  std::vector<LONGLONG> reads;  // the position of every Read
  bool failReads = false;

 private:
  std::vector<BYTE> m_bytes;
  LONGLONG m_position = 0;
};

// A plain sample of `size` bytes.
class Sample : public IMediaSample {
 public:
  // The size is fixed here, while the actual data length stays 0 until SetActualDataLength is
  // called.
  explicit Sample(LONG size) : m_data(static_cast<size_t>(size)) {}
  virtual ~Sample() = default;
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return ++m_refs; }
  ULONG Release() override {
    // The count is kept in a local, since the member is gone once the object has deleted itself.
    ULONG n = --m_refs;
    if (n == 0) delete this;
    return n;
  }
  HRESULT GetPointer(BYTE** buffer) override {
    *buffer = m_data.data();
    return S_OK;
  }
  LONG GetSize() override { return static_cast<LONG>(m_data.size()); }
  HRESULT GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) override {
    if (!m_timed) return VFW_E_SAMPLE_TIME_NOT_SET;
    *start = m_start;
    // SetTime ignores its end argument, so the start is reported for both.
    if (end) *end = m_start;
    return S_OK;
  }
  HRESULT SetTime(REFERENCE_TIME* start, REFERENCE_TIME*) override {
    // A null start takes the time away again, after which GetTime reports it as not set.
    m_timed = start != nullptr;
    if (start) m_start = *start;
    return S_OK;
  }
  HRESULT IsSyncPoint() override { return S_FALSE; }
  HRESULT SetSyncPoint(BOOL) override { return S_OK; }
  HRESULT IsPreroll() override { return S_FALSE; }
  HRESULT SetPreroll(BOOL) override { return S_OK; }
  LONG GetActualDataLength() override { return m_length; }
  HRESULT SetActualDataLength(LONG length) override {
    // A refused length leaves the previous one in force.
    if (length < 0 || length > GetSize()) return VFW_E_BUFFER_OVERFLOW;
    m_length = length;
    return S_OK;
  }
  HRESULT GetMediaType(AM_MEDIA_TYPE** mt) override {
    *mt = nullptr;
    return S_FALSE;
  }
  HRESULT SetMediaType(AM_MEDIA_TYPE*) override { return S_OK; }
  HRESULT IsDiscontinuity() override { return m_discontinuity ? S_OK : S_FALSE; }
  HRESULT SetDiscontinuity(BOOL d) override {
    m_discontinuity = d != FALSE;
    return S_OK;
  }
  HRESULT GetMediaTime(LONGLONG*, LONGLONG*) override { return VFW_E_MEDIA_TIME_NOT_SET; }
  HRESULT SetMediaTime(LONGLONG*, LONGLONG*) override { return S_OK; }

 private:
  std::vector<BYTE> m_data;
  // The creator holds the first reference and needs no AddRef.
  ULONG m_refs = 1;
  LONG m_length = 0;
  bool m_timed = false;
  REFERENCE_TIME m_start = 0;
  bool m_discontinuity = false;
};

struct Delivered {
  std::vector<BYTE> data;
  bool timed;
  // Filled in only when `timed` is true.
  REFERENCE_TIME start;
  bool discontinuity;
};

// GetBuffer creates a sample with one reference, the engine fills it, and PutSample copies out its
// contents and gives that reference back. Tests then read `samples`, and set `connected` or
// `running` to change how the stream answers.
class Stream final : public IDemuxOutputStream {
 public:
  explicit Stream(LONG sampleSize) : m_size(sampleSize) {}
  BOOL IsConnected() override { return connected; }
  HRESULT GetBuffer(IMediaSample** sample) override {
    if (!connected) {
      *sample = nullptr;
      return S_FALSE;
    }
    *sample = new Sample(m_size);
    return S_OK;
  }
  HRESULT PutSample(IMediaSample* sample) override {
    BYTE* p = nullptr;
    sample->GetPointer(&p);
    Delivered d;
    d.data.assign(p, p + sample->GetActualDataLength());
    REFERENCE_TIME end;
    d.timed = sample->GetTime(&d.start, &end) == S_OK;
    d.discontinuity = sample->IsDiscontinuity() == S_OK;
    // Samples without data are not recorded, but they are still released below.
    if (!d.data.empty()) samples.push_back(d);
    // Drops the reference from GetBuffer, which deletes the sample unless someone added another.
    // The caller must not touch it after this call.
    sample->Release();
    return S_OK;
  }
  HRESULT AddMediaType(const AM_MEDIA_TYPE* type) override {
    types.emplace_back(*type);
    return S_OK;
  }
  HRESULT RemoveMediaType(const AM_MEDIA_TYPE* type) override {
    // Null clears the whole list; a particular type is accepted but removes nothing.
    if (!type) types.clear();
    return S_OK;
  }
  HRESULT CanChangeMediaType() override { return running ? VFW_E_NOT_STOPPED : S_OK; }
  HRESULT GetMediaType(AM_MEDIA_TYPE* type) override {
    if (types.empty()) return VFW_E_NOT_CONNECTED;
    // CopyMediaType allocates a format block of its own, which the caller has to free.
    return CopyMediaType(type, &types.front());
  }
  // Does nothing: the flag in Delivered is taken from the sample itself.
  void SetDiscontinuity() override {}
  HRESULT EndOfStream() override { return S_OK; }

  std::vector<Delivered> samples;
  std::vector<CMediaType> types;
  bool connected = true;
  bool running = false;

 private:
  LONG m_size;
};

// Owns the streams it hands out, so the host must outlive whatever uses them. Entry i of `names`
// belongs to entry i of `streams`, and both lists have to grow together.
class Host final : public IDemuxHost {
 public:
  HRESULT CreateOutputPin(LPCWSTR name, IDemuxOutputStream** stream) override {
    // Buffer sizes as the pins would agree them.
    bool audio = std::wcscmp(name, L"Audio") == 0;
    // The streams are held by pointer, so an address given out earlier stays valid when the vector
    // grows.
    streams.push_back(std::make_unique<Stream>(audio ? 2048 : 0x8000));
    names.emplace_back(name);
    *stream = streams.back().get();
    return S_OK;
  }
  // Gives the first stream of that name, or null if none was created.
  Stream* find(const wchar_t* name) {
    for (size_t i = 0; i < names.size(); i++)
      if (names[i] == name) return streams[i].get();
    return nullptr;
  }
  std::vector<std::unique_ptr<Stream>> streams;
  std::vector<std::wstring> names;
};

}  // namespace tstest
