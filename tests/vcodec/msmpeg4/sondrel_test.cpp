// sondrel end to end on the committed MS-MPEG4, WMV7 and H.263 files and on
// copies changed by the tests: every picture counted, the CRC list of the
// pictures in display order, and the error kinds of refused streams as the
// exit code.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "crcref.h"
#include "media.h"
#include "program.h"
#include "testhost.h"
#include "common/log.h"

using namespace msm_test;

namespace {

struct run_t {
  int code = -1;
  std::string output;
  std::vector<std::string> crc;  // the CRC list's lines
  bool has(const std::string& text) const { return output.find(text) != std::string::npos; }
};

class Msmpeg4Sondrel : public ::testing::Test {
 protected:
  run_t play(const std::string& file, const std::string& options = "") {
    kit_test::remove_dumps(env.dir());
    std::vector<std::string> args{"+vrCrc"};
    for (const std::string& w : kit_test::words(options)) args.push_back(w);
    args.push_back(file);
    kit_test::ProgramRun run = kit_test::run_program(env.dir(), SONDREL, args);
    run_t r;
    r.code = run.code;
    r.output = run.output;
    for (const char* name : {"dump_176x144.crc", "dump_160x128.crc"})
      for (const std::string& line : kit_test::crc_lines(env.dir(), name)) r.crc.push_back(line);
    return r;
  }
  std::string copy(const std::string& name, const bytes_t& bytes) {
    write_file(env.path(name), bytes);
    return env.path(name);
  }
  kit_test::TempEnv env;
};

// The picture count of the run report.
int pictures(const run_t& r) {
  size_t at = r.output.find("Done in ");
  at = at == std::string::npos ? at : r.output.find("... (", at);
  return at == std::string::npos ? -1 : atoi(r.output.c_str() + at + 5);
}

TEST_F(Msmpeg4Sondrel, EveryFilePlaysToTheEnd) {
  struct {
    const char* file;
    const char* codec;
  } files[] = {
      {"msmpeg4v2.avi", "Microsoft MPEG4v2"},
      {"msmpeg4v2.asf", "Microsoft MPEG4v2"},
      {"msmpeg4v3.avi", "Microsoft MPEG4v3"},
      {"msmpeg4v3.asf", "Microsoft MPEG4v3"},
      {"wmv7.avi", "Windows Media 7"},
      {"wmv7.asf", "Windows Media 7"},
      {"h263.avi", "H.263"},
      {"h263.h263", "H.263"},
  };
  std::map<std::string, std::vector<std::string>> lists;
  for (auto& f : files) {
    SCOPED_TRACE(f.file);
    run_t r = play(data_path(f.file));
    kit_test::expect_crc_reference(data_path(f.file), env.dir());
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_TRUE(r.has(std::string("VCODEC: "))) << r.output;
    EXPECT_TRUE(r.has(f.codec)) << r.output;
    EXPECT_EQ(pictures(r), 25) << r.output;
    EXPECT_TRUE(r.has("BSA no slice errors")) << r.output;
    ASSERT_EQ(r.crc.size(), 25u);
    // Each picture shows its own input: 25 different pictures, numbered in
    // display order.
    std::set<std::string> distinct;
    for (size_t i = 0; i < r.crc.size(); i++) {
      EXPECT_EQ(r.crc[i].rfind("Frame " + std::string(6 - std::to_string(i).size(), ' ') + std::to_string(i) + ":", 0),
                0u)
          << r.crc[i];
      distinct.insert(r.crc[i].substr(r.crc[i].find(':')));
    }
    EXPECT_EQ(distinct.size(), 25u);
    lists[f.file] = r.crc;
  }
  // The same pictures in two containers give the same list.
  EXPECT_EQ(lists["msmpeg4v2.avi"], lists["msmpeg4v2.asf"]);
  EXPECT_EQ(lists["msmpeg4v3.avi"], lists["msmpeg4v3.asf"]);
  EXPECT_EQ(lists["wmv7.avi"], lists["wmv7.asf"]);
  EXPECT_EQ(lists["h263.avi"], lists["h263.h263"]);
  EXPECT_NE(lists["msmpeg4v2.avi"], lists["msmpeg4v3.avi"]);
}

// A version 1 picture: start code, 5 bits, type, quantiser, frame_mode (I),
// then payload.
bytes_t v1Picture(uint32_t number, size_t payload) {
  bool intra = number % 10 == 0;
  bitwriter_t w;
  w.put(0x100, 32);
  w.put(number & 31, 5);
  w.put(intra ? 0 : 1, 2);
  w.put(6, 5);
  if (intra) w.put(3, 5);
  bytes_t body;
  for (size_t i = 0; i < payload; i++) body.push_back((uint8_t)(number * 13 + i * 7));
  w.bytes(body);
  return w.out;
}

TEST_F(Msmpeg4Sondrel, Version1FromAWrittenAvi) {
  std::vector<bytes_t> frames;
  for (uint32_t i = 0; i < 25; i++) frames.push_back(v1Picture(i, 300 + i));
  run_t r = play(copy("v1.avi", make_avi("MPG4", 176, 144, frames)));
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_TRUE(r.has("Microsoft MPEG4v1")) << r.output;
  EXPECT_EQ(pictures(r), 25) << r.output;
  EXPECT_EQ(r.crc.size(), 25u);

  // A picture larger than its input FIFO (38016 bytes at 176x144) is
  // refused by name and not shown; the rest plays.
  frames[3] = v1Picture(3, 40000);
  r = play(copy("big.avi", make_avi("MPG4", 176, 144, frames)));
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_TRUE(r.has("does not fit the video engine's input buffer of 38016 bytes for 176 x 144: it is skipped"))
      << r.output;
  EXPECT_EQ(pictures(r), 25) << r.output;
}

TEST_F(Msmpeg4Sondrel, ZeroContainerSizeIsRefusedBeforeDecoding) {
  for (const char* file : {"msmpeg4v2.avi", "wmv7.avi"}) {
    bytes_t avi = read_file(data_path(file));
    size_t at = avi_width_offset(avi);
    ASSERT_NE(at, 0u);
    for (int i = 0; i < 4; i++) avi[at + i] = 0;
    run_t r = play(copy("zero.avi", avi));
    EXPECT_EQ(r.code, BadTrack) << r.output;
    EXPECT_TRUE(r.has("Picture size 0 x 144 unusable")) << r.output;
    EXPECT_FALSE(r.has("Requesting")) << r.output;  // no picture pool
  }
}

TEST_F(Msmpeg4Sondrel, RefusedH263FeaturesEndWithTheirErrorKind) {
  bytes_t raw = read_file(data_path("h263.h263"));
  std::vector<size_t> at = psc_offsets(raw);
  ASSERT_EQ(at.size(), 25u);
  // Bits after the first start code: PTYPE from bit 30; its source format
  // in bits 35 to 37, then the type, UMV, SAC, AP and PB-frames bits.
  auto patched = [&](std::initializer_list<std::pair<size_t, int>> bits) {
    bytes_t b = raw;
    for (auto& [bit, v] : bits) set_bit(b, at[5] * 8 + bit, v);
    return b;
  };
  struct {
    const char* name;
    bytes_t file;
    int code;
    const char* message;
  } cases[] = {
      {"SAC", patched({{40, 1}}), NotImpl, "SAC bit not 0"},
      {"PB-frames", patched({{42, 1}}), NotImpl, "pb_frame_mode bit not 0"},
      {"PTYPE bit 2", patched({{31, 1}}), OutOfBounds, "bit2 not 0"},
      {"source format 0", patched({{36, 0}}), BadGeometry, "Bad picture size 0 x 0"},
      {"source format 6", patched({{35, 1}, {36, 1}, {37, 0}}), BadGeometry, "Bad picture size 0 x 0"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    run_t r = play(copy("patched.h263", c.file));
    EXPECT_EQ(r.code, c.code) << r.output;
    EXPECT_TRUE(r.has(c.message)) << r.output;
    EXPECT_FALSE(r.has("Requesting 5 YUV420 VideoSamples of type 0, 0 x 0")) << r.output;
  }
  // ffmpeg's PLUSPTYPE stream signals the slice structured mode.
  run_t r = play(data_path("h263p.h263"));
  EXPECT_EQ(r.code, NotImpl) << r.output;
  EXPECT_TRUE(r.has("slice structured mode not impl")) << r.output;
  // Told to go on, every picture is handed on but none decoded... none is
  // started at all: the slice structured mode gets no picture.
  r = play(data_path("h263p.h263"), "-assert");
  EXPECT_EQ(r.code, 1) << r.output;
  EXPECT_EQ(pictures(r), 0) << r.output;
}

}  // namespace
