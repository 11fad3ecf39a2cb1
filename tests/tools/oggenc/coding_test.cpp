// Floor 1 and residue 2 coding on crafted spectra, the lattice search, and
// the analysis state's edges: what the packet carries for silent channels,
// the residue's remainder after its passes, and the predicted samples
// before the first real one.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "tools/oggenc/analysis.h"
#include "tools/oggenc/books.h"

namespace {

struct Config {
  venc_stream_info vi;
  Config() {
    venc_stream_info_init(&vi);
    EXPECT_EQ(venc_setup_quality(&vi, 2, 44100, 40), 0);
    EXPECT_EQ(venc_setup_complete(&vi), 0);
    venc_codec_setup* ci = vi.codec_setup;
    ci->fullbooks = static_cast<venc_codebook*>(calloc(ci->books, sizeof(venc_codebook)));
    for (int i = 0; i < ci->books; i++) EXPECT_EQ(venc_book_init(ci->fullbooks + i, ci->book_param[i]), 0);
  }
  ~Config() { venc_stream_info_clear(&vi); }
  venc_codec_setup* ci() { return vi.codec_setup; }
};

constexpr int32_t kStep = 1 << 23;

TEST(OggencCoding, SilentChannelWritesOneBit) {
  Config s;
  venc_floor1_look look;
  venc_floor1_look_init(&look, &s.ci()->floor_param[1]);
  std::vector<int32_t> quiet(1024, -115 * kStep);
  std::vector<int32_t> mask(1024, -90 * kStep);
  int posts[VENC_FLOOR1_MAX_POSTS];
  EXPECT_FALSE(venc_floor1_fit(&look, quiet.data(), mask.data(), posts));
  oggpack_buffer b;
  oggpack_writeinit(&b);
  std::vector<int> floor(1024, 77);
  EXPECT_EQ(venc_floor1_encode(&b, &look, s.ci()->fullbooks, nullptr, floor.data(), 1024), 0);
  EXPECT_EQ(oggpack_bits(&b), 1);
  EXPECT_EQ(oggpack_get_buffer(&b)[0] & 1, 0);
  for (int v : floor) ASSERT_EQ(v, 0);

  // Both channels silent: no class words, no residue bits.
  venc_residue_look rlook;
  venc_residue_look_init(&rlook, &s.ci()->residue_param[1], s.ci()->fullbooks);
  std::vector<int32_t> zero(1024, 0);
  int32_t* in[2] = {zero.data(), zero.data()};
  const int nonzero[2] = {0, 0};
  int classes[55];
  EXPECT_FALSE(venc_residue2_class(&rlook, in, nonzero, 2, 1024, classes));
  venc_residue2_forward(&b, &rlook, in, nonzero, 2, 1024, classes);
  EXPECT_EQ(oggpack_bits(&b), 1);
  oggpack_writeclear(&b);
}

// A falling spectrum with a narrow peak at post 7 (x = 186): the error
// bounds split the line there and post 7 is fitted above the slope (-70 dB,
// 509 in the fit's units); the rendered floor is what the posts say.
TEST(OggencCoding, FloorFitFollowsTheMask) {
  Config s;
  venc_floor1_look look;
  venc_floor1_look_init(&look, &s.ci()->floor_param[1]);
  std::vector<int32_t> logmdct(1024), mask(1024);
  for (int i = 0; i < 1024; i++) {
    const double db = -60 - 40.0 * i / 1024 + (std::abs(i - 186) < 3 ? 40 : 0);
    logmdct[i] = static_cast<int32_t>(db * kStep);
    mask[i] = static_cast<int32_t>((db - 3) * kStep);
  }
  int posts[VENC_FLOOR1_MAX_POSTS];
  ASSERT_TRUE(venc_floor1_fit(&look, logmdct.data(), mask.data(), posts));
  EXPECT_FALSE(posts[7] & VENC_FLOOR1_UNUSED);
  EXPECT_GT(posts[7], 509 + 60);
  EXPECT_LT(posts[7], 805);  // not above the mask's peak
  EXPECT_NEAR(posts[0], 1023 - 60 * 7.314 - 3 * 7.314, 30);
  oggpack_buffer b;
  oggpack_writeinit(&b);
  std::vector<int> floor(1024);
  EXPECT_EQ(venc_floor1_encode(&b, &look, s.ci()->fullbooks, posts, floor.data(), 1024), 1);
  EXPECT_EQ(floor[186], ((posts[7] & 0x7fff) >> 3) * 2);
  EXPECT_GT(oggpack_bits(&b), 20);
  oggpack_writeclear(&b);
}

// Partitions holding values up to 255 and -250 steps take class 9 (three
// passes), and every partition writes bits.
TEST(OggencCoding, LoudResiduesTakeTheThreePassClass) {
  Config s;
  venc_residue_look rlook;
  venc_residue_look_init(&rlook, &s.ci()->residue_param[1], s.ci()->fullbooks);
  std::vector<int32_t> a(1024, 0), b(1024, 0);
  const int values[] = {255, -250, 17, -3, 1, 0, 40, -100};
  for (int i = 0; i < 880; i++) {
    a[i] = values[i % 8] * kStep;
    b[i] = values[(i + 3) % 8] * kStep / 2 / kStep * kStep;
  }
  int32_t* in[2] = {a.data(), b.data()};
  const int nonzero[2] = {1, 1};
  int classes[55];
  ASSERT_TRUE(venc_residue2_class(&rlook, in, nonzero, 2, 1024, classes));
  for (int c : classes) EXPECT_EQ(c, 9);
  oggpack_buffer w;
  oggpack_writeinit(&w);
  venc_residue2_forward(&w, &rlook, in, nonzero, 2, 1024, classes);
  EXPECT_GT(oggpack_bits(&w), 1760);
  oggpack_writeclear(&w);
  // The forward step works on an interleaved copy: the input is unchanged.
  EXPECT_EQ(a[0], 255 * kStep);
}

// A lattice point without a codeword is replaced by the nearest used entry.
TEST(OggencCoding, LatticeSearch) {
  Config s;
  const venc_codebook* book = &s.ci()->fullbooks[28];  // 8 x 3 values, some entries unused
  int unused = -1;
  for (int e = 0; e < book->entries && unused < 0; e++)
    if (!book->c->lengthlist[e]) unused = e;
  ASSERT_GE(unused, 0);
  int32_t vec[8];
  for (int k = 0; k < 8; k++) vec[k] = book->valuelist[unused * 8 + k] * 65536;
  const int best = venc_book_best(book, vec, 1);
  ASSERT_GE(best, 0);
  EXPECT_NE(best, unused);
  EXPECT_GT(book->c->lengthlist[best], 0);
  // A used lattice point is found as itself.
  for (int k = 0; k < 8; k++) vec[k] = book->valuelist[best * 8 + k] * 65536;
  EXPECT_EQ(venc_book_best(book, vec, 1), best);
}

// Once more than a long block is written, the 1024 samples before the first
// real one hold a backwards prediction of the signal, not silence: the
// damped predictor continues the sine and fades it out.
TEST(OggencCoding, PredictedSamplesBeforeTheStart) {
  Config s;
  venc_analysis_state v;
  ASSERT_EQ(venc_analysis_init(&v, &s.vi), 0);
  int32_t** buf = venc_analysis_buffer(&v, 4096);
  ASSERT_NE(buf, nullptr);
  for (int i = 0; i < 4096; i++)
    for (int c = 0; c < 2; c++)
      buf[c][i] = static_cast<int32_t>(std::lround(1e6 * std::sin(2 * M_PI * 500 * i / 44100.0)));
  ASSERT_EQ(venc_analysis_wrote(&v, 4096), 0);
  ASSERT_EQ(v.preextrapolate, 1);
  double cross = 0, got = 0, want2 = 0;
  for (int i = 1024 - 64; i < 1024; i++) {
    const double want = 1e6 * std::sin(2 * M_PI * 500 * (i - 1024) / 44100.0);
    cross += v.pcm[0][i] * want;
    got += double(v.pcm[0][i]) * v.pcm[0][i];
    want2 += want * want;
  }
  EXPECT_GT(cross / std::sqrt(got * want2), 0.95);
  EXPECT_GT(got, want2 * 0.1);
  EXPECT_LT(std::abs(v.pcm[0][0]), std::abs(v.pcm[0][1023]) + 1000);  // faded
  EXPECT_EQ(venc_analysis_wrote(&v, 1 << 20), VENC_EINVAL);
  venc_analysis_state_clear(&v);
}

}  // namespace

