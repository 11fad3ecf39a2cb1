// The codec core: registry, configuration check and trial open, error
// recording, and the picture services the codecs share.
//
// The contract of a codec's four entries:
// - open (context, codec data, length, record): on a zeroed context, with the
//   codec bitstream over the codec data as one complete sample whose refill
//   supplies nothing. Non-zero accepts; the context then stays for the run.
// - flush (context): records the request and returns; it runs under the
//   stream queue's lock and must neither wait nor touch the queue.
// - run (context): the decode loop on vcodec_thread, until the end-of-stream
//   byte. Completes flushes with vcodecFlushDone, takes pictures with
//   vcodecGetVideoSample, hands them on in display order (or decode order
//   with vcDecodeOrder) and calls updatePicCurrent per finished picture.
// - close (context): after the run and the pools' destruction, and for a
//   context that a trial open discarded.
#include "vcodec/vcodec.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "common/perf.h"
#include "vcodec/brisolt/qvxhal.h"

vcodecConfig_t vcodecConfig;
const vcodec_t* vcodecs[VCODEC_SLOTS];
const vcodec_t* vcodec;
void* vcodecContext;
char vcodecOverride[32];
VideoSample_t eosVideoSample;
vsampleLayout_t vcLastLayout;
vcOutputTiming_t vcTiming;
std::mutex vcTimingLock;
void (*vcodecPictureCreated)(void* context, VideoSample_t* pic);
void (*vcodecPictureDestroyed)(void* context, VideoSample_t* pic);
void* vcodecPictureContext;
int vcDropB;
uint32_t picStop = 0xFFFFFFFFu;
uint32_t picPlaceholders;
int (*vcodecOutputSink)(void* context, VideoSample_t* pic);
void* vcodecOutputContext;
void (*vcodecErrorSink)(void* context, errorKind kind);
void* vcodecErrorContext;
void (*vcodecRefusalSink)(void* context, const wchar_t* sentence);
// Types VCODEC_MPEG1 (2) to VCODEC_JPEG (13).
uint32_t vcodecAcceptedTypes = VCODEC_TYPE_BIT(VCODEC_JPEG + 1) - VCODEC_TYPE_BIT(VCODEC_MPEG1);

static const char* const typeNames[VCODEC_SLOTS] = {
    nullptr, "yuv", "mpeg1",     "mpeg2",     "mpeg4",     "h263", "h264",    "wmv7",
    "wmv9",  "vc1", "msmpeg4v1", "msmpeg4v2", "msmpeg4v3", "jpeg", "libjpeg",
};

const char* vcodecTypeName(int type) { return type >= 1 && type < VCODEC_SLOTS ? typeNames[type] : "<unknown>"; }

void vcodecError(errorKind kind) {
  if (vcodecConfig.firstError == 0) vcodecConfig.firstError = kind;
  vcodecConfig.lastError = kind;
  if (vcodecConfig.errorCallback) vcodecConfig.errorCallback(kind, errorKindString(kind));
  do_assert(kind);
}

void vcodecRegister(const vcodec_t* rec) {
  if (!rec || rec->type >= VCODEC_SLOTS) return;
  if (vcodecs[rec->type]) {
    LOG_ASSERT(EQ, BadCodec, ">error: vcodec for type %d already registered\n", (int)rec->type);
    return;
  }
  vcodecs[rec->type] = rec;
}

int vcodec_select(int type) {
  if (vcodecOverride[0])
    for (int i = 0; i < VCODEC_SLOTS; i++)
      if (vcodecs[i] && strcasecmp(vcodecs[i]->name, vcodecOverride) == 0) {
        type = i;
        break;
      }
  vcodec = nullptr;
  free(vcodecContext);
  vcodecContext = nullptr;
  if (type < 1 || type >= VCODEC_SLOTS || !vcodecs[type]) return -1;
  vcodec = vcodecs[type];
  if (vcodec->contextSize == 0) return 0;
  vcodecContext = calloc(1, vcodec->contextSize);
  if (!vcodecContext) {
    LOG_ASSERT(EQ, AllocFailed, ">Unable to allocate %d bytes vcodec\n", (int)vcodec->contextSize);
    return -1;
  }
  return 0;
}

