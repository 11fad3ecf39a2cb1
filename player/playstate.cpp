// The play-state machine, the control's events and the two timers.
#include <algorithm>
#include <cstdlib>

#include "player/playerwindow.h"

namespace {

// MIDI clips report no usable duration: the last extension decides.
bool is_midi_name(const WCHAR* name) {
  if (!name) return false;
  const WCHAR* dot = wcsrchr(name, L'.');
  if (!dot) return false;
  ++dot;
  return _wcsicmp(dot, L"mid") == 0 || _wcsicmp(dot, L"midi") == 0 || _wcsicmp(dot, L"rmi") == 0;
}

}  // namespace

void CPlayerWindow::UpdatePlayState(int newState) {
  m_playState = newState >= PS_STOPPED && newState <= PS_WAITING ? newState : PS_CLOSED;
  double duration = 0;
  bool seekable = false;
  if (m_pMP) {
    VARIANT_BOOL valid = VARIANT_FALSE;
    if (FAILED(m_pMP->get_Duration(&duration))) duration = 0;
    if (FAILED(m_pMP->get_IsDurationValid(&valid)) || !valid) duration = 0;
    seekable = duration != 0 && CanSeek();
    if (seekable && is_midi_name(m_pszCurrentName)) {
      seekable = false;
      duration = 0;
    }
  }
  m_duration = duration;
  m_bSeekable = seekable;
  m_bDurationKnown = duration != 0;

  // The fields say whether a timer runs; the window's timers are known by
  // their ids (SetTimer answers 1, not the id, when a timer is set again).
  auto kill = [&](UINT_PTR& timer) {
    if (timer) KillTimer(m_hwnd, &timer == &m_trackerTimer ? IDT_TRACKER : IDT_STATISTICS);
    timer = 0;
  };
  auto tracker_tail = [&] { SetButtonState(SKIN_TRACKER, m_bSeekable ? BUTTON_NORMAL : BUTTON_DISABLED); };
  bool applyZoom = false, reopen = false;
  EnterCriticalSection(&m_skinLock);
  switch (m_playState) {
    case PS_STOPPED:
      kill(m_trackerTimer);
      if (m_hwndStatistics) kill(m_statisticsTimer);
      m_bShowPlay = 1;
      SetButtonState(SKIN_STOP, BUTTON_DISABLED);
      SetButtonState(SKIN_PLAY, BUTTON_NORMAL);
      SetButtonState(SKIN_PAUSE, BUTTON_DISABLED);
      tracker_tail();
      break;
    case PS_PLAYING:
      if (!m_trackerTimer) m_trackerTimer = SetTimer(m_hwnd, IDT_TRACKER, 750, nullptr);
      if (m_hwndStatistics && !m_statisticsTimer) m_statisticsTimer = SetTimer(m_hwnd, IDT_STATISTICS, 2000, nullptr);
      m_bShowPlay = m_bDurationKnown ? 0 : 1;
      SetButtonState(SKIN_STOP, BUTTON_NORMAL);
      SetButtonState(SKIN_PLAY, BUTTON_DISABLED);
      SetButtonState(SKIN_PAUSE, m_bDurationKnown ? BUTTON_NORMAL : BUTTON_DISABLED);
      tracker_tail();
      break;
    case PS_PAUSED:
      kill(m_trackerTimer);
      kill(m_statisticsTimer);
      m_bShowPlay = 1;
      SetButtonState(SKIN_STOP, BUTTON_NORMAL);
      SetButtonState(SKIN_PLAY, BUTTON_NORMAL);
      SetButtonState(SKIN_PAUSE, BUTTON_DISABLED);
      tracker_tail();
      applyZoom = true;
      break;
    case PS_WAITING:
      kill(m_trackerTimer);
      kill(m_statisticsTimer);
      m_rateIndex = 7;
      m_bShowPlay = 1;
      SetButtonState(SKIN_STOP, BUTTON_NORMAL);
      SetButtonState(SKIN_PLAY, BUTTON_DISABLED);
      SetButtonState(SKIN_PAUSE, BUTTON_DISABLED);
      tracker_tail();
      break;
    default:
      if (!m_bOpening) kill(m_trackerTimer);
      kill(m_statisticsTimer);
      if (!m_bOpening) {
        if (m_hwndProperties) DestroyWindow(m_hwndProperties);
        if (m_hwndStatistics) DestroyWindow(m_hwndStatistics);
        m_hwndProperties = m_hwndStatistics = nullptr;
      }
      m_bShowPlay = 1;
      SetButtonState(SKIN_STOP, BUTTON_DISABLED);
      SetButtonState(SKIN_PLAY, BUTTON_DISABLED);
      SetButtonState(SKIN_PAUSE, BUTTON_DISABLED);
      SetButtonState(SKIN_TRACKER, BUTTON_DISABLED);
      reopen = true;
      break;
  }
  LeaveCriticalSection(&m_skinLock);
  if (applyZoom && g_bWindowedOnPause && m_pMP) {
    LONG size = 0;
    if (SUCCEEDED(m_pMP->get_DisplaySize(&size)) && size == MP_SIZE_FULLSCREEN) ApplyZoom();
  }
  if (reopen && m_bReopenPending) {
    m_bReopenPending = 0;
    OpenCurrentName();
  }
}

