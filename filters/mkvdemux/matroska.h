// The Matroska parser: plain functions over one context, fed by an input
// stream of callbacks, so it knows nothing of the filter graph. Frames are
// handed out as file positions and sizes; the caller reads the bytes.
// Times are nanoseconds relative to the first block of the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace mkv {

// What the parser reads through. Every block the parser owns comes from
// memAlloc/memRealloc and goes back through memFree.
struct MatroskaInputStream {
  // Bytes read (count 0 with no buffer only touches the position);
  // negative on error.
  int (*read)(MatroskaInputStream* s, uint64_t position, void* buffer, int count);
  // First position in [start, end) holding the 4 bytes of `signature`
  // (most significant first), or -1: the parser bounds every scan.
  int64_t (*scan)(MatroskaInputStream* s, uint64_t start, uint64_t end, uint32_t signature);
  unsigned (*getCacheSize)(MatroskaInputStream* s);
  const char* (*getError)(MatroskaInputStream* s);
  void* (*memAlloc)(MatroskaInputStream* s, size_t size);
  void* (*memRealloc)(MatroskaInputStream* s, void* pointer, size_t size);
  void (*memFree)(MatroskaInputStream* s, void* pointer);
  // 0 cancels a long scan.
  int (*progress)(MatroskaInputStream* s, uint64_t current, uint64_t total);
  // The file length, -1 when unknown.
  int64_t (*getFileSize)(MatroskaInputStream* s);
};

// 32.32 fixed-point value.
typedef int64_t fixed32;

enum TrackFlag : uint32_t {
  TRACK_ENABLED = 0x1,
  TRACK_DEFAULT = 0x2,
  TRACK_LACING = 0x4,
  TRACK_DECODE_ALL = 0x8,
  TRACK_COMPRESSED = 0x10,
  TRACK_ENCRYPTED = 0x20,  // ContentEncodingType 1: the track is refused
};
// CompMethod of a track whose frames went through more than one encoding.
constexpr uint32_t COMP_CHAINED = 0xFFFFFFFFu;
enum TrackType : uint8_t { TRACK_VIDEO = 1, TRACK_AUDIO = 2 };

struct TrackInfo {
  uint8_t Number;
  uint8_t Type;
  uint8_t TrackOverlay;
  uint64_t UID;
  uint64_t MinCache, MaxCache;
  uint64_t DefaultDuration;  // ns, 0 when absent
  fixed32 TimecodeScale;     // 1.0 by default
  void* CodecPrivate;
  uint32_t CodecPrivateSize;
  // ContentCompAlgo while TRACK_COMPRESSED: 0 zlib, 1 bzlib, 2 lzo, 3 header
  // stripping (zlib and header stripping are undone), or COMP_CHAINED.
  uint32_t CompMethod;
  void* CompMethodPrivate;
  uint32_t CompMethodPrivateSize;
  uint32_t MaxBlockAdditionID;
  uint32_t Flags;
  union {
    struct {
      uint8_t StereoMode, DisplayUnit, AspectRatioType;
      uint32_t PixelWidth, PixelHeight, DisplayWidth, DisplayHeight;
      uint32_t CropL, CropT, CropR, CropB;
      uint32_t ColourSpace;
      fixed32 GammaValue;
      uint32_t Flags;  // bit 0 interlaced
    } Video;
    struct {
      fixed32 SamplingFreq, OutputSamplingFreq;
      uint8_t Channels, BitDepth;
    } Audio;
  };
  char* Name;
  char Language[4];
  char* CodecID;
};

struct Cue {
  uint64_t Time;      // ns from the first timecode once opened
  uint64_t Position;  // relative to the segment start
  uint64_t Block;
  uint8_t Track;
};

struct Attachment {
  uint64_t Position, Length, UID;
  char *Name, *Description, *MimeType;
};

