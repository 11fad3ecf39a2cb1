// The playlist dialogs scripted inside the player on a device root of the
// test's own: "Organize Playlists" (new, rename, delete), the add-content
// dialog (Select All, Cancel) and "Content and Playlists" (Play selection).
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "playerhost.h"
#include "playlistdevice.h"
#include "player/playlistdialogs.h"

namespace {

// The exact text the player writes for a list of its own without entries. The tests use it as a
// ready-made playlist on the device and as the expected result of creating one.
const char kEmptyOwn[] =
    "<ASX version = \"3.0\">\n    <PARAM name = \"Last Entry\" value = \"-1\"/>\n"
    "    <PARAM name = \"Generator\" value = \"kestova\"/>\n</ASX>\n";

class PlaylistDialogsTest : public kestova_test::PlayerTest {
 protected:
  // The extensions are registered before a test calls start(), so that the .mp3 and .ts files on
  // the device count as media when Local Content is gathered.
  void SetUp() override {
    PlayerTest::SetUp();
    kestova_test::register_media_extensions();
  }
  void TearDown() override {
    if (window) SendMessageW(window, WM_CLOSE, 0, 0);
    PlayerTest::TearDown();
    // The extension table goes last, after the base class has closed the player and destroyed the
    // playlist manager.
    FreeMediaExtensions();
  }
  // Acts as a click on the button and hides the base class's command, which goes to the main
  // window. An id without a child control of its own, such as a toolbar button, is sent with a
  // null handle.
  static void command(HWND dialog, int id) {
    SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
    // Work that the dialog posts to itself has to be finished before the test looks at the result.
    kit::gui::pump_until_idle();
  }
  static std::vector<std::wstring> items(HWND list) { return kit::gui::list_items(list); }
  // Puts the clips on the device and writes the player's own list of them,
  // remembering entry `current` (-1: none); gives the file's host path.
  std::string write_own_list(const wchar_t* path, const std::vector<const wchar_t*>& clips, int current = -1) {
    // The files come first, because AddEntry refuses a local clip that is not there.
    for (const wchar_t* name : clips) device.put(name);
    CPlaylist* made = new CPlaylist(path);
    made->SetOwn(1);
    for (const wchar_t* name : clips) made->AddEntry(name);
    // A new list already has index -1, so the default needs no call.
    if (current >= 0) made->SetCurrentIndex(current);
    EXPECT_TRUE(PlaylistWriteAsx(made));
    // The object is gone after this and only the file remains, so the test gets the list from the
    // manager by its path.
    made->Release();
    return device.host(path);
  }
  // Gives null while no label is being edited, which the tests use to tell whether the edit was
  // opened.
  static HWND editor(HWND list) { return reinterpret_cast<HWND>(SendMessageW(list, LVM_GETEDITCONTROL, 0, 0)); }
  static std::wstring text(HWND w) {
    wchar_t buf[300] = {};
    GetWindowTextW(w, buf, 300);
    return buf;
  }
  // Ends the label edit of the list with this text.
  static void finish_edit(HWND list, const wchar_t* value) {
    HWND ed = editor(list);
    ASSERT_TRUE(ed);
    SetWindowTextW(ed, value);
    kit::gui::key(VK_RETURN, ed);
  }
  // Index -1 addresses every item at once and clears the old selection, so exactly the given items
  // end up selected.
  static void select(HWND list, std::initializer_list<int> which) {
    ListView_SetItemState(list, -1, 0, LVIS_SELECTED);
    for (int i : which) ListView_SetItemState(list, i, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  }
  // Gives the texts of the boxes shown so far, oldest first. They add up over the test, so a check
  // inside a loop has to compare with an earlier count.
  std::vector<std::wstring> box_texts() {
    std::vector<std::wstring> out;
    for (const auto& b : kit::gui::message_boxes()) out.push_back(b.text);
    return out;
  }
  // The name of the list shown is the text of a button in the top toolbar, not of a window, so it
  // is asked for by command id. The structure's size has to be filled in for the toolbar to accept
  // it.
  static std::wstring list_name(HWND dialog) {
    wchar_t name[64] = {};
    TBBUTTONINFOW info{sizeof info, TBIF_TEXT, 0, 0, 0, 0, 0, 0, name, 64};
    SendMessageW(kit::gui::find_control(dialog, IDC_TOP_BAR), TB_GETBUTTONINFOW, IDC_LIST_BUTTON,
                 reinterpret_cast<LPARAM>(&info));
    return name;
  }
  bool exists(const std::wstring& device_path) { return std::filesystem::exists(device.host(device_path)); }

  // Built with the fixture, before SetUp runs, so the device root is already in place when the
  // player starts.
  kestova_test::PlaylistDevice device{env.path("device")};
};

TEST_F(PlaylistDialogsTest, NewTwiceListsEachFirstWithItsLabelEditOpen) {
  ASSERT_TRUE(start());
  std::vector<std::wstring> first, second;
  std::wstring firstEdit, secondEdit;
  // The script has to be set before the dialog is run: the Run call returns only when the dialog
  // has ended, and the script works inside it. What it sees is kept in variables outside, and it
  // must close the dialog itself.
  kit::gui::script_modal([&](HWND dialog) {
    EXPECT_EQ(text(dialog), L"Organize Playlists");
    HWND list = GetDlgItem(dialog, IDC_PLAYLIST_LIST);
    // The file is made at once under a free name, before the label is edited. Escape therefore
    // drops only the edit and the playlist stays.
    command(dialog, IDC_NEW_PLAYLIST);
    first = items(list);
    firstEdit = editor(list) ? text(editor(list)) : L"<no editor>";
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dialog, IDC_NEW_PLAYLIST)));  // while the label is edited
    kit::gui::key(VK_ESCAPE, editor(list));
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dialog, IDC_NEW_PLAYLIST)));
    // The name Playlist is now taken, so the second one gets the suffix #2 and is placed above the
    // first.
    command(dialog, IDC_NEW_PLAYLIST);
    second = items(list);
    secondEdit = editor(list) ? text(editor(list)) : L"<no editor>";
    kit::gui::key(VK_ESCAPE, editor(list));
    command(dialog, IDCANCEL);
  });
  // Cancel is the result, yet both files are checked below: closing the dialog does not take back
  // what New has made.
  EXPECT_EQ(RunOrganizePlaylists(window), IDCANCEL);
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first[0], L"Playlist");
  EXPECT_EQ(firstEdit, L"Playlist");
  ASSERT_GE(second.size(), 2u);
  EXPECT_EQ(second[0], L"Playlist #2");
  EXPECT_EQ(second[1], L"Playlist");
  EXPECT_EQ(secondEdit, L"Playlist #2");
  EXPECT_EQ(device.read(L"\\My Documents\\Playlist.asx"), kEmptyOwn);
  EXPECT_EQ(device.read(L"\\My Documents\\Playlist #2.asx"), kEmptyOwn);
}

