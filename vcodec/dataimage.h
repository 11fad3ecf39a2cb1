// Little-endian stores into a firmware data image, which the codecs patch
// with each picture's fields before its engine job runs.
#pragma once

#include <cstdint>

static inline void imagePut8(uint8_t* d, uint32_t at, uint32_t v) { d[at] = (uint8_t)v; }
static inline void imagePut16(uint8_t* d, uint32_t at, uint32_t v) {
  d[at] = (uint8_t)v;
  d[at + 1] = (uint8_t)(v >> 8);
}
static inline void imagePut32(uint8_t* d, uint32_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) d[at + i] = (uint8_t)(v >> (8 * i));
}
