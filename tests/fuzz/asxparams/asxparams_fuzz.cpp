// Fuzz target of the player's ASX parameter scan: the input is the file's
// bytes, held in a buffer of exactly their size so that reads past the end
// are caught.
#include <cstdint>
#include <vector>

#include "player/asxscan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<char> text(data, data + size);
  AsxParams params = ScanAsxParams(text.data(), text.size());
  // A cut file is read as -1; an index is read only after "LAST ENTRY".
  if (params.hasIndex && size < 10) __builtin_trap();
  // The index's place, written over by the player, lies in the bytes.
  if (params.indexBegin > params.indexEnd || params.indexEnd > size) __builtin_trap();
  if (params.indexEnd > params.indexBegin && !params.hasIndex) __builtin_trap();
  return 0;
}