TEST_F(PlaylistDialogsTest, RenameRefusesBadAndDuplicateNames) {
  device.put(L"\\My Documents\\A.asx", kEmptyOwn);
  device.put(L"\\My Documents\\B.asx", kEmptyOwn);
  ASSERT_TRUE(start());
  std::vector<std::wstring> after, dotted;
  kit::gui::script_modal([&](HWND dialog) {
    HWND list = GetDlgItem(dialog, IDC_PLAYLIST_LIST);
    // The item is looked up by name, as the test does not rely on the dialog's order. If it is
    // missing, the search gives the item count, which the next check catches.
    std::vector<std::wstring> names = items(list);
    int a = static_cast<int>(std::find(names.begin(), names.end(), L"A") - names.begin());
    ASSERT_LT(a, static_cast<int>(names.size()));
    // The first three names are refused and leave A as it was for the next round. Trip.asx is
    // accepted with its extension taken off, so the item becomes Trip rather than Trip.asx.asx.
    for (const wchar_t* name : {L"a:b", L"   ", L"B", L"Trip.asx"}) {
      select(list, {a});
      command(dialog, IDC_RENAME_PLAYLIST);
      finish_edit(list, name);
      EXPECT_EQ(ListView_GetNextItem(list, -1, LVNI_SELECTED), a) << name;  // selected again
      EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dialog, IDC_DELETE_PLAYLIST)));
    }
    after = items(list);
    // A dot that is not the playlist extension is part of the name.
    int trip = static_cast<int>(std::find(after.begin(), after.end(), L"Trip") - after.begin());
    select(list, {trip});
    command(dialog, IDC_RENAME_PLAYLIST);
    finish_edit(list, L"x.v1");
    dotted = items(list);
    command(dialog, IDCANCEL);
  });
  RunOrganizePlaylists(window);
  EXPECT_NE(std::find(dotted.begin(), dotted.end(), L"x.v1"), dotted.end());
  EXPECT_TRUE(exists(L"\\My Documents\\x.v1.asx"));
  // Three boxes for five attempts: the colon and the blank name share one text, the duplicate B
  // has its own, and the two accepted names give none.
  EXPECT_EQ(box_texts(), (std::vector<std::wstring>{
                             L"Invalid characters in Playlist name.", L"Invalid characters in Playlist name.",
                             L"Unable to rename this item.  Perhaps you have a duplicate item name already."}));
  for (const auto& b : kit::gui::message_boxes()) EXPECT_EQ(b.caption, L"Windows Media");
  // A.asx was renamed to Trip.asx and then to x.v1.asx, so the old name must be gone, while B.asx,
  // which the duplicate name would have hit, is still there.
  EXPECT_FALSE(exists(L"\\My Documents\\A.asx"));
  EXPECT_TRUE(exists(L"\\My Documents\\B.asx"));
  EXPECT_NE(std::find(after.begin(), after.end(), L"Trip"), after.end());
}

TEST_F(PlaylistDialogsTest, DeletingTheSecondSelectsTheFirst) {
  for (const wchar_t* name : {L"\\My Documents\\A.asx", L"\\My Documents\\B.asx", L"\\My Documents\\C.asx"})
    device.put(name, kEmptyOwn);
  ASSERT_TRUE(start());
  std::vector<std::wstring> before, after;
  // The search for a selected item gives -1 when there is none, so -2 marks a script that never
  // got this far.
  int selected = -2;
  int closed = 0;
  kit::gui::script_modal([&](HWND dialog) {
    HWND list = GetDlgItem(dialog, IDC_PLAYLIST_LIST);
    before = items(list);
    select(list, {1});
    // The answer has to be waiting before the command, which does not return until its box has
    // been answered.
    kit::gui::script_message_box(IDYES);
    command(dialog, IDC_DELETE_PLAYLIST);
    after = items(list);
    selected = ListView_GetNextItem(list, -1, LVNI_SELECTED);
    kit::gui::script_message_box(IDNO);  // a refused deletion changes nothing
    command(dialog, IDC_DELETE_PLAYLIST);
    // Two items remain: the first deletion went through and the refused one removed nothing.
    closed = ListView_GetItemCount(list);
    command(dialog, IDOK);
  });
  RunOrganizePlaylists(window);
  ASSERT_EQ(before.size(), 3u);
  std::vector<std::wstring> expected = before;
  // The expected list is the old one without its second item, so the test holds in whatever order
  // the dialog shows the three.
  expected.erase(expected.begin() + 1);
  EXPECT_EQ(after, expected);
  EXPECT_EQ(selected, 0);
  EXPECT_EQ(closed, 2);
  EXPECT_FALSE(exists(L"\\My Documents\\" + before[1] + L".asx"));
  EXPECT_EQ(box_texts().front(), L"Are you sure you want to delete the playlist?\n" + before[1]);
  // OK made the selected playlist current.
  CPlaylist* current = CPlaylistManager::GetInstance()->GetCurrentPlaylist();
  ASSERT_TRUE(current);
  // Searching backwards from position 0 can match only at the start, so this asks whether the
  // current playlist's name begins with the selected item's.
  EXPECT_EQ(std::wstring(current->GetName()).rfind(before[0], 0), 0u) << current->GetName();
}

