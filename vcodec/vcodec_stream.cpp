// The codec's input: videoStreamQueue (chains of bit-buffer nodes pushed by
// the host) and the codec bitstream that reads them; the filter build's input
// side (one buffer a sample, the drain at end of stream, the flush wait).
#include <cstring>

#include "vcodec/vcodec.h"

queue_t videoStreamQueue;
int vcFlushing;
int vcAccepting;
int vcInRun;
bitstream_t vcodecBitstream;

static const size_t streamLink = QUEUE_LINK(bitBuffer_t, streamNext);

void vcodecStreamPush(bitBuffer_t* chain) {
  if (!chain) return;
  EnterCriticalSection(&videoStreamQueue.lock);
  bool accepted = vcAccepting != 0;
  if (accepted) queuePushChain(&videoStreamQueue, chain);
  LeaveCriticalSection(&videoStreamQueue.lock);
  if (accepted) return;
  // The codec has stopped: the nodes go back at once, so no producer waits.
  bitBuffer_t* node = chain;
  do {
    bitBuffer_t* next = node->streamNext;
    bitBufferFree(node);
    node = next;
  } while (node && node != chain);
}

void vcodecDumpBitBuffer(const bitBuffer_t* node) {
  log_message(3, LOG_VCODEC, 1, "VGB sz %d flgs %0X: ", (int)node->length, node->flags);
  if (!(node->flags & BB_MARKER) && node->data)
    for (uint32_t i = 0; i < node->length; i++) log_message(3, LOG_VCODEC, 1, ">%02X ", node->data[i]);
  log_message(3, LOG_VCODEC, 1, ">\n");
}

bitBuffer_t* vcodecStreamPop(void) {
  queue_t* q = &videoStreamQueue;
  bitBuffer_t* node = nullptr;
  EnterCriticalSection(&q->lock);
  for (;;) {
    if (q->abort && !vcFlushing) break;
    if (q->head) {
      node = (bitBuffer_t*)queueListTake(&q->head, streamLink);
      q->count--;
      break;
    }
    if (vcFlushing) break;  // a flush hands out what is queued, then none
    q->waiters++;
    LeaveCriticalSection(&q->lock);
    WaitForSingleObject(q->event, INFINITE);
    EnterCriticalSection(&q->lock);
    q->waiters--;
  }
  q->abort = 0;
  LeaveCriticalSection(&q->lock);
  if (!node) return nullptr;
  vcodecNoteInput();
  queueLinkSelf(node, streamLink);
  vcodecBitstream.timestamp = node->timestamp;
  vcodecBitstream.duration = node->duration;
  if (vcodecConfig.vcDumpBb) vcodecDumpBitBuffer(node);
  return node;
}

// The reader's fields after a drain; the marker bytes keep their values.
static void clearReader(bitstream_t* bs) {
  bs->bitCount = 0;
  bs->cache = 0;
  bs->data = nullptr;
  bs->length = 0;
  bs->position = 0;
  bs->flags = 0;
  bs->packetLength = 0;
  bs->node = nullptr;
  bs->unstuffing = BS_UNSTUFF_OFF;
  bs->startCodeState = BS_SC_OFF;
  bs->history = 0xFFFFFFFFu;
  bs->byteCount = 0;
  bs->byteLimit = 0;
  bs->heldTimestamp = 0;
  bs->heldDuration = 0;
}

void vcodecDrainStream(void) {
  bitstream_t* bs = &vcodecBitstream;
  uint32_t flagsWere = bs->flags;
  bitBufferFree(bs->node);
  bs->node = nullptr;
  uint32_t markers = 0;
  while (bitBuffer_t* node = (bitBuffer_t*)queueTryPop(&videoStreamQueue)) {
    markers |= node->flags & BB_MARKER;
    bitBufferFree(node);
  }
  clearReader(bs);
  if (markers & BB_DISCONTINUITY) bs->discontinuity = 1;
  if (markers & BB_END_OF_STREAM) bs->endOfStream = 1;
  // Inside a sample: the next refill reports that sample's end.
  if (flagsWere & BB_PACKET) bs->flags = BB_PACKET | BB_PACKET_LAST;
}

bitBuffer_t* vcodecStartBitstream(void) {
  bitBuffer_t* node;
  while (!(node = vcodecStreamPop())) vcodecFlushDone();
  bitstreamReset(&vcodecBitstream, node);
  return node;
}

static bool endsSample(uint32_t flags) {
  return (flags & (BB_PACKET | BB_PACKET_LAST)) == (BB_PACKET | BB_PACKET_LAST);
}

bitBuffer_t* vcodecRefill(bitstream_t* bs) {
  bitstreamFreeNode(bs);
  if (bs->endOfStream || endsSample(bs->flags)) return nullptr;
  // The load runs ahead of the codec: a picture whose header lies in the
  // bits still cached takes their node's time, not the next node's (a
  // placeholder of a few bytes lost its time to the sample after it).
  const bool cached = bs->bitCount > 0;
  const int64_t timestamp = bs->timestamp, duration = bs->duration;
  bitBuffer_t* node = vcodecStreamPop();
  if (node) {
    bs->heldTimestamp = cached ? timestamp : 0;
    bs->heldDuration = cached ? duration : 0;
  }
  return node;
}

int vcodecNextPacket(void) {
  bitstream_t* bs = &vcodecBitstream;
  if (bs->node) {
    bitBuffer_t* node = bs->node;
    bs->node = nullptr;
    if (bs->flags & BB_PACKET) {
      // Skip the rest of the current sample. A marker met on the way ends
      // the skip: it is not lost, and the codec sees its byte.
      bool last = endsSample(bs->flags);
      while (node && !last) {
        bitBufferFree(node);
        node = vcodecStreamPop();
        if (node && (node->flags & BB_MARKER)) {
          bitstreamReset(bs, node);
          return 0;
        }
        last = node && endsSample(node->flags);
      }
    }
    // The current node of streaming input is freed too, or it would never
    // return to the pool.
    bitBufferFree(node);
  }
  if (bs->endOfStream) return 0;
  bitBuffer_t* node = vcodecStreamPop();
  if (!node) return bs->discontinuity ? 0 : 1;
  bitstreamReset(bs, node);
  return 0;
}

static bool codecRunning() {
  EnterCriticalSection(&videoStreamQueue.lock);
  bool running = vcAccepting != 0;
  LeaveCriticalSection(&videoStreamQueue.lock);
  return running;
}

// Waits for `event`, or for the codec thread's end: a codec that has
// returned from its run entry signals nothing any more.
static void waitCodec(HANDLE event) {
  HANDLE waits[2] = {event, vcodecThread.handle};
  WaitForMultipleObjects(waits[1] ? 2 : 1, waits, FALSE, INFINITE);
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