struct ChapterDisplay {
  char* String;
  char Language[4];
  char Country[4];
};
struct ChapterCommand {
  uint32_t Time;
  uint32_t CommandLength;
  void* Command;
};
struct ChapterProcess {
  uint32_t CodecID;
  uint32_t CodecPrivateLength;
  void* CodecPrivate;
  unsigned nCommands, nCommandsSize;
  ChapterCommand* Commands;
};
struct Chapter {
  uint64_t UID;
  uint64_t Start, End;  // ns
  unsigned nTracks, nTracksSize;
  uint64_t* Tracks;
  unsigned nDisplay, nDisplaySize;
  ChapterDisplay* Display;
  unsigned nChildren, nChildrenSize;
  Chapter* Children;
  unsigned nProcess, nProcessSize;
  ChapterProcess* Process;
  uint8_t SegmentUID[16];
  uint32_t Flags;  // chapter: 1 hidden, 2 enabled; edition: 1 hidden, 4 default, 8 ordered
};

struct Target {
  uint64_t UID;
  uint32_t Type;  // 0 track, 1 chapter, 2 attachment, 3 edition
};
struct SimpleTag {
  char *Name, *Value;
  char Language[4];
  uint32_t Flags;  // bit 0 default
};
struct Tag {
  unsigned nTargets, nTargetsSize;
  Target* Targets;
  unsigned nSimpleTags, nSimpleTagsSize;
  SimpleTag* SimpleTags;
};

// Frame flags.
enum FrameFlag : uint32_t {
  FRAME_UNKNOWN_START = 0x1,
  FRAME_UNKNOWN_END = 0x2,
  FRAME_KF = 0x4,
  FRAME_TOO_LARGE = 0x400000,  // a frame past kMaxFrameBytes: size 0, its size in `position`
  FRAME_GAP = 0x800000,        // last lace of a block marked discardable
};
// The largest codec header (CodecPrivate) read.
constexpr uint64_t kMaxCodecPrivate = 16u << 20;
// The largest frame delivered (its size is carried in 32 bits).
constexpr uint64_t kMaxFrameBytes = 0xFFFFFFFFu;

struct MatroskaFile;  // the context (internal.h)

// Opens the file; NULL with the reason in `err` (256 bytes).
MatroskaFile* matroskaOpen(MatroskaInputStream* io, char* err);
void matroskaClose(MatroskaFile* mf);
// 0 with a frame, -1 at the end of the data or after an error.
int matroskaReadFrame(MatroskaFile* mf, unsigned* track, uint64_t* start, uint64_t* end, uint64_t* position,
                      unsigned* size, unsigned* flags);
// Repositions at the last key frame at or before `time` (flags 1).
void matroskaSeek(MatroskaFile* mf, uint64_t time, unsigned flags);
// Bit n set: track n is skipped.
void setTrackMask(MatroskaFile* mf, unsigned mask);

unsigned matroskaTrackCount(MatroskaFile* mf);
TrackInfo* matroskaTrackInfo(MatroskaFile* mf, unsigned track);
int64_t matroskaDuration(MatroskaFile* mf);  // ns
uint64_t matroskaTimecodeScale(MatroskaFile* mf);
const char* matroskaError(MatroskaFile* mf);  // the last message
void matroskaCues(MatroskaFile* mf, Cue** cues, unsigned* count);
void matroskaAttachments(MatroskaFile* mf, Attachment** list, unsigned* count);
void matroskaChapters(MatroskaFile* mf, Chapter** list, unsigned* count);
void matroskaTags(MatroskaFile* mf, Tag** list, unsigned* count);

// Content encodings (inflate.cpp): whether the track's frames are zlib
// streams (inflated as they go out), the most bytes an inflated frame of the
// track may take, and one frame inflated into `out`, at most `limit` bytes.
bool trackInflated(const TrackInfo* track);
uint32_t inflatedFrameLimit(const TrackInfo* track);
enum class InflateStatus { kOk, kDamaged, kTooLarge };
InflateStatus inflateFrame(const uint8_t* in, uint32_t size, uint32_t limit, std::vector<uint8_t>* out);

}  // namespace mkv
