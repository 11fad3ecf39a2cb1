// Fuzz target of the AC-3 header parser: a header at every offset, read
// from a buffer that ends where the input does.
#include <cstdint>
#include <cstddef>
#include <vector>

#include "formats/ac3.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> in(data, data + size);
  for (size_t i = 0; i + 2 <= in.size(); i++) {
    formats::Ac3Header h;
    if (!formats::ac3_parse(in.data() + i, in.size() - i, &h)) continue;
    if (in.size() - i < formats::kAc3HeaderBytes || h.channels < 1 || h.channels > 5 || h.lfeon > 1 ||
        h.frame_bytes < 0 || h.frame_bytes > 3840 || (h.frame_bytes != 0) != (h.kbps != 0 && h.sample_rate != 0))
      __builtin_trap();
  }
  return 0;
}
