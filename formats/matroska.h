// Matroska: the element IDs that the demultiplexers walk by, and the Block
// (or SimpleBlock) header with its three lacings. The bytes come from the
// caller's reader (as in ebml.h), so that each host keeps its buffering,
// its track lookup and its errors.
#pragma once
#include <cstdint>

#include "formats/ebml.h"

namespace formats {

// Element IDs, length marker kept.
enum : uint32_t {
  kMkvEbml = 0x1A45DFA3,
  kMkvSegment = 0x18538067,
  kMkvSeekHead = 0x114D9B74,
  kMkvInfo = 0x1549A966,
  kMkvTracks = 0x1654AE6B,
  kMkvTrackEntry = 0xAE,
  kMkvCues = 0x1C53BB6B,
  kMkvAttachments = 0x1941A469,
  kMkvChapters = 0x1043A770,
  kMkvTags = 0x1254C367,
  kMkvCluster = 0x1F43B675,
  kMkvTimecode = 0xE7,
  kMkvSilentTracks = 0x5854,
  kMkvSilentTrackNumber = 0x58D7,
  kMkvPosition = 0xA7,
  kMkvPrevSize = 0xAB,
  kMkvBlockGroup = 0xA0,
  kMkvBlock = 0xA1,
  kMkvSimpleBlock = 0xA3,
  kMkvBlockDuration = 0x9B,
  kMkvReferenceBlock = 0xFB,
  kMkvBlockAdditions = 0x75A1,
  kMkvBlockMore = 0xA6,
  kMkvBlockAddId = 0xEE,
  kMkvBlockAdditional = 0xA5,
};

enum MatroskaLacing {
  kMkvLacingNone = 0,
  kMkvLacingXiph = 1,
  kMkvLacingFixed = 2,
  kMkvLacingEbml = 3,
};

// Block header flags.
enum : uint8_t {
  kMkvBlockKeyframe = 0x80,  // SimpleBlock only
  kMkvBlockInvisible = 0x08,
  kMkvBlockDiscardable = 0x01,  // SimpleBlock; in a Block, the gap flag of older writers
};

inline MatroskaLacing matroska_lacing(uint8_t flags) { return static_cast<MatroskaLacing>(flags >> 1 & 3); }

enum MatroskaBlockStatus {
  kMkvBlockOk,
  kMkvBlockTruncated,   // the block (or the data) ended inside the header or the lace sizes
  kMkvBlockBadNumber,   // the track number is longer than 8 bytes
  kMkvBlockBadLace,     // an EBML lace size below zero or beyond the block
  kMkvBlockLacesExceed  // the lace sizes add up to more than the block holds
};

constexpr unsigned kMkvMaxFrames = 256;

struct MatroskaBlock {
  uint64_t track;
  int16_t timecode;  // relative to the cluster's
  uint8_t flags;
  unsigned frames;                  // 1 without lacing
  uint64_t header_bytes;            // read so far; after the laces, where the first frame starts
  uint64_t sizes[kMkvMaxFrames];    // after the laces: each frame's bytes
};

namespace mkv_detail {
// The caller's next(), but -1 once the block's bytes are used up.
template <class NextByte>
struct Bounded {
  NextByte& next;
  uint64_t size;
  uint64_t* used;
  int operator()() {
    if (*used >= size) return -1;
    const int c = next();
    if (c >= 0) ++*used;
    return c;
  }
};
}  // namespace mkv_detail

// The track number, timecode and flags of a block of `size` bytes. next()
// returns the next byte or -1 at the end of the data.
template <class NextByte>
MatroskaBlockStatus matroska_block_header(NextByte&& next, uint64_t size, MatroskaBlock* b) {
  b->header_bytes = 0;
  b->frames = 1;
  mkv_detail::Bounded<NextByte> in{next, size, &b->header_bytes};
  EbmlVint v;
  switch (ebml_read_vint(in, 8, false, &v)) {
    case kEbmlOk: break;
    case kEbmlTooLong: return kMkvBlockBadNumber;
    default: return kMkvBlockTruncated;
  }
  b->track = v.value;
  const int t0 = in(), t1 = in(), flags = in();
  if (flags < 0) return kMkvBlockTruncated;
  b->timecode = static_cast<int16_t>(static_cast<uint16_t>(t0 << 8 | t1));
  b->flags = static_cast<uint8_t>(flags);
  return kMkvBlockOk;
}

// After matroska_block_header: the lace count and sizes, and each frame's
// bytes. Fixed lacing shares the data out evenly (a remainder is left over).
template <class NextByte>
MatroskaBlockStatus matroska_block_laces(NextByte&& next, uint64_t size, MatroskaBlock* b) {
  mkv_detail::Bounded<NextByte> in{next, size, &b->header_bytes};
  const MatroskaLacing lacing = matroska_lacing(b->flags);
  b->frames = 1;
  if (lacing != kMkvLacingNone) {
    const int c = in();
    if (c < 0) return kMkvBlockTruncated;
    b->frames = static_cast<unsigned>(c) + 1;
  }
  uint64_t sum = 0;  // the frames before the last
  if (lacing == kMkvLacingXiph) {
    for (unsigned i = 0; i + 1 < b->frames; i++) {
      uint64_t s = 0;
      int c;
      do {
        if ((c = in()) < 0) return kMkvBlockTruncated;
        s += static_cast<unsigned>(c);
      } while (c == 255);
      b->sizes[i] = s;
      sum += s;
    }
  } else if (lacing == kMkvLacingEbml && b->frames > 1) {
    // The first size as it stands, each next one as a signed difference.
    int64_t s = 0;
    for (unsigned i = 0; i + 1 < b->frames; i++) {
      EbmlVint v;
      const EbmlStatus st = ebml_read_vint(in, 8, false, &v);
      if (st == kEbmlTooLong) return kMkvBlockBadLace;
      if (st != kEbmlOk) return kMkvBlockTruncated;
      // Each size stays within the block, so the sum cannot overflow.
      if (i == 0) s = v.value > size ? -1 : static_cast<int64_t>(v.value);
      else s += static_cast<int64_t>(v.value) - ((int64_t{1} << (7 * v.length - 1)) - 1);
      if (s < 0 || static_cast<uint64_t>(s) > size) return kMkvBlockBadLace;
      b->sizes[i] = static_cast<uint64_t>(s);
      sum += b->sizes[i];
    }
  }
  const uint64_t rest = size - b->header_bytes;
  if (lacing == kMkvLacingFixed) {
    for (unsigned i = 0; i < b->frames; i++) b->sizes[i] = rest / b->frames;
    return kMkvBlockOk;
  }
  if (sum > rest) return kMkvBlockLacesExceed;
  b->sizes[b->frames - 1] = rest - sum;
  return kMkvBlockOk;
}

}  // namespace formats
