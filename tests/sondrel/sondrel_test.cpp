// The stand-alone player end to end: sondrel (and the test player, which has
// the "count" codec) run on the committed files in a temporary folder; the
// tests check what a user sees: lines, exit codes.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "program.h"
#include "testhost.h"
#include "tests/support/files.h"

namespace fs = std::filesystem;

namespace {

struct Result {
  int code;            // as a shell sees it
  std::string output;  // standard output and error
  bool has(const std::string& text) const { return output.find(text) != std::string::npos; }
  int count(const std::string& text) const {
    int n = 0;
    for (size_t at = output.find(text); at != std::string::npos; at = output.find(text, at + 1)) n++;
    return n;
  }
};

class Player : public kit_test::HostTest {
 protected:
  // Copies a committed file into the test's folder under a name.
  std::string copy(const std::string& from, const std::string& as) {
    fs::copy_file(std::string(KIT_DATA) + "/player/" + from, env.path(as), fs::copy_options::overwrite_existing);
    return as;
  }
  Result run(const char* program, const std::vector<std::string>& args) {
    kit_test::ProgramRun run = kit_test::run_program(env.dir(), program, args);
    Result r{run.code, run.output};
    if (HasFailure()) std::cerr << r.output;
    return r;
  }
  Result sondrel(const std::vector<std::string>& args) { return run(SONDREL, args); }
  Result counting(std::vector<std::string> args) {
    args.insert(args.begin(), {"+vcodec=count", "+voutput=null"});
    return run(COUNT_PLAYER, args);
  }
};

// The frame records of an RCV file as {position, size}.
std::vector<std::pair<uint32_t, uint32_t>> rcvFrames(const std::string& path) {
  const std::vector<uint8_t> b = kit_test::read_bytes(path);
  auto le = [&](size_t at) { return (uint32_t)(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | (uint32_t)b[at + 3] << 24); };
  std::vector<std::pair<uint32_t, uint32_t>> out;
  uint32_t frames = le(0) & 0xFFFFFF;
  for (size_t at = 36; out.size() < frames && at + 8 <= b.size();) {
    uint32_t size = le(at) & 0xFFFFFF;
    out.push_back({(uint32_t)at + 8, size});
    at += 8 + size;
  }
  return out;
}

// An RCV file of one-byte frames; frame i lies at 36 + 9 * i + 8.
void writeRcv(const std::string& path, uint32_t frames) {
  std::ofstream f(path, std::ios::binary);
  auto put32 = [&](uint32_t v) {
    for (int i = 0; i < 4; i++) f.put((char)(v >> (8 * i)));
  };
  for (uint32_t v : {0xC5000000u | frames, 4u, 0x011AF94Eu, 144u, 176u, 12u, 0x800007D0u, 120000u, 25u}) put32(v);
  for (uint32_t i = 0; i < frames; i++) {
    put32(1);
    put32(i);
    f.put((char)i);
  }
}

TEST_F(Player, NoArgumentShowsTheUsage) {
  Result r = sondrel({});
  EXPECT_EQ(r.code, 2);  // BadNumber
  for (const char* line :
       {"usage: player [options] filename", "Options are of the format +/-option=value", " demux", " vcDecodeOrder",
        " pause", "please try again", "ASSERTEQ in show_help()", "Picture count 0", "Done in "})
    EXPECT_TRUE(r.has(line)) << line;
  EXPECT_EQ(sondrel({"-assert"}).code, 255);  // -1 when errors are not fatal
}

TEST_F(Player, HelpListsEveryOption) {
  Result r = sondrel({"--help"});
  EXPECT_EQ(r.code, 0);
  EXPECT_TRUE(r.has("usage: sondrel [options] filename"));
  for (const char* name : {"demux", "errorCount", "qvxBufferPercentage", "msm4log", "ff2", "Bs", "lcdSubmit", "pause"})
    EXPECT_TRUE(std::regex_search(r.output, std::regex("\\+/-" + std::string(name) + "[ =\\[]"))) << name;
}

TEST_F(Player, BadCommandLines) {
  struct {
    std::vector<std::string> args;
    int code;
    const char* line;
  } cases[] = {
      {{"+nosuch=1", "x.m2v"}, 2, "unknown option: +nosuch=1"},
      {{"+demux"}, 3, "Must provide demux"},
      {{"+voutput"}, 3, "Must provide voutput"},
      {{"+h264log"}, 3, "Must provide log log zone"},
      {{"+picstop=abc"}, 2, "invalid number: abc"},
      {{"-assert", "+picstop=abc"}, 255, "ASSERTEQ in opt_picstop()"},
  };
  for (auto& c : cases) {
    Result r = sondrel(c.args);
    EXPECT_EQ(r.code, c.code) << c.line;
    EXPECT_TRUE(r.has(c.line)) << r.output;
    EXPECT_TRUE(r.has("usage: sondrel")) << c.line;  // the usage line of a bad command line
  }
}

TEST_F(Player, MissingFileIsTheReaderError) {
  Result r = sondrel({"missing.m2v"});
  EXPECT_EQ(r.code, 24);  // FileFailed
  EXPECT_TRUE(r.has("ASSERTNE in reader_start()"));
  EXPECT_TRUE(r.has("reader: error opening missing.m2v"));
  EXPECT_EQ(sondrel({"-assert", "missing.m2v"}).code, 254);  // -2 when errors are not fatal
}

TEST_F(Player, FileNoDemultiplexerClaims) {
  Result r = sondrel({copy("notmedia.txt", "notes.txt")});
  EXPECT_EQ(r.code, 16);  // BadDemux
  EXPECT_TRUE(r.has("No demuxer available"));
}

TEST_F(Player, UnknownFourccIsItsErrorKind) {
  Result r = sondrel({copy("clip.yuv", "clip.yuv")});
  EXPECT_EQ(r.code, 20);  // BadFourCC
  EXPECT_TRUE(r.has("DEMUX: Video Elementary Stream Pass thru demux"));
  EXPECT_TRUE(r.has("Unknown FOURCC: 79757620 yuv "));
}

TEST_F(Player, ErrorPolicyCountsUntilTheLimit) {
  // Each such file raises BadFourCC (20) and then BadTrack (19).
  std::string file = copy("clip.yuv", "clip.yuv");
  struct {
    std::vector<std::string> args;
    int code;
    int reports;  // "Done in" lines: one per file played, one at a fatal error
  } cases[] = {
      {{file, file}, 20, 1},
      {{"-assert", file, file}, 1, 2},
      {{"-assert", "+errorCount=3", file, file}, 20, 2},
      {{"-assert", "+errorCount=4", file, file}, 19, 2},
  };
  for (auto& c : cases) {
    Result r = sondrel(c.args);
    EXPECT_EQ(r.code, c.code) << c.args[0];
    EXPECT_EQ(r.count("Done in "), c.reports) << r.output;
  }
}

TEST_F(Player, DemuxOptionOverridesTheProbe) {
  std::string file = copy("clip.rcv", "vc1-in-disguise.m2v");
  EXPECT_TRUE(counting({file}).has("DEMUX: Microsoft VC1 Annex L File Format (.rcv) Demuxer"));
  Result forced = counting({"+DEMUX=VRAW", file});
  EXPECT_TRUE(forced.has("DEMUX: Video Elementary Stream Pass thru demux"));
  EXPECT_TRUE(forced.has("Video FOURCC: 6D703276 : mp2v"));
  Result none = sondrel({"+demux=araw", file});
  EXPECT_TRUE(none.has("DEMUX: Audio Elementary Stream Pass thru demux"));
  // No track: the file ends without pictures, and says so.
  EXPECT_EQ(none.code, BadTrack);
  EXPECT_TRUE(none.has("no playable video track found"));
  EXPECT_TRUE(none.has("(0 pictures for 0 frames"));
}

TEST_F(Player, RcvSamplesReachTheCodecInOrder) {
  std::string file = copy("clip.rcv", "clip.rcv");
  Result r = counting({file});
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_TRUE(r.has("Video FOURCC: 574D5633 : WMV3"));
  EXPECT_TRUE(r.has("count: codec data 4 bytes, first 4E"));
  auto frames = rcvFrames(env.path(file));
  ASSERT_EQ(frames.size(), 12u);
  for (size_t i = 0; i < frames.size(); i++) {
    std::string line = "count: sample " + std::to_string(i) + ": " + std::to_string(frames[i].second) + " bytes at " +
                       std::to_string(frames[i].first);
    EXPECT_TRUE(r.has(line)) << line;
  }
  EXPECT_TRUE(std::regex_search(r.output, std::regex(R"(Done in \d+ seconds \.\.\. \(12 pictures for 0 frames)")));
  EXPECT_TRUE(r.has("byteStreamBuffer: "));
}

TEST_F(Player, RawStreamReachesTheCodecWhole) {
  std::string file = copy("clip.m2v", "clip.m2v");
  Result r = counting({"+log=vcodec.INFO", file});
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_TRUE(r.has("Video FOURCC: 6D703276 : mp2v"));
  EXPECT_TRUE(r.has("Bitstream streaming"));
  EXPECT_TRUE(r.has("count: sample 0: " + std::to_string(fs::file_size(env.path(file))) + " bytes at 0"));
  EXPECT_TRUE(r.has("(1 pictures for 0 frames"));
}

TEST_F(Player, NumbersInDecimalHexadecimalAndOctal) {
  std::string file = copy("clip.rcv", "clip.rcv");
  struct {
    const char* option;
    int stop;
  } cases[] = {{"+picstop=010", 8}, {"+picstop=0x3", 3}, {"+PICSTOP=10", 10}};
  for (auto& c : cases) {
    Result r = counting({c.option, file});
    EXPECT_EQ(r.code, 11) << c.option;  // PicStop
    EXPECT_TRUE(r.has("encountered picStop " + std::to_string(c.stop))) << c.option;
    EXPECT_TRUE(r.has("Picture count " + std::to_string(c.stop))) << c.option;
  }
}

TEST_F(Player, TruncatedFileEndsWithItsErrorAndPlaysWhatWasIndexed) {
  std::string whole = env.path(copy("clip.rcv", "whole.rcv"));
  auto frames = rcvFrames(whole);
  fs::copy_file(whole, env.path("cut.rcv"));
  fs::resize_file(env.path("cut.rcv"), frames[5].first + frames[5].second / 2);  // inside frame 5
  Result fatal = counting({"cut.rcv"});
  EXPECT_EQ(fatal.code, 25);  // OutOfBounds
  Result counted = counting({"-assert", "cut.rcv"});
  EXPECT_EQ(counted.code, 1) << counted.output;  // errors were counted
  EXPECT_TRUE(counted.has("count: sample 4: "));
  EXPECT_FALSE(counted.has("count: sample 5: "));
  EXPECT_TRUE(counted.has("(5 pictures for 0 frames"));
}

TEST_F(Player, EveryFileIsPlayedInTurnAndTheSeekTestEndsWithItsFile) {
  // The first file ends long before its seek test's first seek (after 2 s);
  // the second, paced by a seek test of no seeks, plays for several seconds.
  // A seek thread of the first file left running would seek in the second.
  writeRcv(env.path("short.rcv"), 3);
  writeRcv(env.path("paced.rcv"), 150);
  Result r = counting({"+ff2=1", "short.rcv", "+ff2=0", "paced.rcv"});
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_EQ(r.count("Done in "), 2);
  EXPECT_EQ(r.count("Shutting down..."), 2);
  EXPECT_TRUE(r.has("(3 pictures for 0 frames"));
  EXPECT_TRUE(r.has("(150 pictures for 0 frames"));
  EXPECT_FALSE(r.has("SEEK")) << r.output;
}

TEST_F(Player, SeekTestRepositionsTheFeedAfterAFlush) {
  // 1000 one-byte frames: every seek target (0 to 999) is a frame.
  writeRcv(env.path("long.rcv"), 1000);
  // The seek comes after 2 s; the picture stop ends the run a little later.
  Result r = counting({"+ff2=1", "+picstop=150", "long.rcv"});
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.output, m, std::regex(R"(\+SEEK (\d+))"))) << r.output;
  uint32_t target = (uint32_t)std::stoul(m[1]);
  // The target is random: after a late one fewer than 150 pictures may
  // remain, and the run then ends at the end of the file, not at the stop.
  size_t shown = 0;
  for (size_t at = r.output.find("count: sample"); at != std::string::npos; at = r.output.find("count: sample", at + 1))
    shown++;
  if (shown >= 150) {
    EXPECT_EQ(r.code, 11) << r.output;
  } else {
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_TRUE(r.has("1 bytes at " + std::to_string(36 + 9 * 999 + 8))) << r.output;  // the last frame
  }
  EXPECT_TRUE(r.has("-SEEK " + std::to_string(target)));
  size_t flushed = r.output.find("count: flushed", m.position(0));
  ASSERT_NE(flushed, std::string::npos);
  std::smatch next;
  std::string after = r.output.substr(flushed);
  ASSERT_TRUE(std::regex_search(after, next, std::regex(R"(count: sample \d+: 1 bytes at (\d+))")));
  EXPECT_EQ(std::stoul(next[1]), 36 + 9 * target + 8);  // the frame sought
}

}  // namespace
