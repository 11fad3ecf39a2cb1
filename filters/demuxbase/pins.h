// The demultiplexer's pins: one input pin that pulls the source itself
// (it refuses pushed samples) and one output pin per stream the engine
// declares, each delivering through an output queue of its own.
#pragma once

#include <vector>

#include "filters/demuxbase/demux.h"
#include "filters/demuxbase/pullpin.h"

class CBaseDemuxFilter;
class CDemuxInputPin;

// The pull pin of the input pin: its blocks go through the input pin's own
// receive path.
class CDemuxPullPin : public CMMPullPin {
 public:
  explicit CDemuxPullPin(CDemuxInputPin* pin) : m_pPin(pin) {}
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT EndOfStream() override;
  // Success codes and VFW_E_WRONG_STATE are ignored; anything else is a
  // fatal streaming error (EC_ERRORABORT).
  void OnError(HRESULT hr) override;
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;

 private:
  CDemuxInputPin* m_pPin;
};

class CDemuxInputPin : public CBaseInputPin {
 public:
  CDemuxInputPin(CBaseDemuxFilter* filter, HRESULT* phr);
  ~CDemuxInputPin() override;
  // No IMemInputPin: nobody pushes samples into this pin.
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  HRESULT Active() override;
  HRESULT Inactive() override;
  HRESULT CheckMediaType(const CMediaType* mt) override;
  HRESULT CheckConnect(IPin* pin) override;
  HRESULT BreakConnect() override;
  HRESULT CompleteConnect(IPin* pin) override;
  HRESULT EndOfStream() override;
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT ReceiveCanBlock() override { return S_FALSE; }

  // For the filter base, each under the filter lock.
  BOOL PausePullPin();
  HRESULT SeekPullPin(LONGLONG startByte, LONGLONG stopByte, BOOL restart);
  HRESULT SetPullPinRate(int rate);

  void SetEngine(CBaseDemux* engine) { m_pEngine = engine; }
  CBaseDemux* Engine() const { return m_pEngine; }
  CDemuxPullPin* PullPin() { return &m_pullPin; }
  CSequentialAllocator* Window() const { return m_pWindow; }
  // Raises a fatal streaming error: the engine's error flag, EC_ERRORABORT.
  void StreamingError(HRESULT hr);

 private:
  CBaseDemuxFilter* m_pDemux;
  CBaseDemux* m_pEngine = nullptr;
  CDemuxPullPin m_pullPin{this};
  CSequentialAllocator* m_pWindow = nullptr;  // the same object as m_pAllocator
};

class CDemuxOutputPin : public CBaseOutputPin {
 public:
  CDemuxOutputPin(CBaseDemuxFilter* filter, LPCWSTR name, HRESULT* phr);
  // The pass-through variant's pin (its filter is no CBaseDemuxFilter and
  // decides the buffers itself): empty samples are delivered too, and a
  // failing allocator gives the engine no sample and S_FALSE.
  CDemuxOutputPin(CBaseFilter* filter, CCritSec* lock, LPCWSTR name, HRESULT* phr);
  ~CDemuxOutputPin() override;
  HRESULT Active() override;
  HRESULT Inactive() override;
  HRESULT CheckMediaType(const CMediaType* mt) override;
  HRESULT BreakConnect() override;
  HRESULT GetMediaType(int position, CMediaType* mt) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
  HRESULT DeliverEndOfStream() override;
  HRESULT DeliverBeginFlush() override;
  HRESULT DeliverEndFlush() override;

  IDemuxOutputStream* Stream() { return &m_stream; }

 private:
  // The engine's handle on this pin.
  struct StreamObject : IDemuxOutputStream {
    CDemuxOutputPin* pin;
    BOOL IsConnected() override { return pin->CBasePin::IsConnected(); }
    HRESULT GetBuffer(IMediaSample** sample) override;
    HRESULT PutSample(IMediaSample* sample) override;
    HRESULT AddMediaType(const AM_MEDIA_TYPE* type) override;
    HRESULT RemoveMediaType(const AM_MEDIA_TYPE* type) override;
    HRESULT CanChangeMediaType() override;
    HRESULT GetMediaType(AM_MEDIA_TYPE* type) override;
    void SetDiscontinuity() override { pin->m_discontinuity = 1; }
    HRESULT EndOfStream() override { return pin->DeliverEndOfStream(); }
  };

  CBaseDemuxFilter* m_pDemux;  // NULL for the pass-through variant
  StreamObject m_stream;
  LONG m_discontinuity = 0;
  COutputQueue* m_pOutputQueue = nullptr;
  std::vector<CMediaType*> m_types;
};
