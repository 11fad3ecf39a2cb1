/*
 * Advances a reflected CRC-32 register over a buffer with one table lookup per byte; the table is
 * filled once, on the first call.
 */
#include "host/builtin/crc32.h"

namespace kit::dshow {

uint32_t crc32_update(uint32_t crc, const BYTE* data, size_t size) {
  static uint32_t table[256];
  static bool ready = [] {
    for (uint32_t i = 0; i < 256; i++) {
      uint32_t c = i;
      for (int k = 0; k < 8; k++) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
      table[i] = c;
    }
    return true;
  }();
  (void)ready;
  for (size_t i = 0; i < size; i++) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}

}  // namespace kit::dshow
