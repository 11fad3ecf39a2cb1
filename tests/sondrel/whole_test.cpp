// Files played whole through graphrun, against ffmpeg's decoding of the same
// file: ADTS AAC long enough to cross many of the pass-through filter's
// samples (every other one was once dropped), files of only two frames
// (once taken by no filter), and WAV and AIFF files whose sizes run past
// their end (once played as invented silence). Fixtures: tests/data/whole,
// made by make-whole.sh; the long file is made here.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "program.h"
#include "testhost.h"

namespace fs = std::filesystem;

namespace {

std::string data(const std::string& name) { return std::string(KIT_DATA) + "/whole/" + name; }

const int GRAPH_OK = 0, GRAPH_NOT_BUILT = 1;

struct Pcm {
  int channels = 0;
  int rate = 0;
  std::vector<int16_t> samples;  // interleaved
  size_t frames() const { return channels ? samples.size() / static_cast<size_t>(channels) : 0; }
};

// The 16-bit PCM of a WAV file (its "fmt " and "data" chunks); empty when
// there is none.
Pcm read_wav(const std::string& path) {
  Pcm pcm;
  const std::vector<uint8_t> b = kit_test::read_bytes(path);
  auto le16 = [&](size_t at) { return static_cast<uint32_t>(b[at] | b[at + 1] << 8); };
  auto le32 = [&](size_t at) { return le16(at) | le16(at + 2) << 16; };
  if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0) return pcm;
  for (size_t at = 12; at + 8 <= b.size();) {
    const uint32_t size = le32(at + 4);
    const size_t body = at + 8, held = std::min<size_t>(size, b.size() - body);
    if (std::memcmp(b.data() + at, "fmt ", 4) == 0 && held >= 16) {
      pcm.channels = static_cast<int>(le16(body + 2));
      pcm.rate = static_cast<int>(le32(body + 4));
      if (le16(body + 14) != 16) return Pcm{};
    } else if (std::memcmp(b.data() + at, "data", 4) == 0) {
      pcm.samples.resize(held / 2);
      std::memcpy(pcm.samples.data(), b.data() + body, pcm.samples.size() * 2);
      return pcm;
    }
    at = body + size + (size & 1);
  }
  return pcm;
}

// The SNR in dB of `got` against `want` over frames [from, from + count) of
// `want`, got's frame k + shift standing against want's frame k (both
// interleaved alike; frames outside got count as silence).
double snr(const Pcm& got, const Pcm& want, size_t from, size_t count, long shift = 0) {
  double signal = 0, noise = 0;
  const long c = want.channels;
  for (long k = static_cast<long>(from); k < static_cast<long>(std::min(from + count, want.frames())); k++)
    for (long ch = 0; ch < c; ch++) {
      const long g = (k + shift) * c + ch;
      const double w = want.samples[static_cast<size_t>(k * c + ch)];
      const double v = g >= 0 && g < static_cast<long>(got.samples.size()) ? got.samples[static_cast<size_t>(g)] : 0;
      signal += w * w;
      noise += (v - w) * (v - w);
    }
  if (noise == 0) return 200;
  return 10 * std::log10(signal / noise);
}

class Whole : public ::testing::Test {
 protected:
  kit_test::ProgramRun run(const std::string& program, const std::vector<std::string>& args) {
    const std::string dir = env.path("run");
    fs::create_directories(dir);
    return kit_test::run_program(dir, program, args, {"KIT_FILTER_PATH=" KIT_FILTERS}, 300);
  }
  // graphrun --fast --wav=<name>.kit.wav FILE
  kit_test::ProgramRun play(const std::string& file, const std::string& name) {
    return run(KIT_GRAPHRUN, {"--fast", "--wav=" + env.path(name + ".kit.wav"), file});
  }
  // ffmpeg's 16-bit decoding of FILE (format forced when given).
  Pcm reference(const std::string& file, const std::string& name, const std::string& format = "") {
    std::vector<std::string> args = {"ffmpeg", "-nostdin", "-v", "error", "-y"};
    if (!format.empty()) args.insert(args.end(), {"-f", format});
    args.insert(args.end(), {"-i", file, "-c:a", "pcm_s16le", env.path(name + ".ref.wav")});
    const kit_test::ProgramRun r = run("/usr/bin/env", args);
    EXPECT_EQ(r.code, 0) << r.output;
    return read_wav(env.path(name + ".ref.wav"));
  }
  kit_test::TempEnv env;
};

