// The position and duration graphrun reports at the end of a run are the
// time of what played, summed over the formats it played in: MP3 parts of
// every rate and channel count joined by cat, FLAC whose frames change
// format, a STREAMINFO whose total is 0, chained Ogg FLAC. What played is
// counted from the audio renderer's bytes, format by format (its log names
// each change and the bytes before it). Pictures: a run ends where its
// last picture ends.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/program.h"
#include "tests/support/testhost.h"

namespace {

struct Played {
  double seconds = 0;    // of what the renderer wrote, format by format
  double position = -1;  // graphrun's at the end
  double duration = -1;  // and the duration it then gives
};

double after(const std::string& text, const std::string& key) {
  const size_t at = text.find(key);
  return at == std::string::npos ? -1 : std::atof(text.c_str() + at + key.size());
}

class Positions : public kit_test::HostTest {
 protected:
  // Plays each file in one graphrun run, and returns what each played.
  std::vector<Played> Play(const std::vector<std::string>& files) {
    std::vector<Played> out;
    for (const std::string& file : files) out.push_back(Run(file, {"--fast"}));
    return out;
  }
  // One graphrun run of `file` with `options`: what the audio renderer
  // played (0 with no sound), and the position and duration at the end.
  Played Run(const std::string& file, std::vector<std::string> options) {
    const std::string wav = env.path("out.wav");
    options.push_back("--wav=" + wav);
    options.push_back(file);
    const kit_test::ProgramRun run =
        kit_test::run_program(env.dir(), KIT_GRAPHRUN, options, {"KIT_FILTER_PATH=" KIT_FILTERS, "KIT_AUDIO=none"});
    EXPECT_EQ(run.code, 0) << run.output;
    Played p;
    static const std::regex first(
        R"(-> "Audio Renderer"[^\n]* Audio/PCM/WaveFormatEx 18 bytes \(tag 1, (\d+) Hz, (\d+) ch)");
    static const std::regex change(R"(audio renderer: format (\d+) Hz (\d+) ch after (\d+) bytes)");
    std::smatch m;
    const bool sound = std::regex_search(run.output, m, first);
    double bytesPerSecond = sound ? std::stod(m[1]) * std::stod(m[2]) * 2 : 1;
    const std::vector<uint8_t> bytes = sound ? kit_test::read_bytes(wav) : std::vector<uint8_t>();
    const double total = bytes.size() > 44 ? static_cast<double>(bytes.size() - 44) : 0;
    double at = 0;
    for (std::sregex_iterator i(run.output.begin(), run.output.end(), change), end; i != end; ++i) {
      const double b = std::stod((*i)[3]);
      p.seconds += (b - at) / bytesPerSecond;
      at = b;
      bytesPerSecond = std::stod((*i)[1]) * std::stod((*i)[2]) * 2;
    }
    p.seconds += (total - at) / bytesPerSecond;
    p.position = after(run.output, "\nposition ");
    p.duration = after(run.output, "\nduration at end ");
    return p;
  }
  static std::string data(const std::string& name) { return std::string(KIT_DATA) + "/" + name; }
};

// Every ordered pair of two 0.4 s lame MP3s of different rate or channels.
TEST_F(Positions, MpegAudioJoinsEndWhereTheSoundEnds) {
  std::vector<std::string> parts;
  for (int rate : {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000})
    for (int c : {1, 2}) parts.push_back("r" + std::to_string(rate) + "c" + std::to_string(c) + ".mp3");
  std::vector<std::string> files, names;
  for (const std::string& a : parts)
    for (const std::string& b : parts) {
      if (a == b) continue;
      std::vector<uint8_t> joined = kit_test::read_bytes(data("positions/" + a));
      const std::vector<uint8_t> second = kit_test::read_bytes(data("positions/" + b));
      joined.insert(joined.end(), second.begin(), second.end());
      files.push_back(env.path(a.substr(0, a.size() - 4) + "+" + b));
      names.push_back(a + " + " + b);
      kit_test::write_bytes(files.back(), joined);
    }
  // Three parts, stereo between mono.
  std::vector<uint8_t> three;
  for (const char* part : {"r44100c2.mp3", "r44100c1.mp3", "r44100c2.mp3"}) {
    const std::vector<uint8_t> b = kit_test::read_bytes(data(std::string("positions/") + part));
    three.insert(three.end(), b.begin(), b.end());
  }
  files.push_back(env.path("sms.mp3"));
  names.push_back("stereo, mono, stereo");
  kit_test::write_bytes(files.back(), three);
  ASSERT_EQ(files.size(), 18u * 17u + 1u);
  const std::vector<Played> played = Play(files);
  for (size_t i = 0; i < files.size(); i++) {
    SCOPED_TRACE(names[i]);
    EXPECT_GT(played[i].seconds, 0.7);
    EXPECT_NEAR(played[i].position, played[i].seconds, 0.002);
    EXPECT_NEAR(played[i].duration, played[i].seconds, 0.002);
  }
}

// While a join plays, its duration is already what it plays: the
// pass-through filter counts the frames as it reads them (the prescan's
// figure, from the first part's bit rate, was 2.127 s for 2.462 s of five
// parts, and a low-rate part first made it ten times too long).
TEST_F(Positions, MpegAudioJoinsAnnounceWhatTheyPlayAsTheyAreRead) {
  const std::vector<std::vector<std::string>> joins = {
      {"r8000c1.mp3", "r48000c2.mp3", "r44100c2.mp3", "r32000c2.mp3", "r48000c1.mp3"},
      {"r8000c1.mp3", "r48000c2.mp3"},
      {"r48000c2.mp3", "r8000c1.mp3"}};
  std::vector<std::string> files;
  for (const auto& parts : joins) {
    std::vector<uint8_t> joined;
    std::string name;
    for (const std::string& part : parts) {
      const std::vector<uint8_t> b = kit_test::read_bytes(data("positions/" + part));
      joined.insert(joined.end(), b.begin(), b.end());
      name += part.substr(0, part.size() - 4) + "+";
    }
    files.push_back(env.path(name + ".mp3"));
    kit_test::write_bytes(files.back(), joined);
  }
  const std::vector<Played> played = Play(files);
  for (size_t i = 0; i < files.size(); i++) {
    SCOPED_TRACE(files[i]);
    // Paced, so that the stop comes while it plays (a tenth of a second).
    const kit_test::ProgramRun run = kit_test::run_program(env.dir(), KIT_GRAPHRUN, {"--at=0.1:stop", files[i]},
                                                           {"KIT_FILTER_PATH=" KIT_FILTERS, "KIT_AUDIO=none"});
    ASSERT_EQ(run.code, 0) << run.output;
    EXPECT_NEAR(after(run.output, "\nduration then "), played[i].seconds, 0.002) << run.output;
  }
}

TEST_F(Positions, FlacFormatChangesEndWhereTheSoundEnds) {
  const struct {
    const char* file;
    double seconds;  // what the parts hold
  } cases[] = {
      {"realworld/flac-changes.flac", 1.9},  // STREAMINFO counts 1.694 s
      {"formatchange/down.oga", 1.0},        // chained Ogg FLAC, the first link 0.5 s
      {"formatchange/up.oga", 1.0},         {"realworld/flac-chained.oga", 2.0},  // the first link 1 s
      {"positions/flac-total0.flac", 0.9},  // STREAMINFO's total 0; 1, 2, then 6 channels
  };
  std::vector<std::string> files;
  for (const auto& c : cases) files.push_back(data(c.file));
  const std::vector<Played> played = Play(files);
  for (size_t i = 0; i < files.size(); i++) {
    SCOPED_TRACE(cases[i].file);
    EXPECT_NEAR(played[i].seconds, cases[i].seconds, 0.001);
    EXPECT_NEAR(played[i].position, cases[i].seconds, 0.002);
    EXPECT_NEAR(played[i].duration, cases[i].seconds, 0.002);
  }
}

// A run ends where its last picture ends, not where that picture is shown,
// paced or not (renderers that do not pace end before the clock gets
// there): a clip of video only (2 s, 25 pictures a second), one whose
// pictures (0.52 s) outlast its sound (0.5 s), and an elementary stream,
// which announces no duration (1 s).
TEST_F(Positions, PicturesEndWhereTheLastPictureEnds) {
  const struct {
    const char* file;
    double seconds;  // the last picture's end
  } cases[] = {
      {"mkvdemux/mpeg2.mkv", 2.0},
      {"avidemux/tiny.avi", 0.52},
      {"mpegvideo/clip.m2v", 1.0},
  };
  for (const auto& c : cases) {
    for (bool fast : {true, false}) {
      SCOPED_TRACE(std::string(c.file) + (fast ? " fast" : " paced"));
      std::vector<std::string> args{data(c.file)};
      if (fast) args.insert(args.begin(), "--fast");
      const kit_test::ProgramRun run =
          kit_test::run_program(env.dir(), KIT_GRAPHRUN, args, {"KIT_FILTER_PATH=" KIT_FILTERS, "KIT_AUDIO=none"});
      ASSERT_EQ(run.code, 0) << run.output;
      // Paced, the renderer completes a moment after the end it waited
      // for: where no duration was announced to bound it, by a little more.
      const double late = fast ? 0.002 : 0.05;
      EXPECT_NEAR(after(run.output, "\nposition "), c.seconds, late) << run.output;
      EXPECT_NEAR(after(run.output, "\nduration at end "), c.seconds, late) << run.output;
    }
  }
}

// Sought while they play, runs end where the file ends: the sound after a
// seek is timed from the seek point, not on from where the sound before it
// ended (Vorbis in Matroska ran 0.45 s late), and the part of a block
// before the seek point is not played (PCM in AVI: its 0.5 s chunk that
// holds the point played whole, 0.1 s late).
TEST_F(Positions, SoughtStreamsEndWhereTheFileEnds) {
  const struct {
    const char* file;
    std::vector<std::string> commands;
    double seconds;
  } cases[] = {
      {"realworld/ffmpeg-live-tags.mkv", {"--at=0.3:seek=0.7"}, 1.52},  // H.264 and Vorbis
      {"realworld/ffmpeg-live-tags.mkv", {"--at=0.2:rate=0.5", "--at=0.5:rate=1"}, 1.52},
      {"avidemux/mpeg4_pcm.avi", {"--at=0.3:seek=0.1"}, 3.0},  // MPEG-4 and 8-bit PCM
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.commands.front());
    std::vector<std::string> args = c.commands;
    args.push_back(data(c.file));
    const kit_test::ProgramRun run =
        kit_test::run_program(env.dir(), KIT_GRAPHRUN, args, {"KIT_FILTER_PATH=" KIT_FILTERS, "KIT_AUDIO=none"});
    ASSERT_EQ(run.code, 0) << run.output;
    // (Paced: a loaded machine may wake the last renderer late.)
    EXPECT_NEAR(after(run.output, "\nposition "), c.seconds, 0.05) << run.output;
    EXPECT_NEAR(after(run.output, "\nduration at end "), c.seconds, 0.05) << run.output;
  }
}

