// The pool of 100 bit-buffer nodes: a queue of free nodes and an in-use list
// under the queue's lock, both on the nodes' pool links.
#include "common/bitbuffer.h"

#include <cstddef>
#include <cstring>

#include "common/log.h"

bbPool_t bbPool;

static const size_t bitBufferPoolLink = QUEUE_LINK(bitBuffer_t, poolNext);
static const size_t streamLink = QUEUE_LINK(bitBuffer_t, streamNext);

void bitBufferPoolInit(void) {
  if (bbPool.initialised) return;
  bbPool.initialised = 1;
  queueInit(&bbPool.freeList, bitBufferPoolLink);
  bbPool.inUse = nullptr;
  memset(bbPool.nodes, 0, sizeof bbPool.nodes);
  for (bitBuffer_t& node : bbPool.nodes) queuePush(&bbPool.freeList, &node);
}

void bitBufferPoolTeardown(void) {
  if (!bbPool.initialised) return;
  queueDestroy(&bbPool.freeList);
  bbPool.initialised = 0;
}

bitBuffer_t* bitBufferAlloc(void) {
  if (!bbPool.initialised) {
    LOG_ASSERT(NE, AllocFailed, ">bitBufferAlloc while pool is not initialized\n");
    return nullptr;
  }
  bitBuffer_t* node = (bitBuffer_t*)queuePop(&bbPool.freeList);  // the pool is never aborted
  EnterCriticalSection(&bbPool.freeList.lock);
  queueListAppend(&bbPool.inUse, node, bitBufferPoolLink);
  bbPool.freeList.abort = 0;
  LeaveCriticalSection(&bbPool.freeList.lock);
  // Everything before the links: data, sizes, times, flags and callbacks.
  memset(node, 0, offsetof(bitBuffer_t, streamNext));
  queueLinkSelf(node, streamLink);
  return node;
}

bitBuffer_t* bitBufferTryAlloc(void) {
  if (!bbPool.initialised) return nullptr;
  EnterCriticalSection(&bbPool.freeList.lock);
  auto* node = static_cast<bitBuffer_t*>(queueListTake(&bbPool.freeList.head, bitBufferPoolLink));
  if (node) {
    bbPool.freeList.count--;
    queueListAppend(&bbPool.inUse, node, bitBufferPoolLink);
  }
  LeaveCriticalSection(&bbPool.freeList.lock);
  if (!node) return nullptr;
  memset(node, 0, offsetof(bitBuffer_t, streamNext));
  queueLinkSelf(node, streamLink);
  return node;
}

void bitBufferFree(bitBuffer_t* node) {
  if (!node) return;
  // Outside the pool lock: the callback may take the producer's own lock.
  if (node->release) node->release(node->releaseArg);
  EnterCriticalSection(&bbPool.freeList.lock);
  queueListRemove(&bbPool.inUse, node, bitBufferPoolLink);
  queuePush(&bbPool.freeList, node);
  LeaveCriticalSection(&bbPool.freeList.lock);
}

int bitBufferFreeCount(void) {
  EnterCriticalSection(&bbPool.freeList.lock);
  int n = bbPool.freeList.count;
  LeaveCriticalSection(&bbPool.freeList.lock);
  return n;
}

void bitBufferChainAppend(bitBuffer_t* first, bitBuffer_t* node) {
  void* head = first;
  queueListAppend(&head, node, streamLink);
}
