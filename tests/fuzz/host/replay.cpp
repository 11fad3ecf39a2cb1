// A fuzz target's entry run under CTest (and so under the sanitizer build)
// over its committed corpus and over seeded random mutations of it (bytes
// changed, inserted, cut): every input must end without a crash, a hang or a
// sanitizer report. Compiled once; each target's replay program registers
// its test through replay_register (kit_fuzz writes that call), naming the
// suite (one per target, so CTest's names differ), the corpus folder and how
// many mutations to run.
#include "tests/fuzz/host/replay.h"

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "testhost.h"
#include "tests/fuzz/host/replay_inputs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

std::vector<std::vector<uint8_t>> corpus(const std::string& dir) {
  std::vector<std::string> names = fuzz_replay::file_names(dir);
  std::sort(names.begin(), names.end());  // the same mutations on every machine
  std::vector<std::vector<uint8_t>> out;
  for (const std::string& name : names) out.push_back(fuzz_replay::read_file(dir + "/" + name));
  return out;
}

class CorpusAndMutations : public kit_test::HostTest {
 public:
  CorpusAndMutations(std::string dir, int mutations) : dir_(std::move(dir)), mutations_(mutations) {}

  void TestBody() override {
    std::vector<std::vector<uint8_t>> seeds = corpus(dir_);
    ASSERT_FALSE(seeds.empty()) << dir_;
    for (const auto& s : seeds) LLVMFuzzerTestOneInput(s.data(), s.size());
    std::mt19937 rng(421);
    for (int i = 0; i < mutations_; i++) {
      std::vector<uint8_t> d = seeds[rng() % seeds.size()];
      int edits = 1 + (int)(rng() % 8);
      for (int k = 0; k < edits && !d.empty(); k++) {
        switch (rng() % 3) {
          case 0: d[rng() % d.size()] ^= (uint8_t)(1 + rng() % 255); break;
          case 1: d.resize(rng() % (d.size() + 1)); break;
          default: d.insert(d.begin() + (long)(rng() % (d.size() + 1)), (uint8_t)rng()); break;
        }
      }
      LLVMFuzzerTestOneInput(d.data(), d.size());
    }
  }

 private:
  std::string dir_;
  int mutations_;
};

}  // namespace

bool fuzz_replay::replay_register(const char* suite, const char* dir, int mutations) {
  std::string corpus_dir = dir;
  ::testing::RegisterTest(
      suite, "CorpusAndMutationsRunClean", nullptr, nullptr, __FILE__, __LINE__,
      [corpus_dir, mutations]() -> kit_test::HostTest* { return new CorpusAndMutations(corpus_dir, mutations); });
  return true;
}
