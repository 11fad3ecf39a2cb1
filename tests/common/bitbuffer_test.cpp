// The bit-buffer pool and the codec's input queue: blocking allocation,
// release callbacks, sample ends, skipping to the next sample, drains and
// pushes after the codec stopped.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "runtime_fixture.h"

using kit_test::assert_count;
using rt_test::Runtime;

namespace {

class RuntimeBitBuffer : public Runtime {};

TEST_F(RuntimeBitBuffer, AllocWaitsForAFreeNodeAndReturnsIt) {
  std::vector<bitBuffer_t*> held;
  for (int i = 0; i < BB_POOL_NODES; i++) held.push_back(bitBufferAlloc());
  EXPECT_EQ(bitBufferFreeCount(), 0);
  std::atomic<bitBuffer_t*> got{nullptr};
  std::thread producer([&] { got = bitBufferAlloc(); });
  Sleep(50);
  EXPECT_EQ(got.load(), nullptr);  // still waiting
  bitBuffer_t* freed = held[37];
  bitBufferFree(freed);
  producer.join();
  EXPECT_EQ(got.load(), freed);
  held[37] = got;
  for (auto* n : held) bitBufferFree(n);
  EXPECT_EQ(bitBufferFreeCount(), BB_POOL_NODES);
}

TEST_F(RuntimeBitBuffer, FreeCallsTheReleaseCallbackAndAllocClearsTheNode) {
  static int released;
  released = 0;
  bitBuffer_t* n = bitBufferAlloc();
  n->release = [](void* arg) { released += *(int*)arg; };
  static int three = 3;
  n->releaseArg = &three;
  n->flags = 0x70;
  n->streamNext = nullptr;
  bitBufferFree(n);
  EXPECT_EQ(released, 3);
  bitBufferFree(nullptr);  // nothing
  // Pools hand out nodes in the order they were returned: drain to n again.
  bitBuffer_t* again = nullptr;
  std::vector<bitBuffer_t*> held;
  while ((again = bitBufferAlloc()) != n) held.push_back(again);
  EXPECT_EQ(held.size(), (size_t)BB_POOL_NODES - 1);
  EXPECT_EQ(again->flags, 0u);
  EXPECT_EQ(again->release, nullptr);
  EXPECT_EQ(again->streamNext, again);  // a one-node chain
  bitBufferFree(again);
  for (auto* h : held) bitBufferFree(h);
}

TEST_F(RuntimeBitBuffer, AllocWithoutThePoolFails) {
  bitBufferPoolTeardown();
  EXPECT_EQ(bitBufferAlloc(), nullptr);
  EXPECT_EQ(assert_count(AllocFailed), 1);
  EXPECT_TRUE(debug.contains("bitBufferAlloc while pool is not initialized"));
  bitBufferPoolInit();
}

// Pushes one sample as a chain of nodes over the given parts.
static void pushSample(const std::vector<std::pair<const uint8_t*, uint32_t>>& parts, int64_t ts = 0) {
  bitBuffer_t* first = nullptr;
  for (size_t i = 0; i < parts.size(); i++) {
    uint32_t flags = BB_PACKET | (i == 0 ? BB_PACKET_FIRST : 0) | (i + 1 == parts.size() ? BB_PACKET_LAST : 0);
    bitBuffer_t* n = Runtime::node(parts[i].first, parts[i].second, flags, ts);
    if (first) bitBufferChainAppend(first, n);
    else first = n;
  }
  vcodecStreamPush(first);
}

static const uint8_t A[] = {0xA1, 0xA2}, B[] = {0xB1}, C[] = {0xC1, 0xC2, 0xC3}, D[] = {0xD1};

TEST_F(RuntimeBitBuffer, ReaderStopsAtTheEndOfASample) {
  pushSample({{A, 2}, {B, 1}, {C, 3}}, 1000);
  pushSample({{D, 1}}, 2000);
  bitstream_t* bs = &vcodecBitstream;
  vcodecStartBitstream();
  EXPECT_EQ(bs->timestamp, 1000);
  EXPECT_EQ(bsGetBits(bs, 24), 0xA1A2B1u);
  EXPECT_EQ(bsGetBits(bs, 24), 0xC1C2C3u);
  EXPECT_EQ(bsGetBits(bs, 8), 0u);  // the refill reports the sample's end
  EXPECT_LT(bs->bitCount, 0);
  EXPECT_EQ(videoStreamQueue.count, 1);  // the next sample is not touched
  EXPECT_EQ(bitBufferFreeCount(), BB_POOL_NODES - 1);
  EXPECT_EQ(vcodecNextPacket(), 0);
  EXPECT_EQ(bs->timestamp, 2000);
  EXPECT_EQ(bsGetBits(bs, 8), 0xD1u);
}

TEST_F(RuntimeBitBuffer, NextPacketSkipsTheRestOfASample) {
  pushSample({{A, 2}, {B, 1}, {C, 3}});
  pushSample({{D, 1}});
  vcodecStartBitstream();
  EXPECT_EQ(bsGetBits(&vcodecBitstream, 4), 0xAu);
  EXPECT_EQ(vcodecNextPacket(), 0);
  EXPECT_EQ(bitBufferFreeCount(), BB_POOL_NODES - 1);  // only D's node is held
  EXPECT_EQ(bsGetBits(&vcodecBitstream, 8), 0xD1u);
  EXPECT_EQ(bitBufferFreeCount(), BB_POOL_NODES);  // read to its end: freed by the refill
}

TEST_F(RuntimeBitBuffer, NextPacketStopsAtAMarkerInsideASample) {
  // A sample cut short by the end of the file: the end-of-stream node that
  // follows is not skipped, so the codec sees it instead of waiting forever.
  bitBuffer_t* first = node(A, 2, BB_PACKET | BB_PACKET_FIRST);
  vcodecStreamPush(first);
  vcodecStreamPush(node(nullptr, 0, BB_END_OF_STREAM));
  vcodecStartBitstream();
  EXPECT_EQ(vcodecNextPacket(), 0);
  EXPECT_EQ(vcodecBitstream.endOfStream, 1);
}

TEST_F(RuntimeBitBuffer, DiscontinuityStopsLoadingUntilTheCodecMovesOn) {
  // Streaming input (no sample flags): refills go on from node to node.
  vcodecStreamPush(node(A, 2, 0));
  vcodecStreamPush(node(nullptr, 0, BB_DISCONTINUITY));
  vcodecStreamPush(node(D, 1, 0));
  vcodecStreamPush(node(nullptr, 0, BB_END_OF_STREAM));  // a streaming reader waits for more otherwise
  vcodecStartBitstream();
  EXPECT_EQ(bsGetBits(&vcodecBitstream, 16), 0xA1A2u);
  EXPECT_EQ(bsGetBits(&vcodecBitstream, 8), 0u);
  EXPECT_EQ(vcodecBitstream.discontinuity, 1);
  EXPECT_EQ(videoStreamQueue.count, 2);  // D is not read
  vcodecBitstream.discontinuity = 0;
  EXPECT_EQ(vcodecNextPacket(), 0);
  EXPECT_EQ(bsGetBits(&vcodecBitstream, 8), 0xD1u);
  EXPECT_EQ(vcodecBitstream.endOfStream, 1);
  vcodecDrainStream();
  EXPECT_EQ(bitBufferFreeCount(), BB_POOL_NODES);  // the marker node went back too
}

TEST_F(RuntimeBitBuffer, DrainInsideASampleEndsThatSampleAndKeepsMarkers) {
  pushSample({{A, 2}, {B, 1}});
  vcodecStreamPush(node(nullptr, 0, BB_DISCONTINUITY));
  pushSample({{D, 1}});
  vcodecStartBitstream();
  EXPECT_EQ(bsGetBits(&vcodecBitstream, 8), 0xA1u);
  vcodecDrainStream();
  EXPECT_EQ(vcodecBitstream.flags, (uint32_t)(BB_PACKET | BB_PACKET_LAST));
  EXPECT_EQ(vcodecBitstream.discontinuity, 1);
  EXPECT_EQ(vcodecBitstream.endOfStream, 0);
  EXPECT_EQ(vcodecBitstream.node, nullptr);
  EXPECT_EQ(videoStreamQueue.count, 0);
  EXPECT_EQ(bitBufferFreeCount(), BB_POOL_NODES);
  EXPECT_EQ(vcodecRefill(&vcodecBitstream), nullptr);  // the sample has ended
}

TEST_F(RuntimeBitBuffer, PushAfterTheCodecStoppedFreesTheChain) {
  static int released;
  released = 0;
  vcAccepting = 0;
  bitBuffer_t* first = node(A, 2, 0);
  first->release = [](void*) { released++; };
  for (int i = 0; i < 3; i++) {
    bitBuffer_t* n = node(A, 2, 0);
    n->release = first->release;
    bitBufferChainAppend(first, n);
  }
  vcodecStreamPush(first);
  EXPECT_EQ(released, 4);
  EXPECT_EQ(videoStreamQueue.count, 0);
  EXPECT_EQ(bitBufferFreeCount(), BB_POOL_NODES);
}

TEST_F(RuntimeBitBuffer, PopDuringAFlushHandsOutQueuedNodesThenNone) {
  pushSample({{A, 2}});
  pushSample({{B, 1}});
  vcFlushing = 1;
  bitBuffer_t* a = vcodecStreamPop();
  bitBuffer_t* b = vcodecStreamPop();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(a->data, A);
  EXPECT_EQ(b->data, B);
  EXPECT_EQ(vcodecStreamPop(), nullptr);  // empty while flushing: no wait
  bitBufferFree(a);
  bitBufferFree(b);
  vcFlushing = 0;
}

TEST_F(RuntimeBitBuffer, AbortWakesAWaitingPopWithNone) {
  std::atomic<int> done{0};
  bitBuffer_t* got = (bitBuffer_t*)1;
  std::thread codec([&] {
    got = vcodecStreamPop();
    done = 1;
  });
  while (true) {  // until the pop waits
    EnterCriticalSection(&videoStreamQueue.lock);
    int waiting = videoStreamQueue.waiters;
    LeaveCriticalSection(&videoStreamQueue.lock);
    if (waiting) break;
    Sleep(1);
  }
  queueAbort(&videoStreamQueue);
  codec.join();
  EXPECT_EQ(got, nullptr);
  // The abort was consumed: the next pop takes a node normally.
  pushSample({{A, 2}});
  bitBuffer_t* n = vcodecStreamPop();
  EXPECT_NE(n, nullptr);
  bitBufferFree(n);
}

TEST_F(RuntimeBitBuffer, DumpsEachNodeWhenAsked) {
  vcodecConfig.vcDumpBb = 1;
  pushSample({{A, 2}});
  bitBuffer_t* n = vcodecStreamPop();
  bitBufferFree(n);
  kit::debug_flush();
  EXPECT_TRUE(debug.contains("VGB sz 2 flgs 70: A1 A2")) << (debug.lines().empty() ? "" : debug.lines()[0]);
}

}  // namespace
