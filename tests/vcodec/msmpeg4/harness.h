// Runs the MS-MPEG4, WMV7 and H.263 codecs in this process on samples the
// test pushes, through the engine layer, the real drivers and the engine
// model. The firmware entries of the model are wrapped so the test sees
// every data image a BSA run was loaded with; the pictures the codec hands
// on are recorded in order.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "media.h"

namespace msm_test {

struct run_image_t {
  std::string tag;
  bytes_t data;  // the data image as the BSA run was loaded with it
  uint32_t inputBits;
};

struct shown_t {
  uint32_t number, flags;
};

struct run_options_t {
  uint32_t type = 0;  // vcodecType
  uint32_t width = 176, height = 144;
  uint32_t streaming = 0;  // 1: the bytes go as a stream of nodes
  uint32_t pipeline = 1;
  uint32_t decodeOrder = 0;
  // Nonzero: after this many samples have been decoded, the host flushes
  // (as a seek does) and waits for the flush to complete, then the rest follow.
  size_t flushAfter = 0;
  // Called for each BSA run after the model's entry, with the data image
  // the engine loaded; may write into engine memory (the firmware's results).
  std::function<void(const std::string& tag, const uint8_t* data, uint32_t bytes)> firmware;
};

inline run_options_t options(uint32_t type, uint32_t width = 176, uint32_t height = 144, uint32_t streaming = 0) {
  run_options_t o;
  o.type = type;
  o.width = width;
  o.height = height;
  o.streaming = streaming;
  return o;
}

struct run_result_t {
  bool opened = false;
  std::vector<run_image_t> images;
  std::vector<shown_t> shown;  // without the end-of-stream picture
};

// Plays the samples (packetized) or the stream (streaming: the samples'
// bytes one after another, cut into nodes of 4 KB).
run_result_t play(const run_options_t& opt, const std::vector<bytes_t>& samples);

// Little-endian fields of a data image.
uint32_t le(const bytes_t& d, uint32_t at, int bytes);

}  // namespace msm_test
