// Bit-buffer nodes and their pool. A node describes one slice of compressed
// data that already lies in memory (a read-cache block, a media sample): the
// data travels to the codec by reference, never copied. The pool holds 100
// nodes; a producer that runs 100 nodes ahead of the codec waits in
// bitBufferAlloc.
#pragma once

#include <cstdint>

#include "common/queue.h"

// Node flags.
#define BB_END_OF_STREAM 0x1u
#define BB_DISCONTINUITY 0x2u                            // flush marker
#define BB_PACKET 0x10u                                  // part of a sample (packetized input)
#define BB_PACKET_FIRST 0x20u                            // first node of a sample
#define BB_PACKET_LAST 0x40u                             // last node of a sample
#define BB_MARKER (BB_END_OF_STREAM | BB_DISCONTINUITY)  // data never read

#define BB_POOL_NODES 100

struct bitBuffer_t {
  const uint8_t* data;  // first byte of the slice (not owned)
  uint32_t length;      // bytes in the slice
  int64_t timestamp;    // presentation time, in the producer's units
  int64_t duration;
  uint32_t flags;                     // BB_*
  uint32_t packetLength;              // size of the whole sample
  uint32_t filePosition;              // file offset of the slice (diagnostics)
  void (*addRef)(bitBuffer_t* node);  // producers sharing memory; never called by the core
  void (*release)(void* arg);         // called with releaseArg when the node is freed
  void* releaseArg;                   // the producer's object that holds the memory
  bitBuffer_t* streamNext;            // chain and videoStreamQueue membership
  bitBuffer_t* streamPrev;
  bitBuffer_t* poolNext;  // bbPool free or in-use list
  bitBuffer_t* poolPrev;
};

// The pool: a queue of free nodes plus the in-use list, both under the
// queue's lock and on the pool links.
struct bbPool_t {
  queue_t freeList;
  void* inUse;  // in-use list head (pool links)
  int initialised;
  bitBuffer_t nodes[BB_POOL_NODES];
};
extern bbPool_t bbPool;

// Sets the pool up; does nothing when it is set up already.
void bitBufferPoolInit(void);
// Releases the pool's lock and event; nodes are not visited.
void bitBufferPoolTeardown(void);
// Takes a cleared node (a one-node chain); waits while all 100 are in use.
// None (with AllocFailed raised) when the pool is not set up.
bitBuffer_t* bitBufferAlloc(void);
// The same without waiting: none when all 100 are in use.
bitBuffer_t* bitBufferTryAlloc(void);
// Calls the node's release callback and returns it to the pool; none does nothing.
void bitBufferFree(bitBuffer_t* node);
// Number of free nodes (read under the pool's lock).
int bitBufferFreeCount(void);

// Chains: a chain is a circular list on the stream links. Appends node at
// the end of the chain that starts at first (node must be a one-node chain).
void bitBufferChainAppend(bitBuffer_t* first, bitBuffer_t* node);
