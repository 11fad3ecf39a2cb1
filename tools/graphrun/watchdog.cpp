#include "tools/graphrun/watchdog.h"

#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace graphrun {

namespace {

using Clock = std::chrono::steady_clock;

// Never destroyed: the watching thread may wait on them while the process
// exits.
struct State {
  std::mutex lock;
  std::condition_variable wake;
  bool armed = false;
  bool started = false;
  Clock::time_point deadline;
  Clock::time_point watching = Clock::time_point::max();  // what the watching thread waits for
  double seconds = 0;
  std::string what;
  std::atomic<const char*> stage{"starting"};
  std::atomic<long long> position{-1};
};
State& g = *new State;

[[noreturn]] void expire() {
  char line[1024];
  long long position = g.position;
  int n;
  if (position >= 0)
    n = snprintf(line, sizeof line, "time-out after %.1f s: %s, %s at position %.4f s\n", g.seconds, g.what.c_str(),
                 g.stage.load(), static_cast<double>(position) / 1e7);
  else n = snprintf(line, sizeof line, "time-out after %.1f s: %s, %s\n", g.seconds, g.what.c_str(), g.stage.load());
  // What the program printed before goes first, unless a thread that
  // hangs holds the stream.
  if (ftrylockfile(stdout) == 0) {
    fflush(stdout);
    funlockfile(stdout);
  }
  if (n > 0 &&
      write(STDOUT_FILENO, line, static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1) < 0) {
  }
  _exit(4);
}

// Woken only when a deadline comes before the one it waits for: arming
// again with a later one, or disarming, lets it wake at the old deadline and
// wait on, so the stages of a run cost the main thread no hand-off.
void watch() {
  std::unique_lock<std::mutex> lock(g.lock);
  for (;;) {
    if (g.armed && Clock::now() >= g.deadline) expire();
    if (!g.armed) {
      g.watching = Clock::time_point::max();
      g.wake.wait(lock);
      continue;
    }
    g.watching = g.deadline;
    g.wake.wait_until(lock, g.deadline);
  }
}

}  // namespace

void watchdog_arm(double seconds, const std::string& what) {
  std::lock_guard<std::mutex> lock(g.lock);
  g.seconds = seconds;
  g.what = what;
  g.position = -1;
  g.deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  g.armed = true;
  if (!g.started) {
    g.started = true;
    std::thread(watch).detach();
  } else if (g.deadline < g.watching) {
    g.wake.notify_all();
  }
}

void watchdog_stage(const char* stage) { g.stage = stage; }

void watchdog_position(long long position) { g.position = position; }

void watchdog_disarm() {
  std::lock_guard<std::mutex> lock(g.lock);
  g.armed = false;
}

}  // namespace graphrun
