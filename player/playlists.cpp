// The player's side of playlists: opening a playlist's current entry, the
// Next and Previous buttons over a playlist, and the Favorites commands.
#include "player/playerwindow.h"
#include "player/playlistmanager.h"

void CPlayerWindow::SetCurrentPlaylist(CPlaylist* playlist) {
  if (playlist) playlist->AddRef();
  if (m_pCurrentPlaylist) m_pCurrentPlaylist->Release();
  m_pCurrentPlaylist = playlist;
  ApplyRepeat();
}

bool CPlayerWindow::OpenClip(CPlaylist* playlist) {
  if (!playlist) return false;
  playlist->AddRef();  // the player may hold the last reference, dropped below
  const bool statistics = m_hwndStatistics != nullptr, properties = m_hwndProperties != nullptr;
  m_bOpening = 1;
  // Favorites and Local Content play entry by entry, never as the current
  // playlist.
  const bool plain = !playlist->IsHidden() && !playlist->IsTransient();
  SetCurrentPlaylist(nullptr);
  if (m_playState != PS_CLOSED) {
    CloseName();
    UpdatePlayState(PS_CLOSED);
  }
  delete[] m_pszCurrentName;
  m_pszCurrentName = nullptr;

  bool ok = false;
  if (CMediaClip* clip = playlist->TakeCurrentClip()) {
    const WCHAR* path = clip->GetPath();
    m_pszCurrentName = PlayerStrDup(plain ? playlist->GetPath() : path);
    if (!wcsstr(path, L"://") || wcsstr(path, L"file://")) {
      HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
      if (file == INVALID_HANDLE_VALUE) {
        playlist->SetTransient(1);
        m_bOpening = 0;
        playlist->Release();
        return false;
      }
      CloseHandle(file);
    }
    ok = SUCCEEDED(OpenName(path));
    if (m_hwndPlaylists) SendMessageW(m_hwndPlaylists, WM_COMMAND, 85, 0);
  }
  m_bOpening = 0;
  if (ok) {
    if (plain) SetCurrentPlaylist(playlist);
    if (statistics && m_hwndStatistics) {
      PostMessageW(m_hwndStatistics, 0x8003, 5, 0);
      RefreshStatistics();
    }
    if (properties && m_hwndProperties) RefreshProperties();
  } else {
    if (m_hwndProperties) DestroyWindow(m_hwndProperties);
    if (m_hwndStatistics) DestroyWindow(m_hwndStatistics);
    m_hwndProperties = m_hwndStatistics = nullptr;
  }
  playlist->Release();
  return ok;
}

void CPlayerWindow::StepPlaylist(bool next) {
  CPlaylist* playlist = m_pCurrentPlaylist;
  if (!playlist) return;
  playlist->AddRef();
  playlist->ClearNowPlaying();
  if (next) PlaylistNextEntry(playlist, m_bShuffle != 0, true);
  else PlaylistPreviousEntry(playlist, m_bShuffle != 0);
  OpenClip(playlist);  // whatever the choice gave
  playlist->Release();
}

LRESULT CPlayerWindow::OpenFavorite(int index) {
  CPlaylistManager* manager = CPlaylistManager::GetInstance();
  CPlaylist* favorites = manager ? manager->GetFavorites() : nullptr;
  CMediaClip* clip = favorites ? favorites->GetClipAt(index) : nullptr;
  if (clip) OpenFile(clip->GetPath());
  return 0;
}

LRESULT CPlayerWindow::AddToFavorites() {
  if (!m_pszCurrentName || m_playState == PS_CLOSED) return 0;
  CPlaylistManager* manager = CPlaylistManager::GetInstance();
  CPlaylist* favorites = manager ? manager->GetFavorites() : nullptr;
  if (!favorites || !favorites->AddEntry(m_pszCurrentName)) return 0;
  if (!PlaylistSaveOrSay(m_hwnd, favorites)) {
    // The menu shows what the file holds: the entry that was not saved goes.
    favorites->RemoveEntry(favorites->GetCount() - 1);
    UpdateMenus();
    return 0;
  }
  UpdateMenus();
  return 1;
}
