// The filter graph manager: filters and connections (with intelligent
// connect over the registered filters), state changes renderer first, the
// reference clock, graph events and seeking.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "dshow/base/mediatype.h"
#include "dshow/base/seeking.h"
#include "dshow/base/unknown.h"
#include "dshow/graph/runend.h"

namespace kit::dshow {

// The rates the graph takes (IMediaSeeking::SetRate), forwards and
// backwards: a magnitude from kMinRate to kMaxRate; others answer
// E_INVALIDARG. Each filter then takes or refuses the rate.
constexpr double kMinRate = 1.0 / 1024;
constexpr double kMaxRate = 1024;
inline bool rate_taken(double rate) {
  return (rate >= kMinRate && rate <= kMaxRate) || (rate <= -kMinRate && rate >= -kMaxRate);
}

class FilterGraph : public CUnknown,
                    public IGraphBuilder,
                    public IMediaControl,
                    public IMediaEventEx,
                    public IMediaEventSink,
                    public IMediaSeeking,
                    public IMediaPosition {
 public:
  FilterGraph(LPUNKNOWN outer, HRESULT* phr);
  ~FilterGraph() override;
  static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr);
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IFilterGraph
  HRESULT AddFilter(IBaseFilter* filter, LPCWSTR name) override;
  HRESULT RemoveFilter(IBaseFilter* filter) override;
  HRESULT EnumFilters(IEnumFilters** e) override;
  HRESULT FindFilterByName(LPCWSTR name, IBaseFilter** filter) override;
  HRESULT ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE* mt) override;
  HRESULT Reconnect(IPin* pin) override;
  HRESULT Disconnect(IPin* pin) override;
  HRESULT SetDefaultSyncSource() override;
  // IGraphBuilder
  HRESULT Connect(IPin* out, IPin* in) override;
  HRESULT Render(IPin* out) override;
  // VFW_E_UNSUPPORTED_STREAM when no filter takes the file's stream,
  // VFW_E_CANNOT_RENDER when one does but what it delivers renders nowhere.
  HRESULT RenderFile(LPCWSTR file, LPCWSTR playList) override;
  HRESULT AddSourceFilter(LPCWSTR file, LPCWSTR name, IBaseFilter** filter) override;
  HRESULT SetLogFile(DWORD_PTR) override { return S_OK; }
  HRESULT Abort() override;
  HRESULT ShouldOperationContinue() override;

  // IDispatch (no type library: fails as on the platform without one)
  HRESULT GetTypeInfoCount(UINT* count) override { return m_dispatch.GetTypeInfoCount(count); }
  HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override {
    return m_dispatch.GetTypeInfo(IID_IMediaControl, index, lcid, info);
  }
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override {
    return m_dispatch.GetIDsOfNames(riid, names, count, lcid, ids);
  }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return DISP_E_MEMBERNOTFOUND;
  }

  // IMediaControl
  HRESULT Run() override;
  HRESULT Pause() override;
  HRESULT Stop() override;
  HRESULT GetState(LONG timeout, OAFilterState* state) override;
  HRESULT RenderFile(BSTR file) override { return RenderFile(static_cast<LPCWSTR>(file), nullptr); }
  HRESULT AddSourceFilter(BSTR, IDispatch**) override { return E_NOTIMPL; }
  HRESULT get_FilterCollection(IDispatch**) override { return E_NOTIMPL; }
  HRESULT get_RegFilterCollection(IDispatch**) override { return E_NOTIMPL; }
  HRESULT StopWhenReady() override;

  // IMediaEvent(Ex)
  HRESULT GetEventHandle(OAEVENT* handle) override;
  HRESULT GetEvent(LONG* code, LONG_PTR* param1, LONG_PTR* param2, LONG timeout) override;
  HRESULT WaitForCompletion(LONG timeout, LONG* code) override;
  HRESULT CancelDefaultHandling(LONG code) override;
  HRESULT RestoreDefaultHandling(LONG code) override;
  HRESULT FreeEventParams(LONG, LONG_PTR, LONG_PTR) override { return S_OK; }
  HRESULT SetNotifyWindow(OAHWND window, LONG message, LONG_PTR instance) override;
  HRESULT SetNotifyFlags(LONG flags) override;
  HRESULT GetNotifyFlags(LONG* flags) override;

  // IMediaEventSink
  HRESULT Notify(LONG code, LONG_PTR param1, LONG_PTR param2) override;

  // IMediaSeeking: each call goes to every filter that answers
  // IMediaSeeking itself.
  KIT_IMEDIASEEKING_OVERRIDES;

  // IMediaPosition, in seconds over the same.
  HRESULT get_Duration(REFTIME* length) override;
  HRESULT put_CurrentPosition(REFTIME time) override;
  HRESULT get_CurrentPosition(REFTIME* time) override;
  HRESULT get_StopTime(REFTIME* time) override;
  HRESULT put_StopTime(REFTIME time) override;
  HRESULT get_PrerollTime(REFTIME* time) override;
  HRESULT put_PrerollTime(REFTIME time) override;
  HRESULT put_Rate(double rate) override;
  HRESULT get_Rate(double* rate) override;
  HRESULT CanSeekForward(LONG* can) override;
  HRESULT CanSeekBackward(LONG* can) override;

  // Deepest chain of filters Connect and Render insert between two pins.
  static constexpr int kMaxDepth = 8;

 private:
  struct Entry {
    IBaseFilter* filter;
    std::wstring name;
  };
  struct Event {
    LONG code;
    LONG_PTR param1, param2;
  };
  struct Candidate {
    CLSID clsid;
    DWORD merit;
    std::string text;  // CLSID text, for ties
  };

  HRESULT ConnectVia(IPin* out, IPin* in, int depth, std::vector<CLSID>& chain);
  // `out` into a free input of `filter`, then one of its outputs on to `in`.
  bool ConnectThrough(IBaseFilter* filter, IPin* out, IPin* in, int depth, std::vector<CLSID>& chain);
  HRESULT RenderPin(IPin* out, int depth, std::vector<CLSID>& chain);
  // `out` into a free input of `filter`, then its outputs rendered: S_OK
  // (all, or it has none), VFW_S_PARTIAL_RENDER (some), else
  // VFW_E_CANNOT_RENDER with nothing left connected.
  HRESULT RenderThrough(IBaseFilter* filter, IPin* out, int depth, std::vector<CLSID>& chain);
  // The graph's filters other than those of pins a and b.
  std::vector<IBaseFilter*> OtherFilters(IPin* a, IPin* b);
  // A registered candidate created and added, unless already in the chain.
  IBaseFilter* AddCandidate(const Candidate& c, const std::vector<CLSID>& chain);
  // Registered filters with an input pin that may take one of `out`'s types,
  // by merit then CLSID text.
  std::vector<Candidate> Candidates(IPin* out);
  // Filters of the graph in state-change order: renderers first.
  std::vector<IBaseFilter*> OrderedFilters();
  // The filter of the graph that gives its clock (the audio renderer), or null.
  IBaseFilter* ClockOwner();
  HRESULT ChangeState(FILTER_STATE target);
  // Stops the filters a Stop in progress has not reached yet. A filter that
  // changes connections from inside its own Stop gets the rest of the graph
  // stopped first: pins connect and disconnect only while stopped.
  void FinishStopping();
  void PostEvent(LONG code, LONG_PTR param1, LONG_PTR param2);
  int CountRenderers();
  std::vector<IMediaSeeking*> SeekingFilters();
  bool InGraph(IBaseFilter* filter);
  HRESULT CreateFilter(REFCLSID clsid, IBaseFilter** filter);
  HRESULT RenderSourceFilter(IBaseFilter* source);
  HRESULT LoadSource(LPCWSTR file, LPCWSTR name, IBaseFilter** out);
  // Around each public build call (under m_lock): what was refused on the
  // calling thread in the outermost one (kit::refusal_build_begin) goes out
  // as EC_REFUSAL events when it did not succeed whole.
  void BeginBuild();
  HRESULT EndBuild(HRESULT hr);
  // An EC_REFUSAL or EC_REFUSAL_STILLPLAYING event with the graph's own copy
  // of the sentence.
  void PostRefusal(LONG code, const WCHAR* sentence, LONG_PTR filter);

  // Two locks, taken in this order when both are needed (a start from Stop
  // and an absolute seek reset the end-of-run state under m_lock):
  // - m_lock, recursive: the filter list, the clock, the state and its
  //   times, the Stop in progress; held across calls into filters (Run,
  //   Pause, Stop, seeking), which must not call back into the graph from
  //   another thread while waiting for it.
  // - m_eventLock: the event queue and its handle, the end of the run
  //   (m_end) and the streams in error. Filters' threads take it alone,
  //   through Notify, while m_lock may be held by a thread waiting for them;
  //   so it is never held while m_lock is taken, nor across a call into a
  //   filter.
  std::recursive_mutex m_lock;
  std::vector<Entry> m_filters;
  IReferenceClock* m_pClock = nullptr;
  FILTER_STATE m_state = State_Stopped;
  REFERENCE_TIME m_tStart = 0;     // clock time of stream time 0
  REFERENCE_TIME m_tPausedAt = 0;  // stream time when paused
  bool m_clockChosen = false;
  std::vector<IBaseFilter*> m_stopping;  // left to stop, in order, while a Stop runs
  size_t m_stopNext = 0;
  HRESULT m_stopResult = S_OK;

  std::mutex m_eventLock;  // see m_lock
  std::condition_variable m_eventWake;
  std::deque<Event> m_events;
  // The sentences of EC_REFUSAL* events, each once, for the graph's life
  // (a deque: adding one moves none of those already handed out): up to
  // kMaxReasons that explain errors and as many others (warnings, a failed
  // build's notes), so that warnings never crowd out an error's own reason.
  // Past that an event carries kLeftOutReason, and the graph counts them.
  static constexpr size_t kMaxReasons = 64;
  static constexpr const WCHAR* kLeftOutReason = L"the filter said more than the graph keeps: this is left out";
  std::deque<std::wstring> m_reasons;
  size_t m_errorReasons = 0, m_otherReasons = 0;  // of m_reasons
  size_t m_reasonsLeftOut = 0;
  int m_building = 0;          // nested build calls of the thread holding m_lock
  bool m_sourceTaken = false;  // a filter took a rendered pin's stream at depth 0
  HANDLE m_hEvent = nullptr;   // set while events wait
  // Atomic: the application's thread sets it while filters' threads read it
  // in Notify, under no lock.
  std::atomic<bool> m_defaultComplete{true};  // EC_COMPLETE handled by the graph
  LONG m_notifyFlags = 0;
  // Atomic: Abort comes from any thread while a build reads it.
  std::atomic<bool> m_abort{false};
  REFERENCE_TIME m_seekBase = 0;  // position at stream time 0
  double m_rate = 1.0;
  // The clock the run started with, read on the last renderer's thread as
  // it completes.
  std::atomic<IReferenceClock*> m_runClock{nullptr};
  RunEnd m_end;  // under m_eventLock
  // The longest duration the seeking filters give.
  HRESULT SourcesDuration(LONGLONG* duration);
  // Where the graph is now, for m_end (with the sources' duration when
  // `sources`: it asks every seeking filter).
  RunEnd::Live LiveTimes(bool sources);
  // A new run or a fresh seek from `base`: what ended before stays only as
  // the length it told.
  void RestartEnd(int renderers, LONGLONG base);
  // Decoders whose stream played nothing in this run (EC_STREAM_ERROR_STILLPLAYING).
  std::set<IBaseFilter*> m_streamErrors;
  HRESULT m_firstStreamError = S_OK;
  CBaseDispatch m_dispatch;
};

}  // namespace kit::dshow
