// An Xvfb server of a test's own, and a user's input sent to the screen's X
// window as X events (a second connection, as another program would).
#pragma once

// Xlib defines None and Bool as macros: include this after gtest.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace kit::gui {
unsigned long x11_window();  // x11.cpp: the screen's X window
}

namespace kit_test {

// An Xvfb on a display it picks (-displayfd).
struct xvfb_t {
  pid_t pid = -1;
  std::string display;
  bool start(const char* screen = "640x480x24") {
    int fds[2];
    if (pipe(fds) != 0) return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 3);
    std::vector<std::string> args = {"Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int rc = posix_spawnp(&pid, "Xvfb", &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    if (rc != 0) {
      close(fds[0]);
      pid = -1;
      return false;
    }
    char buf[16] = {0};
    ssize_t n = 0, got;
    while (n < 15 && (got = read(fds[0], buf + n, 1)) == 1 && buf[n] != '\n') ++n;
    close(fds[0]);
    if (n == 0) return false;
    display = ":" + std::string(buf, static_cast<size_t>(n));
    return true;
  }
  ~xvfb_t() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
};

// An Xvfb for a test suite (SetUpTestSuite): nullptr when none could be
// started, and the suite's tests are skipped.
inline xvfb_t* start_xvfb() {
  auto* server = new xvfb_t;
  if (server->start()) return server;
  delete server;
  return nullptr;
}

// A test fixture over Base whose suite has one Xvfb (`server`, nullptr when
// none could be started: the fixture's SetUp then skips).
template <class Base>
struct with_xvfb_t : Base {
  static inline xvfb_t* server = nullptr;
  static void SetUpTestSuite() { server = start_xvfb(); }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
};

// A user at the X server: keys, buttons and motion to the screen's X window,
// at points of that window (the device screen at scale 1 unless resized).
struct x_user_t {
  Display* dpy = nullptr;
  std::map<KeySym, KeyCode> bound;  // symbols given a free key code (bind)
  explicit x_user_t(const std::string& display) : dpy(XOpenDisplay(display.c_str())) {}
  ~x_user_t() {
    if (dpy) XCloseDisplay(dpy);
  }
  Window win() const { return static_cast<Window>(kit::gui::x11_window()); }

