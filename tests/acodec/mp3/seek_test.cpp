// MP3 seeks through graphrun land on the frame that holds the time asked,
// and the position counts from that frame: a constant bit rate with its
// "Info" frame, a variable one with its Xing table, one with no table, and
// two files joined by cat. The files are made here by ffmpeg's MP3 encoder
// (lame): 20 s of soft noise, then 20 s of loud noise, so that a second's
// bytes differ many times over between the halves. Where each run starts is
// found in ffmpeg's decoding of the whole file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "tests/acodec/mp3/mp3_support.h"
#include "tests/support/program.h"
#include "tests/support/testhost.h"
#include "tests/support/wavdata.h"

namespace {

using namespace mp3_test;

constexpr int kRate = 44100, kFrame = 1152;

std::vector<int16_t> samples(const std::vector<uint8_t>& bytes) {
  std::vector<int16_t> out(bytes.size() / 2);
  if (!out.empty()) memcpy(out.data(), bytes.data(), out.size() * 2);
  return out;
}

class Mp3Seek : public kit_test::HostTest {
 protected:
  void Ffmpeg(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"-v", "error", "-y"};
    all.insert(all.end(), args.begin(), args.end());
    const kit_test::ProgramRun run = kit_test::run_program(env.dir(), "/usr/bin/ffmpeg", all);
    ASSERT_EQ(run.code, 0) << run.output;
  }
  // Mono, soft then loud.
  void Encode(const std::string& file, const std::vector<std::string>& options) {
    std::vector<std::string> args = {"-f",
                                     "lavfi",
                                     "-i",
                                     "anoisesrc=a=0.002:c=pink:r=44100:d=20:s=1",
                                     "-f",
                                     "lavfi",
                                     "-i",
                                     "anoisesrc=a=0.5:c=white:r=44100:d=20:s=2",
                                     "-filter_complex",
                                     "[0][1]concat=n=2:v=0:a=1",
                                     "-c:a",
                                     "libmp3lame"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(env.path(file));
    Ffmpeg(args);
  }
  std::vector<int16_t> Reference(const std::string& file) {
    Ffmpeg({"-i", env.path(file), "-f", "s16le", "-c:a", "pcm_s16le", env.path("ref.raw")});
    return samples(kit_test::read_bytes(env.path("ref.raw")));
  }
  std::vector<uint8_t> Play(const std::string& file, const std::vector<std::string>& options, std::string* output) {
    std::vector<std::string> args = options;
    args.push_back("--fast");
    args.push_back("--wav=" + env.path("out.wav"));
    args.push_back(env.path(file));
    const kit_test::ProgramRun run =
        kit_test::run_program(env.dir(), KIT_GRAPHRUN, args, {"KIT_FILTER_PATH=" KIT_MP3_FILTERS});
    EXPECT_EQ(run.code, 0) << run.output;
    *output = run.output;
    return kit_test::wav_data(kit_test::read_bytes(env.path("out.wav")));
  }
};

TEST_F(Mp3Seek, SeeksLandOnTheFrameThatHoldsTheTimeAndCountFromIt) {
  const struct {
    const char* file;
    std::vector<std::string> options;
    bool table;  // the frame count known before a frame is read
  } files[] = {
      {"cbr.mp3", {"-b:a", "128k"}, true},
      {"xing.mp3", {"-q:a", "2"}, true},
      {"plain.mp3", {"-q:a", "2", "-write_xing", "0"}, false},
  };
  for (const auto& f : files) {
    SCOPED_TRACE(f.file);
    Encode(f.file, f.options);
    const std::vector<int16_t> ref = Reference(f.file);
    std::string output;
    const std::vector<int16_t> full = samples(Play(f.file, {}, &output));
    const double seconds = static_cast<double>(full.size()) / kRate;
    ASSERT_GT(seconds, 39.9);
    // The whole play on ffmpeg's: ffmpeg leaves out the table's frame and
    // the encoder's delay, the kit plays them.
    const Comparison whole = compare(full, ref, 1, kRate);
    ASSERT_GE(whole.snr, 60.0);
    const long lag = whole.lag;
    if (f.table) {
      EXPECT_NEAR(kit_test::number_after(output, "\nduration "), seconds, 0.001) << output;
    }
    EXPECT_NEAR(kit_test::number_after(output, "\nduration at end "), seconds, 0.001) << output;
    for (double t : {7.31, 19.95, 20.5, 31.07, 38.6}) {
      SCOPED_TRACE(t);
      char seek[32];
      snprintf(seek, sizeof seek, "--seek=%.3f", t);
      const std::vector<int16_t> out = samples(Play(f.file, {seek}, &output));
      ASSERT_GT(out.size(), static_cast<size_t>(kRate));
      // Where ffmpeg holds what was played, on the kit's time line.
      const long played = static_cast<long>(full.size() - out.size());
      const long from = played - lag;
      ASSERT_GT(from, 0);
      const std::vector<int16_t> tail(ref.begin() + from, ref.end());
      const Comparison c = compare(out, tail, 1, static_cast<size_t>(settled({"", kRate, 1, kFrame})));
      EXPECT_GE(c.snr, 60.0);
      const double start = static_cast<double>(played - c.lag) / kRate;
      EXPECT_LE(start, t);
      EXPECT_GT(start, t - static_cast<double>(kFrame) / kRate);
      // The position counts from the frame that was read: where the run
      // ends is the file's end, within the frame the decoder may leave out.
      EXPECT_NEAR(kit_test::number_after(output, "\nposition "), seconds, static_cast<double>(kFrame) / kRate)
          << output;
    }
  }
}

// The frame landed on is played every time, before Run and while playing:
// 20 runs of each seek in 20 s files, lame's CBR and VBR (its Xing frame
// the kit's first frame, as above), the last seek in the last frame. Before Run the run plays from the
// frame that holds the time to the file's end; while playing, what played
// before the seek is in the WAV too, and the position at the end tells
// whether the frame after the seek was lost (a frame short).
TEST_F(Mp3Seek, EveryRunPlaysTheFrameLandedOn) {
  for (const char* file : {"cbr20.mp3", "vbr20.mp3"}) {
    SCOPED_TRACE(file);
    Ffmpeg({"-f", "lavfi", "-i", "anoisesrc=a=0.3:c=pink:r=44100:d=20:s=1", "-c:a", "libmp3lame",
            file[0] == 'c' ? "-b:a" : "-q:a", file[0] == 'c' ? "128k" : "2", env.path(file)});
    std::string output;
    const size_t total = samples(Play(file, {}, &output)).size();
    ASSERT_EQ(total % kFrame, 0u);
    const double seconds = static_cast<double>(total) / kRate;
    for (double t : {0.5, 7.31, 19.2, 20.05}) {
      SCOPED_TRACE(t);
      char seek[32], at[48];
      snprintf(seek, sizeof seek, "--seek=%.3f", t);
      snprintf(at, sizeof at, "--at=0.3:seek=%.3f", t);
      const size_t frame = static_cast<size_t>(t * kRate / kFrame);
      int landed = 0, ended = 0;
      for (int run = 0; run < 20; run++) {
        landed += samples(Play(file, {seek}, &output)).size() == total - frame * kFrame;
        Play(file, {at}, &output);
        ended += std::fabs(kit_test::number_after(output, "\nposition ") - seconds) < 0.0005;
      }
      EXPECT_EQ(landed, 20);
      EXPECT_EQ(ended, 20);
    }
  }
}

// 8 kHz mono (0.576 s) and 44.1 kHz stereo (0.47 s) joined: the first
// part's "Info" frame counts only its own frames, so the play time is
// counted frame by frame when the file opens, and a seek to 0.2 s lands in the first part on
// the frame that holds it (frames of 72 ms: the third).
TEST_F(Mp3Seek, PartsJoinedByCatSeekInTheirOwnFrames) {
  Ffmpeg({"-f", "lavfi", "-i", "sine=f=300:r=8000:d=0.576", "-ac", "1", "-c:a", "libmp3lame", "-b:a", "16k",
          env.path("a.mp3")});
  Ffmpeg({"-f", "lavfi", "-i", "sine=f=500:r=44100:d=0.47", "-ac", "2", "-c:a", "libmp3lame", "-b:a", "128k",
          env.path("b.mp3")});
  std::vector<uint8_t> joined = kit_test::read_bytes(env.path("a.mp3"));
  const std::vector<uint8_t> b = kit_test::read_bytes(env.path("b.mp3"));
  joined.insert(joined.end(), b.begin(), b.end());
  FILE* out = fopen(env.path("joined.mp3").c_str(), "wb");
  ASSERT_NE(out, nullptr);
  fwrite(joined.data(), 1, joined.size(), out);
  fclose(out);
  std::string output;
  const std::vector<uint8_t> full = Play("joined.mp3", {}, &output);
  const double end = kit_test::number_after(output, "\nduration at end ");
  ASSERT_GT(end, 1.0) << output;
  // Known before Run: the frames of the parts are counted when the file
  // opens, where the first part's bit rate over the whole file gave 4.8 s.
  EXPECT_NEAR(kit_test::number_after(output, "\nduration "), end, 0.0001) << output;
  for (int run = 0; run < 3; run++) {
    SCOPED_TRACE(run);
    const std::vector<uint8_t> sought = Play("joined.mp3", {"--seek=0.2"}, &output);
    // Two 8 kHz mono frames of 576 samples left out.
    EXPECT_EQ(full.size() - sought.size(), 2u * 576 * 2);
    EXPECT_NEAR(kit_test::number_after(output, "\nposition "), end, 0.001) << output;
  }
}

}  // namespace
