// Decodes every ADTS fixture and compares it with faad's output (ffmpeg's,
// folded, for 5.1): every frame decodes without error and consumes exactly
// its aac_frame_length; the first frame yields no samples.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "aac_run.h"
#include "acodec/aac/internal.h"

using namespace aactest;

namespace {

std::string data(const std::string& name) { return std::string(KIT_DATA) + "/aac/" + name; }

// The bytes are copied straight into int16_t, so the samples are taken in the host's byte order,
// and an odd last byte is dropped.
std::vector<int16_t> read_pcm(const std::string& name) {
  auto bytes = read_file(data(name));
  std::vector<int16_t> pcm(bytes.size() / 2);
  std::memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
  return pcm;
}

struct comparison {
  double snr_db;
  int max_difference;
};

// Runs over want's length and indexes got with it, so got must be at least as long; the caller
// asserts equal sizes first.
comparison compare(const std::vector<int16_t>& got, const std::vector<int16_t>& want) {
  double signal = 0, noise = 0;
  int worst = 0;
  for (size_t i = 0; i < want.size(); i++) {
    double d = (double)got[i] - want[i];
    signal += (double)want[i] * want[i];
    noise += d * d;
    worst = std::max(worst, (int)std::fabs(d));
  }
  // Identical signals leave no noise to divide by and get a fixed 200 dB, above every floor in the
  // table below. Otherwise a signal energy 10^7 times the noise gives 70 dB.
  return {noise ? 10 * std::log10(signal / noise) : 200.0, worst};
}

// floor_db is the lowest SNR accepted and max_difference the largest error of a single sample, so
// one loud click fails even where the average stays good. mono says that the reference holds one
// channel while the decoder still puts out two.
struct fixture {
  const char* name;
  bool mono;
  double floor_db;
  int max_difference;
};

class AacFixture : public ::testing::TestWithParam<fixture> {};

TEST_P(AacFixture, MatchesIndependentDecoder) {
  const fixture& f = GetParam();
  auto file = read_file(data(std::string(f.name) + ".aac"));
  ASSERT_FALSE(file.empty());
  decoder d;
  decode_result r = decode_adts(file, d);
  ASSERT_EQ(r.init, 0);
  auto frames = split_adts(file);
  ASSERT_EQ(r.frames.size(), frames.size());
  for (size_t i = 0; i < frames.size(); i++) {
    EXPECT_EQ(r.frames[i].info.error_code, 0u) << "frame " << i;
    EXPECT_EQ(r.frames[i].info.bytesconsumed, frames[i].size()) << "frame " << i;
    EXPECT_EQ(r.frames[i].info.channel_count, 2u);
  }
  EXPECT_EQ(r.frames[0].info.sample_count, 0u);  // the first frame is not delivered

  std::vector<int16_t> got = r.pcm;
  // Both output channels must be bit-identical before the right one is dropped; without the drop,
  // got would be twice as long as the one-channel reference.
  if (f.mono) {
    std::vector<int16_t> left;
    for (size_t i = 0; i + 1 < got.size(); i += 2) {
      ASSERT_EQ(got[i], got[i + 1]) << "sample " << i / 2;
      left.push_back(got[i]);
    }
    got = left;
  }
  auto want = read_pcm(std::string(f.name) + ".pcm");
  ASSERT_EQ(got.size(), want.size());
  comparison c = compare(got, want);
  std::printf("%s: SNR %.1f dB, max difference %d\n", f.name, c.snr_db, c.max_difference);
  EXPECT_GE(c.snr_db, f.floor_db);
  EXPECT_LE(c.max_difference, f.max_difference);
}

// Each name selects both the .aac and the .pcm file and also becomes the test's name, so it must
// be unique and made of letters, digits or underscores, as GoogleTest demands.
INSTANTIATE_TEST_SUITE_P(Streams, AacFixture,
                         ::testing::Values(fixture{"lc44s", false, 70, 8}, fixture{"lc48m", true, 70, 8},
                                           fixture{"ltp", true, 70, 8}, fixture{"main", true, 50, 64},
                                           fixture{"ltpdata", true, 70, 8}, fixture{"six", false, 60, 8}),
                         [](const auto& info) { return std::string(info.param.name); });

// Noise substitution: the noise differs from faad's, its energy per band must
// not. The MDCT is a lapped orthogonal transform, so analysing the output
// with each frame's own windows gives back that frame's spectrum (up to the
// 16-bit rounding): every noise band of every long frame is compared there,
// ours against faad's, within 1 dB.
double kbd_or_sine(int shape, int n, int size) {
  if (shape == 0) return std::sin(M_PI / size * (n + 0.5));
  // The power series of the modified Bessel function I0: term holds (x/2)^k / k! and its square is
  // added. The largest x used here is 4 pi, so x/2 is about 6.3 and the terms have vanished well
  // before k = 50.
  auto i0 = [](double x) {
    double sum = 1, term = 1;
    for (int k = 1; k < 50; k++) {
      term *= (x / 2) / k;
      sum += term * term;
    }
    return sum;
  };
  int half = size / 2;
  auto kernel = [&](int j) {
    // r runs from -1 to 1 over the half + 1 kernel points. The max below keeps a rounding error at
    // the ends from putting a negative number under the root.
    double r = (j - half / 2.0) / (half / 2.0);
    return i0(M_PI * 4 * std::sqrt(std::max(0.0, 1 - r * r)));
  };
  double total = 0, part = 0;
  for (int j = 0; j <= half; j++) total += kernel(j);
  // The falling half mirrors the rising one: with size 2048, n = 1024 gives m = 1023 and n = 2047
  // gives m = 0.
  int m = n < half ? n : size - 1 - n;
  for (int j = 0; j <= m; j++) part += kernel(j);
  return std::sqrt(part / total);
}

// Spectrum of one long frame of 1024 lines from 2048 samples.
std::vector<double> analyse(const int16_t* pcm, int shape_left, int shape_right) {
  const int size = 2048;
  // cos(2 pi / size (i + n0)(k + 1/2)) = cos(2 pi / (4 size) (2i + 2n0)(2k + 1)), 2n0 = size / 2 + 1
  static const std::vector<double> turn = [] {
    // One full turn of the cosine in 8192 steps, so any product of the odd factors can be looked
    // up after reduction modulo 4 * size.
    std::vector<double> t(4 * size);
    for (int j = 0; j < 4 * size; j++) t[j] = std::cos(2 * M_PI * j / (4 * size));
    return t;
  }();
  std::vector<double> z(size), x(size / 2);
  // Indexed by shape, 0 or 1. The tables are built once because each value of the second window
  // sums the whole kernel again.
  static const std::vector<double> window[2] = {[] {
                                                  std::vector<double> w(size);
                                                  for (int i = 0; i < size; i++) w[i] = kbd_or_sine(0, i, size);
                                                  return w;
                                                }(),
                                                [] {
                                                  std::vector<double> w(size);
                                                  for (int i = 0; i < size; i++) w[i] = kbd_or_sine(1, i, size);
                                                  return w;
                                                }()};
  // The rising half takes the previous frame's shape and the falling half this frame's, since
  // overlapping halves must share one shape for the aliasing to cancel.
  for (int i = 0; i < size; i++) z[i] = pcm[i] * window[i < size / 2 ? shape_left : shape_right][i];
  for (int k = 0; k < size / 2; k++) {
    double sum = 0;
    // For i = 0 and k = 0 the index is 1025 * 1 = 1025. The largest product, 5119 * 2047, is about
    // 10.5 million and fits an int.
    for (int i = 0; i < size; i++) sum += z[i] * turn[((2 * i + size / 2 + 1) * (2 * k + 1)) % (4 * size)];
    x[k] = sum;
  }
  // The sum is left unscaled: both signals pass through the same analysis, so a common factor
  // drops out of their energy ratio.
  return x;
}

TEST(AacNoiseSubstitution, EnergyPerBandWithinOneDecibel) {
  auto file = read_file(data("pns.aac"));
  auto frames = split_adts(file);
  decoder d;
  uint32_t rate = 0;
  uint8_t channels = 0;
  ASSERT_EQ(aac::aac_decoder_init(d.lore, file.data(), (uint32_t)file.size(), &rate, &channels, 0), 0);
  struct frame_bands {
    int sequence, shape;
    std::vector<std::pair<int, int>> noise;  // line ranges of the noise bands
  };
  std::vector<frame_bands> side;
  std::vector<int16_t> got;
  for (const auto& f : frames) {
    aac::aac_frame_info info{};
    const int16_t* out = aac::aac_frame_decode(d.lore, &info, f.data(), (uint32_t)f.size());
    ASSERT_EQ(info.error_code, 0u);
    if (out) got.insert(got.end(), out, out + info.sample_count);
    // The decoder's element is read right after the call, before the next frame replaces its
    // contents.
    const aac::aac_ics& ics = d.lore->single.ics[0];
    frame_bands b{ics.window_sequence, ics.window_shape, {}};
    for (int k = 0; k < ics.max_sfb; k++)
      if (ics.sfb_cb[0][k] == aac::NOISE_HCB) b.noise.push_back({ics.swb_offset[k], ics.swb_offset[k + 1]});
    // Pushed even when the frame put out no samples, so that side stays indexed by frame number
    // while got starts one frame later.
    side.push_back(b);
  }
  auto want = read_pcm("pns.pcm");
  ASSERT_EQ(got.size(), 2 * want.size());
  std::vector<int16_t> left(want.size());
  for (size_t i = 0; i < want.size(); i++) left[i] = got[2 * i];

  // Frame n covers the output samples from (n - 1) x 1024 on; the last
  // frame's second half is never put out.
  int bands = 0;
  double low = 1e9, high = -1e9;
  for (size_t n = 1; n + 1 < side.size(); n++) {
    if (side[n].sequence != 0 || side[n].noise.empty()) continue;
    // analyse reads 2048 samples from (n - 1) * 1024, so they end at n * 1024 + 1024: frame 1
    // reads samples 0 to 2047.
    ASSERT_LE(n * 1024 + 1024, want.size());
    auto ours = analyse(&left[(n - 1) * 1024], side[n - 1].shape, side[n].shape);
    auto theirs = analyse(&want[(n - 1) * 1024], side[n - 1].shape, side[n].shape);
    for (auto [from, to] : side[n].noise) {
      double a = 0, b = 0;
      for (int i = from; i < to; i++) {
        a += ours[i] * ours[i];
        b += theirs[i] * theirs[i];
      }
      ASSERT_GT(b, 0) << "frame " << n << " lines " << from;
      // A limit of 1 dB lets the energy ratio a / b lie between about 0.79 and 1.26.
      double db = 10 * std::log10(a / b);
      EXPECT_LT(std::fabs(db), 1.0) << "frame " << n << " lines " << from << "-" << to;
      low = std::min(low, db);
      high = std::max(high, db);
      bands++;
    }
  }
  // Without this the test would pass on a stream whose frames were all skipped above, having
  // compared nothing.
  EXPECT_GE(bands, 100);
  std::printf("%d noise bands: ours - faad from %+.2f to %+.2f dB\n", bands, low, high);
}

}  // namespace

