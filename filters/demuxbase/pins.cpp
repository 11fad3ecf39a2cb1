/*
 * Carries source blocks from the reading thread through the input pin to the filter and its
 * engine, and the engine's samples out through one queue per output pin. The input pin builds its
 * window allocator and connects the pull pin while a connection is being checked, so the reader is
 * ready when the filter creates the engine. Streaming calls run under the filter's receive lock,
 * while state changes, seeks and flush entry use the filter lock. The engine reaches an output pin
 * only through its stream object, which also keeps the pin's pending discontinuity mark.
 */
#include "filters/demuxbase/pins.h"

#include <new>

#include "filters/demuxbase/filter.h"

// ---- CDemuxPullPin

HRESULT CDemuxPullPin::Receive(IMediaSample* sample) { return m_pPin->Receive(sample); }
HRESULT CDemuxPullPin::EndOfStream() { return m_pPin->EndOfStream(); }
HRESULT CDemuxPullPin::BeginFlush() { return m_pPin->BeginFlush(); }
HRESULT CDemuxPullPin::EndFlush() { return m_pPin->EndFlush(); }

void CDemuxPullPin::OnError(HRESULT hr) {
  if (SUCCEEDED(hr) || hr == VFW_E_WRONG_STATE) return;
  m_pPin->StreamingError(hr);
}

// ---- CDemuxInputPin

CDemuxInputPin::CDemuxInputPin(CBaseDemuxFilter* filter, HRESULT* phr)
    : CBaseInputPin(L"CDemuxInputPin", filter, &filter->m_csFilter, phr, L"Input"),
      m_pDemux(filter),
      m_pPullPin(filter->CreatePullPin(this)) {
  if (!m_pPullPin && phr) *phr = E_OUTOFMEMORY;
}

CDemuxInputPin::~CDemuxInputPin() {
  if (m_pPullPin) m_pPullPin->Disconnect();
  delete m_pPullPin;
  // Nulled after the release so that the base destructor has no reference left to give up a second
  // time.
  if (m_pAllocator) m_pAllocator->Release();
  m_pAllocator = nullptr;
}

HRESULT CDemuxInputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (IsEqualIID(riid, IID_IMemInputPin)) {
    if (ppv) *ppv = nullptr;
    return E_NOINTERFACE;
  }
  return CBaseInputPin::NonDelegatingQueryInterface(riid, ppv);
}

// Unlike the filter's AbortStream, this sends no end of stream to the output pins.
void CDemuxInputPin::StreamingError(HRESULT hr) {
  if (m_pEngine) m_pEngine->m_error = 1;
  m_pDemux->NotifyEvent(EC_ERRORABORT, hr, 0);
}

HRESULT CDemuxInputPin::CheckMediaType(const CMediaType* mt) { return m_pDemux->CheckInputType(mt); }

HRESULT CDemuxInputPin::CheckConnect(IPin* pin) {
  HRESULT hr = CBasePin::CheckConnect(pin);
  if (FAILED(hr)) return hr;
  if (!m_pPullPin) return E_OUTOFMEMORY;
  // Without a window both m_pAllocator and m_pWindow stay null, which is why the filter tests
  // Window() before using it.
  if (!m_pPullPin->ReadsWindow()) return m_pPullPin->Connect(pin, nullptr);
  if (m_pAllocator) {  // left from a failed attempt
    m_pAllocator->Release();
    m_pAllocator = nullptr;
    m_pWindow = nullptr;
  }
  hr = S_OK;
  auto* allocator = new (std::nothrow) CSequentialAllocator(nullptr, &hr);
  if (!allocator) return E_OUTOFMEMORY;
  // A new object starts with a count of 0. This makes it 1, so the release on the failure path
  // destroys it and the success path hands that one reference to m_pAllocator.
  allocator->NonDelegatingAddRef();
  if (FAILED(hr)) {
    allocator->NonDelegatingRelease();
    return hr;
  }
  m_pAllocator = allocator;  // the one reference taken above
  m_pWindow = allocator;
  return m_pPullPin->Connect(pin, allocator);
}

HRESULT CDemuxInputPin::CompleteConnect(IPin* pin) {
  HRESULT hr = CBaseInputPin::CompleteConnect(pin);
  if (FAILED(hr)) return hr;
  return m_pDemux->CompleteConnect(pin);
}

