// A whole decode through a codec library's entries as its filter drives
// them: the format block, each input consumed and the output drained into
// buffers of one size until the library wants more input, then end of
// stream and a last drain.
#pragma once

#include <cstdint>
#include <vector>

#include "acodec/codec.h"

namespace kit_test {

struct LibraryDecode {
  size_t bufferSize = 65536;
  std::vector<size_t>* lengths = nullptr;  // when set, gets each buffer's length
  bool stopOnRefusal = false;              // no further input once one is refused
};

// Starts `*instance` with the library and `format`; returns the
// concatenated output (the instance is left open).
template <class Desc>
std::vector<BYTE> decode_with_library(const CodecEntrySet<Desc>& library, CodecInstance** instance,
                                      const WAVEFORMATEX& format, const std::vector<std::vector<BYTE>>& inputs,
                                      const LibraryDecode& how = {}) {
  library.DecoderInit(instance, library.initArgument);
  library.SetInput(*instance, reinterpret_cast<const BYTE*>(&format), sizeof format, &format);
  std::vector<BYTE> out, buffer(how.bufferSize);
  auto produce = [&] {
    for (int n = 0; n < 10000; n++) {
      Desc d{};
      d.data = buffer.data();
      d.size = static_cast<uint32_t>(buffer.size());
      const int r = library.ProduceOutputBuffer(*instance, &d);
      if (d.length) {
        out.insert(out.end(), buffer.begin(), buffer.begin() + d.length);
        if (how.lengths) how.lengths->push_back(d.length);
      }
      if (r != 0) return;
    }
  };
  for (const std::vector<BYTE>& in : inputs) {
    std::vector<BYTE> copy = in;  // the sample's own buffer, gone after the call
    Desc d{};
    d.data = copy.data();
    d.length = d.size = static_cast<uint32_t>(copy.size());
    if (library.ConsumeInputBuffer(*instance, &d) != 0 && how.stopOnRefusal) break;
    produce();
  }
  library.EndOfStream(*instance);
  produce();
  return out;
}

}  // namespace kit_test
