// Runs the test codec through the whole playback pipeline (codec core,
// engine layer, drivers, renderer) with an output that records which
// pictures reach it, in order.
#pragma once

#include <cstdint>
#include <vector>

namespace engine_pipeline {

struct options_t {
  uint16_t width = 64, height = 48;
  uint32_t pipeline = 1;             // qvxPipeline
  uint32_t watchdogPeriod = 3;       // seconds
  uint32_t engineBytes = 16u << 20;  // memory-pool regions
  uint32_t yuvBytes = 16u << 20;
};

// Configures and starts playback of the test codec; false when the
// configuration is refused.
bool start(const options_t& opt);
// Sends the end of the stream and waits for every thread to end.
void stop();
// Timestamps of the pictures that reached the output, in order.
std::vector<int64_t> shown();

}  // namespace engine_pipeline
