/*
 * Plays a file through one output pin from a worker thread. Load passes the path to the derived
 * class's Open, which has to run before the pin connects, because the pin takes its type and
 * buffer size from what Open set. Pause starts Push, which takes a buffer, lets Fill write into it
 * and delivers it, sample by sample. Stop and Push share m_stop, and Stop returns only after the
 * thread has ended. register_source stores the registry entries that lead from a file's check
 * bytes to the filter.
 */
#include "tests/dshow/filesource.h"

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>

namespace dstest {

FileSourcePin::FileSourcePin(FileSource* filter, CCritSec* lock, HRESULT* phr, const wchar_t* name)
    : CBaseOutputPin(name, filter, lock, phr, L"Output"), m_source(filter) {}

// S_FALSE is a refusal here: the connection goes ahead only on S_OK.
HRESULT FileSourcePin::CheckMediaType(const CMediaType* mt) { return *mt == m_source->m_mt ? S_OK : S_FALSE; }

HRESULT FileSourcePin::GetMediaType(int position, CMediaType* mt) {
  if (position < 0) return E_INVALIDARG;
  // Until Open has set a major type, the pin offers nothing.
  if (position > 0 || !m_source->m_mt.IsValid()) return VFW_S_NO_MORE_ITEMS;
  *mt = m_source->m_mt;
  return S_OK;
}

HRESULT FileSourcePin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) {
  props->cBuffers = m_source->m_buffers;
  props->cbBuffer = static_cast<LONG>(m_source->m_largest);
  // Zero is not a usable alignment; a nonzero request from downstream is kept.
  if (props->cbAlign == 0) props->cbAlign = 1;
  ALLOCATOR_PROPERTIES actual{};
  return allocator->SetProperties(props, &actual);
}

FileSource::FileSource(const wchar_t* name, LPUNKNOWN outer, const CLSID& clsid, const wchar_t* pin, long buffers,
                       HRESULT* phr)
    : CBaseFilter(name, outer, &m_lock, clsid), m_buffers(buffers), m_pin(this, &m_lock, phr, pin) {}

HRESULT FileSource::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (IsEqualIID(riid, IID_IFileSourceFilter)) return GetInterface(static_cast<IFileSourceFilter*>(this), ppv);
  return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT FileSource::Load(LPCOLESTR file, const AM_MEDIA_TYPE*) {
  char path[4096];
  kit::to_utf8(file, path, sizeof path);
  return Open(path);
}

HRESULT FileSource::Pause() {
  // Read before the base call changes m_State. Pausing from running leaves the existing thread
  // alone.
  const bool start = m_State == State_Stopped;
  HRESULT hr = CBaseFilter::Pause();
  if (SUCCEEDED(hr) && start && m_pin.IsConnected()) {
    // Cleared before the thread exists, or the true left by the last Stop would end Push at once.
    m_stop = false;
    m_thread = CreateThread(nullptr, 0, Push, this, 0, nullptr);
  }
  return hr;
}

HRESULT FileSource::Stop() {
  m_stop = true;
  HRESULT hr = CBaseFilter::Stop();  // decommits: a waiting GetDeliveryBuffer fails
  // Joining comes last: before the decommit, the thread could still be blocked waiting for a
  // buffer.
  StopThread();
  return hr;
}

// Each start begins again at sample 0. Running out of samples or a false from Fill leads to end of
// stream; a failed buffer request or a delivery result other than S_OK returns without one.
DWORD FileSource::Push(LPVOID arg) {
  auto* self = static_cast<FileSource*>(arg);
  for (size_t n = 0; n < self->SampleCount() && !self->m_stop; n++) {
    IMediaSample* sample = nullptr;
    if (FAILED(self->m_pin.GetDeliveryBuffer(&sample, nullptr, nullptr, 0))) return 0;
    BYTE* p = nullptr;
    sample->GetPointer(&p);
    SamplePiece piece;
    if (!self->Fill(n, p, &piece)) {
      sample->Release();
      break;
    }
    sample->SetActualDataLength(static_cast<LONG>(piece.length));
    if (piece.start >= 0) sample->SetTime(&piece.start, &piece.stop);
    sample->SetDiscontinuity(n == 0);
    HRESULT hr = self->m_pin.Deliver(sample);
    sample->Release();
    if (hr != S_OK) return 0;
  }
  if (!self->m_stop) self->m_pin.DeliverEndOfStream();
  return 0;
}

void FileSource::StopThread() {
  // Null when no thread was started or it was already joined, so repeated calls are harmless.
  if (!m_thread) return;
  WaitForSingleObject(m_thread, INFINITE);
  CloseHandle(m_thread);
  m_thread = nullptr;
}

bool HeldSource::Fill(size_t n, BYTE* to, SamplePiece* piece) {
  const Sample& s = m_samples[n];
  // The copy is unchecked: Open must set m_largest to at least the biggest s.size.
  memcpy(to, m_data.data() + s.at, s.size);
  *piece = {.length = s.size, .start = s.start, .stop = s.start + 1};
  return true;
}

bool read_whole_file(const char* path, std::vector<BYTE>* out) {
  FILE* f = fopen(path, "rb");
  if (!f) return false;
  // Reached only once the file is open, so a failed open leaves out untouched.
  out->clear();
  BYTE buffer[65536];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, f)) > 0;) out->insert(out->end(), buffer, buffer + n);
  fclose(f);
  return true;
}

namespace {

HRESULT register_kind(const CLSID& source, const CheckBytes& kind, BOOL add) {
  // A GUID in braces takes 38 characters, plus the terminator.
  WCHAR major[39], minor[39], clsid[39];
  StringFromGUID2(MEDIATYPE_Stream, major, 39);
  StringFromGUID2(*kind.subtype, minor, 39);
  StringFromGUID2(source, clsid, 39);
  const std::wstring key = std::wstring(L"Media Type\\") + major + L"\\" + minor;
  if (!add) {
    // The result is ignored, so removing a key that is absent still succeeds.
    RegDeleteKeyW(HKEY_CLASSES_ROOT, key.c_str());
    return S_OK;
  }
  HKEY k = nullptr;
  if (RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, 0, nullptr, &k, nullptr) != ERROR_SUCCESS)
    return E_FAIL;
  auto set = [&](const wchar_t* name, const wchar_t* value) {
    RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                   static_cast<DWORD>((wcslen(value) + 1) * sizeof(WCHAR)));
  };
  set(L"0", kind.bytes);
  set(L"Source Filter", clsid);
  RegCloseKey(k);
  return S_OK;
}

}  // namespace

HRESULT register_source(const CLSID& source, const CheckBytes* kinds, size_t count, BOOL add) {
  HRESULT hr = AMovieDllRegisterServer2(add);
  // Stops at the first failure; kinds already written stay registered.
  for (size_t i = 0; i < count && SUCCEEDED(hr); i++) hr = register_kind(source, kinds[i], add);
  return hr;
}

}  // namespace dstest
