// Kernel stand-in: threads, waits, events, semaphores, mutexes, critical
// sections, named objects across processes.
#include <sched.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "testhost.h"

using kit_test::HostTest;

namespace {

// Exercises threads, waits and kernel objects by running small thread routines against them and
// checking return codes, exit codes and counters. A test hands a routine its data as a struct
// through the LPVOID argument; that struct usually lives in the test's own frame, so the threads
// have to end before the test returns. Where timing matters, kit::waiting_threads tells when a
// thread is really blocked. The cases across processes start this same program again, and
// childHook makes it perform one action instead of running tests.
class WinceSync : public HostTest {};

// One object is shared by all waiters of an event. The counter is atomic because several threads
// may add to it at once.
struct Waiting {
  HANDLE event;
  std::atomic<int> released{0};
};

DWORD wait_event(LPVOID arg) {
  auto* w = static_cast<Waiting*>(arg);
  // The time limit turns a lost signal into a missing count instead of a hang, since a wait that
  // timed out adds nothing.
  if (WaitForSingleObject(w->event, 2000) == WAIT_OBJECT_0) w->released++;
  return 0;
}

// Waits until pred() holds (at most two seconds).
template <class P>
bool eventually(P pred) {
  // 400 rounds of 5 ms make the two seconds. The extra call after the loop catches a change during
  // the last sleep.
  for (int i = 0; i < 400; i++) {
    if (pred()) return true;
    Sleep(5);
  }
  return pred();
}

TEST_F(WinceSync, AutoResetEventReleasesExactlyOneWaiterPerSet) {
  Waiting w;
  // The two FALSE arguments mean automatic reset and initially not set.
  w.event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ASSERT_NE(w.event, nullptr);
  HANDLE t[2];
  for (auto& h : t) h = CreateThread(nullptr, 0, wait_event, &w, 0, nullptr);
  // Both threads have to be blocked first, or the set would not have to choose between two
  // waiters.
  ASSERT_TRUE(eventually([&] { return kit::waiting_threads(w.event) == 2; }));
  ASSERT_TRUE(SetEvent(w.event));
  EXPECT_TRUE(eventually([&] { return w.released == 1; }));
  // The count has already reached 1; this pause gives a wrongly released second thread time to
  // show itself.
  Sleep(50);
  EXPECT_EQ(w.released, 1) << "one set released a second waiter";
  // The signal was consumed: the event is unsignalled again.
  EXPECT_EQ(WaitForSingleObject(w.event, 0), WAIT_TIMEOUT);
  // The second set frees the remaining thread, so that both thread handles become signalled.
  SetEvent(w.event);
  EXPECT_EQ(WaitForMultipleObjects(2, t, TRUE, 2000), WAIT_OBJECT_0);
  EXPECT_EQ(w.released, 2);
  for (auto h : t) CloseHandle(h);
  CloseHandle(w.event);
}

TEST_F(WinceSync, ManualResetReleasesAllAndStaysSet) {
  Waiting w;
  w.event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE t[3];
  for (auto& h : t) h = CreateThread(nullptr, 0, wait_event, &w, 0, nullptr);
  // The outcome does not rest on this pause: a thread that comes late finds the event still set
  // and passes too.
  Sleep(50);
  SetEvent(w.event);
  EXPECT_EQ(WaitForMultipleObjects(3, t, TRUE, 2000), WAIT_OBJECT_0);
  EXPECT_EQ(w.released, 3);
  // A successful wait does not reset a manual event; only ResetEvent below does.
  EXPECT_EQ(WaitForSingleObject(w.event, 0), WAIT_OBJECT_0);
  ResetEvent(w.event);
  EXPECT_EQ(WaitForSingleObject(w.event, 0), WAIT_TIMEOUT);
  for (auto h : t) CloseHandle(h);
  CloseHandle(w.event);
}

TEST_F(WinceSync, PulseEventReleasesCurrentWaitersOnlyAndLeavesItReset) {
  for (BOOL manual : {FALSE, TRUE}) {
    Waiting w;
    w.event = CreateEventW(nullptr, manual, FALSE, nullptr);
    PulseEvent(w.event);  // nobody waits: nothing is kept
    EXPECT_EQ(WaitForSingleObject(w.event, 0), WAIT_TIMEOUT);
    HANDLE t[2];
    for (auto& h : t) h = CreateThread(nullptr, 0, wait_event, &w, 0, nullptr);
    // A pulse reaches only threads that are waiting at that moment, so it must not come before
    // both are blocked.
    ASSERT_TRUE(eventually([&] { return kit::waiting_threads(w.event) == 2; }));
    PulseEvent(w.event);
    // A manual event releases both waiters, an automatic one just one of them.
    EXPECT_TRUE(eventually([&] { return w.released == (manual ? 2 : 1); })) << "manual " << manual;
    EXPECT_EQ(WaitForSingleObject(w.event, 0), WAIT_TIMEOUT);
    // After the pulse of an automatic event one thread is still waiting and needs a set to end;
    // with the manual event none is left.
    SetEvent(w.event);
    SetEvent(w.event);
    WaitForMultipleObjects(2, t, TRUE, 2000);
    for (auto h : t) CloseHandle(h);
    CloseHandle(w.event);
  }
}

TEST_F(WinceSync, TimeoutsReturnWaitTimeoutAfterTheirTime) {
  HANDLE e = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE s = CreateSemaphoreW(nullptr, 0, 1, nullptr);
  DWORD t0 = GetTickCount();
  EXPECT_EQ(WaitForSingleObject(e, 60), WAIT_TIMEOUT);
  // Unsigned subtraction stays right when the tick count wraps round. The bound is 5 ms under the
  // timeout to allow for a coarse clock.
  EXPECT_GE(GetTickCount() - t0, 55u);
  HANDLE both[2] = {e, s};
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 30), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_TIMEOUT);
  ReleaseSemaphore(s, 1, nullptr);
  // The result carries the index of the signalled handle, and s is at index 1. The wait also takes
  // the unit, so the semaphore is back at 0.
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0 + 1);
  // Wait-all takes nothing until everything is available.
  ReleaseSemaphore(s, 1, nullptr);
  // Only the semaphore is available here, so waiting for both must time out and leave its unit in
  // place for the next check.
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 20), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0) << "a failed wait-all kept the semaphore";
  CloseHandle(e);
  CloseHandle(s);
}

