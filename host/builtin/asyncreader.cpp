/*
 * Turns a path into a pull-mode stream. Load opens the file, settles its subtype and stores both
 * in the filter, and the output pin then offers that subtype and reads from that stream. Queued
 * reads go through Request, which reads at once and appends the outcome to m_done, and
 * WaitForNext, which takes it off again; the two sync reads bypass the queue. m_doneLock guards
 * the queue and the flush flag, and m_hDone tells waiters that either has something for them. The
 * alignment agreed in RequestAllocator governs the sample reads that follow.
 */
#include "host/builtin/asyncreader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cwchar>

#include "dshow/graph/mapper.h"
#include "platform/wince/files.h"
#include "platform/wince/refusal.h"

namespace kit::dshow {

namespace {

// Owns the descriptor from construction on and closes it when destroyed. The size is the one taken
// at opening and is not refreshed.
class FileStream : public ByteStream {
 public:
  FileStream(int fd, LONGLONG size) : m_fd(fd), m_size(size) {}
  ~FileStream() override { close(m_fd); }
  HRESULT Read(LONGLONG position, LONG length, BYTE* out, LONG* got) override {
    *got = 0;
    if (position < 0 || length < 0) return E_INVALIDARG;
    while (*got < length) {
      // pread takes its own offset and leaves the descriptor's alone, so a SyncRead and a queued
      // read on different threads cannot move each other's position.
      ssize_t n = pread(m_fd, out + *got, static_cast<size_t>(length - *got), position + *got);
      if (n < 0) {
        if (errno == EINTR) continue;
        return HRESULT_FROM_WIN32(ERROR_GEN_FAILURE);
      }
      // End of file: the loop stops with what it has, which the return below reports as S_FALSE.
      if (n == 0) break;
      *got += static_cast<LONG>(n);
    }
    return *got == length ? S_OK : S_FALSE;
  }
  LONGLONG Size() override { return m_size; }

 private:
  int m_fd;
  LONGLONG m_size;
};

// The bounds test comes before memcmp, so a short file never matches: "WAVE" at 8 needs 12 bytes.
// The text must hold no zero byte, as strlen would stop there.
bool ascii_at(const BYTE* b, size_t size, size_t at, const char* text) {
  size_t n = strlen(text);
  return at + n <= size && memcmp(b + at, text, n) == 0;
}

}  // namespace

std::unique_ptr<ByteStream> open_file_stream(LPCWSTR file, HRESULT* hr) {
  // Device paths (a leading backslash) lie under the device root.
  std::string path;
  if (!kit::host_path(file, &path)) {
    *hr = HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  // From here until FileStream takes the descriptor over, an early return has to close it.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *hr = HRESULT_FROM_WIN32(errno == ENOENT   ? ERROR_FILE_NOT_FOUND
                             : errno == EACCES ? ERROR_ACCESS_DENIED
                                               : ERROR_PATH_NOT_FOUND);
    return nullptr;
  }
  struct stat st {};
  // Opening a directory read-only succeeds, so the kind of file is checked afterwards; only
  // regular files have a size and offsets to read by.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    *hr = HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  *hr = S_OK;
  return std::make_unique<FileStream>(fd, static_cast<LONGLONG>(st.st_size));
}

HRESULT MemoryStream::Read(LONGLONG position, LONG length, BYTE* out, LONG* got) {
  *got = 0;
  if (position < 0 || length < 0) return E_INVALIDARG;
  // The nearer of the two ends counts, so SetAvailable may be given more than the data holds. With
  // 100 bytes, 60 of them available, a read of 20 at 50 copies 10 and gives S_FALSE.
  LONGLONG end = std::min<LONGLONG>(m_available, static_cast<LONGLONG>(m_data.size()));
  if (position < end) {
    LONGLONG n = std::min<LONGLONG>(length, end - position);
    memcpy(out, m_data.data() + position, static_cast<size_t>(n));
    *got = static_cast<LONG>(n);
  }
  return *got == length ? S_OK : S_FALSE;
}

