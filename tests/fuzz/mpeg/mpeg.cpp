// Fuzz entry of the MPEG system, program and transport stream demultiplexer:
// the input is the file, probed and streamed through the demux stream queue
// as the player does, with a codec side taking every node handed on.
#include "tests/demux/mpeg/runner.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  run_mpeg_bytes(std::vector<uint8_t>(data, data + size));
  return 0;
}