// 40 s of ADTS AAC at 256 kbit/s: about eighteen 64 KB samples. The whole
// length plays (within one frame of ffmpeg's), every second of it the sound
// ffmpeg decodes.
TEST_F(Whole, AdtsAcrossManySamplesPlaysToItsEnd) {
  const std::string file = env.path("long.aac");
  const kit_test::ProgramRun made =
      run("/usr/bin/env", {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                           "aevalsrc=0.4*sin(2*PI*(200+20*t)*t)|0.4*sin(2*PI*(300+10*t)*t):d=40:s=44100", "-c:a", "aac",
                           "-b:a", "256k", "-f", "adts", file});
  ASSERT_EQ(made.code, 0) << made.output;
  ASSERT_GT(fs::file_size(file), 16u * 65536u);
  const kit_test::ProgramRun g = play(file, "long");
  EXPECT_EQ(g.code, GRAPH_OK) << g.output;
  EXPECT_FALSE(g.has("ERROR")) << g.output;
  const Pcm kit = read_wav(env.path("long.kit.wav")), ref = reference(file, "long");
  ASSERT_EQ(ref.channels, 2);
  ASSERT_EQ(kit.channels, 2);
  ASSERT_GT(ref.frames(), 39u * 44100u);
  EXPECT_NEAR(static_cast<double>(kit.frames()), static_cast<double>(ref.frames()), 1024) << g.output;
  // The decoders may start a frame apart: the seconds are compared at the
  // offset where a tenth of a second matches best.
  long best = 0;
  double bestSnr = -100;
  for (long shift = -2048; shift <= 2048; shift++) {
    const double s = snr(kit, ref, 4410, 4410, shift);
    if (s > bestSnr) bestSnr = s, best = shift;
  }
  for (size_t second = 0; second + 1 < ref.frames() / 44100; second++)
    EXPECT_GT(snr(kit, ref, second * 44100, 44100, best), 30.0) << "second " << second << " (shift " << best << ")";
}

// Two frames and nothing else: they play, as long as ffmpeg decodes them
// (the AAC decoder holds back its first frame, as on every ADTS file: one
// frame less).
TEST_F(Whole, FilesOfTwoFramesPlay) {
  const struct {
    const char* file;
    const char* format;  // ffmpeg's -f: it does not take two ADTS frames for AAC by itself
    size_t fewer;
  } cases[] = {{"two.mp3", "", 0}, {"two.aac", "aac", 1024}};
  for (auto [file, format, fewer] : cases) {
    SCOPED_TRACE(file);
    const std::string name = fs::path(file).stem().string() + fs::path(file).extension().string().substr(1);
    const kit_test::ProgramRun g = play(data(file), name);
    EXPECT_EQ(g.code, GRAPH_OK) << g.output;
    const Pcm kit = read_wav(env.path(name + ".kit.wav")), ref = reference(data(file), name, format);
    ASSERT_GT(ref.frames(), fewer);
    EXPECT_EQ(kit.frames(), ref.frames() - fewer) << g.output;
  }
}

// Sizes past the file's end: what the file holds plays (ffmpeg's length), no
// invented silence; samples that would start past the end are refused.
TEST_F(Whole, SizesPastTheEndPlayWhatTheFileHolds) {
  for (const char* file : {"aiff-ssnd-long.aiff", "wav-data-long.wav"}) {
    SCOPED_TRACE(file);
    const std::string name = fs::path(file).stem().string();
    const kit_test::ProgramRun g = play(data(file), name);
    EXPECT_EQ(g.code, GRAPH_OK) << g.output;
    const Pcm kit = read_wav(env.path(name + ".kit.wav")), ref = reference(data(file), name);
    ASSERT_EQ(ref.frames(), 800u);  // 0.1 s at 8 kHz
    EXPECT_EQ(kit.frames(), ref.frames()) << g.output;
    EXPECT_TRUE(kit.samples == ref.samples);
    EXPECT_TRUE(g.has("duration at end 0.1000 s\n")) << g.output;
  }
  for (const char* file : {"aiff-ssnd-beyond.aiff", "aiff-ssnd-ffffffff.aiff"}) {
    SCOPED_TRACE(file);
    const kit_test::ProgramRun g = play(data(file), "beyond");
    EXPECT_EQ(g.code, GRAPH_NOT_BUILT) << g.output;
    EXPECT_EQ(g.count("refused: "), 1) << g.output;
    EXPECT_TRUE(g.has("refused: the AIFF SSND chunk's samples start past the file's end: it holds no samples\n"))
        << g.output;
  }
}

}  // namespace
