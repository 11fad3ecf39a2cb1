// Reader helpers and the failed-check step shared by the MPEG-1 and MPEG-2
// codecs. Everything reads the codec bitstream.
#pragma once

#include <cstdint>

#include "common/bitstream.h"
#include "common/log.h"
#include "vcodec/codecfail.h"
#include "vcodec/mpeg1/mpeg1.h"
#include "vcodec/nextsample.h"
#include "vcodec/vcodec.h"

// The 32 bits ahead at a byte boundary (zeros past the data), unconsumed.
static inline uint32_t mpegPeek32(bitstream_t* bs) {
  bsLoad(bs);
  return bs->bitCount > 0 ? bs->cache : 0;
}

static inline bool mpegAligned(const bitstream_t* bs) { return bs->bitCount <= 0 || (bs->bitCount & 7) == 0; }

// The next 24 bits are a start-code prefix.
static inline bool mpegAtPrefix(bitstream_t* bs) { return bsShowBits(bs, 24) == 0x000001; }

// The reader can give no further bits: end of stream, discontinuity, or the
// end of the current sample's data.
static inline bool mpegNoMoreBits(const bitstream_t* bs) {
  return bs->endOfStream || bs->discontinuity || vcodecSampleUsedUp(bs) ||
         (bs->bitCount <= 0 && bs->position >= bs->length && !bs->refill);
}

// A picture-level or higher start code: picture, sequence, group, user
// data, extension, end, system codes (not slices).
static inline bool mpegPictureLevelCode(uint32_t w) { return w == MPEG_PICTURE_START || (w >= 0x1B0 && w <= 0x1FF); }
