// Spectral band replication: the band tables and time grids as unit tables,
// the QMF banks, the payload checks, and the 22050 Hz stream that comes out
// at 44100 Hz through the banks alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "aac_run.h"
#include "aac_writer.h"
#include "acodec/aac/sbr/hfadj.h"
#include "acodec/aac/sbr/hfgen.h"
#include "acodec/aac/sbr/qmf.h"
#include "pcmbands.h"
#include "acodec/aac/sbr/sbrdec.h"

using aacw::bit_writer;
using namespace aactest;

namespace {

std::string data(const std::string& name) { return std::string(KIT_DATA) + "/aac/" + name; }

// The tests' one decoder pool; each fresh element is its first.
aac::SbrPool* pool() {
  static std::unique_ptr<aac::SbrPool, void (*)(aac::SbrPool*)> p(aac::sbr_pool_create(), aac::sbr_pool_destroy);
  return p.get();
}

aac::SbrDecoder* fresh(int element_id = 0, int rate = 44100) {
  return aac::initSbrDec(pool(), 1024, element_id, rate, 0, 0);
}

std::vector<int> master(const aac::SbrDecoder* s) {
  return std::vector<int>(s->f_master, s->f_master + s->N_master + 1);
}

TEST(SbrTables, LogarithmicMasterTableWithTwoRegions) {
  aac::SbrDecoder* s = fresh();
  ASSERT_EQ(aac::sbr_frequency_tables(s, 5, 9, 2, 1, 0), 0);
  EXPECT_EQ(s->k0, 14);
  EXPECT_EQ(s->f_master[s->N_master], 47);  // k2
  // Two regions: 47 / 14 is above 2.2449, so region 0 ends at k1 = 2 k0.
  std::vector<int> m = master(s);
  EXPECT_NE(std::find(m.begin(), m.end(), 28), m.end());
  EXPECT_EQ(s->kx, 14);
  EXPECT_EQ(s->M, 33);
  for (int i = 0; i < s->N_master; i++) EXPECT_GT(m[i + 1], m[i]);
}

TEST(SbrTables, FixedPointEdgesWhereFloatingPointDiffers) {
  aac::SbrDecoder* s = fresh();
  ASSERT_EQ(aac::sbr_master_table_log(s, 30, 47, 1, 1), 0);
  EXPECT_EQ(master(s), (std::vector<int>{30, 31, 33, 35, 37, 39, 41, 44, 47}));
}

TEST(SbrTables, LinearWidths) {
  struct {
    int span;
    std::vector<int> widths;
  } cases[] = {{7, {1, 2, 2, 2}}, {9, {2, 2, 2, 3}}};
  for (const auto& c : cases) {
    aac::SbrDecoder* s = fresh();
    ASSERT_EQ(aac::sbr_master_table_linear(s, 20, 20 + c.span, 1), 0);
    std::vector<int> w;
    for (int i = 0; i < s->N_master; i++) w.push_back(s->f_master[i + 1] - s->f_master[i]);
    EXPECT_EQ(w, c.widths) << "span " << c.span;
  }
}

TEST(SbrTables, InvalidTables) {
  aac::SbrDecoder* s = fresh();
  // bs_xover_band equal to N_master.
  ASSERT_EQ(aac::sbr_frequency_tables(s, 5, 9, 2, 1, 0), 0);
  int n = s->N_master;
  EXPECT_EQ(aac::sbr_frequency_tables(s, 5, 9, 2, 1, n < 7 ? n : 7), n <= 7 ? 1 : 0);
  // k2 <= k0 has no master table.
  EXPECT_EQ(aac::sbr_master_table_log(s, 20, 20, 2, 1), 1);
  EXPECT_EQ(s->N_master, 0);
  EXPECT_EQ(aac::sbr_master_table_linear(s, 20, 18, 0), 1);
  // One noise band when bs_noise_bands is 0: from f_low[0] to f_low[N_low].
  s->bs_noise_bands = 0;
  ASSERT_EQ(aac::sbr_frequency_tables(s, 5, 9, 2, 1, 0), 0);
  EXPECT_EQ(s->N_Q, 1);
  EXPECT_EQ(s->f_noise[1], s->f_low[s->N_low]);
}

// A payload of extension type 13 with a header and a FIXFIX or FIXVAR grid,
// written up to the grid; the rest is zero bits.
struct payload {
  bit_writer w;
  payload(bool header = true) {
    w.put(13, 4);
    w.put(header, 1);
    if (header) {
      w.put(1, 1);  // bs_amp_res
      w.put(5, 4);  // bs_start_freq
      w.put(9, 4);  // bs_stop_freq
      w.put(0, 3);  // bs_xover_band
      w.put(0, 2);
      w.put(0, 2);  // no extra header fields
    }
    w.put(0, 1);  // bs_data_extra
  }
  std::vector<uint8_t> bytes(int count) {
    std::vector<uint8_t> b = w.data();
    b.resize((size_t)count + 8, 0);
    return b;
  }
};

int parse(aac::SbrDecoder* s, std::vector<uint8_t> bytes, int count, uint64_t* end_bits) {
  aac::aac_bitreader br;
  aac::bitreader_init(&br, bytes.data(), (uint32_t)bytes.size());
  int r = aac::sbr_data(s, count, &br);
  *end_bits = aac::bitreader_bits_used(&br);
  return r;
}

TEST(SbrSyntax, GridBorders) {
  struct {
    const char* what;
    std::vector<std::pair<uint32_t, int>> fields;
    std::vector<int> t_E;
  } cases[] = {
      {"FIXFIX one envelope", {{0, 2}, {0, 2}, {1, 1}}, {0, 32}},
      {"FIXFIX two envelopes", {{0, 2}, {1, 2}, {1, 1}}, {0, 16, 32}},
      {"FIXFIX four envelopes", {{0, 2}, {2, 2}, {1, 1}}, {0, 8, 16, 24, 32}},
      // bs_var_bord_1 2, two relative borders stored as 2 and 4, pointer 0.
      {"FIXVAR", {{1, 2}, {2, 2}, {2, 2}, {0, 2}, {1, 2}, {0, 2}, {1, 1}, {1, 1}, {1, 1}}, {0, 24, 32, 36}},
  };
  for (const auto& c : cases) {
    aac::SbrDecoder* s = fresh();
    payload p;
    for (auto [v, n] : c.fields) p.w.put(v, n);
    uint64_t end;
    parse(s, p.bytes(40), 40, &end);
    const aac::SbrChannel& ch = s->ch[0];
    EXPECT_EQ(std::vector<int>(ch.t_E, ch.t_E + ch.L_E + 1), c.t_E) << c.what;
    EXPECT_EQ(end, 40u * 8) << c.what;
  }
}

TEST(SbrSyntax, VarfixBordersPastTheLimitKeepThePreviousGrid) {
  aac::SbrDecoder* s = fresh();
  payload p;
  // VARFIX from 3, three relative borders of 8: 3 + 24 = 27 slots, 54 QMF slots.
  p.w.put(2, 2);
  p.w.put(3, 2);
  p.w.put(3, 2);
  for (int i = 0; i < 3; i++) p.w.put(3, 2);
  uint64_t end;
  EXPECT_EQ(parse(s, p.bytes(20), 20, &end), 1);
  EXPECT_EQ(s->ch[0].L_E, 0);  // nothing was stored
  EXPECT_EQ(end, 20u * 8);
}

TEST(SbrSyntax, VarfixPointerBeyondTheGridReadsNoBorderOutsideIt) {
  for (uint32_t pointer = 0; pointer < 4; pointer++) {
    aac::SbrDecoder* s = fresh();
    payload p;
    p.w.put(2, 2);        // VARFIX
    p.w.put(0, 2);        // bs_var_bord_0
    p.w.put(1, 2);        // one relative border
    p.w.put(1, 2);        // of 4 slots
    p.w.put(pointer, 2);  // bs_pointer
    p.w.put(0, 2);        // frequency resolutions
    uint64_t end;
    parse(s, p.bytes(20), 20, &end);
    const aac::SbrChannel& ch = s->ch[0];
    ASSERT_EQ(ch.L_E, 2) << pointer;
    EXPECT_GE(ch.t_Q[1], ch.t_E[0]);
    EXPECT_LE(ch.t_Q[1], ch.t_E[2]);
  }
}

TEST(SbrSyntax, PayloadLengthIsHonoured) {
  // No header yet: result 1, the payload skipped to its declared end.
  {
    aac::SbrDecoder* s = fresh();
    payload p(false);
    uint64_t end;
    EXPECT_EQ(parse(s, p.bytes(12), 12, &end), 1);
    EXPECT_EQ(end, 12u * 8);
    EXPECT_EQ(s->header_count, 0);
  }
  // A payload that overruns its count: result 1, the reader at the declared end.
  {
    aac::SbrDecoder* s = fresh();
    payload p;
    p.w.put(3, 2);  // VARVAR with every field set: longer than 3 bytes
    for (int i = 0; i < 40; i++) p.w.put(1, 1);
    uint64_t end;
    EXPECT_EQ(parse(s, p.bytes(3), 3, &end), 1);
    EXPECT_EQ(end, 3u * 8);
  }
  // CRC type 14: ten CRC bits skipped whatever their value.
  {
    aac::SbrDecoder* s = fresh();
    bit_writer w;
    w.put(14, 4);
    w.put(0x3FF, 10);
    w.put(1, 1);
    w.put(1, 1);
    w.put(5, 4);
    w.put(9, 4);
    w.put(0, 3);
    w.put(0, 4);
    std::vector<uint8_t> b = w.data();
    b.resize(30, 0);
    uint64_t end;
    parse(s, b, 20, &end);
    EXPECT_EQ(s->header_count, 1);
    EXPECT_EQ(s->bs_start_freq, 5);
    EXPECT_EQ(s->bs_stop_freq, 9);
    EXPECT_EQ(end, 20u * 8);
  }
  // A low-frequency-effects element reads the header and nothing else.
  {
    aac::SbrDecoder* s = fresh(3);
    payload p;
    uint64_t end;
    EXPECT_EQ(parse(s, p.bytes(8), 8, &end), 0);
    EXPECT_EQ(end, 8u * 8);
  }
}

TEST(SbrQmf, SilenceStaysZeroAndRingsComeRound) {
  aac::SbrDecoder* s = fresh();
  static int32_t X[40][64][2];
  std::vector<int32_t> samples(2048, 0);
  for (int i = 0; i < 1024; i++) samples[i] = (i % 16) - 15;  // -15 .. 0: all shift to -1 or 0
  std::vector<int32_t> zero(2048, 0);
  aac::qmf_analyse_slots(s, &s->analysis[0], zero.data(), X, 8, 32);
  for (auto& slot : X)
    for (auto& band : slot) ASSERT_TRUE(band[0] == 0 && band[1] == 0);
  aac::qmf_synthesise_slots(s, &s->synthesis[0], X, zero.data());
  for (int32_t v : zero) ASSERT_EQ(v, 0);
  // 32 slots: the analysis index has gone round 3.2 times (10 slots a turn).
  EXPECT_EQ(s->analysis[0].index, (320 - 32 * 2) % 320);
  EXPECT_EQ(s->synthesis[0].index, (1280 - 128 * 2) % 1280);
}

TEST(SbrQmf, VectorModulationGivesThePlainWords) {
  if (!aac::qmf_sse41_usable()) GTEST_SKIP() << "no SSE4.1 on this processor";
  std::mt19937 random(5);
  for (int round = 0; round < 2000; round++) {
    int32_t re[32], im[32];
    for (int n = 0; n < 32; n++) {
      // Words of every size, the extremes among them (sums wrap alike).
      int bits = 1 + (int)(random() % 32);
      re[n] = (int32_t)(random() >> (32 - bits)) * (random() % 2 ? 1 : -1);
      im[n] = (int32_t)(random() >> (32 - bits)) * (random() % 2 ? 1 : -1);
      if (round % 50 == 0) re[n] = im[n] = n % 2 ? INT32_MIN : INT32_MAX;
    }
    int32_t re2[32], im2[32], re3[32], im3[32], a_re[32], a_im[32], b_re[32], b_im[32], c_re[32], c_im[32];
    std::memcpy(re2, re, sizeof re);
    std::memcpy(im2, im, sizeof im);
    std::memcpy(re3, re, sizeof re);
    std::memcpy(im3, im, sizeof im);
    aac::qmf_modulation_plain(re, im, a_re, a_im);
    aac::qmf_modulation_sse41(re2, im2, b_re, b_im);
    for (int k = 0; k < 32; k++) {
      ASSERT_EQ(a_re[k], b_re[k]) << "round " << round << " word " << k;
      ASSERT_EQ(a_im[k], b_im[k]) << "round " << round << " word " << k;
    }
    if (!aac::qmf_avx2_usable()) continue;
    aac::qmf_modulation_avx2(re3, im3, c_re, c_im);
    for (int k = 0; k < 32; k++) {
      ASSERT_EQ(a_re[k], c_re[k]) << "AVX2, round " << round << " word " << k;
      ASSERT_EQ(a_im[k], c_im[k]) << "AVX2, round " << round << " word " << k;
    }
  }
}

TEST(SbrQmf, VectorWindowSumsGiveThePlainWords) {
  if (!aac::qmf_sse41_usable()) GTEST_SKIP() << "no SSE4.1 on this processor";
  std::mt19937 random(9);
  for (int round = 0; round < 500; round++) {
    // Samples of any size against coefficients below 2^27 (the window's
    // own are below 2^26): ten taps cannot leave 64 bits.
    std::vector<int32_t> x(10 * 64), c(10 * 64);
    for (auto& v : x) v = (int32_t)random();
    for (auto& v : c) v = (int32_t)random() >> 5;
    if (round % 50 == 0)
      for (size_t i = 0; i < x.size(); i++) x[i] = i % 2 ? INT32_MIN : INT32_MAX;
    for (int taps : {5, 10}) {
      const int32_t* xs[10];
      const int32_t* cs[10];
      for (int t = 0; t < taps; t++) {
        xs[t] = x.data() + 64 * t;
        cs[t] = c.data() + 64 * t;
      }
      int32_t a[64], b[64], v[64];
      aac::qmf_window_sums_plain(xs, cs, taps, a);
      aac::qmf_window_sums_sse41(xs, cs, taps, b);
      for (int j = 0; j < 64; j++) ASSERT_EQ(a[j], b[j]) << "round " << round << " taps " << taps << " word " << j;
      if (!aac::qmf_avx2_usable()) continue;
      aac::qmf_window_sums_avx2(xs, cs, taps, v);
      for (int j = 0; j < 64; j++)
        ASSERT_EQ(a[j], v[j]) << "AVX2, round " << round << " taps " << taps << " word " << j;
    }
  }
}

// A word of random size and sign, for comparing vector kernels with plain ones.
int32_t random_word(std::mt19937& random) {
  int bits = 1 + (int)(random() % 32);
  return (int32_t)(random() >> (32 - bits)) * (random() % 2 ? 1 : -1);
}

TEST(SbrAdjust, VectorGainsGiveThePlainWords) {
  if (!aac::qmf_sse41_usable()) GTEST_SKIP() << "no SSE4.1 on this processor";
  std::mt19937 random(13);
  auto word = [&] { return random_word(random); };
  for (int round = 0; round < 3000; round++) {
    // Any band count up to 48 (odd ones leave a band to the plain tail),
    // noise indices that wrap past 511, every pair of signs.
    int count = 1 + (int)(random() % 48), index = round % 7 == 0 ? 511 - (int)(random() % 50) : (int)(random() % 512);
    int sign_re = (int)(random() % 3) - 1, sign_im = (int)(random() % 3) - 1;
    int32_t x[48][2], y[48][2], G[48], Q[48], S[48];
    for (int m = 0; m < 48; m++) {
      x[m][0] = word();
      x[m][1] = word();
      G[m] = word();
      Q[m] = word();
      S[m] = random() % 3 ? 0 : word();
      if (round % 50 == 0) x[m][0] = x[m][1] = G[m] = Q[m] = S[m] = m % 2 ? INT32_MIN : INT32_MAX;
    }
    std::memcpy(y, x, sizeof x);
    aac::sbr_apply_gains_plain(x, count, G, Q, S, index, sign_re, sign_im);
    aac::sbr_apply_gains_sse41(y, count, G, Q, S, index, sign_re, sign_im);
    for (int m = 0; m < 48; m++) {
      ASSERT_EQ(x[m][0], y[m][0]) << "round " << round << " band " << m;
      ASSERT_EQ(x[m][1], y[m][1]) << "round " << round << " band " << m;
    }
  }
}

TEST(SbrPatch, VectorPredictionGivesThePlainWords) {
  if (!aac::qmf_sse41_usable()) GTEST_SKIP() << "no SSE4.1 on this processor";
  std::mt19937 random(17);
  auto word = [&] { return random_word(random); };
  static int32_t low[40][64][2], a_high[40][64][2], b_high[40][64][2];
  for (int round = 0; round < 300; round++) {
    bool extreme = round % 30 == 0;
    for (auto& row : low)
      for (auto& band : row)
        for (auto& w : band) w = extreme ? (random() % 2 ? INT32_MIN : INT32_MAX) : word();
    int32_t a[4];
    for (auto& c : a) c = extreme ? (random() % 2 ? INT32_MIN : INT32_MAX) : word();
    int k = 32 + (int)(random() % 32), p = (int)(random() % 32), count = 1 + (int)(random() % 38);
    std::memcpy(a_high, low, sizeof low);
    std::memcpy(b_high, low, sizeof low);
    aac::sbr_patch_band_plain(low + 2, a_high + 2, k, p, count, a);
    aac::sbr_patch_band_sse41(low + 2, b_high + 2, k, p, count, a);
    ASSERT_EQ(0, std::memcmp(a_high, b_high, sizeof a_high)) << "round " << round;
  }
}

TEST(SbrQmf, AnalysisMatchesTheStandardsFormula) {
  // A tone through the fixed-point analysis against the standard's complex
  // analysis in double precision (scaled by 1/32, input shifted by 4).
  aac::SbrDecoder* s = fresh();
  static int32_t X[40][64][2];
  std::vector<int32_t> samples(1024);
  for (int i = 0; i < 1024; i++) samples[i] = (int32_t)(8000.0 * std::sin(0.3 * i) * 16384);
  aac::qmf_analyse_slots(s, &s->analysis[0], samples.data(), X, 8, 32);
  std::vector<double> x(320 + 1024, 0);
  for (int i = 0; i < 1024; i++) x[320 + i] = (double)samples[i];  // the unscaled input
  double signal = 0, noise = 0;
  for (int l = 10; l < 32; l++) {
    // The window of slot l ends with sample 32 l + 31.
    for (int k = 0; k < 32; k++) {
      double re = 0, im = 0;
      for (int n = 0; n < 64; n++) {
        double u = 0;
        for (int j = 0; j < 5; j++) {
          int at = 32 * l + 31 - (n + 64 * j);
          u += x[320 + at] * aac::qmf_window[2 * (n + 64 * j)] / 2147483648.0;
        }
        double a = M_PI * (k + 0.5) * (2 * n - 0.5) / 64;
        re += 2 * u * std::cos(a);
        im += 2 * u * std::sin(a);
      }
      re /= 32;
      im /= 32;
      double dr = X[8 + l][k][0] - re, di = X[8 + l][k][1] - im;
      signal += re * re + im * im;
      noise += dr * dr + di * di;
    }
  }
  EXPECT_GT(10 * std::log10(signal / noise), 60.0);
}

TEST(SbrStreams, QmfOnlyUpsamplesToTwiceTheRate) {
  auto file = read_file(data("lc22m.aac"));
  ASSERT_FALSE(file.empty());
  decoder d;
  decode_result r = decode_adts(file, d);
  ASSERT_EQ(r.init, 0);
  EXPECT_EQ(r.rate, 44100u);
  EXPECT_EQ(r.channels, 2);
  for (size_t i = 0; i < r.frames.size(); i++) {
    ASSERT_EQ(r.frames[i].info.error_code, 0u) << "frame " << i;
    EXPECT_EQ(r.frames[i].info.sample_rate, 44100u);
    if (i) {
      EXPECT_EQ(r.frames[i].info.sample_count, 4096u);
    }
  }
  auto want = read_pcm(data("lc22m.pcm"));
  ASSERT_EQ(r.pcm.size(), want.size());
  int worst = 0;
  double db = snr(r.pcm, want, &worst);
  std::printf("lc22m (QMF only): SNR %.1f dB, max difference %d\n", db, worst);
  EXPECT_GE(db, 60.0);
}

TEST(SbrHighBand, ChirpFactorsFollowTheInverseFilteringModes) {
  aac::SbrDecoder* s = fresh();
  ASSERT_EQ(aac::sbr_frequency_tables(s, 5, 9, 2, 1, 0), 0);
  s->reset = 1;
  s->ch[0].L_E = 1;
  s->ch[0].t_E[1] = 32;
  // Mode 1 after 0 aims at 0.6, 1 after 1 at 0.75, 0 after 1 at 0.6, 0
  // after 0 at 0; rising targets weigh 0.90625, falling ones 0.75; below
  // 0.015625 the factor is 0.
  struct {
    int mode;
    double factor;
  } steps[] = {{1, 0.54375}, {1, 0.730664}, {0, 0.632666}, {0, 0.158167}, {0, 0.039542}, {0, 0}, {3, 0.888125}};
  for (const auto& step : steps) {
    for (int q = 0; q < s->N_Q; q++) s->ch[0].invf_mode[q] = step.mode;
    aac::sbr_generate_highband(s, s->X[0], s->X[0], 0);
    for (int q = 0; q < s->N_Q; q++) EXPECT_NEAR(s->ch[0].bw[q] / 268435456.0, step.factor, 2e-6) << step.mode;
  }
}

TEST(SbrHighBand, PatchSearchEndsAfterFivePatches) {
  // A master table on which the search never meets kx + M.
  aac::SbrDecoder* s = fresh();
  s->k0 = 20;
  s->kx = 20;
  s->M = 13;
  s->N_master = 10;
  for (int i = 0; i <= 10; i++) s->f_master[i] = 20 + 2 * i;
  s->N_low = 5;
  for (int i = 0; i <= 5; i++) s->f_low[i] = 20 + 4 * i;
  s->N_Q = 1;
  s->reset = 1;
  s->ch[0].L_E = 1;
  s->ch[0].t_E[1] = 32;
  aac::sbr_generate_highband(s, s->X[0], s->X[0], 0);
  EXPECT_LE(s->num_patches, 5);
}

TEST(SbrHighBand, SilentSourceIsCopied) {
  // A silent source band has no prediction: the generated band equals it.
  aac::SbrDecoder* s = fresh();
  ASSERT_EQ(aac::sbr_frequency_tables(s, 5, 9, 2, 1, 0), 0);
  s->reset = 1;
  s->ch[0].L_E = 1;
  s->ch[0].t_E[1] = 32;
  for (int q = 0; q < s->N_Q; q++) s->ch[0].invf_mode[q] = 3;
  for (auto& slot : s->X[0])
    for (auto& band : slot) band[0] = band[1] = 0;
  aac::sbr_generate_highband(s, s->X[0], s->X[0], 0);
  for (auto& slot : s->X[0])
    for (auto& band : slot) ASSERT_TRUE(band[0] == 0 && band[1] == 0);
}

TEST(SbrLogDomain, TablesAndSaturation) {
  EXPECT_EQ(aac::sbr_log2_v(1), 0);
  EXPECT_EQ(aac::sbr_log2_v(2), 16384);
  EXPECT_EQ(aac::sbr_log2_v(1u << 20), 20 * 16384);
  EXPECT_NEAR(aac::sbr_log2_v(3) / 16384.0, std::log2(3.0), 1e-3);
  EXPECT_EQ(aac::sbr_exp2_int(0), 1u);
  EXPECT_EQ(aac::sbr_exp2_int(-5 * 16384), 0u);
  EXPECT_EQ(aac::sbr_exp2_int(10 * 16384), 1024u);
  EXPECT_EQ(aac::sbr_exp2_q14(0), 16384);
  EXPECT_EQ(aac::sbr_exp2_q14(-16384), 8192);
  EXPECT_EQ(aac::sbr_exp2_q14(-15 * 16384), 0);
  // Whole parts of 32 and more saturate.
  EXPECT_EQ(aac::sbr_exp2_int(32 * 16384), 0xFFFFFFFFu);
  EXPECT_EQ(aac::sbr_exp2_int(40 * 16384 + 100), 0xFFFFFFFFu);
  EXPECT_EQ(aac::sbr_exp2_q14(17 * 16384), 0x7FFFFFFF);
  EXPECT_EQ(aac::sbr_exp2_q14(32 * 16384), 0x7FFFFFFF);
  // Energies of 64 bits: the log of 2^40, and the power up to its bound 2^55.
  EXPECT_EQ(aac::sbr_log2_v(uint64_t{1} << 40), 40 * 16384);
  EXPECT_EQ(aac::sbr_exp2_u64(40 * 16384), uint64_t{1} << 40);
  EXPECT_EQ(aac::sbr_exp2_u64(-1), 0u);
  EXPECT_EQ(aac::sbr_exp2_u64(70 * 16384), uint64_t{1} << 55);
  EXPECT_EQ(aac::sbr_exp2_u64(54 * 16384), uint64_t{1} << 54);
  EXPECT_NEAR((double)aac::sbr_exp2_u64(54 * 16384 + 8192) / (double)(uint64_t{1} << 54), std::sqrt(2.0), 1e-3);
}

TEST(SbrFrame, TransientEnvelope) {
  struct {
    int frame_class, pointer, L_E, l_A;
  } cases[] = {{aac::FIXFIX, 0, 2, -1}, {aac::VARFIX, 0, 3, -1}, {aac::VARFIX, 1, 3, -1}, {aac::VARFIX, 2, 3, 1},
               {aac::FIXVAR, 0, 3, -1}, {aac::FIXVAR, 1, 3, 3},  {aac::VARVAR, 2, 4, 3}};
  for (const auto& c : cases) {
    aac::SbrChannel ch{};
    ch.frame_class = c.frame_class;
    ch.bs_pointer = c.pointer;
    ch.L_E = c.L_E;
    EXPECT_EQ(aac::sbr_transient_envelope(&ch), c.l_A) << c.frame_class << " " << c.pointer;
  }
}

struct sbr_case {
  const char* name;
  int channels;  // of the stream: 2 for a channel pair
  int rate;      // the output rate
};

class SbrCase : public ::testing::TestWithParam<sbr_case> {};

// Streams of tests/data/aacsbr.py (make-aacsbr.sh): real envelope and
// noise-floor data in every codebook, measured from a full-band source.
// Against ffmpeg's decoding at 60 dB or better per channel (ffmpeg meets a
// conformance package's reference output at 90 dB; the kit's fixed point
// gives 68 to 76 dB on these), and every third-octave band above the
// crossover that carries signal within 1 dB of ffmpeg's energy.
TEST_P(SbrCase, MatchesIndependentDecoder) {
  const sbr_case& c = GetParam();
  std::string name = std::string("sbr-") + c.name;
  auto file = read_file(data(name + ".aac"));
  ASSERT_FALSE(file.empty());
  decoder d;
  decode_result r = decode_adts(file, d);
  ASSERT_EQ(r.init, 0);
  EXPECT_EQ(r.rate, (uint32_t)c.rate);
  auto frames = aactest::split_adts(file);
  ASSERT_EQ(r.frames.size(), frames.size());
  for (size_t i = 0; i < frames.size(); i++) {
    ASSERT_EQ(r.frames[i].info.error_code, 0u) << "frame " << i;
    ASSERT_EQ(r.frames[i].info.bytesconsumed, frames[i].size()) << "frame " << i;
  }
  auto* sbr = static_cast<aac::SbrDecoder*>(d.lore->sbr_element[0]);
  ASSERT_NE(sbr, nullptr);
  EXPECT_GT(sbr->header_count, 0);
  EXPECT_EQ(sbr->element_type, c.channels == 2 ? 1 : 0);
  EXPECT_EQ(sbr->bitstream_error, 0);
  auto want = read_pcm(data(name + ".pcm"));
  ASSERT_EQ(r.pcm.size(), want.size() * 2 / (size_t)c.channels);
  double crossover = sbr->kx * (double)c.rate / 128;
  for (int ch = 0; ch < c.channels; ch++) {
    std::vector<int16_t> got = channel_of(r.pcm, ch);
    std::vector<int16_t> ref = c.channels == 2 ? channel_of(want, ch) : want;
    expect_near_reference(got, ref, c.rate, crossover, 60.0, name + " channel " + std::to_string(ch));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, SbrCase,
    ::testing::Values(sbr_case{"fixfix1", 1, 44100}, sbr_case{"fixfix2", 1, 44100}, sbr_case{"fixfix4", 1, 44100},
                      sbr_case{"fixvar", 1, 44100}, sbr_case{"shortprev", 1, 44100}, sbr_case{"varfix", 1, 44100},
                      sbr_case{"varvar", 1, 44100}, sbr_case{"deltas", 1, 44100}, sbr_case{"invf", 1, 44100},
                      sbr_case{"sines", 1, 44100}, sbr_case{"crc", 1, 44100}, sbr_case{"late", 1, 44100},
                      sbr_case{"change", 1, 44100}, sbr_case{"linear", 1, 44100}, sbr_case{"mono24", 1, 48000},
                      sbr_case{"pair", 2, 44100}, sbr_case{"coupled", 2, 44100}, sbr_case{"coupled0", 2, 48000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SbrFrame, EntriesRefuseWrongElementsAndDownSampledSbr) {
  std::vector<int32_t> a(2048, 0), b(2048, 0);
  aac::SbrDecoder* single = fresh(0);
  EXPECT_EQ(aac::sbr_decode_paired_frame(single, a.data(), b.data(), 0), 1);
  EXPECT_EQ(aac::sbr_decode_frame(single, a.data(), 1), 1);
  EXPECT_EQ(aac::sbr_decode_frame_ps(single, a.data(), b.data(), 1, 0), 1);
  EXPECT_EQ(aac::sbr_decode_frame(nullptr, a.data(), 0), 1);
  aac::SbrDecoder* pair = fresh(1);
  EXPECT_EQ(aac::sbr_decode_frame(pair, a.data(), 0), 1);
  EXPECT_EQ(aac::sbr_decode_paired_frame(pair, a.data(), b.data(), 1), 1);
  EXPECT_EQ(pair->frame_counter, 0);
}

TEST(SbrStreams, ErrorResetWaitsForTheNextHeader) {
  // After a frame error the SBR state is reset: the next frame without a
  // header is resampled only, and a repeated header counts as changed.
  auto file = read_file(data("sbr-late.aac"));
  auto frames = aactest::split_adts(file);
  decoder d;
  uint32_t rate = 0;
  uint8_t channels = 0;
  ASSERT_EQ(aac::aac_decoder_init(d.lore, file.data(), (uint32_t)file.size(), &rate, &channels, 0), 0);
  aac::aac_frame_info info{};
  for (int i = 0; i < 5; i++) aac::aac_frame_decode(d.lore, &info, frames[i].data(), (uint32_t)frames[i].size());
  auto* sbr = static_cast<aac::SbrDecoder*>(d.lore->sbr_element[0]);
  ASSERT_NE(sbr, nullptr);
  EXPECT_EQ(sbr->header_count, 3);
  aac::aac_error_reset(d.lore);
  EXPECT_EQ(sbr->header_count, 0);
  EXPECT_EQ(sbr->forced_change, 1);
  for (auto& slot : sbr->X[0])
    for (auto& band : slot) ASSERT_TRUE(band[0] == 0 && band[1] == 0);
  aac::aac_frame_decode(d.lore, &info, frames[5].data(), (uint32_t)frames[5].size());
  EXPECT_EQ(info.error_code, 0u);
  EXPECT_EQ(sbr->header_count, 1);
  EXPECT_EQ(sbr->reset, 1);
}

TEST(SbrStreams, HeaderInTheThirdFrame) {
  // Frames 0 and 1 carry SBR data without a header: they are resampled
  // only, so nothing lies above 11025 Hz (band 32 on); from frame 2 on the
  // SBR band reaches above it.
  auto file = read_file(data("sbr-late.aac"));
  decoder d;
  decode_result r = decode_adts(file, d);
  std::vector<int16_t> got = channel_of(r.pcm, 0);
  // Output sample 0 is frame 1's first (frame 0 is not delivered).
  auto early = band_energies(got, 11200, 0, 1);
  auto late = band_energies(got, 11200, 4 * 2048, 1);
  double e_early = 0, e_late = 0;
  for (double v : early) e_early += v;
  for (double v : late) e_late += v;
  ASSERT_GT(e_late, 0);
  EXPECT_LT(e_early, 1e-4 * e_late);  // window leakage from below 11 kHz only
}

}  // namespace
