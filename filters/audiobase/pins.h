// The template's pins: each codec decision goes to the filter's hooks. The
// output pin passes seeking upstream and can deliver through an output
// queue.
#pragma once

#include "dshow/streams.h"

class CBaseAudioDecoderFilter;

class CAudioDecoderInputPin : public CBaseInputPin {
 public:
  CAudioDecoderInputPin(CBaseAudioDecoderFilter* filter, CCritSec* lock, HRESULT* phr);
  HRESULT CheckMediaType(const CMediaType* mt) override;
  // The base CompleteConnect, then the filter's InputSetMediaType: the codec
  // learns its input format before any sample.
  HRESULT CompleteConnect(IPin* receivePin) override;
  // E_FAIL from the filter aborts the stream: end of stream, EC_ERRORABORT
  // with VFW_E_TYPE_NOT_ACCEPTED, VFW_E_INVALIDMEDIATYPE upstream. A
  // format change the filter refuses (VFW_E_TYPE_NOT_ACCEPTED) ends this
  // stream alone: EC_ERROR_STILLPLAYING with that code, end of stream, the
  // answer upstream.
  HRESULT Receive(IMediaSample* sample) override;
  // No streaming check: processed also while flushing or stopped.
  HRESULT EndOfStream() override;
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;

 private:
  CBaseAudioDecoderFilter* m_pDecoder;
};

class CAudioDecoderOutputPin : public CBaseOutputPin {
 public:
  CAudioDecoderOutputPin(CBaseAudioDecoderFilter* filter, CCritSec* lock, HRESULT* phr, BOOL useOutputQueue,
                         int outputQueueLength);
  ~CAudioDecoderOutputPin() override;
  DECLARE_IUNKNOWN
  // IMediaSeeking and IMediaPosition through one CPosPassThru over the
  // filter's input pin, made on first request.
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  HRESULT Active() override;
  HRESULT Inactive() override;
  HRESULT CheckMediaType(const CMediaType* mt) override;
  // Nothing before the input pin is connected (VFW_S_NO_MORE_ITEMS).
  HRESULT GetMediaType(int position, CMediaType* mt) override;
  HRESULT CompleteConnect(IPin* receivePin) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) override;
  HRESULT DeliverEndOfStream() override;
  HRESULT DeliverBeginFlush() override;
  HRESULT DeliverEndFlush() override;
  // Delivers a filled sample and always gives up the caller's reference:
  // S_FALSE when not connected, S_OK for an empty sample (not delivered).
  HRESULT PutSample(IMediaSample* sample);
  IMemAllocator* Allocator() const { return m_pAllocator; }

 private:
  CBaseAudioDecoderFilter* m_pDecoder;
  CPosPassThru* m_pPosition = nullptr;  // made on first request
  int m_bUseOutputQueue;
  int m_iOutputQueueLength;
  COutputQueue* m_pOutputQueue = nullptr;
};
