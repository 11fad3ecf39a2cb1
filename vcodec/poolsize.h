// The picture size a codec's pool is made with, along one axis.
#pragma once

#include <cstdint>

// The configured size when it lies within the last macroblock of the coded
// size (the stream's size cut to what is shown), else the coded size.
static inline uint32_t vcodecPoolSize(uint32_t coded, uint32_t configured) {
  return configured && configured + 16 > coded && configured <= coded ? configured : coded;
}
