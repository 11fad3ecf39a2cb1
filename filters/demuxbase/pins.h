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
// receive path. A filter whose engine reads the source itself gives the
// input pin a subclass (CBaseDemuxFilter::CreatePullPin) that reads no
// window.
class CDemuxPullPin : public CMMPullPin {
 public:
  explicit CDemuxPullPin(CDemuxInputPin* pin) : m_pPin(pin) {}
  // Whether the passes read the source into the input pin's window (its
  // CSequentialAllocator); FALSE: the pull pin agrees its own allocator.
  virtual BOOL ReadsWindow() const { return TRUE; }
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
  // The filter's (CreatePullPin); NULL only when it could not be made.
  CDemuxPullPin* PullPin() { return m_pPullPin; }
  // NULL where the pull pin reads no window.
  CSequentialAllocator* Window() const { return m_pWindow; }
  // Raises a fatal streaming error: the engine's error flag, EC_ERRORABORT.
  void StreamingError(HRESULT hr);

 private:
  CBaseDemuxFilter* m_pDemux;
  CBaseDemux* m_pEngine = nullptr;
  CDemuxPullPin* m_pPullPin;                  // owned
  CSequentialAllocator* m_pWindow = nullptr;  // the same object as m_pAllocator
};

class CDemuxOutputPin : public CBaseOutputPin {
 public:
  // `passThru`: the pin of an engine that copies the file's bytes as they
  // come: empty samples are delivered too, and a failing allocator gives
  // the engine no sample and S_FALSE.
  CDemuxOutputPin(CBaseDemuxFilter* filter, LPCWSTR name, HRESULT* phr, BOOL passThru = FALSE);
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
  // The allocator gives no more buffers: a reading thread waiting in the
  // engine's GetBuffer returns (the filter's Stop, before it waits for it).
  void DecommitAllocator() {
    if (m_pAllocator) m_pAllocator->Decommit();
  }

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

  CBaseDemuxFilter* m_pDemux;
  const BOOL m_passThru;
  StreamObject m_stream;
  LONG m_discontinuity = 0;
  COutputQueue* m_pOutputQueue = nullptr;
  std::vector<CMediaType*> m_types;
};
