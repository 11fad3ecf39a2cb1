// The player's settings dialogs on two.ts (program 0: MPEG-2 video with AAC;
// program 1: with AC-3): Program/Track with the audio branch rebuilt, the
// Audio/Video sheet over a test filter answering IAudioCore and the video
// decoder's IVDecoder, Dolby Digital over the AC-3 stand-in, the seek
// dialogs, Options and Open URL.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "playerhost.h"
#include "dshow/base/filter.h"
#include "host/builtin/ac3silence.h"
#include "platform/hw/hw.h"
#include "player/dialog_ids.h"

namespace {

using kestova_test::data;

// A pinless filter that answers IAudioCore and records the calls.
class AudioCoreProbe : public CBaseFilter, public IAudioCore {
 public:
  // Holds the arguments of one SetEq call. The defaulted comparison lets a test compare the whole
  // vector, so a missing, surplus or reordered call fails as well as a wrong value.
  struct eq_t {
    int count, band, gain;
    bool operator==(const eq_t&) const = default;
  };
  std::vector<eq_t> eq;
  std::vector<std::pair<int, int>> frequencies, widths;
  // GetAudioEncode reports this value, and nothing in the class changes it, so a caller that
  // switches encoding on still reads 0 back.
  int encode = 0;
  std::vector<std::wstring> names;

  // Just the address of m_lock is passed on here, because members are constructed after the base
  // classes. The base's reference count starts at 0, so a test that wants to keep the probe takes
  // its own reference first.
  AudioCoreProbe() : CBaseFilter(L"AudioCore probe", nullptr, &m_lock, GUID_NULL) {}
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    // The cast picks the IAudioCore part of the object, which has a different address from the
    // filter part. GetInterface also adds the reference the caller has to release.
    if (riid == IID_IAudioCore) return GetInterface(static_cast<IAudioCore*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
  }
  int GetPinCount() override { return 0; }
  CBasePin* GetPin(int) override { return nullptr; }

  HRESULT SetEq(int count, int band, int gain) override {
    eq.push_back({count, band, gain});
    return S_OK;
  }
  HRESULT GetEq(int*, int, int*) override { return E_NOTIMPL; }
  HRESULT SetEqBandFrequency(int band, int index) override {
    frequencies.emplace_back(band, index);
    return S_OK;
  }
  // Band 3, for example, answers 5, and the audio page test expects entry 5 selected in the list
  // at IDC_EQ_CENTRE0 + 3.
  HRESULT GetEqBandFrequency(int band, int* index) override {
    *index = band + 2;  // distinct per band, to see it selected
    return S_OK;
  }
  HRESULT SetEqBandWidth(int band, int width) override {
    widths.emplace_back(band, width);
    return S_OK;
  }
  HRESULT GetEqBandWidth(int, int*) override { return E_NOTIMPL; }
  HRESULT GetSpectrum(int, int*) override { return E_NOTIMPL; }
  HRESULT SetPostProcEnable(int) override { return E_NOTIMPL; }
  HRESULT GetPostProcEnable(int*) override { return E_NOTIMPL; }
  HRESULT SetReservedSetting1(int, int) override { return E_NOTIMPL; }
  HRESULT GetReservedSetting1(int*, int*) override { return E_NOTIMPL; }
  HRESULT SetReservedSetting2(int) override { return E_NOTIMPL; }
  HRESULT GetReservedSetting2(int*) override { return E_NOTIMPL; }
  HRESULT SetReservedSetting3(int, int) override { return E_NOTIMPL; }
  HRESULT GetReservedSetting3(int*, int*) override { return E_NOTIMPL; }
  HRESULT SetReservedSetting4(int) override { return E_NOTIMPL; }
  HRESULT GetReservedSetting4(int*) override { return E_NOTIMPL; }
  HRESULT SetReservedSetting5(int) override { return E_NOTIMPL; }
  HRESULT GetReservedSetting5(int*) override { return E_NOTIMPL; }
  HRESULT SetAudioEncode(int) override { return S_OK; }  // no encoder: the switch stays 0
  HRESULT GetAudioEncode(int* enable) override {
    *enable = encode;
    return S_OK;
  }
  HRESULT SetAudioEncodeName(const WCHAR* name) override {
    names.emplace_back(name);
    return S_OK;
  }
  HRESULT GetAudioEncodeName(WCHAR*) override { return E_NOTIMPL; }
  HRESULT ReservedNoOp() override { return S_OK; }
  HRESULT ResetStatistics() override { return E_NOTIMPL; }
  HRESULT GetStatistics(AudioCoreStatistics*) override { return E_NOTIMPL; }

