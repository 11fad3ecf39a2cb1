// The playlist model: clips, the entry list, the player's ASX file and its
// parameter scan, loading through the platform's parser, next and previous.
#include "playlistdevice.h"

#include <sys/resource.h>

#include <csignal>

#include <cstring>
#include <memory>
#include <set>
#include <vector>

namespace kestova_test {
namespace {

// A playlist held by the test (one reference, released at the end).
struct Held {
  // One Held stands for one reference, so pass p or the Held itself and do not copy it: a copy
  // would release the same reference a second time.
  CPlaylist* p;
  explicit Held(const WCHAR* path) : p(new CPlaylist(path)) {}
  ~Held() { p->Release(); }
  CPlaylist* operator->() const { return p; }
};

// Each part gets its own newline, the last one too, because the written file ends with a newline
// after its closing tag.
std::string lines(std::initializer_list<const char*> all) {
  std::string s;
  for (const char* l : all) s += std::string(l) + "\n";
  return s;
}

// The text goes over without a terminating zero, so the scan has to go by the length. For an empty
// text the pointer may be null with size 0, which the cut-file loop below also passes in.
AsxParams scan(const std::string& text) {
  std::vector<char> exact(text.begin(), text.end());  // exactly its size, so reads past it are caught
  return ScanAsxParams(exact.data(), exact.size());
}

using PlaylistModel = PlaylistTest;

TEST_F(PlaylistModel, EmptyPlaylistIsFourLinesAndHrefsAreUnescaped) {
  Held list(L"\\My Documents\\New.asx");
  EXPECT_STREQ(list->GetName(), L"New");
  // -1 stands for no current entry. The writer puts the same number into the file's Last Entry.
  EXPECT_EQ(list->GetCurrentIndex(), -1);
  // True here means there was nothing to do: a list that is not marked own is skipped, and the
  // skip counts as success.
  EXPECT_TRUE(PlaylistWriteAsx(list.p));
  EXPECT_EQ(device.read(L"\\My Documents\\New.asx"), "") << "a playlist that is not the player's own is not written";

  list->SetOwn(1);
  ASSERT_TRUE(PlaylistWriteAsx(list.p));
  EXPECT_EQ(device.read(L"\\My Documents\\New.asx"),
            lines({"<ASX version = \"3.0\">", "    <PARAM name = \"Last Entry\" value = \"-1\"/>",
                   "    <PARAM name = \"Generator\" value = \"kestova\"/>", "</ASX>"}));

  // The file has to exist before AddEntry, since a local path whose folder exists but whose file
  // does not is refused. The network entry after it needs nothing on the device.
  device.put(L"\\My Documents\\song.mp3");
  ASSERT_TRUE(list->AddEntry(L"file://\\My Documents\\song.mp3"));
  ASSERT_TRUE(list->AddEntry(L"http://host/a b.mp3?x=\"1\""));
  list->SetCurrentIndex(1);
  ASSERT_TRUE(PlaylistWriteAsx(list.p));
  EXPECT_EQ(device.read(L"\\My Documents\\New.asx"),
            lines({"<ASX version = \"3.0\">", "    <PARAM name = \"Last Entry\" value = \"1\"/>",
                   "    <PARAM name = \"Generator\" value = \"kestova\"/>", "    <ENTRY>",
                   "        <REF href=\"file://\\My Documents\\song.mp3\"/>", "    </ENTRY>", "    <ENTRY>",
                   "        <REF href=\"http://host/a b.mp3?x=\"1\"\"/>", "    </ENTRY>", "</ASX>"}));

  // Transient playlists are never written; hidden ones get the attribute.
  const std::string written = device.read(L"\\My Documents\\New.asx");
  // The list is still marked own, so this shows that the transient mark outranks it. The text
  // "kept" in the file would reveal any write.
  list->SetTransient(1);
  device.put(L"\\My Documents\\New.asx", "kept");
  EXPECT_TRUE(PlaylistWriteAsx(list.p));
  EXPECT_EQ(device.read(L"\\My Documents\\New.asx"), "kept");
  device.put(L"\\My Documents\\New.asx", written);
  list->SetTransient(0);
  list->SetHidden(1);
  ASSERT_TRUE(PlaylistWriteAsx(list.p));
  EXPECT_TRUE(GetFileAttributesW(L"\\My Documents\\New.asx") & FILE_ATTRIBUTE_HIDDEN);

  // A file that cannot be created is a failure.
  Held nowhere(L"\\No Such Folder\\x.asx");
  // Without the own mark the write would be skipped and report success, and the missing folder
  // would go unnoticed.
  nowhere->SetOwn(1);
  EXPECT_FALSE(PlaylistWriteAsx(nowhere.p));
}

// A write that fails part way (here the process's file size limit, as a
// full device would) leaves the playlist as it was and nothing beside it;
// one that succeeds replaces it whole, its hidden mark with it.
TEST_F(PlaylistModel, AFailedWriteLeavesThePlaylistWhole) {
  Held list(L"\\My Documents\\Trip.asx");
  list->SetOwn(1);
  // Eight entries make the file far longer than the 100 bytes allowed below, so the limit strikes
  // in the middle of the text.
  for (int i = 0; i < 8; i++) {
    const std::wstring clip = L"\\My Documents\\clip" + std::to_wstring(i) + L".mp3";
    device.put(clip);
    ASSERT_TRUE(list->AddEntry((L"file://" + clip).c_str()));
  }
  ASSERT_TRUE(PlaylistWriteAsx(list.p));
  const std::string before = device.read(L"\\My Documents\\Trip.asx");
  ASSERT_GT(before.size(), 300u);

  // The new index makes the next text differ from the one on the device, so the comparison with
  // the old bytes can tell whether anything got through.
  list->SetCurrentIndex(3);
  struct rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // Exceeding the file size limit raises SIGXFSZ, which ends the process by default. Ignored, it
  // lets the write call fail with an error that the playlist code can report.
  void (*was)(int) = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // The hard limit keeps its old value; an unprivileged process could not raise it again
  // afterwards.
  small.rlim_cur = 100;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  // The result is kept and checked after the limit is lifted, so that the test's own output cannot
  // run into the limit as well.
  const bool written = PlaylistWriteAsx(list.p);
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, was);
  EXPECT_FALSE(written);
  EXPECT_EQ(device.read(L"\\My Documents\\Trip.asx"), before);
  // The new text is written to a .tmp file beside the playlist first. After a failure that file
  // must be gone too, or it would stay on the device.
  EXPECT_FALSE(std::filesystem::exists(device.host(L"\\My Documents\\Trip.asx.tmp")));

