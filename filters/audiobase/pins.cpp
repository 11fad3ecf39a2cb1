/*
 * Connects the decoder filter to the graph: both pins hand format questions, connections and
 * buffer sizing to the filter's hooks. Samples enter through the input pin's Receive, which lets
 * the filter decode them under its receive lock and turns certain failures into graph events and
 * an early end of stream. Decoded samples leave through the output pin's PutSample, directly or
 * through a queue that exists only between Active and Inactive. End of stream and flushes take the
 * same route as the samples, so they keep their place among them.
 */
#include "filters/audiobase/pins.h"

#include "filters/audiobase/filter.h"
#include "filters/demuxbase/debugreport.h"

// ---- Input pin

CAudioDecoderInputPin::CAudioDecoderInputPin(CBaseAudioDecoderFilter* filter, CCritSec* lock, HRESULT* phr)
    : CBaseInputPin(L"Audio decoder input", filter, lock, phr, L"Input"), m_pDecoder(filter) {}

HRESULT CAudioDecoderInputPin::CheckMediaType(const CMediaType* mt) { return m_pDecoder->InputCheckMediaType(mt); }

// The hook gets the pin's own m_mt, not a copy, after the base class has accepted the connection;
// its failure fails the connection.
HRESULT CAudioDecoderInputPin::CompleteConnect(IPin* receivePin) {
  HRESULT hr = CBaseInputPin::CompleteConnect(receivePin);
  if (FAILED(hr)) return hr;
  return m_pDecoder->InputSetMediaType(&m_mt);
}

// Anything but S_OK from the base class, such as S_FALSE during a flush, means the sample is
// neither counted nor decoded. Only VFW_E_TYPE_NOT_ACCEPTED and E_FAIL end the stream here; other
// answers go upstream unchanged.
HRESULT CAudioDecoderInputPin::Receive(IMediaSample* sample) {
  HRESULT hr = CBaseInputPin::Receive(sample);
  if (hr == S_OK) {
    m_pDecoder->NoteInput(sample);
    hr = m_pDecoder->Receive(sample);
  }
  if (hr == VFW_E_TYPE_NOT_ACCEPTED) {
    // The stream changed to a format this filter does not take: it ends
    // here, with what played of it, and says why with a warning; the
    // graph's other streams play on.
    m_bRunTimeError = true;
    m_pFilter->NotifyEvent(EC_ERROR_STILLPLAYING, VFW_E_TYPE_NOT_ACCEPTED, 0);
    EndOfStream();
    return hr;
  }
  if (hr != E_FAIL) return hr;
  // The codec refused the input or failed to produce: abort the stream. The
  // event goes first: the end of stream may complete the graph, which would
  // then end the run as a success.
  m_pDecoder->NoteStreamAborted();
  // Makes the base class refuse later samples of this run. The abort was noted before this, so the
  // drain in EndOfStream posts no second error.
  m_bRunTimeError = true;
  m_pFilter->NotifyEvent(EC_ERRORABORT, VFW_E_TYPE_NOT_ACCEPTED, 0);
  EndOfStream();
  return VFW_E_INVALIDMEDIATYPE;
}

HRESULT CAudioDecoderInputPin::EndOfStream() {
  // Only the receive lock (PlaybackCompletion's): the drain delivers
  // downstream, where a paused renderer holds it until the graph runs, and
  // the graph's Pause needs the filter lock on the way.
  return m_pDecoder->PlaybackCompletion();
}

// The base class marks the pin as flushing first, so no new sample gets in while the codec is
// flushed. FlushStart takes no receive lock, since a Receive in progress may still hold it.
HRESULT CAudioDecoderInputPin::BeginFlush() {
  CAutoLock lock(m_pLock);
  HRESULT hr = CBaseInputPin::BeginFlush();
  if (FAILED(hr)) return hr;
  m_pDecoder->NoteFlush();
  return m_pDecoder->FlushStart();
}

// Reverse order of BeginFlush: the pin accepts samples again only after the codec is reset and
// downstream has left its flush. If FlushEnd fails, the pin stays flushing.
HRESULT CAudioDecoderInputPin::EndFlush() {
  CAutoLock lock(m_pLock);
  HRESULT hr = m_pDecoder->FlushEnd();
  if (FAILED(hr)) return hr;
  return CBaseInputPin::EndFlush();
}

// ---- Output pin

CAudioDecoderOutputPin::CAudioDecoderOutputPin(CBaseAudioDecoderFilter* filter, CCritSec* lock, HRESULT* phr,
                                               BOOL useOutputQueue, int outputQueueLength)
    : CBaseOutputPin(L"Audio decoder output", filter, lock, phr, L"Output"),
      m_pDecoder(filter),
      m_bUseOutputQueue(useOutputQueue),
      m_iOutputQueueLength(outputQueueLength) {}

CAudioDecoderOutputPin::~CAudioDecoderOutputPin() {
  delete m_pOutputQueue;
  if (m_pPosition) m_pPosition->NonDelegatingRelease();
}

