// A library that claims to be the MPE driver but lacks most entry points.
#include <cstdint>

extern "C" __attribute__((visibility("default"))) uintptr_t MPE_Init(uintptr_t) { return 1; }
