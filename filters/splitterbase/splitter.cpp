/*
 * Runs the part of a demultiplexer that faces the graph. Connecting the input pin opens the source
 * through OpenFile, Pause starts a streaming thread running ThreadProc, and samples given to
 * Deliver go into the output pin's COutputQueue. The stop event and the positions (start, stop,
 * rate) are what the control calls share with that thread. Stop, Restart and the destructor end
 * the thread before they go on. Disconnecting the input deletes the output pins and closes the
 * source.
 */
#include "splitter.h"

#include <algorithm>

// ---- CSplitterFilter

CSplitterFilter::CSplitterFilter(LPCWSTR name, LPUNKNOWN outer, REFCLSID clsid, HRESULT* phr,
                                 const SeekingPolicy& seeking)
    : CBaseFilter(name, outer, &m_filterLock, clsid, phr), m_seekingPolicy(seeking), m_extendedSeeking(this, seeking) {
  // Manual reset: once set, the event stays signalled, so each poll by StopRequested sees the stop
  // until StartThread resets it.
  m_stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HRESULT hr = S_OK;
  m_input = new CSplitterInputPin(this, &m_filterLock, &hr);
  if (FAILED(hr) && phr) *phr = hr;
}

CSplitterFilter::~CSplitterFilter() {
  EndThread();
  delete m_input;
  for (CSplitterOutputPin* pin : m_outputs) delete pin;
  m_outputs.clear();
  CloseHandle(m_stopEvent);
}

HRESULT CSplitterFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (riid == IID_IAMExtendedSeeking) return GetInterface(static_cast<IAMExtendedSeeking*>(&m_extendedSeeking), ppv);
  return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

int CSplitterFilter::GetPinCount() { return 1 + static_cast<int>(m_outputs.size()); }

CBasePin* CSplitterFilter::GetPin(int n) {
  if (n == 0) return m_input;
  if (n >= 1 && n <= static_cast<int>(m_outputs.size())) return m_outputs[static_cast<size_t>(n - 1)];
  return nullptr;
}

CSplitterOutputPin* CSplitterFilter::PinForTrack(int track) const {
  for (CSplitterOutputPin* pin : m_outputs)
    if (pin->TrackIndex() == track) return pin;
  return nullptr;
}

void CSplitterFilter::AddOutputPin(CSplitterOutputPin* pin) {
  m_outputs.push_back(pin);
  IncrementPinVersion();
}

DWORD CSplitterFilter::ThreadStart(LPVOID self) {
  // What the thread refuses with no error event after it is said as it ends.
  CFilterCall call(static_cast<CSplitterFilter*>(self));
  static_cast<CSplitterFilter*>(self)->ThreadProc();
  return 0;
}

void CSplitterFilter::StartThread() {
  // Must come before CreateThread: the event is still set from the last EndThread, and a new
  // thread would see a stop at its first poll.
  ResetEvent(m_stopEvent);
  m_thread = CreateThread(nullptr, 0, ThreadStart, this, 0, &m_threadId);
}

// Signals the stop event and waits for the thread (not from itself).
void CSplitterFilter::EndThread() {
  SetEvent(m_stopEvent);
  if (!m_thread) return;
  // Waiting for itself would never return, so a call from the streaming thread only leaves the
  // event set and drops the handle.
  if (GetCurrentThreadId() != m_threadId) WaitForSingleObject(m_thread, INFINITE);
  CloseHandle(m_thread);
  m_thread = nullptr;
}

HRESULT CSplitterFilter::Stop() {
  // A thread blocked in GetDeliveryBuffer (every buffer held downstream)
  // is let go first: the decommitted allocators refuse it.
  SetEvent(m_stopEvent);
  for (CSplitterOutputPin* pin : m_outputs) pin->DecommitAllocator();
  // The thread has to be gone before the base class runs Inactive on the pins, which deletes the
  // queues that Deliver uses.
  EndThread();
  return CBaseFilter::Stop();
}

HRESULT CSplitterFilter::Pause() {
  FILTER_STATE before;
  {
    CAutoLock lock(&m_filterLock);
    // Read before the base call changes the state: only leaving State_Stopped starts a thread,
    // while going from running to paused keeps the present one.
    before = m_State;
  }
  HRESULT hr = CBaseFilter::Pause();
  // Comes after the base call, because that makes the pins active and so creates the queues the
  // thread delivers to.
  if (before == State_Stopped && !m_thread) StartThread();
  return hr;
}

void CSplitterFilter::Positions(REFERENCE_TIME* start, REFERENCE_TIME* stop, double* rate) {
  CAutoLock lock(&m_streamingLock);
  if (start) *start = m_start;
  if (stop) *stop = m_stop;
  if (rate) *rate = m_rate;
}

