// Opening and closing names, and the Nav commands.
#include <algorithm>
#include <cwctype>
#include <iterator>

#include "player/playerwindow.h"
#include "player/playlistmanager.h"
#include "player/resources.h"

LRESULT CPlayerWindow::OpenFile(const WCHAR* name) {
  if (!name) return 0;
  PlayerDebugPrint(L"OpenFile %s", name);
  if (m_playState != PS_CLOSED) {
    CloseClip();
    m_bReopenPending = 1;
  } else {
    m_bReopenPending = 0;
  }
  // Copied first: the name may be one of the recent names freed below.
  WCHAR* copy = PlayerStrDup(name);
  delete[] m_pszCurrentName;
  m_pszCurrentName = nullptr;
  if (!copy) return 0;
  bool known = false;
  for (WCHAR* recent : m_recentNames)
    if (recent && wcscmp(recent, copy) == 0) known = true;
  if (!known) {
    delete[] m_recentNames[4];
    for (int i = 4; i > 0; --i) m_recentNames[i] = m_recentNames[i - 1];
    m_recentNames[0] = PlayerStrDup(copy);
  }
  m_pszCurrentName = copy;
  if (m_bReopenPending) return 1;  // opens when the control reports the close
  return OpenCurrentName();
}

LRESULT CPlayerWindow::OpenCurrentName() {
  if (IsMyDocumentsPlaylist(m_pszCurrentName)) {
    // The player's playlists go to the manager and become current, and play
    // from their last entry (else the first), as a playlist opened does. One
    // that has nothing to play (empty, its clips gone) goes to the Content
    // and Playlists dialog, which says so and offers what to do.
    if (CPlaylistManager* manager = CPlaylistManager::GetInstance()) {
      const WCHAR* name = m_pszCurrentName;
      while (iswspace(*name)) name++;
      manager->SelectPlaylistByPath(name);
      CPlaylist* list = manager->GetCurrentPlaylist();
      SetCurrentPlaylist(list);
      if (list && list->GetCount() == 0) PlaylistLoadEntries(list);
      if (list && list->GetCount() > 0) {
        if (list->GetCurrentIndex() < 0 || list->GetCurrentIndex() >= list->GetCount()) list->SetCurrentIndex(0);
        list->ClearPlayedMarks();
        if (OpenClip(list)) return 1;
      }
      OnCommand(IDM_PLAYLISTS, 0);
      return 0;
    }
  }
  if (!m_pszCurrentName) return 0;
  m_rateIndex = 7;  // a clip starts at the normal rate
  return SUCCEEDED(OpenName(m_pszCurrentName)) ? 1 : 0;
}

bool CPlayerWindow::CloseClip() {
  StopClip();
  if (m_pCurrentPlaylist) SetCurrentPlaylist(nullptr);
  HRESULT hr = CloseName();
  if (m_pVrend && FAILED(m_pVrend->SetGamma(0))) PlayerDebugPrint(L"Failed SetGamma(%d)", 0);
  ReleaseClipInterfaces();
  g_videoGamma = 0;
  return SUCCEEDED(hr);
}

void CPlayerWindow::ReleaseClipInterfaces() {
  auto release = [](auto*& held) {
    if (held) held->Release();
    held = nullptr;
  };
  release(m_pVrend);
  release(m_pAC3Settings);
  release(m_pAudioCore);
  release(m_pTrackSelect);
  // Held with a reference per clip too: the filter goes with the clip's graph.
  release(m_pVDecoder);
}

