// The Properties (110) and Statistics (3) windows: their texts, the chain
// rows of a graph, and the windows driven through the player on two.ts.
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "playerhost.h"
#include "playlistdevice.h"
#include "dshow/base/filter.h"
#include "filters/iaudiocore.h"
#include "player/infodialogs.h"
#include "tests/support/files.h"

namespace {

using kestova_test::data;

TEST(InfoTexts, DurationsAndFrequencies) {
  const struct {
    unsigned long seconds;
    const wchar_t* text;
  } durations[] = {{3725, L"01:02:05"}, {65, L"01:05"}, {3600, L"01:00:00"}, {59, L"00:59"}, {3599, L"59:59"}};
  for (const auto& d : durations) EXPECT_EQ(FormatDuration(d.seconds), d.text) << d.seconds;
  EXPECT_EQ(FormatFrequency(44100), L"44.1KHz");
  EXPECT_EQ(FormatFrequency(8000), L"8.0KHz");
  EXPECT_EQ(FormatFrequency(48000), L"48.0KHz");
}

GraphNode node(std::initializer_list<int> feeds, bool connected = true) {
  GraphNode n;
  for (int f : feeds) n.feeds[n.feedCount++] = f;
  n.connected = connected;
  return n;
}

TEST(InfoTexts, ChainRows) {
  // A source, a demultiplexer and two decoder chains.
  GraphNode tree[] = {node({1}), node({2, 4}), node({3}), node({}), node({5}), node({})};
  EXPECT_EQ(ChainRows(tree, 6),
            (std::vector<std::wstring>{L"0", L"0->1", L"0->1->2", L"0->1->2->3", L"0->1->4", L"0->1->4->5"}));
  // A filter with no connected pin marks every row.
  GraphNode orphans[] = {node({1}), node({}), node({}, false), node({}, false)};
  EXPECT_EQ(ChainRows(orphans, 4), (std::vector<std::wstring>{L"0   orphan 2 3", L"0->1   orphan 2 3"}));
  // A loop (not a real graph, but links are read from outside) ends.
  GraphNode loop[] = {node({1}), node({0})};
  EXPECT_EQ(ChainRows(loop, 2), (std::vector<std::wstring>{L"1->0", L"0->1"}));
  // Links to filters that were not examined are dropped.
  GraphNode wild[] = {node({7, -1, 0}), node({})};
  EXPECT_EQ(ChainRows(wild, 2), (std::vector<std::wstring>{L"0", L"1"}));
}

// A filter without pins, to crowd the graph.
class Pinless : public CBaseFilter {
 public:
  Pinless() : CBaseFilter(L"Pinless", nullptr, &m_lock, GUID_NULL) {}
  int GetPinCount() override { return 0; }
  CBasePin* GetPin(int) override { return nullptr; }

