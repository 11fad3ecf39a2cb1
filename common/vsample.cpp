// VideoSample_t pools: 25 records in one static array, created per playback
// into four pools; reference counted, each holder keeping one reference.
#include "common/vsample.h"

#include <cstring>

#include "common/log.h"

vsampleHooks_t vsampleHooks;
vsamplePool_t vsPools[VS_POOLS];
VideoSample_t vsSamples[VS_MAX_SAMPLES];
int vsCount;

static const size_t samplePoolLink = QUEUE_LINK(VideoSample_t, poolNext);

// A wait for records (vsampleGet's, vsampleWaitAll's) is woken by each
// record that returns to its pool and each that a holder keeps, instead of
// finding out at its next poll.
static HANDLE vsReturnedEvent;
static LONG vsWaitingAll;
// Records kept by holders so far, and how many of them were asked for.
static LONG vsKept;
static LONG vsKeptAsked;

static const char* const colorspaceNames[] = {"UNKNOWN", "YUV420", "YUV422", "YUV444", "YUV411",
                                              "YUV422V", "YUV400", "RGB555", "RGB565", "RGB888"};

const char* colorspaceName(uint32_t colorSpace) {
  return colorSpace < sizeof colorspaceNames / sizeof *colorspaceNames ? colorspaceNames[colorSpace] : "?";
}

int colorspaceBPP(uint32_t colorSpace) {
  switch (colorSpace) {
    case CS_RGB555:
    case CS_RGB565: return 2;
    case CS_RGB888: return 4;
  }
  LOG_ASSERT(EQ, BadColorSpace, ">Bad colorspace: %d\n", (int)colorSpace);
  return -1;
}

// The release hook of every record: nothing to do.
static void releaseNothing(VideoSample_t*) {}

void vsamplePoolsInit(void) {
  for (vsamplePool_t& p : vsPools) {
    p.total = 0;
    queueInit(&p.pool, samplePoolLink);
    p.inUse = nullptr;
  }
  if (!vsReturnedEvent) vsReturnedEvent = eventCreate();
  vsCount = 0;
}

void vsamplePoolsDestroy(void) {
  for (vsamplePool_t& p : vsPools) {
    p.total = 0;
    queueDestroy(&p.pool);
  }
  if (vsReturnedEvent) CloseHandle(vsReturnedEvent);
  vsReturnedEvent = nullptr;
}

// Stride of a plane: a power of two of at least 32 (rule 1), or the padded
// width with the rule as the allocation alignment mask.
static void strideFor(uint32_t rule, uint32_t padded, uint32_t* stride, uint32_t* mask) {
  if (rule == 1) {
    uint32_t s = 32;
    while (s < padded && s < 0x80000000u) s <<= 1;
    *stride = s;
    *mask = s - 1;
  } else {
    *stride = padded;
    *mask = rule;
  }
}

// One plane buffer of rows x stride bytes (0 for the chroma of YUV400).
// Sizes that do not fit 32 bits fail instead of wrapping into a short buffer.
// A plane that the codec writes whole (clear false) is left as it is: on a
// fresh region its pages are not even touched until the codec writes them.
static bool allocPlane(uint32_t stride, uint32_t rows, uint32_t mask, uint8_t** base, uint32_t* basePhys,
                       uint32_t* bytes, bool clear = true) {
  uint64_t n = (uint64_t)stride * rows;
  *base = nullptr;
  *basePhys = 0;
  *bytes = (uint32_t)n;
  if (n > 0xFFFFFFFFu) return false;
  void* v = nullptr;
  if (!vsampleHooks.allocBuffer || vsampleHooks.allocBuffer(&v, basePhys, (uint32_t)n, mask) != 0 || !v) return false;
  *base = (uint8_t*)v;
  // The memory may have held pictures of another size (the allocator starts
  // anew at a size change): cleared, nothing of them reaches the margins and
  // padding that the decoder does not write but the scaler reads.
  if (clear) memset(v, 0, (size_t)n);
  return true;
}

