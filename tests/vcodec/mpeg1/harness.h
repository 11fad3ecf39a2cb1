// Plays MPEG-1 or MPEG-2 video through the whole pipeline in the test
// process (codec core, engine layer, real drivers on the engine model,
// renderer) and records what a test needs to see: the pictures handed on,
// the data image and input bytes of every BSA run, the MPE request words of
// every MPE job.
#pragma once

#include <cstdint>
#include <vector>

#include "common/vsample.h"

namespace mpegvideo {

struct shown_t {
  uint32_t flags;
  int64_t timestamp;
  vsampleLayout_t layout;  // the pool's layout as the codec asked for it
};

struct bsa_run_t {
  std::vector<uint8_t> data;   // the patched data image the engine loaded
  uint32_t inputBytes;         // bytes in the IFIFO pieces
  std::vector<uint8_t> input;  // the pieces, one after the other
};

struct mpe_job_t {
  uint32_t w6, w7, w8, w9, w10;  // the codec's words of the request
};

// Starts playback; false when the configuration is refused.
bool start(uint32_t codecType, uint32_t width = 0, uint32_t height = 0);
// Queues bytes as one sample (packetized) or as part of a byte stream.
void push(const std::vector<uint8_t>& bytes, bool sample, int64_t timestamp = 0);
// Queues a discontinuity marker.
void discontinuity();
// Waits until the codec has finished `pictures` pictures (false on time-out).
bool waitProgress(uint32_t pictures);
// Flushes the codec and waits until the flush is done.
void flush();
// Sends the end of the stream and waits for every thread to end.
void stop();

std::vector<shown_t> shown();
std::vector<bsa_run_t> runs();
std::vector<mpe_job_t> mpeJobs();

}  // namespace mpegvideo
