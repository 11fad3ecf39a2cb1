// The player object's life: construction on WM_CREATE, set-up at the first
// activation, showing, the message filters of the loop, and destruction.
#include "player/playerwindow.h"

#include "player/dialogs.h"
#include "player/playlistmanager.h"

#include "player/resources.h"

int g_videoGamma = 0;

CPlayerWindow::CPlayerWindow(HWND window, HINSTANCE instance) : m_hInstance(instance), m_hwnd(window) {
  InitializeCriticalSection(&m_skinLock);
  m_hFavoritesImages = ImageList_LoadBitmap(instance, MAKEINTRESOURCEW(54), 16, 1, CLR_DEFAULT);
  UpdatePlayState(PS_CLOSED);
  static_cast<CControlSite*>(this)->AddRef();
  static_cast<CPlayerEventSink*>(this)->AddRef();
}

CPlayerWindow::~CPlayerWindow() {
  SaveSettings();
  if (m_hwndProperties) DestroyWindow(m_hwndProperties);
  if (m_hwndStatistics) DestroyWindow(m_hwndStatistics);
  if (m_hwndCommandBar) DestroyWindow(m_hwndCommandBar);
  m_hwndProperties = m_hwndStatistics = m_hwndCommandBar = nullptr;
  Show(SW_HIDE);
  Disconnect();
  ReleaseClipInterfaces();  // before the control that owns the graph
  ReleaseControl();
  SetCurrentPlaylist(nullptr);
  delete[] m_pszCurrentName;
  for (WCHAR*& name : m_recentNames) {
    delete[] name;
    name = nullptr;
  }
  delete[] m_pszFilter;
  delete[] m_statistics.errorCorrection;
  delete[] m_statistics.name;
  DestroySkin();
  DeleteCriticalSection(&m_skinLock);
  if (m_hFavoritesImages) ImageList_Destroy(m_hFavoritesImages);
}

bool CPlayerWindow::Init() {
  if (!InitSkin()) return false;
  UpdatePlayState(PS_CLOSED);
  delete[] m_pszFilter;
  m_pszFilter = BuildOpenFilterString();
  if (!CreateCommandBar()) return false;
  UpdateMenus();
  SetHostWindow(m_hwnd);
  if (FAILED(CreateControl(CLSID_MediaPlayerControl))) return false;
  Connect(m_pControl);
  LoadSettings();
  // The playlists, after the settings: the Favorites submenu shows them.
  if (CPlaylistManager* manager = CPlaylistManager::GetInstance()) {
    UpdateMenus();
    PlaylistSaySkipped(m_hwnd, manager->GetFavorites());
  }
  return true;
}

void CPlayerWindow::Show(int showCommand) {
  // The windowless control draws into the main window: nothing of its own to show.
  ShowWindow(m_hwnd, showCommand);
  UpdateWindow(m_hwnd);
}

// Besides the Statistics and Properties windows, every modeless dialog takes
// its dialog keys here, so Tab moves between its controls, Enter presses the
// focused or default button and Escape (IDCANCEL) closes it; the selection
// dialogs have no button to close them by.
bool CPlayerWindow::IsPlayerDialogMessage(MSG* msg) {
  if (m_hwndStatistics && IsDialogMessageW(m_hwndStatistics, msg)) return true;
  if (m_hwndProperties && IsDialogMessageW(m_hwndProperties, msg)) return true;
  for (HWND dialog : {OpenSelectionDialog(), OpenEncodeAudioDialog(), OpenSeekDialog(), OpenSeekRandomDialog(),
                      OpenDolbyDigitalDialog()})
    if (dialog && IsDialogMessageW(dialog, msg)) return true;
  if (HWND sheet = OpenSettingsSheet(); sheet && PropSheet_IsDialogMessage(sheet, msg)) return true;
  return false;
}

bool CPlayerWindow::TranslateControlAccelerator(MSG* msg) {
  if (m_playState == PS_CLOSED) {
    switch (msg->wParam) {
      case 0x20:
      case 0x21:
      case 0x22:
      case 0x25:
      case 0x27:
      case 0x2E:
      case 0x47:
      case 0x56: return false;
    }
  }
  if (!m_pControl) return false;
  bool taken = false;
  IOleInPlaceActiveObject* active = nullptr;
  // Only S_OK means taken: S_FALSE (not translated) is not negative either,
  // and counting it would keep every message from the window.
  if (SUCCEEDED(m_pControl->QueryInterface(IID_IOleInPlaceActiveObject, reinterpret_cast<void**>(&active)))) {
    if (active->TranslateAccelerator(msg) == S_OK) {
      IOleControl* control = nullptr;
      if (SUCCEEDED(m_pControl->QueryInterface(IID_IOleControl, reinterpret_cast<void**>(&control)))) {
        taken = control->OnMnemonic(msg) == S_OK;
        control->Release();
      }
    }
    active->Release();
  }
  return taken;
}

// Only S_OK means the control handled the message: S_FALSE (not handled)
// leaves it to the window's default, so the system keys, the caption text
// and closing work whatever the control takes.
bool CPlayerWindow::ForwardToControl(UINT message, WPARAM wParam, LPARAM lParam) {
  if (!m_pWindowless) return false;
  LRESULT result = 0;
  return m_pWindowless->OnWindowMessage(message, wParam, lParam, &result) == S_OK;
}
