// Fuzz target of the Matroska demultiplexer filter's parser: open the
// input, read every frame, seek into the middle (building the scanned index
// when there are no cues) and back to the start, read again, close. The
// input ends the parser's reads like the end of a file.
#include <cstdint>
#include <vector>

#include "tests/filters/mkvdemux/memstream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  mkvtest::MemStream stream(std::vector<uint8_t>(data, data + size));
  char error[256];
  mkv::MatroskaFile* mf = mkv::matroskaOpen(&stream.io, error);
  if (!mf) return 0;
  unsigned track, bytes, flags;
  uint64_t start, end, position;
  auto drain = [&] {
    for (int n = 0; n < 100000 && mkv::matroskaReadFrame(mf, &track, &start, &end, &position, &bytes, &flags) == 0;
         n++) {
      if (position + bytes < position) __builtin_trap();  // a frame never wraps the file
    }
  };
  mkv::setTrackMask(mf, 0);
  drain();
  mkv::matroskaSeek(mf, static_cast<uint64_t>(mkv::matroskaDuration(mf)) / 2 + 1, 1);
  drain();
  mkv::setTrackMask(mf, 1);
  mkv::matroskaSeek(mf, 0, 1);
  drain();
  mkv::matroskaClose(mf);
  return 0;
}
