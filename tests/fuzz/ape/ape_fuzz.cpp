// Fuzz target of the APE decompressor: the input is an APE file, its header
// analysed from the first 32768 bytes and its frames decoded in requests of
// 9216 blocks, as the lossless library drives them.
#include <cstdint>
#include <vector>

#include "apedecode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> file(data, data + size);
  apetest::decode(file);
  return 0;
}