TEST_F(WinceSync, BadHandlesFailInsteadOfCrashing) {
  HANDLE e = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ASSERT_TRUE(CloseHandle(e));
  EXPECT_FALSE(CloseHandle(e));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_FAILED);
  EXPECT_FALSE(SetEvent(e));
  EXPECT_FALSE(CloseHandle(nullptr));
  EXPECT_FALSE(CloseHandle(INVALID_HANDLE_VALUE));
  // This number was never a handle, so the call has to look it up and refuse it rather than use it
  // as a pointer.
  EXPECT_FALSE(SetEvent((HANDLE)(uintptr_t)0x12345670));
  HANDLE s = CreateSemaphoreW(nullptr, 0, 1, nullptr);
  // The handle is live but of another kind, so the lookup has to check the type as well.
  EXPECT_FALSE(SetEvent(s)) << "an event call on a semaphore";
  CloseHandle(s);
}

std::atomic<int> ran{0};
DWORD mark_ran(LPVOID arg) {
  ran++;
  // The argument comes back as the exit code, which shows that both pass through unchanged.
  return (DWORD)(uintptr_t)arg;
}

TEST_F(WinceSync, SuspendedThreadRunsOnlyAfterResume) {
  // The counter is global, so a repeated run in the same process would otherwise start from 1.
  ran = 0;
  DWORD id = 0;
  HANDLE t = CreateThread(nullptr, 0, mark_ran, (LPVOID)42, CREATE_SUSPENDED, &id);
  ASSERT_NE(t, nullptr);
  EXPECT_NE(id, 0u);
  Sleep(50);
  EXPECT_EQ(ran, 0) << "a suspended thread ran";
  EXPECT_EQ(WaitForSingleObject(t, 20), WAIT_TIMEOUT);
  DWORD code = 0;
  GetExitCodeThread(t, &code);
  // Until a thread ends, its exit code reads as STILL_ACTIVE.
  EXPECT_EQ(code, STILL_ACTIVE);
  // A priority can be set and read back before the thread has run at all.
  EXPECT_TRUE(CeSetThreadPriority(t, 30));
  EXPECT_EQ(CeGetThreadPriority(t), 30);
  // ResumeThread returns the suspend count from before the call: 1 here, so the thread starts, and
  // 0 further down once it has ended.
  EXPECT_EQ(ResumeThread(t), 1u);
  EXPECT_EQ(WaitForSingleObject(t, 2000), WAIT_OBJECT_0);
  EXPECT_EQ(ran, 1);
  GetExitCodeThread(t, &code);
  EXPECT_EQ(code, 42u);
  // A thread that ended stays signalled.
  EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_OBJECT_0);
  EXPECT_EQ(ResumeThread(t), 0u);
  CloseHandle(t);
}

DWORD sleepy(LPVOID) {
  // This is well over the 10 ms that the wait test allows at first, so that wait times out while
  // the thread still runs.
  Sleep(80);
  return 7;
}

