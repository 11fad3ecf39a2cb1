// Shared set-up of the runtime tests: the codec core's queue and events
// without its threads, a renderer whose allocBuffer hands out heap memory,
// and the picture pools.
#pragma once

#include <cstdlib>
#include <cstring>
#include <vector>

#include "testhost.h"
#include "common/bitbuffer.h"
#include "common/vsample.h"
#include "vcodec/brisolt/qvxhal.h"
#include "vcodec/vcodec.h"
#include "vrender/vrender.h"

namespace rt_test {

// Picture memory for the pools: heap blocks, freed with the fixture.
inline std::vector<void*>& heapBlocks() {
  static std::vector<void*> blocks;
  return blocks;
}
inline int heapAlloc(void** virt, uint32_t* phys, uint32_t bytes, uint32_t) {
  void* p = calloc(1, bytes ? bytes : 1);
  heapBlocks().push_back(p);
  *virt = p;
  *phys = 0x10000000u + (uint32_t)(heapBlocks().size() << 20);
  return p ? 0 : 1;
}
inline const vrender_t heapRenderer = {"test", "test renderer", 0, 0, 0, nullptr, nullptr, heapAlloc, nullptr, nullptr};

// A fixture that sets up what vrenderStart sets up, without any thread.
class Runtime : public kit_test::HostTest {
 protected:
  void SetUp() override {
    kit_test::HostTest::SetUp();
    memset(&qvxhal, 0, sizeof qvxhal);
    memset(&vcodecConfig, 0, sizeof vcodecConfig);
    vrender = &heapRenderer;
    vsampleHooks.allocBuffer = vrenderAllocBuffer;
    vsamplePoolsInit();
    bitBufferPoolInit();
    queueInit(&videoStreamQueue, QUEUE_LINK(bitBuffer_t, streamNext));
    vcFlushing = 0;
    vcAccepting = 1;
    memset(&vcodecBitstream, 0, sizeof vcodecBitstream);
    vcodecBitstream.refill = vcodecRefill;
    vcodecBitstream.history = 0xFFFFFFFFu;
  }
  void TearDown() override {
    vcodecDrainStream();
    queueDestroy(&videoStreamQueue);
    vsampleDestroyVideoSamples(nullptr);
    vsamplePoolsDestroy();
    bitBufferPoolTeardown();
    for (void* p : heapBlocks()) free(p);
    heapBlocks().clear();
    vrender = nullptr;
    kit_test::HostTest::TearDown();
  }

 public:
  // A node over data with flags (data must outlive the node).
  static bitBuffer_t* node(const uint8_t* data, uint32_t length, uint32_t flags, int64_t ts = 0) {
    bitBuffer_t* n = bitBufferAlloc();
    n->data = data;
    n->length = length;
    n->flags = flags;
    n->timestamp = ts;
    return n;
  }
};

}  // namespace rt_test
