// Where threads run. The threads at the engine's real-time priorities hand
// each picture to one another several times (the player's demultiplexer and
// feeder, the codec thread, the submit threads, the interrupt threads, the
// renderer's): each hand-off wakes a
// thread, and a thread woken on another processor costs an interprocessor
// interrupt and a cold cache, which on a virtual machine dominates the
// picture's cost. So they share one processor, chosen when the first of them
// takes such a priority and kept until the last of them leaves it (one
// stream's lifetime); the threads at the ordinary priorities (readers, audio,
// the user interface) keep every processor the process may use. The
// interrupt threads also ask for a short time slice (assign_time_slice).
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <mutex>

#include "kernel.h"

namespace kit::kernel {

namespace {

// Below this level, far under the ordinary ones (SetThreadPriority's
// 248 .. 255): the bands the engine's drivers and streaming threads use, and
// the player's own (38), which parse the file and feed the codec: on another
// processor their hand-offs with the codec cost more than their work there
// saves.
constexpr int kChainLowest = 39;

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

// Below the display's band: the interrupt threads, which the engine's
// drivers run at 0.
constexpr int kPromptLowest = 24;

// The scheduler's attributes (sched_setattr), declared here: the kernel's
// header clashes with the C library's.
struct SchedAttr {
  uint32_t size;
  uint32_t policy;
  uint64_t flags;
  int32_t nice;
  uint32_t priority;
  uint64_t runtime;  // a fair thread's time slice in ns (0: the default)
  uint64_t deadline;
  uint64_t period;
};

}  // namespace

// Called with the thread's new priority, by the thread itself or before it
// runs code that hands pictures on; `system` is its system thread.
void assign_processor(Thread& t, pthread_t system, int priority) {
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

// A woken thread with a shorter slice than the running one's runs at once
// (kernels from 6.12; older ones ignore the slice): so an interrupt thread
// runs as soon as the block raises its interrupt, as on the device, and has
// signalled its completion before the submitting thread waits for it, which
// then need not sleep nor be woken. Left alone: threads of another policy
// than the fair ones, and a failure (the thread keeps the default).
void assign_time_slice(Thread& t, int priority) {
  bool want = priority < kPromptLowest;
  std::lock_guard<std::mutex> g(chain().lock);
  pid_t tid = t.tid.load(std::memory_order_acquire);
  if (tid == 0 || want == t.prompt) return;
  SchedAttr a{};
  if (syscall(SYS_sched_getattr, tid, &a, sizeof a, 0) != 0 || (a.policy != SCHED_OTHER && a.policy != SCHED_BATCH))
    return;
  a.size = sizeof a;
  a.flags &= 1;                   // keeps only reset-on-fork
  a.runtime = want ? 100000 : 0;  // the shortest slice the kernel takes
  if (syscall(SYS_sched_setattr, tid, &a, 0) == 0) t.prompt = want;
}

void forget_system_id(Thread& t) {
  std::lock_guard<std::mutex> g(chain().lock);
  t.tid.store(0, std::memory_order_relaxed);
}

}  // namespace kit::kernel
