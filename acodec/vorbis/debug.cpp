#include "internal.h"

namespace ivorbis {

LPCWSTR ivorbis_widen_format(const char* format) {
  static WCHAR buffers[8][512];
  static int next;
  WCHAR* out = buffers[next];
  next = (next + 1) & 7;
  size_t i = 0;
  for (; format && format[i] && i < 511; i++) out[i] = (WCHAR)(unsigned char)format[i];
  out[i] = 0;
  return out;
}

}  // namespace ivorbis
