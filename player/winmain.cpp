// The program's frame: start-up with its screen checks and the single-
// instance hand-over, the message loop, the window procedure that routes the
// main window's messages to the player object, and the teardown.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "player/playerwindow.h"
#include "player/resources.h"

// Runs the program from start to end: WinMain calls PlayerStartup and then PlayerMessageLoop,
// which finishes in ShutdownPlayer. The player object is made inside CreateWindowExW, whose
// WM_CREATE reaches PlayerWindowProc; that stores it in g_pPlayerWindow, the pointer shared by
// start-up, loop and window procedure. The pointer goes back to null when the window is closed,
// when Init fails or at shutdown, so its users test it first. A failed start or a hand-over to a
// running instance returns a null window, and the program ends without entering the loop.
CPlayerWindow* g_pPlayerWindow = nullptr;
BYTE g_bSmallScreen = 0;
BYTE g_bSetupDone = 0;
HINSTANCE g_hInstance = nullptr;
HICON g_hSmallIcon = nullptr;
BYTE g_bWindowedOnPause = 0;
WCHAR* g_pszHomePage = nullptr;

namespace {

// The normal layout's smallest window (the player window's starting minimum).
constexpr int kMinWindowWidth = 239, kMinWindowHeight = 88;

// A one-byte start-up value; a value of another length is ignored.
void read_byte(HKEY key, const WCHAR* name, BYTE* out) {
  BYTE value = 0;
  // size goes in as the buffer's capacity and comes back as the stored length. A longer value
  // fails with ERROR_MORE_DATA and an empty one gives 0, so *out keeps its default in both cases.
  DWORD type = 0, size = 1;
  if (RegQueryValueExW(key, name, nullptr, &type, &value, &size) == ERROR_SUCCESS && size == 1) *out = value;
}

// XPos or YPos of the settings key, 0 when missing or not 4 bytes long,
// brought into [lo, hi - extent] so that a window of that extent lies on the
// work area: a damaged value far off the screen (or one that would overflow
// the window's coordinates) comes back onto it.
int read_position(HKEY key, const WCHAR* name, LONG lo, LONG hi, int extent) {
  DWORD value = 0, type = 0, size = sizeof value;
  if (!key || RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
      size != sizeof value)
    value = 0;
  // For a work area from 0 to 800 and an extent of 239, last is 561: a stored 5000 becomes 561,
  // and 0xFFFFFF9C, read as -100, becomes 0. The max keeps last from falling below lo when the
  // area is narrower than the window; std::clamp requires that.
  const int64_t last = std::max<int64_t>(lo, int64_t{hi} - extent);
  return static_cast<int>(std::clamp<int64_t>(static_cast<int32_t>(value), lo, last));
}

// HomePage: used only as a non-empty REG_SZ; a stored text need not carry
// its terminator, so the buffer keeps room for one.
void read_home_page(HKEY key) {
  WCHAR buffer[2048 / sizeof(WCHAR) + 1] = {};
  DWORD type = 0, size = 2048;
  if (RegQueryValueExW(key, L"HomePage", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) != ERROR_SUCCESS ||
      type != REG_SZ || size == 0)
    return;
  // size is at most 2048 here, so the index reaches no further than the extra last element. A
  // length that is no multiple of WCHAR is cut: with 4-byte characters, 10 bytes keep two and the
  // partial third is overwritten with 0.
  buffer[size / sizeof(WCHAR)] = 0;
  if (buffer[0]) g_pszHomePage = PlayerStrDup(buffer);
}

}  // namespace

bool RegisterPlayerClass(HINSTANCE instance) {
  bool com = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
  INITCOMMONCONTROLSEX icc{sizeof icc, ICC_COOL_CLASSES | ICC_UPDOWN_CLASS | ICC_BAR_CLASSES | ICC_LISTVIEW_CLASSES};
  bool controls = InitCommonControlsEx(&icc);
  WNDCLASSW wc{};
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = PlayerWindowProc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  wc.lpszClassName = PLAYER_CLASS_NAME;
  RegisterClassW(&wc);
  return com && controls;
}

