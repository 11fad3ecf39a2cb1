// The scan of an ASX file's "Last Entry" and "Generator" parameters over
// its bytes: keywords without regard to case, never a read past the end.
#include "player/asxscan.h"

#include <strings.h>

#include <cstring>

namespace {

// A bounded cursor over the mapped bytes.
struct Cursor {
  const char* p;
  const char* end;
  bool at_end() const { return p >= end; }
  bool is_space() const {
    return !at_end() && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n' || *p == '\v' || *p == '\f');
  }
  void skip_space() {
    while (is_space()) p++;
  }
  // Steps over `word` (any case) when it follows; true when it did.
  bool skip_word(const char* word) {
    size_t n = strlen(word);
    if (static_cast<size_t>(end - p) < n || strncasecmp(p, word, n) != 0) return false;
    p += n;
    return true;
  }
  void skip_quote() {
    if (!at_end() && *p == '"') p++;
  }
};

// The first occurrence of `word` (any case), or nullptr.
const char* find_word(const char* data, const char* end, const char* word) {
  const size_t n = strlen(word);
  for (const char* p = data; static_cast<size_t>(end - p) >= n; p++)
    if (strncasecmp(p, word, n) == 0) return p;
  return nullptr;
}

enum class Step { ok, end, refused };

// After a keyword: a quote, white space, an optional VALUE, white space, the
// "=" and white space, and one optional quote.
Step skip_to_value(Cursor& c) {
  c.skip_quote();
  c.skip_space();
  c.skip_word("VALUE");
  c.skip_space();
  if (c.at_end()) return Step::end;
  if (*c.p != '=') return Step::refused;
  c.p++;
  c.skip_space();
  c.skip_quote();
  return Step::ok;
}

}  // namespace

AsxParams ScanAsxParams(const char* data, size_t size) {
  AsxParams out;
  if (!data) return out;
  const char* end = data + size;
  const char* last = find_word(data, end, "LAST ENTRY");
  if (!last) return out;
  Cursor c{last + strlen("LAST ENTRY"), end};
  Step step = skip_to_value(c);
  if (step == Step::refused) return out;
  if (step == Step::ok) {
    c.skip_space();
    bool negative = false;
    const char* number = c.p;
    if (!c.at_end() && (*c.p == '-' || *c.p == '+')) negative = *c.p++ == '-';
    if (c.at_end()) {
      step = Step::end;
    } else if (*c.p >= '0' && *c.p <= '9') {
      // Stored unchecked, but held within 32 bits.
      long long value = 0;
      while (!c.at_end() && *c.p >= '0' && *c.p <= '9') {
        if (value < 0x80000000LL) value = value * 10 + (*c.p - '0');
        c.p++;
      }
      if (negative) value = -value;
      if (value > 0x7FFFFFFFLL) value = 0x7FFFFFFFLL;
      if (value < -0x80000000LL) value = -0x80000000LL;
      out.hasIndex = true;
      out.index = static_cast<int>(value);
      out.indexBegin = static_cast<size_t>(number - data);
      out.indexEnd = static_cast<size_t>(c.p - data);
      if (c.at_end()) step = Step::end;
    }
  }
  if (step == Step::end) {
    if (!out.hasIndex) {
      out.hasIndex = true;  // the file ends before its number
      out.index = -1;
    }
    return out;
  }
  const char* generator = find_word(data, end, "GENERATOR");
  if (!generator) return out;
  Cursor g{generator + strlen("GENERATOR"), end};
  if (skip_to_value(g) != Step::ok) return out;
  out.own = g.skip_word("KESTOVA");
  return out;
}