HRESULT CDemuxInputPin::BreakConnect() {
  // The filter deletes the engine and the output pins first; only then are the reader and the
  // window they worked from given up.
  m_pDemux->BreakConnect();
  m_pPullPin->Disconnect();
  if (m_pAllocator) {
    // CheckConnect sets and clears both pointers together, so a non-null m_pAllocator means
    // m_pWindow is valid too.
    m_pWindow->ConsumeAll();
    m_pAllocator->Decommit();
    m_pAllocator->Release();
  }
  m_pAllocator = nullptr;
  m_pWindow = nullptr;
  return S_OK;
}

HRESULT CDemuxInputPin::Active() {
  if (!m_pEngine) return E_UNEXPECTED;
  HRESULT hr = CBaseInputPin::Active();
  if (FAILED(hr)) {
    FilterDebugReport(L"CDemuxInputPin::Active() didnt activate");
    return hr;
  }
  // Runs at a start from stopped and again after a seek or rate change. The engine must have its
  // positions and rate, and the output pins their new segment, before the reading thread delivers
  // its first block.
  hr = m_pDemux->StartStreaming();
  if (FAILED(hr)) {
    FilterDebugReport(L"CDemuxInputPin::Active() demux failed active (%08X)", hr);
    return hr;
  }
  m_pPullPin->Active();
  return S_OK;
}

HRESULT CDemuxInputPin::Inactive() {
  // The reading thread is stopped before the base class decommits the allocator it reads into.
  m_pPullPin->Inactive();
  return CBaseInputPin::Inactive();
}

HRESULT CDemuxInputPin::EndOfStream() {
  CAutoLock lock(&m_pDemux->m_csReceive);
  CFilterCall call(m_pDemux);
  HRESULT hr = CheckStreaming();
  if (FAILED(hr)) return hr;
  m_pDemux->EndOfStream();
  return hr;
}

HRESULT CDemuxInputPin::BeginFlush() {
  // This is the filter lock, not the receive lock: Receive may be holding that one while it waits
  // for a buffer downstream, and the flush has to get past it to end the wait.
  CAutoLock lock(m_pLock);
  CBaseInputPin::BeginFlush();
  m_pDemux->BeginFlush();
  return S_OK;
}

HRESULT CDemuxInputPin::EndFlush() {
  // Waits for a Receive in progress to return, so the window is not emptied while the engine is
  // still reading it.
  CAutoLock lock(&m_pDemux->m_csReceive);
  CBaseInputPin::EndFlush();
  m_pDemux->EndFlush();
  return S_OK;
}

HRESULT CDemuxInputPin::Receive(IMediaSample* sample) {
  if (!sample) return E_POINTER;
  CAutoLock lock(&m_pDemux->m_csReceive);
  CFilterCall call(m_pDemux);
  HRESULT hr = CheckStreaming();
  if (FAILED(hr)) return hr;
  // While flushing (S_FALSE) the engine still sees the data.
  hr = m_pDemux->Receive(sample);
  // The base filter's Process raises engine and window errors itself and returns S_FALSE, so there
  // a failure seen here comes from appending the block, and each error is raised once.
  if (FAILED(hr)) StreamingError(hr);
  return hr;
}

BOOL CDemuxInputPin::PausePullPin() {
  CAutoLock lock(m_pLock);
  return m_pPullPin->PauseIfRunning();
}

HRESULT CDemuxInputPin::SeekPullPin(LONGLONG startByte, LONGLONG stopByte, BOOL restart) {
  CAutoLock lock(m_pLock);
  m_pPullPin->Seek(startByte, stopByte);
  // The restart flag is what PausePullPin returned. If reading was not running, only the range is
  // stored, and the next Active starts from it.
  return restart ? Active() : S_OK;
}

HRESULT CDemuxInputPin::SetPullPinRate(int rate) {
  CAutoLock lock(m_pLock);
  // The filter stores the new speed before this call, so Active passes it on. Only a changed
  // integer rate gets here: going from 1 to 2 does, from 1 to 1.5 does not, since 1.5 truncates to
  // 1.
  return m_pPullPin->SetRate(rate) ? Active() : S_OK;
}

// ---- CDemuxOutputPin

