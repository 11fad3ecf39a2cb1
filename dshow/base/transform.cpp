/*
 * Implements a filter with one input and one output pin, where the pins hand nearly all decisions
 * to CTransformFilter. A sample enters at the input pin, gets an output buffer with its timing and
 * flags copied, goes through Transform and is delivered downstream; quality messages travel the
 * other way. m_csReceive serialises samples and end of stream, while m_csFilter guards state
 * changes and flushing. Code that needs both locks takes m_csFilter first, and that order must be
 * kept to avoid deadlock.
 */
#include "dshow/base/transform.h"

#include <cwchar>

#include "dshow/base/seeking.h"

namespace {
// The copy comes from CoTaskMemAlloc, so the caller frees it with CoTaskMemFree. The n + 1
// includes the terminator: "In" takes 3 WCHARs.
HRESULT query_id(LPCWSTR name, LPWSTR* id) {
  if (!id) return E_POINTER;
  size_t n = wcslen(name);
  *id = static_cast<LPWSTR>(CoTaskMemAlloc((n + 1) * sizeof(WCHAR)));
  if (!*id) return E_OUTOFMEMORY;
  std::wmemcpy(*id, name, n + 1);
  return S_OK;
}
}  // namespace

// ---- Input pin

CTransformInputPin::CTransformInputPin(LPCWSTR objectName, CTransformFilter* filter, HRESULT* phr, LPCWSTR name)
    : CBaseInputPin(objectName, filter, &filter->m_csFilter, phr, name), m_pTransformFilter(filter) {}

HRESULT CTransformInputPin::QueryId(LPWSTR* id) { return query_id(L"In", id); }

HRESULT CTransformInputPin::CheckConnect(IPin* pin) {
  // The filter may veto the connection before the base class does its own checks.
  HRESULT hr = m_pTransformFilter->CheckConnect(PINDIR_INPUT, pin);
  if (FAILED(hr)) return hr;
  return CBaseInputPin::CheckConnect(pin);
}

HRESULT CTransformInputPin::BreakConnect() {
  m_pTransformFilter->BreakConnect(PINDIR_INPUT);
  return CBaseInputPin::BreakConnect();
}

HRESULT CTransformInputPin::CompleteConnect(IPin* receivePin) {
  HRESULT hr = m_pTransformFilter->CompleteConnect(PINDIR_INPUT, receivePin);
  if (FAILED(hr)) return hr;
  return CBaseInputPin::CompleteConnect(receivePin);
}

HRESULT CTransformInputPin::CheckMediaType(const CMediaType* mt) {
  HRESULT hr = m_pTransformFilter->CheckInputType(mt);
  // Compared with S_OK rather than tested with FAILED, so S_FALSE from the filter also rejects the
  // type.
  if (hr != S_OK) return hr;
  // With the output connected, the pair must still transform.
  if (m_pTransformFilter->m_pOutput && m_pTransformFilter->m_pOutput->IsConnected())
    return m_pTransformFilter->CheckTransform(mt, &m_pTransformFilter->m_pOutput->CurrentMediaType());
  return hr;
}

HRESULT CTransformInputPin::SetMediaType(const CMediaType* mt) {
  // The base pin takes the type first; if it fails, the filter is never told of a type the pin
  // does not have.
  HRESULT hr = CBasePin::SetMediaType(mt);
  if (FAILED(hr)) return hr;
  return m_pTransformFilter->SetMediaType(PINDIR_INPUT, mt);
}

HRESULT CTransformInputPin::CheckStreaming() {
  // A sample has nowhere to go without an output connection, so streaming is refused here. GetPin
  // creates the two pins together, which is why m_pOutput is used without a null test.
  if (!m_pTransformFilter->m_pOutput->IsConnected()) return VFW_E_NOT_CONNECTED;
  return CBaseInputPin::CheckStreaming();
}

HRESULT CTransformInputPin::Receive(IMediaSample* sample) {
  // Held through the transform and the downstream delivery. Stop takes the same lock to wait until
  // a sample in progress is finished.
  CAutoLock lock(&m_pTransformFilter->m_csReceive);
  CFilterCall call(m_pTransformFilter);
  HRESULT hr = CBaseInputPin::Receive(sample);
  // Only S_OK from the base class lets the sample through. Other codes, S_FALSE included, go back
  // to the sender untransformed.
  if (hr == S_OK) hr = m_pTransformFilter->Receive(sample);
  return hr;
}

