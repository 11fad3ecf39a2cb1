// The command table of the main window's menus, accelerators and buttons.
// The result is non-zero when the command was handled.
#include "player/playerwindow.h"
#include "player/resources.h"

// Turns a command id into one call on the player window; the bodies of most cases live in the
// methods they call. The content dialog uses the same route, sending IDM-style commands with a
// playlist pointer in lParam, which IDM_PLAY_SELECTION reads and the other cases ignore. An id
// outside the table and the favorites range falls through to 0.
LRESULT CPlayerWindow::OnCommand(UINT id, LPARAM lParam) {
  switch (id) {
    case IDM_OPEN: return OpenUrl();
    case IDM_CLOSE: return CloseClip();
    case IDM_ABOUT: MessageBoxW(m_hwnd, L"Kestova media player\r\nTavrenn, 2026", L"Kestova", MB_OK); return 0;
    case IDM_EXIT: PostMessageW(m_hwnd, WM_CLOSE, 0, 0); return 1;
    case IDM_ZOOM_50:
    case IDM_ZOOM_100:
    case IDM_ZOOM_200:
      // The subtraction needs the three zoom ids to be consecutive: they then give 0, 1 and 2.
      m_zoomLevel = static_cast<LONG>(id - IDM_ZOOM_50);
      ApplyZoom();
      return 1;
    case IDM_FULLSCREEN: return ToggleFullScreen();
    case IDM_OPTIONS: return ShowOptions();
    case IDM_PLAY: return PlayClip();
    case IDM_PAUSE: return PauseClip();
    case IDM_STOP: return StopClip();
    case IDM_MUTE: return ToggleMute();
    case IDM_REPEAT: return ToggleRepeat();
    case IDM_SHUFFLE:
      m_bShuffle = !m_bShuffle;
      UpdateMenus();
      return 0;
    case IDM_SEEK: return ShowSeek();
    case IDM_SEEK_RANDOM: return ShowSeekRandom();
    case IDM_NEXT_ENTRY:
      // The clip is stopped first, then the end-of-stream path picks what follows, as if the clip
      // had run out.
      StopClip();
      OnEndOfStream(0);
      return 0;
    case IDM_PLAY_SELECTION: {
      auto* playlist = reinterpret_cast<CPlaylist*>(lParam);
      // A null playlist has no marks to clear, yet OpenClip is still called with it.
      if (playlist) playlist->ClearPlayedMarks();
      return OpenClip(playlist);
    }
    case IDM_ADD_FAVORITES: return AddToFavorites();
    case IDM_PROGRAM_TRACK: return ShowProgramTrack();
    case IDM_DOLBY: return ShowDolbyDigital();
    case IDM_AUDIO_VIDEO: return ShowAudioVideo();
    case IDM_ENCODE_AUDIO: return EncodeAudio();
    case IDM_WEB: return OpenHomePage();
    case IDM_STATISTICS: return ShowStatistics();
    case IDM_PROPERTIES: return ShowProperties();
    case IDM_PLAYLISTS: return ShowPlaylists();
    case IDM_ORGANIZE_FAVORITES: return OrganizeFavorites();
    default:
      if (id >= IDM_FAVORITES_FIRST && id <= IDM_FAVORITES_LAST)
        return OpenFavorite(static_cast<int>(id - IDM_FAVORITES_FIRST));
      return 0;
  }
}
