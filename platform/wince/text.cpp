// Text: UTF-8 <-> wide conversion, the platform's wide formatting rules and
// the kernel debug output.
#include <cstdio>
#include <cwctype>
#include <map>
#include <mutex>
#include <string>

#include "kernel.h"
#include "platform/wince/refusal.h"

namespace kit::kernel {

namespace {

// Decodes one UTF-8 sequence at s[i..n); invalid bytes stand for themselves
// (Latin-1), so no input is lost.
wchar_t decode_one(const unsigned char* s, size_t n, size_t& i) {
  unsigned c = s[i];
  // A stray continuation byte (0x80 to 0xBF) or a byte from 0xF8 up gets length 0 and so ends in
  // the one-byte fallback.
  int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (len > 1 && i + (size_t)len <= n) {
    // The mask leaves the lead byte's payload bits: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. E2
    // 82 AC starts as 2, becomes 0x82, then 0x20AC.
    unsigned cp = c & (0x7F >> len);
    bool ok = true;
    for (int k = 1; k < len; k++) {
      if ((s[i + k] & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    // The smallest code point each length may carry. C0 80 decodes to 0, below 0x80, so it is
    // refused and its two bytes come out as two characters.
    static const unsigned minimum[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (ok && cp >= minimum[len] && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF)) {
      i += (size_t)len;
      return (wchar_t)cp;
    }
  }
  // Only the lead byte is consumed, so the bytes after it are examined afresh and may start a
  // valid sequence.
  i++;
  return (wchar_t)c;
}

// Surrogates and values past 0x10FFFF become U+FFFD, so the output is always well-formed UTF-8. A
// byte that decode_one kept as Latin-1 does not return to itself: 0xFF comes back as C3 BF.
void encode_one(wchar_t w, std::string& out) {
  unsigned c = (unsigned)w;
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  if (c < 0x80) {
    out += (char)c;
  } else if (c < 0x800) {
    out += (char)(0xC0 | (c >> 6));
    out += (char)(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += (char)(0xE0 | (c >> 12));
    out += (char)(0x80 | ((c >> 6) & 0x3F));
    out += (char)(0x80 | (c & 0x3F));
  } else {
    out += (char)(0xF0 | (c >> 18));
    out += (char)(0x80 | ((c >> 12) & 0x3F));
    out += (char)(0x80 | ((c >> 6) & 0x3F));
    out += (char)(0x80 | (c & 0x3F));
  }
}

}  // namespace

// With n of (size_t)-1 the text ends at its terminator; with any other n exactly n characters are
// read, embedded nulls included. A null s gives an empty string.
std::string narrow(const WCHAR* s, size_t n) {
  std::string out;
  if (!s) return out;
  for (size_t i = 0; i < n && (n != (size_t)-1 || s[i]); i++) encode_one(s[i], out);
  return out;
}

// The loop has no step of its own because decode_one advances i. A sequence cut short by n falls
// back to one character per byte.
std::wstring widen(const char* s, size_t n) {
  std::wstring out;
  if (!s) return out;
  if (n == (size_t)-1) n = strlen(s);
  const unsigned char* u = (const unsigned char*)s;
  for (size_t i = 0; i < n;) out += decode_one(u, n, i);
  return out;
}

// ---- Wide formatting with the platform's rules.

namespace {

// Caps one formatted text in characters, and also, in debug_write, an unfinished line in bytes.
constexpr size_t kMaxFormatted = 1 << 16;

// A width of -1 (none given) or one no larger than the text adds nothing; the text is never cut.
// Padding is spaces even if the format had the 0 flag.
void pad_append(std::wstring& out, const std::wstring& text, int width, bool left) {
  int padding = width > (int)text.size() ? width - (int)text.size() : 0;
  if (!left) out.append((size_t)padding, L' ');
  out += text;
  if (left) out.append((size_t)padding, L' ');
}

// Numbers are formatted by rebuilding each specification in narrow form for snprintf; characters,
// strings and pointers are padded by pad_append instead. Arguments must be fetched strictly in
// format order, a star width first, then a star precision, then the value.
void format_to(std::wstring& out, LPCWSTR f, va_list ap) {
  if (!f) return;
  while (*f && out.size() < kMaxFormatted) {
    if (*f != L'%') {
      out += *f++;
      continue;
    }
    const WCHAR* start = f++;
    // Collects the flags now and width and precision later; the length prefix is left out and
    // chosen again per conversion. "%-5I64d" thus becomes "%-5lld", and "%5ld" becomes "%5d".
    std::string spec = "%";
    while (*f && wcschr(L"-+ #0", *f)) spec += (char)*f++;
    bool left = spec.find('-') != std::string::npos;
    int width = -1, precision = -1;
    if (*f == L'*') {
      width = va_arg(ap, int);
      // A negative star width means left-justified: -6 acts as the flag '-' with width 6.
      if (width < 0) {
        left = true;
        spec += '-';
        width = -width;
      }
      f++;
    } else {
      while (*f >= L'0' && *f <= L'9') width = (width < 0 ? 0 : width) * 10 + (*f++ - L'0');
    }
    if (*f == L'.') {
      f++;
      // A dot without digits means precision 0. A negative star precision stays negative and is
      // treated below as if none were given.
      precision = 0;
      if (*f == L'*') {
        precision = va_arg(ap, int);
        f++;
      } else {
        while (*f >= L'0' && *f <= L'9') precision = precision * 10 + (*f++ - L'0');
      }
    }
    // Clamped before both go back into spec, so an integer at either limit fits the 4200 bytes of
    // buf. A longer floating-point text is cut by snprintf.
    if (width > 4096) width = 4096;
    if (precision > 4096) precision = 4096;
    // Length: h narrow/short, l 32-bit (the platform's long) or wide,
    // ll/I64/q/j 64-bit, z/t pointer-sized, L long double.
    enum { None, H, HH, L, LL, Z, BigL } len = None;
    if (*f == L'h') {
      f++;
      len = H;
      if (*f == L'h') f++, len = HH;
    } else if (*f == L'l') {
      f++;
      len = L;
      if (*f == L'l') f++, len = LL;
    } else if (*f == L'w') {
      f++;
      len = L;
    } else if (f[0] == L'I' && f[1] == L'6' && f[2] == L'4') {
      f += 3;
      len = LL;
    } else if (f[0] == L'I' && f[1] == L'3' && f[2] == L'2') {
      f += 3;
    } else if (*f == L'q' || *f == L'j') {
      f++;
      len = LL;
    } else if (*f == L'z' || *f == L't') {
      f++;
      len = Z;
    } else if (*f == L'L') {
      f++;
      len = BigL;
    }
    WCHAR conv = *f;
    // The format ended inside a specification: what was read of it is dropped and formatting
    // stops.
    if (!conv) break;
    f++;
    if (width >= 0) spec += std::to_string(width);
    if (precision >= 0) {
      spec += '.';
      spec += std::to_string(precision);
    }
    char buf[4200];
    switch (conv) {
      case L'%': out += L'%'; break;
      case L'd':
      case L'i':
      case L'u':
      case L'x':
      case L'X':
      case L'o': {
        char c = (char)conv;
        if (len == LL || len == Z) {
          long long v = va_arg(ap, long long);
          snprintf(buf, sizeof buf, (spec + "ll" + c).c_str(), v);
        } else {
          int v = va_arg(ap, int);
          bool sign = c == 'd' || c == 'i';
          // Short arguments arrive promoted to int, so they are cut back to their own size first:
          // 65535 prints as -1 with %hd, and -1 prints as 65535 with %hu.
          if (len == H) v = sign ? (int)(short)v : (int)(unsigned short)v;
          if (len == HH) v = sign ? (int)(signed char)v : (int)(unsigned char)v;
          snprintf(buf, sizeof buf, (spec + c).c_str(), v);
        }
        out += widen(buf);
        break;
      }
      case L'e':
      case L'E':
      case L'f':
      case L'F':
      case L'g':
      case L'G':
      case L'a':
      case L'A':
        if (len == BigL) snprintf(buf, sizeof buf, (spec + 'L' + (char)conv).c_str(), va_arg(ap, long double));
        else snprintf(buf, sizeof buf, (spec + (char)conv).c_str(), va_arg(ap, double));
        out += widen(buf);
        break;
      case L'p':
        snprintf(buf, sizeof buf, "%p", va_arg(ap, void*));
        pad_append(out, widen(buf), width, left);
        break;
      case L'c':
      case L'C': {
        int v = va_arg(ap, int);
        bool narrowChar = len == H || (conv == L'C' && len != L);
        // Going through unsigned char prevents sign extension: byte 0xE9 becomes character 0xE9,
        // not a negative value.
        std::wstring one(1, narrowChar ? (WCHAR)(unsigned char)v : (WCHAR)v);
        pad_append(out, one, width, left);
        break;
      }
      case L's':
      case L'S': {
        // Narrow for %hs, %hS and plain %S; wide for %s, %ls and %lS. Reading the wrong kind would
        // walk the argument with the wrong character size.
        bool narrowText = len == H || (conv == L'S' && len != L);
        std::wstring text;
        if (narrowText) {
          const char* s = va_arg(ap, const char*);
          // With a precision, strnlen never looks past that many bytes, so the text needs no
          // terminator within them. The precision counts bytes here and can split a sequence,
          // whose bytes then show as Latin-1.
          text = s ? widen(s, precision >= 0 ? strnlen(s, (size_t)precision) : (size_t)-1) : L"(null)";
        } else {
          const WCHAR* s = va_arg(ap, const WCHAR*);
          text = s ? std::wstring(s, precision >= 0 ? wcsnlen(s, (size_t)precision) : wcslen(s)) : L"(null)";
        }
        // The reads above already respect the precision, so this shortens only the "(null)" text:
        // precision 3 leaves "(nu".
        if (precision >= 0 && text.size() > (size_t)precision) text.resize((size_t)precision);
        pad_append(out, text, width, left);
        break;
      }
      case L'n': (void)va_arg(ap, void*); break;  // never written through
      default: out.append(start, f); break;       // unknown: shown as written
    }
  }
  // The loop tests the size only before each step, so the last conversion can run past the cap.
  if (out.size() > kMaxFormatted) out.resize(kMaxFormatted);
}

// ---- Debug output: each thread's text is collected into lines.

struct Debug {
  // Guards all the fields below and stays held while the sink runs. A sink must therefore not
  // print through these functions or change the sink, since the mutex is not recursive.
  std::mutex lock;
  kit::debug_sink_t sink = nullptr;
  void* ctx = nullptr;
  std::map<DWORD, std::string> pending;
  void flush_all() {  // process end: write every unfinished line
    std::lock_guard<std::mutex> g(lock);
    for (auto& p : pending)
      if (!p.second.empty()) emit(p.second);
    pending.clear();
  }
  void emit(const std::string& line) {  // lock held
    if (sink) {
      sink(line.c_str(), ctx);
    } else {
      fwrite(line.data(), 1, line.size(), stderr);
      fputc('\n', stderr);
      fflush(stderr);
    }
  }
};

Debug& debug() {
  // Never destroyed (threads may still print while the process exits); the
  // unfinished lines are written at exit.
  static Debug& d = *[] {
    Debug* p = new Debug;
    atexit([] { debug().flush_all(); });
    return p;
  }();
  return d;
}

void debug_write(const std::wstring& text) {
  std::string u = narrow(text.c_str(), text.size());
  // Fetched before the lock is taken; for a thread CreateThread did not make, the first call also
  // creates its Thread record.
  DWORD tid = GetCurrentThreadId();
  Debug& d = debug();
  std::lock_guard<std::mutex> g(d.lock);
  std::string& line = d.pending[tid];
  for (char c : u) {
    if (c == '\r') continue;
    if (c == '\n') {
      d.emit(line);
      line.clear();
    } else {
      line += c;
    }
  }
  // Tested after the whole text is added, so a long run without a line feed goes out as a line of
  // its own instead of growing without limit.
  if (line.size() > kMaxFormatted) {
    d.emit(line);
    line.clear();
  }
  // Dropping empty entries keeps the map from gathering one for every thread that ever printed.
  // The reference `line` is dead after this.
  if (line.empty()) d.pending.erase(tid);
}

}  // namespace

// Must run on the thread that is ending, because debug_flush finds the line by the calling
// thread's id.
void debug_thread_end() { kit::debug_flush(); }

}  // namespace kit::kernel

using namespace kit::kernel;

// Both values change under the lock, so no line meets a new sink with an old ctx. Once this
// returns, the previous sink is no longer running.
void kit::set_debug_sink(debug_sink_t sink, void* ctx) {
  Debug& d = debug();
  std::lock_guard<std::mutex> g(d.lock);
  d.sink = sink;
  d.ctx = ctx;
}

namespace {
thread_local kit::RefusalScope* t_scope;         // the innermost filter call
thread_local int t_builds;                       // graph builds open
thread_local std::vector<std::wstring> t_built;  // what they were refused
constexpr size_t kRefusalsKept = 8;

// `sentence` after `list`, unless there already; the oldest goes past the cap.
void keep(std::vector<std::wstring>& list, const std::wstring& sentence) {
  for (const std::wstring& s : list)
    if (s == sentence) return;
  // A ninth distinct sentence pushes out the first; a repeated one keeps its old place.
  if (list.size() == kRefusalsKept) list.erase(list.begin());
  list.push_back(sentence);
}
}  // namespace

// Scopes form a per-thread stack through m_outer, so each must be destroyed on the thread that
// made it, in reverse order.
kit::RefusalScope::RefusalScope(const void* owner, Say say, void* context, bool atOnce)
    : m_owner(owner), m_say(say), m_context(context), m_atOnce(atOnce), m_outer(t_scope) {
  t_scope = this;
}

kit::RefusalScope::~RefusalScope() {
  // Unlinked before m_say runs, so a refusal noted during that call goes to the outer scope and
  // not to this dying one.
  t_scope = m_outer;
  // Refused, and no error event of the call took it.
  if (m_atOnce) return;  // said already
  std::vector<std::wstring> notes;
  notes.swap(m_notes);
  for (const std::wstring& sentence : notes) m_say(m_context, m_owner, sentence.c_str());
}

// An open graph build takes the sentence ahead of any scope; otherwise the innermost scope gets
// it, and without one it goes to the debug output.
void kit::refusal_note(const std::wstring& sentence) {
  if (sentence.empty()) return;
  if (t_builds > 0) {
    keep(t_built, sentence);
  } else if (t_scope && t_scope->m_atOnce) {
    // Said once for the scope's life: a codec meets the same stream
    // header again and again.
    for (const std::wstring& said : t_scope->m_notes)
      if (said == sentence) return;
    // Kept before it is said, so the same sentence noted again from within m_say is ignored. One
    // pushed out by eight newer sentences can be said again.
    keep(t_scope->m_notes, sentence);
    t_scope->m_say(t_scope->m_context, t_scope->m_owner, sentence.c_str());
  } else if (t_scope) {
    keep(t_scope->m_notes, sentence);
  } else {
    debug_write(L"(refused outside any filter's call) " + sentence + L"\n");
  }
}

// Searches the calling thread's scopes from the innermost out. Emptying the list stops the
// destructor from saying the same notes again; scopes that speak at once are passed over.
std::vector<std::wstring> kit::refusal_take(const void* owner) {
  for (RefusalScope* s = t_scope; s; s = s->m_outer)
    if (s->m_owner == owner && !s->m_atOnce) {
      std::vector<std::wstring> notes;
      notes.swap(s->m_notes);
      return notes;
    }
  return {};
}

void kit::refusal_build_begin() {
  if (t_builds++ == 0) t_built.clear();
}

std::vector<std::wstring> kit::refusal_build_end() {
  std::vector<std::wstring> notes;
  // Builds nest: only the outermost end hands over the sentences. An end without a begin returns
  // nothing and leaves the count at 0.
  if (t_builds == 0 || --t_builds > 0) return notes;
  notes.swap(t_built);
  return notes;
}

void kit::debug_flush() {
  DWORD tid = GetCurrentThreadId();
  Debug& d = debug();
  std::lock_guard<std::mutex> g(d.lock);
  auto it = d.pending.find(tid);
  if (it == d.pending.end()) return;
  if (!it->second.empty()) d.emit(it->second);
  d.pending.erase(it);
}

// Returns the count actually written, not the full length: "abcdef" into size 4 stores "abc" and
// returns 3. Without a buffer it returns the length of the formatted text.
int kit_vswprintf(WCHAR* out, size_t size, LPCWSTR format, va_list args) {
  std::wstring s;
  format_to(s, format, args);
  if (!out || size == 0) return (int)s.size();
  size_t n = s.size() < size - 1 ? s.size() : size - 1;
  wmemcpy(out, s.data(), n);
  out[n] = 0;
  return (int)n;
}

int wsprintfW(LPWSTR out, LPCWSTR format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = kit_vswprintf(out, 1024, format, ap);  // the platform's limit
  va_end(ap);
  return n;
}

void NKDbgPrintfW(LPCWSTR format, ...) {
  std::wstring s;
  va_list ap;
  va_start(ap, format);
  format_to(s, format, ap);
  va_end(ap);
  debug_write(s);
}

void OutputDebugStringW(LPCWSTR text) {
  if (text) debug_write(text);
}

// ---- Conversions

// The platform's out-buffer rule: room 0 asks for the size; too little room
// fails with ERROR_INSUFFICIENT_BUFFER.
template <class Str, class Char>
static int copy_out(const Str& s, Char* out, int room) {
  // Sizes are in units of Char and include a terminator only if the converted input had one.
  if (room == 0) return (int)s.size();
  if (!out) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (s.size() > (size_t)room) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  memcpy(out, s.data(), s.size() * sizeof(Char));
  return (int)s.size();
}

int MultiByteToWideChar(UINT, DWORD, LPCSTR in, int inChars, LPWSTR out, int outChars) {
  if (!in || inChars == 0 || inChars < -1 || outChars < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // An inChars of -1 converts the terminator too, so "abc" gives 4. The code page is ignored:
  // input is read as UTF-8 whatever is asked for.
  return copy_out(widen(in, inChars == -1 ? strlen(in) + 1 : (size_t)inChars), out, outChars);
}

int WideCharToMultiByte(UINT, DWORD, LPCWSTR in, int inChars, LPSTR out, int outBytes, LPCSTR, BOOL* usedDefault) {
  if (usedDefault) *usedDefault = FALSE;
  if (!in || inChars == 0 || inChars < -1 || outBytes < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return copy_out(narrow(in, inChars == -1 ? wcslen(in) + 1 : (size_t)inChars), out, outBytes);
}

void kit::to_utf8(const WCHAR* in, char* out, size_t outBytes) {
  if (!out || outBytes == 0) return;
  std::string s = narrow(in);
  // Backs up while the first byte left out is a continuation byte. For 61 C3 A9 and outBytes 3, n
  // goes from 2 to 1 and only "a" is written.
  size_t n = s.size() < outBytes - 1 ? s.size() : outBytes - 1;
  // Never cut a multi-byte sequence in two.
  while (n > 0 && n < s.size() && ((unsigned char)s[n] & 0xC0) == 0x80) n--;
  memcpy(out, s.data(), n);
  out[n] = 0;
}

void kit::to_wide(const char* in, WCHAR* out, size_t outChars) {
  if (!out || outChars == 0) return;
  std::wstring w = widen(in);
  size_t n = w.size() < outChars - 1 ? w.size() : outChars - 1;
  wmemcpy(out, w.data(), n);
  out[n] = 0;
}

// The lower case of c as towlower gives it in the C locale, which these
// programs never leave: ASCII letters folded inline (registry and pin names
// are compared this way all the time), the rest through towlower.
static inline wint_t fold(WCHAR c) {
  wint_t w = (wint_t)c;
  if (w < 0x80) return w >= 'A' && w <= 'Z' ? w + ('a' - 'A') : w;
  return towlower(w);
}

int _wcsicmp(const WCHAR* a, const WCHAR* b) {
  for (;; a++, b++) {
    wint_t x = fold(*a), y = fold(*b);
    // Equal characters that are both zero end the comparison with 0; a shorter string sorts first
    // because its zero is the smaller value.
    if (x != y || !x) return (int)x - (int)y;
  }
}

int _wcsnicmp(const WCHAR* a, const WCHAR* b, size_t n) {
  for (; n > 0; n--, a++, b++) {
    wint_t x = fold(*a), y = fold(*b);
    if (x != y || !x) return (int)x - (int)y;
  }
  return 0;
}