 private:
  CCritSec m_lock;
};

// The helpers send the dialogs the messages that a user's actions would cause, then the tests read
// the outcome from the player, the control, the graph or the registry.
class DialogsTest : public kestova_test::PlayerTest {
 protected:
  // The player ends as WM_CLOSE sent to it ends it, before the fixture's
  // message loop runs to the quit.
  void TearDown() override {
    // SendMessageW returns after the window has handled WM_CLOSE, so the player's own closing work
    // comes before the base fixture's teardown. The check covers a test that ended without a
    // window.
    if (window) SendMessageW(window, WM_CLOSE, 0, 0);
    PlayerTest::TearDown();
  }
  bool wait_state(int state) {
    return pump_until([&] { return player()->m_playState == state; });
  }
  // Whether a filter of the class is in the control's graph.
  bool graph_has(REFCLSID clsid) {
    IGraphBuilder* g = graph();
    bool found = false;
    IEnumFilters* e = nullptr;
    // No graph, or a failed enumeration, also gives false, so a false result alone does not prove
    // that a graph was searched.
    if (g && SUCCEEDED(g->EnumFilters(&e))) {
      IBaseFilter* f = nullptr;
      // Next hands out a reference with each filter, released inside the loop, and returns
      // something other than S_OK at the end of the list.
      while (e->Next(1, &f, nullptr) == S_OK) {
        CLSID c{};
        f->GetClassID(&c);
        found = found || c == clsid;
        f->Release();
      }
      e->Release();
    }
    // graph() gives the caller a reference of its own. Callers in the tests release theirs in the
    // same way.
    if (g) g->Release();
    return found;
  }
  HWND dialog(const wchar_t* caption) { return kit::gui::find_window(nullptr, caption); }
  void select(HWND dlg, int id, int index) {
    HWND combo = GetDlgItem(dlg, id);
    SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    // CB_SETCURSEL does not notify the parent window, so the selection change has to be sent by
    // hand, or the dialog would never act on the new entry.
    SendMessageW(dlg, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), reinterpret_cast<LPARAM>(combo));
  }
  // Sends the click notification without a mouse click, so a check box does not toggle by itself.
  // A test sets its state with CheckDlgButton first and then calls this.
  void press(HWND dlg, int id) {
    SendMessageW(dlg, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dlg, id)));
    kit::gui::pump_until_idle();
  }
  std::wstring combo_text(HWND dlg, int id, int index) {
    // CB_GETLBTEXT takes no buffer size, so the buffer must be larger than the longest entry. An
    // index out of range leaves the zeroed text, and the result is an empty string.
    wchar_t text[512] = {};
    SendDlgItemMessageW(dlg, id, CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text));
    return text;
  }
  // The command's own result (the window procedure answers 0 when handled).
  LRESULT run(UINT id) {
    // Calls the handler directly because its result is what tells the cases apart: the tests read
    // 1 as carried out and 0 as refused, cancelled or already open.
    LRESULT r = player()->OnCommand(id, 0);
    kit::gui::pump_until_idle();
    return r;
  }
  void play_two_ts() {
    ASSERT_TRUE(start(data("tsdemux/two.ts")));
    ASSERT_TRUE(wait_state(PS_PLAYING));
  }
};

TEST_F(DialogsTest, ProgramChangeRebuildsTheAudioBranchAndResumes) {
  play_two_ts();
  ASSERT_EQ(run(IDM_PROGRAM_TRACK), 1);
  HWND d = dialog(L"Program Selection Menu");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(SendDlgItemMessageW(d, IDC_PROGRAM_LIST, CB_GETCOUNT, 0, 0), 2);
  EXPECT_EQ(SendDlgItemMessageW(d, IDC_PROGRAM_LIST, CB_GETCURSEL, 0, 0), 0);
  // rfind with position 0 looks at the start of the string alone, so 0 means that the text begins
  // with the prefix. The entry itself is printed on failure.
  EXPECT_EQ(combo_text(d, IDC_PROGRAM_LIST, 0).rfind(L"P0-", 0), 0u) << combo_text(d, IDC_PROGRAM_LIST, 0);
  EXPECT_NE(combo_text(d, IDC_PROGRAM_LIST, 1).find(L"audio type 2000"), std::wstring::npos)
      << combo_text(d, IDC_PROGRAM_LIST, 1);
  EXPECT_EQ(combo_text(d, IDC_AUDIO_STREAM_LIST, 0).rfind(L"A0", 0), 0u);
  EXPECT_FALSE(graph_has(kit::dshow::CLSID_Ac3Silence));
  // A second command while the dialog is open does nothing.
  EXPECT_EQ(run(IDM_PROGRAM_TRACK), 0);

  // Playing at twice the speed; the switch resumes at rate 1.0 where it was.
  ASSERT_TRUE(pump_until([&] { return position() >= 1.0; })) << position() << " " << player()->m_playState;
  // A rate other than 1.0 is set beforehand so that the checks below can tell a reset rate from
  // one that was never touched.
  player()->m_pMP->put_Rate(2.0);
  // At least 1.0 by now, so a switch that restarted the clip from the beginning would fall below
  // the lower limit checked later.
  double before = position();
  select(d, IDC_PROGRAM_LIST, 1);
  EXPECT_EQ(player()->m_currentProgram, 1);
  EXPECT_TRUE(graph_has(kit::dshow::CLSID_Ac3Silence));
  EXPECT_EQ(control_state(), MP_PLAY_PLAYING);
  // Taken after the switch, so the rate and position are read from the graph as it stands now and
  // can be compared with what the control says.
  IGraphBuilder* g = graph();
  IMediaSeeking* seeking = nullptr;
  ASSERT_EQ(g->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking)), S_OK);
  double rate = 0;
  seeking->GetRate(&rate);
  EXPECT_EQ(rate, 1.0);
  double shown = 0;  // the control says what the graph does
  player()->m_pMP->get_Rate(&shown);
  EXPECT_EQ(shown, 1.0);
  // The player keeps its own index for the speed. It has to follow the reset too, and 7 is the
  // entry that goes with rate 1.0 here.
  EXPECT_EQ(player()->m_rateIndex, 7);
  LONGLONG now = 0;
  seeking->GetCurrentPosition(&now);
  // Positions come in units of 100 ns, so dividing by 1e7 gives seconds. With before at 1.20, the
  // accepted range is 1.15 up to 2.20, which leaves room for playback that goes on during the
  // switch.
  EXPECT_GE(now / 1e7, before - 0.05);
  EXPECT_LT(now / 1e7, before + 1.0);
  seeking->Release();
  g->Release();

  // Choosing the current program changes nothing.
  IAC3DecoderSettings* ac3 = nullptr;
  ASSERT_EQ(FindInterface(IID_IAC3DecoderSettings, reinterpret_cast<void**>(&ac3)), S_OK);
  // The call answers 1 although nothing changes, so the result cannot show whether a rebuild took
  // place. The decoder pointers are compared for that.
  EXPECT_EQ(player()->ChangeProgram(1, d), 1);
  IAC3DecoderSettings* again = nullptr;
  // The first reference is still held here. The old decoder therefore stays alive, and a new one
  // could not turn up at the same address and pass for it.
  ASSERT_EQ(FindInterface(IID_IAC3DecoderSettings, reinterpret_cast<void**>(&again)), S_OK);
  EXPECT_EQ(again, ac3);  // the same decoder: nothing was rebuilt
  again->Release();
  ac3->Release();

  // Closing the dialog forgets it; the command opens it again.
  SendMessageW(d, WM_CLOSE, 0, 0);
  EXPECT_FALSE(IsWindow(d));
  EXPECT_EQ(run(IDM_PROGRAM_TRACK), 1);
}

