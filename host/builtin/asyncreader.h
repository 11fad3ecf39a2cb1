// The asynchronous file source: IFileSourceFilter and one output pin that
// serves IAsyncReader over a byte stream (a file, or memory in tests).
// Reads are done when requested, so WaitForNext only hands them back.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "dshow/base/filter.h"
#include "host/builtin/netshow.h"

namespace kit::dshow {

class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // Reads up to `length` bytes at `position`; *got is what was there.
  virtual HRESULT Read(LONGLONG position, LONG length, BYTE* out, LONG* got) = 0;
  virtual LONGLONG Size() = 0;
  // Bytes readable now (a stream still arriving has fewer than Size()).
  virtual LONGLONG Available() { return Size(); }
};

// A file opened for reading; nullptr and the error's HRESULT when it
// cannot be opened.
std::unique_ptr<ByteStream> open_file_stream(LPCWSTR file, HRESULT* hr);

// Bytes in memory, with a settable available length: reads beyond it
// stop there as if the data had not arrived.
class MemoryStream : public ByteStream {
 public:
  explicit MemoryStream(std::vector<BYTE> data)
      : m_data(std::move(data)), m_available(static_cast<LONGLONG>(m_data.size())) {}
  HRESULT Read(LONGLONG position, LONG length, BYTE* out, LONG* got) override;
  LONGLONG Size() override { return static_cast<LONGLONG>(m_data.size()); }
  LONGLONG Available() override { return m_available; }
  void SetAvailable(LONGLONG bytes) { m_available = bytes; }

 private:
  std::vector<BYTE> m_data;
  LONGLONG m_available;
};

class AsyncReaderFilter;

class AsyncOutputPin : public CBasePin {
 public:
  AsyncOutputPin(AsyncReaderFilter* filter, CCritSec* lock, HRESULT* phr);
  ~AsyncOutputPin() override;
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  HRESULT CheckMediaType(const CMediaType* mt) override;
  HRESULT GetMediaType(int position, CMediaType* mt) override;
  // The peer pulls: it needs no IMemInputPin.
  HRESULT CheckConnect(IPin* pin) override { return CBasePin::CheckConnect(pin); }
  HRESULT BeginFlush() override { return E_UNEXPECTED; }
  HRESULT EndFlush() override { return E_UNEXPECTED; }

  // IAsyncReader (served by m_reader, whose flush calls share IPin's names)
  HRESULT RequestAllocator(IMemAllocator* preferred, ALLOCATOR_PROPERTIES* props, IMemAllocator** actual);
  // Sample times are byte positions times UNITS. Position and length must
  // be multiples of the alignment (VFW_E_BADALIGN); a read past the end
  // gives S_FALSE with the actual length set.
  HRESULT Request(IMediaSample* sample, DWORD_PTR user);
  HRESULT WaitForNext(DWORD timeout, IMediaSample** sample, DWORD_PTR* user);
  HRESULT SyncReadAligned(IMediaSample* sample);
  // A read past the end gives S_FALSE and what was there.
  HRESULT SyncRead(LONGLONG position, LONG length, BYTE* buffer);
  HRESULT Length(LONGLONG* total, LONGLONG* available);
  HRESULT ReaderBeginFlush();
  HRESULT ReaderEndFlush();

 private:
  struct Reader : IAsyncReader {
    AsyncOutputPin* pin;
    HRESULT QueryInterface(REFIID riid, void** ppv) override { return pin->QueryInterface(riid, ppv); }
    ULONG AddRef() override { return pin->AddRef(); }
    ULONG Release() override { return pin->Release(); }
    HRESULT RequestAllocator(IMemAllocator* p, ALLOCATOR_PROPERTIES* props, IMemAllocator** a) override {
      return pin->RequestAllocator(p, props, a);
    }
    HRESULT Request(IMediaSample* s, DWORD_PTR u) override { return pin->Request(s, u); }
    HRESULT WaitForNext(DWORD t, IMediaSample** s, DWORD_PTR* u) override { return pin->WaitForNext(t, s, u); }
    HRESULT SyncReadAligned(IMediaSample* s) override { return pin->SyncReadAligned(s); }
    HRESULT SyncRead(LONGLONG p, LONG l, BYTE* b) override { return pin->SyncRead(p, l, b); }
    HRESULT Length(LONGLONG* t, LONGLONG* a) override { return pin->Length(t, a); }
    HRESULT BeginFlush() override { return pin->ReaderBeginFlush(); }
    HRESULT EndFlush() override { return pin->ReaderEndFlush(); }
  };
  struct Done {
    IMediaSample* sample;
    DWORD_PTR user;
    HRESULT hr;
  };
  HRESULT ReadSample(IMediaSample* sample);

  Reader m_reader;
  AsyncReaderFilter* m_pReader;
  LONG m_align = 1;
  bool m_flushing = false;
  std::deque<Done> m_done;
  HANDLE m_hDone;  // manual reset: set while m_done has items or flushing
  CCritSec m_doneLock;
  friend class AsyncReaderFilter;
};

class AsyncReaderFilter : public CBaseFilter, public IFileSourceFilter {
 public:
  // Without a stream the filter waits for Load.
  AsyncReaderFilter(LPUNKNOWN outer, HRESULT* phr, std::unique_ptr<ByteStream> stream = nullptr,
                    const GUID& subtype = GUID_NULL);
  ~AsyncReaderFilter() override;
  static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr);
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  int GetPinCount() override { return m_stream ? 1 : 0; }
  CBasePin* GetPin(int n) override { return (n == 0 && m_stream) ? &m_pin : nullptr; }

  // IFileSourceFilter. The subtype: the given type's, else the registry's
  // check bytes, else a built-in table of signatures, else GUID_NULL.
  HRESULT Load(LPCOLESTR file, const AM_MEDIA_TYPE* mt) override;
  HRESULT GetCurFile(LPOLESTR* file, AM_MEDIA_TYPE* mt) override;

  ByteStream* Stream() { return m_stream.get(); }
  const GUID& Subtype() const { return m_subtype; }

 private:
  CCritSec m_lock;
  AsyncOutputPin m_pin;
  std::unique_ptr<ByteStream> m_stream;
  std::wstring m_file;
  GUID m_subtype;
  NetShowProps m_netshow{this, GetOwner()};  // the graph's decoders, for a player
  friend class AsyncOutputPin;
};

// The subtype of a stream from its first bytes (the built-in table).
GUID signature_subtype(ByteStream* stream);

}  // namespace kit::dshow
