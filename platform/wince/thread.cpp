// Threads (real ones; created suspended when asked, priorities recorded),
// time, interlocked operations, local memory and the process-exit hook.
#include <random>
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "kernel.h"

namespace kit::kernel {

namespace {

std::atomic<DWORD> nextThreadId{0x100};
thread_local std::shared_ptr<Thread> self;

struct ThreadExit {
  DWORD code;
};

void finish(Thread& t, DWORD code) {
  assign_processor(t, pthread_self(), CE_THREAD_PRIO_256_NORMAL);
  forget_system_id(t);
  wake_pending();
  debug_thread_end();
  abandon_mutexes(t.id);
  {
    SignalScope g;
    t.ended = true;
    t.exitCode = code;
    signal_locked(t);
  }
  wake_pending();  // no wake may stay held past the thread's end
}

void trampoline(std::shared_ptr<Thread> t) {
  self = t;
  t->tid.store(gettid(), std::memory_order_release);
  int priority;
  {
    std::unique_lock<std::mutex> g(sync_lock());
    t->resumed.wait(g, [&] { return t->suspend == 0; });
    priority = t->priority;
  }
  assign_time_slice(*t, priority);  // a priority set before the thread ran
  DWORD code;
  try {
    code = t->start(t->arg);
  } catch (const ThreadExit& e) {
    code = e.code;
  } catch (const kit::exit_exception& e) {
    code = (DWORD)e.code;
  }
  finish(*t, code);
  self.reset();
}

std::shared_ptr<Thread> thread_of(HANDLE h) { return lookup_as<Thread>(h, Kind::Thread); }

// The system threads behind CreateThread are joined, not detached, so that
// a caller can wait for one to be gone (join_ended_threads); CreateThread
// reaps, without waiting, those already gone, and so does the exit.
struct Running {
  std::shared_ptr<Thread> t;
  pthread_t system;
};
std::mutex& runningLock = *new std::mutex;
void reap_at_exit();
std::vector<Running>& running() {
  static auto* list = (std::atexit(reap_at_exit), new std::vector<Running>);
  return *list;
}

bool has_ended(Thread& t) {
  SignalScope g;
  return t.ended;
}

// At exit the threads already gone are joined and the others detached,
// without waiting for any.
void reap_at_exit() {
  std::lock_guard<std::mutex> g(runningLock);
  for (Running& r : running())
    if (pthread_tryjoin_np(r.system, nullptr) != 0) pthread_detach(r.system);
  running().clear();
}

void* system_entry(void* arg) {
  auto* t = static_cast<std::shared_ptr<Thread>*>(arg);
  trampoline(std::move(*t));
  delete t;
  return nullptr;
}

// Takes the entries whose thread has ended (and, with tryJoin, is already
// joined) out of the list.
std::vector<Running> take_ended(bool tryJoin) {
  std::vector<Running> ended;
  std::lock_guard<std::mutex> g(runningLock);
  auto& list = running();
  for (size_t i = 0; i < list.size();) {
    if (has_ended(*list[i].t) && (!tryJoin || pthread_tryjoin_np(list[i].system, nullptr) == 0)) {
      ended.push_back(std::move(list[i]));
      list[i] = std::move(list.back());
      list.pop_back();
    } else {
      i++;
    }
  }
  return ended;
}

// Ends a thread that CreateThread did not make: its unfinished debug line is
// written and its mutexes are abandoned, as for the kit's own threads.
struct ForeignEnd {
  ~ForeignEnd() {
    if (self && !self->start) {
      assign_processor(*self, pthread_self(), CE_THREAD_PRIO_256_NORMAL);
      forget_system_id(*self);
      debug_thread_end();
      abandon_mutexes(self->id);
    }
  }
};
thread_local ForeignEnd foreignEnd;

}  // namespace

std::shared_ptr<Thread> current_thread() {
  if (!self) {
    self = std::make_shared<Thread>();
    self->id = nextThreadId++;
    self->tid.store(gettid(), std::memory_order_release);
    (void)&foreignEnd;  // constructed after self, so destroyed before it
  }
  return self;
}

Thread& this_thread() {
  if (!self) current_thread();
  return *self;
}

}  // namespace kit::kernel

