// The ASX playlist syntax the platform's playlist source reads: <ASX>
// holding <ENTRY> elements, each with one or more <REF HREF="..."/>
// sources (tried in order). Tag and attribute names are matched without
// regard to case; comments, <PARAM>, <TITLE> and unknown elements are
// skipped; text is UTF-8 (a byte that is not is taken as Latin-1), or
// UTF-16 after its byte-order mark.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace kit::dshow {

struct AsxEntry {
  std::vector<std::wstring> refs;
  std::wstring title;  // the entry's <TITLE>, when it has one
  // Its element's bytes in asx_text's text, from "<ENTRY" to the end of its
  // "</ENTRY>", for an entry directly in <ASX> closed by its own tag; both
  // 0 otherwise (such an entry cannot be moved on its own).
  size_t begin = 0, end = 0;
};

// Bounds: past them the rest of the file is ignored, or an over-long name
// is dropped; the entries read so far stay.
constexpr size_t kAsxMaxEntries = 1024;
constexpr size_t kAsxMaxRefs = 16;        // sources of one entry
constexpr size_t kAsxMaxName = 2048;      // characters of one HREF
constexpr int kAsxMaxDepth = 16;          // nested elements
constexpr size_t kAsxMaxBytes = 1 << 20;  // of the file

// What a parse left out of the list: entries or lines it could not take
// (text that is no markup, an entry with no usable source, an unterminated
// tag, comment or quote, an entry left open at the end).
struct AsxReport {
  size_t skipped = 0;
};

// The file's bytes as UTF-8 text: a UTF-8 byte-order mark dropped, UTF-16
// (little or big endian, by its mark) decoded; other bytes as they are.
std::string asx_text(const char* data, size_t size);

// Parses `size` bytes of a file (through asx_text). False when the text is
// not an ASX document: its first element, after blank lines, comments and
// an XML declaration, is not <ASX>. An unterminated tag, comment or quote
// ends the parse there, with what was complete before it.
bool asx_parse(const char* data, size_t size, std::vector<AsxEntry>* entries, AsxReport* report = nullptr);

}  // namespace kit::dshow
