// Bytes in memory as the sequential source that the template parsers of
// formats/ read from (a stream reader is the other kind): peek() the next
// byte, next() it and step on, skip(n); -1 at the end, and reads stop there.
#pragma once
#include <cstddef>
#include <cstdint>

namespace formats {

struct ByteSource {
  const uint8_t* p;
  size_t left;
  int peek() const { return left ? *p : -1; }
  int next() { return left ? (left--, *p++) : -1; }
  void skip(uint32_t n) {
    n = n < left ? n : static_cast<uint32_t>(left);
    p += n;
    left -= n;
  }
};

}  // namespace formats
