// Seeks in the containers that stamp their audio packets, as a table: each
// file (made at test time, 8 s of noise) is played from its first frame,
// its middle and its last second, fast, through graphrun. The sound starts
// at the frame that holds the time asked (found in ffmpeg's decoding of
// the whole file by correlation, past the decoder's mute and fade-in), it
// runs to the file's end without a break, and the position at the end is
// the file's end. Then one of each container paced, with a seek while it
// plays. And a transport stream of AAC played paced, without a break.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/program.h"
#include "tests/support/testhost.h"
#include "tests/support/wholeplay.h"
#include "tests/support/sanitizer_rows.h"

namespace {

struct Container {
  const char* name;
  const char* make;  // writes in.EXT ($FF, $A the audio source, $V the video source)
  const char* file;
  const char* filter;  // graphrun --filter, or empty
  int frame;           // samples a frame
};

constexpr const char* kMpeg2Demux = "--filter={81D595C4-74E4-437D-A6B1-47D5066D15AC}";

const Container kContainers[] = {
    // Transport streams: one frame a PES, ffmpeg's default (about 8), 20.
    {"TsMp2OneFrame", "$FF $V $A -c:v mpeg2video -b:v 100k -c:a mp2 -b:a 128k -pes_payload_size 0 in.ts", "in.ts", "",
     1152},
    {"TsMp2Default", "$FF $V $A -c:v mpeg2video -b:v 100k -c:a mp2 -b:a 128k in.ts", "in.ts", "", 1152},
    {"TsMp2TwentyFrames", "$FF $V $A -c:v mpeg2video -b:v 100k -c:a mp2 -b:a 128k -pes_payload_size 7680 in.ts",
     "in.ts", "", 1152},
    {"TsMp2TwentyFramesRuvelle", "$FF $V $A -c:v mpeg2video -b:v 100k -c:a mp2 -b:a 128k -pes_payload_size 7680 in.ts",
     "in.ts", kMpeg2Demux, 1152},
    {"TsAac", "$FF $V $A -c:v mpeg2video -b:v 100k -c:a aac -b:a 128k in.ts", "in.ts", "", 1024},
    // Program streams: packs of 2 KB cut the frames anywhere.
    {"PsMp2", "$FF $V $A -c:v mpeg2video -b:v 100k -c:a mp2 -b:a 128k -f vob in.mpg", "in.mpg", "", 1152},
    {"PsMp2Ruvelle", "$FF $V $A -c:v mpeg2video -b:v 100k -c:a mp2 -b:a 128k -f vob in.mpg", "in.mpg", kMpeg2Demux,
     1152},
    {"MatroskaMp3", "$FF $A -c:a libmp3lame -b:a 128k in.mkv", "in.mkv", "", 1152},
    // One frame a block: the frame before the one that holds the time goes
    // first, for the decoder's overlap (and its kept-back first frame).
    {"MatroskaAac", "$FF $A -c:a aac -b:a 128k in.mkv", "in.mkv", "", 1024},
    // An MP3 frame a chunk, timed by the index: the seek lands on the chunk
    // that holds the time, not the next.
    {"AviMp3", "$FF $V $A -c:v mpeg4 -c:a libmp3lame -b:a 128k in.avi", "in.avi", "", 1152},
    {"AviAac", "$FF $V $A -c:v mpeg4 -c:a aac -b:a 128k in.avi", "in.avi", "", 1024},
};

class ContainerSeek : public kit_test::HostTest, public ::testing::WithParamInterface<Container> {
 protected:
  kit_test::ProgramRun shell(const std::string& command) {
    const std::string vars =
        "FF='ffmpeg -v error -y -nostdin'; A='-f lavfi -i anoisesrc=d=8:c=pink:r=48000:seed=5 -ac 2'; "
        "V='-f lavfi -i testsrc=size=96x64:rate=25:duration=8'; ";
    return kit_test::run_program(env.dir(), "/bin/sh", {"-c", vars + command}, {}, 120);
  }
  // Where the audio's first sample lies after the container's time zero
  // (the earliest stream's start), in seconds, by ffprobe.
  double AudioOrigin(const std::string& file) {
    const std::string probe = "ffprobe -v error -show_entries stream=start_time -of csv=p=0 ";
    const std::string first = " | grep -v '^$' | sort -g | head -1";
    const kit_test::ProgramRun a = shell(probe + "-select_streams a:0 " + file + first);
    const kit_test::ProgramRun all = shell(probe + file + first);
    return std::atof(a.output.c_str()) - std::atof(all.output.c_str());
  }
};

class ContainerSeekPaced : public kit_test::HostTest {};

// The same kinds, a seek made while playing, paced.
class ContainerSeekWhilePlaying : public ContainerSeek {};

// The first channel of `pcm` as doubles.
std::vector<double> left(const kit_test::Pcm& pcm) {
  std::vector<double> v(pcm.frames());
  for (size_t i = 0; i < v.size(); i++) v[i] = pcm.samples[i * pcm.channels];
  return v;
}

// The lag (in samples, within +-`range`) at which `window` samples of `out`
// from `at` best match `ref` from `expected + at`; its normalised
// correlation in *best.
long BestLag(const std::vector<double>& ref, const std::vector<double>& out, size_t at, long expected, long range,
             size_t window, double* best) {
  *best = -2;
  long lag = 0;
  double eo = 0;
  for (size_t i = 0; i < window; i++) eo += out[at + i] * out[at + i];
  for (long d = -range; d <= range; d++) {
    const long from = expected + static_cast<long>(at) + d;
    if (from < 0 || static_cast<size_t>(from) + window > ref.size()) continue;
    double c = 0, er = 0;
    for (size_t i = 0; i < window; i++) {
      c += ref[static_cast<size_t>(from) + i] * out[at + i];
      er += ref[static_cast<size_t>(from) + i] * ref[static_cast<size_t>(from) + i];
    }
    const double r = c / (std::sqrt(er * eo) + 1e-9);
    if (r > *best) {
      *best = r;
      lag = d;
    }
  }
  return lag;
}

TEST_P(ContainerSeek, SoundStartsAtTheFrameThatHoldsTheTime) {
  const Container& c = GetParam();
  ASSERT_EQ(shell(c.make).code, 0) << c.make;
  ASSERT_EQ(shell(std::string("$FF -i ") + c.file + " -map 0:a:0 -c:a pcm_s16le ref.wav").code, 0);
  const kit_test::Pcm refPcm = kit_test::read_wav(env.path("ref.wav"));
  ASSERT_GT(refPcm.rate, 0u);
  const std::vector<double> ref = left(refPcm);
  const double rate = refPcm.rate, origin = AudioOrigin(c.file);
  const double end = origin + ref.size() / rate;  // the sound's end on the container's time line
  const double frame = c.frame / rate;
  for (double seek : {0.03, 4.0, 7.2}) {
    SCOPED_TRACE("seek " + std::to_string(seek));
    std::vector<std::string> args = {"--fast", "--capture", "--seek=" + std::to_string(seek),
                                     "--wav=" + env.path("kit.wav"), env.path(c.file)};
    if (*c.filter) args.insert(args.begin(), c.filter);
    const kit_test::ProgramRun run = kit_test::run_program(env.dir(), KIT_GRAPHRUN, args, {"KIT_AUDIO=none"}, 60);
    ASSERT_EQ(run.code, 0) << run.output;
    EXPECT_TRUE(run.has("\naudio breaks 0\n")) << run.output;
    const kit_test::Pcm kitPcm = kit_test::read_wav(env.path("kit.wav"));
    const std::vector<double> out = left(kitPcm);
    const double played = out.size() / rate;
    // From the time asked to the end, within a frame (and the AAC
    // decoder's first frame, kept back, at the start).
    EXPECT_NEAR(played, end - seek, 2 * frame) << run.output;
    EXPECT_NEAR(kit_test::printed(run.output, "position"), end, 2 * frame) << run.output;
    // Past the MP3 decoder's mute and fade-in after a seek (0.45 s).
    const size_t at = static_cast<size_t>(0.5 * rate), window = 1024;
    ASSERT_GT(out.size(), at + window);
    double corr = 0;
    const long lag =
        BestLag(ref, out, at, std::lround((seek - origin) * rate), static_cast<long>(0.05 * rate), window, &corr);
    EXPECT_GT(corr, 0.95) << "lag " << lag;
    EXPECT_LE(std::labs(lag), static_cast<long>(0.002 * rate)) << "the sound lies " << lag / rate * 1000 << " ms off";
  }
}

// Normalised correlation of `n` samples of `out` from `i` and `ref` from
// `i + shift` (0 where either is silent or `ref` has no such samples).
double Match(const std::vector<double>& out, size_t i, const std::vector<double>& ref, long shift, size_t n) {
  const long j = static_cast<long>(i) + shift;
  if (j < 0 || static_cast<size_t>(j) + n > ref.size() || i + n > out.size()) return 0;
  double c = 0, eo = 0, er = 0;
  for (size_t k = 0; k < n; k++) {
    const double o = out[i + k], r = ref[static_cast<size_t>(j) + k];
    c += o * r;
    eo += o * o;
    er += r * r;
  }
  return eo > 0 && er > 0 ? c / std::sqrt(eo * er) : 0;
}

// Paced, at 0.3 s a seek to 7 s: the sound before the seek is the file's
// from its start; after it, from the frame that holds 7 s to the end,
// without a break, and the position at the end is the file's end.
TEST_P(ContainerSeekWhilePlaying, SoundAfterTheSeekStartsAtTheFrameThatHoldsTheTime) {
  const Container& c = GetParam();
  ASSERT_EQ(shell(c.make).code, 0) << c.make;
  ASSERT_EQ(shell(std::string("$FF -i ") + c.file + " -map 0:a:0 -c:a pcm_s16le ref.wav").code, 0);
  const kit_test::Pcm refPcm = kit_test::read_wav(env.path("ref.wav"));
  ASSERT_GT(refPcm.rate, 0u);
  const std::vector<double> ref = left(refPcm);
  const double rate = refPcm.rate, origin = AudioOrigin(c.file), seek = 7.0;
  const double end = origin + ref.size() / rate, frame = c.frame / rate;
  std::vector<std::string> args = {"--capture", "--at=0.3:seek=7", "--wav=" + env.path("kit.wav"), env.path(c.file)};
  if (*c.filter) args.insert(args.begin(), c.filter);
  const kit_test::ProgramRun run = kit_test::run_program(env.dir(), KIT_GRAPHRUN, args, {"KIT_AUDIO=none"}, 60);
  ASSERT_EQ(run.code, 0) << run.output;
  EXPECT_TRUE(run.has("\naudio breaks 0\n")) << run.output;
  EXPECT_NEAR(kit_test::printed(run.output, "position"), end, 2 * frame) << run.output;
  const std::vector<double> out = left(kit_test::read_wav(env.path("kit.wav")));

  // Before the seek: the file's sound from its start (where the decoder
  // keeps back its first frame, from a frame in), up to the seam found in
  // windows of 10 ms.
  const size_t window = 1024, early = static_cast<size_t>(0.1 * rate), coarse = 480, fine = 48;
  ASSERT_GT(out.size(), early + window);
  double corr = 0;
  const long before = BestLag(ref, out, early, 0, static_cast<long>(0.05 * rate), window, &corr);
  ASSERT_GT(corr, 0.8) << "the sound before the seek is not the file's";
  size_t seam = early;
  while (seam + coarse <= out.size() && Match(out, seam, ref, before, coarse) > 0.8) seam += coarse;
  ASSERT_GT(seam, static_cast<size_t>(0.25 * rate)) << "the seek came before 0.3 s";
  // After it, past the decoder's mute and fade-in: where the sound lies in
  // the file.
  const long asked = std::lround((seek - origin) * rate);
  const size_t at = seam + static_cast<size_t>(0.5 * rate);
  ASSERT_GT(out.size(), at + window) << "less than 0.5 s after the seek";
  const long after =
      asked - static_cast<long>(seam) +
      BestLag(ref, out, at, asked - static_cast<long>(seam), static_cast<long>(0.05 * rate), window, &corr);
  ASSERT_GT(corr, 0.95) << "the sound after the seek is not the file's";
  // The seam to 1 ms: the first window that follows the sound after the
  // seek better than the sound before it, or the one before it no longer
  // (a decoder's mute).
  size_t edge = seam > coarse ? seam - coarse : 0;
  while (edge < seam + coarse) {
    const double was = Match(out, edge, ref, before, fine), is = Match(out, edge, ref, after, fine);
    if (was < 0.5 || is > was) break;
    edge += fine;
  }
  // The first sound after the seek is the file's at 7 s, and it runs to
  // the end.
  const long landing = static_cast<long>(edge) + after - asked;
  EXPECT_LE(std::labs(landing), static_cast<long>(0.002 * rate))
      << "the sound after the seek lies " << landing / rate * 1000 << " ms off";
  EXPECT_NEAR((out.size() - edge) / rate, end - seek, 2 * frame);
}

// Paced, a transport stream whose AAC packets hold 17 frames plays without
// a break through both transport-stream filters (the AAC decoder keeps back
// the stream's first frame: the frames behind it in the first packet were
// stamped a frame early, and the sound broke at the next packet's stamp).
TEST_F(ContainerSeekPaced, TwoTsAacPlaysWithoutABreak) {
  for (const char* filter : {"", kMpeg2Demux}) {
    SCOPED_TRACE(*filter ? "ruvelle" : "brunelle");
    std::vector<std::string> args = {"--capture", "--wav=" + env.path("kit.wav"),
                                     std::string(KIT_DATA) + "/tsdemux/two.ts"};
    if (*filter) args.insert(args.begin(), filter);
    const kit_test::ProgramRun run = kit_test::run_program(env.dir(), KIT_GRAPHRUN, args, {"KIT_AUDIO=none"}, 60);
    ASSERT_EQ(run.code, 0) << run.output;
    EXPECT_TRUE(run.has("\naudio breaks 0\n")) << run.output;
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, ContainerSeek,
                         ::testing::ValuesIn(kit_test::sanitizer_rows(kContainers, {"TsMp2Default"})),
                         [](const ::testing::TestParamInfo<Container>& i) { return std::string(i.param.name); });

// Paced runs take their time: one of each container.
std::vector<Container> WhilePlayingKinds() {
  std::vector<Container> kinds;
  for (const Container& c : kContainers)
    for (const char* name : {"TsMp2Default", "PsMp2", "MatroskaMp3", "MatroskaAac", "AviMp3"})
      if (std::string(c.name) == name) kinds.push_back(c);
  return kinds;
}

INSTANTIATE_TEST_SUITE_P(Kinds, ContainerSeekWhilePlaying, ::testing::ValuesIn(WhilePlayingKinds()),
                         [](const ::testing::TestParamInfo<Container>& i) { return std::string(i.param.name); });

}  // namespace
