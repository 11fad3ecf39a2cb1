#include "splitter.h"

#include <algorithm>

// ---- CSplitterFilter

CSplitterFilter::CSplitterFilter(LPCWSTR name, LPUNKNOWN outer, REFCLSID clsid, HRESULT* phr)
    : CBaseFilter(name, outer, &m_filterLock, clsid, phr), m_extendedSeeking(this) {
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
  static_cast<CSplitterFilter*>(self)->ThreadProc();
  return 0;
}

void CSplitterFilter::StartThread() {
  ResetEvent(m_stopEvent);
  m_thread = CreateThread(nullptr, 0, ThreadStart, this, 0, &m_threadId);
}

// Signals the stop event and waits for the thread (not from itself).
void CSplitterFilter::EndThread() {
  SetEvent(m_stopEvent);
  if (!m_thread) return;
  if (GetCurrentThreadId() != m_threadId) WaitForSingleObject(m_thread, INFINITE);
  CloseHandle(m_thread);
  m_thread = nullptr;
}

HRESULT CSplitterFilter::Stop() {
  // A thread blocked in GetDeliveryBuffer (every buffer held downstream)
  // is let go first: the decommitted allocators refuse it.
  SetEvent(m_stopEvent);
  for (CSplitterOutputPin* pin : m_outputs) pin->DecommitAllocator();
  EndThread();
  return CBaseFilter::Stop();
}

HRESULT CSplitterFilter::Pause() {
  FILTER_STATE before;
  {
    CAutoLock lock(&m_filterLock);
    before = m_State;
  }
  HRESULT hr = CBaseFilter::Pause();
  if (before == State_Stopped && !m_thread) StartThread();
  return hr;
}

void CSplitterFilter::Positions(REFERENCE_TIME* start, REFERENCE_TIME* stop, double* rate) {
  CAutoLock lock(&m_streamingLock);
  if (start) *start = m_start;
  if (stop) *stop = m_stop;
  if (rate) *rate = m_rate;
}

bool CSplitterFilter::ClaimSeeking(CSplitterOutputPin* pin) {
  CAutoLock lock(&m_streamingLock);
  if (!m_seekingPin) m_seekingPin = pin;
  return m_seekingPin == pin;
}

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
      pin->Disconnect();
      peer->Disconnect();
      peer->Release();
    }
  }
  {
    CAutoLock lock(&m_streamingLock);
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
                                       const CMediaType& mt, int trackIndex)
    : CBaseOutputPin(L"Splitter output", filter, lock, phr, name),
      m_seeking(this),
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
  bool video = IsEqualGUID(m_mediaType.majortype, MEDIATYPE_Video);
  request->cBuffers = video ? 15 : 20;
  request->cbBuffer = video ? 262144 : 32768;
  ALLOCATOR_PROPERTIES actual{};
  return allocator->SetProperties(request, &actual);
}

HRESULT CSplitterOutputPin::Active() {
  HRESULT hr = CBaseOutputPin::Active();
  if (FAILED(hr) || !IsConnected()) return hr;
  HRESULT qr = S_OK;
  // Not automatic, queued, batches of 1, list of 10, normal priority.
  m_queue = new (std::nothrow) COutputQueue(GetConnected(), &qr, FALSE, TRUE, 1, FALSE, 10, THREAD_PRIORITY_NORMAL);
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
  if (m_discontinuity) {
    sample->SetDiscontinuity(TRUE);
    m_discontinuity = false;
  }
  if (!m_queue) return S_OK;
  sample->AddRef();
  return m_queue->Receive(sample);
}

HRESULT CSplitterOutputPin::DeliverEndOfStream() {
  if (m_queue) m_queue->EOS();
  return S_OK;
}