// The selection dialog has no button: it opens below the menu bar, Escape
// through the program's message loop closes it, and so does its caption's
// close box.
TEST_F(DialogsTest, ProgramTrackClosesByEscapeAndItsCloseBox) {
  play_two_ts();
  ASSERT_EQ(run(IDM_PROGRAM_TRACK), 1);
  HWND d = dialog(L"Program Selection Menu");
  ASSERT_NE(d, nullptr);
  RECT dr, client;
  GetWindowRect(d, &dr);
  GetClientRect(window, &client);
  POINT origin{0, 0};
  ClientToScreen(window, &origin);
  // The client area starts at origin.y and holds the menu bar at its top, so the dialog has to
  // begin at least 20 pixels below that.
  EXPECT_GE(dr.top, origin.y + 20) << "covers the menu bar";
  HWND combo = GetDlgItem(d, IDC_PROGRAM_LIST);
  SetFocus(combo);
  // The key message is addressed to the combo box, since a key goes to the control with the focus
  // and not to the dialog around it.
  MSG escape{combo, WM_KEYDOWN, VK_ESCAPE, 1, 0, {0, 0}};
  // A true result means that the message was consumed, so a message loop must not dispatch it
  // again.
  EXPECT_TRUE(player()->IsPlayerDialogMessage(&escape));
  kit::gui::pump_until_idle();
  EXPECT_FALSE(IsWindow(d));
  EXPECT_EQ(dialog(L"Program Selection Menu"), nullptr);

  ASSERT_EQ(run(IDM_PROGRAM_TRACK), 1);
  d = dialog(L"Program Selection Menu");
  ASSERT_NE(d, nullptr);
  // This is a new window, so its rectangle is read again instead of reusing the one from the
  // closed dialog.
  GetWindowRect(d, &dr);
  POINT box{dr.right - 9, dr.top + 9};  // the caption's close box
  // click takes client coordinates. A point in the caption lies above the client area, so its y
  // comes out negative.
  ScreenToClient(d, &box);
  kit::gui::click(d, box.x, box.y);
  kit::gui::pump_until_idle();
  EXPECT_FALSE(IsWindow(d));
  EXPECT_EQ(run(IDM_PROGRAM_TRACK), 1) << "the dialog was forgotten, so it opens again";
}

