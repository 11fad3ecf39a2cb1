// The player's shared routines: name checks, the debug line, the media
// extensions and the open dialog's filter string, text with an ellipsis,
// the shell extension loader, and WM_COPYDATA bounded by its size.
#include "playerhost.h"

#include <sys/stat.h>

#include <cstdio>

namespace kestova_test {
namespace {

class PlayerUtility : public PlayerTest {};

TEST_F(PlayerUtility, InvalidNameCharacters) {
  // The cast makes a failure print the character's code. The control characters follow, from 1 to
  // 31; the space, 32, is among the allowed ones below.
  for (WCHAR c : std::wstring(L"\"/\\[]:;|=,?*<>")) EXPECT_TRUE(IsInvalidNameChar(c)) << static_cast<int>(c);
  for (WCHAR c = 1; c < 32; ++c) EXPECT_TRUE(IsInvalidNameChar(c));
  for (WCHAR c : std::wstring(L"aZ09 .-_()'!&{}~é")) EXPECT_FALSE(IsInvalidNameChar(c)) << static_cast<int>(c);
}

TEST_F(PlayerUtility, DocumentsPlaylists) {
  const std::string root = env.path("device");
  // Device paths are looked up under this folder, so \My Documents\clip.ts is the file device/My
  // Documents/clip.ts in the test's own directory.
  setenv("KIT_DEVICE_ROOT", root.c_str(), 1);
  mkdir(root.c_str(), 0700);
  mkdir((root + "/My Documents").c_str(), 0700);
  for (const char* name :
       {"/My Documents/Favorites.asx", "/My Documents/LOUD.ASX", "/My Documents/clip.ts", "/top.asx"}) {
    FILE* f = fopen((root + name).c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
  }
  // The two accepted names show that leading blanks are skipped and the extension's case is
  // ignored. Each refused one has its own cause: no such file, another extension, another folder,
  // a URL, an empty name, a null pointer.
  EXPECT_TRUE(IsMyDocumentsPlaylist(L"\\My Documents\\Favorites.asx"));
  EXPECT_TRUE(IsMyDocumentsPlaylist(L"  \\My Documents\\LOUD.ASX"));
  EXPECT_FALSE(IsMyDocumentsPlaylist(L"\\My Documents\\Missing.asx"));
  EXPECT_FALSE(IsMyDocumentsPlaylist(L"\\My Documents\\clip.ts"));
  EXPECT_FALSE(IsMyDocumentsPlaylist(L"\\top.asx"));
  EXPECT_FALSE(IsMyDocumentsPlaylist(L"file:///My Documents/Favorites.asx"));
  EXPECT_FALSE(IsMyDocumentsPlaylist(L""));
  EXPECT_FALSE(IsMyDocumentsPlaylist(nullptr));
  // The environment belongs to the whole process, so later tests would otherwise see this root
  // too.
  unsetenv("KIT_DEVICE_ROOT");
}

TEST_F(PlayerUtility, DebugLinesArePrefixedAndCut) {
  PlayerDebugPrint(L"volume %d of %s", 7, L"clip");
  EXPECT_TRUE(debug.contains("KESTOVA: volume 7 of clip"));
  std::wstring longText(400, L'y');
  PlayerDebugPrint(L"%s", longText.c_str());
  bool found = false;
  for (const std::string& line : debug.lines())
    if (line.rfind("KESTOVA: yyy", 0) == 0) {
      found = true;
      // 253 characters, CR LF and the terminator make 256. The prefix takes 9 of the 253, so 244
      // of the 400 letters remain.
      EXPECT_EQ(line.size(), 253u) << "the line with CR LF and terminator fits 256 characters";
    }
  EXPECT_TRUE(found);
}

TEST_F(PlayerUtility, ExtensionsAndTheFilterString) {
  struct {
    const WCHAR* key;
    const WCHAR* kind;
  } const classes[] = {{L".mp3", L"audiofile"},
                       {L".ts", L"videofile"},
                       {L".asx", L"playlist"},
                       {L".aac", L"audiofile"},
                       {L".txt", L"txtfile"}};
  // Only these classes: the platform's own are removed first.
  std::vector<std::wstring> platformClasses;
  WCHAR name[260];
  for (DWORD i = 0;; ++i) {
    // The call overwrites the length with that of the name it found, so it is set to the buffer's
    // size again in each round.
    DWORD length = 260;
    if (RegEnumKeyExW(HKEY_CLASSES_ROOT, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    if (name[0] == L'.') platformClasses.push_back(name);
  }
  // Deleted only after the enumeration has ended: removing a key while counting by index would
  // move the later ones down and skip some.
  for (const std::wstring& n : platformClasses) ASSERT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, n.c_str()), ERROR_SUCCESS);
  for (auto& c : classes) {
    HKEY key;
    DWORD disposition;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, c.key, 0, nullptr, 0, 0, nullptr, &key, &disposition), ERROR_SUCCESS);
    RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(c.kind),
                   static_cast<DWORD>(wcslen(c.kind) * sizeof(WCHAR)));  // without its terminator
    RegCloseKey(key);
  }
  CollectMediaExtensions();
  WCHAR* filter = BuildOpenFilterString();
  ASSERT_NE(filter, nullptr);
  std::vector<std::wstring> parts;
  // The filter is a row of terminated strings ended by an empty one. This walk would also stop at
  // an empty pattern, so it suits only a filter whose lists all have entries.
  for (const WCHAR* p = filter; *p; p += wcslen(p) + 1) parts.push_back(p);
  // Keys come in the registry's order: count each list by content.
  ASSERT_EQ(parts.size(), 10u);
  EXPECT_EQ(parts[0], L"All Media Files");
  // The length does not depend on the order: 6 + 6 + 5 + 6 = 23 characters. A pattern for .txt
  // would make it longer, so this also shows that other classes are left out.
  EXPECT_EQ(parts[1].size(), std::wstring(L"*.mp3;*.aac;*.ts;*.asx;").size());
  EXPECT_NE(parts[1].find(L"*.mp3;"), std::wstring::npos);
  EXPECT_NE(parts[1].find(L"*.aac;"), std::wstring::npos);
  EXPECT_EQ(parts[2], L"Video Files");
  EXPECT_EQ(parts[3], L"*.ts;");
  EXPECT_EQ(parts[4], L"Playlists");
  EXPECT_EQ(parts[5], L"*.asx;");
  EXPECT_EQ(parts[6], L"Audio Files");
  EXPECT_EQ(parts[8], L"All Files");
  EXPECT_EQ(parts[9], L"*.*");
  delete[] filter;
  FreeMediaExtensions();
  EXPECT_EQ(g_AudioExtensions.count, 0);
  // With no extensions at all the patterns are empty strings.
  filter = BuildOpenFilterString();
  // Steps over the first label and its terminator to its pattern. The loop above cannot be used
  // here, as it would end at this empty string.
  EXPECT_EQ(std::wstring(filter + wcslen(L"All Media Files") + 1), L"");
  delete[] filter;
}

