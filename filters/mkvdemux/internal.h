// The parser's context and the primitives its parts share.
#pragma once

#include <cstdarg>

#include "formats/matroska.h"
#include "matroska.h"

namespace mkv {

enum : uint32_t {
  MKVF_NOSEEK = 0x1,
  MKVF_ERROR = 0x10000,
};

enum : uint32_t {
  SEC_INFO = 0x1,
  SEC_FIRST_TIMECODE = 0x2,
  SEC_TRACKS = 0x4,
  SEC_CUES = 0x8,
  SEC_ATTACHMENTS = 0x10,
  SEC_CHAPTERS = 0x20,
  SEC_TAGS = 0x40,
};

// A reported error unwinds to the active entry point or protected section.
struct ParseError {};

struct QueueEntry {
  QueueEntry* next;
  unsigned size;
  uint64_t start, end;
  uint64_t position;
  unsigned flags;
};

struct Queue {
  QueueEntry *head, *tail;
};

struct MatroskaFile {
  uint32_t flags;
  MatroskaInputStream* io;
  uint8_t buffer[1024];
  uint64_t bufpos;
  int buflen_index;  // next unread byte
  int buflen;        // valid bytes
  char errmsg[128];
  uint64_t pSegment;
  uint64_t pSeekHead, pSegmentInfo, pCluster, pTracks, pCues, pAttachments, pChapters, pTags;
  uint32_t sections;
  uint64_t firstTimecode;  // timecode units
  uint8_t SegmentUID[16], PrevUID[16], NextUID[16];
  char *SegmentFilename, *PrevFilename, *NextFilename, *Title, *MuxingApp, *WritingApp;
  uint64_t TimecodeScale;
  int64_t duration;
  int64_t DateUTC;
  int DateUTCSet;
  unsigned nTracks, nTracksSize;
  TrackInfo** Tracks;
  QueueEntry* QFreeList;
  unsigned nQBlocks, nQBlocksSize;
  QueueEntry** QBlocks;
  Queue* Queues;
  uint64_t readPosition;
  unsigned trackMask;
  uint64_t pSegmentTop;  // end of the segment (or the file)
  uint64_t readLimit;    // while the duration is estimated: reading stops here
  uint64_t tcCluster;
  unsigned nCues, nCuesSize;
  Cue* Cues;
  unsigned nAttachments, nAttachmentsSize;
  Attachment* Attachments;
  unsigned nChapters, nChaptersSize;
  Chapter* Chapters;
  unsigned nTags, nTagsSize;
  Tag* Tags;
  uint64_t pendingSeekHead;  // a SeekHead pointer met in the SeekHead being parsed
};

// ---- ebml.cpp: errors, buffered reading, EBML primitives, arrays
void formatMessage(char* buffer, const char* format, va_list args);
void formatMessage(char* buffer, const char* format, ...);
[[noreturn]] void reportParseError(MatroskaFile* mf, const char* format, ...);
uint64_t filepos(MatroskaFile* mf);
int readch(MatroskaFile* mf);
int peekch(MatroskaFile* mf);
void readBytes(MatroskaFile* mf, void* buffer, unsigned count);
void skipBytes(MatroskaFile* mf, uint64_t count);
void seekTo(MatroskaFile* mf, uint64_t position);
uint32_t readId(MatroskaFile* mf, bool* eof);
uint64_t readVarUInt(MatroskaFile* mf, unsigned* length);
uint64_t readElementSize(MatroskaFile* mf);
// A Cluster's size, which streaming writers leave unknown (all ones):
// kUnknownSize then. The cluster ends at the next element of the
// Segment's level (formats::matroska_segment_level) or with the Segment.
constexpr uint64_t kUnknownSize = ~uint64_t{0};
uint64_t readClusterSize(MatroskaFile* mf);
uint64_t readUInt(MatroskaFile* mf, unsigned size);
int64_t readSInt(MatroskaFile* mf, unsigned size);
fixed32 readFloat(MatroskaFile* mf, unsigned size);
void readString(MatroskaFile* mf, uint64_t size, char* buffer, int bufferSize);
void readLanguage(MatroskaFile* mf, uint64_t size, char* field);
char* readStringAlloc(MatroskaFile* mf, uint64_t size);  // min(size, 1023) characters from memAlloc
char* dupString(MatroskaInputStream* io, const char* text);
uint64_t mulFixed32(int64_t a, int64_t b);
bool isUnknownSize(uint64_t value, unsigned followingBytes);
void* ArrayAlloc(MatroskaFile* mf, void** array, unsigned* count, unsigned* capacity, size_t elementSize);
void shrinkArray(MatroskaFile* mf, void** array, unsigned count, unsigned* capacity, size_t elementSize);

template <class T>
T* arrayAppend(MatroskaFile* mf, T*& array, unsigned& count, unsigned& capacity) {
  return static_cast<T*>(ArrayAlloc(mf, reinterpret_cast<void**>(&array), &count, &capacity, sizeof(T)));
}

// Walks the children of a master element that ends at `end`: `child` is
// called with each ID and size and returns false for one it did not read,
// which is then skipped. `child` must leave the position at the child's end.
template <class F>
void walkMaster(MatroskaFile* mf, uint64_t size, F child) {
  uint64_t end = filepos(mf) + size;
  while (filepos(mf) < end) {
    bool eof = false;
    uint32_t id = readId(mf, &eof);
    if (eof) reportParseError(mf, "Unexpected EOF while reading EBML container");
    uint64_t len = readElementSize(mf);
    uint64_t start = filepos(mf);
    if (len > end - start) len = end - start;  // a child never reaches past its parent
    if (!child(id, len)) skipBytes(mf, len);
    else if (filepos(mf) != start + len) seekTo(mf, start + len);
  }
  if (filepos(mf) != end) seekTo(mf, end);
}

// ---- headers.cpp: the segment's metadata sections
void parseEbmlHeader(MatroskaFile* mf, uint64_t size);
void parseSeekHead(MatroskaFile* mf, uint64_t size);
void parseSegmentInfo(MatroskaFile* mf, uint64_t size);
void parseTrackList(MatroskaFile* mf, uint64_t size);
void parseCueList(MatroskaFile* mf, uint64_t size);
void rebaseCueTimes(MatroskaFile* mf);
void parseAttachmentList(MatroskaFile* mf, uint64_t size);
void parseChapterList(MatroskaFile* mf, uint64_t size);
void rebaseChapterTimes(uint64_t offset, Chapter* ch);
void freeChapter(MatroskaFile* mf, Chapter* ch);
void parseTagList(MatroskaFile* mf, uint64_t size);
void freeTags(MatroskaFile* mf);

// ---- cluster.cpp
void parseFirstTimecode(MatroskaFile* mf, uint64_t size);

}  // namespace mkv