void CPlayerWindow::ForgetIfCurrentPlaylist(CPlaylist* playlist) {
  if (!playlist || playlist != m_pCurrentPlaylist) return;
  playlist->ClearNowPlaying();
  SetCurrentPlaylist(nullptr);
  // What plays goes on as a single clip: its name becomes the player's (Play,
  // Add to Favorites, Properties and Open name it, never the list's file that
  // is gone), and Repeat goes on as the control's play count.
  BSTR clip = nullptr;
  if (m_pMP && SUCCEEDED(m_pMP->get_FileName(&clip)) && clip && clip[0]) {
    delete[] m_pszCurrentName;
    m_pszCurrentName = PlayerStrDup(clip);
  } else {
    delete[] m_pszCurrentName;
    m_pszCurrentName = nullptr;
  }
  if (clip) SysFreeString(clip);
  for (WCHAR*& recent : m_recentNames) {
    if (!recent || wcscmp(recent, playlist->GetPath()) != 0) continue;
    delete[] recent;
    recent = nullptr;
  }
  // The recent names stay in order, the empty slots last.
  std::stable_partition(std::begin(m_recentNames), std::end(m_recentNames), [](WCHAR* n) { return n != nullptr; });
  UpdateMenus();
}

LRESULT CPlayerWindow::StopClip() {
  if (m_bStopInProgress) return 0;
  m_bStopInProgress = 1;
  HRESULT hr = StopAndRewind();
  if (m_pCurrentPlaylist) m_pCurrentPlaylist->ClearNowPlaying();
  UpdateMenus();
  m_bStopInProgress = 0;
  m_rateIndex = 7;
  return SUCCEEDED(hr);
}

LRESULT CPlayerWindow::PlayClip() {
  bool ok;
  if (m_playState == PS_CLOSED && !m_pCurrentPlaylist) {
    // Nothing is open. A name the control still holds is one it refused:
    // Play (Enter) opens it again, so the person is told why again rather
    // than nothing.
    BSTR held = nullptr;
    const bool refused = m_pMP && SUCCEEDED(m_pMP->get_FileName(&held)) && held && held[0];
    if (held) SysFreeString(held);
    ok = refused && m_pszCurrentName && OpenCurrentName();
  } else if (m_pCurrentPlaylist && m_playState != PS_PAUSED) {
    ok = OpenClip(m_pCurrentPlaylist);
  } else {
    // A clip that stays open after a filter refused it cannot run: the
    // person is told why again rather than nothing.
    const HRESULT hr = Play();
    ok = SUCCEEDED(hr);
    if (!ok && m_playState != PS_CLOSED) ShowError(hr);
  }
  UpdateMenus();
  return ok;
}

LRESULT CPlayerWindow::PauseClip() {
  HRESULT hr = Pause();
  m_rateIndex = 7;
  UpdateMenus();
  return SUCCEEDED(hr);
}

LRESULT CPlayerWindow::ToggleMute() {
  HRESULT hr = CControlSite::ToggleMute();
  UpdateMenus();
  return SUCCEEDED(hr);
}

// Followed at once: a current playlist reads it at its entry's end, the
// control at its clip's.
LRESULT CPlayerWindow::ToggleRepeat() {
  m_bRepeat = !m_bRepeat;
  ApplyRepeat();
  UpdateMenus();
  return 1;
}

LRESULT CPlayerWindow::ToggleFullScreen() {
  LONG size = 0;
  if (!m_pMP || FAILED(m_pMP->get_DisplaySize(&size))) return 0;
  if (size == MP_SIZE_FULLSCREEN) {
    ApplyZoom();
    return 1;
  }
  return SUCCEEDED(m_pMP->put_DisplaySize(MP_SIZE_FULLSCREEN));
}

void CPlayerWindow::SeekToPercent(double percent) {
  if (!m_pMP || !(percent > 0 && percent < 100)) return;
  const double position = m_duration * percent * 0.01;
  PlayerDebugPrint(L"seek to %f of %f", position, m_duration);
  m_pMP->put_CurrentPosition(position);
}

LRESULT CPlayerWindow::OpenHomePage() {
  if (g_pszHomePage) {
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS;
    info.hwnd = m_hwnd;
    info.lpVerb = L"open";
    info.lpFile = g_pszHomePage;
    info.nShow = SW_SHOW;
    if (ShellExecuteExW(&info) && info.hProcess) CloseHandle(info.hProcess);
  }
  return 1;
}
