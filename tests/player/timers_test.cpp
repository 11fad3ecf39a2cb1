// The statistics record and its timer, the random seek of the tracker
// timer, pausing out of full screen, and the events the control raises
// only on other sources (buffering, ready states).
#include "playerhost.h"

#include <filesystem>

namespace kestova_test {
namespace {

// A window procedure gets no pointer to the test, so what it receives is kept at namespace scope.
// SetUp empties both lists, which keeps one test's records out of the next one's counts.
std::vector<StatisticsRecord> received;
std::vector<std::wstring> receivedNames;

// Stands in for the Statistics dialog: reads the record while it is sent.
LRESULT CALLBACK statistics_proc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_PLAYER_STATISTICS) {
    auto* r = reinterpret_cast<const StatisticsRecord*>(wp);
    received.push_back(*r);
    // The copy above takes only the name's pointer, so the text is copied now, during the send. A
    // null name becomes an empty string, as a std::wstring cannot be made from null.
    receivedNames.push_back(r->name ? r->name : L"");
    return 0;
  }
  return DefWindowProcW(h, m, wp, lp);
}

class PlayerTimers : public PlayerTest {
 protected:
  // A failed ASSERT in here leaves only this helper, not the test that called it.
  void start_playing(const std::wstring& name) {
    ASSERT_NE(start(name), nullptr);
    ASSERT_TRUE(pump_until([&] { return player()->m_playState == PS_PLAYING; })) << player()->m_playState;
  }
  void SetUp() override {
    PlayerTest::SetUp();
    received.clear();
    receivedNames.clear();
  }
};

TEST_F(PlayerTimers, StatisticsAreSentWhileTheDialogIsOpen) {
  start_playing(data("tsdemux/two.ts"));
  EXPECT_EQ(player()->m_statisticsTimer, 0u) << "no statistics timer without the dialog, even while playing";
  WNDCLASSW wc{};
  wc.lpfnWndProc = statistics_proc;
  wc.lpszClassName = L"StatisticsStandIn";
  RegisterClassW(&wc);
  HWND dialog = CreateWindowExW(0, L"StatisticsStandIn", L"", 0, 0, 0, 10, 10, window, nullptr, nullptr, nullptr);
  player()->m_hwndStatistics = dialog;
  // The clip is already playing, and storing the handle starts nothing by itself. Reporting the
  // playing state again is what makes the player start the timer.
  player()->UpdatePlayState(PS_PLAYING);
  ASSERT_NE(player()->m_statisticsTimer, 0u);
  ASSERT_TRUE(pump_until([&] { return position() > 0.5; }));
  kit::gui::advance_time(2000);
  ASSERT_FALSE(received.empty());
  const StatisticsRecord& r = received.back();
  IBasicVideo* video = nullptr;
  ASSERT_EQ(FindInterface(IID_IBasicVideo, reinterpret_cast<void**>(&video)), S_OK);
  REFTIME perFrame = 0;
  video->get_AvgTimePerFrame(&perFrame);
  video->Release();
  // The wanted rate is the inverse of the time per frame: 0.04 seconds gives 25 frames a second. A
  // time of 0 gives a rate of 0 instead of a division by zero.
  EXPECT_EQ(r.desiredFrameRate, perFrame > 0 ? 1 / perFrame : 0.0);
  EXPECT_GT(r.frameRate, 0.0);
  EXPECT_EQ(r.framesDropped, 0u);
  EXPECT_EQ(receivedNames.back(), data("tsdemux/two.ts"));
  // The dialog tells it closed: the timer stops.
  SendMessageW(window, WM_PLAYER_STATISTICSCLOSED, 0, 0);
  EXPECT_EQ(player()->m_statisticsTimer, 0u);
  EXPECT_EQ(player()->m_hwndStatistics, nullptr);
  const size_t count = received.size();
  kit::gui::advance_time(4000);
  EXPECT_EQ(received.size(), count);
  DestroyWindow(dialog);
}

