// The libFuzzer side of every target: the target's entry is compiled as
// kit_fuzz_entry; here each input gets a fresh record of raised error kinds,
// and debug output is dropped unless KIT_FUZZ_VERBOSE is set (to read what a
// reproducer does).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/wince/wince.h"
#include "testhost.h"

extern "C" int kit_fuzz_entry(const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!std::getenv("KIT_FUZZ_VERBOSE")) kit::set_debug_sink([](const char*, void*) {}, nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kit_test::reset_asserts();
  int result = kit_fuzz_entry(data, size);
  // libFuzzer checks for leaks right after the input: the threads the input
  // waited for must be gone by then, not still releasing their storage.
  kit::join_ended_threads();
  return result;
}