TEST_F(DialogsTest, AudioPageSendsGainsAndRaisesTheVolume) {
  play_two_ts();
  IGraphBuilder* g = graph();
  auto* probe = new AudioCoreProbe;
  // This reference keeps the probe alive after the graph has let go of it at the clip's close. It
  // is given back in the last line of the test.
  probe->NonDelegatingAddRef();
  ASSERT_EQ(g->AddFilter(probe, L"probe"), S_OK);
  g->Release();
  // Starts low on purpose: opening the sheet has to raise 20 percent to the 70 percent checked
  // below.
  player()->m_pMP->put_Volume(PercentToVolume(20));

  ASSERT_EQ(run(IDM_AUDIO_VIDEO), 1);
  EXPECT_EQ(run(IDM_AUDIO_VIDEO), 0);  // one sheet at a time
  HWND sheet = dialog(L"Audio/Video Settings");
  ASSERT_NE(sheet, nullptr);
  kit::gui::pump_until_idle();
  // The controls are children of the page and not of the sheet, so the messages below need the
  // page's window.
  HWND page = PropSheet_GetCurrentPageHwnd(sheet);
  ASSERT_NE(page, nullptr);
  LONG level = 0;
  player()->m_pMP->get_Volume(&level);
  EXPECT_EQ(VolumeToPercent(level), 70);
  EXPECT_EQ(SendDlgItemMessageW(page, IDC_EQ_MASTER, TBM_GETPOS, 0, 0), 70);
  EXPECT_EQ(probe->eq, (std::vector<AudioCoreProbe::eq_t>{{5, 0, 0}}));  // band 0 on opening
  EXPECT_EQ(SendDlgItemMessageW(page, IDC_EQ_CENTRE0 + 3, CB_GETCURSEL, 0, 0), 5);
  // Drops the call made on opening, so the next comparison sees just the calls caused by the
  // trackbar.
  probe->eq.clear();
  // The middle, 50, is gain 0, and the scale runs downwards: one step up at 49 gives 1, and the
  // bottom end at 100 gives -12.
  for (int position : {49, 50, 100}) {
    SendDlgItemMessageW(page, IDC_EQ_GAIN0 + 2, TBM_SETPOS, TRUE, position);
    // TBM_SETPOS moves the thumb without telling the parent, so the scroll message is sent
    // separately and names the trackbar that moved.
    SendMessageW(page, WM_VSCROLL, TB_ENDTRACK, reinterpret_cast<LPARAM>(GetDlgItem(page, IDC_EQ_GAIN0 + 2)));
  }
  EXPECT_EQ(probe->eq, (std::vector<AudioCoreProbe::eq_t>{{5, 2, 1}, {5, 2, 0}, {5, 2, -12}}));
  // A centre frequency and a width.
  select(page, IDC_EQ_CENTRE0 + 1, 7);
  EXPECT_EQ(probe->frequencies, (std::vector<std::pair<int, int>>{{1, 7}}));
  SendDlgItemMessageW(page, IDC_EQ_WIDTH0 + 4, TBM_SETPOS, TRUE, 30);
  // The master is moved before the one scroll message, which names the width trackbar. That single
  // message must both send the width and set the volume.
  SendDlgItemMessageW(page, IDC_EQ_MASTER, TBM_SETPOS, TRUE, 100);
  SendMessageW(page, WM_HSCROLL, TB_ENDTRACK, reinterpret_cast<LPARAM>(GetDlgItem(page, IDC_EQ_WIDTH0 + 4)));
  EXPECT_EQ(probe->widths, (std::vector<std::pair<int, int>>{{4, 30}}));
  player()->m_pMP->get_Volume(&level);
  // The control's volume is an attenuation, so 100 percent is 0.
  EXPECT_EQ(level, 0);

  // The sheet goes on OK; the clip's close releases the interface.
  PropSheet_PressButton(sheet, PSBTN_OK);
  kit::gui::pump_until_idle();
  EXPECT_FALSE(IsWindow(sheet));
  EXPECT_EQ(run(IDM_CLOSE), 1);
  EXPECT_EQ(player()->m_pAudioCore, nullptr);
  probe->NonDelegatingRelease();
}

TEST_F(DialogsTest, EncodeAudioOffersNamesOnlyForItsExtensions) {
  play_two_ts();
  IGraphBuilder* g = graph();
  auto* probe = new AudioCoreProbe;
  probe->NonDelegatingAddRef();
  ASSERT_EQ(g->AddFilter(probe, L"probe"), S_OK);
  g->Release();
  // two.ts is neither .wav, .wma nor .mp3: the list stays empty and disabled.
  ASSERT_EQ(run(IDM_ENCODE_AUDIO), 1);
  HWND d = dialog(L"Encode Audio Selection Menu");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(SendDlgItemMessageW(d, IDC_ENCODE_NAMES, CB_GETCOUNT, 0, 0), 0);
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(d, IDC_ENCODE_NAMES)));
  EXPECT_EQ(run(IDM_ENCODE_AUDIO), 0);  // already open
  SendMessageW(d, WM_COMMAND, IDCANCEL, 0);
  EXPECT_FALSE(IsWindow(d));
  // The clip is closed while the test still holds its reference, so the probe outlives the
  // player's and the graph's use of it.
  command(IDM_CLOSE);
  probe->NonDelegatingRelease();
}