CDemuxOutputPin::CDemuxOutputPin(CBaseDemuxFilter* filter, LPCWSTR name, HRESULT* phr, BOOL passThru)
    : CBaseOutputPin(L"CDemuxOutputPin", filter, &filter->m_csFilter, phr, name),
      m_pDemux(filter),
      m_passThru(passThru) {
  m_stream.pin = this;
}

CDemuxOutputPin::~CDemuxOutputPin() {
  delete m_pOutputQueue;
  for (CMediaType* mt : m_types) delete mt;
}

HRESULT CDemuxOutputPin::Active() {
  m_discontinuity = 1;
  if (!IsConnected()) return S_OK;
  HRESULT hr = CBaseOutputPin::Active();
  if (FAILED(hr)) return hr;
  if (m_pOutputQueue) return S_OK;
  hr = S_OK;
  // FALSE, TRUE: no automatic choice, but always a worker thread, so a slow renderer does not hold
  // up the other streams while this pin still has free buffers. A batch size of 1 sends each
  // sample on without waiting for more.
  m_pOutputQueue = new (std::nothrow) COutputQueue(GetConnected(), &hr, FALSE, TRUE, 1, FALSE, 200, 3);
  if (!m_pOutputQueue) return E_OUTOFMEMORY;
  if (FAILED(hr)) {
    delete m_pOutputQueue;
    m_pOutputQueue = nullptr;
  }
  return hr;
}

HRESULT CDemuxOutputPin::Inactive() {
  HRESULT hr = CBaseOutputPin::Inactive();
  // A pin that has no allocator must still lose its queue, so this one error is let through.
  if (FAILED(hr) && hr != VFW_E_NO_ALLOCATOR) return hr;
  delete m_pOutputQueue;  // its thread ends
  m_pOutputQueue = nullptr;
  return S_OK;
}

HRESULT CDemuxOutputPin::CheckMediaType(const CMediaType* mt) {
  if (!mt) return E_POINTER;
  for (CMediaType* t : m_types)
    if (*t == *mt) return S_OK;
  // S_FALSE is the refusal and passes SUCCEEDED, so callers have to compare with S_OK.
  return S_FALSE;
}

HRESULT CDemuxOutputPin::GetMediaType(int position, CMediaType* mt) {
  if (position < 0) return E_INVALIDARG;
  // With two types, positions 0 and 1 give a type and position 2 ends the enumeration.
  if (static_cast<size_t>(position) >= m_types.size()) return VFW_S_NO_MORE_ITEMS;
  *mt = *m_types[static_cast<size_t>(position)];
  return S_OK;
}

HRESULT CDemuxOutputPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  CMediaType mt;
  // The engine gets a shallow copy that shares mt's format block, which mt frees on return.
  // Without an engine, the size and count in the request stay as they came in.
  ConnectionMediaType(&mt);
  if (CBaseDemux* engine = m_pDemux->Engine())
    engine->GetOutputBufferInfo(static_cast<AM_MEDIA_TYPE>(mt), &request->cbBuffer, &request->cBuffers);
  request->cbAlign = 1;
  request->cbPrefix = 0;
  ALLOCATOR_PROPERTIES actual{};
  return allocator->SetProperties(request, &actual);
}

HRESULT CDemuxOutputPin::BreakConnect() {
  if (m_pAllocator) {
    HRESULT hr = m_pAllocator->Decommit();
    if (FAILED(hr)) return hr;
    ULONG left = m_pAllocator->Release();
    // A count above 0 is only logged: the other holder keeps the allocator alive, and this pin
    // drops its pointer either way.
    if (left != 0)
      FilterDebugReport(L"CDemuxOutputPin::BreakConnect() Allocator has outstanding reference count(%d)",
                        static_cast<int>(left));
    m_pAllocator = nullptr;
  }
  return CBaseOutputPin::BreakConnect();
}

HRESULT CDemuxOutputPin::DeliverEndOfStream() {
  // Goes through the queue so that it arrives after the samples already waiting there.
  if (m_pOutputQueue) m_pOutputQueue->EOS();
  return S_OK;
}

HRESULT CDemuxOutputPin::DeliverBeginFlush() {
  if (m_pOutputQueue) m_pOutputQueue->BeginFlush();
  return S_OK;
}

