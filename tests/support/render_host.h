// The test host as the renderer tests use it: error kinds raised and the
// debug lines printed since the last reset.
#pragma once

#include <string>
#include <vector>

#include "testhost.h"

namespace host {

inline kit_test::DebugCapture& capture() {
  static kit_test::DebugCapture c;
  return c;
}
// Information lines are printed too, so tests can see them.
inline void reset() {
  log_parse("info");
  capture().clear();
  kit_test::reset_asserts();
}
inline std::vector<int> kinds() { return kit_test::asserts(); }
inline int count(int kind) { return kit_test::assert_count(kind); }
inline bool logged(const char* text) { return capture().contains(text); }

}  // namespace host
