// Decodes an APE stream held in memory with the decompressor, as the
// lossless library drives it: the header from the first input of up to
// 32768 bytes, then requests of 9216 blocks over a memory input that hands
// out the rest in inputs of `chunk` bytes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "acodec/lossless/ape/ape.h"

namespace apetest {

struct Source {
  const std::vector<uint8_t>* bytes;
  size_t at;
  size_t chunk;
};

inline int read_source(void* context, uint8_t* buffer, int length) {
  Source* s = (Source*)context;
  size_t n = std::min({(size_t)length, s->bytes->size() - s->at, s->chunk});
  std::copy(s->bytes->begin() + (long)s->at, s->bytes->begin() + (long)(s->at + n), buffer);
  s->at += n;
  return (int)n;
}

struct Decoded {
  bool opened = false;
  ape::ApeFileInfo info{};
  std::vector<uint8_t> pcm;
  int requests_failed = 0;  // requests answering an error
  int last_error = 0;
};

// Decodes to the end (or until a request yields nothing).
inline Decoded decode(const std::vector<uint8_t>& file, size_t chunk = 32768) {
  Decoded d;
  ape::ApeHeaderStore store;
  int header = ape::ape_analyze_header(file.data(), std::min(file.size(), (size_t)32768), &store, &d.info);
  if (header < 0) return d;
  Source source{&file, (size_t)header, chunk};
  int error = 0;
  std::unique_ptr<ape::IApeDecompress> decompress(ape::CreateApeDecompress(&d.info, read_source, &source, &error));
  if (!decompress) return d;
  d.opened = true;
  int align = (int)decompress->QueryInfo(ape::APE_INFO_BLOCK_ALIGN);
  int left = (int)decompress->QueryInfo(ape::APE_INFO_TOTAL_BLOCKS);
  std::vector<char> blocks((size_t)9216 * align);
  while (left > 0) {
    int got = 0;
    int r = decompress->ReadBlocks(blocks.data(), 9216, &got);
    if (r) {
      d.requests_failed++;
      d.last_error = r;
    }
    if (got <= 0) break;
    d.pcm.insert(d.pcm.end(), blocks.begin(), blocks.begin() + (long)got * align);
    left -= got;
  }
  return d;
}

}  // namespace apetest