HRESULT CTransformInputPin::EndOfStream() {
  // Taking the receive lock makes the end of stream wait for a sample still being processed, so it
  // cannot overtake the data.
  CAutoLock lock(&m_pTransformFilter->m_csReceive);
  CFilterCall call(m_pTransformFilter);
  HRESULT hr = CheckStreaming();
  if (hr == S_OK) hr = m_pTransformFilter->EndOfStream();
  return hr;
}

HRESULT CTransformInputPin::BeginFlush() {
  // Takes the filter lock and not m_csReceive: a Receive blocked downstream may hold that one, and
  // the flush is what has to unblock it.
  CAutoLock lock(&m_pTransformFilter->m_csFilter);
  if (!IsConnected() || !m_pTransformFilter->m_pOutput->IsConnected()) return VFW_E_NOT_CONNECTED;
  // The input pin starts flushing before the call goes downstream, so new samples are turned away
  // while the rest of the graph is emptied.
  HRESULT hr = CBaseInputPin::BeginFlush();
  if (FAILED(hr)) return hr;
  return m_pTransformFilter->BeginFlush();
}

HRESULT CTransformInputPin::EndFlush() {
  CAutoLock lock(&m_pTransformFilter->m_csFilter);
  if (!IsConnected() || !m_pTransformFilter->m_pOutput->IsConnected()) return VFW_E_NOT_CONNECTED;
  // Reverse order of BeginFlush: downstream leaves the flush first, and only then does the input
  // pin accept samples again. Otherwise a sample could arrive at a pin that is still flushing.
  HRESULT hr = m_pTransformFilter->EndFlush();
  if (FAILED(hr)) return hr;
  return CBaseInputPin::EndFlush();
}

HRESULT CTransformInputPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  CBasePin::NewSegment(start, stop, rate);
  return m_pTransformFilter->NewSegment(start, stop, rate);
}

HRESULT CTransformInputPin::PassNotify(Quality& q) {
  // An explicitly set sink takes precedence. Without one the message goes to the connected
  // upstream pin, if it offers IQualityControl; VFW_E_NOT_FOUND means there was nobody to tell.
  if (m_pQSink) return m_pQSink->Notify(m_pFilter, q);
  if (!m_Connected) return VFW_E_NOT_FOUND;
  IQualityControl* qc = nullptr;
  if (FAILED(m_Connected->QueryInterface(IID_IQualityControl, reinterpret_cast<void**>(&qc)))) return VFW_E_NOT_FOUND;
  HRESULT hr = qc->Notify(m_pFilter, q);
  qc->Release();
  return hr;
}

// ---- Output pin

CTransformOutputPin::CTransformOutputPin(LPCWSTR objectName, CTransformFilter* filter, HRESULT* phr, LPCWSTR name)
    : CBaseOutputPin(objectName, filter, &filter->m_csFilter, phr, name), m_pTransformFilter(filter) {}

CTransformOutputPin::~CTransformOutputPin() {
  // The helper is aggregated, so a plain Release would be forwarded to the owner. The
  // non-delegating one drops the reference taken on the helper itself.
  if (m_pPosition) m_pPosition->NonDelegatingRelease();
}

HRESULT CTransformOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (IsEqualIID(riid, IID_IMediaPosition) || IsEqualIID(riid, IID_IMediaSeeking)) {
    // Seeking passes upstream through the input pin.
    if (!m_pPosition) {
      HRESULT hr = S_OK;
      // Created on the first request and then reused. Passing GetOwner() as the outer object makes
      // the helper share the pin's identity and reference count. A missing input pin comes back as
      // a failure in hr.
      auto* pass = new CPosPassThru(L"Transform position", GetOwner(), &hr, m_pTransformFilter->m_pInput);
      if (FAILED(hr)) {
        delete pass;
        return hr;
      }
      m_pPosition = pass;
      // This is the pin's own reference, matched by the release in the destructor.
      pass->NonDelegatingAddRef();
    }
    return m_pPosition->NonDelegatingQueryInterface(riid, ppv);
  }
  return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CTransformOutputPin::QueryId(LPWSTR* id) { return query_id(L"Out", id); }

