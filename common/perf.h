// Performance capture: how long an engine block is busy and idle per request.
// The owner sets its record up (all 0, name, clock, ticks per ms = clock /
// 1000, both minimums 0xFFFFFFFF), enables it, feeds one interval per
// finished request in engine clock ticks and prints the report at close.
#pragma once

#include <cstdint>

#define PERF_BUCKETS 51  // 0 .. 49 ms, then 50 ms or more
#define PERF_MAX_RECORDS 16

struct perf_t {
  const char* name;
  uint32_t enabled;
  uint32_t clock;       // Hz; 0 means unknown
  uint32_t ticksPerMs;  // clock / 1000
  uint32_t samples;
  uint32_t lastStart;
  uint32_t lastEnd;
  uint32_t activeMin;  // ticks
  uint32_t activeMax;
  uint32_t activeTotal;  // whole milliseconds
  uint32_t idleMin;      // ticks
  uint32_t idleMax;
  uint32_t idleTotal;  // whole milliseconds
  uint32_t activeMaxSample;
  uint32_t activeHistogram[PERF_BUCKETS];
  uint32_t idleHistogram[PERF_BUCKETS];
};

// Sets a record up for a block with the given clock (the owner's set-up).
void perf_setup(perf_t* p, const char* name, uint32_t clock);
// Switches capture on or off. Refused (stays off) without a clock, or when
// 16 records were enabled in this process already (OutOfBounds).
void perf_enable(perf_t* p, int on);
// Records one busy interval [start, end) in ticks.
void perf_sample(perf_t* p, uint32_t start, uint32_t end);
// Prints the report at level 3; nothing when off or without samples.
void perf_report(perf_t* p);
// Records enabled so far in this process.
int perf_enabled_count(void);
// Starts the count again (the filter build, when its configuration resets).
void perf_reset_count(void);
