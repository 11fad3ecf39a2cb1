// The player end to end on the MPEG system, program and transport streams:
// each plays to the end, and its CRC list (one line per picture, in display
// order) equals that of its elementary stream played raw; a cut copy ends
// with the stream's error kind as exit code.
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "common/log.h"
#include "builders.h"
#include "crcref.h"
#include "runner.h"
#include "program.h"
#include "testhost.h"

namespace fs = std::filesystem;

namespace {

struct played_t {
  int code;
  std::string output;
  std::vector<std::string> crc;  // lines of the CRC list
};

class MpegDemuxPlayer : public kit_test::HostTest {
 protected:
  // Plays a file of the test's folder with the CRC list on.
  played_t play(const std::string& name) {
    kit_test::remove_dumps(env.dir());
    kit_test::ProgramRun run = kit_test::run_program(env.dir(), SONDREL, {"+vrCrc", name});
    return played_t{run.code, run.output, kit_test::crc_lines(env.dir())};
  }
  std::string copy(const std::string& name) {
    fs::copy_file(mpeg_data(name), env.path(name), fs::copy_options::overwrite_existing);
    return name;
  }
};

TEST_F(MpegDemuxPlayer, ContainersPlayLikeTheirElementaryStreams) {
  struct {
    const char* file;
    const char* es;
  } cases[] = {
      {"mpeg1.mpg", "mpeg1.m1v"},
      {"mpeg2.vob", "mpeg2-vob.m2v"},
      {"mpeg2.ts", "mpeg2-ts.m2v"},
      {"onehdr.ts", "onehdr.m2v"},  // one sequence header for all 25 pictures
  };
  for (auto& c : cases) {
    played_t p = play(copy(c.file));
    kit_test::expect_crc_reference(mpeg_data(c.file), env.dir());
    EXPECT_EQ(p.code, 0) << c.file << "\n" << p.output;
    EXPECT_NE(p.output.find("DEMUX: ISO 13818-1 MPEG Transport (.ts) and Program (.mpg) Stream Demuxer"),
              std::string::npos)
        << c.file;
    EXPECT_NE(p.output.find("BSA no slice errors"), std::string::npos) << c.file;
    EXPECT_TRUE(
        std::regex_search(p.output, std::regex("Done in [0-9]+ seconds \\.\\.\\. \\(25 pictures for 25 frames")))
        << c.file << "\n"
        << p.output;
    ASSERT_EQ(p.crc.size(), 25u) << c.file;
    for (size_t i = 0; i < p.crc.size(); i++) {
      char head[32];
      snprintf(head, sizeof head, "Frame %6zu: ", i);
      EXPECT_EQ(p.crc[i].rfind(head, 0), 0u) << c.file << ": " << p.crc[i];
    }
    played_t raw = play(copy(c.es));
    kit_test::expect_crc_reference(mpeg_data(c.es), env.dir());
    EXPECT_EQ(raw.code, 0) << c.es;
    EXPECT_EQ(p.crc, raw.crc) << c.file << " and " << c.es << " differ";
  }
}

TEST_F(MpegDemuxPlayer, CutCopiesEndWithTheStreamError) {
  for (const char* file : {"mpeg1.mpg", "mpeg2.vob", "mpeg2.ts"}) {
    bytes_t whole = read_bytes(mpeg_data(file));
    std::string name = std::string("cut-") + file;
    std::ofstream(env.path(name), std::ios::binary)
        .write((const char*)whole.data(), (std::streamsize)(whole.size() / 2 + 1));
    played_t p = play(name);
    EXPECT_EQ(p.code, OutOfBounds) << file << "\n" << p.output;
    EXPECT_TRUE(std::regex_search(p.output, std::regex("ASSERTLT in [a-z_]+\\(\\) demux/mpeg\\.cpp"))) << file << "\n"
                                                                                                       << p.output;
  }
}

}  // namespace
