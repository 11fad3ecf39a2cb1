// X11 backend: the device screen in one X window, scaled by KIT_GUI_SCALE
// (or, full screen or resized, to fit the window); buttons, motion and keys
// of that window become messages.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "backend.h"

namespace kit::gui {
namespace {

Display* dpy = nullptr;
Window win = 0;
GC gc = nullptr;
XImage* image = nullptr;
int width = 0, height = 0, scale = 1;
Atom wmDelete = 0;
// The input method turns keys into text (composed and dead keys too), one
// character a WM_CHAR; without one, the key's symbol gives the character.
XIM im = nullptr;
XIC ic = nullptr;
// The clipboard this program offers (UTF-8) while it owns CLIPBOARD.
std::string offered;
bool owner = false;
std::wstring titled;  // the X window's title, once set
Atom atomClipboard = 0, atomUtf8 = 0, atomTargets = 0, atomProperty = 0;
// The server time of the last user event: selections are asked for and
// owned at a real time, as owners refuse requests at CurrentTime.
std::atomic<Time> lastEventTime{CurrentTime};
// Answers to this program's selection requests that another thread's poll
// took from the connection, kept for the request's wait.
std::mutex repliesLock;
std::vector<XSelectionEvent> replies;
// The X window's size and where the device screen lies in it: its pixel
// (x, y) shows device pixel (srcX[x], srcY[y]), -1 for the bars around.
int outW = 0, outH = 0, offX = 0, offY = 0;
double factor = 1;
std::vector<int> srcX, srcY;

// (Re)makes the X image for an X window of w x h showing the device screen
// at `f` times its size, centred.
bool layout(int w, int h, double f) {
  auto* data = static_cast<char*>(std::calloc(static_cast<size_t>(w) * h, 4));
  if (!data) return false;
  int screen = DefaultScreen(dpy);
  XImage* made = XCreateImage(dpy, DefaultVisual(dpy, screen), static_cast<unsigned>(DefaultDepth(dpy, screen)),
                              ZPixmap, 0, data, static_cast<unsigned>(w), static_cast<unsigned>(h), 32, 0);
  if (!made) {
    std::free(data);
    return false;
  }
  if (image) XDestroyImage(image);  // frees its pixel memory too
  image = made;
  outW = w, outH = h, factor = f;
  offX = static_cast<int>((w - width * f) / 2), offY = static_cast<int>((h - height * f) / 2);
  srcX.assign(static_cast<size_t>(w), -1);
  srcY.assign(static_cast<size_t>(h), -1);
  for (int x = 0; x < w; ++x) {
    int s = static_cast<int>((x - offX) / f);
    if (x >= offX && s < width) srcX[static_cast<size_t>(x)] = s;
  }
  for (int y = 0; y < h; ++y) {
    int s = static_cast<int>((y - offY) / f);
    if (y >= offY && s < height) srcY[static_cast<size_t>(y)] = s;
  }
  return true;
}

// A point of the X window on the device screen.
int device_x(int x) { return static_cast<int>((x - offX) / factor); }
int device_y(int y) { return static_cast<int>((y - offY) / factor); }

int vk_of(KeySym ks) {
  if (ks >= XK_a && ks <= XK_z) return static_cast<int>('A' + (ks - XK_a));
  if (ks >= XK_A && ks <= XK_Z) return static_cast<int>('A' + (ks - XK_A));
  if (ks >= XK_0 && ks <= XK_9) return static_cast<int>('0' + (ks - XK_0));
  switch (ks) {
    case XK_Return:
    case XK_KP_Enter: return VK_RETURN;
    case XK_Escape: return VK_ESCAPE;
    case XK_BackSpace: return VK_BACK;
    case XK_Tab: return VK_TAB;
    case XK_space: return VK_SPACE;
    case XK_Left: return VK_LEFT;
    case XK_Right: return VK_RIGHT;
    case XK_Up: return VK_UP;
    case XK_Down: return VK_DOWN;
    case XK_Prior: return VK_PRIOR;
    case XK_Next: return VK_NEXT;
    case XK_Home: return VK_HOME;
    case XK_End: return VK_END;
    case XK_Delete: return VK_DELETE;
    case XK_Insert: return VK_INSERT;
    case XK_Shift_L:
    case XK_Shift_R: return VK_SHIFT;
    case XK_Control_L:
    case XK_Control_R: return VK_CONTROL;
    case XK_Alt_L:
    case XK_Alt_R: return VK_MENU;
    // The punctuation keys of a US layout, by their unshifted symbol.
    case XK_semicolon: return VK_OEM_1;
    case XK_equal: return VK_OEM_PLUS;
    case XK_comma: return VK_OEM_COMMA;
    case XK_minus: return VK_OEM_MINUS;
    case XK_period: return VK_OEM_PERIOD;
    case XK_slash: return VK_OEM_2;
    case XK_grave: return VK_OEM_3;
    case XK_bracketleft: return VK_OEM_4;
    case XK_backslash: return VK_OEM_5;
    case XK_bracketright: return VK_OEM_6;
    case XK_apostrophe: return VK_OEM_7;
  }
  if (ks >= XK_F1 && ks <= XK_F12) return static_cast<int>(VK_F1 + (ks - XK_F1));
  return 0;
}

// The character of a key symbol without an input method: Latin-1 symbols
// are their code, Unicode ones carry it; 0 for none.
wchar_t char_of(KeySym ks) {
  if ((ks >= 0x20 && ks <= 0x7E) || (ks >= 0xA0 && ks <= 0xFF)) return static_cast<wchar_t>(ks);
  if ((ks & 0xFF000000) == 0x01000000) return static_cast<wchar_t>(ks & 0x00FFFFFF);
  return 0;
}

// UTF-8 to characters; a broken sequence is skipped.
std::vector<wchar_t> decode_utf8(const char* s, int n) {
  std::vector<wchar_t> out;
  for (int i = 0; i < n;) {
    auto c = static_cast<unsigned char>(s[i++]);
    int more = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
    if (more < 0) continue;
    uint32_t cp = more ? c & (0x3F >> more) : c;
    int k = 0;
    for (; k < more && i < n && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80; ++k)
      cp = cp << 6 | (static_cast<unsigned char>(s[i++]) & 0x3F);
    if (k == more) out.push_back(static_cast<wchar_t>(cp));
  }
  return out;
}

// The text a key press gives.
std::vector<wchar_t> text_of(XKeyEvent* key) {
  char buf[64];
  KeySym ks = NoSymbol;
  if (ic) {
    Status status = 0;
    int n = Xutf8LookupString(ic, key, buf, sizeof buf, &ks, &status);
    if (status == XLookupChars || status == XLookupBoth) return decode_utf8(buf, n);
    return {};
  }
  int n = XLookupString(key, buf, sizeof buf, &ks, nullptr);
  if (wchar_t c = char_of(ks)) return {c};
  // Control characters (Ctrl+letter, Tab, Return, Escape) as the key gives them.
  if (n == 1 && static_cast<unsigned char>(buf[0]) < 0x20) return {static_cast<wchar_t>(buf[0])};
  return {};
}

void open_input_method() {
  XSetLocaleModifiers("");
  im = XOpenIM(dpy, nullptr, nullptr, nullptr);
  if (!im) {
    XSetLocaleModifiers("@im=none");  // the library's own: dead keys and compose
    im = XOpenIM(dpy, nullptr, nullptr, nullptr);
  }
  if (!im) return;
  ic = XCreateIC(im, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow, win, XNFocusWindow, win,
                 nullptr);
  if (!ic) {
    XCloseIM(im);
    im = nullptr;
    return;
  }
  long wanted = 0;
  XGetICValues(ic, XNFilterEvents, &wanted, nullptr);
  XSelectInput(dpy, win,
               ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask | KeyReleaseMask |
                   StructureNotifyMask | FocusChangeMask | PropertyChangeMask | wanted);
  XSetICFocus(ic);
}

std::string encode_utf8(const std::wstring& text) {
  std::string out;
  for (wchar_t wc : text) {
    auto c = static_cast<uint32_t>(wc);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | c >> 12);
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | c >> 18);
      out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Another program asks for the clipboard this one owns: as UTF-8 or Latin-1
// text, or the list of these forms.
void answer_selection(const XSelectionRequestEvent& r) {
  XEvent reply{};
  reply.xselection.type = SelectionNotify;
  reply.xselection.requestor = r.requestor;
  reply.xselection.selection = r.selection;
  reply.xselection.target = r.target;
  reply.xselection.time = r.time;
  reply.xselection.property = None;
  Atom prop = r.property != None ? r.property : r.target;
  if (owner && r.selection == atomClipboard) {
    if (r.target == atomTargets) {
      Atom forms[] = {atomTargets, atomUtf8, XA_STRING};
      XChangeProperty(dpy, r.requestor, prop, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(forms), 3);
      reply.xselection.property = prop;
    } else if (r.target == atomUtf8 || r.target == XA_STRING) {
      std::string latin;
      if (r.target == XA_STRING)
        for (wchar_t c : decode_utf8(offered.data(), static_cast<int>(offered.size())))
          latin += static_cast<char>(c < 0x100 ? c : '?');
      const std::string& data = r.target == atomUtf8 ? offered : latin;
      XChangeProperty(dpy, r.requestor, prop, r.target, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
      reply.xselection.property = prop;
    }
  }
  XSendEvent(dpy, r.requestor, False, 0, &reply);
  XFlush(dpy);
}

void x11_set_title(const std::wstring& title) {
  if (!dpy || title == titled) return;
  titled = title;
  const std::string utf8 = encode_utf8(title);
  XChangeProperty(dpy, win, XInternAtom(dpy, "_NET_WM_NAME", False), atomUtf8, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(utf8.data()), static_cast<int>(utf8.size()));
  std::string latin;
  for (wchar_t c : title) latin += static_cast<char>(c < 0x100 ? c : '?');
  XStoreName(dpy, win, latin.c_str());
  XFlush(dpy);
}

// A real server time for a selection call: the last user event's, else
// one the server stamps on an empty change of a property of our window.
Time server_time() {
  if (lastEventTime != CurrentTime) return lastEventTime;
  static const unsigned char none = 0;
  XChangeProperty(dpy, win, atomProperty, XA_STRING, 8, PropModeAppend, &none, 0);
  XFlush(dpy);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  XEvent e{};
  while (std::chrono::steady_clock::now() < deadline) {
    if (XCheckTypedWindowEvent(dpy, win, PropertyNotify, &e)) {
      if (e.xproperty.atom == atomProperty) return lastEventTime = e.xproperty.time;
      continue;
    }
    if (lastEventTime != CurrentTime) return lastEventTime;  // another thread's poll took the event
    pollfd fd{ConnectionNumber(dpy), POLLIN, 0};
    ::poll(&fd, 1, 20);
  }
  return CurrentTime;
}

void x11_own_clipboard(const std::wstring& text) {
  if (!dpy) return;
  offered = encode_utf8(text);
  XSetSelectionOwner(dpy, atomClipboard, win, server_time());
  owner = XGetSelectionOwner(dpy, atomClipboard) == win;
  XFlush(dpy);
}

// Asks the owner of `selection` for it as `target`, as desktop toolkits ask
// (a real time, our own property), and waits for its answer until the
// deadline. True with the property's bytes, type and format when given;
// false when refused or unanswered.
bool convert_selection(Atom selection, Atom target, Time time, std::chrono::steady_clock::time_point deadline,
                       std::string* bytes, Atom* type, int* format) {
  XDeleteProperty(dpy, win, atomProperty);
  XConvertSelection(dpy, selection, target, atomProperty, win, time);
  XFlush(dpy);
  auto ours = [&](const XSelectionEvent& r) { return r.selection == selection && r.target == target; };
  XSelectionEvent reply{};
  bool answered = false;
  while (!answered) {
    XEvent e{};
    if (XCheckTypedWindowEvent(dpy, win, SelectionNotify, &e)) {
      answered = ours(e.xselection);  // a late answer to an earlier request is dropped
      reply = e.xselection;
      continue;
    }
    {
      std::lock_guard<std::mutex> g(repliesLock);
      for (auto it = replies.begin(); it != replies.end() && !answered;)
        if (ours(*it)) {
          reply = *it;
          answered = true;
          it = replies.erase(it);
        } else {
          it = replies.erase(it);
        }
    }
    if (answered) break;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd fd{ConnectionNumber(dpy), POLLIN, 0};
    ::poll(&fd, 1, static_cast<int>(std::min<long long>(left, 20)));
  }
  if (reply.property == None) return false;  // refused
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  bool got = XGetWindowProperty(dpy, win, reply.property, 0, 1 << 20, True, AnyPropertyType, type, format, &count,
                                &after, &data) == Success &&
             data;
  if (got) {
    size_t unit = *format == 32 ? sizeof(long) : *format == 16 ? sizeof(short) : 1;
    bytes->assign(reinterpret_cast<const char*>(data), count * unit);
  }
  if (data) XFree(data);
  return got;
}

// The desktop's clipboard or primary selection as text. The owner is asked
// which forms it offers (TARGETS), then for UTF-8, else Latin-1 text; an
// owner that does not answer TARGETS is asked for both in turn. Two seconds
// of real time at most, leaving other events queued.
bool x11_read_selection(bool primary, std::wstring* text) {
  if (!dpy) return false;
  Atom selection = primary ? XA_PRIMARY : atomClipboard;
  Window current = XGetSelectionOwner(dpy, selection);
  if (current == win) return false;  // this program's own clipboard
  text->clear();
  if (current == None) return true;
  const Time time = server_time();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  std::string bytes;
  Atom type = None;
  int format = 0;
  std::vector<Atom> forms{atomUtf8, XA_STRING};
  if (convert_selection(selection, atomTargets, time, deadline, &bytes, &type, &format) && type == XA_ATOM &&
      format == 32) {
    std::vector<Atom> offeredForms(bytes.size() / sizeof(long));
    for (size_t i = 0; i < offeredForms.size(); ++i) {
      long v;
      std::memcpy(&v, bytes.data() + i * sizeof(long), sizeof v);
      offeredForms[i] = static_cast<Atom>(v);
    }
    auto offers = [&](Atom a) { return std::find(offeredForms.begin(), offeredForms.end(), a) != offeredForms.end(); };
    forms.erase(std::remove_if(forms.begin(), forms.end(), [&](Atom a) { return !offers(a); }), forms.end());
  }
  for (Atom form : forms) {
    if (!convert_selection(selection, form, time, deadline, &bytes, &type, &format)) continue;
    if (format != 8) continue;  // not text (an incremental transfer is not taken)
    if (form == atomUtf8) {
      std::vector<wchar_t> cs = decode_utf8(bytes.data(), static_cast<int>(bytes.size()));
      text->assign(cs.begin(), cs.end());
    } else {
      for (char c : bytes) text->push_back(static_cast<unsigned char>(c));
    }
    return true;
  }
  return true;
}

WPARAM keys_of(unsigned state) {
  WPARAM k = 0;
  if (state & Button1Mask) k |= MK_LBUTTON;
  if (state & Button3Mask) k |= MK_RBUTTON;
  if (state & ShiftMask) k |= MK_SHIFT;
  if (state & ControlMask) k |= MK_CONTROL;
  return k;
}

bool x11_open(int w, int h) {
  if (dpy) return true;
  // Any thread with a message loop may poll the connection.
  static bool threads = XInitThreads() != 0;
  (void)threads;
  dpy = XOpenDisplay(nullptr);
  if (!dpy) return false;
  scale = 1;
  if (const char* s = std::getenv("KIT_GUI_SCALE")) {
    int v = std::atoi(s);
    if (v >= 1 && v <= 4) scale = v;
  }
  width = w;
  height = h;
  int screen = DefaultScreen(dpy);
  win = XCreateSimpleWindow(dpy, RootWindow(dpy, screen), 0, 0, static_cast<unsigned>(w * scale),
                            static_cast<unsigned>(h * scale), 0, BlackPixel(dpy, screen), BlackPixel(dpy, screen));
  XSelectInput(dpy, win,
               ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask | KeyReleaseMask |
                   StructureNotifyMask | PropertyChangeMask);
  XStoreName(dpy, win, "mediakit device screen");
  wmDelete = XInternAtom(dpy, "WM_DELETE_WINDOW", False);
  atomClipboard = XInternAtom(dpy, "CLIPBOARD", False);
  atomUtf8 = XInternAtom(dpy, "UTF8_STRING", False);
  atomTargets = XInternAtom(dpy, "TARGETS", False);
  atomProperty = XInternAtom(dpy, "KIT_SELECTION", False);
  owner = false;
  lastEventTime = CurrentTime;
  {
    std::lock_guard<std::mutex> g(repliesLock);
    replies.clear();
  }
  titled.clear();
  XSetWMProtocols(dpy, win, &wmDelete, 1);
  open_input_method();
  gc = XCreateGC(dpy, win, 0, nullptr);
  // 32-bit pixels in the server's own order; the surface is 0x00RRGGBB.
  if (!layout(w * scale, h * scale, scale)) {
    XCloseDisplay(dpy);
    dpy = nullptr;
    return false;
  }
  XMapWindow(dpy, win);
  XSync(dpy, False);
  return true;
}

void x11_present(const surface_t& s) {
  if (!dpy || !image) return;
  for (int y = 0; y < outH; ++y) {
    const int sy = srcY[static_cast<size_t>(y)];
    for (int x = 0; x < outW; ++x) {
      const int sx = srcX[static_cast<size_t>(x)];
      uint32_t p =
          (sx >= 0 && sy >= 0 && sx < s.width && sy < s.height) ? s.pixels[static_cast<size_t>(sy) * s.width + sx] : 0;
      XPutPixel(image, x, y, p);
    }
  }
  XPutImage(dpy, win, gc, image, 0, 0, 0, 0, static_cast<unsigned>(outW), static_cast<unsigned>(outH));
  XFlush(dpy);
}

void x11_full_screen(bool on) {
  if (!dpy) return;
  int screen = DefaultScreen(dpy);
  int w = width * scale, h = height * scale;
  double f = scale;
  if (on) {
    w = DisplayWidth(dpy, screen), h = DisplayHeight(dpy, screen);
    f = std::min(static_cast<double>(w) / width, static_cast<double>(h) / height);
  }
  if (w == outW && h == outH && f == factor) return;
  if (!layout(w, h, f)) return;
  // A window manager is asked (EWMH); without one the window is placed here.
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = win;
  e.xclient.message_type = XInternAtom(dpy, "_NET_WM_STATE", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = on ? 1 : 0;  // add or remove
  e.xclient.data.l[1] = static_cast<long>(XInternAtom(dpy, "_NET_WM_STATE_FULLSCREEN", False));
  XSendEvent(dpy, RootWindow(dpy, screen), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  if (on) XMoveResizeWindow(dpy, win, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h));
  else XResizeWindow(dpy, win, static_cast<unsigned>(w), static_cast<unsigned>(h));
  XFlush(dpy);
  mark_screen_dirty();
}

void x11_poll(int) {
  if (!dpy) return;
  while (XPending(dpy)) {
    XEvent e;
    XNextEvent(dpy, &e);
    if (XFilterEvent(&e, None)) continue;  // taken by the input method (a dead key)
    switch (e.type) {
      case MappingNotify: XRefreshKeyboardMapping(&e.xmapping); break;
      case SelectionRequest: answer_selection(e.xselectionrequest); break;
      case SelectionNotify: {
        // An answer for a request of another thread's wait.
        std::lock_guard<std::mutex> g(repliesLock);
        if (replies.size() < 16) replies.push_back(e.xselection);
        break;
      }
      case PropertyNotify:
        if (e.xproperty.window == win && e.xproperty.atom == atomProperty && e.xproperty.state == PropertyNewValue)
          lastEventTime = e.xproperty.time;
        break;
      case SelectionClear:
        if (e.xselectionclear.selection == atomClipboard) owner = false;
        break;
      case FocusIn:
        if (ic) XSetICFocus(ic);
        break;
      case FocusOut:
        if (ic) XUnsetICFocus(ic);
        break;
      case Expose: mark_screen_dirty(); break;
      case ConfigureNotify: {
        // The window was resized (by the user or a window manager): the
        // device screen is scaled to fit it, centred.
        int w = e.xconfigure.width, h = e.xconfigure.height;
        if (w <= 0 || h <= 0 || (w == outW && h == outH)) break;
        double f = std::min(static_cast<double>(w) / width, static_cast<double>(h) / height);
        if (layout(w, h, f)) mark_screen_dirty();
        break;
      }
      case ButtonPress:
      case ButtonRelease: {
        lastEventTime = e.xbutton.time;
        if ((e.xbutton.button == Button4 || e.xbutton.button == Button5) && e.type == ButtonPress) {
          int delta = e.xbutton.button == Button4 ? WHEEL_DELTA : -WHEEL_DELTA;
          route_mouse(WM_MOUSEWHEEL, device_x(e.xbutton.x), device_y(e.xbutton.y),
                      MAKEWPARAM(keys_of(e.xbutton.state), static_cast<WORD>(delta)));
          break;
        }
        if (e.xbutton.button == Button2) {  // the middle button pastes the primary selection
          route_mouse(e.type == ButtonPress ? WM_MBUTTONDOWN : WM_MBUTTONUP, device_x(e.xbutton.x),
                      device_y(e.xbutton.y), keys_of(e.xbutton.state));
          break;
        }
        if (e.xbutton.button != Button1 && e.xbutton.button != Button3) break;
        bool left = e.xbutton.button == Button1;
        UINT m =
            e.type == ButtonPress ? (left ? WM_LBUTTONDOWN : WM_RBUTTONDOWN) : (left ? WM_LBUTTONUP : WM_RBUTTONUP);
        WPARAM k = keys_of(e.xbutton.state);
        if (e.type == ButtonPress) k |= left ? MK_LBUTTON : MK_RBUTTON;
        if (e.type == ButtonRelease) k &= left ? ~static_cast<WPARAM>(MK_LBUTTON) : ~static_cast<WPARAM>(MK_RBUTTON);
        route_mouse(m, device_x(e.xbutton.x), device_y(e.xbutton.y), k);
        break;
      }
      case MotionNotify:
        route_mouse(WM_MOUSEMOVE, device_x(e.xmotion.x), device_y(e.xmotion.y), keys_of(e.xmotion.state));
        break;
      case KeyPress:
      case KeyRelease: {
        // With Alt held (and for Alt itself and F10) keys are system keys,
        // as on the platform, so Alt+F4, Alt+Enter and the menu keys reach
        // the window procedures.
        lastEventTime = e.xkey.time;
        bool alt = (e.xkey.state & Mod1Mask) != 0;
        bool down = e.type == KeyPress;
        int vk = vk_of(XLookupKeysym(&e.xkey, 0));
        if (vk == VK_MENU || vk == VK_F10) alt = true;  // F10 is the menu key
        if (vk) route_key(down ? (alt ? WM_SYSKEYDOWN : WM_KEYDOWN) : (alt ? WM_SYSKEYUP : WM_KEYUP), vk, nullptr);
        if (!down) break;
        // Every character the key gives, whether or not it has a key code,
        // one message a character.
        for (wchar_t c : text_of(&e.xkey)) {
          if (c < 8 || c == 0x7F) continue;  // no character (Delete is a key)
          route_key(alt ? WM_SYSCHAR : WM_CHAR, static_cast<int>(c), nullptr);
        }
        break;
      }
      case ClientMessage:
        if (static_cast<Atom>(e.xclient.data.l[0]) == wmDelete)
          if (HWND h = GetActiveWindow()) PostMessageW(h, WM_CLOSE, 0, 0);
        break;
    }
  }
}

int x11_connection() { return dpy ? ConnectionNumber(dpy) : -1; }

void x11_close() {
  if (!dpy) return;
  if (image) XDestroyImage(image);  // frees the pixel memory too
  image = nullptr;
  if (ic) XDestroyIC(ic);
  if (im) XCloseIM(im);
  ic = nullptr;
  im = nullptr;
  XFreeGC(dpy, gc);
  XDestroyWindow(dpy, win);
  XCloseDisplay(dpy);
  dpy = nullptr;
}

}  // namespace

const backend_ops_t x11_backend = {
    .name = "x11",
    .realTime = true,
    .open = x11_open,
    .poll = x11_poll,
    .connection = x11_connection,
    .present = x11_present,
    .close = x11_close,
    .full_screen = x11_full_screen,
    .read_selection = x11_read_selection,
    .own_clipboard = x11_own_clipboard,
    .set_title = x11_set_title,
};

// The X window of the screen, for tests that read it back (XGetImage).
unsigned long x11_window() { return win; }
void* x11_display() { return dpy; }

}  // namespace kit::gui
