/*
 * Builds and drives a graph of filters. Public build calls take m_lock, finish a Stop in progress
 * where pins are about to change, and then search recursively: a pin is tried against the filters
 * already present, then against registered candidates, and a branch that fails is undone before
 * the next is tried. State changes go through one routine, which picks a clock if none is chosen,
 * orders the filters from the renderers back to the sources and calls each in turn. The filter
 * list holds one reference per filter, while the lists the helpers return borrow those references.
 */
#include "dshow/graph/filtergraph.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cwchar>
#include <map>

#include "dshow/graph/clock.h"
#include "dshow/graph/mapper.h"
#include "platform/wince/files.h"

namespace kit::dshow {

namespace {

// Atomic because the hook is set and read without m_lock.
std::atomic<void (*)(REFCLSID, HRESULT)> g_createFailedHook{nullptr};

// Takes a snapshot of the pins in one direction, so callers can connect and disconnect while they
// walk it. Each pin in the list carries a reference, which the caller gives back with release_all.
// With onlyFree, pins that already have a peer are left out. A filter that can't enumerate its
// pins gives an empty list, the same as one that has none.
std::vector<IPin*> pins_of(IBaseFilter* filter, PIN_DIRECTION wanted, bool onlyFree) {
  std::vector<IPin*> pins;
  IEnumPins* e = nullptr;
  if (FAILED(filter->EnumPins(&e)) || !e) return pins;
  IPin* pin = nullptr;
  ULONG got = 0;
  while (e->Next(1, &pin, &got) == S_OK && got == 1) {
    PIN_DIRECTION dir;
    IPin* peer = nullptr;
    bool keep = SUCCEEDED(pin->QueryDirection(&dir)) && dir == wanted;
    // ConnectedTo hands out a counted peer, so it has to be released even though only its presence
    // matters.
    if (keep && onlyFree && SUCCEEDED(pin->ConnectedTo(&peer)) && peer) {
      peer->Release();
      keep = false;
    }
    if (keep) pins.push_back(pin);
    else pin->Release();
  }
  e->Release();
  return pins;
}

void release_all(std::vector<IPin*>& pins) {
  for (IPin* p : pins) p->Release();
  pins.clear();
}

IBaseFilter* filter_of(IPin* pin) {
  PIN_INFO info{};
  if (FAILED(pin->QueryPinInfo(&info))) return nullptr;
  return info.pFilter;  // counted
}

bool is_connected(IPin* pin) {
  IPin* peer = nullptr;
  if (SUCCEEDED(pin->ConnectedTo(&peer)) && peer) {
    peer->Release();
    return true;
  }
  return false;
}

// Disconnects every pin of `filter` on both sides.
void disconnect_filter(IBaseFilter* filter) {
  // The peer is disconnected as well as the pin because IPin::Disconnect breaks only its own side.
  // The peer's reference is held until both sides are done.
  for (PIN_DIRECTION dir : {PINDIR_INPUT, PINDIR_OUTPUT}) {
    auto pins = pins_of(filter, dir, false);
    for (IPin* p : pins) {
      IPin* peer = nullptr;
      if (SUCCEEDED(p->ConnectedTo(&peer)) && peer) {
        peer->Disconnect();
        p->Disconnect();
        peer->Release();
      }
    }
    release_all(pins);
  }
}

// Walks a copy of the filter list taken when the enumerator was made, so later additions and
// removals don't disturb it. It holds its own reference on each filter, which keeps a filter alive
// here even after the graph drops it.
class EnumFiltersImpl : public CSingleInterface<IEnumFilters> {
 public:
  explicit EnumFiltersImpl(std::vector<IBaseFilter*> filters, size_t pos = 0)
      : CSingleInterface(IID_IEnumFilters), m_filters(std::move(filters)), m_pos(pos) {
    for (IBaseFilter* f : m_filters) f->AddRef();
  }
  ~EnumFiltersImpl() override {
    for (IBaseFilter* f : m_filters) f->Release();
  }
  // Returns S_FALSE when fewer filters remain than were asked for: with 3 left, Next(5) fills
  // three slots, sets fetched to 3 and returns S_FALSE. Each pointer handed out is counted for the
  // caller.
  HRESULT Next(ULONG count, IBaseFilter** out, ULONG* fetched) override {
    if (!out) return E_POINTER;
    ULONG got = 0;
    while (got < count && m_pos < m_filters.size()) {
      out[got] = m_filters[m_pos++];
      out[got++]->AddRef();
    }
    if (fetched) *fetched = got;
    return got == count ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG count) override {
    m_pos += count;
    // Skipping past the end stops at the end, so Next then finds nothing. Skipping exactly to the
    // end is still S_OK.
    if (m_pos > m_filters.size()) {
      m_pos = m_filters.size();
      return S_FALSE;
    }
    return S_OK;
  }
  HRESULT Reset() override {
    m_pos = 0;
    return S_OK;
  }
  HRESULT Clone(IEnumFilters** out) override {
    if (!out) return E_POINTER;
    *out = new EnumFiltersImpl(m_filters, m_pos);
    return S_OK;
  }