  // A key press and release of a key symbol, with Shift when the symbol
  // needs it, and the modifiers in `state` (ControlMask, Mod1Mask for Alt).
  void key(KeySym sym, unsigned state = 0) {
    key_event(sym, state, true);
    key_event(sym, state, false);
  }
  // Gives a key symbol that the keyboard map lacks (an accented letter on
  // the server's US map) a free key code, as a person's own layout has it.
  void bind(KeySym sym) {
    if (XKeysymToKeycode(dpy, sym) || bound.count(sym)) return;
    int lo = 0, hi = 0, per = 0;
    XDisplayKeycodes(dpy, &lo, &hi);
    KeySym* map = XGetKeyboardMapping(dpy, static_cast<KeyCode>(lo), hi - lo + 1, &per);
    for (int code = hi; code >= lo && map; --code) {
      bool free = true;
      for (int k = 0; k < per; ++k) free = free && map[(code - lo) * per + k] == NoSymbol;
      if (!free) continue;
      XChangeKeyboardMapping(dpy, code, 1, &sym, 1);
      XSync(dpy, False);
      bound[sym] = static_cast<KeyCode>(code);
      break;
    }
    if (map) XFree(map);
  }
  void key_event(KeySym sym, unsigned state, bool press) {
    KeyCode code = bound.count(sym) ? bound[sym] : XKeysymToKeycode(dpy, sym);
    if (!bound.count(sym) && XkbKeycodeToKeysym(dpy, code, 0, 0) != sym) state |= ShiftMask;
    XEvent e{};
    e.xkey.type = press ? KeyPress : KeyRelease;
    e.xkey.display = dpy;
    e.xkey.window = win();
    e.xkey.root = DefaultRootWindow(dpy);
    e.xkey.keycode = code;
    e.xkey.state = state;
    e.xkey.same_screen = True;
    XSendEvent(dpy, win(), False, press ? KeyPressMask : KeyReleaseMask, &e);
    XFlush(dpy);
  }
  // A key with a modifier key held (XK_Shift_L, XK_Control_L, XK_Alt_L),
  // pressed and released around it as a person does.
  void chord(KeySym modifier, KeySym sym) {
    unsigned mask = modifier == XK_Shift_L ? ShiftMask : modifier == XK_Control_L ? ControlMask : Mod1Mask;
    key_event(modifier, 0, true);
    key(sym, mask);
    key_event(modifier, mask, false);
  }
  void type(const std::wstring& text) {
    for (wchar_t c : text) key(static_cast<KeySym>(c));
  }
  void button(int x, int y, bool press, unsigned button = Button1) {
    XEvent e{};
    e.xbutton.type = press ? ButtonPress : ButtonRelease;
    e.xbutton.display = dpy;
    e.xbutton.window = win();
    e.xbutton.root = DefaultRootWindow(dpy);
    e.xbutton.x = x;
    e.xbutton.y = y;
    e.xbutton.button = button;
    e.xbutton.state = press ? 0 : Button1Mask;
    e.xbutton.same_screen = True;
    XSendEvent(dpy, win(), False, press ? ButtonPressMask : ButtonReleaseMask, &e);
    XFlush(dpy);
  }
  void click(int x, int y) {
    button(x, y, true);
    button(x, y, false);
  }
  void move(int x, int y) {
    XEvent e{};
    e.xmotion.type = MotionNotify;
    e.xmotion.display = dpy;
    e.xmotion.window = win();
    e.xmotion.root = DefaultRootWindow(dpy);
    e.xmotion.x = x;
    e.xmotion.y = y;
    e.xmotion.same_screen = True;
    XSendEvent(dpy, win(), False, PointerMotionMask, &e);
    XFlush(dpy);
  }
  // The window's pixels as the X server holds them.
  std::vector<uint32_t> pixels(int* width, int* height) {
    XSync(dpy, False);
    XWindowAttributes a{};
    XGetWindowAttributes(dpy, win(), &a);
    *width = a.width;
    *height = a.height;
    std::vector<uint32_t> out;
    XImage* img = XGetImage(dpy, win(), 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height),
                            AllPlanes, ZPixmap);
    if (!img) return out;
    out.reserve(static_cast<size_t>(a.width) * a.height);
    for (int y = 0; y < a.height; ++y)
      for (int x = 0; x < a.width; ++x) out.push_back(static_cast<uint32_t>(XGetPixel(img, x, y) & 0xFFFFFF));
    XDestroyImage(img);
    return out;
  }
};