// The control repeats a clip on its own (its play count of 0) only when no
// playlist is current: a current playlist goes on, and round again with
// Repeat, entry by entry through the player (OnEndOfStream).
void CPlayerWindow::ApplyRepeat() {
  if (m_pMP) m_pMP->put_PlayCount(m_bRepeat && !m_pCurrentPlaylist ? 0 : 1);
}

void CPlayerWindow::ApplyZoom() {
  if (m_pMP) {
    m_pMP->put_AutoSize(VARIANT_TRUE);
    m_pMP->put_DisplaySize(m_zoomLevel == 0 ? MP_SIZE_HALF : m_zoomLevel == 2 ? MP_SIZE_DOUBLE : MP_SIZE_NORMAL);
  }
  UpdateMenus();
}

bool CPlayerWindow::CanSeek() {
  if (!m_pMP) return false;
  VARIANT_BOOL can = VARIANT_FALSE;
  if (SUCCEEDED(m_pMP->get_CanSeek(&can)) && can) return true;
  IMediaSeeking* seeking = nullptr;
  if (FAILED(FindInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking))) || !seeking) return false;
  DWORD caps = 0;
  bool ok = SUCCEEDED(seeking->GetCapabilities(&caps)) &&
            (caps & (AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards | AM_SEEKING_CanSeekBackwards));
  seeking->Release();
  return ok;
}

// ---- Events
void CPlayerWindow::OnOpenStateChange(LONG, LONG newState) {
  if (newState == MP_OPEN_CLOSED) {
    UpdatePlayState(PS_CLOSED);
    RefreshProperties();
  } else if (newState == MP_OPEN_OPEN) {
    if (m_playState == PS_CLOSED || m_playState == PS_WAITING) {
      UpdatePlayState(PS_STOPPED);
      Play();
    }
    RefreshProperties();
  }
  UpdateMenus();
}

void CPlayerWindow::OnPlayStateChange(LONG, LONG newState) {
  switch (newState) {
    case MP_PLAY_STOPPED: UpdatePlayState(PS_STOPPED); break;
    case MP_PLAY_PAUSED: UpdatePlayState(PS_PAUSED); break;
    case MP_PLAY_PLAYING: UpdatePlayState(PS_PLAYING); break;
    case MP_PLAY_CLOSED: UpdatePlayState(PS_CLOSED); break;
    default: break;
  }
  UpdateMenus();
}

void CPlayerWindow::OnBuffering(VARIANT_BOOL) {
  if (m_playState == PS_CLOSED) UpdatePlayState(PS_WAITING);
  UpdateMenus();
}

void CPlayerWindow::OnNewStream() {
  if (m_playState == PS_PLAYING) UpdatePlayState(PS_PLAYING);
  RefreshProperties();
}

void CPlayerWindow::OnReadyStateChange(LONG readyState) {
  if (readyState == MP_READY_LOADING) UpdatePlayState(PS_WAITING);
  else if (readyState == MP_READY_COMPLETE && m_playState == PS_WAITING) UpdatePlayState(PS_CLOSED);
  UpdateMenus();
}

void CPlayerWindow::OnEndOfStream(LONG) {
  if (!(m_playState == PS_PLAYING && IsPlayForever())) {
    UpdatePlayState(PS_STOPPED);
    LONG size = 0;
    if (m_pMP && SUCCEEDED(m_pMP->get_DisplaySize(&size)) && size == MP_SIZE_FULLSCREEN) ApplyZoom();
    m_trackerThumb.x = m_trackerStart;
    ::InvalidateRect(m_hwnd, &m_buttons[SKIN_TRACKER].rect, FALSE);
    if (m_pCurrentPlaylist) {
      // The next entry that opens. Each choice that fails to open is
      // followed by another, at most once per entry (with repeat, entries
      // that all fail would otherwise be tried in a circle for ever).
      CPlaylist* playlist = m_pCurrentPlaylist;
      playlist->AddRef();
      playlist->ClearNowPlaying();
      bool opened = false;
      for (int tries = 0; !opened && tries <= playlist->GetCount(); tries++) {
        if (!PlaylistNextEntry(playlist, m_bShuffle != 0, m_bRepeat != 0)) break;
        opened = OpenClip(playlist);
      }
      if (!opened) playlist->ClearPlayedMarks();
      playlist->Release();
    }
  }
  if (m_rateIndex != 7) {
    m_rateIndex = 7;
    ::InvalidateRect(m_hwnd, nullptr, TRUE);
  }
  UpdateMenus();
}

