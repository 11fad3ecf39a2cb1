// Field reader of the container demultiplexers: bounded, windowed reads of
// demuxBitstream (see field.h).
#include "field.h"

#include <cstdlib>
#include <cstring>

#include "common/bitstream.h"
#include "common/log.h"
#include "demux/demux.h"
#include "reader/reader.h"

// Binary search between a position inside the file and one at or past its end; a 3-byte file
// closes in on lo 2 and hi 3 and gives 3.
uint32_t field_file_size(void) {
  // The reader tells only whether a position is at or past the end: search
  // for the first such position.
  if (reader_at_end(0)) return 0;
  uint32_t lo = 0, hi = 0xFFFFFFFFu;  // lo is inside the file
  // A file that reaches beyond the 32-bit range is reported as 0xFFFFFFFF bytes.
  if (!reader_at_end(hi)) return hi;
  while (hi - lo > 1) {
    uint32_t mid = lo + (hi - lo) / 2;
    if (reader_at_end(mid)) hi = mid;
    else lo = mid;
  }
  return hi;
}

// Leaves an empty window at 0, so the first read loads one by itself. The size is probed here, so
// the reader must already be installed.
void field_init(field_t* f, int littleEndian) {
  memset(f, 0, sizeof *f);
  f->littleEndian = littleEndian != 0;
  f->fileSize = field_file_size();
  f->limit = f->fileSize;
}

// Only the distance from winBits counts, so a wrap of the 32-bit counter does no harm. With
// winStart 100, winBits 40 and bits 52 this is bit 812: byte 101, bit 4.
static uint64_t abs_bit(const field_t* f) { return (uint64_t)f->winStart * 8 + (f->bits - f->winBits); }

uint32_t field_pos(const field_t* f) { return (uint32_t)(abs_bit(f) / 8); }

uint32_t field_left(const field_t* f) {
  uint32_t p = field_pos(f);
  return p < f->limit ? f->limit - p : 0;
}

uint32_t field_enter(field_t* f, uint32_t end) {
  uint32_t previous = f->limit;
  if (end < f->limit) f->limit = end;
  return previous;
}

void field_leave(field_t* f, uint32_t previousLimit) { f->limit = previousLimit; }

static void load(field_t* f, uint32_t position, uint32_t length) {
  if (length > FIELD_WINDOW) length = FIELD_WINDOW;
  // Clipping to the file also keeps position + length below from overflowing.
  if (position >= f->fileSize) length = 0;
  else if (length > f->fileSize - position) length = f->fileSize - position;
  f->winStart = position;
  f->winEnd = position + length;
  // Ties the counter to the new window: abs_bit now gives exactly position * 8.
  f->winBits = f->bits;
  if (length) demux_seek(position, length);
}

void field_seek(field_t* f, uint32_t position, uint32_t length) { load(f, position, length); }

static void fail(field_t* f) {
  if (f->failed) return;
  f->failed = 1;
  LOG_ASSERT(GT, OutOfBounds, ">read past the end of the data at %u (end %u, file size %u)\n", field_pos(f), f->limit,
             f->fileSize);
}

// k bits (1 to 8) that do not cross a byte boundary.
static uint32_t take(field_t* f, int k) {
  uint64_t a = abs_bit(f);
  // Tested before any load, and in 64 bits because limit * 8 can exceed 32.
  if (f->failed || a + (uint64_t)k > (uint64_t)f->limit * 8) {
    fail(f);
    return 0;
  }
  uint32_t byte = (uint32_t)(a / 8);
  if (byte < f->winStart || byte >= f->winEnd) load(f, byte, FIELD_WINDOW);  // a % 8 is 0 here
  f->bits += (uint32_t)k;
  return bsGetBits(&demuxBitstream, k);
}

uint32_t field_bits(field_t* f, int n) {
  uint32_t v = 0;
  // Splits the read at byte boundaries: 10 bits from bit 6 of a byte are taken as 2 and 8. n drops
  // even after a failure, so the loop ends.
  while (n > 0) {
    int inByte = 8 - (int)(abs_bit(f) % 8);
    int k = n < inByte ? n : inByte;
    v = (uint32_t)((uint64_t)v << k) | take(f, k);
    n -= k;
  }
  return v;
}

uint32_t field_u8(field_t* f) { return field_bits(f, 8); }

uint32_t field_u16(field_t* f) {
  uint32_t v = field_bits(f, 16);
  // Bytes 34 12 arrive as 0x3412 and become 0x1234.
  return f->littleEndian ? ((v >> 8) | (v & 0xFF) << 8) : v;
}

