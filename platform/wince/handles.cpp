// The handle table, CloseHandle, the waits and the last error.
//
// A HANDLE encodes a table slot and the slot's generation, so a stale or
// forged handle is refused instead of reaching freed memory. Waits hand a
// signalled object directly to the oldest waiter that can take it, under one
// lock, so an auto-reset event set once releases exactly one waiter; only
// that waiter's thread is woken, after the lock is free, and it returns
// without taking the lock again.
//
// Setting an event and waiting look their handle up under the sync lock,
// which they take anyway, without the table's lock or a reference count: a
// slot's object pointer is only cleared under the sync lock, and the slot's
// own reference keeps the object alive until then.
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>

#include "kernel.h"

namespace kit::kernel {

namespace {

struct Slot {
  std::shared_ptr<Object> obj;        // table lock
  std::atomic<Object*> raw{nullptr};  // obj's pointer; cleared under the sync lock too
  std::atomic<uint32_t> gen{0};       // changed under the table and the sync lock
};

constexpr uintptr_t kIndexBits = 24;
constexpr uint32_t kChunkBits = 8, kChunkSlots = 1u << kChunkBits;  // 8 KB a chunk
constexpr uint32_t kChunks = (1u << kIndexBits) / kChunkSlots;
const HANDLE kCurrentThread = (HANDLE)(intptr_t)-2;

// Slots live in chunks that never move or go away, so a slot can be read
// while another thread adds chunks. The stand-in's state is never destroyed:
// threads that still run while the process exits keep working on it.
struct Table {
  std::mutex lock;
  uint32_t size = 0;  // slots in use or free
  std::vector<uint32_t> freeSlots;
  // The chunk directory (512 KB) is mapped as fresh zero pages, not zeroed
  // by hand, so a process touches only the pages of the chunks it uses; read
  // and written through chunk(). Null when that failed: no handle is made.
  Slot** chunks = map_directory();
  // Every chunk once more, in heap memory, where leak checkers look for
  // what is still reachable (they do not scan mapped pages).
  std::vector<Slot*> chunkList;

