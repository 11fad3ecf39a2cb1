// The audio renderer on a sound device: ALSA's file plugin over its null
// device, set up by this test's own configuration (ALSA_CONFIG_PATH), stands
// in for a sound card. The device gets the bytes the WAV file gets, a gap in
// the stream as silence, and nothing while the graph is paused.
#include <atomic>
#include <chrono>
#include <functional>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

#include "host/host.h"
#include "testhost.h"
#include "tests/dshow/support.h"
#include "tests/support/files.h"

namespace {

using dstest::make_filter;
using dstest::PushSource;
using kit_test::HostTest;

std::string slurp(const std::string& path) { return kit_test::read_text(path); }

IGraphBuilder* new_graph() {
  IGraphBuilder* graph = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                             reinterpret_cast<void**>(&graph)),
            S_OK);
  return graph;
}

CMediaType pcm_type(WORD channels = 2, DWORD rate = 8000) {
  CMediaType mt(&MEDIATYPE_Audio);
  mt.SetSubtype(&MEDIASUBTYPE_PCM);
  mt.SetFormatType(&FORMAT_WaveFormatEx);
  const WORD block = static_cast<WORD>(2 * channels);
  WAVEFORMATEX wfx{WAVE_FORMAT_PCM, channels, rate, rate * block, block, 16, 0};
  mt.SetFormat(reinterpret_cast<BYTE*>(&wfx), sizeof wfx);
  return mt;
}

// 100 ms of stereo 16-bit PCM at 8 kHz, a pattern that differs per piece.
std::vector<BYTE> piece(int n) {
  std::vector<BYTE> b(3200);
  for (size_t i = 0; i < b.size(); i++) b[i] = static_cast<BYTE>(i * 7 + n * 13 + 1);
  return b;
}
constexpr REFERENCE_TIME kPiece = 1000000;  // 100 ms

class AudioDeviceTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    wav = env.path("out.wav");
    // ALSA reads its configuration once per process: one file and one
    // device file serve every test of the program.
    static bool configured = [this] {
      // (appended to, so that the device opened again at a format change
      // adds to the file)
      std::ofstream(config) << "pcm.!default {\n  type file\n  slave.pcm { type null }\n  file \"|cat >> " << device
                            << "\"\n  format \"raw\"\n}\n";
      static std::string remove = config;
      std::atexit([] { unlink(remove.c_str()); });
      return setenv("ALSA_CONFIG_PATH", config.c_str(), 1) == 0;
    }();
    ASSERT_TRUE(configured);
    unlink(device.c_str());
    kit::dshow::install();
    kit::dshow::settings() = kit::dshow::settings_t{};
    kit::dshow::settings().wavPath = wav;
    graph = new_graph();
    source = make_filter<PushSource>(std::vector<CMediaType>{pcm_type()});
    graph->AddFilter(source, L"source");
    ASSERT_EQ(graph->Render(source->Pin()), S_OK);
    graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
    graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&events));
  }
  void TearDown() override {
    if (control) control->Release();
    if (events) events->Release();
    if (graph) graph->Release();
    if (source) source->Release();
    kit::dshow::settings() = kit::dshow::settings_t{};
    unlink(device.c_str());
    HostTest::TearDown();
  }
  // `pushes` on a thread of their own, then the end of stream: the run
  // completes. A renderer stuck in a sample is stopped after 10 s, so that
  // the test fails instead of hanging.
  void play(const std::function<void()>& pushes) {
    std::thread push([&] {
      pushes();
      source->Pin()->DeliverEndOfStream();
    });
    LONG code = 0;
    const HRESULT hr = events->WaitForCompletion(10000, &code);
    control->Stop();
    push.join();
    EXPECT_EQ(hr, S_OK) << "the run did not complete";
    EXPECT_EQ(code, EC_COMPLETE);
  }
  void finish() {
    source->Pin()->DeliverEndOfStream();
    LONG code = 0;
    EXPECT_EQ(events->WaitForCompletion(10000, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    control->Stop();  // closes the file and the device
  }
  const std::string config = "/tmp/kit-asound-" + std::to_string(getpid()) + ".conf";
  const std::string device = "/tmp/kit-asound-" + std::to_string(getpid()) + ".raw";
  std::string wav;
  IGraphBuilder* graph = nullptr;
  PushSource* source = nullptr;
  IMediaControl* control = nullptr;
  IMediaEvent* events = nullptr;
};

TEST_F(AudioDeviceTest, TheDeviceGetsTheWavFilesBytes) {
  ASSERT_EQ(control->Run(), S_OK);
  for (int i = 0; i < 8; i++) ASSERT_EQ(source->Push(piece(i), i * kPiece, (i + 1) * kPiece), S_OK);
  finish();
  std::string played = slurp(device), written = slurp(wav);
  ASSERT_GT(written.size(), 44u);
  EXPECT_EQ(played.size(), 8 * 3200u);
  EXPECT_TRUE(played == written.substr(44)) << "the device's bytes differ from the WAV file's";
}

TEST_F(AudioDeviceTest, AGapIsPlayedAsSilence) {
  ASSERT_EQ(control->Run(), S_OK);
  ASSERT_EQ(source->Push(piece(0), 0, kPiece), S_OK);
  ASSERT_EQ(source->Push(piece(1), 3 * kPiece, 4 * kPiece), S_OK);  // 200 ms later than the first ended
  finish();
  std::string played = slurp(device);
  ASSERT_EQ(played.size(), 4 * 3200u);
  std::vector<BYTE> a = piece(0), b = piece(1);
  EXPECT_EQ(played.substr(0, 3200), std::string(a.begin(), a.end()));
  EXPECT_EQ(played.substr(3200, 6400), std::string(6400, '\0'));
  EXPECT_EQ(played.substr(9600), std::string(b.begin(), b.end()));
}

// What is heard follows IBasicAudio's volume; the WAV file keeps the stream.
TEST_F(AudioDeviceTest, TheVolumeAppliesToTheDeviceOnly) {
  IBasicAudio* audio = nullptr;
  IEnumFilters* filters = nullptr;
  ASSERT_EQ(graph->EnumFilters(&filters), S_OK);
  for (IBaseFilter* f = nullptr; !audio && filters->Next(1, &f, nullptr) == S_OK; f->Release())
    f->QueryInterface(IID_IBasicAudio, reinterpret_cast<void**>(&audio));
  filters->Release();
  ASSERT_NE(audio, nullptr);
  ASSERT_EQ(audio->put_Volume(-10000), S_OK);  // silent
  ASSERT_EQ(control->Run(), S_OK);
  ASSERT_EQ(source->Push(piece(0), 0, kPiece), S_OK);
  ASSERT_EQ(audio->put_Volume(-602), S_OK);  // half the amplitude
  std::vector<BYTE> loud(3200);
  for (size_t i = 0; i < loud.size(); i += 2) loud[i + 1] = 0x40;  // 16384
  ASSERT_EQ(source->Push(loud, kPiece, 2 * kPiece), S_OK);
  finish();
  audio->Release();
  std::string played = slurp(device), written = slurp(wav);
  ASSERT_EQ(played.size(), 6400u);
  EXPECT_EQ(played.substr(0, 3200), std::string(3200, '\0'));
  for (size_t i = 3200; i < 6400; i += 2) {
    int v = static_cast<int16_t>(static_cast<uint8_t>(played[i]) | static_cast<uint8_t>(played[i + 1]) << 8);
    ASSERT_NEAR(v, 8192, 8) << "at byte " << i;
  }
  EXPECT_EQ(written.substr(44 + 3200), std::string(loud.begin(), loud.end()));
}

TEST_F(AudioDeviceTest, APauseHoldsTheDeviceUntilTheGraphRunsAgain) {
  ASSERT_EQ(control->Run(), S_OK);
  ASSERT_EQ(source->Push(piece(0), 0, kPiece), S_OK);
  ASSERT_EQ(control->Pause(), S_OK);
  std::atomic<bool> delivered{false};
  std::thread push([&] {
    source->Push(piece(1), kPiece, 2 * kPiece);
    delivered = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(delivered) << "the renderer played while paused";
  ASSERT_EQ(control->Run(), S_OK);
  push.join();
  EXPECT_TRUE(delivered);
  finish();
  std::vector<BYTE> a = piece(0), b = piece(1);
  EXPECT_EQ(slurp(device), std::string(a.begin(), a.end()) + std::string(b.begin(), b.end()));
}

// A gap in the stream that has not ended (a broadcast's table leaves the
// sound out for a while): the clock waits 0.5 s for the sound, then goes on
// without it, so that the other streams play on; the sound that comes back
// plays at its time, the device's silence only what was still to come. The
// clock once stood where the sound stopped, and the pictures with it.
TEST_F(AudioDeviceTest, AGapLongerThanTheWaitLetsTheClockGoOn) {
  IMediaSeeking* seeking = nullptr;
  ASSERT_EQ(graph->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking)), S_OK);
  ASSERT_EQ(control->Run(), S_OK);
  std::string expected;
  for (int i = 0; i < 10; i++) {
    const std::vector<BYTE> b = piece(i);
    expected.append(b.begin(), b.end());
    ASSERT_EQ(source->Push(b, i * kPiece, (i + 1) * kPiece), S_OK);
  }
  // Read as a video renderer reads it, every 20 ms, for 2 s.
  LONGLONG during = 0;
  for (int i = 0; i < 100; i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    LONGLONG now = 0;
    EXPECT_EQ(seeking->GetCurrentPosition(&now), S_OK);
    EXPECT_GE(now, during) << "the clock went back";
    during = now;
  }
  // The sound ran out at 1 s; 2 s on, the clock has gone on past it (ahead
  // of the wall clock by at most the device's buffer, less the wait).
  EXPECT_GT(during, 12 * kPiece);
  EXPECT_LT(during, 25 * kPiece);
  const std::vector<BYTE> last = piece(10);
  expected.append(last.begin(), last.end());
  ASSERT_EQ(source->Push(last, 25 * kPiece, 26 * kPiece), S_OK);
  LONGLONG after = 0;
  EXPECT_EQ(seeking->GetCurrentPosition(&after), S_OK);
  EXPECT_GE(after, during) << "the clock went back when the sound came back";
  finish();
  seeking->Release();
  const std::string played = slurp(device);
  ASSERT_GE(played.size(), expected.size());
  EXPECT_EQ(played.substr(0, 32000), expected.substr(0, 32000));
  EXPECT_EQ(played.substr(played.size() - 3200), expected.substr(32000));
  // Silence for what was left of the gap when the sound came back, not for
  // all of it (1.5 s).
  EXPECT_LT(played.size() - expected.size(), 12 * 3200u);
  EXPECT_EQ(played.substr(32000, played.size() - expected.size()), std::string(played.size() - expected.size(), '\0'));
}

// A format change in the stream (rate and channels, down and up): the
// device plays out the old format and goes on in the new one, with the
// bytes as they came and nothing in between. The file device takes a
// second at once, far ahead of the wall clock.
TEST_F(AudioDeviceTest, AFormatChangePlaysOnWithNothingInBetween) {
  const CMediaType mono = pcm_type(1, 16000), stereo = pcm_type(2, 8000);
  std::string expected;
  ASSERT_EQ(control->Run(), S_OK);
  play([&] {
    REFERENCE_TIME t = 0;
    for (int i = 0; i < 24; i++, t += kPiece) {
      // 1 s of 8 kHz stereo, 0.4 s of 16 kHz mono, 1 s of stereo again (a
      // piece is 100 ms in both).
      const AM_MEDIA_TYPE* change = i == 10 ? &mono : i == 14 ? &stereo : nullptr;
      const std::vector<BYTE> b = piece(i);
      expected.append(b.begin(), b.end());
      EXPECT_EQ(source->Push(b, t, t + kPiece, false, change), S_OK) << "piece " << i;
    }
  });
  const std::string played = slurp(device);
  EXPECT_EQ(played.size(), expected.size());
  EXPECT_TRUE(played == expected) << "the device's bytes differ from the stream's";
}

// Samples that end inside a frame: the device gets whole frames, the bytes
// of a frame cut in two together.
TEST_F(AudioDeviceTest, ASampleEndingInsideAFramePlaysOn) {
  std::vector<BYTE> all = piece(0), more = piece(1);
  all.insert(all.end(), more.begin(), more.end());
  ASSERT_EQ(control->Run(), S_OK);
  play([&] {
    const std::vector<BYTE> a(all.begin(), all.begin() + 3202), b(all.begin() + 3202, all.end());
    EXPECT_EQ(source->Push(a, 0, kPiece), S_OK);
    EXPECT_EQ(source->Push(b, kPiece, 2 * kPiece), S_OK);
  });
  EXPECT_TRUE(slurp(device) == std::string(all.begin(), all.end())) << "the device's bytes differ from the stream's";
}

}  // namespace