using namespace kit::kernel;

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE start, LPVOID arg, DWORD flags,
                    DWORD* threadId) {
  if (!start) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto t = std::make_shared<Thread>();
  t->id = nextThreadId++;
  t->start = start;
  t->arg = arg;
  t->suspend = (flags & CREATE_SUSPENDED) ? 1 : 0;
  HANDLE h = insert(t);
  if (!h) return nullptr;
  if (threadId) *threadId = t->id;  // before the thread can run
  take_ended(true);
  std::lock_guard<std::mutex> g(runningLock);
  running().reserve(running().size() + 1);
  auto* entryArg = new std::shared_ptr<Thread>(t);
  pthread_t system;
  if (pthread_create(&system, nullptr, system_entry, entryArg) != 0) {
    delete entryArg;
    CloseHandle(h);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  t->system = system;
  running().push_back({t, system});
  return h;
}

DWORD ResumeThread(HANDLE h) {
  auto t = thread_of(h);
  if (!t) return 0xFFFFFFFFu;
  std::lock_guard<std::mutex> g(sync_lock());
  DWORD prev = t->suspend;
  if (t->suspend > 0 && --t->suspend == 0) t->resumed.notify_all();
  return prev;
}

BOOL CeSetThreadPriority(HANDLE h, int priority) {
  auto t = thread_of(h);
  if (!t) return FALSE;
  if (priority < 0 || priority > 255) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  {
    std::lock_guard<std::mutex> g(sync_lock());
    t->priority = priority;
  }
  if (t.get() == &this_thread()) {
    assign_processor(*t, pthread_self(), priority);
    assign_time_slice(*t, priority);
  } else {
    // Another thread: placed only while it runs; it cannot be joined (and its
    // system thread gone) while the list's lock is held.
    std::lock_guard<std::mutex> g(runningLock);
    if (!has_ended(*t)) {
      assign_processor(*t, t->system, priority);
      assign_time_slice(*t, priority);
    }
  }
  return TRUE;
}

int CeGetThreadPriority(HANDLE h) {
  auto t = thread_of(h);
  if (!t) return 0x7FFFFFFF;  // THREAD_PRIORITY_ERROR_RETURN
  std::lock_guard<std::mutex> g(sync_lock());
  return t->priority;
}

BOOL SetThreadPriority(HANDLE h, int priority) {
  if (priority < THREAD_PRIORITY_TIME_CRITICAL || priority > THREAD_PRIORITY_IDLE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return CeSetThreadPriority(h, 248 + priority);
}

int GetThreadPriority(HANDLE h) {
  int p = CeGetThreadPriority(h);
  if (p == 0x7FFFFFFF) return p;
  return p >= 248 ? p - 248 : THREAD_PRIORITY_TIME_CRITICAL;
}

BOOL GetExitCodeThread(HANDLE h, DWORD* exitCode) {
  auto t = thread_of(h);
  if (!t) return FALSE;
  std::lock_guard<std::mutex> g(sync_lock());
  if (exitCode) *exitCode = t->exitCode;
  return TRUE;
}

HANDLE GetCurrentThread(void) { return (HANDLE)(intptr_t)-2; }

DWORD GetCurrentThreadId(void) { return current_thread()->id; }

void ExitThread(DWORD exitCode) {
  if (current_thread()->start) throw ThreadExit{exitCode};
  // A thread not made by CreateThread: end it as the system would.
  finish(*current_thread(), exitCode);
  pthread_exit(nullptr);
}

void Sleep(DWORD milliseconds) {
  wake_pending();
  if (milliseconds == 0) {
    std::this_thread::yield();
    return;
  }
  if (milliseconds == INFINITE) {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

static uint64_t monotonic_ns() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
}

DWORD GetTickCount(void) { return (DWORD)(monotonic_ns() / 1000000u); }

void GetSystemTime(LPSYSTEMTIME out) {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  const time_t secs = ts.tv_sec;
  tm t;
  gmtime_r(&secs, &t);
  out->wYear = (WORD)(t.tm_year + 1900);
  out->wMonth = (WORD)(t.tm_mon + 1);
  out->wDayOfWeek = (WORD)t.tm_wday;
  out->wDay = (WORD)t.tm_mday;
  out->wHour = (WORD)t.tm_hour;
  out->wMinute = (WORD)t.tm_min;
  out->wSecond = (WORD)t.tm_sec;
  out->wMilliseconds = (WORD)(ts.tv_nsec / 1000000);
}

DWORD Random(void) {
  static std::mutex lock;
  static std::mt19937 generator{static_cast<std::mt19937::result_type>(monotonic_ns())};
  std::lock_guard<std::mutex> g(lock);
  return static_cast<DWORD>(generator());
}

BOOL QueryPerformanceCounter(LONGLONG* count) {
  if (!count) return FALSE;
  *count = (LONGLONG)monotonic_ns();
  return TRUE;
}

BOOL QueryPerformanceFrequency(LONGLONG* frequency) {
  if (!frequency) return FALSE;
  *frequency = 1000000000;
  return TRUE;
}

LONG InterlockedIncrement(LONG volatile* p) { return __atomic_add_fetch(p, 1, __ATOMIC_SEQ_CST); }
LONG InterlockedDecrement(LONG volatile* p) { return __atomic_sub_fetch(p, 1, __ATOMIC_SEQ_CST); }
LONG InterlockedExchange(LONG volatile* p, LONG v) { return __atomic_exchange_n(p, v, __ATOMIC_SEQ_CST); }
LONG InterlockedExchangeAdd(LONG volatile* p, LONG v) { return __atomic_fetch_add(p, v, __ATOMIC_SEQ_CST); }
LONG InterlockedCompareExchange(LONG volatile* p, LONG exchange, LONG comparand) {
  __atomic_compare_exchange_n(p, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;  // the value found
}

HLOCAL LocalAlloc(UINT flags, SIZE_T bytes) {
  void* p = (flags & LMEM_ZEROINIT) ? calloc(1, bytes ? bytes : 1) : malloc(bytes ? bytes : 1);
  if (!p) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return p;
}

HLOCAL LocalFree(HLOCAL mem) {
  free(mem);
  return nullptr;
}

// ---- Process exit

static void default_exit(int code) {
  kit::debug_flush();
  std::exit(code);
}

static std::atomic<kit::exit_hook_t> exitHook{default_exit};

kit::exit_hook_t kit::set_exit_hook(exit_hook_t hook) { return exitHook.exchange(hook ? hook : default_exit); }

void kit::process_exit(int code) {
  exitHook.load()(code);
  throw exit_exception{code};
}

void kit::join_ended_threads() {
  for (Running& r : take_ended(false)) pthread_join(r.system, nullptr);
}