TEST_F(DialogsTest, VideoOffStopsPicturesAndSurvivesTheClipsClose) {
  play_two_ts();
  command(IDM_REPEAT);  // keep it playing
  ASSERT_EQ(run(IDM_AUDIO_VIDEO), 1);
  HWND sheet = dialog(L"Audio/Video Settings");
  ASSERT_NE(sheet, nullptr);
  // Page indexes start at 0, so this turns to the second page. The page window is fetched after
  // the switch, and the check on IDC_VIDEO_OFF confirms that it is the right one.
  PropSheet_SetCurSel(sheet, nullptr, 1);
  kit::gui::pump_until_idle();
  HWND page = PropSheet_GetCurrentPageHwnd(sheet);
  ASSERT_NE(GetDlgItem(page, IDC_VIDEO_OFF), nullptr);
  // Decoded pictures are counted by the engine's completed bit-stream jobs
  // (with the video off the decoder sends only timing pictures).
  auto pictures = [] { return kit::hw::completions(kit::hw::BLOCK_BSA); };

  CheckDlgButton(page, IDC_VIDEO_OFF, BST_CHECKED);
  press(page, IDC_VIDEO_OFF);
  ASSERT_NE(player()->m_pVDecoder, nullptr);
  // Starts as TRUE so that a call which writes nothing fails the check below.
  BOOL on = TRUE;
  player()->m_pVDecoder->GetVideoOutput(&on);
  EXPECT_FALSE(on);
  // The decoder still holds input taken before; a seek to the start flushes it.
  ASSERT_EQ(player()->m_pMP->put_CurrentPosition(0), S_OK);
  // The condition never holds, so this is a plain wait of 300 ms with messages still handled. It
  // lets the pictures in progress finish before the counter is read.
  kit::gui::pump_until([] { return false; }, 300);
  uint32_t off = pictures();
  // A full second of running must leave the counter where it was, which shows that decoding has
  // stopped and not merely slowed down.
  kit::gui::pump_until([] { return false; }, 1000);
  EXPECT_EQ(pictures(), off);

  CheckDlgButton(page, IDC_VIDEO_OFF, BST_UNCHECKED);
  press(page, IDC_VIDEO_OFF);
  player()->m_pVDecoder->GetVideoOutput(&on);
  EXPECT_TRUE(on);
  uint32_t resumed = pictures();
  // At least three more pictures must complete within 5 seconds, so one late job is not taken for
  // resumed playback.
  EXPECT_TRUE(pump_until([&] { return pictures() > resumed + 2; }, 5000));

  // After the clip closed, Video Off finds no decoder instead of calling
  // the one that went with the clip.
  EXPECT_EQ(run(IDM_CLOSE), 1);
  EXPECT_EQ(player()->m_pVDecoder, nullptr);
  // The sheet is still open although the clip is gone, so its check box can be used with no
  // decoder behind it.
  CheckDlgButton(page, IDC_VIDEO_OFF, BST_CHECKED);
  press(page, IDC_VIDEO_OFF);
  EXPECT_EQ(player()->m_pVDecoder, nullptr);
}

TEST_F(DialogsTest, DolbyDigitalShowsAndSendsBackTheScaleFactor) {
  play_two_ts();
  // Without an AC-3 decoder the dialog does not open.
  EXPECT_EQ(run(IDM_DOLBY), 0);
  // Program 1 carries the AC-3 audio, so choosing it brings the decoder that the dialog needs into
  // the graph.
  ASSERT_EQ(run(IDM_PROGRAM_TRACK), 1);
  HWND programs = dialog(L"Program Selection Menu");
  select(programs, IDC_PROGRAM_LIST, 1);
  SendMessageW(programs, WM_CLOSE, 0, 0);
  ASSERT_EQ(control_state(), MP_PLAY_PLAYING);
  IAC3DecoderSettings* ac3 = nullptr;
  ASSERT_EQ(FindInterface(IID_IAC3DecoderSettings, reinterpret_cast<void**>(&ac3)), S_OK);
  ASSERT_EQ(ac3->SetScaleFactor(1 << 28), S_OK);
  ASSERT_EQ(ac3->SetStereoMode(2), S_OK);

  ASSERT_EQ(run(IDM_DOLBY), 1);
  EXPECT_EQ(run(IDM_DOLBY), 0);  // already open
  HWND d = dialog(L"Dolby Digital Settings");
  ASSERT_NE(d, nullptr);
  // One trackbar step stands for 1 << 22, so 1 << 28 shows as 64. The upper range at 128 is 1 <<
  // 29 by the same scale.
  EXPECT_EQ(SendDlgItemMessageW(d, IDC_DD_SCALE, TBM_GETPOS, 0, 0), 64);
  EXPECT_EQ(SendDlgItemMessageW(d, IDC_DD_RANGE_HI, TBM_GETPOS, 0, 0), 128);
  EXPECT_EQ(SendDlgItemMessageW(d, IDC_DD_STEREO, CB_GETCURSEL, 0, 0), 2);
  EXPECT_EQ(SendDlgItemMessageW(d, IDC_DD_INFO, CB_GETCOUNT, 0, 0), 3);
  // The decoder changes behind the dialog; Apply sends the dialog's values.
  ac3->SetScaleFactor(1 << 29);
  // Both values now differ from what the dialog shows, so the checks after Apply fail if it sends
  // nothing or reads the decoder again first.
  ac3->SetStereoMode(0);
  press(d, IDC_DD_APPLY);
  LONG value = 0;
  ac3->GetScaleFactor(&value);
  EXPECT_EQ(value, 1 << 28);
  ac3->GetStereoMode(&value);
  EXPECT_EQ(value, 2);
  // Moving a trackbar sends the gain-like values at once.
  SendDlgItemMessageW(d, IDC_DD_RANGE_LO, TBM_SETPOS, TRUE, 32);
  SendMessageW(d, WM_HSCROLL, TB_ENDTRACK, reinterpret_cast<LPARAM>(GetDlgItem(d, IDC_DD_RANGE_LO)));
  ac3->GetDynamicRangeLo(&value);
  // Step 32 is sent as 32 << 22, which is 1 << 27, without Apply having been pressed.
  EXPECT_EQ(value, 32 << 22);
  press(d, IDCANCEL);
  EXPECT_FALSE(IsWindow(d));
  ac3->Release();
}