  list->SetHidden(1);
  ASSERT_TRUE(PlaylistWriteAsx(list.p));
  // The index set before the failed write is still held in memory, so the next successful write
  // carries 3 to the file.
  EXPECT_NE(device.read(L"\\My Documents\\Trip.asx").find("value = \"3\""), std::string::npos);
  EXPECT_TRUE(GetFileAttributesW(L"\\My Documents\\Trip.asx") & FILE_ATTRIBUTE_HIDDEN);
  EXPECT_FALSE(std::filesystem::exists(device.host(L"\\My Documents\\Trip.asx.tmp")));
}

TEST_F(PlaylistModel, LongHrefsAreCutWithoutSplittingACharacter) {
  // 250 bytes of folder, then a two-byte character across byte 259.
  std::wstring folder = L"\\" + std::wstring(240, L'd');
  std::wstring path = folder + L"\\" + std::wstring(8, L'a') + L"\u00e9\u00e9\u00e9\u00e9.mp3";
  device.put(path);
  Held list(L"\\My Documents\\Long.asx");
  list->SetOwn(1);
  ASSERT_TRUE(list->AddEntry(path.c_str()));
  ASSERT_TRUE(PlaylistWriteAsx(list.p));
  std::string text = device.read(L"\\My Documents\\Long.asx");
  // The 6 skips href=" itself, so the substring holds the bare reference and its size can be
  // compared with the byte limit.
  size_t at = text.find("href=\"") + 6;
  size_t end = text.find("\"/>", at);
  std::string href = text.substr(at, end - at);
  // "file://" (7) + 241 + 1 + 8 = 257 bytes, then a character of 2: 259 fits.
  EXPECT_EQ(href.size(), 259u);
  // One more letter moves the two-byte character to bytes 259 and 260, across the limit.
  std::wstring path2 = folder + L"\\" + std::wstring(9, L'a') + L"\u00e9\u00e9.mp3";
  device.put(path2);
  // The search below takes the first href in the file, so the earlier entry has to go before the
  // second path is measured.
  list->ClearEntries();
  ASSERT_TRUE(list->AddEntry(path2.c_str()));
  ASSERT_TRUE(PlaylistWriteAsx(list.p));
  text = device.read(L"\\My Documents\\Long.asx");
  at = text.find("href=\"") + 6;
  href = text.substr(at, text.find("\"/>", at) - at);
  // 7 + 241 + 1 + 9 = 258: the next character would end at 260, so it goes.
  EXPECT_EQ(href.size(), 258u);
  // The last byte is the letter before the cut: the character was dropped whole, with no lead byte
  // left behind.
  EXPECT_EQ(href.back(), 'a');
}

TEST_F(PlaylistModel, ParameterScanTable) {
  // hasIndex tells a stored index from none. A text that ends before the number stores -1, while a
  // letter in its place stores nothing, yet the Generator is still read after it. A number too
  // large for an int is held at the top: 99999999999 gives 0x7FFFFFFF.
  struct Case {
    const char* text;
    bool hasIndex;
    int index;
    bool own;
  } cases[] = {
      {"<ASX><PARAM name = \"Last Entry\" value = \"2\"/><PARAM name = \"Generator\" value = \"kestova\"/>", true, 2,
       true},
      {"last entry = 2 generator = kestova", true, 2, true},
      {"LAST ENTRY value=-7 GENERATOR VALUE=\"KESTOVA\"", true, -7, true},
      {"last entry: 2 generator = kestova", false, -1, false},      // no "=": both parses stop
      {"last entry = 2 generator = \"kestova-x\"", true, 2, true},  // what follows does not matter
      {"last entry = 2 generator = \"kestov\"", true, 2, false},
      {"generator = kestova", false, -1, false},                // no Last Entry: nothing read
      {"last entry = x generator = kestova", false, -1, true},  // no number: nothing stored
      {"last entry = ", true, -1, false},                       // the file ends before the number
      {"last entry = \"", true, -1, false},
      {"last entry", true, -1, false},
      {"last entry = 12", true, 12, false},  // the number meets the end
      {"last entry = 99999999999 generator=kestova", true, 0x7FFFFFFF, true},
      {"last entry = 3 generator : kestova", true, 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    AsxParams p = scan(c.text);
    EXPECT_EQ(p.hasIndex, c.hasIndex);
    // Where no index was stored, the number in the row is a filler and is not compared.
    if (c.hasIndex) {
      EXPECT_EQ(p.index, c.index);
    }
    EXPECT_EQ(p.own, c.own);
  }
  // A file cut anywhere is scanned inside its bytes (the sanitizers watch).
  const std::string whole =
      "<ASX version = \"3.0\">\n    <PARAM name = \"Last Entry\" value = \"-12\"/>\n"
      "    <PARAM name = \"Generator\" value = \"kestova\"/>\n</ASX>\n";
  // The results do not matter here. Cuts from 0 bytes to the full length stop the scan inside the
  // names, the quotes and the number in turn, and each must end without reading past its buffer.
  for (size_t n = 0; n <= whole.size(); n++) scan(whole.substr(0, n));
  EXPECT_TRUE(scan(whole).own);
}

TEST_F(PlaylistModel, ReadParamsFromTheFileAndAnIndexPastTheEntries) {
  for (const char* name : {"a", "b", "c"}) device.put(std::wstring(L"\\My Documents\\") + wchar_t(name[0]) + L".mp3");
  device.put(L"\\My Documents\\Five.asx",
             "<ASX version=\"3.0\"><PARAM name=\"Last Entry\" value=\"5\"/>"
             "<PARAM name=\"Generator\" value=\"kestova\"/>"
             "<ENTRY><REF href=\"file://\\My Documents\\a.mp3\"/></ENTRY>"
             "<ENTRY><REF href=\"b.mp3\"/></ENTRY>"
             "<ENTRY><REF href=\"file://\\My Documents\\c.mp3\"/></ENTRY></ASX>");
  Held list(L"\\My Documents\\Five.asx");
  // The entries come from the platform's parser, while the index and the own mark come from the
  // scan of the PARAM lines.
  ASSERT_TRUE(PlaylistLoadEntries(list.p));
  EXPECT_EQ(list->GetCount(), 3);
  // SetCurrentIndex refuses values above the count, but the loader takes the file's 5 with three
  // entries as it is. Code that uses the index after a load must therefore check it, as
  // TakeCurrentClip does by giving null.
  EXPECT_EQ(list->GetCurrentIndex(), 5) << "stored unchecked";
  EXPECT_TRUE(list->IsOwn());
  EXPECT_EQ(list->TakeCurrentClip(), nullptr);
  EXPECT_STREQ(list->GetClipAt(1)->GetPath(), L"\\My Documents\\b.mp3") << "relative to the playlist's folder";
  // A loaded list is left as it is.
  EXPECT_TRUE(PlaylistLoadEntries(list.p));
  EXPECT_EQ(list->GetCount(), 3);

  // Another program's playlist: not own, so never overwritten; its
  // missing local file is no entry.
  device.put(L"\\My Documents\\Other.asx",
             "<asx version=\"3.0\"><entry><ref href=\"\\My Documents\\gone.mp3\"/></entry>"
             "<entry><ref href=\"http://host/x.mp3\"/></entry></asx>");
  Held other(L"\\My Documents\\Other.asx");
  ASSERT_TRUE(PlaylistLoadEntries(other.p));
  EXPECT_FALSE(other->IsOwn());
  EXPECT_EQ(other->GetCurrentIndex(), -1);
  ASSERT_EQ(other->GetCount(), 1);
  EXPECT_EQ(other->GetClipAt(0)->GetKind(), CLIP_NETWORK);
  // The step moves from -1 to entry 0, which for an own list would rewrite the file. The
  // lower-case tag checked next shows that it was left alone, since the player's writer begins
  // with upper case.
  EXPECT_TRUE(PlaylistNextEntry(other.p, false, false));
  EXPECT_EQ(device.read(L"\\My Documents\\Other.asx").substr(0, 4), "<asx");

  // A missing file and a file that is no playlist fail and add nothing.
  Held missing(L"\\My Documents\\Missing.asx");
  EXPECT_FALSE(PlaylistLoadEntries(missing.p));
  device.put(L"\\My Documents\\Junk.asx", std::string(300, '\x01'));
  Held junk(L"\\My Documents\\Junk.asx");
  EXPECT_FALSE(PlaylistLoadEntries(junk.p));
  EXPECT_EQ(junk->GetCount(), 0);
  // Transient lists are never loaded from a file.
  Held transient(L"\\My Documents\\Five.asx");
  // This is the same file that gave three entries above, so a count of 0 shows that it was not
  // read. The call still reports success.
  transient->SetTransient(1);
  EXPECT_TRUE(PlaylistLoadEntries(transient.p));
  EXPECT_EQ(transient->GetCount(), 0);
}

TEST_F(PlaylistModel, ClipKindsAndNames) {
  device.put(L"\\My Documents\\song.mp3");
  device.folder(L"\\Storage Card");
  device.put(L"\\Storage Card\\in.mp3");
  // The kind follows from what exists. A missing file is refused when its folder is there, but a
  // path whose folder is missing counts as a card that is out and is accepted. A file missing from
  // the existing card folder is accepted as well. Network paths keep their text unchecked.
  struct Case {
    const WCHAR* text;
    bool ok;
    LONG kind;
    const WCHAR* path;
    const WCHAR* name;
  } cases[] = {
      {L"file://\\My Documents\\song.mp3", true, CLIP_LOCAL, L"\\My Documents\\song.mp3", L"song.mp3"},
      {L"FILE://\\My Documents\\song.mp3", true, CLIP_LOCAL, L"\\My Documents\\song.mp3", L"song.mp3"},
      {L"\\My Documents\\gone.mp3", false, 0, nullptr, nullptr},  // the folder exists, the file does not
      {L"file://\\My Documents\\gone.mp3", false, 0, nullptr, nullptr},
      {L"file://\\Storage Card2\\x.mp3", true, CLIP_CARD, L"\\Storage Card2\\x.mp3", L"x.mp3"},  // card out
      {L"\\Storage Card\\out.mp3", true, CLIP_CARD, L"\\Storage Card\\out.mp3", L"out.mp3"},     // temporary folder
      {L"http://host/dir/clip.mp3", true, CLIP_NETWORK, L"http://host/dir/clip.mp3", L"clip.mp3"},
      {L"\\\\server\\share\\clip.mp3", true, CLIP_NETWORK, L"\\\\server\\share\\clip.mp3", L"clip.mp3"},
      {L"x", false, 0, nullptr, nullptr},
      {L"", false, 0, nullptr, nullptr},
      {L"file://x", false, 0, nullptr, nullptr},  // one character left
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.text)));
    CMediaClip clip;
    ASSERT_EQ(clip.Init(c.text), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(clip.GetKind(), c.kind);
    EXPECT_STREQ(clip.GetPath(), c.path);
    EXPECT_STREQ(clip.GetName(), c.name);
    // A clip on a card counts as local; CLIP_NETWORK is the one kind here that does not.
    EXPECT_EQ(clip.IsLocal(), c.kind != CLIP_NETWORK);
  }
  CMediaClip out;
  ASSERT_TRUE(out.Init(L"\\Storage Card2\\x.mp3"));
  // Init accepts a clip on an absent card, so a successful Init does not mean that the clip can be
  // opened. IsAvailable answers that separately.
  EXPECT_FALSE(out.IsAvailable());
  CMediaClip in;
  ASSERT_TRUE(in.Init(L"\\Storage Card\\in.mp3"));
  EXPECT_TRUE(in.IsAvailable());

