// Playlists a person wrote in an editor, changed through "Content and
// Playlists" and "Organize Favorites": each change accepted with OK is in
// the file, byte for byte as expected (the rest of the file as it was), and
// is there after a restart; a change that cannot be written says so and
// leaves the file as it was.
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include "playerhost.h"
#include "playlistdevice.h"
#include "player/playlistdialogs.h"

namespace {

using v = std::vector<std::wstring>;

// A hand-written list: what comes before, between and after its entries,
// and the entries' own text, each on lines of its own.
struct HandList {
  const char* what;
  std::string head, tail;
  std::vector<std::string> entries;  // a.mp3, b.mp3, c.mp3 in this order
  v titles;                          // the list's names for them
  std::string eol;
  std::string text(const std::vector<size_t>& order, const std::string& added = "") const {
    std::string out = head;
    for (size_t i : order) out += entries[i];
    return out + added + tail;
  }
};

std::vector<HandList> hand_lists() {
  const std::string crlf = "\r\n";
  return {
      {"plain ENTRY and REF lines",
       "<ASX version=\"3.0\">\n",
       "</ASX>\n",
       {"<ENTRY><REF HREF=\"\\My Documents\\a.mp3\"/></ENTRY>\n",
        "<ENTRY><REF HREF=\"\\My Documents\\b.mp3\"/></ENTRY>\n",
        "<ENTRY><REF HREF=\"\\My Documents\\c.mp3\"/></ENTRY>\n"},
       {L"a.mp3", L"b.mp3", L"c.mp3"},
       "\n"},
      {"a comment, the list's title and entry titles, CRLF",
       "<asx version=\"3.0\">" + crlf + "  <title>Road Trip</title>" + crlf + "  <!-- made by hand -->" + crlf,
       "  <!-- the end -->" + crlf + "</asx>" + crlf,
       {"  <entry>" + crlf + "    <title>Alpha</title>" + crlf + "    <ref href=\"file://\\My Documents\\a.mp3\"/>" +
            crlf + "  </entry>" + crlf,
        "  <entry><title>Bravo</title><ref href=\"file://\\My Documents\\b.mp3\"/></entry>" + crlf,
        "\t<Entry>" + crlf + "\t\t<Title>Charlie &amp; Co</Title>" + crlf +
            "\t\t<Ref href=\"file://\\My Documents\\c.mp3\"/>" + crlf + "\t\t<Author>Me</Author>" + crlf +
            "\t</Entry>" + crlf},
       {L"Alpha", L"Bravo", L"Charlie & Co"},
       crlf},
      {"a byte-order mark and an XML declaration",
       "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ASX version=\"3.0\">\n",
       "</ASX>",
       {"  <ENTRY><TITLE>\xC3\xA9t\xC3\xA9</TITLE><REF HREF=\"\\My Documents\\a.mp3\"/></ENTRY>\n",
        "  <ENTRY><REF HREF=\"\\My Documents\\b.mp3\"/></ENTRY>\n",
        "  <ENTRY><REF HREF=\"\\My Documents\\c.mp3\"/></ENTRY>\n"},
       {L"\u00e9t\u00e9", L"b.mp3", L"c.mp3"},
       "\n"},
  };
}

class HandWrittenLists : public kestova_test::PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    kestova_test::register_media_extensions();
    for (const wchar_t* name : {L"a.mp3", L"b.mp3", L"c.mp3", L"d.mp3"})
      device.put(std::wstring(L"\\My Documents\\") + name);
  }
  void TearDown() override {
    if (window) SendMessageW(window, WM_CLOSE, 0, 0);
    PlayerTest::TearDown();
    CPlaylistManager::DestroyInstance();
    FreeMediaExtensions();
  }
  static void command(HWND dialog, int id) {
    SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
    kit::gui::pump_until_idle();
  }
  static void select(HWND list, int index) {
    ListView_SetItemState(list, -1, 0, LVIS_SELECTED);
    ListView_SetItemState(list, index, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  }
  // The list the dialog works on for this file.
  CPlaylist* list_of(const std::wstring& path) {
    CPlaylistManager* manager = CPlaylistManager::GetInstance();
    if (path == PLAYLIST_FAVORITES) return manager->GetFavorites();
    manager->SelectPlaylistByPath(path.c_str());
    return manager->GetCurrentPlaylist();
  }
  // One dialog: `act` on it, then OK.
  void with_dialog(const std::wstring& path, const std::function<void(HWND dialog, HWND list)>& act) {
    kit::gui::script_modal([&](HWND dialog) {
      act(dialog, GetDlgItem(dialog, IDC_CONTENT_LIST));
      command(dialog, IDOK);
    });
    RunContentDialog(window, path == PLAYLIST_FAVORITES);
  }
  static v titles(CPlaylist* list) {
    v out;
    for (int i = 0; list && i < list->GetCount(); i++) out.emplace_back(list->GetClipAt(i)->GetTitle());
    return out;
  }

  kestova_test::PlaylistDevice device{env.path("device")};
};

