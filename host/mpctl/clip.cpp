/*
 * Plays one media file through a filter graph of its own and answers questions about it. Open()
 * builds the graph, drains the events the build left behind and then starts a thread in Watch()
 * for the later ones. Both pass events to Dispatch(), which posts them to the task queue, where
 * the callback runs as long as the clip lives. Transport and seeking use interfaces fetched in
 * Open() and fail softly without them, while questions about video, codecs and playlists look for
 * a suitable filter each time through Find().
 */
#include "host/mpctl/clip.h"

#include "dshow/base/mediatype.h"

namespace kit::mpctl {

Clip::Clip(TaskQueue* queue, event_fn onEvent) : m_queue(queue), m_onEvent(std::move(onEvent)) {}

// The order matters. Clearing the flag first silences events already queued, and the watcher must
// be joined before m_events is released because it reads from it. Destroy the clip on the thread
// that runs the queue's tasks, so that no callback is under way meanwhile.
Clip::~Clip() {
  *m_alive = false;
  if (m_control) m_control->Stop();
  m_stop = true;
  // Not joinable if Open failed or was never called. Otherwise the wait is short, as Watch() looks
  // at m_stop at least every 50 ms or so.
  if (m_watcher.joinable()) m_watcher.join();
  if (m_events) m_events->Release();
  if (m_seeking) m_seeking->Release();
  if (m_control) m_control->Release();
  if (m_graph) m_graph->Release();  // the graph stops and disconnects its filters
}

// Call it once per clip: the pointers and the thread are set without regard to earlier ones. A
// partial success of RenderFile is passed on to the caller as it is.
HRESULT Clip::Open(const std::wstring& name) {
  HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                reinterpret_cast<void**>(&m_graph));
  if (FAILED(hr)) return hr;
  // A failure is not returned at once, because the reasons for it wait in the graph's event queue
  // and would be lost with the graph.
  hr = m_graph->RenderFile(name.c_str(), nullptr);
  m_graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&m_events));
  // What the build left in the queue: its refusals are read now, as the
  // open's answer; anything else goes the way of later events.
  LONG code = 0;
  LONG_PTR p1 = 0, p2 = 0;
  while (m_events && m_events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
    // For a refusal p1 is a string, copied here before FreeEventParams frees it. Refusals are kept
    // whether or not the build succeeded; other events of a failed build are dropped.
    if (code == EC_REFUSAL && p1) m_buildRefusals.emplace_back(reinterpret_cast<const WCHAR*>(p1));
    else if (SUCCEEDED(hr)) Dispatch(code, p1, p2);
    m_events->FreeEventParams(code, p1, p2);
  }
  // Resetting the pointers puts the clip back in its unopened state, so later calls find no graph
  // and not a released one.
  if (FAILED(hr)) {
    if (m_events) m_events->Release();
    m_events = nullptr;
    m_graph->Release();
    m_graph = nullptr;
    return hr;
  }
  m_graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&m_control));
  m_graph->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&m_seeking));
  // Started last, so the loop above and the watcher never read the event queue at the same time.
  if (m_events) m_watcher = std::thread([this] { Watch(); });
  return hr;
}

// The task captures copies of the flag and the callback and not the clip itself, so it can still
// run, and do nothing, after the clip is gone. Called by the opening thread and by the watcher.
void Clip::Dispatch(LONG code, LONG_PTR p1, LONG_PTR p2) {
  auto alive = m_alive;
  auto fn = m_onEvent;
  m_queue->Post([alive, fn, code, p1, p2] {
    if (*alive) fn(code, p1, p2);
  });
}

void Clip::Watch() {
  while (!m_stop) {
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    if (m_events->GetEvent(&code, &p1, &p2, 50) != S_OK) continue;
    // The parameters are freed before the callback sees them, so it may use p1 and p2 only as
    // plain numbers, never as pointers to strings or objects.
    m_events->FreeEventParams(code, p1, p2);
    Dispatch(code, p1, p2);
  }
}

// One inner list per playlist item, holding its source URLs in order. Items without a readable URL
// are dropped, so a position in the result can differ from the item's index in the playlist.
std::vector<std::vector<std::wstring>> Clip::PlaylistEntries() {
  std::vector<std::vector<std::wstring>> list;
  auto* pl = static_cast<IAMPlayList*>(Find(IID_IAMPlayList));
  if (!pl) return list;
  DWORD count = 0;
  if (SUCCEEDED(pl->GetItemCount(&count))) {
    for (DWORD i = 0; i < count; i++) {
      IAMPlayListItem* item = nullptr;
      if (FAILED(pl->GetItem(i, &item)) || !item) continue;
      std::vector<std::wstring> sources;
      DWORD n = 0;
      item->GetSourceCount(&n);
      for (DWORD s = 0; s < n; s++) {
        BSTR url = nullptr;
        if (SUCCEEDED(item->GetSourceURL(s, &url)) && url) sources.emplace_back(url);
        // Runs after a failed call too, since SysFreeString accepts null.
        SysFreeString(url);
      }
      item->Release();
      if (!sources.empty()) list.push_back(std::move(sources));
    }
  }
  pl->Release();
  return list;
}

