// Fuzz target of the engine model's JPEG job reader: the bytes are the two
// FIFOs of a strip, reconstructed into planes of exactly the strip's size
// (4:2:0-shaped chroma), so any write outside them is caught.
//
// Input: byte 0 the macroblocks across (1 to 4), byte 1 the descriptor's
// rows (1 to 10), byte 2 where OFIFO0 ends and OFIFO1 begins (in 32-bit
// words); the rest is the words.
#include <cstring>
#include <vector>

#include "platform/hw/jpeg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint32_t across = 1 + data[0] % 4, rows = 1 + data[1] % 10;
  std::vector<uint32_t> words((size - 3) / 4);
  if (!words.empty()) memcpy(words.data(), data + 3, words.size() * 4);
  const size_t split = std::min<size_t>(data[2], words.size());
  const uint32_t w = across * 16, h = 10 * 16;
  std::vector<uint8_t> y(size_t(w) * h), cb(size_t(w / 2) * (h / 2)), cr(cb.size());
  kit::hw::jpeg_planes_t planes{.y = y.data(),
                                .cb = cb.data(),
                                .cr = cr.data(),
                                .yStride = w,
                                .cStride = w / 2,
                                .yWidth = w,
                                .yRows = h,
                                .cWidth = w / 2,
                                .cRows = h / 2};
  kit::hw::jpeg_reconstruct(words.data(), uint32_t(split), words.data() + split, uint32_t(words.size() - split), across,
                            rows, planes);
  return 0;
}