TEST_F(PlaylistDialogsTest, SelectAllAndOkAddEveryLocalFileInOrder) {
  for (const wchar_t* name : {L"\\My Documents\\b.mp3", L"\\My Documents\\a.mp3", L"\\Music\\c.mp3"}) device.put(name);
  ASSERT_TRUE(start());
  CPlaylist* target = new CPlaylist(L"\\My Documents\\Trip.asx");
  // b.mp3 is also in Local Content, so it will be added a second time. Entries that are already
  // present are not filtered out.
  target->AddEntry(L"\\My Documents\\b.mp3");  // present entries stay first
  std::wstring caption, label, button;
  int checked = 0;
  kit::gui::script_modal([&](HWND dialog) {
    caption = text(dialog);
    label = text(GetDlgItem(dialog, IDC_ADD_CONTENT_TEXT));
    // One press ticks every item and turns the button into Unselect All; the next press would
    // clear them again.
    command(dialog, IDC_SELECT_ALL);
    button = text(GetDlgItem(dialog, IDC_SELECT_ALL));
    HWND list = GetDlgItem(dialog, IDC_CONTENT_LIST);
    for (int i = 0; i < ListView_GetItemCount(list); i++) checked += ListView_GetCheckState(list, i) ? 1 : 0;
    command(dialog, IDOK);
  });
  EXPECT_EQ(RunAddContent(window, target), IDOK);
  EXPECT_EQ(caption, L"Windows Media");
  EXPECT_EQ(label, L"Add Content: Trip");
  EXPECT_EQ(button, L"Unselect All");
  CPlaylist* local = CPlaylistManager::GetInstance()->GetLocalContent();
  ASSERT_TRUE(local);
  ASSERT_EQ(local->GetCount(), 3);
  EXPECT_EQ(checked, 3);
  // One entry was there and three are added: b, then the three of Local Content in that list's own
  // order, with b among them once more.
  ASSERT_EQ(target->GetCount(), 4);
  EXPECT_STREQ(target->GetClipAt(0)->GetPath(), L"\\My Documents\\b.mp3");
  for (int i = 0; i < 3; i++) EXPECT_STREQ(target->GetClipAt(i + 1)->GetPath(), local->GetClipAt(i)->GetPath()) << i;
  // The list was not marked as the player's own before. Adding content marks it, and without that
  // mark the file checked next would not have been written.
  EXPECT_TRUE(target->IsOwn());
  EXPECT_NE(device.read(L"\\My Documents\\Trip.asx").find("c.mp3"), std::string::npos);  // written at the end
  target->Release();
}

// As a person adds content: a tap on one file's check box, then the OK box
// in the caption (the dialog has no OK button of its own).
TEST_F(PlaylistDialogsTest, ATappedCheckBoxAndTheCaptionsOkAddThatFile) {
  for (const wchar_t* name : {L"\\My Documents\\a.mp3", L"\\My Documents\\b.mp3"}) device.put(name);
  ASSERT_TRUE(start());
  CPlaylist* target = new CPlaylist(L"\\My Documents\\Trip.asx");
  std::wstring tapped;
  bool hadOk = false;
  kit::gui::script_modal([&](HWND dialog) {
    HWND list = GetDlgItem(dialog, IDC_CONTENT_LIST);
    RECT r{};
    // The message reads the rectangle's left field as a request for which part to measure; zero
    // asks for the whole row.
    SendMessageW(list, LVM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&r));
    // The check box is at the left edge of the row, so a tap 4 pixels in hits it, while a tap on
    // the text would not serve as a test of the box.
    kit::gui::click(list, 4, (r.top + r.bottom) / 2);  // the second item's check box
    wchar_t t[300] = {};
    ListView_GetItemText(list, 1, 0, t, 300);
    tapped = t;
    // Tells whether the caption had an OK box and presses it, which ends the dialog. The outer
    // check then requires the IDOK result as well.
    hadOk = kit::gui::click_caption_ok(dialog);
  });
  EXPECT_EQ(RunAddContent(window, target), IDOK);
  EXPECT_TRUE(hadOk);
  ASSERT_EQ(target->GetCount(), 1);
  // In this dialog the first column holds the clip's full path, so the text of the tapped row can
  // be compared with the path of the new entry.
  EXPECT_EQ(std::wstring(target->GetClipAt(0)->GetPath()), tapped);
  target->Release();
}

TEST_F(PlaylistDialogsTest, CancelStillWritesATargetOfThePlayersOwn) {
  device.put(L"\\My Documents\\a.mp3");
  ASSERT_TRUE(start());
  CPlaylist* own = new CPlaylist(L"\\My Documents\\Own.asx");
  own->SetOwn(1);
  CPlaylist* other = new CPlaylist(L"\\My Documents\\Other.asx");  // not the player's own: never written
  // Both targets get the same treatment and end without entries; the difference lies in the file.
  // The own list is written even after Cancel, giving the empty playlist, and the other leaves no
  // file.
  for (CPlaylist* target : {own, other}) {
    kit::gui::script_modal([&](HWND dialog) {
      command(dialog, IDC_SELECT_ALL);
      command(dialog, IDC_SELECT_ALL);  // a second press clears them again
      EXPECT_EQ(text(GetDlgItem(dialog, IDC_SELECT_ALL)), L"Select All");
      EXPECT_FALSE(ListView_GetCheckState(GetDlgItem(dialog, IDC_CONTENT_LIST), 0));
      command(dialog, IDCANCEL);
    });
    EXPECT_EQ(RunAddContent(window, target), IDCANCEL);
    EXPECT_EQ(target->GetCount(), 0);
  }
  EXPECT_EQ(device.read(L"\\My Documents\\Own.asx"), kEmptyOwn);
  EXPECT_FALSE(exists(L"\\My Documents\\Other.asx"));
  // Without a target the dialog cancels itself.
  EXPECT_EQ(RunAddContent(window, nullptr), IDCANCEL);
  own->Release();
  other->Release();
}