int vsampleAllocYUV(VideoSample_t* vs, bool writtenWhole) {
  const vsampleLayout_t& l = vs->layout;
  vsamplePlanes_t& p = vs->planes;
  uint32_t a = vs->alignedWidth, b = vs->alignedHeight;
  uint32_t cw, ch;
  switch (vs->colorSpace) {
    case CS_YUV420:
      if (l.yuv_format > 6) {
        LOG_ASSERT(GE, BadParam, ">bad yuv_format %d\n", (int)l.yuv_format);
        return 1;
      }
      cw = a / 2, ch = b / 2;
      break;
    case CS_YUV422:
    case CS_YUV422V: cw = a / 2, ch = b; break;
    case CS_YUV444: cw = a, ch = b; break;
    case CS_YUV411: cw = a / 4, ch = b; break;
    case CS_YUV400: cw = 0, ch = 0; break;
    default: LOG_ASSERT(NE, BadColorSpace, ">bad colorspace %d\n", (int)vs->colorSpace); return 1;
  }
  if (l.yuv_format > 6) {
    LOG_ASSERT(EQ, BadParam, ">Bad YUV format: %d\n", (int)l.yuv_format);
    return -1;
  }
  // Padded sizes in 64 bits: paddings come from the codec and must not wrap.
  uint64_t pw = (uint64_t)l.lumaPadLeft + l.lumaPadRight + a;
  uint64_t ph = (uint64_t)l.lumaPadTop + l.lumaPadBottom + b;
  uint64_t pcw = (uint64_t)l.chromaPadLeft + l.chromaPadRight + cw;
  if (l.yuv_format == 1 || l.yuv_format == 2) pcw += cw;
  uint64_t pch = (uint64_t)l.chromaPadTop + l.chromaPadBottom + ch;
  if (pw > 0xFFFFFFFu || ph > 0xFFFFFFFu || pcw > 0xFFFFFFFu || pch > 0xFFFFFFFu) return -1;
  p.paddedLumaWidth = (uint32_t)pw;
  p.paddedLumaHeight = (uint32_t)ph;
  p.paddedChromaWidth = (uint32_t)pcw;
  p.paddedChromaHeight = (uint32_t)pch;

  uint32_t yStride, yMask, cStride, cMask;
  strideFor(l.lumaStrideRule, p.paddedLumaWidth, &yStride, &yMask);
  strideFor(l.chromaStrideRule, p.paddedChromaWidth, &cStride, &cMask);
  if ((vs->flags & VS_CHROMA_LUMA_STRIDE) && l.yuv_format == 0) cStride = yStride;
  // Planes the codec writes whole need no clearing when they hold nothing
  // but the aligned picture: planar, unpadded, each row exactly as wide.
  const bool bare = writtenWhole && l.yuv_format == 0 && pw == a && ph == b && pcw == cw && pch == ch;
  const bool clearY = !(bare && yStride == a), clearC = !(bare && cStride == cw);

  // Y. A packed picture holds every plane in this one, at twice the luma
  // stride and four times the chroma stride: its rows are that wide.
  const bool packed = l.yuv_format > 2;
  p.yStride = yStride;
  p.yRows = p.paddedLumaHeight;
  uint64_t yRowBytes = packed ? 2 * (uint64_t)yStride : yStride;
  uint64_t yRowsHeld = p.yRows;
  if (packed && 4 * (uint64_t)cStride * p.paddedChromaHeight > yRowBytes * yRowsHeld)
    yRowsHeld = (4 * (uint64_t)cStride * p.paddedChromaHeight + yRowBytes - 1) / yRowBytes;
  if (yRowBytes > 0xFFFFFFFFu || yRowsHeld > 0xFFFFFFFFu) return -1;
  if (!allocPlane((uint32_t)yRowBytes, (uint32_t)yRowsHeld, yMask, &p.yBase, &p.yBasePhys, &p.yBytes, clearY))
    return -1;
  uint32_t yOff = yStride * l.lumaPadTop + l.lumaPadLeft;
  p.y = p.yBase + yOff;
  p.yPhys = p.yBasePhys + yOff;
  p.visibleWidth = a;
  p.visibleHeight = b;

  // U (or the interleaved chroma)
  p.chromaWidth = cw;
  p.chromaHeight = ch;
  p.uStride = cStride;
  p.uRows = p.paddedChromaHeight;
  uint32_t cOff = cStride * l.chromaPadTop + l.chromaPadLeft;
  if (l.yuv_format <= 2) {
    if (!allocPlane(cStride, p.uRows, cMask, &p.uBase, &p.uBasePhys, &p.uBytes, clearC)) return -1;
    p.u = p.uBase + cOff;
    p.uPhys = p.uBasePhys + cOff;
  }
  switch (l.yuv_format) {
    case 0:  // planar: V like U
      p.vStride = cStride;
      p.vRows = p.uRows;
      if (!allocPlane(cStride, p.vRows, cMask, &p.vBase, &p.vBasePhys, &p.vBytes, clearC)) return -1;
      p.v = p.vBase + cOff;
      p.vPhys = p.vBasePhys + cOff;
      vs->totalBytes = p.yBytes + 2 * p.uBytes;
      return p.y && p.u && p.v ? 0 : -1;
    case 1:
    case 2:  // interleaved chroma: V one byte after U
      p.v = p.u + 1;
      p.vPhys = p.uPhys + 1;
      p.vBase = p.uBase + 1;
      p.vBasePhys = p.uBasePhys + 1;
      p.vStride = p.vRows = p.vBytes = 0;
      vs->totalBytes = p.yBytes + p.uBytes;
      return p.y && p.u ? 0 : -1;
    default:  // packed: every plane points into the luma plane
      p.yStride = yStride * 2;
      p.uStride = p.vStride = cStride * 4;
      p.vRows = p.uRows;
      p.uBytes = p.vBytes = (uint32_t)((uint64_t)cStride * p.uRows);
      p.u = p.v = p.y;
      p.uPhys = p.vPhys = p.yPhys;
      p.uBase = p.vBase = p.yBase;
      p.uBasePhys = p.vBasePhys = p.yBasePhys;
      vs->totalBytes = p.yBytes + 2 * p.uBytes;
      return p.y ? 0 : -1;
  }
}

