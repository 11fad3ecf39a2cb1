// Where threads run. The threads at the engine's real-time priorities hand
// each picture to one another several times (the codec thread, the submit
// threads, the interrupt threads, the renderer's): each hand-off wakes a
// thread, and a thread woken on another processor costs an interprocessor
// interrupt and a cold cache, which on a virtual machine dominates the
// picture's cost. So they share one processor, chosen when the first of them
// takes such a priority and kept until the last of them leaves it (one
// stream's lifetime); the threads at the ordinary priorities (readers, audio,
// the user interface) keep every processor the process may use.
#include <pthread.h>
#include <sched.h>

#include <mutex>

#include "kernel.h"

namespace kit::kernel {

namespace {

// Below the ordinary levels (SetThreadPriority's 248 .. 255) and at or above
// this one: the bands the engine's drivers and streaming threads use, not
// the players' own threads (which read and parse the file).
constexpr int kChainLowest = 32;

struct Chain {
  std::mutex lock;
  int members = 0;
  cpu_set_t all;  // the process's processors when the chain's one was chosen
  cpu_set_t one;
};
Chain& chain() {
  static auto* c = new Chain;  // threads may still end while the process exits
  return *c;
}

bool in_chain(int priority) { return priority < kChainLowest; }

}  // namespace

// Called with the thread's new priority, by the thread itself or before it
// runs code that hands pictures on; `system` is its system thread.
void place_thread(Thread& t, pthread_t system, int priority) {
  bool want = in_chain(priority);
  Chain& c = chain();
  std::lock_guard<std::mutex> g(c.lock);
  if (want == t.inChain) return;
  if (want) {
    if (c.members == 0) {
      // One processor of those the process may use: the one the chooser is on.
      if (sched_getaffinity(0, sizeof c.all, &c.all) != 0) CPU_ZERO(&c.all);
      CPU_ZERO(&c.one);
      int cpu = sched_getcpu();
      if (CPU_COUNT(&c.all) > 1 && cpu >= 0 && cpu < CPU_SETSIZE && CPU_ISSET(cpu, &c.all)) CPU_SET(cpu, &c.one);
    }
    c.members++;
    t.inChain = true;
    // A process held to one processor already has nothing to choose.
    if (CPU_COUNT(&c.one) == 1 && system != pthread_t{}) pthread_setaffinity_np(system, sizeof c.one, &c.one);
  } else {
    if (CPU_COUNT(&c.one) == 1 && system != pthread_t{}) pthread_setaffinity_np(system, sizeof c.all, &c.all);
    t.inChain = false;
    c.members--;
  }
}

}  // namespace kit::kernel
