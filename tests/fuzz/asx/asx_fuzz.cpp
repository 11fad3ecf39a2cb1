// Fuzz target of the ASX playlist parser: the input is the file's bytes.
// Each entry's located element lies inside the text, in order, from its
// "<" to its ">".
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/builtin/asx.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<char> bytes(data, data + size);  // exactly its size, so reads past it are caught
  std::vector<kit::dshow::AsxEntry> entries;
  kit::dshow::asx_parse(bytes.data(), bytes.size(), &entries);
  const std::string text = kit::dshow::asx_text(bytes.data(), bytes.size());
  size_t after = 0;
  for (const kit::dshow::AsxEntry& e : entries) {
    if (e.end == 0) continue;
    if (e.begin < after || e.begin >= e.end || e.end > text.size() || text[e.begin] != '<' || text[e.end - 1] != '>')
      abort();
    after = e.end;
  }
  return 0;
}