TEST_F(PlayerTimers, RandomSeekEveryFourthTickWithDelayTwo) {
  start_playing(data("tsdemux/two.ts"));
  player()->m_randomSeekDelay = 2;
  for (int tick = 1; tick <= 8; ++tick) {
    kit::gui::advance_time(750);
    // Once the clip is no longer playing the count below is not owed, so the loop ends without
    // failing.
    if (player()->m_playState != PS_PLAYING) break;
    // Each 750 ms step is one tracker tick. Whole-number division expects 0 debug lines for ticks
    // 1 to 3, 1 for ticks 4 to 7 and 2 at tick 8.
    EXPECT_EQ(debug.count("KESTOVA: TrackerTimer dCurrent"), tick / 4) << "tick " << tick;
  }
}

TEST_F(PlayerTimers, MidiNamesHaveNoSeekableTracker) {
  // The copy's content is still a transport stream, so only its name can make the player treat it
  // as MIDI. The upper-case extension also shows that case does not matter.
  const std::string copy = env.path("clip.MID");
  std::filesystem::copy_file(std::string(KIT_DATA) + "/tsdemux/two.ts", copy);
  start_playing(wide(copy));
  EXPECT_FALSE(player()->m_bSeekable);
  EXPECT_EQ(player()->m_duration, 0.0);
  EXPECT_EQ(player()->m_bShowPlay, 1) << "Play is drawn when the duration is unknown";
  EXPECT_EQ(player()->m_buttons[SKIN_TRACKER].state, BUTTON_DISABLED);
  EXPECT_EQ(player()->m_buttons[SKIN_PAUSE].state, BUTTON_DISABLED);
}

TEST_F(PlayerTimers, PauseLeavesFullScreenWithWindowedOnPause) {
  const BYTE one = 1;
  set_startup_value(L"WindowedOnPause", REG_BINARY, &one, 1);
  start_playing(data("tsdemux/two.ts"));
  command(IDM_FULLSCREEN);
  // Starts at a value that is no display size, so a call that stores nothing cannot pass the
  // check.
  LONG size = -1;
  player()->m_pMP->get_DisplaySize(&size);
  ASSERT_EQ(size, MP_SIZE_FULLSCREEN);
  command(IDM_PAUSE);
  ASSERT_TRUE(pump_until([&] { return player()->m_playState == PS_PAUSED; }));
  player()->m_pMP->get_DisplaySize(&size);
  EXPECT_EQ(size, MP_SIZE_NORMAL);
}

TEST_F(PlayerTimers, BufferingAndReadyStates) {
  ASSERT_NE(start(), nullptr);
  IDispatch* sink = static_cast<CPlayerEventSink*>(player());
  VARIANT arg, result;
  VariantInit(&arg);
  VariantInit(&result);
  // One positional argument and no named ones. The structure points at arg, so changing arg below
  // changes what the next Invoke passes.
  DISPPARAMS params{&arg, nullptr, 1, 0};
  arg.vt = VT_I4;
  arg.lVal = MP_READY_LOADING;
  EXPECT_EQ(sink->Invoke(-609, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr), S_OK);
  EXPECT_EQ(player()->m_playState, PS_WAITING);
  EXPECT_EQ(player()->m_rateIndex, 7);
  // With no clip open, complete leads back to closed, the state the buffering event below has to
  // start from.
  arg.lVal = MP_READY_COMPLETE;
  sink->Invoke(-609, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr);
  EXPECT_EQ(player()->m_playState, PS_CLOSED);
  arg.vt = VT_BOOL;
  arg.boolVal = VARIANT_TRUE;
  sink->Invoke(3003, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr);
  EXPECT_EQ(player()->m_playState, PS_WAITING) << "buffering while closed waits";
}

TEST_F(PlayerTimers, HomePageOpensThroughTheShell) {
  const WCHAR page[] = L"http://example.invalid/";
  set_startup_value(L"HomePage", REG_SZ, page, sizeof page);
  ASSERT_NE(start(), nullptr);
  ASSERT_NE(g_pszHomePage, nullptr);
  EXPECT_EQ(player()->OnCommand(IDM_WEB, 0), 1);
  auto runs = kit::gui::shell_executes();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].verb, L"open");
  EXPECT_EQ(runs[0].file, page);
}

}  // namespace
}  // namespace kestova_test
