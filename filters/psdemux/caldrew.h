// caldrew: the demultiplexer filter for MPEG-1 system streams and MPEG-2
// program streams. The framework's filter base with the program-stream
// engine, a connection step that first proves the source to be a program
// stream, and IAMStreamSelect. One instance per process.
#pragma once

#include "filters/demuxbase/filter.h"
#include "filters/demuxbase/streamselect.h"

// {A2226A0B-89FE-42EC-8285-51EAFADDD628}
KIT_GUID(CLSID_PSDemux, 0xa2226a0b, 0x89fe, 0x42ec, 0x82, 0x85, 0x51, 0xea, 0xfa, 0xdd, 0xd6, 0x28);

class CCaldrew : public CBaseDemuxFilter {
 public:
  static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr);
  ~CCaldrew() override;

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  const void* GetSetupData() override;
  HRESULT CheckInputType(const CMediaType* mt) override;
  HRESULT CompleteConnect(IPin* pin) override;
  CBaseDemux* CreateDemux(IDemuxReader* reader, IDemuxHost* host) override;

 private:
  CCaldrew(LPUNKNOWN outer, HRESULT* phr);

  CStreamSelectForwarder<CCaldrew> m_streamSelect;  // IAMStreamSelect
};
