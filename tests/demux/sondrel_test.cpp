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
  size_t total =
      (size_t)(std::search(avi.begin(), avi.end(), std::begin("avih"), std::end("avih") - 1) - avi.begin()) + 8 + 16;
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

  // A video track that yields no sample (its chunks renamed away) played
  // nothing: no success.
  std::vector<uint8_t> empty = read_file(data_path("mpeg4.avi"));
  for (size_t i = 0; i + 4 <= empty.size(); i++)
    if (memcmp(&empty[i], "00dc", 4) == 0) memcpy(&empty[i], "99dc", 4);
  write_file(env.path("empty.avi"), empty);
  run_t r = play("empty.avi");
  EXPECT_EQ(r.code, BadTrack);
  EXPECT_NE(r.output.find("the video track holds no sample"), std::string::npos) << r.output;
}

// A file cut in the middle of a sample plays every sample before the cut,
// then ends with OutOfBounds (AVI, Matroska and MP4 played nothing).
TEST_F(DemuxPlayer, CutFilesPlayEverySampleWhollyInside) {
  struct {
    const char* file;
    const demux_t* rec;
  } cases[] = {{"demux/mpeg2.avi", &demux_avi}, {"demux/mpeg2.mkv", &demux_mkv}, {"faults/faststart.mp4", &demux_mp4}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.file);
    std::string path = std::string(KIT_DATA) + "/" + c.file;
    demux_result_t whole = run_demux(*c.rec, path);
    ASSERT_EQ(whole.tracks.size(), 1u);
    const std::vector<sample_info_t>& samples = whole.tracks[0].samples;
    ASSERT_EQ(samples.size(), 6u);
    for (size_t k : {1, 4}) {
      const range_t& at = samples[k].pieces[0];
      std::vector<uint8_t> bytes = read_file(path);
      bytes.resize(at.position + at.size / 2);  // inside sample k
      std::string name = "cut" + std::to_string(k) + std::string(c.file).substr(std::string(c.file).rfind('.'));
      write_file(env.path(name), bytes);
      run_t r = play(name);
      EXPECT_EQ(r.code, OutOfBounds) << r.output;
      EXPECT_NE(r.output.find("count: sample " + std::to_string(k - 1) + ": "), std::string::npos) << r.output;
      EXPECT_EQ(r.output.find("count: sample " + std::to_string(k) + ": "), std::string::npos) << r.output;
    }
  }
}

// An AVI larger than its first RIFF form (OpenDML) plays the first form and
// says once that the rest is not indexed.
TEST_F(DemuxPlayer, AviBeyondItsFirstRiffSaysTheRestIsNotIndexed) {
  std::vector<uint8_t> avi = read_file(data_path("mpeg2.avi"));
  auto le32 = [](std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; i++) b.push_back((uint8_t)(v >> (8 * i)));
  };
  for (int part = 0; part < 2; part++) {
    std::vector<uint8_t> chunk = {'0', '0', 'd', 'c'};
    le32(chunk, 4);
    chunk.insert(chunk.end(), {0, 0, 1, 0xB3});
    std::vector<uint8_t> riff = {'R', 'I', 'F', 'F'};
    le32(riff, (uint32_t)(4 + 12 + chunk.size()));
    riff.insert(riff.end(), {'A', 'V', 'I', 'X', 'L', 'I', 'S', 'T'});
    le32(riff, (uint32_t)(4 + chunk.size()));
    riff.insert(riff.end(), {'m', 'o', 'v', 'i'});
    riff.insert(riff.end(), chunk.begin(), chunk.end());
    avi.insert(avi.end(), riff.begin(), riff.end());
  }
  write_file(env.path("odml.avi"), avi);
  run_t r = play("odml.avi");
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_NE(r.output.find("count: sample 5: "), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("count: sample 6: "), std::string::npos) << r.output;
  size_t first = r.output.find("are not indexed");
  ASSERT_NE(first, std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("are not indexed", first + 1), std::string::npos) << r.output;
}

}  // namespace