  // Only the last extension is dropped, and only from the part after the last backslash: the dot
  // in \a.b\c belongs to the folder. A path ending in a backslash has an empty name.
  struct Name {
    const WCHAR* path;
    const WCHAR* name;
  } names[] = {
      {L"\\My Documents\\Road.Trip.asx", L"Road.Trip"}, {L"List.asx", L"List"}, {L"\\a.b\\c", L"c"}, {L"\\x\\", L""}};
  for (const Name& n : names) {
    // The name comes as a new array that the caller owns, so it is held in the array form of
    // unique_ptr.
    std::unique_ptr<WCHAR[]> name(PlaylistDisplayName(n.path));
    EXPECT_STREQ(name.get(), n.name);
  }
}

TEST_F(PlaylistModel, EntryListKeepsTheCurrentIndexOnItsEntry) {
  for (const WCHAR* n : {L"a", L"b", L"c", L"d"}) device.put(std::wstring(L"\\") + n + L".mp3");
  Held list(L"\\l.asx");
  for (const WCHAR* n : {L"\\a.mp3", L"\\b.mp3", L"\\c.mp3", L"\\d.mp3"}) ASSERT_TRUE(list->AddEntry(n));
  // No e.mp3 was made on the device, so the entry is refused and the list keeps its four.
  EXPECT_FALSE(list->AddEntry(L"\\e.mp3"));
  // Spells the list's order as one letter per entry by following the next pointers, so a broken
  // link would show as a short or wrong string.
  auto names = [&] {
    std::wstring s;
    for (CPlaylistEntry* e = list->GetFirstEntry(); e; e = e->next) s += e->clip->GetName()[0];
    return s;
  };
  list->SetCurrentIndex(1);
  // Entry b is current at 1. Moving it to the front takes the index along to 0; the index belongs
  // to the entry, not to the position.
  EXPECT_TRUE(list->MoveEntryEarlier(1));
  EXPECT_EQ(names(), L"bacd");
  EXPECT_EQ(list->GetCurrentIndex(), 0);
  EXPECT_TRUE(list->MoveEntryLater(0));
  EXPECT_EQ(names(), L"abcd");
  EXPECT_EQ(list->GetCurrentIndex(), 1);
  EXPECT_TRUE(list->MoveEntryLater(2));
  EXPECT_EQ(names(), L"abdc");
  EXPECT_EQ(list->GetCurrentIndex(), 1);
  EXPECT_FALSE(list->MoveEntryEarlier(0));
  EXPECT_FALSE(list->MoveEntryEarlier(4));
  EXPECT_FALSE(list->MoveEntryLater(3));
  list->MoveEntryLater(2);  // abcd again

  list->SetCurrentIndex(9);
  EXPECT_EQ(list->GetCurrentIndex(), 1) << "only -1..count";
  // With four entries, 4 is still accepted: it is the place just past the last entry. The 9 before
  // it was ignored and left the index at 1.
  list->SetCurrentIndex(4);
  EXPECT_EQ(list->GetCurrentIndex(), 4);

  // Each row starts again from a, b, c, d. With c current at 2, removing a at 0 lowers the index
  // to 1, so c stays current. Removing the current b at 1 keeps index 1, which is now c.
  struct Case {
    int current, removed, after;
    const WCHAR* left;
  } cases[] = {
      {3, 3, 2, L"abc"},  // the current last entry: the new last
      {1, 1, 1, L"acd"},  // elsewhere: the entry that followed
      {2, 0, 1, L"bcd"},  // above: one lower
      {1, 3, 1, L"abc"},  // below: unchanged
  };
  for (const Case& c : cases) {
    list->ClearEntries();
    for (const WCHAR* n : {L"\\a.mp3", L"\\b.mp3", L"\\c.mp3", L"\\d.mp3"}) list->AddEntry(n);
    list->SetCurrentIndex(c.current);
    ASSERT_TRUE(list->RemoveEntry(c.removed));
    EXPECT_EQ(list->GetCurrentIndex(), c.after) << c.current << " " << c.removed;
    EXPECT_EQ(names(), c.left);
    EXPECT_EQ(list->GetCount(), 3);
  }
  EXPECT_FALSE(list->RemoveEntry(3));
  EXPECT_FALSE(list->RemoveEntry(-1));
  EXPECT_EQ(list->GetClipAt(-1), nullptr);
  EXPECT_EQ(list->GetClipAt(3), nullptr);

  list->SetCurrentIndex(0);
  // Taking the clip sets two marks on its entry, now playing and played. They are cleared
  // separately: the played mark has to outlast now playing, since shuffle chooses by it.
  EXPECT_STREQ(list->TakeCurrentClip()->GetName(), L"a.mp3");
  EXPECT_EQ(list->IsNowPlaying(0), 1);
  EXPECT_EQ(list->IsPlayed(0), 1);
  list->ClearNowPlaying();
  EXPECT_EQ(list->IsNowPlaying(0), 0);
  EXPECT_EQ(list->IsPlayed(0), 1);
  list->ClearPlayedMarks();
  EXPECT_EQ(list->IsPlayed(0), 0);
  EXPECT_EQ(list->IsNowPlaying(7), 0);
}

