// In-process test filters: a push source whose samples the test makes one
// by one, and a capture sink that records everything it is sent.
#pragma once

#include <functional>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "dshow/streams.h"

namespace dstest {

// Path of lib<name>.so in dir, and of a file in dir.
std::string filter_library_in(const char* dir, const std::string& name);
std::string file_in(const char* dir, const std::string& name);
// Path of a test filter library (in the folder the test program names in
// KIT_TEST_FILTERS) and of a committed test file: inline, so that
// support.cpp itself is compiled once for every program.
#ifdef KIT_TEST_FILTERS
inline std::string filter_library(const std::string& name) { return filter_library_in(KIT_TEST_FILTERS, name); }
#endif
#ifdef KIT_DATA
inline std::string data_file(const std::string& name) { return file_in(KIT_DATA, name); }
#endif
// A file's bytes.
std::vector<BYTE> read_file(const std::string& path);
uint32_t crc32(const BYTE* data, size_t size);

// What a filter's registration wrote under HKCR\CLSID\{clsid} ("{...}"):
// its name and merit (found: the key exists).
struct Registration {
  bool found = false;
  std::wstring name;
  DWORD merit = 0;
};
Registration registration(const std::wstring& clsid);
// Whether the pin's key lists the media type (major and subtype as "{...}").
bool registers_type(const std::wstring& clsid, const std::wstring& pin, const std::wstring& major,
                    const std::wstring& subtype);

// The single-instance rule of a filter: while one instance lives a second
// is refused with E_FAIL; once it is released a new one can be made.
void expect_one_instance_at_a_time(const CLSID& clsid);
// One sample of `size` bytes from a fresh allocator, starting with `head`;
// answers what `receive` says of it.
HRESULT receive_sample(const std::function<HRESULT(IMediaSample*)>& receive, LONG size, const void* head = nullptr,
                       size_t head_size = 0);

class PushSource;

class PushPin : public CBaseOutputPin {
 public:
  PushPin(PushSource* filter, CCritSec* lock, HRESULT* phr);
  HRESULT CheckMediaType(const CMediaType* mt) override;
  HRESULT GetMediaType(int position, CMediaType* mt) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) override;

 private:
  PushSource* m_source;
};

class PushSource : public CBaseFilter {
 public:
  // Offers `types` in order.
  explicit PushSource(std::vector<CMediaType> types);
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }
  PushPin* Pin() { return &m_pin; }
  // One sample of `bytes` with times [start, stop); a type change when
  // `type` is given. Returns what Deliver returned.
  HRESULT Push(const std::vector<BYTE>& bytes, REFERENCE_TIME start, REFERENCE_TIME stop, bool discontinuity = false,
               const AM_MEDIA_TYPE* type = nullptr);

  std::vector<CMediaType> m_types;
  LONG m_bufferSize = 4096;  // bytes per sample buffer

 private:
  CCritSec m_lock;
  PushPin m_pin;
};

// What the sink saw, in order.
struct Record {
  enum Kind { SAMPLE, NEW_SEGMENT, BEGIN_FLUSH, END_FLUSH, END_OF_STREAM } kind = SAMPLE;
  LONG length = 0;
  REFERENCE_TIME start = 0, stop = 0;
  bool timeValid = false, sync = false, discontinuity = false, typeChanged = false;
  uint32_t crc = 0;
  std::vector<BYTE> data;
};

class CaptureSink;

class CapturePin : public CBaseInputPin {
 public:
  CapturePin(CaptureSink* filter, CCritSec* lock, HRESULT* phr);
  HRESULT CheckMediaType(const CMediaType* mt) override;
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT EndOfStream() override;
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;
  HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

 private:
  CaptureSink* m_sink;
};

// Takes any type (or those `accept` allows), keeps every sample's bytes,
// and sends EC_COMPLETE at the end of the stream.
class CaptureSink : public CBaseFilter {
 public:
  explicit CaptureSink(bool (*accept)(const CMediaType*) = nullptr);
  ~CaptureSink() override { CloseHandle(m_ended); }
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }
  CapturePin* Pin() { return &m_pin; }
  std::vector<Record> records();
  void clear();
  // Waits until an end of stream was recorded (false on time-out).
  bool wait_end(DWORD ms);
  // From the n-th sample on, Receive answers `answer` (S_FALSE: wants no
  // more; or a failure) and keeps nothing; -1, the default, takes every
  // sample.
  void refuse_after(int n, HRESULT answer = S_FALSE) {
    m_refusal = answer;
    m_refuseAfter = n;
  }
  // Samples offered since refuse_after was set, the refused ones included.
  int offered() const { return m_received; }

 private:
  friend class CapturePin;
  void add(Record r);
  CCritSec m_lock;
  CapturePin m_pin;
  bool (*m_accept)(const CMediaType*);
  std::mutex m_recordLock;
  std::vector<Record> m_records;
  std::atomic<int> m_refuseAfter{-1};
  std::atomic<HRESULT> m_refusal{S_FALSE};
  std::atomic<int> m_received{0};
  HANDLE m_ended;
};

// A filter object handed to COM-style code: created with one reference.
template <class T, class... A>
T* make_filter(A&&... args) {
  T* f = new T(std::forward<A>(args)...);
  f->NonDelegatingAddRef();
  return f;
}

}  // namespace dstest
