// Pictures and output buffers: VideoSample_t records, at most 25, created per
// playback into four pools and passed from codec to renderer to output by
// reference. Each holder keeps one reference; the last release returns the
// record to its pool.
//
// Fields keep the order of the record's word layout (word offsets in the
// comments); addresses in the process are native pointers, so the byte size
// differs from the 336-byte layout and nothing may depend on it.
#pragma once

#include <cstdint>

#include "common/queue.h"

struct au2qvx_t;

// colorSpace values.
enum {
  CS_UNKNOWN = 0,
  CS_YUV420 = 1,
  CS_YUV422 = 2,
  CS_YUV444 = 3,
  CS_YUV411 = 4,
  CS_YUV422V = 5,
  CS_YUV400 = 6,
  CS_RGB555 = 7,
  CS_RGB565 = 8,
  CS_RGB888 = 9,
};

// VideoSample_t flags.
#define VS_INTERLACED 0x1u
#define VS_TOP_FIELD_FIRST 0x2u
#define VS_REPEAT_FIRST_FIELD 0x4u
#define VS_I_PICTURE 0x10u
#define VS_P_PICTURE 0x20u
#define VS_B_PICTURE 0x40u
#define VS_FORGET_B_DROP 0x80u
#define VS_MPE_SKIPPED 0x100u  // reconstruction skipped; planes hold no new picture
#define VS_BAD_REF 0x200u
#define VS_DROPPED 0x400u
#define VS_RATE_INFERRED 0x800u  // the frame rate is the codec's guess from its pictures' times, not stated
#define VS_CPU_WRITTEN 0x4000u   // planes written by the processor
#define VS_TIMING_ONLY 0x8000u
#define VS_ENGINE_STARTED 0x10000u
#define VS_ENGINE_SUBMITTED 0x20000u
#define VS_CHROMA_LUMA_STRIDE 0x40000u
#define VS_STRIP 0x80000u  // a horizontal strip of a taller picture (layout crop rows: its place)
#define VS_END_OF_STREAM 0x200000u
#define VS_NOT_RENDERED (VS_MPE_SKIPPED | VS_BAD_REF | VS_DROPPED)

// Creation flags of vsampleCreateVideoSamples / vcodecAllocVideoSamples.
#define VS_CREATE_POOL_MASK 0x3u
#define VS_CREATE_NO_PLANES 0x1u
#define VS_CREATE_CHROMA_LUMA_STRIDE 0x4u
// The codec writes every sample of each plane's aligned picture (luma
// alignedWidth x alignedHeight, chroma chromaWidth x chromaHeight) before the
// picture is shown: a plane that holds nothing else (planar, no padding,
// stride equal to its width) is not cleared when allocated.
#define VS_CREATE_WRITTEN_WHOLE 0x8u

#define VS_MAX_SAMPLES 25
#define VS_POOLS 4

// The picture layout a codec asks for; the first part of every record made
// from it (byte offsets 0 to 104).
struct vsampleLayout_t {
  uint32_t colorSpace;                 // 0
  uint32_t width;                      // 4
  uint32_t height;                     // 8
  uint32_t alloc_width;                // 12 0: the width (written back)
  uint32_t alloc_height;               // 16 0: the height (written back)
  uint32_t alloc_width_scale_factor;   // 20 aligned width = multiple of it; not 0
  uint32_t alloc_height_scale_factor;  // 24
  uint32_t frameRateNum;               // 28 0 unknown
  uint32_t frameRateDen;               // 32
  uint32_t aspectKind;                 // 36 0 pixel aspect, 1 display aspect
  uint32_t aspectNum;                  // 40
  uint32_t aspectDen;                  // 44
  uint32_t yuv_format;                 // 48 0 planar, 1-2 interleaved chroma, 3-6 packed
  uint32_t lumaStrideRule;             // 52 1 power of two; else alignment mask, stride = padded width
  uint32_t chromaStrideRule;           // 56
  uint32_t lumaPadLeft;                // 60
  uint32_t lumaPadRight;               // 64
  uint32_t lumaPadTop;                 // 68
  uint32_t lumaPadBottom;              // 72
  uint32_t chromaPadLeft;              // 76
  uint32_t chromaPadRight;             // 80
  uint32_t chromaPadTop;               // 84
  uint32_t chromaPadBottom;            // 88
  uint32_t cropLeft;                   // 92 inclusive crop rectangle
  uint32_t cropTop;                    // 96
  uint32_t cropRight;                  // 100
  uint32_t cropBottom;                 // 104
};
static_assert(sizeof(vsampleLayout_t) == 108);