TEST_F(PlaylistModel, RenameMovesTheFileInItsFolder) {
  device.put(L"\\My Documents\\Old.asx", "old");
  device.put(L"\\My Documents\\Taken.asx", "taken");
  Held list(L"\\My Documents\\Old.asx");
  // The target name exists, so neither the file nor the object's path and name may change.
  EXPECT_FALSE(list->Rename(L"Taken"));
  EXPECT_STREQ(list->GetPath(), L"\\My Documents\\Old.asx");
  EXPECT_STREQ(list->GetName(), L"Old");
  EXPECT_FALSE(list->Rename(L"..\\Up")) << "a name, not a path";
  EXPECT_FALSE(list->Rename(L""));
  // A dot in the new name is kept and the extension is added after it, giving New.Year.asx rather
  // than a file of type Year.
  ASSERT_TRUE(list->Rename(L"New.Year"));
  EXPECT_STREQ(list->GetPath(), L"\\My Documents\\New.Year.asx");
  EXPECT_STREQ(list->GetName(), L"New.Year");
  EXPECT_EQ(device.read(L"\\My Documents\\New.Year.asx"), "old");
  EXPECT_EQ(device.read(L"\\My Documents\\Taken.asx"), "taken");
}

// ---- Next and previous

class PlaylistSteps : public PlaylistTest {
 protected:
  // A playlist of n entries \0.mp3, \1.mp3, ..., written as the player's own.
  CPlaylist* make(int n) {
    // The pointer is simply replaced, so a test that calls make again must release the earlier
    // list first.
    list = new CPlaylist(L"\\My Documents\\Steps.asx");
    list->SetOwn(1);
    for (int i = 0; i < n; i++) {
      std::wstring path = L"\\" + std::to_wstring(i) + L".mp3";
      device.put(path);
      // EXPECT, not ASSERT: the fatal form returns without a value and cannot be used in a
      // function that gives back a pointer.
      EXPECT_TRUE(list->AddEntry(path.c_str()));
    }
    return list;
  }
  // Meant to be called after make: the entry is already in the list and stays there, but its clip
  // is no longer available.
  void make_missing(int i) { std::filesystem::remove(device.host(L"\\" + std::to_wstring(i) + L".mp3")); }
  // Reads the index back from the file itself, so a step that changed only the object would be
  // noticed.
  int file_index() { return scan(device.read(L"\\My Documents\\Steps.asx")).index; }
  void TearDown() override {
    if (list) list->Release();
    PlaylistTest::TearDown();
  }
  CPlaylist* list = nullptr;
};

