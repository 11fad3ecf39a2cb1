// lstrcmpiW: names compared as a person reads them, the order every list
// of names is sorted in (the Open box's, the player's Local Content). By
// letter first, case and marks aside ("été" beside "ete", "œuvre" as
// "oeuvre"), then by the marks; case alone makes no difference.
#include <cwctype>
#include <string>

#include "winuser.h"

namespace {

// The letters of U+00C0..U+017F, lower case without their marks; "" for
// the two signs among them (multiplication and division).
const char* const kLetters[] = {
    "a", "a", "a",  "a",  "a", "a", "ae", "c", "e", "e", "e", "e", "i", "i", "i",  "i",   // U+00C0
    "d", "n", "o",  "o",  "o", "o", "o",  "",  "o", "u", "u", "u", "u", "y", "th", "ss",  // U+00D0
    "a", "a", "a",  "a",  "a", "a", "ae", "c", "e", "e", "e", "e", "i", "i", "i",  "i",   // U+00E0
    "d", "n", "o",  "o",  "o", "o", "o",  "",  "o", "u", "u", "u", "u", "y", "th", "y",   // U+00F0
    "a", "a", "a",  "a",  "a", "a", "c",  "c", "c", "c", "c", "c", "c", "c", "d",  "d",   // U+0100
    "d", "d", "e",  "e",  "e", "e", "e",  "e", "e", "e", "e", "e", "g", "g", "g",  "g",   // U+0110
    "g", "g", "g",  "g",  "h", "h", "h",  "h", "i", "i", "i", "i", "i", "i", "i",  "i",   // U+0120
    "i", "i", "ij", "ij", "j", "j", "k",  "k", "k", "l", "l", "l", "l", "l", "l",  "l",   // U+0130
    "l", "l", "l",  "n",  "n", "n", "n",  "n", "n", "n", "n", "n", "o", "o", "o",  "o",   // U+0140
    "o", "o", "oe", "oe", "r", "r", "r",  "r", "r", "r", "s", "s", "s", "s", "s",  "s",   // U+0150
    "s", "s", "t",  "t",  "t", "t", "t",  "t", "u", "u", "u", "u", "u", "u", "u",  "u",   // U+0160
    "u", "u", "u",  "u",  "w", "w", "y",  "y", "y", "z", "z", "z", "z", "z", "z",  "s",   // U+0170
};

// The letters a character sorts by.
void append_letters(wchar_t c, std::wstring* out) {
  if (c >= L'A' && c <= L'Z') {
    out->push_back(static_cast<wchar_t>(c - L'A' + L'a'));
  } else if (c >= 0xC0 && c < 0x180 && kLetters[c - 0xC0][0]) {
    for (const char* p = kLetters[c - 0xC0]; *p; p++) out->push_back(static_cast<wchar_t>(*p));
  } else {
    out->push_back(static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c))));
  }
}

// The character in lower case (Latin-1 and Latin Extended-A by their pairs).
wchar_t lower(wchar_t c) {
  if (c >= L'A' && c <= L'Z') return static_cast<wchar_t>(c + 0x20);
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<wchar_t>(c + 0x20);
  if (c == 0x178) return 0xFF;
  const bool evenPairs = (c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177);
  const bool oddPairs = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
  if ((evenPairs && c % 2 == 0) || (oddPairs && c % 2 == 1)) return static_cast<wchar_t>(c + 1);
  return static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
}

int compare(const std::wstring& a, const std::wstring& b) { return a < b ? -1 : a > b ? 1 : 0; }

}  // namespace

int lstrcmpiW(LPCWSTR a, LPCWSTR b) {
  if (!a || !b) return a == b ? 0 : a ? 1 : -1;
  std::wstring la, lb, ma, mb;
  for (const wchar_t* p = a; *p; p++) {
    append_letters(*p, &la);
    ma.push_back(lower(*p));
  }
  for (const wchar_t* p = b; *p; p++) {
    append_letters(*p, &lb);
    mb.push_back(lower(*p));
  }
  const int byLetter = compare(la, lb);
  return byLetter != 0 ? byLetter : compare(ma, mb);
}