HRESULT CTransformOutputPin::CheckConnect(IPin* pin) {
  // The input must be connected first, because output types are judged against the current input
  // type.
  if (!m_pTransformFilter->m_pInput->IsConnected()) return E_UNEXPECTED;
  HRESULT hr = m_pTransformFilter->CheckConnect(PINDIR_OUTPUT, pin);
  if (FAILED(hr)) return hr;
  return CBaseOutputPin::CheckConnect(pin);
}

HRESULT CTransformOutputPin::BreakConnect() {
  m_pTransformFilter->BreakConnect(PINDIR_OUTPUT);
  return CBaseOutputPin::BreakConnect();
}

HRESULT CTransformOutputPin::CompleteConnect(IPin* receivePin) {
  HRESULT hr = m_pTransformFilter->CompleteConnect(PINDIR_OUTPUT, receivePin);
  if (FAILED(hr)) return hr;
  return CBaseOutputPin::CompleteConnect(receivePin);
}

HRESULT CTransformOutputPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) {
  return m_pTransformFilter->DecideBufferSize(allocator, props);
}

HRESULT CTransformOutputPin::CheckMediaType(const CMediaType* mt) {
  // The proposed type is checked as a pair with the input's current type, which does not exist
  // until the input is connected.
  if (!m_pTransformFilter->m_pInput->IsConnected()) return E_INVALIDARG;
  return m_pTransformFilter->CheckTransform(&m_pTransformFilter->m_pInput->CurrentMediaType(), mt);
}

HRESULT CTransformOutputPin::SetMediaType(const CMediaType* mt) {
  HRESULT hr = CBasePin::SetMediaType(mt);
  if (FAILED(hr)) return hr;
  return m_pTransformFilter->SetMediaType(PINDIR_OUTPUT, mt);
}

HRESULT CTransformOutputPin::GetMediaType(int position, CMediaType* mt) {
  // Output types are derived from the input, so an unconnected input yields an empty list instead
  // of an error.
  if (!m_pTransformFilter->m_pInput->IsConnected()) return VFW_S_NO_MORE_ITEMS;
  return m_pTransformFilter->GetMediaType(position, mt);
}

HRESULT CTransformOutputPin::Notify(IBaseFilter*, Quality q) {
  // S_FALSE means the filter did not deal with the message, which then goes upstream through the
  // input pin. Any other result, failures included, ends it here.
  HRESULT hr = m_pTransformFilter->AlterQuality(q);
  if (hr != S_FALSE) return hr;
  return m_pTransformFilter->m_pInput->PassNotify(q);
}

// ---- Filter

CTransformFilter::CTransformFilter(LPCWSTR name, LPUNKNOWN outer, REFCLSID clsid)
    : CBaseFilter(name, outer, &m_csFilter, clsid) {}

CTransformFilter::~CTransformFilter() {
  delete m_pInput;
  delete m_pOutput;
}

// Creates both pins on the first request for either one and returns borrowed pointers owned by the
// filter. Index 0 is the input, 1 the output, and anything else gives null.
CBasePin* CTransformFilter::GetPin(int n) {
  HRESULT hr = S_OK;
  if (!m_pInput) {
    m_pInput = new CTransformInputPin(L"Transform input pin", this, &hr, L"XForm In");
    if (FAILED(hr)) {
      delete m_pInput;
      m_pInput = nullptr;
      return nullptr;
    }
    m_pOutput = new CTransformOutputPin(L"Transform output pin", this, &hr, L"XForm Out");
    if (FAILED(hr)) {
      // Both pins are dropped and the pointers cleared, so the filter never keeps an input without
      // an output and the next call can try again.
      delete m_pInput;
      delete m_pOutput;
      m_pInput = nullptr;
      m_pOutput = nullptr;
      return nullptr;
    }
  }
  if (n == 0) return m_pInput;
  if (n == 1) return m_pOutput;
  return nullptr;
}