TEST_F(PlaylistSteps, InOrderTable) {
  // A search without repeat that runs off the end leaves index 0 and finds nothing: from 0 with 1
  // and 2 missing it passes both and ends at 0. With repeat it wraps and stops on reaching its
  // start: from 1 with 0 and 2 missing it tries 2, then 0, and stays at 1.
  struct Case {
    int count, current;
    bool previous, repeat;
    std::set<int> missing;
    bool found;
    int after;
  } cases[] = {
      {3, -1, false, false, {}, true, 0},     {3, 1, false, false, {}, true, 2},
      {3, 2, false, false, {}, false, 0},                                             // past the end without repeat
      {3, 2, false, true, {}, true, 0},       {3, 0, false, false, {1}, true, 2},     // an unavailable entry is passed
      {3, 0, false, false, {1, 2}, false, 0}, {3, 0, false, true, {1, 2}, false, 0},  // back at the current entry
      {3, 1, false, true, {0, 2}, false, 1},  {1, 0, false, false, {}, false, 0},
      {1, 0, false, true, {}, false, 0},      {1, -1, false, false, {}, true, 0},
      {3, 3, false, false, {}, false, 0},  // an index past the entries (from a file)
      {3, 1, true, false, {}, true, 0},       {3, 0, true, false, {}, true, 2},  // previous always wraps
      {3, -1, true, false, {}, true, 2},      {3, 3, true, false, {}, true, 2},
      {3, 0, true, false, {2}, true, 1},      {3, 0, true, false, {1, 2}, false, 0},
      {1, 0, true, false, {}, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "count " << c.count << " current " << c.current << " previous " << c.previous
                                    << " repeat " << c.repeat);
    if (list) list->Release();
    make(c.count);
    for (int m : c.missing) make_missing(m);
    list->SetCurrentIndex(c.current);
    // Previous takes no repeat argument, because going back from the first entry wraps to the last
    // in either case.
    bool found = c.previous ? PlaylistPreviousEntry(list, false) : PlaylistNextEntry(list, false, c.repeat);
    EXPECT_EQ(found, c.found);
    EXPECT_EQ(list->GetCurrentIndex(), c.after);
    // The index must reach the file after a failed search too, as in the rows that end without an
    // entry at 0.
    EXPECT_EQ(file_index(), c.after) << "the file's Last Entry follows";
  }
  Held empty(L"\\My Documents\\Empty.asx");
  EXPECT_FALSE(PlaylistNextEntry(empty.p, false, true));
  EXPECT_FALSE(PlaylistPreviousEntry(empty.p, true));
  EXPECT_EQ(empty->GetCurrentIndex(), -1);
}

