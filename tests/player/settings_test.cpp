// The settings written on exit and read back by the next start.
#include "playerhost.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace kestova_test {
namespace {

// Runs the player in this process and checks the settings from both sides: the raw values that
// close() leaves under PLAYER_KEY_SETTINGS, and the state that a start() makes of them. The key is
// read by start(), so a test has to put its values there first, either through an earlier run or
// by hand. A second start within one test follows close(), kit::gui::reset() and
// register_resources(), in that order.
class PlayerSettings : public PlayerTest {
 protected:
  struct Value {
    DWORD type = 0;
    std::vector<BYTE> bytes;
    // Copies at most four bytes over a zero, so a shorter value reads with its missing bytes as 0
    // and an empty one reads as 0.
    DWORD dword() const {
      DWORD v = 0;
      memcpy(&v, bytes.data(), std::min<size_t>(4, bytes.size()));
      return v;
    }
  };
  // False when the key or the value is missing, and also when the value is longer than the
  // 4096-byte buffer. A failed query empties out->bytes, so no bytes of an earlier read remain; a
  // key that doesn't open leaves out as it was.
  bool read(const WCHAR* name, Value* out) {
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, PLAYER_KEY_SETTINGS, 0, 0, &key) != ERROR_SUCCESS) return false;
    BYTE buffer[4096];
    DWORD size = sizeof buffer;
    LONG r = RegQueryValueExW(key, name, nullptr, &out->type, buffer, &size);
    RegCloseKey(key);
    out->bytes.assign(buffer, buffer + (r == ERROR_SUCCESS ? size : 0));
    return r == ERROR_SUCCESS;
  }
};

TEST_F(PlayerSettings, WrittenOnExitAndReadBack) {
  const std::wstring clip = data("tsdemux/two.ts");
  ASSERT_NE(start(clip), nullptr);
  ASSERT_TRUE(pump_until([&] { return player()->m_playState == PS_PLAYING; }));
  command(IDM_REPEAT);
  command(IDM_SHUFFLE);
  command(IDM_ZOOM_200);
  command(IDM_MUTE);
  // Placed after the zoom: a zoomed picture that leaves the work area moves
  // the window back onto it.
  SetWindowPos(window, nullptr, 12, 34, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  // In hundredths of a decibel: -600 is -6 dB, about half the amplitude, which is why 50 percent
  // is expected in the key.
  player()->m_pMP->put_Volume(-600);
  EXPECT_EQ(close(), 0);

  Value v;
  ASSERT_TRUE(read(L"XPos", &v));
  EXPECT_EQ(v.type, static_cast<DWORD>(REG_DWORD));
  EXPECT_EQ(v.dword(), 12u);
  ASSERT_TRUE(read(L"YPos", &v));
  EXPECT_EQ(v.dword(), 34u);
  ASSERT_TRUE(read(L"Filename1", &v));
  EXPECT_EQ(v.type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(v.bytes.size(), (clip.size() + 1) * sizeof(WCHAR)) << "terminator included";
  // Reads up to the terminator, so the stored bytes have to include it.
  EXPECT_EQ(std::wstring(reinterpret_cast<const WCHAR*>(v.bytes.data())), clip);
  // One clip was opened, so the second name must not exist.
  EXPECT_FALSE(read(L"Filename2", &v));
  for (const WCHAR* name : {L"PlayForever", L"Shuffle"}) {
    ASSERT_TRUE(read(name, &v));
    EXPECT_EQ(v.type, static_cast<DWORD>(REG_BINARY));
    EXPECT_EQ(v.bytes.size(), 4u);
    EXPECT_EQ(v.dword(), 1u);
  }
  ASSERT_TRUE(read(L"ZoomLevel", &v));
  EXPECT_EQ(v.dword(), 2u);
  ASSERT_TRUE(read(L"Muted", &v));
  EXPECT_EQ(v.type, static_cast<DWORD>(REG_DWORD));
  // VARIANT_TRUE is -1, which fills all 32 bits of the DWORD.
  EXPECT_EQ(v.dword(), 0xFFFFFFFFu) << "-1 when muted";
  ASSERT_TRUE(read(L"Volume", &v));
  EXPECT_EQ(v.dword(), 50u);

  // A restart reads them back.
  kit::gui::reset();
  kestova::register_resources(instance);
  // Started without a name: the clip found below can come only from the stored settings.
  ASSERT_NE(start(), nullptr);
  EXPECT_EQ(player()->m_bRepeat, 1);
  EXPECT_EQ(player()->m_bShuffle, 1);
  EXPECT_EQ(player()->m_zoomLevel, 2);
  ASSERT_NE(player()->m_pszCurrentName, nullptr);
  EXPECT_EQ(std::wstring(player()->m_pszCurrentName), clip);
  EXPECT_TRUE(player()->IsPlayForever());
  // Set to the opposite of what is expected, so a call that writes nothing fails the check.
  VARIANT_BOOL muted = VARIANT_FALSE;
  player()->m_pMP->get_Mute(&muted);
  EXPECT_EQ(muted, VARIANT_TRUE);
  LONG volume = 0;
  player()->m_pMP->get_Volume(&volume);
  // The key holds a whole percent, so the level is compared with what 50 converts to, not with the
  // -600 set before.
  EXPECT_EQ(volume, PercentToVolume(50));
  LONG size = -1;
  player()->m_pMP->get_DisplaySize(&size);
  EXPECT_EQ(size, MP_SIZE_DOUBLE);
  RECT r;
  GetWindowRect(window, &r);
  EXPECT_EQ(r.left, 12);
  EXPECT_EQ(r.top, 34);
}

TEST_F(PlayerSettings, DefaultsWithoutValues) {
  ASSERT_NE(start(), nullptr);
  LONG volume = 0;
  player()->m_pMP->get_Volume(&volume);
  EXPECT_EQ(volume, 0) << "a new key is read for names only";
  EXPECT_EQ(close(), 0);
  // The key exists now, without a Volume value: -600.
  HKEY key;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, PLAYER_KEY_SETTINGS, 0, 0, &key), ERROR_SUCCESS);
  // Leaves the key in place but without this value, which is a different case from the first
  // start's new key.
  RegDeleteValueW(key, L"Volume");
  RegCloseKey(key);
  kit::gui::reset();
  kestova::register_resources(instance);
  ASSERT_NE(start(), nullptr);
  player()->m_pMP->get_Volume(&volume);
  // The variable still held 0 from the first run, so -600 shows the new level was read.
  EXPECT_EQ(volume, -600);
}

