// The parser's foundation: its message formatter and error report, the
// buffered byte reader and the EBML primitives.
#include <cstring>

#include "formats/ebml.h"
#include "internal.h"

namespace mkv {

namespace {

// Text past 127 characters is dropped silently, which leaves the terminator its place: a caller's
// buffer needs at least 128 bytes.
struct Out {
  char* buffer;
  int used = 0;
  void put(char c) {
    if (used < 127) buffer[used++] = c;
  }
};

// The digits come out lowest first and are written back in reverse. The sign goes before zeros but
// after spaces: -5 in width 4 is "-005" with zero, "  -5" without, and "-5  " with left.
void putNumber(Out& out, uint64_t magnitude, bool negative, unsigned base, bool upper, bool left, bool zero,
               int width) {
  char digits[24];
  int n = 0;
  const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  do {
    digits[n++] = set[magnitude % base];
    magnitude /= base;
  } while (magnitude);
  int length = n + (negative ? 1 : 0);
  int pad = width > length ? width - length : 0;
  if (negative && (zero || left)) out.put('-');
  if (!left)
    for (int i = 0; i < pad; i++) out.put(zero ? '0' : ' ');
  if (negative && !(zero || left)) out.put('-');
  while (n) out.put(digits[--n]);
  if (left)
    for (int i = 0; i < pad; i++) out.put(' ');
}

}  // namespace

// A small subset of printf: the flags - and 0 in that order, a width, and d, u, x, X and s. Only
// ll reads a 64-bit argument; a single l reads an int like none at all. There is no precision.
void formatMessage(char* buffer, const char* format, va_list args) {
  Out out{buffer};
  for (const char* p = format; *p; p++) {
    if (*p != '%') {
      out.put(*p);
      continue;
    }
    p++;
    bool left = false, zero = false;
    if (*p == '-') left = true, p++;
    if (*p == '0') zero = true, p++;
    int width = 0;
    while (*p >= '0' && *p <= '9') width = width * 10 + (*p++ - '0');
    if (width > 127) width = 127;
    int longs = 0;
    while (*p == 'l') longs++, p++;
    // The format ended inside a conversion: going on would let the loop step past its terminator.
    if (!*p) break;
    if (longs > 2) continue;  // dropped
    switch (*p) {
      case 'd': {
        int64_t v = longs == 2 ? va_arg(args, long long) : va_arg(args, int);
        // Negated as unsigned, so that INT64_MIN gives 2^63 without signed overflow.
        uint64_t m = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
        putNumber(out, m, v < 0, 10, false, left, zero, width);
        break;
      }
      case 'u':
      case 'x':
      case 'X': {
        uint64_t v = longs == 2 ? va_arg(args, unsigned long long) : va_arg(args, unsigned);
        putNumber(out, v, false, *p == 'u' ? 10 : 16, *p == 'X', left, zero, width);
        break;
      }
      case 's': {
        const char* s = va_arg(args, const char*);
        if (!s) s = "(null)";
        int length = static_cast<int>(strnlen(s, 127));
        int pad = width > length ? width - length : 0;
        if (!left)
          for (int i = 0; i < pad; i++) out.put(' ');
        for (int i = 0; i < length; i++) out.put(s[i]);
        if (left)
          for (int i = 0; i < pad; i++) out.put(' ');
        break;
      }
      default: break;  // an unknown conversion writes nothing and uses no argument
    }
  }
  buffer[out.used] = 0;
}

void formatMessage(char* buffer, const char* format, ...) {
  va_list args;
  va_start(args, format);
  formatMessage(buffer, format, args);
  va_end(args);
}

// Does not return: the text stays in errmsg, the flag is set and ParseError unwinds to whoever
// catches it. Code after a call, and the next case label of a switch, is therefore not reached.
void reportParseError(MatroskaFile* mf, const char* format, ...) {
  va_list args;
  va_start(args, format);
  formatMessage(mf->errmsg, format, args);
  va_end(args);
  mf->flags |= MKVF_ERROR;
  throw ParseError{};
}

// ---- Byte reader

uint64_t filepos(MatroskaFile* mf) { return mf->bufpos + static_cast<uint64_t>(mf->buflen_index); }

// Call it only with the buffer used up, as bufpos moves on by the whole of buflen and unread bytes
// would be lost. The buffer is marked empty before the read, so at the end of the file (-1) or on
// an error filepos still gives the right position.
static int refillBuffer(MatroskaFile* mf) {
  mf->bufpos += static_cast<uint64_t>(mf->buflen);
  mf->buflen = 0;
  mf->buflen_index = 0;
  int got = mf->io->read(mf->io, mf->bufpos, mf->buffer, sizeof mf->buffer);
  if (got < 0) reportParseError(mf, "I/O Error: %s", mf->io->getError(mf->io));
  if (got == 0) return -1;
  mf->buflen = got > static_cast<int>(sizeof mf->buffer) ? static_cast<int>(sizeof mf->buffer) : got;
  return mf->buffer[mf->buflen_index++];
}

int readch(MatroskaFile* mf) {
  if (mf->buflen_index < mf->buflen) return mf->buffer[mf->buflen_index++];
  return refillBuffer(mf);
}

// Stepping back is valid even after a refill, since a byte just read leaves buflen_index at 1 or
// more.
int peekch(MatroskaFile* mf) {
  int c = readch(mf);
  if (c >= 0) mf->buflen_index--;
  return c;
}

// Takes what the buffer holds and reads the rest straight into the caller's memory. With bufpos
// 1000, buflen 100 and index 90, a count of 50 copies 10 bytes, reads 40 at 1100 and leaves bufpos
// at 1140 with an empty buffer. Unlike readch, it treats the end of the file as an error.
void readBytes(MatroskaFile* mf, void* buffer, unsigned count) {
  uint8_t* to = static_cast<uint8_t*>(buffer);
  unsigned inBuffer = static_cast<unsigned>(mf->buflen - mf->buflen_index);
  unsigned n = count < inBuffer ? count : inBuffer;
  memcpy(to, mf->buffer + mf->buflen_index, n);
  mf->buflen_index += static_cast<int>(n);
  if (n == count) return;
  uint64_t at = filepos(mf);
  mf->bufpos = at + (count - n);
  mf->buflen = mf->buflen_index = 0;
  int got = mf->io->read(mf->io, at, to + n, static_cast<int>(count - n));
  if (got < 0) reportParseError(mf, "I/O Error: %s", mf->io->getError(mf->io));
  if (static_cast<unsigned>(got) != count - n) reportParseError(mf, "Short read: got %d bytes of %d", got, count - n);
}

// Does no reading: a skip beyond the end of the file is noticed only by the next read.
void skipBytes(MatroskaFile* mf, uint64_t count) {
  uint64_t inBuffer = static_cast<uint64_t>(mf->buflen - mf->buflen_index);
  if (count <= inBuffer) {
    mf->buflen_index += static_cast<int>(count);
    return;
  }
  uint64_t at = filepos(mf);
  mf->bufpos = at + count < at ? UINT64_MAX : at + count;  // no wrap on a hostile size
  mf->buflen = mf->buflen_index = 0;
}

// A target inside the buffer keeps its bytes; otherwise the buffer is emptied and the next read
// fetches from the new position.
void seekTo(MatroskaFile* mf, uint64_t position) {
  if (position >= mf->bufpos && position < mf->bufpos + static_cast<uint64_t>(mf->buflen)) {
    mf->buflen_index = static_cast<int>(position - mf->bufpos);
    return;
  }
  mf->bufpos = position;
  mf->buflen = mf->buflen_index = 0;
}

// ---- EBML primitives

namespace {

// The buffered reader as the EBML number reader's byte source.
auto nextByte(MatroskaFile* mf) {
  return [mf] { return readch(mf); };
}

}  // namespace

// Sets eof only when the input ends before the first byte, the normal end of a list of elements;
// an end inside an ID is an error.
uint32_t readId(MatroskaFile* mf, bool* eof) {
  *eof = false;
  formats::EbmlVint v;
  switch (formats::ebml_read_vint(nextByte(mf), 4, true, &v)) {
    case formats::kEbmlEnd: *eof = true; return 0;
    case formats::kEbmlTooLong: reportParseError(mf, "Invalid first byte of EBML ID: %02X", static_cast<int>(v.value));
    case formats::kEbmlTruncated: reportParseError(mf, "Got EOF while reading EBML ID");
    case formats::kEbmlOk: break;
  }
  return static_cast<uint32_t>(v.value);
}

// The length given back is the number of bytes after the first, as isUnknownSize wants it. At the
// end of the input the result is 0 with length 0, not an error.
uint64_t readVarUInt(MatroskaFile* mf, unsigned* length) {
  formats::EbmlVint v;
  switch (formats::ebml_read_vint(nextByte(mf), 8, false, &v)) {
    case formats::kEbmlEnd:
      if (length) *length = 0;
      return 0;
    case formats::kEbmlTooLong: reportParseError(mf, "Invalid first byte of EBML integer: 0");
    case formats::kEbmlTruncated: reportParseError(mf, "Got EOF while reading EBML unsigned integer");
    case formats::kEbmlOk: break;
  }
  if (length) *length = static_cast<unsigned>(v.length - 1);
  return v.value;
}

// EBML marks an unknown size by setting all data bits: 127 for a one-byte size (7 bits), 16383 for
// a two-byte one (14 bits).
bool isUnknownSize(uint64_t value, unsigned followingBytes) {
  return value == (1ull << (7 * (followingBytes + 1))) - 1;
}

uint64_t readElementSize(MatroskaFile* mf) {
  unsigned n = 0;
  uint64_t v = readVarUInt(mf, &n);
  if (isUnknownSize(v, n)) reportParseError(mf, "Unspecified element size is not supported here.");
  return v;
}

// A cluster may have an unknown size, as in a live recording; it comes back as kUnknownSize where
// readElementSize would throw.
uint64_t readClusterSize(MatroskaFile* mf) {
  unsigned n = 0;
  uint64_t v = readVarUInt(mf, &n);
  return isUnknownSize(v, n) ? kUnknownSize : v;
}

// Big-endian; an element of size 0 reads as 0.
uint64_t readUInt(MatroskaFile* mf, unsigned size) {
  if (size > 8) reportParseError(mf, "Unsupported integer size in readUInt: %u", size);
  uint64_t v = 0;
  for (unsigned i = 0; i < size; i++) {
    int c = readch(mf);
    if (c < 0) reportParseError(mf, "Got EOF while reading EBML unsigned integer");
    v = (v << 8) | static_cast<uint64_t>(c);
  }
  return v;
}

int64_t readSInt(MatroskaFile* mf, unsigned size) {
  uint64_t v = readUInt(mf, size);
  // Extends the sign: the single byte FE has its top bit set and becomes -2. Sizes 0 and 8 stay
  // out because their shifts would be out of range, and 8 bytes are already complete.
  if (size > 0 && size < 8 && (v >> (8 * size - 1))) v |= ~0ull << (8 * size);
  return static_cast<int64_t>(v);
}

// Turns an IEEE float into signed 32.32 fixed point with integer arithmetic. 48000.0 in 4 bytes
// has exponent 142 and mantissa 12288000; shifted left by 24 that is 48000 * 2^32.
fixed32 readFloat(MatroskaFile* mf, unsigned size) {
  if (size != 4 && size != 8) reportParseError(mf, "Invalid float size in readFloat: %u", size);
  uint64_t bits = readUInt(mf, size);
  bool negative;
  int exponent, shift, limit;
  uint64_t mantissa;
  if (size == 4) {
    negative = bits >> 31;
    exponent = static_cast<int>((bits >> 23) & 0xFF);
    // Zero, or a subnormal far too small to show in 32 fraction bits.
    if (exponent == 0) return 0;
    mantissa = (bits & 0x7FFFFF) | 0x800000;
    // The mantissa's unit is 2^(exponent - 150), and 32 fraction bits add 32. The limit of 40
    // keeps the 24-bit mantissa below bit 63.
    shift = exponent - 118;
    limit = exponent == 255 ? -1 : 40;
  } else {
    negative = bits >> 63;
    exponent = static_cast<int>((bits >> 52) & 0x7FF);
    if (exponent == 0) return 0;
    mantissa = (bits & 0xFFFFFFFFFFFFFull) | 0x10000000000000ull;
    shift = exponent - 1043;
    limit = exponent == 2047 ? -1 : 11;
  }
  // Infinities, NaNs and values too large for the format saturate by their sign.
  if (limit < 0 || shift >= limit) return negative ? INT64_MIN : INT64_MAX;
  uint64_t magnitude = shift >= 0 ? mantissa << shift : (shift <= -64 ? 0 : mantissa >> -shift);
  return negative ? static_cast<fixed32>(0 - magnitude) : static_cast<fixed32>(magnitude);
}

// Keeps at most bufferSize - 1 bytes and skips the others, so the reader stands at the element's
// end however long the string is.
void readString(MatroskaFile* mf, uint64_t size, char* buffer, int bufferSize) {
  if (bufferSize < 1) reportParseError(mf, "Invalid buffer size in readString: %d", bufferSize);
  uint64_t n = size < static_cast<uint64_t>(bufferSize - 1) ? size : static_cast<uint64_t>(bufferSize - 1);
  readBytes(mf, buffer, static_cast<unsigned>(n));
  buffer[n] = 0;
  skipBytes(mf, size - n);
}

void readLanguage(MatroskaFile* mf, uint64_t size, char* field) {
  uint64_t n = size < 3 ? size : 3;
  memset(field, 0, 4);
  readBytes(mf, field, static_cast<unsigned>(n));
  skipBytes(mf, size - n);
}

// Cuts the text at 1023 bytes. The caller owns the result and frees it with memFree; if reading
// throws, it is freed here.
char* readStringAlloc(MatroskaFile* mf, uint64_t size) {
  uint64_t n = size < 1023 ? size : 1023;
  char* s = static_cast<char*>(mf->io->memAlloc(mf->io, n + 1));
  if (!s) reportParseError(mf, "Out of memory");
  try {
    readString(mf, size, s, static_cast<int>(n + 1));
  } catch (const ParseError&) {
    mf->io->memFree(mf->io, s);
    throw;
  }
  return s;
}

// Does not throw: a null result means a null text or a failed allocation.
char* dupString(MatroskaInputStream* io, const char* text) {
  if (!text) return nullptr;
  size_t n = strlen(text) + 1;
  char* s = static_cast<char*>(io->memAlloc(io, n));
  if (s) memcpy(s, text, n);
  return s;
}

// Multiplies two 32.32 numbers by 32-bit halves and returns the magnitude, without the sign. For
// 1.5 * 2.0 only lh = 2^32 and hh = 2 are nonzero, so high is 3 and the result 3.0.
uint64_t mulFixed32(int64_t a, int64_t b) {
  uint64_t x = a < 0 ? 0 - static_cast<uint64_t>(a) : static_cast<uint64_t>(a);
  uint64_t y = b < 0 ? 0 - static_cast<uint64_t>(b) : static_cast<uint64_t>(b);
  uint64_t xl = x & 0xFFFFFFFF, xh = x >> 32, yl = y & 0xFFFFFFFF, yh = y >> 32;
  uint64_t ll = xl * yl, lh = xl * yh, hl = xh * yl, hh = xh * yh;
  // Bits 32 to 95 of the product; the high half of hh is dropped.
  uint64_t mid = (ll >> 32) + (lh & 0xFFFFFFFF) + (hl & 0xFFFFFFFF);
  uint64_t low = mid & 0xFFFFFFFF;
  uint64_t high = (hh & 0xFFFFFFFF) + (lh >> 32) + (hl >> 32) + (mid >> 32);
  return (high << 32) | low;
}

// Returns the next slot, uninitialized, and counts it. Growing may move the array, so pointers to
// earlier elements do not outlast a call. On failure the old array stays as it was.
void* ArrayAlloc(MatroskaFile* mf, void** array, unsigned* count, unsigned* capacity, size_t elementSize) {
  if (*count == *capacity) {
    unsigned grown = *capacity ? *capacity * 2 : 1;
    void* p = mf->io->memRealloc(mf->io, *array, grown * elementSize);
    if (!p) reportParseError(mf, "Out of memory in ArrayAlloc");
    *array = p;
    *capacity = grown;
  }
  return static_cast<char*>(*array) + elementSize * (*count)++;
}

void shrinkArray(MatroskaFile* mf, void** array, unsigned count, unsigned* capacity, size_t elementSize) {
  // An empty array keeps its block, as a realloc to size 0 might free it. A failed shrink is no
  // error: the larger block stays in use.
  if (count >= *capacity || count == 0) return;
  void* p = mf->io->memRealloc(mf->io, *array, count * elementSize);
  if (p) {
    *array = p;
    *capacity = count;
  }
}

}  // namespace mkv