bool Clip::HasPlaylist() {
  auto* pl = static_cast<IAMPlayList*>(Find(IID_IAMPlayList));
  if (pl) pl->Release();
  return pl != nullptr;
}

// Returns the first filter's answer in the graph's enumeration order, or null. The caller must
// release it and may cast it only to the interface that iid names, as the pointer has lost its
// type.
void* Clip::Find(REFIID iid) {
  if (!m_graph) return nullptr;
  IEnumFilters* e = nullptr;
  if (FAILED(m_graph->EnumFilters(&e)) || !e) return nullptr;
  void* found = nullptr;
  IBaseFilter* f = nullptr;
  ULONG got = 0;
  while (!found && e->Next(1, &f, &got) == S_OK && got == 1) {
    if (FAILED(f->QueryInterface(iid, &found))) found = nullptr;
    f->Release();
  }
  e->Release();
  return found;
}

HRESULT Clip::Run() { return m_control ? m_control->Run() : E_UNEXPECTED; }
HRESULT Clip::Pause() { return m_control ? m_control->Pause() : E_UNEXPECTED; }
HRESULT Clip::Stop() { return m_control ? m_control->Stop() : E_UNEXPECTED; }
HRESULT Clip::SetRate(double rate) { return m_seeking ? m_seeking->SetRate(rate) : E_UNEXPECTED; }

double Clip::Position() {
  LONGLONG t = 0;
  if (!m_seeking || FAILED(m_seeking->GetCurrentPosition(&t))) return 0;
  // Media time counts 100 ns units, so 25,000,000 becomes 2.5 seconds.
  return static_cast<double>(t) / UNITS;
}

