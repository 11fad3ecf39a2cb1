// Playback control as a person uses it, through graphrun over the build's
// filter libraries, paced: Pause and Play, Play's rate 1 while at 1, seeks
// forward, backward, to 0 and near the end, rate changes and back. Each
// run's WAV and CRC list are read against the plain run's of the same file:
// a pause or an unchanged rate plays exactly the same; a seek plays a head
// of the plain run (as much as was rendered by the command), then the plain
// run's rest from the target (not again from an earlier point, nothing
// skipped beyond it), to the same end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "tests/support/program.h"
#include "tests/support/testhost.h"
#include "tests/support/wavdata.h"

namespace {

constexpr int kSeconds = 60;
// How far a seek may land from its target (the key frame before it, a
// demultiplexer's estimate).
constexpr double kLanding = 0.6;
// Pictures a late paced renderer may drop in a row.
constexpr size_t kDrops = 12;

struct Fixture {
  const char* file;
  const char* filter;  // a CLSID for --filter, or ""
  // Seeks and rates other than 1 are refused (an elementary stream without
  // an index): the run plays on as the plain run.
  bool seekable = true;
};

// One of every container the graph plays.
const Fixture kFixtures[] = {
    {"psdemux/mpeg1.mpg", ""},                                              // program stream
    {"control/seek.ts", ""},                                                // transport stream
    {"mp3/cbr128.mp3", ""},                                                 // pass-through audio
    {"passthru/tone.m4v", "", false},                                       // pass-through video
    {"mkvdemux/mpeg4_mp3.mkv", ""},                                         // Matroska
    {"avidemux/mpeg4_mp3.avi", ""},                                         // AVI
    {"tsdemux/two.ts", "--filter={81D595C4-74E4-437D-A6B1-47D5066D15AC}"},  // MPEG-2 demultiplexer
};

// What a run played: the audio renderer's bytes and the video renderer's
// picture checksums, in order.
struct Played {
  std::vector<uint8_t> audio;
  double bytesPerSecond = 0;
  std::vector<std::string> pictures;
  double duration = 0;           // as graphrun printed it
  double end = 0;                // the position at the end
  std::vector<double> commands;  // the position at each command
  kit_test::ProgramRun run;
};

// How far run follows plain from the start: *i run items matched plain's,
// the last of them at plain[*j - 1]. A paced renderer may drop pictures
// when late: up to `drops` plain items may be missing between two.
template <typename T>
void follow(const std::vector<T>& run, const std::vector<T>& plain, size_t drops, size_t* i, size_t* j) {
  *i = *j = 0;
  while (*i < run.size()) {
    const auto end = plain.begin() + static_cast<long>(std::min(plain.size(), *j + drops + 1));
    const auto at = std::find(plain.begin() + static_cast<long>(*j), end, run[*i]);
    if (at == end) break;
    *j = static_cast<size_t>(at - plain.begin()) + 1;
    ++*i;
  }
}

// Whether run follows plain to its last item as `follow` does, but for at
// most `jumps` gaps longer than `drops`, each landing no later than
// plain[late].
bool follows_with_jumps(const std::vector<std::string>& run, const std::vector<std::string>& plain, size_t drops,
                        int jumps, size_t late) {
  const size_t n = run.size(), m = plain.size();
  // used[i][j]: the fewest jumps with run[0, i) matched, the last at plain[j - 1].
  const int kNever = jumps + 1;
  std::vector<std::vector<int>> used(n + 1, std::vector<int>(m + 1, kNever));
  used[0][0] = 0;
  for (size_t i = 0; i < n; i++)
    for (size_t j = 0; j <= m; j++) {
      if (used[i][j] > jumps) continue;
      for (size_t k = j; k < m; k++) {
        if (plain[k] != run[i]) continue;
        const bool jump = k - j > drops;
        if (jump && k > late) break;
        used[i + 1][k + 1] = std::min(used[i + 1][k + 1], used[i][j] + (jump ? 1 : 0));
      }
    }
  return used[n][m] <= jumps;
}

class GraphControl : public kit_test::HostTest, public ::testing::WithParamInterface<Fixture> {
 protected:
  Played Play(const std::vector<std::string>& commands) {
    const std::string dir = env.path("run" + std::to_string(m_runs++));
    EXPECT_EQ(system(("mkdir -p " + dir).c_str()), 0);
    std::vector<std::string> args{"--wav=" + dir + "/o.wav", "--crc"};
    if (*GetParam().filter) args.push_back(GetParam().filter);
    args.insert(args.end(), commands.begin(), commands.end());
    args.push_back(std::string(KIT_DATA) + "/" + GetParam().file);
    Played p;
    p.run = kit_test::run_program(dir, KIT_GRAPHRUN, args, {"KIT_FILTER_PATH=" KIT_FILTERS}, kSeconds);
    const std::vector<uint8_t> wav = kit_test::read_bytes(dir + "/o.wav");
    p.audio = kit_test::wav_data(wav);
    if (wav.size() >= 32) p.bytesPerSecond = wav[28] | wav[29] << 8 | wav[30] << 16 | wav[31] << 24;
    std::istringstream lines(p.run.output);
    for (std::string line; std::getline(lines, line);) {
      double v = 0;
      if (sscanf(line.c_str(), "duration %lf s", &v) == 1 && p.duration == 0) p.duration = v;
      if (sscanf(line.c_str(), "position %lf s", &v) == 1) p.end = v;
      // A command's line; a codec thread's log text may have come before
      // it on the same line (its line end written apart).
      for (size_t k = line.find("at "); k != std::string::npos; k = line.find("at ", k + 1)) {
        double when = 0, position = 0;
        if (sscanf(line.c_str() + k, "at %lf s (position %lf s)", &when, &position) == 2) {
          p.commands.push_back(position);
          break;
        }
      }
    }
    // The checksum file is named by the picture size: the one there is.
    const kit_test::ProgramRun ls = kit_test::run_program(dir, "/bin/sh", {"-c", "cat dump_*.crc"}, {}, 10);
    std::istringstream crcs(ls.output);
    for (std::string line; std::getline(crcs, line);)
      if (line.rfind("Frame", 0) == 0) p.pictures.push_back(line.substr(line.find(':')));
    return p;
  }

