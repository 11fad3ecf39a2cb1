// CBaseFilter and its pins: CBasePin (connection with type agreement),
// CBaseOutputPin (allocator choice and delivery), CBaseInputPin
// (IMemInputPin, receive checks, flushing), and the pin and media-type
// enumerators.
#pragma once

#include <atomic>

#include "dshow/base/mediatype.h"
#include "dshow/base/sample.h"
#include "dshow/base/sync.h"
#include "dshow/base/unknown.h"
#include "dshow/pinstats.h"
#include "platform/wince/refusal.h"

class CBasePin;
class CBaseFilter;

// One call of a filter's own code (a sample received, an end of stream, one
// round of the filter's thread): what the filter refuses meanwhile, on this
// thread, is its own. An error event it raises in the call carries the
// sentences; those no error event took go out as EC_REFUSAL_STILLPLAYING
// when the call ends.
class CFilterCall : public kit::RefusalScope {
 public:
  explicit CFilterCall(CBaseFilter* filter);
};

// A REFERENCE_TIME with the arithmetic the filters use.
class CRefTime {
 public:
  REFERENCE_TIME m_time = 0;
  CRefTime() = default;
  CRefTime(LONG ms) : m_time(ms * MILLISECONDS) {}  // NOLINT: milliseconds, as on the platform
  CRefTime(REFERENCE_TIME t) : m_time(t) {}         // NOLINT
  operator REFERENCE_TIME() const { return m_time; }
  CRefTime& operator=(REFERENCE_TIME t) {
    m_time = t;
    return *this;
  }
  CRefTime& operator+=(const CRefTime& t) {
    m_time += t.m_time;
    return *this;
  }
  CRefTime& operator-=(const CRefTime& t) {
    m_time -= t.m_time;
    return *this;
  }
  LONG Millisecs() const { return static_cast<LONG>(m_time / MILLISECONDS); }
  REFERENCE_TIME GetUnits() const { return m_time; }
};

class CBaseFilter : public CUnknown, public IBaseFilter {
 public:
  CBaseFilter(LPCWSTR name, LPUNKNOWN outer, CCritSec* lock, REFCLSID clsid, HRESULT* phr = nullptr);
  ~CBaseFilter() override;
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IPersist, IMediaFilter
  HRESULT GetClassID(CLSID* clsid) override;
  HRESULT GetState(DWORD timeout, FILTER_STATE* state) override;
  HRESULT SetSyncSource(IReferenceClock* clock) override;
  HRESULT GetSyncSource(IReferenceClock** clock) override;
  // Stop: every connected pin Inactive; Pause from stopped: every connected
  // pin Active; Run: Pause first if stopped, then every connected pin Run.
  HRESULT Stop() override;
  HRESULT Pause() override;
  HRESULT Run(REFERENCE_TIME start) override;
  // IBaseFilter
  HRESULT EnumPins(IEnumPins** e) override;
  HRESULT FindPin(LPCWSTR id, IPin** pin) override;
  HRESULT QueryFilterInfo(FILTER_INFO* info) override;
  HRESULT JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override;
  HRESULT QueryVendorInfo(LPWSTR* info) override;

  // Stream time now: clock time less the start time (VFW_E_NO_CLOCK).
  virtual HRESULT StreamTime(CRefTime& time);
  BOOL IsActive() {
    CAutoLock lock(m_pLock);
    return m_State != State_Stopped;
  }
  BOOL IsStopped() { return m_State == State_Stopped; }
  IFilterGraph* GetFilterGraph() { return m_pGraph; }
  // Sends an event to the graph (EC_COMPLETE carries this filter as its
  // second parameter); E_NOTIMPL outside a graph. An error event goes after
  // what this filter refused in the call in progress on this thread
  // (CFilterCall), each sentence as EC_REFUSAL naming this filter.
  HRESULT NotifyEvent(LONG code, LONG_PTR param1, LONG_PTR param2);
  // Asks the graph to reconnect a pin (with the pin's new preferred type).
  HRESULT ReconnectPin(IPin* pin, const AM_MEDIA_TYPE* mt);

  virtual int GetPinCount() = 0;
  virtual CBasePin* GetPin(int n) = 0;
  virtual LONG GetPinVersion() { return m_PinVersion; }
  void IncrementPinVersion() { InterlockedIncrement(&m_PinVersion); }

