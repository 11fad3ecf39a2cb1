// Fuzz target of the Matroska block parser. The first byte picks the
// input's form: odd, the rest is one block; even, the rest is walked as
// elements (Segment, Cluster and BlockGroup entered), each Block and
// SimpleBlock parsed. The parser never reads past the block, and the frames
// it answers lie inside it.
#include <cstddef>
#include <cstdint>

#include "formats/matroska.h"

namespace {

void block(const uint8_t* data, size_t size) {
  size_t pos = 0;
  auto next = [&] { return pos < size ? static_cast<int>(data[pos++]) : -1; };
  formats::MatroskaBlock b;
  formats::MatroskaBlockStatus status = formats::matroska_block_header(next, size, &b);
  if (status == formats::kMkvBlockOk) status = formats::matroska_block_laces(next, size, &b);
  if (pos > size || b.header_bytes != pos) __builtin_trap();
  if (status != formats::kMkvBlockOk) return;
  if (b.frames < 1 || b.frames > formats::kMkvMaxFrames) __builtin_trap();
  uint64_t sum = b.header_bytes;
  for (unsigned i = 0; i < b.frames; i++) {
    if (b.sizes[i] > size) __builtin_trap();
    sum += b.sizes[i];
  }
  if (sum > size) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  if (data[0] & 1) {
    block(data + 1, size - 1);
    return 0;
  }
  size_t pos = 1;
  auto next = [&] { return pos < size ? static_cast<int>(data[pos++]) : -1; };
  for (;;) {
    formats::EbmlVint id, len;
    if (formats::ebml_read_vint(next, 4, true, &id) != formats::kEbmlOk) break;
    if (formats::ebml_read_vint(next, 8, false, &len) != formats::kEbmlOk) break;
    const size_t left = size - pos;
    const size_t n = len.all_ones || len.value > left ? left : static_cast<size_t>(len.value);
    switch (id.value) {
      case formats::kMkvSegment:
      case formats::kMkvCluster:
      case formats::kMkvBlockGroup: continue;  // entered: its children come next
      case formats::kMkvBlock:
      case formats::kMkvSimpleBlock: block(data + pos, n); break;
      default: break;
    }
    pos += n;
  }
  return 0;
}
