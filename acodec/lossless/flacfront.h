// The FLAC front end: a vorbisfile-shaped handle over one libFLAC stream
// decoder (native FLAC or Ogg FLAC) that pulls compressed bytes through a
// read callback and hands back one decoded frame per ov_read, packed as
// interleaved little-endian PCM of the output's width. Each open handle has
// a decoder of its own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/wince/wince.h"

namespace lossless {

// What the library reads of the stream; the rest of the record stays zero.
struct OggFlacStreamInfo {
  int channels;
  int rate;
  int bits;                // the stream's own bits per sample
  uint32_t maxFrameBytes;  // STREAMINFO's largest frame; 0 when unknown
};

typedef size_t (*ov_read_func)(void* buffer, size_t size, size_t count, void* source);
typedef int (*ov_seek_func)(void* source, int64_t offset, int whence);
typedef int (*ov_close_func)(void* source);
typedef long (*ov_tell_func)(void* source);

struct OggFlacCallbacks {
  ov_read_func read;
  ov_seek_func seek;
  ov_close_func close;
  ov_tell_func tell;
};

struct FlacDecodeState;

// Zeroed before its first open; ov_close_flac frees what an open made.
struct OggFlacFile {
  void* datasource;
  int links;  // logical streams: 1 once open
  OggFlacStreamInfo* vi;
  OggFlacCallbacks callbacks;
  FlacDecodeState* state;  // the handle's libFLAC decoder and frame buffer
};

// Opens the stream over `read` and reads its metadata: 0, -3 for an Ogg
// Vorbis stream (kind 0), 1 for any other failure. `kind` is the library's
// stream kind (1 native FLAC, 3 Ogg FLAC); `outputBits` (8 or 16) is the
// width the frames are packed to: 8 gives unsigned bytes, 16 signed words
// (24-bit samples give their top 16 bits).
int ov_open_flac(OggFlacFile* vf, void* datasource, ov_read_func read, int kind, int outputBits);
int ov_open_flac_callbacks(OggFlacFile* vf, void* datasource, const char* initial, long initialLength,
                           OggFlacCallbacks callbacks, int kind, int outputBits);

// Decodes one frame: its packed bytes (copied to `buffer` only when they fit
// in `length`; ov_packed() then still holds them), 0 when no frame was
// written, -1 on a decoding failure or at the end of the stream.
long ov_read(OggFlacFile* vf, char* buffer, int length, int* bitstream);
// The last frame ov_read packed, until the next ov_read.
const BYTE* ov_packed(const OggFlacFile* vf);
// That frame's own channels, rate and bits (a stream may change them from
// frame to frame; STREAMINFO may name others); zero before the first frame.
OggFlacStreamInfo ov_frame_format(const OggFlacFile* vf);
// The decoder has reached the end of its input or aborted.
bool ov_ended(const OggFlacFile* vf);

int ov_close_flac(OggFlacFile* vf);

}  // namespace lossless