TEST_F(DialogsTest, SeekMovesToAPercentAndSeekRandomSetsTicks) {
  play_two_ts();
  // Paused, the position stands still, so the checks below can use a tolerance of 0.01 seconds.
  command(IDM_PAUSE);
  ASSERT_TRUE(wait_state(PS_PAUSED));
  double duration = player()->m_duration;
  ASSERT_GT(duration, 3.0);
  ASSERT_EQ(run(IDM_SEEK), 1);
  HWND d = dialog(L"Playback Seek");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(run(IDM_SEEK), 0);
  double at = position();
  // Both ends are refused as well as values outside the range, an empty field, text and a negative
  // number. Apply leaves the dialog open, so the loop can go on in the same window.
  for (const wchar_t* ignored : {L"0", L"100", L"150", L"", L"abc", L"-5"}) {
    SetDlgItemTextW(d, IDC_SEEK_EDIT, ignored);
    press(d, IDC_SEEK_APPLY);
    EXPECT_NEAR(position(), at, 0.01) << ignored;
  }
  SetDlgItemTextW(d, IDC_SEEK_EDIT, L"50");
  {
    // The capture lasts for this block, around the press that performs the seek.
    kit_test::DebugCapture debug;
    press(d, IDOK);
    char line[96];
    // The line must match to six decimals. A duration of 4 seconds, for example, gives "seek to
    // 2.000000 of 4.000000".
    snprintf(line, sizeof line, "KESTOVA: seek to %f of %f", duration / 2, duration);
    EXPECT_TRUE(debug.contains(line)) << line;
  }
  EXPECT_NEAR(position(), duration / 2, 0.05);
  EXPECT_FALSE(IsWindow(d));

  ASSERT_EQ(run(IDM_SEEK_RANDOM), 1);
  HWND r = dialog(L"Playback Seek Random");
  ASSERT_NE(r, nullptr);
  // Negative input ends at 0, and a number far too large for an int is held at 2000000 instead of
  // overflowing.
  struct {
    const wchar_t* text;
    int ticks;
  } cases[] = {{L"2.7", 4}, {L"0", 0}, {L"-3", 0}, {L"1e30", 2000000}};
  for (auto c : cases) {
    SetDlgItemTextW(r, IDC_SEEK_EDIT, c.text);
    press(r, IDC_SEEK_APPLY);
    EXPECT_EQ(player()->m_randomSeekDelay, c.ticks) << c.text;
  }
  // The last case left 2000000 behind, so the 4 checked next has to come from OK itself.
  SetDlgItemTextW(r, IDC_SEEK_EDIT, L"2.7");
  press(r, IDOK);
  EXPECT_EQ(player()->m_randomSeekDelay, 4);
  EXPECT_FALSE(IsWindow(r));
}

struct options_seen_t {
  // -1 cannot be a position or limit in these tests, so it shows that the script never ran.
  LRESULT min = -1, max = -1, pos = -1;
  std::wstring text;
};

// Opens Options, notes what it shows, moves the trackbar if setPosition is not negative, and
// presses OK. The values returned are those from before the move.
options_seen_t run_options(HWND window, int setPosition) {
  options_seen_t seen;
  // The script has to be set up first, because the dialog is modal and the SendMessageW below does
  // not return until it has closed. That is also why capturing the local result by reference
  // works.
  kit::gui::script_modal([&](HWND d) {
    seen.min = SendDlgItemMessageW(d, IDC_OPT_BUFFERING, TBM_GETRANGEMIN, 0, 0);
    seen.max = SendDlgItemMessageW(d, IDC_OPT_BUFFERING, TBM_GETRANGEMAX, 0, 0);
    seen.pos = SendDlgItemMessageW(d, IDC_OPT_BUFFERING, TBM_GETPOS, 0, 0);
    wchar_t text[32] = {};
    GetDlgItemTextW(d, IDC_OPT_BUFFERING_TEXT, text, 32);
    seen.text = text;
    if (setPosition >= 0) {
      SendDlgItemMessageW(d, IDC_OPT_BUFFERING, TBM_SETPOS, TRUE, setPosition);
      SendMessageW(d, WM_HSCROLL, TB_ENDTRACK, reinterpret_cast<LPARAM>(GetDlgItem(d, IDC_OPT_BUFFERING)));
    }
    kit::gui::click(GetDlgItem(d, IDOK), 3, 3);
  });
  SendMessageW(window, WM_COMMAND, IDM_OPTIONS, 0);
  return seen;
}

