// A damaged stream plays the same pictures in every run and in both hosts:
// which pictures are dropped for a damaged reference is decided by the
// stream, not by how far the engine's threads have got (it once gave four
// different lists over 30 runs).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "tests/support/program.h"
#include "tests/support/testhost.h"

namespace {

constexpr int kRuns = 30;

class DamagedStream : public kit_test::HostTest {
 protected:
  // The checksums of every picture shown, in each size's list, in order.
  std::vector<std::string> Shown() {
    std::vector<std::string> shown;
    std::vector<std::string> lists;
    for (const auto& entry : std::filesystem::directory_iterator(env.dir()))
      if (entry.path().extension() == ".crc") lists.push_back(entry.path().filename().string());
    std::sort(lists.begin(), lists.end());
    for (const std::string& list : lists)
      for (const std::string& line : kit_test::crc_lines(env.dir(), list)) shown.push_back(line.substr(line.find(':')));
    return shown;
  }
};

TEST_F(DamagedStream, OneInputGivesOnePictureListInEveryRunAndBothHosts) {
  const std::string file = std::string(KIT_DATA) + "/h264/damaged/Error_I_P.264";
  std::map<std::string, std::map<std::vector<std::string>, int>> lists;  // host: list: runs
  for (int i = 0; i < kRuns; i++) {
    kit_test::remove_dumps(env.dir());
    const kit_test::ProgramRun s = kit_test::run_program(env.dir(), KIT_SONDREL, {"+vrCrc", file});
    EXPECT_EQ(s.code, 0) << s.output;
    lists["sondrel"][Shown()]++;
    kit_test::remove_dumps(env.dir());
    const kit_test::ProgramRun g =
        kit_test::run_program(env.dir(), KIT_GRAPHRUN, {"--fast", "--crc", file}, {"KIT_FILTER_PATH=" KIT_FILTERS}, 30);
    EXPECT_EQ(g.code, 0) << g.output;
    lists["graphrun"][Shown()]++;
  }
  for (const auto& [host, seen] : lists) {
    EXPECT_EQ(seen.size(), 1u) << host << ": " << seen.size() << " different lists over " << kRuns << " runs";
    ASSERT_FALSE(seen.empty());
    EXPECT_FALSE(seen.begin()->first.empty()) << host << ": nothing shown";
  }
  // The same pictures in both (the player lists each size apart).
  auto sorted = [&](const char* host) {
    std::vector<std::string> v = lists[host].begin()->first;
    std::sort(v.begin(), v.end());
    return v;
  };
  EXPECT_EQ(sorted("sondrel"), sorted("graphrun"));
}

}  // namespace
