// brunelle: the transport-stream demultiplexer filter, CTSDemux on the
// demultiplexer framework, answering ITrackSelect and IAMStreamSelect. One
// instance per process.
#pragma once

#include "filters/demuxbase/filter.h"
#include "filters/demuxbase/streamselect.h"
#include "filters/itrackselect.h"

KIT_GUID(CLSID_TSDemux, 0x11f9b319, 0x551c, 0x4a7e, 0xa2, 0xf4, 0x55, 0x28, 0xaa, 0xab, 0xc7, 0x16);

class CBrunelle : public CBaseDemuxFilter {
 public:
  static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr);
  ~CBrunelle() override;
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  HRESULT CheckInputType(const CMediaType* mt) override;
  CBaseDemux* CreateDemux(IDemuxReader* reader, IDemuxHost* host) override;
  const void* GetSetupData() override;

  // 188-byte packets: a 0x47 with at least two more at multiples of 188
  // behind it (up to eight packets) within the first 32 packets' bytes.
  static bool IsTransportStream(const BYTE* data, ULONG length);

 private:
  CBrunelle(LPUNKNOWN outer, HRESULT* phr);

  // The interface objects inside the filter: IUnknown goes to the owner,
  // the rest to the engine.
  struct TrackSelect : CTrackSelectForwarder<CBrunelle, VFW_E_UNSUPPORTED_STREAM, &CBaseDemuxFilter::Engine> {
    HRESULT SelectProgram(int index) override;
  };

  TrackSelect m_trackSelect;
  CStreamSelectForwarder<CBrunelle> m_streamSelect;  // IAMStreamSelect
};