uint32_t field_u32(field_t* f) {
  uint32_t v = field_bits(f, 32);
  return f->littleEndian ? __builtin_bswap32(v) : v;
}

uint64_t field_u64(field_t* f) {
  uint64_t a = field_u32(f), b = field_u32(f);
  // field_u32 has already swapped each half; only the order of the halves is left to choose.
  return f->littleEndian ? (b << 32 | a) : (a << 32 | b);
}

// Ignores littleEndian, so "avc1" is 0x61766331 in either byte order.
uint32_t field_fourcc(field_t* f) { return field_bits(f, 32); }

bool field_bytes(field_t* f, uint8_t* dst, uint32_t n) {
  if ((uint64_t)field_pos(f) + n > f->limit) {
    memset(dst, 0, n);
    fail(f);
    return false;
  }
  for (uint32_t i = 0; i < n; i++) dst[i] = (uint8_t)field_bits(f, 8);
  return !f->failed;
}

uint8_t* field_copy(field_t* f, uint32_t n) {
  // Checked before malloc, so a corrupt size cannot cause a huge allocation.
  if ((uint64_t)field_pos(f) + n > f->limit) {
    fail(f);
    return nullptr;
  }
  // At least one byte, so that null means failure and not an empty copy.
  uint8_t* p = (uint8_t*)malloc(n ? n : 1);
  if (!p) {
    LOG_ASSERT(EQ, AllocFailed, ">unable to allocate %u bytes\n", n);
    // Stays in step with the file: parsing can go on after the missing copy.
    field_skip(f, n);
    return nullptr;
  }
  if (!field_bytes(f, p, n)) {
    free(p);
    return nullptr;
  }
  return p;
}

void field_skip(field_t* f, uint32_t n) {
  uint64_t a = abs_bit(f), target = a + (uint64_t)n * 8;
  if (f->failed || target > (uint64_t)f->limit * 8) {
    fail(f);
    return;
  }
  if (n <= 1024 && target <= (uint64_t)f->winEnd * 8) {
    while (n > 0) {  // short skips stay in the loaded window
      int k = n > 3 ? 24 : (int)n * 8;
      bsGetBits(&demuxBitstream, k);
      f->bits += (uint32_t)k;
      n -= (uint32_t)k / 8;
    }
    return;
  }
  // Longer skips drop the window; the next read loads one at the target.
  f->bits += n * 8;
  // An empty window at the target makes take load before it reads; winBits must follow the updated
  // counter.
  f->winStart = f->winEnd = (uint32_t)(target / 8);
  f->winBits = f->bits;
}

void field_skip_to(field_t* f, uint32_t position) {
  uint32_t p = field_pos(f);
  // Rounds up to a whole byte first: from bit 812, 4 bits are read and p becomes 102.
  if (abs_bit(f) % 8) {
    field_bits(f, 8 - (int)(abs_bit(f) % 8));
    p = field_pos(f);
  }
  if (position < p) {
    LOG_ASSERT(LT, OutOfBounds, ">position %u is behind the reader at %u\n", position, p);
    f->failed = 1;
    return;
  }
  field_skip(f, position - p);
}

const char* field_fourcc_text(uint32_t fourcc, char text[5]) {
  for (int i = 0; i < 4; i++) {
    char c = (char)(fourcc >> (24 - 8 * i));
    text[i] = (c >= '0' && c <= 'z') ? c : '.';
  }
  text[4] = 0;
  return text;
}

void attach_codec_data(track_t* track, uint8_t* data, uint32_t length) {
  if (!track || !(track->flags & TRACK_IN_USE)) {
    free(data);
    return;
  }
  demux_add_parse_buffer(track, data, length);
  EnterCriticalSection(&track->lock);
  // The track took the buffer only if it now holds this very pointer; otherwise it is still ours
  // to free.
  bool taken = track->codecData == data;
  LeaveCriticalSection(&track->lock);
  if (!taken) free(data);
}

// Reads in file order with the byte order set by field_init. Values stay unsigned: a height of
// -240 arrives as 0xFFFFFF10.
void field_bitmapinfo(field_t* f, bitmapinfo_t* b) {
  b->biWidth = field_u32(f);
  b->biHeight = field_u32(f);
  b->biPlanes = field_u16(f);
  b->biBitCount = field_u16(f);
  b->biCompression = field_u32(f);
  b->biSizeImage = field_u32(f);
  b->biXPelsPerMeter = field_u32(f);
  b->biYPelsPerMeter = field_u32(f);
  b->biClrUsed = field_u32(f);
  b->biClrImportant = field_u32(f);
}