TEST_F(PlayerUtility, TextWithAnEllipsis) {
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  // A new memory DC holds a bitmap of a single pixel, so one of the size to be compared is
  // selected into it.
  HBITMAP bitmap = CreateCompatibleBitmap(screen, 200, 20);
  HGDIOBJ old = SelectObject(dc, bitmap);
  // Gives the pixels of the whole 200 x 20 bitmap, not just of the given width, so text drawn past
  // the rectangle counts as a difference. The white fill removes what the previous call drew.
  auto draw = [&](const WCHAR* text, int width, UINT format) {
    RECT all{0, 0, 200, 20};
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    RECT r{0, 0, width, 20};
    DrawTextEllipsis(dc, text, static_cast<int>(wcslen(text)), &r, format);
    std::vector<COLORREF> pixels;
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 200; ++x) pixels.push_back(GetPixel(dc, x, y));
    return pixels;
  };
  // The reference picture: the expected text drawn by DrawTextW itself, with the full 200 pixels
  // of room so that nothing is cut.
  auto plain = [&](const WCHAR* text, UINT format) {
    RECT all{0, 0, 200, 20};
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    RECT r{0, 0, 200, 20};
    DrawTextW(dc, text, -1, &r, format);
    std::vector<COLORREF> pixels;
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 200; ++x) pixels.push_back(GetPixel(dc, x, y));
    return pixels;
  };
  const UINT left = DT_SINGLELINE | DT_NOPREFIX;
  EXPECT_EQ(draw(L"short", 100, left), plain(L"short", left)) << "a text that fits is drawn as it is";
  // 7-pixel characters: 70 pixels hold 10; "..." takes 21, leaving 7 characters.
  EXPECT_EQ(draw(L"abcdefghijklmnopqrstuvwxyz", 70, left), plain(L"abcdefg...", left));
  // Centred or right-aligned texts are never shortened.
  EXPECT_NE(draw(L"abcdefghijklmnopqrstuvwxyz", 70, left | DT_CENTER), plain(L"abcdefg...", left));
  // The first bitmap goes back in before the other is deleted, as a bitmap should not be deleted
  // while it is selected into a DC.
  SelectObject(dc, old);
  DeleteObject(bitmap);
  DeleteDC(dc);
  ReleaseDC(nullptr, screen);
}

TEST_F(PlayerUtility, ShellExtensionLoads) {
  ASSERT_TRUE(LoadAygShell());
  EXPECT_TRUE(IsAygShellLoaded());
  EXPECT_NE(g_AygShell.SHHandleWMSettingChange, nullptr);
  EXPECT_NE(g_AygShell.SHSipInfo, nullptr);
  // The table is global, so freeing it here also keeps the loaded library from reaching later
  // tests.
  FreeAygShell();
  EXPECT_FALSE(IsAygShellLoaded());
}

TEST_F(PlayerUtility, CopyDataIsBoundedByItsSize) {
  ASSERT_NE(start(), nullptr);
  const WCHAR unterminated[4] = {L'a', L'b', L'c', L'd'};
  // The size covers three of the four characters and no terminator follows them. The name must
  // come out as "abc"; a copy that looked for a terminator would take the "d" and read on past the
  // array.
  COPYDATASTRUCT cds{1, 3 * sizeof(WCHAR), const_cast<WCHAR*>(unterminated)};
  SendMessageW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds));
  ASSERT_NE(player()->m_pszCurrentName, nullptr);
  EXPECT_EQ(std::wstring(player()->m_pszCurrentName), L"abc");
  // An odd byte count and an empty one.
  cds.cbData = 2 * sizeof(WCHAR) + 1;
  // Two whole characters and one byte of a third: the count is rounded down, giving "ab".
  SendMessageW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds));
  EXPECT_EQ(std::wstring(player()->m_pszCurrentName), L"ab");
  cds.cbData = 0;
  SendMessageW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds));
  // An empty message leaves the earlier name as it was.
  EXPECT_EQ(std::wstring(player()->m_pszCurrentName), L"ab");
  // Here there is no structure at all, and the message must return 0 without reading through the
  // null pointer.
  EXPECT_EQ(SendMessageW(window, WM_COPYDATA, 0, 0), 0);
}

}  // namespace
}  // namespace kestova_test
