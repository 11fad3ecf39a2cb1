// Matroska demultiplexer. Each level of the file is walked with a table of
// the elements it knows: a value is read into the record the table names, a
// master element is entered (its children are met next, as siblings) or
// handed to its own walker, and an element the table does not list is
// stepped over by its size. Every element size is checked against its parent
// and every lace size against its block.
#include "demux/mkv.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <strings.h>

#include "common/log.h"
#include "formats/ebml.h"
#include "formats/matroska.h"
#include "demux/demux.h"
#include "demux/field.h"

namespace {

struct mkv_track_t {
  uint64_t number, uid, type, flagEnabled, flagDefault, flagForced, flagLacing, minCache, maxCache, defaultDuration,
      trackTimecodeScale, trackOffset, maxBlockAdditionId, codecDecodeAll, trackOverlay, translateEditionUid,
      translateCodec, attachmentLink;
  char name[256], language[64], codecId[1024], codecName[256], codecSettings[256], codecInfoUrl[256],
      codecDownloadUrl[256];
  uint8_t translateTrackId[16];
  uint8_t* codecPrivate;
  uint32_t codecPrivateLength;
  // Video
  uint64_t flagInterlaced, pixelWidth, pixelHeight, stereoMode, pixelCropBottom, pixelCropTop, pixelCropLeft,
      pixelCropRight, displayWidth, displayHeight, displayUnit, aspectRatioType, videoDefaultDuration, gammaValue;
  uint8_t colourSpace[16];
  // Audio
  uint64_t channels, samplingFrequency, outputSamplingFrequency, bitDepth;
  uint8_t channelPositions[64];
  uint8_t hasVideo, hasAudio;
  uint8_t encoded;  // ContentEncodings: frames are compressed or encrypted
  uint8_t ready;    // set up: blocks of its number are indexed
  track_t* track;
  uint32_t samples;
};

struct mkv_context_t {
  field_t f;
  char docType[64];
  uint64_t docTypeVersion, docTypeReadVersion;
  uint64_t seekId, seekPosition;
  // segment info
  uint8_t segmentUid[16], prevUid[16], nextUid[16], segmentFamily[16], chapterTranslateId[16];
  char segmentFilename[256], prevFilename[256], nextFilename[256], title[256], muxingApp[256], writingApp[256];
  uint64_t chapterTranslateCodec, chapterTranslateEditionUid, timecodeScale, duration, dateUtc;
  // cluster-level values (read, not used further)
  uint64_t cluster[16];
  uint64_t cue[4];
  mkv_track_t track[MKV_MAX_TRACKS];
  mkv_track_t scratch;  // takes the values of entries beyond the last record
  mkv_track_t* current;
  uint32_t inUse;
  uint32_t depth;  // walks under way, one inside the other
  uint8_t cut;     // the file ends inside an element (reported once)
  // A cluster of unknown size ends at the next element of the Segment's
  // level: openCluster tells the cluster walk it has no end of its own,
  // resumeAt hands the position of that element back to the segment walk.
  uint8_t openCluster;
  uint32_t resumeAt;
};

enum action_t : uint8_t {
  A_ENTER,   // master element: its children are met next, as siblings
  A_PASS,    // passed over
  A_NUMBER,  // unsigned big-endian into a uint64_t
  A_STRING,  // text into a char array of `size` bytes, cut and terminated
  A_BYTES,   // bytes into an array of `size` bytes, cut
  A_CALL,    // the walker's own handler
  A_STEP,    // an element of the format that this reader does not use: stepped over
};

enum target_t : uint8_t { T_CONTEXT, T_TRACK };

struct element_t {
  uint32_t id;
  action_t action;
  target_t target;
  uint16_t offset;
  uint16_t size;
};

#define CTX(a, field) \
  { 0, a, T_CONTEXT, offsetof(mkv_context_t, field), sizeof(mkv_context_t::field) }
#define TRK(a, field) \
  { 0, a, T_TRACK, offsetof(mkv_track_t, field), sizeof(mkv_track_t::field) }

element_t with(uint32_t id, element_t e) {
  e.id = id;
  return e;
}
element_t simple(uint32_t id, action_t a) { return {id, a, T_CONTEXT, 0, 0}; }

struct walker_t {
  const char* name;
  const element_t* table;
  size_t count;
  // A_CALL elements and the steps of the track walker.
  void (*call)(mkv_context_t* c, uint32_t id, uint32_t start, uint32_t size);
  // A strict walker refuses an ID that its table does not hold (NotImpl);
  // the others step over it.
  bool strict;
};

// EBML variable-length number: the leading zeros of the first byte give the
// length (1 to maxLength bytes). The ID keeps its length marker; a size drops
// it and reports the all-ones value (unknown size).
bool readVint(field_t* f, int maxLength, bool keepMarker, uint64_t* value, bool* unknown) {
  formats::EbmlVint v;
  const formats::EbmlStatus status = formats::ebml_read_vint(
      [f] {
        uint32_t b = field_u8(f);
        return f->failed ? -1 : static_cast<int>(b);
      },
      maxLength, keepMarker, &v);
  if (status == formats::kEbmlTooLong) {
    LOG_ASSERT(GT, OutOfBounds, ">EBML number of %d bytes at %u\n", v.length, field_pos(f) - 1);
    f->failed = 1;
    return false;
  }
  if (status != formats::kEbmlOk) return false;
  *value = v.value;
  if (unknown) *unknown = v.all_ones;
  return true;
}

void* targetOf(mkv_context_t* c, const element_t* e) {
  uint8_t* base = e->target == T_TRACK ? (uint8_t*)c->current : (uint8_t*)c;
  return base + e->offset;
}

void readValue(mkv_context_t* c, const element_t* e, uint32_t start, uint32_t size) {
  field_t* f = &c->f;
  field_seek(f, start, size < 256 ? size : 256);
  void* to = targetOf(c, e);
  switch (e->action) {
    case A_NUMBER: {
      if (size > 8) {
        LOG_ASSERT(GT, OutOfBounds, ">number element %X of %u bytes\n", e->id, size);
        return;
      }
      uint64_t v = 0;
      for (uint32_t i = 0; i < size; i++) v = v << 8 | field_u8(f);
      *(uint64_t*)to = v;
      break;
    }
    case A_STRING: {
      uint32_t n = size < e->size - 1u ? size : e->size - 1u;
      field_bytes(f, (uint8_t*)to, n);
      ((char*)to)[n] = 0;
      break;
    }
    case A_BYTES: {
      uint32_t n = size < e->size ? size : e->size;
      field_bytes(f, (uint8_t*)to, n);
      break;
    }
    default: break;
  }
}

extern const walker_t segmentWalker;

// Whether the element header at position (ID and size) lies wholly before
// end; reads only bytes before end.
bool headerFits(mkv_context_t* c, uint32_t position, uint32_t end) {
  field_t* f = &c->f;
  uint32_t at = position;
  for (int part = 0; part < 2; part++) {
    if (at >= end) return false;
    field_seek(f, at, 1);
    uint32_t first = field_u8(f);
    if (f->failed) return false;
    uint32_t length = first ? (uint32_t)__builtin_clz(first) - 23 : 9;
    if ((uint64_t)at + length > end) return false;
    at += length;
  }
  return true;
}

// Walks the elements of [start, end).
void walk(mkv_context_t* c, const walker_t* w, uint32_t start, uint32_t end) {
  field_t* f = &c->f;
  if (f->failed) return;
  if (c->depth >= MKV_MAX_DEPTH) {
    LOG_ASSERT(GE, OutOfBounds, ">elements nested deeper than %d levels at %u\n", MKV_MAX_DEPTH, start);
    f->failed = 1;
    return;
  }
  c->depth++;
  uint32_t outer = field_enter(f, end);
  uint32_t position = start;
  bool open = c->openCluster;  // this walk runs through a cluster of unknown size
  c->openCluster = 0;
  while (!f->failed && position < end) {
    // A header that the end of the file cuts: a cut file (see below).
    if (end == f->fileSize && end - position < 12 && !headerFits(c, position, end)) {
      if (!c->cut) {
        LOG_FAIL(LT, ">element header at %u is cut by the end of the file (%u)\n", position, end);
        demux_defer_error(OutOfBounds);
        c->cut = 1;
      }
      break;
    }
    field_seek(f, position, 16);
    uint64_t id, size;
    bool unknown = false;
    if (!readVint(f, 4, true, &id, nullptr) || !readVint(f, 8, false, &size, &unknown)) break;
    uint32_t dataStart = field_pos(f);
    const element_t* e = nullptr;
    for (size_t i = 0; i < w->count; i++)
      if (w->table[i].id == id) e = &w->table[i];
    if (unknown) {
      // A segment or a cluster may leave its size open: it reaches to the end
      // of its parent.
      if (id != formats::kMkvSegment && id != formats::kMkvCluster) {
        LOG_ASSERT(EQ, OutOfBounds, ">element %X at %u has an unknown size\n", (uint32_t)id, position);
        break;
      }
      size = end - dataStart;
    }
    if (dataStart + size > end) {
      if (end != f->fileSize) {
        LOG_ASSERT(GT, OutOfBounds, ">element %X at %u of %llu bytes exceeds its parent (end %u)\n", (uint32_t)id,
                   position, (unsigned long long)size, end);
        break;
      }
      // The file ends inside this element: reported once, the error kind
      // raised after the feed. A segment, cluster or other element that is
      // entered is walked up to the end of the file, so every frame wholly
      // inside it still plays.
      if (!c->cut) {
        LOG_FAIL(GT, ">element %X at %u of %llu bytes exceeds its parent (end %u)\n", (uint32_t)id, position,
                 (unsigned long long)size, end);
        demux_defer_error(OutOfBounds);
        c->cut = 1;
      }
      if (id != formats::kMkvSegment && id != formats::kMkvCluster && !(e && e->action == A_ENTER)) break;
      size = end - dataStart;
    }
    uint32_t dataEnd = dataStart + (uint32_t)size;
    if (!e && open && formats::matroska_segment_level((uint32_t)id)) {
      c->resumeAt = position;  // the open cluster ends here
      break;
    }
    if (!e && w->strict) {
      if (w == &segmentWalker) LOG_ASSERT(EQ, NotImpl, ">uh oh %08X\n", (uint32_t)id);
      else LOG_ASSERT(EQ, NotImpl, ">uh oh\n");
    } else if (!e || e->action == A_STEP) {
      log_message(1, LOG_DEMUX, 1, "%s: step over %X of %u bytes\n", w->name, (uint32_t)id, (uint32_t)size);
    } else if (e->action == A_ENTER) {
      if (unknown && id == formats::kMkvCluster) open = true;
      position = dataStart;
      continue;
    } else if (e->action == A_CALL) {
      uint32_t inner = field_enter(f, dataEnd);
      c->openCluster = unknown && id == formats::kMkvCluster;
      c->resumeAt = 0;
      w->call(c, (uint32_t)id, dataStart, (uint32_t)size);
      field_leave(f, inner);
      if (c->resumeAt > position) {  // an open cluster ended before its parent's end
        position = c->resumeAt;
        c->resumeAt = 0;
        continue;
      }
    } else if (e->action != A_PASS) {
      uint32_t inner = field_enter(f, dataEnd);
      readValue(c, e, dataStart, (uint32_t)size);
      field_leave(f, inner);
    }
    position = dataEnd;
  }
  field_leave(f, outer);
  c->depth--;
}

// ---- EBML header

void headerCall(mkv_context_t* c, uint32_t id, uint32_t start, uint32_t size) {
  element_t number = CTX(A_NUMBER, docTypeVersion);
  if (id == formats::kMkvDocTypeVersion) {
    readValue(c, &number, start, size);
    // Any version of the writer is accepted: the reader's version below
    // says what a reader must know.
    if (c->docTypeVersion == 0) LOG_ASSERT(NE, BadReserved, ">bad DocTypeVersion %d\n", (int)c->docTypeVersion);
  } else {
    number = CTX(A_NUMBER, docTypeReadVersion);
    readValue(c, &number, start, size);
    // Versions 2 to 4 add SimpleBlock and elements that are stepped over.
    if (c->docTypeReadVersion < 1 || c->docTypeReadVersion > 4)
      LOG_ASSERT(NE, BadReserved, ">bad DocTypeReadVersion %d\n", (int)c->docTypeReadVersion);
  }
}

// Elements every file may carry anywhere.
#define GLOBALS simple(formats::kMkvVoid, A_STEP), simple(formats::kMkvCrc32, A_STEP)  // Void, CRC-32

const element_t headerTable[] = {
    with(formats::kMkvDocType, CTX(A_STRING, docType)),
    simple(formats::kMkvDocTypeReadVersion, A_CALL),
    simple(formats::kMkvDocTypeVersion, A_CALL),
    // EBMLVersion, EBMLReadVersion, EBMLMaxIDLength, EBMLMaxSizeLength,
    // DocTypeExtension
    simple(formats::kMkvEbmlVersion, A_STEP),
    simple(formats::kMkvEbmlReadVersion, A_STEP),
    simple(formats::kMkvEbmlMaxIdLength, A_STEP),
    simple(formats::kMkvEbmlMaxSizeLength, A_STEP),
    simple(formats::kMkvDocTypeExtension, A_STEP),
    GLOBALS,
};
const walker_t headerWalker = {
    .name = "parse_EBML_HEADER",
    .table = headerTable,
    .count = std::size(headerTable),
    .call = headerCall,
    .strict = true,
};

// ---- Seek head, info, cues

const element_t seekTable[] = {
    simple(formats::kMkvSeek, A_ENTER),
    with(formats::kMkvSeekId, CTX(A_NUMBER, seekId)),
    with(formats::kMkvSeekPosition, CTX(A_NUMBER, seekPosition)),
};
const walker_t seekWalker = {
    .name = "parse_META_SEEK_INFORMATION",
    .table = seekTable,
    .count = std::size(seekTable),
    .call = nullptr,
    .strict = false,
};

const element_t infoTable[] = {
    with(formats::kMkvSegmentUid, CTX(A_BYTES, segmentUid)),
    with(formats::kMkvSegmentFilename, CTX(A_STRING, segmentFilename)),
    with(formats::kMkvPrevUid, CTX(A_BYTES, prevUid)),
    with(formats::kMkvPrevFilename, CTX(A_STRING, prevFilename)),
    with(formats::kMkvNextUid, CTX(A_BYTES, nextUid)),
    with(formats::kMkvNextFilename, CTX(A_STRING, nextFilename)),
    with(formats::kMkvSegmentFamily, CTX(A_BYTES, segmentFamily)),
    with(formats::kMkvChapterTranslateId, CTX(A_BYTES, chapterTranslateId)),
    with(formats::kMkvChapterTranslateCodec, CTX(A_NUMBER, chapterTranslateCodec)),
    with(formats::kMkvChapterTranslateEditionUid, CTX(A_NUMBER, chapterTranslateEditionUid)),
    with(formats::kMkvTimecodeScale, CTX(A_NUMBER, timecodeScale)),
    with(formats::kMkvDuration, CTX(A_NUMBER, duration)),
    with(formats::kMkvDateUtc, CTX(A_NUMBER, dateUtc)),
    with(formats::kMkvTitle, CTX(A_STRING, title)),
    with(formats::kMkvMuxingApp, CTX(A_STRING, muxingApp)),
    with(formats::kMkvWritingApp, CTX(A_STRING, writingApp)),
};
const walker_t infoWalker = {
    .name = "parse_SEGMENT_INFORMATION",
    .table = infoTable,
    .count = std::size(infoTable),
    .call = nullptr,
    .strict = false,
};

const element_t cueTable[] = {
    simple(formats::kMkvCuePoint, A_ENTER),
    simple(formats::kMkvCueTrackPositions, A_ENTER),
    {formats::kMkvCueTime, A_NUMBER, T_CONTEXT, offsetof(mkv_context_t, cue) + 0, 8},
    {formats::kMkvCueTrack, A_NUMBER, T_CONTEXT, offsetof(mkv_context_t, cue) + 8, 8},
    {formats::kMkvCueClusterPosition, A_NUMBER, T_CONTEXT, offsetof(mkv_context_t, cue) + 16, 8},
    {formats::kMkvCueBlockNumber, A_NUMBER, T_CONTEXT, offsetof(mkv_context_t, cue) + 24, 8},
};
const walker_t cueWalker = {
    .name = "parse_CUEING_DATA",
    .table = cueTable,
    .count = std::size(cueTable),
    .call = nullptr,
    .strict = false,
};

// ---- Tracks

void track_allocate_next(mkv_context_t* c) {
  if (c->inUse < MKV_MAX_TRACKS) {
    c->current = &c->track[c->inUse++];
  } else {
    LOG_ASSERT(GE, OutOfBounds, ">too many tracks %d\n", (int)c->inUse);
    free(c->scratch.codecPrivate);
    memset(&c->scratch, 0, sizeof c->scratch);
    c->current = &c->scratch;
  }
}

mkv_track_t* recordOf(mkv_context_t* c, uint64_t number) {
  for (uint32_t i = 0; i < c->inUse; i++)
    if (c->track[i].ready && c->track[i].number == number) return &c->track[i];
  return nullptr;
}

// The end of a TrackEntry: a video or audio entry becomes a record of its
// number and the next record is taken; any other entry's record is reused.
// (Setting up here rather than at the end of Video keeps a CodecPrivate that
// follows the Video element, as common writers place it.)
void finishEntry(mkv_context_t* c) {
  mkv_track_t* t = c->current;
  if (t == &c->scratch) {
    free(t->codecPrivate);
    memset(t, 0, sizeof *t);
    return;
  }
  if (t->hasVideo) {
    t->ready = 1;
    t->track = demux_new_track((uint32_t)t->number);
    if (t->codecPrivate) {
      uint8_t* copy = (uint8_t*)malloc(t->codecPrivateLength ? t->codecPrivateLength : 1);
      if (copy) {
        memcpy(copy, t->codecPrivate, t->codecPrivateLength);
        attach_codec_data(t->track, copy, t->codecPrivateLength);
      } else {
        LOG_ASSERT(EQ, AllocFailed, ">unable to allocate %u bytes\n", t->codecPrivateLength);
      }
    }
    // A track that is not played says why; the player then ends the file
    // with "no playable video track found".
    uint32_t fourcc = mkv_codec_fourcc(t->codecId);
    if (!fourcc) {
      log_message(LOG_NOTIFY, LOG_DEMUX, 1, "MKV video track %u: CodecID %s is not played\n", (uint32_t)t->number,
                  t->codecId);
    } else if (t->encoded) {  // its frames are not what the codec reads
      log_message(LOG_NOTIFY, LOG_DEMUX, 1,
                  "MKV video track %u: ContentEncodings (compressed or encrypted frames) are not supported\n",
                  (uint32_t)t->number);
      fourcc = 0;
    }
    log_message(2, LOG_DEMUX, 1, "MKV video %08X\n", fourcc);
    track_format_t format = {fourcc, (uint32_t)t->pixelWidth, (uint32_t)t->pixelHeight, {0, 0}, 0};
    demux_set_track_format(t->track, &format);
    track_allocate_next(c);
  } else if (t->hasAudio) {
    t->ready = 1;
    track_allocate_next(c);
  } else {
    free(t->codecPrivate);
    memset(t, 0, sizeof *t);
  }
}

const element_t videoTable[] = {
    with(formats::kMkvFlagInterlaced, TRK(A_NUMBER, flagInterlaced)),
    with(formats::kMkvPixelWidth, TRK(A_NUMBER, pixelWidth)),
    with(formats::kMkvPixelHeight, TRK(A_NUMBER, pixelHeight)),
    with(formats::kMkvStereoMode, TRK(A_NUMBER, stereoMode)),
    with(formats::kMkvPixelCropBottom, TRK(A_NUMBER, pixelCropBottom)),
    with(formats::kMkvPixelCropTop, TRK(A_NUMBER, pixelCropTop)),
    with(formats::kMkvPixelCropLeft, TRK(A_NUMBER, pixelCropLeft)),
    with(formats::kMkvPixelCropRight, TRK(A_NUMBER, pixelCropRight)),
    with(formats::kMkvDisplayWidth, TRK(A_NUMBER, displayWidth)),
    with(formats::kMkvDisplayHeight, TRK(A_NUMBER, displayHeight)),
    with(formats::kMkvDisplayUnit, TRK(A_NUMBER, displayUnit)),
    with(formats::kMkvAspectRatioType, TRK(A_NUMBER, aspectRatioType)),
    with(formats::kMkvDefaultDuration, TRK(A_NUMBER, videoDefaultDuration)),
    with(formats::kMkvColourSpace, TRK(A_BYTES, colourSpace)),
    with(formats::kMkvGammaValue, TRK(A_NUMBER, gammaValue)),
};
const walker_t videoWalker = {
    .name = "parse_TRACK_VIDEO",
    .table = videoTable,
    .count = std::size(videoTable),
    .call = nullptr,
    .strict = false,
};

const element_t audioTable[] = {
    with(formats::kMkvChannels, TRK(A_NUMBER, channels)),
    with(formats::kMkvSamplingFrequency, TRK(A_NUMBER, samplingFrequency)),
    with(formats::kMkvOutputSamplingFrequency, TRK(A_NUMBER, outputSamplingFrequency)),
    with(formats::kMkvBitDepth, TRK(A_NUMBER, bitDepth)),
    with(formats::kMkvChannelPositions, TRK(A_BYTES, channelPositions)),
};
const walker_t audioWalker = {
    .name = "parse_TRACK_AUDIO",
    .table = audioTable,
    .count = std::size(audioTable),
    .call = nullptr,
    .strict = false,
};

void trackCall(mkv_context_t* c, uint32_t id, uint32_t start, uint32_t size) {
  mkv_track_t* t = c->current;
  switch (id) {
    case formats::kMkvCodecPrivate: {  // CodecPrivate
      field_seek(&c->f, start, size);
      free(t->codecPrivate);
      t->codecPrivate = field_copy(&c->f, size);
      t->codecPrivateLength = t->codecPrivate ? size : 0;
      break;
    }
    case formats::kMkvVideo:
      walk(c, &videoWalker, start, start + size);
      t->hasVideo = 1;
      break;
    case formats::kMkvContentEncodings: t->encoded = 1; break;
    case formats::kMkvAudio:
      walk(c, &audioWalker, start, start + size);
      t->hasAudio = 1;
      break;
  }
}

const element_t trackTable[] = {
    with(formats::kMkvTrackNumber, TRK(A_NUMBER, number)),
    with(formats::kMkvTrackUid, TRK(A_NUMBER, uid)),
    with(formats::kMkvTrackType, TRK(A_NUMBER, type)),
    with(formats::kMkvFlagEnabled, TRK(A_NUMBER, flagEnabled)),
    with(formats::kMkvFlagDefault, TRK(A_NUMBER, flagDefault)),
    with(formats::kMkvFlagForced, TRK(A_NUMBER, flagForced)),
    with(formats::kMkvFlagLacing, TRK(A_NUMBER, flagLacing)),
    with(formats::kMkvMinCache, TRK(A_NUMBER, minCache)),
    with(formats::kMkvMaxCache, TRK(A_NUMBER, maxCache)),
    with(formats::kMkvDefaultDuration, TRK(A_NUMBER, defaultDuration)),
    with(formats::kMkvTrackTimecodeScale, TRK(A_NUMBER, trackTimecodeScale)),
    with(formats::kMkvTrackOffset, TRK(A_NUMBER, trackOffset)),
    with(formats::kMkvMaxBlockAdditionId, TRK(A_NUMBER, maxBlockAdditionId)),
    with(formats::kMkvCodecDecodeAll, TRK(A_NUMBER, codecDecodeAll)),
    with(formats::kMkvTrackOverlay, TRK(A_NUMBER, trackOverlay)),
    with(formats::kMkvTrackTranslateEditionUid, TRK(A_NUMBER, translateEditionUid)),
    with(formats::kMkvTrackTranslateCodec, TRK(A_NUMBER, translateCodec)),
    with(formats::kMkvName, TRK(A_STRING, name)),
    with(formats::kMkvLanguage, TRK(A_STRING, language)),
    with(formats::kMkvCodecId, TRK(A_STRING, codecId)),
    with(formats::kMkvCodecName, TRK(A_STRING, codecName)),
    with(formats::kMkvCodecSettings, TRK(A_STRING, codecSettings)),
    with(formats::kMkvCodecInfoUrl, TRK(A_STRING, codecInfoUrl)),
    with(formats::kMkvCodecDownloadUrl, TRK(A_STRING, codecDownloadUrl)),
    with(formats::kMkvTrackTranslateTrackId, TRK(A_BYTES, translateTrackId)),
    with(formats::kMkvAttachmentLink, TRK(A_NUMBER, attachmentLink)),
    simple(formats::kMkvCodecPrivate, A_CALL),
    simple(formats::kMkvVideo, A_CALL),
    simple(formats::kMkvAudio, A_CALL),
    simple(formats::kMkvContentEncodings, A_CALL),  // ContentEncodings
    simple(formats::kMkvTrackEntry, A_CALL),
};

void parseTrackEntries(mkv_context_t* c, uint32_t id, uint32_t start, uint32_t size);
const walker_t trackWalker = {
    .name = "parse_TRACK",
    .table = trackTable,
    .count = std::size(trackTable),
    .call = parseTrackEntries,
    .strict = false,
};

// A TrackEntry is read whole, then set up; the other elements of the track
// walker arrive here too.
void parseTrackEntries(mkv_context_t* c, uint32_t id, uint32_t start, uint32_t size) {
  if (id != formats::kMkvTrackEntry) {
    trackCall(c, id, start, size);
    return;
  }
  walk(c, &trackWalker, start, start + size);
  finishEntry(c);
}

void parse_TRACK(mkv_context_t* c, uint32_t start, uint32_t end) {
  track_allocate_next(c);
  walk(c, &trackWalker, start, end);
  if (c->current != &c->scratch && c->inUse > 0) {
    free(c->current->codecPrivate);
    memset(c->current, 0, sizeof *c->current);
    c->inUse--;  // the record taken in advance is given back
  }
  c->current = nullptr;
  SetEvent(streamsReady);
}

// ---- Clusters and blocks

// A Block or SimpleBlock: every frame of a video track becomes one sample.
void parseBlock(mkv_context_t* c, uint32_t start, uint32_t size) {
  field_t* f = &c->f;
  field_seek(f, start, 256);
  auto next = [f] {
    uint32_t b = field_u8(f);
    return f->failed ? -1 : static_cast<int>(b);
  };
  formats::MatroskaBlock block;
  formats::MatroskaBlockStatus status = formats::matroska_block_header(next, size, &block);
  if (status == formats::kMkvBlockOk) {
    mkv_track_t* t = recordOf(c, block.track);
    if (!t || !t->track) return;  // audio, or a track without a record: passed over
    status = formats::matroska_block_laces(next, size, &block);
    if (status == formats::kMkvBlockOk) {
      uint32_t data = start + (uint32_t)block.header_bytes;
      for (uint32_t i = 0; i < block.frames; i++) {
        demux_add_sample(t->track, data, (uint32_t)block.sizes[i]);
        data += (uint32_t)block.sizes[i];
        t->samples++;
      }
      return;
    }
  }
  switch (status) {
    case formats::kMkvBlockBadNumber:
      LOG_ASSERT(GT, OutOfBounds, ">EBML number longer than 8 bytes in block at %u\n", start);
      f->failed = 1;
      break;
    case formats::kMkvBlockBadLace: LOG_ASSERT(LT, BadSample, ">bad EBML lace size in block at %u\n", start); break;
    case formats::kMkvBlockLacesExceed:
      LOG_ASSERT(GT, BadSample, ">laced frames exceed the block of %u bytes at %u\n", size, start);
      break;
    default: field_u8(f); break;  // cut by the block's end: the read past it fails as any other
  }
}

void clusterCall(mkv_context_t* c, uint32_t, uint32_t start, uint32_t size) { parseBlock(c, start, size); }

#define CLUSTER_VALUE(id, n) \
  { id, A_NUMBER, T_CONTEXT, offsetof(mkv_context_t, cluster) + 8 * (n), 8 }
const element_t clusterTable[] = {
    simple(formats::kMkvBlock, A_CALL),
    simple(formats::kMkvSimpleBlock, A_CALL),  // a Block with its flags in the header
    simple(formats::kMkvBlockGroup, A_ENTER),
    simple(formats::kMkvBlockAdditions, A_ENTER),
    simple(formats::kMkvBlockMore, A_ENTER),
    // BlockVirtual, BlockAdditional and CodecState hold binary data, not
    // elements: walked into, their bytes could read as blocks.
    simple(formats::kMkvBlockVirtual, A_STEP),
    simple(formats::kMkvBlockAdditional, A_STEP),
    simple(formats::kMkvCodecState, A_STEP),
    simple(formats::kMkvSlices, A_ENTER),
    simple(formats::kMkvTimeSlice, A_ENTER),
    simple(formats::kMkvSilentTracks, A_ENTER),
    // A cluster of unknown size runs to the end of the segment: the next
    // cluster is then met inside it and entered.
    simple(formats::kMkvCluster, A_ENTER),
    CLUSTER_VALUE(formats::kMkvTimecode, 0),
    CLUSTER_VALUE(formats::kMkvPosition, 1),
    CLUSTER_VALUE(formats::kMkvPrevSize, 2),
    CLUSTER_VALUE(formats::kMkvBlockDuration, 3),
    CLUSTER_VALUE(formats::kMkvReferencePriority, 4),
    CLUSTER_VALUE(formats::kMkvReferenceBlock, 5),
    CLUSTER_VALUE(formats::kMkvReferenceVirtual, 6),
    CLUSTER_VALUE(formats::kMkvBlockAddId, 7),
    CLUSTER_VALUE(formats::kMkvLaceNumber, 8),
    CLUSTER_VALUE(formats::kMkvFrameNumber, 9),
    CLUSTER_VALUE(formats::kMkvBlockAdditionId, 10),
    CLUSTER_VALUE(formats::kMkvDelay, 11),
    CLUSTER_VALUE(formats::kMkvSliceDuration, 12),
    CLUSTER_VALUE(formats::kMkvSilentTrackNumber, 13),
    // EncryptedBlock, DiscardPadding, ReferenceFrame (ReferenceOffset,
    // ReferenceTimestamp), BlockAddIDType, BlockMaxAdditions
    simple(formats::kMkvEncryptedBlock, A_STEP),
    simple(formats::kMkvDiscardPadding, A_STEP),
    simple(formats::kMkvReferenceFrame, A_STEP),
    simple(formats::kMkvReferenceOffset, A_STEP),
    simple(formats::kMkvReferenceTimecode, A_STEP),
    GLOBALS,
};
const walker_t clusterWalker = {
    .name = "parse_CLUSTER",
    .table = clusterTable,
    .count = std::size(clusterTable),
    .call = clusterCall,
    .strict = true,
};

// ---- Segment

void segmentCall(mkv_context_t* c, uint32_t id, uint32_t start, uint32_t size) {
  uint32_t end = start + size;
  switch (id) {
    case formats::kMkvCluster: walk(c, &clusterWalker, start, end); break;
    case formats::kMkvSeekHead: walk(c, &seekWalker, start, end); break;
    case formats::kMkvInfo: walk(c, &infoWalker, start, end); break;
    case formats::kMkvTracks: parse_TRACK(c, start, end); break;
    case formats::kMkvCues: walk(c, &cueWalker, start, end); break;
  }
}

const element_t segmentTable[] = {
    simple(formats::kMkvCluster, A_CALL),
    simple(formats::kMkvVoid, A_PASS),
    simple(formats::kMkvSeekHead, A_CALL),
    simple(formats::kMkvInfo, A_CALL),
    simple(formats::kMkvTracks, A_CALL),
    simple(formats::kMkvCues, A_CALL),
    // Attachments, Chapters, Tags, SignatureSlot, CRC-32
    simple(formats::kMkvAttachments, A_STEP),
    simple(formats::kMkvChapters, A_STEP),
    simple(formats::kMkvTags, A_STEP),
    simple(formats::kMkvSignatureSlot, A_STEP),
    simple(formats::kMkvCrc32, A_STEP),
};
const walker_t segmentWalker = {
    .name = "parse_SEGMENT",
    .table = segmentTable,
    .count = std::size(segmentTable),
    .call = segmentCall,
    .strict = true,
};

void topCall(mkv_context_t* c, uint32_t id, uint32_t start, uint32_t size) {
  if (id == formats::kMkvEbml) walk(c, &headerWalker, start, start + size);
  if (id == formats::kMkvSegment) walk(c, &segmentWalker, start, start + size);
}

const element_t topTable[] = {simple(formats::kMkvEbml, A_CALL), simple(formats::kMkvSegment, A_CALL), GLOBALS};
const walker_t topWalker = {
    .name = "demux",
    .table = topTable,
    .count = std::size(topTable),
    .call = topCall,
    .strict = true,
};

struct codec_id_t {
  const char* id;
  uint32_t fourcc;
};
const codec_id_t codecIds[] = {
    {"V_MPEG1", FOURCC('m', 'p', '1', 'v')},         {"V_MPEG2", FOURCC('m', 'p', '2', 'v')},
    {"V_MPEG4/MS/V3", FOURCC('m', 'p', '4', '3')},   {"V_MPEG4/ISO/SP", FOURCC('m', 'p', '4', 'v')},
    {"V_MPEG4/ISO/ASP", FOURCC('m', 'p', '4', 'v')}, {"V_MPEG4/ISO/AP", FOURCC('m', 'p', '4', 'v')},
    {"V_MPEG4/ISO/AVC", FOURCC('h', '2', '6', '4')},
};

}  // namespace

