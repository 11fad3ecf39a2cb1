/*
 * Implements the base of a filter graph node: a filter with its state, clock and graph link, its
 * pins, and the enumerators over pins and media types. A connection starts in Connect on one pin,
 * which searches for a common type and calls ReceiveConnection on the other; an output pin then
 * settles the allocator with its peer. Pause and Stop walk the connected pins, which commit and
 * decommit that allocator. Samples travel from Deliver to the peer's Receive, which checks state
 * and type first. Pins have no reference count of their own but use the filter's.
 */
#include "dshow/base/filter.h"

#include <cwchar>

namespace {
// Returns an array the caller frees with delete[]. The n + 1 characters include the terminator,
// and a null name stays null.
WCHAR* copy_name(LPCWSTR name) {
  if (!name) return nullptr;
  size_t n = wcslen(name);
  auto* copy = new WCHAR[n + 1];
  std::wmemcpy(copy, name, n + 1);
  return copy;
}

// Copies at most chars - 1 characters and always terminates: with chars = 4, "abcdef" becomes
// "abc". A null source gives an empty string. chars must be at least 1, as the terminator is
// written in any case.
void copy_limited(WCHAR* dst, LPCWSTR src, size_t chars) {
  size_t i = 0;
  if (src)
    for (; src[i] && i + 1 < chars; i++) dst[i] = src[i];
  dst[i] = 0;
}
}  // namespace

// ---- CFilterCall

CFilterCall::CFilterCall(CBaseFilter* filter)
    : kit::RefusalScope(
          static_cast<IBaseFilter*>(filter),
          [](void* context, const void* owner, const wchar_t* sentence) {
            // Passes the refusal on as a graph event: the sentence is the first parameter, its
            // owner the second.
            static_cast<CBaseFilter*>(context)->NotifyEvent(
                EC_REFUSAL_STILLPLAYING, reinterpret_cast<LONG_PTR>(sentence), reinterpret_cast<LONG_PTR>(owner));
          },
          filter) {}

// ---- CBaseFilter

CBaseFilter::CBaseFilter(LPCWSTR name, LPUNKNOWN outer, CCritSec* lock, REFCLSID clsid, HRESULT*)
    : CUnknown(name, outer), m_clsid(clsid), m_pLock(lock) {}

CBaseFilter::~CBaseFilter() {
  delete[] m_pName;
  if (m_pClock) m_pClock->Release();
}

