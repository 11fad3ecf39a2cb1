// An IAsyncReader over bytes in memory for the prescan and engine tests:
// its reported available length and a failing read position are settable,
// and it counts its references and reads.
#pragma once

#include <cstring>
#include <vector>

#include "dshow/streams.h"

namespace pstest {

struct MemReader : IAsyncReader {
  std::vector<BYTE> data;
  LONGLONG available = -1;  // < 0: all of it
  LONGLONG failFrom = -1;   // reads reaching this offset fail
  LONG refs = 1;
  int reads = 0;

  explicit MemReader(std::vector<BYTE> bytes) : data(std::move(bytes)) {}
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (IsEqualIID(riid, IID_IAsyncReader) || IsEqualIID(riid, IID_IUnknown)) {
      *ppv = static_cast<IAsyncReader*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return static_cast<ULONG>(++refs); }
  ULONG Release() override { return static_cast<ULONG>(--refs); }
  HRESULT RequestAllocator(IMemAllocator*, ALLOCATOR_PROPERTIES*, IMemAllocator**) override { return E_NOTIMPL; }
  HRESULT Request(IMediaSample*, DWORD_PTR) override { return E_NOTIMPL; }
  HRESULT WaitForNext(DWORD, IMediaSample** s, DWORD_PTR*) override {
    *s = nullptr;
    return E_NOTIMPL;
  }
  HRESULT SyncReadAligned(IMediaSample*) override { return E_NOTIMPL; }
  HRESULT SyncRead(LONGLONG position, LONG length, BYTE* buffer) override {
    reads++;
    LONGLONG size = static_cast<LONGLONG>(data.size());
    if (position < 0 || length < 0) return E_INVALIDARG;
    if (failFrom >= 0 && position + length > failFrom) return E_FAIL;
    if (position + length > size) {
      LONGLONG n = position < size ? size - position : 0;
      if (n) std::memcpy(buffer, data.data() + position, static_cast<size_t>(n));
      return S_FALSE;
    }
    std::memcpy(buffer, data.data() + position, static_cast<size_t>(length));
    return S_OK;
  }
  HRESULT Length(LONGLONG* total, LONGLONG* avail) override {
    *total = static_cast<LONGLONG>(data.size());
    *avail = available < 0 ? *total : available;
    return S_OK;
  }
  HRESULT BeginFlush() override { return S_OK; }
  HRESULT EndFlush() override { return S_OK; }
};

}  // namespace pstest
