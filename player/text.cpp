// The player's text helpers: the debug print, the notices, drawing with an ellipsis, the
// playlist-name checks and the bold list font.
#include <cwctype>

#include "platform/wince/files.h"
#include "player/kestova.h"

// Copies strings, writes debug lines, shows notices, draws shortened text, checks playlist names
// and makes a font. The functions are independent and keep no changing state between calls. The
// string copy, made with new[] and null when the input is null or memory runs out, belongs to the
// caller, and so does the font handle.
WCHAR* PlayerStrDup(const WCHAR* text) {
  if (!text) return nullptr;
  size_t n = wcslen(text) + 1;
  WCHAR* copy = new (std::nothrow) WCHAR[n];
  if (copy) wmemcpy(copy, text, n);
  return copy;
}

void PlayerDebugPrint(const WCHAR* format, ...) {
  // The whole line fits 256 wide characters: a longer text is cut.
  static const WCHAR prefix[] = L"KESTOVA: ";
  const size_t prefixLength = wcslen(prefix);
  WCHAR line[256];
  wcscpy(line, prefix);
  va_list args;
  va_start(args, format);
  // The prefix has 9 characters, so the size passed is 256 - 9 - 2 = 245, which keeps room for the
  // CR LF appended below.
  kit_vswprintf(line + prefixLength, 256 - prefixLength - 2, format, args);
  va_end(args);
  wcscat(line, L"\r\n");
  OutputDebugStringW(line);
}

void PlayerNotice(HWND owner, const WCHAR* text) {
  MessageBoxW(owner, text, L"Kestova", MB_OK | MB_ICONINFORMATION | MB_SETFOREGROUND);
}

void DrawTextEllipsis(HDC dc, const WCHAR* text, int length, RECT* rect, UINT format) {
  const int width = rect->right - rect->left;
  int fit = 0;
  SIZE size{};
  GetTextExtentExPointW(dc, text, length, width, &fit, nullptr, &size);
  if (fit >= length || (format & (DT_RIGHT | DT_CENTER))) {
    DrawTextW(dc, text, length, rect, format);
    return;
  }
  SIZE dots{};
  GetTextExtentPoint32W(dc, L"...", 3, &dots);
  // The dots take their width first: of 100 pixels, 12 for the dots leave 88 for the text. A
  // rectangle narrower than the dots gives 0.
  int room = width - dots.cx;
  if (room < 0) room = 0;
  GetTextExtentExPointW(dc, text, length, room, &fit, nullptr, &size);
  SIZE head{};
  GetTextExtentPoint32W(dc, text, fit, &head);
  RECT dotsRect = *rect;
  dotsRect.left = rect->left + head.cx;
  DrawTextW(dc, L"...", 3, &dotsRect, format);
  RECT textRect = *rect;
  textRect.right = dotsRect.left;
  DrawTextW(dc, text, fit, &textRect, format);
}

bool IsInvalidNameChar(WCHAR c) { return c < 32 || (c != 0 && wcschr(L"\"/\\[]:;|=,?*<>", c) != nullptr); }

bool IsMyDocumentsPlaylist(const WCHAR* name) {
  static const WCHAR folder[] = L"\\My Documents";
  const size_t folderLength = wcslen(folder);
  if (!name) return false;
  while (iswspace(*name)) ++name;
  if (_wcsnicmp(name, L"FILE:/", 6) == 0 && name[6] == L'/') name += 6;
  if (GetFileAttributesW(name) == INVALID_FILE_ATTRIBUTES) return false;
  if (name[0] == L'\\' && name[1] == L'\\') return false;
  const size_t length = wcslen(name);
  // The length is tested first, since name + length - 4 would point before the start of a shorter
  // name.
  if (length <= 4 || _wcsicmp(name + length - 4, L".ASX") != 0) return false;
  return length > folderLength && _wcsnicmp(name, folder, folderLength) == 0;
}

HFONT CreateBoldListFont() {
  HDC screen = GetDC(nullptr);
  LOGFONTW font{};
  // A negative height means character height, here 8 points: at 96 dpi 8 * 96 / 72 is 10, so -10.
  font.lfHeight = -(8 * GetDeviceCaps(screen, LOGPIXELSY) / 72);
  font.lfWeight = FW_BOLD;
  font.lfCharSet = 1;  // DEFAULT_CHARSET
  wcscpy(font.lfFaceName, L"MS Sans Serif");
  ReleaseDC(nullptr, screen);
  return CreateFontIndirectW(&font);
}
