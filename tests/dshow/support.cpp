/*
 * Gives filter tests their two chain ends and the checks around them. PushSource::Push fills a
 * buffer from its pin's allocator and delivers it on the caller's thread; what arrives at
 * CapturePin is turned into a Record and kept by CaptureSink. The records have a mutex of their
 * own, apart from the filter lock, so a test can read them while samples still arrive. A Push
 * needs a connected pin and a committed allocator, so the graph has to be paused or running first.
 */
#include "tests/dshow/support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include "tests/support/files.h"

namespace dstest {

KIT_GUID(CLSID_TestPushSource, 0x5a1c7e40, 0x9d42, 0x4b8a, 0xb6, 0xe1, 0x0f, 0x2c, 0x4d, 0x6e, 0x8a, 0x13);
KIT_GUID(CLSID_TestCaptureSink, 0x5a1c7e41, 0x9d42, 0x4b8a, 0xb6, 0xe1, 0x0f, 0x2c, 0x4d, 0x6e, 0x8a, 0x13);

std::string filter_library_in(const char* dir, const std::string& name) {
  return std::string(dir) + "/lib" + name + ".so";
}
std::string file_in(const char* dir, const std::string& name) { return std::string(dir) + "/" + name; }

std::vector<BYTE> read_file(const std::string& path) { return kit_test::read_bytes(path); }

Registration registration(const std::wstring& clsid) {
  Registration r;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, (L"CLSID\\" + clsid).c_str(), 0, 0, &key) != ERROR_SUCCESS) return r;
  WCHAR name[128] = {};
  // One WCHAR is held back from the size, so a stored string without a terminator that fills the
  // other 127 still ends at the zero from the initialiser.
  DWORD size = sizeof name - sizeof(WCHAR), msize = sizeof r.merit;
  RegQueryValueExW(key, L"", nullptr, nullptr, reinterpret_cast<BYTE*>(name), &size);
  RegQueryValueExW(key, L"Merit", nullptr, nullptr, reinterpret_cast<BYTE*>(&r.merit), &msize);
  RegCloseKey(key);
  r.found = true;
  r.name = name;
  return r;
}

bool registers_type(const std::wstring& clsid, const std::wstring& pin, const std::wstring& major,
                    const std::wstring& subtype) {
  HKEY key = nullptr;
  const std::wstring path = L"CLSID\\" + clsid + L"\\Pins\\" + pin + L"\\Types\\" + major + L"\\" + subtype;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, 0, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

void expect_one_instance_at_a_time(const CLSID& clsid) {
  auto create = [&](IBaseFilter** f) {
    *f = nullptr;
    return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, reinterpret_cast<void**>(f));
  };
  IBaseFilter* first = nullptr;
  IBaseFilter* second = nullptr;
  // ASSERT leaves the function on failure, so the Release below is not reached with a null
  // pointer.
  ASSERT_EQ(create(&first), S_OK);
  EXPECT_EQ(create(&second), E_FAIL);
  first->Release();
  ASSERT_EQ(create(&second), S_OK);
  second->Release();
}

HRESULT receive_sample(const std::function<HRESULT(IMediaSample*)>& receive, LONG size, const void* head,
                       size_t head_size) {
  auto* allocator = new CMemAllocator(L"test", nullptr, nullptr);
  // The object starts with no references; this one is given back by NonDelegatingRelease at the
  // end.
  allocator->NonDelegatingAddRef();
  ALLOCATOR_PROPERTIES props{.cBuffers = 1, .cbBuffer = size, .cbAlign = 1, .cbPrefix = 0}, actual{};
  allocator->SetProperties(&props, &actual);
  // GetBuffer fails on an allocator that is not committed.
  allocator->Commit();
  IMediaSample* sample = nullptr;
  HRESULT hr = allocator->GetBuffer(&sample, nullptr, nullptr, 0);
  if (SUCCEEDED(hr)) {
    BYTE* p = nullptr;
    sample->GetPointer(&p);
    // Only the first head_size bytes are set, and head_size must not exceed size. With size 4096
    // and a head of 4 the sample still reports 4096 bytes.
    if (head_size) memcpy(p, head, head_size);
    sample->SetActualDataLength(size);
    hr = receive(sample);
    // Released before Decommit, so the one buffer is back with the allocator when it is torn down.
    sample->Release();
  }
  allocator->Decommit();
  allocator->NonDelegatingRelease();
  return hr;
}

