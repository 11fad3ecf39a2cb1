// Private to the kernel stand-in: kernel objects, the handle table and the
// wait machinery shared by the sync, thread and file sources.
#pragma once

#include <pthread.h>
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "wince.h"

namespace kit::kernel {

struct Waiter;

enum class Kind { Event, Semaphore, Mutex, Thread, File, Device, Find, Mapping };

// Every kernel object. Waitable state is guarded by the one sync lock.
struct Object : std::enable_shared_from_this<Object> {
  explicit Object(Kind k) : kind(k) {}
  virtual ~Object() = default;
  Kind kind;
  std::vector<Waiter*> waiters;  // threads blocked on this object, oldest first
  bool waitable() const { return kind <= Kind::Thread; }
  // Under the sync lock: take the object for thread tid if it is signalled.
  // -1: not available; 0: taken; 1: taken, abandoned (mutex).
  virtual int take(DWORD tid) {
    (void)tid;
    return -1;
  }
  // Undoes a take (for a wait-all that could not take every object).
  virtual void untake(DWORD tid) { (void)tid; }
  // True when the state can change without a local signal (another process).
  virtual bool shared() const { return false; }
  // CloseHandle of the last table entry (devices answer their driver's close).
  virtual BOOL close() { return TRUE; }
};

// The one lock over every waitable object's state and waiter list.
std::mutex& sync_lock();

// Handle table.
HANDLE insert(std::shared_ptr<Object> obj);
std::shared_ptr<Object> lookup(HANDLE h);  // null (and ERROR_INVALID_HANDLE) when bad
// The same under the sync lock, without a reference: the pointer stays
// valid while the caller holds the lock.
Object* lookup_locked(HANDLE h);
template <class T>
std::shared_ptr<T> lookup_as(HANDLE h, Kind k) {
  auto o = lookup(h);
  if (!o || o->kind != k) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return std::static_pointer_cast<T>(o);
}

// Under the sync lock, after o became signalled: hand it to its waiters in
// arrival order while it stays available. Inside a SignalScope the waiters
// are woken when the scope ends, after the lock is free.
void signal_locked(Object& o);

// Holds the sync lock. The threads that signal_locked satisfied meanwhile are
// woken once the lock is released: woken under it, each would only wake into
// a lock still held and sleep again until it is free.
// Wakes what this thread's signals left pending (before it blocks or ends).
void wake_pending();
// Critical sections entered and left by this thread: wakes wait for the last.
void section_entered();
void section_left();

class SignalScope {
 public:
  SignalScope();
  ~SignalScope();
  SignalScope(const SignalScope&) = delete;
  SignalScope& operator=(const SignalScope&) = delete;
};

// A thread; waitable, signalled when it has ended.
struct Thread : Object {
  Thread() : Object(Kind::Thread) {}
  DWORD id = 0;
  int priority = CE_THREAD_PRIO_256_NORMAL;
  bool ended = false;
  DWORD exitCode = STILL_ACTIVE;
  DWORD suspend = 0;
  std::condition_variable resumed;
  LPTHREAD_START_ROUTINE start = nullptr;
  LPVOID arg = nullptr;
  pthread_t system{};         // set by CreateThread before it returns
  bool inChain = false;       // placement.cpp's lock
  bool prompt = false;        // asked for a short time slice; placement.cpp's lock
  std::atomic<pid_t> tid{0};  // its system thread's id, once that runs
  int take(DWORD) override { return ended ? 0 : -1; }
};

// Places thread t (its system thread `system`) for its new priority: the
// engine's real-time threads share one processor (placement.cpp).
void assign_processor(Thread& t, pthread_t system, int priority);
// Asks the system scheduler to run thread t as soon as it is woken when its
// priority is in the interrupt band, and as before when it leaves it; does
// nothing until t has run (its tid is known).
void assign_time_slice(Thread& t, int priority);
// Called as t ends: its system id may soon name another thread, so it is
// forgotten (no assign_time_slice call is using it meanwhile).
void forget_system_id(Thread& t);

// The calling thread's object (threads not made by CreateThread get one on
// first use, outside the table).
std::shared_ptr<Thread> current_thread();
// The same without a reference (the thread keeps its own).
Thread& this_thread();

// Ends the calling thread's ownership of every mutex (thread exit).
void abandon_mutexes(DWORD tid);

// Debug output of the thread ends.
void debug_thread_end();

// UTF-8 <-> wide.
std::string narrow(const WCHAR* s, size_t n = (size_t)-1);
// The descriptor of a file handle, -1 for other handles.
int file_descriptor(HANDLE h);
std::wstring widen(const char* s, size_t n = (size_t)-1);

}  // namespace kit::kernel