HRESULT Clip::SetPosition(double seconds) {
  if (!m_seeking) return E_UNEXPECTED;
  if (!(seconds >= 0)) return E_INVALIDARG;  // also NaN
  const double duration = Duration();
  // A position past the end is moved to the end. A duration of 0 means unknown, and then no upper
  // limit applies.
  if (duration > 0 && seconds > duration) seconds = duration;
  // Adding a half rounds to the nearest unit, which is right because negative values were refused
  // above: 1.5 seconds gives 15,000,000.
  LONGLONG t = static_cast<LONGLONG>(seconds * UNITS + 0.5);
  return m_seeking->SetPositions(&t, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
}

// An unopened clip, a failed query and a length of zero all give 0; SetPosition and CanSeek rely
// on that.
double Clip::Duration() {
  LONGLONG d = 0;
  if (!m_seeking || FAILED(m_seeking->GetDuration(&d)) || d <= 0) return 0;
  return static_cast<double>(d) / UNITS;
}

bool Clip::CanSeek() {
  DWORD caps = 0;
  if (!m_seeking || FAILED(m_seeking->GetCapabilities(&caps))) return false;
  return (caps & AM_SEEKING_CanSeekAbsolute) != 0 && Duration() > 0;
}

HRESULT Clip::SetVolume(LONG volume) {
  if (!m_graph) return E_UNEXPECTED;
  HRESULT result = S_FALSE;  // no audio in the graph
  IEnumFilters* e = nullptr;
  if (FAILED(m_graph->EnumFilters(&e)) || !e) return E_FAIL;
  IBaseFilter* f = nullptr;
  ULONG got = 0;
  while (e->Next(1, &f, &got) == S_OK && got == 1) {
    IBasicAudio* audio = nullptr;
    if (SUCCEEDED(f->QueryInterface(IID_IBasicAudio, reinterpret_cast<void**>(&audio)))) {
      HRESULT hr = audio->put_Volume(volume);
      // The first audio filter replaces S_FALSE, and after that only failures do. Results of S_OK,
      // E_FAIL, S_OK therefore end as E_FAIL, so one refusal is not hidden by a later success.
      if (result == S_FALSE || FAILED(hr)) result = hr;
      audio->Release();
    }
    f->Release();
  }
  e->Release();
  return result;
}

void Clip::VideoSize(LONG* width, LONG* height) {
  *width = *height = 0;
  auto* video = static_cast<IBasicVideo*>(Find(IID_IBasicVideo));
  if (!video) return;
  // Zeroed again because a failed call may have written one of the two.
  if (FAILED(video->GetVideoSize(width, height))) *width = *height = 0;
  video->Release();
}

namespace {

// A connected pin is judged by its agreed type. An open one has none, so the first type it offers
// decides.
bool carries_video(IPin* pin) {
  AM_MEDIA_TYPE mt{};
  if (SUCCEEDED(pin->ConnectionMediaType(&mt))) {
    const bool video = mt.majortype == MEDIATYPE_Video;
    FreeMediaType(mt);
    return video;
  }
  IEnumMediaTypes* types = nullptr;
  if (FAILED(pin->EnumMediaTypes(&types)) || !types) return false;
  AM_MEDIA_TYPE* first = nullptr;
  ULONG got = 0;
  bool video = false;
  if (types->Next(1, &first, &got) == S_OK && got == 1 && first) {
    video = first->majortype == MEDIATYPE_Video;
    DeleteMediaType(first);
  }
  types->Release();
  return video;
}

}  // namespace

// A renderer here is a filter with a connected input and no output pins at all, connected or not.
// videoLeft needs a filter with an open video output and no connected one, so a splitter that
// plays one of its two video streams does not set it.
Clip::Streams Clip::Survey() {
  Streams s;
  IEnumFilters* e = nullptr;
  if (!m_graph || FAILED(m_graph->EnumFilters(&e)) || !e) return s;
  IBaseFilter* f = nullptr;
  ULONG got = 0;
  while (e->Next(1, &f, &got) == S_OK && got == 1) {
    int inputs = 0, outputs = 0;
    bool videoOpen = false, videoPlays = false;
    IEnumPins* pins = nullptr;
    if (SUCCEEDED(f->EnumPins(&pins)) && pins) {
      IPin* pin = nullptr;
      // got is shared with the outer loop, which works because the outer Next sets it again before
      // it is tested.
      while (pins->Next(1, &pin, &got) == S_OK && got == 1) {
        PIN_DIRECTION dir = PINDIR_INPUT;
        IPin* peer = nullptr;
        const bool connected = SUCCEEDED(pin->ConnectedTo(&peer)) && peer;
        // Only the fact of a connection matters, so the peer's reference is given back at once.
        if (peer) peer->Release();
        if (SUCCEEDED(pin->QueryDirection(&dir)) && dir == PINDIR_OUTPUT) {
          outputs++;
          if (carries_video(pin)) (connected ? videoPlays : videoOpen) = true;
        } else if (connected) {
          inputs++;
        }
        pin->Release();
      }
      pins->Release();
    }
    if (inputs > 0 && outputs == 0) s.renderers++;
    if (videoOpen && !videoPlays) s.videoLeft = true;
    f->Release();
  }
  e->Release();
  return s;
}

LONG Clip::CodecCount() {
  auto* props = static_cast<IAMNetShowExProps*>(Find(IID_IAMNetShowExProps));
  if (!props) return 0;
  LONG count = 0;
  if (FAILED(props->get_CodecCount(&count))) count = 0;
  props->Release();
  return count;
}

// No filter with codec properties gives the same error as a bad index, and *text is then not
// written. Indexes start at 1, as in NetShowProps.
HRESULT Clip::CodecDescription(LONG index, BSTR* text) {
  auto* props = static_cast<IAMNetShowExProps*>(Find(IID_IAMNetShowExProps));
  if (!props) return E_INVALIDARG;
  HRESULT hr = props->GetCodecDescription(index, text);
  props->Release();
  return hr;
}

// Asks for the size with a null buffer first, then fetches a header followed by the pixels. The
// outputs are written only when true is returned.
bool Clip::Picture(std::vector<uint32_t>* pixels, LONG* width, LONG* height) {
  auto* video = static_cast<IBasicVideo*>(Find(IID_IBasicVideo));
  if (!video) return false;
  LONG size = 0;
  bool ok = false;
  if (SUCCEEDED(video->GetCurrentImage(&size, nullptr)) && size > static_cast<LONG>(sizeof(BITMAPINFOHEADER))) {
    // Whole LONGs keep the header aligned, and the count is rounded up: 41 bytes take 11.
    std::vector<LONG> buffer(static_cast<size_t>(size + 3) / 4);
    if (SUCCEEDED(video->GetCurrentImage(&size, buffer.data()))) {
      BITMAPINFOHEADER bih{};
      std::memcpy(&bih, buffer.data(), sizeof bih);
      const size_t count = static_cast<size_t>(bih.biWidth) * static_cast<size_t>(bih.biHeight);
      // Checks that the image holds four bytes per pixel before copying: 320 x 240 needs 40 +
      // 307,200 bytes. A positive height in a DIB means that the bottom row comes first, and the
      // pixels are handed on in that order.
      if (bih.biWidth > 0 && bih.biHeight > 0 && sizeof bih + count * 4 <= static_cast<size_t>(size)) {
        pixels->resize(count);
        std::memcpy(pixels->data(), reinterpret_cast<BYTE*>(buffer.data()) + sizeof bih, count * 4);
        *width = bih.biWidth;
        *height = bih.biHeight;
        ok = true;
      }
    }
  }
  video->Release();
  return ok;
}

}  // namespace kit::mpctl
