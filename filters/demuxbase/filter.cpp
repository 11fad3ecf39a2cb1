#include "filters/demuxbase/filter.h"

#include <new>

#include "filters/demuxbase/seeking.h"

CBaseDemuxFilter::CBaseDemuxFilter(LPCWSTR name, LPUNKNOWN outer, REFCLSID clsid, HRESULT* phr)
    : CBaseFilter(name, outer, &m_csFilter, clsid, phr) {
  m_host.filter = this;
}

CBaseDemuxFilter::~CBaseDemuxFilter() {
  // The pull pin's thread ends before the engine and the pins go.
  if (m_pInput && m_pInput->PullPin()) m_pInput->PullPin()->Disconnect();
  delete m_pEngine;
  m_pEngine = nullptr;
  if (m_pSeeking) m_pSeeking->NonDelegatingRelease();
  m_pSeeking = nullptr;
  for (CDemuxSeeking* old : m_retiredSeeking) old->NonDelegatingRelease();
  for (CDemuxOutputPin* pin : m_outputs) delete pin;
  m_outputs.clear();
  delete m_pInput;
}

int CBaseDemuxFilter::GetPinCount() {
  CAutoLock lock(&m_csPinList);
  return (m_pInput ? 1 : 0) + static_cast<int>(m_outputs.size());
}

CBasePin* CBaseDemuxFilter::GetPin(int n) {
  CAutoLock lock(&m_csPinList);
  if (m_pInput) {
    if (n == 0) return m_pInput;
    n--;
  }
  if (n < 0 || static_cast<size_t>(n) >= m_outputs.size()) return nullptr;
  return m_outputs[static_cast<size_t>(n)];
}

BOOL CBaseDemuxFilter::AddOutputPin(CDemuxOutputPin* pin) {
  CAutoLock lock(&m_csFilter);
  CAutoLock list(&m_csPinList);
  IncrementPinVersion();
  try {
    m_outputs.push_back(pin);
  } catch (const std::bad_alloc&) {
    return FALSE;
  }
  return TRUE;
}

HRESULT CBaseDemuxFilter::CreateOutputPin(LPCWSTR name, IDemuxOutputStream** stream) {
  if (!stream) return E_POINTER;
  *stream = nullptr;
  HRESULT hr = S_OK;
  auto* pin = new (std::nothrow) CDemuxOutputPin(this, name, &hr, PassThruOutputPins());
  if (!pin) return E_OUTOFMEMORY;
  if (FAILED(hr)) {
    delete pin;
    return hr;
  }
  if (!AddOutputPin(pin)) {
    delete pin;
    return E_OUTOFMEMORY;
  }
  *stream = pin->Stream();
  return S_OK;
}

void CBaseDemuxFilter::RemoveAllOutputPins() {
  CAutoLock lock(&m_csFilter);
  std::vector<CDemuxOutputPin*> pins;
  {
    CAutoLock list(&m_csPinList);
    pins.swap(m_outputs);
  }
  for (CDemuxOutputPin* pin : pins) {
    IncrementPinVersion();
    IPin* peer = pin->GetConnected();
    if (peer) {
      peer->Disconnect();
      pin->Disconnect();
    }
    // The pins live as long as the filter's reference on them: the list's
    // one, given up here.
    delete pin;
  }
}

// ---- Connection

CDemuxPullPin* CBaseDemuxFilter::CreatePullPin(CDemuxInputPin* pin) { return new (std::nothrow) CDemuxPullPin(pin); }

HRESULT CBaseDemuxFilter::CompleteConnect(IPin*) {
  IAsyncReader* async = m_pInput->PullPin()->Reader();
  CDemuxReader reader(async);
  HRESULT hr = E_FAIL;
  m_pEngine = CreateDemux(&reader, &m_host);
  if (!m_pEngine) return E_OUTOFMEMORY;
  hr = InitEngine(&reader);
  if (SUCCEEDED(hr)) {
    m_pInput->SetEngine(m_pEngine);
    ALLOCATOR_PROPERTIES request{DEMUX_INPUT_BUFFERS, DEMUX_INPUT_BUFFER_SIZE, DEMUX_INPUT_ALIGN, 0}, actual{};
    if (m_pInput->Window()) m_pInput->Window()->SetProperties(&request, &actual);
    LONGLONG duration = 0;
    if (SUCCEEDED(m_pEngine->GetDuration(&duration, &m_timeFormat))) m_rtStop = duration;
  }
  if (m_pSeeking) {
    FilterDebugReport(L"CompleteConnect already has Seeking class");
    // Callers may still hold its interfaces (they count on the filter, not
    // on it): it is retired, not deleted, until the filter goes.
    m_retiredSeeking.push_back(m_pSeeking);
    m_pSeeking = nullptr;
  }
  HRESULT seekHr = hr;
  m_pSeeking = new (std::nothrow) CDemuxSeeking(this, GetOwner(), &seekHr);
  if (!m_pSeeking) seekHr = E_OUTOFMEMORY;
  if (m_pSeeking) m_pSeeking->NonDelegatingAddRef();
  if (FAILED(seekHr) && SUCCEEDED(hr)) {
    FilterDebugReport(L"Failed to create out Seeking Class (%08X)", seekHr);
    hr = seekHr;
  }
  return hr;
}