HRESULT CBaseFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (IsEqualIID(riid, IID_IBaseFilter)) return GetInterface(static_cast<IBaseFilter*>(this), ppv);
  if (IsEqualIID(riid, IID_IMediaFilter)) return GetInterface(static_cast<IMediaFilter*>(this), ppv);
  if (IsEqualIID(riid, IID_IPersist)) return GetInterface(static_cast<IPersist*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CBaseFilter::GetClassID(CLSID* clsid) {
  if (!clsid) return E_POINTER;
  *clsid = m_clsid;
  return S_OK;
}

HRESULT CBaseFilter::GetState(DWORD, FILTER_STATE* state) {
  if (!state) return E_POINTER;
  *state = m_State;
  return S_OK;
}

HRESULT CBaseFilter::SetSyncSource(IReferenceClock* clock) {
  CAutoLock lock(m_pLock);
  // The new clock is counted before the old one is released, so setting the same clock again
  // cannot destroy it in between.
  if (clock) clock->AddRef();
  if (m_pClock) m_pClock->Release();
  m_pClock = clock;
  return S_OK;
}

HRESULT CBaseFilter::GetSyncSource(IReferenceClock** clock) {
  if (!clock) return E_POINTER;
  CAutoLock lock(m_pLock);
  *clock = m_pClock;
  if (m_pClock) m_pClock->AddRef();
  return S_OK;
}

// Every connected pin is made inactive even if an earlier one fails, and the state becomes Stopped
// regardless; the caller gets the first failure. A second Stop skips the pins and succeeds.
HRESULT CBaseFilter::Stop() {
  CAutoLock lock(m_pLock);
  HRESULT result = S_OK;
  if (m_State != State_Stopped) {
    for (int i = 0; i < GetPinCount(); i++) {
      CBasePin* pin = GetPin(i);
      if (pin && pin->IsConnected()) {
        HRESULT hr = pin->Inactive();
        if (FAILED(hr) && SUCCEEDED(result)) result = hr;
      }
    }
  }
  m_State = State_Stopped;
  return result;
}

HRESULT CBaseFilter::Pause() {
  CAutoLock lock(m_pLock);
  // Pins are activated only on the way up from Stopped; coming from Running, just the state
  // changes. The first pin that fails ends the call with the state still Stopped.
  if (m_State == State_Stopped) {
    for (int i = 0; i < GetPinCount(); i++) {
      CBasePin* pin = GetPin(i);
      if (pin && pin->IsConnected()) {
        HRESULT hr = pin->Active();
        if (FAILED(hr)) return hr;
      }
    }
  }
  m_State = State_Paused;
  return S_OK;
}

// A stopped filter goes through Pause first, so its pins are active before their Run is called.
// Pause takes the same lock again, which therefore has to be recursive. On a filter that is
// already running only the start time changes.
HRESULT CBaseFilter::Run(REFERENCE_TIME start) {
  CAutoLock lock(m_pLock);
  m_tStart = start;
  if (m_State == State_Stopped) {
    HRESULT hr = Pause();
    if (FAILED(hr)) return hr;
  }
  if (m_State != State_Running) {
    for (int i = 0; i < GetPinCount(); i++) {
      CBasePin* pin = GetPin(i);
      if (pin && pin->IsConnected()) {
        HRESULT hr = pin->Run(start);
        if (FAILED(hr)) return hr;
      }
    }
  }
  m_State = State_Running;
  return S_OK;
}

HRESULT CBaseFilter::StreamTime(CRefTime& time) {
  CAutoLock lock(m_pLock);
  if (!m_pClock) return VFW_E_NO_CLOCK;
  REFERENCE_TIME now = 0;
  HRESULT hr = m_pClock->GetTime(&now);
  if (FAILED(hr)) return hr;
  // Stream time is clock time less the start time given to Run. In units of 100 ns, a clock at
  // 50,000,000 and a start of 20,000,000 give 30,000,000, which is 3 seconds.
  time = now - m_tStart.m_time;
  return S_OK;
}

HRESULT CBaseFilter::EnumPins(IEnumPins** e) {
  if (!e) return E_POINTER;
  *e = new CEnumPins(this, nullptr);
  return S_OK;
}

// Pins are looked up by name, the same text QueryId hands out, so an id saved from QueryId finds
// its pin again. The pin is returned with a reference; without a match *out is null.
HRESULT CBaseFilter::FindPin(LPCWSTR id, IPin** out) {
  if (!id || !out) return E_POINTER;
  CAutoLock lock(m_pLock);
  for (int i = 0; i < GetPinCount(); i++) {
    CBasePin* pin = GetPin(i);
    if (pin && pin->Name() && wcscmp(pin->Name(), id) == 0) {
      *out = pin;
      pin->AddRef();
      return S_OK;
    }
  }
  *out = nullptr;
  return VFW_E_NOT_FOUND;
}

HRESULT CBaseFilter::QueryFilterInfo(FILTER_INFO* info) {
  if (!info) return E_POINTER;
  copy_limited(info->achName, m_pName, MAX_FILTER_NAME);
  info->pGraph = m_pGraph;
  // The caller receives a counted graph pointer and has to release it, although the filter's own
  // pointer is uncounted.
  if (m_pGraph) m_pGraph->AddRef();
  return S_OK;
}

// Called with a graph on joining and with null on leaving, which also clears the event sink. The
// name is copied, so the caller keeps its own string.
HRESULT CBaseFilter::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) {
  CAutoLock lock(m_pLock);
  m_pGraph = graph;
  m_pSink = nullptr;
  if (graph) {
    // Kept uncounted: the graph holds this filter, not the other way.
    if (SUCCEEDED(graph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&m_pSink)))) m_pSink->Release();
  }
  delete[] m_pName;
  m_pName = copy_name(name);
  return S_OK;
}

HRESULT CBaseFilter::QueryVendorInfo(LPWSTR*) { return E_NOTIMPL; }

HRESULT CBaseFilter::NotifyEvent(LONG code, LONG_PTR param1, LONG_PTR param2) {
  IMediaEventSink* sink = m_pSink;
  if (!sink) return E_NOTIMPL;
  // The graph is told which filter completed, whatever the caller passed as second parameter.
  if (code == EC_COMPLETE) param2 = reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this));
  // What this filter refused in the call in progress goes just before the
  // error it explains, and only with it.
  const IBaseFilter* self = this;
  // Only these five error codes collect the pending refusals; other events leave them where they
  // are.
  if (code == EC_ERRORABORT || code == EC_STREAM_ERROR_STOPPED || code == EC_STREAM_ERROR_STILLPLAYING ||
      code == EC_ERROR_STILLPLAYING || code == EC_VDECODER_ERROR)
    for (const std::wstring& sentence : kit::refusal_take(self))
      sink->Notify(EC_REFUSAL, reinterpret_cast<LONG_PTR>(sentence.c_str()), reinterpret_cast<LONG_PTR>(self));
  return sink->Notify(code, param1, param2);
}

// Leaves the reconnection to the graph; the media type argument is ignored.
HRESULT CBaseFilter::ReconnectPin(IPin* pin, const AM_MEDIA_TYPE*) {
  if (!m_pGraph) return E_NOINTERFACE;
  return m_pGraph->Reconnect(pin);
}

// ---- CEnumPins

