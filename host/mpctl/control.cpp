#include "host/mpctl/control.h"

#include <cmath>
#include <cwchar>
#include <cwctype>

#include "platform/gui/gui.h"
#include "host/mpctl/draw.h"

namespace kit::mpctl {

namespace {

BSTR copy(const std::wstring& text) { return SysAllocString(text.c_str()); }

// The error text for an HRESULT that ended an open or the playback.
std::wstring error_text(HRESULT hr) {
  switch (hr) {
    case HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND):
    case HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND): return L"The file was not found.";
    case HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED): return L"The file cannot be read.";
    case VFW_E_CANNOT_RENDER:
    case VFW_E_CANNOT_CONNECT:
    case VFW_E_UNKNOWN_FILE_TYPE:
    case VFW_E_INVALID_FILE_FORMAT:
    case VFW_E_UNSUPPORTED_STREAM:
    case VFW_E_CANNOT_LOAD_SOURCE_FILTER: return L"The file's format is not supported.";
    default: return L"The clip could not be played.";
  }
}

// A file URL names a local file: file://\My Documents\a.ts is \My Documents\a.ts.
std::wstring local_name(const std::wstring& name) {
  if (name.size() > 7 && towlower(name[0]) == L'f' && towlower(name[1]) == L'i' && towlower(name[2]) == L'l' &&
      towlower(name[3]) == L'e' && name.compare(4, 3, L"://") == 0)
    return name.substr(7);
  return name;
}

// A filter's refusal as a sentence for the box: capital first, full stop last.
std::wstring sentence(std::wstring text) {
  while (!text.empty() && iswspace(text.back())) text.pop_back();
  if (text.empty()) return text;
  text[0] = towupper(text[0]);
  if (text.back() != L'.' && text.back() != L'!' && text.back() != L'?') text += L'.';
  return text;
}

std::wstring clock_text(double seconds) {
  if (!(seconds > 0)) seconds = 0;
  // To the nearest second: a clip of 29.976 s (an MPEG sound's last frame
  // ends there) is "0:30", and so is its end.
  long s = static_cast<long>(seconds + 0.5);
  wchar_t text[32];
  if (s >= 3600) swprintf(text, 32, L"%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  else swprintf(text, 32, L"%ld:%02ld", s / 60, s % 60);
  return text;
}

}  // namespace

// ---- Graph access

HRESULT GraphAccess::QueryInterface(REFIID riid, void** ppv) {
  return m_control->GetOwner()->QueryInterface(riid, ppv);
}
ULONG GraphAccess::AddRef() { return m_control->GetOwner()->AddRef(); }
ULONG GraphAccess::Release() { return m_control->GetOwner()->Release(); }

HRESULT GraphAccess::GetFilterGraph(IGraphBuilder** graph) {
  if (!graph) return E_POINTER;
  *graph = nullptr;
  if (!m_control->m_clip || !m_control->m_clip->Graph()) return E_FAIL;
  *graph = m_control->m_clip->Graph();
  (*graph)->AddRef();
  return S_OK;
}

// ---- Object

namespace {
const WCHAR kWindowClass[] = L"KitMediaPlayerControlEvents";
const WCHAR kFullScreenClass[] = L"KitMediaPlayerFullScreen";
constexpr UINT kRunTasks = WM_APP + 0x3F0;
constexpr UINT_PTR kRepaintTimer = 1;
constexpr UINT kRepaintMs = 250;
// After a seek while not playing, the new picture comes when the graph has
// decoded it: the repaint goes on this long.
constexpr DWORD kSettleMs = 2000;
// A rate the clip did not take is said on the status line this long.
constexpr DWORD kNoteMs = 4000;
}  // namespace

Control::Control(LPUNKNOWN outer, HRESULT* phr) : CUnknown(L"Media Player Control", outer) {
  // Registered by the first control (a second registration simply fails).
  WNDCLASSW cls{};
  cls.lpfnWndProc = WindowProc;
  cls.lpszClassName = kWindowClass;
  RegisterClassW(&cls);
  WNDCLASSW full{};
  full.lpfnWndProc = FullScreenProc;
  full.lpszClassName = kFullScreenClass;
  RegisterClassW(&full);
  // Hidden and never shown: it only receives the control's wake-up posts.
  m_window = CreateWindowExW(0, kWindowClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  if (!m_window) {
    if (phr) *phr = E_FAIL;
    return;
  }
  SetWindowLongPtrW(m_window, GWL_USERDATA, reinterpret_cast<LONG_PTR>(this));
  m_tasks.SetWake([this] { Wake(); });
}

Control::~Control() {
  // A playing graph stops before anything else goes.
  m_clip.reset();
  m_tasks.Close();
  if (m_fullScreen) DestroyWindow(m_fullScreen);
  // Wake-ups still queued for the window are dropped with it.
  if (m_window) DestroyWindow(m_window);
  if (m_site) m_site->Release();
}

void Control::Wake() {
  // One wake-up in the queue at a time; the task queue keeps the order.
  if (!m_wakePosted.exchange(true) && !PostMessageW(m_window, kRunTasks, 0, 0)) m_wakePosted = false;
}

LRESULT Control::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* control = reinterpret_cast<Control*>(GetWindowLongPtrW(window, GWL_USERDATA));
  if (message == WM_TIMER && wParam == kRepaintTimer && control) {
    control->Invalidate();
    if (control->m_playState != MP_PLAY_PLAYING && static_cast<LONG>(GetTickCount() - control->m_settleUntil) >= 0)
      KillTimer(window, kRepaintTimer);
    return 0;
  }
  if (message != kRunTasks) return DefWindowProcW(window, message, wParam, lParam);
  if (control) {
    control->m_wakePosted = false;  // before running: a task's post wakes again
    control->m_tasks.Run();
  }
  return 0;
}

