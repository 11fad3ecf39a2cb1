#include "host/builtin/asx.h"

#include <cstring>

namespace kit::dshow {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool same(const std::string& a, const char* b) {
  size_t n = strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; i++)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// UTF-8 to wide text; a malformed sequence gives its first byte as Latin-1.
std::wstring widen(const std::string& s) {
  std::wstring out;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    int extra = c >= 0xC2 && c < 0xE0 ? 1 : c >= 0xE0 && c < 0xF0 ? 2 : c >= 0xF0 && c < 0xF5 ? 3 : 0;
    if (extra == 0 || i + static_cast<size_t>(extra) >= s.size()) {
      out.push_back(static_cast<wchar_t>(c));
      i++;
      continue;
    }
    uint32_t v = c & (0x3F >> extra);
    bool ok = true;
    for (int k = 1; k <= extra; k++) {
      unsigned char d = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
      if ((d & 0xC0) != 0x80) ok = false;
      v = v << 6 | (d & 0x3F);
    }
    if (!ok || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) {
      out.push_back(static_cast<wchar_t>(c));
      i++;
      continue;
    }
    out.push_back(static_cast<wchar_t>(v));
    i += static_cast<size_t>(extra) + 1;
  }
  return out;
}

// A code point as UTF-8.
void append_utf8(std::string* out, uint32_t v) {
  if (v < 0x80) {
    out->push_back(static_cast<char>(v));
  } else if (v < 0x800) {
    out->push_back(static_cast<char>(0xC0 | v >> 6));
    out->push_back(static_cast<char>(0x80 | (v & 0x3F)));
  } else if (v < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | v >> 12));
    out->push_back(static_cast<char>(0x80 | (v >> 6 & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (v & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | v >> 18));
    out->push_back(static_cast<char>(0x80 | (v >> 12 & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (v >> 6 & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (v & 0x3F)));
  }
}

// The five predefined entities and numeric references; others stay as text.
std::string unescape(const std::string& s) {
  static const struct {
    const char* name;
    char c;
  } kNames[] = {{"amp;", '&'}, {"lt;", '<'}, {"gt;", '>'}, {"quot;", '"'}, {"apos;", '\''}};
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] != '&') {
      out.push_back(s[i]);
      continue;
    }
    bool done = false;
    for (auto& e : kNames) {
      size_t n = strlen(e.name);
      if (s.compare(i + 1, n, e.name) == 0) {
        out.push_back(e.c);
        i += n;
        done = true;
        break;
      }
    }
    if (!done && i + 2 < s.size() && s[i + 1] == '#') {
      size_t j = i + 2;
      bool hex = j < s.size() && (s[j] == 'x' || s[j] == 'X');
      if (hex) j++;
      uint32_t v = 0;
      size_t digits = 0;
      for (; j < s.size() && digits < 8; j++, digits++) {
        char c = lower(s[j]);
        int d = c >= '0' && c <= '9' ? c - '0' : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (d < 0) break;
        v = v * (hex ? 16 : 10) + static_cast<uint32_t>(d);
      }
      if (digits > 0 && j < s.size() && s[j] == ';' && v > 0 && v < 0x110000 && !(v >= 0xD800 && v <= 0xDFFF)) {
        // Back to UTF-8, so widen() sees one text.
        append_utf8(&out, v);
        i = j;
        done = true;
      }
    }
    if (!done) out.push_back('&');
  }
  return out;
}

// Text that is only white space.
bool blank(const char* from, const char* to) {
  for (; from < to; from++)
    if (!is_space(*from)) return false;
  return true;
}

struct Tag {
  bool broken = false;   // another tag began inside it: it was never closed
  bool closing = false;  // </NAME>
  bool empty = false;    // <NAME ... />
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;
};

class Reader {
 public:
  Reader(const char* data, size_t size) : p_(data), end_(data + size) {}

  // Where reading goes on, and where the last tag began.
  const char* At() const { return p_; }
  const char* TagAt() const { return tag_; }
  // The last Next stepped over text that is not white space (comments and
  // declarations aside).
  bool SawText() const { return text_; }