static uint32_t roundUp(uint32_t v, uint32_t factor) {
  uint64_t r = ((uint64_t)v + factor - 1) / factor * factor;
  return r > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)r;
}

void vsampleCreateVideoSamples(uint32_t flags, vsampleLayout_t* layout, int count) {
  if (layout->alloc_width_scale_factor == 0) {
    LOG_ASSERT(EQ, BadParam, ">alloc_width_scale_factor == 0\n");
    return;
  }
  if (layout->alloc_height_scale_factor == 0) {
    LOG_ASSERT(EQ, BadParam, ">alloc_height_scale_factor == 0\n");
    return;
  }
  if (layout->alloc_width == 0) layout->alloc_width = layout->width;
  if (layout->alloc_height == 0) layout->alloc_height = layout->height;
  uint32_t alignedWidth = roundUp(layout->alloc_width, layout->alloc_width_scale_factor);
  uint32_t alignedHeight = roundUp(layout->alloc_height, layout->alloc_height_scale_factor);
  uint32_t pool = flags & VS_CREATE_POOL_MASK;
  log_message(3, LOG_VSAMPLE, 1, "Requesting %d %s VideoSamples of type %d, %d x %d\n", count,
              colorspaceName(layout->colorSpace), (int)flags, (int)layout->width, (int)layout->height);
  for (int i = 0; i < count; i++) {
    if (vsCount >= VS_MAX_SAMPLES) {
      LOG_ASSERT(GE, OutOfPictures, ">Out of VideoSample_t %d\n", VS_MAX_SAMPLES);
      return;
    }
    VideoSample_t* vs = &vsSamples[vsCount];
    memset(vs, 0, sizeof *vs);
    vs->index = (uint32_t)vsCount++;
    vs->layout = *layout;
    vs->colorSpace = layout->colorSpace;
    vs->width = layout->width;
    vs->height = layout->height;
    vs->alignedWidth = alignedWidth;
    vs->alignedHeight = alignedHeight;
    vs->getHook = vsampleHooks.get;
    vs->releaseHook = releaseNothing;
    vs->poolIndex = pool;
    vs->flags = flags & VS_CREATE_CHROMA_LUMA_STRIDE ? VS_CHROMA_LUMA_STRIDE : 0;
    int result;
    if (flags & VS_CREATE_NO_PLANES) {
      memset(&vs->planes, 0, sizeof vs->planes);
      result = 0;
    } else if (vs->colorSpace >= CS_YUV420 && vs->colorSpace <= CS_YUV400) {
      result = vsampleAllocYUV(vs, (flags & VS_CREATE_WRITTEN_WHOLE) != 0);
    } else {
      LOG_ASSERT(EQ, NotImpl, ">colorSpace not yet impl: %d\n", (int)vs->colorSpace);
      result = -1;
    }
    if (result != 0) {
      LOG_ASSERT(EQ, OutOfPictures, ">Failed initializing video sample for pool %d!\n", (int)pool);
      return;
    }
    if (vsampleHooks.attach) vsampleHooks.attach(vs);
    EnterCriticalSection(&vsPools[pool].pool.lock);
    queuePush(&vsPools[pool].pool, vs);
    vsPools[pool].total++;
    LeaveCriticalSection(&vsPools[pool].pool.lock);
  }
}