// Called after a failed class registration, after the hand-over and at the end of the message
// loop, so the player, the icon and the home page may not exist yet. The home page is owned here
// as an array from PlayerStrDup.
void ShutdownPlayer(HINSTANCE instance) {
  if (g_pPlayerWindow) {
    delete g_pPlayerWindow;
    g_pPlayerWindow = nullptr;
  }
  UnregisterClassW(PLAYER_CLASS_NAME, instance);
  CoUninitialize();
  if (g_hSmallIcon) DestroyIcon(g_hSmallIcon);
  g_hSmallIcon = nullptr;
  delete[] g_pszHomePage;
  g_pszHomePage = nullptr;
  FreeMediaExtensions();
}

HWND PlayerStartup(HINSTANCE instance, LPCWSTR commandLine, int showCommand, int* exitCode) {
  *exitCode = 0;
  if (!commandLine) commandLine = L"";
  g_bSetupDone = 0;
  g_bSmallScreen = 0;
  g_bWindowedOnPause = 0;
  srand(GetTickCount());
  CollectMediaExtensions();

  HDC screen = GetDC(nullptr);
  const int width = GetDeviceCaps(screen, HORZRES), height = GetDeviceCaps(screen, VERTRES);
  ReleaseDC(nullptr, screen);
  // There are two thresholds: 320 by 240 passes the size check below but takes the small-screen
  // layout, while 180 by 240 is refused.
  if (width < 480 || height < 480) g_bSmallScreen = 1;
  if (width < 200 || height < 120) {
    MessageBoxW(nullptr, L"Kestova cannot function properly on a display this size.", L"ERROR", MB_ICONWARNING);
    // Of the things ShutdownPlayer releases, only the media extensions have been set up by now, so
    // they are freed alone.
    FreeMediaExtensions();
    return nullptr;
  }
  if (!RegisterPlayerClass(instance)) {
    MessageBoxW(nullptr, L"Unable to initialize Player!", L"Error", MB_ICONWARNING);
    ShutdownPlayer(instance);
    return nullptr;
  }
  g_hInstance = instance;
  g_hSmallIcon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(IDI_KESTOVA), IMAGE_ICON, 16, 16, 0));

  HKEY startup = nullptr;
  DWORD disposition = 0;
  BYTE openMultiple = 0;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, PLAYER_KEY_STARTUP, 0, nullptr, REG_OPTION_NON_VOLATILE, 0, nullptr, &startup,
                      &disposition) == ERROR_SUCCESS) {
    read_home_page(startup);
    // A key that was created just now holds no values, so the defaults stand.
    if (disposition == REG_OPENED_EXISTING_KEY) {
      read_byte(startup, L"WindowedOnPause", &g_bWindowedOnPause);
      if (!g_bSmallScreen) read_byte(startup, L"AlwaysFullSize", &g_bSmallScreen);
      read_byte(startup, L"OpenMultiple", &openMultiple);
    }
  }

  if (!openMultiple) {
    HWND running = FindWindowW(PLAYER_CLASS_NAME, nullptr);
    if (running) {
      // On Windows CE, setting the low bit of the handle also brings forward the windows owned by
      // the running instance's window.
      SetForegroundWindow(reinterpret_cast<HWND>(reinterpret_cast<uintptr_t>(running) | 1));
      if (commandLine[0]) {
        // WCHAR is 4 bytes here: the byte count follows its size.
        COPYDATASTRUCT cds{1, static_cast<DWORD>((wcslen(commandLine) + 1) * sizeof(WCHAR)),
                           const_cast<WCHAR*>(commandLine)};
        // SendMessageW returns only after the receiver has handled the message, so the text has to
        // stay valid until then and needs no copy of its own.
        SendMessageW(running, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds));
      }
      if (startup) RegCloseKey(startup);
      ShutdownPlayer(instance);
      return nullptr;
    }
  }
  if (startup) RegCloseKey(startup);

  RECT work;
  if (!SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0))
    work = RECT{0, 0, width, height - GetSystemMetrics(SM_CYMENU)};
  // The saved position keeps a window of the normal layout's smallest size
  // on the work area.
  HKEY settings = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, PLAYER_KEY_SETTINGS, 0, 0, &settings) != ERROR_SUCCESS) settings = nullptr;
  const int x = read_position(settings, L"XPos", work.left, work.right, kMinWindowWidth),
            y = read_position(settings, L"YPos", work.top, work.bottom, kMinWindowHeight);
  if (settings) RegCloseKey(settings);

  HWND window;
  // The normal window is created hidden with the system's default size and left to Show below; the
  // small-screen one is visible at once and takes the size of the work area.
  if (!g_bSmallScreen) {
    window = CreateWindowExW(WS_EX_WINDOWEDGE, PLAYER_CLASS_NAME, L"Kestova", WS_CAPTION | WS_SYSMENU | WS_THICKFRAME,
                             x, y, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, instance, nullptr);
  } else {
    window = CreateWindowExW(0, PLAYER_CLASS_NAME, L"Kestova", WS_VISIBLE, x, y, work.right - work.left,
                             work.bottom - work.top, nullptr, nullptr, instance, nullptr);
  }
  // WM_CREATE has already run inside CreateWindowExW, so the player exists here unless creation or
  // its set-up failed.
  if (g_pPlayerWindow) {
    g_pPlayerWindow->Show(showCommand);
    if (commandLine[0]) g_pPlayerWindow->OpenFile(commandLine);
  }
  return window;
}

