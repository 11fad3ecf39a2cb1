// The GUI player's program frame: process-wide state, the entry function,
// the window procedure of "MPContainerWindow" and the small routines that
// every part of the player shares.
#pragma once

#include "host/mpctl/mpctl.h"  // first: the window system's types

#include "platform/gui/commctrl.h"
#include "platform/gui/shell.h"
#include "platform/gui/winuser.h"

class CPlayerWindow;

// ---- Process-wide state
extern CPlayerWindow* g_pPlayerWindow;  // the one player object (WM_CREATE to WM_CLOSE)
extern BYTE g_bSmallScreen;             // narrow or low screen, or AlwaysFullSize
extern BYTE g_bSetupDone;               // set by the first WM_ACTIVATE
extern HINSTANCE g_hInstance;
extern HICON g_hSmallIcon;  // icon 108 at 16 x 16
extern BYTE g_bWindowedOnPause;
extern WCHAR* g_pszHomePage;  // HomePage, or nullptr

// The registered media file extensions (".mp3"), filled once at start.
struct ExtensionList {
  WCHAR** items = nullptr;
  int count = 0;
};
extern ExtensionList g_AudioExtensions, g_VideoExtensions, g_PlaylistExtensions;

// "aygshell.dll" and its five entry points; all null unless every one resolved.
struct AygShellFunctions {
  HMODULE module = nullptr;
  SHInitDialog_t SHInitDialog = nullptr;
  SHInputDialog_t SHInputDialog = nullptr;
  SHHandleWMSettingChange_t SHHandleWMSettingChange = nullptr;  // ordinal 83
  SHSipInfo_t SHSipInfo = nullptr;
  SHInitExtraControls_t SHInitExtraControls = nullptr;
};
extern AygShellFunctions g_AygShell;

// ---- Entry and window
#define PLAYER_CLASS_NAME L"MPContainerWindow"
#define PLAYER_KEY_STARTUP L"SOFTWARE\\Tavrenn\\Kestora"
#define PLAYER_KEY_SETTINGS L"SOFTWARE\\Tavrenn\\Kestova"

// Runs the program: start-up, the message loop, teardown. The whole command
// line is the name to open.
int WinMain(HINSTANCE instance, HINSTANCE previous, LPWSTR commandLine, int showCommand);

// WinMain in two halves, so tests can drive the window between them:
// PlayerStartup runs the start-up (steps 1 to 11); it returns the main window,
// or nullptr when the program ends at once with *exitCode.
HWND PlayerStartup(HINSTANCE instance, LPCWSTR commandLine, int showCommand, int* exitCode);
// The message loop until WM_QUIT, then ShutdownPlayer and DestroyWindow;
// returns the exit code (WM_QUIT's wParam).
int PlayerMessageLoop(HWND mainWindow);

LRESULT CALLBACK PlayerWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
bool RegisterPlayerClass(HINSTANCE instance);
void ShutdownPlayer(HINSTANCE instance);

// ---- Shared routines
void CollectMediaExtensions();
void FreeMediaExtensions();
// The open-dialog filter string: null-terminated strings ending with an
// extra null; the caller frees it with delete[].
WCHAR* BuildOpenFilterString();

// "KESTOVA: " + text + CR LF to the debug output; the line is cut to 256
// wide characters.
void PlayerDebugPrint(const WCHAR* format, ...);

// Tells the user why a command did nothing: a message box captioned
// "Kestova" over the player's window.
void PlayerNotice(HWND owner, const WCHAR* text);

// Volume in 1/100 dB (-9640..0) against amplitudes 0..65535 and percents.
extern const DWORD VolumeTable[965];
DWORD VolumeToAmplitude(LONG level);
LONG AmplitudeToVolume(DWORD amplitude);
LONG PercentToVolume(int percent);
short VolumeToPercent(LONG level);

void DrawTextEllipsis(HDC dc, const WCHAR* text, int length, RECT* rect, UINT format);
bool IsInvalidNameChar(WCHAR c);
bool IsMyDocumentsPlaylist(const WCHAR* name);
HFONT CreateBoldListFont();

bool LoadAygShell();
void FreeAygShell();
bool IsAygShellLoaded();

// Duplicates a wide string with new[] (nullptr for nullptr or no memory).
WCHAR* PlayerStrDup(const WCHAR* text);
