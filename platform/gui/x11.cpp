// X11 backend: the device screen in one X window, scaled by KIT_GUI_SCALE;
// buttons, motion and keys of that window become messages.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <cstdlib>

#include "backend.h"

namespace kit::gui {
namespace {

Display* dpy = nullptr;
Window win = 0;
GC gc = nullptr;
XImage* image = nullptr;
int width = 0, height = 0, scale = 1;
Atom wmDelete = 0;

int vk_of(KeySym ks) {
  if (ks >= XK_a && ks <= XK_z) return static_cast<int>('A' + (ks - XK_a));
  if (ks >= XK_A && ks <= XK_Z) return static_cast<int>('A' + (ks - XK_A));
  if (ks >= XK_0 && ks <= XK_9) return static_cast<int>('0' + (ks - XK_0));
  switch (ks) {
    case XK_Return: case XK_KP_Enter: return VK_RETURN;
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
    case XK_Shift_L: case XK_Shift_R: return VK_SHIFT;
    case XK_Control_L: case XK_Control_R: return VK_CONTROL;
    case XK_Alt_L: case XK_Alt_R: return VK_MENU;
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
  XSelectInput(dpy, win, ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask | KeyReleaseMask);
  XStoreName(dpy, win, "mediakit device screen");
  wmDelete = XInternAtom(dpy, "WM_DELETE_WINDOW", False);
  XSetWMProtocols(dpy, win, &wmDelete, 1);
  gc = XCreateGC(dpy, win, 0, nullptr);
  // 32-bit pixels in the server's own order; the surface is 0x00RRGGBB.
  Visual* visual = DefaultVisual(dpy, screen);
  int depth = DefaultDepth(dpy, screen);
  auto* data = static_cast<char*>(std::calloc(static_cast<size_t>(w * scale) * h * scale, 4));
  image = XCreateImage(dpy, visual, static_cast<unsigned>(depth), ZPixmap, 0, data, static_cast<unsigned>(w * scale),
                       static_cast<unsigned>(h * scale), 32, 0);
  if (!image) {
    std::free(data);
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
  for (int y = 0; y < height * scale; ++y)
    for (int x = 0; x < width * scale; ++x) {
      int sx = x / scale, sy = y / scale;
      uint32_t p = (sx < s.width && sy < s.height) ? s.pixels[static_cast<size_t>(sy) * s.width + sx] : 0;
      XPutPixel(image, x, y, p);
    }
  XPutImage(dpy, win, gc, image, 0, 0, 0, 0, static_cast<unsigned>(width * scale), static_cast<unsigned>(height * scale));
  XFlush(dpy);
}

void x11_poll(int) {
  if (!dpy) return;
  while (XPending(dpy)) {
    XEvent e;
    XNextEvent(dpy, &e);
    switch (e.type) {
      case Expose: mark_screen_dirty(); break;
      case ButtonPress:
      case ButtonRelease: {
        if (e.xbutton.button != Button1 && e.xbutton.button != Button3) break;
        bool left = e.xbutton.button == Button1;
        UINT m = e.type == ButtonPress ? (left ? WM_LBUTTONDOWN : WM_RBUTTONDOWN) : (left ? WM_LBUTTONUP : WM_RBUTTONUP);
        WPARAM k = keys_of(e.xbutton.state);
        if (e.type == ButtonPress) k |= left ? MK_LBUTTON : MK_RBUTTON;
        if (e.type == ButtonRelease) k &= left ? ~static_cast<WPARAM>(MK_LBUTTON) : ~static_cast<WPARAM>(MK_RBUTTON);
        route_mouse(m, e.xbutton.x / scale, e.xbutton.y / scale, k);
        break;
      }
      case MotionNotify: route_mouse(WM_MOUSEMOVE, e.xmotion.x / scale, e.xmotion.y / scale, keys_of(e.xmotion.state)); break;
      case KeyPress:
      case KeyRelease: {
        // With Alt held (and for Alt itself) keys are system keys, as on the
        // platform, so Alt+F4 and Alt+Enter reach the window procedures.
        bool alt = (e.xkey.state & Mod1Mask) != 0;
        bool down = e.type == KeyPress;
        int vk = vk_of(XLookupKeysym(&e.xkey, 0));
        if (vk == VK_MENU) alt = true;
        if (vk) route_key(down ? (alt ? WM_SYSKEYDOWN : WM_KEYDOWN) : (alt ? WM_SYSKEYUP : WM_KEYUP), vk, nullptr);
        if (!down) break;
        // Every character the key gives, whether or not it has a key code:
        // Latin-1 text, the font's range.
        char text[16];
        KeySym dummy;
        int n = XLookupString(&e.xkey, text, sizeof text, &dummy, nullptr);
        for (int i = 0; i < n; ++i) {
          auto c = static_cast<unsigned char>(text[i]);
          if (c < 8 || c == 0x7F) continue;  // no character (Delete is a key)
          route_key(alt ? WM_SYSCHAR : WM_CHAR, c, nullptr);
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
};

// The X window of the screen, for tests that read it back (XGetImage).
unsigned long x11_window() { return win; }
void* x11_display() { return dpy; }

}  // namespace kit::gui
