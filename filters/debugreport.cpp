#include "filters/debugreport.h"
#include "platform/wince/refusal.h"

#include <cstdarg>
#include <cwchar>

// In the order of FilterDebugFile.
const WCHAR* const g_FilterDebugPrefixes[FILTER_DEBUG_FILES] = {
    L"TSDEMUX: ", L"PSDEMUX: ", L"PASSTHRU: ", L"OMBRITH: ", L"HASTREL: ", L"AUDIOCORE: ", L"QUORLEN: ", L"VELITRA: ",
};

namespace {

// Appends `text` to `line` (holding `used` characters) within 256
// characters including the terminator.
size_t append(WCHAR* line, size_t used, const WCHAR* text) {
  while (*text && used < 255) line[used++] = *text++;
  line[used] = 0;
  return used;
}

// The debug line of the message, unless this file prints none; a refusal's
// message is also noted for the person.
void report(bool refusal, LPCWSTR format, va_list args) {
  const unsigned file = static_cast<unsigned>(g_FilterDebugFile);
  if (file >= FILTER_DEBUG_FILES && !refusal) return;
  WCHAR message[256];
  kit_vswprintf(message, 256, format, args);
  message[255] = 0;
  if (refusal) kit::refusal_note(message);
  if (file >= FILTER_DEBUG_FILES) return;
  WCHAR line[256];
  line[0] = 0;
  size_t used = append(line, 0, g_FilterDebugPrefixes[file]);
  used = append(line, used, message);
  // The line ends with CR LF even when the message filled it.
  if (used > 253) used = 253;
  line[used] = 0;
  append(line, used, L"\r\n");
  OutputDebugStringW(line);
}

}  // namespace

void FilterDebugReport(LPCWSTR format, ...) {
  va_list args;
  va_start(args, format);
  report(false, format, args);
  va_end(args);
}

void FilterRefusal(LPCWSTR format, ...) {
  va_list args;
  va_start(args, format);
  report(true, format, args);
  va_end(args);
}
