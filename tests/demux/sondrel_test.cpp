// The demultiplexers end to end: the test player (sondrel with the "count"
// codec, which reports every sample the feeder hands to the codec core) on
// the committed files, and on damaged ones, as a user runs it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <regex>

#include "common/log.h"
#include "harness.h"
#include "mkv_writer.h"
#include "reference.h"
#include "program.h"
#include "testhost.h"

namespace {

struct run_t {
  int code;
  std::string output;
};

class DemuxPlayer : public ::testing::Test {
 protected:
  run_t play(const std::string& file) {
    kit_test::ProgramRun r = kit_test::run_program(env.dir(), COUNT_PLAYER, {"+vcodec=count", "+voutput=null", file});
    return run_t{r.code, r.output};
  }
  kit_test::TempEnv env;
};

class Playback : public DemuxPlayer, public ::testing::WithParamInterface<case_t> {};

TEST_P(Playback, EverySampleReachesTheCodecInOrder) {
  const case_t& c = GetParam();
  reference_t ref = read_reference(data_path(std::string(c.file) + ".ref"));
  run_t r = play(data_path(c.file));
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_NE(r.output.find(std::string("DEMUX: ") + c.rec->description), std::string::npos) << r.output;

  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.output, m, std::regex("count: codec data (\\d+) bytes"))) << r.output;
  size_t stored = stored_codec_data(c, ref).size();
  EXPECT_GE(std::stoul(m[1]), stored);  // RIFF pads it to an even size
  EXPECT_LE(std::stoul(m[1]), stored + 1);

  std::regex line("count: sample (\\d+): (\\d+) bytes at (\\d+)");
  std::vector<range_t> fed;
  for (auto it = std::sregex_iterator(r.output.begin(), r.output.end(), line); it != std::sregex_iterator(); ++it) {
    EXPECT_EQ(std::stoul((*it)[1]), fed.size());
    fed.push_back({(uint32_t)std::stoul((*it)[3]), (uint32_t)std::stoul((*it)[2])});
  }
  ASSERT_EQ(fed.size(), ref.packets.size()) << r.output;
  for (size_t i = 0; i < fed.size(); i++) {
    SCOPED_TRACE("sample " + std::to_string(i));
    EXPECT_EQ(fed[i].size, ref.packets[i].size);
    expect_position(c, fed[i].position, ref.packets[i].position);
  }
}

INSTANTIATE_TEST_SUITE_P(Files, Playback, ::testing::ValuesIn(reference_cases),
                         [](const ::testing::TestParamInfo<case_t>& info) { return case_name(info.param.file); });

// The feeder ends at a track's total: an AVI main header that promises
// fewer frames than its 'movi' list holds loses none of them.
TEST_F(DemuxPlayer, AviFramesBeyondTheMainHeaderCountAreFed) {
  std::vector<uint8_t> avi = read_file(data_path("mpeg4.avi"));
  size_t total = (size_t)(std::search(avi.begin(), avi.end(), std::begin("avih"), std::end("avih") - 1) - avi.begin()) + 8 + 16;
  avi[total] = 2;
  write_file(env.path("short.avi"), avi);
  run_t r = play("short.avi");
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_NE(r.output.find("count: sample 5: 228 bytes"), std::string::npos) << r.output;
}

// Damaged files end the player with the error kind as exit code.
TEST_F(DemuxPlayer, DamagedFilesEndWithTheirErrorKind) {
  std::vector<uint8_t> avi = read_file(data_path("mpeg4.avi"));
  avi.resize(avi.size() / 8);  // inside the header list
  write_file(env.path("cut.avi"), avi);
  EXPECT_EQ(play("cut.avi").code, OutOfBounds);

  EXPECT_EQ(play(data_path("many.asf")).code, BadSample);

  mkvw::cluster_t c;
  c.simpleBlock(1, mkvw::NONE, {100}, true);
  write_file(env.path("v5.mkv"), mkvw::file(mkvw::ebmlHeader(5), mkvw::videoTrack(1, "V_MPEG1", {}), {c}).bytesOut);
  EXPECT_EQ(play("v5.mkv").code, BadReserved);
}

}  // namespace
