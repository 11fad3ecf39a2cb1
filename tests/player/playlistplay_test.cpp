// Playlists through the player: an ASX of two TS clips played as the
// Content and Playlists dialog starts it (command 77), the end of one entry
// opening the next, Next and Previous, and the Favorites commands.
#include "playerhost.h"
#include "playlistdevice.h"

#include <algorithm>
#include <filesystem>

#include "player/dialog_ids.h"
#include "player/favorites.h"
#include "player/playlistdialogs.h"

namespace kestova_test {
namespace {

class PlayerPlaylists : public PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    register_media_extensions();
    std::filesystem::copy_file(std::string(KIT_DATA) + "/tsdemux/two.ts", device.host(L"\\My Documents\\first.ts"));
    std::filesystem::copy_file(std::string(KIT_DATA) + "/tsdemux/qm.ts", device.host(L"\\My Documents\\second.ts"));
  }
  void TearDown() override {
    PlayerTest::TearDown();
    FreeMediaExtensions();
  }
  // The player's own playlist of both clips, listed and current in the
  // manager, loaded from its file.
  CPlaylist* pair() {
    CPlaylist* list = new CPlaylist(L"\\My Documents\\Pair.asx");
    list->SetOwn(1);
    EXPECT_TRUE(list->AddEntry(L"\\My Documents\\first.ts"));
    EXPECT_TRUE(list->AddEntry(L"\\My Documents\\second.ts"));
    EXPECT_TRUE(PlaylistWriteAsx(list));
    list->Release();
    CPlaylistManager* m = CPlaylistManager::GetInstance();
    EXPECT_TRUE(m->SelectPlaylistByPath(L"\\My Documents\\Pair.asx"));
    CPlaylist* listed = m->GetCurrentPlaylist();
    EXPECT_TRUE(PlaylistLoadEntries(listed));
    EXPECT_EQ(listed->GetCount(), 2);
    return listed;
  }
  int file_index() {
    std::string text = device.read(L"\\My Documents\\Pair.asx");
    return ScanAsxParams(text.data(), text.size()).index;
  }
  bool playing_entry(CPlaylist* list, int index) {
    return player()->m_playState == PS_PLAYING && player()->m_pCurrentPlaylist == list &&
           list->GetCurrentIndex() == index && list->IsNowPlaying(index);
  }
  PlaylistDevice device{env.path("device")};
};

TEST_F(PlayerPlaylists, EndOfAnEntryOpensTheNext) {
  kit::dshow::settings().fast = true;  // renderers do not wait for the clock
  ASSERT_NE(start(), nullptr);
  CPlaylist* list = pair();
  list->SetCurrentIndex(0);
  EXPECT_EQ(player()->OnCommand(IDM_PLAY_SELECTION, reinterpret_cast<LPARAM>(list)), 1);
  ASSERT_TRUE(pump_until([&] { return playing_entry(list, 0); }));
  EXPECT_STREQ(player()->m_pszCurrentName, L"\\My Documents\\Pair.asx") << "a plain playlist's name";
  ASSERT_TRUE(pump_until([&] { return playing_entry(list, 1); }));
  EXPECT_EQ(file_index(), 1) << "the file's Last Entry follows";
  EXPECT_EQ(list->IsPlayed(0), 1);
  EXPECT_EQ(list->IsNowPlaying(0), 0);
  // After the last entry, without repeat: stopped, back at 0, marks cleared.
  ASSERT_TRUE(pump_until([&] { return player()->m_playState == PS_STOPPED && list->GetCurrentIndex() == 0; }));
  EXPECT_EQ(file_index(), 0);
  EXPECT_EQ(list->IsPlayed(1), 0);
  EXPECT_EQ(list->IsNowPlaying(1), 0);
  EXPECT_EQ(player()->m_pCurrentPlaylist, list);
}

