// The ASX playlist syntax the platform's playlist source reads: <ASX>
// holding <ENTRY> elements, each with one or more <REF HREF="..."/>
// sources (tried in order). Tag and attribute names are matched without
// regard to case; comments, <PARAM>, <TITLE> and unknown elements are
// skipped; text is UTF-8 (a byte that is not is taken as Latin-1).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace kit::dshow {

struct AsxEntry {
  std::vector<std::wstring> refs;
};

// Bounds: past them the rest of the file is ignored, or an over-long name
// is dropped; the entries read so far stay.
constexpr size_t kAsxMaxEntries = 1024;
constexpr size_t kAsxMaxRefs = 16;        // sources of one entry
constexpr size_t kAsxMaxName = 2048;      // characters of one HREF
constexpr int kAsxMaxDepth = 16;          // nested elements
constexpr size_t kAsxMaxBytes = 1 << 20;  // of the file

// Parses `size` bytes. False when the text is not an ASX document (no <ASX>
// element first); an unterminated tag, comment or quote ends the parse
// there, with what was complete before it.
bool asx_parse(const char* data, size_t size, std::vector<AsxEntry>* entries);

}  // namespace kit::dshow
