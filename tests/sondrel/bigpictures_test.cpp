// Pictures larger than the engine's input buffer (384 bytes a macroblock),
// which a low quantiser gives every codec whose bits the engine reads: x264
// at -qp 1 writes about 415 bytes a macroblock, ffmpeg's MPEG encoders at
// -q:v 1 more. Each such picture is refused with a sentence that names its
// size and the buffer's, is not shown, and the pictures that fit play on;
// a stream of nothing but such pictures ends with an error, never exit 0.
// They once ended sondrel with an assertion and no picture at all.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "program.h"
#include "testhost.h"

namespace fs = std::filesystem;

namespace {

// sondrel's exit for a file of which no picture was shown (UnsupportedMedia)
// and graphrun's for a run the graph aborted (doc/graphrun.md).
const int SONDREL_NOTHING_SHOWN = 14, GRAPH_ABORTED = 3;

const char kSentence[] = "does not fit the video engine's input buffer of 38016 bytes for 176 x 144: it is skipped";

// 10 intra pictures of 176x144 (99 macroblocks): the even ones noise (over
// 40 KB each at these quantisers), the odd ones flat grey (a few hundred
// bytes). `everyOther` false: noise only.
std::string source(bool everyOther) {
  const char* pick = everyOther ? "if(mod(N\\,2)\\,128\\,random(%d)*255)" : "random(%d)*255";
  char lum[64], cb[64];
  snprintf(lum, sizeof lum, pick, 1);
  snprintf(cb, sizeof cb, pick, 2);
  return std::string("nullsrc=s=176x144:r=25,geq=lum='") + lum + "':cb='" + cb + "':cr=128";
}

// The CRC words of a list, without the frame numbers.
std::vector<std::string> crcWords(const std::vector<std::string>& list) {
  std::vector<std::string> out;
  for (const std::string& l : list) out.push_back(l.substr(l.find(':') + 1));
  return out;
}

// graphrun's `refused:` lines that say the sentence.
int refusedLines(const kit_test::ProgramRun& r) {
  int n = 0;
  std::istringstream in(r.output);
  for (std::string line; std::getline(in, line);)
    n += line.rfind("refused: a picture of ", 0) == 0 && line.find(kSentence) != std::string::npos;
  return n;
}

struct Codec {
  const char* name;
  const char* encoder;    // ffmpeg's options
  const char* sondrelAs;  // the file sondrel plays
  bool graphrun;          // also played from Matroska through graphrun
};

// Every codec that copies a picture's bits into the engine's input buffer
// and that ffmpeg writes. (VC-1 shares H.264's copy; no encoder is at hand.)
const Codec kCodecs[] = {
    {"h264", "-c:v libx264 -profile:v main -qp 1 -g 1 -bf 0", "mp4", true},
    // four slices a picture: the refusal comes while the engine may be
    // decoding the picture's first slices
    {"h264-slices", "-c:v libx264 -profile:v main -qp 1 -g 1 -bf 0 -x264-params slices=4", "mp4", true},
    {"mpeg2", "-c:v mpeg2video -q:v 1 -qmin 1 -g 1 -bf 0", "m2v", true},
    {"mpeg1", "-c:v mpeg1video -q:v 1 -qmin 1 -g 1 -bf 0", "m1v", true},
    {"mpeg4", "-c:v mpeg4 -q:v 1 -qmin 1 -g 1 -bf 0", "m4v", true},
    {"h263", "-c:v h263 -q:v 1 -qmin 1 -g 1", "h263", false},
    {"msmpeg4v3", "-c:v msmpeg4v3 -q:v 1 -qmin 1 -g 1", "avi", false},
};

class BigPictures : public ::testing::Test {
 protected:
  std::string make(const Codec& c, bool everyOther, const std::string& ext) {
    const std::string file = env.path(std::string(c.name) + (everyOther ? "-mixed." : "-noise.") + ext);
    std::vector<std::string> args = {"ffmpeg", "-nostdin",         "-v", "error", "-y", "-f", "lavfi",
                                     "-i",     source(everyOther), "-t", "0.4"};
    for (const std::string& w : kit_test::words(c.encoder)) args.push_back(w);
    args.push_back(file);
    const kit_test::ProgramRun r = kit_test::run_program(env.dir(), "/usr/bin/env", args);
    EXPECT_EQ(r.code, 0) << r.output;
    return file;
  }
  kit_test::ProgramRun run(const std::string& sub, const std::string& program, const std::vector<std::string>& args) {
    const std::string dir = env.path(sub);
    fs::create_directories(dir);
    kit_test::remove_dumps(dir);
    return kit_test::run_program(dir, program, args, {"KIT_FILTER_PATH=" KIT_FILTERS});
  }
  kit_test::TempEnv env;
};

TEST_F(BigPictures, AreRefusedByNameAndThePicturesThatFitPlayOn) {
  for (const Codec& c : kCodecs) {
    SCOPED_TRACE(c.name);
    const std::string sub = std::string("s-") + c.name;
    kit_test::ProgramRun r = run(sub, SONDREL, {"+vrCrc", "+voutput=file", make(c, true, c.sondrelAs)});
    kit_test::expect_clean_end(r);
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_EQ(r.count(kSentence), 5) << r.output;
    EXPECT_TRUE(r.has("(10 pictures for 5 frames")) << r.output;
    EXPECT_FALSE(r.has("IFIFO buffer overrun")) << r.output;
    // The five shown are the grey pictures; graphrun shows the same five.
    const std::vector<std::string> crc = crcWords(kit_test::crc_lines(env.path(sub)));
    EXPECT_EQ(crc.size(), 5u) << r.output;

    if (!c.graphrun) continue;
    const std::string gsub = std::string("g-") + c.name;
    r = run(gsub, KIT_GRAPHRUN, {"--fast", "--crc", make(c, true, "mkv")});
    kit_test::expect_clean_end(r);
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_EQ(refusedLines(r), 5) << r.output;
    EXPECT_TRUE(r.has("event EC_COMPLETE")) << r.output;
    EXPECT_EQ(crcWords(kit_test::crc_lines(env.path(gsub))), crc) << r.output;
  }
}

TEST_F(BigPictures, AStreamOfNothingButThemEndsWithAnError) {
  const Codec& h264 = kCodecs[0];
  kit_test::ProgramRun r = run("s", SONDREL, {make(h264, false, "mp4")});
  kit_test::expect_clean_end(r);
  EXPECT_EQ(r.code, SONDREL_NOTHING_SHOWN) << r.output;
  EXPECT_EQ(r.count(kSentence), 10) << r.output;
  EXPECT_TRUE(r.has("no picture shown")) << r.output;

  r = run("g", KIT_GRAPHRUN, {"--fast", make(h264, false, "mkv")});
  kit_test::expect_clean_end(r);
  EXPECT_EQ(r.code, GRAPH_ABORTED) << r.output;
  EXPECT_EQ(refusedLines(r), 10) << r.output;
  EXPECT_TRUE(r.has("nothing reached \"MPE1 Video Renderer\"")) << r.output;
  EXPECT_FALSE(r.has("EC_COMPLETE")) << r.output;
}

}  // namespace