HRESULT CBaseDemuxFilter::BreakConnect() {
  if (m_pInput) m_pInput->SetEngine(nullptr);
  delete m_pEngine;
  m_pEngine = nullptr;
  RemoveAllOutputPins();
  return S_OK;
}

// ---- Streaming (reading thread, receive lock held by the input pin)

HRESULT CBaseDemuxFilter::Receive(IMediaSample* sample) {
  HRESULT hr = m_pInput->Window()->AppendSample(sample);
  if (FAILED(hr)) return hr;
  return Process(sample->IsDiscontinuity() == S_OK);
}

HRESULT CBaseDemuxFilter::Process(BOOL discontinuity) {
  CSequentialAllocator* window = m_pInput->Window();
  LONG length = 0;
  BYTE* data = window->GetWindow(&length);
  if (length == 0 || !m_pEngine) return S_OK;
  LONG consumed = 0;
  HRESULT hr = m_pEngine->Process(data, length, &consumed, discontinuity);
  if (SUCCEEDED(hr) && (consumed < 0 || consumed > length)) hr = E_UNEXPECTED;  // beyond the window
  if (FAILED(hr) && StoppedDownstream(hr)) return S_FALSE;                      // the pass ends quietly
  if (FAILED(hr)) {
    FilterDebugReport(L"Error in Demux->Process (%08X)", hr);
    AbortStream(hr);
    return S_FALSE;
  }
  HRESULT wrap = S_OK;
  if (consumed != 0) wrap = window->Consume(consumed);
  // The next block must continue the window. Not after S_FALSE: the pass
  // ends there (a flush: the engine took nothing, and the flush's end
  // empties the window), so no block follows.
  else if (hr == S_OK && window->WindowAtEnd()) wrap = window->WrapWindow();
  if (FAILED(wrap)) {
    // The unconsumed tail needs more of the block than is free.
    FilterDebugReport(L"Error in Demux->Process (%08X)", wrap);
    AbortStream(wrap);
    return S_FALSE;
  }
  return hr;
}

// The graph stops the filters downstream first: their pins decommit the
// allocators this filter delivers through (GetBuffer: VFW_E_NOT_COMMITTED)
// and refuse samples (VFW_E_WRONG_STATE) while the reading thread still
// runs. This filter's own stop follows at once and asks the reading thread
// to end; when it comes, the failure was the stop's, not the stream's.
bool CBaseDemuxFilter::StoppedDownstream(HRESULT hr) {
  if (hr != VFW_E_NOT_COMMITTED && hr != VFW_E_WRONG_STATE) return false;
  const DWORD stopWait = 5000;  // ms; a stop that does not come is an error
  return m_pInput && m_pInput->PullPin()->WaitForRequest(stopWait);
}

void CBaseDemuxFilter::AbortStream(HRESULT hr) {
  if (m_pEngine) m_pEngine->m_error = 1;
  NotifyEvent(EC_ERRORABORT, hr, 0);
  for (CDemuxOutputPin* pin : m_outputs)
    if (pin->IsConnected()) pin->DeliverEndOfStream();
}

HRESULT CBaseDemuxFilter::EndOfStream() {
  if (m_pEngine) m_pEngine->EndOfStream();
  if (m_pInput->Window()) m_pInput->Window()->ConsumeAll();
  for (CDemuxOutputPin* pin : m_outputs)
    if (pin->IsConnected()) pin->DeliverEndOfStream();
  return S_OK;
}

HRESULT CBaseDemuxFilter::BeginFlush() {
  if (m_pEngine) m_pEngine->BeginFlush();
  for (CDemuxOutputPin* pin : m_outputs)
    if (pin->IsConnected()) pin->DeliverBeginFlush();
  return S_OK;
}

HRESULT CBaseDemuxFilter::EndFlush() {
  if (m_pInput->Window()) m_pInput->Window()->ConsumeAll();
  if (m_pEngine) m_pEngine->EndFlush();
  for (CDemuxOutputPin* pin : m_outputs)
    if (pin->IsConnected()) pin->DeliverEndFlush();
  return S_OK;
}

HRESULT CBaseDemuxFilter::StartStreaming() {
  if (m_pEngine) {
    m_pEngine->SetPositions(m_rtStart, m_rtStop);
    m_pEngine->SetRate(m_speed);
    m_pEngine->ResetTiming();
  }
  for (CDemuxOutputPin* pin : m_outputs) {
    if (!pin->IsConnected()) continue;
    pin->DeliverNewSegment(m_rtStart, m_rtStop, m_speed);
    // Audio plays at rate 1 only: at any other rate its stream of this
    // segment is empty, and says so, or its renderer would never complete.
    if (m_speed != 1 && IsEqualGUID(pin->CurrentMediaType().majortype, MEDIATYPE_Audio)) pin->DeliverEndOfStream();
  }
  return S_OK;
}

// ---- State