  // The audio plays a head of the plain run's, then the plain run's rest
  // from `target` (where a seek lands: the key frame before it, an
  // estimate): its length after the head is that of the plain run from
  // there. Its content there is not compared: decoders fade in after a
  // discontinuity. How long the head is says nothing: until the first
  // sound the clock runs on the wall clock, so on a loaded machine a
  // command may come before much or any sound was rendered (1.8 s into a
  // run that had rendered 0.1 s), and what was not is flushed.
  void ExpectAudioSpliced(const std::vector<uint8_t>& run, const std::vector<uint8_t>& plain, double perSecond,
                          double target) {
    if (plain.empty()) return;
    SCOPED_TRACE("audio");
    size_t head = 0, same = 0;
    follow(run, plain, 0, &head, &same);
    const double end = static_cast<double>(plain.size()) / perSecond;
    // The run played the plain run's sound, once: a seek to the start that
    // came before any sound did (the clock runs from Run, not from the
    // first sample; so on a loaded machine).
    if (run == plain && target < kLanding) return;
    const double resumed = (static_cast<double>(plain.size()) - static_cast<double>(run.size() - head)) / perSecond;
    EXPECT_NEAR(resumed, std::min(target, end), kLanding);
  }

  // The pictures: the plain run's head, then the plain run's from `target`
  // on, in order, to its last. Pictures decode alike from a key frame on.
  // (A picture may come again in a clip's pattern.) How long the head is
  // says nothing: on a loaded machine the pictures may lag the clock whose
  // position the command was given at (the AVI filter delivers sound and
  // pictures on threads of their own, so the sound that drives the clock
  // goes on while the pictures wait for a processor), and what was not
  // shown by then is flushed. The sound's head holds the command's time.
  void ExpectPicturesSpliced(const std::vector<std::string>& run, const std::vector<std::string>& plain, double fps,
                             double target) {
    if (plain.empty()) return;
    SCOPED_TRACE("pictures");
    size_t i = 0, j = 0;
    follow(run, plain, kDrops, &i, &j);
    const double end = static_cast<double>(plain.size()) / fps;
    if (i == run.size()) return;  // the seek landed where the run was
    // Where the rest of the run follows the plain run furthest; of those,
    // nearest the target.
    const double want = std::min(target, end) * fps;
    const std::vector<std::string> rest(run.begin() + static_cast<long>(i), run.end());
    size_t resumed = plain.size(), ri = 0, fj = 0;
    for (size_t k = 0; k < plain.size(); k++) {
      if (plain[k] != run[i]) continue;
      const std::vector<std::string> from(plain.begin() + static_cast<long>(k), plain.end());
      size_t a = 0, b = 0;
      follow(rest, from, kDrops, &a, &b);
      const bool better =
          resumed == plain.size() || a > ri || (a == ri && std::abs(k - want) < std::abs(resumed - want));
      if (better) resumed = k, ri = a, fj = b;
    }
    ASSERT_NE(resumed, plain.size()) << run[i];
    EXPECT_NEAR(static_cast<double>(resumed) / fps, std::min(target, end), kLanding);
    EXPECT_EQ(ri, rest.size()) << "a picture out of the plain run's order after the seek";
    EXPECT_EQ(fj, plain.size() - resumed) << "the plain run's last pictures missing after the seek";
  }

