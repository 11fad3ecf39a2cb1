// CWendrick: the pass-through demultiplexer filter, for files holding a
// single elementary stream. Its one output pin, "Audio" or "Video", feeds
// an audio decoder filter or the video decoder filter. Any number may
// exist in a process.
#pragma once

#include "filters/passthrudemux/framework.h"

KIT_GUID(CLSID_PTDemux, 0xdc4ee099, 0xc9ea, 0x49c8, 0x9f, 0xa2, 0x0a, 0x17, 0x3d, 0x15, 0x22, 0xf1);

class CWendrick : public CPassThruFilter {
 public:
  static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr);
  CWendrick(LPUNKNOWN outer, HRESULT* phr);
  ~CWendrick() override;

  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  HRESULT CheckInputType(const CMediaType* mt) override;
  CPTDemux* CreateDemux(IPassThruHost* host) override;

 private:
  // IAMStreamSelect over the engine's stream operations.
  struct StreamSelect : IAMStreamSelect {
    CWendrick* filter;
    HRESULT QueryInterface(REFIID riid, void** ppv) override { return filter->GetOwner()->QueryInterface(riid, ppv); }
    ULONG AddRef() override { return filter->GetOwner()->AddRef(); }
    ULONG Release() override { return filter->GetOwner()->Release(); }
    HRESULT Count(DWORD* streams) override;
    HRESULT Info(LONG index, AM_MEDIA_TYPE** mt, DWORD* flags, LCID* lcid, DWORD* group, WCHAR** name,
                 IUnknown** object, IUnknown** unk) override;
    HRESULT Enable(LONG index, DWORD flags) override;
  };
  StreamSelect m_streamSelect;
};