GUID signature_subtype(ByteStream* stream) {
  // Large enough to hold byte 188, which the transport stream test needs. The result of Read is
  // not looked at: with nothing read, n is 0, no test matches and the answer is GUID_NULL.
  BYTE b[192] = {};
  LONG got = 0;
  stream->Read(0, sizeof b, b, &got);
  size_t n = static_cast<size_t>(got);
  static const BYTE asf[] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11};
  if (ascii_at(b, n, 0, "RIFF") && ascii_at(b, n, 8, "WAVE")) return MEDIASUBTYPE_WAVE;
  if (ascii_at(b, n, 0, "RIFF") && ascii_at(b, n, 8, "AVI ")) return MEDIASUBTYPE_Avi;
  if (n >= 8 && memcmp(b, asf, 8) == 0) return MEDIASUBTYPE_Asf;
  // Both kinds of program stream begin with the same four bytes; the top two bits of the fifth
  // tell them apart. 0x44 & 0xC0 is 0x40, so MPEG-2; 0x21 & 0xC0 is 0, so MPEG-1.
  if (n >= 5 && b[0] == 0 && b[1] == 0 && b[2] == 1 && b[3] == 0xBA)
    return (b[4] & 0xC0) == 0x40 ? MEDIASUBTYPE_MPEG2_PROGRAM : MEDIASUBTYPE_MPEG1System;
  // Packets are 188 bytes long, so the sync byte must come again at 188. One 0x47 alone would
  // match any file that starts with the letter G.
  if (n >= 189 && b[0] == 0x47 && b[188] == 0x47) return MEDIASUBTYPE_MPEG2_TRANSPORT;
  if (n >= 4 && b[0] == 0 && b[1] == 0 && b[2] == 1 && b[3] == 0xB3) return MEDIASUBTYPE_MPEG1Video;
  return GUID_NULL;
}

// Why a file of a kind no filter of the kit reads does not play, noted for
// the person; a build that succeeds drops the note, as a filter read it.
void note_unread_kind(ByteStream* stream) {
  // The farthest test, "OpusHead" at 28, ends at byte 36.
  BYTE b[64] = {};
  LONG got = 0;
  stream->Read(0, sizeof b, b, &got);
  const size_t n = static_cast<size_t>(got);
  static const BYTE asf[] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11};
  // Nothing is refused here: the function only leaves a note, and Load goes on to set up the
  // stream whichever branch is taken.
  if (stream->Size() == 0) kit::refusal_note(L"the file is empty");
  else if (ascii_at(b, n, 4, "ftyp"))
    kit::refusal_note(L"MP4 and QuickTime files (ISO base media) are not read: no filter of the kit reads them");
  else if (n >= 8 && memcmp(b, asf, 8) == 0)
    kit::refusal_note(L"ASF files (WMV, WMA) are not read: no filter of the kit reads them");
  // An Ogg stream's first packet names its codec (at 28, after a first page
  // header of one segment).
  else if (ascii_at(b, n, 0, "OggS") && ascii_at(b, n, 28, "\x01vorbis"))
    kit::refusal_note(L"Ogg Vorbis files are not read: Vorbis plays from Matroska files, Ogg files with FLAC or Speex");
  else if (ascii_at(b, n, 0, "OggS") && ascii_at(b, n, 28, "OpusHead"))
    kit::refusal_note(L"Ogg Opus files are not read: Opus is not decoded");
}

// ---- Output pin