TEST_F(PlaylistSteps, ShuffleWithAFixedSeed) {
  make(5);
  // The draws use the C library's rand, so the seed fixes the order and the second run below can
  // be compared with the first.
  srand(12345);
  // With repeat: a pass plays every entry once, never the same twice in a row.
  std::vector<int> order;
  for (int i = 0; i < 10; i++) {
    ASSERT_TRUE(PlaylistNextEntry(list, true, true));
    order.push_back(list->GetCurrentIndex());
    // Taking the clip marks the entry as played. Without this call the next draw could not tell
    // which entries the pass has used.
    ASSERT_NE(list->TakeCurrentClip(), nullptr);
    EXPECT_EQ(file_index(), order.back());
  }
  EXPECT_EQ(std::set<int>(order.begin(), order.begin() + 5).size(), 5u);
  EXPECT_EQ(std::set<int>(order.begin() + 5, order.end()).size(), 5u);
  // This covers the seam between the passes as well: the fifth and sixth draws must differ
  // although the marks were cleared between them.
  for (size_t i = 1; i < order.size(); i++) EXPECT_NE(order[i], order[i - 1]);
  // The same seed gives the same order.
  list->ClearPlayedMarks();
  list->SetCurrentIndex(-1);
  srand(12345);
  for (int i = 0; i < 10; i++) {
    PlaylistNextEntry(list, true, true);
    list->TakeCurrentClip();
    EXPECT_EQ(list->GetCurrentIndex(), order[i]);
  }

  // Without repeat, played entries are never chosen: once all are played
  // the search ends without one.
  for (int i = 0; i < 5; i++) {
    list->SetCurrentIndex(i);
    list->TakeCurrentClip();
  }
  // All five entries are marked and repeat is off, so the marks stay and nothing is left to
  // choose.
  EXPECT_FALSE(PlaylistNextEntry(list, true, false));

  // Back, in shuffle: only entries already played.
  list->ClearPlayedMarks();
  list->SetCurrentIndex(3);
  list->TakeCurrentClip();
  list->SetCurrentIndex(0);
  int back = 0;
  for (int i = 0; i < 20; i++) {
    // Each try starts from 0 again, since a successful one moves to 3. A single try may find
    // nothing, so the test asks for at least one success in twenty.
    list->SetCurrentIndex(0);
    if (PlaylistPreviousEntry(list, true)) {
      EXPECT_EQ(list->GetCurrentIndex(), 3);
      back++;
    }
  }
  EXPECT_GT(back, 0);
}

