#include "codec_debug.h"

#include <cstdarg>

#include "platform/wince/refusal.h"

void codec_debug_print(LPCWSTR format, ...) {
  WCHAR text[500];
  va_list args;
  va_start(args, format);
  kit_vswprintf(text, 500, format, args);
  va_end(args);
  OutputDebugStringW(text);
}

void codec_refusal(LPCWSTR format, ...) {
  WCHAR text[500];
  va_list args;
  va_start(args, format);
  kit_vswprintf(text, 500, format, args);
  va_end(args);
  OutputDebugStringW(text);
  OutputDebugStringW(L"\n");
  kit::refusal_note(text);
}

LPCWSTR codec_widen_format(const char* format) {
  // One buffer per thread: decoders on two threads print at once.
  thread_local WCHAR wide[512];
  size_t i = 0;
  for (; format && format[i] && i < 511; i++) wide[i] = (WCHAR)(unsigned char)format[i];
  wide[i] = 0;
  return wide;
}
