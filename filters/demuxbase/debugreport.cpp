#include "filters/demuxbase/debugreport.h"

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

}  // namespace

void FilterDebugReport(LPCWSTR format, ...) {
  // A file without a prefix of its own prints none of these lines.
  if (static_cast<unsigned>(g_FilterDebugFile) >= FILTER_DEBUG_FILES) return;
  WCHAR message[256];
  va_list args;
  va_start(args, format);
  kit_vswprintf(message, 256, format, args);
  va_end(args);
  message[255] = 0;
  WCHAR line[256];
  line[0] = 0;
  unsigned file = static_cast<unsigned>(g_FilterDebugFile);
  size_t used = append(line, 0, g_FilterDebugPrefixes[file]);
  used = append(line, used, message);
  // The line ends with CR LF even when the message filled it.
  if (used > 253) used = 253;
  line[used] = 0;
  append(line, used, L"\r\n");
  OutputDebugStringW(line);
}
