#include "filters/passthrudemux/framework.h"

#include <new>

#include "filters/demuxbase/debugreport.h"
#include "filters/mediatypes.h"
#include "filters/splitterbase/videoinfoext.h"

// ---- CPTPullPin

HRESULT CPTPullPin::AgreeAllocator(IMemAllocator*) {
  ALLOCATOR_PROPERTIES props{3, 0x20000, 1, 0};
  return m_pReader->RequestAllocator(nullptr, &props, &m_pAlloc);
}

CPullPin::PassStep CPTPullPin::ReadStep() {
  HRESULT hr = m_pPin->ReceiveReader(m_pReader);
  if (hr == PT_PROCESS_END) return PASS_END;
  return hr == PT_PROCESS_MORE ? PASS_MORE : PASS_STOP;
}

HRESULT CPTPullPin::EndOfStream() { return m_pPin->EndOfStream(); }
HRESULT CPTPullPin::BeginFlush() { return m_pPin->BeginFlush(); }
HRESULT CPTPullPin::EndFlush() { return m_pPin->EndFlush(); }

// ---- CPTInputPin

CPTInputPin::CPTInputPin(CPassThruFilter* filter, HRESULT* phr)
    : CBaseInputPin(L"CDemuxInputPin", filter, &filter->m_csFilter, phr, L"Input"), m_pFilter(filter) {}

CPTInputPin::~CPTInputPin() { m_pullPin.Disconnect(); }

HRESULT CPTInputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (IsEqualIID(riid, IID_IMemInputPin)) {
    if (ppv) *ppv = nullptr;
    return E_NOINTERFACE;
  }
  return CBaseInputPin::NonDelegatingQueryInterface(riid, ppv);
}

void CPTInputPin::NotifyError(HRESULT hr) { m_pFilter->NotifyEvent(EC_ERRORABORT, hr, 0); }

HRESULT CPTInputPin::CheckMediaType(const CMediaType* mt) { return m_pFilter->CheckInputType(mt); }

HRESULT CPTInputPin::CheckConnect(IPin* pin) {
  HRESULT hr = CBasePin::CheckConnect(pin);
  if (FAILED(hr)) return hr;
  return m_pullPin.Connect(pin);
}

HRESULT CPTInputPin::CompleteConnect(IPin* pin) {
  HRESULT hr = CBaseInputPin::CompleteConnect(pin);
  if (FAILED(hr)) return hr;
  return m_pFilter->CompleteConnect(pin);
}

HRESULT CPTInputPin::BreakConnect() {
  m_pFilter->BreakConnect();
  m_pullPin.Disconnect();
  return CBaseInputPin::BreakConnect();
}

HRESULT CPTInputPin::Active() {
  HRESULT hr = CBaseInputPin::Active();
  if (FAILED(hr)) {
    FilterDebugReport(L"CDemuxInputPin::Active() didnt activate");
    return hr;
  }
  hr = m_pFilter->StartStreaming();
  if (FAILED(hr)) {
    FilterDebugReport(L"CDemuxInputPin::Active() demux failed active (%08X)", hr);
    return hr;
  }
  return m_pullPin.Active();
}

HRESULT CPTInputPin::Inactive() {
  m_pullPin.Inactive();
  return CBaseInputPin::Inactive();
}

HRESULT CPTInputPin::EndOfStream() {
  CAutoLock lock(&m_pFilter->m_csReceive);
  HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;
  return m_pFilter->EndOfStream();
}

HRESULT CPTInputPin::BeginFlush() {
  CAutoLock lock(m_pLock);
  CBaseInputPin::BeginFlush();
  return m_pFilter->BeginFlush();
}

HRESULT CPTInputPin::EndFlush() {
  CAutoLock lock(&m_pFilter->m_csReceive);
  CBaseInputPin::EndFlush();
  return m_pFilter->EndFlush();
}

