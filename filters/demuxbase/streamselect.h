// IAMStreamSelect of a demultiplexer filter: each call goes to the filter's
// engine (E_FAIL before one exists); its IUnknown is the filter's outer one.
// Filter is any filter with GetOwner() and an Engine() that answers
// StreamCount, StreamInfo and StreamEnable.
#pragma once

template <class Filter>
struct CStreamSelectForwarder : IAMStreamSelect {
  Filter* filter = nullptr;

  HRESULT QueryInterface(REFIID riid, void** ppv) override { return filter->GetOwner()->QueryInterface(riid, ppv); }
  ULONG AddRef() override { return filter->GetOwner()->AddRef(); }
  ULONG Release() override { return filter->GetOwner()->Release(); }

  HRESULT Count(DWORD* streams) override {
    if (!streams) return E_POINTER;
    auto* engine = filter->Engine();
    return engine ? engine->StreamCount(streams) : E_FAIL;
  }
  HRESULT Info(LONG index, AM_MEDIA_TYPE** mt, DWORD* flags, LCID* lcid, DWORD* group, WCHAR** name, IUnknown** object,
               IUnknown** unk) override {
    auto* engine = filter->Engine();
    return engine ? engine->StreamInfo(index, mt, flags, lcid, group, name, object, unk) : E_FAIL;
  }
  HRESULT Enable(LONG index, DWORD flags) override {
    auto* engine = filter->Engine();
    return engine ? engine->StreamEnable(index, flags) : E_FAIL;
  }
};