TEST_F(PlaylistDialogsTest, PlaySelection) {
  device.put(L"\\My Documents\\a.mp3");
  device.put(L"\\My Documents\\b.mp3");
  ASSERT_TRUE(start());
  CPlaylist* favorites = CPlaylistManager::GetInstance()->GetFavorites();
  ASSERT_TRUE(favorites);
  // An empty list: the box offers to add content, Yes opens the dialog.
  std::wstring added;
  bool stayed = false;
  kit::gui::script_modal([&](HWND dialog) {
    EXPECT_EQ(text(dialog), L"Content and Playlists");
    // Play on an empty list leads to two windows in turn: the box, answered here, and then the
    // add-content dialog, driven by the inner script. Both answers must be ready before the
    // command is sent.
    kit::gui::script_message_box(IDYES);
    kit::gui::script_modal([&](HWND add) {
      added = text(GetDlgItem(add, IDC_ADD_CONTENT_TEXT));
      command(add, IDC_SELECT_ALL);
      command(add, IDOK);
    });
    command(dialog, IDC_PLAY_SELECTION);
    // The content dialog has to survive the whole exchange and show the two new clips without
    // being opened again.
    stayed = IsWindow(dialog) && ListView_GetItemCount(GetDlgItem(dialog, IDC_CONTENT_LIST)) == 2;
    // Two entries selected: nothing.
    select(GetDlgItem(dialog, IDC_CONTENT_LIST), {0, 1});
    command(dialog, IDC_PLAY_SELECTION);
    // Still one box: with two items selected, Play neither starts anything nor asks anything.
    stayed = stayed && IsWindow(dialog) && kit::gui::message_boxes().size() == 1;
    command(dialog, IDCANCEL);
  });
  // The second argument opens the dialog on Favorites; with false it starts from the current
  // playlist.
  EXPECT_EQ(RunContentDialog(window, true), IDCANCEL);
  auto boxes = kit::gui::message_boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, L"Empty Playlist");
  EXPECT_EQ(boxes[0].text,
            L"The contents of the selected Playlist are not available.  Would you like to view Local Content?");
  EXPECT_EQ(added, L"Add Content: Favorites");
  EXPECT_TRUE(stayed);
  EXPECT_EQ(favorites->GetCount(), 2);
  // The player holds the dialog's window handle only while the dialog is open.
  EXPECT_EQ(player()->m_hwndPlaylists, nullptr);
}

TEST_F(PlaylistDialogsTest, AShownPlaylistOutlivesItsDeletion) {
  device.put(L"\\My Documents\\a.mp3");
  device.put(L"\\My Documents\\P.asx", kEmptyOwn);
  ASSERT_TRUE(start());
  CPlaylistManager* manager = CPlaylistManager::GetInstance();
  ASSERT_GE(manager->GetPlaylistCount(), 1);
  ASSERT_TRUE(manager->SelectPlaylistByPath(L"\\My Documents\\P.asx"));
  std::wstring before, after;
  HWND bar = nullptr;
  // The list is deleted while the dialog shows it. The name is read before and after, so the test
  // sees the dialog move to another list instead of using the old one.
  kit::gui::script_modal([&](HWND dialog) {
    wchar_t name[64] = {};
    bar = kit::gui::find_control(dialog, IDC_TOP_BAR);
    TBBUTTONINFOW info{sizeof info, TBIF_TEXT, 0, 0, 0, 0, 0, 0, name, 64};
    SendMessageW(bar, TB_GETBUTTONINFOW, IDC_LIST_BUTTON, reinterpret_cast<LPARAM>(&info));
    before = name;
    // Deleted behind the dialog's back, then announced: the dialog's own
    // reference keeps the object until it lets go.
    int index = -1;
    for (int i = 0; i < manager->GetPlaylistCount(); i++)
      if (manager->GetPlaylistAt(i) == manager->GetCurrentPlaylist()) index = i;
    ASSERT_GE(index, 0);
    // The manager deletes by position, so the loop above first finds the current playlist by its
    // pointer.
    ASSERT_TRUE(manager->DeletePlaylist(index));
    kit::gui::pump_until_idle();
    // This tells the dialog about the deletion. It lets go of its list and falls back to Local
    // Content.
    command(dialog, IDC_PLAYLIST_DELETED);
    SendMessageW(bar, TB_GETBUTTONINFOW, IDC_LIST_BUTTON, reinterpret_cast<LPARAM>(&info));
    after = name;
    command(dialog, IDOK);
  });
  RunContentDialog(window, false);
  EXPECT_EQ(before, L"P");
  EXPECT_EQ(after, L"Local Content");
}

TEST_F(PlaylistDialogsTest, MissingClipsAskSelectPlaylistAndLocalContentIsKept) {
  device.put(L"\\My Documents\\a.mp3");
  ASSERT_TRUE(start());
  // A playlist whose only clip is on a card that is out.
  CPlaylist* trip = new CPlaylist(L"\\My Documents\\Trip.asx");
  trip->SetOwn(1);
  // There is no \Storage Card folder on this device, so the path is taken as a card that is out
  // and the entry is accepted without its file.
  ASSERT_TRUE(trip->AddEntry(L"file://\\Storage Card\\x.mp3"));
  ASSERT_TRUE(PlaylistWriteAsx(trip));
  trip->Release();
  CPlaylistManager* manager = CPlaylistManager::GetInstance();
  manager->GetPlaylistCount();
  ASSERT_TRUE(manager->SelectPlaylistByPath(L"\\My Documents\\Trip.asx"));
  bool localChecked = false;
  std::wstring shown;
  std::vector<std::wstring> entries;
  // The scripts run in the order they are set: this one answers the Select Playlist box, which
  // comes up first because no clip of the list is available, and the next one drives the content
  // dialog.
  kit::gui::script_modal([&](HWND select) {
    EXPECT_EQ(text(select), L"Select Playlist");
    // Local Content is already chosen when the box opens, so a plain OK leads there.
    localChecked = IsDlgButtonChecked(select, IDC_SELECT_LOCAL) == BST_CHECKED;
    command(select, IDOK);
  });
  kit::gui::script_modal([&](HWND dialog) {
    shown = list_name(dialog);
    entries = items(GetDlgItem(dialog, IDC_CONTENT_LIST));
    // Local Content offers no adding.
    EXPECT_FALSE(SendMessageW(kit::gui::find_control(dialog, IDC_BOTTOM_BAR), TB_ISBUTTONENABLED, IDC_ADD_CONTENT, 0));
    command(dialog, IDCANCEL);
  });
  RunContentDialog(window, false);
  EXPECT_TRUE(localChecked);
  EXPECT_EQ(shown, L"Local Content");
  EXPECT_EQ(entries, (std::vector<std::wstring>{L"a.mp3"}));
}