CEnumPins::CEnumPins(CBaseFilter* filter, CEnumPins* toCopy) : CSingleInterface(IID_IEnumPins), m_pFilter(filter) {
  // A clone takes over position, count and version, so it continues where the source stands and
  // goes out of sync at the same change. A fresh enumerator records the filter's present values.
  if (toCopy) {
    m_Position = toCopy->m_Position;
    m_PinCount = toCopy->m_PinCount;
    m_Version = toCopy->m_Version;
  } else {
    m_PinCount = filter->GetPinCount();
    m_Version = filter->GetPinVersion();
  }
  m_pFilter->AddRef();
}

CEnumPins::~CEnumPins() { m_pFilter->Release(); }

// Hands out up to count pins, each with a reference for the caller. With 3 pins and position 2, a
// request for 4 returns one pin, sets fetched to 1 and gives S_FALSE. fetched may be null only
// when at most one pin is asked for, as the caller could not learn of a shorter result otherwise.
HRESULT CEnumPins::Next(ULONG count, IPin** pins, ULONG* fetched) {
  if (!pins) return E_POINTER;
  if (fetched) *fetched = 0;
  else if (count > 1) return E_INVALIDARG;
  if (OutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
  ULONG got = 0;
  while (got < count && m_Position < m_PinCount) {
    CBasePin* pin = m_pFilter->GetPin(m_Position++);
    if (!pin) break;
    pin->AddRef();
    pins[got++] = pin;
  }
  if (fetched) *fetched = got;
  return got == count ? S_OK : S_FALSE;
}

HRESULT CEnumPins::Skip(ULONG count) {
  if (OutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
  // All or nothing: at position 2 of 3 pins, Skip(2) returns S_FALSE and the position stays at 2.
  if (static_cast<ULONG>(m_PinCount - m_Position) < count) return S_FALSE;
  m_Position += static_cast<int>(count);
  return S_OK;
}

// The way back from VFW_E_ENUM_OUT_OF_SYNC: takes the filter's current version and pin count and
// starts from the first pin.
HRESULT CEnumPins::Reset() {
  m_Version = m_pFilter->GetPinVersion();
  m_PinCount = m_pFilter->GetPinCount();
  m_Position = 0;
  return S_OK;
}

HRESULT CEnumPins::Clone(IEnumPins** out) {
  if (!out) return E_POINTER;
  if (OutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
  *out = new CEnumPins(m_pFilter, this);
  return S_OK;
}

// ---- CEnumMediaTypes

CEnumMediaTypes::CEnumMediaTypes(CBasePin* pin, CEnumMediaTypes* toCopy)
    : CSingleInterface(IID_IEnumMediaTypes), m_pPin(pin) {
  m_Version = toCopy ? toCopy->m_Version : pin->GetMediaTypeVersion();
  if (toCopy) m_Position = toCopy->m_Position;
  // Counting the pin counts its filter, so the pin outlives the enumerator.
  m_pPin->AddRef();
}

CEnumMediaTypes::~CEnumMediaTypes() { m_pPin->Release(); }

BOOL CEnumMediaTypes::OutOfSync() const { return m_Version != m_pPin->GetMediaTypeVersion(); }

// Asks the pin for one type at a time until it answers anything but S_OK; the number of types is
// not known beforehand. Each result is a separate copy that the caller frees with DeleteMediaType.
HRESULT CEnumMediaTypes::Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) {
  if (!types) return E_POINTER;
  if (fetched) *fetched = 0;
  else if (count > 1) return E_INVALIDARG;
  if (OutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
  ULONG got = 0;
  while (got < count) {
    CMediaType mt;
    if (m_pPin->GetMediaType(static_cast<int>(m_Position), &mt) != S_OK) break;
    m_Position++;
    AM_MEDIA_TYPE* copy = CreateMediaType(&mt);
    if (!copy) break;
    types[got++] = copy;
  }
  if (fetched) *fetched = got;
  return got == count ? S_OK : S_FALSE;
}

// Types can only be counted by asking for them, so unlike the pin enumerator this one has moved to
// the end of the list when it returns S_FALSE.
HRESULT CEnumMediaTypes::Skip(ULONG count) {
  if (OutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
  while (count > 0) {
    CMediaType mt;
    if (m_pPin->GetMediaType(static_cast<int>(m_Position), &mt) != S_OK) return S_FALSE;
    m_Position++;
    count--;
  }
  return S_OK;
}

HRESULT CEnumMediaTypes::Reset() {
  m_Position = 0;
  m_Version = m_pPin->GetMediaTypeVersion();
  return S_OK;
}

HRESULT CEnumMediaTypes::Clone(IEnumMediaTypes** out) {
  if (!out) return E_POINTER;
  if (OutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
  *out = new CEnumMediaTypes(m_pPin, this);
  return S_OK;
}

// ---- CBasePin

CBasePin::CBasePin(LPCWSTR objectName, CBaseFilter* filter, CCritSec* lock, HRESULT*, LPCWSTR pinName,
                   PIN_DIRECTION dir)
    : CUnknown(objectName, nullptr), m_pName(copy_name(pinName)), m_dir(dir), m_pLock(lock), m_pFilter(filter) {}

CBasePin::~CBasePin() {
  delete[] m_pName;
  if (m_Connected) m_Connected->Release();
}

HRESULT CBasePin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (IsEqualIID(riid, IID_IPin)) return GetInterface(static_cast<IPin*>(this), ppv);
  if (IsEqualIID(riid, IID_IQualityControl)) return GetInterface(static_cast<IQualityControl*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// References to a pin are kept by its filter: whoever holds a pin keeps the whole filter alive,
// and releasing a pin never deletes the pin alone.
ULONG CBasePin::NonDelegatingAddRef() { return m_pFilter->AddRef(); }
ULONG CBasePin::NonDelegatingRelease() { return m_pFilter->Release(); }

// Starts a connection from this side. The pin must be unconnected, and stopped unless it allows
// reconnection while active. A null type leaves the choice open to both pins.
HRESULT CBasePin::Connect(IPin* receive, const AM_MEDIA_TYPE* pmt) {
  if (!receive) return E_POINTER;
  CAutoLock lock(m_pLock);
  if (m_Connected) return VFW_E_ALREADY_CONNECTED;
  if (!IsStopped() && !m_bCanReconnectWhenActive) return VFW_E_NOT_STOPPED;
  if (pmt) {
    CMediaType mt(*pmt);
    return AgreeMediaType(receive, &mt);
  }
  return AgreeMediaType(receive, nullptr);
}

HRESULT CBasePin::AgreeMediaType(IPin* receive, const CMediaType* mt) {
  // A fully given type is tried alone.
  if (mt && !mt->IsPartiallySpecified()) return AttemptConnection(receive, mt);
  HRESULT last = VFW_E_NO_ACCEPTABLE_TYPES;
  for (int pass = 0; pass < 2; pass++) {
    // Picks whose list is tried in each pass. With m_bTryMyTypesFirst false, pass 0 gives false
    // and uses the receiver's types, and pass 1 gives true and uses our own.
    bool mine = (pass == 0) == m_bTryMyTypesFirst;
    IEnumMediaTypes* e = nullptr;
    HRESULT hr = mine ? EnumMediaTypes(&e) : receive->EnumMediaTypes(&e);
    if (FAILED(hr) || !e) continue;
    hr = TryMediaTypes(receive, mt, e);
    e->Release();
    if (SUCCEEDED(hr)) return hr;
    // A more telling error than the general one is kept, so the caller learns why the search
    // failed.
    if (hr != VFW_E_NO_ACCEPTABLE_TYPES) last = hr;
  }
  return last;
}

// Tries the enumerator's types in order until one connects. Types that do not fit the partial type
// are passed over, and a plain refusal does not replace the error remembered so far.
HRESULT CBasePin::TryMediaTypes(IPin* receive, const CMediaType* partial, IEnumMediaTypes* e) {
  if (FAILED(e->Reset())) return VFW_E_NO_ACCEPTABLE_TYPES;
  HRESULT last = VFW_E_NO_ACCEPTABLE_TYPES;
  for (;;) {
    AM_MEDIA_TYPE* amt = nullptr;
    ULONG got = 0;
    if (e->Next(1, &amt, &got) != S_OK || got != 1) break;
    CMediaType mt(*amt);
    DeleteMediaType(amt);
    if (partial && !mt.MatchesPartial(partial)) continue;
    HRESULT hr = AttemptConnection(receive, &mt);
    if (SUCCEEDED(hr)) return hr;
    if (hr != E_FAIL && hr != VFW_E_TYPE_NOT_ACCEPTED) last = hr;
  }
  return last;
}

// Tries one type from start to finish, and undoes it on failure so that the next type finds the
// pin unconnected. Each CheckConnect is matched by a BreakConnect, even when the check itself
// fails, because an override may already have acquired something, as the output pin does with the
// peer's input interface.
HRESULT CBasePin::AttemptConnection(IPin* receive, const CMediaType* mt) {
  HRESULT hr = CheckConnect(receive);
  if (FAILED(hr)) {
    BreakConnect();
    return hr;
  }
  hr = CheckMediaType(mt);
  // Only S_OK accepts a type. S_FALSE and the general errors become VFW_E_TYPE_NOT_ACCEPTED, which
  // lets the search go on without recording it; more specific errors pass through.
  if (hr == S_OK) {
    m_Connected = receive;
    m_Connected->AddRef();
    hr = SetMediaType(mt);
    if (SUCCEEDED(hr)) {
      hr = receive->ReceiveConnection(static_cast<IPin*>(this), mt);
      if (SUCCEEDED(hr)) {
        hr = CompleteConnect(receive);
        if (SUCCEEDED(hr)) return hr;
        // By now the receiver considers itself connected, so its side has to be undone too.
        receive->Disconnect();
      }
    }
  } else if (SUCCEEDED(hr) || hr == E_FAIL || hr == E_INVALIDARG) {
    hr = VFW_E_TYPE_NOT_ACCEPTED;
  }
  BreakConnect();
  if (m_Connected) {
    m_Connected->Release();
    m_Connected = nullptr;
  }
  return hr;
}

// The receiving half of AttemptConnection, called by the other pin with one definite type. It
// checks direction and type, stores both and completes its own side; if a step fails, the peer is
// released and the pin is unconnected again.
HRESULT CBasePin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* pmt) {
  if (!connector || !pmt) return E_POINTER;
  CAutoLock lock(m_pLock);
  if (m_Connected) return VFW_E_ALREADY_CONNECTED;
  if (!IsStopped() && !m_bCanReconnectWhenActive) return VFW_E_NOT_STOPPED;
  HRESULT hr = CheckConnect(connector);
  if (FAILED(hr)) {
    BreakConnect();
    return hr;
  }
  CMediaType mt(*pmt);
  hr = CheckMediaType(&mt);
  if (hr != S_OK) {
    BreakConnect();
    if (SUCCEEDED(hr) || hr == E_FAIL || hr == E_INVALIDARG) hr = VFW_E_TYPE_NOT_ACCEPTED;
    return hr;
  }
  m_Connected = connector;
  m_Connected->AddRef();
  hr = SetMediaType(&mt);
  if (SUCCEEDED(hr)) {
    hr = CompleteConnect(connector);
    if (SUCCEEDED(hr)) return S_OK;
  }
  m_Connected->Release();
  m_Connected = nullptr;
  BreakConnect();
  return hr;
}

HRESULT CBasePin::Disconnect() {
  CAutoLock lock(m_pLock);
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  return DisconnectInternal();
}

// Gives S_FALSE when there was nothing to disconnect. If BreakConnect fails, the peer pointer is
// kept and the pin still counts as connected.
HRESULT CBasePin::DisconnectInternal() {
  if (!m_Connected) return S_FALSE;
  HRESULT hr = BreakConnect();
  if (FAILED(hr)) return hr;
  m_Connected->Release();
  m_Connected = nullptr;
  return S_OK;
}

HRESULT CBasePin::ConnectedTo(IPin** pin) {
  if (!pin) return E_POINTER;
  IPin* connected = m_Connected;
  *pin = connected;
  if (!connected) return VFW_E_NOT_CONNECTED;
  connected->AddRef();
  return S_OK;
}

HRESULT CBasePin::ConnectionMediaType(AM_MEDIA_TYPE* mt) {
  if (!mt) return E_POINTER;
  CAutoLock lock(m_pLock);
  if (!m_Connected) {
    // Zeroed so that a caller who frees the type after a failure finds no stray pointers in it.
    std::memset(mt, 0, sizeof *mt);
    return VFW_E_NOT_CONNECTED;
  }
  return CopyMediaType(mt, &m_mt);
}

HRESULT CBasePin::QueryPinInfo(PIN_INFO* info) {
  if (!info) return E_POINTER;
  info->pFilter = m_pFilter;
  // The caller owns this reference and has to release pFilter.
  if (m_pFilter) m_pFilter->AddRef();
  copy_limited(info->achName, m_pName, MAX_PIN_NAME);
  info->dir = m_dir;
  return S_OK;
}

HRESULT CBasePin::QueryDirection(PIN_DIRECTION* dir) {
  if (!dir) return E_POINTER;
  *dir = m_dir;
  return S_OK;
}

// The id is the pin's name, in memory the caller frees with CoTaskMemFree. A pin without a name
// gives an empty string.
HRESULT CBasePin::QueryId(LPWSTR* id) {
  if (!id) return E_POINTER;
  size_t n = m_pName ? wcslen(m_pName) : 0;
  *id = static_cast<LPWSTR>(CoTaskMemAlloc((n + 1) * sizeof(WCHAR)));
  if (!*id) return E_OUTOFMEMORY;
  if (n) std::wmemcpy(*id, m_pName, n);
  (*id)[n] = 0;
  return S_OK;
}

HRESULT CBasePin::QueryAccept(const AM_MEDIA_TYPE* pmt) {
  if (!pmt) return E_POINTER;
  CMediaType mt(*pmt);
  HRESULT hr = CheckMediaType(&mt);
  // A refusal is an answer here, not an error, so failures become S_FALSE.
  return FAILED(hr) ? S_FALSE : hr;
}

HRESULT CBasePin::EnumMediaTypes(IEnumMediaTypes** e) {
  if (!e) return E_POINTER;
  *e = new CEnumMediaTypes(this, nullptr);
  return S_OK;
}

HRESULT CBasePin::QueryInternalConnections(IPin**, ULONG*) { return E_NOTIMPL; }

HRESULT CBasePin::EndOfStream() { return S_OK; }

HRESULT CBasePin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  m_tStart = start;
  m_tStop = stop;
  m_dRate = rate;
  return S_OK;
}

HRESULT CBasePin::Notify(IBaseFilter*, Quality) { return E_NOTIMPL; }

HRESULT CBasePin::SetSink(IQualityControl* sink) {
  CAutoLock lock(m_pLock);
  m_pQSink = sink;  // not counted, as on the platform
  return S_OK;
}

HRESULT CBasePin::SetMediaType(const CMediaType* mt) {
  HRESULT hr = m_mt.Set(*mt);
  return FAILED(hr) ? hr : S_OK;
}

HRESULT CBasePin::CheckConnect(IPin* pin) {
  PIN_DIRECTION dir;
  HRESULT hr = pin->QueryDirection(&dir);
  if (FAILED(hr)) return hr;
  // Two pins can connect only if one is an output and the other an input.
  return dir == m_dir ? VFW_E_INVALID_DIRECTION : S_OK;
}

HRESULT CBasePin::BreakConnect() { return S_OK; }
HRESULT CBasePin::CompleteConnect(IPin*) { return S_OK; }
// Any answer but S_OK ends an enumeration, so a pin that does not override this offers no types of
// its own.
HRESULT CBasePin::GetMediaType(int, CMediaType*) { return E_UNEXPECTED; }

HRESULT CBasePin::Inactive() {
  m_bRunTimeError = false;
  return S_OK;
}

// ---- CBaseOutputPin

CBaseOutputPin::CBaseOutputPin(LPCWSTR objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR pinName)
    : CBasePin(objectName, filter, lock, phr, pinName, PINDIR_OUTPUT) {}

// Relies on m_pInputPin, which CheckConnect obtained earlier in the same attempt.
HRESULT CBaseOutputPin::CompleteConnect(IPin*) { return DecideAllocator(m_pInputPin, &m_pAllocator); }

HRESULT CBaseOutputPin::CheckConnect(IPin* pin) {
  HRESULT hr = CBasePin::CheckConnect(pin);
  if (FAILED(hr)) return hr;
  // The reference gained here stays until BreakConnect. The old pointer is overwritten without a
  // release, so BreakConnect must have run since the last check.
  if (FAILED(pin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&m_pInputPin)))) {
    m_pInputPin = nullptr;
    return VFW_E_NO_TRANSPORT;
  }
  return S_OK;
}

HRESULT CBaseOutputPin::BreakConnect() {
  if (m_pAllocator) {
    HRESULT hr = m_pAllocator->Decommit();
    if (FAILED(hr)) return hr;
    m_pAllocator->Release();
    m_pAllocator = nullptr;
  }
  if (m_pInputPin) {
    m_pInputPin->Release();
    m_pInputPin = nullptr;
  }
  return S_OK;
}

// Settles the buffers for a connection: first with the allocator the input pin offers, then with
// one of our own. Each must pass DecideBufferSize and be accepted by NotifyAllocator. On success
// *out holds a reference; when both fail it is null and the error of the second attempt is
// returned.
HRESULT CBaseOutputPin::DecideAllocator(IMemInputPin* pin, IMemAllocator** out) {
  if (!pin || !out) return E_POINTER;
  *out = nullptr;
  ALLOCATOR_PROPERTIES props{};
  pin->GetAllocatorRequirements(&props);  // a failure leaves zeros
  // Replaces an alignment of 0, as left by a pin that states no requirements, with 1, meaning no
  // constraint.
  if (props.cbAlign == 0) props.cbAlign = 1;

  HRESULT hr = pin->GetAllocator(out);
  if (SUCCEEDED(hr) && *out) {
    hr = DecideBufferSize(*out, &props);
    if (SUCCEEDED(hr)) {
      hr = pin->NotifyAllocator(*out, FALSE);
      if (SUCCEEDED(hr)) return S_OK;
    }
  }
  if (*out) {
    (*out)->Release();
    *out = nullptr;
  }
  hr = InitAllocator(out);
  if (SUCCEEDED(hr)) {
    hr = DecideBufferSize(*out, &props);
    if (SUCCEEDED(hr)) {
      hr = pin->NotifyAllocator(*out, FALSE);
      if (SUCCEEDED(hr)) return S_OK;
    }
  }
  if (*out) {
    (*out)->Release();
    *out = nullptr;
  }
  return hr;
}

HRESULT CBaseOutputPin::InitAllocator(IMemAllocator** out) {
  HRESULT hr = S_OK;
  // The constructor reports failure through hr, so the object is deleted by hand in that case;
  // otherwise the query below gives the caller its reference.
  CMemAllocator* allocator = new CMemAllocator(L"Output pin allocator", nullptr, &hr);
  if (FAILED(hr)) {
    delete allocator;
    return hr;
  }
  return allocator->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(out));
}

HRESULT CBaseOutputPin::GetDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end,
                                          DWORD flags) {
  if (!m_pAllocator) return E_NOINTERFACE;
  return m_pAllocator->GetBuffer(sample, start, end, flags);
}

