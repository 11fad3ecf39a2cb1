// The engine model's JPEG reconstruction: blocks read from the two FIFOs,
// DC prediction with restarts, dequantisation, the transform, the place of
// each block; malformed FIFOs fail the job and nothing is written outside
// the planes.
#include "platform/hw/jpeg.h"

#include <cmath>

#include <gtest/gtest.h>

#include "tests/platform/hw/jpegfifo.h"

namespace {

using hwtest::JobWriter;

// One macroblock across, one row (two spare): 16 x 48 luma, 8 x 24 chroma.
struct Picture {
  std::vector<uint8_t> y = std::vector<uint8_t>(16 * 48, 0), cb = std::vector<uint8_t>(8 * 24, 0),
                       cr = std::vector<uint8_t>(8 * 24, 0);
  kit::hw::jpeg_planes_t planes() {
    return {.y = y.data(),
            .cb = cb.data(),
            .cr = cr.data(),
            .yStride = 16,
            .cStride = 8,
            .yWidth = 16,
            .yRows = 48,
            .cWidth = 8,
            .cRows = 24};
  }
};

std::string run(JobWriter& w, Picture& p, uint32_t mbRows = 1) {
  return kit::hw::jpeg_reconstruct(w.f0.words.data(), uint32_t(w.f0.words.size()), w.f1.words.data(),
                                   uint32_t(w.f1.words.size()), 1, mbRows, p.planes());
}

TEST(EngineJpeg, DcPredictionRestartsAndPlaces) {
  JobWriter w;
  // Four luma blocks: DC differences 16, 8, -4 (summed), then a restart: 8.
  w.block(2, true, 1 | 2 | 4, 8, 16, {}, 0, 0, 0, 0);
  w.block(2, false, 0, 8, 8, {}, 0, 0, 1, 0);
  w.block(2, false, 0, 8, -4, {}, 0, 0, 0, 1);
  w.block(2, true, 0, 8, 8, {}, 0, 0, 1, 1);
  w.block(32, false, 0, 8, -10, {}, 0, 0, 0, 0);
  w.block(64, false, 0, 8, 200, {}, 0, 0, 0, 0);  // escaped
  w.end();
  Picture p;
  ASSERT_EQ(run(w, p), "");
  // A DC coefficient F gives F / 8 in every sample.
  EXPECT_EQ(p.y[0], 128 + 16);
  EXPECT_EQ(p.y[8 + 7 * 16], 128 + 24);
  EXPECT_EQ(p.y[8 * 16], 128 + 20);
  EXPECT_EQ(p.y[8 * 16 + 8], 128 + 8);
  EXPECT_EQ(p.y[16 * 16], 0);  // the spare rows are not written
  EXPECT_EQ(p.cb[0], 128 - 10);
  EXPECT_EQ(p.cr[7 * 8 + 7], 255);  // 128 + 200 clamps
}

TEST(EngineJpeg, AcCoefficientsTransformInDoublePrecision) {
  JobWriter w;
  // Zigzag 1 is the first horizontal frequency; a run of 3 reaches zigzag 5.
  w.block(2, true, 1, 2, 0, {{0, 40}, {3, -30}}, 0, 0, 0, 0);
  w.end();
  Picture p;
  ASSERT_EQ(run(w, p), "");
  const double pi = std::acos(-1.0);
  auto basis = [&](int x, int u) { return (u ? 1.0 : std::sqrt(0.5)) / 2 * std::cos((2 * x + 1) * u * pi / 16); };
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 8; x++) {
      // zigzag 1 = (0, 1): 80 at u 1; zigzag 5 = (0, 2) in natural order: -60 at u 2.
      double s = basis(y, 0) * (80 * basis(x, 1) - 60 * basis(x, 2));
      EXPECT_EQ(p.y[y * 16 + x], 128 + std::lround(s)) << x << " " << y;
    }
}

TEST(EngineJpeg, MalformedFifosFailTheJob) {
  struct Case {
    const char* what;
    void (*make)(JobWriter&);
    uint32_t mbRows;
  };
  const Case cases[] = {
      {"no table", [](JobWriter& w) { w.block(2, true, 0, 1, 1, {}, 0, 0, 0, 0); }, 1},
      {"chroma table not sent", [](JobWriter& w) { w.block(32, true, 1, 1, 1, {}, 0, 0, 0, 0); }, 1},
      {"run past 63",
       [](JobWriter& w) {
         w.block(2, true, 1, 1, 1, {{60, 3}, {5, 2}}, 0, 0, 0, 0);
       },
       1},
      {"beyond the macroblocks across", [](JobWriter& w) { w.block(2, true, 1, 1, 1, {}, 1, 0, 0, 0); }, 1},
      {"below the descriptor's rows", [](JobWriter& w) { w.block(2, true, 1, 1, 1, {}, 0, 1, 0, 0); }, 1},
      {"outside the planes", [](JobWriter& w) { w.block(2, true, 1, 1, 1, {}, 0, 3, 0, 0); }, 9},
      {"chroma outside its plane", [](JobWriter& w) { w.block(64, true, 4, 1, 1, {}, 0, 1, 0, 1); }, 9},
      {"unknown kind", [](JobWriter& w) { w.block(4, true, 1, 1, 1, {}, 0, 0, 0, 0); }, 1},
      {"OFIFO0 cut",
       [](JobWriter& w) {
         w.block(2, true, 1, 1, 1, {{0, 5}}, 0, 0, 0, 0);
         w.f0.words.resize(17);
       },
       1},
      {"OFIFO1 without its end", [](JobWriter& w) { w.block(2, true, 1, 1, 1, {}, 0, 0, 0, 0); }, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    JobWriter w;
    c.make(w);
    if (std::string(c.what) != "OFIFO1 without its end") w.end();
    Picture p;
    EXPECT_NE(run(w, p, c.mbRows), "");
  }
  // Empty FIFOs.
  Picture p;
  EXPECT_NE(kit::hw::jpeg_reconstruct(nullptr, 0, nullptr, 0, 1, 1, p.planes()), "");
}

}  // namespace