 private:
  std::vector<IBaseFilter*> m_filters;
  size_t m_pos;
};

}  // namespace

FilterGraph::FilterGraph(LPUNKNOWN outer, HRESULT*) : CUnknown(L"Filter graph", outer) {
  // Manual reset, initially not set: the event has to stay signalled for as long as events wait,
  // not just until one waiter wakes.
  m_hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

FilterGraph::~FilterGraph() {
  // Every filter stops, whatever state the graph thinks it is in.
  for (IBaseFilter* f : OrderedFilters()) f->Stop();
  // Connections hold references across filters: break them first.
  for (auto& e : m_filters) disconnect_filter(e.filter);
  // Filters leave the graph and drop the clock before any of them is released, since a filter that
  // others still hold outlives the graph and must not keep a pointer to it.
  for (auto& e : m_filters) {
    e.filter->JoinFilterGraph(nullptr, nullptr);
    e.filter->SetSyncSource(nullptr);
  }
  for (auto& e : m_filters) e.filter->Release();
  if (m_pClock) m_pClock->Release();
  CloseHandle(m_hEvent);
  if (m_reasonsLeftOut > 0)
    NKDbgPrintfW(L"Filter graph: %u sentences of filters left out (it keeps %u)\n",
                 static_cast<unsigned>(m_reasonsLeftOut), static_cast<unsigned>(2 * kMaxReasons));
}

CUnknown* FilterGraph::CreateInstance(LPUNKNOWN outer, HRESULT* phr) { return new FilterGraph(outer, phr); }

// Each cast picks the base whose vtable the caller expects. IDispatch is reachable through several
// bases, so one has to be named; IMediaControl's serves, and asking again gives the same pointer.
HRESULT FilterGraph::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (IsEqualIID(riid, IID_IGraphBuilder)) return GetInterface(static_cast<IGraphBuilder*>(this), ppv);
  if (IsEqualIID(riid, IID_IFilterGraph)) return GetInterface(static_cast<IFilterGraph*>(this), ppv);
  if (IsEqualIID(riid, IID_IMediaControl)) return GetInterface(static_cast<IMediaControl*>(this), ppv);
  if (IsEqualIID(riid, IID_IMediaEventEx) || IsEqualIID(riid, IID_IMediaEvent))
    return GetInterface(static_cast<IMediaEventEx*>(this), ppv);
  if (IsEqualIID(riid, IID_IMediaEventSink)) return GetInterface(static_cast<IMediaEventSink*>(this), ppv);
  if (IsEqualIID(riid, IID_IMediaSeeking)) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
  if (IsEqualIID(riid, IID_IMediaPosition)) return GetInterface(static_cast<IMediaPosition*>(this), ppv);
  if (IsEqualIID(riid, IID_IDispatch)) return GetInterface(static_cast<IMediaControl*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// ---- Filters

bool FilterGraph::InGraph(IBaseFilter* filter) {
  for (auto& e : m_filters)
    if (e.filter == filter) return true;
  return false;
}

// Adds a filter under a name that is unique in the graph and takes a reference of its own; the
// caller keeps the one it had. Adding the same filter twice is refused. A changed name is reported
// as VFW_S_DUPLICATE_NAME, which is a success code, so callers must test with FAILED and not
// against S_OK.
HRESULT FilterGraph::AddFilter(IBaseFilter* filter, LPCWSTR name) {
  if (!filter) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (InGraph(filter)) return VFW_E_DUPLICATE_NAME;
  std::wstring wanted = name ? name : L"";
  if (wanted.empty()) {
    CLSID clsid{};
    filter->GetClassID(&clsid);
    wanted = registered_name(clsid);
    if (wanted.empty()) wanted = L"Filter";
  }
  std::wstring unique = wanted;
  HRESULT result = S_OK;
  // Counts up until no entry has the name. With "Video" and "Video 0001" present, a new "Video"
  // first becomes "Video 0001", which is taken, and then "Video 0002". The suffix is put on the
  // wanted name each time, so suffixes don't pile up.
  for (int n = 1; std::any_of(m_filters.begin(), m_filters.end(), [&](const Entry& e) { return e.name == unique; });
       n++) {
    WCHAR suffix[16];
    swprintf(suffix, 16, L" %04d", n);
    unique = wanted + suffix;
    result = VFW_S_DUPLICATE_NAME;
  }
  // The filter joins before it is listed, so a refusal leaves the list and the reference count as
  // they were.
  HRESULT hr = filter->JoinFilterGraph(static_cast<IFilterGraph*>(this), unique.c_str());
  if (FAILED(hr)) return hr;
  filter->AddRef();
  m_filters.push_back(Entry{filter, unique});
  // A filter added after the clock was chosen gets it here; the earlier ones got it in
  // SetDefaultSyncSource.
  if (m_pClock) filter->SetSyncSource(m_pClock);
  return result;
}

// Takes a filter out in a fixed order: stop it, break its connections, take away clock and graph,
// and only then release it. The graph's reference keeps the filter alive through all these steps.
HRESULT FilterGraph::RemoveFilter(IBaseFilter* filter) {
  if (!filter) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  for (auto it = m_filters.begin(); it != m_filters.end(); ++it) {
    if (it->filter != filter) continue;
    // Pins may only be disconnected while their filter is stopped. Only this filter is stopped
    // here; the others keep their state.
    if (m_state != State_Stopped) filter->Stop();
    disconnect_filter(filter);
    filter->SetSyncSource(nullptr);
    filter->JoinFilterGraph(nullptr, nullptr);
    m_filters.erase(it);
    // The graph's clock may belong to this filter.
    IReferenceClock* clock = nullptr;
    if (m_pClock && SUCCEEDED(filter->QueryInterface(IID_IReferenceClock, reinterpret_cast<void**>(&clock)))) {
      bool ours = clock == m_pClock;
      clock->Release();
      // The clock leaves with its filter, so the others must let go of it too. Clearing
      // m_clockChosen makes the next state change choose a new one.
      if (ours) {
        for (auto& e : m_filters) e.filter->SetSyncSource(nullptr);
        m_pClock->Release();
        m_pClock = nullptr;
        m_clockChosen = false;
      }
    }
    // Comes last because the filter may be destroyed here if the caller holds no reference.
    filter->Release();
    return S_OK;
  }
  return VFW_E_NOT_FOUND;
}

HRESULT FilterGraph::EnumFilters(IEnumFilters** e) {
  if (!e) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  std::vector<IBaseFilter*> list;
  for (auto& entry : m_filters) list.push_back(entry.filter);
  *e = new EnumFiltersImpl(std::move(list));
  return S_OK;
}

// The name must match exactly, case and any added number included. The filter found is counted for
// the caller; a miss sets the result to null.
HRESULT FilterGraph::FindFilterByName(LPCWSTR name, IBaseFilter** filter) {
  if (!name || !filter) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  for (auto& e : m_filters) {
    if (e.name == name) {
      *filter = e.filter;
      e.filter->AddRef();
      return S_OK;
    }
  }
  *filter = nullptr;
  return VFW_E_NOT_FOUND;
}

HRESULT FilterGraph::CreateFilter(REFCLSID clsid, IBaseFilter** filter) {
  return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, reinterpret_cast<void**>(filter));
}

// ---- Connections

HRESULT FilterGraph::ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE* mt) {
  if (!out || !in) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  FinishStopping();
  PIN_DIRECTION dir;
  if (FAILED(out->QueryDirection(&dir)) || dir != PINDIR_OUTPUT) return VFW_E_INVALID_DIRECTION;
  if (FAILED(in->QueryDirection(&dir)) || dir != PINDIR_INPUT) return VFW_E_INVALID_DIRECTION;
  return out->Connect(in, mt);
}

HRESULT FilterGraph::Reconnect(IPin* pin) {
  if (!pin) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  FinishStopping();
  IPin* peer = nullptr;
  if (FAILED(pin->ConnectedTo(&peer)) || !peer) return VFW_E_NOT_CONNECTED;
  PIN_DIRECTION dir;
  pin->QueryDirection(&dir);
  // The caller may pass either end, but Connect has to be called on the output pin, so the two are
  // sorted out by direction first.
  IPin* out = dir == PINDIR_OUTPUT ? pin : peer;
  IPin* in = dir == PINDIR_OUTPUT ? peer : pin;
  // Keep the type in case the new agreement fails.
  AM_MEDIA_TYPE old{};
  out->ConnectionMediaType(&old);
  out->Disconnect();
  in->Disconnect();
  HRESULT hr = out->Connect(in, nullptr);
  // Going back to the old type doesn't turn the result into success: the caller still gets the
  // error of the new agreement. The peer's reference and the saved type are held until this is
  // done.
  if (FAILED(hr)) out->Connect(in, &old);
  FreeMediaType(old);
  peer->Release();
  return hr;
}

// Breaks only the given pin's side; the caller has to disconnect the peer itself.
HRESULT FilterGraph::Disconnect(IPin* pin) {
  if (!pin) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  FinishStopping();
  return pin->Disconnect();
}

std::vector<FilterGraph::Candidate> FilterGraph::Candidates(IPin* out) {
  // The output pin's types (majors and subtypes) against each registered
  // input pin's; GUID_NULL on either side matches anything.
  std::vector<std::pair<GUID, GUID>> offered;
  IEnumMediaTypes* e = nullptr;
  if (SUCCEEDED(out->EnumMediaTypes(&e)) && e) {
    AM_MEDIA_TYPE* mt = nullptr;
    ULONG got = 0;
    while (e->Next(1, &mt, &got) == S_OK && got == 1) {
      offered.emplace_back(mt->majortype, mt->subtype);
      DeleteMediaType(mt);
    }
    e->Release();
  }
  // A pin that lists no types is treated as offering anything, so each filter with a typed input
  // pin stays in the running and the connection attempt decides.
  if (offered.empty()) offered.emplace_back(GUID_NULL, GUID_NULL);
  std::vector<Candidate> list;
  for (const RegisteredFilter& f : registered_filters()) {
    if (f.merit <= MERIT_DO_NOT_USE) continue;  // never picked by itself
    bool match = false;
    // One matching pair on one input pin is enough. For example, a registered audio major with a
    // GUID_NULL subtype matches audio of whatever subtype the output offers.
    for (const RegisteredPin& p : f.pins) {
      if (p.output) continue;
      for (auto& [major, minor] : p.types)
        for (auto& [omajor, ominor] : offered)
          if ((major == GUID_NULL || omajor == GUID_NULL || major == omajor) &&
              (minor == GUID_NULL || ominor == GUID_NULL || minor == ominor))
            match = true;
    }
    if (!match) continue;
    // A GUID in braces takes 38 characters, plus the terminator.
    char text[39];
    kit::com::guid_to_text(f.clsid, text);
    list.push_back(Candidate{f.clsid, f.merit, text});
  }
  // Highest merit first. Equal merits are ordered by CLSID text, so the choice doesn't depend on
  // the order in which filters were registered.
  std::sort(list.begin(), list.end(), [](const Candidate& a, const Candidate& b) {
    return a.merit != b.merit ? a.merit > b.merit : a.text < b.text;
  });
  return list;
}

HRESULT FilterGraph::Connect(IPin* out, IPin* in) {
  if (!out || !in) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  FinishStopping();
  BeginBuild();
  std::vector<CLSID> chain;
  return EndBuild(ConnectVia(out, in, 0, chain));
}

// On success the connections stay in place. On failure both sides of the first link are broken
// again, so the caller can try another filter with the same output pin.
bool FilterGraph::ConnectThrough(IBaseFilter* filter, IPin* out, IPin* in, int depth, std::vector<CLSID>& chain) {
  bool done = false;
  auto inputs = pins_of(filter, PINDIR_INPUT, true);
  for (IPin* mid : inputs) {
    if (FAILED(out->Connect(mid, nullptr))) continue;
    // The outputs are listed only once the input is connected, because filters may create or type
    // their output pins from what they receive.
    auto outputs = pins_of(filter, PINDIR_OUTPUT, true);
    for (IPin* next : outputs)
      if (!done && SUCCEEDED(ConnectVia(next, in, depth + 1, chain))) done = true;
    release_all(outputs);
    if (done) break;
    out->Disconnect();
    mid->Disconnect();
  }
  release_all(inputs);
  return done;
}

// The major type the pin offers first (GUID_NULL when it offers none).
static GUID offered_major_type(IPin* pin) {
  // Only the first type is read, as the pin's preference. A pin that lists none gives GUID_NULL,
  // which counts as neither audio nor video in RenderThrough.
  IEnumMediaTypes* e = nullptr;
  GUID major = GUID_NULL;
  if (SUCCEEDED(pin->EnumMediaTypes(&e)) && e) {
    AM_MEDIA_TYPE* mt = nullptr;
    ULONG got = 0;
    if (e->Next(1, &mt, &got) == S_OK && got == 1) {
      major = mt->majortype;
      DeleteMediaType(mt);
    }
    e->Release();
  }
  return major;
}

HRESULT FilterGraph::RenderThrough(IBaseFilter* filter, IPin* out, int depth, std::vector<CLSID>& chain) {
  HRESULT result = VFW_E_CANNOT_RENDER;
  auto inputs = pins_of(filter, PINDIR_INPUT, true);
  for (IPin* in : inputs) {
    if (FAILED(out->Connect(in, nullptr))) continue;
    // Set as soon as a filter accepts the stream and kept even if the connection is undone below.
    // RenderFile uses it to tell a file no filter takes from one whose contents can't be rendered.
    if (depth == 0) m_sourceTaken = true;
    auto outputs = pins_of(filter, PINDIR_OUTPUT, true);
    int ok = 0;
    bool partial = false;  // a stream further down left unrendered
    // One audio stream plays: of a filter's audio outputs (a Matroska file's
    // tracks) the first that renders; the others stay unconnected and count
    // as rendered. So does one video stream (the engine decodes one at a
    // time); a video output left so is named.
    bool audioRendered = false, videoRendered = false;
    // Counts outputs that are done. With one video and two audio outputs, all goes well if the
    // video and the first audio render: the second audio is skipped but counted, giving 3 of 3. If
    // the first audio fails and the second renders, the count is 2 of 3 and the result is partial.
    for (IPin* next : outputs) {
      const GUID major = offered_major_type(next);
      const bool audio = IsEqualGUID(major, MEDIATYPE_Audio), video = IsEqualGUID(major, MEDIATYPE_Video);
      if ((audio && audioRendered) || (video && videoRendered)) {
        if (video) {
          PIN_INFO info{};
          // QueryPinInfo returns a counted filter; only the pin's name is wanted here.
          if (SUCCEEDED(next->QueryPinInfo(&info)) && info.pFilter) info.pFilter->Release();
          NKDbgPrintfW(L"Filter graph: pin \"%ls\" not rendered: one video stream plays at a time\n", info.achName);
        }
        ok++;
        continue;
      }
      const HRESULT hr = RenderPin(next, depth + 1, chain);
      if (SUCCEEDED(hr)) {
        ok++;
        // A success other than S_OK means something deeper was left out, so the shortfall is
        // carried up to the top call even if each output here renders.
        partial = partial || hr != S_OK;
        audioRendered = audioRendered || audio;
        videoRendered = videoRendered || video;
      }
    }
    // No outputs means the filter is a renderer and the stream ends here. If outputs exist and
    // none rendered, the result stays a failure, and the link is broken so the next input can be
    // tried.
    if (outputs.empty() || ok == static_cast<int>(outputs.size())) result = partial ? VFW_S_PARTIAL_RENDER : S_OK;
    else if (ok > 0) result = VFW_S_PARTIAL_RENDER;
    release_all(outputs);
    if (SUCCEEDED(result)) break;
    out->Disconnect();
    in->Disconnect();
  }
  release_all(inputs);
  return result;
}

// The pointers are borrowed from the graph's entries. They stay valid through the search because
// it removes only filters it added itself, after this list was taken. A null pin excludes nothing.
std::vector<IBaseFilter*> FilterGraph::OtherFilters(IPin* a, IPin* b) {
  IBaseFilter* fa = a ? filter_of(a) : nullptr;
  IBaseFilter* fb = b ? filter_of(b) : nullptr;
  std::vector<IBaseFilter*> list;
  for (auto& e : m_filters)
    if (e.filter != fa && e.filter != fb) list.push_back(e.filter);
  if (fa) fa->Release();
  if (fb) fb->Release();
  return list;
}

void set_create_failed_hook(void (*hook)(REFCLSID clsid, HRESULT hr)) { g_createFailedHook = hook; }

// Returns a filter with two references, the graph's and one the caller must release. Null means
// the class is already in the chain, couldn't be created or couldn't be added; callers go on to
// the next candidate in each case.
IBaseFilter* FilterGraph::AddCandidate(const Candidate& c, const std::vector<CLSID>& chain) {
  if (std::find(chain.begin(), chain.end(), c.clsid) != chain.end()) return nullptr;
  IBaseFilter* filter = nullptr;
  HRESULT hr = CreateFilter(c.clsid, &filter);
  if (FAILED(hr)) {
    // Loaded once into a local, so the pointer tested is the pointer called even if the hook is
    // replaced meanwhile.
    if (auto hook = g_createFailedHook.load()) hook(c.clsid, hr);
    return nullptr;
  }
  if (FAILED(AddFilter(filter, nullptr))) {
    filter->Release();
    return nullptr;
  }
  return filter;
}

// Tries the direct connection first, then one more filter in between, recursing through
// ConnectThrough. At depth kMaxDepth only the direct try is made, so at most 8 filters end up
// between the pins.
HRESULT FilterGraph::ConnectVia(IPin* out, IPin* in, int depth, std::vector<CLSID>& chain) {
  HRESULT hr = out->Connect(in, nullptr);
  if (SUCCEEDED(hr)) return hr;
  if (depth >= kMaxDepth) return VFW_E_CANNOT_CONNECT;
  // Filters already in the graph (other than the two ends') first.
  for (IBaseFilter* f : OtherFilters(out, in)) {
    CLSID clsid{};
    f->GetClassID(&clsid);
    if (std::find(chain.begin(), chain.end(), clsid) != chain.end()) continue;
    // The class is on the chain only while its own branch is explored. Popping it afterwards lets
    // other branches use the same class.
    chain.push_back(clsid);
    bool done = ConnectThrough(f, out, in, depth, chain);
    chain.pop_back();
    if (done) return S_OK;
  }
  for (const Candidate& c : Candidates(out)) {
    IBaseFilter* filter = AddCandidate(c, chain);
    if (!filter) continue;
    chain.push_back(c.clsid);
    bool done = ConnectThrough(filter, out, in, depth, chain);
    chain.pop_back();
    // A candidate that led nowhere leaves the graph before the next is tried. The release after it
    // drops the creation reference; on success the graph's own reference keeps the filter.
    if (!done) RemoveFilter(filter);
    filter->Release();
    if (done) return S_OK;
  }
  return VFW_E_CANNOT_CONNECT;
}

HRESULT FilterGraph::Render(IPin* out) {
  if (!out) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  FinishStopping();
  if (is_connected(out)) return VFW_E_ALREADY_CONNECTED;
  BeginBuild();
  std::vector<CLSID> chain;
  return EndBuild(RenderPin(out, 0, chain));
}

// Finds a way from this pin to a renderer, one filter per level, with RenderThrough calling back
// for each output. Depths 0 to 7 may each add a filter. The first filter that gives a success
// wins, even a partial one: no later candidate is tried for a fuller result.
HRESULT FilterGraph::RenderPin(IPin* out, int depth, std::vector<CLSID>& chain) {
  if (depth >= kMaxDepth) return VFW_E_CANNOT_RENDER;
  // Filters already in the graph first: a free input pin that connects and
  // whose filter's outputs then render (or that has none).
  for (IBaseFilter* f : OtherFilters(out, nullptr)) {
    // A class appears once in a chain, so copies of one filter never stack.
    CLSID clsid{};
    f->GetClassID(&clsid);
    if (std::find(chain.begin(), chain.end(), clsid) != chain.end()) continue;
    chain.push_back(clsid);
    HRESULT hr = RenderThrough(f, out, depth, chain);
    chain.pop_back();
    if (SUCCEEDED(hr)) return hr;
  }
  // Then registered filters, by merit.
  for (const Candidate& c : Candidates(out)) {
    IBaseFilter* filter = AddCandidate(c, chain);
    if (!filter) continue;
    chain.push_back(c.clsid);
    HRESULT hr = RenderThrough(filter, out, depth, chain);
    chain.pop_back();
    if (FAILED(hr)) RemoveFilter(filter);
    filter->Release();
    if (SUCCEEDED(hr)) return hr;
  }
  return VFW_E_CANNOT_RENDER;
}

HRESULT FilterGraph::AddSourceFilter(LPCWSTR file, LPCWSTR name, IBaseFilter** out) {
  if (!file || !out) return E_POINTER;
  *out = nullptr;
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  BeginBuild();
  return EndBuild(LoadSource(file, name, out));
}

// Creates the source filter for a file, adds it and loads the file. The file is checked through
// its host path, while the filter is given the device path. On success the caller receives the
// creation reference, next to the one the graph holds.
HRESULT FilterGraph::LoadSource(LPCWSTR file, LPCWSTR name, IBaseFilter** out) {
  std::string path;  // device paths lie under the device root
  if (!kit::host_path(file, &path)) return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  if (S_ISDIR(st.st_mode)) return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
  CLSID source = source_filter_for(file);
  IBaseFilter* filter = nullptr;
  HRESULT hr = CreateFilter(source, &filter);
  if (FAILED(hr)) return VFW_E_CANNOT_LOAD_SOURCE_FILTER;
  IFileSourceFilter* load = nullptr;
  hr = filter->QueryInterface(IID_IFileSourceFilter, reinterpret_cast<void**>(&load));
  if (FAILED(hr)) {
    filter->Release();
    return VFW_E_CANNOT_LOAD_SOURCE_FILTER;
  }
  // The filter is in the graph before it loads, so a failed load has to take it out again. Without
  // a name the path serves as the name.
  hr = AddFilter(filter, name ? name : file);
  if (SUCCEEDED(hr)) {
    hr = load->Load(file, nullptr);
    if (FAILED(hr)) RemoveFilter(filter);
  }
  load->Release();
  if (FAILED(hr)) {
    filter->Release();
    return hr;
  }
  *out = filter;
  return S_OK;
}

HRESULT FilterGraph::RenderSourceFilter(IBaseFilter* source) {
  auto outputs = pins_of(source, PINDIR_OUTPUT, true);
  int ok = 0;
  bool partial = false;  // a stream further down left unrendered
  int total = static_cast<int>(outputs.size());
  for (IPin* out : outputs) {
    // Each stream starts with an empty chain, so two streams of one file can use the same class of
    // decoder.
    std::vector<CLSID> chain;
    const HRESULT hr = RenderPin(out, 0, chain);
    if (SUCCEEDED(hr)) ok++;
    // Partial covers streams that rendered incompletely. With two outputs, one S_OK and one
    // partial, ok equals total but the result is still VFW_S_PARTIAL_RENDER.
    partial = partial || (SUCCEEDED(hr) && hr != S_OK);
  }
  release_all(outputs);
  if (total == 0) return S_OK;  // nothing to render (a playlist source)
  if (ok == 0) return VFW_E_CANNOT_RENDER;
  return ok == total && !partial ? S_OK : VFW_S_PARTIAL_RENDER;
}

HRESULT FilterGraph::RenderFile(LPCWSTR file, LPCWSTR) {
  if (!file) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  BeginBuild();
  IBaseFilter* source = nullptr;
  // This opens a second build inside the one begun above, so each return from here on has to pass
  // through EndBuild to keep the two paired.
  HRESULT hr = AddSourceFilter(file, file, &source);
  if (FAILED(hr)) return EndBuild(hr);
  // Cleared after loading and before rendering, so it tells only of this file's streams.
  m_sourceTaken = false;
  hr = RenderSourceFilter(source);
  // No filter took the file at all, as against streams that none renders.
  if (hr == VFW_E_CANNOT_RENDER && !m_sourceTaken) hr = VFW_E_UNSUPPORTED_STREAM;
  if (FAILED(hr)) RemoveFilter(source);  // nothing of a failed render stays
  source->Release();
  return EndBuild(hr);
}

HRESULT FilterGraph::Abort() {
  m_abort = true;
  return S_OK;
}

HRESULT FilterGraph::ShouldOperationContinue() { return m_abort ? S_FALSE : S_OK; }

// ---- Clock and state

HRESULT FilterGraph::SetDefaultSyncSource() {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  IReferenceClock* clock = nullptr;
  // A filter that provides a clock (the audio renderer) wins.
  for (auto& e : m_filters)
    if (SUCCEEDED(e.filter->QueryInterface(IID_IReferenceClock, reinterpret_cast<void**>(&clock)))) break;
  if (!clock) {
    HRESULT hr = CoCreateInstance(CLSID_SystemClock, nullptr, CLSCTX_INPROC_SERVER, IID_IReferenceClock,
                                  reinterpret_cast<void**>(&clock));
    if (FAILED(hr)) return hr;
  }
  if (m_pClock) m_pClock->Release();
  m_pClock = clock;
  for (auto& e : m_filters) e.filter->SetSyncSource(m_pClock);
  m_clockChosen = true;
  return S_OK;
}

// Compares IUnknown pointers, since COM promises a stable identity only for that interface. The
// result is borrowed from the filter list. It is null when the clock belongs to no filter, as with
// the system clock.
IBaseFilter* FilterGraph::ClockOwner() {
  if (!m_pClock) return nullptr;
  IUnknown* clock = nullptr;
  if (FAILED(m_pClock->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&clock)))) return nullptr;
  IBaseFilter* owner = nullptr;
  for (auto& e : m_filters) {
    IUnknown* unknown = nullptr;
    if (FAILED(e.filter->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)))) continue;
    const bool same = unknown == clock;
    unknown->Release();
    if (same) {
      owner = e.filter;
      break;
    }
  }
  clock->Release();
  return owner;
}

