// The playlist manager: the scans of the device, titles of namesakes, new
// file names, the recent slots in the registry, Local Content, and the
// playlists' lives across a rescan.
#include "playlistdevice.h"

#include <algorithm>
#include <climits>
#include <memory>
#include <vector>

namespace kestova_test {
namespace {

using PlaylistManager = PlaylistTest;

std::vector<std::wstring> listed(CPlaylistManager* m) {
  std::vector<std::wstring> out;
  for (int i = 0; i < m->GetPlaylistCount(); i++) out.push_back(m->GetPlaylistAt(i)->GetPath());
  return out;
}

bool contains(const std::vector<std::wstring>& v, const std::wstring& s) {
  for (const auto& x : v)
    if (x == s) return true;
  return false;
}

std::wstring title(CPlaylistManager* m, int index) {
  std::unique_ptr<WCHAR[]> t(m->GetTitleAt(index));
  return t ? t.get() : L"(none)";
}

void set_value(const WCHAR* name, const WCHAR* text) {
  HKEY key = nullptr;
  DWORD disposition = 0;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, PLAYER_KEY_SETTINGS, 0, nullptr, 0, 0, nullptr, &key, &disposition),
            ERROR_SUCCESS);
  RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                 static_cast<DWORD>((wcslen(text) + 1) * sizeof(WCHAR)));
  RegCloseKey(key);
}

std::wstring get_value(const WCHAR* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, PLAYER_KEY_SETTINGS, 0, 0, &key) != ERROR_SUCCESS) return L"(no key)";
  WCHAR buffer[1024] = {};
  DWORD type = 0, size = sizeof buffer - sizeof(WCHAR);
  LONG r = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
  RegCloseKey(key);
  return r == ERROR_SUCCESS ? buffer : L"(missing)";
}

TEST_F(PlaylistManager, ScanListsTheDevicesPlaylists) {
  device.put(L"\\Release\\x.asx");
  device.put(L"\\Temp\\Release\\x.asx");
  device.put(L"\\Databases\\d.asx");
  device.put(L"\\a.ASX");
  device.put(L"\\.asx");
  device.put(L"\\notes.asx.txt");
  device.folder(L"\\Dir.asx");
  device.put(L"\\My Documents\\Favorites.asx", "<ASX></ASX>");
  device.put(L"\\Hidden\\inside.asx");
  device.put(L"\\Windows\\Desktop\\d.asx");
  // The hidden attribute: Favorites.asx and the folder \Hidden.
  SetFileAttributesW(L"\\My Documents\\Favorites.asx", FILE_ATTRIBUTE_HIDDEN);
  SetFileAttributesW(L"\\Hidden", FILE_ATTRIBUTE_HIDDEN);
  CPlaylistManager* m = CPlaylistManager::GetInstance();
  ASSERT_NE(m, nullptr);
  auto all = listed(m);
  EXPECT_TRUE(contains(all, L"\\Temp\\Release\\x.asx"));
  EXPECT_TRUE(contains(all, L"\\a.ASX"));
  EXPECT_TRUE(contains(all, L"\\Hidden\\inside.asx")) << "a hidden folder is still searched";
  EXPECT_TRUE(contains(all, L"\\Windows\\Desktop\\d.asx"));
  EXPECT_FALSE(contains(all, L"\\Release\\x.asx"));
  EXPECT_FALSE(contains(all, L"\\Databases\\d.asx"));
  EXPECT_FALSE(contains(all, L"\\.asx"));
  EXPECT_FALSE(contains(all, L"\\Dir.asx")) << "a folder is no playlist";
  EXPECT_FALSE(contains(all, L"\\notes.asx.txt"));
  EXPECT_FALSE(contains(all, PLAYLIST_FAVORITES)) << "hidden files are skipped";
  EXPECT_EQ(all.size(), 4u);
  // Favorites exists: loaded, not own (another program's file stays as is).
  EXPECT_TRUE(m->GetFavorites()->IsHidden());
}