HRESULT CSplitterOutputPin::DeliverBeginFlush() {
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

// ---- CSplitterSeeking

HRESULT CSplitterSeeking::QueryInterface(REFIID riid, void** ppv) { return m_pin->QueryInterface(riid, ppv); }
ULONG CSplitterSeeking::AddRef() { return m_pin->AddRef(); }
ULONG CSplitterSeeking::Release() { return m_pin->Release(); }

static constexpr DWORD kSeekingCaps = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards |
                                      AM_SEEKING_CanSeekBackwards | AM_SEEKING_CanGetCurrentPos |
                                      AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetDuration;

HRESULT CSplitterSeeking::GetCapabilities(DWORD* caps) {
  if (!caps) return E_POINTER;
  *caps = kSeekingCaps;
  return S_OK;
}

HRESULT CSplitterSeeking::CheckCapabilities(DWORD* caps) {
  if (!caps) return E_POINTER;
  return (*caps & ~kSeekingCaps) ? S_FALSE : S_OK;
}

HRESULT CSplitterSeeking::IsFormatSupported(const GUID* format) {
  return format && IsEqualGUID(*format, TIME_FORMAT_MEDIA_TIME) ? S_OK : S_FALSE;
}

HRESULT CSplitterSeeking::QueryPreferredFormat(GUID* format) {
  if (!format) return E_POINTER;
  *format = TIME_FORMAT_MEDIA_TIME;
  return S_OK;
}

HRESULT CSplitterSeeking::GetTimeFormat(GUID* format) { return QueryPreferredFormat(format); }

HRESULT CSplitterSeeking::IsUsingTimeFormat(const GUID* format) {
  return format && IsEqualGUID(*format, TIME_FORMAT_MEDIA_TIME) ? S_OK : S_FALSE;
}

HRESULT CSplitterSeeking::SetTimeFormat(const GUID* format) {
  if (!format) return E_POINTER;
  CSplitterFilter* f = m_pin->Splitter();
  if (IsEqualGUID(*format, TIME_FORMAT_MEDIA_TIME)) return f->ClaimSeeking(m_pin) ? S_OK : E_NOTIMPL;
  if (IsEqualGUID(*format, TIME_FORMAT_NONE)) {
    CAutoLock lock(&f->m_streamingLock);
    if (f->m_seekingPin == m_pin) f->m_seekingPin = nullptr;
    return S_OK;
  }
  return E_NOTIMPL;
}

HRESULT CSplitterSeeking::GetDuration(LONGLONG* duration) {
  if (!duration) return E_POINTER;
  *duration = m_pin->Splitter()->m_duration;
  return S_OK;
}

HRESULT CSplitterSeeking::GetStopPosition(LONGLONG* stop) {
  if (!stop) return E_POINTER;
  CSplitterFilter* f = m_pin->Splitter();
  CAutoLock lock(&f->m_streamingLock);
  *stop = f->m_stop < f->m_duration ? f->m_stop : f->m_duration;
  return S_OK;
}

HRESULT CSplitterSeeking::GetCurrentPosition(LONGLONG*) { return E_NOTIMPL; }

HRESULT CSplitterSeeking::ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                                            const GUID* sourceFormat) {
  if ((targetFormat && !IsEqualGUID(*targetFormat, TIME_FORMAT_MEDIA_TIME)) ||
      (sourceFormat && !IsEqualGUID(*sourceFormat, TIME_FORMAT_MEDIA_TIME)))
    return E_INVALIDARG;
  if (!target) return E_POINTER;
  *target = source;
  return S_OK;
}

HRESULT CSplitterSeeking::SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) {
  CSplitterFilter* f = m_pin->Splitter();
  if (!f->ClaimSeeking(m_pin)) return S_OK;
  DWORD cbits = currentFlags & AM_SEEKING_PositioningBitsMask;
  DWORD sbits = stopFlags & AM_SEEKING_PositioningBitsMask;
  if ((cbits && !current) || (sbits && !stop)) return E_POINTER;
  REFERENCE_TIME start, oldStop;
  double rate;
  {
    CAutoLock lock(&f->m_streamingLock);
    start = f->m_start;
    oldStop = f->m_stop;
    rate = f->m_rate;
  }
  REFERENCE_TIME newCurrent = start;
  if (cbits == AM_SEEKING_AbsolutePositioning || cbits == AM_SEEKING_IncrementalPositioning) newCurrent = *current;
  else if (cbits == AM_SEEKING_RelativePositioning)
    newCurrent = *current > INT64_MAX - start ? INT64_MAX : start + std::max<REFERENCE_TIME>(*current, -start);
  // Before the start is the start (the sample times subtract it).
  newCurrent = std::max<REFERENCE_TIME>(newCurrent, 0);
  REFERENCE_TIME newStop = oldStop;
  if (sbits == AM_SEEKING_AbsolutePositioning) newStop = *stop;
  else if (sbits == AM_SEEKING_RelativePositioning) newStop = oldStop + *stop;
  else if (sbits == AM_SEEKING_IncrementalPositioning) newStop = newCurrent + *stop;
  if (cbits) return f->Restart(newCurrent, newStop, rate);
  if (sbits) {
    CAutoLock lock(&f->m_streamingLock);
    f->m_stop = newStop;
    return S_OK;
  }
  return S_FALSE;
}

