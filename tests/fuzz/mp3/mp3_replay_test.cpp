// Runs the MPEG audio fuzz target over its committed corpus and over
// damaged copies of it: cuts, flipped bits, random bytes, fields forced to
// their extremes. Under the sanitizer build this proves that bad media never
// reads outside its buffers; here, that every input is decoded to its end.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/fuzz/host/replay_inputs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

std::vector<std::vector<uint8_t>> corpus() { return fuzz_replay::files(std::string(KIT_SOURCE_DIR) + "/corpus"); }

TEST(Mp3Replay, Corpus) {
  const auto inputs = corpus();
  ASSERT_GE(inputs.size(), 10u);
  for (const auto& in : inputs) EXPECT_EQ(LLVMFuzzerTestOneInput(in.data(), in.size()), 0);
}

TEST(Mp3Replay, DamagedCopies) {
  std::mt19937 random(35);
  const auto inputs = corpus();
  for (int round = 0; round < 150; round++) {
    auto in = inputs[random() % inputs.size()];
    switch (round % 5) {
      case 0:  // cut anywhere
        in.resize(2 + random() % (in.size() - 1));
        break;
      case 1:  // flipped bits
        for (int k = 0; k < 40; k++) in[2 + random() % (in.size() - 2)] ^= static_cast<uint8_t>(1 << (random() % 8));
        break;
      case 2:  // random bytes after the first frames
        for (size_t i = in.size() / 3; i < in.size(); i++) in[i] = static_cast<uint8_t>(random());
        break;
      case 3:  // every byte after a sync word forced high: the largest fields
        for (size_t i = 3; i + 6 < in.size(); i++)
          if (in[i] == 0xFF && (in[i + 1] & 0xE0) == 0xE0)
            for (size_t k = 4; k < 40 && i + k < in.size(); k++) in[i + k] = 0xFF;
        break;
      default:  // an ID3v2 header with a random size in the middle
        if (in.size() > 40) {
          const size_t at = in.size() / 2;
          const uint8_t tag[10] = {'I',
                                   'D',
                                   '3',
                                   3,
                                   0,
                                   0,
                                   static_cast<uint8_t>(random() & 0x7F),
                                   static_cast<uint8_t>(random() & 0x7F),
                                   static_cast<uint8_t>(random() & 0x7F),
                                   static_cast<uint8_t>(random() & 0x7F)};
          std::copy(tag, tag + 10, in.begin() + static_cast<long>(at));
        }
        break;
    }
    EXPECT_EQ(LLVMFuzzerTestOneInput(in.data(), in.size()), 0) << round;
  }
}

}  // namespace
