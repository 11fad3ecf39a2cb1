// Playing two.ts through the player's commands: the play states, the
// tracker timer, end of stream, the filter interfaces held per clip, and the
// error box of a clip that cannot open.
#include "playerhost.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "program.h"
#include "tests/singleseek/seekcheck.h"
#include "wholeplay.h"

namespace kestova_test {
namespace {

class PlayerPlayback : public PlayerTest {
 protected:
  // Started with two.ts and playing.
  void start_playing() {
    ASSERT_NE(start(data("tsdemux/two.ts")), nullptr);
    ASSERT_TRUE(pump_until([&] { return player()->m_playState == PS_PLAYING; })) << player()->m_playState;
  }
};

TEST_F(PlayerPlayback, CommandsMoveThroughTheStates) {
  start_playing();
  EXPECT_EQ(player()->m_bShowPlay, 0) << "Pause is drawn while playing a clip of known duration";
  EXPECT_TRUE(player()->m_bDurationKnown);
  EXPECT_NEAR(player()->m_duration, 4.032, 0.002);
  EXPECT_TRUE(player()->m_bSeekable);
  EXPECT_EQ(player()->m_buttons[SKIN_STOP].state, BUTTON_NORMAL);
  EXPECT_EQ(player()->m_buttons[SKIN_PLAY].state, BUTTON_DISABLED);
  EXPECT_EQ(player()->m_buttons[SKIN_PAUSE].state, BUTTON_NORMAL);
  EXPECT_NE(player()->m_trackerTimer, 0u);

  command(IDM_PAUSE);
  ASSERT_TRUE(pump_until([&] { return player()->m_playState == PS_PAUSED; }));
  EXPECT_EQ(player()->m_bShowPlay, 1);
  EXPECT_EQ(player()->m_trackerTimer, 0u) << "the tracker timer runs only while playing";
  EXPECT_EQ(player()->m_buttons[SKIN_PLAY].state, BUTTON_NORMAL);
  EXPECT_EQ(player()->m_buttons[SKIN_PAUSE].state, BUTTON_DISABLED);

  command(IDM_PLAY);
  ASSERT_TRUE(pump_until([&] { return player()->m_playState == PS_PLAYING; }));
  EXPECT_NE(player()->m_trackerTimer, 0u);

  command(IDM_STOP);
  ASSERT_TRUE(pump_until([&] { return player()->m_playState == PS_STOPPED; }));
  EXPECT_EQ(position(), 0.0);
  EXPECT_EQ(player()->m_buttons[SKIN_STOP].state, BUTTON_DISABLED);
  EXPECT_EQ(player()->m_buttons[SKIN_PLAY].state, BUTTON_NORMAL);
  EXPECT_EQ(player()->m_rateIndex, 7);
}

TEST_F(PlayerPlayback, TrackerTimerMovesTheThumbByPosition) {
  start_playing();
  ASSERT_TRUE(pump_until([&] { return position() > 1.0; }));
  command(IDM_PAUSE);  // a position that stays put
  ASSERT_TRUE(pump_until([&] { return player()->m_playState == PS_PAUSED; }));
  // Timer 123 runs only while playing: play again and let it tick once.
  command(IDM_PLAY);
  ASSERT_TRUE(pump_until([&] { return player()->m_playState == PS_PLAYING; }));
  const double before = position();
  kit::gui::advance_time(750);
  const double after = position();
  const int x = player()->m_trackerThumb.x;
  const int lo = 44 + static_cast<int>(113 * before / player()->m_duration);
  const int hi = 44 + static_cast<int>(113 * after / player()->m_duration);
  EXPECT_GE(x, lo);
  EXPECT_LE(x, hi);
  EXPECT_GT(x, 44);
  EXPECT_LE(x, 157);
}

// Two FLAC files joined by cat, 1.5 s of stereo then 1.5 s of mono, the
// first's STREAMINFO saying 1.5 s: while the second part plays the clock
// and the seek bar go on past 1.5 s, and the duration once it ended is
// the 3 s that played.
TEST_F(PlayerPlayback, ClockAndSeekBarFollowAJoinedFile) {
  for (const char* lib : {"libwendrick.so", "libombrith.so"})
    ASSERT_EQ(kit::com::register_library((std::string(KIT_FILTERS_DIR) + "/" + lib).c_str()), S_OK) << lib;
  ASSERT_NE(start(data("positions/cat-joined.flac")), nullptr);
  ASSERT_TRUE(pump_until([&] { return player()->m_playState == PS_PLAYING; })) << player()->m_playState;
  ASSERT_TRUE(pump_until([&] { return position() > 2.1; }));
  kit::gui::advance_time(750);  // a tick of the tracker timer
  const double now = position();
  EXPECT_LT(now, 3.0);
  EXPECT_GE(player()->m_duration, 2.1);
  EXPECT_GT(player()->m_trackerThumb.x, 44 + 113 / 2);
  EXPECT_LE(player()->m_trackerThumb.x, 157);
  ASSERT_TRUE(pump_until([&] { return player()->m_playState == PS_STOPPED; }));
  double duration = 0;
  ASSERT_EQ(player()->m_pMP->get_Duration(&duration), S_OK);
  EXPECT_NEAR(duration, 3.0, 0.01);
}

TEST_F(PlayerPlayback, EndOfStreamStops) {
  kit::dshow::settings().fast = true;  // renderers do not wait for the clock
  start_playing();
  ASSERT_TRUE(pump_until([&] { return player()->m_playState == PS_STOPPED; }));
  EXPECT_EQ(player()->m_trackerThumb.x, 44);
  EXPECT_EQ(player()->m_trackerTimer, 0u);
}

TEST_F(PlayerPlayback, RepeatKeepsPlayingAtTheEnd) {
  kit::dshow::settings().fast = true;
  start_playing();
  command(IDM_REPEAT);
  EXPECT_EQ(player()->m_bRepeat, 1);
  EXPECT_TRUE(player()->IsPlayForever());
  // The control repeats by itself: past its end the player stays playing.
  // Played without waiting, a whole pass of the clip can fall between two
  // looks at the position; the audio renderer's clock, which here moves
  // only with the audio rendered, shows the clip's sound played over and
  // over (its 4.03 s three times) while the state stays playing.
  IReferenceClock* clock = nullptr;
  ASSERT_EQ(FindInterface(IID_IReferenceClock, reinterpret_cast<void**>(&clock)), S_OK);
  REFERENCE_TIME first = 0, now = 0;
  clock->GetTime(&first);
  const bool again = pump_until([&] {
    clock->GetTime(&now);
    return now - first > 3 * 4 * UNITS;
  });
  clock->Release();
  ASSERT_TRUE(again) << "the clock stood at " << (now - first) / double(UNITS) << " s";
  EXPECT_EQ(player()->m_playState, PS_PLAYING);
  // Within the clip: its length is what played, so the duration is read
  // after the position.
  const double at = position();
  double length = 0;
  ASSERT_EQ(player()->m_pMP->get_Duration(&length), S_OK);
  EXPECT_LE(at, length);
}

TEST_F(PlayerPlayback, VideoDecoderHeldPerClip) {
  start_playing();
  ASSERT_EQ(FindInterface(IID_IVDecoder, reinterpret_cast<void**>(&player()->m_pVDecoder)), S_OK);
  ASSERT_NE(player()->m_pVDecoder, nullptr);
  EXPECT_EQ(player()->m_pVDecoder->SetVideoOutput(FALSE), S_OK);
  BOOL on = TRUE;
  EXPECT_EQ(player()->m_pVDecoder->GetVideoOutput(&on), S_OK);
  EXPECT_FALSE(on);
  // A holder that is set is left alone.
  IVDecoder* held = player()->m_pVDecoder;
  EXPECT_EQ(FindInterface(IID_IVDecoder, reinterpret_cast<void**>(&player()->m_pVDecoder)), S_OK);
  EXPECT_EQ(player()->m_pVDecoder, held);
  // Close: the interface goes with the clip, so "Video Off" afterwards finds
  // nothing instead of a destroyed filter.
  EXPECT_TRUE(player()->OnCommand(IDM_CLOSE, 0));
  ASSERT_TRUE(pump_until([&] { return player()->m_playState == PS_CLOSED; }));
  EXPECT_EQ(player()->m_pVDecoder, nullptr);
  EXPECT_EQ(FindInterface(IID_IVDecoder, reinterpret_cast<void**>(&player()->m_pVDecoder)), S_FALSE);
  EXPECT_EQ(player()->m_pVDecoder, nullptr);
}

TEST_F(PlayerPlayback, InterfacesOfTheGraphAreFound) {
  start_playing();
  ITrackSelect* track = nullptr;
  ASSERT_EQ(FindInterface(IID_ITrackSelect, reinterpret_cast<void**>(&track)), S_OK);
  int programs = 0;
  EXPECT_EQ(track->GetProgramCount(&programs), S_OK);
  EXPECT_EQ(programs, 2);
  track->Release();
  IAudioCore* core = nullptr;
  EXPECT_EQ(FindInterface(IID_IAudioCore, reinterpret_cast<void**>(&core)), E_NOINTERFACE);
  EXPECT_EQ(core, nullptr);
}

TEST_F(PlayerPlayback, OpeningAnotherNameClosesFirst) {
  start_playing();
  const std::wstring other = data("tsdemux/two.ts") + L"";
  EXPECT_EQ(player()->OpenFile(other.c_str()), 1);
  EXPECT_TRUE(player()->m_bReopenPending == 1 || player()->m_playState != PS_CLOSED);
  ASSERT_TRUE(pump_until([&] { return player()->m_playState == PS_PLAYING && !player()->m_bReopenPending; }));
  // The same name twice does not move in the recent names.
  EXPECT_EQ(std::wstring(player()->m_recentNames[0]), other);
  EXPECT_EQ(player()->m_recentNames[1], nullptr);
}

TEST_F(PlayerPlayback, MissingOrCorruptClipShowsTheErrorBox) {
  // Random bytes that no filter recognises.
  const std::string corrupt = env.path("corrupt.ts");
  FILE* f = fopen(corrupt.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  for (int i = 0; i < 5000; ++i) fputc((i * 7919 + 13) & 0xFF, f);
  fclose(f);
  for (const std::wstring& name : {wide(env.path("missing.ts")), wide(corrupt)}) {
    SCOPED_TRACE(std::string(name.begin(), name.end()));
    kit::gui::reset();
    kestova::register_resources(instance);
    ASSERT_NE(start(name), nullptr);
    ASSERT_TRUE(pump_until([&] { return !kit::gui::message_boxes().empty(); }));
    auto boxes = kit::gui::message_boxes();
    EXPECT_EQ(boxes[0].flags & MB_ICONERROR, static_cast<UINT>(MB_ICONERROR));
    EXPECT_NE(boxes[0].text.find(L"(0x"), std::wstring::npos)
        << std::string(boxes[0].text.begin(), boxes[0].text.end());
    EXPECT_EQ(player()->m_playState, PS_CLOSED);
    EXPECT_EQ(close(), 0);
  }
}

// A file the filters refuse gives one error box, with the reason the
// refusing filter gave; a video stream no decoder takes is said once, in a
// warning, while the sound plays on.
TEST_F(PlayerPlayback, ARefusalIsOneBoxThatSaysWhy) {
  // Every filter of the kit, as the player finds them.
  ASSERT_GT(kit::com::register_libraries(KIT_FILTERS_DIR), 0);
  const std::string empty = env.path("empty.mp3");
  fclose(fopen(empty.c_str(), "wb"));
  const struct {
    const char* clip;
    const wchar_t* says;
    UINT icon;
  } cases[] = {
      {"realworld/cjpeg-rgb.jpg", L"RGB JPEG (colour space 2, 3 components) is not decoded: YCbCr and greyscale are.",
       MB_ICONERROR},
      {"realworld/magick-cmyk.jpg", L"CMYK (YCCK) JPEG (colour space 5, 4 components) is not decoded", MB_ICONERROR},
      {"realworld/ffmpeg-204.ts", L"Transport packets of 204 bytes (188 and 16 parity bytes) are refused.",
       MB_ICONERROR},
      {"realworld/ffmpeg-7350.aac", L"ADTS AAC at 7350 Hz (sampling index 12) is not decoded.", MB_ICONERROR},
      {"faults/hd.m2v", L"Unsupported resolution: 1920 x 1080, max is 1280 x 720.", MB_ICONERROR},
      {"realworld/ffmpeg-high.264", L"The video is H.264 High profile, which is not decoded: Baseline and Main are.",
       MB_ICONERROR},
      {"mkvdemux/h264_vorbis.mkv", L"The video is H.264 High profile, which is not decoded: Baseline and Main are.",
       MB_ICONINFORMATION},
      {"player/clip.webm",
       L"WebM files are not read: the Matroska filter reads DocType \"matroska\", and VP8, VP9 and Opus are not "
       L"decoded.",
       MB_ICONERROR},
      {"realworld/ffmpeg.mp4", L"MP4 and QuickTime files (ISO base media) are not read", MB_ICONERROR},
      {"realworld/ffmpeg.wmv", L"ASF files (WMV, WMA) are not read", MB_ICONERROR},
      {"realworld/oggenc.ogg", L"Ogg Vorbis files are not read: Vorbis plays from Matroska files", MB_ICONERROR},
      {empty.c_str(), L"The file is empty.", MB_ICONERROR},
      {"realworld/ffmpeg-lpcm24.vob", L"DVD LPCM of 24-bit samples is not decoded: 16-bit is.", MB_ICONINFORMATION},
      {"realworld/sox-f32.wav", L"WAV format 0x0003 (IEEE float) is not decoded: PCM, A-law, mu-law and ADPCM are.",
       MB_ICONERROR},
      {"refusals/mkv-bzlib.mka",
       L"Matroska track 1 is compressed with bzlib (ContentCompAlgo 1): only zlib and header stripping are undone.",
       MB_ICONERROR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.clip);
    kit::gui::reset();
    kestova::register_resources(instance);
    ASSERT_NE(start(c.clip[0] == '/' ? wide(c.clip) : data(c.clip)), nullptr);
    ASSERT_TRUE(pump_until([&] { return !kit::gui::message_boxes().empty(); }));
    if (c.icon == MB_ICONINFORMATION) {
      EXPECT_EQ(player()->m_playState, PS_PLAYING) << "the sound plays on";
    }
    // To the end of the clip: no second box for the same failure.
    ASSERT_TRUE(pump_until([&] { return player()->m_playState != PS_PLAYING; }));
    kit::gui::pump_until_idle();
    auto boxes = kit::gui::message_boxes();
    ASSERT_EQ(boxes.size(), 1u) << std::string(boxes.back().text.begin(), boxes.back().text.end());
    EXPECT_NE(boxes[0].text.find(c.says), std::wstring::npos)
        << std::string(boxes[0].text.begin(), boxes[0].text.end());
    EXPECT_EQ(boxes[0].flags & 0xF0, c.icon);
    EXPECT_EQ(close(), 0);
  }
}

// Play after a refusal that let the clip open (a decoder refused its
// stream): the person is told why again, each time, and the play state stays
// stopped.
TEST_F(PlayerPlayback, PlayAfterARefusalSaysWhyAgain) {
  ASSERT_GT(kit::com::register_libraries(KIT_FILTERS_DIR), 0);
  for (const char* clip : {"realworld/cjpeg-rgb.jpg", "realworld/ffmpeg-high.264"}) {
    SCOPED_TRACE(clip);
    kit::gui::reset();
    kestova::register_resources(instance);
    ASSERT_NE(start(data(clip)), nullptr);
    ASSERT_TRUE(pump_until([&] { return !kit::gui::message_boxes().empty(); }));
    ASSERT_TRUE(pump_until([&] { return player()->m_playState == PS_STOPPED; }));
    kit::gui::pump_until_idle();
    const std::wstring first = kit::gui::message_boxes()[0].text;
    for (int again = 0; again < 2; again++) {
      EXPECT_EQ(command(IDM_PLAY), 0);
      kit::gui::pump_until_idle();
      auto boxes = kit::gui::message_boxes();
      ASSERT_EQ(boxes.size(), 2u + again);
      EXPECT_EQ(boxes.back().text, first) << std::string(boxes.back().text.begin(), boxes.back().text.end());
      EXPECT_EQ(boxes.back().flags & 0xF0, static_cast<UINT>(MB_ICONERROR));
      EXPECT_EQ(player()->m_playState, PS_STOPPED);
    }
    EXPECT_EQ(close(), 0);
  }
}

// An hour of VBR MP3 without a table (lame -V 5 -t: a 20 s piece repeated,
// made at test time in about 2 s): the duration announced is the frames'
// from the start and stays so across clicks on the seek bar; after a click
// on its middle the clock says the time the click asked, and the sound that
// follows (the renderer's WAV, found by correlation with ffmpeg's decoding
// of the piece) starts there too.
TEST_F(PlayerPlayback, HourLongVbrMp3KeepsItsDurationAndTheClockFollowsTheSound) {
  for (const char* lib : {"libwendrick.so", "libglandor.so", "libmirovel.so"})
    ASSERT_EQ(kit::com::register_library((std::string(KIT_FILTERS_DIR) + "/" + lib).c_str()), S_OK) << lib;
  const std::string make = std::string("ffmpeg -v error -y -nostdin -f lavfi -i ") + kit_seek::kStereo20 +
                           " src.wav && lame --quiet -t -V 5 src.wav piece.mp3 && ffmpeg -v error -y -nostdin -i "
                           "piece.mp3 -c:a pcm_s32le ref.wav && python3 " KIT_DATA
                           "/mp3long.py piece.mp3 hour.mp3 3600 none";
  const kit_test::ProgramRun made = kit_test::run_program(env.dir(), "/bin/sh", {"-c", make}, {}, 120);
  ASSERT_EQ(made.code, 0) << made.output;
  const kit_test::Pcm piece = kit_test::read_wav(env.path("ref.wav"));
  ASSERT_EQ(piece.rate, 44100u);
  const double frameSeconds = 1152 / 44100.0;
  const double frames = std::ceil(3600 / frameSeconds);  // mp3long.py writes whole frames to the hour

  kit::dshow::settings().wavPath = env.path("played.wav");
  ASSERT_NE(start(wide(env.path("hour.mp3"))), nullptr);
  ASSERT_TRUE(pump_until([&] { return player()->m_playState == PS_PLAYING; })) << player()->m_playState;
  const double announced = player()->m_duration;
  EXPECT_NEAR(announced, frames * frameSeconds, 0.1);
  ASSERT_TRUE(pump_until([&] { return position() > 1.0; }));

  // A click on the middle of the bar, then one near its end: each lands on
  // the time the thumb stands for, and the duration does not move.
  const POINT bar{(player()->m_buttons[SKIN_TRACKER].rect.left + player()->m_buttons[SKIN_TRACKER].rect.right) / 2,
                  (player()->m_buttons[SKIN_TRACKER].rect.top + player()->m_buttons[SKIN_TRACKER].rect.bottom) / 2};
  double firstAsked = 0, firstClock = 0;
  for (const int x : {bar.x, player()->m_buttons[SKIN_TRACKER].rect.right - 12}) {
    SCOPED_TRACE(x);
    // The time the thumb dropped there stands for.
    const int thumb = std::clamp(x - player()->m_trackerThumb.width / 2 - player()->m_panelX, player()->m_trackerStart,
                                 player()->m_trackerEnd);
    const double asked = announced * (thumb - player()->m_trackerStart) /
                         static_cast<double>(player()->m_trackerEnd - player()->m_trackerStart);
    kit::gui::click(window, x, bar.y);
    const double clock = position();
    if (firstAsked == 0) firstAsked = asked, firstClock = clock;
    EXPECT_NEAR(clock, asked, 1.0) << "the clock right after the click";
    ASSERT_TRUE(pump_until([&] { return position() > asked + 1.5; })) << position() << " for " << asked;
    kit::gui::advance_time(750);  // a tick of the tracker timer, which reads the duration again
    const double now = position();
    EXPECT_NEAR(now, asked + 1.5, 1.0);
    EXPECT_EQ(player()->m_duration, announced);
    double duration = 0;
    ASSERT_EQ(player()->m_pMP->get_Duration(&duration), S_OK);
    EXPECT_EQ(duration, announced);
    EXPECT_NEAR(player()->m_trackerThumb.x,
                player()->m_trackerStart + (player()->m_trackerEnd - player()->m_trackerStart) * now / announced, 2);
  }
  ASSERT_EQ(close(), 0);

  // What played: the first second, then the sound after the click, which
  // starts where the clock said.
  const kit_test::Pcm sound = kit_test::read_wav(env.path("played.wav"));
  ASSERT_EQ(sound.rate, 44100u);
  const long split = kit_seek::split_after_seek(sound, piece, 0, 0.5);
  ASSERT_GT(split, 0) << "no seek heard";
  kit_test::Pcm after = sound;
  after.samples.erase(after.samples.begin(), after.samples.begin() + split * static_cast<long>(sound.channels));
  double matched = 0;
  const double landing = kit_seek::find_landing(after, piece, firstAsked, 0, true, 0.4, &matched);
  printf("click asked %.3f s, the clock said %.3f, the sound was the file's at %.3f (correlation %.3f)\n", firstAsked,
         firstClock, landing, matched);
  EXPECT_NEAR(landing, firstAsked, 1.0);
  EXPECT_NEAR(landing, firstClock, 1.0);
}

}  // namespace
}  // namespace kestova_test
