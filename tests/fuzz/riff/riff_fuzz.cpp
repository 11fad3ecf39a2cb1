// Fuzz target of the RIFF chunk reading: the chunks of the input walked as
// a list is walked, entering RIFF and LIST chunks. Each step moves forward
// and stays within its parent.
#include <cstdint>
#include <cstddef>
#include <vector>

#include "formats/riff.h"

namespace {

uint32_t fourcc(const char* s) { return formats::riff_le32(reinterpret_cast<const uint8_t*>(s)); }

void walk(const std::vector<uint8_t>& in, uint64_t start, uint64_t end, int depth) {
  uint64_t pos = start;
  while (end - pos >= formats::kRiffHeaderBytes) {
    const formats::RiffChunkHeader c = formats::riff_chunk_header(in.data() + pos);
    const uint64_t data = pos + formats::kRiffHeaderBytes;
    const uint64_t data_end = c.size <= end - data ? data + c.size : end;
    if (depth < 8 && (c.id == fourcc("RIFF") || c.id == fourcc("LIST")) && data_end - data >= 4)
      walk(in, data + 4, data_end, depth + 1);
    const uint64_t next = formats::riff_next_chunk(data, c.size, end);
    if (next <= pos || next > end) __builtin_trap();
    pos = next;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> in(data, data + size);
  walk(in, 0, in.size(), 0);
  return 0;
}