std::vector<IBaseFilter*> FilterGraph::OrderedFilters() {
  // Depth from the sources along connections; the deepest (renderers) first.
  std::map<IBaseFilter*, int> depth;
  for (auto& e : m_filters) depth[e.filter] = 0;
  // Pushes depths downstream until a round changes nothing. With the list renderer, decoder,
  // source, round one gives the renderer 1 and the decoder 1, round two raises the renderer to 2,
  // and round three finds nothing to do. The limit on rounds ends the search even if connections
  // form a loop.
  for (size_t round = 0; round < m_filters.size(); round++) {
    bool changed = false;
    for (auto& e : m_filters) {
      auto outputs = pins_of(e.filter, PINDIR_OUTPUT, false);
      for (IPin* out : outputs) {
        IPin* peer = nullptr;
        if (FAILED(out->ConnectedTo(&peer)) || !peer) continue;
        IBaseFilter* down = filter_of(peer);
        peer->Release();
        if (!down) continue;
        // The count test comes first because indexing the map would insert a filter that isn't in
        // the graph.
        if (depth.count(down) && depth[down] < depth[e.filter] + 1) {
          depth[down] = depth[e.filter] + 1;
          changed = true;
        }
        down->Release();
      }
      release_all(outputs);
    }
    if (!changed) break;
  }
  std::vector<IBaseFilter*> order;
  for (auto& e : m_filters) order.push_back(e.filter);
  // Stable, so filters of equal depth keep the order in which they were added.
  std::stable_sort(order.begin(), order.end(), [&](IBaseFilter* a, IBaseFilter* b) { return depth[a] > depth[b]; });
  return order;
}