// Samples go through the peer's IMemInputPin, while end of stream, flushes and segments go through
// its IPin. Neither is available before a connection.
HRESULT CBaseOutputPin::Deliver(IMediaSample* sample) {
  if (!m_pInputPin) return VFW_E_NOT_CONNECTED;
  return m_pInputPin->Receive(sample);
}

HRESULT CBaseOutputPin::DeliverEndOfStream() {
  if (!m_Connected) return VFW_E_NOT_CONNECTED;
  return m_Connected->EndOfStream();
}

HRESULT CBaseOutputPin::DeliverBeginFlush() {
  if (!m_Connected) return VFW_E_NOT_CONNECTED;
  return m_Connected->BeginFlush();
}

HRESULT CBaseOutputPin::DeliverEndFlush() {
  if (!m_Connected) return VFW_E_NOT_CONNECTED;
  return m_Connected->EndFlush();
}

HRESULT CBaseOutputPin::DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  if (!m_Connected) return VFW_E_NOT_CONNECTED;
  return m_Connected->NewSegment(start, stop, rate);
}

// Committing makes the buffers available, so it has to happen before GetDeliveryBuffer can
// succeed. Inactive decommits them again.
HRESULT CBaseOutputPin::Active() {
  if (!m_pAllocator) return VFW_E_NO_ALLOCATOR;
  return m_pAllocator->Commit();
}