TEST_F(PlaylistManager, ScansStopAtLongPathsAndLinkCircles) {
  std::wstring deep = L"\\" + std::wstring(200, L'p');
  device.put(deep + L"\\near.asx");                             // 211 characters
  device.put(deep + L"\\" + std::wstring(60, L'q') + L".asx");  // 266: ends that folder's search
  device.folder(L"\\Loop\\Inner");
  device.put(L"\\Loop\\Inner\\l.asx");
  device.put(L"\\Loop\\Inner\\l.mp3");
  std::filesystem::create_directory_symlink(device.host(L"\\Loop"), device.host(L"\\Loop\\Inner\\Back"));
  CPlaylistManager* m = CPlaylistManager::GetInstance();
  auto all = listed(m);
  EXPECT_TRUE(contains(all, L"\\Loop\\Inner\\l.asx"));
  for (const auto& p : all) EXPECT_LE(p.size(), 259u);
  CPlaylist* local = m->BuildLocalContent();
  int mp3 = 0;
  for (CPlaylistEntry* e = local->GetFirstEntry(); e; e = e->next)
    mp3 += wcsstr(e->clip->GetPath(), L"l.mp3") != nullptr;
  EXPECT_EQ(mp3, 1);
}

TEST_F(PlaylistManager, TitlesTellNamesakesApart) {
  CPlaylistManager* m = CPlaylistManager::GetInstance();
  struct Case {
    std::vector<const WCHAR*> paths;
    std::vector<const WCHAR*> titles;
  } cases[] = {
      {{L"\\A\\List.asx", L"\\B\\List.asx"}, {L"List  (\\A)", L"List  (\\B)"}},
      {{L"\\List.asx", L"\\A\\List.asx"}, {L"List  (\\)", L"List  (\\A)"}},
      {{L"\\X\\List.asx", L"\\X\\Y\\List.asx"}, {L"List  (\u2026\\)", L"List  (\u2026\\Y)"}},
      {{L"\\X\\One.asx", L"\\X\\Two.asx"}, {L"One", L"Two"}},
      {{L"\\A\\Road.Trip.asx"}, {L"Road.Trip"}},  // a dot before the extension is the name's
  };
  for (const Case& c : cases) {
    // A manager with only these playlists: the scan has run on an empty device.
    CPlaylistManager::DestroyInstance();
    m = CPlaylistManager::GetInstance();
    ASSERT_EQ(m->GetPlaylistCount(), 0);
    for (const WCHAR* p : c.paths) m->FindOrAddPlaylist(p, INT_MAX);
    for (size_t i = 0; i < c.titles.size(); i++) EXPECT_EQ(title(m, static_cast<int>(i)), c.titles[i]);
  }
  // Deleting one of two namesakes leaves the other titled by its name alone.
  CPlaylistManager::DestroyInstance();
  m = CPlaylistManager::GetInstance();
  device.put(L"\\A\\List.asx");
  device.put(L"\\B\\List.asx");
  ASSERT_EQ(m->GetPlaylistCount(), 2);
  ASSERT_TRUE(m->DeletePlaylist(0));
  EXPECT_EQ(m->GetPlaylistCount(), 1);
  EXPECT_EQ(title(m, 0), L"List");
  EXPECT_EQ(m->FindOrAddPlaylist(L"\\B\\List.asx", 0), 0) << "exact path: found";
  EXPECT_EQ(m->GetTitleAt(5), nullptr);
}

TEST_F(PlaylistManager, NewPlaylistPathTakesTheFirstFreeNumber) {
  CPlaylistManager* m = CPlaylistManager::GetInstance();
  WCHAR path[MAX_PATH];
  ASSERT_TRUE(m->NewPlaylistPath(path));
  EXPECT_STREQ(path, L"\\My Documents\\Playlist.asx");
  device.put(L"\\My Documents\\Playlist.asx");
  device.put(L"\\My Documents\\Playlist #2.asx");
  ASSERT_TRUE(m->NewPlaylistPath(path));
  EXPECT_STREQ(path, L"\\My Documents\\Playlist #3.asx");
}

