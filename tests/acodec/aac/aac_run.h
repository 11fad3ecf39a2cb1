// Test helpers: decode a whole ADTS file or a list of raw access units with
// the decoder, keeping every frame's result.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "acodec/aac/aac.h"

namespace aactest {

// A decoder with the buffers the wrapper gives it.
struct decoder {
  explicit decoder(int sbr_enabled = 1, int downmatrix = 1);
  ~decoder();
  decoder(const decoder&) = delete;
  decoder& operator=(const decoder&) = delete;

  aac::aac_lore* lore = nullptr;
  aac::filterlore* filters = nullptr;
  std::unique_ptr<uint8_t[]> vars;
  std::unique_ptr<int16_t[]> samples;
};

struct frame_result {
  aac::aac_frame_info info;
  bool produced;
};

struct decode_result {
  long init = 0;
  uint32_t rate = 0;
  uint8_t channels = 0;
  std::vector<frame_result> frames;
  std::vector<int16_t> pcm;
};

std::vector<uint8_t> read_file(const std::string& path);

// ADTS: initialised from the first header, then frame by frame, each frame
// handed over with the rest of the file behind it.
// keep_pcm false: only the frame results are kept (for timing).
decode_result decode_adts(const std::vector<uint8_t>& file, decoder& d, bool keep_pcm = true);

// Raw access units after an AudioSpecificConfig.
decode_result decode_raw(const std::vector<uint8_t>& asc, const std::vector<std::vector<uint8_t>>& units, decoder& d,
                         bool keep_pcm = true);

// The ADTS frames of a file (header included), by aac_frame_length.
std::vector<std::vector<uint8_t>> split_adts(const std::vector<uint8_t>& file);

}  // namespace aactest