HRESULT CBaseDemuxFilter::Pause() {
  CAutoLock lock(&m_csFilter);
  if (m_State == State_Stopped) {
    for (CDemuxOutputPin* pin : m_outputs)
      if (pin->IsConnected()) pin->Active();
    CAutoLock receive(&m_csReceive);
    // What the last run left in the window goes before the reading thread
    // starts filling it again.
    if (m_pInput && m_pInput->Window()) m_pInput->Window()->ConsumeAll();
    // The input pin's Active reads the state: paused first.
    m_State = State_Paused;
    if (m_pInput && m_pInput->IsConnected()) m_pInput->Active();
  }
  m_State = State_Paused;
  return S_OK;
}

HRESULT CBaseDemuxFilter::Stop() {
  CAutoLock lock(&m_csFilter);
  if (m_State == State_Stopped) return S_OK;
  // A reading thread waiting for an output buffer that downstream holds
  // gets none and ends: the allocators are decommitted before it is
  // waited for.
  for (CDemuxOutputPin* pin : m_outputs)
    if (pin->IsConnected()) pin->DecommitAllocator();
  if (m_pInput) m_pInput->Inactive();
  CAutoLock receive(&m_csReceive);
  if (m_pEngine) m_pEngine->ReleasePendingSamples();
  // Back to normal speed; the reading thread has ended, so no lock of the
  // seeking side is needed.
  if (m_pSeeking) m_pSeeking->ResetRate();
  for (CDemuxOutputPin* pin : m_outputs)
    if (pin->IsConnected()) pin->Inactive();
  if (m_pInput && m_pInput->Window()) m_pInput->Window()->ConsumeAll();
  m_State = State_Stopped;
  return S_OK;
}

// ---- Seeking

HRESULT CBaseDemuxFilter::Seek(REFERENCE_TIME start, REFERENCE_TIME stop) {
  CAutoLock lock(&m_csSeek);
  CDemuxReader reader(m_pInput ? m_pInput->PullPin()->Reader() : nullptr);
  LONGLONG startByte = 0, stopByte = 0;
  m_rtStart = start;
  m_rtStop = stop;
  if (!m_pInput) return S_OK;
  BOOL running = m_pInput->PausePullPin();
  HRESULT hr = S_OK;
  if (m_pEngine) {
    hr = m_pEngine->GetSeekInfo(&reader, start, stop, &startByte, &stopByte);
    if (FAILED(hr)) {
      FilterDebugReport(L"Seek() Failed to GetSeekInfo (%08X)", hr);
      startByte = stopByte = 0;
    }
  }
  // An empty range ends the stream at once; the caller hears why.
  m_pInput->SeekPullPin(startByte, stopByte, running);
  return FAILED(hr) ? hr : S_OK;
}

REFERENCE_TIME CBaseDemuxFilter::ActualStart() {
  CAutoLock lock(&m_csSeek);
  return m_pEngine ? m_pEngine->ActualStart(m_rtStart) : m_rtStart;
}

// The rate as an integer: its sign is the direction of reading and values
// above 5 read key frames only. One beyond that range is refused, and so is
// a negative one where the engine does not play backwards (E_NOTIMPL:
// playback goes on where it is, at the rate it had). The same integer again
// changes nothing: reading goes on where it is (a player's Play sets rate 1
// every time), rather than again from the last seek.
HRESULT CBaseDemuxFilter::SetRate(double rate) {
  if (!(rate > -2147483648.0 && rate < 2147483648.0)) return E_INVALIDARG;
  CAutoLock lock(&m_csSeek);
  if (rate < 0 && !(m_pEngine && m_pEngine->PlaysBackwards())) return E_NOTIMPL;
  // The sample times take the rate itself (0.5 as well, whose integer is
  // 0); the graph restarts the streams at the position after a change.
  const int integer = static_cast<int>(rate);
  if (rate == m_speed) return S_OK;
  m_speed = rate;
  if (integer == m_rate) return S_OK;
  m_rate = integer;
  if (m_pInput) m_pInput->SetPullPinRate(m_rate);
  return S_OK;
}

HRESULT CBaseDemuxFilter::GetDuration(LONGLONG* duration, const GUID* format) {
  if (!duration) return E_POINTER;
  // Without an engine (input disconnected) there is nothing to measure.
  if (!m_pEngine) {
    *duration = 0;
    return E_UNEXPECTED;
  }
  return m_pEngine->GetDuration(duration, format);
}

BOOL CBaseDemuxFilter::IsSeekable() {
  CAutoLock lock(&m_csSeek);
  return m_pEngine && m_pEngine->IsStreamSeekable();
}

int CBaseDemuxFilter::IsFormatSupported(const GUID* format) {
  return (!format || IsEqualGUID(*format, TIME_FORMAT_MEDIA_TIME)) ? 0 : 1;
}

HRESULT CBaseDemuxFilter::SetTimeFormat(const GUID* format) {
  if (format) m_timeFormat = *format;
  return S_OK;
}

HRESULT CBaseDemuxFilter::SeekingQueryInterface(REFIID riid, void** ppv) {
  if (!m_pSeeking) return E_NOINTERFACE;
  return m_pSeeking->NonDelegatingQueryInterface(riid, ppv);
}
