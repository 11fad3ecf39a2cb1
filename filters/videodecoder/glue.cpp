// The operations of the media library that only the filter uses:
// configuration reset, codec registration with the library's settings for
// this host, the start and stop of the codec threads, and the input side
// (push, drain, flush wait) that the filter's streaming calls use in place of
// the stand-alone player's feeder.
#include <cstring>
#include <iterator>

#include "common/perf.h"
#include "filters/videodecoder/marvask.h"
#include "vcodec/brisolt/qvxhal.h"
#include "vcodec/h264/h264.h"
#include "vcodec/libjpeg/libjpeg.h"
#include "vcodec/mpeg1/mpeg1.h"
#include "vcodec/mpeg2/mpeg2.h"
#include "vcodec/mpeg4/mpeg4.h"
#include "vcodec/msmpeg4/msmpeg4.h"
#include "vcodec/vc1/vc1.h"

namespace {

// Registration order of the filter: no H.263 and no processor JPEG; JPEG
// and MJPG go to the engine through libjpeg, registered eleventh.
const vcodec_t* const kCodecs[] = {
    &mpeg1_codec, &mpeg2_codec, &mpeg4_codec, &msmpeg4v1,  &msmpeg4v2,     &msmpeg4v3,
    &wmv7,        &wmv9_codec,  &vc1_codec,   &h264_codec, &libjpeg_codec,
};

bool codecRunning() {
  EnterCriticalSection(&videoStreamQueue.lock);
  bool running = vcAccepting != 0;
  LeaveCriticalSection(&videoStreamQueue.lock);
  return running;
}

// Waits for `event`, or for the codec thread's end: a codec that has
// returned from its run entry signals nothing any more.
void waitCodec(HANDLE event) {
  HANDLE waits[2] = {event, vcodecThread.handle};
  WaitForMultipleObjects(waits[1] ? 2 : 1, waits, FALSE, INFINITE);
}

// The filter's check lines name the VC-1 decoder's files by one source; set
// when the filter file loads, before any thread of the library runs.
[[maybe_unused]] const bool checkNamesSet = (log_rename_sources("vcodec/vc1/", "vc1/decoder.cpp"), true);

void pictureCreated(void* filter, VideoSample_t* pic) {
  vdecWrapVideoSample(static_cast<CVDecoderFilter*>(filter), pic);
}
void pictureDestroyed(void*, VideoSample_t* pic) { vdecUnwrapVideoSample(pic); }

}  // namespace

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

void vcodecRegisterCodecs(void) {
  bitBufferPoolInit();
  memset(vcodecs, 0, sizeof vcodecs);
  // The filter accepts exactly the types it registers.
  vcodecAcceptedTypes = 0;
  for (const vcodec_t* codec : kCodecs) {
    vcodecRegister(codec);
    vcodecAcceptedTypes |= VCODEC_TYPE_BIT(codec->type);
  }
}

void vcodecStartPipeline(CVDecoderFilter* filter) {
  log_message(2, LOG_VCODEC, 1, "Bitstream %s\n", vcodecConfig.streaming ? "streaming" : "packetized");
  // Pictures come from the engine's YUV memory and leave through the filter.
  vsampleHooks.allocBuffer = qvxhal_alloc_picture;
  vcodecOutputSink = vcodecFilterOutput;
  vcodecOutputContext = filter;
  vcodecPictureCreated = pictureCreated;
  vcodecPictureDestroyed = pictureDestroyed;
  vcodecPictureContext = filter;
  vsampleHooks.reclaim = vdecReclaimPictures;  // the renderer keeps the picture on show
  vsampleHooks.reclaimContext = filter;
  bitBufferPoolInit();  // again after a stop
  qvxhal_reset();
  vsamplePoolsInit();
  vcodecStartThreads();
}

void vcodecStopPipeline(void) {
  if (bitBuffer_t* node = bitBufferAlloc()) {
    node->flags = BB_END_OF_STREAM;
    vcodecStreamPush(node);
  }
  vcodecStopThreads();
  vsampleHooks.reclaim = nullptr;
  vsampleHooks.reclaimContext = nullptr;
  vsamplePoolsDestroy();
  if (bbPool.initialised) bitBufferPoolTeardown();
}

void vcodecStreamPushBuffer(void (*release)(void*), void* arg, const uint8_t* data, uint32_t length, int64_t start,
                            int64_t duration) {
  if (length == 0) {
    // Nothing to hold: the buffer goes back at once.
    if (release) release(arg);
    if (vcodecConfig.streaming) {
      log_message(2, LOG_VCODEC, 1, "WARNING: empty bitBuffer skipped\n");
      return;
    }
    // An empty sample of packetized input is a skipped frame, which still
    // stands for a picture: the codec gets one node without data.
    release = nullptr;
    data = nullptr;
  }
  bitBuffer_t* node = bitBufferAlloc();  // waits while all nodes are in use
  if (!node) {
    if (release) release(arg);
    return;
  }
  node->data = data;
  node->length = length;
  node->packetLength = length;
  node->timestamp = start;
  node->duration = duration;
  node->release = release;
  node->releaseArg = arg;
  // Packetized input: each buffer is one whole sample.
  node->flags = vcodecConfig.streaming ? 0 : (BB_PACKET | BB_PACKET_FIRST | BB_PACKET_LAST);
  vcodecStreamPush(node);  // frees the node at once when no codec runs
}

// Set from the start of a flush (or a stop) to its end: a drain then has
// nothing left to wait for, as the flush discards what it would wait on.
static HANDLE drainAbortEvent() {
  static HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return event;
}

void vcodecAbortDrain(bool on) { on ? SetEvent(drainAbortEvent()) : ResetEvent(drainAbortEvent()); }

bool vcodecDrainStreamWait(void) {
  if (!codecRunning()) return true;
  HANDLE abort = drainAbortEvent();
  // Read before the abort check: a flush that begins after it changes the
  // count, one that began before has set the abort.
  const uint32_t flushes = __atomic_load_n(&vcFlushCount, __ATOMIC_SEQ_CST);
  if (WaitForSingleObject(abort, 0) == WAIT_OBJECT_0) return false;
  ResetEvent(vcDiscontinuityEvent);
  bitBuffer_t* node = bitBufferAlloc();
  if (!node) return false;
  node->flags = BB_DISCONTINUITY;
  vcodecStreamPush(node);
  HANDLE waits[3] = {vcDiscontinuityEvent, abort, vcodecThread.handle};
  if (WaitForMultipleObjects(waits[2] ? 3 : 2, waits, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) return false;
  // The marker's event also comes when a flush discarded the marker.
  return __atomic_load_n(&vcFlushCount, __ATOMIC_SEQ_CST) == flushes;
}

void vcodecAsyncFlushWait(void) {
  if (!codecRunning()) return;
  waitCodec(vcFlushDoneEvent);
}