void vsampleKept(void) {
  InterlockedIncrement(&vsKept);
  if (InterlockedExchangeAdd(&vsWaitingAll, 0) > 0 && vsReturnedEvent) SetEvent(vsReturnedEvent);
}

// Asks the holders once for what they kept since the last ask.
static void reclaimKept(void) {
  const LONG kept = InterlockedExchangeAdd(&vsKept, 0);
  if (InterlockedExchange(&vsKeptAsked, kept) != kept) vsampleHooks.reclaim(vsampleHooks.reclaimContext);
}

// A free record of the pool. Without holders to ask, the wait is the
// queue's own (never aborted); with them, the holders are asked for what
// they kept, and the wait goes on until a record returns or another is
// kept, which is asked for in turn.
static VideoSample_t* takeFree(vsamplePool_t& p) {
  VideoSample_t* vs = (VideoSample_t*)queueTryPop(&p.pool);
  if (vs) return vs;
  if (!vsampleHooks.reclaim || !vsReturnedEvent) return (VideoSample_t*)queuePop(&p.pool);
  InterlockedIncrement(&vsWaitingAll);  // each return or keep sets the event from now on
  for (;;) {
    reclaimKept();
    if ((vs = (VideoSample_t*)queueTryPop(&p.pool))) break;
    WaitForSingleObject(vsReturnedEvent, INFINITE);
    if ((vs = (VideoSample_t*)queueTryPop(&p.pool))) break;
  }
  InterlockedDecrement(&vsWaitingAll);
  return vs;
}

// A free record, or none once the cancel word is set: looked for at least
// every 30 ms, and at once when a record returns or a holder keeps one.
static VideoSample_t* takeFreeUnless(vsamplePool_t& p, const int* cancel) {
  VideoSample_t* vs = (VideoSample_t*)queueTryPop(&p.pool);
  if (vs) return vs;
  InterlockedIncrement(&vsWaitingAll);
  while (!(vs = (VideoSample_t*)queueTryPop(&p.pool))) {
    if (__atomic_load_n(cancel, __ATOMIC_RELAXED)) break;
    if (vsampleHooks.reclaim) reclaimKept();
    if (vsReturnedEvent) WaitForSingleObject(vsReturnedEvent, 30);
    else Sleep(30);
  }
  InterlockedDecrement(&vsWaitingAll);
  return vs;
}