namespace {

// A tone between two posts (x = 130 and 158) 60 dB above its surroundings:
// the rendered floor at the peak stays within 48 dB (255 steps) of it.
TEST(OggencCoding, FloorHoldsNarrowPeaksWithinTheResidueRange) {
  Config s;
  venc_floor1_look look;
  venc_floor1_look_init(&look, &s.ci()->floor_param[1]);
  std::vector<int32_t> logmdct(1024), mask(1024);
  for (int i = 0; i < 1024; i++) {
    const double db = std::abs(i - 139) <= 1 ? -14 : -80;
    logmdct[i] = static_cast<int32_t>(db * kStep);
    mask[i] = static_cast<int32_t>((std::abs(i - 139) <= 1 ? -24 : db - 3.5) * kStep);
  }
  int posts[VENC_FLOOR1_MAX_POSTS];
  ASSERT_TRUE(venc_floor1_fit(&look, logmdct.data(), mask.data(), posts));
  oggpack_buffer b;
  oggpack_writeinit(&b);
  std::vector<int> floor(1024);
  ASSERT_EQ(venc_floor1_encode(&b, &look, s.ci()->fullbooks, posts, floor.data(), 1024), 1);
  oggpack_writeclear(&b);
  // Floor index i stands for -140 + i x 140 / 255 dB (0 dB at 255).
  for (int x = 138; x <= 140; x++) EXPECT_GE(-140 + floor[x] * 140.0 / 255, -14 - 48.1) << x;
}

}  // namespace
