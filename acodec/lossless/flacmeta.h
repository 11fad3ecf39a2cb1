// The metadata of a native FLAC stream as it is staged for libFLAC: the
// bodies of the blocks the front end does not read (everything but
// STREAMINFO and a CUESHEET of sane size) and a leading ID3v2 tag are
// dropped as they pass, each skipped block left as an empty PADDING block
// with its last-block flag, so metadata of any legal size needs no room.
// Stray bytes before the marker (up to 64 KB) are dropped too.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/wince/wince.h"

namespace lossless {

struct FlacMetadataSkip {
  int phase;      // one of the phases in flacmeta.cpp
  int next;       // the phase after the current body
  BYTE head[10];  // a block header, the stream marker or an ID3v2 header
  int headFill;
  uint32_t left;     // body bytes still to pass or drop
  bool keep;         // the current body reaches libFLAC
  uint32_t dropped;  // bytes before the stream's marker
};

// Starts over: the next bytes are the start of a stream (or of its frames).
void flac_skip_reset(FlacMetadataSkip* skip);

// Copies `length` bytes of the stream from `in` to `out` (room for
// length + 10 bytes) without what is skipped; returns the bytes written.
size_t flac_skip_filter(FlacMetadataSkip* skip, const BYTE* in, size_t length, BYTE* out);

// The metadata has passed: what follows goes through unchanged.
bool flac_skip_done(const FlacMetadataSkip* skip);

// The most bytes a frame of the stream can take, from its STREAMINFO (the
// 34 bytes of the block's body): the largest frame it names, or, when it
// names none (0, unknown), the size of its largest block stored verbatim
// (a side channel one bit wider) with the frame's headers.
uint32_t flac_frame_bound(uint32_t maxFrame, uint32_t maxBlock, uint32_t channels, uint32_t bits);
uint32_t flac_frame_bound(const BYTE* streamInfo);

}  // namespace lossless
