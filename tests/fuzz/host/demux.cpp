// Fuzz entry of an indexing demultiplexer (FUZZ_DEMUX names its record):
// the input is the file, run through the demultiplexer test harness (probe,
// init, demux, close over the read cache) as the player's demux thread does.
#include "tests/demux/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  run_demux_bytes(FUZZ_DEMUX, data, size);
  return 0;
}
