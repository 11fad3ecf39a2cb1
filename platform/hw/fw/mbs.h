// The macroblock count that the engine model's firmware entries read from a
// run's data image: mb_width x mb_height, two 32-bit words the codec patched
// in at byte offsets `across` and `down` (down after across).
#pragma once

#include <cstdint>
#include <cstring>

#include "platform/hw/hw.h"

namespace kit::hw::fw {

// 0 when the image is too short to hold both words or either is out of range.
inline uint32_t data_image_mbs(const bsa_run_t* run, uint32_t across, uint32_t down) {
  if (!run->data || run->dataBytes < down + 4) return 0;
  uint32_t w, h;
  memcpy(&w, reinterpret_cast<const uint8_t*>(run->data) + across, 4);
  memcpy(&h, reinterpret_cast<const uint8_t*>(run->data) + down, 4);
  if (w > 0xFFFF || h > 0xFFFF) return 0;
  return w * h;
}

}  // namespace kit::hw::fw