uint32_t crc32(const BYTE* data, size_t size) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; i++) {
    crc ^= data[i];
    // 0 - (crc & 1) is all ones for an odd crc and 0 for an even one, which applies the polynomial
    // without a branch. The first step from 0xFFFFFFFF without input bits would give 0x7FFFFFFF ^
    // 0xEDB88320 = 0x92477CDF. Empty input returns ~0xFFFFFFFF = 0.
    for (int k = 0; k < 8; k++) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// ---- Push source

PushPin::PushPin(PushSource* filter, CCritSec* lock, HRESULT* phr)
    : CBaseOutputPin(L"Push pin", filter, lock, phr, L"Out"), m_source(filter) {}

HRESULT PushPin::CheckMediaType(const CMediaType* mt) {
  // The format block is not compared, so a type that differs only there is accepted.
  for (auto& t : m_source->m_types)
    if (mt->majortype == t.majortype && mt->subtype == t.subtype) return S_OK;
  return S_FALSE;
}

HRESULT PushPin::GetMediaType(int position, CMediaType* mt) {
  if (position < 0) return E_INVALIDARG;
  if (position >= static_cast<int>(m_source->m_types.size())) return VFW_S_NO_MORE_ITEMS;
  *mt = m_source->m_types[static_cast<size_t>(position)];
  return S_OK;
}

HRESULT PushPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) {
  props->cBuffers = 4;
  // Read when the pins connect; a later change of m_bufferSize has no effect until they connect
  // again.
  props->cbBuffer = m_source->m_bufferSize;
  if (props->cbAlign == 0) props->cbAlign = 1;
  ALLOCATOR_PROPERTIES actual{};
  return allocator->SetProperties(props, &actual);
}

// The pin gets the lock's address, so m_lock has to stay declared ahead of m_pin.
PushSource::PushSource(std::vector<CMediaType> types)
    : CBaseFilter(L"Push source", nullptr, &m_lock, CLSID_TestPushSource),
      m_types(std::move(types)),
      m_pin(this, &m_lock, nullptr) {}

HRESULT PushSource::Push(const std::vector<BYTE>& bytes, REFERENCE_TIME start, REFERENCE_TIME stop, bool discontinuity,
                         const AM_MEDIA_TYPE* type) {
  IMediaSample* sample = nullptr;
  HRESULT hr = m_pin.GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
  if (FAILED(hr)) return hr;
  // Too many bytes are refused, not split: 5000 bytes for a 4096-byte buffer give E_INVALIDARG,
  // and the Release hands the unused buffer back.
  if (bytes.size() > static_cast<size_t>(sample->GetSize())) {
    sample->Release();
    return E_INVALIDARG;
  }
  BYTE* p = nullptr;
  sample->GetPointer(&p);
  if (!bytes.empty()) memcpy(p, bytes.data(), bytes.size());
  sample->SetActualDataLength(static_cast<LONG>(bytes.size()));
  sample->SetTime(&start, &stop);
  sample->SetDiscontinuity(discontinuity);
  if (type) sample->SetMediaType(const_cast<AM_MEDIA_TYPE*>(type));
  hr = m_pin.Deliver(sample);
  sample->Release();
  return hr;
}

// ---- Capture sink

namespace {
Record make_record(Record::Kind kind) {
  Record r;
  r.kind = kind;
  return r;
}
}  // namespace

CapturePin::CapturePin(CaptureSink* filter, CCritSec* lock, HRESULT* phr)
    : CBaseInputPin(L"Capture pin", filter, lock, phr, L"In"), m_sink(filter) {}