HRESULT CPTInputPin::ReceiveReader(IAsyncReader* reader) {
  CAutoLock lock(&m_pFilter->m_csReceive);
  HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;  // flushing (S_FALSE) or stopped: the pass ends
  hr = m_pFilter->Receive(reader);
  // A stop racing the pass is no error of the stream.
  if (FAILED(hr) && hr != E_ABORT) NotifyError(hr);
  return hr;
}

// ---- CPTOutputPin

CPTOutputPin::CPTOutputPin(CPassThruFilter* filter, LPCWSTR name, HRESULT* phr)
    : CDemuxOutputPin(filter, &filter->m_csFilter, name, phr), m_pPTFilter(filter) {}

HRESULT CPTOutputPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  if (CPTDemux* engine = m_pPTFilter->Engine())
    engine->GetOutputBufferInfo(&m_mt, &request->cbBuffer, &request->cBuffers);
  request->cbAlign = 1;
  request->cbPrefix = 0;
  ALLOCATOR_PROPERTIES actual{};
  return allocator->SetProperties(request, &actual);
}

// ---- CPassThruFilter

CPassThruFilter::CPassThruFilter(LPCWSTR name, LPUNKNOWN outer, REFCLSID clsid, HRESULT* phr)
    : CBaseFilter(name, outer, &m_csFilter, clsid, phr) {
  m_host.filter = this;
}

CPassThruFilter::~CPassThruFilter() {
  // The worker ends before the engine and the pins go.
  if (m_pInput) m_pInput->PullPin()->Disconnect();
  BreakConnect();
  if (m_pSeeking) m_pSeeking->NonDelegatingRelease();
  for (CDemuxSeeking* old : m_retiredSeeking) old->NonDelegatingRelease();
  delete m_pInput;
}

int CPassThruFilter::GetPinCount() {
  CAutoLock lock(&m_csPinList);
  return (m_pInput ? 1 : 0) + static_cast<int>(m_outputs.size());
}

CBasePin* CPassThruFilter::GetPin(int n) {
  CAutoLock lock(&m_csPinList);
  if (m_pInput) {
    if (n == 0) return m_pInput;
    n--;
  }
  if (n < 0 || static_cast<size_t>(n) >= m_outputs.size()) return nullptr;
  return m_outputs[static_cast<size_t>(n)];
}

HRESULT CPassThruFilter::CreateOutputPin(LPCWSTR name, IDemuxOutputStream** stream) {
  *stream = nullptr;
  HRESULT hr = S_OK;
  auto* pin = new (std::nothrow) CPTOutputPin(this, name, &hr);
  if (!pin) return E_OUTOFMEMORY;
  if (FAILED(hr)) {
    delete pin;
    return hr;
  }
  CAutoLock lock(&m_csFilter);
  CAutoLock list(&m_csPinList);
  try {
    m_outputs.push_back(pin);
  } catch (const std::bad_alloc&) {
    delete pin;
    return E_OUTOFMEMORY;
  }
  IncrementPinVersion();
  *stream = pin->Stream();
  return S_OK;
}

void CPassThruFilter::RemoveOutputPins() {
  CAutoLock lock(&m_csFilter);
  std::vector<CPTOutputPin*> pins;
  {
    CAutoLock list(&m_csPinList);
    pins.swap(m_outputs);
  }
  for (CPTOutputPin* pin : pins) {
    IncrementPinVersion();
    if (IPin* peer = pin->GetConnected()) {
      peer->Disconnect();
      pin->Disconnect();
    }
    delete pin;
  }
}