// Reorder, delete, add (the "+" and its add-content dialog), each with OK:
// the file after each step is the file before with just that change; after
// a restart the list is the file's, titles and all. Content and Playlists
// on a playlist in My Documents, Organize Favorites on Favorites.asx.
TEST_F(HandWrittenLists, EachChangeWithOkIsWrittenInPlace) {
  for (const std::wstring& path : {std::wstring(L"\\My Documents\\Trip.asx"), std::wstring(PLAYLIST_FAVORITES)}) {
    for (const HandList& hand : hand_lists()) {
      SCOPED_TRACE(std::string(hand.what) + (path == PLAYLIST_FAVORITES ? ", Favorites" : ", a playlist"));
      device.put(path, hand.text({0, 1, 2}));
      ASSERT_TRUE(start());
      CPlaylist* list = list_of(path);
      ASSERT_TRUE(list);
      ASSERT_TRUE(PlaylistLoadEntries(list));
      ASSERT_EQ(titles(list), hand.titles);
      const v& t = hand.titles;

      with_dialog(path, [&](HWND dialog, HWND entries) {
        select(entries, 0);
        command(dialog, IDC_MOVE_LATER);
      });
      EXPECT_EQ(titles(list), (v{t[1], t[0], t[2]}));
      EXPECT_EQ(device.read(path), hand.text({1, 0, 2})) << "reordered";

      with_dialog(path, [&](HWND dialog, HWND entries) {
        select(entries, 2);
        command(dialog, IDC_DELETE_ENTRY);
      });
      EXPECT_EQ(titles(list), (v{t[1], t[0]}));
      EXPECT_EQ(device.read(path), hand.text({1, 0})) << "deleted";

      kit::gui::script_modal([&](HWND dialog) {
        kit::gui::script_modal([&](HWND add) {
          HWND files = GetDlgItem(add, IDC_CONTENT_LIST);
          const v names = kit::gui::list_items(files);
          for (size_t i = 0; i < names.size(); i++)
            if (names[i].size() >= 5 && names[i].compare(names[i].size() - 5, 5, L"d.mp3") == 0)
              ListView_SetCheckState(files, static_cast<int>(i), TRUE);
          int checked = 0;
          for (int i = 0; i < ListView_GetItemCount(files); i++) checked += ListView_GetCheckState(files, i) ? 1 : 0;
          EXPECT_EQ(checked, 1);
          command(add, IDOK);
        });
        command(dialog, IDC_ADD_CONTENT);
        command(dialog, IDOK);
      });
      RunContentDialog(window, path == PLAYLIST_FAVORITES);
      const std::string added = "    <ENTRY>" + hand.eol + "        <REF href=\"file://\\My Documents\\d.mp3\"/>" +
                                hand.eol + "    </ENTRY>" + hand.eol;
      EXPECT_EQ(device.read(path), hand.text({1, 0}, added)) << "added";
      EXPECT_FALSE(list->IsOwn());
      EXPECT_TRUE(kit::gui::message_boxes().empty());

      // A restart reads the file: the order and the titles are the person's.
      close();
      CPlaylistManager::DestroyInstance();
      ASSERT_TRUE(start());
      list = list_of(path);
      ASSERT_TRUE(list);
      ASSERT_TRUE(PlaylistLoadEntries(list));
      EXPECT_EQ(titles(list), (v{t[1], t[0], L"d.mp3"}));
      close();
      CPlaylistManager::DestroyInstance();
      kit::gui::reset();
    }
  }
}

