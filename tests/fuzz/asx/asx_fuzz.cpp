// Fuzz target of the ASX playlist parser: the input is the file's bytes.
#include <cstdint>
#include <vector>

#include "host/builtin/asx.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<char> text(data, data + size);  // exactly its size, so reads past it are caught
  std::vector<kit::dshow::AsxEntry> entries;
  kit::dshow::asx_parse(text.data(), text.size(), &entries);
  return 0;
}
