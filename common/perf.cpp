// Performance capture of the engine blocks.
#include "perf.h"

#include <cstring>

#include "log.h"

// Records enabled in this process; only ever filled (owners report their own).
static perf_t* perfRegistry[PERF_MAX_RECORDS];
// Doubles as the next free index in perfRegistry, so it is changed only by interlocked calls.
static LONG perfCount = 0;

// The minimums start at the largest value so that the first interval replaces them. Only the
// name's pointer is kept. A clock under 1000 gives ticksPerMs 0, which perf_enable refuses.
void perf_setup(perf_t* p, const char* name, uint32_t clock) {
  memset(p, 0, sizeof *p);
  p->name = name;
  p->clock = clock;
  p->ticksPerMs = clock / 1000;
  p->activeMin = 0xFFFFFFFFu;
  p->idleMin = 0xFFFFFFFFu;
}

int perf_enabled_count(void) { return (int)perfCount; }

void perf_reset_count(void) { InterlockedExchange(&perfCount, 0); }

void perf_enable(perf_t* p, int on) {
  if (on) {
    if (!p->clock || !p->ticksPerMs) {
      log_message(3, LOG_MISC, 1, "No sample frequency set; can't enable performance capturing!\n");
      return;
    }
    // The atomic increment reserves the slot, so two threads enabling at once get different ones.
    // The seventeenth gets slot 16, gives its count back and is refused.
    LONG slot = InterlockedIncrement(&perfCount) - 1;
    if (slot >= PERF_MAX_RECORDS) {
      InterlockedDecrement(&perfCount);
      LOG_ASSERT(GE, OutOfBounds, ">Perf overflow (%d) for '%s'\n", (int)slot, p->name ? p->name : "");
      return;
    }
    perfRegistry[slot] = p;
  }
  // Switching off clears only this flag; the slot and the count stay taken.
  p->enabled = on ? 1 : 0;
}

// 49 ms has its own bucket; 50 and 400 both land in bucket 50.
static uint32_t bucket(uint32_t ms) { return ms < PERF_BUCKETS - 1 ? ms : PERF_BUCKETS - 1; }

void perf_sample(perf_t* p, uint32_t start, uint32_t end) {
  if (!p->ticksPerMs) return;  // never enabled: nothing to divide by
  // Unsigned subtraction survives one wrap of the counter: start 0xFFFFFFF0 and end 0x10 give 0x20
  // ticks.
  uint32_t busy = end - start;
  uint32_t busyMs = busy / p->ticksPerMs;
  // Totals add whole milliseconds, so at 1000 ticks per ms a busy time of 1900 adds 1, while the
  // extremes keep the ticks.
  p->activeTotal += busyMs;
  if (busy < p->activeMin) p->activeMin = busy;
  if (busy > p->activeMax) {
    p->activeMax = busy;
    p->activeMaxSample = p->samples;
  }
  p->activeHistogram[bucket(busyMs)]++;

  // The first interval has no earlier end to measure from, so its gap counts as 0.
  uint32_t gap = p->samples ? start - p->lastEnd : 0;
  uint32_t gapMs = gap / p->ticksPerMs;
  p->idleTotal += gapMs;
  if (gap < p->idleMin) p->idleMin = gap;
  if (gap > p->idleMax) p->idleMax = gap;
  p->idleHistogram[bucket(gapMs)]++;

  p->lastStart = start;
  p->lastEnd = end;
  // Raised last, because the sample index and the first-interval test above need the old count.
  p->samples++;
}

void perf_report(perf_t* p) {
  if (!p->enabled || !p->samples || !p->ticksPerMs) return;
  const char* ms = "ms";
  uint32_t t = p->ticksPerMs;
  log_message(3, LOG_MISC, 1, "Performance for %s (%d samples)\n", p->name ? p->name : "", (int)p->samples);
  log_message(3, LOG_MISC, 1, " ACTIVE Min: %2d (%s)\n", (int)(p->activeMin / t), ms);
  log_message(3, LOG_MISC, 1, " ACTIVE Max: %2d (%s) (sample %d)\n", (int)(p->activeMax / t), ms,
              (int)p->activeMaxSample);
  log_message(3, LOG_MISC, 1, " ACTIVE Avg: %2d (%s)\n", (int)(p->activeTotal / p->samples), ms);
  log_message(3, LOG_MISC, 1, "   IDLE Min: %2d (%s)\n", (int)(p->idleMin / t), ms);
  log_message(3, LOG_MISC, 1, "   IDLE Max: %2d (%s)\n", (int)(p->idleMax / t), ms);
  log_message(3, LOG_MISC, 1, "   IDLE Avg: %2d (%s)\n", (int)(p->idleTotal / p->samples), ms);
  log_message(3, LOG_MISC, 1, " Histogram:\n");
  log_message(3, LOG_MISC, 1, "           ACTIVE IDLE\n");
  for (int i = 0; i < PERF_BUCKETS; i++)
    log_message(3, LOG_MISC, 1, "  %2d (%s): %6d %6d\n", i, ms, (int)p->activeHistogram[i], (int)p->idleHistogram[i]);
}