 protected:
  // Written under the filter lock; read without it by streaming threads
  // and renderers' waits.
  std::atomic<FILTER_STATE> m_State{State_Stopped};
  IReferenceClock* m_pClock = nullptr;
  CRefTime m_tStart;
  CLSID m_clsid;
  CCritSec* m_pLock;
  WCHAR* m_pName = nullptr;            // name in the graph
  IFilterGraph* m_pGraph = nullptr;    // not counted: the graph owns us
  IMediaEventSink* m_pSink = nullptr;  // not counted either

 private:
  volatile LONG m_PinVersion = 1;
  friend class CBasePin;
};

class CEnumPins : public CSingleInterface<IEnumPins> {
 public:
  CEnumPins(CBaseFilter* filter, CEnumPins* toCopy);
  ~CEnumPins() override;
  HRESULT Next(ULONG count, IPin** pins, ULONG* fetched) override;
  HRESULT Skip(ULONG count) override;
  HRESULT Reset() override;
  HRESULT Clone(IEnumPins** out) override;

 private:
  BOOL OutOfSync() const { return m_Version != m_pFilter->GetPinVersion(); }
  int m_Position = 0;
  int m_PinCount = 0;
  CBaseFilter* m_pFilter;
  LONG m_Version;
};

class CEnumMediaTypes : public CSingleInterface<IEnumMediaTypes> {
 public:
  CEnumMediaTypes(CBasePin* pin, CEnumMediaTypes* toCopy);
  ~CEnumMediaTypes() override;
  HRESULT Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) override;
  HRESULT Skip(ULONG count) override;
  HRESULT Reset() override;
  HRESULT Clone(IEnumMediaTypes** out) override;

 private:
  BOOL OutOfSync() const;
  ULONG m_Position = 0;
  CBasePin* m_pPin;
  LONG m_Version;
};

class CBasePin : public CUnknown, public IPin, public IQualityControl {
 public:
  CBasePin(LPCWSTR objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR pinName, PIN_DIRECTION dir);
  ~CBasePin() override;
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  // A pin lives as long as its filter: counting goes to the filter.
  ULONG NonDelegatingAddRef() override;
  ULONG NonDelegatingRelease() override;

  // IPin
  HRESULT Connect(IPin* receive, const AM_MEDIA_TYPE* mt) override;
  HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mt) override;
  HRESULT Disconnect() override;
  HRESULT ConnectedTo(IPin** pin) override;
  HRESULT ConnectionMediaType(AM_MEDIA_TYPE* mt) override;
  HRESULT QueryPinInfo(PIN_INFO* info) override;
  HRESULT QueryDirection(PIN_DIRECTION* dir) override;
  HRESULT QueryId(LPWSTR* id) override;
  HRESULT QueryAccept(const AM_MEDIA_TYPE* mt) override;
  HRESULT EnumMediaTypes(IEnumMediaTypes** e) override;
  HRESULT QueryInternalConnections(IPin** pins, ULONG* count) override;
  HRESULT EndOfStream() override;
  // Stores the segment for CurrentStartTime/CurrentStopTime/CurrentRate.
  HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;
  // IQualityControl
  HRESULT Notify(IBaseFilter* self, Quality q) override;
  HRESULT SetSink(IQualityControl* sink) override;

  // Overridables
  virtual HRESULT CheckMediaType(const CMediaType* mt) = 0;
  virtual HRESULT SetMediaType(const CMediaType* mt);
  virtual HRESULT CheckConnect(IPin* pin);
  virtual HRESULT BreakConnect();
  virtual HRESULT CompleteConnect(IPin* receivePin);
  // The type at `position` (0-based) this pin proposes; S_OK, or
  // VFW_S_NO_MORE_ITEMS past the last.
  virtual HRESULT GetMediaType(int position, CMediaType* mt);
  virtual LONG GetMediaTypeVersion() { return m_TypeVersion; }
  void IncrementTypeVersion() { InterlockedIncrement(&m_TypeVersion); }
  virtual HRESULT Active() { return S_OK; }
  virtual HRESULT Inactive();
  virtual HRESULT Run(REFERENCE_TIME) { return S_OK; }
  virtual HRESULT DisconnectInternal();

  BOOL IsConnected() const { return m_Connected != nullptr; }
  IPin* GetConnected() const { return m_Connected; }
  BOOL IsStopped() const { return m_pFilter->m_State == State_Stopped; }
  BOOL CanReconnectWhenActive() const { return m_bCanReconnectWhenActive; }
  void SetReconnectWhenActive(BOOL can) { m_bCanReconnectWhenActive = can; }
  LPCWSTR Name() const { return m_pName; }
  REFERENCE_TIME CurrentStopTime() const { return m_tStop; }
  REFERENCE_TIME CurrentStartTime() const { return m_tStart; }
  double CurrentRate() const { return m_dRate; }
  const CMediaType& CurrentMediaType() const { return m_mt; }

 protected:
  virtual HRESULT AgreeMediaType(IPin* receivePin, const CMediaType* mt);
  HRESULT TryMediaTypes(IPin* receivePin, const CMediaType* partial, IEnumMediaTypes* e);
  HRESULT AttemptConnection(IPin* receivePin, const CMediaType* mt);

  WCHAR* m_pName;
  IPin* m_Connected = nullptr;
  PIN_DIRECTION m_dir;
  CCritSec* m_pLock;
  std::atomic<bool> m_bRunTimeError{false};  // set by a failed Receive, cleared by Inactive/EndFlush
  bool m_bCanReconnectWhenActive = false;
  bool m_bTryMyTypesFirst = false;
  CBaseFilter* m_pFilter;
  IQualityControl* m_pQSink = nullptr;
  LONG m_TypeVersion = 1;
  CMediaType m_mt;
  CRefTime m_tStart;
  CRefTime m_tStop = static_cast<REFERENCE_TIME>(0x7FFFFFFFFFFFFFFFLL);
  double m_dRate = 1.0;
};