HRESULT CBaseOutputPin::Inactive() {
  m_bRunTimeError = false;
  if (!m_pAllocator) return VFW_E_NO_ALLOCATOR;
  return m_pAllocator->Decommit();
}

// ---- CBaseInputPin

CBaseInputPin::CBaseInputPin(LPCWSTR objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR pinName)
    : CBasePin(objectName, filter, lock, phr, pinName, PINDIR_INPUT) {}

CBaseInputPin::~CBaseInputPin() {
  if (m_pAllocator) m_pAllocator->Release();
}

HRESULT CBaseInputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (IsEqualIID(riid, IID_IMemInputPin)) return GetInterface(static_cast<IMemInputPin*>(this), ppv);
  if (IsEqualIID(riid, IID_IPinSampleCount)) return GetInterface(static_cast<IPinSampleCount*>(this), ppv);
  return CBasePin::NonDelegatingQueryInterface(riid, ppv);
}

// Creates the pin's allocator on first demand and keeps it. The pin and the caller each hold a
// reference, so either may drop its own.
HRESULT CBaseInputPin::GetAllocator(IMemAllocator** out) {
  if (!out) return E_POINTER;
  CAutoLock lock(m_pLock);
  if (!m_pAllocator) {
    HRESULT hr = S_OK;
    CMemAllocator* allocator = new CMemAllocator(L"Input pin allocator", nullptr, &hr);
    if (FAILED(hr)) {
      delete allocator;
      return hr;
    }
    hr = allocator->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(&m_pAllocator));
    if (FAILED(hr)) return hr;
  }
  *out = m_pAllocator;
  m_pAllocator->AddRef();
  return S_OK;
}