// A list the player wrote, then edited by hand (a title and comments added,
// entry titles, line ends changed), changed through Content and Playlists
// and played: each write is the file before with just that change, the
// "Last Entry" value changed where it stands. A list nobody touched comes
// out as the player's own form.
TEST_F(HandWrittenLists, APlayerWrittenListEditedByHand) {
  const std::wstring path = L"\\My Documents\\Trip.asx";
  const struct {
    const char* what;
    std::string eol;
    bool edited;
    v titles;
  } cases[] = {
      {"untouched", "\n", false, {L"a.mp3", L"b.mp3", L"c.mp3"}},
      {"a title, comments and entry titles added", "\n", true, {L"Alpha", L"b.mp3", L"Charlie"}},
      {"the same, saved with CRLF", "\r\n", true, {L"Alpha", L"b.mp3", L"Charlie"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string& n = c.eol;
    auto ref = [&](const char* name) {
      return std::string("        <REF href=\"file://\\My Documents\\") + name + "\"/>" + n;
    };
    auto plain = [&](const char* name) { return "    <ENTRY>" + n + ref(name) + "    </ENTRY>" + n; };
    const std::string a =
        c.edited ? "    <ENTRY>" + n + "        <TITLE>Alpha</TITLE>" + n + ref("a.mp3") + "    </ENTRY>" + n
                 : plain("a.mp3");
    const std::string b = plain("b.mp3");
    const std::string cc =
        c.edited ? "    <ENTRY><TITLE>Charlie</TITLE>" + n + ref("c.mp3") + "    </ENTRY>" + n : plain("c.mp3");
    const std::string d = plain("d.mp3");
    auto file = [&](int last, const std::vector<std::string>& entries) {
      std::string out = "<ASX version = \"3.0\">" + n + "    <PARAM name = \"Last Entry\" value = \"" +
                        std::to_string(last) + "\"/>" + n + "    <PARAM name = \"Generator\" value = \"kestova\"/>" + n;
      if (c.edited) out += "    <TITLE>Road Trip</TITLE>" + n + "    <!-- edited by hand -->" + n;
      for (const std::string& e : entries) out += e;
      return out + (c.edited ? "    <!-- the end -->" + n : "") + "</ASX>" + n;
    };

    // The player writes the list; a person edits it.
    CPlaylist* made = new CPlaylist(path.c_str());
    made->SetOwn(1);
    for (const wchar_t* name : {L"a.mp3", L"b.mp3", L"c.mp3"})
      ASSERT_TRUE(made->AddEntry((std::wstring(L"file://\\My Documents\\") + name).c_str()));
    ASSERT_TRUE(PlaylistWriteAsx(made));
    made->Release();
    if (!c.edited) {
      EXPECT_EQ(device.read(path), file(-1, {a, b, cc})) << "the player's own form";
    }
    device.put(path, file(-1, {a, b, cc}));

    ASSERT_TRUE(start());
    CPlaylist* list = list_of(path);
    ASSERT_TRUE(list);
    ASSERT_TRUE(PlaylistLoadEntries(list));
    ASSERT_TRUE(list->IsOwn());
    ASSERT_EQ(titles(list), c.titles);
    const v& t = c.titles;

    with_dialog(path, [&](HWND dialog, HWND entries) {
      select(entries, 0);
      command(dialog, IDC_MOVE_LATER);
    });
    EXPECT_EQ(device.read(path), file(-1, {b, a, cc})) << "reordered";

    with_dialog(path, [&](HWND dialog, HWND entries) {
      select(entries, 2);
      command(dialog, IDC_DELETE_ENTRY);
    });
    EXPECT_EQ(device.read(path), file(-1, {b, a})) << "deleted";

    kit::gui::script_modal([&](HWND dialog) {
      kit::gui::script_modal([&](HWND add) {
        HWND files = GetDlgItem(add, IDC_CONTENT_LIST);
        const v names = kit::gui::list_items(files);
        for (size_t i = 0; i < names.size(); i++)
          if (names[i].size() >= 5 && names[i].compare(names[i].size() - 5, 5, L"d.mp3") == 0)
            ListView_SetCheckState(files, static_cast<int>(i), TRUE);
        command(add, IDOK);
      });
      command(dialog, IDC_ADD_CONTENT);
      command(dialog, IDOK);
    });
    RunContentDialog(window, false);
    EXPECT_EQ(device.read(path), file(-1, {b, a, d})) << "added";

    // An entry's end: the next one is the file's Last Entry.
    ASSERT_TRUE(PlaylistNextEntry(list, false, false));
    EXPECT_EQ(device.read(path), file(list->GetCurrentIndex(), {b, a, d})) << "next entry";
    EXPECT_EQ(list->GetCurrentIndex(), 0);
    list->SetCurrentIndex(2);
    ASSERT_TRUE(PlaylistWriteAsx(list));
    EXPECT_EQ(device.read(path), file(2, {b, a, d})) << "Last Entry";
    EXPECT_TRUE(list->IsOwn());
    EXPECT_TRUE(kit::gui::message_boxes().empty());

    close();
    CPlaylistManager::DestroyInstance();
    ASSERT_TRUE(start());
    list = list_of(path);
    ASSERT_TRUE(list);
    ASSERT_TRUE(PlaylistLoadEntries(list));
    EXPECT_EQ(titles(list), (v{t[1], t[0], L"d.mp3"}));
    EXPECT_EQ(list->GetCurrentIndex(), 2);
    close();
    CPlaylistManager::DestroyInstance();
    kit::gui::reset();
  }
}

// The "Last Entry" value of the player's own file, written where the scan
// reads it, in whatever form a person left it; where it holds no number,
// the parameter in the player's form after the opening tag.
TEST_F(HandWrittenLists, LastEntryWrittenWhereItStands) {
  const std::string gen = "<PARAM name=\"Generator\" value=\"kestova\"/>";
  const std::string entries =
      "<ENTRY><REF HREF=\"\\My Documents\\a.mp3\"/></ENTRY>\n<ENTRY><REF HREF=\"\\My Documents\\b.mp3\"/></ENTRY>\n";
  const struct {
    const char* what;
    std::string before, after;
  } cases[] = {
      {"its own case and spacing, a sign",
       "<asx>\n<param NAME=\"last entry\" VALUE = +0 />\n" + gen + "\n" + entries + "</asx>\n",
       "<asx>\n<param NAME=\"last entry\" VALUE = 1 />\n" + gen + "\n" + entries + "</asx>\n"},
      {"on the opening tag's line, CRLF",
       "<ASX version=\"3.0\"><PARAM name=\"Last Entry\" value=\"-1\"/>" + gen + "\r\n" + entries + "</ASX>\r\n",
       "<ASX version=\"3.0\"><PARAM name=\"Last Entry\" value=\"1\"/>" + gen + "\r\n" + entries + "</ASX>\r\n"},
      {"no number, the tag ending its line",
       "<!-- <asx> in a comment -->\n<ASX a=\">\">\n<PARAM name=\"Last Entry\" value=\"x\"/>\n" + gen + "\n" + entries +
           "</ASX>\n",
       "<!-- <asx> in a comment -->\n<ASX a=\">\">\n    <PARAM name = \"Last Entry\" value = \"1\"/>\n<PARAM "
       "name=\"Last Entry\" value=\"x\"/>\n" +
           gen + "\n" + entries + "</ASX>\n"},
      {"no number, the tag with more on its line",
       "<ASX><PARAM name=\"Last Entry\" value=\"x\"/>" + gen + "\n" + entries + "</ASX>\n",
       "<ASX><PARAM name = \"Last Entry\" value = \"1\"/><PARAM name=\"Last Entry\" value=\"x\"/>" + gen + "\n" +
           entries + "</ASX>\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    device.put(L"\\My Documents\\Mix.asx", c.before);
    CPlaylist* list = new CPlaylist(L"\\My Documents\\Mix.asx");
    ASSERT_TRUE(PlaylistLoadEntries(list));
    ASSERT_TRUE(list->IsOwn());
    ASSERT_EQ(list->GetCount(), 2);
    list->SetCurrentIndex(1);
    EXPECT_TRUE(PlaylistWriteAsx(list));
    EXPECT_EQ(device.read(L"\\My Documents\\Mix.asx"), c.after);
    list->Release();
    CPlaylist* again = new CPlaylist(L"\\My Documents\\Mix.asx");
    PlaylistReadAsxParams(again);
    EXPECT_EQ(again->GetCurrentIndex(), 1);
    EXPECT_TRUE(again->IsOwn());
    again->Release();
  }
}

// Where a change cannot be written as the file stands, a box says why, the
// file keeps every byte, and the list goes back to what the file holds.
TEST_F(HandWrittenLists, AChangeThatCannotBeWrittenSaysWhyAndKeepsTheFile) {
  const std::wstring path = L"\\My Documents\\Trip.asx";
  const std::string plain =
      "<ASX>\n<ENTRY><REF HREF=\"\\My Documents\\a.mp3\"/></ENTRY>\n<ENTRY><REF HREF=\"\\My Documents\\b.mp3\"/>"
      "</ENTRY>\n</ASX>\n";
  std::string lone = "\xFF\xFE";  // UTF-16 with a lone surrogate in a comment
  for (char c : std::string("<ASX><!--x--><ENTRY><REF HREF=\"\\My Documents\\a.mp3\"/></ENTRY>"
                            "<ENTRY><REF HREF=\"\\My Documents\\b.mp3\"/></ENTRY></ASX>"))
    lone += std::string{c, '\0'};
  lone.replace(2 + 2 * 9, 2, "\x00\xD8", 2);
  const struct {
    const char* what;
    std::string text;
    std::string changedTo;  // written by another program after the list was read
    const wchar_t* reason;
  } cases[] = {
      {"changed by another program since it was read", plain, plain + "<!-- another program -->\n",
       L"another program changed it since it was read"},
      {"the player's own, changed by another program since it was read",
       "<ASX>\n<PARAM name=\"Last Entry\" value=\"0\"/><PARAM name=\"Generator\" value=\"kestova\"/>\n" +
           plain.substr(6),
       "<ASX>\n<PARAM name=\"Last Entry\" value=\"0\"/><PARAM name=\"Generator\" value=\"kestova\"/>\n" +
           plain.substr(6) + "<!-- another program -->\n",
       L"another program changed it since it was read"},
      {"an entry inside another element",
       "<ASX>\n<REPEAT><ENTRY><REF HREF=\"\\My Documents\\a.mp3\"/></ENTRY></REPEAT>\n<ENTRY><REF HREF=\"\\My "
       "Documents\\b.mp3\"/></ENTRY>\n</ASX>\n",
       "", L"it cannot be changed without losing part of what it holds"},
      {"UTF-16 that does not decode", lone, "", L"it cannot be changed without losing part of what it holds"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    device.put(path, c.text);
    ASSERT_TRUE(start());
    CPlaylist* list = list_of(path);
    ASSERT_TRUE(list);
    ASSERT_TRUE(PlaylistLoadEntries(list));
    ASSERT_EQ(titles(list), (v{L"a.mp3", L"b.mp3"}));
    if (!c.changedTo.empty()) device.put(path, c.changedTo);
    with_dialog(path, [&](HWND dialog, HWND entries) {
      select(entries, 0);
      command(dialog, IDC_MOVE_LATER);
    });
    const auto boxes = kit::gui::message_boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].text.find(c.reason), std::wstring::npos)
        << std::string(boxes[0].text.begin(), boxes[0].text.end());
    EXPECT_NE(boxes[0].text.find(L"Trip.asx"), std::wstring::npos);
    EXPECT_EQ(device.read(path), c.changedTo.empty() ? c.text : c.changedTo);
    EXPECT_EQ(titles(list), (v{L"a.mp3", L"b.mp3"})) << "the list shows the file";
    close();
    CPlaylistManager::DestroyInstance();
    kit::gui::reset();
  }
}

// The writer's cases as a table, straight on a list read from its file:
// entries added before, between and after the person's, moved, and every
// entry of the file deleted; an entry the list could not take (its file
// missing) and a comment between entries stay where they are.
TEST_F(HandWrittenLists, AddedMovedAndDeletedEntriesTable) {
  const std::string head = "<ASX>\n  <TITLE>Mix</TITLE>\n";
  const std::string a = "  <ENTRY><TITLE>A</TITLE><REF HREF=\"\\My Documents\\a.mp3\"/></ENTRY>\n";
  const std::string gone = "  <ENTRY><REF HREF=\"\\My Documents\\gone.mp3\"/></ENTRY>\n";
  const std::string note = "  <!-- b is the best -->\n";
  const std::string b = "  <ENTRY><TITLE>B</TITLE><REF HREF=\"\\My Documents\\b.mp3\"/></ENTRY>\n";
  const std::string tail = "</ASX>\n";
  auto added = [](const char* name) {
    return std::string("    <ENTRY>\n        <REF href=\"file://\\My Documents\\") + name + "\"/>\n    </ENTRY>\n";
  };
  const std::string file = head + a + gone + note + b + tail;
  using step = std::function<void(CPlaylist*)>;
  auto add = [](const wchar_t* name) {
    return [name](CPlaylist* list) { ASSERT_TRUE(list->AddEntry((std::wstring(L"\\My Documents\\") + name).c_str())); };
  };
  auto earlier = [](int index) { return [index](CPlaylist* list) { ASSERT_TRUE(list->MoveEntryEarlier(index)); }; };
  auto remove = [](int index) { return [index](CPlaylist* list) { ASSERT_TRUE(list->RemoveEntry(index)); }; };
  const struct {
    const char* what;
    std::vector<step> steps;
    std::string after;
    v titles;
  } cases[] = {
      {"added at the end", {add(L"c.mp3")}, head + a + gone + note + b + added("c.mp3") + tail, {L"A", L"B", L"c.mp3"}},
      {"added, moved to the front",
       {add(L"c.mp3"), earlier(2), earlier(1)},
       head + added("c.mp3") + a + gone + note + b + tail,
       {L"c.mp3", L"A", L"B"}},
      {"added, moved between",
       {add(L"c.mp3"), earlier(2)},
       head + a + added("c.mp3") + gone + note + b + tail,
       {L"A", L"c.mp3", L"B"}},
      {"two added, the first moved between",
       {add(L"c.mp3"), add(L"d.mp3"), earlier(2)},
       head + a + added("c.mp3") + gone + note + b + added("d.mp3") + tail,
       {L"A", L"c.mp3", L"B", L"d.mp3"}},
      {"swapped", {earlier(1)}, head + b + gone + note + a + tail, {L"B", L"A"}},
      {"the first deleted", {remove(0)}, head + gone + note + b + tail, {L"B"}},
      {"every entry deleted, one added",
       {remove(0), remove(0), add(L"c.mp3")},
       head + gone + note + added("c.mp3") + tail,
       {L"c.mp3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    device.put(L"\\My Documents\\Mix.asx", file);
    CPlaylist* list = new CPlaylist(L"\\My Documents\\Mix.asx");
    ASSERT_TRUE(PlaylistLoadEntries(list));
    ASSERT_EQ(titles(list), (v{L"A", L"B"}));
    for (const step& s : c.steps) s(list);
    kit::gui::reset();
    EXPECT_TRUE(PlaylistSaveOrSay(nullptr, list));
    EXPECT_TRUE(kit::gui::message_boxes().empty());
    EXPECT_EQ(device.read(L"\\My Documents\\Mix.asx"), c.after);
    EXPECT_FALSE(list->IsOwn());
    // A second change builds on the first: the last entry goes.
    ASSERT_TRUE(list->RemoveEntry(list->GetCount() - 1));
    EXPECT_TRUE(PlaylistSaveOrSay(nullptr, list));
    list->Release();
    // Read again: the list as it was left, each entry with its title.
    CPlaylist* again = new CPlaylist(L"\\My Documents\\Mix.asx");
    ASSERT_TRUE(PlaylistLoadEntries(again));
    v expected = c.titles;
    expected.pop_back();
    EXPECT_EQ(titles(again), expected);
    again->Release();
  }
}

}  // namespace