HRESULT CPassThruFilter::CompleteConnect(IPin*) {
  CAutoLock lock(&m_csStreaming);
  if (m_pReader) m_pReader->Release();
  m_pReader = m_pInput->PullPin()->Reader();
  if (m_pReader) m_pReader->AddRef();
  delete m_pEngine;
  m_pEngine = CreateDemux(&m_host);
  if (!m_pEngine) return E_OUTOFMEMORY;
  HRESULT hr = m_pEngine->Init(m_pReader);
  if (SUCCEEDED(hr)) {
    LONGLONG duration = 0;
    if (SUCCEEDED(m_pEngine->GetDuration(&duration, &m_timeFormat))) m_rtStop = duration;
  }
  if (m_pSeeking) {
    FilterDebugReport(L"CompleteConnect already has Seeking class");
    // Callers may still hold its interfaces: retired until the filter goes.
    m_retiredSeeking.push_back(m_pSeeking);
    m_pSeeking = nullptr;
  }
  HRESULT seekHr = S_OK;
  m_pSeeking = new (std::nothrow) CDemuxSeeking(this, GetOwner(), &seekHr);
  if (m_pSeeking) m_pSeeking->NonDelegatingAddRef();
  return hr;
}

HRESULT CPassThruFilter::BreakConnect() {
  {
    CAutoLock lock(&m_csMp3);
    if (m_pMp3Info) m_pMp3Info->Release();
    m_pMp3Info = nullptr;
  }
  {
    CAutoLock lock(&m_csStreaming);
    delete m_pEngine;
    m_pEngine = nullptr;
  }
  RemoveOutputPins();
  if (m_pReader) m_pReader->Release();
  m_pReader = nullptr;
  return S_OK;
}

HRESULT CPassThruFilter::Receive(IAsyncReader* reader) {
  CAutoLock lock(&m_csStreaming);
  if (m_State == State_Stopped) return E_ABORT;
  if (!m_pEngine) return E_UNEXPECTED;
  HRESULT hr = m_pEngine->Process(reader);
  if (FAILED(hr) && hr != VFW_E_UNSUPPORTED_VIDEO) {
    EndOfStream();
    return 1;
  }
  return hr;
}

HRESULT CPassThruFilter::StartStreaming() {
  CAutoLock lock(&m_csStreaming);
  for (CPTOutputPin* pin : m_outputs)
    if (pin->IsConnected()) pin->DeliverNewSegment(m_rtStart, m_rtStop, static_cast<double>(m_rate));
  if (!m_pEngine) return S_OK;
  m_pEngine->SetPositions(m_rtStart, m_rtStop);
  return m_pEngine->SetRate(static_cast<double>(m_rate));
}

HRESULT CPassThruFilter::BeginFlush() {
  for (CPTOutputPin* pin : m_outputs)
    if (pin->IsConnected()) pin->DeliverBeginFlush();
  return S_OK;
}

HRESULT CPassThruFilter::EndFlush() {
  for (CPTOutputPin* pin : m_outputs)
    if (pin->IsConnected()) pin->DeliverEndFlush();
  return S_OK;
}

HRESULT CPassThruFilter::EndOfStream() {
  for (CPTOutputPin* pin : m_outputs)
    if (pin->IsConnected()) pin->DeliverEndOfStream();
  return S_OK;
}

HRESULT CPassThruFilter::Pause() {
  CAutoLock lock(&m_csFilter);
  if (m_State == State_Stopped) {
    for (CPTOutputPin* pin : m_outputs)
      if (pin->IsConnected()) pin->Active();
    // The input pin's worker checks the state: paused first.
    m_State = State_Paused;
    if (m_pInput && m_pInput->IsConnected()) m_pInput->Active();
  }
  m_State = State_Paused;
  return S_OK;
}

HRESULT CPassThruFilter::Stop() {
  CAutoLock lock(&m_csFilter);
  if (m_State == State_Stopped) return S_OK;
  // A worker waiting for an output buffer that downstream holds gets none
  // and ends: the allocators are decommitted before it is waited for.
  for (CPTOutputPin* pin : m_outputs)
    if (pin->IsConnected()) pin->DecommitAllocator();
  if (m_pInput) m_pInput->Inactive();
  for (CPTOutputPin* pin : m_outputs)
    if (pin->IsConnected()) pin->Inactive();
  m_State = State_Stopped;
  return S_OK;
}

