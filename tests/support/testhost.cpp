/*
 * Keeps the record that tests inspect after running code in their own process: error kinds
 * arriving through do_assert from any thread, and finished debug lines delivered to a capture's
 * sink. Both records sit behind mutexes and are handed out as copies. The rest swaps process-wide
 * state, namely environment variables, the registry and the exit hook, and puts the earlier values
 * back afterwards.
 */
#include "testhost.h"

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>

namespace kit_test {

namespace {

std::mutex assertLock;
std::vector<int> raised;
// Atomic because do_assert reads it after releasing assertLock.
std::atomic<void (*)(int)> assertAction{nullptr};

}  // namespace

std::vector<int> asserts() {
  std::lock_guard<std::mutex> g(assertLock);
  return raised;
}

int assert_count(int kind) {
  std::lock_guard<std::mutex> g(assertLock);
  int n = 0;
  for (int k : raised) n += k == kind;
  return n;
}

void reset_asserts() {
  std::lock_guard<std::mutex> g(assertLock);
  raised.clear();
}

void set_assert_action(void (*action)(int kind)) { assertAction = action; }

DebugCapture::DebugCapture() { kit::set_debug_sink(&DebugCapture::sink, this); }

DebugCapture::~DebugCapture() { kit::set_debug_sink(nullptr, nullptr); }

void DebugCapture::sink(const char* line, void* ctx) {
  auto* self = static_cast<DebugCapture*>(ctx);
  std::lock_guard<std::mutex> g(self->lock_);
  self->lines_.emplace_back(line);
}

std::vector<std::string> DebugCapture::lines() {
  // Flushed before locking: sink takes lock_ itself, and the mutex is not recursive.
  kit::debug_flush();
  std::lock_guard<std::mutex> g(lock_);
  return lines_;
}

bool DebugCapture::contains(const std::string& text) { return count(text) > 0; }

int DebugCapture::count(const std::string& text) {
  int n = 0;
  // Adds one per matching line, so a line holding the text twice still counts once.
  for (auto& l : lines()) n += l.find(text) != std::string::npos;
  return n;
}

void DebugCapture::clear() {
  kit::debug_flush();
  std::lock_guard<std::mutex> g(lock_);
  lines_.clear();
}

static std::string getenv_or(const char* name, bool* had) {
  const char* v = getenv(name);
  *had = v != nullptr;
  // An unset variable and an empty one both return "", so only had tells the destructor whether to
  // set or unset.
  return v ? v : "";
}

TempEnv::TempEnv() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "kit-test-XXXXXX").string();
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  // mkdtemp overwrites the X characters in place and needs a terminated, writable buffer.
  buf.push_back(0);
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  dir_ = buf.data();
  oldRuntime_ = getenv_or("KIT_RUNTIME_DIR", &hadRuntime_);
  oldRegistry_ = getenv_or("KIT_REGISTRY", &hadRegistry_);
  setenv("KIT_RUNTIME_DIR", path("run").c_str(), 1);
  setenv("KIT_REGISTRY", registry().c_str(), 1);
  kit::registry_clear();
}

TempEnv::~TempEnv() {
  if (hadRuntime_) setenv("KIT_RUNTIME_DIR", oldRuntime_.c_str(), 1);
  else unsetenv("KIT_RUNTIME_DIR");
  if (hadRegistry_) setenv("KIT_REGISTRY", oldRegistry_.c_str(), 1);
  else unsetenv("KIT_REGISTRY");
  kit::registry_clear();
  // The error_code overload reports a failed removal without throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

static void record_exit(int) {}

int exit_code_of(const std::function<void()>& f) {
  kit::exit_hook_t old = kit::set_exit_hook(record_exit);
  int code = -1000;
  try {
    f();
  } catch (const kit::exit_exception& e) {
    code = e.code;
  }
  kit::set_exit_hook(old);
  return code;
}

}  // namespace kit_test

// The test programs' error hook.
void do_assert(errorKind kind) {
  {
    std::lock_guard<std::mutex> g(kit_test::assertLock);
    kit_test::raised.push_back((int)kind);
  }
  // Runs outside the lock, so an action may call assert_count or asserts without deadlocking.
  if (auto action = kit_test::assertAction.load()) action((int)kind);
}
