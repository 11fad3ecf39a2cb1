// Field reader of the container demultiplexers (asf, avi, mp4, mkv).
//
// Reads fields of the file through demuxBitstream, MSB first, and counts
// every bit read or skipped. Two things keep bad files harmless:
// - a limit: the end of the structure being parsed (never beyond the end of
//   the file). A read or skip past it raises OutOfBounds once, sets failed,
//   reads nothing and yields zeros; parsers stop when failed is set.
// - windows: field_seek loads at most FIELD_WINDOW bytes at a time, and a read
//   past the window loads the next one, so a size field of any value never
//   asks the read cache for more than it can hold.
#pragma once

#include <cstdint>

#define FIELD_WINDOW 0x10000u  // bytes loaded at most by one demux_seek

struct field_t {
  uint32_t bits;      // bits read and skipped since field_init
  uint32_t fileSize;  // bytes in the file
  uint32_t limit;     // reads stop here: end of the current structure
  uint32_t winStart;  // file range loaded into demuxBitstream
  uint32_t winEnd;
  uint32_t winBits;      // bit counter at winStart
  uint32_t pending;      // position to load on the next read when the window is gone
  uint8_t noWindow;      // no window loaded (start, or after a long skip)
  uint8_t littleEndian;  // 16-, 32- and 64-bit reads are byte-swapped
  uint8_t failed;        // a read ran past the limit
};

// Resets the reader: counter 0, no window, the limit at the file size.
void field_init(field_t* f, int littleEndian);
// Loads [position, position + length) (at most one window) and reads from position.
void field_seek(field_t* f, uint32_t position, uint32_t length);
// Current byte position in the file (the byte that holds the next bit).
uint32_t field_pos(const field_t* f);
// Bytes left before the limit (0 when at or past it).
uint32_t field_left(const field_t* f);
// Narrows the limit to end (never widens it past the current one); returns
// the previous limit for field_leave.
uint32_t field_enter(field_t* f, uint32_t end);
void field_leave(field_t* f, uint32_t previousLimit);

// n bits, 1 to 32, MSB first.
uint32_t field_bits(field_t* f, int n);
uint32_t field_u8(field_t* f);
uint32_t field_u16(field_t* f);
uint32_t field_u32(field_t* f);
uint64_t field_u64(field_t* f);
// Four single bytes, the first in the most significant byte.
uint32_t field_fourcc(field_t* f);
// n bytes into dst; false when they run past the limit (dst is then zeroed).
bool field_bytes(field_t* f, uint8_t* dst, uint32_t n);
// A malloc'ed copy of the next n bytes, or null (AllocFailed or past the limit).
uint8_t* field_copy(field_t* f, uint32_t n);
// Skips n bytes (at a byte boundary).
void field_skip(field_t* f, uint32_t n);
// Moves to an absolute byte position at or after the current one, within the limit.
void field_skip_to(field_t* f, uint32_t position);

// The BITMAPINFOHEADER of AVI and ASF video streams.
struct bitmapinfo_t {
  uint32_t biSize, biWidth, biHeight, biPlanes, biBitCount, biCompression, biSizeImage, biXPelsPerMeter,
      biYPelsPerMeter, biClrUsed, biClrImportant;
};
// Its fields after biSize (which the caller has read and checked).
void field_bitmapinfo(field_t* f, bitmapinfo_t* b);

struct track_t;
// Hands codec data (malloc'ed) to a track, which then owns it; freed here
// when there is no track or the track has codec data already.
void attach_codec_data(track_t* track, uint8_t* data, uint32_t length);

// Size of the file the installed reader reads.
uint32_t field_file_size(void);
// A FOURCC as text for log lines: '.' for characters outside '0' to 'z'.
const char* field_fourcc_text(uint32_t fourcc, char text[5]);