CUnknown* Control::CreateInstance(LPUNKNOWN outer, HRESULT* phr) { return new Control(outer, phr); }

HRESULT Control::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (riid == IID_MediaPlayerMain || riid == IID_IDispatch)
    return GetInterface(static_cast<IMediaPlayerMain*>(this), ppv);
  if (riid == IID_IOleObject) return GetInterface(static_cast<IOleObject*>(this), ppv);
  if (riid == IID_IOleInPlaceObjectWindowless || riid == IID_IOleInPlaceObject || riid == IID_IOleWindow)
    return GetInterface(static_cast<IOleInPlaceObjectWindowless*>(this), ppv);
  if (riid == IID_IOleInPlaceActiveObject) return GetInterface(static_cast<IOleInPlaceActiveObject*>(this), ppv);
  if (riid == IID_IViewObjectEx || riid == IID_IViewObject2 || riid == IID_IViewObject)
    return GetInterface(static_cast<IViewObjectEx*>(this), ppv);
  if (riid == IID_IOleControl) return GetInterface(static_cast<IOleControl*>(this), ppv);
  if (riid == IID_IConnectionPointContainer) return GetInterface(static_cast<IConnectionPointContainer*>(this), ppv);
  if (riid == IID_ControlGraphAccess) return GetInterface(static_cast<IControlGraphAccess*>(&m_graphAccess), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// ---- IDispatch

HRESULT Control::GetTypeInfoCount(UINT* count) {
  if (!count) return E_POINTER;
  *count = 0;
  return S_OK;
}

HRESULT Control::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
  if (info) *info = nullptr;
  return TYPE_E_CANTLOADLIBRARY;
}

HRESULT Control::GetIDsOfNames(REFIID, LPOLESTR*, UINT count, LCID, DISPID* ids) {
  if (!ids && count) return E_POINTER;
  for (UINT i = 0; i < count; i++) ids[i] = DISPID_UNKNOWN;
  return count ? DISP_E_UNKNOWNNAME : S_OK;
}

HRESULT Control::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) {
  return DISP_E_MEMBERNOTFOUND;
}

// ---- Helpers

HRESULT Control::Zero(LONG* out) {
  if (!out) return E_POINTER;
  *out = 0;
  return S_OK;
}

