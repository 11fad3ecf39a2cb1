/*
 * Macroblocks from the first slice's start to the picture's end, read from the patched data image.
 */
#include "platform/hw/fw/h264.h"

#include <cstring>

namespace kit::hw::fw {

uint32_t h264_mbs(bsa_run_t* run) {
  const uint8_t* d = reinterpret_cast<const uint8_t*>(run->data);
  if (!d || run->dataBytes < 0x38) return 0;
  if (d[0x0C] != 1) return 0;
  uint16_t size, first;
  memcpy(&size, d + 0x32, 2);
  memcpy(&first, d + 0x1E, 2);
  // With first 10 and the flag set, start is 20; a size of 100 leaves 80.
  uint32_t start = (uint32_t)first * (1u + (d[0x24] ? 1u : 0u));
  return start < size ? size - start : 0;
}

}  // namespace kit::hw::fw
