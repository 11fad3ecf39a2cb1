// The transport-stream fuzz target's entry under CTest (and so under the
// sanitizer build): the committed corpus, the whole fixtures, copies cut
// and damaged at packet fields, and seeded random mutations all end
// without a sanitizer report or a hang.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/fuzz/host/replay_inputs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

using fuzz_replay::files;

TEST(TsDemuxFuzzReplay, FixturesAndDamagedPacketFieldsRunClean) {
  std::vector<std::vector<uint8_t>> clips = files(std::string(KIT_DATA) + "/tsdemux", ".ts");
  ASSERT_GE(clips.size(), 5u);
  for (const auto& c : clips) {
    LLVMFuzzerTestOneInput(c.data(), c.size());
    LLVMFuzzerTestOneInput(c.data(), c.size() / 2 + 93);
    // Every 7th packet with its adaptation field length, pointer field or
    // PES header length at its largest.
    for (int field : {4, 5, 12}) {
      std::vector<uint8_t> d = c;
      for (size_t at = 0; at + 188 <= d.size(); at += 188 * 7) d[at + static_cast<size_t>(field)] = 0xFF;
      LLVMFuzzerTestOneInput(d.data(), d.size());
    }
  }
  SUCCEED();
}

TEST(TsDemuxFuzzReplay, CorpusAndMutationsRunClean) {
  std::vector<std::vector<uint8_t>> seeds = files(CORPUS, "");
  ASSERT_GE(seeds.size(), 5u);
  for (const auto& s : seeds) LLVMFuzzerTestOneInput(s.data(), s.size());
  fuzz_replay::run_mutations(seeds, {.seed = 23, .count = 600, .most_edits = 16}, LLVMFuzzerTestOneInput);
  SUCCEED();
}

}  // namespace
