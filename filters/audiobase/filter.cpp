#include "filters/audiobase/filter.h"

#include "filters/audiobase/pins.h"
#include "filters/debugreport.h"

CBaseAudioDecoderFilter::CBaseAudioDecoderFilter(LPCWSTR name, REFCLSID clsid, HRESULT*, BOOL useOutputQueue,
                                                 int outputQueueLength)
    : CBaseFilter(name, nullptr, &m_csFilter, clsid),
      m_bUseOutputQueue(useOutputQueue),
      m_iOutputQueueLength(outputQueueLength) {}

CBaseAudioDecoderFilter::~CBaseAudioDecoderFilter() {
  delete m_pInput;
  delete m_pOutput;
}

CBasePin* CBaseAudioDecoderFilter::GetPin(int n) {
  if (!m_pInput) {
    HRESULT hr = S_OK;  // the pins' constructors report nothing that matters
    m_pInput = new (std::nothrow) CAudioDecoderInputPin(this, &m_csFilter, &hr);
    if (!m_pInput) return nullptr;
    m_pOutput =
        new (std::nothrow) CAudioDecoderOutputPin(this, &m_csFilter, &hr, m_bUseOutputQueue, m_iOutputQueueLength);
    if (!m_pOutput) {
      delete m_pInput;
      m_pInput = nullptr;
      return nullptr;
    }
  }
  if (n == 0) return m_pInput;
  if (n == 1) return m_pOutput;
  return nullptr;
}

HRESULT CBaseAudioDecoderFilter::Stop() {
  CAutoLock lock(&m_csFilter);
  if (m_State == State_Stopped) return S_OK;
  // A stream cut short here is no stream that decoded to nothing.
  NoteStopping();
  // The codec's flushing state first, so a Receive in progress leaves soon
  // and gives up the receive lock.
  OnFlushStart();
  CAutoLock receive(&m_csReceive);
  OnFlushEnd();
  if (m_pInput) m_pInput->Inactive();
  if (m_pOutput) m_pOutput->Inactive();
  m_State = State_Stopped;
  return S_OK;
}

HRESULT CBaseAudioDecoderFilter::Receive(IMediaSample* sample) {
  CAutoLock receive(&m_csReceive);
  if (m_State == State_Stopped) return VFW_E_STATE_CHANGED;
  AM_MEDIA_TYPE* type = nullptr;
  if (sample->GetMediaType(&type) == S_OK && type) {
    const HRESULT hr = InputFormatChanged(type);
    DeleteMediaType(type);
    if (FAILED(hr)) return hr;
  }
  if (!m_formatRefusal.empty()) {
    if (!m_bErrorReported) FilterRefusal(L"%ls", m_formatRefusal.c_str());
    ReportStreamRefused();
    return S_OK;
  }
  return Process(sample);
}

HRESULT CBaseAudioDecoderFilter::PlaybackCompletion() {
  CAutoLock receive(&m_csReceive);
  HRESULT hr = OnEndOfStream();
  if (FAILED(hr)) {
    FilterDebugReport(L"PlaybackCompletion() failed %08X", hr);
    // Downstream's own answer (no buffer, or a filter there already
    // stopped: a Stop is on its way up the graph): nothing waits for this
    // end. Only E_FAIL is the codec's.
    if (hr != E_FAIL || m_bStopping) return hr;
    // The codec failed on what it drained: the stream is aborted, as for a
    // refused input, and still ends downstream (the graph waits for it).
    if (!m_bErrorReported.exchange(true)) NotifyEvent(EC_ERRORABORT, VFW_E_TYPE_NOT_ACCEPTED, 0);
    if (m_pOutput) m_pOutput->DeliverEndOfStream();
    return hr;
  }
  ReportNothingDecoded();
  return m_pOutput ? m_pOutput->DeliverEndOfStream() : hr;
}

HRESULT CBaseAudioDecoderFilter::FlushStart() {
  HRESULT hr = OnFlushStart();
  if (FAILED(hr)) {
    FilterDebugReport(L"FlushStart() failed %08X", hr);
    return hr;
  }
  return m_pOutput->DeliverBeginFlush();
}

HRESULT CBaseAudioDecoderFilter::FlushEnd() {
  HRESULT hr;
  {
    // The codec is reset once a Receive in progress has left.
    CAutoLock receive(&m_csReceive);
    hr = OnFlushEnd();
  }
  if (FAILED(hr)) {
    FilterDebugReport(L"FlushEnd() failed %08X", hr);
    return hr;
  }
  return m_pOutput->DeliverEndFlush();
}
