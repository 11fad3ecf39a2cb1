/*
 * Gathers the CRC lists a run wrote and the references beside its fixture into two maps, both
 * keyed by the bare list name, so that a name leads to its partner on the other side. The
 * comparison goes through both maps, which catches a list missing on either side as well as one
 * whose bytes differ. In update mode the run's lists replace the references and nothing is
 * compared.
 */
#include "crcref.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace fs = std::filesystem;

namespace kit_test {

namespace {

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool isList(const std::string& name) {
  return name.rfind("dump_", 0) == 0 && name.size() > 4 && name.compare(name.size() - 4, 4, ".crc") == 0;
}

// The lists named after their dump file: those of the run folder, and the
// references beside the fixture.
std::map<std::string, fs::path> runLists(const std::string& dir) {
  std::map<std::string, fs::path> lists;
  for (const auto& e : fs::directory_iterator(dir))
    if (isList(e.path().filename().string())) lists[e.path().filename().string()] = e.path();
  return lists;
}

std::map<std::string, fs::path> references(const fs::path& fixture) {
  std::map<std::string, fs::path> refs;
  // For clip.m1v the prefix is "clip.m1v.", so clip.m1v.dump_176x144.crc is stored under
  // dump_176x144.crc, the key its run list has.
  const std::string prefix = fixture.filename().string() + ".";
  for (const auto& e : fs::directory_iterator(fixture.parent_path())) {
    std::string name = e.path().filename().string();
    if (name.rfind(prefix, 0) == 0 && isList(name.substr(prefix.size()))) refs[name.substr(prefix.size())] = e.path();
  }
  return refs;
}

}  // namespace

void expect_crc_reference(const std::string& fixture, const std::string& runDir) {
  const fs::path base(fixture);
  auto lists = runLists(runDir);
  auto refs = references(base);
  const char* update = getenv("KIT_UPDATE_REFERENCES");
  // An empty value counts as unset, but any other text, even "0", turns updating on.
  if (update && *update) {
    for (const auto& [name, path] : refs)
      if (!lists.count(name)) fs::remove(path);
    for (const auto& [name, path] : lists) {
      std::ofstream(base.string() + "." + name, std::ios::binary) << slurp(path);
    }
    return;
  }
  // With both maps empty the loops below would check nothing and the test would pass.
  EXPECT_FALSE(lists.empty() && refs.empty()) << fixture << ": the run wrote no CRC list and none is committed";
  for (const auto& [name, path] : refs)
    EXPECT_TRUE(lists.count(name)) << fixture << ": the run wrote no " << name << " (reference " << path << ")";
  for (const auto& [name, path] : lists) {
    auto ref = refs.find(name);
    if (ref == refs.end()) {
      ADD_FAILURE() << fixture << ": no committed reference for " << name
                    << " (KIT_UPDATE_REFERENCES=1 ctest --test-dir build writes it)";
      continue;
    }
    EXPECT_EQ(slurp(path), slurp(ref->second)) << fixture << ": " << name << " differs from " << ref->second;
  }
}

}  // namespace kit_test
