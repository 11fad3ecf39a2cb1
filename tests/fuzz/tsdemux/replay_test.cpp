// The transport-stream fuzz target's entry under CTest (and so under the
// sanitizer build): the committed corpus, the whole fixtures, copies cut
// and damaged at packet fields, and seeded random mutations all end
// without a sanitizer report or a hang.
#include <dirent.h>
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

std::vector<uint8_t> read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::vector<uint8_t>> files(const std::string& dir, const std::string& suffix) {
  std::vector<std::vector<uint8_t>> out;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name[0] == '.' || name.size() < suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix))
        continue;
      out.push_back(read(dir + "/" + name));
    }
    closedir(d);
  }
  return out;
}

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
  std::mt19937 rng(23);
  for (int i = 0; i < 600; i++) {
    std::vector<uint8_t> d = seeds[rng() % seeds.size()];
    int edits = 1 + static_cast<int>(rng() % 16);
    for (int k = 0; k < edits && !d.empty(); k++) {
      switch (rng() % 4) {
        case 0: d[rng() % d.size()] ^= static_cast<uint8_t>(1 + rng() % 255); break;
        case 1: d.resize(rng() % (d.size() + 1)); break;
        case 2: d[rng() % d.size()] = 0xFF; break;
        default: d.insert(d.begin() + static_cast<long>(rng() % (d.size() + 1)), static_cast<uint8_t>(rng())); break;
      }
    }
    LLVMFuzzerTestOneInput(d.data(), d.size());
  }
  SUCCEED();
}

}  // namespace
