// Events, semaphores, mutexes and critical sections.
//
// Named objects live in one name space per process. Named mutexes and named
// semaphores are also shared with the user's other processes through files
// in the runtime folder, held with flock() so that a process that dies
// releases what it held:
//   <name>.ref     every process that has the object open holds a shared
//                  lock; a create that cannot take it exclusively knows that
//                  the object exists elsewhere (ERROR_ALREADY_EXISTS);
//   <name>.own     a mutex's owner process holds it exclusively; its first
//                  byte is '1' while owned, so a later owner sees that a dead
//                  process abandoned it;
//   <name>.<i>     a semaphore's units: a process holds one exclusive lock
//                  per unit it took.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <mutex>

#include "kernel.h"

namespace kit::kernel {

namespace {

constexpr LONG kMaxSharedUnits = 64;

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
  Fd& operator=(Fd&& o) noexcept {
    std::swap(fd, o.fd);
    return *this;
  }
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Lock files of one named object in the runtime folder.
struct SharedName {
  std::string base;  // folder + "/" + encoded name
  Fd ref;
};

// The runtime folder, or empty when it cannot be used.
std::string runtime_folder() {
  const char* env = getenv("KIT_RUNTIME_DIR");
  std::string dir;
  bool own = false;
  if (env && *env) {
    dir = env;
  } else {
    dir = "/tmp/mediakit-" + std::to_string(getuid());
    own = true;
  }
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return "";
  struct stat st;
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return "";
  // A folder of our own in the shared /tmp must be ours and closed to others.
  if (own && (st.st_uid != getuid() || (st.st_mode & 077) != 0)) return "";
  return dir;
}

std::string encode_name(const std::wstring& name) {
  std::string u = narrow(name.c_str(), name.size());
  std::string out = "n-";
  static const char hex[] = "0123456789abcdef";
  for (unsigned char c : u) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-') {
      out += (char)c;
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Opens (creating) the object's files; *existed tells whether another
// process has it open. False when the object cannot be shared.
bool open_shared(const std::wstring& name, SharedName* sn, bool* existed) {
  std::string dir = runtime_folder();
  std::string enc = encode_name(name);
  if (dir.empty() || enc.size() > 200) return false;
  sn->base = dir + "/" + enc;
  Fd create(::open((dir + "/.create").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (create.fd < 0 || flock(create.fd, LOCK_EX) != 0) return false;
  sn->ref = Fd(::open((sn->base + ".ref").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (sn->ref.fd < 0) return false;
  *existed = flock(sn->ref.fd, LOCK_EX | LOCK_NB) != 0;
  flock(sn->ref.fd, LOCK_SH);
  return true;  // the create lock goes with `create`
}

struct Event : Object {
  Event(bool m, bool s) : Object(Kind::Event), manual(m), signalled(s) {}
  bool manual;
  bool signalled;
  int take(DWORD) override {
    if (!signalled) return -1;
    if (!manual) signalled = false;
    return 0;
  }
  void untake(DWORD) override {
    if (!manual) signalled = true;
  }
};

struct Semaphore : Object {
  Semaphore(LONG c, LONG m) : Object(Kind::Semaphore), count(c), max(m) {}
  LONG count;
  LONG max;
  // Shared form: one lock file per unit; units[i] is held while heldUnit[i].
  std::unique_ptr<SharedName> sn;
  std::vector<Fd> units;
  std::vector<bool> heldUnit;
  bool shared() const override { return sn != nullptr; }
  int take(DWORD) override {
    if (!sn) {
      if (count <= 0) return -1;
      count--;
      return 0;
    }
    for (size_t i = 0; i < units.size(); i++) {
      if (!heldUnit[i] && flock(units[i].fd, LOCK_EX | LOCK_NB) == 0) {
        heldUnit[i] = true;
        return 0;
      }
    }
    return -1;
  }
  void untake(DWORD) override { give(1); }
  LONG held() const {
    LONG n = 0;
    for (bool b : heldUnit) n += b;
    return n;
  }
  void give(LONG n) {
    if (!sn) {
      count += n;
      return;
    }
    for (size_t i = units.size(); i-- > 0 && n > 0;) {
      if (heldUnit[i]) {
        flock(units[i].fd, LOCK_UN);
        heldUnit[i] = false;
        n--;
      }
    }
  }
  // Units free in the whole system (probes the units this process does not hold).
  LONG available() {
    if (!sn) return count;
    LONG n = 0;
    for (size_t i = 0; i < units.size(); i++) {
      if (!heldUnit[i] && flock(units[i].fd, LOCK_EX | LOCK_NB) == 0) {
        flock(units[i].fd, LOCK_UN);
        n++;
      }
    }
    return n;
  }
};

struct Mutex;
std::vector<Mutex*>& mutexes() {                             // sync lock held
  static std::vector<Mutex*>& v = *new std::vector<Mutex*>;  // never destroyed
  return v;
}

struct Mutex : Object {
  Mutex() : Object(Kind::Mutex) {
    std::lock_guard<std::mutex> g(sync_lock());
    mutexes().push_back(this);
  }
  ~Mutex() override {
    std::lock_guard<std::mutex> g(sync_lock());
    auto& v = mutexes();
    for (size_t i = 0; i < v.size(); i++) {
      if (v[i] == this) {
        v.erase(v.begin() + (long)i);
        break;
      }
    }
  }
  DWORD owner = 0;
  DWORD recursion = 0;
  bool abandoned = false;
  std::unique_ptr<SharedName> sn;
  Fd own;
  bool shared() const override { return sn != nullptr; }
  int take(DWORD tid) override {
    if (owner == tid) {
      recursion++;
      return 0;
    }
    if (owner != 0) return -1;
    bool wasAbandoned = abandoned;
    if (sn) {
      if (flock(own.fd, LOCK_EX | LOCK_NB) != 0) return -1;
      char mark = '0';
      if (pread(own.fd, &mark, 1, 0) == 1 && mark == '1') wasAbandoned = true;
      mark = '1';
      if (pwrite(own.fd, &mark, 1, 0) != 1) { /* the mark is advisory */
      }
    }
    owner = tid;
    recursion = 1;
    abandoned = false;
    return wasAbandoned ? 1 : 0;
  }
  void untake(DWORD) override { release(); }
  void release() {
    if (--recursion > 0) return;
    owner = 0;
    if (sn) {
      char mark = '0';
      if (pwrite(own.fd, &mark, 1, 0) != 1) { /* advisory */
      }
      flock(own.fd, LOCK_UN);
    }
  }
};

// Named objects of this process.
std::mutex& names_lock() {
  static std::mutex& m = *new std::mutex;
  return m;
}
std::map<std::wstring, std::weak_ptr<Object>>& names() {
  static auto& m = *new std::map<std::wstring, std::weak_ptr<Object>>;
  return m;
}

// Finds a living named object: a new handle to it with ERROR_ALREADY_EXISTS,
// or ERROR_INVALID_HANDLE when the name belongs to another kind of object.
// Returns true when the name was found (result in *h). names lock held.
bool find_named(const std::wstring& name, Kind kind, HANDLE* h) {
  auto it = names().find(name);
  if (it == names().end()) return false;
  auto obj = it->second.lock();
  if (!obj) return false;
  if (obj->kind != kind) {
    *h = nullptr;
    SetLastError(ERROR_INVALID_HANDLE);
    return true;
  }
  *h = insert(obj);
  if (*h) SetLastError(ERROR_ALREADY_EXISTS);
  return true;
}

HANDLE publish(std::shared_ptr<Object> obj, const WCHAR* name, bool existed) {
  if (name) names()[name] = obj;
  HANDLE h = insert(std::move(obj));
  if (h) SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return h;
}

}  // namespace

void abandon_mutexes(DWORD tid) {
  SignalScope g;
  std::vector<Mutex*> owned;
  for (Mutex* m : mutexes())
    if (m->owner == tid) owned.push_back(m);
  for (Mutex* m : owned) {
    m->owner = 0;
    m->recursion = 0;
    m->abandoned = true;
    if (m->sn) flock(m->own.fd, LOCK_UN);  // the '1' mark tells other processes
    signal_locked(*m);
  }
}

}  // namespace kit::kernel

using namespace kit::kernel;

const char* kit::runtime_dir() {
  static thread_local std::string dir;
  dir = runtime_folder();
  return dir.c_str();
}

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR name) {
  std::lock_guard<std::mutex> g(names_lock());
  HANDLE h;
  if (name && find_named(name, Kind::Event, &h)) return h;
  return publish(std::make_shared<Event>(manualReset != 0, initialState != 0), name, false);
}

template <class F>
static BOOL with_event(HANDLE h, F f) {
  SignalScope g;
  Object* e = lookup_locked(h);
  if (!e || e->kind != Kind::Event) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  f(static_cast<Event&>(*e));
  return TRUE;
}

BOOL SetEvent(HANDLE h) {
  return with_event(h, [](Event& e) {
    e.signalled = true;
    signal_locked(e);
  });
}

BOOL ResetEvent(HANDLE h) {
  return with_event(h, [](Event& e) { e.signalled = false; });
}

BOOL PulseEvent(HANDLE h) {
  return with_event(h, [](Event& e) {
    e.signalled = true;
    signal_locked(e);
    e.signalled = false;
  });
}

HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES, LONG initialCount, LONG maximumCount, LPCWSTR name) {
  if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::lock_guard<std::mutex> g(names_lock());
  HANDLE h;
  if (name && find_named(name, Kind::Semaphore, &h)) return h;
  auto s = std::make_shared<Semaphore>(initialCount, maximumCount);
  bool existed = false;
  if (name && maximumCount <= kMaxSharedUnits) {
    auto sn = std::make_unique<SharedName>();
    if (open_shared(name, sn.get(), &existed)) {
      for (LONG i = 0; i < maximumCount; i++) {
        std::string path = sn->base + "." + std::to_string(i);
        s->units.emplace_back(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        s->heldUnit.push_back(false);
        if (s->units.back().fd < 0) {
          SetLastError(ERROR_ACCESS_DENIED);
          return nullptr;
        }
      }
      s->sn = std::move(sn);
      // The creator holds the units that its initial count leaves taken.
      if (!existed) {
        std::lock_guard<std::mutex> sg(sync_lock());
        for (LONG i = initialCount; i < maximumCount; i++) s->take(0);
      }
    }
  }
  return publish(s, name, existed);
}

BOOL ReleaseSemaphore(HANDLE h, LONG releaseCount, LONG* previousCount) {
  auto s = lookup_as<Semaphore>(h, Kind::Semaphore);
  if (!s) return FALSE;
  if (releaseCount <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  SignalScope g;
  LONG prev = s->available();
  // Shared units can only be given back by the process that holds them.
  LONG room = s->sn ? s->held() : s->max - s->count;
  if (releaseCount > room) {
    SetLastError(ERROR_TOO_MANY_POSTS);
    return FALSE;
  }
  s->give(releaseCount);
  if (previousCount) *previousCount = prev;
  signal_locked(*s);
  return TRUE;
}

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCWSTR name) {
  std::lock_guard<std::mutex> g(names_lock());
  HANDLE h;
  if (name && find_named(name, Kind::Mutex, &h)) return h;
  auto m = std::make_shared<Mutex>();
  bool existed = false;
  if (name) {
    auto sn = std::make_unique<SharedName>();
    if (open_shared(name, sn.get(), &existed)) {
      m->own = Fd(::open((sn->base + ".own").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
      if (m->own.fd < 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
      }
      m->sn = std::move(sn);
    }
  }
  // The initial owner is only granted to the creator of a new object.
  if (initialOwner && !existed) {
    std::lock_guard<std::mutex> sg(sync_lock());
    m->take(GetCurrentThreadId());
  }
  return publish(m, name, existed);
}

BOOL ReleaseMutex(HANDLE h) {
  auto m = lookup_as<Mutex>(h, Kind::Mutex);
  if (!m) return FALSE;
  SignalScope g;
  if (m->owner != GetCurrentThreadId()) {
    SetLastError(ERROR_NOT_OWNER);
    return FALSE;
  }
  m->release();
  if (m->owner == 0) signal_locked(*m);
  return TRUE;
}

// ---- Critical sections: recursive, like the platform's.

void InitializeCriticalSection(LPCRITICAL_SECTION cs) { cs->impl = new std::recursive_mutex; }

void DeleteCriticalSection(LPCRITICAL_SECTION cs) {
  delete static_cast<std::recursive_mutex*>(cs->impl);
  cs->impl = nullptr;
}

void EnterCriticalSection(LPCRITICAL_SECTION cs) {
  auto* m = static_cast<std::recursive_mutex*>(cs->impl);
  if (!m->try_lock()) {
    wake_pending();  // the threads it woke may be the ones to let it in
    m->lock();
  }
  section_entered();
}

void LeaveCriticalSection(LPCRITICAL_SECTION cs) {
  static_cast<std::recursive_mutex*>(cs->impl)->unlock();
  section_left();
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs) {
  if (!static_cast<std::recursive_mutex*>(cs->impl)->try_lock()) return FALSE;
  section_entered();
  return TRUE;
}
