// The one player object of the process: the control's site and event sink,
// the play-state machine, opening and closing, the command table, settings,
// and the skin's state (drawn by the skin's code). Dialogs reach it through
// g_pPlayerWindow.
#pragma once

#include "player/controlsite.h"  // first: the window system's types
#include <string>
#include <vector>

#include "filters/iaudiocore.h"
#include "filters/itrackselect.h"
#include "filters/ivdecoder.h"
#include "dshow/iac3settings.h"
#include "dshow/mpe1.h"
#include "dshow/playback.h"
#include "player/eventsink.h"
#include "player/playlist.h"
#include "player/skin.h"

// Play states.
enum { PS_CLOSED = 0, PS_STOPPED = 1, PS_PLAYING = 2, PS_PAUSED = 3, PS_WAITING = 4 };

// Timers of the main window.
#define IDT_STATISTICS 100
#define IDT_TRACKER 123

// Private messages between the main window and its dialogs.
#define WM_PLAYER_SHOWPROPERTIES (WM_APP + 0)  // wParam SW_SHOW
#define WM_PLAYER_PROPERTIES (WM_APP + 1)      // wParam: the current name or 0
#define WM_PLAYER_PROPERTIESCLOSED (WM_APP + 2)
#define WM_PLAYER_SHOWSTATISTICS (WM_APP + 3)  // wParam SW_SHOW
#define WM_PLAYER_STATISTICS (WM_APP + 4)      // wParam: the StatisticsRecord
#define WM_PLAYER_STATISTICSCLOSED (WM_APP + 5)
#define WM_PLAYER_WARNING (WM_APP + 6)  // the control's warnings held since their events

struct StatisticsRecord {
  double desiredFrameRate = 0;  // 1 / average time per frame
  double frameRate = 0;         // average frame rate / 100
  DWORD framesDropped = 0;
  LONG bandwidth = 0, sourceProtocol = 0, receivedPackets = 0, recoveredPackets = 0, lostPackets = 0;
  DWORD audioGlitches = 0;
  WCHAR* errorCorrection = nullptr;  // owned
  WCHAR* name = nullptr;             // owned: a copy of the current name
};

// Finds a filter interface in the control's graph: the first filter that
// answers fills *holder (only when it is null).
HRESULT FindInterface(REFIID iid, void** holder);

class CPlayerWindow : public CControlSite, public CPlayerEventSink {
 public:
  CPlayerWindow(HWND window, HINSTANCE instance);
  ~CPlayerWindow() override;

  bool Init();
  void Show(int showCommand);
  bool IsPlayerDialogMessage(MSG* msg);
  bool TranslateControlAccelerator(MSG* msg);
  bool ForwardToControl(UINT message, WPARAM wParam, LPARAM lParam);

  // ---- Play control (player state)
  void UpdatePlayState(int newState);
  LRESULT OpenFile(const WCHAR* name);
  LRESULT OpenCurrentName();
  bool CloseClip();
  void ReleaseClipInterfaces();  // the filter interfaces held for the clip
  // The playlist's file is going: the player lets go of the list, and the
  // clip that plays plays on alone.
  void ForgetIfCurrentPlaylist(CPlaylist* playlist);
  // ---- Playlists (player/playlists.cpp)
  bool OpenClip(CPlaylist* playlist);            // the playlist's current entry
  void SetCurrentPlaylist(CPlaylist* playlist);  // holds a reference on it
  void StepPlaylist(bool next);                  // the Next and Previous buttons
  LRESULT OpenFavorite(int index);               // 30000..31000
  LRESULT AddToFavorites();                      // 40004
  LRESULT PlayClip();
  LRESULT PauseClip();
  LRESULT StopClip();
  LRESULT ToggleMute();
  LRESULT ToggleRepeat();
  LRESULT ToggleFullScreen();
  void ApplyRepeat() override;
  void ApplyZoom() override;
  bool CanSeek();
  bool LoadSettings();
  bool SaveSettings();
  bool OnTimer(UINT_PTR id);
  LRESULT OnCommand(UINT id, LPARAM lParam);
  void RefreshStatistics();
  void RefreshProperties();
  void RefreshProperties(const WCHAR* path);  // the clip view of a file
  LRESULT ShowStatistics();                   // 40017
  // 40018; with a path, the clip view of that file (the playlist browser).
  LRESULT ShowProperties(const WCHAR* path = nullptr);
  LRESULT ShowPlaylists();      // 40003
  LRESULT OrganizeFavorites();  // 40005
  void TrackerTimer();
  LRESULT OpenHomePage();
  void MoveTrackerThumb(double fraction);  // the thumb by position, unless dragged

  // Event handlers
  void OnEndOfStream(LONG result) override;
  void OnOpenStateChange(LONG oldState, LONG newState) override;
  void OnPlayStateChange(LONG oldState, LONG newState) override;
  void OnBuffering(VARIANT_BOOL start) override;
  void OnError() override;
  // The control's error in its box; `fallback` is the code shown when the
  // control holds none.
  void ShowError(HRESULT fallback);
  void OnWarning(LONG type, LONG parameter, BSTR description) override;
  void ShowWarnings();  // each held warning in its box, in turn
  void OnNewStream() override;
  void OnPositionChange(double oldPosition, double newPosition) override;
  void OnReadyStateChange(LONG readyState) override;

