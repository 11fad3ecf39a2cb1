// CWendrick: the pass-through demultiplexer filter, for files holding a
// single elementary stream. Its one output pin, "Audio" or "Video", feeds
// an audio decoder filter or the video decoder filter. Any number may
// exist in a process.
#pragma once

#include "filters/passthrudemux/framework.h"
#include "filters/demuxbase/streamselect.h"

KIT_GUID(CLSID_PTDemux, 0xdc4ee099, 0xc9ea, 0x49c8, 0x9f, 0xa2, 0x0a, 0x17, 0x3d, 0x15, 0x22, 0xf1);

class CWendrick : public CPassThruFilter {
 public:
  static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr);
  CWendrick(LPUNKNOWN outer, HRESULT* phr);
  ~CWendrick() override;

  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  HRESULT CheckInputType(const CMediaType* mt) override;
  using CPassThruFilter::CreateDemux;
  CPTDemux* CreateDemux(IPassThruHost* host) override;

 private:
  CStreamSelectForwarder<CWendrick> m_streamSelect;  // IAMStreamSelect
};
