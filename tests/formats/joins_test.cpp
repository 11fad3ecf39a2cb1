// Joined recordings: timestamps behind a jump of the clock go on from where
// the first recording's clock ended.
#include "formats/joins.h"

#include <gtest/gtest.h>

namespace {

using formats::TimeBaseJoins;

constexpr int64_t S = 90000;  // one second at 90 kHz
constexpr int64_t kWrap = TimeBaseJoins::kWrap;

// A recording as a stream carries it: a clock reference every 100 ms with
// a timestamp 0.7 s ahead of it, from `start` for `seconds`. Returns the
// mapped timestamps.
std::vector<int64_t> play(TimeBaseJoins& j, int64_t start, int seconds, bool announceFirst = false) {
  std::vector<int64_t> out;
  for (int k = 0; k < seconds * 10; k++) {
    j.Clock((start + k * S / 10) % kWrap, announceFirst && k == 0);
    out.push_back(j.Map((start + k * S / 10 + 7 * S / 10) % kWrap, 0));
  }
  return out;
}

TEST(TimeBaseJoins, SecondRecordingContinuesTheFirst) {
  struct Case {
    const char* what;
    int64_t first, second;
    bool announced;
  } cases[] = {
      {"forward 600 s", 1 * S, 601 * S, false},
      {"back to the start", 1 * S, 1 * S, false},
      {"back a little", 10 * S, 9 * S, false},
      {"announced, 3 s ahead", 1 * S, 9 * S, true},
      {"through the counter's wrap, then 100 s ahead", kWrap - 2 * S, 100 * S, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TimeBaseJoins j;
    std::vector<int64_t> a = play(j, c.first, 4);
    std::vector<int64_t> b = play(j, c.second, 4, c.announced);
    // Each timestamp 100 ms after the one before, the join included.
    for (size_t k = 1; k < a.size(); k++) EXPECT_EQ((a[k] - a[k - 1] + kWrap) % kWrap, S / 10);
    EXPECT_EQ((b[0] - a.back() + kWrap) % kWrap, S / 10);
    for (size_t k = 1; k < b.size(); k++) EXPECT_EQ((b[k] - b[k - 1] + kWrap) % kWrap, S / 10);
  }
}

TEST(TimeBaseJoins, ContinuousStreamsAreLeftAsTheyAre) {
  TimeBaseJoins j;
  // Through the counter's wrap, and with references 5 s apart.
  std::vector<int64_t> a = play(j, kWrap - S, 3);
  EXPECT_EQ(a[0], (kWrap - S + 7 * S / 10) % kWrap);
  EXPECT_EQ(a.back(), (kWrap - S + 29 * S / 10 + 7 * S / 10) % kWrap);
  j.Clock(10 * S, false);
  j.Clock(15 * S, false);
  EXPECT_EQ(j.Map(15 * S + S / 2, 0), 15 * S + S / 2);
  // A timestamp a little behind the clock (audio behind video) is no join.
  EXPECT_EQ(j.Map(14 * S, 1), 14 * S);
}

TEST(TimeBaseJoins, TimestampsBeforeTheNewClockJoinToo) {
  TimeBaseJoins j;
  std::vector<int64_t> a = play(j, 1 * S, 2);
  // The second recording's first timestamps come before its first clock
  // reference: they join where the clock and timestamps of the first went.
  int64_t first = j.Map(601 * S + 7 * S / 10, 0);
  EXPECT_EQ(first - a.back(), S / 10);
  EXPECT_EQ(j.Map(601 * S + 8 * S / 10, 0) - first, S / 10);
  // Its clock then follows without a further join.
  j.Clock(601 * S + S / 10, false);
  EXPECT_EQ(j.Map(601 * S + 9 * S / 10, 0) - first, 2 * S / 10);
}

// Timestamps that lie far from the clock from the start (a writer's own
// offset) are kept: only a break in a stream that ran near its clock joins.
TEST(TimeBaseJoins, TimestampsFarFromTheirClockThroughoutAreKept) {
  TimeBaseJoins j;
  for (int k = 0; k < 20; k++) {
    j.Clock(k * S / 10, false);
    EXPECT_EQ(j.Map(3600 * S + k * S / 10, 0, k == 5), 3600 * S + k * S / 10);
  }
}

TEST(TimeBaseJoins, ResetTakesTimesAsStored) {
  TimeBaseJoins j;
  play(j, 1 * S, 2);
  play(j, 601 * S, 2);
  EXPECT_NE(j.Map(602 * S, 0), 602 * S);
  j.Reset();
  EXPECT_EQ(j.Map(602 * S, 0), 602 * S);
}

}  // namespace