HRESULT CTransformFilter::FindPin(LPCWSTR id, IPin** pin) {
  if (!id || !pin) return E_POINTER;
  CBasePin* found = nullptr;
  // These ids are the ones the pins return from QueryId, not their display names. The comparison
  // is case-sensitive, so "in" is not found.
  if (wcscmp(id, L"In") == 0) found = GetPin(0);
  else if (wcscmp(id, L"Out") == 0) found = GetPin(1);
  *pin = found;
  if (!found) return VFW_E_NOT_FOUND;
  // GetPin adds no reference, while FindPin must return one that the caller releases.
  found->AddRef();
  return S_OK;
}

HRESULT CTransformFilter::Stop() {
  CAutoLock filterLock(&m_csFilter);
  if (m_State == State_Stopped) return S_OK;
  // With either side unconnected no streaming was started, so only the state changes and
  // StopStreaming is not called.
  if (!m_pInput || !m_pInput->IsConnected() || !m_pOutput->IsConnected()) {
    m_State = State_Stopped;
    m_bEOSDelivered = FALSE;
    return S_OK;
  }
  // The input pin stops taking samples before we wait for the one in
  // progress (receive lock).
  m_pInput->Inactive();
  CAutoLock receiveLock(&m_csReceive);
  m_pOutput->Inactive();
  HRESULT hr = StopStreaming();
  // If StopStreaming fails, m_State keeps its previous value and the error is returned.
  if (SUCCEEDED(hr)) {
    m_State = State_Stopped;
    m_bEOSDelivered = FALSE;
  }
  return hr;
}

HRESULT CTransformFilter::Pause() {
  CAutoLock filterLock(&m_csFilter);
  HRESULT hr = S_OK;
  if (m_State == State_Paused) {
    // nothing to do
  } else if (!m_pInput || !m_pInput->IsConnected()) {
    // No input: nothing will ever come, so say so downstream once.
    if (m_pOutput && !m_bEOSDelivered) {
      m_pOutput->DeliverEndOfStream();
      m_bEOSDelivered = TRUE;
    }
    m_State = State_Paused;
  } else if (!m_pOutput->IsConnected()) {
    m_State = State_Paused;
  } else {
    // Streaming starts only when coming from the stopped state; going from running to paused does
    // not start it again. The receive lock keeps samples out while StartStreaming sets things up.
    if (m_State == State_Stopped) {
      CAutoLock receiveLock(&m_csReceive);
      hr = StartStreaming();
    }
    if (SUCCEEDED(hr)) hr = CBaseFilter::Pause();
  }
  // Cleared on each path, even when the filter was already paused or the start failed, so the next
  // dropped frame raises the quality event again.
  m_bSampleSkipped = FALSE;
  m_bQualityChanged = FALSE;
  return hr;
}

// Receive returns this failure after releasing the output sample, so a filter that relies on that
// Receive has to supply its own Transform.
HRESULT CTransformFilter::Transform(IMediaSample*, IMediaSample*) { return E_UNEXPECTED; }

