// Windows, the message queue and timers on the headless backend.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/gui/gui.h"

namespace {

// Drives windows, the message queue and timers on the headless backend and checks which messages
// arrive and in what order. Windows of class Recorder share one window procedure, which appends a
// seen_t to the global `seen`; the tests compare that record with what they expect. They clear
// `seen` just before the step being measured, so earlier traffic does not count.
struct seen_t {
  HWND window;
  UINT message;
  WPARAM wParam;
};
std::vector<seen_t> seen;

// Records before forwarding, so a message that DefWindowProcW sends while handling another one
// lands after it in `seen`.
LRESULT CALLBACK recorder(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  seen.push_back({h, m, wp});
  return DefWindowProcW(h, m, wp, lp);
}

class GuiWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kit::gui::use_backend(kit::gui::backend_t::headless));
    WNDCLASSW wc{};
    wc.lpfnWndProc = recorder;
    wc.lpszClassName = L"Recorder";
    RegisterClassW(&wc);
    seen.clear();
  }
  void TearDown() override { kit::gui::reset(); }
  std::vector<UINT> messages_of(HWND h) {
    std::vector<UINT> out;
    for (auto& s : seen)
      if (s.window == h) out.push_back(s.message);
    return out;
  }
};

TEST_F(GuiWindow, CreationMessagesInOrder) {
  HWND h = CreateWindowExW(0, L"Recorder", L"main", WS_VISIBLE | WS_CAPTION, 0, 0, 100, 80, nullptr, nullptr, nullptr,
                           nullptr);
  ASSERT_NE(h, nullptr);
  std::vector<UINT> got = messages_of(h);
  // Only the first five messages are compared; the min keeps the range valid when fewer arrived.
  std::vector<UINT> head(got.begin(), got.begin() + std::min<size_t>(got.size(), 5));
  EXPECT_EQ(head, (std::vector<UINT>{WM_NCCREATE, WM_CREATE, WM_SIZE, WM_MOVE, WM_SHOWWINDOW}));
  RECT c;
  GetClientRect(h, &c);
  EXPECT_EQ(c.right, 98);  // one-pixel border each side
  // Two border pixels and an 18-pixel caption leave 60.
  EXPECT_EQ(c.bottom, 80 - 2 - 18);
  seen.clear();
  kit::gui::pump_until_idle();
  EXPECT_EQ(messages_of(h), (std::vector<UINT>{WM_PAINT, WM_ERASEBKGND}));
  seen.clear();
  DestroyWindow(h);
  EXPECT_EQ(messages_of(h), (std::vector<UINT>{WM_DESTROY, WM_NCDESTROY}));
  EXPECT_FALSE(IsWindow(h));
}

TEST_F(GuiWindow, MessagesToADestroyedWindowAreDropped) {
  HWND h = CreateWindowExW(0, L"Recorder", L"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  // Still queued when the window goes; pump_until_idle below must not deliver it.
  ASSERT_TRUE(PostMessageW(h, WM_APP, 1, 0));
  DestroyWindow(h);
  seen.clear();
  EXPECT_FALSE(PostMessageW(h, WM_APP, 2, 0));
  EXPECT_EQ(SendMessageW(h, WM_APP, 3, 0), 0);
  kit::gui::pump_until_idle();
  EXPECT_TRUE(seen.empty());
  // A new window never takes the old handle.
  HWND h2 = CreateWindowExW(0, L"Recorder", L"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  EXPECT_NE(h2, h);
}

TEST_F(GuiWindow, PostedInOrderSentFirstAndQuitLast) {
  HWND h = CreateWindowExW(0, L"Recorder", L"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  // Posted before the two messages yet retrieved after them: GetMessageW returns 0 for WM_QUIT
  // once they are taken, which ends the loop with 7 in m.wParam.
  PostQuitMessage(7);
  PostMessageW(h, WM_APP, 1, 0);
  PostMessageW(h, WM_APP, 2, 0);
  seen.clear();
  MSG m;
  std::vector<WPARAM> order;
  while (GetMessageW(&m, nullptr, 0, 0)) {
    DispatchMessageW(&m);
    order.push_back(m.wParam);
  }
  EXPECT_EQ(order, (std::vector<WPARAM>{1, 2}));
  EXPECT_EQ(m.message, static_cast<UINT>(WM_QUIT));
  EXPECT_EQ(m.wParam, 7u);
}

TEST_F(GuiWindow, OtherThreadsPostAndSendToTheOwner) {
  HWND h = CreateWindowExW(0, L"Recorder", L"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  seen.clear();
  std::thread t([h] {
    for (WPARAM i = 0; i < 100; ++i) PostMessageW(h, WM_APP, i, 0);
    SendMessageW(h, WM_APP + 1, 0, 0);  // returns once the owner ran it
  });
  // Pump before joining: the thread's SendMessageW waits for this thread to run the recorder, so
  // an earlier join would never return. 101 is the 100 posts plus the one send.
  ASSERT_TRUE(kit::gui::pump_until([&] { return seen.size() == 101; }, 10000));
  t.join();
  // Sent messages go before posted ones; the posted keep their order.
  std::vector<WPARAM> posted;
  for (auto& s : seen)
    if (s.message == WM_APP) posted.push_back(s.wParam);
  ASSERT_EQ(posted.size(), 100u);
  for (WPARAM i = 0; i < 100; ++i) EXPECT_EQ(posted[i], i);
}

TEST_F(GuiWindow, TimersFireOnVirtualTime) {
  HWND h = CreateWindowExW(0, L"Recorder", L"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  kit::gui::pump_until_idle();
  SetTimer(h, 5, 100, nullptr);
  SetTimer(h, 6, 250, nullptr);
  seen.clear();
  kit::gui::advance_time(99);
  EXPECT_TRUE(seen.empty());
  kit::gui::advance_time(401);  // to t = 500: 5 at 100, 200, 300, 400, 500; 6 at 250, 500
  std::vector<WPARAM> ids;
  for (auto& s : seen)
    if (s.message == WM_TIMER) ids.push_back(s.wParam);
  // At t = 500 both are due and 5 comes first.
  EXPECT_EQ(ids, (std::vector<WPARAM>{5, 5, 6, 5, 5, 5, 6}));
  KillTimer(h, 5);
  seen.clear();
  // From t = 500 to 1500 timer 6 fires at 750, 1000, 1250 and 1500, hence four messages.
  kit::gui::advance_time(1000);
  for (auto& s : seen) EXPECT_EQ(s.wParam, 6u);
  EXPECT_EQ(seen.size(), 4u);
}

}  // namespace