bool CSplitterFilter::ClaimSeeking(IPin* pin) {
  if (!pin) return true;  // the filter's own object (playback speed)
  CAutoLock lock(&m_streamingLock);
  // The first pin to ask keeps the claim until it releases it or the output pins are removed;
  // other pins get false.
  if (!m_seekingPin) m_seekingPin = pin;
  return m_seekingPin == pin;
}

void CSplitterFilter::ReleaseSeeking(IPin* pin) {
  CAutoLock lock(&m_streamingLock);
  if (m_seekingPin == pin) m_seekingPin = nullptr;
}

HRESULT CSplitterFilter::Seek(REFERENCE_TIME start, REFERENCE_TIME stop) {
  double rate;
  Positions(nullptr, nullptr, &rate);
  return Restart(start, stop, rate);
}

HRESULT CSplitterFilter::SetStop(REFERENCE_TIME stop) {
  CAutoLock lock(&m_streamingLock);
  m_stop = stop;
  return S_OK;
}

HRESULT CSplitterFilter::SetRate(double rate) {
  CAutoLock lock(&m_streamingLock);
  m_rate = rate;
  return S_OK;
}

HRESULT CSplitterFilter::GetDuration(LONGLONG* duration, const GUID*) {
  *duration = m_duration;
  return S_OK;
}

int CSplitterFilter::IsFormatSupported(const GUID* format) {
  return IsEqualGUID(*format, TIME_FORMAT_MEDIA_TIME) ? 0 : 1;
}

// Flushing first lets go a thread blocked in delivery, so that EndThread can return. The flush
// ends only once the thread is gone, so no sample from the old position can follow it. In the
// stopped state just the positions are stored, and the next Pause starts the thread.
HRESULT CSplitterFilter::Restart(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  for (CSplitterOutputPin* pin : m_outputs) pin->DeliverBeginFlush();
  EndThread();
  for (CSplitterOutputPin* pin : m_outputs) pin->DeliverEndFlush();
  {
    CAutoLock lock(&m_streamingLock);
    m_start = start;
    m_stop = stop;
    m_rate = rate;
  }
  CAutoLock lock(&m_filterLock);
  if (m_State != State_Stopped && !m_thread) StartThread();
  return S_OK;
}

HRESULT CSplitterFilter::RemoveOutputPins() {
  for (CSplitterOutputPin* pin : m_outputs) {
    IPin* peer = nullptr;
    if (SUCCEEDED(pin->ConnectedTo(&peer)) && peer) {
      // Both ends are disconnected, since each pin keeps its own record of the connection;
      // ConnectedTo added a reference to peer, hence the Release.
      pin->Disconnect();
      peer->Disconnect();
      peer->Release();
    }
  }
  {
    CAutoLock lock(&m_streamingLock);
    // The claim may name a pin that is deleted below, and a stale pointer would keep the next
    // file's pins from seeking.
    m_seekingPin = nullptr;
  }
  // The pins count on the filter, so releasing a reference frees nothing:
  // the removed pins are deleted here.
  for (CSplitterOutputPin* pin : m_outputs) delete pin;
  m_outputs.clear();
  IncrementPinVersion();
  CloseFile();
  return S_OK;
}

// ---- CSplitterInputPin

CSplitterInputPin::CSplitterInputPin(CSplitterFilter* filter, CCritSec* lock, HRESULT* phr)
    : CBasePin(L"Splitter input", filter, lock, phr, L"Input", PINDIR_INPUT), m_splitter(filter) {}

HRESULT CSplitterInputPin::CheckMediaType(const CMediaType* mt) { return m_splitter->CheckInputType(mt); }

HRESULT CSplitterInputPin::GetMediaType(int position, CMediaType* mt) {
  if (position != 0) return VFW_S_NO_MORE_ITEMS;
  mt->InitMediaType();
  mt->SetType(&MEDIATYPE_Stream);
  mt->SetSubtype(m_splitter->InputSubtype());
  return S_OK;
}

HRESULT CSplitterInputPin::CompleteConnect(IPin* peer) {
  HRESULT hr = CBasePin::CompleteConnect(peer);
  if (FAILED(hr)) return hr;
  return m_splitter->OpenFile(peer);
}

HRESULT CSplitterInputPin::BreakConnect() {
  HRESULT hr = CBasePin::BreakConnect();
  if (FAILED(hr)) return hr;
  return m_splitter->RemoveOutputPins();
}

HRESULT CSplitterInputPin::BeginFlush() {
  for (size_t i = 0; i < m_splitter->OutputPinCount(); i++) m_splitter->OutputPin(i)->DeliverBeginFlush();
  return S_OK;
}

