// The window system's screen, its backends and the driver that tests use.
//
// One device screen of KIT_SCREEN pixels (the display driver's size) holds
// every top-level window. Backends:
//   headless  the default without DISPLAY, or KIT_GUI=headless: nothing is
//             shown; timers run on a virtual clock that only advance_time
//             moves; tests drive input and answer dialogs through this header.
//   x11       the default with DISPLAY, or KIT_GUI=x11: the screen in one X
//             window, scaled by KIT_GUI_SCALE (1 to 4); mouse and keys become
//             messages; timers run on real time.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/gui/winuser.h"

namespace kit::gui {

enum class backend_t { headless, x11 };

// The backend in use; chosen at the first window-system call from KIT_GUI
// and DISPLAY, unless use_backend came first. X11 falls back to headless
// (with a line on stderr) when no X server answers.
backend_t backend();
// Chooses the backend before any window exists; false when it cannot be
// used (x11 without a server).
bool use_backend(backend_t which);
// Full screen on a desktop: with X11 the screen's X window covers the whole
// display, the device screen scaled to fit it (black bars around); headless
// the device screen is all there is, so nothing changes.
void show_full_screen(bool on);

// Milliseconds of the window system's clock (virtual in headless).
DWORD now();

// ---- Driver: runs on the calling thread, which should own the windows.
// Dispatches the calling thread's sent and posted messages, due timers and
// pending paints until none is left; returns how many were handled. A
// WM_QUIT met on the way is kept in the queue for GetMessageW.
int pump_until_idle();
// Moves the virtual clock forward by ms, firing each due timer at its time
// (in order) and pumping after each step. In X11 mode it pumps for ms of
// real time.
void advance_time(DWORD ms);
// Pumps (real time) until pred() is true or timeoutMs passes; true when pred
// held. For messages posted by other threads.
bool pump_until(const std::function<bool()>& pred, DWORD timeoutMs);

// Input at a point in the window's client coordinates: the messages a user's
// action gives, through the queue, then a pump.
void click(HWND window, int x, int y);
void drag(HWND window, int x0, int y0, int x1, int y1, int steps = 4);
void mouse(HWND window, UINT message, int x, int y, WPARAM keys);
// A key press and release (WM_KEYDOWN, WM_CHAR for printable keys, WM_KEYUP)
// to the focus window, or to the given window.
void key(int virtualKey, HWND window = nullptr);
// A tap on the caption's OK box of a top-level window (WS_EX_CAPTIONOKBTN);
// false when it has none.
bool click_caption_ok(HWND window);
void type_text(const wchar_t* text, HWND window = nullptr);

// Finding windows: top-level by class and/or title (nullptr matches any);
// a descendant control by id or by its text.
HWND find_window(const wchar_t* className, const wchar_t* title);
HWND find_control(HWND parent, int id);
HWND find_control_by_text(HWND parent, const wchar_t* text);
// The texts of a list view's items (first column), in order.
std::vector<std::wstring> list_items(HWND listView);
std::vector<HWND> top_level_windows();  // bottom to top

// ---- Message boxes: every MessageBoxW is recorded. In headless mode the
// next scripted answer is returned (IDOK, or the box's first button, when
// none is scripted); in X11 mode the box is shown unless an answer is
// scripted.
struct message_box_t {
  std::wstring text, caption;
  UINT flags;
  int answer;
};
void script_message_box(int answer);
std::vector<message_box_t> message_boxes();

// ---- Modal dialogs (DialogBoxParamW, PropertySheetW without PSH_MODELESS)
// and the open-file dialog. A modal script runs inside the dialog's loop once
// it is idle after WM_INITDIALOG; it drives the dialog with click/key/...
// and normally ends it (click a button). Scripts are taken in order; in
// headless mode a modal dialog without a script, idle and not ended, ends
// with IDCANCEL and a line on stderr, so a test never hangs.
void script_modal(const std::function<void(HWND dialog)>& script);
// The next GetOpenFileNameW answers this name (empty: the user cancels).
void script_open_file(const std::wstring& name);  // wins over a modal script

// ---- Surfaces: 32-bit 0x00RRGGBB pixels.
struct image_t {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;
};
// The screen as composed now (after a paint of what is invalid).
image_t screen_image();
// One window with its children, as it appears on the screen.
image_t window_image(HWND window);
bool save_png(const image_t& image, const char* path);
bool save_png(HWND window, const char* path);  // nullptr: the screen

// ---- Records of calls with no effect here
struct shell_execute_t {
  std::wstring verb, file, parameters;
};
std::vector<shell_execute_t> shell_executes();

// Destroys every window of the calling thread, unregisters the classes,
// clears scripts and records; the virtual clock keeps running.
void reset();

}  // namespace kit::gui
