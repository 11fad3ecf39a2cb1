// The header parsers' fuzz entry under CTest (and so under the sanitizer
// build): the committed corpus, then seeded random mutations of it.
#include <random>
#include <vector>

#include "testhost.h"
#include "tests/fuzz/host/replay_inputs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

class EsParseFuzzReplay : public kit_test::HostTest {};

TEST_F(EsParseFuzzReplay, CorpusAndMutationsRunClean) {
  std::vector<std::vector<uint8_t>> seeds = fuzz_replay::files(CORPUS);
  ASSERT_GE(seeds.size(), 10u);
  for (const auto& s : seeds) EXPECT_EQ(LLVMFuzzerTestOneInput(s.data(), s.size()), 0);
  std::mt19937 rng(22);
  for (int i = 0; i < 20000; i++) {
    std::vector<uint8_t> d = seeds[rng() % seeds.size()];
    int edits = 1 + static_cast<int>(rng() % 8);
    for (int k = 0; k < edits && d.size() > 1; k++) {
      size_t at = 1 + rng() % (d.size() - 1);  // the selector byte stays
      switch (rng() % 4) {
        case 0: d[at] ^= static_cast<uint8_t>(1 + rng() % 255); break;
        case 1: d.resize(1 + rng() % d.size()); break;
        case 2: d[at] = (rng() & 1) ? 0x00 : 0xFF; break;
        default: d.insert(d.begin() + static_cast<long>(at), static_cast<uint8_t>(rng())); break;
      }
    }
    LLVMFuzzerTestOneInput(d.data(), d.size());
  }
  SUCCEED();
}

}  // namespace
