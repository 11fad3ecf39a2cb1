// The scan of the two parameters the player writes into its ASX files:
// the resume index ("Last Entry") and the program that wrote the file
// ("Generator"). Plain bytes in, no file or window system needed.
#pragma once

#include <cstddef>

struct AsxParams {
  bool hasIndex = false;  // an index was read (-1 for a file cut before its number)
  int index = -1;
  bool own = false;  // the Generator names the player
  // Where the index's sign and digits stand in the bytes (when hasIndex and
  // a digit was read): the player writes a new index there.
  size_t indexBegin = 0, indexEnd = 0;
};

// Reads nothing outside [data, data + size).
AsxParams ScanAsxParams(const char* data, size_t size);
