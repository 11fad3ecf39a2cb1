// Sound through the machine's audio device: the player on a video file with
// sound, ALSA's file plugin over its null device standing in for the sound
// card (this test's own configuration, ALSA_CONFIG_PATH). The device gets the
// PCM that graphrun writes with --wav from the same filters, after the
// silence of the stream time before the first sample. The file device takes
// the sound as fast as it is written, yet the clip plays in real time.
#include "playerhost.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>

#include "program.h"

namespace kestova_test {
namespace {

class PlayerSound : public PlayerTest {
 protected:
  void SetUp() override {
    std::ofstream(config) << "pcm.!default {\n  type file\n  slave.pcm { type null }\n  file \"" << device
                          << "\"\n  format \"raw\"\n}\n";
    setenv("ALSA_CONFIG_PATH", config.c_str(), 1);  // before the first device is opened in the process
    PlayerTest::SetUp();
  }
  void TearDown() override {
    PlayerTest::TearDown();
    unlink(config.c_str());
    unlink(device.c_str());
  }
  const std::string config = "/tmp/kit-asound-" + std::to_string(getpid()) + ".conf";
  const std::string device = "/tmp/kit-asound-" + std::to_string(getpid()) + ".raw";
};

TEST_F(PlayerSound, TheDevicePlaysWhatGraphrunWrites) {
  // The loudest volume, as the file holds it (the player's default is -6 dB).
  HKEY key;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, PLAYER_KEY_SETTINGS, 0, nullptr, 0, 0, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  DWORD percent = 100;
  RegSetValueExW(key, L"Volume", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&percent), sizeof percent);
  RegCloseKey(key);
  ASSERT_NE(start(data("tsdemux/two.ts")), nullptr);
  ASSERT_TRUE(pump_until([&] { return player()->m_playState == PS_PLAYING; }));
  const auto began = std::chrono::steady_clock::now();
  LONG volume = -1;
  player()->m_pMP->get_Volume(&volume);
  EXPECT_EQ(volume, 0);
  ASSERT_TRUE(pump_until([&] { return player()->m_playState == PS_STOPPED; }));
  // The file device takes the sound as fast as it comes; the 4 s clip still
  // plays in real time, less at most the device's half-second buffer.
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  EXPECT_GT(took, 3.2) << "the clip ended after " << took << " s";
  std::vector<uint8_t> played = kit_test::read_bytes(device);
  ASSERT_GT(played.size(), 48000u) << "less than a quarter of a second of sound reached the device";
  close();  // the AAC filter runs one instance on the machine: graphrun's turn

  // graphrun over the same three filter libraries, writing a WAV file.
  std::string filters = env.path("filters");
  mkdir(filters.c_str(), 0755);
  for (const char* lib : {"libbrunelle.so", "libmarvask.so", "libvelitra.so"})
    ASSERT_EQ(symlink((std::string(KIT_FILTERS_DIR) + "/" + lib).c_str(), (filters + "/" + lib).c_str()), 0);
  std::string wav = env.path("graphrun.wav");
  auto run =
      kit_test::run_program(env.dir(), GRAPHRUN, {"--fast", "--wav=" + wav, std::string(KIT_DATA) + "/tsdemux/two.ts"},
                            {"KIT_FILTER_PATH=" + filters, "KIT_AUDIO=none", "KIT_REGISTRY=" + env.path("reg.txt")});
  ASSERT_EQ(run.code, 0) << run.output;
  std::vector<uint8_t> written = kit_test::read_bytes(wav);
  ASSERT_GT(written.size(), 44u);
  // The device also plays the gaps between the samples' time stamps, as
  // silence (the AAC filter's first buffer is shorter than its time): the
  // device's bytes are the file's with runs of zeros let in.
  const uint8_t* p = played.data();
  const uint8_t* end = p + played.size();
  size_t inserted = 0;
  for (size_t j = 44; j < written.size();) {
    size_t n = std::min<size_t>(4096, written.size() - j);
    if (end - p >= static_cast<long>(n) && std::equal(p, p + n, written.begin() + static_cast<long>(j))) {
      p += n;
      j += n;
      continue;
    }
    // Skip frames of silence until the file's bytes go on.
    const uint8_t* q = p;
    while (q + 4 <= end && q[0] == 0 && q[1] == 0 && q[2] == 0 && q[3] == 0 &&
           !std::equal(q, q + std::min<long>(end - q, static_cast<long>(n)), written.begin() + static_cast<long>(j)))
      q += 4;
    ASSERT_TRUE(q > p && q + n <= end && std::equal(q, q + n, written.begin() + static_cast<long>(j)))
        << "the device's PCM differs from graphrun's WAV file at byte " << (j - 44);
    inserted += static_cast<size_t>(q - p);
    p = q;
  }
  EXPECT_EQ(p, end) << "the device played more than the file holds";
  EXPECT_LT(inserted, 48000u * 4 / 5) << "more than 200 ms of silence let in";
}

}  // namespace
}  // namespace kestova_test
