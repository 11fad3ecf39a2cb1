// The handle table, CloseHandle, the waits and the last error.
//
// A HANDLE encodes a table slot and the slot's generation, so a stale or
// forged handle is refused instead of reaching freed memory. Waits hand a
// signalled object directly to the oldest waiter that can take it, under one
// lock, so an auto-reset event set once releases exactly one waiter.
#include <atomic>
#include <chrono>
#include <thread>

#include "kernel.h"

namespace kit::kernel {

namespace {

struct Slot {
  std::shared_ptr<Object> obj;
  uint32_t gen = 0;
};

// The stand-in's state is never destroyed: threads that still run while the
// process exits keep working on it.
struct Table {
  std::mutex lock;
  std::vector<Slot> slots;
  std::vector<uint32_t> freeSlots;
};

Table& table() {
  static Table& t = *new Table;
  return t;
}

constexpr uintptr_t kIndexBits = 24;
const HANDLE kCurrentThread = (HANDLE)(intptr_t)-2;

}  // namespace

std::mutex& sync_lock() {
  static std::mutex& m = *new std::mutex;
  return m;
}

struct Waiter {
  std::condition_variable cv;
  Object* objs[MAXIMUM_WAIT_OBJECTS];
  DWORD count = 0;
  bool all = false;
  DWORD tid = 0;
  DWORD result = WAIT_TIMEOUT;
  bool done = false;
  // Signalling threads that will still notify cv after the sync lock is
  // released; the waiter outlives their notify.
  std::atomic<int> pins{0};
};

namespace {

// The waiters satisfied inside this thread's SignalScope, to be woken at its
// end. Plain data, so it stays usable while the process exits.
struct PendingWakes {
  bool inScope;
  int count;
  Waiter* waiters[16];
};
thread_local PendingWakes pending;

}  // namespace

SignalScope::SignalScope() {
  sync_lock().lock();
  pending.inScope = true;
}

SignalScope::~SignalScope() {
  pending.inScope = false;
  sync_lock().unlock();
  for (int i = 0; i < pending.count; i++) {
    pending.waiters[i]->cv.notify_one();
    pending.waiters[i]->pins.fetch_sub(1, std::memory_order_release);
  }
  pending.count = 0;
}

HANDLE insert(std::shared_ptr<Object> obj) {
  Table& t = table();
  std::lock_guard<std::mutex> g(t.lock);
  uint32_t idx;
  if (!t.freeSlots.empty()) {
    idx = t.freeSlots.back();
    t.freeSlots.pop_back();
  } else {
    if (t.slots.size() >= (1u << kIndexBits) - 2) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    idx = (uint32_t)t.slots.size();
    t.slots.emplace_back();
  }
  Slot& s = t.slots[idx];
  s.obj = std::move(obj);
  uintptr_t v = (((uintptr_t)(s.gen & 0xFFFF) << kIndexBits) | (idx + 1)) << 4;
  return (HANDLE)v;
}

static Slot* slot_of(HANDLE h) {  // table lock held
  uintptr_t v = (uintptr_t)h;
  if ((v & 0xF) != 0 || v == 0) return nullptr;
  v >>= 4;
  uintptr_t idx = (v & ((1u << kIndexBits) - 1));
  uint32_t gen = (uint32_t)(v >> kIndexBits);
  std::vector<Slot>& slots = table().slots;
  if (idx == 0 || idx > slots.size() || gen > 0xFFFF) return nullptr;
  Slot& s = slots[idx - 1];
  if (!s.obj || (s.gen & 0xFFFF) != gen) return nullptr;
  return &s;
}

std::shared_ptr<Object> lookup(HANDLE h) {
  if (h == kCurrentThread) return std::static_pointer_cast<Object>(current_thread());
  std::lock_guard<std::mutex> g(table().lock);
  Slot* s = slot_of(h);
  if (!s) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return s->obj;
}

// Under the sync lock: takes what the waiter waits for, if it can.
static bool try_satisfy(Waiter& w) {
  if (!w.all) {
    for (size_t i = 0; i < w.count; i++) {
      int r = w.objs[i]->take(w.tid);
      if (r >= 0) {
        w.result = (r ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + (DWORD)i;
        w.done = true;
        return true;
      }
    }
    return false;
  }
  int abandoned = -1;
  for (size_t i = 0; i < w.count; i++) {
    int r = w.objs[i]->take(w.tid);
    if (r < 0) {
      while (i-- > 0) w.objs[i]->untake(w.tid);
      return false;
    }
    if (r == 1 && abandoned < 0) abandoned = (int)i;
  }
  w.result = abandoned >= 0 ? WAIT_ABANDONED_0 + (DWORD)abandoned : WAIT_OBJECT_0;
  w.done = true;
  return true;
}

void signal_locked(Object& o) {
  // Satisfying a waiter takes objects but leaves every waiter list as it is.
  for (Waiter* w : o.waiters) {
    if (w->done || !try_satisfy(*w)) continue;
    if (pending.inScope && pending.count < (int)(sizeof pending.waiters / sizeof *pending.waiters)) {
      w->pins.fetch_add(1, std::memory_order_relaxed);
      pending.waiters[pending.count++] = w;
    } else {
      w->cv.notify_one();
    }
  }
}

static DWORD wait_objects(const HANDLE* handles, DWORD count, BOOL waitAll, DWORD ms) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  std::shared_ptr<Object> keep[MAXIMUM_WAIT_OBJECTS];
  Waiter w;
  w.all = waitAll != 0;
  w.tid = GetCurrentThreadId();
  bool poll = false;
  for (DWORD i = 0; i < count; i++) {
    auto o = lookup(handles[i]);
    if (!o || !o->waitable()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    poll = poll || o->shared();
    w.objs[w.count++] = o.get();
    keep[i] = std::move(o);
  }
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + std::chrono::milliseconds(ms == INFINITE ? 0 : ms);
  std::unique_lock<std::mutex> g(sync_lock());
  if (try_satisfy(w)) return w.result;
  if (ms == 0) return WAIT_TIMEOUT;
  for (DWORD i = 0; i < w.count; i++) w.objs[i]->waiters.push_back(&w);
  // Objects shared with other processes change without a local signal:
  // those waits look again every few milliseconds.
  const auto slice = std::chrono::milliseconds(2);
  while (!w.done) {
    if (ms != INFINITE && clock::now() >= deadline) break;
    if (poll) {
      auto until = clock::now() + slice;
      if (ms != INFINITE && until > deadline) until = deadline;
      w.cv.wait_until(g, until);
      if (!w.done) try_satisfy(w);
    } else if (ms == INFINITE) {
      w.cv.wait(g);
    } else {
      w.cv.wait_until(g, deadline);
    }
  }
  for (DWORD k = 0; k < w.count; k++) {
    auto& v = w.objs[k]->waiters;
    for (size_t i = 0; i < v.size(); i++) {
      if (v[i] == &w) {
        v.erase(v.begin() + (long)i);
        break;
      }
    }
  }
  DWORD result = w.done ? w.result : WAIT_TIMEOUT;
  g.unlock();
  // A thread that satisfied this wait may not have notified yet.
  while (w.pins.load(std::memory_order_acquire) != 0) std::this_thread::yield();
  return result;
}

}  // namespace kit::kernel

using namespace kit::kernel;

static thread_local DWORD lastError = 0;

DWORD GetLastError(void) { return lastError; }
void SetLastError(DWORD err) { lastError = err; }

BOOL CloseHandle(HANDLE h) {
  std::shared_ptr<Object> obj;
  {
    std::lock_guard<std::mutex> g(table().lock);
    Slot* s = slot_of(h);
    if (!s) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    obj = std::move(s->obj);
    s->gen++;
    table().freeSlots.push_back((uint32_t)(s - table().slots.data()));  // the slot is free again
  }
  return obj->close();
}

int kit::waiting_threads(HANDLE h) {
  auto o = lookup(h);
  if (!o) return 0;
  std::lock_guard<std::mutex> g(sync_lock());
  return (int)o->waiters.size();
}

DWORD WaitForSingleObject(HANDLE h, DWORD milliseconds) {
  return wait_objects(&h, 1, FALSE, milliseconds);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
  return wait_objects(handles, count, waitAll, milliseconds);
}