// Another program that owns an X selection (CLIPBOARD, or XA_PRIMARY: the
// text last selected) and hands its text as UTF-8 to whoever asks, on a
// thread of its own until destroyed; a slow one answers after `delayMs`.
// The strict owner answers as Tk does: it owns the selection from a real
// server time, refuses requests stamped CurrentTime or earlier, answers
// TARGETS and refuses every form it does not list; `latin1Only` offers
// STRING alone (the text is then sent as Latin-1).
struct x_selection_owner_t {
  Display* dpy = nullptr;
  Window win = 0;
  std::string text;
  int delayMs = 0;
  bool strict = false, latin1Only = false;
  Time owned = CurrentTime;
  std::atomic<int> refused{0};
  std::atomic<bool> stop{false};
  std::thread thread;
  x_selection_owner_t(const std::string& display, const char* selection, std::string utf8, int delay = 0,
                      bool strictOwner = false, bool latin1 = false)
      : dpy(XOpenDisplay(display.c_str())),
        text(std::move(utf8)),
        delayMs(delay),
        strict(strictOwner),
        latin1Only(latin1) {
    if (!dpy) return;
    win = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
    Atom sel = XInternAtom(dpy, selection, False);
    if (strict) {  // a server time from an empty change of a property
      XSelectInput(dpy, win, PropertyChangeMask);
      static const unsigned char none = 0;
      XChangeProperty(dpy, win, XA_STRING, XA_STRING, 8, PropModeAppend, &none, 0);
      XEvent e;
      do XNextEvent(dpy, &e);
      while (e.type != PropertyNotify);
      owned = e.xproperty.time;
    }
    XSetSelectionOwner(dpy, sel, win, owned);
    XSync(dpy, False);
    thread = std::thread([this] { serve(); });
  }
  ~x_selection_owner_t() {
    stop = true;
    if (thread.joinable()) thread.join();
    if (dpy) XCloseDisplay(dpy);
  }
  void serve() {
    Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
    Atom targets = XInternAtom(dpy, "TARGETS", False);
    while (!stop) {
      if (!XPending(dpy)) {
        pollfd fd{ConnectionNumber(dpy), POLLIN, 0};
        ::poll(&fd, 1, 20);
        continue;
      }
      XEvent e;
      XNextEvent(dpy, &e);
      if (e.type != SelectionRequest) continue;
      const XSelectionRequestEvent& r = e.xselectionrequest;
      if (delayMs > 0) usleep(static_cast<useconds_t>(delayMs) * 1000);
      XEvent reply{};
      reply.xselection.type = SelectionNotify;
      reply.xselection.requestor = r.requestor;
      reply.xselection.selection = r.selection;
      reply.xselection.target = r.target;
      reply.xselection.time = r.time;
      reply.xselection.property = None;
      const bool inTime = !strict || (r.time != CurrentTime && r.time >= owned);
      if (!inTime) {
        ++refused;
      } else if (strict && r.target == targets) {
        std::vector<long> forms{static_cast<long>(targets), static_cast<long>(XA_STRING)};
        if (!latin1Only) forms.push_back(static_cast<long>(utf8));
        XChangeProperty(dpy, r.requestor, r.property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(forms.data()), static_cast<int>(forms.size()));
        reply.xselection.property = r.property;
      } else if (r.target == utf8 && !latin1Only) {
        XChangeProperty(dpy, r.requestor, r.property, utf8, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
        reply.xselection.property = r.property;
      } else if (r.target == XA_STRING && strict) {
        std::string latin1;  // the UTF-8 text's first 256 code points as bytes
        for (size_t i = 0; i < text.size(); ++i) {
          unsigned char c = static_cast<unsigned char>(text[i]);
          if (c >= 0xC0 && c < 0xC4 && i + 1 < text.size())
            latin1 += static_cast<char>(((c & 0x1F) << 6) | (static_cast<unsigned char>(text[++i]) & 0x3F));
          else if (c < 0x80) latin1 += static_cast<char>(c);
        }
        XChangeProperty(dpy, r.requestor, r.property, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(latin1.data()), static_cast<int>(latin1.size()));
        reply.xselection.property = r.property;
      } else if (strict) {
        ++refused;
      }
      XSendEvent(dpy, r.requestor, False, 0, &reply);
      XFlush(dpy);
    }
  }
};

// The clipboard asked for as another program asks (XConvertSelection to a
// window of the given connection); answered() is true once the owner
// replied, with the UTF-8 text in `text`.
struct x_clipboard_request_t {
  Display* dpy;
  Window win;
  Atom property;
  std::string text;
  explicit x_clipboard_request_t(Display* d) : dpy(d) {
    win = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
    property = XInternAtom(dpy, "TEST_CLIPBOARD", False);
    XConvertSelection(dpy, XInternAtom(dpy, "CLIPBOARD", False), XInternAtom(dpy, "UTF8_STRING", False), property, win,
                      CurrentTime);
    XFlush(dpy);
  }
  ~x_clipboard_request_t() { XDestroyWindow(dpy, win); }
  bool answered() {
    XEvent e;
    if (!XCheckTypedWindowEvent(dpy, win, SelectionNotify, &e)) return false;
    if (e.xselection.property == None) return true;
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy, win, property, 0, 1 << 16, True, AnyPropertyType, &type, &format, &count, &after,
                           &data) == Success &&
        data)
      text.assign(reinterpret_cast<char*>(data), count);
    if (data) XFree(data);
    return true;
  }
};

}  // namespace kit_test