  // ---- Skin, layout and menus (player/skin.cpp)
  bool InitSkin();          // bitmaps, thumbs, slider ranges, Play/Pause flag
  bool CreateCommandBar();  // command bar, menu 103, "Web" button, adornments
  void DestroySkin();       // the buttons' bitmaps and the off-screen panel
  void OnPaint(HDC dc, const RECT* paint);
  void OnSize(int width, int height);
  void OnSizeSmallScreen(int width, int height);
  void OnLButtonDown(int x, int y);
  using CPlayerEventSink::OnMouseMove;  // the control's event, beside the window's own
  void OnMouseMove(int x, int y);
  void OnLButtonUp(int x, int y);
  void CancelDrag();
  void UpdateMenus();
  void MeasureFavoriteItem(MEASUREITEMSTRUCT* item);
  void DrawFavoriteItem(DRAWITEMSTRUCT* item);
  void UpdateMinimumSize(const RECT& window) override;
  HRESULT OnPosRectChange(LPCRECT pos) override;
  // Sets a button's state under the skin's lock and invalidates its rectangle.
  void SetButtonState(int button, int state);

  // ---- Dialogs (player/dialogs.cpp): each returns the command's result.
  LRESULT OpenUrl();                   // 40001, Open URL dialog 4
  LRESULT ShowOptions();               // 40019, Options dialog 111
  LRESULT ShowSeek();                  // 40027
  LRESULT ShowSeekRandom();            // 40028
  LRESULT ShowProgramTrack();          // 40059
  LRESULT ShowDolbyDigital();          // 40061
  LRESULT ShowAudioVideo();            // 40065
  LRESULT EncodeAudio();               // 40068
  void SeekToPercent(double percent);  // moves to duration x percent / 100 (0 < percent < 100)
  // Program and audio-track switches of a running graph (1 when nothing was
  // to be done).
  HRESULT ChangeProgram(int index, HWND dialog);
  void RateBackToNormal();
  HRESULT ChangeAudioTrack(int index);

  // ---- Player state, in order
  WCHAR* m_pszFilter = nullptr;  // open-dialog filter string
  LONG m_bRepeat = 0;            // PlayForever
  LONG m_bShuffle = 0;           // Shuffle
  LONG m_zoomLevel = 1;          // 0 50%, 1 100%, 2 200%
  int m_minWidth = 239, m_minHeight = 88;
  HWND m_hwndPlaylists = nullptr;  // the open Content and Playlists dialog
  UINT_PTR m_statisticsTimer = 0;
  int m_randomSeekDelay = 0;  // tracker ticks, 0 off
  int m_randomSeekCounter = 0;
  UINT_PTR m_trackerTimer = 0;
  HINSTANCE m_hInstance = nullptr;
  HWND m_hwnd = nullptr;
  HWND m_hwndCommandBar = nullptr;
  HWND m_hwndProperties = nullptr;
  HWND m_hwndStatistics = nullptr;
  int m_playState = PS_CLOSED;
  WCHAR* m_pszCurrentName = nullptr;
  WCHAR* m_recentNames[5] = {};
  StatisticsRecord m_statistics;
  CPlaylist* m_pCurrentPlaylist = nullptr;  // counted (SetCurrentPlaylist)
  HIMAGELIST m_hFavoritesImages = nullptr;
  BYTE m_bOpening = 0;
  BYTE m_bSeekable = 0;
  BYTE m_bDurationKnown = 0;
  double m_duration = 0;
  BYTE m_bReopenPending = 0;
  std::vector<std::wstring> m_pendingWarnings;  // said by the control, not shown yet
  BYTE m_bStopInProgress = 0;
  int m_rateIndex = 7;

  // Filter interfaces of the open clip, each counted, released by CloseClip.
  IAudioCore* m_pAudioCore = nullptr;
  ITrackSelect* m_pTrackSelect = nullptr;
  int m_programCount = 0, m_currentProgram = 0;
  int m_audioStreamCount = 0, m_currentAudioStream = 0;
  int m_subtitleCount = 0, m_currentSubtitle = 0;
  IVrend* m_pVrend = nullptr;
  IAC3DecoderSettings* m_pAC3Settings = nullptr;
  IVDecoder* m_pVDecoder = nullptr;

  // ---- Skin
  SkinButton m_buttons[SKIN_BUTTON_COUNT] = {};
  SliderThumb m_volumeThumb = {}, m_trackerThumb = {};
  int m_volumeStart = 134, m_volumeEnd = 154;  // thumb x range in the panel
  int m_trackerStart = 44, m_trackerEnd = 157;
  HBITMAP m_hPanel = nullptr;  // 210 x 40 off-screen panel
  int m_panelX = 0, m_panelY = 0;
  BYTE m_bShowPlay = 1;  // 1 draws Play, 0 Pause
  CRITICAL_SECTION m_skinLock;
};

// The gamma that the Video page remembers; reset on close and on WM_CLOSE.
extern int g_videoGamma;