HRESULT CapturePin::CheckMediaType(const CMediaType* mt) {
  if (m_sink->m_accept) return m_sink->m_accept(mt) ? S_OK : S_FALSE;
  return S_OK;
}

HRESULT CapturePin::Receive(IMediaSample* sample) {
  // The base class checks the streaming state and fills m_SampleProps, which the lines below read.
  // Its S_FALSE while flushing goes back unrecorded and uncounted.
  HRESULT hr = CBaseInputPin::Receive(sample);
  if (hr != S_OK) return hr;
  const int refuseAfter = m_sink->m_refuseAfter;
  // The count is compared before it is raised: with refuseAfter 2 the samples that find 0 and 1
  // are kept and the one that finds 2 is refused. While refuseAfter is negative nothing is
  // counted.
  if (refuseAfter >= 0 && m_sink->m_received++ >= refuseAfter) return m_sink->m_refusal;
  Record r = make_record(Record::SAMPLE);
  r.length = sample->GetActualDataLength();
  r.timeValid = (m_SampleProps.dwSampleFlags & AM_SAMPLE_TIMEVALID) != 0;
  r.start = m_SampleProps.tStart;
  r.stop = m_SampleProps.tStop;
  r.sync = sample->IsSyncPoint() == S_OK;
  r.discontinuity = sample->IsDiscontinuity() == S_OK;
  r.typeChanged = (m_SampleProps.dwSampleFlags & AM_SAMPLE_TYPECHANGED) != 0;
  BYTE* p = nullptr;
  sample->GetPointer(&p);
  // Copied, because the buffer goes back to its allocator for reuse once the sample is released.
  r.data.assign(p, p + r.length);
  r.crc = crc32(p, static_cast<size_t>(r.length));
  m_sink->add(std::move(r));
  return S_OK;
}

HRESULT CapturePin::EndOfStream() {
  HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;
  // Recorded before the event is set, so a test woken by wait_end finds END_OF_STREAM in
  // records().
  m_sink->add(make_record(Record::END_OF_STREAM));
  m_sink->NotifyEvent(EC_COMPLETE, S_OK, 0);
  SetEvent(m_sink->m_ended);
  return S_OK;
}

HRESULT CapturePin::BeginFlush() {
  m_sink->add(make_record(Record::BEGIN_FLUSH));
  return CBaseInputPin::BeginFlush();
}

HRESULT CapturePin::EndFlush() {
  m_sink->add(make_record(Record::END_FLUSH));
  return CBaseInputPin::EndFlush();
}

HRESULT CapturePin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  Record r = make_record(Record::NEW_SEGMENT);
  r.start = start;
  r.stop = stop;
  m_sink->add(r);
  return CBaseInputPin::NewSegment(start, stop, rate);
}

CaptureSink::CaptureSink(bool (*accept)(const CMediaType*))
    : CBaseFilter(L"Capture sink", nullptr, &m_lock, CLSID_TestCaptureSink),
      m_pin(this, &m_lock, nullptr),
      m_accept(accept) {
  // Manual reset: once the stream has ended, each wait_end succeeds until clear().
  m_ended = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

void CaptureSink::add(Record r) {
  std::lock_guard<std::mutex> lock(m_recordLock);
  m_records.push_back(std::move(r));
}

std::vector<Record> CaptureSink::records() {
  std::lock_guard<std::mutex> lock(m_recordLock);
  // A copy made under the lock, which later samples do not change.
  return m_records;
}

// The refusal setting and the count behind offered() are left as they are.
void CaptureSink::clear() {
  std::lock_guard<std::mutex> lock(m_recordLock);
  m_records.clear();
  ResetEvent(m_ended);
}

bool CaptureSink::wait_end(DWORD ms) { return WaitForSingleObject(m_ended, ms) == WAIT_OBJECT_0; }

}  // namespace dstest