// A run ends where what played ends, not where the clock was when its last
// renderer was noticed: one picture where its own time ends, not when its
// decoding did (a second for 4096x2304, and less for smaller ones, varying
// from run to run); a program stream where its later stream ends (the
// clock ran on past the sound); an ADTS clip at rate 2; MPEG-4 with IMA
// ADPCM in AVI where its sound ends, not a block (0.26 s) later. Paced and
// fast, three times each.
TEST_F(Positions, RunsEndWhereWhatPlayedEnds) {
  const struct {
    const char* file;
    std::vector<std::string> options;
    double pictures;  // where the last picture ends (0: none); the sound ends where the renderer's bytes do
    double lead = 0;  // where the sound starts: AAC's first frame, kept back by the decoder, takes its time
  } cases[] = {
      {"positions/still-4096x2304.jpg", {}, 0.04},  // one picture, at the 25 a second of a stream that says none
      {"positions/still-1280x720.jpg", {}, 0.04},
      {"positions/still-641x479.jpg", {}, 0.04},
      // MPEG-1 and MPEG audio: the last picture ends 2.011 s after the first
      // stamp, 2.038 s after the first pack's clock reference, where the
      // demultiplexer's times start.
      {"realworld/ffmpeg.mpg", {}, 2.038},
      {"realworld/ffmpeg-40.aac", {"--rate=2"}, 0, 1024 / 48000.0},
      {"positions/mpeg4-ima.avi", {}, 3.0},  // 3 s of pictures, 3.0615 s of sound (12 blocks of 2041 samples)
  };
  for (int round = 0; round < 3; round++) {
    for (const auto& c : cases) {
      for (bool fast : {true, false}) {
        SCOPED_TRACE(std::string(c.file) + (fast ? " fast" : " paced") + ", round " + std::to_string(round));
        std::vector<std::string> options = c.options;
        if (fast) options.push_back("--fast");
        const Played p = Run(data(c.file), options);
        const double played = std::max(c.lead + p.seconds, c.pictures);
        EXPECT_GT(played, 0);
        // One picture, or 20 ms where only sound plays.
        const double within = c.pictures > 0 ? 0.04 : 0.02;
        EXPECT_NEAR(p.position, played, within);
        EXPECT_NEAR(p.duration, p.position, 0.0001);
      }
    }
  }
}

}  // namespace