// Repeat on, then the playlist opened each way a person opens one: the
// entries play in order and round again, never the first alone; Repeat
// turned off while the list plays ends it after its last entry.
TEST_F(PlayerPlaylists, RepeatGoesRoundTheListWhicheverWayItIsOpened) {
  kit::dshow::settings().fast = true;
  {
    CPlaylist* made = new CPlaylist(L"\\My Documents\\Pair.asx");
    made->SetOwn(1);
    ASSERT_TRUE(made->AddEntry(L"\\My Documents\\first.ts"));
    ASSERT_TRUE(made->AddEntry(L"\\My Documents\\second.ts"));
    ASSERT_TRUE(PlaylistWriteAsx(made));
    made->Release();
  }
  // Repeat is on from the start (the setting kept from the last run).
  ASSERT_NE(start(), nullptr);
  command(IDM_REPEAT);
  close();
  CPlaylistManager::DestroyInstance();
  for (const char* way : {"the command line", "File > Open", "Content and Playlists"}) {
    SCOPED_TRACE(way);
    const std::string how(way);
    ASSERT_NE(start(how == "the command line" ? L"\\My Documents\\Pair.asx" : L""), nullptr);
    ASSERT_TRUE(player()->m_bRepeat);
    CPlaylistManager* manager = CPlaylistManager::GetInstance();
    if (how == "File > Open") {
      player()->OpenFile(L"\\My Documents\\Pair.asx");
    } else if (how == "Content and Playlists") {
      ASSERT_TRUE(manager->SelectPlaylistByPath(L"\\My Documents\\Pair.asx"));
      CPlaylist* chosen = manager->GetCurrentPlaylist();
      ASSERT_TRUE(PlaylistLoadEntries(chosen));
      chosen->SetCurrentIndex(0);
      player()->OnCommand(IDM_PLAY_SELECTION, reinterpret_cast<LPARAM>(chosen));
    }
    CPlaylist* list = manager->GetCurrentPlaylist();
    ASSERT_TRUE(list);
    for (int entry : {0, 1, 0}) ASSERT_TRUE(pump_until([&] { return playing_entry(list, entry); }, 15000)) << entry;
    command(IDM_REPEAT);  // off while the first entry plays its second time
    EXPECT_FALSE(player()->m_bRepeat);
    ASSERT_TRUE(pump_until([&] { return playing_entry(list, 1); }, 15000));
    ASSERT_TRUE(pump_until([&] { return player()->m_playState == PS_STOPPED && list->GetCurrentIndex() == 0; }, 15000));
    command(IDM_REPEAT);  // on again for the next way
    close();
    CPlaylistManager::DestroyInstance();
  }
}