HRESULT CSplitterSeeking::GetPositions(LONGLONG* current, LONGLONG* stop) {
  CSplitterFilter* f = m_pin->Splitter();
  CAutoLock lock(&f->m_streamingLock);
  if (current) *current = f->m_start;
  if (stop) *stop = f->m_stop;
  return S_OK;
}

HRESULT CSplitterSeeking::GetAvailable(LONGLONG* earliest, LONGLONG* latest) {
  if (earliest) *earliest = 0;
  if (latest) *latest = m_pin->Splitter()->m_duration;
  return S_OK;
}

HRESULT CSplitterSeeking::SetRate(double rate) {
  CSplitterFilter* f = m_pin->Splitter();
  if (!f->ClaimSeeking(m_pin)) return S_OK;
  if (!(rate > 0)) return E_INVALIDARG;  // the sample times divide by it
  CAutoLock lock(&f->m_streamingLock);
  f->m_rate = rate;
  return S_OK;
}

HRESULT CSplitterSeeking::GetRate(double* rate) {
  if (!rate) return E_POINTER;
  CSplitterFilter* f = m_pin->Splitter();
  CAutoLock lock(&f->m_streamingLock);
  *rate = f->m_rate;
  return S_OK;
}

HRESULT CSplitterSeeking::GetPreroll(LONGLONG* preroll) {
  if (!preroll) return E_POINTER;
  *preroll = 0;
  return S_OK;
}

// ---- CSplitterExtendedSeeking

HRESULT CSplitterExtendedSeeking::QueryInterface(REFIID riid, void** ppv) {
  return m_filter->GetOwner()->QueryInterface(riid, ppv);
}
ULONG CSplitterExtendedSeeking::AddRef() { return m_filter->GetOwner()->AddRef(); }
ULONG CSplitterExtendedSeeking::Release() { return m_filter->GetOwner()->Release(); }

HRESULT CSplitterExtendedSeeking::GetTypeInfoCount(UINT* count) {
  if (!count) return E_POINTER;
  *count = 1;
  return S_OK;
}

HRESULT CSplitterExtendedSeeking::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
  if (!info) return E_POINTER;
  *info = nullptr;
  WCHAR path[261] = {};
  GetModuleFileNameW(static_cast<HMODULE>(g_hInst), path, 260);
  ITypeLib* lib = nullptr;
  HRESULT hr = LoadTypeLib(path, &lib);
  if (FAILED(hr)) return hr;
  hr = lib->GetTypeInfoOfGuid(IID_IAMExtendedSeeking, info);
  lib->Release();
  return hr;
}

HRESULT CSplitterExtendedSeeking::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) {
  ITypeInfo* info = nullptr;
  HRESULT hr = GetTypeInfo(0, lcid, &info);
  if (FAILED(hr)) return hr;
  hr = info->GetIDsOfNames(names, count, ids);
  info->Release();
  return hr;
}

HRESULT CSplitterExtendedSeeking::Invoke(DISPID id, REFIID, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                                         EXCEPINFO* excep, UINT* argErr) {
  ITypeInfo* info = nullptr;
  HRESULT hr = GetTypeInfo(0, lcid, &info);
  if (FAILED(hr)) return hr;
  hr = info->Invoke(static_cast<IAMExtendedSeeking*>(this), id, flags, params, result, excep, argErr);
  info->Release();
  return hr;
}

HRESULT CSplitterExtendedSeeking::get_ExSeekCapabilities(LONG* caps) {
  if (!caps) return E_POINTER;
  *caps = AM_EXSEEK_CANSEEK;
  return S_OK;
}

HRESULT CSplitterExtendedSeeking::get_MarkerCount(LONG*) { return E_NOTIMPL; }
HRESULT CSplitterExtendedSeeking::get_CurrentMarker(LONG*) { return E_NOTIMPL; }
HRESULT CSplitterExtendedSeeking::GetMarkerTime(LONG, double*) { return E_NOTIMPL; }
HRESULT CSplitterExtendedSeeking::GetMarkerName(LONG, BSTR*) { return E_NOTIMPL; }

HRESULT CSplitterExtendedSeeking::put_PlaybackSpeed(double speed) {
  if (!(speed > 0)) return E_INVALIDARG;  // the sample times divide by it
  CAutoLock lock(&m_filter->m_streamingLock);
  m_filter->m_rate = speed;
  return S_OK;
}

HRESULT CSplitterExtendedSeeking::get_PlaybackSpeed(double* speed) {
  if (!speed) return E_POINTER;
  CAutoLock lock(&m_filter->m_streamingLock);
  *speed = m_filter->m_rate;
  return S_OK;
}