int FilterGraph::CountRenderers() {
  // A renderer: connected input, no output pins at all.
  int count = 0;
  for (auto& e : m_filters) {
    auto outputs = pins_of(e.filter, PINDIR_OUTPUT, false);
    auto inputs = pins_of(e.filter, PINDIR_INPUT, false);
    bool connectedIn = std::any_of(inputs.begin(), inputs.end(), is_connected);
    // A renderer whose input is not connected is left out, since no stream will reach it.
    if (outputs.empty() && connectedIn) count++;
    release_all(outputs);
    release_all(inputs);
  }
  return count;
}

// Moves the whole graph to a new state under m_lock. Each filter is called even after one fails,
// and the first error is what the caller gets. Success codes such as S_FALSE from a filter are not
// passed on.
HRESULT FilterGraph::ChangeState(FILTER_STATE target) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (target == m_state) return S_OK;
  // The result is not checked: without a clock the graph still changes state, with the clock time
  // taken as 0.
  if (!m_clockChosen) SetDefaultSyncSource();
  if (m_state == State_Stopped && target != State_Stopped) {
    RestartEnd(CountRenderers(), m_seekBase);
    std::lock_guard<std::mutex> elock(m_eventLock);
    m_streamErrors.clear();
  }
  REFERENCE_TIME now = 0;
  if (m_pClock) m_pClock->GetTime(&now);
  HRESULT result = S_OK;
  auto order = OrderedFilters();
  if (target == State_Running) {
    if (m_state == State_Stopped) {
      // Stopped to running goes through paused. The nested call takes the recursive m_lock again
      // and sets m_state to paused itself.
      HRESULT hr = ChangeState(State_Paused);
      if (FAILED(hr)) return hr;
      m_tPausedAt = 0;
    }
    if (m_pClock) m_pClock->GetTime(&now);
    // Stream time continues from where it was paused; a little lead so
    // every filter runs before the first sample is due.
    m_tStart = now - m_tPausedAt + 10 * MILLISECONDS;
    m_runClock = m_pClock;
    {
      // Locked in its own block so m_eventLock is released before Run is called: filters' threads
      // may need it for Notify.
      std::lock_guard<std::mutex> elock(m_eventLock);
      m_end.Started(m_tStart);
    }
    for (IBaseFilter* f : order) {
      HRESULT hr = f->Run(m_tStart);
      if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    }
  } else if (target == State_Paused) {
    // Where playback paused is read after every other filter paused (a
    // paused renderer shows nothing more, so no picture shown before the
    // read is shown again by a seek or rate change that resumes from
    // there) and before the filter that gives the clock pauses (a paused
    // audio clock reads the end of what it was given).
    const bool running = m_state == State_Running;
    IBaseFilter* owner = running ? ClockOwner() : nullptr;
    for (IBaseFilter* f : order) {
      if (f == owner) continue;
      HRESULT hr = f->Pause();
      if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    }
    if (running) {
      if (m_pClock) m_pClock->GetTime(&now);
      // The reverse of the sum made on running: with a start of 600 and the clock at 950, playback
      // paused at 350.
      m_tPausedAt = now - m_tStart;
    }
    if (owner) {
      HRESULT hr = owner->Pause();
      if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    }
  } else {
    // The order is kept in members, not locals, so that a build call made from inside a filter's
    // Stop can carry on from the same place through FinishStopping.
    m_stopping = order;
    m_stopNext = 0;
    m_stopResult = S_OK;
    FinishStopping();
    m_stopping.clear();
    result = m_stopResult;
    m_tPausedAt = 0;
  }
  // A failed Stop is not handled here: the graph still counts as stopped, and the error is only
  // returned.
  if (FAILED(result) && target != State_Stopped) {
    // A filter refused: leave everything stopped.
    for (IBaseFilter* f : order) f->Stop();
    m_state = State_Stopped;
    return result;
  }
  m_state = target;
  return result;
}

void FilterGraph::FinishStopping() {
  while (m_stopNext < m_stopping.size()) {
    // The index moves on before Stop is called, so a nested call starts with the next filter. With
    // renderer, decoder and source, if the decoder's Stop disconnects a pin through the graph, the
    // nested call stops the source, and the outer loop then finds nothing left.
    HRESULT hr = m_stopping[m_stopNext++]->Stop();
    if (FAILED(hr) && SUCCEEDED(m_stopResult)) m_stopResult = hr;
  }
}

HRESULT FilterGraph::Run() { return ChangeState(State_Running); }
HRESULT FilterGraph::Pause() { return ChangeState(State_Paused); }
HRESULT FilterGraph::Stop() { return ChangeState(State_Stopped); }

HRESULT FilterGraph::StopWhenReady() {
  HRESULT hr = Pause();
  if (FAILED(hr)) return hr;
  return Stop();
}

// The timeout is not used: the answer is the state the graph last reached, given as soon as m_lock
// is free.
HRESULT FilterGraph::GetState(LONG, OAFilterState* state) {
  if (!state) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  *state = m_state;
  return S_OK;
}

}  // namespace kit::dshow
