// Internal records of the window system, shared by its modules.
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/gui/gui.h"

namespace kit::gui {

struct control_t;  // a built-in control's own state (controls.h)

// A 32-bit surface: 0x00RRGGBB pixels, rows packed.
struct surface_t {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;
  void resize(int w, int h, uint32_t fill = 0) {
    width = w > 0 ? w : 0;
    height = h > 0 ? h : 0;
    pixels.assign(static_cast<size_t>(width) * height, fill);
  }
};

struct class_t {
  WNDCLASSW wc{};
  std::wstring name, menuName;
};

struct window_t {
  HWND handle = nullptr;
  std::shared_ptr<class_t> cls;
  WNDPROC proc = nullptr;
  DWORD style = 0, exStyle = 0;
  std::wstring text;
  LONG_PTR id = 0;  // child id, or the menu of a top-level window
  HINSTANCE instance = nullptr;
  HWND parent = nullptr, owner = nullptr;
  std::vector<HWND> children;  // bottom to top
  RECT rect{};                 // in the parent's client coordinates (screen for top-level)
  RECT inset{};                // non-client widths: left, top (caption), right, bottom
  DWORD thread = 0;
  bool destroyed = false, creating = false;
  std::map<int, LONG_PTR> longs;  // GWL_USERDATA and the DWL_ slots
  std::vector<uint8_t> extra;     // cbWndExtra bytes
  // Painting: the invalid part of the client area.
  bool invalid = false, erase = false;
  RECT invalidRect{};
  surface_t surface;  // top-level windows: the whole window, children included
  HFONT font = nullptr;
  // Dialogs
  DLGPROC dlgProc = nullptr;
  bool modalEnded = false;
  INT_PTR modalResult = 0;
  HWND defaultFocus = nullptr;
  HWND lastFocus = nullptr;  // top-level windows: the child that had the focus last
  std::shared_ptr<control_t> control;
};

typedef std::shared_ptr<window_t> wptr;

// The window table's lock; also guards the text of top-level windows, which
// other threads read (FindWindowW for other processes).
std::recursive_mutex& table_lock();

// Window table (thread-safe). Handles are never reused.
wptr find(HWND h);                // live windows only
std::vector<wptr> all_windows();  // live, in creation order
std::vector<HWND> top_levels();   // live top-level windows, bottom to top
void raise_top_level(HWND h);
RECT client_rect_screen(const window_t& w);  // client area in screen coordinates
RECT window_rect_screen(const window_t& w);
// The caption's close box of a top-level window with WS_SYSMENU (screen).
RECT close_box(const window_t& w);
// The caption's OK box of a top-level window with WS_EX_CAPTIONOKBTN, left
// of the close box (screen); empty without that style.
RECT ok_box(const window_t& w);
bool visible_on_screen(const window_t& w);

// Calls the window's procedure on the calling thread.
LRESULT call_proc(const wptr& w, UINT msg, WPARAM wp, LPARAM lp);

// The clock (virtual in headless).
DWORD clock_ms();
void clock_advance(DWORD ms);

// Queue of the calling thread.
struct queue_t;
queue_t* my_queue();
// True when the calling thread's queue holds a sent or posted message, a due
// timer or a pending paint.
bool queue_busy();
// Handles one thing of the calling thread's queue (sent, posted, timer,
// paint) without waiting; false when there was nothing.
bool pump_one();
void kill_window_timers(HWND h);  // of the calling thread's queue
bool post_to(const wptr& w, const MSG& msg);
void reset_queue();
void reset_windows_of_thread();
void register_builtin(const wchar_t* name, WNDPROC proc, UINT style);

// Painting (paint.cpp): the next window of this thread that needs WM_PAINT.
HWND next_invalid_window(DWORD thread);
void invalidate_all(HWND h, bool erase);
// Recomposes the screen and gives it to the backend when anything changed.
void present();
void mark_screen_dirty();

// Backend hooks (backend.cpp, x11.cpp)
void backend_init();
// Takes pending input from the backend and turns it into posted messages;
// waits up to ms of real time for input when waitMs > 0.
void backend_poll(int waitMs);
bool backend_real_time();
void backend_present(const surface_t& screen);
int backend_connection();  // descriptor that turns readable on input, or -1

// Wakes a thread sleeping in its message loop (another thread invalidated
// one of its windows, or changed the screen).
void wake_thread(DWORD thread);
void wake_all_queues();
bool my_queue_exists();  // the calling thread has slept in a message loop

// Input routing: a mouse event at a screen point, a key.
void route_mouse(UINT message, int sx, int sy, WPARAM keys);
void route_key(UINT message, int vk, HWND target);
// The text of the clipboard (or of the X primary selection: the text last
// selected on the desktop), and the clipboard set, for the other programs too.
std::wstring clipboard_text(bool primary);
void set_clipboard_text(const std::wstring& text);

// Screen size (the display driver's).
int screen_width();
int screen_height();

// Modal loop (dialog.cpp): runs until the dialog ends; returns its result.
INT_PTR run_modal(HWND dialog, HWND owner);

// Runs the next modal script for a modal loop's window (dialog.cpp); false when none.
bool run_script(HWND window);
// The innermost modal dialog running on this thread, or nullptr.
HWND current_modal();
// The dialog keys inside a modal loop: those of the box the message is for,
// the modal dialog or a modeless one shown over it. True when taken.
bool dialog_message(HWND modal, MSG* m);

// Controls (controls.cpp): registers the built-in window classes once.
void register_builtin_classes();

// Windows of other processes (remote.cpp)
void start_window_server();
HWND find_local(const wchar_t* cls, const wchar_t* title);  // this process's top-level windows, top first
bool is_remote(HWND h);
LRESULT send_remote(HWND h, UINT message, WPARAM wp, LPARAM lp);
BOOL foreground_remote(HWND h);

// Text helpers
std::wstring wstr(LPCWSTR s);
bool same_name(LPCWSTR a, const std::wstring& b);  // case-insensitive, nullptr/atoms never match

}  // namespace kit::gui
