// The device manager: a table of stream drivers by prefix, loaded on first
// use, and the open/ioctl/close hook of the kernel stand-in.
#include "devmgr.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/mempool/mempool.h"

#ifndef KIT_DRIVER_DIRS
#define KIT_DRIVER_DIRS ""
#endif

namespace kit::devmgr {
namespace {

struct driver_t {
  stream_driver_t fn{};
  bool registered = false;  // linked into the program
  void* lib = nullptr;      // dlopen handle
  dll_main_t dllMain = nullptr;
  std::string path;
  ULONG_PTR device = 0;  // Init's device context; 0 until Init ran
  // Counts Open calls in progress as well as open handles; while it is above zero the driver
  // cannot be unloaded.
  int opens = 0;
};

struct open_t {
  driver_t* driver;  // nullptr for MEM1:
  ULONG_PTR context;
};

constexpr DWORD PROCESS_DETACH = 0, PROCESS_ATTACH = 1;  // DllMain reasons

struct library_t {
  const char* prefix;
  const char* name;
};
const library_t libraries[] = {{"BSA", "tindrel"}, {"MPE", "sarnoth"}, {"ITE", "yvrelle"}};

// Init, Deinit, DllMain and the power calls run while this is held, and it is not recursive, so a
// driver must not open, close or load a table driver from them. Open, IOControl and Close run
// without it.
std::mutex lock;  // the table, load/unload, open counts and power calls
// Keyed by the upper-case prefix. Each open_t keeps a raw pointer to its driver, so an entry may
// go only when its open count is zero.
std::map<std::string, std::unique_ptr<driver_t>> drivers;

// "BSA1:" or "BSA" -> "BSA" (upper case); index 1 is the only instance.
bool parse_device(const char* name, std::string* prefix, bool allowBare) {
  if (!name) return false;
  std::string p;
  size_t i = 0;
  // The terminator is not a letter, so a short name ends the loop early and the size check returns
  // before name[3] is read.
  for (; i < 3 && std::isalpha(static_cast<unsigned char>(name[i])); i++)
    p += static_cast<char>(std::toupper(static_cast<unsigned char>(name[i])));
  if (p.size() != 3) return false;
  bool bare = name[3] == 0;
  bool full = name[3] == '1' && name[4] == ':' && name[5] == 0;
  if (!full && !(allowBare && bare)) return false;
  *prefix = p;
  return true;
}

void debug(const char* text) {
  WCHAR wide[512];
  kit::to_wide(text, wide, 512);
  NKDbgPrintfW(L"devmgr: %s\r\n", wide);
}

std::vector<std::string> split_path(const std::string& list) {
  std::vector<std::string> dirs;
  size_t start = 0;
  // For "/a::/b" the rounds give "/a" (0 to 2), an empty part at 3 that is skipped, and "/b" (4 to
  // 6); start then becomes 7 and the loop ends.
  while (start <= list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    if (end > start) dirs.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  return dirs;
}

std::string program_dir() {
  char buf[4096];
  // readlink writes no terminator, so the string is built from the returned length.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  std::string exe(buf, static_cast<size_t>(n));
  size_t slash = exe.rfind('/');
  return slash == std::string::npos ? "" : exe.substr(0, slash);
}

// Directories searched for lib<name>.so, in order.
std::vector<std::string> search_dirs() {
  // When KIT_DRIVER_PATH is set it replaces the other directories rather than adding to them.
  if (const char* env = std::getenv("KIT_DRIVER_PATH")) return split_path(env);
  std::vector<std::string> dirs;
  std::string self = program_dir();
  if (!self.empty()) dirs.push_back(self);
  for (const std::string& d : split_path(KIT_DRIVER_DIRS)) dirs.push_back(d);
  return dirs;
}

// Looks up the prefix and entry joined by an underscore, such as BSA_Init; an absent symbol leaves
// *out null and returns false.
template <class F>
bool resolve(void* lib, const std::string& prefix, const char* entry, F* out) {
  *out = reinterpret_cast<F>(dlsym(lib, (prefix + "_" + entry).c_str()));
  return *out != nullptr;
}

// dlopen of the prefix's library and its seven exports; nullptr when absent.
std::unique_ptr<driver_t> open_library(const std::string& prefix) {
  const char* name = library_name(prefix.c_str());
  if (!name) {
    debug((prefix + "1: no such device").c_str());
    return nullptr;
  }
  std::string file = std::string("lib") + name + ".so";
  void* lib = nullptr;
  std::string path;
  bool found = false;
  for (const std::string& dir : search_dirs()) {
    std::string candidate = dir + "/" + file;
    if (access(candidate.c_str(), F_OK) != 0) continue;
    // The first directory that holds the file decides. If the library fails to load from there,
    // neither the later directories nor the loader's own search is tried.
    found = true;
    // RTLD_NOW binds every function at load, so an unresolved one fails here and not in the middle
    // of a later call. RTLD_LOCAL keeps equal names in different drivers, such as DllMain, apart.
    lib = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) debug((std::string("cannot load ") + candidate + ": " + dlerror()).c_str());
    path = candidate;
    break;
  }
  if (!found && !std::getenv("KIT_DRIVER_PATH")) {
    lib = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);  // the loader's own search
    path = file;
  }
  if (!lib) {
    if (!found) debug((prefix + "1: no driver " + file + " (KIT_DRIVER_PATH)").c_str());
    return nullptr;
  }
  auto d = std::make_unique<driver_t>();
  d->lib = lib;
  d->path = path;
  stream_driver_t& f = d->fn;
  // DllMain has not been called yet at this point, so a library without all seven entries needs
  // only dlclose, not a detach call.
  if (!resolve(lib, prefix, "Init", &f.init) || !resolve(lib, prefix, "Deinit", &f.deinit) ||
      !resolve(lib, prefix, "Open", &f.open) || !resolve(lib, prefix, "Close", &f.close) ||
      !resolve(lib, prefix, "IOControl", &f.iocontrol) || !resolve(lib, prefix, "PowerUp", &f.powerUp) ||
      !resolve(lib, prefix, "PowerDown", &f.powerDown)) {
    debug((path + " lacks the " + prefix + "_ stream entry points").c_str());
    dlclose(lib);
    return nullptr;
  }
  d->dllMain = reinterpret_cast<dll_main_t>(dlsym(lib, "DllMain"));
  if (d->dllMain) d->dllMain(static_cast<HINSTANCE>(lib), PROCESS_ATTACH, nullptr);
  return d;
}

void close_library(driver_t* d) {
  // A registered driver has no library handle, so there is nothing to detach or close.
  if (!d->lib) return;
  if (d->dllMain) d->dllMain(static_cast<HINSTANCE>(d->lib), PROCESS_DETACH, nullptr);
  dlclose(d->lib);
  d->lib = nullptr;
}

void unload_at_exit() { unload_all(); }

// Under the lock: the driver of a prefix with Init done, loading it if needed.
// The first Init arranges for every driver to be unloaded (Deinit) when the
// program ends normally, as the platform's device manager does at shutdown;
// registering then, not at start-up, runs it before the table is destroyed.
driver_t* get_driver(const std::string& prefix) {
  static bool exitHook = false;
  // If atexit fails the flag stays false and the next call tries again.
  if (!exitHook) exitHook = std::atexit(unload_at_exit) == 0;
  auto it = drivers.find(prefix);
  if (it == drivers.end()) {
    std::unique_ptr<driver_t> d = open_library(prefix);
    if (!d) return nullptr;
    it = drivers.emplace(prefix, std::move(d)).first;
  }
  driver_t* d = it->second.get();
  // An entry can exist without a device context: a registered driver has none before its first
  // open and again after an unload.
  if (!d->device) {
    d->device = d->fn.init(0);
    if (!d->device) {
      debug((prefix + "_Init failed").c_str());
      // A library is dropped after a failed Init, so the next open loads it afresh; a registered
      // driver keeps its entry and only its Init is tried again.
      if (!d->registered) {
        close_library(d);
        drivers.erase(it);
      }
      return nullptr;
    }
  }
  return d;
}

// Under the lock: Deinit and, for a library, unload; false with open handles.
// A registered driver stays in the table, ready for another Init.
bool unload_locked(std::map<std::string, std::unique_ptr<driver_t>>::iterator it) {
  driver_t* d = it->second.get();
  if (d->opens > 0) return false;
  if (d->device) d->fn.deinit(d->device);
  d->device = 0;
  // This erases a library's entry, so the caller must not use the iterator afterwards.
  if (!d->registered) {
    close_library(d);
    drivers.erase(it);
  }
  return true;
}

// Under the lock: unload and forget, registered or not.
bool drop_locked(std::map<std::string, std::unique_ptr<driver_t>>::iterator it) {
  // Read before the unload, which may erase the entry.
  bool registered = it->second->registered;
  if (!unload_locked(it)) return false;
  if (registered) drivers.erase(it);  // a library's entry is gone already
  return true;
}

driver_t* find_loaded(const char* device) {
  std::string prefix;
  if (!parse_device(device, &prefix, true)) return nullptr;
  auto it = drivers.find(prefix);
  // A registered driver whose Init has not run counts as not loaded.
  return it != drivers.end() && it->second->device ? it->second.get() : nullptr;
}

// ---- The kernel stand-in's device hook
void* dev_open(const char* name, DWORD access, DWORD share) {
  std::string prefix;
  if (!parse_device(name, &prefix, false)) {
    SetLastError(ERROR_DEV_NOT_EXIST);
    return nullptr;
  }
  // MEM1: has no table entry: the null driver sends its ioctls to the memory pool and lets close
  // skip the open count.
  if (prefix == "MEM") return new open_t{nullptr, 0};
  driver_t* d;
  {
    std::lock_guard<std::mutex> g(lock);
    d = get_driver(prefix);
    if (!d) {
      SetLastError(ERROR_DEV_NOT_EXIST);
      return nullptr;
    }
    // Counting before Open, while still locked, keeps an unload on another thread from removing
    // the driver during the unlocked call below.
    d->opens++;
  }
  ULONG_PTR context = d->fn.open(d->device, access, share);
  if (!context) {
    std::lock_guard<std::mutex> g(lock);
    // Gives back the count taken before the call; otherwise one failed Open would block unloading
    // for good.
    d->opens--;
    SetLastError(ERROR_GEN_FAILURE);
    return nullptr;
  }
  return new open_t{d, context};
}

BOOL dev_ioctl(void* ctx, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, DWORD* returned) {
  auto* o = static_cast<open_t*>(ctx);
  if (!o->driver) {
    DWORD error = ERROR_SUCCESS;
    BOOL ok = kit::mempool::mem1_ioctl(code, in, inSize, out, outSize, returned, &error);
    if (!ok) SetLastError(error);
    return ok;
  }
  // Cleared first so that an error set by the driver can be told from none: a failure that leaves
  // ERROR_SUCCESS is reported as ERROR_GEN_FAILURE.
  SetLastError(ERROR_SUCCESS);
  BOOL ok = o->driver->fn.iocontrol(o->context, code, static_cast<BYTE*>(in), inSize, static_cast<BYTE*>(out), outSize,
                                    returned);
  if (!ok && GetLastError() == ERROR_SUCCESS) SetLastError(ERROR_GEN_FAILURE);
  return ok;
}

BOOL dev_close(void* ctx) {
  // Takes ownership of the record made by dev_open, so it is freed on both return paths.
  std::unique_ptr<open_t> o(static_cast<open_t*>(ctx));
  if (!o->driver) return TRUE;
  BOOL ok = o->driver->fn.close(o->context);
  // The count drops only after Close has returned, so the library cannot be unloaded while its
  // code is still running.
  std::lock_guard<std::mutex> g(lock);
  o->driver->opens--;
  return ok;
}

const device_ops_t ops = {dev_open, dev_ioctl, dev_close};

}  // namespace

