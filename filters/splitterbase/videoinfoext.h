// FORMAT_VideoInfoExt: a compressed video stream's format with its codec's
// private data. Bytes 0-87 are a VIDEOINFOHEADER, 88 the block's total
// size (96 + L), 92 reserved zero, 96 on the private data.
#pragma once

#include <cstdint>
#include <vector>

#include "filters/mediatypes.h"  // FORMAT_VideoInfoExt

enum : uint32_t {
  VIDEOINFOEXT_SIZE_OFFSET = 88,
  VIDEOINFOEXT_DATA_OFFSET = 96,
};

// The block for `header` (its VIDEOINFOHEADER) followed by `length` bytes
// of private data.
std::vector<uint8_t> make_videoinfoext(const VIDEOINFOHEADER& header, const void* data, uint32_t length);
