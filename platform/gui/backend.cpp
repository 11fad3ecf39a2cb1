// Chooses the backend (KIT_GUI, DISPLAY), holds the screen's size and routes
// mouse and key input to windows. The headless backend lives here too: it
// shows nothing and takes input only from the driver.
#include "backend.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kit::gui {
namespace {

std::mutex backendLock;
const backend_ops_t* active = nullptr;
int screenW = 0, screenH = 0;

bool headless_open(int, int) { return true; }
void headless_poll(int) {}
int headless_connection() { return -1; }
void headless_present(const surface_t&) {}
void headless_close() {}
void headless_full_screen(bool) {}

HWND mouseOver = nullptr;
std::wstring clipboard;  // this program's copy; the desktop's when it has none

}  // namespace

const backend_ops_t headless_backend = {
    .name = "headless",
    .realTime = false,
    .open = headless_open,
    .poll = headless_poll,
    .connection = headless_connection,
    .present = headless_present,
    .close = headless_close,
    .full_screen = headless_full_screen,
    .read_selection = nullptr,  // the program's own clipboard only
    .own_clipboard = nullptr,
    .set_title = nullptr,
};

void install_window_system();            // gdi.cpp: GetDC of windows, metrics
void note_key(UINT message, WPARAM vk);  // input.cpp: the key state

static const backend_ops_t* choose() {
  kit::display::screen_size(&screenW, &screenH);
  install_window_system();
  const char* want = std::getenv("KIT_GUI");
  bool x11 = want ? std::strcmp(want, "x11") == 0 : (std::getenv("DISPLAY") && *std::getenv("DISPLAY"));
  if (want && std::strcmp(want, "x11") != 0 && std::strcmp(want, "headless") != 0)
    std::fprintf(stderr, "gui: unknown KIT_GUI=%s, headless used\n", want);
  if (x11) {
    if (x11_backend.open(screenW, screenH)) return &x11_backend;
    std::fprintf(stderr, "gui: no X server answers, headless used\n");
  }
  headless_backend.open(screenW, screenH);
  return &headless_backend;
}

void backend_init() {
  std::lock_guard<std::mutex> g(backendLock);
  if (!active) active = choose();
}

backend_t backend() {
  backend_init();
  return active == &x11_backend ? backend_t::x11 : backend_t::headless;
}

bool use_backend(backend_t which) {
  std::lock_guard<std::mutex> g(backendLock);
  kit::display::screen_size(&screenW, &screenH);
  install_window_system();
  const backend_ops_t* want = which == backend_t::x11 ? &x11_backend : &headless_backend;
  if (active == want) return true;
  if (!want->open(screenW, screenH)) return false;
  if (active) active->close();
  active = want;
  mark_screen_dirty();
  return true;
}

void backend_poll(int waitMs) {
  backend_init();
  active->poll(waitMs);
}

int backend_connection() {
  backend_init();
  return active->connection();
}

bool backend_real_time() {
  backend_init();
  return active->realTime;
}

void backend_present(const surface_t& screen) {
  backend_init();
  active->present(screen);
  if (!active->set_title) return;
  // The desktop names the screen after its first visible main window (the
  // program's), as a window manager shows a program's window.
  std::wstring title;
  for (const wptr& w : all_windows())
    if (!w->parent && !w->owner && (w->style & WS_VISIBLE) && !w->text.empty()) {
      title = w->text;
      break;
    }
  if (!title.empty()) active->set_title(title);
}

void show_full_screen(bool on) {
  backend_init();
  active->full_screen(on);
}

int screen_width() {
  backend_init();
  return screenW;
}

int screen_height() {
  backend_init();
  return screenH;
}

namespace {

// A window takes input when it and every window that holds it are enabled:
// a box disables the dialog under it, not each of the dialog's controls.
bool takes_input(HWND h) {
  wptr w = find(h);
  if (!w) return false;
  for (; w; w = w->parent ? find(w->parent) : nullptr)
    if (w->style & WS_DISABLED) return false;
  return true;
}

}  // namespace

