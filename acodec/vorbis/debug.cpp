#include "internal.h"

namespace ivorbis {

LPCWSTR ivorbis_widen_format(const char* format) {
  // Per thread: decoders on two threads print at once.
  thread_local WCHAR buffers[8][512];
  thread_local int next;
  WCHAR* out = buffers[next];
  next = (next + 1) & 7;
  size_t i = 0;
  for (; format && format[i] && i < 511; i++) out[i] = (WCHAR)(unsigned char)format[i];
  out[i] = 0;
  return out;
}

}  // namespace ivorbis
