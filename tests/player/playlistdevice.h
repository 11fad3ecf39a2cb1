// A device root of the test's own for the playlist tests: files and folders
// made by their device paths ("\My Documents\a.mp3"), the control and the
// platform's playlist source installed, the media extensions .mp3 and .ts
// registered, and the playlist manager freed at the end.
#pragma once

#include "player/playlistmanager.h"  // first: the window system's types

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/host.h"
#include "host/mpctl/mpctl.h"
#include "platform/gui/gui.h"
#include "platform/wince/files.h"
#include "testhost.h"
#include "tests/support/files.h"

namespace kestova_test {

class PlaylistDevice {
 public:
  explicit PlaylistDevice(const std::string& root) : root_(root) {
    const char* old = getenv("KIT_DEVICE_ROOT");
    had_ = old != nullptr;
    if (old) old_ = old;
    std::filesystem::create_directories(root_ + "/My Documents");
    setenv("KIT_DEVICE_ROOT", root_.c_str(), 1);
  }
  ~PlaylistDevice() {
    if (had_) setenv("KIT_DEVICE_ROOT", old_.c_str(), 1);
    else unsetenv("KIT_DEVICE_ROOT");
  }
  // The host path of a device path.
  std::string host(const std::wstring& device) const {
    std::string p = root_;
    for (wchar_t c : device) {
      if (c == L'\\') p += '/';
      else if (c < 0x80) p += static_cast<char>(c);
      else if (c < 0x800) p += {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
      else
        p += {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
              static_cast<char>(0x80 | (c & 0x3F))};
    }
    return p;
  }
  // Writes a file (and its folders).
  void put(const std::wstring& device, const std::string& bytes = "x") const {
    std::filesystem::path p(host(device));
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  }
  void folder(const std::wstring& device) const { std::filesystem::create_directories(host(device)); }
  std::string read(const std::wstring& device) const { return kit_test::read_text(host(device)); }
  const std::string& root() const { return root_; }

 private:
  std::string root_, old_;
  bool had_ = false;
};

// Registers the extensions as the shell does (default value "audiofile" or
// "videofile" under HKEY_CLASSES_ROOT) and collects them.
inline void register_media_extensions() {
  for (auto [ext, kind] : {std::pair{L".mp3", L"audiofile"}, std::pair{L".ts", L"videofile"}}) {
    HKEY key = nullptr;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, ext, 0, nullptr, 0, 0, nullptr, &key, &disposition), ERROR_SUCCESS);
    RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(kind),
                   static_cast<DWORD>((wcslen(kind) + 1) * sizeof(WCHAR)));
    RegCloseKey(key);
  }
  FreeMediaExtensions();
  CollectMediaExtensions();
}

class PlaylistTest : public kit_test::HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    kit::mpctl::install();
    register_media_extensions();
  }
  void TearDown() override {
    CPlaylistManager::DestroyInstance();
    FreeMediaExtensions();
    HostTest::TearDown();
  }
  PlaylistDevice device{env.path("device")};
};

}  // namespace kestova_test
