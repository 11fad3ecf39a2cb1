// The plumbing of the test-only source filters that graphrun loads through
// KIT_FILTER_PATH, so that each keeps only its parsing and sample cutting:
// IFileSourceFilter, one output pin that offers the type Load found, a
// delivery thread from Pause to Stop, and the registration of the check
// bytes that name the filter as a file's source.
#pragma once

#include <vector>

#include "dshow/streams.h"

namespace dstest {

class FileSource;

// The one output pin: offers and accepts only the source's type, asks for
// the source's number of buffers of its largest sample.
class FileSourcePin : public CBaseOutputPin {
 public:
  FileSourcePin(FileSource* filter, CCritSec* lock, HRESULT* phr, const wchar_t* name);
  HRESULT CheckMediaType(const CMediaType* mt) override;
  HRESULT GetMediaType(int position, CMediaType* mt) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) override;

 private:
  FileSource* m_source;
};

// What Fill wrote into a sample: its length and, when start is not -1, its
// times.
struct SamplePiece {
  size_t length = 0;
  REFERENCE_TIME start = -1, stop = -1;
};

class FileSource : public CBaseFilter, public IFileSourceFilter {
 public:
  // `pin` names the output pin's object; its allocator holds `buffers`.
  FileSource(const wchar_t* name, LPUNKNOWN outer, const CLSID& clsid, const wchar_t* pin, long buffers, HRESULT* phr);
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }

  // Hands the file's path (UTF-8) to Open.
  HRESULT Load(LPCOLESTR file, const AM_MEDIA_TYPE*) override;
  HRESULT GetCurFile(LPOLESTR*, AM_MEDIA_TYPE*) override { return E_NOTIMPL; }

  // Pause from stopped starts the delivery thread (when the pin is
  // connected); Stop ends it.
  HRESULT Pause() override;
  HRESULT Stop() override;

  CMediaType m_mt;       // the one type offered, set by Open
  size_t m_largest = 1;  // the allocator's buffer size
  const long m_buffers;  // the allocator's buffer count

 protected:
  // Parses the file: sets m_mt, m_largest and what SampleCount and Fill give.
  virtual HRESULT Open(const char* path) = 0;
  virtual size_t SampleCount() const = 0;
  // Writes sample n to `to` (room for m_largest bytes); false ends the
  // stream before it.
  virtual bool Fill(size_t n, BYTE* to, SamplePiece* piece) = 0;
  // Waits for the delivery thread. A source's destructor calls it first:
  // the thread calls Fill.
  void StopThread();

 private:
  static DWORD Push(LPVOID arg);

  CCritSec m_lock;
  FileSourcePin m_pin;
  volatile bool m_stop = false;
  HANDLE m_thread = nullptr;
};

// A source that holds what it delivers: sample n is m_samples[n]'s bytes of
// m_data, stamped [start, start + 1) unless start is -1.
class HeldSource : public FileSource {
 public:
  using FileSource::FileSource;

 protected:
  struct Sample {
    size_t at, size;  // in m_data
    REFERENCE_TIME start;
  };
  size_t SampleCount() const override { return m_samples.size(); }
  bool Fill(size_t n, BYTE* to, SamplePiece* piece) override;

  std::vector<BYTE> m_data;
  std::vector<Sample> m_samples;
};

// A whole file into `out`; false when it does not open.
bool read_whole_file(const char* path, std::vector<BYTE>* out);

// A file kind that names the source: its subtype under MEDIATYPE_Stream and
// its check bytes ("offset,length,mask,value", ...).
struct CheckBytes {
  const GUID* subtype;
  const wchar_t* bytes;
};

// The filter's templates (AMovieDllRegisterServer2), then each kind under
// HKCR\Media Type\{MEDIATYPE_Stream}\{subtype} with the check bytes and the
// source's CLSID; with add FALSE the same undone.
HRESULT register_source(const CLSID& source, const CheckBytes* kinds, size_t count, BOOL add);
template <size_t N>
HRESULT register_source(const CLSID& source, const CheckBytes (&kinds)[N], BOOL add) {
  return register_source(source, kinds, N, add);
}

}  // namespace dstest
