// The envelope detector that chooses short blocks.
#include "envelope.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace {

// Value-initialisation zeroes the fields not set here. Thresholds are in whole dB;
// venc_envelope_init scales the minimum energy, so -80 here is read back as -80 * (1 << 23).
venc_psy_global echo_params() {
  venc_psy_global g{};
  g.eighth_octave_lines = 8;
  const int pre[7] = {12, 10, 10, 10, 10, 10, 10}, post[7] = {-20, -20, -15, -15, -15, -15, -15};
  for (int i = 0; i < 7; i++) {
    g.preecho_thresh[i] = pre[i];
    g.postecho_thresh[i] = post[i];
  }
  g.stretch_penalty = 0;
  g.preecho_minenergy = -80;
  return g;
}

// pcm points into l and r, which are declared first so that they exist when pcm is initialised.
// Resizing a vector, or copying the struct, would leave pcm aimed at the wrong storage.
struct Stereo {
  std::vector<int32_t> l, r;
  int32_t* pcm[2];
  explicit Stereo(size_t n) : l(n), r(n), pcm{l.data(), r.data()} {}
};

const long kSizes[2] = {256, 2048};

TEST(VencEnvelope, SilenceSitsAtTheFloorsAndNeverMarks) {
  const venc_psy_global g = echo_params();
  venc_envelope e;
  venc_envelope_init(&e, 2, &g, 2048);
  EXPECT_EQ(e.cursor, 1024);
  EXPECT_EQ(e.minenergy, -80 * (1 << 23));
  Stereo s(16384);
  // Beyond the first windows (the rings start at 0 dB) silence sets nothing.
  for (long fill = 4096; fill <= 16384; fill += 2048) {
    const int r = venc_envelope_search(&e, s.pcm, fill, 1024, 1, kSizes);
    EXPECT_EQ(r, 1) << fill;
  }
  // Marks are indexed by sample / 64, so j = 8 starts the check at sample 512.
  for (long j = 8; j < e.current / 64; j++) ASSERT_EQ(e.mark[j], 0) << j;
  // Levels at the floors: -70 dB decay, -80 dB minimum; a silent window
  // after silence triggers nothing.
  std::vector<int32_t> zero(128, 0);
  EXPECT_EQ(venc_envelope_amp(&e, zero.data(), e.filter), 0);
  for (int b = 0; b < VENC_ENV_BANDS; b++) {
    // ampptr is the slot after the newest level in a ring of 17, and adding 16 steps back one: 5
    // gives 21 % 17 = 4, and 0 wraps to 16.
    const int32_t amp = e.filter[b].ampbuf[(e.filter[b].ampptr + 16) % 17];
    EXPECT_NEAR(amp / double(1 << 23), -80.0, 0.01) << "band " << b;
  }
  EXPECT_EQ(venc_envelope_mark(&e, 2048, 1, 1, 1, kSizes), 0);
  venc_envelope_clear(&e);
}