HRESULT Control::GetFlag(bool flag, VARIANT_BOOL* out) {
  if (!out) return E_POINTER;
  *out = flag ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT Control::PutFlag(bool& flag, VARIANT_BOOL value) {
  flag = value != VARIANT_FALSE;
  return S_OK;
}

void Control::Raise(DISPID id, std::vector<EventArg> args) {
  if (m_frozen > 0) return;
  m_tasks.Post([this, id, args = std::move(args)] { m_point.Fire(id, args); });
}

void Control::SetOpenState(LONG state) {
  if (state == m_openState) return;
  LONG old = m_openState;
  m_openState = state;
  Raise(DISPID_MP_OPENSTATECHANGE, {EventArg::L(old), EventArg::L(state)});
}

void Control::SetPlayState(LONG state) {
  if (state == m_playState) return;
  LONG old = m_playState;
  m_playState = state;
  // While playing, the container repaints the picture and status line.
  if (state == MP_PLAY_PLAYING) SetTimer(m_window, kRepaintTimer, kRepaintMs, nullptr);
  else KillTimer(m_window, kRepaintTimer);
  Invalidate();
  Raise(DISPID_MP_PLAYSTATECHANGE, {EventArg::L(old), EventArg::L(state)});
}

std::wstring Control::TakeReason(LONG_PTR filter) {
  std::wstring reason;
  for (auto r = m_pending.begin(); r != m_pending.end();) {
    if (filter && r->filter != filter) {
      ++r;
      continue;
    }
    reason = r->text;
    r = m_pending.erase(r);
  }
  return reason.empty() ? reason : sentence(reason);
}

std::wstring Control::BuildReason() const {
  return m_buildRefusals.empty() ? std::wstring() : sentence(m_buildRefusals.back());
}

void Control::Fail(HRESULT hr, const std::wstring& name, const std::wstring& reason) {
  m_errorCode = hr;
  // The description names the clip, so a person knows which file failed,
  // and why, when a filter said.
  m_errorText = name.empty() ? error_text(hr) : name + L": " + error_text(hr);
  if (!reason.empty()) m_errorText += L" " + reason;
  NKDbgPrintfW(L"Media player control: %ls (0x%08X)\n", m_errorText.c_str(), static_cast<unsigned>(hr));
  if (!m_sendErrors || m_frozen > 0) return;
  // The event is posted and has no arguments: while it is handled, the
  // description and code read are this failure's, taken now, not what a
  // later open (the next entry of a playlist) left in their place.
  m_tasks.Post([this, shown = Error{m_errorText, m_errorCode}] {
    const Error* outer = m_raisedError;
    m_raisedError = &shown;
    m_point.Fire(DISPID_MP_ERROR, {});
    m_raisedError = outer;
  });
}

void Control::Warn(LONG code, HRESULT hr, const std::wstring& text, const std::wstring& reason) {
  if (!m_sendWarnings) return;
  // One failure, one box: a reason already given is not given again.
  const std::wstring& key = reason.empty() ? text : reason;
  for (const std::wstring& given : m_warned)
    if (given == key) return;
  m_warned.push_back(key);
  // As an error's description: the clip named, and the code (the container
  // shows the text as it is).
  wchar_t hex[16] = L"";
  if (hr != S_OK) swprintf(hex, 16, L" (0x%08X)", static_cast<unsigned>(hr));
  std::wstring shown = m_name.empty() ? text : m_name + L": " + text;
  Raise(DISPID_MP_WARNING, {EventArg::L(code), EventArg::L(static_cast<LONG>(hr)), EventArg::T(shown + hex)});
}

void Control::SurveyStreams() {
  m_failedStreams.clear();
  m_warned.clear();
  const Clip::Streams streams = m_clip->Survey();
  m_renderers = streams.renderers;
  m_videoLeft = streams.videoLeft;
}

void Control::WarnVideoLeft() {
  if (!m_videoLeft) return;
  m_videoLeft = false;
  // The sound plays over no picture: the person is told once, in words.
  std::wstring reason = BuildReason();
  if (reason.rfind(L"The video ", 0) != 0)
    reason = reason.empty() ? L"The video is not shown: no decoder takes it." : L"The video is not shown. " + reason;
  Warn(EC_STREAM_ERROR_STILLPLAYING, VFW_E_UNSUPPORTED_VIDEO, reason, reason);
}

void Control::CloseClip(bool keepPlaylist) {
  m_clip.reset();
  m_stoppedBy = S_OK;
  // Full screen ends with its clip; the next clip opens in the window.
  if (m_displaySize == MP_SIZE_FULLSCREEN) {
    m_displaySize = m_windowedSize;
    Raise(DISPID_MP_DISPLAYMODECHANGE);
  }
  UpdateFullScreen();
  if (!keepPlaylist) {
    m_entries.clear();
    m_entry = 0;
  }
}

HRESULT Control::OpenName(const std::wstring& name) {
  auto clip = std::make_unique<Clip>(&m_tasks, [this](LONG c, LONG_PTR a, LONG_PTR b) { OnGraphEvent(c, a, b); });
  HRESULT hr = clip->Open(local_name(name));
  for (const std::wstring& r : clip->BuildRefusals()) m_buildRefusals.push_back(r);
  if (FAILED(hr)) return hr;
  if (!clip->HasPlaylist()) {
    m_clip = std::move(clip);
    return hr;
  }
  m_entries = clip->PlaylistEntries();
  clip.reset();
  if (m_entries.empty()) return VFW_E_INVALID_FILE_FORMAT;  // a playlist of nothing
  hr = E_FAIL;
  // The first entry that opens.
  for (size_t i = 0; i < m_entries.size() && FAILED(hr); i++) hr = OpenEntry(i);
  return hr;
}

HRESULT Control::OpenEntry(size_t index) {
  if (index >= m_entries.size()) return E_INVALIDARG;
  HRESULT hr = E_FAIL;
  for (const std::wstring& source : m_entries[index]) {
    auto clip = std::make_unique<Clip>(&m_tasks, [this](LONG c, LONG_PTR a, LONG_PTR b) { OnGraphEvent(c, a, b); });
    hr = clip->Open(local_name(source));
    for (const std::wstring& r : clip->BuildRefusals()) m_buildRefusals.push_back(r);
    if (SUCCEEDED(hr) && clip->HasPlaylist()) hr = VFW_E_INVALID_FILE_FORMAT;  // no playlist inside a playlist
    if (FAILED(hr)) continue;
    m_clip = std::move(clip);
    m_entry = index;
    m_entryName = source;
    return hr;
  }
  return hr;
}

HRESULT Control::ApplyVolume() {
  if (!m_clip) return S_OK;
  HRESULT hr = m_clip->SetVolume(m_mute ? -10000 : m_volume);
  return FAILED(hr) ? hr : S_OK;
}

void Control::ApplyDisplaySize() {
  if (!m_autoSize || !m_site || !m_clip || m_displaySize == MP_SIZE_FULLSCREEN) return;
  LONG w = 0, h = 0;
  m_clip->VideoSize(&w, &h);
  // The status line, when shown, goes under the picture; a clip without a
  // picture is its status line alone, at the width the control has.
  LONG line = 0;
  if (m_show[5]) {
    HDC dc = GetDC(nullptr);
    line = dc ? status_height(dc) : 0;
    if (dc) ReleaseDC(nullptr, dc);
  }
  if (w > 0 && h > 0) {
    if (m_displaySize == MP_SIZE_HALF) w /= 2, h /= 2;
    if (m_displaySize == MP_SIZE_DOUBLE) w *= 2, h *= 2;
  } else if (line > 0) {
    w = m_rect.right - m_rect.left;
    h = 0;
  } else {
    return;
  }
  h += line;
  IOleInPlaceSite* site = nullptr;
  if (FAILED(m_site->QueryInterface(IID_IOleInPlaceSite, reinterpret_cast<void**>(&site))) || !site) return;
  RECT r{m_rect.left, m_rect.top, m_rect.left + w, m_rect.top + h};
  site->OnPosRectChange(&r);
  site->Release();
}

// ---- Opening and closing

HRESULT Control::put_FileName(BSTR name) {
  if (m_clip || m_openState != MP_OPEN_CLOSED) {
    CloseClip(false);
    SetPlayState(MP_PLAY_CLOSED);
    SetOpenState(MP_OPEN_CLOSED);
  }
  m_name = name ? name : L"";
  m_played = 0;
  if (m_name.empty()) return S_OK;
  SetOpenState(MP_OPEN_OPENING);
  m_buildRefusals.clear();
  m_pending.clear();
  HRESULT hr = OpenName(m_name);
  if (FAILED(hr)) {
    CloseClip(false);
    SetOpenState(MP_OPEN_CLOSED);
    Fail(hr, m_name, BuildReason());
    return hr;
  }
  m_errorCode = 0;
  m_errorText.clear();
  SurveyStreams();
  SetOpenState(MP_OPEN_OPEN);
  SetPlayState(MP_PLAY_STOPPED);
  ApplyVolume();
  ApplyDisplaySize();
  if (m_autoStart) Play();
  WarnVideoLeft();
  return S_OK;
}

HRESULT Control::get_FileName(BSTR* name) {
  if (!name) return E_POINTER;
  *name = copy(m_name);
  return *name ? S_OK : E_OUTOFMEMORY;
}

HRESULT Control::Cancel() {
  // Opening completes inside put_FileName, so no open is ever pending here.
  return m_openState == MP_OPEN_OPENING ? E_UNEXPECTED : S_FALSE;
}

HRESULT Control::GoToEntry(size_t first, int step) {
  const bool playing = m_playState == MP_PLAY_PLAYING;
  CloseClip(true);
  m_buildRefusals.clear();
  m_pending.clear();
  HRESULT hr = E_FAIL;
  for (size_t i = first; i < m_entries.size() && FAILED(hr); i += static_cast<size_t>(step)) hr = OpenEntry(i);
  if (FAILED(hr)) {
    m_entries.clear();
    SetPlayState(MP_PLAY_CLOSED);
    SetOpenState(MP_OPEN_CLOSED);
    Fail(hr, m_name, BuildReason());
    return hr;
  }
  Raise(DISPID_MP_NEWSTREAM);
  SurveyStreams();
  ApplyVolume();
  if (!playing) {
    SetPlayState(MP_PLAY_STOPPED);
    WarnVideoLeft();
    return S_OK;
  }
  // Playing goes on into the new entry.
  m_clip->SetRate(m_rate);
  hr = m_clip->Run();
  if (FAILED(hr)) SetPlayState(MP_PLAY_STOPPED);
  WarnVideoLeft();
  return hr;
}

HRESULT Control::Next() {
  if (m_entries.size() < 2 || m_entry + 1 >= m_entries.size()) return S_FALSE;
  return GoToEntry(m_entry + 1, 1);
}

// Stepping below entry 0 wraps the index past the end, which ends the search.
HRESULT Control::Previous() {
  if (m_entries.size() < 2 || m_entry == 0) return S_FALSE;
  return GoToEntry(m_entry - 1, -1);
}

HRESULT Control::get_HasMultipleItems(VARIANT_BOOL* several) { return GetFlag(m_entries.size() > 1, several); }

// ---- Playing

HRESULT Control::Play() {
  if (!m_clip) return VFW_E_WRONG_STATE;
  // A graph an error stopped would only end at once, playing nothing: the
  // caller is given that error (the description still says why).
  if (FAILED(m_stoppedBy)) return m_stoppedBy;
  m_clip->SetRate(m_rate);
  HRESULT hr = m_clip->Run();
  if (SUCCEEDED(hr)) SetPlayState(MP_PLAY_PLAYING);
  return hr;
}

HRESULT Control::Pause() {
  if (!m_clip) return VFW_E_WRONG_STATE;
  HRESULT hr = m_clip->Pause();
  if (SUCCEEDED(hr)) SetPlayState(MP_PLAY_PAUSED);
  return hr;
}

HRESULT Control::Stop() {
  if (!m_clip) return VFW_E_WRONG_STATE;
  HRESULT hr = m_clip->Stop();
  if (SUCCEEDED(hr)) {
    m_played = 0;
    SetPlayState(MP_PLAY_STOPPED);
  }
  return hr;
}

void Control::OnGraphEvent(LONG code, LONG_PTR param1, LONG_PTR param2) {
  switch (code) {
    case EC_REFUSAL:
      // Just before the error event it explains, from the same filter (the
      // graph keeps the text while the clip is open). A filter that refuses
      // sample after sample says it once.
      if (param1 && (m_pending.empty() || m_pending.back().text != reinterpret_cast<const WCHAR*>(param1)))
        m_pending.push_back({reinterpret_cast<const WCHAR*>(param1), param2});
      break;
    case EC_REFUSAL_STILLPLAYING: {
      // Refused with no error after it: what was refused ends there while
      // the rest plays on, and the sentence says it all (it explains no
      // later error).
      if (!param1) break;
      const std::wstring reason = sentence(reinterpret_cast<const WCHAR*>(param1));
      Warn(code, S_OK, reason, reason);
      break;
    }
    case EC_COMPLETE:
      if (m_playState == MP_PLAY_PLAYING) EndOfStream();
      break;
    case EC_ERRORABORT:
    case EC_STREAM_ERROR_STOPPED: {
      const bool playing = m_playState == MP_PLAY_PLAYING;
      const std::wstring reason = TakeReason(0);
      if (m_clip) m_clip->Stop();
      m_stoppedBy = FAILED(static_cast<HRESULT>(param1)) ? static_cast<HRESULT>(param1) : E_FAIL;
      if (playing && m_entry + 1 < m_entries.size()) {
        // An entry of the clip's own list: said with its name, and the list
        // plays on from the next entry.
        Fail(static_cast<HRESULT>(param1), m_entryName, reason);
        Next();
        break;
      }
      SetPlayState(MP_PLAY_STOPPED);
      Fail(static_cast<HRESULT>(param1), m_name, reason);
      // The clip has ended, with this result: a container's playlist goes
      // on to its next entry.
      if (playing) Raise(DISPID_MP_ENDOFSTREAM, {EventArg::L(static_cast<LONG>(m_stoppedBy))});
      break;
    }
    case EC_STREAM_ERROR_STILLPLAYING:
      // A decoder's stream that played nothing: when no stream of the clip
      // played, the graph ends it with EC_ERRORABORT, whose error box says
      // it all; a warning too would be a second box for one failure.
      if (param2) {
        bool known = false;
        for (LONG_PTR f : m_failedStreams) known = known || f == param2;
        if (!known) m_failedStreams.push_back(param2);
        if (static_cast<int>(m_failedStreams.size()) >= m_renderers) break;
      }
      [[fallthrough]];
    case EC_VDECODER_ERROR:
      // The only stream of the clip not decoded ends it: its error box
      // will say so.
      if (code == EC_VDECODER_ERROR && m_renderers <= 1) break;
      [[fallthrough]];
    case EC_ERROR_STILLPLAYING: {
      // The clip plays on: the box says what of it does not.
      std::wstring text = code == EC_VDECODER_ERROR              ? L"The video could not be decoded."
                          : code == EC_STREAM_ERROR_STILLPLAYING ? L"A stream of the clip is not played."
                                                                 : error_text(static_cast<HRESULT>(param1));
      // A stream that played nothing is explained by its own filter's words.
      const std::wstring reason = TakeReason(code == EC_STREAM_ERROR_STILLPLAYING ? param2 : 0);
      // A stream's own refusal names the stream: it says it all.
      if (!reason.empty()) text = code == EC_STREAM_ERROR_STILLPLAYING ? reason : text + L" " + reason;
      Warn(code, static_cast<HRESULT>(param1), text, reason);
      break;
    }
    default: break;
  }
}

void Control::EndOfStream() {
  // The next entry of a playlist follows at once (or, when none opens, the
  // list closes with an error).
  if (m_entry + 1 < m_entries.size()) {
    Next();
    return;
  }
  m_played++;
  const bool again = m_playCount == 0 || m_played < m_playCount;
  if (again) {
    Raise(DISPID_MP_ENDOFSTREAM, {EventArg::L(0)});
    if (m_entries.size() > 1) {
      GoToEntry(0, 1);  // the list again from its first entry
    } else if (m_clip) {
      m_clip->SetPosition(0);  // the graph keeps running from the start
    }
    return;
  }
  m_played = 0;
  if (m_clip) {
    m_clip->Stop();
    if (m_autoRewind) m_clip->SetPosition(0);
  }
  SetPlayState(MP_PLAY_STOPPED);
  if (m_autoRewind && m_entries.size() > 1) GoToEntry(0, 1);  // a list rewinds to its first entry
  Raise(DISPID_MP_ENDOFSTREAM, {EventArg::L(0)});
}

// ---- Position and clip facts

HRESULT Control::get_CurrentPosition(double* seconds) {
  if (!seconds) return E_POINTER;
  *seconds = m_clip ? m_clip->Position() : 0;
  return S_OK;
}

HRESULT Control::put_CurrentPosition(double seconds) {
  if (!m_clip) return VFW_E_WRONG_STATE;
  if (!m_clip->CanSeek()) return E_FAIL;
  const double old = m_clip->Position();
  HRESULT hr = m_clip->SetPosition(seconds);
  if (FAILED(hr)) return hr;
  Raise(DISPID_MP_POSITIONCHANGE, {EventArg::D(old), EventArg::D(m_clip->Position())});
  Invalidate();
  if (m_playState != MP_PLAY_PLAYING) {
    // Paused or stopped: the picture at the new position shows once decoded.
    m_settleUntil = GetTickCount() + kSettleMs;
    SetTimer(m_window, kRepaintTimer, kRepaintMs, nullptr);
  }
  return hr;
}

HRESULT Control::get_Duration(double* seconds) {
  if (!seconds) return E_POINTER;
  *seconds = m_clip ? m_clip->Duration() : 0;
  return S_OK;
}

HRESULT Control::get_IsDurationValid(VARIANT_BOOL* valid) { return GetFlag(m_clip && m_clip->Duration() > 0, valid); }
HRESULT Control::get_CanSeek(VARIANT_BOOL* can) { return GetFlag(m_clip && m_clip->CanSeek(), can); }
// Fast play is the graph's rate, which seeks where it can.
HRESULT Control::get_CanScan(VARIANT_BOOL* can) { return GetFlag(m_clip && m_clip->CanSeek(), can); }

HRESULT Control::get_ImageSourceWidth(LONG* width) {
  if (!width) return E_POINTER;
  LONG h = 0;
  *width = 0;
  if (m_clip) m_clip->VideoSize(width, &h);
  return S_OK;
}

HRESULT Control::get_ImageSourceHeight(LONG* height) {
  if (!height) return E_POINTER;
  LONG w = 0;
  *height = 0;
  if (m_clip) m_clip->VideoSize(&w, height);
  return S_OK;
}

HRESULT Control::get_ErrorCorrection(BSTR* text) {
  if (!text) return E_POINTER;
  *text = copy(L"");  // local files carry none
  return *text ? S_OK : E_OUTOFMEMORY;
}

HRESULT Control::get_Rate(double* rate) {
  if (!rate) return E_POINTER;
  *rate = m_rate;
  return S_OK;
}

HRESULT Control::put_Rate(double rate) {
  if (!std::isfinite(rate) || rate == 0) return E_INVALIDARG;
  if (m_clip) {
    HRESULT hr = m_clip->SetRate(rate);
    if (FAILED(hr)) {
      // Playing goes on at the rate it had; the status line says why for a
      // while (repainted until then, even when not playing).
      wchar_t note[64];
      if (rate < 0) swprintf(note, 64, L"This clip does not play backwards");
      else swprintf(note, 64, L"This clip does not play at x%g", rate);
      m_note = note;
      m_noteUntil = GetTickCount() + kNoteMs;
      if (static_cast<LONG>(m_noteUntil - m_settleUntil) > 0) m_settleUntil = m_noteUntil;
      SetTimer(m_window, kRepaintTimer, kRepaintMs, nullptr);
      Invalidate();
      return hr;
    }
  }
  m_rate = rate;
  m_note.clear();
  return S_OK;
}

HRESULT Control::get_PlayCount(LONG* count) {
  if (!count) return E_POINTER;
  *count = m_playCount;
  return S_OK;
}

HRESULT Control::put_PlayCount(LONG count) {
  if (count < 0) return E_INVALIDARG;
  m_playCount = count;
  return S_OK;
}

HRESULT Control::get_CodecCount(LONG* count) {
  if (!count) return E_POINTER;
  *count = m_clip ? m_clip->CodecCount() : 0;
  return S_OK;
}

HRESULT Control::GetCodecDescription(LONG index, BSTR* text) {
  if (!text) return E_POINTER;
  *text = nullptr;
  if (!m_clip) return E_INVALIDARG;
  return m_clip->CodecDescription(index, text);
}

HRESULT Control::GetMediaInfoString(LONG type, BSTR* text) {
  if (!text) return E_POINTER;
  *text = nullptr;
  if (type < MP_INFO_SHOW_TITLE || type > MP_INFO_CLIP_DESCRIPTION) return E_INVALIDARG;
  // Local files carry no show or clip descriptions here.
  *text = copy(L"");
  return *text ? S_OK : E_OUTOFMEMORY;
}

HRESULT Control::get_OpenState(LONG* state) {
  if (!state) return E_POINTER;
  *state = m_openState;
  return S_OK;
}

HRESULT Control::get_PlayState(LONG* state) {
  if (!state) return E_POINTER;
  *state = m_playState;
  return S_OK;
}

HRESULT Control::get_DisplaySize(LONG* size) {
  if (!size) return E_POINTER;
  *size = m_displaySize;
  return S_OK;
}

HRESULT Control::put_DisplaySize(LONG size) {
  if (size < MP_SIZE_NORMAL || size > MP_SIZE_FULLSCREEN) return E_INVALIDARG;
  if (size == m_displaySize) return S_OK;
  if (size == MP_SIZE_FULLSCREEN) m_windowedSize = m_displaySize;
  m_displaySize = size;
  Raise(DISPID_MP_DISPLAYMODECHANGE);
  ApplyDisplaySize();
  UpdateFullScreen();
  return S_OK;
}

void Control::UpdateFullScreen() {
  const bool want = m_displaySize == MP_SIZE_FULLSCREEN && m_clip && m_inPlace;
  if (want == (m_fullScreen != nullptr)) return;
  if (!want) {
    HWND window = m_fullScreen;
    m_fullScreen = nullptr;
    DestroyWindow(window);
    kit::gui::show_full_screen(false);
    // The keys go back to the container's window.
    if (HWND host = HostWindow()) SetFocus(host);
    return;
  }
  m_fullScreen =
      CreateWindowExW(WS_EX_TOPMOST, kFullScreenClass, L"", WS_POPUP | WS_VISIBLE, 0, 0, GetSystemMetrics(SM_CXSCREEN),
                      GetSystemMetrics(SM_CYSCREEN), nullptr, nullptr, nullptr, nullptr);
  if (!m_fullScreen) return;
  SetWindowLongPtrW(m_fullScreen, GWL_USERDATA, reinterpret_cast<LONG_PTR>(this));
  SetFocus(m_fullScreen);
  kit::gui::show_full_screen(true);  // on a desktop, the screen over the whole display
}

HWND Control::HostWindow() {
  IOleInPlaceSite* site = nullptr;
  HWND host = nullptr;
  if (m_site && SUCCEEDED(m_site->QueryInterface(IID_IOleInPlaceSite, reinterpret_cast<void**>(&site))) && site) {
    site->GetWindow(&host);
    site->Release();
  }
  return host;
}

void Control::LeaveFullScreen() {
  if (m_displaySize == MP_SIZE_FULLSCREEN) put_DisplaySize(m_windowedSize);
}

LRESULT Control::FullScreenProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* control = reinterpret_cast<Control*>(GetWindowLongPtrW(window, GWL_USERDATA));
  switch (message) {
    case WM_ERASEBKGND: return 1;  // the paint covers it all
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(window, &ps);
      RECT all{};
      GetClientRect(window, &all);
      Picture picture;
      if (control && control->m_clip) control->m_clip->Picture(&picture.pixels, &picture.width, &picture.height);
      paint(dc, all, picture, L"", false);
      EndPaint(window, &ps);
      return 0;
    }
    // A click or Escape ends full screen, as Alt+Enter does.
    case WM_LBUTTONUP:
      if (control) control->LeaveFullScreen();
      return 0;
    // Closing it (Alt+F4) closes the container, as in a window: full screen
    // ends first so the container's window is back at its own size.
    case WM_CLOSE:
      if (control) {
        HWND host = control->HostWindow();
        control->LeaveFullScreen();
        if (host) PostMessageW(host, WM_CLOSE, 0, 0);
      }
      return 0;
    case WM_KEYDOWN:
      if (wParam == VK_ESCAPE && control) {
        control->LeaveFullScreen();
        return 0;
      }
      break;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

static bool is_full_screen_key(const MSG* msg) {
  return msg && msg->message == WM_SYSKEYDOWN && msg->wParam == VK_RETURN;
}

HRESULT Control::TranslateAccelerator(LPMSG msg) {
  if (!is_full_screen_key(msg) || !m_clip) return S_FALSE;
  LONG w = 0, h = 0;
  m_clip->VideoSize(&w, &h);
  return w > 0 && h > 0 ? S_OK : S_FALSE;
}

HRESULT Control::OnMnemonic(MSG* msg) {
  if (!is_full_screen_key(msg)) return S_OK;
  if (m_displaySize == MP_SIZE_FULLSCREEN) LeaveFullScreen();
  else put_DisplaySize(MP_SIZE_FULLSCREEN);
  return S_OK;
}

HRESULT Control::get_ErrorDescription(BSTR* text) {
  if (!text) return E_POINTER;
  *text = copy(m_raisedError ? m_raisedError->text : m_errorText);
  return *text ? S_OK : E_OUTOFMEMORY;
}

HRESULT Control::get_ErrorCode(LONG* code) {
  if (!code) return E_POINTER;
  *code = m_raisedError ? m_raisedError->code : m_errorCode;
  return S_OK;
}

HRESULT Control::get_Volume(LONG* volume) {
  if (!volume) return E_POINTER;
  *volume = m_volume;
  return S_OK;
}

HRESULT Control::put_Volume(LONG volume) {
  if (volume < -9640 || volume > 0) return E_INVALIDARG;
  m_volume = volume;
  return ApplyVolume();
}

HRESULT Control::put_Mute(VARIANT_BOOL on) {
  m_mute = on != VARIANT_FALSE;
  return ApplyVolume();
}

std::wstring Control::StatusText() {
  if (!m_note.empty() && static_cast<LONG>(GetTickCount() - m_noteUntil) < 0) return m_note;
  std::wstring text;
  switch (m_playState) {
    case MP_PLAY_PLAYING: text = L"Playing"; break;
    case MP_PLAY_PAUSED: text = L"Paused"; break;
    case MP_PLAY_STOPPED: text = L"Stopped"; break;
    default: text = m_openState == MP_OPEN_OPENING ? L"Opening" : L"Ready"; break;
  }
  if (m_clip) text += L"  " + clock_text(m_clip->Position()) + L" / " + clock_text(m_clip->Duration());
  return text;
}

// ---- View

HRESULT Control::Draw(DWORD aspect, LONG, void*, DVTARGETDEVICE*, HDC, HDC draw, LPCRECTL bounds, LPCRECTL,
                      BOOL (*)(ULONG_PTR), ULONG_PTR) {
  if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
  if (!draw || !bounds) return E_INVALIDARG;
  Picture picture;
  if (m_clip) m_clip->Picture(&picture.pixels, &picture.width, &picture.height);
  const RECT given{bounds->left, bounds->top, bounds->right, bounds->bottom};
  // In place, the control lays itself out in its own rectangle and the
  // container's bounds only say which part to repaint: a container that
  // repaints a part of the picture (a button's rectangle beside it) must not
  // get the whole picture, without its status line, squeezed into that part.
  const bool inPlace = m_inPlace && m_rect.right > m_rect.left && m_rect.bottom > m_rect.top;
  if (!inPlace) {
    paint(draw, given, picture, StatusText(), m_show[5]);
    return S_OK;
  }
  RECT part{};
  if (!IntersectRect(&part, &given, &m_rect)) return S_OK;
  const int saved = SaveDC(draw);
  IntersectClipRect(draw, part.left, part.top, part.right, part.bottom);
  paint(draw, m_rect, picture, StatusText(), m_show[5]);
  RestoreDC(draw, saved);
  return S_OK;
}

void Control::Invalidate() {
  if (m_fullScreen) InvalidateRect(m_fullScreen, nullptr, FALSE);
  if (!m_site || !m_inPlace) return;
  IOleInPlaceSiteWindowless* site = nullptr;
  if (SUCCEEDED(m_site->QueryInterface(IID_IOleInPlaceSiteWindowless, reinterpret_cast<void**>(&site))) && site) {
    site->InvalidateRect(&m_rect, FALSE);
    site->Release();
  }
}

// ---- OLE embedding

HRESULT Control::SetClientSite(IOleClientSite* site) {
  if (site) site->AddRef();
  if (m_site) m_site->Release();
  m_site = site;
  return S_OK;
}

HRESULT Control::GetClientSite(IOleClientSite** site) {
  if (!site) return E_POINTER;
  *site = m_site;
  if (m_site) m_site->AddRef();
  return S_OK;
}

HRESULT Control::Close(DWORD) {
  InPlaceDeactivate();
  if (m_clip) Stop();
  return S_OK;
}

HRESULT Control::DoVerb(LONG verb, LPMSG, IOleClientSite* site, LONG, HWND, LPCRECT pos) {
  switch (verb) {
    case OLEIVERB_PRIMARY:
    case OLEIVERB_SHOW:
    case OLEIVERB_UIACTIVATE:
    case OLEIVERB_INPLACEACTIVATE: {
      if (pos) m_rect = *pos;
      m_visible = true;
      if (m_inPlace) return S_OK;
      IOleClientSite* s = site ? site : m_site;
      if (!s) return E_UNEXPECTED;
      m_inPlace = true;
      IOleInPlaceSiteWindowless* windowless = nullptr;
      if (SUCCEEDED(s->QueryInterface(IID_IOleInPlaceSiteWindowless, reinterpret_cast<void**>(&windowless))) &&
          windowless) {
        BOOL noRedraw = FALSE;
        HRESULT hr = windowless->CanWindowlessActivate() == S_OK
                         ? windowless->OnInPlaceActivateEx(&noRedraw, ACTIVATE_WINDOWLESS)
                         : windowless->OnInPlaceActivate();
        windowless->Release();
        return SUCCEEDED(hr) || hr == E_NOTIMPL ? S_OK : hr;
      }
      IOleInPlaceSite* inPlace = nullptr;
      if (SUCCEEDED(s->QueryInterface(IID_IOleInPlaceSite, reinterpret_cast<void**>(&inPlace))) && inPlace) {
        HRESULT hr = inPlace->OnInPlaceActivate();
        inPlace->Release();
        return SUCCEEDED(hr) || hr == E_NOTIMPL ? S_OK : hr;
      }
      return S_OK;  // a plain client site: drawn when the container asks
    }
    case OLEIVERB_HIDE: m_visible = false; return S_OK;
    default: return verb > 0 ? OLEOBJ_E_INVALIDVERB : E_NOTIMPL;
  }
}

HRESULT Control::GetUserClassID(CLSID* clsid) {
  if (!clsid) return E_POINTER;
  *clsid = CLSID_MediaPlayerControl;
  return S_OK;
}

HRESULT Control::SetExtent(DWORD aspect, SIZEL* size) {
  if (!size) return E_POINTER;
  if (aspect != DVASPECT_CONTENT) return E_INVALIDARG;
  m_extent = *size;
  return S_OK;
}

HRESULT Control::GetExtent(DWORD aspect, SIZEL* size) {
  if (!size) return E_POINTER;
  if (aspect != DVASPECT_CONTENT) return E_INVALIDARG;
  *size = m_extent;
  return S_OK;
}

HRESULT Control::GetMiscStatus(DWORD, DWORD* status) {
  if (!status) return E_POINTER;
  *status = 0;
  return S_OK;
}

HRESULT Control::GetWindow(HWND* window) {
  if (!window) return E_POINTER;
  *window = nullptr;
  return E_FAIL;  // windowless: it draws into its container's window
}

HRESULT Control::InPlaceDeactivate() {
  if (!m_inPlace) return S_OK;
  m_inPlace = false;
  m_visible = false;
  UpdateFullScreen();
  IOleInPlaceSite* site = nullptr;
  if (m_site && SUCCEEDED(m_site->QueryInterface(IID_IOleInPlaceSite, reinterpret_cast<void**>(&site))) && site) {
    site->OnInPlaceDeactivate();
    site->Release();
  }
  return S_OK;
}

HRESULT Control::SetObjectRects(LPCRECT pos, LPCRECT) {
  if (!pos) return E_POINTER;
  m_rect = *pos;
  return S_OK;
}

HRESULT Control::OnWindowMessage(UINT, WPARAM, LPARAM, LRESULT* result) {
  if (result) *result = 0;
  return S_FALSE;  // nothing handled: the container's default applies
}

HRESULT Control::GetExtent(DWORD aspect, LONG, DVTARGETDEVICE*, LPSIZEL size) { return GetExtent(aspect, size); }

HRESULT Control::GetRect(DWORD aspect, LPRECTL rect) {
  if (!rect) return E_POINTER;
  if (aspect != DVASPECT_CONTENT) return E_INVALIDARG;
  *rect = m_rect;
  return S_OK;
}

HRESULT Control::GetViewStatus(DWORD* status) {
  if (!status) return E_POINTER;
  *status = 1;  // opaque: it paints its whole rectangle
  return S_OK;
}

HRESULT Control::QueryHitPoint(DWORD aspect, LPCRECT bounds, POINT loc, LONG, DWORD* hit) {
  if (!bounds || !hit) return E_POINTER;
  if (aspect != DVASPECT_CONTENT) return E_INVALIDARG;
  const bool inside = loc.x >= bounds->left && loc.x < bounds->right && loc.y >= bounds->top && loc.y < bounds->bottom;
  *hit = inside ? 3 : 0;  // hit, outside
  return S_OK;
}

HRESULT Control::QueryHitRect(DWORD aspect, LPCRECT bounds, LPCRECT loc, LONG, DWORD* hit) {
  if (!bounds || !loc || !hit) return E_POINTER;
  if (aspect != DVASPECT_CONTENT) return E_INVALIDARG;
  const bool meets =
      loc->left < bounds->right && loc->right > bounds->left && loc->top < bounds->bottom && loc->bottom > bounds->top;
  *hit = meets ? 3 : 0;
  return S_OK;
}

HRESULT Control::GetControlInfo(CONTROLINFO* info) {
  if (!info) return E_POINTER;
  info->hAccel = nullptr;  // no mnemonics
  info->cAccel = 0;
  info->dwFlags = 0;
  return S_OK;
}

HRESULT Control::FreezeEvents(BOOL freeze) {
  if (freeze) m_frozen++;
  else if (m_frozen > 0) m_frozen--;
  return S_OK;
}

HRESULT Control::EnumConnectionPoints(IEnumConnectionPoints** points) {
  if (!points) return E_POINTER;
  *points = nullptr;
  return E_NOTIMPL;
}

HRESULT Control::FindConnectionPoint(REFIID iid, IConnectionPoint** point) {
  if (!point) return E_POINTER;
  *point = nullptr;
  if (iid != DIID_MediaPlayerEvents) return CONNECT_E_NOCONNECTION;
  *point = &m_point;
  m_point.AddRef();
  return S_OK;
}

}  // namespace kit::mpctl
