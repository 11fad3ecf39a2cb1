// The player's settings under HKEY_LOCAL_MACHINE "SOFTWARE\Tavrenn\Kestova":
// read at the end of the set-up, written when the player object goes.
#include "player/playerwindow.h"
#include "player/resources.h"

namespace {

// The value name of recent name i (string-table entries 109 + i).
void recent_value_name(HINSTANCE instance, int i, WCHAR* out, int size) {
  if (LoadStringW(instance, IDS_FILENAME1 + i, out, size) <= 0) swprintf(out, size, L"Filename%d", i + 1);
}

bool read_dword(HKEY key, const WCHAR* name, DWORD* out) {
  DWORD value = 0, type = 0, size = sizeof value;
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
      size != sizeof value)
    return false;
  *out = value;
  return true;
}

}  // namespace

bool CPlayerWindow::LoadSettings() {
  HKEY key = nullptr;
  DWORD disposition = 0;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, PLAYER_KEY_SETTINGS, 0, nullptr, REG_OPTION_NON_VOLATILE, 0, nullptr, &key,
                      &disposition) != ERROR_SUCCESS)
    return false;
  delete[] m_pszCurrentName;
  m_pszCurrentName = nullptr;
  for (int i = 0; i < 5; ++i) {
    delete[] m_recentNames[i];
    m_recentNames[i] = nullptr;
    WCHAR valueName[32];
    recent_value_name(m_hInstance, i, valueName, 32);
    // 4096 bytes for a read of at most 2048: the text is always terminated.
    auto* buffer = new (std::nothrow) WCHAR[4096 / sizeof(WCHAR)]();
    if (!buffer) continue;
    DWORD type = 0, size = 2048;
    if (RegQueryValueExW(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) == ERROR_SUCCESS &&
        type == REG_SZ) {
      buffer[size / sizeof(WCHAR)] = 0;
      m_recentNames[i] = buffer;
    } else {
      delete[] buffer;
    }
  }
  if (m_recentNames[0]) m_pszCurrentName = PlayerStrDup(m_recentNames[0]);
  if (disposition == REG_OPENED_EXISTING_KEY) {
    // Each value as this program writes it: flags are 0 or 1, the zoom level
    // 0 to 2, the volume a percent; anything else is damage and the value
    // keeps its default.
    DWORD value;
    if (read_dword(key, L"PlayForever", &value)) m_bRepeat = value != 0;
    if (read_dword(key, L"Shuffle", &value)) m_bShuffle = value != 0;
    if (read_dword(key, L"ZoomLevel", &value) && value <= 2) m_zoomLevel = static_cast<LONG>(value);
    DWORD muted = 0;
    read_dword(key, L"Muted", &muted);
    if (m_pMP) m_pMP->put_Mute((muted & 0xFFFF) ? VARIANT_TRUE : VARIANT_FALSE);
    DWORD volume = 0;
    if (read_dword(key, L"Volume", &volume) && volume <= 100 && m_pMP)
      m_pMP->put_Volume(PercentToVolume(static_cast<int>(volume)));
    else if (m_pMP) m_pMP->put_Volume(-600);
  }
  RegCloseKey(key);
  ApplyRepeat();
  ApplyZoom();
  return true;
}

bool CPlayerWindow::SaveSettings() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, PLAYER_KEY_SETTINGS, 0, 0, &key) != ERROR_SUCCESS) return false;
  kit::registry_batch batch;  // one write of the registry file for all values
  RECT window;
  if (GetWindowRect(m_hwnd, &window)) {
    DWORD x = static_cast<DWORD>(window.left), y = static_cast<DWORD>(window.top);
    RegSetValueExW(key, L"XPos", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&x), sizeof x);
    RegSetValueExW(key, L"YPos", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&y), sizeof y);
  }
  if (m_pszCurrentName) {
    for (int i = 0; i < 5; ++i) {
      WCHAR valueName[32];
      recent_value_name(m_hInstance, i, valueName, 32);
      if (!m_recentNames[i]) {
        RegDeleteValueW(key, valueName);  // a name forgotten (its playlist deleted) is not read back
        continue;
      }
      // At most 2048 bytes are read back: a longer name is not kept.
      const DWORD bytes = static_cast<DWORD>((wcslen(m_recentNames[i]) + 1) * sizeof(WCHAR));
      if (bytes <= 2048)
        RegSetValueExW(key, valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(m_recentNames[i]), bytes);
    }
  }
  LONG volume = 0;
  DWORD percent = 0, muted = 0;
  if (m_pMP) {
    VARIANT_BOOL mute = VARIANT_FALSE;
    if (SUCCEEDED(m_pMP->get_Volume(&volume))) percent = static_cast<DWORD>(VolumeToPercent(volume));
    if (SUCCEEDED(m_pMP->get_Mute(&mute))) muted = static_cast<DWORD>(static_cast<LONG>(mute));
  }
  RegSetValueExW(key, L"PlayForever", 0, REG_BINARY, reinterpret_cast<const BYTE*>(&m_bRepeat), 4);
  RegSetValueExW(key, L"Shuffle", 0, REG_BINARY, reinterpret_cast<const BYTE*>(&m_bShuffle), 4);
  RegSetValueExW(key, L"ZoomLevel", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&m_zoomLevel), 4);
  RegSetValueExW(key, L"Muted", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&muted), 4);
  RegSetValueExW(key, L"Volume", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&percent), 4);
  RegCloseKey(key);
  return true;
}