TEST_F(PlaylistDialogsTest, TheListMenuLeavesFavoritesForLocalContent) {
  device.put(L"\\My Documents\\a.mp3");
  ASSERT_TRUE(start());
  std::wstring before, after;
  // Each flag starts as the opposite of what is expected, so a script that did not run would fail
  // the checks below.
  bool addBefore = false, addAfter = true;
  kit::gui::script_modal([&](HWND dialog) {
    HWND bar = kit::gui::find_control(dialog, IDC_BOTTOM_BAR);
    before = list_name(dialog);
    addBefore = SendMessageW(bar, TB_ISBUTTONENABLED, IDC_ADD_CONTENT, 0) != 0;
    // The drop-down's menu: its first item is "Local Content".
    kit::gui::script_modal([](HWND popup) {
      kit::gui::key(VK_DOWN, popup);
      kit::gui::key(VK_RETURN, popup);
    });
    // The menu holds this command until it closes, so the script with the Down and Return keys is
    // set beforehand.
    command(dialog, IDC_LIST_BUTTON);
    after = list_name(dialog);
    addAfter = SendMessageW(bar, TB_ISBUTTONENABLED, IDC_ADD_CONTENT, 0) != 0;
    command(dialog, IDOK);
  });
  RunContentDialog(window, true);
  EXPECT_EQ(before, L"Favorites");
  EXPECT_TRUE(addBefore);
  EXPECT_EQ(after, L"Local Content");
  EXPECT_FALSE(addAfter);
}

TEST_F(PlaylistDialogsTest, PlaylistsCommandPlaysTheSelectedEntry) {
  // Real media is needed here, because the second entry has to reach the playing state. The files
  // that put makes by default hold a single byte.
  std::filesystem::copy_file(std::string(KIT_DATA) + "/tsdemux/two.ts", device.host(L"\\My Documents\\first.ts"));
  std::filesystem::copy_file(std::string(KIT_DATA) + "/tsdemux/qm.ts", device.host(L"\\My Documents\\second.ts"));
  ASSERT_TRUE(start());
  CPlaylist* pair = new CPlaylist(L"\\My Documents\\Pair.asx");
  pair->SetOwn(1);
  ASSERT_TRUE(pair->AddEntry(L"\\My Documents\\first.ts"));
  ASSERT_TRUE(pair->AddEntry(L"\\My Documents\\second.ts"));
  ASSERT_TRUE(PlaylistWriteAsx(pair));
  pair->Release();
  CPlaylistManager* manager = CPlaylistManager::GetInstance();
  manager->GetPlaylistCount();
  ASSERT_TRUE(manager->SelectPlaylistByPath(L"\\My Documents\\Pair.asx"));
  std::vector<std::wstring> entries;
  std::wstring shown;
  HWND held = nullptr;
  kit::gui::script_modal([&](HWND dialog) {
    // The handle is read while the dialog is open, since it is cleared again when the dialog ends.
    held = player()->m_hwndPlaylists;
    shown = list_name(dialog);
    HWND list = GetDlgItem(dialog, IDC_CONTENT_LIST);
    entries = items(list);
    // The second entry is chosen so that a player that simply started at the top of the list would
    // be noticed.
    select(list, {1});
    command(dialog, IDC_PLAY_SELECTION);  // ends the dialog
  });
  // The command runs the dialog to its end before it returns, so everything the script stored is
  // ready here.
  EXPECT_EQ(SendMessageW(window, WM_COMMAND, IDM_PLAYLISTS, 0), 0);
  EXPECT_EQ(shown, L"Pair");
  EXPECT_EQ(entries, (std::vector<std::wstring>{L"first.ts", L"second.ts"}));
  EXPECT_TRUE(held);
  EXPECT_EQ(player()->m_hwndPlaylists, nullptr);
  CPlaylist* current = manager->GetCurrentPlaylist();
  ASSERT_TRUE(current);
  // Playback starts some time after the dialog has closed, so the test pumps messages until the
  // state is reached or the time runs out.
  ASSERT_TRUE(pump_until([&] { return player()->m_playState == PS_PLAYING; }));
  EXPECT_EQ(player()->m_pCurrentPlaylist, current);
  // The selected row becomes the playlist's current index, and the same entry carries the
  // now-playing mark.
  EXPECT_EQ(current->GetCurrentIndex(), 1);
  EXPECT_TRUE(current->IsNowPlaying(1));
}

// The list lies between the two bars of "Content and Playlists": the bottom
// bar covers no row of a long Local Content, so its last row shows.
TEST_F(PlaylistDialogsTest, TheListLiesBetweenTheBars) {
  // Numbering from 10 gives the twenty names two digits each, clip10 to clip29. They are enough to
  // make a long list.
  for (int i = 0; i < 20; i++) device.put(L"\\My Documents\\clip" + std::to_wstring(10 + i) + L".mp3");
  ASSERT_TRUE(start());
  RECT list{}, top{}, bottom{}, client{};
  kit::gui::script_modal([&](HWND dialog) {
    GetWindowRect(GetDlgItem(dialog, IDC_CONTENT_LIST), &list);
    GetWindowRect(kit::gui::find_control(dialog, IDC_TOP_BAR), &top);
    GetWindowRect(kit::gui::find_control(dialog, IDC_BOTTOM_BAR), &bottom);
    GetClientRect(dialog, &client);
    // The client rectangle is relative to the dialog, while the others are in screen coordinates.
    // Its two corners are moved to the screen so that the edges can be compared.
    MapWindowPoints(dialog, nullptr, reinterpret_cast<POINT*>(&client), 2);
    command(dialog, IDCANCEL);
  });
  RunContentDialog(window, false);
  EXPECT_LE(list.bottom, bottom.top) << "the bottom bar covers the list";
  EXPECT_GE(list.top, top.bottom) << "the top bar covers the list";
  // A list squeezed to almost nothing would also lie between the bars, so a minimum height is
  // required.
  EXPECT_GT(list.bottom - list.top, 40);
  EXPECT_EQ(bottom.bottom, client.bottom);
}