TEST_F(PlaylistManager, RecentSlotsFromTheRegistry) {
  device.put(L"\\My Documents\\Two.asx");
  device.put(L"\\My Documents\\Last.asx");
  set_value(L"Playlist1", L"\\My Documents\\Missing.asx");
  set_value(L"Playlist2", L"\\My Documents\\Two.asx");
  set_value(L"LastPlaylist", L"\\My Documents\\Last.asx");
  set_value(L"MediaShare", L"\\\\server\\media");
  CPlaylistManager* m = CPlaylistManager::GetInstance();
  // The missing file is dropped; LastPlaylist became current and recent.
  EXPECT_EQ(m->GetRecentCount(), 2);
  EXPECT_STREQ(m->GetRecentPath(0), L"\\My Documents\\Last.asx");
  EXPECT_STREQ(m->GetRecentPath(1), L"\\My Documents\\Two.asx");
  ASSERT_NE(m->GetCurrentPlaylist(), nullptr);
  EXPECT_STREQ(m->GetCurrentPlaylist()->GetPath(), L"\\My Documents\\Last.asx");
  WCHAR share[MAX_PATH];
  m->GetMediaShare(share, MAX_PATH);
  EXPECT_STREQ(share, L"\\\\server\\media");
  EXPECT_EQ(get_value(L"Playlist1"), L"\\My Documents\\Last.asx");
  EXPECT_EQ(get_value(L"Playlist3"), L"");

  // Selecting a playlist already in a slot keeps the order.
  CPlaylist* two = m->GetRecentPlaylist(1);
  ASSERT_NE(two, nullptr);
  EXPECT_EQ(m->GetPlaylistAt(0), two) << "listed first";
  EXPECT_TRUE(m->SelectPlaylist(0));
  EXPECT_STREQ(m->GetRecentPath(0), L"\\My Documents\\Last.asx");
  EXPECT_EQ(get_value(L"LastPlaylist"), L"\\My Documents\\Two.asx");
  EXPECT_FALSE(m->SelectPlaylist(7));

  // Renaming onto an existing file fails and changes nothing.
  device.put(L"\\My Documents\\Taken.asx");
  EXPECT_FALSE(m->RenamePlaylist(0, L"Taken"));
  EXPECT_STREQ(m->GetRecentPath(1), L"\\My Documents\\Two.asx");
  ASSERT_TRUE(m->RenamePlaylist(0, L"Second"));
  EXPECT_STREQ(m->GetRecentPath(1), L"\\My Documents\\Second.asx");
  EXPECT_EQ(get_value(L"Playlist2"), L"\\My Documents\\Second.asx");

  m->RemoveRecent(0);
  EXPECT_EQ(m->GetRecentCount(), 1);
  EXPECT_EQ(get_value(L"Playlist2"), L"");
  m->SetMediaShare(L"");
  EXPECT_EQ(get_value(L"MediaShare"), L"");

  // A missing LastPlaylist is forgotten at load.
  CPlaylistManager::DestroyInstance();
  set_value(L"LastPlaylist", L"\\My Documents\\Gone.asx");
  m = CPlaylistManager::GetInstance();
  EXPECT_EQ(m->GetCurrentPlaylist(), nullptr);
  EXPECT_EQ(get_value(L"LastPlaylist"), L"");
}

TEST_F(PlaylistManager, PushRecentKeepsFiveNewestFirst) {
  CPlaylistManager* m = CPlaylistManager::GetInstance();
  for (int i = 0; i < 7; i++) {
    std::wstring p = L"\\My Documents\\P" + std::to_wstring(i) + L".asx";
    ASSERT_TRUE(m->SelectPlaylistByPath(p.c_str()));
  }
  EXPECT_EQ(m->GetRecentCount(), 5);
  EXPECT_STREQ(m->GetRecentPath(0), L"\\My Documents\\P6.asx");
  EXPECT_STREQ(m->GetRecentPath(4), L"\\My Documents\\P2.asx");
  // By path, without regard to case: the listed one.
  ASSERT_TRUE(m->SelectPlaylistByPath(L"\\MY DOCUMENTS\\p3.asx"));
  EXPECT_STREQ(m->GetCurrentPlaylist()->GetPath(), L"\\My Documents\\P3.asx");
  EXPECT_STREQ(m->GetRecentPath(0), L"\\My Documents\\P6.asx");
  EXPECT_TRUE(m->SelectPlaylist(-1));
  EXPECT_EQ(m->GetCurrentIndex(), -1);
}