namespace {

// 3 and 8 channels (3.0, 7.1) fold with the front fold: L = (L + k C) g,
// R = (R + k C) g from the positions C, L, R, checked against the same
// stream decoded without the fold.
TEST(AacFold, FrontFoldOfThreeAndEightChannels) {
  for (const char* name : {"three.aac", "eight.aac"}) {
    SCOPED_TRACE(name);
    auto file = read_file(data(name));
    // The two decoders differ in the second argument alone, which switches the fold, so any
    // difference in output comes from it.
    decoder folded(1, 1), plain(1, 0);
    decode_result f = decode_adts(file, folded);
    decode_result p = decode_adts(file, plain);
    ASSERT_FALSE(f.frames.empty());
    ASSERT_EQ(f.frames.size(), p.frames.size());
    uint32_t n = p.frames.back().info.channel_count;
    EXPECT_EQ(n, std::string(name) == "three.aac" ? 3u : 8u);
    for (size_t i = 0; i < f.frames.size(); i++) {
      EXPECT_EQ(f.frames[i].info.error_code, 0u);
      EXPECT_EQ(f.frames[i].info.channel_count, 2u);
    }
    // Both hold the same number of sample times, at 2 and n interleaved values each; the loop
    // below relies on this to index p.pcm.
    ASSERT_EQ(f.pcm.size() / 2, p.pcm.size() / n);
    ASSERT_FALSE(f.pcm.empty());
    // g is a Q31 fraction, about 0.3204. With C = L = 1000 the left output should be (1000 +
    // 707.1) * 0.3204, about 547.
    const double k = 0.70710678, g = 0x29021F16 / 2147483648.0;
    int worst = 0;
    double energy = 0;
    for (size_t s = 0; s < f.pcm.size() / 2; s++) {
      double c = p.pcm[s * n], l = p.pcm[s * n + 1], r = p.pcm[s * n + 2];
      // The cast truncates, so with the limit of 2 below a deviation just under 3 still passes.
      worst = std::max(worst, (int)std::fabs(f.pcm[2 * s] - (l + k * c) * g));
      worst = std::max(worst, (int)std::fabs(f.pcm[2 * s + 1] - (r + k * c) * g));
      energy += (double)f.pcm[2 * s] * f.pcm[2 * s];
    }
    EXPECT_LE(worst, 2);
    // Two silent decodes would agree perfectly, so the folded left channel must carry some signal.
    EXPECT_GT(energy, 0);
  }
}

// The fixtures carry the tools they stand for.
TEST(AacFixtureContent, ToolsInUse) {
  struct counts {
    int frames = 0, short_windows = 0, intensity = 0, tns = 0, ms = 0, prediction = 0, ltp = 0;
  };
  auto count = [](const char* name, bool pair) {
    counts c;
    auto file = read_file(data(name));
    decoder d;
    uint32_t rate;
    uint8_t channels;
    long at = aac::aac_decoder_init(d.lore, file.data(), (uint32_t)file.size(), &rate, &channels, 0);
    for (auto& frame : split_adts(file)) {
      (void)at;
      aac::aac_frame_info info{};
      aac::aac_frame_decode(d.lore, &info, frame.data(), (uint32_t)frame.size());
      // pair must match the stream's element type, as the counts come from that element alone.
      const aac::aac_element& e = pair ? d.lore->pair : d.lore->single;
      c.frames++;
      c.short_windows += e.ics[0].window_sequence == aac::EIGHT_SHORT;
      // The intensity flag is taken from the second channel and the M/S mask from the first;
      // testing pair first keeps a single element out of both counts.
      c.intensity += pair && e.ics[1].intensity_bands_present;
      c.tns += e.ics[0].tns_data_present;
      c.ms += pair && e.ics[0].ms_mask_present != 0;
      // The flag alone is not enough: a frame counts as predicted when at least one band is
      // covered too.
      c.prediction += e.ics[0].predictor_data_present && e.ics[0].pred_band_count > 0;
      c.ltp += e.ics[0].ltp[0].ltp_data_present;
    }
    return c;
  };
  counts lc = count("lc44s.aac", true);
  std::printf("lc44s: %d frames, %d short, %d intensity, %d TNS, %d M/S\n", lc.frames, lc.short_windows, lc.intensity,
              lc.tns, lc.ms);
  EXPECT_GT(lc.short_windows, 0);
  EXPECT_GT(lc.intensity, 0);
  EXPECT_GT(lc.tns, 0);
  counts main = count("main.aac", false);
  std::printf("main: %d of %d frames predicted\n", main.prediction, main.frames);
  EXPECT_GT(main.prediction, main.frames / 2);
  counts ltp = count("ltpdata.aac", false);
  std::printf("ltp: %d of %d frames with LTP data\n", ltp.ltp, ltp.frames);
  EXPECT_GT(ltp.ltp, 0);
}

}  // namespace
