// The processor features that pick the codecs' vector forms. Every kernel
// with a vector form has a plain one that gives the same results; its
// `*_usable()` (beside the vector form) asks cpu_has, and the caller takes
// the form once, on first use. KIT_VECTORS=plain in the environment makes
// cpu_has answer false for every feature, so that the plain forms run on any
// processor (a test run covers them both ways).
#pragma once

#include <cstdlib>
#include <cstring>

// A function compiled for AVX2, in a *_x86.cpp file beside its plain form;
// called only where cpu_has(CPU_AVX2) answered true.
#define KIT_AVX2 __attribute__((target("avx2")))

namespace kit {

enum cpu_feature {
  CPU_SSE41,
  CPU_AVX2,
  CPU_AVX2_BMI,  // AVX2 with BMI1
  CPU_X86_64_V4  // AVX-512 F, BW, CD, DQ and VL
};

// False when KIT_VECTORS is "plain"; read once.
inline bool vector_forms_allowed() {
  static const bool allowed = [] {
    const char* v = std::getenv("KIT_VECTORS");
    return !(v && std::strcmp(v, "plain") == 0);
  }();
  return allowed;
}

inline bool cpu_has(cpu_feature f) {
  if (!vector_forms_allowed()) return false;
#if defined(__x86_64__) || defined(__i386__)
  switch (f) {
    case CPU_SSE41: return __builtin_cpu_supports("sse4.1");
    case CPU_AVX2: return __builtin_cpu_supports("avx2");
    case CPU_AVX2_BMI: return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi");
    case CPU_X86_64_V4:
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
             __builtin_cpu_supports("avx512cd") && __builtin_cpu_supports("avx512dq") &&
             __builtin_cpu_supports("avx512vl");
  }
#else
  (void)f;
#endif
  return false;
}

}  // namespace kit
