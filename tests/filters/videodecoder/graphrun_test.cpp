// graphrun with the test stream source, the video decoder filter and the
// MPE1 renderer, as separate processes.
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "filters/ivdecoder.h"
#include "host/host.h"
#include "testhost.h"
#include "tests/support/files.h"

namespace {

struct RunResult {
  int exitCode = -1;
  std::string output;
};

std::string data(const std::string& name) { return std::string(KIT_DATA) + "/" + name; }

using kit_test::read_text;

std::string command(const std::string& options, const std::string& env = "") {
  // Line-buffered, so that a caller reading the pipe sees each line at once.
  // (stdbuf preloads a library: a sanitizer build must not insist on coming first.)
  return env +
         " ASAN_OPTIONS=\"$ASAN_OPTIONS:verify_asan_link_order=0\" KIT_FILTER_PATH=" KIT_FILTER_DIRS
         " stdbuf -oL " KIT_BIN "/tools/graphrun/graphrun " +
         options + " 2>&1";
}

RunResult graphrun(const std::string& options, const std::string& env = "") {
  RunResult r;
  FILE* p = popen(command(options, env).c_str(), "r");
  char line[512];
  while (fgets(line, sizeof line, p)) r.output += line;
  int status = pclose(p);
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// graphrun writes its CRC list into the current folder: each test its own.
class GraphrunMarvask : public kit_test::HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    if (getcwd(old_, sizeof old_) && chdir(env.dir().c_str()) != 0) old_[0] = 0;
  }
  void TearDown() override {
    if (old_[0] && chdir(old_) != 0) old_[0] = 0;
    HostTest::TearDown();
  }
  char old_[4096] = {};
};

TEST_F(GraphrunMarvask, PlaysStreamFilesWithThePlayersCrcList) {
  const char* files[][2] = {{"mpegvideo/clip.m2v", "mpegvideo/clip.m2v.dump_176x144.crc"},
                            {"mpegvideo/clip.m1v", "mpegvideo/clip.m1v.dump_176x144.crc"},
                            {"vc1/mp.rcv", "vc1/mp.rcv.crc"},
                            // 16-bit frame_num and pic_order_cnt_lsb
                            {"h264/wide.264", "h264/wide.264.crc"}};
  for (auto& f : files) {
    SCOPED_TRACE(f[0]);
    remove("dump_176x144.crc");
    RunResult r = graphrun("--fast --crc " + data(f[0]));
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("\"Brisolt video decoder\".\"Input\""), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("event EC_COMPLETE"), std::string::npos);
    EXPECT_EQ(read_text("dump_176x144.crc"), read_text(data(f[1])));
  }
}

TEST_F(GraphrunMarvask, ARendererFourFramesLateDropsBPictures) {
  // Every picture answered with a Late of 4 frames (160 ms at 25 per second).
  RunResult r = graphrun("--fast --crc --late=160 " + data("mpegvideo/clip.m2v"));
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("drop on: late 160 ms"), std::string::npos) << r.output;
  std::string crc = read_text("dump_176x144.crc");
  const auto shown = std::count(crc.begin(), crc.end(), '\n');
  EXPECT_GT(shown, 0);
  EXPECT_LT(shown, 25);  // B pictures after the first late answer are dropped
}