 private:
  CCritSec m_lock;
};

class InfoDialogsTest : public kestova_test::PlayerTest {
 protected:
  void TearDown() override {
    if (window) SendMessageW(window, WM_CLOSE, 0, 0);
    PlayerTest::TearDown();
  }
  // two.ts as a device file, "\My Documents\two.ts".
  void play_two_ts() {
    device.put(L"\\My Documents\\two.ts", kit_test::read_text(std::string(KIT_DATA) + "/tsdemux/two.ts"));
    ASSERT_TRUE(start(L"\\My Documents\\two.ts"));
    ASSERT_TRUE(pump_until([&] { return player()->m_playState == PS_PLAYING; }));
  }
  static std::vector<std::wstring> rows(HWND dialog, int id) {
    HWND list = GetDlgItem(dialog, id);
    std::vector<std::wstring> out;
    for (int i = 0; i < ListView_GetItemCount(list); i++) {
      wchar_t text[512] = {};
      ListView_GetItemText(list, i, 0, text, 512);
      out.emplace_back(text);
    }
    return out;
  }
  // The value row after a label row, or "<none>".
  static std::wstring value(const std::vector<std::wstring>& r, const std::wstring& label) {
    for (size_t i = 0; i + 1 < r.size(); i += 2)
      if (r[i] == label) return r[i + 1];
    return L"<none>";
  }
  static int index(const std::vector<std::wstring>& r, const std::wstring& label) {
    for (size_t i = 0; i < r.size(); i++)
      if (r[i] == label) return static_cast<int>(i);
    return -1;
  }
  kestova_test::PlaylistDevice device{env.path("device")};
};

TEST_F(InfoDialogsTest, PropertiesOfThePlayingGraph) {
  play_two_ts();
  EXPECT_EQ(player()->OnCommand(IDM_PROPERTIES, 0), 1);
  kit::gui::pump_until_idle();
  HWND dialog = player()->m_hwndProperties;
  ASSERT_TRUE(dialog);
  EXPECT_TRUE(IsWindowVisible(dialog));
  std::vector<std::wstring> r = rows(dialog, IDC_PROPERTIES_LIST);
  ASSERT_FALSE(r.empty());
  EXPECT_EQ(r[0], L"Filters in current graph:");
  std::wregex filterRow(L"(\\d+) .+, pins (\\d+)"), chainRow(L"(\\d+->)*\\d+(   orphan( \\d+)+)?");
  int filters = 0, chains = 0;
  size_t i = 1;
  for (; i < r.size() && std::regex_match(r[i], filterRow); i++) {
    EXPECT_EQ(r[i].substr(0, r[i].find(L' ')), std::to_wstring(filters)) << r[i];
    filters++;
  }
  for (; i < r.size() && std::regex_match(r[i], chainRow); i++) chains++;
  EXPECT_GE(filters, 4);  // reader, demultiplexer, decoders, renderers
  EXPECT_GE(chains, 3);
  // Each filter by its whole name, not its first letter.
  bool renderer = false;
  for (int k = 1; k <= filters; k++) {
    std::wstring name = r[static_cast<size_t>(k)].substr(r[static_cast<size_t>(k)].find(L' ') + 1);
    name = name.substr(0, name.rfind(L", pins"));
    EXPECT_GT(name.size(), 1u) << r[static_cast<size_t>(k)];
    renderer = renderer || name.find(L"Renderer") != std::wstring::npos;
  }
  EXPECT_TRUE(renderer);
  // The source feeds the demultiplexer, which feeds a decoder: a 0->1->2 path.
  bool deep = false;
  for (const auto& row : r) deep = deep || row.rfind(L"0->1->", 0) == 0;
  EXPECT_TRUE(deep);
  // Facts after the chains, as label/value pairs from row i on.
  std::vector<std::wstring> facts(r.begin() + static_cast<long>(i), r.end());
  EXPECT_EQ(value(facts, L"Filename:"), L"two.ts");
  EXPECT_TRUE(std::regex_match(value(facts, L"Duration:"), std::wregex(L"\\d\\d:\\d\\d")))
      << value(facts, L"Duration:");
  EXPECT_TRUE(std::regex_match(value(facts, L"Audio Frequency:"), std::wregex(L"\\d+\\.\\dKHz")))
      << value(facts, L"Audio Frequency:");
  EXPECT_TRUE(std::regex_match(value(facts, L"Video Size:"), std::wregex(L"\\d+ x \\d+")))
      << value(facts, L"Video Size:");
  // Closing forgets the handle (WM_APP + 2).
  SendMessageW(dialog, WM_CLOSE, 0, 0);
  kit::gui::pump_until_idle();
  EXPECT_FALSE(IsWindow(dialog));
  EXPECT_EQ(player()->m_hwndProperties, nullptr);
}

TEST_F(InfoDialogsTest, PropertiesStopAtSixteenFilters) {
  play_two_ts();
  IGraphBuilder* g = graph();
  ASSERT_TRUE(g);
  std::vector<Pinless*> extra;
  for (int k = 0; k < 20; k++) {
    auto* f = new Pinless;
    f->AddRef();
    ASSERT_EQ(g->AddFilter(f, (L"Pinless " + std::to_wstring(k)).c_str()), S_OK);
    extra.push_back(f);
  }
  command(IDM_PROPERTIES);
  kit::gui::pump_until_idle();
  std::vector<std::wstring> r = rows(player()->m_hwndProperties, IDC_PROPERTIES_LIST);
  int filters = 0;
  for (const auto& row : r) filters += std::regex_match(row, std::wregex(L"\\d+ .+, pins \\d+"));
  EXPECT_EQ(filters, kMaxGraphFilters);
  // The pinless filters are orphans: every chain row names them.
  bool marked = false;
  for (const auto& row : r) marked = marked || row.find(L"   orphan ") != std::wstring::npos;
  EXPECT_TRUE(marked);
  SendMessageW(window, WM_COMMAND, IDM_CLOSE, 0);
  for (auto* f : extra) {
    g->RemoveFilter(f);
    f->Release();
  }
  g->Release();
}

// A file name longer than a filter's name may be (128 characters) is shown
// whole, in the source's row and as the file name, for a device path and a
// path of the host.
TEST_F(InfoDialogsTest, PropertiesShowALongFileNameWhole) {
  const std::wstring leaf = std::wstring(150, L'x') + L"-the-end.ts";
  const std::wstring path = L"\\My Documents\\" + leaf;
  device.put(path, kit_test::read_text(std::string(KIT_DATA) + "/tsdemux/two.ts"));
  ASSERT_TRUE(start(path));
  ASSERT_TRUE(pump_until([&] { return player()->m_playState == PS_PLAYING; }));
  command(IDM_PROPERTIES);
  kit::gui::pump_until_idle();
  HWND dialog = player()->m_hwndProperties;
  ASSERT_TRUE(dialog);
  std::vector<std::wstring> r = rows(dialog, IDC_PROPERTIES_LIST);
  ASSERT_GT(r.size(), 1u);
  EXPECT_NE(r[1].find(leaf + L", pins "), std::wstring::npos) << std::string(r[1].begin(), r[1].end());
  const int at = index(r, L"Filename:");
  ASSERT_GE(at, 0);
  EXPECT_EQ(r[static_cast<size_t>(at) + 1], leaf);
  const std::string host = device.host(path);
  player()->RefreshProperties(std::wstring(host.begin(), host.end()).c_str());
  EXPECT_EQ(value(rows(dialog, IDC_PROPERTIES_LIST), L"Filename:"), leaf);
}

TEST_F(InfoDialogsTest, PropertiesOfAFileByPath) {
  ASSERT_TRUE(start());
  command(IDM_PROPERTIES);
  kit::gui::pump_until_idle();
  HWND dialog = player()->m_hwndProperties;
  ASSERT_TRUE(dialog);
  // The path lives only for the call: the window works on its own copy.
  device.put(L"\\My Documents\\two.ts", kit_test::read_text(std::string(KIT_DATA) + "/tsdemux/two.ts"));
  std::wstring* path = new std::wstring(L"\\My Documents\\two.ts");
  player()->RefreshProperties(path->c_str());
  delete path;
  std::vector<std::wstring> r = rows(dialog, IDC_PROPERTIES_LIST);
  EXPECT_EQ(r.size() % 2, 0u);
  EXPECT_EQ(value(r, L"Filename:"), L"two.ts");
  EXPECT_NE(value(r, L"Duration:"), L"<none>");
  EXPECT_TRUE(value(r, L"Stereo:") == L"Yes" || value(r, L"Stereo:") == L"No") << value(r, L"Stereo:");
  EXPECT_EQ(value(r, L"Audio channels:"), L"<none>");  // the graph view's row
  // A file that cannot be rendered: the file name alone.
  player()->RefreshProperties(L"\\My Documents\\missing.mp3");
  EXPECT_EQ(rows(dialog, IDC_PROPERTIES_LIST), (std::vector<std::wstring>{L"Filename:", L"missing.mp3"}));
}

// The codec row of a file's properties is the file's own decoder, whether
// nothing is open or a clip of another codec plays.
TEST_F(InfoDialogsTest, PropertiesOfAFileNameItsOwnAudioCodec) {
  ASSERT_GT(kit::com::register_libraries(KIT_FILTERS_DIR), 0);
  const struct {
    const char* clip;
    const wchar_t* device;
    const wchar_t* codec;  // found in the codec row
  } files[] = {
      {"realworld/lame-cbr.mp3", L"\\My Documents\\a.mp3", L"MPEG Audio (Brisolt MP3 Decoder"},
      {"realworld/flac.flac", L"\\My Documents\\b.flac", L"(Brisolt Lossless Audio Decoder"},
      {"realworld/ffmpeg-8k.aac", L"\\My Documents\\c.aac", L"AAC Audio (Brisolt AAC Decoder"},
  };
  for (const auto& f : files) device.put(f.device, kit_test::read_text(std::string(KIT_DATA) + "/" + f.clip));
  ASSERT_TRUE(start());
  command(IDM_PROPERTIES);
  kit::gui::pump_until_idle();
  HWND dialog = player()->m_hwndProperties;
  ASSERT_TRUE(dialog);
  auto codec_of = [&](const wchar_t* path) {
    player()->RefreshProperties(path);
    return value(rows(dialog, IDC_PROPERTIES_LIST), L"Audio Codec:");
  };
  for (bool playing : {false, true}) {
    SCOPED_TRACE(playing ? "an AAC clip playing" : "nothing open");
    if (playing) {
      player()->OpenFile(files[2].device);
      ASSERT_TRUE(pump_until([&] { return player()->m_playState == PS_PLAYING; }));
    }
    // A decoder runs one instance at a time: while the AAC clip plays, no
    // graph is built for another AAC file, and the window says why.
    for (const auto& f : files) {
      const std::wstring codec = codec_of(f.device);
      const std::wstring why = value(rows(dialog, IDC_PROPERTIES_LIST), L"Not read:");
      if (playing && &f == &files[2]) {
        EXPECT_NE(why.find(L"its decoder is busy with the playing clip"), std::wstring::npos)
            << std::string(why.begin(), why.end());
        continue;
      }
      EXPECT_EQ(why, L"<none>");
      EXPECT_NE(codec.find(f.codec), std::wstring::npos) << f.clip << ": " << std::string(codec.begin(), codec.end());
    }
  }
}

// Looking at a file never touches what plays: each stereo kind (MP3, FLAC,
// AAC: each through the post-processing filter) plays while Properties
// builds a graph for each other kind, and plays on to its end with no box.
TEST_F(InfoDialogsTest, PropertiesOfAnotherFileLeaveThePlayingClip) {
  ASSERT_GT(kit::com::register_libraries(KIT_FILTERS_DIR), 0);
  const struct {
    const char* clip;
    const wchar_t* device;
    int rate;
  } files[] = {
      {"realworld/lame-cbr.mp3", L"\\My Documents\\a.mp3", 44100},
      {"realworld/flac.flac", L"\\My Documents\\b.flac", 44100},
      {"realworld/ffmpeg-8k.aac", L"\\My Documents\\c.aac", 16000},  // 8 kHz AAC with SBR
  };
  for (const auto& f : files) device.put(f.device, kit_test::read_text(std::string(KIT_DATA) + "/" + f.clip));
  ASSERT_TRUE(start());
  command(IDM_PROPERTIES);
  kit::gui::pump_until_idle();
  HWND dialog = player()->m_hwndProperties;
  ASSERT_TRUE(dialog);
  for (const auto& playing : files) {
    SCOPED_TRACE(playing.clip);
    const size_t boxes = kit::gui::message_boxes().size();
    player()->OpenFile(playing.device);
    ASSERT_TRUE(pump_until([&] { return player()->m_playState == PS_PLAYING && position() > 0.2; }));
    if (!player()->m_hwndProperties) command(IDM_PROPERTIES);
    kit::gui::pump_until_idle();
    dialog = player()->m_hwndProperties;  // opened again for the new clip
    ASSERT_TRUE(dialog);
    for (const auto& other : files) {
      if (&other == &playing) continue;
      player()->RefreshProperties(other.device);
      EXPECT_NE(value(rows(dialog, IDC_PROPERTIES_LIST), L"Audio Codec:"), L"<none>") << other.clip;
    }
    // The playing filter's own format, whatever the last file looked at
    // had (each clip's last look is at a file of another rate).
    IAudioCore* core = nullptr;
    ASSERT_TRUE(SUCCEEDED(FindInterface(IID_IAudioCore, reinterpret_cast<void**>(&core))) && core);
    AudioCoreStatistics stats{};
    core->GetStatistics(&stats);
    core->Release();
    EXPECT_EQ(stats.sampleRate, playing.rate);
    EXPECT_EQ(stats.channels, 2);
    // To its end: stopped there, not aborted at once with a box.
    ASSERT_TRUE(pump_until([&] { return player()->m_playState != PS_PLAYING; }, 20000));
    const auto shown = kit::gui::message_boxes();
    ASSERT_EQ(shown.size(), boxes) << std::string(shown.back().text.begin(), shown.back().text.end());
    EXPECT_EQ(player()->m_playState, PS_STOPPED);
  }
}

// ffmpeg's program stream (MPEG-1 video, MP2 at 384 kbit/s): its packets
// cut the sound's frames anywhere, and the sound plays without a break.
TEST_F(InfoDialogsTest, StatisticsCountNoGlitchInAProgramStreamsSound) {
  ASSERT_GT(kit::com::register_libraries(KIT_FILTERS_DIR), 0);
  device.put(L"\\My Documents\\clip.mpg", kit_test::read_text(std::string(KIT_DATA) + "/realworld/ffmpeg.mpg"));
  ASSERT_TRUE(start(L"\\My Documents\\clip.mpg"));
  EXPECT_EQ(player()->OnCommand(IDM_STATISTICS, 0), 1);
  kit::gui::pump_until_idle();
  HWND dialog = player()->m_hwndStatistics;
  ASSERT_TRUE(dialog);
  ASSERT_TRUE(pump_until([&] { return player()->m_playState == PS_PLAYING && position() > 1.5; }, 20000));
  player()->RefreshStatistics();
  EXPECT_EQ(value(rows(dialog, IDC_STATISTICS_LIST), L"Audio Glitches"), L"0");
}

TEST_F(InfoDialogsTest, StatisticsOfALocalFile) {
  play_two_ts();
  EXPECT_EQ(player()->OnCommand(IDM_STATISTICS, 0), 1);
  kit::gui::pump_until_idle();
  HWND dialog = player()->m_hwndStatistics;
  ASSERT_TRUE(dialog);
  player()->RefreshStatistics();
  std::vector<std::wstring> r = rows(dialog, IDC_STATISTICS_LIST);
  EXPECT_EQ(r[0], L"Filename:");
  EXPECT_EQ(value(r, L"Filename:"), L"two.ts");
  EXPECT_EQ(value(r, L"Source Protocol:"), L"Local File");
  EXPECT_TRUE(std::regex_match(value(r, L"Audio Glitches"), std::wregex(L"\\d+")));
  EXPECT_TRUE(std::regex_match(value(r, L"Memory Usage"), std::wregex(L"\\d+% Used \\(\\d+ KB Available\\)")))
      << value(r, L"Memory Usage");
  EXPECT_EQ(r[r.size() - 2], L"Memory Usage");
  EXPECT_LT(index(r, L"Audio Glitches"), index(r, L"Source Protocol:"));
  // The statistics timer refreshes it every 2 seconds until it closes.
  EXPECT_NE(player()->m_statisticsTimer, 0u);
  SendMessageW(dialog, WM_COMMAND, IDOK, 0);
  kit::gui::pump_until_idle();
  EXPECT_EQ(player()->m_hwndStatistics, nullptr);
}

// Opened while stopped, it shows the file at once, not after a refresh.
TEST_F(InfoDialogsTest, StatisticsOpenedWhileStoppedNameTheFile) {
  play_two_ts();
  command(IDM_STOP);
  ASSERT_TRUE(pump_until([&] { return player()->m_playState == PS_STOPPED; }));
  command(IDM_STATISTICS);
  kit::gui::pump_until_idle();
  HWND dialog = player()->m_hwndStatistics;
  ASSERT_TRUE(dialog);
  EXPECT_EQ(value(rows(dialog, IDC_STATISTICS_LIST), L"Filename:"), L"two.ts");
}

TEST_F(InfoDialogsTest, StatisticsPairsKeepTheirOrder) {
  ASSERT_TRUE(start());
  command(IDM_STATISTICS);
  kit::gui::pump_until_idle();
  HWND dialog = player()->m_hwndStatistics;
  ASSERT_TRUE(dialog);
  auto send = [&](double rate, long glitches, long lost, const wchar_t* name, const wchar_t* correction) {
    StatisticsRecord record;
    record.frameRate = rate;
    record.audioGlitches = static_cast<DWORD>(glitches);
    record.lostPackets = lost;
    // The texts die right after the message: the window keeps copies.
    record.name = PlayerStrDup(name);
    record.errorCorrection = correction ? PlayerStrDup(correction) : nullptr;
    SendMessageW(dialog, WM_PLAYER_STATISTICS, reinterpret_cast<WPARAM>(&record), 0);
    delete[] record.name;
    delete[] record.errorCorrection;
    record.name = record.errorCorrection = nullptr;
  };
  send(0, 3, 0, L"\\Storage Card\\clip.mpg", nullptr);
  std::vector<std::wstring> r = rows(dialog, IDC_STATISTICS_LIST);
  EXPECT_EQ(r, (std::vector<std::wstring>{L"Filename:", L"clip.mpg", L"Audio Glitches", L"3", L"Source Protocol:",
                                          L"Local File", L"Memory Usage", r.back()}));
  // A frame rate known later goes above "Audio Glitches"; each value stays
  // with its label; the packet counts come as three pairs.
  send(25, 4, 2, L"\\Storage Card\\clip.mpg", L"Spanning");
  UpdateWindow(dialog);  // draws from the window's own copies
  r = rows(dialog, IDC_STATISTICS_LIST);
  std::vector<std::wstring> labels;
  for (size_t i = 0; i < r.size(); i += 2) labels.push_back(r[i]);
  EXPECT_EQ(labels, (std::vector<std::wstring>{L"Filename:", L"Frame Rate:", L"Audio Glitches", L"Source Protocol:",
                                               L"Error Correction:", L"Received Packets:", L"Recovered Packets:",
                                               L"Lost Packets:", L"Memory Usage"}));
  EXPECT_EQ(value(r, L"Frame Rate:"), L"25.00");
  EXPECT_EQ(value(r, L"Audio Glitches"), L"4");
  EXPECT_EQ(value(r, L"Lost Packets:"), L"2");
  EXPECT_EQ(value(r, L"Received Packets:"), L"0");
  EXPECT_EQ(value(r, L"Error Correction:"), L"Spanning");
  // A value back at zero is shown as zero.
  send(25, 0, 2, L"\\Storage Card\\clip.mpg", L"Spanning");
  EXPECT_EQ(value(rows(dialog, IDC_STATISTICS_LIST), L"Audio Glitches"), L"0");
  // Shown again: the list is rebuilt from the values last taken.
  SendMessageW(dialog, WM_PLAYER_SHOWSTATISTICS, SW_SHOW, 0);
  r = rows(dialog, IDC_STATISTICS_LIST);
  EXPECT_EQ(index(r, L"Frame Rate:"), 2);
  EXPECT_EQ(value(r, L"Filename:"), L"clip.mpg");
}

}  // namespace