// Organize Playlists opened from Content: Escape leaves Content on the list
// it showed and the current playlist as it was; OK switches to the one
// selected there.
TEST_F(PlaylistDialogsTest, EscapeInOrganizeKeepsTheListShown) {
  device.put(L"\\My Documents\\A.asx", kEmptyOwn);
  device.put(L"\\My Documents\\B.asx", kEmptyOwn);
  ASSERT_TRUE(start());
  CPlaylistManager* manager = CPlaylistManager::GetInstance();
  manager->GetPlaylistCount();
  ASSERT_TRUE(manager->SelectPlaylistByPath(L"\\My Documents\\A.asx"));
  std::wstring afterEscape, afterOk;
  // Opens Organize from the content dialog, selects B there and leaves in the given way. The
  // scripts are set first, because the command at the end blocks until those dialogs have closed.
  auto organize = [&](HWND content, int how) {
    kit::gui::script_modal([&, how](HWND organizer) {
      HWND list = GetDlgItem(organizer, IDC_PLAYLIST_LIST);
      std::vector<std::wstring> names = items(list);
      int b = static_cast<int>(std::find(names.begin(), names.end(), L"B") - names.begin());
      ASSERT_LT(b, static_cast<int>(names.size()));
      select(list, {b});
      // The key goes to the list that has just been used, so the test also covers Escape reaching
      // the dialog from a child control.
      if (how == IDCANCEL) kit::gui::key(VK_ESCAPE, list);
      else command(organizer, IDOK);
    });
    // B is empty: once chosen, adding content to it is offered.
    if (how == IDOK) kit::gui::script_modal([](HWND add) { command(add, IDCANCEL); });
    command(content, IDC_ORGANIZE);
  };
  kit::gui::script_modal([&](HWND dialog) {
    organize(dialog, IDCANCEL);
    afterEscape = list_name(dialog);
    // B was selected when Escape was pressed, so this shows that a selection alone does not change
    // the current playlist.
    EXPECT_STREQ(manager->GetCurrentPlaylist()->GetName(), L"A");
    organize(dialog, IDOK);
    afterOk = list_name(dialog);
    command(dialog, IDCANCEL);
  });
  RunContentDialog(window, false);
  EXPECT_EQ(afterEscape, L"A");
  EXPECT_EQ(afterOk, L"B");
  // The content dialog itself ends with Cancel, and the switch made by OK in Organize still
  // stands.
  EXPECT_STREQ(manager->GetCurrentPlaylist()->GetName(), L"B");
  // Switching lists must not start playback.
  EXPECT_EQ(player()->m_playState, PS_CLOSED);
}

TEST_F(PlaylistDialogsTest, MoveAndDeleteEntriesOfFavorites) {
  for (const wchar_t* name : {L"\\My Documents\\a.mp3", L"\\My Documents\\b.mp3", L"\\My Documents\\c.mp3"})
    device.put(name);
  ASSERT_TRUE(start());
  CPlaylist* favorites = CPlaylistManager::GetInstance()->GetFavorites();
  ASSERT_TRUE(favorites);
  for (const wchar_t* name : {L"\\My Documents\\a.mp3", L"\\My Documents\\b.mp3", L"\\My Documents\\c.mp3"})
    ASSERT_TRUE(favorites->AddEntry(name));
  std::vector<std::vector<std::wstring>> seen;
  std::vector<int> selected;
  bool earlierOnFirst = true, laterOnLast = true;
  kit::gui::script_modal([&](HWND dialog) {
    HWND list = GetDlgItem(dialog, IDC_CONTENT_LIST);
    HWND bar = kit::gui::find_control(dialog, IDC_BOTTOM_BAR);
    // Each step records the rows and the selected index after its command, so that the three steps
    // can be compared in one place once the dialog has closed.
    auto step = [&](int id) {
      command(dialog, id);
      seen.push_back(items(list));
      selected.push_back(ListView_GetNextItem(list, -1, LVNI_SELECTED));
    };
    select(list, {0});
    step(IDC_MOVE_LATER);    // a b c -> b a c, a selected at 1
    step(IDC_MOVE_EARLIER);  // back to a b c, a at 0
    earlierOnFirst = SendMessageW(bar, TB_ISBUTTONENABLED, IDC_MOVE_EARLIER, 0) != 0;
    select(list, {2});
    // The dialog updates its move buttons when the list reports a changed item. The test sends
    // that notice itself before it reads the state of Move Later.
    NMHDR changed{list, IDC_CONTENT_LIST, LVN_ITEMCHANGED};
    SendMessageW(dialog, WM_NOTIFY, IDC_CONTENT_LIST, reinterpret_cast<LPARAM>(&changed));
    laterOnLast = SendMessageW(bar, TB_ISBUTTONENABLED, IDC_MOVE_LATER, 0) != 0;
    step(IDC_DELETE_ENTRY);  // the last one: the new last is selected
    command(dialog, IDOK);
  });
  RunContentDialog(window, true);
  using v = std::vector<std::wstring>;
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], (v{L"b.mp3", L"a.mp3", L"c.mp3"}));
  EXPECT_EQ(seen[1], (v{L"a.mp3", L"b.mp3", L"c.mp3"}));
  EXPECT_EQ(seen[2], (v{L"a.mp3", L"b.mp3"}));
  // The selection goes with the moved entry, 0 to 1 and back. After c is deleted at 2, the new
  // last entry at 1 is selected.
  EXPECT_EQ(selected, (std::vector<int>{1, 0, 1}));
  EXPECT_FALSE(earlierOnFirst);
  EXPECT_FALSE(laterOnLast);
  EXPECT_EQ(favorites->GetCount(), 2);
  // Nothing was deleted from the device: Favorites only forgets the entry.
  EXPECT_TRUE(exists(L"\\My Documents\\c.mp3"));
  EXPECT_NE(device.read(PLAYLIST_FAVORITES).find("b.mp3"), std::string::npos);  // written on OK
}

