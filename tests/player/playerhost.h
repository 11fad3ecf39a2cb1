// The player inside a test: the control and the kit's filters registered,
// the player's resources in place, headless window system; start() runs the
// program's start-up with a command line, close() ends it as WM_CLOSE does.
#pragma once

#include "player/playerwindow.h"  // first: the window system's types

#include <functional>
#include <string>

#include "platform/devmgr/devmgr.h"
#include "host/host.h"
#include "platform/gui/gui.h"
#include "player/playlistmanager.h"
#include "player/resources.h"
#include "testhost.h"

namespace kestova_test {

inline std::wstring wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }
inline std::wstring data(const char* name) { return wide(std::string(KIT_DATA) + "/" + name); }

class PlayerTest : public kit_test::HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    kit::gui::use_backend(kit::gui::backend_t::headless);
    kit::dshow::settings() = kit::dshow::settings_t{};
    kit::mpctl::install();
    for (const char* lib : {"libbrunelle.so", "libmarvask.so", "libvelitra.so"})
      ASSERT_EQ(kit::com::register_library((std::string(KIT_FILTERS_DIR) + "/" + lib).c_str()), S_OK) << lib;
    instance = GetModuleHandleW(nullptr);
    kestova::register_resources(instance);
  }
  void TearDown() override {
    if (window) close();
    CPlaylistManager::DestroyInstance();
    kit::devmgr::unload_all();
    kit::gui::reset();
    kit::gui::res::unregister_module(instance);
    HostTest::TearDown();
  }
  // The start-up with this command line; the main window, or nullptr when
  // the program ended at once (exitCode then holds its code).
  HWND start(const std::wstring& commandLine = L"") {
    window = PlayerStartup(instance, commandLine.c_str(), SW_SHOW, &exitCode);
    kit::gui::pump_until_idle();
    return window;
  }
  // WM_CLOSE, then the message loop to its end: the program's exit code.
  int close() {
    PostMessageW(window, WM_CLOSE, 0, 0);
    int code = PlayerMessageLoop(window);
    window = nullptr;
    return code;
  }
  CPlayerWindow* player() { return g_pPlayerWindow; }
  bool pump_until(const std::function<bool()>& done, DWORD ms = 30000) { return kit::gui::pump_until(done, ms); }
  LONG control_state() {
    LONG s = -1;
    if (player() && player()->m_pMP) player()->m_pMP->get_PlayState(&s);
    return s;
  }
  double position() {
    double p = -1;
    if (player() && player()->m_pMP) player()->m_pMP->get_CurrentPosition(&p);
    return p;
  }
  LRESULT command(UINT id) { return SendMessageW(window, WM_COMMAND, id, 0); }
  // The control's filter graph, with a reference the caller releases.
  IGraphBuilder* graph() {
    IControlGraphAccess* access = nullptr;
    IGraphBuilder* g = nullptr;
    if (SUCCEEDED(player()->m_pMP->QueryInterface(IID_ControlGraphAccess, reinterpret_cast<void**>(&access)))) {
      access->GetFilterGraph(&g);
      access->Release();
    }
    return g;
  }
  // A value of the start-up key, as an administrator would set it.
  static void set_startup_value(const WCHAR* name, DWORD type, const void* bytes, DWORD size) {
    HKEY key;
    DWORD disposition;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, PLAYER_KEY_STARTUP, 0, nullptr, 0, 0, nullptr, &key, &disposition),
              ERROR_SUCCESS);
    RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(bytes), size);
    RegCloseKey(key);
  }

  HINSTANCE instance = nullptr;
  HWND window = nullptr;
  int exitCode = -1;
};

}  // namespace kestova_test