HRESULT CBaseInputPin::NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) {
  if (!allocator) return E_POINTER;
  CAutoLock lock(m_pLock);
  // Counted before the old one is released: the output pin often passes back the very allocator it
  // got from GetAllocator.
  allocator->AddRef();
  if (m_pAllocator) m_pAllocator->Release();
  m_pAllocator = allocator;
  m_bReadOnly = static_cast<BYTE>(readOnly ? TRUE : FALSE);
  return S_OK;
}

HRESULT CBaseInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) { return E_NOTIMPL; }

HRESULT CBaseInputPin::CheckStreaming() {
  if (!IsConnected()) return VFW_E_NOT_CONNECTED;
  if (IsStopped()) return VFW_E_WRONG_STATE;
  // A flush drops samples without an error, so it answers S_FALSE where the other cases fail;
  // Receive passes on anything but S_OK.
  if (m_bFlushing) return S_FALSE;
  if (m_bRunTimeError) return VFW_E_RUNTIME_ERROR;
  return S_OK;
}

// Checks the state, then gathers the sample's properties in m_SampleProps for derived pins, from
// IMediaSample2 if the sample has it. A changed type is only checked here, not stored as the
// connection type.
HRESULT CBaseInputPin::Receive(IMediaSample* sample) {
  if (!sample) return E_POINTER;
  HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;
  // Counts samples that passed the state check, including one whose type is refused below.
  m_received++;

  IMediaSample2* sample2 = nullptr;
  if (SUCCEEDED(sample->QueryInterface(IID_IMediaSample2, reinterpret_cast<void**>(&sample2)))) {
    hr = sample2->GetProperties(sizeof m_SampleProps, reinterpret_cast<BYTE*>(&m_SampleProps));
    sample2->Release();
    if (FAILED(hr)) return hr;
  } else {
    // Built from the plain interface.
    std::memset(&m_SampleProps, 0, sizeof m_SampleProps);
    m_SampleProps.cbData = sizeof m_SampleProps;
    hr = sample->GetTime(&m_SampleProps.tStart, &m_SampleProps.tStop);
    if (SUCCEEDED(hr)) {
      m_SampleProps.dwSampleFlags |= AM_SAMPLE_TIMEVALID;
      // GetTime can succeed with a start time only; plain S_OK means that both times are set.
      if (hr == S_OK) m_SampleProps.dwSampleFlags |= AM_SAMPLE_STOPVALID;
    }
    if (sample->GetMediaType(&m_SampleProps.pMediaType) == S_OK) m_SampleProps.dwSampleFlags |= AM_SAMPLE_TYPECHANGED;
    if (sample->IsDiscontinuity() == S_OK) m_SampleProps.dwSampleFlags |= AM_SAMPLE_DATADISCONTINUITY;
    if (sample->IsPreroll() == S_OK) m_SampleProps.dwSampleFlags |= AM_SAMPLE_PREROLL;
    if (sample->IsSyncPoint() == S_OK) m_SampleProps.dwSampleFlags |= AM_SAMPLE_SPLICEPOINT;
    sample->GetPointer(&m_SampleProps.pbBuffer);
    m_SampleProps.lActual = sample->GetActualDataLength();
    m_SampleProps.cbBuffer = sample->GetSize();
    if (m_SampleProps.pMediaType) {
      // Kept only for the check below.
      CMediaType mt(*m_SampleProps.pMediaType);
      DeleteMediaType(m_SampleProps.pMediaType);
      m_SampleProps.pMediaType = nullptr;
      if (CheckMediaType(&mt) != S_OK) goto refused;
    }
    // Returns before the check below, because pMediaType is now null while the type-changed flag
    // may still be set, and that pair would be refused.
    return S_OK;
  }

  if (m_SampleProps.dwSampleFlags & AM_SAMPLE_TYPECHANGED) {
    if (!m_SampleProps.pMediaType) goto refused;
    CMediaType mt(*m_SampleProps.pMediaType);
    if (CheckMediaType(&mt) != S_OK) goto refused;
  }
  return S_OK;

refused:
  // A type we cannot take in the middle of the stream stops it for good.
  m_bRunTimeError = true;
  // The error flag is already set, so further samples get VFW_E_RUNTIME_ERROR until Inactive or
  // EndFlush clears it. The stream is ended first, then the graph is told to abort.
  EndOfStream();
  m_pFilter->NotifyEvent(EC_ERRORABORT, VFW_E_TYPE_NOT_ACCEPTED, 0);
  return VFW_E_INVALIDMEDIATYPE;
}