DWORD buffering_time() {
  HKEY key = nullptr;
  DWORD value = 0, type = 0, size = sizeof value;
  // A missing key or value reads as 0, which none of the expected settings uses.
  if (RegOpenKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\Microsoft\\Netshow\\Player\\General", 0, 0, &key) != ERROR_SUCCESS)
    return 0;
  RegQueryValueExW(key, L"Buffering Time", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(key);
  return value;
}

TEST_F(DialogsTest, OptionsBufferingFromTheRegistryAndBack) {
  ASSERT_TRUE(start());
  // Neither value: 0 to 4, at 2, "3 seconds".
  options_seen_t seen = run_options(window, -1);
  EXPECT_EQ(seen.min, 0);
  EXPECT_EQ(seen.max, 4);
  EXPECT_EQ(seen.pos, 2);
  EXPECT_EQ(seen.text, L"3 seconds");
  // OK writes the setting even when nothing was moved: position 2 becomes (2 + 1) x 1000.
  EXPECT_EQ(buffering_time(), 3000u);

  HKEY key = nullptr;
  DWORD disposition = 0;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\Microsoft\\Netshow\\Player\\General", 0, nullptr, 0, 0,
                            nullptr, &key, &disposition),
            ERROR_SUCCESS);
  // The maximum sets the range: 10000 ms gives ten steps, 0 to 9. A buffering time of 1000 ms is
  // the first of them, position 0.
  DWORD maximum = 10000, buffering = 1000;
  RegSetValueExW(key, L"Maximum Buffering Time", 0, REG_DWORD, reinterpret_cast<BYTE*>(&maximum), 4);
  RegSetValueExW(key, L"Buffering Time", 0, REG_DWORD, reinterpret_cast<BYTE*>(&buffering), 4);
  RegCloseKey(key);
  seen = run_options(window, -1);
  EXPECT_EQ(seen.max, 9);
  EXPECT_EQ(seen.pos, 0);
  EXPECT_EQ(seen.text, L"1 second");
  EXPECT_EQ(buffering_time(), 1000u);
  // Moving the trackbar rewrites the text; OK writes (position + 1) x 1000.
  run_options(window, 6);
  EXPECT_EQ(buffering_time(), 7000u);
}

TEST_F(DialogsTest, OptionsApplyRepeatAndZoomAtOnce) {
  ASSERT_TRUE(start());
  kit::gui::script_modal([&](HWND d) {
    EXPECT_EQ(IsDlgButtonChecked(d, IDC_OPT_PLAY_ONCE), static_cast<UINT>(BST_CHECKED));
    EXPECT_EQ(SendDlgItemMessageW(d, IDC_OPT_ZOOM, CB_GETCURSEL, 0, 0), 1);
    // Checks one radio button and clears the others between the two ids, as a click in the group
    // would.
    CheckRadioButton(d, IDC_OPT_PLAY_ONCE, IDC_OPT_REPEAT, IDC_OPT_REPEAT);
    SendDlgItemMessageW(d, IDC_OPT_ZOOM, CB_SETCURSEL, 2, 0);
    kit::gui::click(GetDlgItem(d, IDOK), 3, 3);
  });
  EXPECT_EQ(run(IDM_OPTIONS), 1);
  EXPECT_EQ(player()->m_bRepeat, 1);
  EXPECT_EQ(player()->m_zoomLevel, 2);
  LONG count = -1, size = -1;
  player()->m_pMP->get_PlayCount(&count);
  player()->m_pMP->get_DisplaySize(&size);
  // A play count of 0 tells the control to repeat without end.
  EXPECT_EQ(count, 0);
  EXPECT_EQ(size, MP_SIZE_DOUBLE);
  // Cancel changes nothing.
  kit::gui::script_modal([&](HWND d) {
    CheckRadioButton(d, IDC_OPT_PLAY_ONCE, IDC_OPT_REPEAT, IDC_OPT_PLAY_ONCE);
    kit::gui::click(GetDlgItem(d, IDCANCEL), 3, 3);
  });
  EXPECT_EQ(run(IDM_OPTIONS), 0);
  EXPECT_EQ(player()->m_bRepeat, 1);
}

TEST_F(DialogsTest, OpenUrlReturnsTheTypedOrChosenName) {
  ASSERT_TRUE(start());
  // The recent names fill the list; OK opens the edit field's text.
  player()->m_recentNames[0] = PlayerStrDup(L"\\My Documents\\a.ts");
  // Slot 1 stays empty between the two names, so the count of 2 below also shows that a gap adds
  // no entry and does not end the list.
  player()->m_recentNames[2] = PlayerStrDup(L"http://example.invalid/b.asf");
  std::wstring clip = data("tsdemux/two.ts");
  kit::gui::script_modal([&](HWND d) {
    EXPECT_EQ(SendDlgItemMessageW(d, IDC_URL_COMBO, CB_GETCOUNT, 0, 0), 2);
    SetDlgItemTextW(d, IDC_URL_COMBO, clip.c_str());
    kit::gui::click(GetDlgItem(d, IDOK), 3, 3);
  });
  command(IDM_OPEN);
  ASSERT_TRUE(wait_state(PS_PLAYING));
  EXPECT_EQ(std::wstring(player()->m_pszCurrentName), clip);
  // Browse cancelled empties the field; Cancel opens nothing.
  kit::gui::script_open_file(L"");
  kit::gui::script_modal([&](HWND d) {
    press(d, IDC_URL_BROWSE);
    // Starts with a character in it, so the empty text checked next must really have been read
    // from the field.
    wchar_t text[64] = {L'x'};
    GetDlgItemTextW(d, IDC_URL_COMBO, text, 64);
    EXPECT_EQ(std::wstring(text), L"");
    kit::gui::click(GetDlgItem(d, IDCANCEL), 3, 3);
  });
  EXPECT_EQ(run(IDM_OPEN), 0);
  EXPECT_EQ(std::wstring(player()->m_pszCurrentName), clip);
}