TEST_F(PlaylistManager, RescanKeepsHeldPlaylistsAlive) {
  device.put(L"\\My Documents\\Kept.asx");
  device.put(L"\\Other\\Gone.asx");
  SetFileAttributesW(L"\\Other\\Gone.asx", FILE_ATTRIBUTE_HIDDEN);
  CPlaylistManager* m = CPlaylistManager::GetInstance();
  // Listed before the first scan: one the scan finds again, one it cannot.
  ASSERT_TRUE(m->SelectPlaylistByPath(L"\\Other\\Gone.asx"));
  CPlaylist* gone = m->GetCurrentPlaylist();
  gone->AddRef();  // as the player holds its current playlist
  ASSERT_TRUE(m->SelectPlaylistByPath(L"\\My Documents\\Kept.asx"));
  CPlaylist* kept = m->GetCurrentPlaylist();
  ASSERT_EQ(m->GetPlaylistCount(), 1);
  EXPECT_EQ(m->GetPlaylistAt(0), kept) << "found again: the same object";
  EXPECT_EQ(m->GetCurrentPlaylist(), kept);
  EXPECT_FALSE(m->IsListed(gone));
  EXPECT_STREQ(gone->GetPath(), L"\\Other\\Gone.asx") << "still alive";
  gone->Release();
}

TEST_F(PlaylistManager, LocalContentListsEachFileOnce) {
  device.put(L"\\My Documents\\a.mp3");
  device.put(L"\\Windows\\Desktop\\b.mp3");
  device.put(L"\\Windows\\Recent\\c.ts");
  device.put(L"\\Windows\\Recent\\readme.txt");
  device.put(L"\\Hidden\\d.mp3");
  device.put(L"\\Release\\e.mp3");
  SetFileAttributesW(L"\\Hidden", FILE_ATTRIBUTE_HIDDEN);
  device.put(L"\\My Documents\\Favorites.asx",
             "<ASX><ENTRY><REF href=\"file://\\My Documents\\a.mp3\"/></ENTRY>"
             "<ENTRY><REF href=\"http://host/f.mp3\"/></ENTRY></ASX>");
  CPlaylistManager* m = CPlaylistManager::GetInstance();
  ASSERT_EQ(m->GetFavorites()->GetCount(), 2);
  CPlaylist* local = m->GetLocalContent();
  ASSERT_NE(local, nullptr);
  EXPECT_TRUE(local->IsTransient());
  EXPECT_STREQ(local->GetName(), L"Local Content");
  std::vector<std::wstring> paths;
  for (CPlaylistEntry* e = local->GetFirstEntry(); e; e = e->next) paths.push_back(e->clip->GetPath());
  std::sort(paths.begin(), paths.end() - 1);  // folder order is the file system's; Favorites come last
  EXPECT_EQ(paths,
            (std::vector<std::wstring>{L"\\Hidden\\d.mp3", L"\\My Documents\\a.mp3", L"\\Windows\\Desktop\\b.mp3",
                                       L"\\Windows\\Recent\\c.ts", L"http://host/f.mp3"}));
  // Built again on demand, not added to.
  EXPECT_EQ(m->BuildLocalContent()->GetCount(), 5);
  EXPECT_TRUE(CPlaylistManager::IsMediaFile(L"x.MP3"));
  EXPECT_FALSE(CPlaylistManager::IsMediaFile(L"mp3"));
  EXPECT_FALSE(CPlaylistManager::IsMediaFile(L"x.asx"));
}