// The plane description (byte offsets 156 to 268): copied whole when a
// picture shows another one's planes.
struct vsamplePlanes_t {
  union {
    struct {  // 156, 160 decoded picture: visible luma size (the aligned size)
      uint32_t visibleWidth;
      uint32_t visibleHeight;
    };
    struct {                // 156, 160 output buffer: its pixel memory
      uint8_t* pixels;      // virtual
      uint32_t pixelsPhys;  // physical
    };
  };
  uint32_t chromaWidth;         // 164
  uint32_t chromaHeight;        // 168
  uint32_t paddedLumaWidth;     // 172
  uint32_t paddedLumaHeight;    // 176
  uint32_t paddedChromaWidth;   // 180
  uint32_t paddedChromaHeight;  // 184
  uint8_t* y;                   // 188 first visible sample, virtual
  uint8_t* u;                   // 192 (or the interleaved chroma)
  uint8_t* v;                   // 196
  uint32_t yPhys;               // 200 the same, physical
  uint32_t uPhys;               // 204
  uint32_t vPhys;               // 208
  uint8_t* yBase;               // 212 buffer bases, virtual
  uint8_t* uBase;               // 216
  uint8_t* vBase;               // 220
  uint32_t yBasePhys;           // 224 buffer bases, physical
  uint32_t uBasePhys;           // 228
  uint32_t vBasePhys;           // 232
  uint32_t yStride;             // 236
  uint32_t yRows;               // 240
  uint32_t yBytes;              // 244
  uint32_t uStride;             // 248
  uint32_t uRows;               // 252
  uint32_t uBytes;              // 256
  uint32_t vStride;             // 260
  uint32_t vRows;               // 264
  uint32_t vBytes;              // 268
};

struct VideoSample_t {
  vsampleLayout_t layout;               // 0..104
  uint32_t colorSpace;                  // 108 (output buffer: the output's format)
  uint32_t width;                       // 112 (output buffer: the displayed size)
  uint32_t height;                      // 116
  uint32_t alignedWidth;                // 120
  uint32_t alignedHeight;               // 124
  uint32_t compressedSize;              // 128 bytes, set when the picture ends
  uint32_t reserved;                    // 132
  int64_t timestamp;                    // 136 in the input's units
  int64_t duration;                     // 144
  uint32_t flags;                       // 152 VS_*
  vsamplePlanes_t planes;               // 156..268
  uint32_t poolIndex;                   // 272 0 to 3
  VideoSample_t* shownSource;           // 276 the record whose planes this one shows (one reference)
  au2qvx_t* engine;                     // 280 engine context, or none
  void (*getHook)(VideoSample_t*);      // 284 called when taken from the pool
  void (*releaseHook)(VideoSample_t*);  // 288 called when the last reference goes
  uint32_t totalBytes;                  // 292 all planes
  uint32_t pictureNumber;               // 296 free for the decoder
  int32_t refCount;                     // 300
  VideoSample_t* outNext;               // 304 output-buffer links
  VideoSample_t* outPrev;               // 308
  VideoSample_t* renderNext;            // 312 render links
  VideoSample_t* renderPrev;            // 316
  VideoSample_t* poolNext;              // 320 pool links
  VideoSample_t* poolPrev;              // 324
  uint32_t index;                       // 328 0 to 24 in the static array
  void* mediaSample;                    // 332 the filter build's wrapping media sample
};

struct vsamplePool_t {
  int32_t total;  // records created into the pool
  queue_t pool;   // free records (pool links)
  void* inUse;    // in-use list head (pool links)
};

