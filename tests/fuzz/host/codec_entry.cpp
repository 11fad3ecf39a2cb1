// Fuzz entry of a codec (FUZZ_CODECS lists its records, FUZZ_CODEC_HEADER
// declares them): the input as codec.h lays it out.
#include "codec.h"
#include FUZZ_CODEC_HEADER

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzz::run_codec({FUZZ_CODECS}, data, size);
}
