// The inputs of the fuzz targets' replay tests: the files of a folder (a
// committed corpus or fixtures) and seeded random mutations of them, so the
// tests that add their own damaged copies read and mutate like the rest.
#pragma once

#include <dirent.h>

#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <vector>
#include "tests/support/files.h"

namespace fuzz_replay {

using bytes_t = std::vector<uint8_t>;

inline bytes_t read_file(const std::string& path) { return kit_test::read_bytes(path); }

// The names in `dir` ending in `suffix`, hidden ones left out, in the
// folder's own order.
inline std::vector<std::string> file_names(const std::string& dir, const std::string& suffix = "") {
  std::vector<std::string> out;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name[0] == '.' || name.size() < suffix.size() ||
          name.compare(name.size() - suffix.size(), suffix.size(), suffix))
        continue;
      out.push_back(name);
    }
    closedir(d);
  }
  return out;
}

inline std::vector<bytes_t> files(const std::string& dir, const std::string& suffix = "") {
  std::vector<bytes_t> out;
  for (const std::string& name : file_names(dir, suffix)) out.push_back(read_file(dir + "/" + name));
  return out;
}

struct Mutations {
  uint32_t seed;
  int count;       // inputs to make
  int most_edits;  // edits to one input: 1 to this many
};

// `count` inputs, each a random seed input with bytes changed, set to 0xFF,
// inserted or cut off, handed to `entry`.
inline void run_mutations(const std::vector<bytes_t>& seeds, const Mutations& m, int (*entry)(const uint8_t*, size_t)) {
  std::mt19937 rng(m.seed);
  for (int i = 0; i < m.count; i++) {
    bytes_t d = seeds[rng() % seeds.size()];
    int edits = 1 + static_cast<int>(rng() % static_cast<unsigned>(m.most_edits));
    for (int k = 0; k < edits && !d.empty(); k++) {
      switch (rng() % 4) {
        case 0: d[rng() % d.size()] ^= static_cast<uint8_t>(1 + rng() % 255); break;
        case 1: d.resize(rng() % (d.size() + 1)); break;
        case 2: d[rng() % d.size()] = 0xFF; break;
        default: d.insert(d.begin() + static_cast<long>(rng() % (d.size() + 1)), static_cast<uint8_t>(rng())); break;
      }
    }
    entry(d.data(), d.size());
  }
}

}  // namespace fuzz_replay
