// Helpers of the framework tests: a run of the framework over bytes in
// memory, small RCV files, and a guard against hangs.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <vector>

#include "common/bitbuffer.h"
#include "demux/demux.h"
#include "memory_reader.h"
#include "testhost.h"

// Runs f and ends the test program when f has not returned within the time:
// the faults these tests look for are hangs.
inline void within(int seconds, const std::function<void()>& f) {
  auto done = std::async(std::launch::async, f);
  if (done.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready) {
    fprintf(stderr, "hung for %d s\n", seconds);
    fflush(stderr);
    std::_Exit(3);
  }
  done.get();
}

// One run of the framework over bytes in memory.
class DemuxRun : public kit_test::HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    demuxInit();
    demux_bitstream_reset();
  }
  void TearDown() override {
    demux_queue_drain();
    demux_free_tracks();
    demuxRelease();
    bitBufferPoolTeardown();
    reader_install(nullptr);
    HostTest::TearDown();
  }
  void input(const std::vector<uint8_t>& bytes, const char* path = "input.bin") {
    memory_reader::bytes = bytes;
    reader_install(&memory_reader::record);
    demux_set_input(path);
  }
  // Samples of a track as {position, size}.
  static std::vector<std::pair<uint32_t, uint32_t>> samples(track_t* t) {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (sample_t* e = t->first; e && out.size() < t->count; e = e->next) out.push_back({e->position, e->size});
    return out;
  }
};

// An RCV file: header declaring `declared` frames, then one record per size
// (the top byte of each size word carries flags).
inline std::vector<uint8_t> rcvFile(uint32_t declared, const std::vector<uint32_t>& sizeWords, uint32_t width = 176,
                                    uint32_t height = 144) {
  std::vector<uint8_t> out;
  auto put32 = [&](uint32_t v) {
    for (int i = 0; i < 4; i++) out.push_back((uint8_t)(v >> (8 * i)));
  };
  put32((declared & 0xFFFFFF) | 0xC5000000u);
  put32(4);
  for (uint8_t b : {0x4E, 0xF9, 0x1A, 0x01}) out.push_back(b);
  put32(height);
  put32(width);
  put32(0x0C);
  put32(0x80000000u | 2000);
  put32(120000);
  put32(25);
  uint32_t stamp = 0;
  for (uint32_t word : sizeWords) {
    put32(word);
    put32(stamp += 40);
    for (uint32_t i = 0; i < (word & 0xFFFFFF); i++) out.push_back((uint8_t)(i * 13 + word));
  }
  return out;
}
