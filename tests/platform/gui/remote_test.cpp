// A second process finds the first's window, brings it to the front and
// hands it data by WM_COPYDATA; the receiver gets exactly cbData bytes.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/gui/gui.h"
#include "testhost.h"

extern char** environ;

namespace {

std::vector<std::vector<uint8_t>> received;
std::vector<ULONG_PTR> tags;

LRESULT CALLBACK container_proc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_COPYDATA) {
    auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lp);
    // Read no further than cbData: a sanitizer build catches an overread.
    const auto* b = static_cast<const uint8_t*>(cds->lpData);
    received.emplace_back(b, b + cds->cbData);
    tags.push_back(cds->dwData);
    return 77;
  }
  return DefWindowProcW(h, m, wp, lp);
}

TEST(GuiRemoteChild, SendsCopyData) {
  if (!std::getenv("KIT_GUI_CHILD")) GTEST_SKIP() << "run by GuiRemote.SecondProcessFindsTheWindow";
  kit::gui::use_backend(kit::gui::backend_t::headless);
  HWND h = FindWindowW(L"MPContainerWindow", nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(FindWindowW(L"NoSuchClass", nullptr), nullptr);
  EXPECT_TRUE(SetForegroundWindow(reinterpret_cast<HWND>(reinterpret_cast<uintptr_t>(h) | 1)));
  // A name without its terminator: three wide characters, six bytes.
  const wchar_t unterminated[3] = {L'a', L'b', L'c'};
  COPYDATASTRUCT cds{1, sizeof unterminated, const_cast<wchar_t*>(unterminated)};
  EXPECT_EQ(SendMessageW(h, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds)), 77);
  const wchar_t name[] = L"\\My Documents\\clip.asx";
  // WCHAR is 4 bytes here: the byte count is characters times sizeof(WCHAR).
  COPYDATASTRUCT cds2{1, static_cast<DWORD>((wcslen(name) + 1) * sizeof(WCHAR)), const_cast<wchar_t*>(name)};
  EXPECT_EQ(SendMessageW(h, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds2)), 77);
  // Only WM_COPYDATA crosses processes.
  EXPECT_EQ(SendMessageW(h, WM_CLOSE, 0, 0), 0);
  EXPECT_FALSE(PostMessageW(h, WM_CLOSE, 0, 0));
}

TEST(GuiRemote, SecondProcessFindsTheWindow) {
  kit_test::TempEnv env;
  ASSERT_TRUE(kit::gui::use_backend(kit::gui::backend_t::headless));
  WNDCLASSW wc{};
  wc.lpfnWndProc = container_proc;
  wc.lpszClassName = L"MPContainerWindow";
  ASSERT_TRUE(RegisterClassW(&wc));
  wc.lpszClassName = L"Other";
  ASSERT_TRUE(RegisterClassW(&wc));
  HWND other = CreateWindowExW(0, L"Other", L"", WS_VISIBLE, 0, 0, 50, 50, nullptr, nullptr, nullptr, nullptr);
  HWND main =
      CreateWindowExW(0, L"MPContainerWindow", L"", WS_VISIBLE, 0, 0, 50, 50, nullptr, nullptr, nullptr, nullptr);
  SetForegroundWindow(other);
  ASSERT_EQ(GetForegroundWindow(), other);

  std::string self = "/proc/self/exe";
  std::vector<std::string> args = {self, "--gtest_filter=GuiRemoteChild.SendsCopyData"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  setenv("KIT_GUI_CHILD", "1", 1);
  pid_t pid;
  ASSERT_EQ(posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), environ), 0);
  unsetenv("KIT_GUI_CHILD");
  int status = 0;
  bool exited = false;
  // Serve the child's requests until it ends.
  kit::gui::pump_until(
      [&] {
        exited = waitpid(pid, &status, WNOHANG) == pid;
        return exited;
      },
      60000);
  ASSERT_TRUE(exited);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's checks failed";
  ASSERT_EQ(received.size(), 2u);
  const wchar_t abc[3] = {L'a', L'b', L'c'};
  const auto* abcBytes = reinterpret_cast<const uint8_t*>(abc);
  EXPECT_EQ(received[0], std::vector<uint8_t>(abcBytes, abcBytes + sizeof abc));
  std::wstring name(reinterpret_cast<const wchar_t*>(received[1].data()), received[1].size() / sizeof(wchar_t) - 1);
  EXPECT_EQ(name, L"\\My Documents\\clip.asx");
  EXPECT_EQ(tags, (std::vector<ULONG_PTR>{1, 1}));
  // The child's SetForegroundWindow found the topmost window of the class.
  EXPECT_EQ(GetForegroundWindow(), main);
}

}  // namespace