void install() { kit::set_device_ops(&ops); }

const char* library_name(const char* prefix) {
  for (const library_t& l : libraries)
    if (prefix && strcasecmp(prefix, l.prefix) == 0) return l.name;
  return nullptr;
}

bool register_driver(const char* prefix, const stream_driver_t& driver) {
  std::string p;
  if (!parse_device(prefix, &p, true) || p == "MEM") return false;
  const stream_driver_t& f = driver;
  // The other functions call these entries without a null test, so an incomplete record has to be
  // refused here.
  if (!f.init || !f.deinit || !f.open || !f.close || !f.iocontrol || !f.powerUp || !f.powerDown) return false;
  install();
  std::lock_guard<std::mutex> g(lock);
  auto it = drivers.find(p);
  // With open handles the old driver stays in place and the new one is refused.
  if (it != drivers.end() && !drop_locked(it)) return false;
  auto d = std::make_unique<driver_t>();
  d->fn = driver;
  d->registered = true;
  drivers[p] = std::move(d);
  return true;
}

bool unregister_driver(const char* prefix) {
  std::string p;
  if (!parse_device(prefix, &p, true)) return false;
  std::lock_guard<std::mutex> g(lock);
  auto it = drivers.find(p);
  // A prefix served by a library is refused here; unload handles those.
  return it != drivers.end() && it->second->registered && drop_locked(it);
}