TEST_F(PlayerPlaylists, NextPreviousAndAMissingEntry) {
  ASSERT_NE(start(), nullptr);
  CPlaylist* list = pair();
  list->SetCurrentIndex(0);
  ASSERT_EQ(player()->OnCommand(IDM_PLAY_SELECTION, reinterpret_cast<LPARAM>(list)), 1);
  ASSERT_TRUE(pump_until([&] { return playing_entry(list, 0); }));
  EXPECT_EQ(player()->m_buttons[SKIN_NEXT].state, BUTTON_NORMAL);
  auto click = [&](int button) {
    const RECT& r = player()->m_buttons[button].rect;
    player()->OnLButtonDown((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    player()->OnLButtonUp((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  };
  click(SKIN_NEXT);
  ASSERT_TRUE(pump_until([&] { return playing_entry(list, 1); }));
  click(SKIN_PREVIOUS);
  ASSERT_TRUE(pump_until([&] { return playing_entry(list, 0); }));
  // Next, in the Next button's repeat, wraps to the start.
  click(SKIN_NEXT);
  ASSERT_TRUE(pump_until([&] { return playing_entry(list, 1); }));
  click(SKIN_NEXT);
  ASSERT_TRUE(pump_until([&] { return playing_entry(list, 0); }));

  // Stop clears the now-playing mark; Play opens the current entry again.
  command(IDM_STOP);
  ASSERT_TRUE(pump_until([&] { return player()->m_playState == PS_STOPPED; }));
  EXPECT_EQ(list->IsNowPlaying(0), 0);
  command(IDM_PLAY);
  ASSERT_TRUE(pump_until([&] { return playing_entry(list, 0); }));

  // A local entry that is gone when it is to play: the playlist becomes
  // transient and the open fails.
  std::filesystem::remove(device.host(L"\\My Documents\\second.ts"));
  list->SetCurrentIndex(1);
  EXPECT_FALSE(player()->OpenClip(list));
  EXPECT_TRUE(list->IsTransient());
  EXPECT_EQ(player()->m_pCurrentPlaylist, nullptr);
}

// Entries the filters refuse, between two that play: each is named with
// its reason in its own box (a file no filter reads, refused at its open;
// a picture whose decoder refuses it once it plays), and the list goes on
// to the next entry each time, to the last.
TEST_F(PlayerPlaylists, ARefusedEntryIsSaidAndTheNextPlays) {
  ASSERT_GT(kit::com::register_libraries(KIT_FILTERS_DIR), 0);
  kit::dshow::settings().fast = true;
  device.put(L"\\My Documents\\noise.ts", std::string(5000, '\x5a'));
  std::filesystem::copy_file(std::string(KIT_DATA) + "/realworld/cjpeg-rgb.jpg",
                             device.host(L"\\My Documents\\rgb.jpg"));
  ASSERT_NE(start(), nullptr);
  CPlaylist* list = new CPlaylist(L"\\My Documents\\Mixed.asx");
  list->SetOwn(1);
  for (const WCHAR* entry : {L"\\My Documents\\first.ts", L"\\My Documents\\noise.ts", L"\\My Documents\\rgb.jpg",
                             L"\\My Documents\\second.ts"})
    ASSERT_TRUE(list->AddEntry(entry));
  ASSERT_TRUE(PlaylistWriteAsx(list));
  list->Release();
  CPlaylistManager* m = CPlaylistManager::GetInstance();
  ASSERT_TRUE(m->SelectPlaylistByPath(L"\\My Documents\\Mixed.asx"));
  list = m->GetCurrentPlaylist();
  ASSERT_TRUE(PlaylistLoadEntries(list));
  list->SetCurrentIndex(0);
  ASSERT_EQ(player()->OnCommand(IDM_PLAY_SELECTION, reinterpret_cast<LPARAM>(list)), 1);
  ASSERT_TRUE(pump_until([&] { return playing_entry(list, 3); }));
  kit::gui::pump_until_idle();
  auto boxes = kit::gui::message_boxes();
  ASSERT_EQ(boxes.size(), 2u);
  const struct {
    const wchar_t* name;
    const wchar_t* reason;
  } said[] = {
      {L"\\My Documents\\noise.ts: ", L"(0x"},
      {L"\\My Documents\\rgb.jpg: ", L"RGB JPEG (colour space 2, 3 components) is not decoded"},
  };
  for (size_t i = 0; i < 2; i++) {
    const std::string shown(boxes[i].text.begin(), boxes[i].text.end());
    EXPECT_EQ(boxes[i].text.find(said[i].name), 0u) << shown;
    EXPECT_NE(boxes[i].text.find(said[i].reason), std::wstring::npos) << shown;
    EXPECT_EQ(boxes[i].text.find(L"Unknown error"), std::wstring::npos) << shown;
    EXPECT_EQ(boxes[i].flags & 0xF0, static_cast<UINT>(MB_ICONERROR));
  }
  // The last entry plays to its end, and the list stops there as usual.
  ASSERT_TRUE(pump_until([&] { return player()->m_playState == PS_STOPPED && list->GetCurrentIndex() == 0; }));
  EXPECT_EQ(kit::gui::message_boxes().size(), 2u);
}

TEST_F(PlayerPlaylists, FavoritesMenuAndCommands) {
  ASSERT_NE(start(L"\\My Documents\\first.ts"), nullptr);
  ASSERT_TRUE(pump_until([&] { return player()->m_playState == PS_PLAYING; }));
  EXPECT_EQ(FavoriteRecordCount(), 0u);
  EXPECT_EQ(player()->OnCommand(IDM_ADD_FAVORITES, 0), 1);
  CPlaylist* favorites = CPlaylistManager::GetInstance()->GetFavorites();
  ASSERT_EQ(favorites->GetCount(), 1);
  EXPECT_NE(device.read(PLAYLIST_FAVORITES).find("file://\\My Documents\\first.ts"), std::string::npos);
  EXPECT_EQ(FavoriteRecordCount(), 1u) << "the menu was rebuilt";
  HMENU menu = CommandBar_GetMenu(player()->m_hwndCommandBar, 0);
  HMENU favoritesMenu = GetSubMenu(GetSubMenu(menu, 0), 4);
  EXPECT_EQ(GetMenuItemCount(favoritesMenu), 4);
  EXPECT_EQ(GetMenuItemID(favoritesMenu, 3), static_cast<UINT>(IDM_FAVORITES_FIRST));

  // The favourite opens by its menu id.
  favorites->AddEntry(L"\\My Documents\\second.ts");
  EXPECT_EQ(player()->OnCommand(IDM_FAVORITES_FIRST + 1, 0), 0);
  ASSERT_TRUE(pump_until([&] {
    return player()->m_playState == PS_PLAYING && player()->m_pszCurrentName &&
           wcscmp(player()->m_pszCurrentName, L"\\My Documents\\second.ts") == 0;
  }));
  EXPECT_EQ(player()->OnCommand(IDM_FAVORITES_FIRST + 7, 0), 0) << "no such entry: nothing";

  auto enabled = [&] { return !(GetMenuState(menu, IDM_ADD_FAVORITES, MF_BYCOMMAND) & MF_GRAYED); };
  EXPECT_TRUE(enabled());
  command(IDM_CLOSE);
  ASSERT_TRUE(pump_until([&] { return player()->m_playState == PS_CLOSED; }));
  EXPECT_FALSE(enabled()) << "nothing open: Add to Favorites is greyed";
  EXPECT_EQ(player()->OnCommand(IDM_ADD_FAVORITES, 0), 0) << "nothing open";
}

// Deleting, in Organize, the playlist that plays leaves the clip playing:
// the player lets go of the list, and what plays goes on as a single clip
// under its own name. Nothing names the deleted file afterwards: Add to
// Favorites adds the clip, Stop and Play play it again with no box, the
// recent names of File > Open lose the list, and Repeat repeats the clip.
TEST_F(PlayerPlaylists, DeletingThePlayingPlaylistLeavesTheClipPlaying) {
  ASSERT_NE(start(), nullptr);
  CPlaylist* list = pair();
  list->SetCurrentIndex(0);
  ASSERT_TRUE(PlaylistWriteAsx(list));
  player()->OpenFile(L"\\My Documents\\Pair.asx");  // a recent name too
  ASSERT_TRUE(pump_until([&] { return playing_entry(list, 0); }));
  EXPECT_STREQ(player()->m_pszCurrentName, L"\\My Documents\\Pair.asx");
  EXPECT_EQ(player()->OnCommand(IDM_REPEAT, 0), 1);
  ASSERT_EQ(player()->m_bRepeat, 1);
  kit::gui::script_modal([&](HWND dialog) {
    HWND playlists = GetDlgItem(dialog, IDC_PLAYLIST_LIST);
    const auto names = kit::gui::list_items(playlists);
    const auto at = std::find(names.begin(), names.end(), L"Pair");
    ASSERT_NE(at, names.end());
    ListView_SetItemState(playlists, static_cast<int>(at - names.begin()), LVIS_SELECTED | LVIS_FOCUSED,
                          LVIS_SELECTED | LVIS_FOCUSED);
    kit::gui::script_message_box(IDYES);
    SendMessageW(dialog, WM_COMMAND, IDC_DELETE_PLAYLIST, 0);
    kit::gui::pump_until_idle();
    SendMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
  });
  RunOrganizePlaylists(player()->m_hwnd);
  const size_t boxes = kit::gui::message_boxes().size();  // the question asked before deleting
  EXPECT_FALSE(std::filesystem::exists(device.host(L"\\My Documents\\Pair.asx")));
  EXPECT_EQ(player()->m_playState, PS_PLAYING);
  EXPECT_EQ(player()->m_pCurrentPlaylist, nullptr);
  EXPECT_STREQ(player()->m_pszCurrentName, L"\\My Documents\\first.ts") << "the clip's own name";
  for (const WCHAR* recent : player()->m_recentNames) {
    if (!recent) continue;
    EXPECT_STRNE(recent, L"\\My Documents\\Pair.asx");
  }
  LONG count = -1;
  ASSERT_TRUE(SUCCEEDED(player()->m_pMP->get_PlayCount(&count)));
  EXPECT_EQ(count, 0) << "Repeat goes on for the clip alone";

  EXPECT_EQ(player()->OnCommand(IDM_ADD_FAVORITES, 0), 1);
  CPlaylist* favorites = CPlaylistManager::GetInstance()->GetFavorites();
  ASSERT_EQ(favorites->GetCount(), 1);
  EXPECT_STREQ(favorites->GetClipAt(0)->GetPath(), L"\\My Documents\\first.ts");
  command(IDM_STOP);
  ASSERT_TRUE(pump_until([&] { return player()->m_playState == PS_STOPPED; }));
  command(IDM_PLAY);
  ASSERT_TRUE(pump_until([&] { return player()->m_playState == PS_PLAYING; }));
  EXPECT_STREQ(player()->m_pszCurrentName, L"\\My Documents\\first.ts");
  EXPECT_EQ(kit::gui::message_boxes().size(), boxes);
  EXPECT_FALSE(std::filesystem::exists(device.host(L"\\My Documents\\Pair.asx"))) << "nothing wrote it back";
}

// Favorites.asx as a dotfile manager keeps it, a link to a file elsewhere:
// a new favourite is written to that file and the link stays. When the file
// cannot be written (here the link leads nowhere) a box says so and the menu
// does not show the entry that was not saved.
TEST_F(PlayerPlaylists, FavoritesThroughALinkAndAFailedSave) {
  const std::string kept = device.root() + "/dotfiles/Favorites.asx";
  std::filesystem::create_directories(device.root() + "/dotfiles");
  {  // as the player wrote it before
    std::ofstream(kept) << "<ASX version = \"3.0\">\n    <PARAM name = \"Last Entry\" value = \"-1\"/>\n"
                           "    <PARAM name = \"Generator\" value = \"kestova\"/>\n</ASX>\n";
  }
  std::filesystem::create_symlink(kept, device.host(PLAYLIST_FAVORITES));
  device.put(L"\\My Documents\\Favorites.asx.tmp", "mine");
  ASSERT_NE(start(L"\\My Documents\\first.ts"), nullptr);
  ASSERT_TRUE(pump_until([&] { return player()->m_playState == PS_PLAYING; }));
  EXPECT_EQ(player()->OnCommand(IDM_ADD_FAVORITES, 0), 1);
  EXPECT_TRUE(std::filesystem::is_symlink(device.host(PLAYLIST_FAVORITES)));
  EXPECT_NE(kit_test::read_text(kept).find("file://\\My Documents\\first.ts"), std::string::npos);
  EXPECT_EQ(device.read(L"\\My Documents\\Favorites.asx.tmp"), "mine");
  for (const auto& f : std::filesystem::directory_iterator(device.root() + "/dotfiles"))
    EXPECT_EQ(f.path().filename(), "Favorites.asx") << "a temporary left beside the list";
  EXPECT_TRUE(kit::gui::message_boxes().empty());

  std::filesystem::remove(device.host(PLAYLIST_FAVORITES));
  std::filesystem::create_symlink(device.root() + "/gone/Favorites.asx", device.host(PLAYLIST_FAVORITES));
  player()->OpenFile(L"\\My Documents\\second.ts");
  ASSERT_TRUE(pump_until([&] { return player()->m_playState == PS_PLAYING; }));
  EXPECT_EQ(player()->OnCommand(IDM_ADD_FAVORITES, 0), 0);
  auto boxes = kit::gui::message_boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(
      boxes[0].text.find(L"could not be saved: the folder it is kept in, or the file it links to, does not exist."),
      std::wstring::npos)
      << std::string(boxes[0].text.begin(), boxes[0].text.end());
  EXPECT_EQ(CPlaylistManager::GetInstance()->GetFavorites()->GetCount(), 1);
  EXPECT_EQ(FavoriteRecordCount(), 1u) << "the menu shows an entry that was not saved";
  EXPECT_FALSE(std::filesystem::exists(device.root() + "/gone"));
}

// A Favorites.asx the person wrote by hand (no Generator: the player never
// rewrites it) gets each new favourite added before its closing tag, in its
// own line ends, the rest kept as it stands; the favourites are there after
// a restart.
TEST_F(PlayerPlaylists, AddingToHandWrittenFavoritesKeepsTheirText) {
  const std::string mine =
      "<asx version=\"3.0\">\r\n  <title>Mine</title>\r\n  <!-- kept as written -->\r\n"
      "  <entry><ref href=\"file://\\My Documents\\second.ts\"/><title>Second</title></entry>\r\n</asx>\r\n";
  device.put(PLAYLIST_FAVORITES, mine);
  ASSERT_NE(start(L"\\My Documents\\first.ts"), nullptr);
  ASSERT_TRUE(pump_until([&] { return player()->m_playState == PS_PLAYING; }));
  CPlaylist* favorites = CPlaylistManager::GetInstance()->GetFavorites();
  ASSERT_EQ(favorites->GetCount(), 1);
  EXPECT_FALSE(favorites->IsOwn());
  EXPECT_EQ(player()->OnCommand(IDM_ADD_FAVORITES, 0), 1);
  EXPECT_TRUE(kit::gui::message_boxes().empty());
  const std::string added =
      "    <ENTRY>\r\n        <REF href=\"file://\\My Documents\\first.ts\"/>\r\n    </ENTRY>\r\n";
  const size_t end = mine.rfind("</asx>");
  EXPECT_EQ(device.read(PLAYLIST_FAVORITES), mine.substr(0, end) + added + mine.substr(end));
  EXPECT_EQ(FavoriteRecordCount(), 2u);

  close();
  CPlaylistManager::DestroyInstance();
  ASSERT_NE(start(), nullptr);
  favorites = CPlaylistManager::GetInstance()->GetFavorites();
  ASSERT_EQ(favorites->GetCount(), 2);
  EXPECT_STREQ(favorites->GetClipAt(1)->GetPath(), L"\\My Documents\\first.ts");
  EXPECT_FALSE(favorites->IsOwn());
}

// A Favorites.asx the person made read-only, or a link to such a file, is
// not replaced: a box says it cannot be written, and the menu does not show
// the entry that was not saved. (The device reports the file's mode: the
// tests run as root, who could write it anyway.)
TEST_F(PlayerPlaylists, ReadOnlyFavoritesAreNotReplaced) {
  const std::string own =
      "<ASX version = \"3.0\">\n    <PARAM name = \"Last Entry\" value = \"-1\"/>\n"
      "    <PARAM name = \"Generator\" value = \"kestova\"/>\n</ASX>\n";
  const std::string kept = device.root() + "/kept.asx";
  ASSERT_NE(start(L"\\My Documents\\first.ts"), nullptr);
  ASSERT_TRUE(pump_until([&] { return player()->m_playState == PS_PLAYING; }));
  for (bool link : {false, true}) {
    SCOPED_TRACE(link ? "a link to a read-only file" : "a read-only file");
    const std::string file = link ? kept : device.host(PLAYLIST_FAVORITES);
    std::filesystem::remove(device.host(PLAYLIST_FAVORITES));
    { std::ofstream(file) << own; }
    if (link) std::filesystem::create_symlink(kept, device.host(PLAYLIST_FAVORITES));
    std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                                           std::filesystem::perms::others_read);
    CPlaylistManager::DestroyInstance();
    const size_t before = kit::gui::message_boxes().size();
    EXPECT_EQ(player()->OnCommand(IDM_ADD_FAVORITES, 0), 0);
    auto boxes = kit::gui::message_boxes();
    ASSERT_EQ(boxes.size(), before + 1);
    EXPECT_NE(boxes.back().text.find(L"could not be saved: it cannot be written."), std::wstring::npos)
        << std::string(boxes.back().text.begin(), boxes.back().text.end());
    EXPECT_EQ(kit_test::read_text(file), own);
    EXPECT_EQ(CPlaylistManager::GetInstance()->GetFavorites()->GetCount(), 0);
    EXPECT_EQ(FavoriteRecordCount(), 0u);
    EXPECT_EQ(std::filesystem::is_symlink(device.host(PLAYLIST_FAVORITES)), link);
  }
}

TEST_F(PlayerPlaylists, AMyDocumentsPlaylistOnTheCommandLineBecomesCurrent) {
  CPlaylist* list = new CPlaylist(L"\\My Documents\\Pair.asx");
  list->SetOwn(1);
  list->AddEntry(L"\\My Documents\\first.ts");
  PlaylistWriteAsx(list);
  list->Release();
  ASSERT_NE(start(L"\\My Documents\\Pair.asx"), nullptr);
  ASSERT_NE(player()->m_pCurrentPlaylist, nullptr);
  EXPECT_STREQ(player()->m_pCurrentPlaylist->GetPath(), L"\\My Documents\\Pair.asx");
  CPlaylistManager* m = CPlaylistManager::GetInstance();
  EXPECT_EQ(m->GetCurrentPlaylist(), player()->m_pCurrentPlaylist);
  EXPECT_STREQ(m->GetRecentPath(0), L"\\My Documents\\Pair.asx");
  // It plays, from its first entry.
  ASSERT_TRUE(pump_until([&] { return player()->m_playState == PS_PLAYING; }));
  EXPECT_EQ(player()->m_pCurrentPlaylist->IsNowPlaying(0), 1);
  EXPECT_TRUE(kit::gui::message_boxes().empty());

  // Opened (File > Open) over another clip that plays, it plays too.
  player()->OpenFile(L"\\My Documents\\second.ts");
  ASSERT_TRUE(pump_until([&] { return player()->m_playState == PS_PLAYING && !player()->m_pCurrentPlaylist; }));
  player()->OpenFile(L"\\My Documents\\Pair.asx");
  ASSERT_TRUE(pump_until([&] { return player()->m_playState == PS_PLAYING && player()->m_pCurrentPlaylist; }));
  EXPECT_STREQ(player()->m_pCurrentPlaylist->GetPath(), L"\\My Documents\\Pair.asx");
}

TEST_F(PlayerPlaylists, OptionsShowAndSetTheMediaShare) {
  ASSERT_NE(start(), nullptr);
  CPlaylistManager::GetInstance()->SetMediaShare(L"\\\\server\\old");
  kit::gui::script_modal([&](HWND d) {
    WCHAR text[MAX_PATH] = {};
    GetDlgItemTextW(d, IDC_OPT_SHARE, text, MAX_PATH);
    EXPECT_STREQ(text, L"\\\\server\\old");
    SetDlgItemTextW(d, IDC_OPT_SHARE, L"\\\\server\\new");
    kit::gui::click(GetDlgItem(d, IDOK), 3, 3);
  });
  EXPECT_EQ(player()->OnCommand(IDM_OPTIONS, 0), 1);
  WCHAR share[MAX_PATH];
  CPlaylistManager::GetInstance()->GetMediaShare(share, MAX_PATH);
  EXPECT_STREQ(share, L"\\\\server\\new");
  // Cancel keeps it; OK with an empty box clears it.
  kit::gui::script_modal([&](HWND d) {
    SetDlgItemTextW(d, IDC_OPT_SHARE, L"x");
    kit::gui::click(GetDlgItem(d, IDCANCEL), 3, 3);
  });
  EXPECT_EQ(player()->OnCommand(IDM_OPTIONS, 0), 0);
  CPlaylistManager::GetInstance()->GetMediaShare(share, MAX_PATH);
  EXPECT_STREQ(share, L"\\\\server\\new");
  kit::gui::script_modal([&](HWND d) {
    SetDlgItemTextW(d, IDC_OPT_SHARE, L"");
    kit::gui::click(GetDlgItem(d, IDOK), 3, 3);
  });
  player()->OnCommand(IDM_OPTIONS, 0);
  CPlaylistManager::GetInstance()->GetMediaShare(share, MAX_PATH);
  EXPECT_STREQ(share, L"");
}

}  // namespace
}  // namespace kestova_test
