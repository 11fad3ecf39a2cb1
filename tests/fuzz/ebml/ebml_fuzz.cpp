// Fuzz target of the EBML number reader: the input read as IDs and sizes
// in turn, as an element walk reads them, with each size stepped over. The
// reader never asks past the end and always moves on.
#include <cstdint>
#include <cstddef>
#include <vector>

#include "formats/ebml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> in(data, data + size);
  size_t pos = 0;
  bool id = true;
  for (;;) {
    size_t asked = 0, before = pos;
    auto next = [&] {
      asked++;
      return pos < in.size() ? static_cast<int>(in[pos++]) : -1;
    };
    formats::EbmlVint v;
    const int max = id ? 4 : 8;
    const formats::EbmlStatus status = formats::ebml_read_vint(next, max, id, &v);
    if (asked > 8 || pos > in.size()) __builtin_trap();
    if (status != formats::kEbmlOk) break;
    if (v.length < 1 || v.length > max || pos - before != static_cast<size_t>(v.length)) __builtin_trap();
    if (!id && !v.all_ones && v.value >> (7 * v.length) != 0) __builtin_trap();
    // Sizes are stepped over (an unknown size enters the element).
    if (!id && !v.all_ones) pos = v.value < in.size() - pos ? pos + static_cast<size_t>(v.value) : in.size();
    id = !id;
  }
  return 0;
}