TEST_F(WinceSync, WaitOnThreadHandleReturnsWhenItEnds) {
  HANDLE t = CreateThread(nullptr, 0, sleepy, nullptr, 0, nullptr);
  EXPECT_EQ(WaitForSingleObject(t, 10), WAIT_TIMEOUT);
  DWORD t0 = GetTickCount();
  EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
  // The bound is loose for busy machines; it only shows that an infinite wait returns on the
  // thread's end.
  EXPECT_LE(GetTickCount() - t0, 1000u);
  DWORD code;
  GetExitCodeThread(t, &code);
  EXPECT_EQ(code, 7u);
  CloseHandle(t);
}

// A thread-local object whose destructor, run after the thread's handle is
// signalled, takes a while.
struct SlowToRelease {
  std::atomic<bool>* released = nullptr;
  ~SlowToRelease() {
    // The pointer stays null until a thread sets it, and an object without one has nothing to
    // report.
    if (!released) return;
    Sleep(50);
    *released = true;
  }
};

DWORD holds_slow_storage(LPVOID arg) {
  // The object is built when this thread first gets here and destroyed while the thread winds
  // down, after the routine has returned its code.
  thread_local SlowToRelease storage;
  storage.released = static_cast<std::atomic<bool>*>(arg);
  return 0;
}

TEST_F(WinceSync, JoinEndedThreadsWaitsUntilTheirStorageIsReleased) {
  std::atomic<bool> released{false};
  HANDLE t = CreateThread(nullptr, 0, holds_slow_storage, &released, 0, nullptr);
  ASSERT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
  // The signalled handle does not yet mean that the destructor has run. Joining makes the flag's
  // value certain, and it keeps the destructor from writing to a local variable of a test that has
  // already returned.
  kit::join_ended_threads();
  EXPECT_TRUE(released);
  CloseHandle(t);
}

// Runs a thread to its end; its exit code.
DWORD run_thread(LPTHREAD_START_ROUTINE routine, LPVOID arg = nullptr) {
  HANDLE t = CreateThread(nullptr, 0, routine, arg, 0, nullptr);
  // The exit code is final only after this wait; read earlier it could be STILL_ACTIVE.
  WaitForSingleObject(t, INFINITE);
  DWORD code = 0;
  GetExitCodeThread(t, &code);
  CloseHandle(t);
  return code;
}

DWORD exits_early(LPVOID) {
  ExitThread(5);
  // This code would reach the test only if ExitThread came back, and the test expects 5.
  return 1;
}

DWORD calls_process_exit(LPVOID) { kit::process_exit(-2); }

// While this hook is installed, kit::process_exit ends only the calling thread and the test
// program lives on.
void no_exit(int) {}

TEST_F(WinceSync, ExitThreadAndProcessExitEndTheThreadWithTheirCode) {
  EXPECT_EQ(run_thread(exits_early), 5u);
  // The former hook is kept and put back, so that later calls of kit::process_exit behave as
  // before.
  kit::exit_hook_t old = kit::set_exit_hook(no_exit);
  // The exit code is a DWORD, where -2 is 0xFFFFFFFE; the cast brings the sign back.
  EXPECT_EQ((int)run_thread(calls_process_exit), -2);
  kit::set_exit_hook(old);
  EXPECT_EQ(kit_test::exit_code_of([] { kit::process_exit(24); }), 24);
  // -1000 is the answer when the function returns without ending the process.
  EXPECT_EQ(kit_test::exit_code_of([] {}), -1000);
}

TEST_F(WinceSync, PrioritiesAreRecordedPerThread) {
  EXPECT_EQ(CeGetThreadPriority(GetCurrentThread()), CE_THREAD_PRIO_256_NORMAL);
  EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_NORMAL);
  HANDLE t = CreateThread(nullptr, 0, sleepy, nullptr, CREATE_SUSPENDED, nullptr);
  EXPECT_TRUE(CeSetThreadPriority(t, 24));
  // Levels run from 0 to 255. A refused value must leave the earlier one in force, as the next
  // check shows.
  EXPECT_FALSE(CeSetThreadPriority(t, 256));
  EXPECT_EQ(CeGetThreadPriority(t), 24);
  // The old-style idle level maps to 255, the lowest of the 256 levels.
  EXPECT_TRUE(SetThreadPriority(t, THREAD_PRIORITY_IDLE));
  EXPECT_EQ(CeGetThreadPriority(t), 255);
  // Changing t must not have touched the calling thread's own level.
  EXPECT_EQ(CeGetThreadPriority(GetCurrentThread()), CE_THREAD_PRIO_256_NORMAL);
  // The thread was created suspended, so without this the infinite wait below would never return.
  ResumeThread(t);
  WaitForSingleObject(t, INFINITE);
  CloseHandle(t);
}

