// The X11 backend under an Xvfb server started here: the X window shows the
// same pixels as the headless composition, an X button press reaches the
// window under it as WM_LBUTTONDOWN at its point, every printable key reaches
// a text field, and a loop with nothing to do sleeps.
#include <gtest/gtest.h>
// After gtest: Xlib defines None and Bool as macros.
#include <time.h>

#include <algorithm>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/gui/gui.h"
#include "platform/gui/commctrl.h"
#include "platform/gui/wingdi.h"
#include "xserver.h"

namespace {

using kit_test::xvfb_t;

std::vector<std::pair<UINT, LPARAM>> clicks;

LRESULT CALLBACK art_proc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_LBUTTONDOWN || m == WM_LBUTTONUP) clicks.emplace_back(m, lp);
  if (m == WM_PAINT) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(h, &ps);
    RECT c;
    GetClientRect(h, &c);
    HBRUSH b = CreateSolidBrush(RGB(100, 124, 192));
    FillRect(dc, &c, b);
    DeleteObject(b);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(255, 255, 0));
    ExtTextOutW(dc, 4, 4, 0, nullptr, L"x2 Play", 7, nullptr);
    EndPaint(h, &ps);
    return 0;
  }
  return DefWindowProcW(h, m, wp, lp);
}

class GuiX11 : public kit_test::with_xvfb_t<::testing::Test> {
 protected:
  void SetUp() override {
    if (!server) GTEST_SKIP() << "no X server could be started (Xvfb missing?): the X11 backend is not tested";
    setenv("DISPLAY", server->display.c_str(), 1);
    ASSERT_TRUE(kit::gui::use_backend(kit::gui::backend_t::x11)) << "X server " << server->display << " refused us";
  }
  void TearDown() override {
    kit::gui::use_backend(kit::gui::backend_t::headless);  // closes the X connection before the server goes
  }
};

TEST_F(GuiX11, WindowPixelsAndButtonPress) {
  xvfb_t& server = *GuiX11::server;
  WNDCLASSW wc{};
  wc.lpfnWndProc = art_proc;
  wc.lpszClassName = L"Art";
  RegisterClassW(&wc);
  HWND h = CreateWindowExW(0, L"Art", L"Kestova", WS_VISIBLE | WS_CAPTION, 30, 20, 200, 120, nullptr, nullptr, nullptr,
                           nullptr);
  ASSERT_NE(h, nullptr);
  kit::gui::pump_until_idle();
  kit::gui::image_t want = kit::gui::screen_image();
  kit::gui::pump_until_idle();

  Display* dpy = XOpenDisplay(server.display.c_str());
  ASSERT_NE(dpy, nullptr);
  Window win = static_cast<Window>(kit::gui::x11_window());
  XSync(dpy, False);
  XImage* img = XGetImage(dpy, win, 0, 0, static_cast<unsigned>(want.width), static_cast<unsigned>(want.height),
                          AllPlanes, ZPixmap);
  ASSERT_NE(img, nullptr);
  int differ = 0;
  for (int y = 0; y < want.height; ++y)
    for (int x = 0; x < want.width; ++x)
      differ += (XGetPixel(img, x, y) & 0xFFFFFF) != want.pixels[static_cast<size_t>(y) * want.width + x];
  XDestroyImage(img);
  EXPECT_EQ(differ, 0);
  // Some yellow text and the panel colour are there at all.
  EXPECT_NE(std::count(want.pixels.begin(), want.pixels.end(), 0xFFFF00u), 0);

  // A click at screen point (30 + 1 + 50, 20 + 19 + 40): client point (50, 40).
  kit_test::x_user_t user(server.display);
  user.click(30 + 1 + 50, 20 + 19 + 40);
  ASSERT_TRUE(kit::gui::pump_until([] { return clicks.size() >= 2; }, 10000));
  EXPECT_EQ(clicks[0].first, static_cast<UINT>(WM_LBUTTONDOWN));
  EXPECT_EQ(GET_X_LPARAM(clicks[0].second), 50);
  EXPECT_EQ(GET_Y_LPARAM(clicks[0].second), 40);
  EXPECT_EQ(clicks[1].first, static_cast<UINT>(WM_LBUTTONUP));
  XCloseDisplay(dpy);
  DestroyWindow(h);
}

std::vector<UINT> closes;
LRESULT CALLBACK closing_proc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_CLOSE) closes.push_back(m);
  return DefWindowProcW(h, m, wp, lp);
}