// Local Content lists names in the order the Open box lists them: by
// letter as a person reads, capitals and marked letters among the rest
// (never all capitals first, nor accented names last).
TEST_F(PlaylistManager, LocalContentSortsAsTheOpenBoxDoes) {
  const std::vector<std::wstring> expected = {L"apple.mp3",     L"Banana.mp3",     L"ecco.mp3",
                                              L"\u00c9cho.mp3", L"edge.mp3",       L"\u0141\u00f3d\u017a.mp3",
                                              L"Oboe.mp3",      L"\u0153uvre.mp3", L"zebra.mp3"};
  for (auto it = expected.rbegin(); it != expected.rend(); ++it) device.put(L"\\My Documents\\" + *it);
  std::vector<std::wstring> local;
  CPlaylist* list = CPlaylistManager::GetInstance()->GetLocalContent();
  for (int i = 0; i < list->GetCount(); i++) local.emplace_back(list->GetClipAt(i)->GetName());
  EXPECT_EQ(local, expected);
  std::vector<std::wstring> browsed;
  kit::gui::script_modal([&](HWND dialog) {
    browsed = kit::gui::list_items(GetDlgItem(dialog, lst1));
    SendMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
  });
  wchar_t file[MAX_PATH] = L"";
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.lpstrFile = file;
  ofn.nMaxFile = MAX_PATH;
  ofn.lpstrFilter = L"Media\0*.mp3\0";
  ofn.lpstrInitialDir = L"\\My Documents";
  EXPECT_FALSE(GetOpenFileNameW(&ofn));
  EXPECT_EQ(browsed, expected);
}

TEST_F(PlaylistManager, MissingFavoritesIsCreatedByTheFirstWrite) {
  CPlaylistManager* m = CPlaylistManager::GetInstance();
  CPlaylist* favorites = m->GetFavorites();
  EXPECT_TRUE(favorites->IsOwn());
  EXPECT_TRUE(favorites->IsHidden());
  device.put(L"\\My Documents\\a.mp3");
  ASSERT_TRUE(favorites->AddEntry(L"\\My Documents\\a.mp3"));
  ASSERT_TRUE(PlaylistWriteAsx(favorites));
  EXPECT_NE(device.read(PLAYLIST_FAVORITES).find("file://\\My Documents\\a.mp3"), std::string::npos);
  EXPECT_TRUE(GetFileAttributesW(PLAYLIST_FAVORITES) & FILE_ATTRIBUTE_HIDDEN);
  // Deleting a playlist that cannot be deleted changes nothing.
  EXPECT_FALSE(m->DeletePlaylist(0));
  m->FindOrAddPlaylist(L"\\My Documents\\NotThere.asx", 0);
  EXPECT_FALSE(m->DeletePlaylist(0));
  EXPECT_EQ(m->GetPlaylistAt(0) != nullptr, true);
}