AsyncOutputPin::AsyncOutputPin(AsyncReaderFilter* filter, CCritSec* lock, HRESULT* phr)
    : CBasePin(L"Async output pin", filter, lock, phr, L"Output", PINDIR_OUTPUT), m_pReader(filter) {
  m_reader.pin = this;
  // Manual reset, because one event stands for a whole queue: an automatic one would be cleared by
  // the first wait while further samples were still queued.
  m_hDone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

AsyncOutputPin::~AsyncOutputPin() {
  // Request adds no reference of its own, so a queued sample carries the one its requester handed
  // in. Samples never collected by WaitForNext are released here.
  for (auto& d : m_done) d.sample->Release();
  CloseHandle(m_hDone);
}

HRESULT AsyncOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  // m_reader passes its IUnknown calls to the pin, so a reference taken through it counts on the
  // pin and QueryInterface on it leads back here.
  if (IsEqualIID(riid, IID_IAsyncReader)) return GetInterface(static_cast<IAsyncReader*>(&m_reader), ppv);
  return CBasePin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT AsyncOutputPin::CheckMediaType(const CMediaType* mt) {
  if (!IsEqualGUID(mt->majortype, MEDIATYPE_Stream)) return S_FALSE;
  // GUID_NULL in the proposed type leaves the subtype open and is accepted; any other value must
  // equal the one Load settled on.
  if (!IsEqualGUID(mt->subtype, GUID_NULL) && !IsEqualGUID(mt->subtype, m_pReader->m_subtype)) return S_FALSE;
  return S_OK;
}

HRESULT AsyncOutputPin::GetMediaType(int position, CMediaType* mt) {
  if (position < 0) return E_INVALIDARG;
  if (position > 0) return VFW_S_NO_MORE_ITEMS;
  mt->InitMediaType();
  mt->SetType(&MEDIATYPE_Stream);
  mt->SetSubtype(&m_pReader->m_subtype);
  mt->SetFormatType(&GUID_NULL);
  return S_OK;
}

HRESULT AsyncOutputPin::RequestAllocator(IMemAllocator* preferred, ALLOCATOR_PROPERTIES* props,
                                         IMemAllocator** actual) {
  if (!props || !actual) return E_POINTER;
  *actual = nullptr;
  // The caller's own record is changed. ReadSample divides by the agreed alignment, so zero must
  // not get through.
  if (props->cbAlign == 0) props->cbAlign = 1;
  ALLOCATOR_PROPERTIES got{};
  // The peer's allocator is used only if it accepts the properties and its alignment is a power of
  // two: 512 & 511 is 0, while 12 & 11 is 8 and falls through to an allocator made here.
  if (preferred && SUCCEEDED(preferred->SetProperties(props, &got)) && got.cbAlign >= 1 &&
      (got.cbAlign & (got.cbAlign - 1)) == 0) {
    m_align = got.cbAlign;
    preferred->AddRef();
    *actual = preferred;
    return S_OK;
  }
  HRESULT hr = S_OK;
  auto* allocator = new CMemAllocator(L"Async reader allocator", nullptr, &hr);
  IMemAllocator* mine = nullptr;
  // This takes the new allocator's first reference. It is passed to the caller with *actual, or
  // released below if the properties are refused.
  allocator->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(&mine));
  hr = mine->SetProperties(props, &got);
  if (FAILED(hr)) {
    mine->Release();
    return hr;
  }
  m_align = got.cbAlign;
  *actual = mine;
  return S_OK;
}

// Shared by Request and SyncReadAligned. With UNITS at 10,000,000, a sample stamped 5,120,000,000
// to 10,240,000,000 asks for bytes 512 up to 1024.
HRESULT AsyncOutputPin::ReadSample(IMediaSample* sample) {
  REFERENCE_TIME start = 0, stop = 0;
  if (FAILED(sample->GetTime(&start, &stop))) return VFW_E_SAMPLE_TIME_NOT_SET;
  LONGLONG position = start / UNITS;
  LONGLONG length = (stop - start) / UNITS;
  if (position < 0 || length < 0) return E_INVALIDARG;
  if (position % m_align != 0 || length % m_align != 0) return VFW_E_BADALIGN;
  // This also keeps the length within a LONG, which the cast in the read below relies on.
  if (length > sample->GetSize()) return E_INVALIDARG;
  BYTE* buffer = nullptr;
  sample->GetPointer(&buffer);
  LONG got = 0;
  HRESULT hr = m_pReader->m_stream->Read(position, static_cast<LONG>(length), buffer, &got);
  if (FAILED(hr)) return hr;
  sample->SetActualDataLength(got);
  if (got < length) {
    // Times say what was actually read.
    REFERENCE_TIME end = (position + got) * UNITS;
    // If the file has 1000 bytes, the read of 512 to 1024 gets 488, and the stop time becomes 1000
    // * UNITS.
    sample->SetTime(&start, &end);
    return S_FALSE;
  }
  return S_OK;
}