HRESULT CPassThruFilter::Seek(REFERENCE_TIME start, REFERENCE_TIME stop) {
  CAutoLock lock(&m_csSeek);
  m_rtStart = start;
  m_rtStop = stop;
  CAutoLock filter(&m_csFilter);
  // A running worker starts again at a new segment; otherwise the next run
  // starts there.
  if (m_pInput && m_pInput->PullPin()->PauseIfRunning()) m_pInput->Active();
  return S_OK;
}

HRESULT CPassThruFilter::SetRate(double rate) {
  CAutoLock lock(&m_csSeek);
  if (!(rate > 0 && rate < 2147483648.0)) return E_INVALIDARG;
  // Audio samples go out at the file's pace whatever the rate: at another
  // rate the position would run away from what plays.
  if (rate != 1)
    for (CPTOutputPin* pin : m_outputs)
      if (pin->IsConnected() && IsEqualGUID(pin->CurrentMediaType().majortype, MEDIATYPE_Audio)) return E_NOTIMPL;
  // A new rate restarts reading where playback is, which a stream that
  // cannot seek cannot do: it would play again from the start.
  if (rate != 1 && !(m_pEngine && m_pEngine->IsStreamSeekable())) return E_NOTIMPL;
  const int integer = rate < 1 ? 1 : static_cast<int>(rate);
  // The same rate again leaves reading where it is (see the framework's).
  if (integer == m_rate) return S_OK;
  m_rate = integer;
  CAutoLock filter(&m_csFilter);
  if (m_pInput && m_pInput->PullPin()->PauseIfRunning()) m_pInput->Active();
  return S_OK;
}

HRESULT CPassThruFilter::GetDuration(LONGLONG* duration, const GUID* format) {
  if (!duration) return E_POINTER;
  if (!m_pEngine) {
    *duration = 0;
    return E_UNEXPECTED;
  }
  return m_pEngine->GetDuration(duration, format);
}

HRESULT CPassThruFilter::GetCurrentPosition(LONGLONG* position, const GUID* format) {
  if (!m_pEngine) return E_UNEXPECTED;
  return m_pEngine->GetCurrentPosition(position, format);
}

BOOL CPassThruFilter::IsSeekable() {
  CAutoLock lock(&m_csSeek);
  return m_pEngine && m_pEngine->IsStreamSeekable();
}

int CPassThruFilter::IsFormatSupported(const GUID* format) {
  return (!format || IsEqualGUID(*format, TIME_FORMAT_MEDIA_TIME)) ? 0 : 1;
}

HRESULT CPassThruFilter::SetTimeFormat(const GUID* format) {
  if (format) m_timeFormat = *format;
  return S_OK;
}

HRESULT CPassThruFilter::SeekingQueryInterface(REFIID riid, void** ppv) {
  if (!m_pSeeking) return E_NOINTERFACE;
  return m_pSeeking->NonDelegatingQueryInterface(riid, ppv);
}

void CPassThruFilter::FindMp3Decoder() {
  if (m_pMp3Info || !m_pGraph || !m_pEngine || !m_pEngine->Record() ||
      !IsEqualGUID(*m_pEngine->Record()->subtype, MEDIASUBTYPE_MPEG2_AUDIO))
    return;
  IEnumFilters* filters = nullptr;
  if (FAILED(m_pGraph->EnumFilters(&filters)) || !filters) return;
  IBaseFilter* filter = nullptr;
  ULONG got = 0;
  while (!m_pMp3Info && filters->Next(1, &filter, &got) == S_OK) {
    IMP3DecoderInfo* info = nullptr;
    if (SUCCEEDED(filter->QueryInterface(IID_IMP3DecoderInfo, reinterpret_cast<void**>(&info))) && info)
      m_pMp3Info = info;
    filter->Release();
  }
  filters->Release();
}

HRESULT CPassThruFilter::GetMp3Bitrate(LONG* bitRate) {
  CAutoLock lock(&m_csMp3);
  FindMp3Decoder();
  if (!m_pMp3Info) return E_FAIL;
  int32_t rate = 0;
  if (FAILED(m_pMp3Info->GetBitrate(&rate))) return E_FAIL;
  *bitRate = rate;
  return S_OK;
}
