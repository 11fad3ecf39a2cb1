// Output layer: the registry of outputs, the three output buffers and the
// display thread. Each output lives in its own file (null, file, qvxlcd).
#include "voutput/voutput.h"

#include <cstring>

#include "common/log.h"
#include "common/queue.h"
#include "common/vsample.h"

// Keeps a fixed set of output buffers circulating between rendering and display. voutputStart puts
// them in freeBufferQueue; the render thread takes one, voutputPrepare sizes it through the
// selected output, and displayQueue carries it to voutput_thread, which returns it one picture
// later. voutputInit must run before voutputStart, and voutputStop comes after the end-of-stream
// sample has been queued.
voutputConfig_t voutputConfig;
char voutputName[32];
const voutput_t* voutput;
queue_t displayQueue;
queue_t freeBufferQueue;

namespace {

const voutput_t* slots[VOUTPUT_SLOTS];
VideoSample_t buffers[VOUTPUT_BUFFERS];
threadRecord_t displayThread;
bool sizeSeen;
uint32_t lastWidth, lastHeight;

}  // namespace

void voutputConfigDefaults(voutputConfig_t* cfg) {
  memset(cfg, 0, sizeof(*cfg));
  cfg->numerator = 1;
  cfg->denominator = 1;
  cfg->lcdSubmit = 1;
}

void voutputRegister(const voutput_t* rec) {
  // An out-of-range type is ignored silently, while a slot taken twice ends the process.
  if (!rec || rec->type >= VOUTPUT_SLOTS) return;
  if (slots[rec->type]) {
    LOG_ASSERT(EQ, BadParam, ">voutput for type %d already registered\n", (int)rec->type);
    kit::process_exit(-6);
  }
  slots[rec->type] = rec;
}

void voutputInit(void) {
  sizeSeen = false;
  lastWidth = lastHeight = 0;
  queueInit(&displayQueue, QUEUE_LINK(VideoSample_t, renderNext));
  queueInit(&freeBufferQueue, QUEUE_LINK(VideoSample_t, outNext));
  // Cleared before registering, or a second voutputInit would find the slots taken and exit.
  memset(slots, 0, sizeof(slots));
  voutputRegister(&voutputNull);
  voutputRegister(&voutputFile);
  voutputRegister(&voutputQvxlcd);
  voutput = &voutputQvxlcd;
  // The match ignores case; an empty or unknown name leaves the LCD output selected.
  for (const voutput_t* rec : slots)
    if (rec && strcasecmp(rec->name, voutputName) == 0) voutput = rec;
}

void voutputStart(void) {
  if (!voutput) {
    LOG_ASSERT(EQ, BadContext, ">voutput is NULL\n");
    kit::process_exit(-6);
  }
  log_message(LOG_NOTIFY, LOG_VOUTPUT, 1, "VOUTPUT: %s\n", voutput->description);
  voutput->open();
  for (VideoSample_t& b : buffers) {
    memset(&b, 0, sizeof(b));
    void* virt = nullptr;
    uint32_t phys = 0;
    // The result is not needed: the LCD output returns 1 yet still gives a usable physical
    // address.
    voutput->getBuffer(&virt, &phys);
    b.planes.pixels = static_cast<uint8_t*>(virt);
    b.planes.pixelsPhys = phys;
    queuePush(&freeBufferQueue, &b);
  }
  threadStart(&displayThread, voutput_thread, PRIO_DISPLAY);
}

int voutputGetBuffer(VideoSample_t** out) {
  VideoSample_t* b = static_cast<VideoSample_t*>(queuePop(&freeBufferQueue));
  b->flags = 0;
  *out = b;
  return 0;
}

int voutputPrepare(VideoSample_t* pic, VideoSample_t* out) {
  if (pic->width != lastWidth || pic->height != lastHeight) {
    if (sizeSeen)
      log_message(LOG_NOTIFY, LOG_VOUTPUT, 1, "Picture changed resolution %d by %d\n", (int)pic->width,
                  (int)pic->height);
    sizeSeen = true;
    lastWidth = pic->width;
    lastHeight = pic->height;
  }
  // Layout words from yuv_format to the end of the crop rectangle.
  const size_t from = offsetof(vsampleLayout_t, yuv_format);
  // vrqvxbe_render later reads cropTop from out, so this copy must come before rendering.
  memcpy(reinterpret_cast<uint8_t*>(&out->layout) + from, reinterpret_cast<const uint8_t*>(&pic->layout) + from,
         sizeof(vsampleLayout_t) - from);
  out->colorSpace = voutput->getFormat();
  const int refused = voutput->initOutputVideoSample(pic, out);
  // A refused buffer is already free again, so the caller must not display it.
  if (refused) queuePush(&freeBufferQueue, out);
  voutputConfig.prepared++;
  return refused;
}

int voutputDisplay(VideoSample_t* out) {
  if (out) queuePush(&displayQueue, out);
  return 0;
}

DWORD voutput_thread(LPVOID) {
  VideoSample_t* previous = nullptr;
  for (;;) {
    VideoSample_t* b = static_cast<VideoSample_t*>(queuePop(&displayQueue));
    if (!b) continue;
    // This sample is the picture vrender_thread passed on, not an output buffer, so it never
    // enters freeBufferQueue.
    if (b->flags & VS_END_OF_STREAM) break;
    voutput->outputVideoSample(b);
    // A buffer stays with the display until the next one is shown.
    if (previous) queuePush(&freeBufferQueue, previous);
    // The signed test makes a delay of 0x80000000 or more count as none.
    if ((int32_t)voutputConfig.delay > 0) Sleep(voutputConfig.delay);
    previous = b;
  }
  return 0;
}

void voutputStop(void) {
  // The join waits for the end-of-stream sample; destroying the queues earlier would pull them
  // from under the running thread.
  threadJoin(&displayThread);
  queueDestroy(&displayQueue);
  queueDestroy(&freeBufferQueue);
  if (voutput) voutput->close();
}