// A pair of media threads: `high` sets the event that `low` waits on.
// The engine's real-time threads share one processor while any of them is
// at such a priority; threads at the ordinary levels keep every processor.
struct Placed {
  HANDLE release = nullptr;  // set when every thread has seen where it runs
  int ownPriority = -1;      // set by the thread itself when not -1
  // The thread fills this in before it sets saw, so the test may read it without a lock once that
  // wait has returned.
  cpu_set_t seen;
  HANDLE saw = nullptr;
};

DWORD note_placement(LPVOID arg) {
  auto* p = static_cast<Placed*>(arg);
  // This covers a thread that changes its own level while running; a creator may instead have set
  // it before the start.
  if (p->ownPriority >= 0) CeSetThreadPriority(GetCurrentThread(), p->ownPriority);
  // A process id of 0 means the calling thread, so this is its own set of processors and not that
  // of the whole process.
  sched_getaffinity(0, sizeof p->seen, &p->seen);
  SetEvent(p->saw);
  // The thread stays alive at its level until all have looked, because the sharing lasts only
  // while such a thread exists.
  WaitForSingleObject(p->release, INFINITE);
  return 0;
}

TEST_F(WinceSync, RealTimeThreadsShareOneProcessorWhileTheOthersKeepAll) {
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  // With a single processor the shared set and the full set would be equal, and the checks below
  // could not tell them apart.
  if (CPU_COUNT(&all) < 2) GTEST_SKIP() << "one processor: nothing to choose";
  // A manual reset event lets one set free all four threads.
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // The four cases are 30 set by the creator, 0 and 38 set by the threads themselves, and one
  // thread left at the ordinary level.
  Placed codec{release, -1, {}, CreateEventW(nullptr, FALSE, FALSE, nullptr)};
  Placed interrupt{release, 0, {}, CreateEventW(nullptr, FALSE, FALSE, nullptr)};
  Placed reader{release, -1, {}, CreateEventW(nullptr, FALSE, FALSE, nullptr)};
  Placed demux{release, 38, {}, CreateEventW(nullptr, FALSE, FALSE, nullptr)};  // the player's band
  HANDLE threads[4];
  threads[0] = CreateThread(nullptr, 0, note_placement, &codec, CREATE_SUSPENDED, nullptr);
  ASSERT_TRUE(CeSetThreadPriority(threads[0], 30));  // set by its creator, before it runs
  ResumeThread(threads[0]);
  threads[1] = CreateThread(nullptr, 0, note_placement, &interrupt, 0, nullptr);
  threads[2] = CreateThread(nullptr, 0, note_placement, &reader, 0, nullptr);
  threads[3] = CreateThread(nullptr, 0, note_placement, &demux, 0, nullptr);
  for (Placed* p : {&codec, &interrupt, &reader, &demux}) ASSERT_EQ(WaitForSingleObject(p->saw, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(CPU_COUNT(&codec.seen), 1);
  EXPECT_TRUE(CPU_EQUAL(&codec.seen, &interrupt.seen));
  EXPECT_TRUE(CPU_EQUAL(&codec.seen, &demux.seen));
  cpu_set_t within;
  // If the intersection equals the set itself, the chosen processor is among those this process
  // was allowed to begin with.
  CPU_AND(&within, &codec.seen, &all);
  EXPECT_TRUE(CPU_EQUAL(&within, &codec.seen));
  EXPECT_TRUE(CPU_EQUAL(&reader.seen, &all));
  SetEvent(release);
  for (HANDLE t : threads) {
    EXPECT_EQ(WaitForSingleObject(t, 10000), WAIT_OBJECT_0);
    CloseHandle(t);
  }
  for (Placed* p : {&codec, &interrupt, &reader, &demux}) CloseHandle(p->saw);
  CloseHandle(release);
}

// The calling thread's time slice as the scheduler reports it (ns); 0 where
// the kernel reports none for ordinary threads (before 6.12).
uint64_t own_slice() {
  // The order and widths follow the kernel's sched_attr: 4 + 4 + 8 + 4 + 4 + 3 * 8 = 48 bytes with
  // no padding. Changing a field would shift what the kernel writes into the others.
  struct {
    uint32_t size, policy;
    uint64_t flags;
    int32_t nice;
    uint32_t priority;
    uint64_t runtime, deadline, period;
  } a{};
  // An id of 0 asks about the calling thread. A failed call gives 0 too, so callers see one value
  // for "not reported".
  return syscall(SYS_sched_getattr, 0, &a, sizeof a, 0) == 0 ? a.runtime : 0;
}

// Each thread has its own pair of events, so the test can step them one at a time: go lets a
// thread look, and done says that both figures are ready.
struct Sliced {
  HANDLE go = CreateEventW(nullptr, FALSE, FALSE, nullptr);    // the creator's turn is over
  HANDLE done = CreateEventW(nullptr, FALSE, FALSE, nullptr);  // the thread has looked
  int ownPriority = -1;                                        // then set by the thread itself
  uint64_t first = 0, second = 0;
};

DWORD note_slice(LPVOID arg) {
  auto* s = static_cast<Sliced*>(arg);
  // Waiting here makes sure that the creator's priority change comes before the first look.
  WaitForSingleObject(s->go, INFINITE);
  s->first = own_slice();
  if (s->ownPriority >= 0) CeSetThreadPriority(GetCurrentThread(), s->ownPriority);
  // The second reading shows what the thread's own change did; without one it is simply taken
  // again.
  s->second = own_slice();
  SetEvent(s->done);
  return 0;
}

// An interrupt thread asks for the shortest slice, so that it runs as soon
// as its interrupt wakes it; whether its priority was set before it ran or
// while it runs; and gives it back when it leaves the interrupt band.
TEST_F(WinceSync, InterruptThreadsAskForAShortSliceAndGiveItBack) {
  Sliced before, during, ordinary;
  // This thread starts in the interrupt band through its creator and then leaves it by itself,
  // which tests giving the slice back.
  before.ownPriority = 251;  // back to an ordinary level
  HANDLE threads[3];
  threads[0] = CreateThread(nullptr, 0, note_slice, &before, CREATE_SUSPENDED, nullptr);
  ASSERT_TRUE(CeSetThreadPriority(threads[0], 0));
  ResumeThread(threads[0]);
  threads[1] = CreateThread(nullptr, 0, note_slice, &during, 0, nullptr);
  threads[2] = CreateThread(nullptr, 0, note_slice, &ordinary, 0, nullptr);
  Sleep(20);  // let them run first
  // Unlike the first thread, this one has already started when its level changes, so the new slice
  // has to reach a running thread from outside.
  ASSERT_TRUE(CeSetThreadPriority(threads[1], 0));
  for (Sliced* s : {&before, &during, &ordinary}) {
    SetEvent(s->go);
    ASSERT_EQ(WaitForSingleObject(s->done, 10000), WAIT_OBJECT_0);
  }
  for (HANDLE t : threads) {
    EXPECT_EQ(WaitForSingleObject(t, 10000), WAIT_OBJECT_0);
    CloseHandle(t);
  }
  // The handles are closed before the possible skip, which returns from the test.
  for (Sliced* s : {&before, &during, &ordinary}) CloseHandle(s->go), CloseHandle(s->done);
  if (ordinary.first == 0) GTEST_SKIP() << "the kernel reports no slice for ordinary threads";
  // The slice is in nanoseconds, so this is 0.1 ms.
  EXPECT_EQ(before.first, 100000u);
  EXPECT_EQ(during.first, 100000u);
  // If the ordinary slice were the same length, the two checks above would prove nothing.
  EXPECT_NE(ordinary.first, 100000u);
  EXPECT_EQ(before.second, ordinary.first) << "the default slice again";
}

struct Pair {
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  std::atomic<int> woken{0};       // low's wait returned
  // The value stays -1 when high ends right after its set, because it then never looks.
  std::atomic<int> seenEarly{-1};  // woken as high found it before blocking
  bool highEnds = false;           // high ends right after the set
};

DWORD low_waits(LPVOID arg) {
  auto* p = static_cast<Pair*>(arg);
  if (WaitForSingleObject(p->event, 5000) == WAIT_OBJECT_0) p->woken = 1;
  return 0;
}

DWORD high_sets(LPVOID arg) {
  auto* p = static_cast<Pair*>(arg);
  SetEvent(p->event);
  if (p->highEnds) return 0;
  // Busy without blocking for up to a second, or until the waiter ran.
  DWORD t0 = GetTickCount();
  // The loop must not sleep or wait, since blocking would deliver a held wake. When the wake is
  // held it runs for the full second and finds 0; when the wake is immediate it stops as soon as
  // low has run.
  while (!p->woken.load() && GetTickCount() - t0 < 1000) {
  }
  p->seenEarly = p->woken.load();
  Sleep(1);  // blocking delivers the held wake
  return 0;
}

// Runs low (priority lowPrio) waiting and high (highPrio) setting.
void run_pair(Pair& p, int lowPrio, int highPrio) {
  // Both threads are created suspended so that their levels are in force before their first
  // instruction.
  HANDLE low = CreateThread(nullptr, 0, low_waits, &p, CREATE_SUSPENDED, nullptr);
  CeSetThreadPriority(low, lowPrio);
  ResumeThread(low);
  // low has to be blocked before high exists. Otherwise the set could come first, and low would
  // find the event signalled without being woken by anyone.
  ASSERT_TRUE(eventually([&] { return kit::waiting_threads(p.event) == 1; }));
  HANDLE high = CreateThread(nullptr, 0, high_sets, &p, CREATE_SUSPENDED, nullptr);
  CeSetThreadPriority(high, highPrio);
  ResumeThread(high);
  EXPECT_EQ(WaitForSingleObject(high, 5000), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(low, 5000), WAIT_OBJECT_0);
  // Whether the wake was held or not, it must have arrived by the time both threads have ended.
  EXPECT_EQ(p.woken.load(), 1);
  CloseHandle(high);
  CloseHandle(low);
  // run_pair closes the event that the Pair created, so each Pair serves one run only.
  CloseHandle(p.event);
}

TEST_F(WinceSync, ALowerPriorityWaiterRunsWhenTheMediaThreadThatSetItBlocks) {
  {
    SCOPED_TRACE("codec 30 wakes a producer 38: held until the codec blocks");
    Pair p;
    run_pair(p, 38, 30);
    // 38 is a lower priority than 30, as smaller numbers rank higher, so the wake waits through
    // the whole busy second.
    EXPECT_EQ(p.seenEarly.load(), 0);
  }
  {
    SCOPED_TRACE("a thread that ends delivers what it held");
    Pair p;
    p.highEnds = true;
    // seenEarly is not checked here because high returns before recording it; run_pair's own
    // checks show that low was woken.
    run_pair(p, 38, 30);
  }
  {
    SCOPED_TRACE("a higher-priority waiter is woken at once");
    Pair p;
    run_pair(p, 26, 30);
    EXPECT_EQ(p.seenEarly.load(), 1);
  }
  {
    SCOPED_TRACE("threads of the normal priorities are woken at once");
    Pair p;
    // The normal level also ranks below 30, yet its wake is not held: the delay applies to waiters
    // in the media range, not to every lower one.
    run_pair(p, CE_THREAD_PRIO_256_NORMAL, 30);
    EXPECT_EQ(p.seenEarly.load(), 1);
  }
}

TEST_F(WinceSync, SemaphoreCountsUpToItsMaximum) {
  // An initial count above the maximum is refused, and no object is made.
  EXPECT_EQ(CreateSemaphoreW(nullptr, 2, 1, nullptr), nullptr);
  HANDLE s = CreateSemaphoreW(nullptr, 1, 2, nullptr);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
  LONG prev = -1;
  EXPECT_TRUE(ReleaseSemaphore(s, 2, &prev));
  EXPECT_EQ(prev, 0);
  // The count is at its maximum of 2. The refused release must add nothing, which the two
  // successful waits and one timeout below confirm.
  EXPECT_FALSE(ReleaseSemaphore(s, 1, &prev));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_TOO_MANY_POSTS);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
  CloseHandle(s);
}

struct MutexUse {
  HANDLE mutex;
  DWORD result = 0;
  // It starts as TRUE so that only a refused ReleaseMutex can turn it into the FALSE that the test
  // expects.
  BOOL released = TRUE;
};

DWORD try_mutex(LPVOID arg) {
  auto* m = static_cast<MutexUse*>(arg);
  m->released = ReleaseMutex(m->mutex);  // not the owner
  m->result = WaitForSingleObject(m->mutex, 30);
  return 0;
}

DWORD take_and_end(LPVOID arg) {
  WaitForSingleObject(static_cast<HANDLE>(arg), INFINITE);
  return 0;  // ends owning it
}

TEST_F(WinceSync, MutexIsRecursiveOwnedAndAbandonedWithItsThread) {
  MutexUse m;
  m.mutex = CreateMutexW(nullptr, TRUE, nullptr);
  // Created as owned and taken once more, the mutex is held twice. It therefore takes two releases
  // to free it, and the third fails.
  EXPECT_EQ(WaitForSingleObject(m.mutex, 0), WAIT_OBJECT_0);  // recursion
  run_thread(try_mutex, &m);
  EXPECT_FALSE(m.released);
  EXPECT_EQ(m.result, WAIT_TIMEOUT);
  EXPECT_TRUE(ReleaseMutex(m.mutex));
  EXPECT_TRUE(ReleaseMutex(m.mutex));
  EXPECT_FALSE(ReleaseMutex(m.mutex));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_OWNER);

  run_thread(take_and_end, m.mutex);
  // The wait reports the dead owner but still gives ownership, so a release has to follow. The
  // report comes once: the next wait returns plain WAIT_OBJECT_0.
  EXPECT_EQ(WaitForSingleObject(m.mutex, 100), WAIT_ABANDONED_0);
  ReleaseMutex(m.mutex);
  EXPECT_EQ(WaitForSingleObject(m.mutex, 0), WAIT_OBJECT_0);
  ReleaseMutex(m.mutex);
  CloseHandle(m.mutex);
}

