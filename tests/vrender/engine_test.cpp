// The renderer and the outputs behind the engine: the engine layer's test
// codec decodes on the engine model through the real driver libraries, and
// the ITE converts each picture for the file output and the dumps.
#include <gtest/gtest.h>

#include <set>

#include "tests/vcodec/brisolt/qvxtest.h"
#include "common/bitbuffer.h"
#include "tests/support/enginehost.h"
#include "platform/devmgr/devmgr.h"
#include "platform/hw/hw.h"
#include "render_fixture.h"
#include "render_host.h"
#include "vcodec/brisolt/qvxhal.h"
#include "vcodec/vcodec.h"
#include "voutput/voutput.h"
#include "vrender/vrender.h"

using namespace render_test;

namespace {

constexpr int kPictures = 5;

class EngineRender : public ::testing::Test {
 protected:
  void SetUp() override {
    // Model and configuration state is global; without these resets, completions from an earlier
    // test could add to the count compared with kPictures.
    kit::hw::reset();
    kit::devmgr::install();
    kit::mempool::reset();
    qvxtest::register_model_firmware();
    qvxtest::reset_observations();
    kit_test::engine_config(VCODEC_MPEG1, 176, 144);
    vcodecConfig.watchdogPeriod = 1;
    vrenderConfigDefaults(&vrenderConfig);
    voutputConfigDefaults(&voutputConfig);
    host::reset();
  }
  void TearDown() override { kit::devmgr::unload_all(); }

  // Decodes kPictures I pictures of different slice bits.
  void play(const char* output) {
    snprintf(voutputName, sizeof(voutputName), "%s", output);
    // A failing ASSERT in this helper returns from play() only, so the calling test still runs its
    // own checks.
    ASSERT_EQ(vrenderRegister(), 0);
    bitBufferPoolInit();
    memset(vcodecs, 0, sizeof vcodecs);
    vcodecRegister(&qvxtest::codec);
    ASSERT_NE(vcodecConfigValid(), 0);
    vrenderStart();
    qvxtest::push_sample(qvxtest::seq(176, 144, 4), 0);
    // The varying arguments run 60, 67, 74, 81, 88 and 3, 14, 25, 36, 47; the distinct-content
    // checks depend on these differences.
    for (int i = 0; i < kPictures; i++)
      qvxtest::push_sample(qvxtest::picture(qvxtest::TYPE_I, QVX_FRAME, 0, 60 + 7 * i, (uint8_t)(3 + 11 * i)), i);
    vrenderStop();
    bitBufferPoolTeardown();
  }
};

TEST_F(EngineRender, FileOutputAndCrcDumpOfEnginePictures) {
  ScratchDir dir;
  vrenderConfig.crcDump = 1;
  play("file");
  EXPECT_EQ(host::kinds(), std::vector<int>{});
  EXPECT_EQ(kit::hw::completions(kit::hw::BLOCK_ITE), (uint32_t)kPictures);
  // The null check must come first, because building a std::string from a null pointer is
  // undefined.
  const char* from = kit::devmgr::loaded_from("ITE1:");
  ASSERT_NE(from, nullptr);
  EXPECT_NE(std::string(from).find("yvrelle"), std::string::npos) << from;

  std::ifstream f("dump_176x144.crc");
  std::vector<std::string> lines;
  for (std::string line; std::getline(f, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), (size_t)kPictures);
  for (int i = 0; i < kPictures; i++) {
    int frame = -1;
    unsigned y, u, v;
    EXPECT_EQ(sscanf(lines[i].c_str(), "Frame %6d: 0x%8X 0x%8X 0x%8X", &frame, &y, &u, &v), 4) << lines[i];
    EXPECT_EQ(frame, i);
  }
  EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()).size(), (size_t)kPictures);

  std::set<std::string> contents;
  for (int i = 1; i <= kPictures; i++) {
    const std::string name = "image" + std::to_string(i) + ".bmp";
    Bitmap bmp(name);
    ASSERT_TRUE(bmp.ok) << name;
    EXPECT_EQ(bmp.width, 300);
    // A negative bitmap height means the rows are stored top to bottom.
    EXPECT_EQ(bmp.height, -200);
    EXPECT_EQ(bmp.bits, 16);
    contents.insert(std::string(bmp.bytes.begin() + bmp.dataOffset, bmp.bytes.end()));
  }
  EXPECT_EQ(contents.size(), (size_t)kPictures);  // every picture its own
}

TEST_F(EngineRender, YuvDumpOfEnginePictures) {
  ScratchDir dir;
  vrenderConfig.yuvDump = 1;
  play("file");
  EXPECT_EQ(host::kinds(), std::vector<int>{});
  const std::vector<uint8_t> dump = readFile("dump_176x144.yuv");
  // 4:2:0 planes: 25344 luma bytes plus two chroma planes of 6336 make 38016 per picture.
  const size_t frame = 176 * 144 * 3 / 2;
  ASSERT_EQ(dump.size(), kPictures * frame);
  std::set<std::string> frames;
  for (int i = 0; i < kPictures; i++) frames.insert(std::string((const char*)&dump[i * frame], frame));
  EXPECT_EQ(frames.size(), (size_t)kPictures);
}

}  // namespace