int PlayerMessageLoop(HWND mainWindow) {
  HACCEL accelerators = LoadAcceleratorsW(g_hInstance, MAKEINTRESOURCEW(IDR_ACCELERATORS));
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    // A translator that takes the message ends its handling. Player dialogs come first, so that a
    // key meant for a dialog is not taken as an accelerator of the main window.
    if (g_pPlayerWindow && g_pPlayerWindow->IsPlayerDialogMessage(&msg)) continue;
    if (accelerators && TranslateAcceleratorW(mainWindow, accelerators, &msg)) continue;
    if (g_pPlayerWindow && g_pPlayerWindow->TranslateControlAccelerator(&msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  // The player goes before its window: messages sent during DestroyWindow then find a null
  // g_pPlayerWindow and do not reach a deleted object.
  ShutdownPlayer(g_hInstance);
  DestroyWindow(mainWindow);
  if (accelerators) DestroyAcceleratorTable(accelerators);
  return static_cast<int>(msg.wParam);
}

int WinMain(HINSTANCE instance, HINSTANCE, LPWSTR commandLine, int showCommand) {
  int code = 0;
  HWND window = PlayerStartup(instance, commandLine, showCommand, &code);
  if (!window) return code;
  return PlayerMessageLoop(window);
}

LRESULT CALLBACK PlayerWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  CPlayerWindow* player = g_pPlayerWindow;
  // Gives the player's control the first chance at a message; if it declines, or there is no
  // player, the system's default handling runs.
  auto offer = [&]() -> LRESULT {
    if (player && player->ForwardToControl(message, wParam, lParam)) return 0;
    return DefWindowProcW(window, message, wParam, lParam);
  };
  switch (message) {
    case WM_CREATE:
      if (player) return offer();
      g_pPlayerWindow = new CPlayerWindow(window, reinterpret_cast<const CREATESTRUCTW*>(lParam)->hInstance);
      return 0;
    case WM_SIZE:
      if (player) {
        if (g_bSmallScreen) player->OnSizeSmallScreen(LOWORD(lParam), HIWORD(lParam));
        else player->OnSize(LOWORD(lParam), HIWORD(lParam));
      }
      return 0;
    case WM_ACTIVATE:
      if (LOWORD(wParam) == WA_INACTIVE && player) player->CancelDrag();
      // Init waits for the first activation, when the window already exists, and the flag keeps
      // later activations from running it again. PlayerStartup clears the flag.
      if (!g_bSetupDone) {
        if (!player || !player->Init()) {
          MessageBoxW(window, L"Unable to initialize Player!", L"Error", MB_SETFOREGROUND | MB_ICONWARNING);
          delete player;
          g_pPlayerWindow = nullptr;
          PostQuitMessage(0);
        }
        g_bSetupDone = 1;
      }
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps{};
      HDC dc = reinterpret_cast<HDC>(wParam);
      RECT area{};
      // A device context in wParam means the caller supplies the surface: the whole client area is
      // painted, and BeginPaint and EndPaint are both left out.
      if (dc) GetClientRect(window, &area);
      else {
        dc = BeginPaint(window, &ps);
        area = ps.rcPaint;
      }
      if (player) player->OnPaint(dc, &area);
      if (!wParam) EndPaint(window, &ps);
      return 0;
    }
    case WM_CLOSE:
      // The window itself stays for now: the posted quit message ends the loop, and
      // PlayerMessageLoop destroys the window after the shutdown.
      delete player;
      g_pPlayerWindow = nullptr;
      g_videoGamma = 0;
      PostQuitMessage(0);
      return 0;
    case WM_DRAWITEM:
      // Zero marks an item of a menu; other values are control identifiers.
      if (wParam != 0) return offer();
      if (player) player->DrawFavoriteItem(reinterpret_cast<DRAWITEMSTRUCT*>(lParam));
      return TRUE;
    case WM_MEASUREITEM:
      if (wParam != 0) return offer();
      if (player) player->MeasureFavoriteItem(reinterpret_cast<MEASUREITEMSTRUCT*>(lParam));
      return TRUE;
    case WM_COPYDATA: {
      const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
      if (!cds || !player) return 0;
      // The name is bounded by cbData: it need not carry its terminator.
      const size_t chars = cds->lpData ? cds->cbData / sizeof(WCHAR) : 0;
      std::wstring name(static_cast<const WCHAR*>(cds->lpData), chars);
      // Cuts the name at its first terminator: a hand-over of a.avi arrives as 6 characters in 24
      // bytes, and 5 remain.
      name.resize(wcsnlen(name.c_str(), chars));
      if (!name.empty()) player->OpenFile(name.c_str());
      return TRUE;
    }
    case WM_GETICON:
      if (wParam == 0 && g_hSmallIcon) return reinterpret_cast<LRESULT>(g_hSmallIcon);
      return offer();
    case WM_KEYUP: return offer();
    case WM_COMMAND:
      if (player && player->OnCommand(LOWORD(wParam), lParam)) return 0;
      return offer();
    case WM_TIMER:
      if (player && player->OnTimer(wParam)) return 0;
      return offer();
    case WM_MOUSEMOVE:
      if (player) {
        // The compare is exact: moving with the left button and Shift or Ctrl held cancels the
        // drag too, as does moving with no button down.
        if (wParam != MK_LBUTTON) player->CancelDrag();
        player->OnMouseMove(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
      }
      return offer();
    case WM_LBUTTONDOWN:
      if (player) player->OnLButtonDown(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
      return offer();
    case WM_LBUTTONUP:
      if (player) player->OnLButtonUp(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
      return offer();
    case WM_PLAYER_WARNING:
      if (player) player->ShowWarnings();
      return 0;
    case WM_PLAYER_PROPERTIESCLOSED:
      if (player) player->m_hwndProperties = nullptr;
      return 0;
    case WM_PLAYER_STATISTICSCLOSED:
      if (player) {
        if (player->m_statisticsTimer) KillTimer(window, IDT_STATISTICS);
        player->m_statisticsTimer = 0;
        player->m_hwndStatistics = nullptr;
      }
      return 0;
    default: return offer();
  }
}