// Browse shows the device's folders and files of the player's media types;
// the chosen file fills the field and plays, and the next Browse starts in
// its folder with the type the user ended with.
TEST_F(DialogsTest, OpenUrlBrowsesTheDeviceAndPlaysTheChosenFile) {
  std::string root = env.path("device");
  std::filesystem::create_directories(root + "/My Documents/Video");
  std::filesystem::copy_file(std::string(KIT_DATA) + "/tsdemux/two.ts", root + "/My Documents/Video/two.ts");
  // A file of no media type, there to be filtered out: the listing of the folder must show two.ts
  // alone.
  std::ofstream(root + "/My Documents/Video/notes.txt") << "x";
  setenv("KIT_DEVICE_ROOT", root.c_str(), 1);
  struct Unset {
    // Removes the variable on leaving the test, also when a failed ASSERT returns early, so later
    // tests do not see this folder as their device.
    ~Unset() { unsetenv("KIT_DEVICE_ROOT"); }
  } unset;
  ASSERT_TRUE(start());
  std::vector<std::wstring> types, top, video;
  std::wstring field;
  // Two scripts are lined up: this one for Open URL and the next for the file dialog that its
  // Browse button opens. The press returns once the file dialog has closed, and the field can then
  // be read.
  kit::gui::script_modal([&](HWND d) {
    press(d, IDC_URL_BROWSE);
    wchar_t text[MAX_PATH] = {};
    GetDlgItemTextW(d, IDC_URL_COMBO, text, MAX_PATH);
    field = text;
    kit::gui::click(GetDlgItem(d, IDOK), 3, 3);
  });
  kit::gui::script_modal([&](HWND f) {
    HWND combo = GetDlgItem(f, cmb1), list = GetDlgItem(f, lst1);
    for (int i = 0; i < SendMessageW(combo, CB_GETCOUNT, 0, 0); i++) {
      wchar_t t[64] = {};
      SendMessageW(combo, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(t));
      types.push_back(t);
    }
    top = kit::gui::list_items(list);
    ListView_SetItemState(list, 0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    kit::gui::key(VK_RETURN, list);  // into [Video]
    video = kit::gui::list_items(list);
    // Entering the folder refilled the list, so the first entry has to be selected anew. The same
    // goes after the change of type below.
    ListView_SetItemState(list, 0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    SendMessageW(combo, CB_SETCURSEL, 1, 0);  // "Video Files"
    SendMessageW(f, WM_COMMAND, MAKEWPARAM(cmb1, CBN_SELCHANGE), reinterpret_cast<LPARAM>(combo));
    ListView_SetItemState(list, 0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    kit::gui::click(GetDlgItem(f, IDOK), 3, 3);
  });
  command(IDM_OPEN);
  EXPECT_EQ(types, (std::vector<std::wstring>{L"All Media Files", L"Video Files", L"Playlists", L"Audio Files",
                                              L"All Files"}));
  EXPECT_EQ(top, (std::vector<std::wstring>{L"[Video]"}));
  EXPECT_EQ(video, (std::vector<std::wstring>{L"two.ts"}));
  // The name is relative to the device root and uses backslashes, so the host's own path does not
  // show in it.
  EXPECT_EQ(field, L"\\My Documents\\Video\\two.ts");
  ASSERT_TRUE(wait_state(PS_PLAYING));
  EXPECT_EQ(std::wstring(player()->m_pszCurrentName), L"\\My Documents\\Video\\two.ts");
  // The next Browse starts in that folder, with "Video Files".
  std::wstring folder;
  LRESULT type = -1;
  kit::gui::script_modal([&](HWND d) {
    press(d, IDC_URL_BROWSE);
    kit::gui::click(GetDlgItem(d, IDCANCEL), 3, 3);
  });
  kit::gui::script_modal([&](HWND f) {
    wchar_t t[MAX_PATH] = {};
    // The file dialog shows its current folder in this text control, which is read before anything
    // is touched.
    GetDlgItemTextW(f, stc1, t, MAX_PATH);
    folder = t;
    type = SendDlgItemMessageW(f, cmb1, CB_GETCURSEL, 0, 0);
    kit::gui::click(GetDlgItem(f, IDCANCEL), 3, 3);
  });
  EXPECT_EQ(run(IDM_OPEN), 0);
  EXPECT_EQ(folder, L"\\My Documents\\Video");
  EXPECT_EQ(type, 1);
}

}  // namespace