HRESULT CAudioDecoderOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (IsEqualIID(riid, IID_IMediaPosition) || IsEqualIID(riid, IID_IMediaSeeking)) {
    if (!m_pPosition) {
      HRESULT hr = S_OK;
      auto* pass = new (std::nothrow) CPosPassThru(L"Audio decoder position", GetOwner(), &hr, m_pDecoder->InputPin());
      if (!pass) hr = E_OUTOFMEMORY;
      if (FAILED(hr)) {
        FilterDebugReport(L"CreatePosPassThru failed 0x%08X", hr);
        delete pass;
        return hr;
      }
      m_pPosition = pass;
      // The new object starts with a count of zero; this reference is the pin's own, given back in
      // the destructor.
      pass->NonDelegatingAddRef();
    }
    // Asks the non-delegating side, because the object's ordinary QueryInterface goes to its owner
    // and would come back here.
    return m_pPosition->NonDelegatingQueryInterface(riid, ppv);
  }
  return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CAudioDecoderOutputPin::Active() {
  // Comes before the connection check, so an unconnected output also starts the run with fresh
  // counts.
  m_pDecoder->ResetStreamOutcome();  // a new run
  if (!IsConnected()) return S_OK;
  HRESULT hr = CBaseOutputPin::Active();
  if (FAILED(hr) || !m_bUseOutputQueue) return hr;
  hr = S_OK;
  // FALSE, TRUE asks for a worker thread without probing whether downstream can block; a batch
  // size of 1 passes each sample on without waiting for more.
  m_pOutputQueue = new (std::nothrow)
      COutputQueue(m_Connected, &hr, FALSE, TRUE, 1, FALSE, m_iOutputQueueLength, THREAD_PRIORITY_NORMAL);
  if (!m_pOutputQueue) return E_OUTOFMEMORY;
  if (FAILED(hr)) {
    delete m_pOutputQueue;
    m_pOutputQueue = nullptr;
  }
  return hr;
}

// The base class decommits the allocator before the queue is deleted. Stop calls this under the
// receive lock, so no decoding thread is inside PutSample then.
HRESULT CAudioDecoderOutputPin::Inactive() {
  HRESULT hr = CBaseOutputPin::Inactive();
  if (SUCCEEDED(hr)) {
    delete m_pOutputQueue;
    m_pOutputQueue = nullptr;
  }
  return hr;
}

HRESULT CAudioDecoderOutputPin::CheckMediaType(const CMediaType* mt) { return m_pDecoder->OutputCheckMediaType(mt); }

HRESULT CAudioDecoderOutputPin::GetMediaType(int position, CMediaType* mt) {
  // No types are offered until the input is connected, so the input has to be connected first.
  if (!m_pDecoder->InputPin() || !m_pDecoder->InputPin()->IsConnected()) return VFW_S_NO_MORE_ITEMS;
  return m_pDecoder->OutputGetMediaType(position, mt);
}

HRESULT CAudioDecoderOutputPin::CompleteConnect(IPin* receivePin) {
  HRESULT hr = CBaseOutputPin::CompleteConnect(receivePin);
  if (FAILED(hr)) return hr;
  return m_pDecoder->OutputSetMediaType(&m_mt);
}

HRESULT CAudioDecoderOutputPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) {
  return m_pDecoder->DecideOutputBufferSize(allocator, props);
}

// The queue places the end behind the samples still waiting in it; S_OK then says only that it was
// queued.
HRESULT CAudioDecoderOutputPin::DeliverEndOfStream() {
  if (!m_pOutputQueue) return CBaseOutputPin::DeliverEndOfStream();
  m_pOutputQueue->EOS();
  return S_OK;
}

HRESULT CAudioDecoderOutputPin::DeliverBeginFlush() {
  if (!m_pOutputQueue) return CBaseOutputPin::DeliverBeginFlush();
  m_pOutputQueue->BeginFlush();
  return S_OK;
}

HRESULT CAudioDecoderOutputPin::DeliverEndFlush() {
  if (!m_pOutputQueue) return CBaseOutputPin::DeliverEndFlush();
  m_pOutputQueue->EndFlush();
  return S_OK;
}

// Takes over the caller's reference: each path releases the sample or gives it to the queue, so
// the caller must not touch it afterwards.
HRESULT CAudioDecoderOutputPin::PutSample(IMediaSample* sample) {
  if (!IsConnected()) {
    FilterDebugReport(L"PutSample(%08X) NOT CONNECTED", static_cast<unsigned>(reinterpret_cast<uintptr_t>(sample)));
    sample->Release();
    return S_FALSE;
  }
  // An empty sample counts as delivered but never reaches NoteOutput or downstream.
  if (sample->GetActualDataLength() == 0) {
    sample->Release();
    return S_OK;
  }
  // Has to precede delivery, while the sample's data is still held here.
  m_pDecoder->NoteOutput(sample);
  if (m_pOutputQueue) return m_pOutputQueue->Receive(sample);
  HRESULT hr = Deliver(sample);
  sample->Release();
  return hr;
}