HRESULT AsyncOutputPin::Request(IMediaSample* sample, DWORD_PTR user) {
  if (!sample) return E_POINTER;
  // Held across the read, so ReaderBeginFlush waits for a request under way and requests are
  // queued in the order they were read.
  CAutoLock lock(&m_doneLock);
  if (m_flushing) return VFW_E_WRONG_STATE;
  HRESULT hr = ReadSample(sample);
  // A malformed request is turned down on the spot and the sample stays with the caller. A failed
  // or short read is queued like a good one, and its result comes out of WaitForNext.
  if (hr == VFW_E_BADALIGN || hr == E_INVALIDARG || hr == VFW_E_SAMPLE_TIME_NOT_SET) return hr;
  m_done.push_back(Done{sample, user, hr});
  SetEvent(m_hDone);
  return S_OK;
}

HRESULT AsyncOutputPin::WaitForNext(DWORD timeout, IMediaSample** sample, DWORD_PTR* user) {
  if (!sample || !user) return E_POINTER;
  *sample = nullptr;
  *user = 0;
  // Waits without the lock; holding it would keep out the Request or flush that is to set the
  // event.
  if (WaitForSingleObject(m_hDone, timeout) != WAIT_OBJECT_0) return VFW_E_TIMEOUT;
  CAutoLock lock(&m_doneLock);
  // The event was set but there is no sample: a flush woke the waiter, or another waiter took the
  // last one first.
  if (m_done.empty()) {
    if (!m_flushing) ResetEvent(m_hDone);
    return m_flushing ? VFW_E_WRONG_STATE : VFW_E_TIMEOUT;
  }
  Done d = m_done.front();
  m_done.pop_front();
  // During a flush the event stays set even when the queue runs empty, so later calls return at
  // once.
  if (m_done.empty() && !m_flushing) ResetEvent(m_hDone);
  *sample = d.sample;
  *user = d.user;
  // During a flush a request comes back unread as far as the caller cares.
  return m_flushing ? VFW_E_WRONG_STATE : d.hr;
}

HRESULT AsyncOutputPin::SyncReadAligned(IMediaSample* sample) {
  if (!sample) return E_POINTER;
  return ReadSample(sample);
}

// Needs no alignment and touches neither the queue nor the flush flag, so it works during a flush
// too.
HRESULT AsyncOutputPin::SyncRead(LONGLONG position, LONG length, BYTE* buffer) {
  if (!buffer) return E_POINTER;
  if (position < 0 || length < 0) return E_INVALIDARG;
  LONG got = 0;
  HRESULT hr = m_pReader->m_stream->Read(position, length, buffer, &got);
  if (FAILED(hr)) return hr;
  return got == length ? S_OK : S_FALSE;
}

HRESULT AsyncOutputPin::Length(LONGLONG* total, LONGLONG* available) {
  if (!total || !available) return E_POINTER;
  *total = m_pReader->m_stream->Size();
  *available = m_pReader->m_stream->Available();
  // A file stream always gives S_OK, as its Available is its Size; a MemoryStream with less
  // available gives VFW_S_ESTIMATED.
  return *available < *total ? VFW_S_ESTIMATED : S_OK;
}