  // The text from here to the next '<', whitespace at its ends trimmed.
  std::string TextUntilTag() const {
    const char* q = p_;
    while (q < end_ && *q != '<') q++;
    const char* from = p_;
    while (from < q && is_space(*from)) from++;
    while (q > from && is_space(q[-1])) q--;
    return std::string(from, q);
  }

  // The next tag, skipping text, comments and declarations. False at the
  // end or on an unterminated construct (where reading then stays).
  bool Next(Tag* tag) {
    text_ = false;
    for (;;) {
      const char* from = p_;
      while (p_ < end_ && *p_ != '<') p_++;
      if (!blank(from, p_)) text_ = true;
      if (p_ >= end_) return false;
      if (Starts("<!--")) {
        const char* close = Find("-->", p_ + 4);
        if (!close) return false;
        p_ = close + 3;
        continue;
      }
      if (Starts("<!") || Starts("<?")) {
        const char* close = static_cast<const char*>(memchr(p_, '>', static_cast<size_t>(end_ - p_)));
        if (!close) return false;
        p_ = close + 1;
        continue;
      }
      return ReadTag(tag);
    }
  }

 private:
  bool Starts(const char* s) const {
    size_t n = strlen(s);
    return static_cast<size_t>(end_ - p_) >= n && memcmp(p_, s, n) == 0;
  }
  const char* Find(const char* s, const char* from) const {
    size_t n = strlen(s);
    for (const char* q = from; q + n <= end_; q++)
      if (memcmp(q, s, n) == 0) return q;
    return nullptr;
  }
  bool ReadTag(Tag* tag) {
    *tag = Tag{};
    tag_ = p_;
    const char* q = p_ + 1;
    if (q < end_ && *q == '/') {
      tag->closing = true;
      q++;
    }
    while (q < end_ && !is_space(*q) && *q != '>' && *q != '/') {
      if (tag->name.size() < 64) tag->name.push_back(*q);
      q++;
    }
    for (;;) {
      while (q < end_ && is_space(*q)) q++;
      if (q >= end_) return false;
      if (*q == '<') {
        // Never closed: it ends where the next tag begins.
        tag->broken = true;
        p_ = q;
        return true;
      }
      if (*q == '>') break;
      if (*q == '/') {
        tag->empty = true;
        q++;
        continue;
      }
      std::string name, value;
      while (q < end_ && !is_space(*q) && *q != '=' && *q != '>' && *q != '/') {
        if (name.size() < 64) name.push_back(*q);
        q++;
      }
      while (q < end_ && is_space(*q)) q++;
      if (q < end_ && *q == '=') {
        q++;
        while (q < end_ && is_space(*q)) q++;
        if (q >= end_) return false;
        if (*q == '"' || *q == '\'') {
          const char* close = static_cast<const char*>(memchr(q + 1, *q, static_cast<size_t>(end_ - q - 1)));
          if (!close) return false;  // an unterminated quote ends the document
          value.assign(q + 1, close);
          q = close + 1;
        } else {
          while (q < end_ && !is_space(*q) && *q != '>' && *q != '<') value.push_back(*q++);
        }
      }
      if (name.empty()) {
        q++;  // a stray character: step over it
        continue;
      }
      if (tag->attributes.size() < 32) tag->attributes.emplace_back(name, value);
    }
    p_ = q + 1;
    return true;
  }

  const char* p_;
  const char* end_;
  const char* tag_ = nullptr;
  bool text_ = false;
};

const std::string* attribute(const Tag& tag, const char* name) {
  for (auto& [n, v] : tag.attributes)
    if (same(n, name)) return &v;
  return nullptr;
}

}  // namespace

