// Byte-level parsing of MPEG-1 system streams and MPEG-2 program streams
// (pack, system and PES headers, LPCM and audio probes), the record that
// describes a stream before its pin exists, and the connection-time
// prescan reader. Shared by the program-stream and pass-through filters
// (library psparse); every routine works on a buffer of a given length and
// reads nothing outside it.
//
// The packet routines answer 0 when the buffer ends inside the header or
// packet (call again with more bytes), 4 when no valid header is here (the
// caller steps on) and otherwise the length of the whole header or packet.
#pragma once

#include "dshow/streams.h"

enum { PS_NEED_MORE = 0, PS_INVALID = 4 };

struct PesHeaderInfo {
  ULONG payloadOffset;  // first payload byte, from the packet's start code
  ULONG packetLength;   // 6 + PES_packet_length
  LONG hasPts;
  // The 33-bit PTS: low 32 bits, then bit 32; both -1 when the PTS flag
  // was set and the field malformed.
  LONG pts[2];
};

// The PTS as one number (0 .. 2^33 - 1); -1 for a malformed field.
inline LONGLONG PesPtsValue(const PesHeaderInfo& info) {
  if (info.pts[0] == -1 && info.pts[1] == -1) return -1;
  return static_cast<LONGLONG>(static_cast<ULONG>(info.pts[0])) | (static_cast<LONGLONG>(info.pts[1] & 1) << 32);
}
// 90 kHz ticks to 100 ns units, truncated to whole milliseconds first.
inline LONGLONG PtsToTime(LONGLONG pts) { return (pts / 90) * 10000; }

// The big-endian 32-bit code at p.
inline DWORD PsCodeAt(const BYTE* p) {
  return (static_cast<DWORD>(p[0]) << 24) | (static_cast<DWORD>(p[1]) << 16) | (static_cast<DWORD>(p[2]) << 8) | p[3];
}

// A stream described before its output pin exists. Records the prescans
// hand out are one heap block (PTStreamDescCreate, PTStreamDescDelete);
// engines also keep records by value, whose format they set with
// PTStreamDescSetFormat and free with PTStreamDescReset.
struct PTStreamDesc {
  const GUID* majorType;  // NULL: no such stream
  const GUID* subtype;
  LONGLONG fileSize;    // pass-through prescan only
  LONGLONG durationMs;  // pass-through prescan only
  LONGLONG dataOffset;  // pass-through prescan only: the first media byte
  LONGLONG blockStart;  // pass-through prescan only: where WAV blocks (nBlockAlign) or FLAC frames start, else 0
  LONG bitRate;         // pass-through prescan only, bits per second
  LONG bitRate2;        // the same value as bitRate
  LONG sampleSize;      // bytes per output sample
  LONG sampleCount;     // output samples
  GUID formatType;
  ULONG formatLength;
  BYTE* format;  // behind the record (same block) or allocated apart
};

// A zeroed record with `formatLength` zeroed bytes behind it (format points
// there, NULL when 0); NULL when memory runs out.
PTStreamDesc* PTStreamDescCreate(ULONG formatLength);
// Frees the record, and its format when that was allocated apart.
void PTStreamDescDelete(PTStreamDesc* desc);
// Gives the record its own copy of `length` bytes (a zeroed block when
// `data` is NULL), replacing a format allocated apart. FALSE when memory
// runs out (the record then has no format).
BOOL PTStreamDescSetFormat(PTStreamDesc* desc, const void* data, ULONG length);
// Frees a format allocated apart and zeroes the record (a format behind a
// created record is not freed: use it on records kept by value).
void PTStreamDescReset(PTStreamDesc* desc);

// System header (00 00 01 BB): 0, 4 or its total length. Debug lines go
// through FilterDebugReport.
ULONG CheckSystemHeader(const BYTE* data, ULONG available);
// The 5-byte PTS field; 1 when its prefix and markers are right.
int ParsePesPts(const BYTE* field, LONGLONG* pts);
// MPEG-1 packet (stuffing, STD buffer, time stamps); whole packets only.
ULONG ParseMpeg1PesHeader(const BYTE* data, ULONG available, PesHeaderInfo* info);
// MPEG-2 PES header fields of a packet of `packetLength` bytes, the record
// not zeroed first: 0 below 9 bytes, else 1. Reads only inside the packet;
// a PTS that does not fit its header is malformed (-1, -1).
int ParseMpeg2PesHeader(const BYTE* data, ULONG packetLength, PesHeaderInfo* info);
// The same fields, the record zeroed first; the whole packet's length (the
// caller checks it against what it has), 0 when fewer than 9 bytes are
// available.
ULONG ReadMpeg2PesHeader(const BYTE* data, ULONG available, PesHeaderInfo* info);
// An MPEG-2 PES packet: 0, 4 or 6 + PES_packet_length. A header whose
// payload would start beyond the packet is invalid (4).
ULONG ParseMpeg2PesPacket(const BYTE* data, ULONG available, PesHeaderInfo* info);

// LPCM sub-stream header of a private stream 1 payload (sub-stream 0xA0
// only): 1 and the format (tag 0xA5A6, 16 bits, channels, rate).
int ParseLpcmAudioHeader(const BYTE* payload, ULONG length, WAVEFORMATEX* wfx);

// One MPEG audio frame header (ISO/IEC 11172-3, 13818-3 and MPEG-2.5).
struct MpegAudioFrame {
  int version;  // 1 (MPEG-1), 2 (MPEG-2), 25 (MPEG-2.5)
  int layer;    // 1 to 3
  int bitrateIndex;
  int kbps;  // 0 for free format
  int sampleRate;
  int padding;
  int mode;         // 3: single channel
  int frameLength;  // bytes, 0 for free format
};
// FALSE unless the 11 sync bits are set and the version, layer, bit-rate
// and sampling fields are allowed values.
BOOL ParseMpegAudioFrame(DWORD header, MpegAudioFrame* frame);
// Finds a run of MPEG audio frames: 1 when it filled a usable format
// (channels, rate, 16 bits, average bytes per second, tag 0x50 or 0x55).
int ProbeMpegAudioFrames(const BYTE* data, ULONG length, int* frameCount, WAVEFORMATEX* wfx);

// Where CountAc3Frames stops counting: fewer than this many bytes left.
enum { AC3_COUNT_STOP_PS = 4, AC3_COUNT_STOP_PT = 32 };
// Counts consecutive AC-3 sync frames (either byte order) from the first
// sync word, up to 9: 0, or -1 when a frame header is invalid.
int CountAc3Frames(const BYTE* data, ULONG length, int* count, ULONG stopBelow);

// 1 when the buffer holds an MPEG-2 program stream with more than 10 video
// packets, or an MPEG-1 system stream with a video and an audio packet.
int IsMpeg2ProgramStream(const BYTE* data, ULONG length);
int IsMpeg1SystemStream(const BYTE* data, ULONG length);
