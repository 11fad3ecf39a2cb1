// Set-up shared by the tests that run codecs in the test process on the
// engine layer: the codec configuration they start from, nodes of the codec
// stream, the codec threads, and a video output that shows no picture.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/bitbuffer.h"
#include "common/log.h"
#include "vcodec/brisolt/qvxhal.h"
#include "vcodec/vcodec.h"
#include "voutput/voutput.h"

namespace kit_test {

// vcodecConfig cleared, then the codec type and configured size, normal
// rate and the engine layer's usual set-up (36 % of engine memory for
// buffers, one job in the pipeline, 25 BSA buffers); the watchdog is off.
inline void engine_config(uint32_t type, uint32_t width, uint32_t height) {
  memset(&vcodecConfig, 0, sizeof vcodecConfig);
  vcodecConfig.type = type;
  vcodecConfig.width = width;
  vcodecConfig.height = height;
  vcodecConfig.rate = 1.0;
  vcodecConfig.qvxBufferPercentage = 36;
  vcodecConfig.qvxPipeline = 1;
  vcodecConfig.bsaBuffers = 25;
}

// Queues a copy of size bytes as one node of the codec stream; the copy is
// freed with the node.
inline void push_copy(const uint8_t* bytes, size_t size, uint32_t flags, int64_t timestamp = 0, int64_t duration = 0) {
  bitBuffer_t* node = bitBufferAlloc();
  uint8_t* copy = static_cast<uint8_t*>(malloc(size ? size : 1));
  if (size) memcpy(copy, bytes, size);
  node->data = copy;
  node->length = (uint32_t)size;
  node->packetLength = (uint32_t)size;
  node->flags = flags;
  node->timestamp = timestamp;
  node->duration = duration;
  node->release = [](void* p) { free(p); };
  node->releaseArg = copy;
  vcodecStreamPush(node);
}

// Queues a marker node (BB_END_OF_STREAM, BB_DISCONTINUITY).
inline void push_marker(uint32_t flags) {
  bitBuffer_t* node = bitBufferAlloc();
  node->flags = flags;
  vcodecStreamPush(node);
}

// Starts the codec core's threads without the renderer: the engine layer's
// state cleared, picture pools ready, every picture handed to sink.
inline void start_codec(int (*sink)(void*, VideoSample_t*)) {
  vcodecOutputSink = sink;
  vsampleHooks.allocBuffer = qvxhal_alloc_picture;
  memset(&qvxhal, 0, sizeof qvxhal);
  vsamplePoolsInit();
  vcodecStartThreads();
}

// Sends the end of the stream and waits for the codec's threads to end.
inline void end_codec() {
  push_marker(BB_END_OF_STREAM);
  vcodecStopThreads();
  vsamplePoolsDestroy();
}

// A video output whose prepare callback is the test's (which sees each
// picture and refuses it, so nothing is converted or shown).
inline voutput_t refusing_output(const char* name, const char* description,
                                 int (*prepare)(VideoSample_t* pic, VideoSample_t* out)) {
  return voutput_t{
      .name = name,
      .description = description,
      .type = 5,
      .open = noop,
      .getBuffer =
          [](void** virt, uint32_t* phys) {
            *virt = nullptr;
            *phys = 0;
            return 0;
          },
      .getFormat = []() -> uint32_t { return CS_RGB565; },
      .getSize = [](uint32_t* w, uint32_t* h) { *w = *h = 0; },
      .initOutputVideoSample = prepare,
      .outputVideoSample = [](VideoSample_t*) { return 0; },
      .close = noop,
  };
}

}  // namespace kit_test
