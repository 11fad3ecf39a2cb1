// The integer geometry of a Vorbis floor 1 curve, shared by the decoder and
// the Ogg Vorbis encoder program (which must render the floor exactly as a
// decoder will): the value predicted between two posts, and the steps of the
// line drawn between them.
#pragma once

#include <cstdint>
#include <cstdlib>

namespace ivorbis {

// The y at x on the line between two posts; the posts' 0x8000 "predicted"
// marks are ignored. The product is taken in 64 bits.
inline int ivorbis_floor1_point(int x0, int x1, int y0, int y1, int x) {
  y0 &= 0x7FFF;
  y1 &= 0x7FFF;
  const int dy = y1 - y0;
  const int adx = x1 - x0;
  const int off = static_cast<int>(int64_t(std::abs(dy)) * (x - x0) / adx);
  return dy < 0 ? y0 - off : y0 + off;
}

// Walks the line from (x0, y0) towards (x1, y1), x0 < x1, calling step(x, y)
// for every x from x0 below min(x1, end). A step that returns false ends
// the walk; the walk then returns false.
template <class Step>
bool ivorbis_floor1_line(int x0, int x1, int y0, int y1, int end, Step step) {
  const int dy = y1 - y0;
  const int adx = x1 - x0;
  const int base = dy / adx;
  const int sy = dy < 0 ? base - 1 : base + 1;
  const int ady = std::abs(dy) - std::abs(base * adx);
  if (x1 < end) end = x1;
  int x = x0, y = y0, err = 0;
  if (x < end && !step(x, y)) return false;
  while (++x < end) {
    err += ady;
    if (err >= adx) {
      err -= adx;
      y += sy;
    } else {
      y += base;
    }
    if (!step(x, y)) return false;
  }
  return true;
}

}  // namespace ivorbis
