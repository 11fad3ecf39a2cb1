// The pass-through filter base: a CBaseDemuxFilter whose engine (CPTDemux)
// reads the source itself, one media sample at a time. Its pull pin reads
// no window: each step of a pass hands the upstream IAsyncReader to the
// engine, which takes up reading where its SetPositions put it. The filter
// also finds the MP3 decoder in the graph, whose measured bit rate gives
// MPEG audio its play time.
#pragma once

#include "filters/demuxbase/filter.h"
#include "filters/mp3info.h"
#include "filters/passthrudemux/engine.h"

class CPassThruFilter;

// The input pin's pull pin: the reader's own allocator, no byte range, and
// one Receive of the filter for each step.
class CPassThruPullPin : public CDemuxPullPin {
 public:
  CPassThruPullPin(CDemuxInputPin* pin, CPassThruFilter* filter) : CDemuxPullPin(pin), m_pFilter(filter) {}
  BOOL ReadsWindow() const override { return FALSE; }

 protected:
  HRESULT AgreeAllocator(IMemAllocator* proposed) override;
  // Without an IAsyncReader there is nothing to read.
  HRESULT NoReader(HRESULT) override { return VFW_E_NO_TRANSPORT; }
  PassStep BeginPass() override { return PASS_MORE; }
  PassStep ReadStep() override;
  void CleanupCancelled() override {}  // every read is synchronous

 private:
  CPassThruFilter* m_pFilter;
};

class CPassThruFilter : public CBaseDemuxFilter {
 public:
  CPassThruFilter(LPCWSTR name, LPUNKNOWN outer, REFCLSID clsid, HRESULT* phr);
  ~CPassThruFilter() override;

  // The engine, with the filter's side of it.
  virtual CPTDemux* CreateDemux(IPassThruHost* host) = 0;
  CBaseDemux* CreateDemux(IDemuxReader* reader, IDemuxHost* host) final;
  CPTDemux* Engine() const { return static_cast<CPTDemux*>(m_pEngine); }

  using CBaseDemuxFilter::Receive;
  // A step of a pass (reading thread): the engine delivers one sample.
  // PT_PROCESS_MORE, PT_PROCESS_END; anything else ends the pass.
  HRESULT Receive(IAsyncReader* reader);
  HRESULT BreakConnect() override;

  // For the seeking object.
  HRESULT SetRate(double rate) override;
  HRESULT GetCurrentPosition(LONGLONG* position, const GUID* format) override;
  // MPEG audio takes its play time from the MP3 decoder once it knows it.
  BOOL DurationMayChange() override { return TRUE; }

 protected:
  CDemuxPullPin* CreatePullPin(CDemuxInputPin* pin) override;
  HRESULT InitEngine(IDemuxReader* reader) override;
  BOOL PassThruOutputPins() override { return TRUE; }

 private:
  // The MP3 decoder filter of this filter's graph, found once the stream
  // is MPEG audio; one reference, released at this filter's disconnection.
  void FindMp3Decoder();
  HRESULT GetMp3Bitrate(LONG* bitRate);

  CCritSec m_csMp3;  // around m_pMp3Info only
  IMP3DecoderInfo* m_pMp3Info = nullptr;

  struct Host : IPassThruHost {
    CPassThruFilter* filter;
    HRESULT CreateOutputPin(LPCWSTR name, IDemuxOutputStream** stream) override {
      return filter->CreateOutputPin(name, stream);
    }
    HRESULT GetMp3Bitrate(LONG* bitRate) override { return filter->GetMp3Bitrate(bitRate); }
  };
  Host m_host;
};
