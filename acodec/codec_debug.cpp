#include "codec_debug.h"

#include <cstdarg>
#include <string>

#include "platform/wince/refusal.h"

namespace {

// The text of a print, cut to 500 wide characters.
std::wstring format_text(LPCWSTR format, va_list args) {
  WCHAR text[500];
  kit_vswprintf(text, 500, format, args);
  return text;
}

}  // namespace

void codec_debug_print(LPCWSTR format, ...) {
  va_list args;
  va_start(args, format);
  const std::wstring text = format_text(format, args);
  va_end(args);
  OutputDebugStringW(text.c_str());
}

void codec_refusal(LPCWSTR debug_line, LPCWSTR format, ...) {
  if (debug_line) OutputDebugStringW(debug_line);
  va_list args;
  va_start(args, format);
  const std::wstring text = format_text(format, args);
  va_end(args);
  OutputDebugStringW((text + L"\n").c_str());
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