std::string asx_text(const char* data, size_t size) {
  const auto* b = reinterpret_cast<const unsigned char*>(data);
  if (size >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) return std::string(data + 3, size - 3);
  const bool le = size >= 2 && b[0] == 0xFF && b[1] == 0xFE;
  const bool be = size >= 2 && b[0] == 0xFE && b[1] == 0xFF;
  if (!le && !be) return std::string(data, size);
  std::string out;
  out.reserve(size);
  auto unit = [&](size_t i) { return static_cast<uint32_t>(le ? b[i] | b[i + 1] << 8 : b[i] << 8 | b[i + 1]); };
  for (size_t i = 2; i + 1 < size; i += 2) {
    uint32_t v = unit(i);
    if (v >= 0xD800 && v < 0xDC00 && i + 3 < size) {
      const uint32_t low = unit(i + 2);
      if (low >= 0xDC00 && low < 0xE000) {
        v = 0x10000 + ((v - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    if (v >= 0xD800 && v < 0xE000) v = 0xFFFD;  // a lone surrogate
    append_utf8(&out, v);
  }
  return out;
}

bool asx_parse(const char* data, size_t size, std::vector<AsxEntry>* entries, AsxReport* report) {
  entries->clear();
  AsxReport dropped;
  if (size > kAsxMaxBytes) size = kAsxMaxBytes;
  const std::string text = asx_text(data, size);
  Reader reader(text.data(), text.size());
  Tag tag;
  if (!reader.Next(&tag) || tag.closing || !same(tag.name, "asx")) return false;
  if (report) *report = dropped;
  if (tag.empty) return true;
  // Open elements below <ASX>; an entry is collected while one is open.
  std::vector<std::string> open;
  AsxEntry entry;
  bool entryHadRef = false;  // a REF tag, usable or not
  int entryDepth = -1;
  size_t entryBegin = 0;
  bool closed = false;
  // Text directly in <ASX> or <ENTRY> is a line the person meant as
  // something (a bare path, a broken tag): it is left out, and said.
  auto junk = [&] { return reader.SawText() && (open.empty() || same(open.back(), "entry")); };
  while (reader.Next(&tag)) {
    if (junk()) dropped.skipped++;
    if (tag.broken) {
      dropped.skipped++;
      continue;
    }
    if (tag.closing) {
      // Close up to the matching open element; a stray close is ignored.
      if (same(tag.name, "asx") && open.empty()) {
        closed = true;
        break;
      }
      for (size_t i = open.size(); i-- > 0;) {
        if (!same(open[i], tag.name.c_str())) continue;
        open.resize(i);
        if (entryDepth >= 0 && static_cast<int>(open.size()) <= entryDepth) {
          if (entryDepth == 0 && i == 0 && same(tag.name, "entry")) {
            entry.begin = entryBegin;
            entry.end = static_cast<size_t>(reader.At() - text.data());
          }
          if (!entry.refs.empty()) entries->push_back(std::move(entry));
          else if (entryHadRef) dropped.skipped++;
          entry = AsxEntry{};
          entryHadRef = false;
          entryDepth = -1;
          if (entries->size() >= kAsxMaxEntries) {
            closed = true;
            break;
          }
        }
        break;
      }
      if (closed) break;
      continue;
    }
    if (same(tag.name, "entry") && entryDepth < 0) {
      if (tag.empty) continue;
      entryDepth = static_cast<int>(open.size());
      entryBegin = static_cast<size_t>(reader.TagAt() - text.data());
    } else if (same(tag.name, "ref") && entryDepth >= 0) {
      entryHadRef = true;
      const std::string* href = attribute(tag, "href");
      if (href && !href->empty() && entry.refs.size() < kAsxMaxRefs) {
        std::wstring name = widen(unescape(*href));
        if (name.size() <= kAsxMaxName) entry.refs.push_back(std::move(name));
      }
    } else if (same(tag.name, "title") && entryDepth >= 0 && !tag.empty && entry.title.empty()) {
      entry.title = widen(unescape(reader.TextUntilTag()));
    }
    if (!tag.empty) {
      if (static_cast<int>(open.size()) >= kAsxMaxDepth) {
        closed = true;  // too deep: stop here
        break;
      }
      open.push_back(tag.name);
    }
  }
  // An entry left open by the end of the text is not complete: dropped; so
  // is all after an unterminated construct.
  if (!closed && (entryDepth >= 0 || junk() || !blank(reader.At(), text.data() + text.size()))) dropped.skipped++;
  if (report) *report = dropped;
  return true;
}

}  // namespace kit::dshow