CRITICAL_SECTION cs;
int shared_counter = 0;
DWORD add_many(LPVOID) {
  for (int i = 0; i < 10000; i++) {
    EnterCriticalSection(&cs);
    EnterCriticalSection(&cs);  // recursive
    // This is a plain int, so without the lock some of the 4 * 10000 additions could be lost.
    shared_counter++;
    // The first leave only undoes the inner enter; others stay out until the second.
    LeaveCriticalSection(&cs);
    LeaveCriticalSection(&cs);
  }
  return 0;
}

// The BOOL becomes the thread's exit code, 0 meaning that the section was not entered.
DWORD try_enter(LPVOID) { return TryEnterCriticalSection(&cs); }

TEST_F(WinceSync, CriticalSectionIsRecursiveAndExcludesOthers) {
  InitializeCriticalSection(&cs);
  shared_counter = 0;
  HANDLE t[4];
  for (auto& h : t) h = CreateThread(nullptr, 0, add_many, nullptr, 0, nullptr);
  WaitForMultipleObjects(4, t, TRUE, INFINITE);
  for (auto h : t) CloseHandle(h);
  EXPECT_EQ(shared_counter, 40000);
  EnterCriticalSection(&cs);
  // The attempt has to come from another thread, because the owner would get in again by
  // recursion.
  EXPECT_EQ(run_thread(try_enter), 0u);
  LeaveCriticalSection(&cs);
  DeleteCriticalSection(&cs);
}