VideoSample_t* vsampleGet(uint32_t pool, const int* cancel) {
  vsamplePool_t& p = vsPools[pool & VS_CREATE_POOL_MASK];
  VideoSample_t* vs = cancel ? takeFreeUnless(p, cancel) : takeFree(p);
  if (!vs) return nullptr;
  EnterCriticalSection(&p.pool.lock);
  queueListAppend(&p.inUse, vs, samplePoolLink);
  vs->refCount = 1;
  vs->flags = 0;
  vs->compressedSize = 0;
  vs->shownSource = nullptr;
  if (vs->getHook) vs->getHook(vs);
  p.pool.abort = 0;
  LeaveCriticalSection(&p.pool.lock);
  return vs;
}

void vsampleAddRef(VideoSample_t* vs) {
  if (!vs) return;
  queue_t* q = &vsPools[vs->poolIndex & VS_CREATE_POOL_MASK].pool;
  EnterCriticalSection(&q->lock);
  vs->refCount++;
  LeaveCriticalSection(&q->lock);
}

static bool pooled(const VideoSample_t* vs) { return vs >= vsSamples && vs < vsSamples + VS_MAX_SAMPLES; }

void vsampleRelease(VideoSample_t* vs) {
  while (vs) {
    vsamplePool_t& p = vsPools[vs->poolIndex & VS_CREATE_POOL_MASK];
    if (!pooled(vs)) {  // a record outside the pools (the end-of-stream record)
      EnterCriticalSection(&p.pool.lock);
      if (vs->refCount > 0) vs->refCount--;
      LeaveCriticalSection(&p.pool.lock);
      return;
    }
    VideoSample_t* next = nullptr;
    bool returned = false;
    EnterCriticalSection(&p.pool.lock);
    if (vs->refCount <= 0) {
      // Released more often than taken: the record is in its free list
      // already and must not enter it twice.
      LeaveCriticalSection(&p.pool.lock);
      LOG_WARN(GT, ">VideoSample %d released while free (count %d)\n", (int)vs->index, (int)vs->refCount);
      return;
    }
    if (--vs->refCount == 0) {
      if (vs->releaseHook) vs->releaseHook(vs);
      queueListRemove(&p.inUse, vs, samplePoolLink);
      queuePush(&p.pool, vs);
      returned = true;
      next = vs->shownSource;  // the reference it held goes too
    }
    LeaveCriticalSection(&p.pool.lock);
    if (returned && InterlockedExchangeAdd(&vsWaitingAll, 0) > 0) SetEvent(vsReturnedEvent);
    vs = next;
  }
}

int vsampleFreeCount(uint32_t pool) {
  queue_t* q = &vsPools[pool & VS_CREATE_POOL_MASK].pool;
  EnterCriticalSection(&q->lock);
  int n = q->count;
  LeaveCriticalSection(&q->lock);
  return n;
}

// Looks again at least every 30 ms, and at once when a record returns or a
// holder keeps one, which is asked for; a cancel seen at a look ends it.
bool vsampleWaitAll(const int* cancel) {
  InterlockedIncrement(&vsWaitingAll);
  bool all = true;
  for (uint32_t i = 0; i < VS_POOLS && all; i++) {
    while (vsampleFreeCount(i) < vsPools[i].total) {
      if (cancel && __atomic_load_n(cancel, __ATOMIC_RELAXED)) {
        all = false;
        break;
      }
      if (vsampleHooks.reclaim) reclaimKept();
      if (vsReturnedEvent) WaitForSingleObject(vsReturnedEvent, 30);
      else Sleep(30);
    }
  }
  InterlockedDecrement(&vsWaitingAll);
  return all;
}

bool vsampleDestroyVideoSamples(void (*destroyHook)(VideoSample_t*), const int* cancel) {
  // Records still out keep their places: the pools stay as they are.
  if (!vsampleWaitAll(cancel)) return false;
  for (vsamplePool_t& p : vsPools) {
    while (VideoSample_t* vs = (VideoSample_t*)queueTryPop(&p.pool))
      if (destroyHook) destroyHook(vs);
    // Under the pool's lock, as it grows: the video decoder filter reads
    // the count from its streaming thread.
    EnterCriticalSection(&p.pool.lock);
    p.total = 0;
    LeaveCriticalSection(&p.pool.lock);
  }
  vsCount = 0;
  return true;
}
