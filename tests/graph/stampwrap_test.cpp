// Program and transport streams whose 33-bit time stamps wrap before,
// between or after their streams' first stamps (tests/data/stampwrap) play
// as the unmoved file does, paced and fast: every picture, all the sound,
// and the position at the end the same (a wrap between the first stamps
// once put one stream 26.5 hours ahead: paced, the run hung; fast, it ended
// at 95444 s). The stand-alone player shows every picture of each.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/files.h"
#include "tests/support/program.h"
#include "tests/support/testhost.h"

namespace {

struct Played {
  int code = -1;
  double position = -1;
  size_t pictures = 0, soundBytes = 0;
  std::string output;
};

class StampWrap : public kit_test::HostTest {
 protected:
  Played Graphrun(const std::string& file, bool fast, std::vector<std::string> more = {}) {
    kit_test::remove_dumps(env.dir());
    const std::string wav = env.path("out.wav");
    std::vector<std::string> args = {"--crc", "--wav=" + wav, file};
    if (fast) args.insert(args.begin(), "--fast");
    args.insert(args.begin(), more.begin(), more.end());
    const kit_test::ProgramRun run =
        kit_test::run_program(env.dir(), KIT_GRAPHRUN, args, {"KIT_FILTER_PATH=" KIT_FILTERS}, 30);
    Played p;
    p.code = run.code;
    p.output = run.output;
    const size_t at = run.output.rfind("\nposition ");
    if (at != std::string::npos) p.position = std::atof(run.output.c_str() + at + 10);
    p.pictures = kit_test::crc_lines(env.dir(), "dump_96x64.crc").size();
    p.soundBytes = kit_test::read_bytes(wav).size();
    return p;
  }
  size_t SondrelPictures(const std::string& file) {
    kit_test::remove_dumps(env.dir());
    const kit_test::ProgramRun run = kit_test::run_program(env.dir(), KIT_SONDREL, {"+vrCrc", file});
    EXPECT_EQ(run.code, 0) << run.output;
    return kit_test::crc_lines(env.dir(), "dump_96x64.crc").size();
  }
};

std::string clip(const std::string& name) { return std::string(KIT_DATA) + "/stampwrap/" + name; }

// The duration graphrun prints before Run; -1 without one.
double announced(const std::string& output) {
  const size_t at = output.find("\nduration ");
  return at == std::string::npos ? -1 : std::atof(output.c_str() + at + 10);
}

TEST_F(StampWrap, EveryPlaceOfTheWrapPlaysAsTheUnmovedFile) {
  for (const char* ext : {".vob", ".ts"}) {
    for (bool fast : {true, false}) {
      const Played base = Graphrun(clip("base") + ext, fast);
      ASSERT_EQ(base.code, 0) << base.output;
      ASSERT_EQ(base.pictures, 25u) << base.output;
      ASSERT_GT(base.soundBytes, 96000u) << base.output;  // 1 s of 48 kHz mono
      for (const char* wrap : {"before", "audio", "between", "video", "after"}) {
        SCOPED_TRACE(std::string(wrap) + ext + (fast ? " fast" : " paced"));
        const Played p = Graphrun(clip(wrap) + ext, fast);
        EXPECT_EQ(p.code, 0) << p.output;
        EXPECT_EQ(p.pictures, base.pictures) << p.output;
        EXPECT_EQ(p.soundBytes, base.soundBytes) << p.output;
        // Within a picture: a paced run's end varies with the machine's load.
        EXPECT_NEAR(p.position, base.position, fast ? 0.02 : 0.04) << p.output;
      }
    }
    for (const char* wrap : {"base", "before", "audio", "between", "video", "after"}) {
      SCOPED_TRACE(std::string("sondrel ") + wrap + ext);
      EXPECT_EQ(SondrelPictures(clip(wrap) + ext), 25u);
    }
  }
}

// One stamp that lies in the last audio packet (10 s back, read as past the
// wrap, or an hour ahead) decides neither the duration announced before Run
// (it was 95,434.7 s and 3,601 s for a 1.01 s clip) nor where a seek reads:
// the sound after --seek=0.5 is the unmoved file's. Both transport-stream
// filters and the program-stream filter alike.
TEST_F(StampWrap, ALyingStampInTheLastAudioPacketDecidesNothing) {
  const std::string mpeg2 = "--filter={81D595C4-74E4-437D-A6B1-47D5066D15AC}";
  for (const char* ext : {".vob", ".ts"}) {
    for (const std::string& filter : {std::string(), mpeg2}) {
      std::vector<std::string> more = {"--seek=0.5"};
      if (!filter.empty()) more.push_back(filter);
      const Played base = Graphrun(clip("base") + ext, true, more);
      ASSERT_EQ(base.code, 0) << base.output;
      const double duration = announced(base.output);
      ASSERT_NEAR(duration, 1.01, 0.01) << base.output;
      ASSERT_GT(base.soundBytes, 48000u) << base.output;  // the 0.5 s after the seek
      for (const char* lie : {"lieback", "lieahead"}) {
        SCOPED_TRACE(std::string(lie) + ext + (filter.empty() ? "" : " ruvelle"));
        const Played p = Graphrun(clip(lie) + ext, true, more);
        EXPECT_EQ(p.code, 0) << p.output;
        EXPECT_NEAR(announced(p.output), duration, 0.001) << p.output;
        EXPECT_EQ(p.soundBytes, base.soundBytes) << p.output;
      }
    }
  }
}

// A transport stream whose every PES header is split over two TS packets
// by adaptation-field stuffing (tsdemux/splitpes.ts, base.ts written again)
// plays as base.ts does through both transport-stream filters: every
// picture and all the sound (both refused it).
TEST_F(StampWrap, PesHeadersSplitOverTwoPacketsPlayAsTheWholeOnes) {
  const std::string split = std::string(KIT_DATA) + "/tsdemux/splitpes.ts";
  for (const std::string& filter : {std::string(), std::string("--filter={81D595C4-74E4-437D-A6B1-47D5066D15AC}")}) {
    SCOPED_TRACE(filter.empty() ? "brunelle" : "ruvelle");
    std::vector<std::string> more;
    if (!filter.empty()) more.push_back(filter);
    const Played base = Graphrun(clip("base.ts"), true, more);
    const Played p = Graphrun(split, true, more);
    ASSERT_EQ(base.code, 0) << base.output;
    EXPECT_EQ(p.code, 0) << p.output;
    EXPECT_EQ(p.pictures, base.pictures) << p.output;
    EXPECT_EQ(p.soundBytes, base.soundBytes) << p.output;
    EXPECT_NEAR(p.position, base.position, 0.001) << p.output;
    // A seek lands as in base.ts.
    more.push_back("--seek=0.5");
    EXPECT_EQ(Graphrun(split, true, more).soundBytes, Graphrun(clip("base.ts"), true, more).soundBytes);
  }
}

}  // namespace
