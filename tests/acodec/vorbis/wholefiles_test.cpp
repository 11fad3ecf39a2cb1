// Ogg Vorbis files whose packets are large or cross many pages, made at
// test time from oggenc's files (cover art added by vorbiscomment; a set-up
// header and audio packets spread over pages by tests/data scripts), played
// whole as raw pages through graphrun --fast --wav (the test Ogg source and
// hastrel) against ffmpeg's decoding: the length, the sound in every second
// and the position and duration at the end (tests/support/wholeplay.h).
// Each case is a test of its own.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/program.h"
#include "tests/support/testhost.h"
#include "tests/support/wholeplay.h"

namespace {

struct Case {
  const char* name;
  // A shell command run in the test's folder that writes in.ogg ($FF is
  // "ffmpeg -v error -y -nostdin", $S10 and $S40 a stereo source of 10 and
  // 40 s as lavfi input, $DATA the tests' data folder).
  const char* make;
  const char* piece;  // bytes of the file in each input sample
};

// Both channels different, with a little noise, so that the lag search has
// one best answer.
#define SOURCE                                                                                             \
  "-f lavfi -i aevalsrc='0.3*sin(2*PI*(200+20*t)*t)+0.05*(random(0)-0.5)|0.3*sin(2*PI*(300+10*t)*t)+0.05*" \
  "(random(1)-0.5)'"
#define OGGENC10 "$FF $S10 src.wav && oggenc -Q -o base.ogg src.wav && "
#define COVER(bytes) \
  OGGENC10 "python3 $DATA/coverart.py " #bytes " > tags.txt && vorbiscomment -w -c tags.txt base.ogg in.ogg"

// oggenc at its defaults, and with cover art of the sizes taggers store (a
// comment header of 27 KB on one page, of 137 KB over three pages and of
// 1.4 MB over twenty-two: vorbiscomment's pages hold up to 64 KB).
const Case kCases[] = {
    {"Plain40s", "$FF $S40 src.wav && oggenc -Q -o in.ogg src.wav", "2048"},
    {"Cover0", OGGENC10 "mv base.ogg in.ogg", "2048"},
    {"Cover20k", COVER(20480), "2048"},
    {"Cover100k", COVER(102400), "2048"},
    {"Cover1M", COVER(1048576), "65536"},
    // A set-up header of 35 KB (twenty more codebooks of 8192 entries) in
    // pages of 16 lacing values (4 KB): it spans nine; and every third page's
    // first audio packet padded to 100 KB, spanning twenty-five.
    {"SpreadSetupAndAudio",
     OGGENC10 "python3 $DATA/vorbisbook.py base.ogg books.ogg 20 8192 1198 && "
              "python3 $DATA/vorbisspan.py books.ogg in.ogg 16 3 102400",
     "2048"},
};

// Two decoders of one Vorbis stream agree far above this (the kit's is
// fixed-point); a lost or repeated second gives about 0 dB.
constexpr double kFloorDb = 60;

class VorbisWholeFiles : public kit_test::HostTest, public ::testing::WithParamInterface<Case> {};

TEST_P(VorbisWholeFiles, PlayWholeAsRawPagesAsFfmpegDecodesThem) {
  const Case& c = GetParam();
  const std::string vars = std::string("FF='ffmpeg -v error -y -nostdin'; DATA='") + KIT_DATA +
                           "'; S10=\"" SOURCE ":d=10\"; S40=\"" SOURCE ":d=40\"; ";
  kit_test::ProgramRun made = kit_test::run_program(env.dir(), "/bin/sh", {"-c", vars + c.make}, {}, 240);
  ASSERT_EQ(made.code, 0) << "could not make the file (" << c.make << "): " << made.output;
  made = kit_test::run_program(env.dir(), "/bin/sh",
                               {"-c", "ffmpeg -v error -y -nostdin -i in.ogg -map 0:a:0 -c:a pcm_s32le ref.wav"});
  ASSERT_EQ(made.code, 0) << "ffmpeg could not decode it: " << made.output;
  kit_test::expect_plays_whole(
      env.dir(), KIT_GRAPHRUN, "in.ogg", {false, kFloorDb, 2048},
      {"KIT_FILTER_PATH=" KIT_OGG_FILTERS, "KIT_TEST_OGG_MODE=pages", std::string("KIT_TEST_OGG_PIECE=") + c.piece});
}

INSTANTIATE_TEST_SUITE_P(Files, VorbisWholeFiles, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
