// The demultiplexer filter base: owns the input pin, the output pins, the
// engine and the seeking object; feeds the engine one contiguous window of
// unconsumed bytes; runs flushes, state changes, seeks and rate changes.
// A derived filter supplies CheckInputType, CreateDemux and a
// NonDelegatingQueryInterface that hands out the seeking object's
// interfaces (SeekingQueryInterface). A filter whose engine reads the
// source itself (the pass-through filter) also overrides the hooks
// CreatePullPin, InitEngine and PassThruOutputPins.
#pragma once

#include <vector>

#include "filters/debugreport.h"
#include "filters/demuxbase/demux.h"
#include "filters/demuxbase/pins.h"
#include "filters/demuxbase/seeking.h"

class CBaseDemuxFilter : public CBaseFilter, public IDemuxSeekTarget {
 public:
  CBaseDemuxFilter(LPCWSTR name, LPUNKNOWN outer, REFCLSID clsid, HRESULT* phr);
  ~CBaseDemuxFilter() override;

  int GetPinCount() override;
  CBasePin* GetPin(int n) override;
  virtual const void* GetSetupData() { return nullptr; }
  virtual HRESULT BeginFlush();
  virtual HRESULT EndFlush();
  virtual HRESULT EndOfStream();
  virtual HRESULT Receive(IMediaSample* sample);
  virtual HRESULT CheckInputType(const CMediaType* mt) = 0;
  virtual HRESULT CompleteConnect(IPin* pin);
  virtual CBaseDemux* CreateDemux(IDemuxReader* reader, IDemuxHost* host) = 0;
  virtual HRESULT BreakConnect();
  // The input pin's pull pin, made by its constructor (so, by the derived
  // filter's constructor, with this filter's overrides in place). The
  // default reads the source in blocks into the window that Process hands
  // the engine.
  virtual CDemuxPullPin* CreatePullPin(CDemuxInputPin* pin);

  // Run is the platform's: Pause (this one) from stopped, then every
  // connected pin's Run.
  HRESULT Stop() override;
  HRESULT Pause() override;

  BOOL AddOutputPin(CDemuxOutputPin* pin);
  HRESULT CreateOutputPin(LPCWSTR name, IDemuxOutputStream** stream);
  void RemoveAllOutputPins();
  HRESULT Process(BOOL discontinuity);
  HRESULT StartStreaming();

  // For the seeking object.
  HRESULT Seek(REFERENCE_TIME start, REFERENCE_TIME stop) override;
  REFERENCE_TIME ActualStart() override;
  HRESULT SetRate(double rate) override;
  HRESULT GetDuration(LONGLONG* duration, const GUID* format) override;
  BOOL IsSeekable() override;
  int IsFormatSupported(const GUID* format) override;
  HRESULT SetTimeFormat(const GUID* format) override;
  // Rate 1 again, with the reading thread stopped (the filter's Stop).
  void ResetRate() override {
    m_rate = 1;
    m_speed = 1.0;
    if (m_pInput && m_pInput->PullPin()) m_pInput->PullPin()->SetRate(1);
  }

  // IMediaSeeking, IAMExtendedSeeking and IDispatch from the seeking
  // object once it exists; E_NOINTERFACE otherwise.
  HRESULT SeekingQueryInterface(REFIID riid, void** ppv);
  CDemuxSeeking* Seeking() const { return m_pSeeking; }
  CBaseDemux* Engine() const { return m_pEngine; }
  CDemuxInputPin* InputPin() const { return m_pInput; }
  REFERENCE_TIME StartTime() const { return m_rtStart; }
  REFERENCE_TIME StopTime() const { return m_rtStop; }
  int Rate() const { return m_rate; }

  // Locks, in the order they are taken: seek, filter, (pull pin), receive;
  // the pin list's only around the list, innermost.
  // - m_csSeek: the seek range and rate (Seek, SetRate), across the pull
  //   pin's pause and restart, so one position change runs at a time.
  // - m_csFilter: the filter's and the pins' state (CBaseFilter's lock):
  //   Pause, Stop, connection, flush entry. Stop decommits the output
  //   allocators before it waits for the reading thread.
  // - m_csReceive: the streaming side: Receive, EndOfStream and EndFlush on
  //   the reading thread, and what Pause and Stop do to the window and the
  //   engine's pending samples once that thread is held.
  // - m_csPinList: the output pin list, for GetPin and GetPinCount.
  // No lock is held while Deliver waits for a buffer downstream except the
  // receive lock, which Stop takes only after the decommit.
  CCritSec m_csSeek;
  CCritSec m_csFilter;
  CCritSec m_csReceive;
  CCritSec m_csPinList;

 protected:
  // The new engine's Init at connection, with the reader over the source.
  virtual HRESULT InitEngine(IDemuxReader* reader) { return m_pEngine->Init(reader); }
  // Whether the output pins take the pass-through form (pins.h).
  virtual BOOL PassThruOutputPins() { return FALSE; }
  // An engine failure that a stop of the graph caused (see filter.cpp).
  bool StoppedDownstream(HRESULT hr);
  // Raised after an engine failure: EC_ERRORABORT, end of stream downstream.
  void AbortStream(HRESULT hr);

  CDemuxInputPin* m_pInput = nullptr;  // the derived constructor creates it
  std::vector<CDemuxOutputPin*> m_outputs;
  CBaseDemux* m_pEngine = nullptr;
  GUID m_timeFormat = TIME_FORMAT_MEDIA_TIME;
  CDemuxSeeking* m_pSeeking = nullptr;
  std::vector<CDemuxSeeking*> m_retiredSeeking;  // replaced by a later connection
  REFERENCE_TIME m_rtStart = 0;                  // the positions of the last seek
  REFERENCE_TIME m_rtStop = 0;
  int m_rate = 1;
  double m_speed = 1.0;  // the rate itself; below 1 the integer is 0

 private:
  struct Host : IDemuxHost {
    CBaseDemuxFilter* filter;
    HRESULT CreateOutputPin(LPCWSTR name, IDemuxOutputStream** stream) override {
      return filter->CreateOutputPin(name, stream);
    }
  };
  Host m_host;
};