// A hand-made Favorites.asx: what the reader takes is listed (titles kept),
// and Add to Favorites adds before its closing tag, in the file's encoding
// (UTF-16 too); a file that is there but is no ASX (an M3U list) is never
// written, and the box says why.
TEST_F(PlaylistManager, HandMadeFavoritesAreReadAndNeverReplaced) {
  const std::string body =
      "<ASX version=\"3.0\">\r\n<ENTRY><TITLE>Morning</TITLE><REF href=\"file://\\My Documents\\a.mp3\"/></ENTRY>\r\n"
      "</ASX>\r\n";
  auto utf16 = [](const std::string& text) {
    std::string out = "\xFF\xFE";
    for (char c : text) out += std::string{c, '\0'};
    return out;
  };
  // The file as it was, with the entry on a line of its own before its
  // closing tag.
  auto with_added = [](const std::string& text) {
    const size_t end = text.rfind("</ASX>");
    return text.substr(0, end) + (text[end - 1] == '\n' ? "" : "\r\n") +
           "    <ENTRY>\r\n        <REF href=\"file://\\My Documents\\b.mp3\"/>\r\n    </ENTRY>\r\n" + text.substr(end);
  };
  const std::string junk =
      "<ASX>\r\n\\My Documents\\b.mp3\r\n<ENTRY><REF href=\"\\My Documents\\a.mp3\"/></ENTRY></ASX>";
  const struct {
    const char* what;
    std::string text;
    int listed;
    std::string after;  // the file after Add to Favorites; empty: not written
    size_t skipped;
  } cases[] = {
      {"UTF-8 byte-order mark", "\xEF\xBB\xBF" + body, 1, with_added("\xEF\xBB\xBF" + body), 0},
      {"a comment first", "<!-- my favourites -->\r\n" + body, 1, with_added("<!-- my favourites -->\r\n" + body), 0},
      {"a blank line first", "\r\n" + body, 1, with_added("\r\n" + body), 0},
      {"an XML declaration", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n" + body, 1,
       with_added("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n" + body), 0},
      {"UTF-16", utf16(body), 1, utf16(with_added(body)), 0},
      {"an M3U list", "#EXTM3U\r\n\\My Documents\\a.mp3\r\n", 0, "", 0},
      {"a junk line", junk, 1, with_added(junk), 1},
  };
  device.put(L"\\My Documents\\a.mp3");
  device.put(L"\\My Documents\\b.mp3");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CPlaylistManager::DestroyInstance();
    device.put(PLAYLIST_FAVORITES, c.text);
    CPlaylist* favorites = CPlaylistManager::GetInstance()->GetFavorites();
    ASSERT_EQ(favorites->GetCount(), c.listed);
    EXPECT_FALSE(favorites->IsOwn());
    EXPECT_EQ(favorites->GetSkipped(), c.skipped);
    if (c.listed) {
      EXPECT_STREQ(favorites->GetClipAt(0)->GetTitle(), c.skipped ? L"a.mp3" : L"Morning");
    }
    ASSERT_TRUE(favorites->AddEntry(L"\\My Documents\\b.mp3"));
    kit::gui::reset();
    EXPECT_EQ(PlaylistSaveOrSay(nullptr, favorites), !c.after.empty());
    const std::string now = device.read(PLAYLIST_FAVORITES);
    if (!c.after.empty()) {
      EXPECT_EQ(now, c.after);
      EXPECT_TRUE(kit::gui::message_boxes().empty());
    } else {
      EXPECT_EQ(now, c.text);
      ASSERT_EQ(kit::gui::message_boxes().size(), 1u);
      EXPECT_NE(kit::gui::message_boxes()[0].text.find(L"not a playlist this player can change"), std::wstring::npos);
    }
  }
}

// As kestova starts on a fresh registry: the platform gives the extensions
// the kit plays their file classes, so Local Content lists the media files
// in \My Documents without a test registering any; a class the registry
// already gives an extension is kept.
TEST(PlaylistManagerAtStart, LocalContentListsTheDevicesMediaFiles) {
  kit_test::TempEnv env;
  PlaylistDevice device{env.path("device")};
  device.put(L"\\My Documents\\two.ts");
  device.put(L"\\My Documents\\Music\\song.mp3");
  device.put(L"\\My Documents\\clip.AVI");
  device.put(L"\\My Documents\\notes.txt");
  device.put(L"\\My Documents\\tune.ape");
  HKEY key = nullptr;
  DWORD disposition = 0;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, L".ape", 0, nullptr, 0, 0, nullptr, &key, &disposition), ERROR_SUCCESS);
  static const WCHAR kOther[] = L"someapp.file";
  RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(kOther), sizeof kOther);
  RegCloseKey(key);
  kit::mpctl::install();
  kit::mpctl::install();  // again at the next start: nothing changes
  CollectMediaExtensions();
  CPlaylist* local = CPlaylistManager::GetInstance()->GetLocalContent();
  ASSERT_NE(local, nullptr);
  std::vector<std::wstring> paths;
  for (CPlaylistEntry* e = local->GetFirstEntry(); e; e = e->next) paths.push_back(e->clip->GetPath());
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::wstring>{L"\\My Documents\\Music\\song.mp3", L"\\My Documents\\clip.AVI",
                                              L"\\My Documents\\two.ts"}));
  EXPECT_TRUE(CPlaylistManager::IsMediaFile(L"a.mkv"));
  EXPECT_FALSE(CPlaylistManager::IsMediaFile(L"a.asx"));
  CPlaylistManager::DestroyInstance();
  FreeMediaExtensions();
}

}  // namespace
}  // namespace kestova_test
