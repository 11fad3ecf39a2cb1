// A fuzz target's entry run under CTest (and so under the sanitizer build)
// over its committed corpus and over seeded random mutations of it (bytes
// changed, inserted, cut): every input must end without a crash, a hang or a
// sanitizer report. CORPUS names the folder, MUTATIONS how many to run,
// FUZZ_SUITE the test suite (one per target, so CTest's names differ).
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "testhost.h"
#include "tests/fuzz/host/replay_inputs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

std::vector<std::vector<uint8_t>> corpus() {
  std::vector<std::string> names = fuzz_replay::file_names(CORPUS);
  std::sort(names.begin(), names.end());  // the same mutations on every machine
  std::vector<std::vector<uint8_t>> out;
  for (const std::string& name : names) out.push_back(fuzz_replay::read_file(std::string(CORPUS) + "/" + name));
  return out;
}

class FUZZ_SUITE : public kit_test::HostTest {};

TEST_F(FUZZ_SUITE, CorpusAndMutationsRunClean) {
  std::vector<std::vector<uint8_t>> seeds = corpus();
  ASSERT_FALSE(seeds.empty()) << CORPUS;
  for (const auto& s : seeds) LLVMFuzzerTestOneInput(s.data(), s.size());
  std::mt19937 rng(421);
  for (int i = 0; i < MUTATIONS; i++) {
    std::vector<uint8_t> d = seeds[rng() % seeds.size()];
    int edits = 1 + (int)(rng() % 8);
    for (int k = 0; k < edits && !d.empty(); k++) {
      switch (rng() % 3) {
        case 0:
          d[rng() % d.size()] ^= (uint8_t)(1 + rng() % 255);
          break;
        case 1:
          d.resize(rng() % (d.size() + 1));
          break;
        default:
          d.insert(d.begin() + (long)(rng() % (d.size() + 1)), (uint8_t)rng());
          break;
      }
    }
    LLVMFuzzerTestOneInput(d.data(), d.size());
  }
}

}  // namespace