HRESULT CTransformFilter::InitializeOutputSample(IMediaSample* sample, IMediaSample** out) {
  AM_SAMPLE2_PROPERTIES* props = m_pInput->SampleProps();
  // Tells the allocator that the previous frame was dropped, and the next line adds whether this
  // one is not a sync point. Times are passed only when the input marks them valid.
  DWORD flags = m_bSampleSkipped ? AM_GBF_PREVFRAMESKIPPED : 0;
  if (!(props->dwSampleFlags & AM_SAMPLE_SPLICEPOINT)) flags |= AM_GBF_NOTASYNCPOINT;
  HRESULT hr =
      m_pOutput->GetDeliveryBuffer(out, (props->dwSampleFlags & AM_SAMPLE_TIMEVALID) ? &props->tStart : nullptr,
                                   (props->dwSampleFlags & AM_SAMPLE_STOPVALID) ? &props->tStop : nullptr, flags);
  if (FAILED(hr)) return hr;
  IMediaSample2* out2 = nullptr;
  if (SUCCEEDED((*out)->QueryInterface(IID_IMediaSample2, reinterpret_cast<void**>(&out2)))) {
    AM_SAMPLE2_PROPERTIES outProps{};
    // Reads just the fields before tStop. That picks up the output sample's own data length and
    // type-changed flag, which the write below must not lose.
    out2->GetProperties(offsetof(AM_SAMPLE2_PROPERTIES, tStop), reinterpret_cast<BYTE*>(&outProps));
    outProps.dwTypeSpecificFlags = props->dwTypeSpecificFlags;
    // A type change belongs to the sample that carries the new type, so that bit stays the
    // output's own and the others come from the input. Input flags 0x19 (sync point, type changed,
    // time valid) with output flags 0 give 0x11.
    outProps.dwSampleFlags =
        (outProps.dwSampleFlags & AM_SAMPLE_TYPECHANGED) | (props->dwSampleFlags & ~AM_SAMPLE_TYPECHANGED);
    outProps.tStart = props->tStart;
    outProps.tStop = props->tStop;
    // Stops the write before the stream id, so the output's stream id, media type and buffer
    // fields stay as they are.
    outProps.cbData = offsetof(AM_SAMPLE2_PROPERTIES, dwStreamId);
    out2->SetProperties(offsetof(AM_SAMPLE2_PROPERTIES, dwStreamId), reinterpret_cast<BYTE*>(&outProps));
    out2->Release();
  } else {
    // A sample without IMediaSample2 gets its times and flags through the separate setters
    // instead.
    if (props->dwSampleFlags & AM_SAMPLE_TIMEVALID) (*out)->SetTime(&props->tStart, &props->tStop);
    if (props->dwSampleFlags & AM_SAMPLE_SPLICEPOINT) (*out)->SetSyncPoint(TRUE);
    if (props->dwSampleFlags & AM_SAMPLE_DATADISCONTINUITY) (*out)->SetDiscontinuity(TRUE);
    if (props->dwSampleFlags & AM_SAMPLE_PREROLL) (*out)->SetPreroll(TRUE);
  }
  LONGLONG mediaStart, mediaEnd;
  if (sample->GetMediaTime(&mediaStart, &mediaEnd) == S_OK) (*out)->SetMediaTime(&mediaStart, &mediaEnd);
  return S_OK;
}

HRESULT CTransformFilter::Receive(IMediaSample* sample) {
  AM_SAMPLE2_PROPERTIES* props = m_pInput->SampleProps();
  // Samples of other streams are not media data, so they are delivered unchanged, without an
  // output buffer or Transform.
  if (props->dwStreamId != AM_STREAM_MEDIA) return m_pOutput->Deliver(sample);
  IMediaSample* out = nullptr;
  HRESULT hr = InitializeOutputSample(sample, &out);
  if (FAILED(hr)) return hr;
  hr = Transform(sample, out);
  if (hr == S_OK) {
    hr = m_pOutput->InputPin()->Receive(out);
    m_bSampleSkipped = FALSE;
  } else if (hr == S_FALSE) {
    // Dropped on purpose: the next output says a frame was skipped.
    out->Release();
    // Makes the next InitializeOutputSample pass AM_GBF_PREVFRAMESKIPPED. The flag is cleared
    // again after the next delivery.
    m_bSampleSkipped = TRUE;
    // The event is sent once for a run of drops; Pause resets the flag.
    if (!m_bQualityChanged) {
      NotifyEvent(EC_QUALITY_CHANGE, 0, 0);
      m_bQualityChanged = TRUE;
    }
    // The drop is reported as success, since S_FALSE would tell the sender to stop sending.
    return S_OK;
  }
  // Reached after a delivery and after a failed Transform; the drop branch has already released
  // the sample. A receiver that keeps the sample holds its own reference.
  out->Release();
  return hr;
}

HRESULT CTransformFilter::EndOfStream() {
  if (!m_pOutput || !m_pOutput->IsConnected()) return S_OK;
  HRESULT hr = m_pOutput->DeliverEndOfStream();
  // Keeps Pause from sending a second end of stream if the input is disconnected later.
  m_bEOSDelivered = TRUE;
  return hr;
}

HRESULT CTransformFilter::BeginFlush() {
  if (!m_pOutput) return S_OK;
  return m_pOutput->DeliverBeginFlush();
}

HRESULT CTransformFilter::EndFlush() {
  // New data can follow a flush, so its end may be announced again.
  m_bEOSDelivered = FALSE;
  return m_pOutput->DeliverEndFlush();
}

HRESULT CTransformFilter::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  // Without a connected output there is nobody to inform, which counts as success.
  if (m_pOutput && m_pOutput->IsConnected()) return m_pOutput->DeliverNewSegment(start, stop, rate);
  return S_OK;
}