extern vsamplePool_t vsPools[VS_POOLS];
extern VideoSample_t vsSamples[VS_MAX_SAMPLES];
extern int vsCount;  // records created so far, 0 to 25

// What the pools need from the layers above them, installed by those layers:
// the renderer lends the plane memory (vrenderRegister), the codec core the
// engine hooks of each new record (vcodecAllocVideoSamples), the filter the
// way to ask downstream for what it keeps. Unset entries do nothing; without
// allocBuffer no record gets planes.
struct vsampleHooks_t {
  int (*allocBuffer)(void** virt, uint32_t* phys, uint32_t bytes, uint32_t alignMask);  // 0 on success
  void (*get)(VideoSample_t* vs);                                                       // each new record's getHook
  void (*attach)(VideoSample_t* vs);                                                    // called once per new record
  // Asks the holders past the codec (a renderer keeping the picture on show
  // or the last few) to give back what they keep, copying what they still
  // need; reclaimContext is passed to it. Called on the waiting thread and
  // without a pool lock, once for the records holders kept (vsampleKept)
  // since the last ask, while vsampleWaitAll waits or vsampleGet finds its
  // pool empty: a kept record must not hold the codec up for good.
  void (*reclaim)(void* context);
  void* reclaimContext;
};
extern vsampleHooks_t vsampleHooks;
// Says that a holder past the codec kept a record it was handed (it still
// has it after taking it): the next wait for a free record asks for it at
// once, and a wait going on now wakes to ask.
void vsampleKept(void);

// Sets the four pools up empty (pipeline start) and tears them down (stop).
void vsamplePoolsInit(void);
void vsamplePoolsDestroy(void);

// A taken picture's flags word is shared: the engine's threads mark it (a
// reference still in the engine gets VS_MPE_SKIPPED, the picture of a
// failed slice VS_BAD_REF) while the codec reads and marks it too. Every
// flag set on a taken record goes through vsampleMarkFlags, and every read
// while the record may be in the engine through vsampleFlags: a plain
// `flags |= f` would drop a mark made between its read and its write.
// (Plain stores are for a record no other thread holds: creation, taking.)
inline uint32_t vsampleFlags(const VideoSample_t* s) { return __atomic_load_n(&s->flags, __ATOMIC_RELAXED); }
inline void vsampleMarkFlags(VideoSample_t* s, uint32_t f) { __atomic_fetch_or(&s->flags, f, __ATOMIC_RELAXED); }

// Creates count records in pool (flags & 3); BadParam or OutOfPictures on failure.
void vsampleCreateVideoSamples(uint32_t flags, vsampleLayout_t* layout, int count);
// Lays the planes out and allocates them: 0, 1 rejected format, -1 no memory.
// Every plane is cleared unless writtenWhole (VS_CREATE_WRITTEN_WHOLE) says
// that the codec writes all of it.
int vsampleAllocYUV(VideoSample_t* vs, bool writtenWhole = false);
// Takes a record from a pool (blocking while it is empty, asking the holders
// for theirs now and then); reference count 1. A cancel word that is set (a
// flush, a stop) ends the wait for an empty pool within 30 ms: none.
VideoSample_t* vsampleGet(uint32_t pool, const int* cancel = nullptr);
void vsampleAddRef(VideoSample_t* vs);
// Drops one reference; the last one returns the record (and what it shows) to its pool.
void vsampleRelease(VideoSample_t* vs);
// Waits until every record is back in its pool, asking the holders for
// theirs at every look: true. A cancel word that is set (a flush, a stop)
// ends the wait within 30 ms with records still out: false.
bool vsampleWaitAll(const int* cancel = nullptr);
// Waits, then hands every record to the hook and empties the pools: true.
// A cancelled wait leaves the pools as they are: false.
bool vsampleDestroyVideoSamples(void (*destroyHook)(VideoSample_t*), const int* cancel = nullptr);
// Free records of a pool (read under its lock).
int vsampleFreeCount(uint32_t pool);

// Bytes per pixel of an output format (7-9); -1 with BadColorSpace otherwise.
int colorspaceBPP(uint32_t colorSpace);
// Printed name of a colorSpace value.
const char* colorspaceName(uint32_t colorSpace);
