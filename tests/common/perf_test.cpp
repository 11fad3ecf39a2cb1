// Performance capture: intervals, histograms, enabling and the report.
#include "common/perf.h"
#include "testhost.h"

namespace {

// Feeds invented start and end tick counts into capture records, so that every total, bucket and
// report line can be worked out by hand. A record is set up with a name and a clock, enabled,
// given samples and then reported. The count of enabled records is shared by the process and
// limited to 16, so the fixture resets it before each test.
class BasePerf : public kit_test::HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    perf_reset_count();
  }
};

const uint32_t kClock = 660000000;  // 660000 ticks per ms

TEST_F(BasePerf, IntervalsLandInTheirBuckets) {
  perf_t p;
  perf_setup(&p, "QVXBSA", kClock);
  perf_enable(&p, 1);
  ASSERT_EQ(p.enabled, 1u);
  perf_sample(&p, 1000, 1000 + 1650000);  // 2.5 ms
  // 1650000 / 660000 is 2.5, cut to 2 whole milliseconds for both bucket and total.
  EXPECT_EQ(p.activeHistogram[2], 1u);
  EXPECT_EQ(p.idleHistogram[0], 1u) << "the first sample has no gap";
  EXPECT_EQ(p.activeTotal, 2u);
  perf_sample(&p, p.lastEnd + 3 * 660000, p.lastEnd + 3 * 660000 + 120u * 660000);  // 3 ms idle, 120 ms busy
  // Bucket 50 also takes everything longer, while the total still gets the full time: 2 + 120 =
  // 122.
  EXPECT_EQ(p.activeHistogram[50], 1u);
  EXPECT_EQ(p.activeTotal, 122u);
  EXPECT_EQ(p.idleHistogram[3], 1u);
  EXPECT_EQ(p.idleTotal, 3u);
  // Minimum and maximum stay in raw ticks, unlike the totals.
  EXPECT_EQ(p.activeMin, 1650000u);
  EXPECT_EQ(p.activeMax, 120u * 660000);
  // Samples are numbered from 0, so this is the second.
  EXPECT_EQ(p.activeMaxSample, 1u);
  EXPECT_EQ(p.idleMin, 0u);
  EXPECT_EQ(p.samples, 2u);
}

TEST_F(BasePerf, CounterWrapIsUnsigned) {
  perf_t p;
  perf_setup(&p, "QVXMPE", kClock);
  perf_enable(&p, 1);
  perf_sample(&p, 0xFFFFFF00u, 0x100u);  // the engine counter wrapped during the job
  // 0x100 - 0xFFFFFF00 is 0x200 in 32-bit arithmetic: 512 ticks, under a millisecond, hence bucket
  // 0.
  EXPECT_EQ(p.activeMax, 0x200u);
  EXPECT_EQ(p.activeHistogram[0], 1u);
}

TEST_F(BasePerf, NoClockMeansNoCaptureAndNoReport) {
  perf_t p;
  perf_setup(&p, "QVXBE", 0);
  perf_enable(&p, 1);
  EXPECT_EQ(p.enabled, 0u);
  EXPECT_TRUE(debug.contains("No sample frequency set; can't enable performance capturing!"));
  EXPECT_EQ(perf_enabled_count(), 0);
  debug.clear();
  perf_report(&p);
  EXPECT_TRUE(debug.lines().empty());
}

TEST_F(BasePerf, SeventeenthEnableIsRefused) {
  static perf_t records[17];
  for (int i = 0; i < 16; i++) {
    perf_setup(&records[i], "R", kClock);
    perf_enable(&records[i], 1);
    ASSERT_EQ(records[i].enabled, 1u);
  }
  EXPECT_TRUE(kit_test::asserts().empty());
  perf_setup(&records[16], "QVXBE", kClock);
  perf_enable(&records[16], 1);
  EXPECT_EQ(records[16].enabled, 0u);
  EXPECT_EQ(kit_test::asserts(), std::vector<int>{OutOfBounds});
  EXPECT_TRUE(debug.contains("ASSERTGE in perf_enable()"));
  EXPECT_TRUE(debug.contains("Perf overflow (16) for 'QVXBE'"));
  // Switching off is always allowed.
  perf_enable(&records[0], 0);
  EXPECT_EQ(records[0].enabled, 0u);
}

TEST_F(BasePerf, ReportLines) {
  perf_t p;
  perf_setup(&p, "QVXBSA", kClock);
  perf_report(&p);  // off
  perf_enable(&p, 1);
  perf_report(&p);  // no samples
  EXPECT_TRUE(debug.lines().empty());
  perf_sample(&p, 0, 1650000);
  perf_sample(&p, 1650000 + 660000, 1650000 + 660000 + 120u * 660000);
  perf_report(&p);
  auto lines = debug.lines();
  ASSERT_EQ(lines.size(), 9u + 51u);
  // Averages are whole numbers: active (2 + 120) / 2 = 61, idle (0 + 1) / 2 = 0.
  const struct {
    size_t line;
    const char* text;
  } want[] = {
      {0, "Performance for QVXBSA (2 samples)"},
      {1, " ACTIVE Min:  2 (ms)"},
      {2, " ACTIVE Max: 120 (ms) (sample 1)"},
      {3, " ACTIVE Avg: 61 (ms)"},
      {4, "   IDLE Min:  0 (ms)"},
      {5, "   IDLE Max:  1 (ms)"},
      {6, "   IDLE Avg:  0 (ms)"},
      {7, " Histogram:"},
      {8, "           ACTIVE IDLE"},
      {9, "   0 (ms):      0      1"},
      {11, "   2 (ms):      1      0"},
      {59, "  50 (ms):      1      0"},
  };
  for (auto& w : want) EXPECT_EQ(lines[w.line], w.text) << "line " << w.line;
}

}  // namespace