// Closes and frees the context of the selected codec.
static void discardContext(void) {
  if (vcodec && vcodec->close) vcodec->close(vcodecContext);
  free(vcodecContext);
  vcodecContext = nullptr;
}

int vcodecConfigValid(void) {
  if (vcodecContext) discardContext();
  const vcodecConfig_t& c = vcodecConfig;
  bool valid = true;
  if (c.type != VCODEC_LIBJPEG && (c.width > 1280 || (uint64_t)c.width * c.height > 921600)) {
    LOG_REFUSE(WarnEQ, ">Unsupported resolution: %d x %d, max is %d x %d\n", (int)c.width, (int)c.height, 1280, 720);
    valid = false;
  }
  const bool typeKnown = c.type < VCODEC_SLOTS && (vcodecAcceptedTypes & VCODEC_TYPE_BIT(c.type));
  if (!typeKnown) {
    LOG_WARN(EQ, ">Unsupported codec: %s (%d)\n", vcodecTypeName((int)c.type), (int)c.type);
    valid = false;
  }
  if (!valid) return 0;
  if (!qvxhal_decoder_valid((int)c.type, (int)c.width, (int)c.height)) return 0;
  vcodec_select((int)c.type);
  if (!vcodec) {
    LOG_ASSERT(EQ, BadCodec, ">vcodec is NULL\n");
    return 0;
  }
  const uint8_t* data = c.codecDataLength ? c.codecData : nullptr;
  uint32_t length = data ? c.codecDataLength : 0;
  if (data) {
    log_message(2, LOG_VDEC, 1, "CODEC_DATA (%d bytes): ", (int)length);
    for (uint32_t i = 0; i < length; i++) log_message(2, LOG_VDEC, 1, ">%02X ", data[i]);
    log_message(2, LOG_VDEC, 1, ">\n");
  }
  bitstreamInitBuffer(&vcodecBitstream, data, length);
  int accepted = vcodec->open(vcodecContext, data, length, vcodec);
  if (accepted) return accepted;
  discardContext();
  return 0;
}

int vcodecAllocVideoSamples(uint32_t flags, vsampleLayout_t* layout, int count) {
  const uint32_t pool = flags & VS_CREATE_POOL_MASK;
  const bool mainPool = pool == 0 && !(flags & VS_CREATE_CHROMA_LUMA_STRIDE);
  const int engineCount = count + (int)vcodecConfig.qvxExtra + 2;  // what the engine's memory is laid out for
  if (mainPool) count = (qvxhal.qvxOpen ? engineCount : count) + 1;
  // The allocation size counts too: a codec that crops a new picture size
  // to the same configured size still needs pictures of the new size.
  const bool newSize = layout->width != vcLastLayout.width || layout->height != vcLastLayout.height ||
                       layout->alloc_width != vcLastLayout.alloc_width ||
                       layout->alloc_height != vcLastLayout.alloc_height;
  // The same size with more or fewer pictures (a new sequence header asking
  // for more references) is made anew too: added to, the pool would run out
  // of records after a few such changes.
  const bool newCount = vsPools[pool].total > 0 && vsPools[pool].total != count;
  if (newSize || newCount) {
    // Every picture and all engine memory start anew, and the codec loads
    // its firmware code again. Pictures still shown or in the engine come
    // back on their own; a flush or stop does not wait for them.
    if (!vsampleDestroyVideoSamples(vcodecDetachVideoSample, &vcFlushing)) return 0;
    if (qvxhal.yuvBuilt) allocatorReset(&qvxhal.YUV);
    allocatorReset(&qvxhal.QVXMEM);
    qvxhal.contextCount = 0;
    qvxhal.qvxCodeLoaded = 0;
    vcLastLayout = *layout;
  }
  if (mainPool && qvxhal.qvxOpen) {
    qvxhal_memory_init(layout, engineCount);
    // The engine's picture format: interleaved chroma, power-of-two
    // strides and the padding that motion vectors may reach into.
    layout->yuv_format = 1;
    layout->lumaStrideRule = 1;
    layout->chromaStrideRule = 1;
    layout->lumaPadLeft = layout->lumaPadRight = 24;
    layout->lumaPadTop = layout->lumaPadBottom = 48;
    layout->chromaPadLeft = layout->chromaPadRight = 24;
    layout->chromaPadTop = layout->chromaPadBottom = 24;
  }
  vsampleHooks.get = vcodecResetAttachment;
  vsampleHooks.attach = vcodecAttachVideoSample;
  vsampleCreateVideoSamples(flags, layout, count);
  return 1;
}

