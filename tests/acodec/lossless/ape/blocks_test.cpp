// Block decoding pieces: the residual decoder against the writer's range
// encoder, the model's bound on k, an adaptive filter's first sample, and
// the reconstruction of samples that no PCM gives.
#include <gtest/gtest.h>

#include <algorithm>

#include "apedecode.h"
#include "apefiles.h"
#include "apewriter.h"
#include "acodec/lossless/ape/bitreader.h"
#include "acodec/lossless/ape/predictor.h"

namespace {

struct Reader {
  std::vector<uint8_t> words;
  apetest::Source source;
  ape::CStdLibFileIO io;
  ape::CApeBitReader reader;
  ape::ApeResidualState state{};

  Reader(int version, std::vector<uint8_t> logical)
      : words(apewriter::to_file_words(std::move(logical))),
        source{&words, 0, 32768},
        io(apetest::read_source, &source),
        reader(&io, version) {
    reader.RefillAt(0, 0);
    reader.ResetModel(&state);
    reader.StartRangeDecoder();
  }
};

TEST(ApeBlocks, ResidualsRoundTrip) {
  std::vector<int32_t> residuals = {0, 1, -1, 2};
  // Small, growing, large (past the overflow escape and, for the newer
  // coder, a pivot beyond 16 bits), and back to small.
  for (int i = 0; i < 300; i++) residuals.push_back((i % 7 - 3) * (1 << (i / 20)));
  for (int i = 0; i < 300; i++) residuals.push_back(i % 2 ? 3000000 + i : -4000000 - i);
  for (int i = 0; i < 300; i++) residuals.push_back(i % 5 - 2);
  for (int version : {3980, 3990}) {
    Reader r(version, apewriter::encode_residuals(version, residuals));
    // The frame start model: a first value of 0 lowers kSum by 512 and k to 9.
    EXPECT_EQ(r.reader.DecodeResidual(&r.state), 0);
    EXPECT_EQ(r.state.kSum, 15872u);
    EXPECT_EQ(r.state.k, 9);
    EXPECT_EQ(r.reader.DecodeResidual(&r.state), 1);
    EXPECT_EQ(r.reader.DecodeResidual(&r.state), -1);
    EXPECT_EQ(r.reader.DecodeResidual(&r.state), 2);
    size_t wrong = 0;
    for (size_t i = 4; i < residuals.size(); i++) wrong += r.reader.DecodeResidual(&r.state) != residuals[i];
    EXPECT_EQ(wrong, 0u) << version;
    EXPECT_FALSE(r.reader.corrupt);
  }
}

// Data that decodes to ever larger values drives kSum past 2^31: k stops
// at the end of its table and the frame is marked corrupt.
TEST(ApeBlocks, KStaysInsideItsTable) {
  for (int version : {3980, 3990}) {
    Reader r(version, std::vector<uint8_t>(40000, 0xFF));
    int highest = 0;
    for (int i = 0; i < 20000; i++) {
      r.reader.DecodeResidual(&r.state);
      highest = std::max(highest, r.state.k);
      ASSERT_GE(r.state.k, 0);
      ASSERT_LE(r.state.k, 27);
    }
    EXPECT_TRUE(r.reader.corrupt) << version;
    EXPECT_EQ(highest, 27) << version;
  }
}

TEST(ApeBlocks, AdaptiveFilterFirstSamplePassesThrough) {
  for (int order : {16, 64, 256, 1280}) {
    ape::CApeAdaptiveFilter f(order, 11, 3990);
    EXPECT_EQ(f.FilterValue(1234), 1234);
    EXPECT_EQ(f.FilterValue(0), 0);  // the weights have not moved yet
  }
}

// Frames given as (X, Y) pairs: a 16-bit stereo pair out of range (X 30000,
// Y -10000 gives 35000) silences its frame; the frames around it decode.
TEST(ApeBlocks, OutOfRangeStereoPairSilencesItsFrame) {
  apewriter::Options o;
  o.xy = true;
  o.blocks_per_frame = 1024;
  std::vector<int32_t> xy;
  for (int b = 0; b < 3 * 1024; b++) {
    bool bad = b == 1024 + 500;
    xy.push_back(bad ? 30000 : (b * 13 % 400) - 200);
    xy.push_back(bad ? -10000 : (b * 7 % 300) - 150);
  }
  // The PCM of the good frames: first = X - Y / 2, second = first + Y.
  std::vector<int32_t> pcm;
  for (size_t i = 0; i < xy.size(); i += 2) {
    int32_t first = xy[i] - xy[i + 1] / 2;
    pcm.push_back(first);
    pcm.push_back(first + xy[i + 1]);
  }
  auto expected = apewriter::pcm_bytes(o, pcm);
  std::fill(expected.begin() + 1024 * 4, expected.begin() + 2048 * 4, 0);
  auto d = apetest::decode(apewriter::write_ape(o, xy));
  EXPECT_TRUE(d.pcm == expected);
  EXPECT_EQ(d.last_error, ape::ERROR_INVALID_CHECKSUM);
}

TEST(ApeBlocks, EightBitMonoExtremes) {
  apewriter::Options o;
  o.channels = 1;
  o.bits = 8;
  std::vector<int32_t> samples;
  for (int i = 0; i < 5000; i++) samples.push_back(i % 3 == 0 ? -128 : i % 3 == 1 ? 127 : 0);
  auto d = apetest::decode(apewriter::write_ape(o, samples));
  ASSERT_EQ(d.pcm.size(), 5000u);
  EXPECT_EQ(d.pcm[0], 0);
  EXPECT_EQ(d.pcm[1], 255);
  EXPECT_EQ(d.pcm[2], 128);
  EXPECT_TRUE(d.pcm == apewriter::pcm_bytes(o, samples));
}

// The pseudo-stereo frame of the fixtures (frame 3) carries its flag, and
// its one decoded channel goes to both.
TEST(ApeBlocks, PseudoStereoFrame) {
  auto file = apetest::read_file(std::string(KIT_DATA) + "/ape/s16s-l2000.ape");
  ape::ApeHeaderStore store;
  ape::ApeFileInfo info;
  ASSERT_GT(ape::ape_analyze_header(file.data(), file.size(), &store, &info), 0);
  // The frame's first words, in logical byte order.
  size_t at = info.seek_byte_table[3], word = at - (at - info.seek_byte_table[0]) % 4;
  std::vector<uint8_t> logical;
  for (size_t w = word; w < word + 12; w += 4)
    for (int k = 3; k >= 0; k--) logical.push_back(file[w + k]);
  size_t o = at - word;
  uint32_t crc = (uint32_t)logical[o] << 24 | logical[o + 1] << 16 | logical[o + 2] << 8 | logical[o + 3];
  ASSERT_TRUE(crc & 0x80000000u);
  EXPECT_EQ(logical[o + 7], 4);
  auto d = apetest::decode(file);
  bool equal = true, silent = true;
  for (size_t b = 3 * 4096; b < 4 * 4096; b++) {
    equal &= d.pcm[4 * b] == d.pcm[4 * b + 2] && d.pcm[4 * b + 1] == d.pcm[4 * b + 3];
    silent &= d.pcm[4 * b] == 0 && d.pcm[4 * b + 1] == 0;
  }
  EXPECT_TRUE(equal);
  EXPECT_FALSE(silent);
}

}  // namespace