// Stops at the first sample not answered with S_OK and returns that answer. If the second of three
// gives S_FALSE, processed is 1. A count of 0 or less succeeds with nothing processed.
HRESULT CBaseInputPin::ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) {
  if (!samples || !processed) return E_POINTER;
  *processed = 0;
  HRESULT hr = S_OK;
  while (count-- > 0) {
    hr = Receive(samples[*processed]);
    if (hr != S_OK) break;
    (*processed)++;
  }
  return hr;
}

HRESULT CBaseInputPin::GetReceivedCount(LONGLONG* samples) {
  if (!samples) return E_POINTER;
  *samples = m_received;
  return S_OK;
}

HRESULT CBaseInputPin::ReceiveCanBlock() {
  // Blocks if any connected output pin downstream can; with none, assume so.
  int outputs = 0;
  for (int i = 0; i < m_pFilter->GetPinCount(); i++) {
    CBasePin* pin = m_pFilter->GetPin(i);
    PIN_DIRECTION dir;
    if (!pin || FAILED(pin->QueryDirection(&dir)) || dir != PINDIR_OUTPUT) continue;
    IPin* connected = pin->GetConnected();
    if (!connected) continue;
    outputs++;
    IMemInputPin* input = nullptr;
    if (SUCCEEDED(connected->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input)))) {
      HRESULT hr = input->ReceiveCanBlock();
      input->Release();
      // Only a clear S_FALSE counts as not blocking; an error is treated like yes, as is a peer
      // without IMemInputPin below.
      if (hr != S_FALSE) return S_OK;
    } else {
      return S_OK;
    }
  }
  return outputs == 0 ? S_OK : S_FALSE;
}

