/*
 * Joins a video header and a codec's private data into one zero-filled format block.
 */
#include "videoinfoext.h"

#include <cstring>

std::vector<uint8_t> make_videoinfoext(const VIDEOINFOHEADER& header, const void* data, uint32_t length) {
  std::vector<uint8_t> block(VIDEOINFOEXT_DATA_OFFSET + static_cast<size_t>(length), 0);
  memcpy(block.data(), &header, sizeof header);
  uint32_t total = VIDEOINFOEXT_DATA_OFFSET + length;
  memcpy(block.data() + VIDEOINFOEXT_SIZE_OFFSET, &total, 4);
  // With length 0 nothing is read from data, so it may be NULL.
  if (length) memcpy(block.data() + VIDEOINFOEXT_DATA_OFFSET, data, length);
  return block;
}