// A stream whose every picture the decoder drops (High profile H.264, as
// x264 writes by default): the filter's error event ends the run with exit 3
// and graphrun names the stream that played nothing.
TEST_F(GraphrunMarvask, AStreamThatDecodesNothingEndsWithItsError) {
  RunResult r = graphrun("--fast " + data("h264/high.264"));
  EXPECT_EQ(r.exitCode, 3) << r.output;
  EXPECT_NE(r.output.find("event EC_ERRORABORT (0x3) 0x8004025D"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("-> \"MPE1 Video Renderer\" 0 samples: nothing reached \"MPE1 Video Renderer\""),
            std::string::npos)
      << r.output;
  EXPECT_EQ(r.output.find("EC_COMPLETE"), std::string::npos) << r.output;
}

// The last "position X s" line of a run, -1 without one.
double end_position(const std::string& output) {
  const size_t at = output.rfind("\nposition ");
  return at == std::string::npos ? -1 : std::stod(output.substr(at + 10));
}

// Raw streams whose rate only their own headers state (the H.264 VUI's
// timing, the MPEG-4 VOL's resolution and VOP increments) play 4 s at that
// rate, paced and fast: every picture, and the position at the end the
// last picture's end (they once played at 25 per second whatever they said:
// 2.40 s for 15 per second).
TEST_F(GraphrunMarvask, RawStreamsPlayAtTheRateTheyState) {
  struct Case {
    const char* file;
    int pictures;
    double rate;
  } cases[] = {
      {"framerate/h264-15.264", 60, 15},
      {"framerate/h264-29.97.264", 120, 30000.0 / 1001},
      {"framerate/mpeg4-15.m4v", 60, 15},
      {"framerate/mpeg4-50.m4v", 200, 50},
      {"framerate/mpeg4b-29.97.m4v", 120, 30000.0 / 1001},
  };
  for (const Case& c : cases) {
    for (const char* mode : {"--fast ", ""}) {
      SCOPED_TRACE(std::string(c.file) + " " + mode);
      remove("dump_96x64.crc");
      RunResult r = graphrun(std::string(mode) + "--crc " + data(c.file));
      EXPECT_EQ(r.exitCode, 0) << r.output;
      std::string crc = read_text("dump_96x64.crc");
      EXPECT_EQ(std::count(crc.begin(), crc.end(), '\n'), c.pictures);
      // Paced, a loaded machine may wake the renderer late at the end.
      EXPECT_NEAR(end_position(r.output), c.pictures / c.rate, 1 / c.rate + (*mode ? 0 : 0.15)) << r.output;
    }
  }
}

// The "Video frame rate: N/D" line's rate, 0 without one.
double logged_rate(const std::string& output) {
  const size_t at = output.find("Video frame rate: ");
  int num = 0, den = 0;
  if (at == std::string::npos || sscanf(output.c_str() + at, "Video frame rate: %d/%d", &num, &den) != 2 || den <= 0)
    return 0;
  return static_cast<double>(num) / den;
}

// MPEG-4 Part 2 in AVI and Matroska, made at test time: without B-VOPs,
// with one and two in a row, and packed as DivX 5 and XviD write them (a
// B-VOP in its anchor's chunk, a not-coded placeholder after), at 25 and
// 30000/1001 per second. Each shows every picture ffmpeg decodes, packed
// ones the same pictures as their unpacked twin, the position at the end
// what the pictures last, and the rate logged the file's (packed files
// logged 25/2 and played 20 s of pictures in 21 to 39 s: a rate inferred
// from two VOP steps, and the placeholder took the next chunk's time).
TEST_F(GraphrunMarvask, Mpeg4PackedAndUnpackedPlayAtTheirContainersRate) {
  const std::string dir = env.path("mpeg4packed");
  ASSERT_EQ(system(("bash " KIT_DATA "/make-mpeg4packed.sh " + dir + " >/dev/null").c_str()), 0);
  std::ifstream list(dir + "/expected.txt");
  std::map<std::string, std::string> shown;
  int files = 0;
  for (std::string name, rate, twin; list >> name >> rate;) {
    int pictures = 0;
    list >> pictures >> twin;
    int num = 0, den = 1;
    ASSERT_GE(sscanf(rate.c_str(), "%d/%d", &num, &den), 1) << rate;
    const double fps = static_cast<double>(num) / den;
    SCOPED_TRACE(name);
    remove("dump_96x64.crc");
    RunResult r = graphrun("--fast --crc " + dir + "/" + name);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    std::string crc = read_text("dump_96x64.crc");
    EXPECT_EQ(std::count(crc.begin(), crc.end(), '\n'), pictures);
    // The MP3 beside the pictures ends up to a frame and its padding later.
    const double sound = name.find("sound") != std::string::npos ? 0.06 : 0;
    EXPECT_NEAR(end_position(r.output), pictures / fps + sound / 2, 1 / fps + sound / 2) << r.output;
    EXPECT_NEAR(logged_rate(r.output), fps, fps * 0.002) << r.output;
    // The pictures without their numbers.
    std::string values;
    for (size_t at = crc.find(':'); at != std::string::npos; at = crc.find(':', at + 1))
      values += crc.substr(at, crc.find('\n', at) - at);
    shown[name] = values;
    if (twin != "-") {
      EXPECT_EQ(values, shown[twin]) << "the pictures of " << twin;
    }
    files++;
  }
  EXPECT_EQ(files, 20);
  // Paced, with sound, as DivX files are played: 8 s of pictures take 8 s.
  remove("dump_96x64.crc");
  RunResult r = graphrun("--crc " + dir + "/packed1-sound.avi");
  EXPECT_EQ(r.exitCode, 0) << r.output;
  std::string crc = read_text("dump_96x64.crc");
  EXPECT_EQ(std::count(crc.begin(), crc.end(), '\n'), 200);
  EXPECT_NEAR(end_position(r.output), 8.03, 0.04 + 0.15) << r.output;
}

// Rate changes while H.264 in Matroska plays (paced): the restart at the
// position shows every picture once, as the run without them does, and
// the slices the flush passes over are no errors. (The picture on show at
// 0.8 s was lost in some runs, "BSA slice errors: 2" in every one, and a
// change at 0 s lost the first picture.) A few runs: the loss came with
// the timing.
TEST_F(GraphrunMarvask, RateChangesWhilePlayingShowEveryPictureOnce) {
  const std::string file = data("realworld/ffmpeg-live-tags.mkv");
  remove("dump_320x240.crc");
  RunResult plain = graphrun("--fast --crc " + file);
  ASSERT_EQ(plain.exitCode, 0) << plain.output;
  const std::string pictures = read_text("dump_320x240.crc");
  const double end = end_position(plain.output);
  ASSERT_EQ(std::count(pictures.begin(), pictures.end(), '\n'), 38);
  for (int run = 0; run < 3; run++) {
    for (const char* changes : {"--at=0.4:rate=0.5 --at=0.8:rate=1", "--at=0:rate=0.5"}) {
      SCOPED_TRACE(changes);
      remove("dump_320x240.crc");
      RunResult r = graphrun(std::string("--crc ") + changes + " " + file);
      EXPECT_EQ(r.exitCode, 0) << r.output;
      EXPECT_NE(r.output.find("BSA no slice errors"), std::string::npos) << r.output;
      EXPECT_EQ(read_text("dump_320x240.crc"), pictures);
      // The run ends where its sound ends, as without the changes, within a
      // picture (the renderer plays the sample in play at a change again).
      EXPECT_NEAR(end_position(r.output), end, 0.04) << r.output;
    }
  }
}

TEST_F(GraphrunMarvask, TheEngineHasOneHolderAcrossProcesses) {
  // The filter library loaded before graphrun starts, so that creating a
  // filter takes no time while graphrun plays.
  kit::dshow::install();
  ASSERT_EQ(kit::com::register_library(KIT_MARVASK), S_OK);
  IClassFactory* factory = nullptr;
  ASSERT_EQ(CoGetClassObject(CLSID_VDecoderFilter, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             reinterpret_cast<void**>(&factory)),
            S_OK);
  // graphrun plays the clip in real time (one second) and holds the engine.
  FILE* first = popen(command(data("mpegvideo/clip.m2v")).c_str(), "r");
  char line[512];
  bool running = false;
  std::string output;
  while (!running && fgets(line, sizeof line, first)) {
    output += line;
    // Anywhere in the line: the codec thread's own lines may run into it.
    running = strstr(line, "Run: 0x00000000") != nullptr;
  }
  ASSERT_TRUE(running) << output;
  IBaseFilter* filter = nullptr;
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&filter)), VFW_E_FILTER_ACTIVE);
  EXPECT_EQ(filter, nullptr);
  if (filter) filter->Release();
  filter = nullptr;
  while (fgets(line, sizeof line, first)) output += line;
  EXPECT_EQ(pclose(first), 0) << output;
  // Released when the first process ended.
  EXPECT_EQ(CoCreateInstance(CLSID_VDecoderFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             reinterpret_cast<void**>(&filter)),
            S_OK);
  if (filter) filter->Release();
  factory->Release();
}

}  // namespace