TEST_F(WinceSync, InterlockedOperationsReturnThePlatformsValues) {
  volatile LONG v = 5;
  // Increment and decrement return the new value, while the exchange calls below return the old
  // one.
  EXPECT_EQ(InterlockedIncrement(&v), 6);
  EXPECT_EQ(InterlockedDecrement(&v), 5);
  EXPECT_EQ(InterlockedExchange(&v, 9), 5);
  EXPECT_EQ(InterlockedExchangeAdd(&v, 3), 9);
  // The value is 9 + 3 = 12 here. Comparing with 0 fails and returns 12 with nothing stored;
  // comparing with 12 returns the same number but stores 1.
  EXPECT_EQ(InterlockedCompareExchange(&v, 1, 0), 12);  // no match: unchanged
  EXPECT_EQ(InterlockedCompareExchange(&v, 1, 12), 12);
  EXPECT_EQ(v, 1);
}

TEST_F(WinceSync, NamedObjectsReportAlreadyExistsInOneProcess) {
  HANDLE a = CreateMutexW(nullptr, TRUE, L"BRISOLTTESTSINGLEMUTEX");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_SUCCESS);
  HANDLE b = CreateMutexW(nullptr, TRUE, L"BRISOLTTESTSINGLEMUTEX");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ALREADY_EXISTS);
  // Both handles name the one mutex, owned by this thread from the first create.
  EXPECT_TRUE(ReleaseMutex(b));
  // The second create asked for ownership too, but opening an existing mutex does not add any. One
  // release through b has freed it, so this one fails.
  EXPECT_FALSE(ReleaseMutex(a));
  CloseHandle(b);
  CloseHandle(a);
  // Both handles are closed, so the name is free and this makes a new mutex.
  HANDLE c = CreateMutexW(nullptr, TRUE, L"BRISOLTTESTSINGLEMUTEX");
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_SUCCESS) << "the name outlived its last handle";
  // A name belongs to one kind of object.
  EXPECT_EQ(CreateEventW(nullptr, FALSE, FALSE, L"BRISOLTTESTSINGLEMUTEX"), nullptr);
  CloseHandle(c);
}

