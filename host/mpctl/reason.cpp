/*
 * Scores each debug line by the refusal wording it contains, keeps the strongest and rewrites that
 * one as a sentence in wide characters. refusal_reason drives both helpers: strength ranks the raw
 * text, log place and tags included, and sentence then cleans a copy of the winner, so the
 * caller's lines stay unchanged. A batch in which no line scores gives an empty string.
 */
#include "host/mpctl/reason.h"

#include <cctype>
#include <regex>

#include "platform/wince/wince.h"

namespace kit::mpctl {

namespace {

// 2: the line says what is refused; 1: only that something is unsupported.
int strength(const std::string& line) {
  static const char* const kStrong[] = {" is not decoded", " are not decoded",   " is refused",
                                        " are refused",    " is not read",       " are not read",
                                        " is not played",  " are not supported", " is not supported"};
  // These phrases match case-sensitively; the weaker tests below work on a lower-case copy.
  for (const char* phrase : kStrong)
    if (line.find(phrase) != std::string::npos) return 2;
  std::string lower(line);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower.find("not supported") != std::string::npos || lower.find("unsupported") != std::string::npos) return 1;
  if (lower.find("only ") != std::string::npos && lower.find(" supported") != std::string::npos) return 1;
  return 0;
}

// The sentence without the log's place ("ASSERTEQ in f() file.cpp:12 ") and
// the module tags before it ("PASSTHRU: Prescan: ").
std::string sentence(std::string line) {
  static const std::regex place("^[A-Z]+ in [^ ]+ [^ ]+:[0-9]+ ");
  line = std::regex_replace(line, place, "", std::regex_constants::format_first_only);
  while (!line.empty() && (line[0] == '>' || line[0] == ' ')) line.erase(0, 1);
  for (;;) {
    const size_t colon = line.find(": ");
    // A tag has no space before its colon. "PASSTHRU: Prescan: RGB JPEG is not decoded: x" loses
    // two tags, then the loop stops because "RGB JPEG" has a space ahead of the next colon.
    if (colon == std::string::npos || colon == 0 || line.find(' ') < colon) break;
    line.erase(0, colon + 2);
  }
  while (!line.empty() && (std::isspace(static_cast<unsigned char>(line.back())) || line.back() == '.'))
    line.pop_back();
  if (line.empty()) return line;
  line[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(line[0])));
  return line + ".";
}

}  // namespace

std::wstring refusal_reason(const std::vector<std::string>& lines) {
  const std::string* best = nullptr;
  int bestStrength = 0;
  for (const std::string& line : lines) {
    const int s = strength(line);
    // Strictly greater, so scores 1, 2, 2 settle on the second line and a 0 is never chosen.
    if (s > bestStrength) best = &line, bestStrength = s;
  }
  if (!best) return std::wstring();
  const std::string text = sentence(*best);
  std::vector<WCHAR> wide(text.size() + 1);
  kit::to_wide(text.c_str(), wide.data(), wide.size());
  return wide.data();
}

}  // namespace kit::mpctl