void CPlayerWindow::MoveTrackerThumb(double fraction) {
  if (m_trackerThumb.state == THUMB_DRAGGING) return;
  m_trackerThumb.x = m_trackerStart + static_cast<int>((m_trackerEnd - m_trackerStart) * fraction);
  ::InvalidateRect(m_hwnd, &m_buttons[SKIN_TRACKER].rect, FALSE);
}

void CPlayerWindow::OnPositionChange(double, double) {
  double position = 0;
  if (m_pMP) m_pMP->get_CurrentPosition(&position);
  MoveTrackerThumb(m_duration != 0 ? position / m_duration : 0);
}

void CPlayerWindow::OnError() { ShowError(S_OK); }

void CPlayerWindow::ShowError(HRESULT fallback) {
  BSTR description = nullptr;
  if (!m_pMP || FAILED(m_pMP->get_ErrorDescription(&description))) description = nullptr;
  const WCHAR* text = description && description[0] ? description : L"Unknown error";
  LONG code = 0;
  if (m_pMP) m_pMP->get_ErrorCode(&code);
  if (code == 0) code = FAILED(fallback) ? fallback : 0;
  if (code != 0) {
    WCHAR message[1024];
    swprintf(message, 1024, L"%ls (0x%x)", text, static_cast<unsigned>(code));
    MessageBoxW(m_hwnd, message, nullptr, MB_ICONERROR);
  } else {
    MessageBoxW(m_hwnd, text, nullptr, MB_ICONERROR);
  }
  if (description) SysFreeString(description);
}

void CPlayerWindow::OnWarning(LONG, LONG, BSTR description) {
  // Shown once the control's event has returned: a box opened inside it
  // would hold back the control's events behind it (playback goes on while
  // the person reads it, as on a desktop player).
  m_pendingWarnings.emplace_back(description ? description : L"Unknown warning");
  if (m_pendingWarnings.size() == 1) PostMessageW(m_hwnd, WM_PLAYER_WARNING, 0, 0);
}

void CPlayerWindow::ShowWarnings() {
  // One box at a time: a warning that comes while one is up waits its turn.
  while (!m_pendingWarnings.empty()) {
    const std::wstring text = m_pendingWarnings.front();
    MessageBoxW(m_hwnd, text.c_str(), L"Warning...", MB_ICONINFORMATION);
    m_pendingWarnings.erase(m_pendingWarnings.begin());
  }
}

// ---- Timers
bool CPlayerWindow::OnTimer(UINT_PTR id) {
  // Also the one refresh posted when the window opens (no timer runs while
  // stopped or paused).
  if (id == IDT_STATISTICS && (m_statisticsTimer || m_hwndStatistics)) {
    RefreshStatistics();
    return true;
  }
  if (m_trackerTimer && id == IDT_TRACKER) {
    TrackerTimer();
    return true;
  }
  return false;
}

void CPlayerWindow::TrackerTimer() {
  LONG state = MP_PLAY_CLOSED;
  if (m_pMP) m_pMP->get_PlayState(&state);
  if (state != MP_PLAY_STOPPED && state != MP_PLAY_CLOSED) {
    double position = 0;
    m_pMP->get_CurrentPosition(&position);
    // The duration as the graph knows it now: an estimate corrected as the
    // file is read, a joined file longer than its first part's header says,
    // the length of what played once it ended.
    double duration = 0;
    if (m_bDurationKnown && SUCCEEDED(m_pMP->get_Duration(&duration)) && duration > 0) m_duration = duration;
    const double fraction = m_duration != 0 ? std::min(position / m_duration, 1.0) : 0;
    MoveTrackerThumb(fraction);
    if (m_randomSeekDelay != 0) {
      if (m_randomSeekCounter++ > m_randomSeekDelay) {
        m_randomSeekCounter = 0;
        const int g = static_cast<int>(Random() % 100);
        double target = g + fraction;
        if (target > 95) target -= 95;
        PlayerDebugPrint(L"TrackerTimer dCurrent %f, m_dDuration %f, seek to %f,  %d", position, m_duration, target, g);
        SeekToPercent(target);
      }
    }
  } else if (m_bSeekable == 1) {
    m_bSeekable = 0;
    m_trackerThumb.x = m_trackerStart;
    ::InvalidateRect(m_hwnd, &m_buttons[SKIN_TRACKER].rect, FALSE);
  }
}

void CPlayerWindow::SetButtonState(int button, int state) {
  EnterCriticalSection(&m_skinLock);
  if (m_buttons[button].state != state) {
    m_buttons[button].state = state;
    if (m_hwnd) ::InvalidateRect(m_hwnd, &m_buttons[button].rect, FALSE);
  }
  LeaveCriticalSection(&m_skinLock);
}