// Other processes: this program started again with KIT_TEST_CHILD naming
// what it should do; it does it before main and exits with the answer.
int child_action(const std::string& what) {
  // The answer becomes the exit status: 0 is the expected outcome, 1 means that the parent's
  // object was not found under its name, 2 a wrong wait result, 3 that no mutex was made, and 99
  // an unknown action.
  if (what == "mutex-busy") {
    HANDLE h = CreateMutexW(nullptr, TRUE, L"KitTestShared");
    if (!h || GetLastError() != ERROR_ALREADY_EXISTS) return 1;
    return WaitForSingleObject(h, 50) == WAIT_TIMEOUT ? 0 : 2;
  }
  if (what == "mutex-die-owning") {
    HANDLE h = CreateMutexW(nullptr, TRUE, L"KitTestShared");
    if (!h) return 3;
    // The file tells the parent that the mutex is now held; it is made only after the create has
    // returned.
    FILE* f = fopen((std::string(kit::runtime_dir()) + "/taken").c_str(), "w");
    if (f) fclose(f);
    // The parent needs this time to find the mutex held before this process dies.
    Sleep(300);
    return 0;  // dies holding it
  }
  if (what == "sem-busy") {
    HANDLE h = CreateSemaphoreW(nullptr, 1, 1, L"Vcodec_Access");
    if (!h || GetLastError() != ERROR_ALREADY_EXISTS) return 1;
    return WaitForSingleObject(h, 0) == WAIT_TIMEOUT ? 0 : 2;
  }
  if (what == "sem-die-owning") {
    HANDLE h = CreateSemaphoreW(nullptr, 1, 1, L"Vcodec_Access");
    // The unit is taken and the process ends without giving it back.
    return WaitForSingleObject(h, 0) == WAIT_OBJECT_0 ? 0 : 2;
  }
  return 99;
}

