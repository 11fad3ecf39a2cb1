// The MPEG audio decoder alone: its tables at the anchors the standards
// fix, the Huffman tables as complete prefix codes, the fast DCT against its
// formula, every clip against its reference, and the frame layer's edges
// (zero runs, garbage before the first header, frames split over chunks,
// bit-rate statistics and the stream record).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include "acodec/mp3/dct32.h"
#include "acodec/mp3/huffman.h"
#include "acodec/mp3/imdct36.h"
#include "acodec/mp3/layer12.h"
#include "acodec/mp3/layer3.h"
#include "acodec/mp3/synth.h"
#include "formats/mpegaudio.h"
#include "tests/acodec/mp3/mp3_support.h"

namespace {

using namespace mp3_test;

TEST(Mp3Tables, AnchorsOfTheStandards) {
  EXPECT_EQ(mp3::synth_window_d(256), 75038);
  EXPECT_EQ(mp3::synth_window_d(0), 0);
  // The window's symmetry: D[512 - i] = -D[i], except at multiples of 64.
  for (int i = 1; i < 256; i++)
    EXPECT_EQ(mp3::synth_window_d(512 - i), i % 64 ? -mp3::synth_window_d(i) : mp3::synth_window_d(i)) << i;
  EXPECT_EQ(mp3::layer1_multiplier(1, 0), 22369620);
  EXPECT_EQ(mp3::layer1_multiplier(1, 1), 17754778);
  EXPECT_EQ(mp3::layer1_multiplier(1, 2), 14091977);
  EXPECT_EQ(mp3::layer2_grouped_multiplier(0, 0), 11184810);
  EXPECT_EQ(mp3::layer2_grouped_multiplier(0, 1), 8877390);
  EXPECT_EQ(mp3::layer2_grouped_multiplier(0, 2), 7045989);
  EXPECT_EQ(mp3::layer3_pow2_quarter(1), 0x9837F0);
  EXPECT_EQ(mp3::layer3_pow2_quarter(3), 0xD744FC);
  EXPECT_EQ(mp3::layer3_inv_sqrt2(), 379625024);
}

TEST(Mp3Tables, LayerTwoAllocationTableChoice) {
  const struct {
    int lsf, rate, kbit, sblimit;
  } cases[] = {{0, 32000, 56, 27}, {0, 48000, 48, 8},  {0, 48000, 64, 27}, {0, 44100, 96, 30},
               {0, 44100, 48, 8},  {0, 32000, 48, 12}, {0, 44100, 64, 27}, {1, 22050, 32, 30}};
  for (const auto& c : cases) EXPECT_EQ(mp3::layer2_table(c.lsf, c.rate, c.kbit), c.sblimit) << c.rate << " " << c.kbit;
}

// Every code word of every table decodes to its own symbol with its own
// length, and the lengths fill the code space exactly (Kraft sum 1).
TEST(Mp3Tables, HuffmanTablesAreCompletePrefixCodes) {
  const mp3::HuffLookup* lookups = mp3::huffman_lookups();
  struct Table {
    const mp3::HuffmanCode* code;
    int lookup;
    bool pairs;
  };
  std::vector<Table> tables;
  for (int t : {1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15}) tables.push_back({&mp3::kBigValueCodes[t], t, true});
  tables.push_back({&mp3::kBigValueCodes16, 16, true});
  tables.push_back({&mp3::kBigValueCodes24, 17, true});
  tables.push_back({&mp3::kCount1Codes[0], 18, false});
  tables.push_back({&mp3::kCount1Codes[1], 19, false});
  for (const Table& t : tables) {
    SCOPED_TRACE(t.lookup);
    const int n = t.code->size * t.code->size;
    double kraft = 0;
    for (int i = 0; i < n; i++) {
      const int len = t.code->len[i];
      kraft += std::ldexp(1.0, -len);
      uint8_t bytes[8] = {};
      const uint64_t word = static_cast<uint64_t>(t.code->code[i]) << (64 - len);
      for (int b = 0; b < 8; b++) bytes[b] = static_cast<uint8_t>(word >> (56 - 8 * b));
      mp3::BitReader br{bytes, 0, 64};
      const int symbol = mp3::huff_decode(br, lookups[t.lookup]);
      EXPECT_EQ(symbol, t.pairs ? (i / t.code->size) << 4 | (i % t.code->size) : i);
      EXPECT_EQ(br.pos, len);
    }
    EXPECT_DOUBLE_EQ(kraft, 1.0);
  }
}

// Random granules (tables, regions, big_values, count1 table, where the part
// ends) against a decoding of the same bits one read at a time: the same
// zeros and signs where that decoding gives them, one magnitude for each
// quantised value, and the same position after the part. The part may end
// within a code word, within a quadruple (which is then dropped) or past
// the data.
TEST(Mp3Layer3, HuffmanDecodingMatchesBitByBitReads) {
  const mp3::HuffLookup* lookups = mp3::huffman_lookups();
  mp3::mp3dec_info* s = mp3::mp3dec_create();
  uint32_t seed = 5;
  auto rnd = [&] { return seed = seed * 1664525u + 1013904223u; };
  for (int round = 0; round < 3000; round++) {
    std::vector<uint8_t> bytes(1 + rnd() % 600);
    // Mostly zero bits in some rounds: long runs of short code words.
    const uint32_t density = rnd() % 3;
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(density ? rnd() >> 13 : rnd() >> 13 & rnd() >> 7 & 0x11);
    mp3::GranuleInfo g{};
    g.big_values = static_cast<int>(rnd() % 289);
    for (int& t : g.table_select) t = static_cast<int>(rnd() % 32);
    g.region1_start = std::min(static_cast<int>(rnd() % 300) * 2, 2 * g.big_values);
    g.region2_start = std::min(g.region1_start + static_cast<int>(rnd() % 200) * 2, 2 * g.big_values);
    g.count1table_select = static_cast<int>(rnd() & 1);
    const int64_t total = static_cast<int64_t>(bytes.size()) * 8;
    const int64_t end = rnd() % (total + 1);
    const int exponent = -static_cast<int>(rnd() % 60);
    mp3::set_exponents(s, exponent);
    // The bits one read at a time.
    int q[576] = {};
    mp3::BitReader br{bytes.data(), 0, total};
    int line = 0, status = 1;
    const int bounds[3] = {g.region1_start, g.region2_start, 2 * g.big_values};
    for (int region = 0; region < 3 && status > 0; region++) {
      const mp3::TableSelect ts = mp3::kTableSelect[g.table_select[region]];
      for (; line < bounds[region]; line += 2) {
        if (br.pos >= end || ts.table == 0) continue;
        const int sym = mp3::huff_decode(br, lookups[ts.table]);
        if (sym < 0) {
          status = -1;
          break;
        }
        for (int v : {sym >> 4, sym & 15}) {
          if (v == 15 && ts.linbits) v += static_cast<int>(br.read(ts.linbits));
          if (v && br.bit()) v = -v;
          q[line++] = v;
        }
        line -= 2;
      }
    }
    while (status > 0 && line <= 572 && br.pos < end) {
      const int64_t at = br.pos;
      const int sym = mp3::huff_decode(br, lookups[18 + g.count1table_select]);
      int v[4];
      for (int k = 0; k < 4; k++) v[k] = (sym >> (3 - k) & 1) ? (br.bit() ? -1 : 1) : 0;
      if (br.pos > end) {
        br.pos = at;
        break;
      }
      for (int k = 0; k < 4; k++) q[line + k] = v[k];
      line += 4;
    }
    int32_t xr[576];
    s->br = mp3::BitReader{bytes.data(), 0, total};
    ASSERT_EQ(mp3::decode_huffman_bits(s, g, xr, end), status) << "round " << round;
    ASSERT_EQ(s->br.pos, br.pos) << "round " << round;
    std::map<int, int32_t> magnitude;
    for (int i = 0; i < 576; i++) {
      ASSERT_EQ((xr[i] > 0) - (xr[i] < 0), (q[i] > 0) - (q[i] < 0)) << "round " << round << " line " << i;
      const auto [at, fresh] = magnitude.emplace(std::abs(q[i]), std::abs(xr[i]));
      ASSERT_EQ(at->second, std::abs(xr[i])) << "round " << round << " line " << i << " value " << q[i];
    }
    for (auto it = magnitude.begin(); std::next(it) != magnitude.end(); ++it)
      ASSERT_LE(it->second, std::next(it)->second) << "round " << round;
  }
  mp3::mp3dec_destroy(s);
}

// Spectral values of 2^8 and more do not fit Q23: they saturate, with
// their sign, instead of wrapping. The pair (8206, 8206) in table 24 with 13
// linbits at the largest gain; then the same pair at a gain where it fits.
TEST(Mp3Layer3, LargeSpectralValuesSaturate) {
  mp3::mp3dec_info* s = mp3::mp3dec_create();
  mp3::reset_mp3_decoder(s);
  // code 0011 (15, 15), 13 ones, sign +, 13 ones, sign -
  const uint64_t bits = (uint64_t{0x3} << 60) | (uint64_t{0x1FFF} << 47) | (uint64_t{0} << 46) |
                        (uint64_t{0x1FFF} << 33) | (uint64_t{1} << 32);
  uint8_t bytes[8];
  for (int i = 0; i < 8; i++) bytes[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
  mp3::GranuleInfo g{};
  g.big_values = 1;
  g.region1_start = g.region2_start = 2;
  g.table_select[0] = 31;
  int32_t xr[576];
  for (const auto& [exponent, saturated] : std::vector<std::pair<int, bool>>{{255 - 210, true}, {-100, false}}) {
    mp3::set_exponents(s, exponent);
    s->br = mp3::BitReader{bytes, 0, 64};
    ASSERT_EQ(mp3::decode_huffman_bits(s, g, xr, 32), 1);
    EXPECT_EQ(s->br.pos, 32);
    if (saturated) {
      EXPECT_EQ(xr[0], INT32_MAX);
      EXPECT_EQ(xr[1], -INT32_MAX);
    } else {
      // 8206^(4/3) * 2^(-25) in Q23: about 0.0049 * 2^23.
      const double expected = std::pow(8206.0, 4.0 / 3.0) * std::pow(2.0, -25.0) * (1 << 23);
      EXPECT_NEAR(xr[0], expected, expected * 1e-5);
      EXPECT_NEAR(xr[1], -expected, expected * 1e-5);
    }
    for (int i = 2; i < 576; i++) EXPECT_EQ(xr[i], 0);
  }
  mp3::mp3dec_destroy(s);
}

TEST(Mp3Synthesis, FastDctMatchesItsFormula) {
  int32_t s[32];
  for (int i = 0; i < 32; i++) s[i] = ((i * 7919) % 1000 - 500) * 8000;
  int64_t x[32];
  mp3::dct32(x, s);
  for (int k = 0; k < 32; k++) {
    double r = 0;
    for (int n = 0; n < 32; n++) r += s[n] * std::cos((2 * n + 1) * k * M_PI / 64);
    EXPECT_NEAR(static_cast<double>(x[k]), r, 64.0) << k;
  }
}

// The long blocks' vector IMDCT (32-bit lanes) gives the 64-bit form's
// values wherever its bound lets it run: inputs at plus or minus the bound,
// then anywhere within it, with overlaps whose sums saturate or not. Above
// the bound it declines and the decoder takes the 64-bit form, so no value
// within it may leave 32 bits: checked on the 64-bit form's values.
TEST(Mp3Layer3, VectorImdctMatchesThePlainFormUpToItsBound) {
  if (!mp3::long_blocks_avx2_usable()) GTEST_SKIP() << "no AVX2 on this processor";
  struct Mul64 {
    static int64_t mul(int64_t x, int32_t c) { return (x * c) >> 23; }
  };
  const mp3::Imdct36Tables& t = mp3::imdct36_tables();
  const int32_t bound = mp3::imdct36_bound();
  EXPECT_GT(bound, 1 << 24);  // ordinary spectra (full scale 1 << 23) take the vector form
  std::vector<int32_t> window(36);
  for (int i = 0; i < 36; i++) window[i] = (1 << 23) - 1000 * i;
  uint32_t seed = 1;
  auto rnd = [&] { return seed = seed * 1664525u + 1013904223u; };
  for (int round = 0; round < 400; round++) {
    int32_t xr[576] = {};
    for (int sb = 0; sb < 8; sb++)
      for (int n = 0; n < 18; n++) {
        const int32_t v =
            round < 36 ? ((rnd() >> 7) & 1 ? bound : -bound) : static_cast<int32_t>(rnd() % (2u * bound + 1)) - bound;
        xr[18 * sb + n] = v;
      }
    int64_t y[8][36];
    for (int sb = 0; sb < 8; sb++) {
      int64_t in[18];
      for (int n = 0; n < 18; n++) in[n] = xr[18 * sb + n];
      mp3::imdct36<Mul64>(in, y[sb], t);
      for (int i = 0; i < 36; i++) {
        y[sb][i] = (y[sb][i] * window[i]) >> 23;
        ASSERT_LE(std::abs(y[sb][i]), INT32_MAX);
      }
    }
    // Overlaps of any size (sums that leave 32 bits), small ones (sums that
    // stay within), and small ones but one, whose sum is INT32_MIN where
    // the output is negated.
    int32_t ovA[32][18], ovB[32][18], outA[18][32] = {}, outB[18][32] = {};
    for (int sb = 0; sb < 32; sb++)
      for (int k = 0; k < 18; k++)
        ovA[sb][k] = static_cast<int32_t>(round % 3 == 0 ? rnd() : static_cast<int32_t>(rnd()) >> 8);
    if (round % 3 == 2)
      for (int k = 1; k < 18; k += 2)
        if (y[3][k] <= 0) {
          ovA[3][k] = static_cast<int32_t>(INT32_MIN - y[3][k]);
          break;
        }
    std::memcpy(ovB, ovA, sizeof ovA);
    ASSERT_TRUE(mp3::long_blocks_avx2(xr, 0, window.data(), ovA, outA, t, bound));
    for (int sb = 0; sb < 8; sb++)
      for (int k = 0; k < 18; k++) {
        const int64_t v = y[sb][k] + ovB[sb][k];
        const int64_t o = (sb & k & 1) ? -v : v;
        outB[k][sb] = static_cast<int32_t>(std::clamp<int64_t>(o, INT32_MIN, INT32_MAX));
        ovB[sb][k] = static_cast<int32_t>(y[sb][18 + k]);
      }
    ASSERT_EQ(std::memcmp(outA, outB, sizeof outA), 0) << "round " << round;
    ASSERT_EQ(std::memcmp(ovA, ovB, sizeof ovA), 0) << "round " << round;
    // One input beyond the bound, anywhere: the vector form declines and
    // changes nothing.
    xr[rnd() % 144] = round & 1 ? INT32_MIN : (rnd() & 1 ? bound + 1 : -bound - 1);
    ASSERT_FALSE(mp3::long_blocks_avx2(xr, 0, window.data(), ovA, outA, t, bound)) << "round " << round;
    ASSERT_EQ(std::memcmp(outA, outB, sizeof outA), 0) << "round " << round;
    ASSERT_EQ(std::memcmp(ovA, ovB, sizeof ovA), 0) << "round " << round;
  }
}

// The alias reduction's vector form, with the subbands it leaves to the
// plain form, gives the plain form's values: spectra within its bound of
// 2^30 (at plus or minus the bound, then anywhere within it), and spectra
// with values beyond it (up to the extremes, where sums saturate) in some
// subbands.
TEST(Mp3Layer3, VectorAliasReductionMatchesThePlainForm) {
  if (!mp3::alias_avx2_usable()) GTEST_SKIP() << "no AVX2 on this processor";
  const int32_t* cs;
  const int32_t* ca;
  mp3::alias_coefficients(&cs, &ca);
  uint32_t seed = 3;
  auto rnd = [&] { return seed = seed * 1664525u + 1013904223u; };
  const int32_t bound = 1 << 30;
  for (int round = 0; round < 400; round++) {
    int32_t plain[576], vector[576];
    for (int32_t& x : plain) {
      const uint32_t r = rnd();
      x = round < 40 ? ((r >> 9) & 1 ? bound : -bound) : static_cast<int32_t>(r % (2u * bound + 1)) - bound;
    }
    if (round % 2) {
      const int32_t beyond[] = {bound + 1, -bound - 1, INT32_MAX, INT32_MIN};
      for (int k = 0; k < 1 + round % 7; k++) plain[rnd() % 576] = beyond[rnd() % 4];
    }
    std::memcpy(vector, plain, sizeof plain);
    for (int sb = 1; sb < 32; sb++) mp3::alias_subband(plain, sb);
    uint32_t declined = mp3::alias_avx2(vector, cs, ca);
    if (round % 2 == 0) {
      EXPECT_EQ(declined, 0u) << "round " << round;
    }
    for (; declined; declined &= declined - 1) mp3::alias_subband(vector, __builtin_ctz(declined));
    ASSERT_EQ(std::memcmp(plain, vector, sizeof plain), 0) << "round " << round;
  }
}

// The synthesis' vector DCT (32-bit lanes) gives the 64-bit DCT's V vectors
// for inputs within its bound, with no value outside 32 bits; a count below
// eight fills that many.
TEST(Mp3Synthesis, VectorDctMatchesThePlainFormUpToItsBound) {
  if (!mp3::v_vectors_avx2_usable()) GTEST_SKIP() << "no AVX2 on this processor";
  const int32_t bound = mp3::dct32_bound();
  EXPECT_GT(bound, 1 << 21);
  uint32_t seed = 7;
  auto rnd = [&] { return seed = seed * 1664525u + 1013904223u; };
  for (int round = 0; round < 200; round++) {
    int32_t samples[8][32];
    for (auto& step : samples)
      for (int32_t& x : step)
        x = round < 20 ? ((rnd() >> 9) & 1 ? bound : -bound) : static_cast<int32_t>(rnd() % (2u * bound + 1)) - bound;
    const int count = 1 + round % 8;
    int32_t v[8][64];
    std::memset(v, 0x55, sizeof v);
    ASSERT_TRUE(mp3::v_vectors_avx2(samples, count, v));
    for (int j = 0; j < 8; j++) {
      int64_t x[32];
      mp3::dct32(x, samples[j]);
      int64_t want[64];
      for (int i = 0; i < 16; i++) want[i] = x[i + 16];
      want[16] = 0;
      for (int i = 17; i < 48; i++) want[i] = -x[48 - i];
      for (int i = 48; i < 64; i++) want[i] = -x[i - 48];
      for (int i = 0; i < 64; i++) {
        ASSERT_LE(std::abs(want[i]), INT32_MAX) << i;
        if (j < count) ASSERT_EQ(v[j][i], want[i]) << "round " << round << " step " << j << " value " << i;
        else ASSERT_EQ(v[j][i], 0x55555555) << "round " << round << " step " << j;
      }
    }
    // One input of the steps taken beyond the bound: the vector form
    // declines and changes nothing.
    int32_t before[8][64];
    std::memcpy(before, v, sizeof v);
    samples[rnd() % count][rnd() % 32] = round & 1 ? INT32_MIN : (rnd() & 1 ? bound + 1 : -bound - 1);
    ASSERT_FALSE(mp3::v_vectors_avx2(samples, count, v)) << "round " << round;
    ASSERT_EQ(std::memcmp(before, v, sizeof v), 0) << "round " << round;
  }
}

// The synthesis window's vector form gives the plain form's samples for any
// ring: the extremes of 32 bits (sums far past 16 bits, clipped), random
// words, and quiet ones that stay within 16 bits; into every sample and
// into every other (stereo).
TEST(Mp3Synthesis, VectorWindowMatchesThePlainForm) {
  if (!mp3::synth_window_avx2_usable()) GTEST_SKIP() << "no AVX2 on this processor";
  uint32_t seed = 11;
  auto rnd = [&] { return seed = seed * 1664525u + 1013904223u; };
  for (int round = 0; round < 300; round++) {
    std::vector<int32_t> ring(1024);
    for (int32_t& x : ring) {
      const uint32_t r = rnd();
      x = round % 3 == 0   ? ((r >> 9) & 1 ? INT32_MAX : INT32_MIN)
          : round % 3 == 1 ? static_cast<int32_t>(r)
                           : static_cast<int32_t>(r) >> (8 + round % 8);
    }
    for (int stride : {1, 2}) {
      int16_t plain[64], vector[64];
      for (int i = 0; i < 64; i++) plain[i] = vector[i] = static_cast<int16_t>(0x5A5A + i);
      mp3::synth_window_plain(ring.data(), plain, stride);
      mp3::synth_window_avx2(ring.data(), vector, stride);
      ASSERT_EQ(std::memcmp(plain, vector, sizeof plain), 0) << "round " << round << " stride " << stride;
    }
  }
}

// Each clip through the decoder alone, against its reference.
TEST(Mp3Decoder, ClipsMatchTheirReferences) {
  for (const Clip& c : clips()) {
    SCOPED_TRACE(c.file);
    const auto ours = decode_file(read_file(data(c.file)));
    const auto ref = flac_pcm(data(std::string(c.file) + ".ref.flac"));
    ASSERT_FALSE(ref.empty());
    const Comparison r = compare(ours, ref, c.channels, settled(c));
    EXPECT_GT(r.compared, static_cast<size_t>(c.rate / 4));
    EXPECT_GE(r.snr, 80.0);
    EXPECT_LE(r.peak, 4);
    // Inputs of any size give the same output: frames assembled over calls.
    EXPECT_EQ(decode_file(read_file(data(c.file)), 777), ours);
  }
}

// A frame of silence from the CBR clip (its second frame).
std::vector<uint8_t> cbr_frames(size_t count, size_t from = 1) {
  const auto file = read_file(data("cbr128.mp3"));
  std::vector<uint8_t> out;
  size_t at = 0, index = 0;
  while (at + 4 <= file.size() && index < from + count) {
    const int padding = file[at + 2] >> 1 & 1;
    const size_t length = 144000 * 128 / 44100 + padding;
    if (index >= from)
      out.insert(out.end(), file.begin() + static_cast<long>(at),
                 file.begin() + static_cast<long>(std::min(file.size(), at + length)));
    at += length;
    index++;
  }
  return out;
}

// Frames of output that are all zero at the start.
size_t muted_frames(const std::vector<int16_t>& pcm) {
  size_t n = 0;
  while ((n + 1) * 2304 <= pcm.size() &&
         std::all_of(pcm.begin() + static_cast<long>(n * 2304), pcm.begin() + static_cast<long>((n + 1) * 2304),
                     [](int16_t v) { return v == 0; }))
    n++;
  return n;
}

TEST(Mp3FrameLayer, GarbageBeforeTheFirstHeaderMutesLonger) {
  const auto frames = cbr_frames(30);
  for (const auto& [garbage, muted] : std::vector<std::pair<size_t, size_t>>{{0, 4}, {3, 4}, {4, 18}, {40, 18}}) {
    SCOPED_TRACE(garbage);
    std::vector<uint8_t> stream(garbage, 0x55);
    stream.insert(stream.end(), frames.begin(), frames.end());
    EXPECT_EQ(muted_frames(decode_file(stream)), muted);
  }
}

// The mute at the start keeps out a click, and lasts at every rate as long
// as its four frames last at 44.1 kHz (4 x 1152 values, 104.5 ms; layer I
// 4 x 384): at 11 kHz four frames would be 209 ms of lost sound.
TEST(Mp3FrameLayer, StartMuteLastsAsAt44100Hz) {
  for (const Clip& c : clips()) {
    SCOPED_TRACE(c.file);
    const auto pcm = decode_file(read_file(data(c.file)));
    size_t zeros = 0;
    while (zeros < pcm.size() && pcm[zeros] == 0) zeros++;
    const double seconds = static_cast<double>(zeros / c.channels) / c.rate;
    const double mute = 4.0 * (c.frame_samples == 384 ? 384 : 1152) / 44100;
    // Never longer (the fade's first value is a zero too); muted whole
    // frames from 44.1 kHz up, as before.
    EXPECT_LE(seconds, mute + 2.0 / c.rate);
    if (c.rate >= 44100) EXPECT_GE(zeros / c.channels, 4u * c.frame_samples);
    else EXPECT_GE(seconds, mute - 1.0 / c.rate);
  }
}

TEST(Mp3FrameLayer, ZeroRuns) {
  mp3::mp3dec_info* dec = mp3::mp3dec_create();
  mp3::reset_mp3_decoder(dec);
  std::vector<uint8_t> zeros(700, 0);
  int16_t out[4608];
  int32_t size = sizeof out;
  // 501 zero bytes where a header is expected: the marker, all consumed.
  EXPECT_EQ(mp3::mp3_decode(out, &size, zeros.data(), 501, nullptr, dec), 501);
  EXPECT_EQ(size, mp3::MP3_ZERO_RUN);
  // 500 are garbage: skipped with nothing produced.
  size = sizeof out;
  EXPECT_EQ(mp3::mp3_decode(out, &size, zeros.data(), 500, nullptr, dec), 500);
  EXPECT_EQ(size, 0);
  // Zeros inside a frame are the frame's, where an input may begin among
  // them: two silent 960-byte layer II frames (320 kbit/s, 48 kHz, stereo)
  // cut 10 bytes after the first header decode to two frames.
  std::vector<uint8_t> frames(2 * 960, 0);
  for (size_t at : {0u, 960u}) {
    const uint8_t header[4] = {0xFF, 0xFD, 0xD4, 0x00};
    std::copy(header, header + 4, frames.begin() + static_cast<long>(at));
  }
  mp3::reset_mp3_decoder(dec);
  size_t values = 0;
  for (auto [at, end] : {std::pair<size_t, size_t>{0, 10}, {10, frames.size()}}) {
    while (at < end) {
      size = sizeof out;
      const int32_t used =
          mp3::mp3_decode(out, &size, frames.data() + at, static_cast<int32_t>(end - at), nullptr, dec);
      ASSERT_GT(used, 0);
      ASSERT_NE(size, mp3::MP3_ZERO_RUN);
      values += static_cast<size_t>(size) / 2;
      at += static_cast<size_t>(used);
    }
  }
  EXPECT_EQ(values, 2u * 2304);
  mp3::mp3dec_destroy(dec);
}

// A stream entered inside a frame (a program stream's packet after a seek):
// a header found in a frame's data is false unless the next frame's header
// follows it. Entered at every fifth byte across three frames, in inputs
// of 2,019 bytes, the decoding gives each frame from the first real one on,
// no more (false frames) and no fewer (real ones swallowed by false ones).
TEST(Mp3FrameLayer, AStreamEnteredInsideAFrameStartsAtItsNextRealFrame) {
  for (const char* name : {"mp2_44100.mp2", "mp2_48000.mp2", "cbr128.mp3"}) {
    SCOPED_TRACE(name);
    const auto file = read_file(data(name));
    std::vector<size_t> starts;
    formats::MpegAudioHeader h;
    for (size_t at = 0; at + 4 <= file.size() && formats::mpeg_audio_parse(formats::mpeg_audio_word(&file[at]), &h, 0);
         at += static_cast<size_t>(h.frame_bytes))
      starts.push_back(at);
    ASSERT_GT(starts.size(), 40u);
    const size_t values = 1152u * static_cast<size_t>(h.channels);
    int wrong = 0;
    for (size_t from = starts[3] + 1; from < starts[6]; from += 5) {
      const std::vector<uint8_t> tail(file.begin() + static_cast<long>(from), file.end());
      const size_t frames = static_cast<size_t>(starts.end() - std::lower_bound(starts.begin(), starts.end(), from));
      const size_t got = decode_file(tail, 2019, nullptr, nullptr, true).size();
      if (got != frames * values) {
        wrong++;
        ADD_FAILURE() << "from byte " << from << ": " << got / values << " frames' values of " << frames;
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}

TEST(Mp3FrameLayer, BitRateStatisticsAndStreamRecord) {
  mp3::Mp3StreamInfo info;
  int32_t bitrate = 0;
  decode_file(read_file(data("cbr128.mp3")), 8192, &info, &bitrate);
  EXPECT_EQ(bitrate, 128000);
  EXPECT_STREQ(info.mode, "MPEG 1 layer 3");
  EXPECT_EQ(info.sampleRate, 44100);
  EXPECT_EQ(info.channels, 2);
  EXPECT_EQ(info.bitsPerSample, 16);
  EXPECT_EQ(info.layer, 3);

  // The VBR clip changes its bit-rate index far more than 12 times: the
  // mean of all headers, as an independent count of them gives it.
  const auto vbr = read_file(data("vbr.mp3"));
  static const int kKbit[15] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
  int64_t sum = 0, frames = 0, changes = 0, previous = -1;
  for (size_t at = 0; at + 4 <= vbr.size();) {
    const uint32_t h = static_cast<uint32_t>(vbr[at]) << 24 | vbr[at + 1] << 16 | vbr[at + 2] << 8 | vbr[at + 3];
    if ((h >> 21) != 0x7FF) {
      at++;
      continue;
    }
    const int index = h >> 12 & 15;
    sum += kKbit[index];
    frames++;
    if (previous >= 0 && index != previous) changes++;
    previous = index;
    at += 144000 * kKbit[index] / 44100 + (h >> 9 & 1);
  }
  ASSERT_GE(changes, 12);
  decode_file(vbr, 8192, &info, &bitrate);
  EXPECT_EQ(bitrate, static_cast<int32_t>(sum * 8 / frames * 125));
  EXPECT_NE(bitrate, kKbit[previous] * 1000);

  const struct {
    const char* file;
    const char* mode;
  } modes[] = {{"lsf22.mp3", "MPEG 2 layer 3"},
               {"mpeg25.mp3", "MPEG2.5 layer 3"},
               {"mp2_48000.mp2", "MPEG 1 layer 2"},
               {"layer1.mp1", "MPEG 1 layer 1"}};
  for (const auto& m : modes) {
    decode_file(read_file(data(m.file)), 8192, &info, nullptr);
    EXPECT_STREQ(info.mode, m.mode) << m.file;
  }
}

// A stream switching from 44100 Hz to 48000 Hz: the changing frame and the
// next 13 are silent; the published record takes the new rate at the sixth
// call that sees it.
TEST(Mp3FrameLayer, FormatChangeMutesFourteenFrames) {
  auto stream = read_file(data("mp2_44100.mp2"));
  const size_t first = stream.size();
  const auto second = read_file(data("mp2_48000.mp2"));
  stream.insert(stream.end(), second.begin(), second.end());
  mp3::mp3dec_info* dec = mp3::mp3dec_create();
  mp3::reset_mp3_decoder(dec);
  std::vector<int16_t> pcm(4608);
  mp3::Mp3StreamInfo published{};
  std::vector<bool> silent;
  std::vector<int32_t> rates;
  size_t at = 0, switch_frame = 0;
  while (at < stream.size()) {
    int32_t produced = static_cast<int32_t>(pcm.size() * 2);
    const int32_t used = mp3::mp3_decode(pcm.data(), &produced, stream.data() + at,
                                         static_cast<int32_t>(stream.size() - at), &published, dec);
    ASSERT_GT(used, 0);
    at += used;
    if (produced <= 0) continue;
    if (!switch_frame && at > first) switch_frame = silent.size();  // the first frame of the second file
    silent.push_back(std::all_of(pcm.begin(), pcm.begin() + produced / 2, [](int16_t v) { return v == 0; }));
    rates.push_back(published.sampleRate);
  }
  mp3::mp3dec_destroy(dec);
  ASSERT_GT(switch_frame, 30u);
  ASSERT_GT(silent.size(), switch_frame + 20);
  EXPECT_FALSE(silent[switch_frame - 1]);
  for (size_t i = switch_frame; i < switch_frame + 14; i++) EXPECT_TRUE(silent[i]) << i;
  EXPECT_FALSE(silent[switch_frame + 14]);
  EXPECT_EQ(rates[switch_frame + 4], 44100);
  EXPECT_EQ(rates[switch_frame + 5], 48000);
}

// Truncated and damaged streams: no crash, no read outside the input (the
// sanitizer build checks), output of whole frames only.
TEST(Mp3FrameLayer, DamagedStreamsDecodeSafely) {
  for (const Clip& c : clips()) {
    SCOPED_TRACE(c.file);
    auto file = read_file(data(c.file));
    const auto cut = std::vector<uint8_t>(file.begin(), file.begin() + static_cast<long>(file.size() / 2 + 77));
    const auto pcm = decode_file(cut);
    EXPECT_EQ(pcm.size() % (c.frame_samples * c.channels), 0u);
    uint32_t seed = 12345;
    for (size_t i = 0; i < file.size(); i += 97) {
      seed = seed * 1103515245 + 12345;
      file[i] ^= static_cast<uint8_t>(seed >> 16);
    }
    decode_file(file, 1000);
  }
}

}  // namespace