TEST_F(PlayerSettings, DamagedValuesAreBounded) {
  // Names without their terminator and longer than the read, odd sizes.
  HKEY key;
  DWORD disposition;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, PLAYER_KEY_SETTINGS, 0, nullptr, 0, 0, nullptr, &key, &disposition),
            ERROR_SUCCESS);
  // 3000 characters take more than 2048 bytes whatever the width of WCHAR.
  std::wstring longName(3000, L'x');
  RegSetValueExW(key, L"Filename1", 0, REG_SZ, reinterpret_cast<const BYTE*>(longName.data()),
                 static_cast<DWORD>(longName.size() * sizeof(WCHAR)));
  const WCHAR abc[3] = {L'a', L'b', L'c'};
  // sizeof abc counts three characters and no terminator; the reader has to end the string itself.
  RegSetValueExW(key, L"Filename2", 0, REG_SZ, reinterpret_cast<const BYTE*>(abc), sizeof abc);
  const BYTE two[2] = {1, 0};
  RegSetValueExW(key, L"ZoomLevel", 0, REG_DWORD, two, 2);
  const DWORD volume = 0x00007FFF;  // percent 32767: damaged, the default
  RegSetValueExW(key, L"Volume", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&volume), 4);
  RegCloseKey(key);
  ASSERT_NE(start(), nullptr);
  EXPECT_EQ(player()->m_recentNames[0], nullptr) << "too long for the 2048-byte read";
  // The rejected first name leaves its slot null, and the second name keeps slot 1 instead of
  // moving up.
  ASSERT_NE(player()->m_recentNames[1], nullptr);
  EXPECT_EQ(std::wstring(player()->m_recentNames[1]), L"abc");
  EXPECT_EQ(player()->m_zoomLevel, 1);
  LONG level = 0;
  player()->m_pMP->get_Volume(&level);
  EXPECT_EQ(level, -600);
}

}  // namespace
}  // namespace kestova_test