// The timing ring follows each picture's time.
static void notePictureTime(const VideoSample_t* vs) {
  std::lock_guard<std::mutex> timing(vcTimingLock);
  if (vs->duration == 0) {
    vcTiming.monotonic = 0;
  } else {
    if (vcTiming.lastTimestamp != 0 && vs->timestamp < vcTiming.lastTimestamp) vcTiming.monotonic = 0;
    vcTiming.lastTimestamp = vs->timestamp;
    vcTiming.ring[vcTiming.ringIndex] = vs->timestamp;
    vcTiming.ringIndex = (vcTiming.ringIndex + 1) % VC_TIMESTAMP_RING;
  }
}

// Bits of the node before the current one are still cached: the loader ran
// on into the current node (its bytes all cached, none consumed yet) before
// the picture's header was used up. Conservative where bytes were unstuffed.
static bool headerInHeldNode(const bitstream_t* bs) {
  return (bs->heldTimestamp != 0 || bs->heldDuration != 0) &&
         static_cast<int64_t>(bs->bitCount) > 8 * static_cast<int64_t>(bs->position);
}

// The time of the sample the picture's header lies in goes to the first
// picture taken from it; the others of the sample have none (a time of 0
// would be shown as the segment's start, though the sample came before it).
static void takeSampleTime(VideoSample_t* vs) {
  bitstream_t* bs = &vcodecBitstream;
  if (headerInHeldNode(bs)) {
    vs->timestamp = bs->heldTimestamp;
    vs->duration = bs->heldDuration;
  } else {
    vs->timestamp = bs->timestamp;
    vs->duration = bs->duration;
    bs->timestamp = 0;
    bs->duration = 0;
  }
  bs->heldTimestamp = 0;
  bs->heldDuration = 0;
}

// The input's time goes to the picture taken (none: a flush ended the wait).
static VideoSample_t* stampPicture(VideoSample_t* vs) {
  if (!vs) return nullptr;
  takeSampleTime(vs);
  notePictureTime(vs);
  return vs;
}

VideoSample_t* vcodecGetVideoSample(uint32_t pool) { return stampPicture(vsampleGet(pool)); }

VideoSample_t* vcodecTakeVideoSample(uint32_t pool) { return stampPicture(vsampleGet(pool, &vcFlushing)); }

bool vcodecSampleTimeTaken(void) {
  const bitstream_t* bs = &vcodecBitstream;
  return !headerInHeldNode(bs) && bs->timestamp == 0 && bs->duration == 0;
}

VideoSample_t* vcodecGetUnlistedVideoSample(uint32_t pool) {
  VideoSample_t* vs = vsampleGet(pool, &vcFlushing);  // a flush or stop ends the wait: none
  if (vs) takeSampleTime(vs);
  return vs;
}

void vcodecStopTimeRing(void) {
  std::lock_guard<std::mutex> timing(vcTimingLock);
  vcTiming.monotonic = 0;
}

VideoSample_t* vcodecGetTimedVideoSample(uint32_t pool, int64_t timestamp, int64_t duration) {
  VideoSample_t* vs = vsampleGet(pool, &vcFlushing);  // a flush or stop ends the wait: none
  if (!vs) return nullptr;
  vs->timestamp = timestamp;
  vs->duration = duration;
  // Such pictures go out in the order they come, each with its own time:
  // the ring of decoded pictures' times no longer applies.
  std::lock_guard<std::mutex> timing(vcTimingLock);
  vcTiming.monotonic = 0;
  return vs;
}