#define VFW_S_NO_MORE_ITEMS ((HRESULT)0x00040103)

class CBaseOutputPin : public CBasePin {
 public:
  CBaseOutputPin(LPCWSTR objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR pinName);

  HRESULT CompleteConnect(IPin* receivePin) override;
  // The input pin's allocator if it offers one that DecideBufferSize can
  // set up, else our own (InitAllocator); told to the input pin.
  virtual HRESULT DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator);
  virtual HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) = 0;
  virtual HRESULT InitAllocator(IMemAllocator** allocator);
  virtual HRESULT GetDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end, DWORD flags);
  virtual HRESULT Deliver(IMediaSample* sample);
  virtual HRESULT DeliverEndOfStream();
  virtual HRESULT DeliverBeginFlush();
  virtual HRESULT DeliverEndFlush();
  virtual HRESULT DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);
  HRESULT CheckConnect(IPin* pin) override;
  HRESULT BreakConnect() override;
  // Commits / decommits the allocator.
  HRESULT Active() override;
  HRESULT Inactive() override;
  // Not for output pins.
  HRESULT EndOfStream() override { return E_UNEXPECTED; }
  HRESULT BeginFlush() override { return E_UNEXPECTED; }
  HRESULT EndFlush() override { return E_UNEXPECTED; }

 protected:
  IMemAllocator* m_pAllocator = nullptr;
  IMemInputPin* m_pInputPin = nullptr;
};

class CBaseInputPin : public CBasePin, public IMemInputPin, public IPinSampleCount {
 public:
  CBaseInputPin(LPCWSTR objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR pinName);
  ~CBaseInputPin() override;
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IMemInputPin
  HRESULT GetAllocator(IMemAllocator** allocator) override;
  HRESULT NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override;
  HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) override;
  // Checks the state (stopped: VFW_E_WRONG_STATE, flushing: S_FALSE, after
  // an error: VFW_E_RUNTIME_ERROR) and an in-band type change (refused: end
  // of stream, EC_ERRORABORT, VFW_E_INVALIDMEDIATYPE); fills SampleProps().
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) override;
  HRESULT ReceiveCanBlock() override;
  // IPinSampleCount
  HRESULT GetReceivedCount(LONGLONG* samples) override;

  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;
  HRESULT Notify(IBaseFilter* self, Quality q) override;
  HRESULT BreakConnect() override;
  HRESULT Inactive() override;
  virtual HRESULT CheckStreaming();

  BOOL IsReadOnly() const { return m_bReadOnly; }
  BOOL IsFlushing() const { return m_bFlushing; }
  AM_SAMPLE2_PROPERTIES* SampleProps() { return &m_SampleProps; }

 protected:
  IMemAllocator* m_pAllocator = nullptr;
  BYTE m_bReadOnly = FALSE;
  std::atomic<BYTE> m_bFlushing{FALSE};  // set under the filter lock, read by streaming threads
  AM_SAMPLE2_PROPERTIES m_SampleProps{};
  std::atomic<LONGLONG> m_received{0};  // samples accepted, read by other threads
};