TEST_F(GuiX11, PrintableKeysReachATextFieldAndAltF4Closes) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = closing_proc;
  wc.lpszClassName = L"Typing";
  RegisterClassW(&wc);
  HWND top = CreateWindowExW(0, L"Typing", L"Open", WS_VISIBLE | WS_CAPTION | WS_SYSMENU, 10, 10, 300, 80, nullptr,
                             nullptr, nullptr, nullptr);
  HWND edit = CreateWindowExW(0, L"EDIT", L"", WS_VISIBLE | WS_CHILD | WS_BORDER | ES_AUTOHSCROLL, 4, 4, 280, 20, top,
                              reinterpret_cast<HMENU>(1), nullptr, nullptr);
  ASSERT_NE(edit, nullptr);
  SetFocus(edit);
  kit::gui::pump_until_idle();
  kit_test::x_user_t user(GuiX11::server->display);
  ASSERT_NE(user.dpy, nullptr);
  // Punctuation has no letter's key code, some of it needs Shift.
  const std::wstring want = L"/tmp/a_b-c.mpg?x=1,2;~";
  user.type(want);
  auto text = [&] {
    wchar_t buf[64] = {};
    GetWindowTextW(edit, buf, 64);
    return std::wstring(buf);
  };
  EXPECT_TRUE(kit::gui::pump_until([&] { return text().size() >= want.size(); }, 10000));
  EXPECT_EQ(text(), want);

  user.key(XK_F4, Mod1Mask);
  EXPECT_TRUE(kit::gui::pump_until([&] { return !closes.empty(); }, 10000));
  EXPECT_FALSE(IsWindow(top));
}

double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// A message loop with nothing to do and no timer sleeps until a message
// comes, instead of polling the X connection.
TEST_F(GuiX11, AnIdleLoopSleeps) {
  HWND h = CreateWindowExW(0, L"STATIC", L"idle", WS_VISIBLE, 0, 0, 50, 20, nullptr, nullptr, nullptr, nullptr);
  kit::gui::pump_until_idle();
  DWORD self = GetCurrentThreadId();
  std::thread later([self] {
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    PostThreadMessageW(self, WM_APP + 7, 0, 0);
  });
  double before = thread_cpu_ms();
  MSG m{};
  BOOL got = GetMessageW(&m, nullptr, 0, 0);
  double spent = thread_cpu_ms() - before;
  later.join();
  EXPECT_TRUE(got);
  EXPECT_EQ(m.message, static_cast<UINT>(WM_APP + 7));
  EXPECT_LT(spent, 60.0) << "ms of processor time spent waiting 600 ms";
  DestroyWindow(h);
}

}  // namespace

namespace {

// Full screen: the X window covers the display (640x480 here), the device
// screen scaled to fit it, and a press maps back to the device point.
TEST_F(GuiX11, FullScreenCoversTheDisplayAndMapsInputBack) {
  xvfb_t& server = *GuiX11::server;
  clicks.clear();
  WNDCLASSW wc{};
  wc.lpfnWndProc = art_proc;
  wc.lpszClassName = L"ArtFull";
  RegisterClassW(&wc);
  HWND h = CreateWindowExW(0, L"ArtFull", L"Kestova", WS_VISIBLE | WS_CAPTION, 30, 20, 200, 120, nullptr, nullptr,
                           nullptr, nullptr);
  ASSERT_NE(h, nullptr);
  kit::gui::pump_until_idle();
  kit::gui::image_t want = kit::gui::screen_image();

  Display* dpy = XOpenDisplay(server.display.c_str());
  ASSERT_NE(dpy, nullptr);
  Window win = static_cast<Window>(kit::gui::x11_window());
  auto window_size = [&] {
    XSync(dpy, False);
    XWindowAttributes a{};
    XGetWindowAttributes(dpy, win, &a);
    return std::make_pair(a.width, a.height);
  };
  const auto windowed = window_size();
  EXPECT_EQ(windowed, std::make_pair(want.width, want.height));

  kit::gui::show_full_screen(true);
  kit::gui::pump_until_idle();
  EXPECT_EQ(window_size(), std::make_pair(640, 480));
  // The factor that fits, the picture centred.
  const double f = std::min(640.0 / want.width, 480.0 / want.height);
  const int ox = static_cast<int>((640 - want.width * f) / 2), oy = static_cast<int>((480 - want.height * f) / 2);
  XImage* img = XGetImage(dpy, win, 0, 0, 640, 480, AllPlanes, ZPixmap);
  ASSERT_NE(img, nullptr);
  int differ = 0;
  for (int y = 0; y < want.height; y += 3)
    for (int x = 0; x < want.width; x += 3) {
      const int X = ox + static_cast<int>(x * f + f / 2), Y = oy + static_cast<int>(y * f + f / 2);
      differ += (XGetPixel(img, X, Y) & 0xFFFFFF) != want.pixels[static_cast<size_t>(y) * want.width + x];
    }
  XDestroyImage(img);
  EXPECT_EQ(differ, 0);

  // A press at the display point of client point (50, 40).
  kit_test::x_user_t user(server.display);
  user.button(ox + static_cast<int>((30 + 1 + 50) * f + f / 2), oy + static_cast<int>((20 + 19 + 40) * f + f / 2),
              true);
  ASSERT_TRUE(kit::gui::pump_until([] { return !clicks.empty(); }, 10000));
  EXPECT_EQ(GET_X_LPARAM(clicks[0].second), 50);
  EXPECT_EQ(GET_Y_LPARAM(clicks[0].second), 40);

  kit::gui::show_full_screen(false);
  kit::gui::pump_until_idle();
  EXPECT_EQ(window_size(), windowed);
  XCloseDisplay(dpy);
  DestroyWindow(h);
}

}  // namespace
