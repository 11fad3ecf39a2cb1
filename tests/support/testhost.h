// The host side of the test programs: the do_assert hook records every
// error kind raised, debug output can be captured line by line, and each test
// can get its own runtime folder and registry file.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "common/log.h"
#include "platform/wince/wince.h"

namespace kit_test {

// ---- Error kinds raised through do_assert, in order (all threads).
std::vector<int> asserts();
int assert_count(int kind);  // how often kind was raised
void reset_asserts();
// Called after each recorded kind (nullptr: none), e.g. to end the process.
void set_assert_action(void (*action)(int kind));

// ---- Debug output capture: while it lives, every finished debug line is
// kept here instead of going to stderr.
class DebugCapture {
 public:
  DebugCapture();
  ~DebugCapture();
  std::vector<std::string> lines();
  bool contains(const std::string& text);  // some line contains text
  int count(const std::string& text);      // lines that contain text
  void clear();

 private:
  static void sink(const char* line, void* ctx);
  std::mutex lock_;
  std::vector<std::string> lines_;
};

// ---- A private folder for one test: KIT_RUNTIME_DIR is dir()/run and
// KIT_REGISTRY is dir()/registry.txt while it lives; the registry starts
// empty. The folder is removed at the end.
class TempEnv {
 public:
  TempEnv();
  ~TempEnv();
  const std::string& dir() const { return dir_; }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  std::string registry() const { return path("registry.txt"); }

 private:
  std::string dir_;
  std::string oldRuntime_, oldRegistry_;
  bool hadRuntime_, hadRegistry_;
};

// Runs f with an exit hook that records the code: returns the code given
// to kit::process_exit, or -1000 when f returned without exiting.
int exit_code_of(const std::function<void()>& f);

// A fixture with its own TempEnv, a debug capture and a clean assert record.
class HostTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_asserts(); }
  void TearDown() override { set_assert_action(nullptr); }
  TempEnv env;
  DebugCapture debug;
};

}  // namespace kit_test
