// sondrel end to end on the committed MPEG-1 and MPEG-2 streams: exit code,
// the run report, and the CRC list of the pictures in display order.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "crcref.h"
#include "program.h"
#include "testhost.h"
#include "tests/support/files.h"

namespace {

struct Playback {
  int code;
  std::string output;
  std::vector<std::string> crcs;  // the CRC list, one line per picture
  bool has(const std::string& text) const { return output.find(text) != std::string::npos; }
};

class MpegVideoSondrel : public kit_test::HostTest {
 protected:
  Playback play(const std::string& file, const std::string& options = "") {
    kit_test::remove_dumps(env.dir());
    std::vector<std::string> args{"+vrCrc"};
    for (const std::string& w : kit_test::words(options)) args.push_back(w);
    args.push_back(std::string(KIT_DATA) + "/" + file);
    kit_test::ProgramRun run = kit_test::run_program(env.dir(), SONDREL, args);
    Playback r{run.code, run.output, {}};
    for (const std::string& line : kit_test::crc_lines(env.dir())) r.crcs.push_back(line.substr(line.find(':') + 1));
    if (HasFailure()) std::cerr << r.output;
    return r;
  }
};

// Pictures of an elementary stream as {group, temporal_reference}, in
// stream order: the display order is their sorted order.
std::vector<std::pair<int, int>> pictureOrder(const std::string& file) {
  const std::vector<uint8_t> b = kit_test::read_bytes(std::string(KIT_DATA) + "/" + file);
  std::vector<std::pair<int, int>> pics;
  int group = 0;
  for (size_t i = 0; i + 5 < b.size(); i++) {
    if (b[i] || b[i + 1] || b[i + 2] != 1) continue;
    if (b[i + 3] == 0xB8) group++;
    if (b[i + 3] == 0x00) pics.push_back({group, b[i + 4] << 2 | b[i + 5] >> 6});
  }
  return pics;
}

TEST_F(MpegVideoSondrel, StreamsPlayToTheEndWithEveryPictureInDisplayOrder) {
  for (const char* file : {"mpegvideo/clip.m1v", "mpegvideo/clip.m2v", "mpegvideo/interlaced.m2v"}) {
    SCOPED_TRACE(file);
    Playback shown = play(file);
    kit_test::expect_crc_reference(std::string(KIT_DATA) + "/" + file, env.dir());
    EXPECT_EQ(shown.code, 0);
    EXPECT_TRUE(shown.has("BSA no slice errors"));
    EXPECT_TRUE(shown.has("Done in ")) << shown.output;
    EXPECT_TRUE(shown.has("(25 pictures for 25 frames"));
    ASSERT_EQ(shown.crcs.size(), 25u);
    // The same pictures handed on as decoded, then put in display order.
    Playback decoded = play(file, "+vcDecodeOrder");
    ASSERT_EQ(decoded.crcs.size(), 25u);
    auto order = pictureOrder(file);
    ASSERT_EQ(order.size(), 25u);
    std::map<std::pair<int, int>, std::string> byPosition;
    for (size_t k = 0; k < 25; k++) byPosition[order[k]] = decoded.crcs[k];
    std::vector<std::string> displayed;
    for (auto& [position, crc] : byPosition) displayed.push_back(crc);
    EXPECT_EQ(shown.crcs, displayed);
    EXPECT_NE(shown.crcs, decoded.crcs);  // B pictures do move
  }
}

TEST_F(MpegVideoSondrel, ChromaOtherThan420EndsWithItsErrorKind) {
  Playback r = play("mpegvideo/clip422.m2v");
  EXPECT_EQ(r.code, 26);  // BadColorSpace
  EXPECT_TRUE(r.has("ASSERTNE in mpeg2_drop_picture()"));
  EXPECT_TRUE(r.has("only chroma 4:2:0 supported"));
}

TEST_F(MpegVideoSondrel, TheReadmeSamplePlays) {
  Playback r = play("sample.m2v");
  kit_test::expect_crc_reference(std::string(KIT_DATA) + "/sample.m2v", env.dir());
  EXPECT_EQ(r.code, 0);
  EXPECT_TRUE(r.has("BSA no slice errors"));
  EXPECT_TRUE(r.has("(50 pictures for 50 frames"));
  EXPECT_EQ(r.crcs.size(), 50u);
}

}  // namespace