// The caption's close box cancels: a reordered list goes back to what its
// file holds, and nothing is written. A list nobody changed is not written
// (a read-only one says nothing at the close box or a switch of lists); a
// change that cannot be saved gives the box, and the list shows the file.
TEST_F(PlaylistDialogsTest, CloseDiscardsAndAnUnchangedListIsNotWritten) {
  const std::string file =
      write_own_list(L"\\My Documents\\Mine.asx", {L"\\My Documents\\a.mp3", L"\\My Documents\\b.mp3"});
  const std::string written = kit_test::read_text(file);
  ASSERT_TRUE(start());
  CPlaylistManager* manager = CPlaylistManager::GetInstance();
  using v = std::vector<std::wstring>;
  // after is the expected order in the list once the dialog has closed, and boxes counts the
  // messages of that row alone. after also decides what the file must hold.
  const struct {
    const char* what;
    bool readOnly;
    int close;  // IDOK or IDCANCEL (the close box)
    bool move;
    v after;  // the list when the dialog has closed
    size_t boxes;
  } cases[] = {
      {"reordered, closed", false, IDCANCEL, true, {L"a.mp3", L"b.mp3"}, 0},
      {"read-only, unchanged, closed", true, IDCANCEL, false, {L"a.mp3", L"b.mp3"}, 0},
      {"read-only, unchanged, OK", true, IDOK, false, {L"a.mp3", L"b.mp3"}, 0},
      {"read-only, reordered, OK", true, IDOK, true, {L"a.mp3", L"b.mp3"}, 1},
      {"reordered, OK", false, IDOK, true, {L"b.mp3", L"a.mp3"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::permissions(file, c.readOnly
                                           ? std::filesystem::perms::owner_read
                                           : std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    { std::ofstream(file, std::ios::binary) << written; }
    manager->SelectPlaylistByPath(L"\\My Documents\\Mine.asx");
    CPlaylist* list = manager->GetCurrentPlaylist();
    ASSERT_TRUE(list);
    // Emptying the list in memory makes the dialog load it from the file again. Without this, a
    // row would start with the order the row before it left behind.
    list->ClearEntries();
    // Boxes add up over the rows, so each row counts from here.
    const size_t before = kit::gui::message_boxes().size();
    kit::gui::script_modal([&](HWND dialog) {
      HWND entries = GetDlgItem(dialog, IDC_CONTENT_LIST);
      if (c.move) {
        select(entries, {0});
        command(dialog, IDC_MOVE_LATER);
        EXPECT_EQ(items(entries), (v{L"b.mp3", L"a.mp3"}));
      }
      if (!c.move) {
        // A switch of lists and back says nothing for a list nobody changed.
        command(dialog, IDC_FAVORITES);
        command(dialog, IDC_LOCAL_CONTENT);
      }
      command(dialog, c.close);
    });
    RunContentDialog(window, false);
    std::vector<std::wstring> names;
    for (int i = 0; i < list->GetCount(); i++) names.emplace_back(list->GetClipAt(i)->GetName());
    // The unchanged row closed with OK is left out; for it the test checks the boxes and the file.
    if (c.move || c.close == IDCANCEL) {
      EXPECT_EQ(names, c.after);
    }
    EXPECT_EQ(kit::gui::message_boxes().size(), before + c.boxes);
    if (c.boxes) {
      EXPECT_NE(kit::gui::message_boxes().back().text.find(L"cannot be written"), std::wstring::npos);
    }
    const std::string now = kit_test::read_text(file);
    // When the order is the original one, the file must match byte for byte. For the saved reorder
    // it is enough that b.mp3 comes before a.mp3.
    if (c.after == v{L"a.mp3", L"b.mp3"}) {
      EXPECT_EQ(now, written);
    } else {
      EXPECT_LT(now.find("b.mp3"), now.find("a.mp3"));
    }
  }
  std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// A reordered list whose save fails (its file read-only), or that the close
// box discards, goes back to the file's order; the entry that was current
// (playing, or chosen) stays current there with its marks, whatever entry
// the file remembers.
TEST_F(PlaylistDialogsTest, TheCurrentEntryStaysCurrentWhenTheListGoesBackToItsFile) {
  const wchar_t* clips[] = {L"\\My Documents\\a.mp3", L"\\My Documents\\b.mp3", L"\\My Documents\\c.mp3"};
  // The file remembers a.mp3.
  const std::string file = write_own_list(L"\\My Documents\\Three.asx", {clips[0], clips[1], clips[2]}, 0);
  const std::string written = kit_test::read_text(file);
  ASSERT_TRUE(start());
  CPlaylistManager* manager = CPlaylistManager::GetInstance();
  using v = std::vector<std::wstring>;
  // b.mp3 is current at 1 in each row. Moving entry 1 later takes it to 2, and moving entry 0
  // later puts a.mp3 below it and b.mp3 at 0. Either way the index differs from both the file's
  // order and the file's remembered entry.
  const struct {
    const char* what;
    bool readOnly;
    int close;     // IDOK or IDCANCEL (the close box)
    bool playing;  // the current entry's clip is open, else it is only chosen
    int moved;     // the entry moved later
    size_t boxes;
  } cases[] = {
      {"read-only, the playing entry moved, OK", true, IDOK, true, 1, 1},
      {"read-only, another entry moved over it, OK", true, IDOK, true, 0, 1},
      {"reordered, closed", false, IDCANCEL, true, 1, 0},
      {"read-only, chosen, moved, OK", true, IDOK, false, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The file is made writable first so that the original text can go back in, and only then set
    // read-only where the row asks for it.
    std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    { std::ofstream(file, std::ios::binary) << written; }
    if (c.readOnly) std::filesystem::permissions(file, std::filesystem::perms::owner_read);
    manager->SelectPlaylistByPath(L"\\My Documents\\Three.asx");
    CPlaylist* list = manager->GetCurrentPlaylist();
    ASSERT_TRUE(list);
    list->ClearEntries();
    // The list is loaded here, before the dialog, so that the index can be set on top of it. The
    // dialog then finds a loaded list and leaves it as it is.
    ASSERT_TRUE(PlaylistLoadEntries(list));
    ASSERT_EQ(list->GetCurrentIndex(), 0);
    list->SetCurrentIndex(1);  // b.mp3, as Next would leave it (the read-only file keeps a.mp3)
    if (c.playing) {
      // Taking the clip gives b.mp3 the playing and played marks that must survive the return to
      // the file's order. In the chosen-only row no entry has marks.
      ASSERT_TRUE(list->TakeCurrentClip());
    }
    const size_t before = kit::gui::message_boxes().size();
    kit::gui::script_modal([&](HWND dialog) {
      HWND entries = GetDlgItem(dialog, IDC_CONTENT_LIST);
      select(entries, {c.moved});
      command(dialog, IDC_MOVE_LATER);
      EXPECT_NE(list->GetCurrentIndex(), 1) << "the current entry followed the move";
      command(dialog, c.close);
    });
    RunContentDialog(window, false);
    v names;
    for (int i = 0; i < list->GetCount(); i++) names.emplace_back(list->GetClipAt(i)->GetName());
    EXPECT_EQ(names, (v{L"a.mp3", L"b.mp3", L"c.mp3"})) << "the file's order";
    // The index is 2 or 0 before the list goes back. Keeping that number would make c.mp3 or a.mp3
    // current, and taking the file's would give a.mp3, so the entry has to be found again by its
    // clip.
    EXPECT_EQ(list->GetCurrentIndex(), 1) << "b.mp3 stays current";
    for (int i = 0; i < 3; i++) {
      // The marks must sit on b.mp3 alone in the playing rows and on no entry in the other. Both
      // would be lost if the entries were merely loaded anew.
      EXPECT_EQ(list->IsNowPlaying(i) != 0, c.playing && i == 1) << i;
      EXPECT_EQ(list->IsPlayed(i) != 0, c.playing && i == 1) << i;
    }
    EXPECT_EQ(kit::gui::message_boxes().size(), before + c.boxes);
    // The file still names a.mp3 as its last entry: keeping b.mp3 current in memory writes
    // nothing.
    EXPECT_EQ(kit_test::read_text(file), written);
  }
  std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(PlaylistDialogsTest, DeletingALocalContentFileAsksFirst) {
  device.put(L"\\My Documents\\a.mp3");
  device.put(L"\\My Documents\\b.mp3");
  ASSERT_TRUE(start());
  std::vector<std::wstring> before, refused, after, failed;
  kit::gui::script_modal([&](HWND dialog) {
    HWND list = GetDlgItem(dialog, IDC_CONTENT_LIST);
    before = items(list);
    select(list, {0});
    kit::gui::script_message_box(IDNO);
    command(dialog, IDC_DELETE_ENTRY);
    refused = items(list);
    // The item is selected again before each attempt, so the test does not depend on what the
    // previous box or a refill did to the selection.
    select(list, {0});
    kit::gui::script_message_box(IDYES);
    command(dialog, IDC_DELETE_ENTRY);
    after = items(list);
    // A file gone behind the dialog's back cannot be deleted: entry 33.
    std::filesystem::remove(device.host(L"\\My Documents\\b.mp3"));
    select(list, {0});
    kit::gui::script_message_box(IDYES);
    // The question still comes first. The failure shows only after Yes, which is why this attempt
    // adds two boxes.
    command(dialog, IDC_DELETE_ENTRY);
    failed = items(list);
    command(dialog, IDOK);
  });
  RunContentDialog(window, false);
  using v = std::vector<std::wstring>;
  EXPECT_EQ(before, (v{L"a.mp3", L"b.mp3"}));
  EXPECT_EQ(refused, before);
  EXPECT_EQ(after, (v{L"b.mp3"}));
  EXPECT_FALSE(exists(L"\\My Documents\\a.mp3"));
  // The list is empty although the deletion failed, because it shows what the device holds and
  // b.mp3 is gone from it.
  EXPECT_TRUE(failed.empty());  // refilled from the device either way
  EXPECT_EQ(box_texts(),
            (v{L"Are you sure you want to permanantly delete this item?",
               L"Are you sure you want to permanantly delete this item?",
               L"Are you sure you want to permanantly delete this item?", L"Unable to delete this item!"}));
}

TEST_F(PlaylistDialogsTest, CreateCopyListsTheCopyAfterItsSource) {
  // The 8 is the closing tag with its newline, 7 characters, plus the terminating zero that sizeof
  // counts, so the extra line lands just before </ASX>. A playlist written from its entries would
  // lose that line; a copy of the bytes keeps it.
  const std::string trip = std::string(kEmptyOwn).insert(sizeof kEmptyOwn - 8, "    <!-- kept -->\n");
  device.put(L"\\My Documents\\Trip.asx", trip);
  ASSERT_TRUE(start());
  std::vector<std::wstring> names;
  std::wstring editing;
  kit::gui::script_modal([&](HWND dialog) {
    HWND list = GetDlgItem(dialog, IDC_PLAYLIST_LIST);
    std::vector<std::wstring> before = items(list);
    int source = static_cast<int>(std::find(before.begin(), before.end(), L"Trip") - before.begin());
    ASSERT_LT(source, static_cast<int>(before.size()));
    select(list, {source});
    command(dialog, IDC_COPY_PLAYLIST);
    names = items(list);
    ASSERT_EQ(names.size(), before.size() + 1);
    // The copy takes the default name and goes directly below its source, unlike a new playlist,
    // which goes to the top.
    EXPECT_EQ(names[static_cast<size_t>(source) + 1], L"Playlist");
    editing = editor(list) ? text(editor(list)) : L"<no editor>";
    // Ending the edit renames the file of the copy, so its content is looked for under Trip 2
    // below.
    finish_edit(list, L"Trip 2");
    command(dialog, IDCANCEL);
  });
  RunOrganizePlaylists(window);
  EXPECT_EQ(editing, L"Playlist");
  EXPECT_EQ(device.read(L"\\My Documents\\Trip 2.asx"), trip);  // a byte copy, renamed
  EXPECT_EQ(device.read(L"\\My Documents\\Trip.asx"), trip);
}

}  // namespace