  // The run plays no more than the plain run in all, but `slack` seconds
  // (pictures from the key frame before the position where the new rate
  // starts); its head is as long as it was when the rate changed (see
  // above).
  template <typename T>
  void ExpectOnce(const char* what, const std::vector<T>& run, const std::vector<T>& plain, double perSecond,
                  double slack) {
    if (plain.empty()) return;
    SCOPED_TRACE(what);
    EXPECT_LE(static_cast<double>(run.size()) / perSecond, static_cast<double>(plain.size()) / perSecond + slack);
  }

  int m_runs = 0;
};

TEST_P(GraphControl, PlaysOnAsAPersonExpects) {
  const Played plain = Play({});
  ASSERT_EQ(plain.run.code, 0) << plain.run.output;
  ASSERT_FALSE(plain.audio.empty() && plain.pictures.empty()) << plain.run.output;
  // An elementary stream without an index has no duration: how long it
  // played stands for it.
  const double d = plain.duration > 0 ? plain.duration : plain.end;
  ASSERT_GT(d, 0.8) << plain.run.output;
  const double fps = plain.pictures.size() / d;
  auto t = [](double seconds) {
    char text[32];
    snprintf(text, sizeof text, "%.2f", seconds);
    return std::string(text);
  };

  enum Expect { kSame, kSpliced, kEnds, kRestarted };
  const struct {
    const char* name;
    std::vector<std::string> commands;
    Expect expect;
    double target;  // where a seek goes (kSpliced)
  } cases[] = {
      {"pause and play", {"--at=0.3:pause=0.4"}, kSame, 0},
      {"rate 1 while at 1", {"--at=0.3:rate=1"}, kSame, 0},
      {"seek forward", {"--at=0.2:seek=" + t(d * 0.6)}, kSpliced, d * 0.6},
      {"seek backward", {"--at=" + t(d * 0.6) + ":seek=0.2"}, kSpliced, 0.2},
      {"seek to 0", {"--at=0.4:seek=0"}, kSpliced, 0},
      {"seek near the end", {"--at=0.2:seek=" + t(d - 0.25)}, kSpliced, d - 0.25},
      {"rate 2 and back", {"--at=0.2:rate=2", "--at=0.5:rate=1"}, kEnds, 0},
      {"rate 0.5 and back", {"--at=0.2:rate=0.5", "--at=0.4:rate=1"}, kEnds, 0},
      {"stop and play", {"--at=0.3:stop=0.2"}, kRestarted, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Played p = Play(c.commands);
    ASSERT_EQ(p.run.code, 0) << p.run.output;
    ASSERT_TRUE(p.run.has("event EC_COMPLETE")) << p.run.output;
    ASSERT_EQ(p.commands.size(), c.commands.size()) << p.run.output;
    Expect expect = c.expect;
    if (!GetParam().seekable && expect != kRestarted) {
      // Refused: playback goes on as it was.
      std::istringstream lines(p.run.output);
      for (std::string line; std::getline(lines, line);) {
        const bool change =
            line.rfind("SetPositions(", 0) == 0 || (line.rfind("SetRate(", 0) == 0 && line.rfind("SetRate(1)", 0) != 0);
        if (change) {
          EXPECT_EQ(line.find("0x00000000"), std::string::npos) << line;
        }
      }
      expect = kSame;
    }
    switch (expect) {
      case kSame:
        EXPECT_TRUE(p.audio == plain.audio) << p.audio.size() << " bytes against " << plain.audio.size();
        {
          // The same pictures in the same order, but those a late renderer
          // dropped; to the last.
          size_t i = 0, j = 0;
          follow(p.pictures, plain.pictures, kDrops, &i, &j);
          EXPECT_EQ(i, p.pictures.size());
          EXPECT_EQ(j, plain.pictures.size());
        }
        break;
      case kSpliced:
        ExpectAudioSpliced(p.audio, plain.audio, plain.bytesPerSecond, c.target);
        ExpectPicturesSpliced(p.pictures, plain.pictures, fps, c.target);
        break;
      case kRestarted:
        // The audio renderer's file starts again with the stream: it holds
        // the whole second run, the plain run's sound to its end (a decoder
        // restarted by the stop may put out its first frame, which a fresh
        // one holds back: muted, never sound from before the stop). The
        // pictures: the head, then all from 0.
        if (!plain.audio.empty()) {
          const size_t half = plain.audio.size() / 2;
          ASSERT_GE(p.audio.size(), half);
          EXPECT_TRUE(std::equal(p.audio.end() - static_cast<long>(half), p.audio.end(),
                                 plain.audio.end() - static_cast<long>(half)));
          EXPECT_NEAR(static_cast<double>(p.audio.size()) / plain.bytesPerSecond,
                      static_cast<double>(plain.audio.size()) / plain.bytesPerSecond, 0.1);
          const size_t extra = p.audio.size() > plain.audio.size() ? p.audio.size() - plain.audio.size() : 0;
          EXPECT_TRUE(std::all_of(p.audio.begin(), p.audio.begin() + static_cast<long>(extra),
                                  [](uint8_t b) { return b == 0; }))
              << extra << " bytes more than the plain run";
        }
        ExpectPicturesSpliced(p.pictures, plain.pictures, fps, 0);
        break;
      case kEnds:
        // Audio plays at rate 1 only; pictures at any. Back at 1 the plain
        // run's rest plays to the same end, and nothing twice.
        // The audio renderer's sample in play when the rate changed plays
        // again: up to 0.3 s of it.
        ExpectOnce("audio", p.audio, plain.audio, plain.bytesPerSecond, 0.3);
        ExpectOnce("pictures", p.pictures, plain.pictures, fps, 0);
        {
          // Every picture in the plain run's order, none again (those
          // before the position a rate change resumes at are decoded but
          // not shown), to the last. Before each change, and before the
          // first picture, the pictures may stop short of the position it
          // resumes at: they lag the clock on a loaded machine, and a slow
          // start shows none (the clock does not wait for the first
          // picture); such a jump lands no later than the last change.
          SCOPED_TRACE("pictures in order");
          const size_t late = std::min(plain.pictures.size(), static_cast<size_t>(std::ceil(p.commands.back() * fps)));
          const bool followed =
              follows_with_jumps(p.pictures, plain.pictures, kDrops, static_cast<int>(p.commands.size()) + 1, late);
          EXPECT_TRUE(followed) << p.pictures.size() << " pictures, the first"
                                << (p.pictures.empty() ? "" : p.pictures[0]);
        }
        break;
    }
    if (HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(EveryContainer, GraphControl, ::testing::ValuesIn(kFixtures),
                         [](const ::testing::TestParamInfo<Fixture>& info) {
                           std::string name = info.param.file;
                           for (char& ch : name)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

}  // namespace