void vcodecReusePicture(VideoSample_t* pic, VideoSample_t* src) {
  if (src) {
    VideoSample_t* root = src->shownSource ? src->shownSource : src;
    if (root->poolIndex == 3) {
      vsampleMarkFlags(root, VS_BAD_REF);  // a record without planes: nothing to show
    } else if (root != pic) {
      vsampleAddRef(root);
      pic->shownSource = root;
      pic->planes = root->planes;
    }
  }
  // The picture needs no engine work.
  if (au2qvx_t* ctx = pic->engine) {
    ctx->job = &ctx->job1;
    ctx->job1.complete = 1;
    ctx->job2.complete = 1;
    ctx->done = 1;
  }
}

int vcodecDropPicture(uint32_t flags) {
  const vcodecConfig_t& c = vcodecConfig;
  int drop =
      ((flags & VS_I_PICTURE) && c.dropI) || ((flags & VS_P_PICTURE) && c.dropP) || ((flags & VS_B_PICTURE) && c.dropB);
  if (!__atomic_load_n(&vcFlushing, __ATOMIC_RELAXED)) {
    // Once B dropping was asked for, B pictures stay dropped until the codec
    // marks a picture from which it may forget.
    if (flags & VS_FORGET_B_DROP) vcDropB = 0;
    else vcDropB = vcDropB || c.dropB;
  }
  if ((flags & VS_B_PICTURE) && vcDropB) drop = 1;
  if (c.dropNonI && !(flags & VS_I_PICTURE)) drop = 1;
  if (!qvxhal_decoder_valid((int)c.type, (int)c.width, (int)c.height)) drop = 1;
  if (drop) vcodecConfig.dropped++;
  return drop;
}

int vcodecOutputPicture(VideoSample_t* pic) {
  if (!pic) return 0;
  int result = 0;
  if (!__atomic_load_n(&vcFlushing, __ATOMIC_RELAXED) && vcodecOutputSink)
    result = vcodecOutputSink(vcodecOutputContext, pic);
  __atomic_add_fetch(&vcodecConfig.handedOn, 1, __ATOMIC_RELAXED);
  if (pic->compressedSize > vcodecConfig.largestPicture) vcodecConfig.largestPicture = pic->compressedSize;
  return result;
}

void updatePicCurrent(VideoSample_t*) {
  __atomic_add_fetch(&vcodecConfig.progress, 1, __ATOMIC_RELAXED);
  // Atomic: every thread's log filter reads the counter.
  uint32_t current = __atomic_load_n(&picCurrent, __ATOMIC_RELAXED);
  if (current < picStop) {
    __atomic_store_n(&picCurrent, current + 1, __ATOMIC_RELAXED);
    return;
  }
  LOG_FAIL(GE, ">encountered picStop %d\n", (int)picStop);
  do_assert(PicStop);
  kit::process_exit(-1);
}

void vcodecAttachVideoSample(VideoSample_t* pic) {
  qvxhal_attach_VideoSampleEx(pic);
  if (vcodecPictureCreated) vcodecPictureCreated(vcodecPictureContext, pic);
}

void vcodecResetAttachment(VideoSample_t* pic) {
  if (qvxhal.qvxOpen) qvxhal_reset_context(pic);
}

void vcodecDetachVideoSample(VideoSample_t* pic) {
  if (qvxhal.qvxOpen && pic->engine) {
    if (pic->engine->doneEvent) CloseHandle(pic->engine->doneEvent);
    pic->engine->doneEvent = nullptr;
  }
  if (vcodecPictureDestroyed) vcodecPictureDestroyed(vcodecPictureContext, pic);
}

void vcodecResetConfig(void) {
  perf_reset_count();
  memset(&vcodecConfig, 0, sizeof vcodecConfig);
  vcodecConfig.watchdog = 1;
  vcodecConfig.watchdogPeriod = 3;
  vcodecConfig.rate = 1.0;
  vcodecConfig.qvxPipeline = 1;
  vcodecConfig.qvxBufferPercentage = 36;
  vcodecConfig.bsaBuffers = 25;
  std::lock_guard<std::mutex> lock(vcTimingLock);
  vcTiming = vcOutputTiming_t{};
  vcTiming.firstPicture = 1;
  vcTiming.monotonic = 1;
}