TEST_F(PlaylistSteps, ShuffleOfOneEntryAndNoneAvailable) {
  make(1);
  srand(7);
  list->SetCurrentIndex(0);
  list->TakeCurrentClip();
  EXPECT_FALSE(PlaylistNextEntry(list, true, false));
  EXPECT_EQ(list->GetCurrentIndex(), 0);
  EXPECT_TRUE(PlaylistNextEntry(list, true, true)) << "with repeat the one entry plays again";
  EXPECT_EQ(list->GetCurrentIndex(), 0);
  // The current entry is the only one played, and going back does not offer it again.
  EXPECT_FALSE(PlaylistPreviousEntry(list, true));
  list->Release();

  // No entry is available: with repeat the draws still end.
  make(6);
  for (int i = 0; i < 6; i++) make_missing(i);
  // With nothing to find, a search that drew until it succeeded would hang here, so the number of
  // draws has to be bounded.
  EXPECT_FALSE(PlaylistNextEntry(list, true, true));
  EXPECT_FALSE(PlaylistNextEntry(list, true, false));
  EXPECT_FALSE(PlaylistPreviousEntry(list, true));
  // Every entry played but the unavailable one: repeat clears nothing (not
  // all are played) and the search ends.
  list->Release();
  make(4);
  for (int i = 0; i < 3; i++) {
    list->SetCurrentIndex(i);
    list->TakeCurrentClip();
  }
  make_missing(3);
  // Entry 3 is unplayed but gone, so the marks of 0 to 2 stay and no entry qualifies, even with
  // repeat.
  EXPECT_FALSE(PlaylistNextEntry(list, true, true));
}

}  // namespace
}  // namespace kestova_test
