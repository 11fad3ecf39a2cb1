// The Matroska parser's input stream over bytes in memory, for the tests
// and the fuzz target.
#pragma once

#include <cstdlib>
#include <cstring>
#include <vector>

#include "filters/mkvdemux/matroska.h"

namespace mkvtest {

// Serves a byte vector through the parser's table of stream callbacks and counts the blocks the
// parser allocates. The callbacks are captureless lambdas, so each finds its object from the
// address of `io`, which must stay the first member for the cast in `self` to hold. Copying is
// deleted because a parser keeps a pointer to `io`.
struct MemStream {
  mkv::MatroskaInputStream io;
  std::vector<uint8_t> data;
  size_t allocations = 0;  // live blocks: every one must be freed again

  explicit MemStream(std::vector<uint8_t> bytes) : io(), data(std::move(bytes)) {
    io.read = [](mkv::MatroskaInputStream* s, uint64_t pos, void* buffer, int count) -> int {
      MemStream* m = self(s);
      if (count <= 0 || !buffer || pos >= m->data.size()) return 0;
      // The check above guarantees `pos` is below the size, so the subtraction can't wrap. A read
      // across the end is short: with 10 bytes, position 8 and count 4 it returns 2.
      size_t n = m->data.size() - pos < static_cast<size_t>(count) ? m->data.size() - pos : static_cast<size_t>(count);
      memcpy(buffer, m->data.data() + pos, n);
      return static_cast<int>(n);
    };
    io.scan = [](mkv::MatroskaInputStream* s, uint64_t start, uint64_t end, uint32_t sig) -> int64_t {
      MemStream* m = self(s);
      for (uint64_t p = start; p < end && p + 4 <= m->data.size(); p++) {
        const uint8_t* b = m->data.data() + p;
        // The signature is compared big-endian, first byte in the top bits.
        if ((static_cast<uint32_t>(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3]) == sig) return static_cast<int64_t>(p);
      }
      return -1;
    };
    io.getCacheSize = [](mkv::MatroskaInputStream*) -> unsigned { return 65536; };
    io.getError = [](mkv::MatroskaInputStream*) { return "memory"; };
    io.memAlloc = [](mkv::MatroskaInputStream* s, size_t n) {
      self(s)->allocations++;
      return malloc(n);
    };
    io.memRealloc = [](mkv::MatroskaInputStream* s, void* p, size_t n) {
      // Only a null pointer makes realloc create a block; resizing a live one leaves the count
      // alone.
      if (!p) self(s)->allocations++;
      return realloc(p, n);
    };
    io.memFree = [](mkv::MatroskaInputStream* s, void* p) {
      if (p) self(s)->allocations--;
      free(p);
    };
    io.progress = [](mkv::MatroskaInputStream*, uint64_t, uint64_t) { return 1; };
    io.getFileSize = [](mkv::MatroskaInputStream* s) -> int64_t { return static_cast<int64_t>(self(s)->data.size()); };
  }
  MemStream(const MemStream&) = delete;
  MemStream& operator=(const MemStream&) = delete;

  static MemStream* self(mkv::MatroskaInputStream* s) { return reinterpret_cast<MemStream*>(s); }
};

}  // namespace mkvtest
