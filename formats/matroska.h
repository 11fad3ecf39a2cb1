// Matroska: the element IDs that the demultiplexers walk by, and the Block
// (or SimpleBlock) header with its three lacings. The bytes come from the
// caller's reader (as in ebml.h), so that each host keeps its buffering,
// its track lookup and its errors.
#pragma once
#include <cstdint>

#include "formats/ebml.h"

namespace formats {

// Element IDs, length marker kept: those the walkers of both hosts step by.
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

// The other element IDs either host reads, by the master element they sit in
// (the names of the Matroska element list).
enum : uint32_t {
  // EBML header
  kMkvEbmlVersion = 0x4286,
  kMkvEbmlReadVersion = 0x42F7,
  kMkvEbmlMaxIdLength = 0x42F2,
  kMkvEbmlMaxSizeLength = 0x42F3,
  kMkvDocType = 0x4282,
  kMkvDocTypeVersion = 0x4287,
  kMkvDocTypeReadVersion = 0x4285,
  kMkvDocTypeExtension = 0x4281,
  // anywhere
  kMkvVoid = 0xEC,
  kMkvCrc32 = 0xBF,
  kMkvSignatureSlot = 0x1B538667,
  // SeekHead
  kMkvSeek = 0x4DBB,
  kMkvSeekId = 0x53AB,
  kMkvSeekPosition = 0x53AC,
  // Info
  kMkvSegmentUid = 0x73A4,
  kMkvSegmentFilename = 0x7384,
  kMkvPrevUid = 0x3CB923,
  kMkvPrevFilename = 0x3C83AB,
  kMkvNextUid = 0x3EB923,
  kMkvNextFilename = 0x3E83BB,
  kMkvSegmentFamily = 0x4444,
  kMkvChapterTranslateId = 0x69A5,
  kMkvChapterTranslateCodec = 0x69BF,
  kMkvChapterTranslateEditionUid = 0x69FC,
  kMkvTimecodeScale = 0x2AD7B1,
  kMkvDuration = 0x4489,
  kMkvDateUtc = 0x4461,
  kMkvTitle = 0x7BA9,
  kMkvMuxingApp = 0x4D80,
  kMkvWritingApp = 0x5741,
  // Cluster and block group, beyond the walker's
  kMkvBlockVirtual = 0xA2,
  kMkvCodecState = 0xA4,
  kMkvSlices = 0x8E,
  kMkvTimeSlice = 0xE8,
  kMkvEncryptedBlock = 0xAF,
  kMkvDiscardPadding = 0x75A2,
  kMkvReferenceFrame = 0xC8,
  kMkvReferenceOffset = 0xC9,
  kMkvReferenceTimecode = 0xCA,
  kMkvReferencePriority = 0xFA,
  kMkvReferenceVirtual = 0xFD,
  kMkvLaceNumber = 0xCC,
  kMkvFrameNumber = 0xCD,
  kMkvBlockAdditionId = 0xCB,
  kMkvDelay = 0xCE,
  kMkvSliceDuration = 0xCF,
  // TrackEntry
  kMkvTrackNumber = 0xD7,
  kMkvTrackUid = 0x73C5,
  kMkvTrackType = 0x83,
  kMkvFlagEnabled = 0xB9,
  kMkvFlagDefault = 0x88,
  kMkvFlagForced = 0x55AA,
  kMkvFlagLacing = 0x9C,
  kMkvMinCache = 0x6DE7,
  kMkvMaxCache = 0x6DF8,
  kMkvDefaultDuration = 0x23E383,
  kMkvTrackTimecodeScale = 0x23314F,
  kMkvTrackOffset = 0x537F,
  kMkvMaxBlockAdditionId = 0x55EE,
  kMkvName = 0x536E,
  kMkvLanguage = 0x22B59C,
  kMkvCodecId = 0x86,
  kMkvCodecPrivate = 0x63A2,
  kMkvCodecName = 0x258688,
  kMkvAttachmentLink = 0x7446,
  kMkvCodecSettings = 0x3A9697,
  kMkvCodecInfoUrl = 0x3B4040,
  kMkvCodecDownloadUrl = 0x26B240,
  kMkvCodecDecodeAll = 0xAA,
  kMkvTrackOverlay = 0x6FAB,
  kMkvTrackTranslateTrackId = 0x66A5,
  kMkvTrackTranslateCodec = 0x66BF,
  kMkvTrackTranslateEditionUid = 0x66FC,
  // Video
  kMkvVideo = 0xE0,
  kMkvFlagInterlaced = 0x9A,
  kMkvStereoMode = 0x53B8,
  kMkvPixelWidth = 0xB0,
  kMkvPixelHeight = 0xBA,
  kMkvPixelCropBottom = 0x54AA,
  kMkvPixelCropTop = 0x54BB,
  kMkvPixelCropLeft = 0x54CC,
  kMkvPixelCropRight = 0x54DD,
  kMkvDisplayWidth = 0x54B0,
  kMkvDisplayHeight = 0x54BA,
  kMkvDisplayUnit = 0x54B2,
  kMkvAspectRatioType = 0x54B3,
  kMkvColourSpace = 0x2EB524,
  kMkvGammaValue = 0x2FB523,
  // Audio
  kMkvAudio = 0xE1,
  kMkvSamplingFrequency = 0xB5,
  kMkvOutputSamplingFrequency = 0x78B5,
  kMkvChannels = 0x9F,
  kMkvChannelPositions = 0x7D7B,
  kMkvBitDepth = 0x6264,
  // ContentEncodings
  kMkvContentEncodings = 0x6D80,
  kMkvContentEncoding = 0x6240,
  kMkvContentEncodingOrder = 0x5031,
  kMkvContentEncodingScope = 0x5032,
  kMkvContentEncodingType = 0x5033,
  kMkvContentCompression = 0x5034,
  kMkvContentCompAlgo = 0x4254,
  kMkvContentCompSettings = 0x4255,
  // Cues
  kMkvCuePoint = 0xBB,
  kMkvCueTime = 0xB3,
  kMkvCueTrackPositions = 0xB7,
  kMkvCueTrack = 0xF7,
  kMkvCueClusterPosition = 0xF1,
  kMkvCueBlockNumber = 0x5378,
  kMkvCueCodecState = 0xEA,
  // Attachments
  kMkvAttachedFile = 0x61A7,
  kMkvFileDescription = 0x467E,
  kMkvFileName = 0x466E,
  kMkvFileMimeType = 0x4660,
  kMkvFileData = 0x465C,
  kMkvFileUid = 0x46AE,
  // Chapters
  kMkvEditionEntry = 0x45B9,
  kMkvEditionUid = 0x45BC,
  kMkvEditionFlagHidden = 0x45BD,
  kMkvEditionFlagDefault = 0x45DB,
  kMkvEditionFlagOrdered = 0x45DD,
  kMkvChapterAtom = 0xB6,
  kMkvChapterUid = 0x73C4,
  kMkvChapterTimeStart = 0x91,
  kMkvChapterTimeEnd = 0x92,
  kMkvChapterFlagHidden = 0x98,
  kMkvChapterFlagEnabled = 0x4598,
  kMkvChapterSegmentUid = 0x6E67,
  kMkvChapterTracks = 0x8F,
  kMkvChapterTrackNumber = 0x89,
  kMkvChapterDisplay = 0x80,
  kMkvChapString = 0x85,
  kMkvChapLanguage = 0x437C,
  kMkvChapCountry = 0x437E,
  kMkvChapProcess = 0x6944,
  kMkvChapProcessCodecId = 0x6955,
  kMkvChapProcessPrivate = 0x450D,
  kMkvChapProcessCommand = 0x6911,
  kMkvChapProcessTime = 0x6922,
  kMkvChapProcessData = 0x6933,
  // Tags
  kMkvTag = 0x7373,
  kMkvTargets = 0x63C0,
  kMkvTagTrackUid = 0x63C5,
  kMkvTagEditionUid = 0x63C9,
  kMkvTagChapterUid = 0x63C4,
  kMkvTagAttachmentUid = 0x63C6,
  kMkvSimpleTag = 0x67C8,
  kMkvTagName = 0x45A3,
  kMkvTagLanguage = 0x447A,
  kMkvTagDefault = 0x4484,
  kMkvTagString = 0x4487,
};

// The elements of the Segment's level (and a Segment or EBML header that
// follows, as in joined files): where a cluster of unknown size, as
// streaming writers leave it, ends.
inline bool matroska_segment_level(uint32_t id) {
  switch (id) {
    case kMkvCluster:
    case kMkvSeekHead:
    case kMkvInfo:
    case kMkvTracks:
    case kMkvCues:
    case kMkvAttachments:
    case kMkvChapters:
    case kMkvTags:
    case kMkvSegment:
    case kMkvEbml: return true;
    default: return false;
  }
}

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
  unsigned frames;                // 1 without lacing
  uint64_t header_bytes;          // read so far; after the laces, where the first frame starts
  uint64_t sizes[kMkvMaxFrames];  // after the laces: each frame's bytes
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