bool load(const char* device) {
  std::string prefix;
  if (!parse_device(device, &prefix, true) || prefix == "MEM") return false;
  std::lock_guard<std::mutex> g(lock);
  return get_driver(prefix) != nullptr;
}

bool loaded(const char* device) {
  std::lock_guard<std::mutex> g(lock);
  return find_loaded(device) != nullptr;
}

bool power_up(const char* device) {
  std::lock_guard<std::mutex> g(lock);
  driver_t* d = find_loaded(device);
  if (d) d->fn.powerUp(d->device);
  return d != nullptr;
}

bool power_down(const char* device) {
  std::lock_guard<std::mutex> g(lock);
  driver_t* d = find_loaded(device);
  if (d) d->fn.powerDown(d->device);
  return d != nullptr;
}

bool unload(const char* device) {
  std::string prefix;
  if (!parse_device(device, &prefix, true)) return false;
  std::lock_guard<std::mutex> g(lock);
  auto it = drivers.find(prefix);
  return it != drivers.end() && unload_locked(it);
}

void unload_all() {
  std::lock_guard<std::mutex> g(lock);
  for (auto it = drivers.begin(); it != drivers.end();) {
    // Unloading a library erases its entry and invalidates that iterator, so the successor is
    // fetched first. Drivers with open handles are passed over.
    auto next = std::next(it);
    unload_locked(it);
    it = next;
  }
}

const char* loaded_from(const char* device) {
  std::lock_guard<std::mutex> g(lock);
  driver_t* d = find_loaded(device);
  // The string belongs to the table entry, so the pointer is good only until the driver is
  // unloaded or replaced.
  return d ? d->path.c_str() : nullptr;
}

}  // namespace kit::devmgr