HRESULT CDemuxOutputPin::DeliverEndFlush() {
  m_discontinuity = 1;
  if (m_pOutputQueue) m_pOutputQueue->EndFlush();
  return S_OK;
}

// ---- The engine's handle

HRESULT CDemuxOutputPin::StreamObject::GetBuffer(IMediaSample** sample) {
  if (!sample) return E_POINTER;
  *sample = nullptr;
  const bool passThru = pin->m_passThru;
  if (!pin->CBasePin::IsConnected()) return S_FALSE;
  if (!pin->m_pAllocator) return passThru ? S_FALSE : VFW_E_NO_ALLOCATOR;
  HRESULT hr = pin->m_pAllocator->GetBuffer(sample, nullptr, nullptr, 0);
  if (FAILED(hr) && passThru) {
    *sample = nullptr;
    return S_FALSE;
  }
  // The allocator's own code is kept, because StoppedDownstream recognises a graph stop by
  // VFW_E_NOT_COMMITTED when the engine returns it from Process.
  return hr;
}

HRESULT CDemuxOutputPin::StreamObject::PutSample(IMediaSample* sample) {
  // From here on the caller's reference is used up on every path, released here or handed to the
  // queue, so the engine must not touch the sample afterwards.
  if (!sample) return E_POINTER;
  if (!pin->CBasePin::IsConnected()) {
    FilterDebugReport(L"PutSample(%08X) NOT CONNECTED", static_cast<unsigned>(reinterpret_cast<uintptr_t>(sample)));
    sample->Release();
    return S_FALSE;
  }
  if (sample->GetActualDataLength() == 0 && !pin->m_passThru) {
    // Not delivered: a discontinuity it carried goes to the next sample
    // instead of being lost with it.
    if (sample->IsDiscontinuity() == S_OK) pin->m_discontinuity = 1;
    sample->Release();
    return S_OK;
  }
  // For example, an empty sample with the mark sets the flag to 1, the next sample with data is
  // marked and resets it to 0, and the one after that goes out unmarked.
  if (sample->IsDiscontinuity() == S_OK || pin->m_discontinuity) {
    pin->m_discontinuity = 0;
    sample->SetDiscontinuity(TRUE);
  }
  if (!pin->m_pOutputQueue) {  // connected but not active
    sample->Release();
    return VFW_E_NOT_COMMITTED;
  }
  return pin->m_pOutputQueue->Receive(sample);
}

HRESULT CDemuxOutputPin::StreamObject::AddMediaType(const AM_MEDIA_TYPE* type) {
  if (!type) return E_POINTER;
  HRESULT hr = S_OK;
  // The pin owns this deep copy, so the caller keeps its own type. Types are offered downstream in
  // the order they were added.
  auto* copy = new (std::nothrow) CMediaType(*type, &hr);
  if (!copy) return E_OUTOFMEMORY;
  if (FAILED(hr)) {
    delete copy;
    return E_OUTOFMEMORY;
  }
  try {
    pin->m_types.push_back(copy);
  } catch (const std::bad_alloc&) {
    delete copy;
    return E_OUTOFMEMORY;
  }
  pin->IncrementTypeVersion();
  return S_OK;
}

HRESULT CDemuxOutputPin::StreamObject::RemoveMediaType(const AM_MEDIA_TYPE* type) {
  auto& types = pin->m_types;
  // Null clears the whole list, after which CheckMediaType refuses every type until new ones are
  // added.
  if (!type) {
    for (CMediaType* mt : types) delete mt;
    types.clear();
    pin->IncrementTypeVersion();
    return S_OK;
  }
  for (auto it = types.begin(); it != types.end(); ++it) {
    if (static_cast<const AM_MEDIA_TYPE*>(*it) == type) {
      delete *it;
      types.erase(it);
      pin->IncrementTypeVersion();
      return S_OK;
    }
  }
  return S_FALSE;
}

HRESULT CDemuxOutputPin::StreamObject::CanChangeMediaType() {
  if (pin->CBasePin::IsConnected() && !pin->IsStopped()) return VFW_E_NOT_STOPPED;
  return S_OK;
}

// The caller gets a copy and has to free its format block.
HRESULT CDemuxOutputPin::StreamObject::GetMediaType(AM_MEDIA_TYPE* type) { return pin->ConnectionMediaType(type); }