HRESULT AsyncOutputPin::ReaderBeginFlush() {
  CAutoLock lock(&m_doneLock);
  m_flushing = true;
  SetEvent(m_hDone);  // waiters return
  return S_OK;
}

HRESULT AsyncOutputPin::ReaderEndFlush() {
  CAutoLock lock(&m_doneLock);
  m_flushing = false;
  // A flush does not empty the queue. Samples not yet collected keep the event set and are handed
  // out afterwards with their own results.
  if (m_done.empty()) ResetEvent(m_hDone);
  return S_OK;
}

// ---- Filter

AsyncReaderFilter::AsyncReaderFilter(LPUNKNOWN outer, HRESULT* phr, std::unique_ptr<ByteStream> stream,
                                     const GUID& subtype)
    : CBaseFilter(L"File Source (Async.)", outer, &m_lock, CLSID_AsyncReader),
      m_pin(this, &m_lock, phr),
      m_stream(std::move(stream)),
      m_subtype(subtype) {}

AsyncReaderFilter::~AsyncReaderFilter() = default;

CUnknown* AsyncReaderFilter::CreateInstance(LPUNKNOWN outer, HRESULT* phr) { return new AsyncReaderFilter(outer, phr); }

HRESULT AsyncReaderFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (IsEqualIID(riid, IID_IAMNetShowExProps)) return GetInterface(static_cast<IAMNetShowExProps*>(&m_netshow), ppv);
  if (IsEqualIID(riid, IID_IFileSourceFilter)) return GetInterface(static_cast<IFileSourceFilter*>(this), ppv);
  return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT AsyncReaderFilter::Load(LPCOLESTR file, const AM_MEDIA_TYPE* mt) {
  if (!file) return E_POINTER;
  CAutoLock lock(&m_lock);
  if (m_stream) return E_UNEXPECTED;  // one file per filter
  HRESULT hr = S_OK;
  auto stream = open_file_stream(file, &hr);
  // Nothing in the filter has changed yet, so Load can be called again after a failure.
  if (!stream) return hr;
  GUID subtype = GUID_NULL;
  if (mt) {
    subtype = mt->subtype;
  } else {
    ByteStream* s = stream.get();
    // A negative offset counts from the end: -16 in a file of 1000 bytes reads at 984. One that
    // reaches back before the start, or a short read, counts as no match.
    byte_reader_t read = [s](LONGLONG offset, LONG length, BYTE* out) {
      LONGLONG at = offset < 0 ? s->Size() + offset : offset;
      LONG got = 0;
      return at >= 0 && SUCCEEDED(s->Read(at, length, out, &got)) && got == length;
    };
    if (!match_check_bytes(read, nullptr, &subtype, nullptr)) subtype = signature_subtype(s);
  }
  note_unread_kind(stream.get());
  // From here GetPinCount reports one pin instead of none, so the pin version is raised below to
  // make existing enumerators notice.
  m_stream = std::move(stream);
  m_subtype = subtype;
  m_file = file;
  IncrementPinVersion();
  return S_OK;
}

HRESULT AsyncReaderFilter::GetCurFile(LPOLESTR* file, AM_MEDIA_TYPE* mt) {
  if (!file) return E_POINTER;
  *file = nullptr;
  // Also the answer for a filter that was given its stream in the constructor, since only Load
  // sets the name.
  if (m_file.empty()) return E_FAIL;
  size_t n = m_file.size();
  *file = static_cast<LPOLESTR>(CoTaskMemAlloc((n + 1) * sizeof(WCHAR)));
  if (!*file) return E_OUTOFMEMORY;
  // The count includes the terminating zero. The caller owns the copy and frees it with
  // CoTaskMemFree.
  std::wmemcpy(*file, m_file.c_str(), n + 1);
  if (mt) {
    CMediaType type;
    m_pin.GetMediaType(0, &type);
    CopyMediaType(mt, &type);
  }
  return S_OK;
}

}  // namespace kit::dshow