// A mouse event at a screen point goes to the capture window, else to the
// window under the point; disabled windows, and those in one, take none.
void route_mouse(UINT message, int sx, int sy, WPARAM keys) {
  HWND target = GetCapture();
  if (!target) {
    target = WindowFromPoint(POINT{sx, sy});
    if (target && !takes_input(target)) target = nullptr;
  }
  if (!target) return;
  wptr w = find(target);
  if (!w) return;
  // The caption's boxes belong to the top-level window, whatever lies under
  // the point: a child scrolled up past the client area's top (a dialog
  // larger than the screen, scrolled) does not hide them.
  wptr top = w;
  while (top->parent && find(top->parent)) top = find(top->parent);
  const HWND topWindow = top->handle;
  const bool topEnabled = IsWindowEnabled(topWindow);
  // A release in the caption's close box closes the window.
  if (topEnabled && (top->style & WS_SYSMENU) && (top->style & WS_CAPTION) == WS_CAPTION && !GetCapture() &&
      (message == WM_LBUTTONDOWN || message == WM_LBUTTONUP)) {
    RECT box = close_box(*top);
    if (sx >= box.left && sx < box.right && sy >= box.top && sy < box.bottom) {
      if (message == WM_LBUTTONUP) {
        MSG m{topWindow, WM_SYSCOMMAND, SC_CLOSE, MAKELPARAM(sx, sy), clock_ms(), {sx, sy}};
        post_to(top, m);
      }
      return;
    }
  }
  // A release in the caption's OK box is the command IDOK.
  RECT ok = ok_box(*top);
  if (topEnabled && !GetCapture() && (message == WM_LBUTTONDOWN || message == WM_LBUTTONUP) && sx >= ok.left &&
      sx < ok.right && sy >= ok.top && sy < ok.bottom) {
    if (message == WM_LBUTTONUP) {
      MSG m{topWindow, WM_COMMAND, MAKEWPARAM(IDOK, 0), 0, clock_ms(), {sx, sy}};
      post_to(top, m);
    }
    return;
  }
  // A second press on the same window soon after the first, near it, is a
  // double click for a class that asks for them (CS_DBLCLKS).
  static HWND lastPress = nullptr;
  static DWORD lastTime = 0;
  static int lastX = 0, lastY = 0;
  if (message == WM_LBUTTONDOWN) {
    DWORD t = clock_ms();
    if (target == lastPress && t - lastTime <= 500 && std::abs(sx - lastX) <= 4 && std::abs(sy - lastY) <= 4 &&
        (w->cls->wc.style & CS_DBLCLKS)) {
      message = WM_LBUTTONDBLCLK;
      lastPress = nullptr;
    } else {
      lastPress = target;
      lastTime = t;
      lastX = sx;
      lastY = sy;
    }
  }
  RECT c = client_rect_screen(*w);
  POINT pt{sx - c.left, sy - c.top};
  if (message == WM_LBUTTONDOWN || message == WM_LBUTTONDBLCLK) {
    // A press raises and activates the top-level window.
    HWND top = target;
    while (wptr t = find(top)) {
      if (!t->parent) break;
      top = t->parent;
    }
    raise_top_level(top);
    SetActiveWindow(top);
  }
  if (message == WM_MOUSEMOVE) mouseOver = target;
  MSG m{target, message, keys, MAKELPARAM(pt.x, pt.y), clock_ms(), {sx, sy}};
  post_to(w, m);
}

std::wstring clipboard_text(bool primary) {
  backend_init();
  std::wstring text;
  if (active->read_selection && active->read_selection(primary, &text)) return text;
  return primary ? std::wstring() : clipboard;
}

void set_clipboard_text(const std::wstring& text) {
  backend_init();
  clipboard = text;
  if (active->own_clipboard) active->own_clipboard(text);
}

void route_key(UINT message, int vk, HWND target) {
  if (!target) target = GetFocus();
  if (!target) target = GetActiveWindow();
  // Keys for a window in a disabled one (a dialog under a box) go nowhere.
  wptr w = target && takes_input(target) ? find(target) : nullptr;
  if (!w) {
    note_key(message, static_cast<WPARAM>(vk));  // nobody takes it, but the key is up or down
    return;
  }
  bool up = message == WM_KEYUP || message == WM_SYSKEYUP;
  bool sys = message == WM_SYSKEYDOWN || message == WM_SYSKEYUP || message == WM_SYSCHAR;
  LPARAM lp = static_cast<LPARAM>((up ? 0xC0000001u : 1u) | (sys ? 0x20000000u : 0u));
  MSG m{target, message, static_cast<WPARAM>(vk), lp, clock_ms(), {0, 0}};
  post_to(w, m);
}

}  // namespace kit::gui