// A steady tone (of any level) or steady noise triggers nothing once the
// rings have filled; the same tone starting abruptly out of silence does.
TEST(VencEnvelope, SteadySignalsDoNotTrigger) {
  const venc_psy_global g = echo_params();
  for (double amp : {12000.0, 300.0, 32000.0}) {
    for (double hz : {440.0, 3000.0, 9000.0}) {
      venc_envelope e;
      venc_envelope_init(&e, 1, &g, 2048);
      std::vector<int32_t> x(44100);
      // The factor 256 lifts 16-bit amplitudes to 24-bit ones: 32000 becomes 8,192,000, just under
      // 8,388,607.
      for (size_t i = 0; i < x.size(); i++)
        x[i] = static_cast<int32_t>(amp * 256 * std::sin(2 * std::numbers::pi * hz * i / 44100.0));
      int late = 0;
      // The detector call must stay left of the && because it also fills the rings. With the test
      // on j first, the opening 20 windows would be skipped and the rings would still be empty.
      for (int j = 0; j + 128 < 44100; j += 64)
        if (venc_envelope_amp(&e, x.data() + j, e.filter) && j >= 64 * 20) late++;
      EXPECT_EQ(late, 0) << amp << " at " << hz << " Hz";
      venc_envelope_clear(&e);
    }
  }
  venc_envelope e;
  venc_envelope_init(&e, 1, &g, 2048);
  std::vector<int32_t> x(8192, 0);
  for (int i = 4000; i < 8192; i++)
    x[i] = static_cast<int32_t>(12000 * 256 * std::sin(2 * std::numbers::pi * 440 * i / 44100.0));
  int onset = 0;
  for (int j = 0; j + 128 < 8192; j += 64)
    if (venc_envelope_amp(&e, x.data() + j, e.filter) & 1) onset = onset ? onset : j;
  // A window covers j to j + 127, so only those at 3904 and 3968 are the first to reach sample
  // 4000. An onset never found stays 0 and fails here.
  EXPECT_GT(onset, 4000 - 128);
  EXPECT_LE(onset, 4000);
  venc_envelope_clear(&e);
}

TEST(VencEnvelope, AClickMarksAShortBlock) {
  const venc_psy_global g = echo_params();
  venc_envelope e;
  venc_envelope_init(&e, 2, &g, 2048);
  Stereo s(8192);
  for (int i = 0; i < 8192; i++) s.l[i] = s.r[i] = static_cast<int32_t>(2000 * std::sin(0.01 * i));  // quiet tone
  for (int i = 3000; i < 3004; i++) s.r[i] = 6000000;  // click on one channel
  const int r = venc_envelope_search(&e, s.pcm, 8192, 2048, 1, kSizes);
  EXPECT_EQ(r, 0);
  EXPECT_GT(e.curmark, 2048);
  EXPECT_LE(e.curmark, 3000);
  EXPECT_GE(e.curmark, 3000 - 192);  // a post-echo also marks the window before
  EXPECT_EQ(venc_envelope_mark(&e, e.curmark, 0, 0, 0, kSizes), 1);
  EXPECT_EQ(venc_envelope_mark(&e, 7000, 1, 1, 1, kSizes), 0);
  // Shifting moves the marks and positions by whole steps.
  const long curmark = e.curmark, current = e.current;
  // Saved before the shift, which changes both positions. 1024 samples are 16 slots: a mark at
  // 2944 moves from slot 46 to slot 30.
  const int marked = e.mark[curmark / 64];
  venc_envelope_shift(&e, 1024);
  EXPECT_EQ(e.curmark, curmark - 1024);
  EXPECT_EQ(e.current, current - 1024);
  EXPECT_EQ(e.mark[(curmark - 1024) / 64], marked);
  venc_envelope_clear(&e);
}

TEST(VencEnvelope, FullScaleInputDoesNotOverflow) {
  const venc_psy_global g = echo_params();
  venc_envelope e;
  venc_envelope_init(&e, 1, &g, 2048);
  std::vector<int32_t> loud(8192);
  // A square wave between the 24-bit extremes; its 37-sample halves do not divide the 64-sample
  // step, so edges fall at varying places in the windows.
  for (int i = 0; i < 8192; i++) loud[i] = (i / 37) % 2 ? 8388607 : -8388608;
  int32_t* pcm[1] = {loud.data()};
  const int r = venc_envelope_search(&e, pcm, 8192, 1024, 1, kSizes);
  EXPECT_NE(r, -1);
  // A level that wrapped round to a large negative number would land below -90 dB, while slots
  // still at their initial 0 dB pass.
  for (int b = 0; b < VENC_ENV_BANDS; b++)
    for (int32_t a : e.filter[b].ampbuf) EXPECT_GT(a, -90 * (1 << 23));
  venc_envelope_clear(&e);
}

}  // namespace