HRESULT CSplitterInputPin::EndFlush() {
  for (size_t i = 0; i < m_splitter->OutputPinCount(); i++) m_splitter->OutputPin(i)->DeliverEndFlush();
  return S_OK;
}

// ---- CSplitterOutputPin

CSplitterOutputPin::CSplitterOutputPin(CSplitterFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR name,
                                       const CMediaType& mt, int trackIndex, const SplitterQueueSettings& queue)
    : CBaseOutputPin(L"Splitter output", filter, lock, phr, name),
      m_seeking(this, filter),
      m_settings(queue),
      m_mediaType(mt),
      m_splitter(filter),
      m_trackIndex(trackIndex) {}

CSplitterOutputPin::~CSplitterOutputPin() { delete m_queue; }

HRESULT CSplitterOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(&m_seeking), ppv);
  return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CSplitterOutputPin::CheckMediaType(const CMediaType* mt) { return *mt == m_mediaType ? S_OK : S_FALSE; }

HRESULT CSplitterOutputPin::GetMediaType(int position, CMediaType* mt) {
  if (position != 0) return VFW_S_NO_MORE_ITEMS;
  *mt = m_mediaType;
  return S_OK;
}

HRESULT CSplitterOutputPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  // m_mt is the type agreed for the connection. With kSplitterQueueSettings a video pin asks for
  // 15 buffers of 262144 bytes, 3932160 in all, and any other pin for 20 of 32768, 655360 in all.
  bool video = IsEqualGUID(m_mt.majortype, MEDIATYPE_Video);
  request->cBuffers = video ? m_settings.videoBuffers : m_settings.otherBuffers;
  request->cbBuffer = video ? m_settings.videoBufferBytes : m_settings.otherBufferBytes;
  if (m_settings.packed) {
    request->cbAlign = 1;
    request->cbPrefix = 0;
  }
  ALLOCATOR_PROPERTIES actual{};
  return allocator->SetProperties(request, &actual);
}

HRESULT CSplitterOutputPin::Active() {
  HRESULT hr = CBaseOutputPin::Active();
  // Without a connection there is no peer to queue for; m_queue stays null, and Deliver then drops
  // samples and answers S_OK.
  if (FAILED(hr) || !IsConnected()) return hr;
  HRESULT qr = S_OK;
  const SplitterQueueSettings& q = m_settings;
  m_queue = new (std::nothrow)
      COutputQueue(GetConnected(), &qr, q.autoQueue, q.queued, q.batchSize, q.batchExact, q.listSize, q.priority);
  if (!m_queue) return E_OUTOFMEMORY;
  if (FAILED(qr)) {
    delete m_queue;
    m_queue = nullptr;
    return qr;
  }
  return hr;
}

HRESULT CSplitterOutputPin::Inactive() {
  HRESULT hr = CBaseOutputPin::Inactive();
  delete m_queue;
  m_queue = nullptr;
  return hr;
}

void CSplitterOutputPin::DecommitAllocator() {
  if (m_pAllocator) m_pAllocator->Decommit();
}

HRESULT CSplitterOutputPin::Deliver(IMediaSample* sample) {
  // Marks the first sample after a flush, so that downstream does not treat it as following the
  // last one.
  if (m_discontinuity) {
    sample->SetDiscontinuity(TRUE);
    m_discontinuity = false;
  }
  if (!m_queue) return S_OK;
  // COutputQueue::Receive releases one reference when it is done with the sample; this extra one
  // keeps the caller's own valid.
  sample->AddRef();
  return m_queue->Receive(sample);
}

HRESULT CSplitterOutputPin::DeliverEndOfStream() {
  // Sent through the queue, so it reaches the peer after the samples still waiting there.
  if (m_queue) m_queue->EOS();
  return S_OK;
}

HRESULT CSplitterOutputPin::DeliverBeginFlush() {
  // Set before the queue flushes, so a Deliver refused by that flush already finds Flushing() true
  // and is not taken for the end of the stream.
  m_flushing = true;
  if (m_queue) m_queue->BeginFlush();
  return S_OK;
}

HRESULT CSplitterOutputPin::DeliverEndFlush() {
  if (m_queue) m_queue->EndFlush();
  m_discontinuity = true;
  m_flushing = false;
  return S_OK;
}

// ---- The seeking objects

CSplitterSeeking::CSplitterSeeking(CSplitterOutputPin* pin, CSplitterFilter* filter)
    : CSeekingObject(filter->Seeking(), filter, static_cast<IPin*>(pin), pin) {}

CSplitterExtendedSeeking::CSplitterExtendedSeeking(CSplitterFilter* filter, const SeekingPolicy& policy)
    : CSeekingObject(policy, filter, filter->GetOwner()) {}
