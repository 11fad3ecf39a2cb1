// The pass-through variant of the demultiplexer framework. Its engine reads
// the source itself, one media sample at a time, so the pull pin's passes
// call the filter again and again with the upstream IAsyncReader; there is
// no byte window. The filter also finds the MP3
// decoder in the graph, whose measured bit rate gives MPEG audio its play
// time.
#pragma once

#include <vector>

#include "filters/demuxbase/pins.h"
#include "filters/demuxbase/pullpin.h"
#include "filters/demuxbase/seeking.h"
#include "filters/mp3info.h"
#include "filters/passthrudemux/engine.h"

class CPassThruFilter;
class CPTInputPin;

// The pull pin of the input pin: the engine reads the source itself, so a
// step of a pass hands the reader to the input pin; the reader's own
// allocator serves.
class CPTPullPin : public CPullPin {
 public:
  explicit CPTPullPin(CPTInputPin* pin) : m_pPin(pin) {}
  HRESULT EndOfStream() override;
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;

 protected:
  HRESULT AgreeAllocator(IMemAllocator* proposed) override;
  // Without an IAsyncReader there is nothing to read.
  HRESULT NoReader(HRESULT) override { return VFW_E_NO_TRANSPORT; }
  PassStep ReadStep() override;

 private:
  CPTInputPin* m_pPin;
};

class CPTInputPin : public CBaseInputPin {
 public:
  CPTInputPin(CPassThruFilter* filter, HRESULT* phr);
  ~CPTInputPin() override;
  // No IMemInputPin: nobody pushes samples into this pin.
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  HRESULT CheckMediaType(const CMediaType* mt) override;
  HRESULT CheckConnect(IPin* pin) override;
  HRESULT CompleteConnect(IPin* pin) override;
  HRESULT BreakConnect() override;
  HRESULT Active() override;
  HRESULT Inactive() override;
  HRESULT EndOfStream() override;
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;
  HRESULT Receive(IMediaSample*) override { return E_NOTIMPL; }
  HRESULT ReceiveCanBlock() override { return S_FALSE; }

  // The pull pin's worker, once per sample.
  HRESULT ReceiveReader(IAsyncReader* reader);
  // A fatal streaming error: EC_ERRORABORT with it.
  void NotifyError(HRESULT hr);
  CPTPullPin* PullPin() { return &m_pullPin; }

 private:
  CPassThruFilter* m_pFilter;
  CPTPullPin m_pullPin{this};
};

// The framework's output pin in its pass-through form; the buffers are
// the engine's choice.
class CPTOutputPin : public CDemuxOutputPin {
 public:
  CPTOutputPin(CPassThruFilter* filter, LPCWSTR name, HRESULT* phr);
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
  // The pin's allocator gives no more buffers (a waiting GetBuffer returns).
  void DecommitAllocator() {
    if (m_pAllocator) m_pAllocator->Decommit();
  }

 private:
  CPassThruFilter* m_pPTFilter;
};

class CPassThruFilter : public CBaseFilter, public IDemuxSeekTarget {
 public:
  CPassThruFilter(LPCWSTR name, LPUNKNOWN outer, REFCLSID clsid, HRESULT* phr);
  ~CPassThruFilter() override;

  int GetPinCount() override;
  CBasePin* GetPin(int n) override;
  HRESULT Stop() override;
  HRESULT Pause() override;

  virtual HRESULT CheckInputType(const CMediaType* mt) = 0;
  virtual CPTDemux* CreateDemux(IPassThruHost* host) = 0;

  HRESULT CompleteConnect(IPin* pin);
  HRESULT BreakConnect();
  // The worker's call: the engine's Process under the streaming lock.
  HRESULT Receive(IAsyncReader* reader);
  HRESULT StartStreaming();
  HRESULT BeginFlush();
  HRESULT EndFlush();
  HRESULT EndOfStream();

  // IDemuxSeekTarget
  HRESULT Seek(REFERENCE_TIME start, REFERENCE_TIME stop) override;
  HRESULT SetRate(double rate) override;
  HRESULT GetDuration(LONGLONG* duration, const GUID* format) override;
  BOOL IsSeekable() override;
  int IsFormatSupported(const GUID* format) override;
  HRESULT SetTimeFormat(const GUID* format) override;
  void ResetRate() override { m_rate = 1; }
  HRESULT GetCurrentPosition(LONGLONG* position, const GUID* format) override;
  // MPEG audio takes its play time from the MP3 decoder once it knows it.
  BOOL DurationMayChange() override { return TRUE; }

  HRESULT SeekingQueryInterface(REFIID riid, void** ppv);
  CPTDemux* Engine() const { return m_pEngine; }

  // Locks, in the order they are taken: seek, filter (also the pins'),
  // (pull pin), receive, streaming; the pin list's and the MP3 decoder's
  // only around what they guard.
  CCritSec m_csSeek;
  CCritSec m_csFilter;
  CCritSec m_csReceive;
  CCritSec m_csStreaming;
  CCritSec m_csPinList;

 protected:
  // The MP3 decoder filter of this filter's graph, found once the stream
  // is MPEG audio; one reference, released at this filter's disconnection.
  void FindMp3Decoder();
  HRESULT GetMp3Bitrate(LONG* bitRate);
  HRESULT CreateOutputPin(LPCWSTR name, IDemuxOutputStream** stream);
  void RemoveOutputPins();

  CPTInputPin* m_pInput = nullptr;  // the derived constructor creates it
  std::vector<CPTOutputPin*> m_outputs;
  CPTDemux* m_pEngine = nullptr;
  GUID m_timeFormat = TIME_FORMAT_MEDIA_TIME;
  CDemuxSeeking* m_pSeeking = nullptr;
  std::vector<CDemuxSeeking*> m_retiredSeeking;  // replaced by a later connection
  IAsyncReader* m_pReader = nullptr;
  REFERENCE_TIME m_rtStart = 0, m_rtStop = 0;
  int m_rate = 1;
  CCritSec m_csMp3;
  IMP3DecoderInfo* m_pMp3Info = nullptr;

 private:
  struct Host : IPassThruHost {
    CPassThruFilter* filter;
    HRESULT CreateOutputPin(LPCWSTR name, IDemuxOutputStream** stream) override {
      return filter->CreateOutputPin(name, stream);
    }
    HRESULT GetMp3Bitrate(LONG* bitRate) override { return filter->GetMp3Bitrate(bitRate); }
  };
  Host m_host;
};
