// Elementary-stream header parsers: MPEG-1/2 video sequence headers, AC-3
// sync frames, MPEG audio frame headers, AAC (ADTS, ADIF, raw), H.264
// sequence parameter sets and MPEG-4 Part 2 video object layers, read into
// plain values the engines turn into media types. Every parser takes the
// length of its buffer and reads nothing outside it.
#pragma once

#include "dshow/streams.h"
#include "formats/bitreader.h"

#define WAVE_FORMAT_RAW_AAC_FRAMED 0x32FF

// What the filters that use these parsers report differently; each filter
// passes its own.
struct EsParseSettings {
  WORD rawAacTag;         // the format tag of raw AAC (21 0C at the start)
  WORD adifMonoChannels;  // the channels reported for a mono ADIF stream
  bool reportUnknownNal;  // "Unknown NAL code" lines in the debug file
};

#pragma pack(push, 1)
// What ParseAC3Header fills: the format and the byte order (0: 0B 77 as
// the standard has it, 1: every 16-bit word swapped).
struct AC3HeaderInfo {
  WAVEFORMATEX wfx;
  BYTE byteSwapped;
};
#pragma pack(pop)
// The engines hand 23-byte blocks to ParseAC3Header.
enum { AC3_HEADER_BLOCK = 23 };
static_assert(sizeof(AC3HeaderInfo) == 19 && sizeof(AC3HeaderInfo) <= AC3_HEADER_BLOCK);

struct MpegVideoSeqInfo {
  DWORD reserved0, reserved1;  // not set by the parser
  LONG width, height;
  LONG displayWidth, displayHeight;  // the same two values
  DWORD aspectCode;
  DWORD vbvBufferSize;   // bytes
  LONGLONG framePeriod;  // 100 ns units
  float frameRate;
  DWORD ticksPerFrame;  // 90 kHz
  DWORD bitRate;        // bits per second, 0 for variable
  LONG xPelsPerMeter, yPelsPerMeter;
  DWORD reserved2;     // not set by the parser
  DWORD headerLength;  // 12, 76 or 140
  BYTE header[140];
};

struct EsBitReader {
  const BYTE* current;  // past the bytes loaded so far
  const BYTE* end;
  const BYTE* start;
  formats::BitReader bits;
};

void EsBitReaderInit(EsBitReader* reader, const BYTE* data, ULONG length);
// The next n bits (1 to 32), most significant first; once the pointer has
// reached the end, 0, even with bits of the last loaded word left.
UINT EsBitReaderGetBits(EsBitReader* reader, int n);

BOOL ParseMpegVideoSeqHeader(const BYTE* header, ULONG length, MpegVideoSeqInfo* info);
// Moves *cursor to the next 00 00 01 while more than 4 bytes remain; TRUE
// when one was found with more than 3 bytes from it.
BOOL FindStartCodePrefix(const BYTE** cursor, ULONG* remaining);
BOOL ParseAC3Header(const BYTE* frame, ULONG length, AC3HeaderInfo* result);
// The AC-3 output format from what ParseAC3Header found: the format tag,
// channels, rate, byte rate, a 1536-sample frame's bytes as block align,
// and cbSize 5 (the byte-order byte and four reserved ones follow it).
void FillAC3WaveFormat(const WAVEFORMATEX& parsed, WAVEFORMATEX* wfx);
BOOL ParseMpegAudioHeader(const BYTE* header, ULONG length, WAVEFORMATEX* wfx);
BOOL ProbeAACHeader(const BYTE* data, ULONG length, WAVEFORMATEX* wfx, const EsParseSettings& settings);
// 0 when found (*offset: the first frame, counted behind an ID3v2 tag),
// 2 for ADTS at a rate the AAC library does not decode (said why), 1
// otherwise. *frameIndex (realloc'ed, the caller frees it) gets the
// 32-bit offsets of ADTS frames 0, 43, 86, ... when frameIndex is given.
int ParseAACHeader(const BYTE* data, WAVEFORMATEX* wfx, BYTE** frameIndex, int* indexCount, int length, int* offset,
                   const EsParseSettings& settings);
int parse_ADIF_header(const BYTE* data, WAVEFORMATEX* wfx, int length, const EsParseSettings& settings);
BOOL ParseADTSStream(const BYTE* data, WAVEFORMATEX* wfx, BYTE** frameIndex, int* indexCount, int length,
                     int baseOffset);
// Both 0 when no size was found.
void ParseH264Size(const BYTE* data, ULONG length, int* width, int* height, const EsParseSettings& settings);
void ParseMpeg4VolSize(const BYTE* data, int length, UINT* width, int* height);