// A variable at namespace scope is initialised before main, so a child leaves here without running
// any test. _exit skips destructors and exit handlers, which leaves whatever the child owns to be
// released by its death.
const int childHook = [] {
  const char* what = getenv("KIT_TEST_CHILD");
  if (what) _exit(child_action(what));
  return 0;
}();

pid_t child(const char* what) {
  pid_t pid = fork();
  if (pid == 0) {
    setenv("KIT_TEST_CHILD", what, 1);
    execl("/proc/self/exe", "child", (char*)nullptr);
    // This is reached only if execl failed; 98 differs from the codes child_action returns.
    _exit(98);
  }
  return pid;
}

int status_of(pid_t pid) {
  int st = 0;
  waitpid(pid, &st, 0);
  // A child killed by a signal has no exit status and gives -1, which matches no expected answer.
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

TEST_F(WinceSync, NamedMutexIsSharedWithOtherProcessesAndReleasedWhenOneDies) {
  HANDLE m = CreateMutexW(nullptr, TRUE, L"KitTestShared");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_SUCCESS);
  // Another process sees the name and cannot take the mutex while we hold it.
  EXPECT_EQ(status_of(child("mutex-busy")), 0);
  ReleaseMutex(m);
  CloseHandle(m);
  // A process that dies owning it releases it; the next owner learns it was abandoned.
  pid_t pid = child("mutex-die-owning");
  // The child writes into kit::runtime_dir(), which is the folder "run" of this test's
  // environment.
  std::string taken = env.path("run/taken");
  for (int i = 0; i < 400 && access(taken.c_str(), F_OK) != 0; i++) Sleep(5);
  ASSERT_EQ(access(taken.c_str(), F_OK), 0);
  HANDLE again = CreateMutexW(nullptr, FALSE, L"KitTestShared");
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ALREADY_EXISTS);
  // 20 ms is well within the 300 ms for which the child keeps the mutex, so the first wait times
  // out and the longer one sees the owner die.
  EXPECT_EQ(WaitForSingleObject(again, 20), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(again, 3000), WAIT_ABANDONED_0);
  // This also collects the ended child, so that it does not stay behind as a zombie.
  EXPECT_EQ(status_of(pid), 0);
  ReleaseMutex(again);
  CloseHandle(again);
  // Nobody has it open any more: a new create is a new mutex.
  HANDLE fresh = CreateMutexW(nullptr, FALSE, L"KitTestShared");
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_SUCCESS);
  CloseHandle(fresh);
}

TEST_F(WinceSync, NamedSemaphoreIsOneUnitSystemWide) {
  HANDLE s = CreateSemaphoreW(nullptr, 1, 1, L"Vcodec_Access");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
  // The name must be found and the single unit must be gone, or the child answers 1 or 2.
  EXPECT_EQ(status_of(child("sem-busy")), 0) << "a second process took the semaphore we hold";
  EXPECT_TRUE(ReleaseSemaphore(s, 1, nullptr));
  EXPECT_EQ(status_of(child("sem-die-owning")), 0);
  // The child ended with the unit taken. It has to be available again here without anyone having
  // called ReleaseSemaphore.
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0) << "a dead process kept its unit";
  CloseHandle(s);
}

TEST_F(WinceSync, RuntimeFolderFollowsTheEnvironment) {
  EXPECT_EQ(std::string(kit::runtime_dir()), env.path("run"));
  // Taken as it is, the slash would name a subfolder. Encoded, the slash becomes %2f, each dot %2e
  // and the backslash %5c, with "n-" in front and ".own" behind.
  HANDLE m = CreateMutexW(nullptr, FALSE, L"odd/name..\\x");
  ASSERT_NE(m, nullptr);
  // The name is encoded into one file name inside the folder.
  EXPECT_EQ(access(env.path("run/n-odd%2fname%2e%2e%5cx.own").c_str(), F_OK), 0);
  CloseHandle(m);
}

}  // namespace
