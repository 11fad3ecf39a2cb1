// The pass-through demultiplexer's fuzz entry under CTest (and so under the sanitizer
// build): the committed corpus, then seeded random mutations of it.
#include <dirent.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "testhost.h"

// Loads the corpus files into memory, passes each one unchanged to the fuzz entry, then passes it
// edited copies drawn from a fixed-seed generator.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

std::vector<std::vector<uint8_t>> corpus() {
  std::vector<std::vector<uint8_t>> out;
  // A directory that can't be opened gives an empty list, which the test's minimum count then
  // rejects.
  if (DIR* d = opendir(CORPUS)) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      std::ifstream in(std::string(CORPUS) + "/" + e->d_name, std::ios::binary);
      out.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    closedir(d);
  }
  return out;
}

class PassThruFuzzReplay : public kit_test::HostTest {};

TEST_F(PassThruFuzzReplay, CorpusAndMutationsRunClean) {
  std::vector<std::vector<uint8_t>> seeds = corpus();
  // Also keeps the modulo by seeds.size() below from dividing by zero.
  ASSERT_GE(seeds.size(), 20u);
  for (const auto& s : seeds) EXPECT_EQ(LLVMFuzzerTestOneInput(s.data(), s.size()), 0);
  // The fixed seed repeats the same draws each run; which file a draw picks follows readdir's
  // order.
  std::mt19937 rng(31);
  for (int i = 0; i < 20000; i++) {
    std::vector<uint8_t> d = seeds[rng() % seeds.size()];
    int edits = 1 + static_cast<int>(rng() % 8);
    // Stops once a cut leaves one byte, and skips an empty seed, for which rng() % d.size() would
    // divide by zero.
    for (int k = 0; k < edits && d.size() > 1; k++) {
      size_t at = rng() % d.size();
      switch (rng() % 4) {
        case 0:
          // The mask is 1 to 255, never 0, so the byte always changes.
          d[at] ^= static_cast<uint8_t>(1 + rng() % 255);
          break;
        case 1:
          d.resize(1 + rng() % d.size());
          break;
        case 2:
          d[at] = (rng() & 1) ? 0x00 : 0xFF;
          break;
        default:
          d.insert(d.begin() + static_cast<long>(at), static_cast<uint8_t>(rng()));
          break;
      }
    }
    LLVMFuzzerTestOneInput(d.data(), d.size());
  }
  SUCCEED();
}

}  // namespace
