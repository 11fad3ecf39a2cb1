// The codec's input: videoStreamQueue (chains of bit-buffer nodes pushed by
// the host) and the codec bitstream that reads them.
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
  return vcodecStreamPop();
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