uint32_t mkv_codec_fourcc(const char* codecId) {
  for (const codec_id_t& e : codecIds)
    if (strcasecmp(e.id, codecId) == 0) return e.fourcc;
  return 0;
}

int mkv_probe(const uint8_t* data, uint32_t length) {
  static const uint8_t magic[4] = {0x1A, 0x45, 0xDF, 0xA3};
  return length >= 4 && memcmp(data, magic, 4) == 0 ? 100 : 0;
}

int mkv_init(void* context) {
  ((mkv_context_t*)context)->f.bits = 0;
  return 0;
}

int mkv_demux(void* context) {
  mkv_context_t* c = (mkv_context_t*)context;
  field_init(&c->f, 0);
  if (c->f.fileSize == 0) return 1;
  walk(c, &topWalker, 0, c->f.fileSize);
  for (mkv_track_t& t : c->track) {
    if (t.track) demux_set_sample_count(t.track, t.samples);
    free(t.codecPrivate);
    t.codecPrivate = nullptr;
  }
  free(c->scratch.codecPrivate);
  demux_queue_drain();
  return 1;
}

extern const demux_t demux_mkv = {
    .name = "mkv",
    .description = "Matroska Media Container (.mkv) Demuxer",
    .type = DEMUX_MKV,
    .probePass = 0,
    .contextSize = sizeof(mkv_context_t),
    .probe = mkv_probe,
    .init = mkv_init,
    .demux = mkv_demux,
    .close = demux_empty,
};