  static Slot** map_directory() {
    void* p = mmap(nullptr, kChunks * sizeof(Slot*), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : static_cast<Slot**>(p);
  }
};

Table& table() {
  static Table& t = *new Table;
  return t;
}

// The directory entry of the chunk that holds slot idx (1-based).
std::atomic_ref<Slot*> chunk(Table& t, uintptr_t idx) {
  return std::atomic_ref<Slot*>(t.chunks[(idx - 1) >> kChunkBits]);
}

// The slot of index idx (1-based), or nullptr when no chunk holds it yet.
Slot* slot_at(uintptr_t idx) {
  Table& t = table();
  Slot* c = t.chunks ? chunk(t, idx).load(std::memory_order_acquire) : nullptr;
  return c ? &c[(idx - 1) & (kChunkSlots - 1)] : nullptr;
}

// Splits a handle into its slot and generation; false for a malformed one.
bool decode(HANDLE h, Slot** slot, uint32_t* gen) {
  uintptr_t v = (uintptr_t)h;
  if ((v & 0xF) != 0 || v == 0) return false;
  v >>= 4;
  uintptr_t idx = (v & ((1u << kIndexBits) - 1));
  *gen = (uint32_t)(v >> kIndexBits);
  if (idx == 0 || idx >= (1u << kIndexBits) || *gen > 0xFFFF) return false;
  *slot = slot_at(idx);
  return *slot != nullptr;
}

}  // namespace

std::mutex& sync_lock() {
  static std::mutex& m = *new std::mutex;
  return m;
}

// A thread's parking word. A wait sleeps on it (futex) until a signaller
// raises it to the wait's sequence number. Parkers are never freed (a thread
// that ends hands its parker to the next new thread), so a wake that comes
// after its wait has ended reaches a parker, never freed memory; the word
// only grows, so such a late wake cannot hide a newer one.
struct Parker {
  std::atomic<uint32_t> word{0};
  std::atomic<bool> sleeping{false};  // the owner is in (or entering) the futex wait
  uint32_t seq = 0;                   // of the owner's latest wait; owner only
  Parker* nextFree = nullptr;
};

namespace {

std::mutex& parkers_lock() {
  static std::mutex& m = *new std::mutex;
  return m;
}
Parker* freeParkers = nullptr;  // parkers_lock held

thread_local Parker* myParker = nullptr;
thread_local bool parkerReleased = false;
struct ParkerRelease {
  ~ParkerRelease() {
    parkerReleased = true;
    if (!myParker) return;  // nothing taken (or already handed back)
    std::lock_guard<std::mutex> g(parkers_lock());
    myParker->nextFree = freeParkers;
    freeParkers = myParker;
    myParker = nullptr;
  }
};
thread_local ParkerRelease parkerRelease;

Parker* parker() {
  if (myParker) return myParker;
  {
    std::lock_guard<std::mutex> g(parkers_lock());
    if (freeParkers) {
      myParker = freeParkers;
      freeParkers = freeParkers->nextFree;
    }
  }
  if (!myParker) myParker = new Parker;
  // A wait during this thread's own end keeps its parker (never freed).
  if (!parkerReleased) (void)&parkerRelease;
  return myParker;
}

// Raises the word to seq (never lowers it) and wakes the sleeper, if any.
// The raise and the look at `sleeping` pair with park's opposite order: a
// waiter that the look misses reads the raised word in its futex wait and
// does not sleep.
void unpark(Parker* p, uint32_t seq) {
  uint32_t cur = p->word.load(std::memory_order_relaxed);
  while (int32_t(seq - cur) > 0 &&
         !p->word.compare_exchange_weak(cur, seq, std::memory_order_seq_cst, std::memory_order_relaxed)) {
  }
  if (p->sleeping.load(std::memory_order_seq_cst))
    syscall(SYS_futex, &p->word, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

// Sleeps while the word is `seen`, at most `ns` (< 0: without limit).
void park(Parker* p, uint32_t seen, int64_t ns) {
  struct timespec ts, *timeout = nullptr;
  if (ns >= 0) {
    ts.tv_sec = time_t(ns / 1000000000);
    ts.tv_nsec = long(ns % 1000000000);
    timeout = &ts;
  }
  p->sleeping.store(true, std::memory_order_seq_cst);
  syscall(SYS_futex, &p->word, FUTEX_WAIT_PRIVATE, seen, timeout, nullptr, 0);
  p->sleeping.store(false, std::memory_order_relaxed);
}

}  // namespace

struct Waiter {
  Object* objs[MAXIMUM_WAIT_OBJECTS];
  DWORD count = 0;
  bool all = false;
  DWORD tid = 0;
  DWORD result = WAIT_TIMEOUT;
  bool done = false;
  Parker* parker = nullptr;
  uint32_t seq = 0;  // the parker's word reaches it when the wait is satisfied
  int priority = 0;  // the waiting thread's
};

namespace {

// The waiters satisfied inside this thread's SignalScope, to be woken at its
// end, or, while the thread holds a critical section, when it leaves its
// last one: woken earlier, a waiter would mostly run into that section and
// sleep again. Plain data, so it stays usable while the process exits.
//
// A waiter of a lower priority than the signaller (both among the media
// threads' real-time priorities) is woken when the signaller blocks, as a
// single processor that runs the highest-priority ready thread would run it:
// a codec that frees one pool node after another then wakes its producer
// once, not once per node.
struct PendingWakes {
  bool inScope;
  int sections;  // critical sections held
  int count;
  struct {
    Parker* parker;
    uint32_t seq;
    bool untilBlock;
  } wakes[16];
};
thread_local PendingWakes pending;

// Priorities 248 to 255 are the ones of SetThreadPriority (and of threads
// that set none): those threads are woken as soon as the lock allows.
constexpr int kRealTimeBand = 248;

bool wakes_when_blocking(const Waiter& w) {
  int mine = this_thread().priority;
  return mine < kRealTimeBand && w.priority < kRealTimeBand && w.priority > mine;
}

// Wakes what is pending except the wakes held until this thread blocks.
void wake_released() {
  int kept = 0;
  for (int i = 0; i < pending.count; i++) {
    if (pending.wakes[i].untilBlock) pending.wakes[kept++] = pending.wakes[i];
    else unpark(pending.wakes[i].parker, pending.wakes[i].seq);
  }
  pending.count = kept;
}

// Under the sync lock: takes the waiter off every list it is on.
void unlink(Waiter& w) {
  for (DWORD k = 0; k < w.count; k++) {
    auto& v = w.objs[k]->waiters;
    for (size_t i = 0; i < v.size(); i++) {
      if (v[i] == &w) {
        v.erase(v.begin() + (long)i);
        break;
      }
    }
  }
}

}  // namespace

void wake_pending() {
  for (int i = 0; i < pending.count; i++) unpark(pending.wakes[i].parker, pending.wakes[i].seq);
  pending.count = 0;
}

void section_entered() { pending.sections++; }

void section_left() {
  if (--pending.sections <= 0) {
    pending.sections = 0;
    wake_released();
  }
}

SignalScope::SignalScope() {
  sync_lock().lock();
  pending.inScope = true;
}

SignalScope::~SignalScope() {
  pending.inScope = false;
  sync_lock().unlock();
  if (pending.sections == 0) wake_released();
}

HANDLE insert(std::shared_ptr<Object> obj) {
  Table& t = table();
  std::lock_guard<std::mutex> g(t.lock);
  uint32_t idx;  // 1-based
  if (!t.freeSlots.empty()) {
    idx = t.freeSlots.back();
    t.freeSlots.pop_back();
  } else {
    if (!t.chunks || t.size >= (1u << kIndexBits) - 2) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    idx = ++t.size;
    if (!chunk(t, idx).load(std::memory_order_relaxed)) {
      t.chunkList.push_back(new Slot[kChunkSlots]);
      chunk(t, idx).store(t.chunkList.back(), std::memory_order_release);
    }
  }
  Slot& s = chunk(t, idx).load(std::memory_order_relaxed)[(idx - 1) & (kChunkSlots - 1)];
  s.raw.store(obj.get(), std::memory_order_release);
  s.obj = std::move(obj);
  uintptr_t v = (((uintptr_t)(s.gen.load(std::memory_order_relaxed) & 0xFFFF) << kIndexBits) | idx) << 4;
  return (HANDLE)v;
}

static Slot* slot_of(HANDLE h) {  // table lock held
  Slot* s;
  uint32_t gen;
  if (!decode(h, &s, &gen) || !s->obj || (s->gen.load(std::memory_order_relaxed) & 0xFFFF) != gen) return nullptr;
  return s;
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

Object* lookup_locked(HANDLE h) {
  if (h == kCurrentThread) return current_thread().get();  // the thread's own reference keeps it
  Slot* s;
  uint32_t gen;
  Object* o = nullptr;
  if (decode(h, &s, &gen) && (s->gen.load(std::memory_order_relaxed) & 0xFFFF) == gen)
    o = s->raw.load(std::memory_order_acquire);
  if (!o) SetLastError(ERROR_INVALID_HANDLE);
  return o;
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
  // Waiters in arrival order while the object stays available; a satisfied
  // waiter leaves every list at once, so its thread needs no lock to return.
  for (size_t i = 0; i < o.waiters.size();) {
    Waiter* w = o.waiters[i];
    if (!try_satisfy(*w)) {
      i++;
      continue;
    }
    unlink(*w);  // removes it from o.waiters too: i now names the next one
    if (pending.inScope && pending.count < (int)(sizeof pending.wakes / sizeof *pending.wakes)) {
      pending.wakes[pending.count].parker = w->parker;
      pending.wakes[pending.count].seq = w->seq;
      pending.wakes[pending.count].untilBlock = wakes_when_blocking(*w);
      pending.count++;
    } else {
      unpark(w->parker, w->seq);
    }
  }
}

static DWORD wait_objects(const HANDLE* handles, DWORD count, BOOL waitAll, DWORD ms) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  wake_pending();  // before this thread can block
  Waiter w;
  w.all = waitAll != 0;
  w.tid = GetCurrentThreadId();
  bool poll = false;
  std::unique_lock<std::mutex> g(sync_lock());
  for (DWORD i = 0; i < count; i++) {
    Object* o = lookup_locked(handles[i]);
    if (!o || !o->waitable()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    poll = poll || o->shared();
    w.objs[w.count++] = o;
  }
  if (try_satisfy(w)) return w.result;
  if (ms == 0) return WAIT_TIMEOUT;
  // Blocking: the objects must outlive a CloseHandle of their handles. Most
  // waits are on one to four objects: no array of 64 to set up and tear down.
  std::shared_ptr<Object> keepFew[4];
  std::vector<std::shared_ptr<Object>> keepMore;
  for (DWORD i = 0; i < w.count; i++) {
    if (i < 4) keepFew[i] = w.objs[i]->shared_from_this();
    else keepMore.push_back(w.objs[i]->shared_from_this());
  }
  using clock = std::chrono::steady_clock;
  const auto deadline = ms == INFINITE ? clock::time_point() : clock::now() + std::chrono::milliseconds(ms);
  w.parker = parker();
  w.seq = ++w.parker->seq;
  w.priority = this_thread().priority;
  for (DWORD i = 0; i < w.count; i++) w.objs[i]->waiters.push_back(&w);
  g.unlock();
  // Objects shared with other processes change without a local signal:
  // those waits look again every few milliseconds.
  const int64_t sliceNs = 2000000;
  for (;;) {
    uint32_t seen = w.parker->word.load(std::memory_order_acquire);
    if (seen == w.seq) return w.result;  // satisfied and unlinked by its signaller
    int64_t left = -1;
    if (ms != INFINITE) {
      left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - clock::now()).count();
      if (left < 0) left = 0;
    }
    if (left != 0 && !poll) {
      park(w.parker, seen, left);
      continue;
    }
    if (left != 0) park(w.parker, seen, left < 0 || left > sliceNs ? sliceNs : left);
    // The time is up or a shared object may have changed: look under the lock.
    g.lock();
    if (!w.done && poll && try_satisfy(w)) unlink(w);
    if (w.done || left == 0) {
      if (!w.done) unlink(w);
      g.unlock();
      return w.done ? w.result : WAIT_TIMEOUT;
    }
    g.unlock();
  }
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
    {
      std::lock_guard<std::mutex> sg(sync_lock());  // no lookup_locked holds the pointer now
      s->raw.store(nullptr, std::memory_order_relaxed);
      s->gen.fetch_add(1, std::memory_order_relaxed);
    }
    obj = std::move(s->obj);
    table().freeSlots.push_back((uint32_t)(((uintptr_t)h >> 4) & ((1u << kIndexBits) - 1)));  // free again
  }
  return obj->close();
}

int kit::waiting_threads(HANDLE h) {
  auto o = lookup(h);
  if (!o) return 0;
  std::lock_guard<std::mutex> g(sync_lock());
  return (int)o->waiters.size();
}

DWORD WaitForSingleObject(HANDLE h, DWORD milliseconds) { return wait_objects(&h, 1, FALSE, milliseconds); }

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
  return wait_objects(handles, count, waitAll, milliseconds);
}
