// The Matroska fuzz target's entry under CTest (and so under the sanitizer
// build): the committed corpus, the clips, damaged copies of them (cut in
// a cluster, sizes made 0 or all ones, a 64 MB cluster claimed) and seeded
// random mutations all end without a sanitizer report or a hang.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/fuzz/host/replay_inputs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

using fuzz_replay::files;

// Positions of every Cluster ID in `d`.
std::vector<size_t> clusters(const std::vector<uint8_t>& d) {
  std::vector<size_t> at;
  for (size_t i = 0; i + 4 <= d.size(); i++)
    if (d[i] == 0x1F && d[i + 1] == 0x43 && d[i + 2] == 0xB6 && d[i + 3] == 0x75) at.push_back(i);
  return at;
}

TEST(MatroskaFuzzReplay, ClipsAndDamagedCopiesRunClean) {
  std::vector<std::vector<uint8_t>> clips = files(std::string(KIT_DATA) + "/mkvdemux", ".mkv");
  ASSERT_GE(clips.size(), 8u);
  for (const auto& c : clips) {
    LLVMFuzzerTestOneInput(c.data(), c.size());
    std::vector<size_t> at = clusters(c);
    ASSERT_FALSE(at.empty());
    for (size_t k = 0; k < at.size() && k < 4; k++) {
      size_t p = at[k];
      // Cut inside the cluster.
      LLVMFuzzerTestOneInput(c.data(), p + 40 < c.size() ? p + 40 : c.size());
      // Its size 0, all ones (unknown), and 64 MB (8-byte sizes as mkvmerge writes them).
      for (uint64_t size : {uint64_t{0}, uint64_t{0x00FFFFFFFFFFFFFF}, uint64_t{67108864}}) {
        std::vector<uint8_t> d = c;
        if (p + 12 > d.size() || d[p + 4] != 0x01) continue;
        for (int i = 0; i < 7; i++) d[p + 5 + static_cast<size_t>(i)] = static_cast<uint8_t>(size >> (48 - 8 * i));
        LLVMFuzzerTestOneInput(d.data(), d.size());
      }
    }
  }
  SUCCEED();
}

TEST(MatroskaFuzzReplay, CorpusAndMutationsRunClean) {
  std::vector<std::vector<uint8_t>> seeds = files(CORPUS, "");
  ASSERT_GE(seeds.size(), 8u);
  for (const auto& s : seeds) LLVMFuzzerTestOneInput(s.data(), s.size());
  fuzz_replay::run_mutations(seeds, {.seed = 32, .count = 3000, .most_edits = 8}, LLVMFuzzerTestOneInput);
  SUCCEED();
}

}  // namespace