// From here on Receive turns samples away with S_FALSE until EndFlush, which also clears a
// run-time error so that the stream can resume.
HRESULT CBaseInputPin::BeginFlush() {
  CAutoLock lock(m_pLock);
  m_bFlushing = TRUE;
  return S_OK;
}

HRESULT CBaseInputPin::EndFlush() {
  CAutoLock lock(m_pLock);
  m_bFlushing = FALSE;
  m_bRunTimeError = false;
  return S_OK;
}

HRESULT CBaseInputPin::Notify(IBaseFilter*, Quality) { return S_OK; }

// Drops the allocator agreed for this connection; the next GetAllocator creates a fresh one. If
// Decommit fails, the allocator is kept and the disconnect fails with it.
HRESULT CBaseInputPin::BreakConnect() {
  if (m_pAllocator) {
    HRESULT hr = m_pAllocator->Decommit();
    if (FAILED(hr)) return hr;
    m_pAllocator->Release();
    m_pAllocator = nullptr;
  }
  return S_OK;
}

HRESULT CBaseInputPin::Inactive() {
  m_bRunTimeError = false;
  if (!m_pAllocator) return VFW_E_NO_ALLOCATOR;
  m_bFlushing = FALSE;
  // The allocator is decommitted but kept, since the connection outlasts a stop.
  return m_pAllocator->Decommit();
}
